/*
 * A central server that accepts TCP clients, wraps each in a ClientSession and dispatches every
 * received frame by its leading code. Users live in m_users by name and outlast their connections,
 * keeping password, shared counts, speed and the set of names they track; a user's mp_session is
 * non-null only while logged in. Login registers unknown names, checks the password of known ones,
 * replaces an older connection, offers the hub as parent and delivers stored private messages.
 * Logout happens when the session closes. Status changes are pushed to every online user tracking
 * the name, and every sent and received message is logged to the console.
 */
#include "CentralServer.h"

#include "ClientSession.h"
#include "ConsoleLog.h"
#include "Hub.h"
#include "Protocol.h"
#include "stream/MessageFields.h"

#include "stream/MemStream.h"
#include "stream/StreamOps.h"
#include "stream/UserStats.h"

#include <QCryptographicHash>
#include <QTcpSocket>

namespace {
const std::string LoginGreeting = "Welcome to the Varnhold stand-in server";
// The refusal reasons are sent as-is in the login reply.
const std::string RefusedPassword = "INVALIDPASS";
const std::string RefusedName = "INVALIDUSERNAME";

std::string PasswordDigest(const std::string& i_password)
{
    // The stored password's MD5 as lowercase hex text, returned in a successful login reply.
    return QCryptographicHash::hash(QByteArray::fromStdString(i_password), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}
} // namespace

CentralServer::CentralServer(Hub& i_hub, QObject* ip_parent)
    : QObject(ip_parent)
    , m_hub(i_hub)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &CentralServer::OnNewConnection);
}

bool CentralServer::Listen(const QHostAddress& i_address, quint16 i_port)
{
    return m_listener.listen(i_address, i_port);
}

quint16 CentralServer::GetPort() const
{
    return m_listener.serverPort();
}

QString CentralServer::GetErrorString() const
{
    return m_listener.errorString();
}

void CentralServer::OnNewConnection()
{
    // Drains every pending connection, since one signal can cover several; each session is
    // parented to the server.
    while (QTcpSocket* lp_socket = m_listener.nextPendingConnection()) {
        ClientSession* lp_session = new ClientSession(lp_socket, this);
        connect(lp_session, &ClientSession::FrameReceived, this, &CentralServer::OnFrameReceived);
        connect(lp_session, &ClientSession::Closed, this, &CentralServer::OnSessionClosed);
        ConsoleLog::Line(QStringLiteral("%1 connected").arg(lp_session->Describe()));
    }
}

void CentralServer::OnFrameReceived(ClientSession* ip_session, MemStream& i_frame)
{
    // Stays 0 when the code cannot be read, so the log line then shows code 0.
    unsigned int l_code = 0;
    bool l_readable = Read(i_frame, l_code);
    if (l_readable) {
        // Before login the session's name is empty, and no user is ever registered under an empty
        // name, so this is null.
        User* lp_user = FindUser(ip_session->GetName());
        // Login is handled on any session; HandleLogin itself ignores it on a session that already
        // has a name.
        if (l_code == ServerCode::Login) {
            l_readable = HandleLogin(*ip_session, i_frame);
        } else if (lp_user == nullptr || lp_user->mp_session != ip_session) {
            LogReceived(*ip_session, l_code, QStringLiteral("before login, ignored"));
        } else {
            l_readable = HandleMessage(l_code, *ip_session, *lp_user, i_frame);
        }
    }
    // Every handler returns false only when its fields cannot be read; such a session is closed.
    if (!l_readable) {
        ConsoleLog::Line(QStringLiteral("%1 !! unreadable message (code %2), closing")
                             .arg(ip_session->Describe())
                             .arg(l_code));
        ip_session->Close();
    }
}

void CentralServer::OnSessionClosed(ClientSession* ip_session)
{
    ConsoleLog::Line(QStringLiteral("%1 disconnected").arg(ip_session->Describe()));
    User* lp_user = FindUser(ip_session->GetName());
    // A replaced session must not log out the connection that replaced it.
    if (lp_user != nullptr && lp_user->mp_session == ip_session)
        Logout(ip_session->GetName(), *lp_user);
}

bool CentralServer::HandleLogin(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_name;
    std::string l_password;
    unsigned int l_version = 0;
    std::string l_digest;
    unsigned int l_minor = 0;
    // Fields are read in wire order: name, password, major version, digest, minor version.
    if (!ReadFields(i_frame, l_name, l_password, l_version, l_digest, l_minor))
        return false;
    LogReceived(i_session, ServerCode::Login,
        QStringLiteral("%1 version %2.%3")
            .arg(QString::fromStdString(l_name))
            .arg(l_version)
            .arg(l_minor));
    // A second login on a named session is logged and dropped without closing the session.
    if (!i_session.GetName().empty()) {
        ConsoleLog::Line(
            QStringLiteral("%1 is already logged in, ignored").arg(i_session.Describe()));
        return true;
    }
    // Empty names and the hub's own name are refused, as the hub uses that name in the parent
    // offers.
    if (l_name.empty() || l_name == HubUserName) {
        RefuseLogin(i_session, RefusedName);
        return true;
    }
    // Inserts a default User only when the name is new; the second member tells which, so the
    // first login with a name registers it with that password.
    const auto l_found = m_users.try_emplace(l_name);
    User& l_user = l_found.first->second;
    if (l_found.second) {
        l_user.m_password = l_password;
        ConsoleLog::Line(QStringLiteral("%1 registered").arg(QString::fromStdString(l_name)));
    } else if (l_user.m_password != l_password) {
        RefuseLogin(i_session, RefusedPassword);
        return true;
    }
    CompleteLogin(i_session, l_name, l_user);
    return true;
}

void CentralServer::RefuseLogin(ClientSession& i_session, const std::string& i_reason)
{
    // A failed login replies with a 0 byte and the reason, then closes the session.
    Send(i_session, Message(ServerCode::Login, static_cast<unsigned char>(0), i_reason),
        QString::fromStdString(i_reason));
    i_session.Close();
}

void CentralServer::CompleteLogin(ClientSession& i_session, const std::string& i_name, User& i_user)
{
    if (i_user.mp_session != nullptr) {
        ConsoleLog::Line(QStringLiteral("%1 logs in again, closing the old connection")
                             .arg(QString::fromStdString(i_name)));
        // Closing logs the old session out (rooms, trackers) before the new one starts.
        i_user.mp_session->Close();
    }
    // Set after the old session is closed; the check in OnSessionClosed keeps any later close of
    // the old session from logging this one out.
    i_session.SetName(i_name);
    i_user.mp_session = &i_session;
    // Wait port and tracked names start empty on every login.
    i_user.m_waitPort = 0;
    i_user.m_trackedUsers.clear();

    // The client's address as the server sees it, in wire form, sent back in the reply.
    const unsigned int l_address = WireAddress(i_session.GetPeerAddress());
    Send(i_session,
        Message(ServerCode::Login, static_cast<unsigned char>(1), LoginGreeting, l_address,
            PasswordDigest(i_user.m_password)),
        QStringLiteral("ok, address %1").arg(i_session.GetPeerAddress().toString()));

    // The hub is offered on every login, and again when the client reports having no parent.
    OfferHub(i_session);

    const auto l_stored = m_storedMessages.find(i_name);
    if (l_stored != m_storedMessages.end()) {
        // Taken out of the map before delivery, so each stored message is delivered once.
        const std::list<StoredMessage> l_messages = std::move(l_stored->second);
        m_storedMessages.erase(l_stored);
        for (const StoredMessage& l_message : l_messages)
            DeliverPrivateMessage(i_session, l_message, false);
    }
    // Trackers are told Online only after the reply, the hub offer and the stored messages have
    // been sent.
    PushStatus(i_name, UserStatus::Online);
}

void CentralServer::OfferHub(ClientSession& i_session)
{
    // The hub is reachable where this client reached the server.
    const unsigned int l_parentCount = 1;
    // The hub's port is sent alongside this server's local address for the connection.
    const int l_hubPort = m_hub.GetPort();
    Send(i_session,
        Message(ServerCode::DNetPossibleParents, l_parentCount, HubUserName,
            WireAddress(i_session.GetLocalAddress()), l_hubPort),
        QStringLiteral("%1 %2:%3")
            .arg(QString::fromStdString(HubUserName), i_session.GetLocalAddress().toString())
            .arg(l_hubPort));
}

bool CentralServer::HandleDNetNoParent(ClientSession& i_session, MemStream& i_frame)
{
    // A non-zero flag means the client has no parent.
    unsigned char l_noParent = 0;
    if (!ReadFields(i_frame, l_noParent))
        return false;
    LogReceived(i_session, ServerCode::DNetNoParent,
        l_noParent != 0 ? QStringLiteral("no parent") : QStringLiteral("has a parent"));
    // A client without a parent is offered one again, as after its login.
    if (l_noParent != 0)
        OfferHub(i_session);
    return true;
}

void CentralServer::Logout(const std::string& i_name, User& i_user)
{
    // Only the connection state is cleared; the user record with its password and stats stays, so
    // a later login with the same password succeeds.
    i_user.mp_session = nullptr;
    i_user.m_waitPort = 0;
    i_user.m_trackedUsers.clear();
    LeaveAllRooms(i_name);
    PushStatus(i_name, UserStatus::Offline);
}

void CentralServer::PushStatus(const std::string& i_name, int i_status)
{
    // Only users with a live session that track the name are told; Logout clears mp_session first,
    // so the departing user is never among them.
    std::vector<ClientSession*> l_trackers;
    for (const auto& l_entry : m_users) {
        const User& l_tracker = l_entry.second;
        if (l_tracker.mp_session != nullptr && l_tracker.m_trackedUsers.count(i_name) > 0)
            l_trackers.push_back(l_tracker.mp_session);
    }
    // The privileged byte is always sent as 0.
    const unsigned char l_privileged = 0;
    for (ClientSession* lp_tracker : l_trackers) {
        Send(*lp_tracker, Message(ServerCode::GetUserStatus, i_name, i_status, l_privileged),
            QStringLiteral("%1 status %2").arg(QString::fromStdString(i_name)).arg(i_status));
    }
}

bool CentralServer::HandleMessage(
    unsigned int i_code, ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    switch (i_code) {
    case ServerCode::SetWaitPort:
        return HandleSetWaitPort(i_session, i_user, i_frame);
    case ServerCode::UploadSpeed:
        return HandleUploadSpeed(i_session, i_user, i_frame);
    case ServerCode::SharedFoldersFiles:
        return HandleSharedFoldersFiles(i_session, i_user, i_frame);
    case ServerCode::GetUserAddress:
        return HandleGetUserAddress(i_session, i_frame);
    case ServerCode::TrackUser:
        return HandleTrackUser(i_session, i_user, i_frame);
    case ServerCode::UntrackUser:
        return HandleUntrackUser(i_session, i_user, i_frame);
    case ServerCode::GetUserStatus:
        return HandleGetUserStatus(i_session, i_frame);
    case ServerCode::GetUserStats:
        return HandleGetUserStats(i_session, i_frame);
    case ServerCode::EnterRoom:
        return HandleEnterRoom(i_session, i_frame);
    case ServerCode::LeaveRoom:
        return HandleLeaveRoom(i_session, i_frame);
    case ServerCode::RoomChat:
        return HandleRoomChat(i_session, i_frame);
    case ServerCode::RoomList:
        return HandleRoomList(i_session);
    case ServerCode::PrivateChat:
        return HandlePrivateChat(i_session, i_frame);
    case ServerCode::PrivateChatReceived:
        return HandlePrivateChatReceived(i_session, i_frame);
    case ServerCode::PeerConnectionRequest:
        return HandlePeerConnectionRequest(i_session, i_user, i_frame);
    case ServerCode::CantConnectToPeer:
        return HandleCantConnectToPeer(i_session, i_frame);
    case ServerCode::FileSearch:
        return HandleFileSearch(i_session, i_frame);
    case ServerCode::DNetNoParent:
        return HandleDNetNoParent(i_session, i_frame);
    // These four codes are logged and accepted without reading their fields or replying.
    case ServerCode::DNetCanParent:
    case ServerCode::DNetLevel:
    case ServerCode::DNetGroupLeader:
    case ServerCode::ChildDepth:
        LogReceived(i_session, i_code, QString());
        return true;
    // Unknown codes are logged and accepted, so the session stays open.
    default:
        LogReceived(i_session, i_code, QStringLiteral("unknown, ignored"));
        return true;
    }
}

bool CentralServer::HandleSetWaitPort(ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    // The port is read straight into the user and kept until the next login or logout.
    if (!ReadFields(i_frame, i_user.m_waitPort))
        return false;
    LogReceived(i_session, ServerCode::SetWaitPort, QString::number(i_user.m_waitPort));
    return true;
}

bool CentralServer::HandleUploadSpeed(ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    int l_speed = 0;
    if (!ReadFields(i_frame, l_speed))
        return false;
    LogReceived(i_session, ServerCode::UploadSpeed, QString::number(l_speed));
    // Zero or negative speeds are stored as 0.
    i_user.m_averageSpeed = l_speed > 0 ? static_cast<unsigned int>(l_speed) : 0;
    return true;
}

bool CentralServer::HandleSharedFoldersFiles(
    ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    if (!ReadFields(i_frame, i_user.m_sharedFolders, i_user.m_sharedFiles))
        return false;
    LogReceived(i_session, ServerCode::SharedFoldersFiles,
        QStringLiteral("%1 folders %2 files")
            .arg(i_user.m_sharedFolders)
            .arg(i_user.m_sharedFiles));
    return true;
}

bool CentralServer::HandleGetUserAddress(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_name;
    if (!ReadFields(i_frame, l_name))
        return false;
    LogReceived(i_session, ServerCode::GetUserAddress, QString::fromStdString(l_name));
    unsigned int l_address = 0;
    int l_port = 0;
    // An unknown or offline user is answered with address 0 and port 0.
    if (ClientSession* lp_target = FindOnlineSession(l_name)) {
        l_address = WireAddress(lp_target->GetPeerAddress());
        // Cannot be null here, as FindOnlineSession found this user.
        l_port = FindUser(l_name)->m_waitPort;
    }
    Send(i_session, Message(ServerCode::GetUserAddress, l_name, l_address, l_port),
        QStringLiteral("%1 %2:%3")
            .arg(QString::fromStdString(l_name), QHostAddress(l_address).toString())
            .arg(l_port));
    return true;
}

bool CentralServer::HandleTrackUser(ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    std::string l_name;
    if (!ReadFields(i_frame, l_name))
        return false;
    LogReceived(i_session, ServerCode::TrackUser, QString::fromStdString(l_name));
    // Tracked even when unknown, so a later registration is reported too.
    i_user.m_trackedUsers.insert(l_name);
    MemStream l_reply = Message(ServerCode::TrackUser, l_name);
    QString l_detail = QString::fromStdString(l_name);
    if (FindUser(l_name) == nullptr) {
        // A 0 byte says the user does not exist; otherwise a 1 byte, then status and stats, and
        // the country code only when the status is greater than zero.
        Write(l_reply, static_cast<unsigned char>(0));
        l_detail += QStringLiteral(" does not exist");
    } else {
        const int l_status = StatusOf(l_name);
        WriteFields(l_reply, static_cast<unsigned char>(1), l_status, StatsOf(l_name));
        if (l_status > 0)
            Write(l_reply, CountryCodeFor(l_name));
        l_detail += QStringLiteral(" status %1").arg(l_status);
    }
    Send(i_session, l_reply, l_detail);
    return true;
}

bool CentralServer::HandleUntrackUser(ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    std::string l_name;
    if (!ReadFields(i_frame, l_name))
        return false;
    LogReceived(i_session, ServerCode::UntrackUser, QString::fromStdString(l_name));
    // Erasing a name that was not tracked changes nothing.
    i_user.m_trackedUsers.erase(l_name);
    return true;
}

bool CentralServer::HandleGetUserStatus(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_name;
    if (!ReadFields(i_frame, l_name))
        return false;
    LogReceived(i_session, ServerCode::GetUserStatus, QString::fromStdString(l_name));
    // Unknown users are reported as offline, like known ones without a session.
    const int l_status = StatusOf(l_name);
    Send(i_session,
        Message(ServerCode::GetUserStatus, l_name, l_status, static_cast<unsigned char>(0)),
        QStringLiteral("%1 status %2").arg(QString::fromStdString(l_name)).arg(l_status));
    return true;
}

bool CentralServer::HandleGetUserStats(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_name;
    if (!ReadFields(i_frame, l_name))
        return false;
    LogReceived(i_session, ServerCode::GetUserStats, QString::fromStdString(l_name));
    // An unknown name gets a default UserStats.
    const UserStats l_stats = StatsOf(l_name);
    Send(i_session, Message(ServerCode::GetUserStats, l_name, l_stats),
        QStringLiteral("%1 speed %2")
            .arg(QString::fromStdString(l_name))
            .arg(l_stats.m_averageSpeed));
    return true;
}

CentralServer::User* CentralServer::FindUser(const std::string& i_name)
{
    const auto l_user = m_users.find(i_name);
    return l_user == m_users.end() ? nullptr : &l_user->second;
}

ClientSession* CentralServer::FindOnlineSession(const std::string& i_name)
{
    User* lp_user = FindUser(i_name);
    return lp_user == nullptr ? nullptr : lp_user->mp_session;
}

int CentralServer::StatusOf(const std::string& i_name)
{
    // Online means only that the user currently has a session.
    return FindOnlineSession(i_name) != nullptr ? UserStatus::Online : UserStatus::Offline;
}

UserStats CentralServer::StatsOf(const std::string& i_name)
{
    UserStats l_stats;
    // An unknown name leaves the default values.
    if (const User* lp_user = FindUser(i_name)) {
        l_stats.m_averageSpeed = lp_user->m_averageSpeed;
        l_stats.m_fileCount = lp_user->m_sharedFiles;
        l_stats.m_folderCount = lp_user->m_sharedFolders;
    }
    return l_stats;
}

void CentralServer::Send(
    ClientSession& i_session, const MemStream& i_message, const QString& i_detail)
{
    // The code is read from the message itself for the log line; trimmed drops the trailing space
    // when the detail is empty.
    const unsigned int l_code = PeekCode(i_message);
    ConsoleLog::Line(QStringLiteral("%1 <- %2 %3 %4")
                         .arg(i_session.Describe())
                         .arg(l_code)
                         .arg(ServerMessageName(l_code), i_detail)
                         .trimmed());
    // The line is logged before the frame is handed to the session.
    i_session.SendFrame(i_message);
}

void CentralServer::LogReceived(
    const ClientSession& i_session, unsigned int i_code, const QString& i_detail)
{
    // Same layout as Send's log line, with "->" marking an incoming message.
    ConsoleLog::Line(QStringLiteral("%1 -> %2 %3 %4")
                         .arg(i_session.Describe())
                         .arg(i_code)
                         .arg(ServerMessageName(i_code), i_detail)
                         .trimmed());
}
