// Peer connections: the schema, listening, receiving, the init messages, disposing of sockets
// and sending.
#include "peer/PeerMessenger.h"

#include "peer/PeerMessengerPrivate.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/Schema.h"
#include "store/Settings.h"
#include "stream/InFunction.h"
#include "stream/Log.h"
#include "stream/MessageFields.h"
#include "stream/StreamOps.h"
#include "stream/TimerManager.h"

#include <QHostAddress>
#include <QTimer>
#include <QtEndian>
#include <cstring>

using namespace PeerMessengerPrivate;

// Global handle to the live messenger. The constructor sets it, and the destructor clears it only
// while it still points at the object being destroyed.
PeerMessenger* peerMessenger = nullptr;
// Set by the destructor so that DisposeOfSocket does nothing during teardown. The constructor
// resets it so that a later instance works normally.
bool g_peerMessengerDeleted = false;

PeerMessenger::PeerMessenger(QObject* ip_parent)
    : QObject(ip_parent)
{
    peerMessenger = this;
    g_peerMessengerDeleted = false;
    // The types and relations are declared before the path nodes and handlers below, which name
    // those types.
    CreateData();

    // A relayed request is answered once it has its token, its type, and its user's address.
    PathNode* lp_request = new PathNode(&d, "peer_connection_request");
    new PathNode(lp_request, "peer_connection_request_id", Connected);
    new PathNode(lp_request, "peer_connection_type", Connected);
    PathNode* lp_requestUser = new PathNode(lp_request, "user", Connected);
    new PathNode(lp_requestUser, "user_address", Connected);
    new PathNode(lp_requestUser, "user_port", Connected);
    d.AddPathEventHandler(lp_request,
        Track(
            new EventHandler<PeerMessenger, Item*>(this, &PeerMessenger::OnPeerConnectionRequest)));

    // The same pattern for a user item on its own: OnUserAddress is attached to the path of a user
    // with a connected address and port.
    PathNode* lp_user = new PathNode(&d, "user");
    new PathNode(lp_user, "user_address", Connected);
    new PathNode(lp_user, "user_port", Connected);
    d.AddPathEventHandler(lp_user,
        Track(new EventHandler<PeerMessenger, Item*>(this, &PeerMessenger::OnUserAddress)));

    // Both collaborators are optional. Without the server, no wait port is reported and indirect
    // failures are not heard. Without the timer manager, EveryHalfMinute never runs.
    if (gp_server) {
        connect(gp_server, &Server::Connected, this, &PeerMessenger::OnConnectedToServer);
        connect(gp_server, &Server::IndirectPeerConnectionFailure, this,
            &PeerMessenger::OnIndirectPeerConnectionFailure);
    }
    if (timerManager) {
        connect(timerManager, &QTimer::timeout, this, &PeerMessenger::EveryHalfMinute);
    }
    if (dataSaver) {
        // Listening starts only in DataLoaded. Without a data saver, nothing here calls it, and no
        // port is opened.
        dataSaver->m_dataLoadedHandlers.insert(this);
    }
}

PeerMessenger::~PeerMessenger()
{
    // Set first, so any DisposeOfSocket reached through socket signals while this object and its
    // child sockets are torn down returns at once.
    g_peerMessengerDeleted = true;
    if (dataSaver) {
        dataSaver->m_dataLoadedHandlers.erase(this);
    }
    // Each queued message holds a MemStream allocated with new in SendMessage. SendUnsentMessages
    // frees the ones it sends, and whatever is still queued is freed here.
    for (Item* lp_message : g("unsent_message")) {
        delete lp_message->AsPointer<MemStream>();
    }
    // Only clears the global if no newer instance has replaced it.
    if (peerMessenger == this) {
        peerMessenger = nullptr;
    }
}

void PeerMessenger::CreateData()
{
    // One row per item type. Each row becomes one NewType call, with its three flags passed in the
    // order they appear in the row.
    struct TypeInfo
    {
        const char* mp_name;
        bool m_isRoot;
        bool m_isNull;
        bool m_autoCreate;
    };
    const TypeInfo l_types[] = {
        {"uninitialized_socket", true, false, false},
        {"peer_socket", true, false, false},
        {"connection_open_time", false, false, true},
        {"peer_connection_request", true, true, false},
        {"peer_connection_request_id", false, false, true},
        {"peer_connection_type", false, false, true},
        {"peer_connection_request_socket", true, false, false},
        {"user_address", false, false, true},
        {"user_port", false, false, true},
        {"socket_creation_time", false, false, true},
        {"search_request", true, false, false},
        {"search_request_text", false, false, true},
        {"search_results", true, true, true},
        {"search_result", false, true, true},
        {"search_results_user_available", false, false, true},
        {"search_results_user_speed", false, false, true},
        {"search_results_uploads_in_queue", false, false, true},
        {"search_result_file_name", false, false, true},
        {"search_result_file_folder", false, false, true},
        {"search_result_file_size", false, false, true},
        {"mpeg_version", false, false, true},
        {"channel_mode", false, false, true},
        {"audio_frequency", false, false, true},
        {"bitrate_mode", false, false, true},
        {"bitrate", false, false, true},
        {"length_seconds", false, false, true},
        {"unsent_message", true, false, true},
        {"send_order", false, false, true},
        {"send_time", false, false, true},
        {"connect_to_peer_request", true, true, true},
        {"connect_to_peer_request_status", false, false, true},
        {"connect_to_peer_request_socket", true, false, true},
        {"indirect_connect_to_peer_request", true, false, true},
        // The token of an indirect request whose direct road won: the answer may still come.
        {"superseded_indirect_request", true, false, true},
    };
    for (const TypeInfo& l_type : l_types) {
        d.NewType(l_type.mp_name, l_type.m_isRoot, l_type.m_isNull, l_type.m_autoCreate);
    }

    EnsureRelation("peer_socket", "user", One, Many);
    EnsureRelation("peer_socket", "connection_open_time", One, Many);
    EnsureRelation("peer_connection_request", "peer_connection_request_id", One, Many);
    EnsureRelation("peer_connection_request", "peer_connection_type", One, Many);
    // One-to-one, so DisposeOfSocket can go from a closing request socket straight to its single
    // request.
    EnsureRelation("peer_connection_request", "peer_connection_request_socket", One, One);
    EnsureRelation("peer_connection_request", "user", One, Many);
    EnsureRelation("peer_connection_request_socket", "socket_creation_time", One, Many);
    EnsureRelation("user", "user_address", One, Many);
    EnsureRelation("user", "user_port", One, Many);
    EnsureRelation("unsent_message", "user", One, Many);
    // Each queued message gets its own send_order value from m_nextSendOrder. SendUnsentMessages
    // sorts the queue numerically on this value.
    EnsureRelation("unsent_message", "send_order", One, One);
    EnsureRelation("unsent_message", "send_time", One, Many);
    EnsureRelation("connect_to_peer_request", "connect_to_peer_request_status", One, Many);
    EnsureRelation("connect_to_peer_request", "connect_to_peer_request_socket", One, One);
    EnsureRelation("connect_to_peer_request", "peer_connection_type", One, Many);
    EnsureRelation("connect_to_peer_request", "user", One, Many);
    EnsureRelation("connect_to_peer_request", "indirect_connect_to_peer_request", One, One);
    EnsureRelation("connect_to_peer_request_socket", "socket_creation_time", One, Many);
    // Gives indirect and superseded requests a send time, so their age can be measured with
    // MillisecondsSince.
    EnsureRelation("indirect_connect_to_peer_request", "send_time", One, Many);
    EnsureRelation("superseded_indirect_request", "user", One, Many);
    EnsureRelation("superseded_indirect_request", "send_time", One, Many);
    // Accepted sockets carry their accept time, so one that never introduces itself is closed.
    EnsureRelation("uninitialized_socket", "socket_creation_time", One, Many);

    EnsureRelation("search_request", "search_request_text", One, Many);
    EnsureRelation("search_request", "search_results", Many, One, true);
    EnsureRelation("search_results", "search_result", Many, One, true);
    EnsureRelation("search_results", "user", One, Many);
    EnsureRelation("search_results", "search_results_user_available", One, Many);
    EnsureRelation("search_results", "search_results_user_speed", One, Many);
    EnsureRelation("search_results", "search_results_uploads_in_queue", One, Many);
    EnsureRelation("search_result", "search_result_file_name", One, Many);
    EnsureRelation("search_result", "search_result_file_folder", One, Many);
    EnsureRelation("search_result", "search_result_file_size", One, Many);
    EnsureRelation("search_result", "bitrate_mode", One, Many);
    EnsureRelation("search_result", "bitrate", One, Many);
    EnsureRelation("search_result", "length_seconds", One, Many);
}

// ---------------------------------------------------------------------------------------------
// Listening and accepting

void PeerMessenger::DataLoaded()
{
    // A port change takes effect at the next start.
    ItemPtr l_newPort = GetSettingItem("new_listening_port");
    // A pending port change is moved into listening_port and then deleted, so it is applied once,
    // at this load.
    if (!l_newPort.IsNull()) {
        SetSetting("listening_port", l_newPort.AsString());
        ItemPtr(T("global")->HasItem("new_listening_port")).Remove();
    }
    // Unset, or not a port at all as in a damaged data file: the default port.
    const long long l_stored = GetNumberSetting("listening_port", -1);
    // GetNumberSetting returns -1 when the setting is unset. For example, a stored 70000 or an
    // unset value both become DefaultListeningPort (2235).
    if (l_stored < 0 || l_stored > 65535) {
        SetSetting("listening_port", static_cast<int>(DefaultListeningPort));
    }
    // UniqueConnection keeps a second DataLoaded from wiring the listener twice, which would run
    // OnNewConnection twice per connection.
    connect(&m_listener, &QTcpServer::newConnection, this, &PeerMessenger::OnNewConnection,
        Qt::UniqueConnection);
    const int l_port = GetSettingItem("listening_port").AsInt();
    // The listener binds IPv4 only. A failure is only logged: the client goes on without incoming
    // connections, and GetListeningPort reports 0.
    if (l_port < 0 || l_port > 65535
        || !m_listener.listen(QHostAddress::AnyIPv4, static_cast<quint16>(l_port))) {
        Log(LogCategory(), 1,
            QStringLiteral("Could not listen on port %1: %2")
                .arg(l_port)
                .arg(m_listener.errorString()));
    }
}

quint16 PeerMessenger::GetListeningPort() const
{
    // serverPort gives the port actually bound, which differs from the setting when port 0 asked
    // for any free port.
    return m_listener.isListening() ? m_listener.serverPort() : 0;
}

void PeerMessenger::OnConnectedToServer()
{
    // The port actually listened on: the setting, unless it asked for any free port.
    const int l_port = m_listener.isListening() ? m_listener.serverPort()
                                                : GetSettingItem("listening_port").AsInt();
    // This slot is connected only when gp_server existed at construction.
    gp_server->SetWaitPort(l_port);
}

void PeerMessenger::OnNewConnection()
{
    // Drains every pending connection in one call. nextPendingConnection returns null when none
    // are left, which ends the loop.
    while (QTcpSocket* lp_socket = m_listener.nextPendingConnection()) {
        // Keep-alive lets a peer that vanished without closing eventually raise an error, which
        // disposes of the socket.
        lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        WatchSocket(lp_socket);
        // The item's value is the socket pointer itself. SocketItem later finds the item by that
        // same pointer.
        Item* lp_item = T("uninitialized_socket")->NewItem(Value(lp_socket));
        lp_item->Connect(NowItem("socket_creation_time"));
    }
}

void PeerMessenger::WatchSocket(QTcpSocket* ip_socket)
{
    // UniqueConnection makes watching a socket twice harmless: each signal still reaches each slot
    // once.
    connect(ip_socket, &QTcpSocket::readyRead, this, &PeerMessenger::OnSocketReadyToRead,
        Qt::UniqueConnection);
    connect(ip_socket, &QAbstractSocket::errorOccurred, this, &PeerMessenger::OnSocketError,
        Qt::UniqueConnection);
    connect(ip_socket, &QTcpSocket::disconnected, this, &PeerMessenger::OnSocketClosed,
        Qt::UniqueConnection);
}

QTcpSocket* PeerMessenger::NewOutgoingSocket()
{
    // Parented to the messenger, so a socket not deleted earlier is deleted with it.
    return new QTcpSocket(this);
}

void PeerMessenger::CloseAndDelete(QTcpSocket* ip_socket)
{
    // Unlike DisposeOfSocket, this drops only this object's signal connections and touches neither
    // the store items nor the receive state.
    ip_socket->disconnect(this);
    ip_socket->close();
    ip_socket->deleteLater();
}

void PeerMessenger::HandOver(QTcpSocket* ip_socket)
{
    // Only this object's connections are dropped, so those the new owner already made stay in
    // place. Any peer_socket item is left alone; only the uninitialized item goes.
    ip_socket->disconnect(this);
    m_receiveStates.erase(ip_socket);
    ItemPtr(SocketItem("uninitialized_socket", ip_socket)).Remove();
    // Bytes that arrived behind the init are the new owner's: tell it once it is listening.
    if (ip_socket->bytesAvailable() > 0) {
        // The zero-delay timer waits for the event loop, by which time the signal's receiver can
        // have wired up its own reader. Using the socket as the context drops the call if the
        // socket is deleted first.
        QTimer::singleShot(0, ip_socket, [ip_socket] { emit ip_socket->readyRead(); });
    }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void PeerMessenger::OnSocketReadyToRead()
{
    InFunction l_guard("OnSocketReadyToRead");
    // Null when the slot is called directly rather than by a socket's signal; nothing is read
    // then.
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket) {
        return;
    }
    // Gets the socket's receive state, creating a default one on its first data.
    auto l_state = m_receiveStates.try_emplace(lp_socket).first;
    // Several frames may arrive in one readyRead, so frames are handled in a loop. The loop stops
    // once a file token is awaited, because that token is raw bytes and not a frame.
    while (!l_state->second.m_awaitingFileToken && lp_socket->bytesAvailable() > 0) {
        SocketBufferInfo& l_info = l_state->second;
        if (!l_info.m_lengthRead) {
            // The header is a 4-byte little-endian length. With fewer than 4 bytes available,
            // nothing is consumed, and the next readyRead tries again. For example, the bytes 10
            // 00 00 00 announce 16 bytes.
            if (lp_socket->bytesAvailable() < 4) {
                return;
            }
            char l_length[4];
            lp_socket->read(l_length, 4);
            l_info.m_pendingLength = qFromLittleEndian<quint32>(l_length);
            l_info.m_lengthRead = true;
            // For example, an announcement of 80 MiB exceeds MaxFrameLength (64 MiB), and the
            // connection is closed before any buffer grows.
            if (l_info.m_pendingLength > MaxFrameLength) {
                Log(LogCategory(), 1,
                    QStringLiteral("Frame of %1 bytes announced, closing connection")
                        .arg(l_info.m_pendingLength));
                l_guard.Dispose();
                DisposeOfSocket(lp_socket);
                return;
            }
            if (l_info.m_buffer.GetPendingReadLength() == 0) {
                l_info.m_buffer.Reset();
            }
        }
        // Reads only what the frame still lacks, so bytes of the next frame stay in the socket.
        // For example, announced 100 with 60 already written: at most 40 are read.
        const qint64 l_missing
            = static_cast<qint64>(l_info.m_pendingLength) - l_info.m_buffer.GetWriteIndex();
        if (l_missing > 0) {
            // Memory follows the bytes that arrived, never the length a peer announced: many
            // peers announcing large frames and sending nothing must not add up.
            const QByteArray l_chunk = lp_socket->read(l_missing);
            // Nothing was available yet. The state keeps m_lengthRead set, so the next readyRead
            // resumes the body without rereading a header.
            if (l_chunk.isEmpty()) {
                return;
            }
            l_info.m_buffer.WriteBuffer(
                l_chunk.constData(), static_cast<unsigned long>(l_chunk.size()));
        }
        // The frame is still incomplete; the rest arrives with a later readyRead.
        if (static_cast<quint32>(l_info.m_buffer.GetWriteIndex()) < l_info.m_pendingLength) {
            return;
        }
        // A copy shares the buffer: it stays alive even if the handler drops this socket's state.
        MemStream l_frame = l_info.m_buffer;
        // The handler may dispose of the socket, mark it for handover or closing, or start a file
        // token wait. Each of these is checked below.
        const bool l_ok = HandleMessage(lp_socket, l_frame);
        // A failed message closes the connection. As on every path that disposes of the socket
        // here, the guard is disposed first.
        if (!l_ok) {
            l_guard.Dispose();
            lp_socket->disconnect();
            DisposeOfSocket(lp_socket);
            return;
        }
        // Looked up again because the handler may have erased this socket's entry, which would
        // invalidate the old iterator.
        l_state = m_receiveStates.find(lp_socket);
        if (l_state == m_receiveStates.end()) {
            return; // disposed of while the message was handled
        }
        // Set by an init of type "D": the connection is closed once its init has been read.
        if (l_state->second.m_closeAfterMessage) {
            l_guard.Dispose();
            DisposeOfSocket(lp_socket);
            return;
        }
        // Set by an indirect "F" or "D" answer, after its accept signal was already emitted in the
        // handler.
        if (l_state->second.m_handedOver) {
            HandOver(lp_socket);
            return;
        }
        // Ready for the next frame's header.
        l_state->second.m_buffer.Reset();
        l_state->second.m_lengthRead = false;
    }
    // After an init of type "F", the next 4 raw bytes are a little-endian token. With fewer
    // available, the wait continues on the next readyRead. These bytes may already have arrived in
    // the same readyRead as the init.
    if (l_state->second.m_awaitingFileToken && lp_socket->bytesAvailable() >= 4) {
        char l_token[4];
        lp_socket->read(l_token, 4);
        // Copied before HandOver, because HandOver erases the receive state that holds it.
        const std::string l_user = l_state->second.m_user;
        lp_socket->disconnect();
        HandOver(lp_socket);
        emit FileConnectionRequested(l_user, lp_socket, qFromLittleEndian<quint32>(l_token));
    }
}

bool PeerMessenger::HandleMessage(QTcpSocket* ip_socket, MemStream& io_message)
{
    // A socket counts as new while its uninitialized item exists. StartMessaging removes that
    // item, so every later frame goes to HandlePeerMessage.
    if (SocketItem("uninitialized_socket", ip_socket)) {
        return HandleInitMessage(ip_socket, io_message);
    }
    return HandlePeerMessage(ip_socket, io_message);
}

bool PeerMessenger::HandleInitMessage(QTcpSocket* ip_socket, MemStream& io_message)
{
    // Every failure returns through this, so the caller disposes of the socket.
    auto l_fail = [] {
        Log(LogCategory(), 1,
            QStringLiteral("Failure initializing peer connection, disposing of socket"));
        return false;
    };
    // A nonzero first byte starts a connection opened by the peer, carrying user, type and token.
    // Zero answers one of this client's indirect requests and carries only the token.
    unsigned char l_direction = 0;
    if (!Read(io_message, l_direction)) {
        Log(LogCategory(), 1, QStringLiteral("Failed to read direction from new peer connection"));
        return l_fail();
    }
    // Creates the state if needed. The reference stays valid while the entry is in the map.
    SocketBufferInfo& l_state = m_receiveStates[ip_socket];
    if (l_direction != 0) {
        std::string l_user;
        std::string l_type;
        unsigned int l_token = 0;
        // The fields are read in the order user, type, token; any short read fails the init.
        if (!Read(io_message, l_user) || !Read(io_message, l_type) || !Read(io_message, l_token)) {
            return l_fail();
        }
        if (l_type == "P") {
            Log(LogCategory(), 1,
                QStringLiteral("Accepted messaging connection to user %1").arg(Text(l_user)));
            // The uninitialized item is removed before StartMessaging, so the next frame is routed
            // as a peer message.
            SocketItem("uninitialized_socket", ip_socket)->Remove();
            StartMessaging(ip_socket, l_user);
        } else if (l_type == "F") {
            Log(LogCategory(), 1,
                QStringLiteral("Accepted file connection to user %1").arg(Text(l_user)));
            // The uninitialized item stays until OnSocketReadyToRead reads the raw token and hands
            // the socket over.
            l_state.m_awaitingFileToken = true;
            l_state.m_user = l_user;
        } else if (l_type == "D") {
            Log(LogCategory(), 1,
                QStringLiteral("Accepted DNet connection to user %1").arg(Text(l_user)));
            // This client keeps no children in the search tree: nothing would read the socket.
            Log(LogCategory(), 1,
                QStringLiteral("No distributed network children are kept, closing"));
            l_state.m_closeAfterMessage = true;
        } else {
            Log(LogCategory(), 1,
                QStringLiteral("Unknown connection type %1 from user %2")
                    .arg(Text(l_type), Text(l_user)));
            return l_fail();
        }
        Log(LogCategory(), 1,
            QStringLiteral("Peer connection of type %1 opened from user %2")
                .arg(Text(l_type), Text(l_user)));
        return true;
    }

    unsigned int l_token = 0;
    if (!Read(io_message, l_token)) {
        Log(LogCategory(), 1, QStringLiteral("Failed to read req from indirect peer connection"));
        return l_fail();
    }
    // The token finds this client's indirect request, and through it the connect_to_peer_request
    // that owns it.
    ItemPtr l_indirect = T("indirect_connect_to_peer_request")->HasItem(l_token);
    ItemPtr l_request
        = l_indirect.IsNull() ? ItemPtr() : l_indirect.HasItem("connect_to_peer_request");
    if (l_request.IsNull()) {
        // No live request matches; a superseded one means the direct attempt already won.
        ItemPtr l_superseded = T("superseded_indirect_request")->HasItem(l_token);
        if (!l_superseded.IsNull()) {
            // The other side took this connection for its messages as it opened it: closing it
            // would lose them.
            const std::string l_user = l_superseded.HasItem("user").AsString();
            l_superseded.Remove();
            Log(LogCategory(), 1,
                QStringLiteral("Late answer to an indirect request, accepted as another messaging "
                               "connection to user %1")
                    .arg(Text(l_user)));
            SocketItem("uninitialized_socket", ip_socket)->Remove();
            StartMessaging(ip_socket, l_user);
            return true;
        }
        Log(LogCategory(), 1, QStringLiteral("Req sent on indirect peer connection not found"));
        return l_fail();
    }
    // User and type are read before DisposeOfPeerConnectionRequest, since they come from the
    // request being disposed of.
    const std::string l_user = UserOf(l_request);
    const std::string l_type = TypeOf(l_request);
    DisposeOfPeerConnectionRequest(l_request);
    Log(LogCategory(), 1,
        QStringLiteral("Found req, accepted indirect connection to user %1, connection type %2")
            .arg(Text(l_user), Text(l_type)));
    // A type other than "P", "F" or "D" takes no branch here and still returns true.
    if (l_type == "P") {
        SocketItem("uninitialized_socket", ip_socket)->Remove();
        StartMessaging(ip_socket, l_user);
    } else if (l_type == "F") {
        // m_handedOver makes OnSocketReadyToRead hand the socket over once this returns.
        l_state.m_handedOver = true;
        emit FileConnectionAccepted(l_user, ip_socket);
    } else if (l_type == "D") {
        l_state.m_handedOver = true;
        emit DNetConnectionAccepted(l_user, ip_socket);
    }
    return true;
}

void PeerMessenger::StartMessaging(QTcpSocket* ip_socket, const std::string& i_user)
{
    // Keyed by the socket pointer and linked to the user, so SendMessage can find it through the
    // user.
    Item* lp_socketItem = T("peer_socket")->NewItem(Value(ip_socket));
    lp_socketItem->Connect(T("user")->GetItem(i_user));
    lp_socketItem->Connect(NowItem("connection_open_time"));
    // Flushes anything queued for this user while no connection existed.
    SendUnsentMessages(i_user);
}

// ---------------------------------------------------------------------------------------------
// Disposing

void PeerMessenger::OnSocketClosed()
{
    if (QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender())) {
        DisposeOfSocket(lp_socket);
    }
}

void PeerMessenger::OnSocketError(QAbstractSocket::SocketError)
{
    if (QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender())) {
        DisposeOfSocket(lp_socket);
    }
}

void PeerMessenger::DisposeOfSocket(QTcpSocket* ip_socket)
{
    // During the messenger's destruction, sockets are neither touched nor looked up in the store.
    if (g_peerMessengerDeleted) {
        return;
    }
    // Disconnecting every receiver stops further readyRead or disconnected calls. deleteLater
    // makes this safe to call from the socket's own signal.
    ip_socket->disconnect();
    ip_socket->close();
    ip_socket->deleteLater();
    // Erasing the state is what makes OnSocketReadyToRead's second lookup find no entry.
    m_receiveStates.erase(ip_socket);
    Log(LogCategory(), 1, QStringLiteral("Disposing of socket"));
    // The socket's role is checked in a fixed order: request socket, then uninitialized, then
    // messaging. Only the first match is removed.
    if (Item* lp_item = SocketItem("peer_connection_request_socket", ip_socket)) {
        Log(LogCategory(), 2, QStringLiteral("Identified as peer connection request socket"));
        ItemPtr l_request = lp_item->HasItem("peer_connection_request");
        if (!l_request.IsNull()) {
            Log(LogCategory(), 2, QStringLiteral("Request found, removing"));
            if (gp_server) {
                // The server is told that the requested connection failed, by request id and user.
                gp_server->SendCantConnectToPeer(
                    l_request.HasItem("peer_connection_request_id").AsUInt(), UserOf(l_request));
            }
            l_request.Remove();
        } else {
            Log(LogCategory(), 2, QStringLiteral("Request not found"));
        }
        lp_item->Remove();
    } else if (Item* lp_item = SocketItem("uninitialized_socket", ip_socket)) {
        Log(LogCategory(), 2, QStringLiteral("Identified as uninitialized socket"));
        lp_item->Remove();
    } else if (Item* lp_item = SocketItem("peer_socket", ip_socket)) {
        Log(LogCategory(), 2, QStringLiteral("Identified as peer socket"));
        lp_item->Remove();
    } else {
        Log(LogCategory(), 2, QStringLiteral("Socket not identified"));
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

void PeerMessenger::SendMessage(const std::string& i_user, MemStream& i_message)
{
    const unsigned int l_code = PeekCode(i_message);
    Log(LogCategory(), 1,
        QStringLiteral("Send %1 message to user %2")
            .arg(MessageCodeToString(static_cast<int>(l_code)), Text(i_user)));
    Item* lp_user = T("user")->GetItem(i_user);
    ItemSet l_sockets;
    lp_user->GetItems("peer_socket", l_sockets);
    // With exactly one messaging connection, that one is used.
    if (l_sockets.size() == 1) {
        Log(LogCategory(), 2, QStringLiteral("Found one existing messaging connection to user"));
        SendMessage(l_sockets.front()->AsPointer<QTcpSocket>(), i_message);
        return;
    }
    // The newest connection wins, by connection_open_time. Times are TextDate strings to the
    // second, and the strict > keeps the first of equal times. For example, 10:00:20 beats
    // 10:00:05.
    if (l_sockets.size() > 1) {
        Log(LogCategory(), 2,
            QStringLiteral("Found %1 existing messaging connections to user, picking latest")
                .arg(l_sockets.size()));
        Item* lp_best = nullptr;
        QDateTime l_bestTime;
        for (Item* lp_socket : l_sockets) {
            const std::string l_text
                = ItemPtr(lp_socket).HasItem("connection_open_time").AsString();
            const QDateTime l_time = QDateTime::fromString(Text(l_text), Qt::TextDate);
            if (!lp_best) {
                Log(LogCategory(), 3,
                    QStringLiteral("First connection opened %1").arg(Text(l_text)));
                lp_best = lp_socket;
                l_bestTime = l_time;
            } else if (l_time > l_bestTime) {
                Log(LogCategory(), 3,
                    QStringLiteral("Found connection opened %1, exchanging").arg(Text(l_text)));
                lp_best = lp_socket;
                l_bestTime = l_time;
            }
        }
        SendMessage(lp_best->AsPointer<QTcpSocket>(), i_message);
        return;
    }
    Log(LogCategory(), 2,
        QStringLiteral("Did not find messaging connection to user, queueing unsent message"));
    // The heap copy is owned through the item. It is freed when sent or in the destructor.
    MemStream* lp_copy = new MemStream(i_message);
    Item* lp_unsent = T("unsent_message")->NewItem(Value(lp_copy));
    lp_unsent->Connect(lp_user);
    // The increasing counter keeps the order in which messages were queued.
    lp_unsent->Connect(T("send_order")->GetItem(m_nextSendOrder++));
    lp_unsent->Connect(NowItem("send_time"));
    // Once StartMessaging runs for this connection, the queue is flushed.
    ConnectToUser(i_user, "P");
}

qint64 PeerMessenger::PendingOutputTo(const std::string& i_user) const
{
    // HasItem rather than GetItem, so asking about an unknown user creates nothing and returns 0.
    ItemPtr l_user = T("user")->HasItem(i_user);
    if (l_user.IsNull()) {
        return 0;
    }
    qint64 l_bytes = 0;
    // For example, queued messages of 100 and 50 bytes plus 30 bytes waiting in a socket's buffer
    // give 180.
    if (const ItemSet* lp_messages = l_user->Partners(T("unsent_message"))) {
        for (Item* lp_message : *lp_messages) {
            l_bytes += lp_message->AsPointer<MemStream>()->GetPendingReadLength();
        }
    }
    if (const ItemSet* lp_sockets = l_user->Partners(T("peer_socket"))) {
        for (Item* lp_socket : *lp_sockets) {
            l_bytes += lp_socket->AsPointer<QTcpSocket>()->bytesToWrite();
        }
    }
    return l_bytes;
}

bool PeerMessenger::SendMessage(QTcpSocket* ip_socket, MemStream& i_message)
{
    // The frame is a 4-byte little-endian length followed by the message's unread bytes. For
    // example, a 12-byte message gives a 16-byte frame starting 0C 00 00 00.
    const int l_length = i_message.GetPendingReadLength();
    QByteArray l_frame(4 + l_length, Qt::Uninitialized);
    qToLittleEndian<quint32>(static_cast<quint32>(l_length), l_frame.data());
    std::memcpy(l_frame.data() + 4, i_message.GetReadBuffer(), static_cast<std::size_t>(l_length));
    // write returns -1 or a short count on failure; either counts as an error.
    if (ip_socket->write(l_frame) != l_frame.size()) {
        Log(LogCategory(), 1,
            QStringLiteral("Error writing message to socket: %1").arg(ip_socket->errorString()));
        return false;
    }
    if (ip_socket->bytesToWrite() > MaxUnsentOutput) {
        // The other side has stopped reading; do not buffer without end.
        Log(LogCategory(), 1,
            QStringLiteral("More than %1 bytes wait to be sent on a connection, closing it")
                .arg(MaxUnsentOutput));
        // abort discards the buffered bytes at once, unlike close. false tells callers to stop
        // writing to this socket.
        ip_socket->abort();
        DisposeOfSocket(ip_socket);
        return false;
    }
    return true;
}

void PeerMessenger::SendUnsentMessages(const std::string& i_user)
{
    ItemPtr l_user = T("user")->HasItem(i_user);
    // Without a messaging connection the queue is kept as is.
    ItemSet l_sockets = l_user.GetItems("peer_socket");
    if (l_sockets.empty()) {
        return;
    }
    const std::list<Item*> l_messages
        = l_user.GetItems("unsent_message").SortNumericBy("send_order", true);
    Log(LogCategory(), 1,
        QStringLiteral("Sending %1 pending peer messages to user %2")
            .arg(l_messages.size())
            .arg(Text(i_user)));
    // The first connection in the set is used here; SendMessage picks the newest.
    QTcpSocket* lp_socket = l_sockets.front()->AsPointer<QTcpSocket>();
    for (Item* lp_item : l_messages) {
        MemStream* lp_message = lp_item->AsPointer<MemStream>();
        // On the first failed write, that message and all after it stay queued, undeleted.
        if (!SendMessage(lp_socket, *lp_message)) {
            return;
        }
        // The stream is freed before its item is removed, because the item is what holds the
        // pointer.
        delete lp_message;
        lp_item->Remove();
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers

Item* PeerMessenger::NowItem(const char* ip_type) const
{
    // The time is stored as a TextDate string, so items stamped in the same second share one time
    // item.
    return T(ip_type)->GetItem(Now().toString(Qt::TextDate).toUtf8());
}

qint64 PeerMessenger::MillisecondsSince(Item* ip_owner, const char* ip_timeType) const
{
    const QDateTime l_then = QDateTime::fromString(
        Text(ItemPtr(ip_owner).HasItem(ip_timeType).AsString()), Qt::TextDate);
    // A missing or unparsable time gives 0, so such an owner never counts as old. For example,
    // 10:00:00 stored with Now at 10:00:30 gives 30000.
    return l_then.isValid() ? l_then.msecsTo(Now()) : 0;
}

std::string PeerMessenger::OwnUserName() const
{
    return GetSetting("username");
}

std::string PeerMessenger::UserOf(Item* ip_item)
{
    // A null item gives an empty name rather than a lookup.
    return ip_item ? ItemPtr(ip_item).HasItem("user").AsString() : std::string();
}

std::string PeerMessenger::TypeOf(Item* ip_item)
{
    return ip_item ? ItemPtr(ip_item).HasItem("peer_connection_type").AsString() : std::string();
}

Item* PeerMessenger::SocketItem(const char* ip_type, QTcpSocket* ip_socket)
{
    // Null when this socket is not registered under the given type.
    return T(ip_type)->HasItem(Value(ip_socket));
}
