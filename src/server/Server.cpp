/*
 * Runs the client's single connection to the central server as a three-state machine (idle,
 * connecting, logged in) over a QTcpSocket with length-prefixed frames, and reconnects on timer
 * ticks after a failure. Connect starts the socket, the connected signal sends the login, and
 * incoming bytes are split into frames and passed to HandleMessage. Socket errors and closes both
 * go through OnSocketClosed, which decides whether a reconnect is pending, and OnDisconnected
 * returns to idle and clears online markers. CreateData builds the user and room schema in the
 * shared store, and the port forwarder is used when the use_upnp setting is yes.
 */
#include "server/Server.h"

#include "portmap/PortForwarder.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/Log.h"
#include "stream/StreamOps.h"
#include "stream/TimerManager.h"
#include "stream/md5/md5.h"

#include <QtEndian>
#include <cstring>
#include <memory>

// Points at the most recently constructed Server; its destructor clears it.
Server* gp_server = nullptr;

const QString Server::LogCategory = QStringLiteral("Server");

namespace {

// Relates two types as the schema tables read: how many of the second type each first-type
// item has, and how many of the first type each second-type item has.
void Relate(const char* ip_first, const char* ip_second, OneOrMany i_eachFirstHas,
    OneOrMany i_eachSecondHas)
{
    d.GetType(ip_first)->RelateToType(d.GetType(ip_second), i_eachSecondHas, i_eachFirstHas, false);
}

// Returns the MD5 of the text as hex. The buffer from hex_digest is owned by the unique_ptr and
// released with delete[].
std::string Md5Hex(const std::string& i_text)
{
    MD5 l_digest;
    l_digest.update(reinterpret_cast<const unsigned char*>(i_text.data()),
        static_cast<unsigned int>(i_text.size()));
    l_digest.finalize();
    std::unique_ptr<char[]> lp_hex(l_digest.hex_digest());
    return std::string(lp_hex.get());
}

} // namespace

Server::Server(QObject* ip_parent)
    : QObject(ip_parent)
    , m_socket(this)
    , mp_portForwarder(new PortForwarder)
{
    gp_server = this;
    connect(&m_socket, &QTcpSocket::connected, this, &Server::OnConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &Server::OnSocketReadyToRead);
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, &Server::OnSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &Server::OnSocketClosed);
    if (timerManager) {
        connect(timerManager, &QTimer::timeout, this, &Server::AttemptReconnect);
    }
}

Server::~Server()
{
    m_socket.disconnect(this);
    if (gp_server == this) {
        gp_server = nullptr;
    }
}

// Registers every type with the store first, then the relations between them, then which types the
// saver keeps. The two flags of each row are passed to NewType as root and null; for example,
// is_online is a null marker related to user, while user_count is not.
void Server::CreateData()
{
    struct TypeInfo
    {
        const char* mp_name;
        bool m_isRoot;
        bool m_isNull;
    };
    const TypeInfo l_types[] = {
        {"user", true, false},
        {"is_online", false, true},
        {"is_tracked", false, true},
        {"is_privileged", false, true},
        {"room", true, false},
        {"room_autojoin", false, true},
        {"user_count", false, false},
        {"in_room", false, true},
        {"room_owner", false, true},
        {"room_operator", false, true},
        {"average_download_speed", false, false},
        {"shared_files_count", false, false},
        {"country_code", false, false},
        {"in_user_list", false, true},
        {"user_list_group", true, false},
        {"user_address_request", false, true},
    };
    for (const TypeInfo& l_type : l_types) {
        d.NewType(l_type.mp_name, l_type.m_isRoot, l_type.m_isNull, true);
    }

    Relate("user", "is_online", One, Many);
    Relate("user", "is_tracked", One, Many);
    Relate("user", "is_privileged", One, Many);
    Relate("user", "average_download_speed", One, Many);
    Relate("user", "shared_files_count", One, Many);
    Relate("user", "country_code", One, Many);
    Relate("user", "in_user_list", One, One);
    Relate("in_user_list", "user_list_group", Many, Many);
    Relate("room", "user", Many, Many);
    Relate("room", "user_count", One, Many);
    Relate("room", "in_room", One, Many);
    Relate("room", "room_autojoin", One, Many);
    Relate("room", "room_owner", One, One);
    Relate("room", "room_operator", Many, One);
    Relate("room_owner", "user", One, Many);
    Relate("room_operator", "user", One, Many);
    Relate("user", "user_address_request", One, Many);

    // Without a saver nothing is kept. With one, the autojoin, user-list and group types are
    // saved, rooms and users are registered through their room_autojoin and in_user_list
    // connections, and DataLoaded is called back.
    if (dataSaver) {
        dataSaver->m_savedTypes.insert("room_autojoin");
        dataSaver->m_savedTypes.insert("in_user_list");
        dataSaver->m_savedTypes.insert("user_list_group");
        dataSaver->AddSavedByConnectionType("room", "room_autojoin");
        dataSaver->AddSavedByConnectionType("user", "in_user_list");
        dataSaver->m_dataLoadedHandlers.insert(this);
    }
}

// Takes the text before the last colon of VARNHOLD_SERVER, so host:3000 gives host. A value
// without a colon is the whole host, and an unset or empty value gives the default. A colon at
// index 0 fails the test, so ":3000" is used whole as the host.
QString Server::ServerHost()
{
    QString l_override = qEnvironmentVariable("VARNHOLD_SERVER");
    int l_colon = l_override.lastIndexOf(QLatin1Char(':'));
    if (l_colon > 0) {
        return l_override.left(l_colon);
    }
    return l_override.isEmpty() ? QString::fromLatin1(DefaultHost) : l_override;
}

// Parses the text after the last colon. A non-numeric port, a missing port, or one outside 1 to
// 65535 gives DefaultPort; for example, host:70000 falls back to the default.
quint16 Server::ServerPort()
{
    QString l_override = qEnvironmentVariable("VARNHOLD_SERVER");
    int l_colon = l_override.lastIndexOf(QLatin1Char(':'));
    if (l_colon > 0) {
        bool l_ok = false;
        uint l_port = l_override.mid(l_colon + 1).toUInt(&l_ok);
        if (l_ok && l_port > 0 && l_port <= 65535) {
            return static_cast<quint16>(l_port);
        }
    }
    return DefaultPort;
}

// Acts only from idle and only when a username is set; otherwise it does nothing.
void Server::Connect()
{
    if (m_state != StateIdle) {
        return;
    }
    if (GetSettingItem("username").IsNull()) {
        return;
    }
    // A socket left over from a refused login or a failed attempt is dropped first, so the
    // user can always connect again; its close is seen while still idle and ends nothing.
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        m_socket.abort();
    }
    // The state changes before the socket starts, so OnSocketClosed reports a failure of this
    // attempt as a failed connection instead of ignoring it as idle.
    m_state = StateConnecting;
    Log(LogCategory, 1, QStringLiteral("Connecting to %1:%2").arg(ServerHost()).arg(ServerPort()));
    emit Connecting();
    // Framing restarts with a fresh length prefix for the new connection.
    m_lengthRead = false;
    m_receiveBuffer.Reset();
    m_socket.connectToHost(ServerHost(), ServerPort(), QIODevice::ReadWrite);
    // Discovery is queued on the forwarder's thread and runs only once per forwarder, however
    // often this connects.
    if (SettingIs("use_upnp", "yes")) {
        mp_portForwarder->Init();
    }
}

// Acts only when logged in; a connection that is still logging in is left alone.
void Server::Disconnect()
{
    if (m_state != StateLoggedIn) {
        return;
    }
    Log(LogCategory, 1, QStringLiteral("Disconnected on request"));
    // Settled before anyone hears of the disconnection, so they can tell whether it is retried.
    m_disconnectRequested = true;
    m_reconnectPending = false;
    OnDisconnected();
    // close emits disconnected, which reaches OnSocketClosed; the flag set above makes that call
    // clear the flag and return.
    m_socket.close();
}

// Prefixes the message with its length as 4 little-endian bytes; for example, a 12-byte message
// goes out as 0C 00 00 00 followed by the 12 bytes. A message that the current state does not
// allow is dropped silently.
void Server::SendMessage(MemStream& io_message, bool i_force)
{
    bool l_allowed = m_state == StateLoggedIn || (i_force && m_state == StateConnecting);
    if (!l_allowed) {
        return;
    }
    int l_length = io_message.GetPendingReadLength();
    QByteArray l_frame;
    l_frame.resize(4 + l_length);
    qToLittleEndian<quint32>(static_cast<quint32>(l_length), l_frame.data());
    std::memcpy(l_frame.data() + 4, io_message.GetReadBuffer(), static_cast<std::size_t>(l_length));
    m_socket.write(l_frame);
}

// Runs after the store has loaded. It gives use_upnp the default yes only when the loaded data had
// no value, and leaves an explicit value alone.
void Server::DataLoaded()
{
    if (!HasSetting("use_upnp")) {
        SetSetting("use_upnp", "yes");
    }
}

void Server::OnConnected()
{
    SendLogin();
}

// Fixed default credentials are stored first when either setting is missing. The message is then
// the login code, the name, the password, two fixed numbers and the hex MD5 of name followed by
// password, sent with force because the state is still connecting.
void Server::SendLogin()
{
    if (!HasSetting("username") || !HasSetting("password")) {
        SetSetting("username", "VarnholdQT");
        SetSetting("password", "KestrelBoxPhraseQz");
    }
    std::string l_user = GetSetting("username");
    std::string l_password = GetSetting("password");
    MemStream l_message;
    Write(l_message, 1u);
    Write(l_message, l_user);
    Write(l_message, l_password);
    Write(l_message, 157u);
    Write(l_message, Md5Hex(l_user + l_password));
    Write(l_message, 100u);
    SendMessage(l_message, true);
    // Sending a login clears the pending reconnect; a later failure sets it again in
    // OnSocketClosed.
    m_reconnectPending = false;
}

// Runs after each successful login. Autojoin rooms and the port mapping are handled only on the
// first login, while tracking and address requests are resent every time.
void Server::OnConnectedToServer()
{
    if (m_firstLoginPending) {
        m_firstLoginPending = false;
        for (Item* lp_room : g("room").Connected("room_autojoin")) {
            EnterRoom(lp_room->GetValue());
        }
        if (SettingIs("use_upnp", "yes")) {
            // listening_port is 0 when unset; the host to map to is taken from this socket's local
            // address.
            mp_portForwarder->AddPortMapping(
                &m_socket, static_cast<int>(GetNumberSetting("listening_port", 0)));
        }
    }
    // Interests registered while offline are delivered now, without checking the markers again.
    for (Item* lp_user : g("user").Connected("is_tracked")) {
        MemStream l_message;
        Write(l_message, 5u);
        Write(l_message, lp_user->GetValue());
        Send(l_message);
    }
    for (Item* lp_user : g("user").Connected("user_address_request")) {
        MemStream l_message;
        Write(l_message, 3u);
        Write(l_message, lp_user->GetValue());
        Send(l_message);
    }
}

// Reassembles frames from the stream: a 4-byte little-endian length, then that many bytes,
// starting with the 4-byte message code. State survives between calls, so a split frame is
// finished later; for example, a 10-byte frame that arrives as 6 and then 4 bytes is kept after
// the first 6 and handled after the last 4.
void Server::OnSocketReadyToRead()
{
    while (m_socket.bytesAvailable() > 0) {
        if (!m_lengthRead) {
            // Nothing is consumed until the whole prefix is there, so a partial length waits for
            // the next signal.
            if (m_socket.bytesAvailable() < 4) {
                return;
            }
            char l_length[4];
            m_socket.read(l_length, 4);
            m_pendingLength = qFromLittleEndian<quint32>(l_length);
            m_lengthRead = true;
            if (m_pendingLength > MaxFrameLength) {
                // Never allocate for a hostile length; handle it as a lost connection.
                m_lengthRead = false;
                m_socket.abort();
                return;
            }
        }
        // The buffer is grown only at the start of a frame, when nothing is buffered yet, so a
        // partial frame's bytes are never reset.
        int l_buffered = m_receiveBuffer.GetPendingReadLength();
        if (l_buffered == 0
            && static_cast<quint32>(m_receiveBuffer.GetBufferSize()) < m_pendingLength) {
            m_receiveBuffer.Reset();
            m_receiveBuffer.EnsureBufferCapacity(m_pendingLength);
        }
        // Reads no more than the rest of this frame; bytes of the next frame stay in the socket
        // for the next pass of the loop.
        qint64 l_wanted = static_cast<qint64>(m_pendingLength) - l_buffered;
        if (l_wanted > 0) {
            qint64 l_read = m_socket.read(m_receiveBuffer.GetWriteBuffer(), l_wanted);
            // No data could be read despite bytesAvailable; the remainder waits for the next
            // signal.
            if (l_read <= 0) {
                return;
            }
            m_receiveBuffer.AdvanceWriteIndex(static_cast<int>(l_read));
        }
        // Once the frame is complete, the code is read off and the rest is passed to
        // HandleMessage. The length flag is cleared first, so the next pass reads a new prefix.
        if (static_cast<quint32>(m_receiveBuffer.GetPendingReadLength()) == m_pendingLength) {
            unsigned int l_code = 0;
            Read(m_receiveBuffer, l_code);
            m_lengthRead = false;
            HandleMessage(static_cast<int>(l_code), m_receiveBuffer);
            m_receiveBuffer.Reset();
        }
    }
}

// Errors and closes share one path. After the first call OnDisconnected has set the state to idle,
// so a failure reported through both signals is handled only once.
void Server::OnSocketError(QAbstractSocket::SocketError)
{
    OnSocketClosed();
}

// Ignores the close caused by Disconnect and any close seen while idle, such as the one after the
// abort in Connect. Otherwise it logs, marks a reconnect as pending and returns to idle.
void Server::OnSocketClosed()
{
    if (m_disconnectRequested) {
        m_disconnectRequested = false;
        return;
    }
    if (m_state == StateIdle) {
        return;
    }
    // Host not found, refused, timed out or lost: the socket's own words say which.
    if (m_state == StateConnecting) {
        Log(LogCategory, 1,
            QStringLiteral("Cannot reach %1:%2: %3")
                .arg(ServerHost())
                .arg(ServerPort())
                .arg(m_socket.errorString()));
        // Only a failure while connecting emits ConnectionFailed; a connection lost after login is
        // only logged.
        emit ConnectionFailed("socket error");
    } else {
        Log(LogCategory, 1,
            QStringLiteral("Connection to %1:%2 lost: %3")
                .arg(ServerHost())
                .arg(ServerPort())
                .arg(m_socket.errorString()));
    }
    // Set before OnDisconnected, so listeners of Disconnected can see that the connection will be
    // retried.
    m_reconnectPending = true;
    OnDisconnected();
}

// Removes the is_online connection from every user.
void Server::OnDisconnected()
{
    m_state = StateIdle;
    emit Disconnected();
    g("user").Disconnect("is_online");
}

// Called on each timer tick. Connect itself still refuses unless the state is idle and a username
// is set.
void Server::AttemptReconnect()
{
    if (m_reconnectPending) {
        Connect();
    }
}
