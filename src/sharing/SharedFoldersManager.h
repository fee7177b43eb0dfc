#pragma once

#include "peer/PeerMessenger.h"
#include "sharing/ShareListCache.h"
#include "store/DataHandler.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "stream/FileInfo.h"
#include "stream/MemStream.h"
#include "stream/UserStats.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <set>
#include <string>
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
class SharedFoldersManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    explicit SharedFoldersManager(QObject* ip_parent = nullptr);
    ~SharedFoldersManager() override;

    // After the saved store is loaded: index every shared folder and watch for new ones.
    void Init();
    void RescanShares();
    void AddSharedFiles(const std::string& i_shareRoot, const std::string& i_folder);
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

    // The whole share-list reply for a user (code 5 and the compressed body).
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
    void MP3ScanRequired(QString i_file);

public slots:
    void OnDNetSearchRequest(std::string i_user, quint32 i_req, std::string i_searchText);
    void OnFilesInFoldersRequested(std::string i_user, quint32 i_req, std::string i_folder);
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
    void IndexFolder(const std::string& i_shareRoot, const std::string& i_folder);
    void IndexFile(Item* ip_folder, const std::string& i_path, const std::string& i_name,
        long long i_size, ItemSet& io_previousFiles);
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
    // Kept only while a folder is being indexed, as the collector may remove tokens between.
    std::string m_tokenFolder;
    std::vector<Item*> m_folderTokens;
    int m_indexDepth = 0;

    QThread* mp_scannerThread;
    MP3Scanner* mp_scanner;
    int m_filesAdded = 0;
    int m_filesRemoved = 0;
    bool m_shareCountsScheduled = false;
    // Folders (device, inode) already walked under the share root being indexed: a symbolic
    // link back to an ancestor, or two links to each other, must not recurse for ever.
    std::set<std::pair<unsigned long long, unsigned long long>> m_visitedFolders;

    std::unique_ptr<ShareListCache> mp_shareListCache;
    UploadQueueState* mp_uploadQueueState = nullptr;
    // The messenger that asks this object for share lists, told to stop when this object goes.
    QPointer<PeerMessenger> mp_shareListAsker;
};

extern SharedFoldersManager* sharedFoldersManager;
