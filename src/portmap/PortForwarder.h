#pragma once

#include <QByteArray>

#include <miniupnpc.h>

class QTcpSocket;

// Maps the client's listening port on the local Internet gateway through UPnP. The gateway is
// discovered once; every call blocks the caller while miniupnpc talks to the network.
class PortForwarder
{
public:
    PortForwarder();
    ~PortForwarder();

    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    // Discovers and selects the gateway on the first call only; returns this.
    PortForwarder* Init();

    // Maps external TCP port i_port to the same port on this host's address as seen on
    // ip_socket, replacing a conflicting mapping once.
    void AddPortMapping(QTcpSocket* ip_socket, int i_port);

    void RemovePortMapping(int i_port);

private:
    bool HasControlAddress() const;
    bool FindOwnAddress(QTcpSocket* ip_socket, QByteArray& o_address) const;
    int RequestMapping(const QByteArray& i_port, const QByteArray& i_address) const;

    bool m_initialised;
    UPNPUrls m_urls;
    IGDdatas m_data;
};

extern PortForwarder* portForwarder;
