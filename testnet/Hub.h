#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <set>
#include <string>

class ClientSession;
class MemStream;

// The one parent of the distributed search tree: clients attach as children with a peer init
// of type "D", and every search the server receives is passed down to them.
class Hub : public QObject
{
    Q_OBJECT

public:
    explicit Hub(QObject* ip_parent = nullptr);

    bool Listen(const QHostAddress& i_address, quint16 i_port);
    quint16 GetPort() const;
    QString GetErrorString() const;

    // As a restart of the hub alone would: every child is dropped and the port stays closed
    // for i_pauseMs, then the hub listens again where it did.
    void Restart(int i_pauseMs);

    // Sends the search to every child except the one named like the searcher.
    void DeliverSearch(
        const std::string& i_searcher, unsigned int i_token, const std::string& i_text);

private slots:
    void OnNewConnection();
    void OnFrameReceived(ClientSession* ip_session, MemStream& i_frame);
    void OnSessionClosed(ClientSession* ip_session);

private:
    void ListenAgain();

    QTcpServer m_listener;
    QHostAddress m_address;
    quint16 m_port = 0;
    std::map<std::string, ClientSession*> m_children;
    // Every open connection, children or not yet.
    std::set<ClientSession*> m_sessions;
};
