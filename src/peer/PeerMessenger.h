#pragma once

#include "store/DataHandler.h"
#include "store/DataSaver.h"
#include "store/ItemPtr.h"
#include "stream/MemStream.h"
#include "stream/SharedFolderInfo.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <map>
#include <string>

class Item;

// A received share: folder path (as the sender wrote it) to the folder's files.
using FileInfoMap = std::map<std::string, SharedFolderInfo>;
using AttributeTranslationTable = std::map<int, std::string>;

// Every TCP connection between this client and other users until it is handed over: the
// listening socket, direct and indirect connection attempts, the init messages, queued messages
// and the peer message set.
class PeerMessenger : public QObject, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT

public:
    enum MessageCode : unsigned int {
        PM_SAY = 1,
        PM_GET_SHARED_FILE_LIST = 4,
        PM_SHARED_FILE_LIST = 5,
        PM_FILE_SEARCH_REQUEST = 8,
        PM_FILE_SEARCH_RESULT = 9,
        PM_INVITE_USER_TO_ROOM = 10,
        PM_CANCELLED_QUEUED_TRANSFER = 14,
        PM_USER_INFO_REQUEST = 15,
        PM_USER_INFO_REPLY = 16,
        PM_SEND_CONNECT_TOKEN = 33,
        PM_MOVE_DOWNLOAD_TO_TOP = 34,
        PM_GET_SHARED_FILES_IN_FOLDER = 36,
        PM_SHARED_FILES_IN_FOLDER = 37,
        PM_TRANSFER_REQUEST = 40,
        PM_TRANSFER_RESPONSE = 41,
        PM_PLACEHOLD_UPLOAD = 42,
        PM_QUEUE_UPLOAD = 43,
        PM_UPLOAD_PLACE_IN_LINE = 44,
        PM_UPLOAD_FAILED = 46,
        PM_EXACT_FILE_SEARCH_REQUEST = 47,
        PM_QUEUED_DOWNLOADS = 48,
        PM_INDIRECT_FILE_SEARCH_REQUEST = 49,
        PM_UPLOAD_DENIED = 50,
        PM_UPLOAD_PLACE_IN_LINE_REQUEST = 51,
        PM_NOTHING = 52,
    };

    static constexpr quint16 DefaultListeningPort = 2235;
    // A frame announcing more is never allocated: the connection is closed.
    static constexpr quint32 MaxFrameLength = 64u * 1024u * 1024u;
    // A compressed body inflating past this is dropped and its connection closed.
    static constexpr std::size_t MaxInflatedLength = 256u * 1024u * 1024u;
    // A socket whose unsent output grows past this is closed (the peer does not read).
    static constexpr qint64 MaxUnsentOutput = 64 * 1024 * 1024;
    // The most search result files stored for one search, over all users.
    static constexpr std::size_t MaxStoredSearchResults = 5000;
    // A share list is stored only from a user it was asked of this recently.
    static constexpr qint64 ShareListAnswerWindowMs = 5 * 60 * 1000;
    static constexpr qint64 UnsentMessageLifetimeMs = 300000;
    static constexpr qint64 ConnectionAttemptLifetimeMs = 60000;

    explicit PeerMessenger(QObject* ip_parent = nullptr);
    ~PeerMessenger() override;

    // Starts listening, taking over a pending port change.
    void DataLoaded() override;

    void ConnectToUser(const std::string& i_user, const char* ip_type);
    void RequestFileConnectionToUser(const std::string& i_user) { ConnectToUser(i_user, "F"); }
    void RequestDNetConnection(const std::string& i_user) { ConnectToUser(i_user, "D"); }

    // Sends on the user's latest messaging connection, or queues the message and connects.
    void SendMessage(const std::string& i_user, MemStream& i_message);
    // Bytes of messages to the user not yet handed to the network: queued until a connection
    // is made, or in the output buffer of its messaging connections.
    qint64 PendingOutputTo(const std::string& i_user) const;
    // Frames and writes one message; false (and a log line) when the write fails.
    bool SendMessage(QTcpSocket* ip_socket, MemStream& i_message);
    void SendUnsentMessages(const std::string& i_user);
    void DisposeOfSocket(QTcpSocket* ip_socket);
    void DisposeOfPeerConnectionRequest(ItemPtr i_request);
    void InspectPeerConnectionRequest(ItemPtr i_request);

    // One whole frame from a socket: the init message of a new connection, or a peer message.
    // False closes the connection.
    bool HandleMessage(QTcpSocket* ip_socket, MemStream& io_message);
    static QString MessageCodeToString(int i_code);

    // Request operations.
    void GetUserSharedFiles(const std::string& i_user);
    unsigned int RequestUpload(const std::string& i_user, const std::string& i_file, qint64 i_size);
    void AcceptTransferRequest(
        const std::string& i_user, uint i_req, bool i_withSize, qint64 i_size);
    void DenyTransferRequest(const std::string& i_user, uint i_req, const std::string& i_reason);
    void QueueDownload(const std::string& i_user, const std::string& i_file);
    void DenyUpload(
        const std::string& i_user, const std::string& i_file, const std::string& i_reason);

    // The port actually listened on, 0 when not listening.
    quint16 GetListeningPort() const;
    QTcpServer* GetListener() { return &m_listener; }

    // Tests move time forward without waiting: every stored time is read against this clock.
    using Clock = std::function<QDateTime()>;
    void SetClockForTesting(Clock i_clock) { m_clock = std::move(i_clock); }

signals:
    void SearchResults(ItemPtr i_searchResults);
    void UserShare(std::string i_userName, FileInfoMap& i_share,
        AttributeTranslationTable& i_translationTable);
    // A user asked for the whole share list; the answer may come later (a share being indexed).
    void SharedFileListRequested(std::string i_user);
    void SharedFilesInFolderRequested(std::string i_user, quint32 i_req, std::string i_folder);
    void FileTransferRequested(
        std::string i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize);
    void FileTransferResponse(std::string i_user, uint i_req, bool i_accepted,
        bool i_receivedFileSize, qint64 i_fileSize, std::string i_denialReason);
    void QueueUploadRequested(std::string i_user, std::string i_file);
    void UploadFailed(std::string i_user, std::string i_file);
    void UploadDenied(std::string i_user, std::string i_file, std::string i_reason);
    void DownloadPlaceInLine(std::string i_user, std::string i_file, int i_place);
    void FileConnectionRequested(std::string i_user, QTcpSocket* ip_socket, uint i_requestID);
    void FileConnectionAccepted(std::string i_user, QTcpSocket* ip_socket);
    void DNetConnectionRequested(std::string i_user, QTcpSocket* ip_socket);
    void DNetConnectionAccepted(std::string i_user, QTcpSocket* ip_socket);

public slots:
    void OnNewConnection();
    void OnConnectedToServer();
    void OnSocketReadyToRead();
    void OnSocketClosed();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnConnectToPeerSocketConnected();
    void OnConnectToPeerSocketError(QAbstractSocket::SocketError i_error);
    void OnIndirectResponseSocketConnected();
    void OnIndirectPeerConnectionFailure(uint i_req);
    void EveryHalfMinute();

private:
    struct SocketBufferInfo
    {
        bool m_lengthRead = false;
        quint32 m_pendingLength = 0;
        bool m_awaitingFileToken = false;
        bool m_handedOver = false;
        // Close once the current message is handled (a connection nothing here takes).
        bool m_closeAfterMessage = false;
        std::string m_user;
        MemStream m_buffer;
    };

    void CreateData();
    void OnPeerConnectionRequest(Item* ip_request);
    void OnUserAddress(Item* ip_user);

    // Connection set-up.
    bool HandleInitMessage(QTcpSocket* ip_socket, MemStream& io_message);
    void OpenDirectConnection(Item* ip_request);
    void StartMessaging(QTcpSocket* ip_socket, const std::string& i_user);
    void WatchSocket(QTcpSocket* ip_socket);
    // Drops the socket from this object's hands (signals, receive state, init item) without
    // closing it: it now belongs to someone else.
    void HandOver(QTcpSocket* ip_socket);
    void CloseAndDelete(QTcpSocket* ip_socket);
    QTcpSocket* NewOutgoingSocket();

    // Received peer messages.
    bool HandlePeerMessage(QTcpSocket* ip_socket, MemStream& io_message);
    bool OnSearchResult(const std::string& i_user, MemStream& io_message);
    bool OnSharedFileList(const std::string& i_user, MemStream& io_message);
    void OnTransferRequest(const std::string& i_user, MemStream& io_message);
    void OnTransferResponse(const std::string& i_user, MemStream& io_message);

    // Calls the action for each item of the type whose stored time is at least that old.
    void ForEachExpired(const char* ip_type, const char* ip_timeType, qint64 i_lifetimeMs,
        const std::function<void(Item*)>& i_action);

    QDateTime Now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    Item* NowItem(const char* ip_type) const;
    qint64 MillisecondsSince(Item* ip_owner, const char* ip_timeType) const;
    std::string OwnUserName() const;
    static std::string UserOf(Item* ip_item);
    static std::string TypeOf(Item* ip_item);
    static Item* SocketItem(const char* ip_type, QTcpSocket* ip_socket);

    QTcpServer m_listener;
    std::map<QTcpSocket*, SocketBufferInfo> m_receiveStates;
    int m_nextSendOrder = 0;
    // Users whose share list was asked for, and when.
    std::map<std::string, QDateTime> m_shareListRequests;
    Clock m_clock;
};

extern PeerMessenger* peerMessenger;
extern bool g_peerMessengerDeleted;
