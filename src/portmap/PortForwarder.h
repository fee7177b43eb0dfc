#pragma once

#include <functional>
#include <memory>

class QTcpSocket;

// Maps the client's listening port on the local Internet gateway through UPnP. miniupnpc blocks
// for seconds while it talks to the network, so every step runs in order on a worker thread of
// the forwarder's own; the calls return at once and the log lines arrive through the event loop.
class PortForwarder
{
public:
    PortForwarder();
    // Never waits for a step that is still talking to the network: the worker is left to end
    // on its own and logs nothing more.
    ~PortForwarder();

    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    // Discovers and selects the gateway on the first call only; returns this.
    PortForwarder* Init();

    // Maps external TCP port i_port to the same port on this host's address as seen on
    // ip_socket, replacing a conflicting mapping once.
    void AddPortMapping(QTcpSocket* ip_socket, int i_port);

    void RemovePortMapping(int i_port);

    // True while a step asked for is waiting or running.
    bool IsBusy() const;

    // Blocks until every step asked for so far has run and, on the application's thread,
    // delivers their log lines.
    void WaitUntilIdle();

    struct Worker;

private:
    void Post(std::function<void(Worker&)> i_step);

    std::shared_ptr<Worker> mp_worker;
    bool m_initialised;
};

extern PortForwarder* portForwarder;
