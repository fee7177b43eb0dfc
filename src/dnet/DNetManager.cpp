/*
 * Keeps the client's single parent in the distributed network, stored as two named dnet_global
 * items in the shared data store, each linked to a dnet_value. When the server offers candidate
 * parents, each untried user is marked and asked for a connection through the peer messenger, and
 * the first accepted connection becomes the parent. The parent socket is read as little-endian,
 * length-prefixed frames collected in m_buffer; search requests are emitted again as
 * DNetSearchRequest, and other codes are only logged. An error, a close or a malformed frame drops
 * the parent, resets the reader, clears the tried marks and tells the server there is no parent,
 * and a timer tick repeats that message while logged in without one.
 */
#include "dnet/DNetManager.h"

#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "store/Data.h"
#include "stream/Log.h"
#include "stream/StreamOps.h"
#include "stream/TimerManager.h"

#include <QtEndian>

// Points at the live manager; the constructor sets it, and the destructor clears it only if it
// still points at that instance.
DNetManager* dnetManager = nullptr;

namespace {

const QString kCategory = QStringLiteral("Distributed Network");
// Names of the dnet_global items that hold the parent's user name and socket pointer, each through
// a link to a dnet_value item.
const char* const kParentUser = "dnet_parent_user";
const char* const kParentSocket = "dnet_parent_socket";

QString Text(const std::string& i_text)
{
    return QString::fromStdString(i_text);
}

// Uses GetItem, while HasParent and ParentSocket look slots up with HasItem and handle a null
// result.
ItemPtr Slot(const char* ip_name)
{
    return d.GetType("dnet_global")->GetItem(ip_name);
}

void SetSlot(const char* ip_name, const Value& i_value)
{
    Slot(ip_name) += d.GetType("dnet_value")->GetItem(i_value);
}

} // namespace

DNetManager::DNetManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    dnetManager = this;
    // Types are created before any signal is connected, so no handler looks up a type that doesn't
    // exist yet.
    CreateData();
    // Each collaborator is optional: without the server, timer manager or peer messenger, the
    // matching handlers are never connected.
    if (gp_server) {
        connect(gp_server, &Server::DNetParentMinSpeed, this, &DNetManager::OnDNetParentMinSpeed);
        connect(gp_server, &Server::DNetParentSpeedConnectionRatio, this,
            &DNetManager::OnDNetParentSpeedConnectionRatio);
        connect(gp_server, &Server::DNetPossibleParents, this, &DNetManager::OnDNetPossibleParents);
        connect(gp_server, &Server::DNetMessage, this, &DNetManager::OnDNetMessage);
        connect(gp_server, &Server::DNetDeliveryReport, this, &DNetManager::OnDNetDeliveryReport);
        connect(gp_server, &Server::DNetReset, this, &DNetManager::OnDNetReset);
        connect(gp_server, &Server::Connected, this, &DNetManager::OnConnected);
    }
    if (timerManager) {
        connect(timerManager, &QTimer::timeout, this, &DNetManager::EveryHalfMinute);
    }
    if (peerMessenger) {
        connect(peerMessenger, &PeerMessenger::DNetConnectionAccepted, this,
            &DNetManager::OnDNetConnectionAccepted);
    }
}

DNetManager::~DNetManager()
{
    // Clears the global only while it still points here, so destroying an older manager doesn't
    // null out a newer one.
    if (dnetManager == this) {
        dnetManager = nullptr;
    }
}

void DNetManager::CreateData()
{
    // attempted_dnet_connection marks users already tried as parent; each user relates Many to One
    // to it.
    d.NewType("attempted_dnet_connection", false, true, true);
    d.NewType("dnet_global", true, false, true);
    d.NewType("dnet_value", true, false, true);
    d.GetType("user")->RelateToType("attempted_dnet_connection", Many, One, false);
    d.GetType("dnet_global")->RelateToType("dnet_value", Many, One, false);
}

bool DNetManager::HasParent() const
{
    // A parent exists once the user slot links to a value; the socket slot is not consulted here.
    ItemPtr l_slot = d.GetType("dnet_global")->HasItem(kParentUser);
    return !l_slot.IsNull() && l_slot.IsConnected("dnet_value");
}

QTcpSocket* DNetManager::ParentSocket() const
{
    if (!HasParent()) {
        return nullptr;
    }
    ItemPtr l_slot = d.GetType("dnet_global")->HasItem(kParentSocket);
    // Returns null whenever there is no parent user, even if the socket slot still holds a value.
    return l_slot.IsNull() ? nullptr : l_slot.GetItem("dnet_value").AsPointer<QTcpSocket>();
}

void DNetManager::OnDNetParentMinSpeed(int i_speed)
{
    // Only logs; the speed is neither stored nor used, and the same goes for the ratio below.
    Log(kCategory, 1,
        QStringLiteral("Received parent min speed %1, currently not processing").arg(i_speed));
}

void DNetManager::OnDNetParentSpeedConnectionRatio(int i_ratio)
{
    Log(kCategory, 1,
        QStringLiteral("Received parent speed connection ratio %1, currently not processing")
            .arg(i_ratio));
}

void DNetManager::OnDNetPossibleParents(std::list<std::pair<std::string, TCPAddress>>& i_parentList)
{
    Log(kCategory, 1,
        QStringLiteral("Received possible parents list, %1 entries").arg(i_parentList.size()));
    // For each candidate: users already marked are skipped, address and port are recorded when
    // those types exist, the user is marked, and a connection is requested.
    Type* lp_userType = d.GetType("user");
    for (const auto& l_entry : i_parentList) {
        ItemPtr l_user = lp_userType->GetItem(l_entry.first);
        if (l_user.IsConnected("attempted_dnet_connection")) {
            Log(kCategory, 2,
                QStringLiteral("Already attempted parent connection to %1, skipping")
                    .arg(Text(l_entry.first)));
            continue;
        }
        Log(kCategory, 2,
            QStringLiteral("Attempting parent connection to %1").arg(Text(l_entry.first)));
        // The address types belong to the peer messenger; without it there is nobody to connect.
        if (d.HasType("user_address") && d.HasType("user_port")) {
            l_user += d.GetType("user_address")->GetItem(l_entry.second.m_address);
            l_user += d.GetType("user_port")->GetItem(l_entry.second.m_port);
        }
        // The mark is set before the request, so a user listed twice in one offer is tried only
        // once until ForgetTriedParents clears the marks.
        l_user.NewItem("attempted_dnet_connection");
        if (peerMessenger) {
            peerMessenger->RequestDNetConnection(l_entry.first);
        }
    }
}

// The message body is ignored; only the code is logged.
void DNetManager::OnDNetMessage(char i_code, MemStream& /*i_message*/)
{
    Log(kCategory, 1, QStringLiteral("Received DNet message code %1").arg(QLatin1Char(i_code)));
}

void DNetManager::OnDNetDeliveryReport(int i_value)
{
    Log(kCategory, 1, QStringLiteral("Received DNet delivery report request, req %1").arg(i_value));
}

void DNetManager::OnDNetReset()
{
    Log(kCategory, 1, QStringLiteral("Received DNet reset request"));
}

void DNetManager::OnDNetConnectionAccepted(std::string i_user, QTcpSocket* ip_socket)
{
    // Ignores null and the current parent's own socket, so a repeated accept of the parent never
    // reaches the branch that deletes the socket.
    if (!ip_socket || ip_socket == ParentSocket()) {
        return;
    }
    Log(kCategory, 1, QStringLiteral("Parent connection to user %1 accepted").arg(Text(i_user)));
    if (HasParent()) {
        Log(kCategory, 2, QStringLiteral("Rejecting, already have parent"));
        // A second connection accepted while a parent exists is discarded.
        ip_socket->deleteLater();
        return;
    }
    Log(kCategory, 2, QStringLiteral("Accepting"));
    SetSlot(kParentUser, i_user);
    SetSlot(kParentSocket, ip_socket);
    // Resetting before the read signals are connected means the first frame starts from an empty
    // buffer and an unread length.
    ResetReader();
    // The parent now lives as long as it stays attached, at most as long as this manager.
    ip_socket->setParent(this);
    connect(ip_socket, &QTcpSocket::readyRead, this, &DNetManager::OnSocketReadyToRead);
    connect(ip_socket, &QAbstractSocket::errorOccurred, this, &DNetManager::OnSocketError);
    connect(ip_socket, &QTcpSocket::disconnected, this, &DNetManager::OnSocketClosed);
    if (gp_server) {
        gp_server->SendDNetHasParent(true);
    }
}

void DNetManager::OnConnected()
{
    // The server may offer the same candidates as before a restart: they deserve a new try.
    ForgetTriedParents();
    // Reports the current parent state each time the server connection comes up.
    if (gp_server) {
        gp_server->SendDNetHasParent(HasParent());
    }
}

void DNetManager::EveryHalfMinute()
{
    // Every candidate of the last offer may have failed (a parent restarting, say): without a
    // new offer the client would stay outside the search tree for good.
    if (HasParent() || !gp_server || gp_server->GetState() != Server::StateLoggedIn) {
        return;
    }
    Log(kCategory, 2, QStringLiteral("Still without a parent, asking the server for candidates"));
    // Clearing the marks first lets every candidate in the server's new list be tried.
    ForgetTriedParents();
    gp_server->SendDNetHasParent(false);
}

void DNetManager::ForgetTriedParents()
{
    // Unlinks users from the type's global null item, the same item the current parent is linked
    // back to below.
    Item* lp_marker = d.GetType("attempted_dnet_connection")->GetGlobalNullItem();
    lp_marker->Disconnect("user");
    // The parent attached counts as tried: a second connection to it would only replace the
    // first.
    ItemPtr l_parent = Slot(kParentUser).HasItem("dnet_value");
    if (!l_parent.IsNull()) {
        d.GetType("user")->GetItem(l_parent.AsString())->Connect(lp_marker);
    }
}

void DNetManager::OnSocketReadyToRead()
{
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    // Ready-read signals from any socket other than the current parent are ignored.
    if (lp_socket && lp_socket == ParentSocket()) {
        ReadParentMessages(lp_socket);
    }
}

void DNetManager::ReadParentMessages(QTcpSocket* ip_socket)
{
    // Handling a message may drop the parent; its remaining bytes are then of no interest.
    while (ip_socket == ParentSocket() && ip_socket->bytesAvailable() > 0) {
        // m_lengthRead keeps reader state across calls, so a frame split over several readyRead
        // signals resumes where it stopped.
        if (!m_lengthRead) {
            if (ip_socket->bytesAvailable() < 4) {
                return;
            }
            char l_length[4];
            if (ip_socket->read(l_length, 4) != 4) {
                return;
            }
            // Little-endian body length: bytes 05 00 00 00 give 5. A zero, negative or
            // over-MaxMessageLength value closes the parent.
            m_messageLength = qFromLittleEndian<qint32>(l_length);
            m_lengthRead = true;
            if (m_messageLength <= 0 || m_messageLength > MaxMessageLength) {
                Log(kCategory, 1,
                    QStringLiteral(
                        "Parent message length %1 out of bounds, closing parent connection")
                        .arg(m_messageLength));
                CloseParent(ip_socket);
                return;
            }
        }
        // Waits until the whole body is available in the socket, so a single read normally fills
        // the frame.
        if (ip_socket->bytesAvailable() < m_messageLength) {
            return;
        }
        m_buffer.EnsureBufferCapacity(static_cast<unsigned long>(m_messageLength));
        // Reads only what the frame still lacks: its length minus what m_buffer already holds.
        const qint64 l_read = ip_socket->read(
            m_buffer.GetWriteBuffer(), m_messageLength - m_buffer.GetWriteIndex());
        if (l_read <= 0) {
            return;
        }
        m_buffer.AdvanceWriteIndex(static_cast<int>(l_read));
        // Once the buffer holds exactly the frame, it is handled and the reader reset before the
        // loop looks for the next one.
        if (m_buffer.GetWriteIndex() == m_messageLength) {
            HandleMessage(ip_socket);
            ResetReader();
        }
    }
}

void DNetManager::HandleMessage(QTcpSocket* ip_socket)
{
    unsigned char l_code = 0;
    // A frame with no readable code drops the parent; unknown codes are only logged and keep the
    // connection.
    if (!Read(m_buffer, l_code)) {
        Log(kCategory, 1, QStringLiteral("Error reading message code, closing parent connection"));
        CloseParent(ip_socket);
        return;
    }
    if (l_code != SearchRequestCode) {
        Log(kCategory, 1,
            QStringLiteral("Received message from parent, code %1").arg(static_cast<int>(l_code)));
        return;
    }
    unsigned int l_marker = 0;
    if (!Read(m_buffer, l_marker)) {
        CloseParent(ip_socket);
        return;
    }
    // A search request with another marker value is ignored without closing.
    if (l_marker != SearchRequestMarker) {
        return;
    }
    std::string l_user;
    unsigned int l_token = 0;
    std::string l_text;
    // The body is read as user, token, then text; a truncated body closes the parent.
    if (!Read(m_buffer, l_user) || !Read(m_buffer, l_token) || !Read(m_buffer, l_text)) {
        CloseParent(ip_socket);
        return;
    }
    emit DNetSearchRequest(l_user, l_token, l_text);
}

void DNetManager::OnSocketError(QAbstractSocket::SocketError /*i_error*/)
{
    QTcpSocket* lp_socket = qobject_cast<QTcpSocket*>(sender());
    // Errors on sockets other than the parent are ignored.
    if (!lp_socket || lp_socket != ParentSocket()) {
        return;
    }
    Log(kCategory, 1, QStringLiteral("Parent socket error"));
    LoseParent(lp_socket);
}

void DNetManager::OnSocketClosed()
{
    LoseParent(qobject_cast<QTcpSocket*>(sender()));
}

void DNetManager::LoseParent(QTcpSocket* ip_socket)
{
    // An error is followed by the close of the same socket: the parent is lost only once.
    if (!ip_socket || ip_socket != ParentSocket()) {
        return;
    }
    // The socket's signals to this manager are cut before the slots are cleared, so a close
    // following an error no longer reaches it.
    ip_socket->disconnect(this);
    Log(kCategory, 1, QStringLiteral("Parent socket closed"));
    // Clearing the user slot is what makes HasParent false and ParentSocket null.
    Slot(kParentUser).Disconnect("dnet_value");
    Slot(kParentSocket).Disconnect("dnet_value");
    ResetReader();
    // Runs after the slots are cleared, so the lost parent is not marked again and can be offered
    // anew.
    ForgetTriedParents();
    if (gp_server) {
        gp_server->SendDNetHasParent(false);
    }
    // Deleted later rather than at once, since this can run inside a signal emitted by this very
    // socket.
    ip_socket->deleteLater();
}

void DNetManager::CloseParent(QTcpSocket* ip_socket)
{
    // LoseParent only schedules the deletion, so the socket still exists for close.
    LoseParent(ip_socket);
    ip_socket->close();
}

void DNetManager::ResetReader()
{
    // Leaves the reader waiting for the next frame's 4-byte length with an empty buffer.
    m_lengthRead = false;
    m_messageLength = 0;
    m_buffer.Reset();
}
