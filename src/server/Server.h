#pragma once

#include "server/TCPAddress.h"
#include "store/DataSaver.h"
#include "stream/MemStream.h"
#include "stream/UserStats.h"

#include <QObject>
#include <QTcpSocket>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <utility>

class PortForwarder;

// The one connection to the central server: login, framing, connection state, reconnection,
// and the server message set.
class Server : public QObject, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    enum State { StateIdle = 0, StateConnecting = 1, StateLoggedIn = 2 };

    static constexpr const char* DefaultHost = "server.varnhold.net";
    static constexpr quint16 DefaultPort = 2242;
    // A frame announcing more than this is never allocated: the connection is dropped instead.
    static constexpr quint32 MaxFrameLength = 64u * 1024u * 1024u;

    explicit Server(QObject* ip_parent = nullptr);
    ~Server() override;

    // Creates the user and room schema; once, before the store is loaded.
    void CreateData();
    void Connect();
    void Disconnect();
    // Frames and writes a message whose first 4 bytes are its code. Without the force flag it
    // goes out only when logged in; with it (the login) also while connecting.
    void SendMessage(MemStream& io_message, bool i_force);
    void DataLoaded() override;

    int GetState() const { return m_state; }
    // Whether the next timer tick connects again: after a lost or failed connection, not after
    // the user disconnected or a login was refused.
    bool IsReconnectPending() const { return m_reconnectPending; }
    QTcpSocket* GetSocket() { return &m_socket; }
    // VARNHOLD_SERVER=host:port overrides the default host and port.
    static QString ServerHost();
    static quint16 ServerPort();
    // The log category of connecting, logging in and losing the connection.
    static const QString LogCategory;

    void EnterRoom(const std::string& i_room);
    void LeaveRoom(const std::string& i_room);
    void GetRoomList();
    void SendRoomChat(const std::string& i_room, const std::string& i_text);
    void SendPrivateChat(const std::string& i_user, const std::string& i_text);
    void TrackUser(const std::string& i_user);
    void UntrackUser(const std::string& i_user);
    void GetUserStatus(const std::string& i_user);
    void GetUserStats(const std::string& i_user);
    void GetUserAddress(const std::string& i_user);
    quint32 FileSearch(const std::string& i_text);
    void SetWaitPort(int i_port);
    quint32 SendIndirectConnectionRequest(const std::string& i_user, const std::string& i_type);
    void SendCantConnectToPeer(quint32 i_token, const std::string& i_user);
    void SendUploadSpeed(int i_speed);
    // What this client shares, for the statistics the server reports about it to others.
    void SendSharedFoldersFiles(quint32 i_folders, quint32 i_files);
    void SendDNetHasParent(bool i_hasParent);
    void SendDNetCanParent(bool i_canParent);
    void SendDNetLevel(int i_level);
    void SendDNetGroupLeader(const std::string& i_user);
    void SendChildDepth(bool i_value);

    void HandleMessage(int i_code, MemStream& io_message);

signals:
    void Connecting();
    void Connected();
    void Disconnected();
    void ConnectionFailed(std::string i_reason);
    void RoomChat(std::string i_room, std::string i_user, std::string i_chat);
    void PrivateChat(std::string i_user, std::string i_chat, time_t i_time, bool i_spontaneous);
    void SearchRequested(uint i_req, std::string i_search);
    void ReceivedUserStats(std::string i_user, UserStats i_stats);
    void IndirectPeerConnectionFailure(uint i_req);
    void DNetParentMinSpeed(int i_speed);
    void DNetParentSpeedConnectionRatio(int i_ratio);
    void DNetPossibleParents(std::list<std::pair<std::string, TCPAddress>>& i_parentList);
    void DNetMessage(char i_code, MemStream& i_message);
    void DNetDeliveryReport(int i_value);
    void DNetReset();

public slots:
    void OnConnected();
    void OnSocketReadyToRead();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnSocketClosed();
    void AttemptReconnect();

private:
    void OnConnectedToServer();
    void OnDisconnected();
    void SendLogin();
    void Send(MemStream& io_message) { SendMessage(io_message, false); }

    // Received messages; each reads every field before it changes anything.
    void OnLoginReply(MemStream& io_message);
    void OnUserAddressReply(MemStream& io_message);
    void OnTrackUserReply(MemStream& io_message);
    void OnUserStatus(MemStream& io_message);
    void OnRoomJoined(MemStream& io_message);
    void OnRoomLeft(MemStream& io_message);
    void OnUserEnteredRoom(MemStream& io_message);
    void OnUserLeftRoom(MemStream& io_message);
    void OnPeerConnectionRequest(MemStream& io_message);
    void OnPrivateChatMessage(MemStream& io_message);
    void OnRoomList(MemStream& io_message);
    void OnPrivilegedUsers(MemStream& io_message);
    void OnPossibleParents(MemStream& io_message);

    int m_state = StateIdle;
    QTcpSocket m_socket;
    bool m_lengthRead = false;
    quint32 m_pendingLength = 0;
    quint32 m_nextSearchToken = 1;
    MemStream m_receiveBuffer;
    quint32 m_nextIndirectToken = 1;
    bool m_firstLoginPending = true;
    bool m_disconnectRequested = false;
    bool m_reconnectPending = false;
    std::unique_ptr<PortForwarder> mp_portForwarder;
};

extern Server* gp_server;
