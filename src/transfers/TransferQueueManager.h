#pragma once

#include "sharing/UploadQueueState.h"
#include "store/DataHandler.h"
#include "store/DataSaver.h"
#include "store/ItemPtr.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Item;

// Every file transfer of the client: the download queue (kept in the store and saved), the
// upload queue with its one slot and speed limit, and the file connections with their threads.
class TransferQueueManager : public QObject,
                             public DataHandler,
                             public DataLoadedEventHandler,
                             public UploadQueueState
{
    Q_OBJECT

public:
    static constexpr int BlockSize = 8192;
    // How long a transfer thread waits for the other side before it fails.
    static constexpr int TransferTimeoutMs = 30000;
    // How long an upload may stay "requesting", "connecting" or "waiting for offset".
    static constexpr qint64 UploadPhaseTimeoutMs = 30000;
    // Place-in-line requests to one user are at least this far apart.
    static constexpr qint64 PlaceInLineIntervalMs = 600000;
    // More queued uploads than this from one user are denied.
    static constexpr int MaxQueuedUploadsPerUser = 200;

    explicit TransferQueueManager(QObject* ip_parent = nullptr);
    // Tells every transfer thread to exit and waits for each.
    ~TransferQueueManager() override;

    void DataLoaded() override;

    // Downloads (TransferDownloads.cpp).
    void AddDownload(const std::string& i_user, const std::string& i_fileName,
        const std::string& i_remoteFolder, long long i_size);
    void RemoveDownload(ItemPtr i_entry);
    // The entry of that user, name and remote folder; the three value items are created.
    Item* GetDownloadEntry(const std::string& i_user, const std::string& i_fileName,
        const std::string& i_remoteFolder);
    // The same lookup without creating anything, for paths other users name.
    Item* FindDownloadEntry(const std::string& i_user, const std::string& i_fileName,
        const std::string& i_remoteFolder) const;
    void SetDownloadEntryStatus(ItemPtr i_entry, const std::string& i_status);
    void QueueDownloadIfUserOnline(ItemPtr i_entry);
    void RequestDownloadPlaceInLine(ItemPtr i_entry);
    void RequestUserDownloadsPlaceInLine(const std::string& i_user);
    bool IsActivelyDownloadingFromUser(const std::string& i_user) const;
    QString GetDownloadTargetFolder(ItemPtr i_entry, bool i_complete) const;
    QString GetDownloadTargetPath(ItemPtr i_entry, bool i_complete) const;
    bool DoesDownloadItemCompleteFilenameExist(ItemPtr i_entry) const;
    void RemoveDownloadDownloadingFolderIfAppropriate(ItemPtr i_entry);

    // Uploads (TransferUploads.cpp).
    void StartNewUploads();
    void SetUploadEntryStatus(ItemPtr i_entry, const std::string& i_status);
    // Removes a finished upload ("complete", "denied", "local error" or "aborted").
    void RemoveUpload(ItemPtr i_entry);
    bool IsFreeToUpload() const override;
    int QueuedUploadCount() const override;
    // The per-upload limit in KiB/s, 0 for none; called from upload threads.
    int GetUploadSpeed();
    void DetermineUploadSpeedLimit();
    void SetUploadSpeedLimit(int i_kibPerSecond);
    void EnableUploadSpeedLimit(bool i_enabled);

    // Tests shorten the threads' waits and move the clock forward.
    void SetTransferTimeoutForTesting(int i_milliseconds) { m_transferTimeoutMs = i_milliseconds; }
    int GetTransferTimeout() const { return m_transferTimeoutMs; }
    using Clock = std::function<QDateTime()>;
    void SetClockForTesting(Clock i_clock) { m_clock = std::move(i_clock); }

signals:
    void TransfersLoaded();
    void DownloadProgressed(ItemPtr i_download);
    void UploadProgressed(ItemPtr i_upload);

public slots:
    // Downloads.
    void OnFileTransferRequest(
        std::string i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize);
    void OnUploadFailedNotification(std::string i_user, std::string i_file);
    void OnUploadDeniedNotification(std::string i_user, std::string i_file, std::string i_reason);
    void OnDownloadPlaceInLine(std::string i_user, std::string i_file, int i_place);
    void OnFileConnection(std::string i_user, QTcpSocket* ip_socket, uint i_requestID);
    void OnDownloadProgress(qint64 i_offset, int i_bytesPerSecond);
    void OnDownloadComplete();
    void OnDownloadError();
    void PeriodicCheck();

    // Uploads.
    void OnQueueUploadRequested(std::string i_user, std::string i_file);
    // Queue requests for files not found while the shares were being indexed are decided now.
    void OnIndexFinished();
    void OnFileTransferResponse(std::string i_user, uint i_req, bool i_accepted,
        bool i_receivedFileSize, qint64 i_fileSize, std::string i_denialReason);
    void OnFileConnectionAccepted(std::string i_user, QTcpSocket* ip_socket);
    void OnUploadProgress(qint64 i_offset, int i_bytesPerSecond);
    void OnUploadComplete();
    void OnUploadError();

    // Both: place requests for downloads, time-outs for uploads.
    void EveryHalfMinute();

private:
    // The items of one kind of transfer that hold objects while it runs.
    struct TransferKinds
    {
        const char* mp_thread;
        const char* mp_socket;
        const char* mp_file;
        const char* mp_position;
    };
    static const TransferKinds kDownloadKinds;
    static const TransferKinds kUploadKinds;

    void CreateData();

    // Queue requests (user, file) waiting for the index to be complete.
    std::vector<std::pair<std::string, std::string>> m_queueRequestsAwaitingIndex;
    void ConnectSignals();
    void OnUserOnline(Item* ip_user);
    void DownloadsEveryHalfMinute();
    void UploadsEveryHalfMinute();
    void DownloadsLoaded();
    // The next number of the order shared by downloads and uploads; the counter moves on.
    long long TakeTransferOrder();

    // Ends a transfer's objects in a safe order: the thread is told to exit and waited for, then
    // the file and socket are closed and destroyed and the object items removed. The thread
    // itself is deleted later, once its queued signals have drained.
    void ReleaseTransfer(Item* ip_entry, const TransferKinds& i_kinds);
    // Connects the progress objects a running transfer reports into.
    void ConnectProgressItems(Item* ip_entry);
    // The entry whose thread item holds the sending thread, or null (a signal that outlived its
    // entry or thread is logged and ignored).
    Item* EntryOfSender(const char* ip_threadType, const char* ip_entryType);
    // Copies a thread's progress report into its entry's objects; the entry, or null when the
    // report outlived it.
    ItemPtr StoreProgress(const TransferKinds& i_kinds, const char* ip_entryType, qint64 i_offset,
        int i_bytesPerSecond);

    // Item-removed handlers: each destroys the object its item held.
    void OnWritePositionRemoved(Item* ip_item);
    void OnLastReceiptTimeRemoved(Item* ip_item);
    void OnLastSpeedMeasurementTimeRemoved(Item* ip_item);
    void OnBytesPerSecondRemoved(Item* ip_item);
    void OnBytesSinceLastReceiptRemoved(Item* ip_item);
    void OnBytesUploadedRemoved(Item* ip_item);

    QDateTime Now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    // Milliseconds since a stored date-time text; 0 when there is none.
    qint64 MillisecondsSince(const std::string& i_dateTimeText) const;

    // A standard mutex rather than QMutex: it locks through pthreads, which the thread sanitizer
    // follows, so a missing lock on the limit is reported and a present one is understood.
    std::mutex m_mutex;
    int m_uploadSpeedLimit = 0; // KiB/s per upload, under m_mutex
    int m_transferTimeoutMs = TransferTimeoutMs;
    Clock m_clock;
};

extern TransferQueueManager* transferQueueManager;
