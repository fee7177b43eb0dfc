#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class ClientSession;
class Hub;
class MemStream;
class UserStats;

// The stand-in for the network's central server: logins, users, rooms, private chat, status
// tracking, peer connection brokering and searches (passed to the hub). Everything lives in
// memory for the lifetime of the process.
class CentralServer : public QObject
{
    Q_OBJECT

public:
    explicit CentralServer(Hub& i_hub, QObject* ip_parent = nullptr);

    bool Listen(const QHostAddress& i_address, quint16 i_port);
    quint16 GetPort() const;
    QString GetErrorString() const;

private slots:
    void OnNewConnection();
    void OnFrameReceived(ClientSession* ip_session, MemStream& i_frame);
    void OnSessionClosed(ClientSession* ip_session);

private:
    struct User
    {
        std::string m_password;
        // Null while offline.
        ClientSession* mp_session = nullptr;
        int m_waitPort = 0;
        unsigned int m_averageSpeed = 0;
        // As the user's client last reported them; kept across its sessions.
        unsigned int m_sharedFolders = 0;
        unsigned int m_sharedFiles = 0;
        // The users this one asked to track during its current session.
        std::set<std::string> m_trackedUsers;
    };

    struct StoredMessage
    {
        unsigned int m_id;
        unsigned int m_time;
        std::string m_sender;
        std::string m_text;
    };

    // Each handler returns false when the message cannot be read; the connection is then
    // dropped as garbage. i_user is the sender, logged in on i_session.
    bool HandleLogin(ClientSession& i_session, MemStream& i_frame);
    bool HandleMessage(
        unsigned int i_code, ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleSetWaitPort(ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleUploadSpeed(ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleSharedFoldersFiles(ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleGetUserAddress(ClientSession& i_session, MemStream& i_frame);
    bool HandleTrackUser(ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleUntrackUser(ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleGetUserStatus(ClientSession& i_session, MemStream& i_frame);
    bool HandleGetUserStats(ClientSession& i_session, MemStream& i_frame);
    bool HandleEnterRoom(ClientSession& i_session, MemStream& i_frame);
    bool HandleLeaveRoom(ClientSession& i_session, MemStream& i_frame);
    bool HandleRoomChat(ClientSession& i_session, MemStream& i_frame);
    bool HandleRoomList(ClientSession& i_session);
    bool HandlePrivateChat(ClientSession& i_session, MemStream& i_frame);
    bool HandlePrivateChatReceived(ClientSession& i_session, MemStream& i_frame);
    bool HandlePeerConnectionRequest(ClientSession& i_session, User& i_user, MemStream& i_frame);
    bool HandleCantConnectToPeer(ClientSession& i_session, MemStream& i_frame);
    bool HandleFileSearch(ClientSession& i_session, MemStream& i_frame);
    bool HandleDNetNoParent(ClientSession& i_session, MemStream& i_frame);

    void CompleteLogin(ClientSession& i_session, const std::string& i_name, User& i_user);
    // The possible-parents message naming the hub.
    void OfferHub(ClientSession& i_session);
    void RefuseLogin(ClientSession& i_session, const std::string& i_reason);
    void Logout(const std::string& i_name, User& i_user);
    void LeaveAllRooms(const std::string& i_name);
    void RemoveFromRoom(const std::string& i_room, const std::string& i_name);
    void DeliverPrivateMessage(
        ClientSession& i_target, const StoredMessage& i_message, bool i_spontaneous);
    // Code 7 to every user that tracks i_name.
    void PushStatus(const std::string& i_name, int i_status);

    // Null for unknown names.
    User* FindUser(const std::string& i_name);
    ClientSession* FindOnlineSession(const std::string& i_name);
    int StatusOf(const std::string& i_name);
    UserStats StatsOf(const std::string& i_name);

    // Writes the message (its code first) to the session and logs it with the detail.
    void Send(ClientSession& i_session, const MemStream& i_message, const QString& i_detail);
    void LogReceived(const ClientSession& i_session, unsigned int i_code, const QString& i_detail);

    Hub& m_hub;
    QTcpServer m_listener;
    std::map<std::string, User> m_users;
    // Room name to its members in joining order; rooms are never removed.
    std::map<std::string, std::vector<std::string>> m_rooms;
    // Recipient name to the messages waiting for its next login.
    std::map<std::string, std::list<StoredMessage>> m_storedMessages;
    unsigned int m_nextMessageId = 1;
};
