// Connecting to other users: both roads at once, answering requests the server relays, and the
// sweep of stale attempts and queued messages.
#include "peer/PeerMessenger.h"

#include "peer/PeerMessengerPrivate.h"
#include "server/Server.h"
#include "store/Data.h"
#include "stream/Log.h"
#include "stream/StreamOps.h"

#include <QHostAddress>

using namespace PeerMessengerPrivate;

// ---------------------------------------------------------------------------------------------
// Connecting to a user

void PeerMessenger::ConnectToUser(const std::string& i_user, const char* ip_type)
{
    Log(LogCategory(), 1,
        QStringLiteral("Attempting peer connection of type %1 to user %2")
            .arg(QLatin1String(ip_type), Text(i_user)));
    // The user and type items are fetched with GetItem, so asking twice for the same user and type
    // yields the same two items, and the check below can find a request already linked to both.
    Item* lp_user = T("user")->GetItem(i_user);
    Item* lp_type = T("peer_connection_type")->GetItem(ip_type);
    // Only one attempt per user and type runs at a time; a second call while a request is still
    // linked to both items returns before a second socket or indirect request is made.
    if (!d.GetItems(lp_user, lp_type, "connect_to_peer_request").empty()) {
        Log(LogCategory(), 2,
            QStringLiteral("Connection attempt to same user of same type already in progress, "
                           "not re-attempting."));
        return;
    }
    Item* lp_request = T("connect_to_peer_request")->NewItem();
    lp_request->Connect(lp_user);
    lp_request->Connect(lp_type);

    Log(LogCategory(), 2, QStringLiteral("Also sending indirect connection request."));
    // The indirect road is started at once, whether or not the direct one works. Its token keys
    // the indirect item, so a later failure report or the sweep can find this request again.
    const quint32 l_token
        = gp_server ? gp_server->SendIndirectConnectionRequest(i_user, ip_type) : 0;
    Item* lp_indirect = T("indirect_connect_to_peer_request")->GetItem(l_token);
    lp_request->Connect(lp_indirect);
    // The send time is what the half-minute sweep measures against ConnectionAttemptLifetimeMs.
    lp_indirect->Connect(NowItem("send_time"));

    // A direct connection needs a stored address. Without one the request is parked in the
    // getting_address status, and OnUserAddress opens the socket once the server answers.
    if (lp_user->HasItem("user_address")) {
        OpenDirectConnection(lp_request);
    } else {
        Log(LogCategory(), 2, QStringLiteral("User address not found, requesting address"));
        if (gp_server) {
            gp_server->GetUserAddress(i_user);
        }
        lp_request->Connect(T("connect_to_peer_request_status")->GetItem("getting_address"));
    }
}

void PeerMessenger::OpenDirectConnection(Item* ip_request)
{
    ItemPtr l_user = ip_request->HasItem("user");
    // Address and port are read from the user's items, so this must only be called once those
    // items exist.
    const quint32 l_address = l_user.HasItem("user_address").AsUInt();
    const int l_port = l_user.HasItem("user_port").AsInt();
    QTcpSocket* lp_socket = NewOutgoingSocket();
    connect(
        lp_socket, &QTcpSocket::connected, this, &PeerMessenger::OnConnectToPeerSocketConnected);
    connect(lp_socket, &QAbstractSocket::errorOccurred, this,
        &PeerMessenger::OnConnectToPeerSocketError);
    // The socket item is keyed by the socket pointer. The connected and error handlers use it to
    // find their request from sender(), and its creation time lets the sweep time out a hanging
    // connect.
    Item* lp_socketItem = T("connect_to_peer_request_socket")->GetItem(Value(lp_socket));
    lp_socketItem->Connect(NowItem("socket_creation_time"));
    ip_request->Connect(T("connect_to_peer_request_status")->GetItem("connecting"));
    ip_request->Connect(lp_socketItem);
    // The port, held as int, is narrowed to 16 bits for the call.
    lp_socket->connectToHost(QHostAddress(l_address), static_cast<quint16>(l_port));
}

void PeerMessenger::OnUserAddress(Item* ip_user)
{
    ItemSet l_requests;
    ip_user->GetItems("connect_to_peer_request", l_requests);
    if (l_requests.empty()) {
        return;
    }
    Log(LogCategory(), 1, QStringLiteral("User %1 address arrived").arg(Text(ip_user->GetValue())));
    for (Item* lp_request : l_requests) {
        // Only requests still waiting for this address are opened. Removed requests, and those
        // already connecting because the address was known, are skipped so no request gets a
        // second socket.
        if (lp_request->IsRemoved()
            || ItemPtr(lp_request).HasItem("connect_to_peer_request_status").AsString()
                != "getting_address") {
            continue;
        }
        Log(LogCategory(), 2,
            QStringLiteral("Attempting direct connection of type %1")
                .arg(Text(TypeOf(lp_request))));
        OpenDirectConnection(lp_request);
    }
}

void PeerMessenger::OnConnectToPeerSocketConnected()
{
    // sender() yields a socket only when this runs from a socket's signal; on a direct call there
    // is nothing to do.
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket) {
        return;
    }
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    Item* lp_socketItem = SocketItem("connect_to_peer_request_socket", lp_socket);
    // The sweep or a disposal may have dropped the socket item before the connect finished. The
    // socket then belongs to no request and is closed.
    if (!lp_socketItem) {
        CloseAndDelete(lp_socket);
        return;
    }
    ItemPtr l_request = lp_socketItem->HasItem("connect_to_peer_request");
    const std::string l_user = UserOf(l_request);
    const std::string l_type = TypeOf(l_request);
    Log(LogCategory(), 1,
        QStringLiteral("Direct connection of type %1 to user %2 successful")
            .arg(Text(l_type), Text(l_user)));

    // The init message carries the byte 1, our own user name, the connection type and a zero, in
    // that order.
    MemStream l_init;
    Write(l_init, static_cast<unsigned char>(1));
    Write(l_init, OwnUserName());
    Write(l_init, l_type);
    Write(l_init, 0u);
    SendMessage(lp_socket, l_init);

    // Cuts this object's connect and error handlers from the socket, so a later error on the
    // now-established connection cannot reach OnConnectToPeerSocketError.
    lp_socket->disconnect(this);
    // The socket item must go before the request is disposed. Otherwise
    // DisposeOfPeerConnectionRequest would find it and close the socket that is about to be used.
    lp_socketItem->Remove();
    ItemPtr l_indirect = l_request.HasItem("indirect_connect_to_peer_request");
    if (l_type == "P" && !l_indirect.IsNull()) {
        // The other user may be answering the indirect request already, and uses the answer
        // for its own messages from the start: it is let in when it comes.
        Item* lp_superseded = T("superseded_indirect_request")->GetItem(l_indirect.AsUInt());
        lp_superseded->Connect(T("user")->GetItem(l_user));
        lp_superseded->Connect(NowItem("send_time"));
    }
    if (!l_request.IsNull()) {
        // Disposing also removes the indirect item, so a late failure report for its token finds
        // nothing.
        DisposeOfPeerConnectionRequest(l_request);
    }

    // Only P connections are kept here. F and D sockets are handed out through signals to whoever
    // takes them, and any other type is closed.
    if (l_type == "P") {
        WatchSocket(lp_socket);
        StartMessaging(lp_socket, l_user);
    } else if (l_type == "F") {
        emit FileConnectionAccepted(l_user, lp_socket);
    } else if (l_type == "D") {
        emit DNetConnectionAccepted(l_user, lp_socket);
    } else {
        lp_socket->close();
        lp_socket->deleteLater();
    }
}

void PeerMessenger::OnConnectToPeerSocketError(QAbstractSocket::SocketError)
{
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket) {
        return;
    }
    // Disconnecting with no arguments drops every receiver, so nothing more fires on the socket
    // before deleteLater takes effect.
    lp_socket->disconnect();
    lp_socket->close();
    lp_socket->deleteLater();
    // The socket still exists until the event loop deletes it, so its pointer can still be used to
    // find the socket item.
    Item* lp_socketItem = SocketItem("connect_to_peer_request_socket", lp_socket);
    if (!lp_socketItem) {
        return;
    }
    ItemPtr l_request = lp_socketItem->HasItem("connect_to_peer_request");
    Log(LogCategory(), 1,
        QStringLiteral("Direct connection of type %1 to user %2 failed")
            .arg(Text(TypeOf(l_request)), Text(UserOf(l_request))));
    lp_socketItem->Remove();
    if (!l_request.IsNull()) {
        // The request survives only while its indirect road is still pending;
        // InspectPeerConnectionRequest decides.
        InspectPeerConnectionRequest(l_request);
    }
}

void PeerMessenger::OnIndirectPeerConnectionFailure(uint i_req)
{
    // The superseded record for this token is dropped whatever else happens, so a failed indirect
    // request no longer lets the other user in.
    ItemPtr l_superseded = T("superseded_indirect_request")->HasItem(i_req);
    if (!l_superseded.IsNull()) {
        l_superseded.Remove();
    }
    ItemPtr l_indirect = T("indirect_connect_to_peer_request")->HasItem(i_req);
    // The indirect item may already be gone, through expiry or disposal after a successful direct
    // connection; the report is then ignored.
    if (l_indirect.IsNull()) {
        return;
    }
    ItemPtr l_request = l_indirect.HasItem("connect_to_peer_request");
    Log(LogCategory(), 1,
        QStringLiteral("Indirect connection of type %1 to user %2 failed")
            .arg(Text(TypeOf(l_request)), Text(UserOf(l_request))));
    l_indirect.Remove();
    if (!l_request.IsNull()) {
        InspectPeerConnectionRequest(l_request);
    }
}

void PeerMessenger::DisposeOfPeerConnectionRequest(ItemPtr i_request)
{
    Log(LogCategory(), 1,
        QStringLiteral("Disposing of peer connection request of type %1 to user %2")
            .arg(Text(TypeOf(i_request)), Text(UserOf(i_request))));
    ItemPtr l_socketItem = i_request.HasItem("connect_to_peer_request_socket");
    if (!l_socketItem.IsNull()) {
        Log(LogCategory(), 2, QStringLiteral("Socket found. Closing and deleting."));
        // The socket pointer is read back from the item's value before the item is removed.
        QTcpSocket* lp_socket = l_socketItem.AsPointer<QTcpSocket>();
        l_socketItem.Remove();
        CloseAndDelete(lp_socket);
    }
    ItemPtr l_indirect = i_request.HasItem("indirect_connect_to_peer_request");
    if (!l_indirect.IsNull()) {
        Log(LogCategory(), 2, QStringLiteral("Indirect request found. Removing."));
        l_indirect.Remove();
    }
    i_request.Remove();
}

void PeerMessenger::InspectPeerConnectionRequest(ItemPtr i_request)
{
    Log(LogCategory(), 1,
        QStringLiteral(
            "Inspecting peer connection request of type %1 to user %2 for possible removal.")
            .arg(Text(TypeOf(i_request)), Text(UserOf(i_request))));
    // A request lives while either road is pending. For example, if the direct socket fails first,
    // the request stays for the indirect one; when that later fails or expires, the request is
    // removed here.
    if (!i_request.HasItem("connect_to_peer_request_socket").IsNull()) {
        Log(LogCategory(), 2, QStringLiteral("Socket found. Not removing request."));
    } else if (!i_request.HasItem("indirect_connect_to_peer_request").IsNull()) {
        Log(LogCategory(), 2, QStringLiteral("Indirect request found. Not removing request."));
    } else {
        Log(LogCategory(), 2,
            QStringLiteral("Neither socket nor indirect request found. Removing."));
        i_request.Remove();
    }
}

// ---------------------------------------------------------------------------------------------
// Requests relayed by the server

void PeerMessenger::OnPeerConnectionRequest(Item* ip_request)
{
    // A removed request, or one that already has a response socket, is not connected twice.
    if (ip_request->IsRemoved() || ip_request->HasItem("peer_connection_request_socket")) {
        return;
    }
    ItemPtr l_user = ip_request->HasItem("user");
    const quint32 l_address = l_user.HasItem("user_address").AsUInt();
    const int l_port = l_user.HasItem("user_port").AsInt();
    QTcpSocket* lp_socket = NewOutgoingSocket();
    connect(
        lp_socket, &QTcpSocket::connected, this, &PeerMessenger::OnIndirectResponseSocketConnected);
    // Unlike direct attempts, these sockets report errors and closes to the general handlers from
    // the start, and those stay connected after the connect succeeds.
    connect(lp_socket, &QAbstractSocket::errorOccurred, this, &PeerMessenger::OnSocketError);
    connect(lp_socket, &QTcpSocket::disconnected, this, &PeerMessenger::OnSocketClosed);
    // NewItem gives each attempt its own socket item, keyed by the socket pointer so the connected
    // handler can find it.
    Item* lp_socketItem = T("peer_connection_request_socket")->NewItem(Value(lp_socket));
    ip_request->Connect(lp_socketItem);
    lp_socketItem->Connect(NowItem("socket_creation_time"));
    Log(LogCategory(), 1,
        QStringLiteral("Indirect peer connection requested from user %1")
            .arg(Text(UserOf(ip_request))));
    lp_socket->connectToHost(QHostAddress(l_address), static_cast<quint16>(l_port));
}

void PeerMessenger::OnIndirectResponseSocketConnected()
{
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    if (!lp_socket) {
        return;
    }
    lp_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Only the connected handler is cut; the error and close handlers stay for the socket's whole
    // life.
    disconnect(
        lp_socket, &QTcpSocket::connected, this, &PeerMessenger::OnIndirectResponseSocketConnected);
    Item* lp_socketItem = SocketItem("peer_connection_request_socket", lp_socket);
    // With no socket item (for example after the sweep disposed of it), or with no request behind
    // it, the socket is closed.
    ItemPtr l_request = lp_socketItem ? lp_socketItem->HasItem("peer_connection_request") : nullptr;
    if (l_request.IsNull()) {
        ItemPtr(lp_socketItem).Remove();
        CloseAndDelete(lp_socket);
        return;
    }
    const std::string l_user = UserOf(l_request);
    const std::string l_type = l_request.HasItem("peer_connection_type").AsString();
    MemStream l_response;
    // The answer is the byte 0 followed by the request id the server relayed.
    Write(l_response, static_cast<unsigned char>(0));
    Write(l_response, l_request.HasItem("peer_connection_request_id").AsUInt());
    SendMessage(lp_socket, l_response);

    // The socket item is removed first, so the sweep no longer times out a socket that is now in
    // use.
    lp_socketItem->Remove();
    Log(LogCategory(), 1,
        QStringLiteral("Response connection to indirect request from %1, type %2 opened")
            .arg(Text(l_user), Text(l_type)));
    l_request.Remove();

    if (l_type == "P") {
        WatchSocket(lp_socket);
        StartMessaging(lp_socket, l_user);
    } else if (l_type == "F") {
        WatchSocket(lp_socket);
        // A file connection waits for its token before anything else. Its receive state records
        // that, along with the user it came from.
        SocketBufferInfo& l_state = m_receiveStates[lp_socket];
        l_state.m_awaitingFileToken = true;
        l_state.m_user = l_user;
    } else {
        // This client keeps no children in the search tree, and knows no other kind.
        Log(LogCategory(), 1,
            QStringLiteral("Closing connection of type %1 from user %2: nothing here takes it")
                .arg(Text(l_type), Text(l_user)));
        CloseAndDelete(lp_socket);
    }
}

// ---------------------------------------------------------------------------------------------
// The sweep

void PeerMessenger::ForEachExpired(const char* ip_type, const char* ip_timeType,
    qint64 i_lifetimeMs, const std::function<void(Item*)>& i_action)
{
    for (Item* lp_item : g(ip_type)) {
        // Items already removed earlier in the same pass are skipped. An item is due once its age
        // reaches the lifetime, so an age exactly equal to the lifetime counts as expired.
        if (!lp_item->IsRemoved() && MillisecondsSince(lp_item, ip_timeType) >= i_lifetimeMs) {
            i_action(lp_item);
        }
    }
}

void PeerMessenger::EveryHalfMinute()
{
    ForEachExpired("unsent_message", "send_time", UnsentMessageLifetimeMs, [](Item* ip_item) {
        // The queued stream is deleted before its item is removed; once the item is gone nothing
        // else refers to the stream.
        delete ip_item->AsPointer<MemStream>();
        ip_item->Remove();
    });
    // An expired indirect request takes its road away from the request. The request itself goes
    // only if no direct socket remains.
    ForEachExpired("indirect_connect_to_peer_request", "send_time", ConnectionAttemptLifetimeMs,
        [this](Item* ip_item) {
            ItemPtr l_request = ip_item->HasItem("connect_to_peer_request");
            Log(LogCategory(), 1,
                QStringLiteral("Indirect connection request of type %1 to %2 expired, removing.")
                    .arg(Text(TypeOf(l_request)), Text(UserOf(l_request))));
            ip_item->Remove();
            if (!l_request.IsNull()) {
                InspectPeerConnectionRequest(l_request);
            }
        });
    ForEachExpired("connect_to_peer_request_socket", "socket_creation_time",
        ConnectionAttemptLifetimeMs, [this](Item* ip_item) {
            ItemPtr l_request = ip_item->HasItem("connect_to_peer_request");
            Log(LogCategory(), 1,
                QStringLiteral("Direct connection attempt of type %1 to %2 timed out, closing.")
                    .arg(Text(TypeOf(l_request)), Text(UserOf(l_request))));
            // The socket pointer is taken from the item before the item is removed, then the
            // socket is closed.
            QTcpSocket* lp_socket = ip_item->AsPointer<QTcpSocket>();
            ip_item->Remove();
            CloseAndDelete(lp_socket);
            if (!l_request.IsNull()) {
                InspectPeerConnectionRequest(l_request);
            }
        });
    ForEachExpired("peer_connection_request_socket", "socket_creation_time",
        ConnectionAttemptLifetimeMs, [this](Item* ip_item) {
            ItemPtr l_request = ip_item->HasItem("peer_connection_request");
            Log(LogCategory(), 1,
                QStringLiteral("Indirect connection attempt of type %1 to %2 timed out, closing.")
                    .arg(Text(l_request.HasItem("peer_connection_type").AsString()),
                        Text(UserOf(l_request))));
            // Disposing tells the server the request could not be answered.
            DisposeOfSocket(ip_item->AsPointer<QTcpSocket>());
        });
    // Superseded records only need to outlive the other user's answer, so they expire on the same
    // lifetime as connection attempts.
    ForEachExpired("superseded_indirect_request", "send_time", ConnectionAttemptLifetimeMs,
        [](Item* ip_item) { ip_item->Remove(); });
    // An accepted connection that never says who it is would otherwise stay open for ever.
    ForEachExpired("uninitialized_socket", "socket_creation_time", ConnectionAttemptLifetimeMs,
        [this](Item* ip_item) {
            Log(LogCategory(), 1,
                QStringLiteral(
                    "Accepted connection sent no init message within 60 seconds, closing."));
            DisposeOfSocket(ip_item->AsPointer<QTcpSocket>());
        });
}
