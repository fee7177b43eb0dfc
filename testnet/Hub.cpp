/*
 * Accepts TCP connections on one port, wraps each in a ClientSession, and makes a session a named
 * child once its first frame is a valid peer init of the child connection type. m_sessions holds
 * every open session and m_children maps user names to attached sessions; a second init under a
 * name already present closes the earlier session. DeliverSearch encodes one search frame and
 * sends it to every child but the searcher. Restart closes the listener and all sessions, then a
 * single-shot timer runs ListenAgain on the saved address and port.
 */
#include "Hub.h"

#include "ClientSession.h"
#include "ConsoleLog.h"
#include "Protocol.h"

#include "stream/MemStream.h"
#include "stream/StreamOps.h"

#include <QTcpSocket>
#include <QTimer>

#include <vector>

Hub::Hub(QObject* ip_parent)
    : QObject(ip_parent)
{
    // The connection stays in place across close and listen on the same QTcpServer, so Restart
    // needs no reconnect.
    connect(&m_listener, &QTcpServer::newConnection, this, &Hub::OnNewConnection);
}

bool Hub::Listen(const QHostAddress& i_address, quint16 i_port)
{
    if (!m_listener.listen(i_address, i_port))
        return false;
    m_address = i_address;
    // serverPort gives the port actually bound, so Listen(address, 0) stores the system's free
    // port and ListenAgain reuses that, not 0.
    m_port = m_listener.serverPort();
    return true;
}

void Hub::Restart(int i_pauseMs)
{
    ConsoleLog::Line(QStringLiteral("hub restarting, closed for %1 ms").arg(i_pauseMs));
    m_listener.close();
    // Every connection goes, also one whose peer init has not arrived yet.
    const std::set<ClientSession*> l_sessions = m_sessions;
    // The loop walks a copy so that m_sessions may change while the sessions are closed.
    for (ClientSession* lp_session : l_sessions)
        lp_session->Close();
    // With this as context the timer is dropped if the hub is destroyed first; a pause of 0
    // listens again on the next event-loop turn.
    QTimer::singleShot(i_pauseMs, this, &Hub::ListenAgain);
}

void Hub::ListenAgain()
{
    // If the port was taken in the meantime, only a log line follows and the hub stays closed.
    if (m_listener.listen(m_address, m_port))
        ConsoleLog::Line(QStringLiteral("hub listening again on %1").arg(m_port));
    else
        ConsoleLog::Line(QStringLiteral("hub cannot listen again on %1: %2")
                             .arg(m_port)
                             .arg(m_listener.errorString()));
}

quint16 Hub::GetPort() const
{
    // Also while a restart keeps the port closed: clients are offered where it comes back.
    return m_port;
}

QString Hub::GetErrorString() const
{
    return m_listener.errorString();
}

void Hub::DeliverSearch(
    const std::string& i_searcher, unsigned int i_token, const std::string& i_text)
{
    // Frame body: code byte, marker, searcher, token, text. It is built once and the same bytes go
    // to each child.
    MemStream l_message;
    Write(l_message, HubSearchRequestCode);
    Write(l_message, HubSearchRequestMarker);
    Write(l_message, i_searcher);
    Write(l_message, i_token);
    Write(l_message, i_text);
    std::vector<ClientSession*> l_targets;
    // The searcher is skipped by name alone: with children a, b, c and searcher b, only a and c
    // receive it; a searcher that is not a child means all children do.
    for (const auto& l_child : m_children) {
        if (l_child.first != i_searcher)
            l_targets.push_back(l_child.second);
    }
    for (ClientSession* lp_child : l_targets) {
        ConsoleLog::Line(QStringLiteral("hub %1 <- 3 search %2 %3 %4")
                             .arg(lp_child->Describe(), QString::fromStdString(i_searcher))
                             .arg(i_token)
                             .arg(Printable(i_text)));
        lp_child->SendFrame(l_message);
    }
}

void Hub::OnNewConnection()
{
    // One newConnection signal can stand for several pending sockets, so all are drained.
    while (QTcpSocket* lp_socket = m_listener.nextPendingConnection()) {
        ClientSession* lp_session = new ClientSession(lp_socket, this);
        connect(lp_session, &ClientSession::FrameReceived, this, &Hub::OnFrameReceived);
        connect(lp_session, &ClientSession::Closed, this, &Hub::OnSessionClosed);
        m_sessions.insert(lp_session);
        ConsoleLog::Line(QStringLiteral("hub %1 connected").arg(lp_session->Describe()));
    }
}

void Hub::OnFrameReceived(ClientSession* ip_session, MemStream& i_frame)
{
    // A name is set only after a valid init, so this catches every frame after the first.
    if (!ip_session->GetName().empty()) {
        // Children never need to talk back to the parent.
        ConsoleLog::Line(QStringLiteral("hub %1 -> %2 bytes ignored")
                             .arg(ip_session->Describe())
                             .arg(i_frame.GetPendingReadLength()));
        return;
    }
    unsigned char l_code = 0;
    std::string l_user;
    std::string l_type;
    unsigned int l_token = 0;
    // Any short read or mismatch closes the session; it remains unnamed in m_sessions until its
    // Closed signal arrives.
    if (!Read(i_frame, l_code) || l_code != PeerInitCode || !Read(i_frame, l_user)
        || !Read(i_frame, l_type) || !Read(i_frame, l_token) || l_user.empty()
        || l_type != HubChildConnectionType) {
        ConsoleLog::Line(QStringLiteral("hub %1 -> not a distributed-network peer init, closing")
                             .arg(ip_session->Describe()));
        ip_session->Close();
        return;
    }
    // Same name again: the older session is closed and the newer one takes the entry.
    const auto l_previous = m_children.find(l_user);
    if (l_previous != m_children.end())
        l_previous->second->Close();
    ip_session->SetName(l_user);
    m_children[l_user] = ip_session;
    ConsoleLog::Line(QStringLiteral("hub %1 -> peer init type %2 token %3: child attached")
                         .arg(ip_session->Describe(), QString::fromStdString(l_type))
                         .arg(l_token));
}

void Hub::OnSessionClosed(ClientSession* ip_session)
{
    m_sessions.erase(ip_session);
    const auto l_child = m_children.find(ip_session->GetName());
    // The pointer check keeps the closing of a replaced session from erasing its successor's
    // entry; unnamed sessions never match because empty names are rejected at init.
    if (l_child != m_children.end() && l_child->second == ip_session) {
        m_children.erase(l_child);
        ConsoleLog::Line(QStringLiteral("hub %1 child dropped").arg(ip_session->Describe()));
    } else {
        ConsoleLog::Line(QStringLiteral("hub %1 disconnected").arg(ip_session->Describe()));
    }
}
