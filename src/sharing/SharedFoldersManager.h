#pragma once

#include "peer/PeerMessenger.h"
#include "sharing/ShareListCache.h"
#include "sharing/ShareWalker.h"
#include "store/DataHandler.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "stream/FileInfo.h"
#include "stream/MemStream.h"
#include "stream/UserStats.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class Item;
class Type;
class MP3Scanner;
class QThread;
class SearchParser;
class UploadQueueState;

// The index of the user's shared files, kept in the store: each file is an item linked to its
// name, folder, size and search tokens. It is rebuilt from disk at start-up and on request.
//
// The folders are read by a ShareWalker on its own thread; the store takes what it found in
// slices of a few milliseconds on the event loop, so searches are answered from what is indexed
// so far. A file indexed before stays until the walk has decided about its folder. Share lists
// and folder contents asked for meanwhile are sent when the index is complete.
class SharedFoldersManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    explicit SharedFoldersManager(QObject* ip_parent = nullptr);
    ~SharedFoldersManager() override;

    // After the saved store is loaded: index every shared folder and watch for new ones.
    void Init();
    // Reads every shared folder again; SharedFilesRescanned tells the counts at the end.
    void RescanShares();
    // Whether folders are being read, applied to the index or removed from it.
    bool IsIndexing() const { return m_indexing; }
    // Spins the event loop until the index is complete (tools and tests); false on timeout.
    bool WaitForIndex(int i_timeoutMs = 60000);
    // Runs on the walker's thread before each folder is read. Set while no index runs.
    void SetBeforeFolderForTesting(std::function<void(const std::string& i_folder)> i_hook)
    {
        mp_walker->SetBeforeFolderForTesting(std::move(i_hook));
    }
    void TokenizeSharedFile(ItemPtr i_file);
    static bool IsSearchTokenSeparator(unsigned char i_char);
    ItemPtr GetSharedFileItem(const std::string& i_path);
    ItemSet GetUserSharedFolders(const std::string& i_user);
    QString GetFileItemDisplayString(ItemPtr i_file);

    MP3Scanner* GetScanner() const { return mp_scanner; }

    // Answers another user's search with a search-result message carrying at most
    // MaxSearchResults of the files that match, when any does.
    void ProcessSearch(
        const std::string& i_user, unsigned int i_token, const std::string& i_searchText);
    // The reply ProcessSearch sends (code 9 and the compressed body); false when none is due.
    bool BuildSearchReply(const std::string& i_user, unsigned int i_token,
        const std::string& i_searchText, MemStream& o_message);
    // The files the user may see that match, in no particular order, the first
    // MaxSearchResults found when more match; false when none does.
    bool FindSearchMatches(
        const std::string& i_user, const SearchParser& i_parser, std::vector<Item*>& o_files);
    static constexpr std::size_t MaxSearchResults = 200;
    // Searches of a user to whom more than this waits to be sent are not answered.
    static constexpr qint64 MaxUnsentAnswerBytes = 1024 * 1024;

    // The whole share-list reply for a user (code 5 and the compressed body), built at once.
    // Requests from other users are answered from a build that reads the store in slices and
    // compresses on a thread of its own.
    MemStream GetSharedFilesMessage(const std::string& i_user);
    // The reply to a request for one folder's files (code 37 and the compressed body).
    MemStream GetFolderContentsMessage(
        const std::string& i_user, quint32 i_token, const std::string& i_folder);

    // The upload queue's state for search replies; null for none (a free slot, nothing queued).
    void SetUploadQueueState(UploadQueueState* ip_state) { mp_uploadQueueState = ip_state; }
    // Share-list replies kept for reuse (tests look at it).
    const ShareListCache& GetShareListCache() const { return *mp_shareListCache; }

signals:
    void SharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    // The files met so far by the index that runs, at most every 100 ms.
    void IndexProgress(qint64 i_files);
    // The files the index that ended added and removed.
    void IndexFinished(int i_filesAdded, int i_filesRemoved);
    void MP3ScanRequired(QString i_file);

public slots:
    void OnDNetSearchRequest(std::string i_user, quint32 i_req, std::string i_searchText);
    void OnFilesInFoldersRequested(std::string i_user, quint32 i_req, std::string i_folder);
    void OnSharedFileListRequested(std::string i_user);
    void OnUserShare(
        std::string i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    void OnConnectedToServer();
    // Tells the server how many folders and files are shared, when logged in.
    void SendShareCounts();
    void OnReceivedUserStats(std::string i_user, UserStats i_stats);
    void OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency,
        bool i_isVBR, int i_bitrate);

private:
    void CreateData();
    void ConnectSignals();
    void OnSharedFolderAdded(Item* ip_folder);
    void OnSharedFolderRemoved(Item* ip_folder);
    // Once the event loop is back: an unshared folder's files are gone only after the
    // collector ran, and a rescan touches many folders.
    void ScheduleShareCounts();
    void OnSharedFileNameAdded(Item* ip_name);
    void OnSharedFileFolderAdded(Item* ip_folder);
    // Queues a walk of the root and makes sure its results are taken.
    void WalkShare(const std::string& i_root);
    void ScheduleApply();
    // One slice: walked folders applied, unshared folders emptied, until the time is up.
    void ApplyWalked();
    // True when the folder is done; false when the slice's time ran out first.
    bool ApplyFolder(ShareWalker::Folder& io_folder, const QElapsedTimer& i_slice);
    void EndShareWalk(const std::string& i_root);
    // True when every folder waiting to go is gone; false when the time ran out first.
    bool RemoveUnsharedFolders(const QElapsedTimer& i_slice);
    // Queues every folder under no share; false when there is none.
    bool QueueStrayFolders();
    // Removes the file and its name, size and tokens when no other file has them.
    void RemoveSharedFile(Item* ip_file);
    void FinishIndex();

    // One folder of a share list as sent: its path and its files' records.
    using FolderRecords = std::pair<std::string, std::vector<FileInfo>>;
    // The folders the visible shares cover, by the path sent.
    std::map<std::string, std::vector<Item*>> ShareListFolders(
        const ShareListCache::Key& i_visible) const;
    FolderRecords DescribeFolder(
        const std::string& i_path, const std::vector<Item*>& i_folders) const;
    // Writes and compresses; touches no store, so it runs on any thread.
    static MemStream ShareListMessage(std::vector<FolderRecords>& io_folders);
    // Sends the lists kept for waiting users and starts building the next one needed.
    void ServeShareLists();
    void StartShareListJob();
    void ContinueShareListJob();
    void FinishShareListJob(std::string i_message);
    void IndexFile(
        Item* ip_folder, const std::string& i_path, const std::string& i_name, long long i_size);
    void ConnectTokens(Item* ip_file, const std::string& i_text);
    // A local file as replies describe it, under the name shown; MP3 attributes on request.
    FileInfo DescribeFile(Item* ip_file, std::string i_shownName, bool i_withAttributes) const;
    bool IsVisible(Item* ip_fileFolder, const ItemSet& i_visibleFolders) const;

    // Types used for every file, looked up once.
    Type* mp_fileType;
    Type* mp_nameType;
    Type* mp_folderType;
    Type* mp_sizeType;
    Type* mp_tokenType;
    Type* mp_scannedType;
    Type* mp_sharedFolderType;
    Type* mp_bitrateType;
    Type* mp_bitrateModeType;
    // The token items of the folder being indexed: the files of one folder share them.
    // Kept only within one slice, as the collector may remove tokens between.
    std::string m_tokenFolder;
    std::vector<Item*> m_folderTokens;
    bool m_applying = false;

    QThread* mp_scannerThread;
    MP3Scanner* mp_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    bool m_shareCountsScheduled = false;

    std::unique_ptr<ShareWalker> mp_walker;
    bool m_indexing = false;
    bool m_applyScheduled = false;
    bool m_reportRescan = false;
    // Walked folders not yet applied; the front one may be half done.
    std::deque<ShareWalker::Folder> m_walked;
    std::size_t m_nextFile = 0;
    // The front folder once opened: its item and the files it had that the walk has not met.
    // Unsharing may let the collector free them, so a folder opened before is opened again.
    bool m_folderOpen = false;
    Item* mp_openFolder = nullptr;
    ItemSet m_unseenFiles;
    // Its files by name, the names viewed in their items.
    std::unordered_map<std::string_view, Item*> m_folderFiles;
    std::vector<Item*> m_goneFiles;
    quint64 m_unshares = 0;
    quint64 m_unsharesAtOpen = 0;
    // Per share root being walked: the folders met so far; the others go at the walk's end.
    std::map<std::string, ItemSet> m_seenFolders;
    // Folders under no share any more, emptied a slice at a time; looked up again each time.
    std::deque<std::string> m_foldersToRemove;
    qint64 m_indexedFiles = 0;
    QElapsedTimer m_progressClock;

    struct FolderRequest
    {
        std::string m_user;
        quint32 m_token;
        std::string m_folder;
    };
    // Users waiting for a share list, in the order they asked.
    std::vector<std::string> m_waitingShareLists;
    std::vector<FolderRequest> m_waitingFolderRequests;

    // The share list being built: read from the store in slices, then compressed on
    // m_listThread. A change of the share (a new cache generation) starts the reading again.
    struct ShareListJob
    {
        ShareListCache::Key m_key;
        std::uint64_t m_generation = 0;
        std::map<std::string, std::vector<Item*>> m_folders;
        std::map<std::string, std::vector<Item*>>::const_iterator m_next;
        std::vector<FolderRecords> m_records;
        bool m_compressing = false;
    };
    std::unique_ptr<ShareListJob> mp_listJob;
    std::thread m_listThread;

    std::unique_ptr<ShareListCache> mp_shareListCache;
    UploadQueueState* mp_uploadQueueState = nullptr;
};

extern SharedFoldersManager* sharedFoldersManager;
