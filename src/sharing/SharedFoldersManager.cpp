#include "sharing/SharedFoldersManager.h"

#include "dnet/DNetManager.h"
#include "server/Server.h"
#include "sharing/MP3Scanner.h"
#include "sharing/SharedFoldersPrivate.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "stream/Log.h"
#include "stream/StreamOps.h"
#include "stream/Utils.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

SharedFoldersManager* sharedFoldersManager = nullptr;

using namespace SharedFoldersPrivate;

namespace {

bool EndsWithMp3(const std::string& i_name)
{
    return i_name.size() >= 4 && i_name.compare(i_name.size() - 4, 4, ".mp3") == 0;
}

// A relates to B: how many A items one B item may have, and how many B items one A item may.
void Relate(
    const char* ip_a, const char* ip_b, OneOrMany i_aPerB, OneOrMany i_bPerA, bool i_owns = false)
{
    T(ip_a)->RelateToType(T(ip_b), i_aPerB, i_bPerA, i_owns);
}

// The audio attributes a scan gives a file.
const char* const kScanTypes[]
    = {"mpeg_version", "channel_mode", "audio_frequency", "bitrate_mode", "bitrate", "is_scanned"};

// A slice of index work on the event loop; the clock is read every kFilesPerCheck files.
constexpr qint64 kSliceMs = 8;
constexpr std::size_t kFilesPerCheck = 32;
constexpr qint64 kProgressMs = 100;

std::string JoinPath(const std::string& i_folder, const std::string& i_name)
{
    if (!i_folder.empty() && i_folder.back() == '/') {
        return i_folder + i_name;
    }
    return i_folder + "/" + i_name;
}

} // namespace

SharedFoldersManager::SharedFoldersManager(QObject* ip_parent)
    : QObject(ip_parent)
    , mp_scannerThread(new QThread)
    , mp_scanner(new MP3Scanner)
{
    sharedFoldersManager = this;
    CreateData();
    mp_fileType = T("shared_file");
    mp_nameType = T("shared_file_name");
    mp_folderType = T("shared_file_folder");
    mp_sizeType = T("shared_file_size");
    mp_tokenType = T("search_token");
    mp_scannedType = T("is_scanned");
    mp_sharedFolderType = T("shared_folder");
    mp_bitrateType = T("bitrate");
    mp_bitrateModeType = T("bitrate_mode");
    mp_shareListCache = std::make_unique<ShareListCache>();
    // Posted to this object's thread, so never run after this object is gone.
    mp_walker = std::make_unique<ShareWalker>([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A wake that arrives after the index ended has nothing to add.
                if (m_indexing) {
                    ScheduleApply();
                }
            },
            Qt::QueuedConnection);
    });
    T("shared_file_name")
        ->m_itemAdded.Add(Track(new EventHandler<SharedFoldersManager, Item*>(
            this, &SharedFoldersManager::OnSharedFileNameAdded)));
    T("shared_file_folder")
        ->m_itemAdded.Add(Track(new EventHandler<SharedFoldersManager, Item*>(
            this, &SharedFoldersManager::OnSharedFileFolderAdded)));
    mp_scannerThread->start(QThread::InheritPriority);
    mp_scanner->moveToThread(mp_scannerThread);
    ConnectSignals();
}

SharedFoldersManager::~SharedFoldersManager()
{
    // Stops the walk at once; what was walked and not applied is dropped.
    mp_walker->Stop();
    if (m_listThread.joinable()) {
        m_listThread.join();
    }
    mp_scanner->Quit();
    mp_scannerThread->exit(0);
    mp_scannerThread->wait();
    delete mp_scanner;
    delete mp_scannerThread;
    if (sharedFoldersManager == this) {
        sharedFoldersManager = nullptr;
    }
}

void SharedFoldersManager::CreateData()
{
    struct TypeInfo
    {
        const char* mp_name;
        bool m_isRoot;
        bool m_isNull;
    };
    const TypeInfo l_types[] = {
        {"shared_folder", true, false},
        {"shared_file", false, true},
        {"shared_file_name", false, false},
        {"shared_file_lowercase_name", false, false},
        {"shared_file_folder", false, false},
        {"shared_file_folder_lowercase_name", false, false},
        {"shared_file_size", false, false},
        {"shared_public", false, true},
        {"shared_userlist", false, true},
        {"is_scanned", false, true},
        {"user_share", true, true},
        {"user_share_loaded", false, true},
        {"user_share_folder", false, true},
        {"user_share_folder_name", false, false},
        {"user_share_file", false, true},
        {"user_share_file_name", false, false},
        {"user_share_file_size", false, false},
        {"search_token", false, false},
    };
    for (const TypeInfo& l_type : l_types) {
        d.NewType(l_type.mp_name, l_type.m_isRoot, l_type.m_isNull, true);
    }

    Relate("shared_folder", "shared_file_folder", Many, Many);
    Relate("shared_file", "shared_file_folder", Many, One);
    Relate("shared_file_folder", "shared_file_folder_lowercase_name", Many, One);
    Relate("shared_file", "shared_file_name", Many, One);
    Relate("shared_file_name", "shared_file_lowercase_name", Many, One);
    Relate("shared_file", "shared_file_size", Many, One);
    Relate("shared_folder", "shared_public", Many, One);
    Relate("shared_folder", "shared_userlist", Many, One);
    Relate("shared_folder", "user_list_group", Many, Many);
    Relate("user_share", "user", One, One);
    Relate("user_share", "user_share_loaded", Many, One);
    // A received share owns its folders and they own their files, so the collector removes
    // them with the share even while shared value items (a bit rate) still link them.
    Relate("user_share", "user_share_folder", One, Many, true);
    Relate("user_share_folder", "user_share_folder_name", Many, One);
    Relate("user_share_folder", "user_share_file", One, Many, true);
    Relate("user_share_file", "user_share_file_name", Many, One);
    Relate("user_share_file", "user_share_file_size", Many, One);
    Relate("search_token", "shared_file", Many, Many);
    Relate("shared_file", "mpeg_version", Many, One);
    Relate("shared_file", "channel_mode", Many, One);
    Relate("shared_file", "audio_frequency", Many, One);
    Relate("shared_file", "bitrate_mode", Many, One);
    Relate("shared_file", "bitrate", Many, One);
    Relate("shared_file", "is_scanned", Many, One);
    Relate("user_share_file", "bitrate_mode", Many, One);
    Relate("user_share_file", "bitrate", Many, One);
    Relate("user_share_file", "length_seconds", Many, One);

    if (dataSaver) {
        dataSaver->m_savedTypes.insert("shared_folder");
        dataSaver->m_savedTypes.insert("is_scanned");
        const std::pair<const char*, const char*> l_byConnection[] = {
            {"shared_public", "shared_folder"},
            {"shared_userlist", "shared_folder"},
            {"shared_file", "is_scanned"},
            {"shared_file_folder", "shared_file"},
            {"shared_file_name", "shared_file"},
            {"shared_file_size", "shared_file"},
            {"mpeg_version", "shared_file"},
            {"channel_mode", "shared_file"},
            {"audio_frequency", "shared_file"},
            {"bitrate_mode", "shared_file"},
            {"bitrate", "shared_file"},
        };
        for (const auto& l_rule : l_byConnection) {
            dataSaver->AddSavedByConnectionType(l_rule.first, l_rule.second);
        }
        dataSaver->m_numberTypes.insert({"shared_file_size", "bitrate"});
    }
}

void SharedFoldersManager::ConnectSignals()
{
    connect(
        this, &SharedFoldersManager::MP3ScanRequired, mp_scanner, &MP3Scanner::OnMP3ScanRequired);
    connect(mp_scanner, &MP3Scanner::MP3Scanned, this, &SharedFoldersManager::OnMP3Scanned);
    // Each of these may be missing when the manager is used alone (the index, the tools).
    if (peerMessenger) {
        connect(peerMessenger, &PeerMessenger::UserShare, this, &SharedFoldersManager::OnUserShare);
        connect(peerMessenger, &PeerMessenger::SharedFilesInFolderRequested, this,
            &SharedFoldersManager::OnFilesInFoldersRequested);
        connect(peerMessenger, &PeerMessenger::SharedFileListRequested, this,
            &SharedFoldersManager::OnSharedFileListRequested);
    }
    if (dnetManager) {
        connect(dnetManager, &DNetManager::DNetSearchRequest, this,
            &SharedFoldersManager::OnDNetSearchRequest);
    }
    if (gp_server) {
        connect(gp_server, &Server::Connected, this, &SharedFoldersManager::OnConnectedToServer);
        connect(gp_server, &Server::ReceivedUserStats, this,
            &SharedFoldersManager::OnReceivedUserStats);
    }
}

void SharedFoldersManager::Init()
{
    T("shared_folder")
        ->m_itemAdded.Add(Track(new EventHandler<SharedFoldersManager, Item*>(
            this, &SharedFoldersManager::OnSharedFolderAdded)));
    T("shared_folder")
        ->m_itemRemoved.Add(Track(new EventHandler<SharedFoldersManager, Item*>(
            this, &SharedFoldersManager::OnSharedFolderRemoved)));
    // Folders loaded from the data file are still under their shares (the links are saved),
    // so a collection before the walk reaches them keeps their files and scan results.
    ItemSet l_shares = g("shared_folder");
    for (Item* lp_share : l_shares) {
        WalkShare(lp_share->GetValue());
    }
}

void SharedFoldersManager::RescanShares()
{
    m_reportRescan = true;
    for (Item* lp_folder : g("shared_folder")) {
        WalkShare(lp_folder->GetValue());
    }
    // With nothing shared the rescan still ends, and says so.
    ScheduleApply();
}

void SharedFoldersManager::WalkShare(const std::string& i_root)
{
    mp_walker->Walk(i_root);
    ScheduleApply();
}

void SharedFoldersManager::ScheduleApply()
{
    if (!m_indexing) {
        m_indexing = true;
        m_indexedFiles = 0;
        m_filesAdded = 0;
        m_filesRemoved = 0;
        m_progressClock.start();
        emit IndexProgress(0);
    }
    if (m_applyScheduled) {
        return;
    }
    m_applyScheduled = true;
    QTimer::singleShot(0, this, &SharedFoldersManager::ApplyWalked);
}

bool SharedFoldersManager::WaitForIndex(int i_timeoutMs)
{
    QElapsedTimer l_clock;
    l_clock.start();
    while (m_indexing) {
        if (l_clock.elapsed() > i_timeoutMs) {
            return false;
        }
        QEventLoop l_loop;
        connect(this, &SharedFoldersManager::IndexFinished, &l_loop, &QEventLoop::quit);
        QTimer::singleShot(50, &l_loop, &QEventLoop::quit);
        l_loop.exec();
    }
    return true;
}

void SharedFoldersManager::ApplyWalked()
{
    m_applyScheduled = false;
    QElapsedTimer l_slice;
    l_slice.start();
    const bool l_walking = mp_walker->Take(m_walked);
    m_applying = true;
    while (!m_walked.empty() && l_slice.elapsed() < kSliceMs) {
        if (!ApplyFolder(m_walked.front(), l_slice)) {
            break;
        }
        m_walked.pop_front();
        m_nextFile = 0;
        m_folderOpen = false;
    }
    m_applying = false;
    m_tokenFolder.clear();
    m_folderTokens.clear();
    const bool l_removed = RemoveUnsharedFolders(l_slice);
    if (m_progressClock.elapsed() >= kProgressMs) {
        m_progressClock.restart();
        emit IndexProgress(m_indexedFiles);
    }
    if (!m_walked.empty() || !l_removed) {
        ScheduleApply();
    } else if (!l_walking) {
        // Folders under no share (loaded from the data file and not met, or left by a share
        // that went) go before the index counts as complete.
        if (QueueStrayFolders()) {
            ScheduleApply();
        } else {
            FinishIndex();
        }
    }
    // Otherwise the walker posts again when it has more.
}

bool SharedFoldersManager::ApplyFolder(ShareWalker::Folder& io_folder, const QElapsedTimer& i_slice)
{
    ItemPtr l_share = mp_sharedFolderType->HasItem(io_folder.m_root);
    if (l_share.IsNull()) {
        return true; // unshared since it was walked
    }
    if (io_folder.m_kind == ShareWalker::Folder::RootStart) {
        m_seenFolders[io_folder.m_root].clear();
        return true;
    }
    if (io_folder.m_kind == ShareWalker::Folder::RootEnd) {
        EndShareWalk(io_folder.m_root);
        return true;
    }
    if (m_folderOpen && m_unsharesAtOpen != m_unshares) {
        // Items kept from the last slice may be gone: the folder is opened again, and the
        // files already met are met again, which changes nothing.
        m_folderOpen = false;
        m_nextFile = 0;
    }
    if (!m_folderOpen) {
        Log(SharedCategory(), 1,
            QStringLiteral("Adding folder %1 as part of sharing %2")
                .arg(Text(io_folder.m_path), Text(io_folder.m_root)));
        mp_openFolder = mp_folderType->GetItem(io_folder.m_path);
        if (!mp_openFolder->IsConnected(l_share)) {
            mp_openFolder->Connect(l_share);
        }
        m_unseenFiles.clear();
        m_folderFiles.clear();
        if (const ItemSet* lp_files = mp_openFolder->Partners(mp_fileType)) {
            m_unseenFiles = *lp_files;
            m_folderFiles.reserve(lp_files->size());
            for (Item* lp_file : *lp_files) {
                m_folderFiles.emplace(ValueOf(lp_file, mp_nameType), lp_file);
            }
        }
        m_goneFiles.clear();
        m_seenFolders[io_folder.m_root].insert(mp_openFolder);
        m_unsharesAtOpen = m_unshares;
        m_folderOpen = true;
    }
    const std::vector<ShareWalker::File>& l_files = io_folder.m_files;
    while (m_nextFile < l_files.size()) {
        if (m_nextFile % kFilesPerCheck == 0 && i_slice.elapsed() >= kSliceMs) {
            return false;
        }
        const ShareWalker::File& l_file = l_files[m_nextFile++];
        IndexFile(
            mp_openFolder, JoinPath(io_folder.m_path, l_file.m_name), l_file.m_name, l_file.m_size);
        ++m_indexedFiles;
    }
    // The names looked up by view go with the files about to go.
    m_folderFiles.clear();
    if (!m_unseenFiles.empty()) {
        m_goneFiles.assign(m_unseenFiles.begin(), m_unseenFiles.end());
        m_unseenFiles.clear();
    }
    // Tokens held for the folder may belong only to files about to go.
    m_tokenFolder.clear();
    m_folderTokens.clear();
    std::size_t l_removed = 0;
    while (!m_goneFiles.empty()) {
        if (++l_removed % kFilesPerCheck == 0 && i_slice.elapsed() >= kSliceMs) {
            return false;
        }
        RemoveSharedFile(m_goneFiles.back());
        m_goneFiles.pop_back();
        ++m_filesRemoved;
    }
    return true;
}

void SharedFoldersManager::EndShareWalk(const std::string& i_root)
{
    Item* lp_share = mp_sharedFolderType->HasItem(i_root);
    auto l_seen = m_seenFolders.find(i_root);
    if (!lp_share || l_seen == m_seenFolders.end()) {
        return;
    }
    // Folders the walk did not meet are gone from under this share.
    std::vector<Item*> l_gone;
    if (const ItemSet* lp_folders = lp_share->Partners(mp_folderType)) {
        for (Item* lp_folder : *lp_folders) {
            if (!l_seen->second.contains(lp_folder)) {
                l_gone.push_back(lp_folder);
            }
        }
    }
    m_seenFolders.erase(l_seen);
    for (Item* lp_folder : l_gone) {
        lp_folder->Disconnect(lp_share);
        if (!lp_folder->Partners(mp_sharedFolderType)) {
            m_foldersToRemove.push_back(lp_folder->GetValue());
        }
    }
}

bool SharedFoldersManager::RemoveUnsharedFolders(const QElapsedTimer& i_slice)
{
    while (!m_foldersToRemove.empty()) {
        if (i_slice.elapsed() >= kSliceMs) {
            return false;
        }
        Item* lp_folder = mp_folderType->HasItem(m_foldersToRemove.front());
        if (!lp_folder || lp_folder->Partners(mp_sharedFolderType)) {
            m_foldersToRemove.pop_front(); // gone already, or shared again
            continue;
        }
        std::size_t l_removed = 0;
        while (const ItemSet* lp_files = lp_folder->Partners(mp_fileType)) {
            if (++l_removed % kFilesPerCheck == 0 && i_slice.elapsed() >= kSliceMs) {
                return false;
            }
            RemoveSharedFile(lp_files->front());
            ++m_filesRemoved;
        }
        Item* lp_lower = lp_folder->HasItem("shared_file_folder_lowercase_name");
        lp_folder->Remove();
        if (lp_lower && lp_lower->IsDisconnectedFromAll()) {
            lp_lower->Remove();
        }
        m_foldersToRemove.pop_front();
    }
    return true;
}

bool SharedFoldersManager::QueueStrayFolders()
{
    bool l_queued = false;
    for (Item* lp_folder : mp_folderType->GetItems()) {
        if (!lp_folder->Partners(mp_sharedFolderType)) {
            m_foldersToRemove.push_back(lp_folder->GetValue());
            l_queued = true;
        }
    }
    return l_queued;
}

void SharedFoldersManager::RemoveSharedFile(Item* ip_file)
{
    Item* lp_name = ip_file->HasItem("shared_file_name");
    Item* lp_size = ip_file->HasItem("shared_file_size");
    std::vector<Item*> l_tokens;
    if (const ItemSet* lp_tokens = ip_file->Partners(mp_tokenType)) {
        l_tokens.assign(lp_tokens->begin(), lp_tokens->end());
    }
    ip_file->Remove();
    if (lp_name && !lp_name->Partners(mp_fileType)) {
        Item* lp_lower = lp_name->HasItem("shared_file_lowercase_name");
        lp_name->Remove();
        if (lp_lower && lp_lower->IsDisconnectedFromAll()) {
            lp_lower->Remove();
        }
    }
    if (lp_size && lp_size->IsDisconnectedFromAll()) {
        lp_size->Remove();
    }
    for (Item* lp_token : l_tokens) {
        if (lp_token->IsDisconnectedFromAll()) {
            lp_token->Remove();
        }
    }
}

void SharedFoldersManager::FinishIndex()
{
    m_indexing = false;
    emit IndexProgress(m_indexedFiles);
    ScheduleShareCounts();
    emit IndexFinished(m_filesAdded, m_filesRemoved);
    if (m_reportRescan) {
        m_reportRescan = false;
        emit SharedFilesRescanned(m_filesAdded, m_filesRemoved);
    }
    // Asked for while the index was incomplete.
    std::vector<FolderRequest> l_folderRequests;
    l_folderRequests.swap(m_waitingFolderRequests);
    for (const FolderRequest& l_request : l_folderRequests) {
        OnFilesInFoldersRequested(l_request.m_user, l_request.m_token, l_request.m_folder);
    }
    ServeShareLists();
}

void SharedFoldersManager::OnSharedFolderAdded(Item* ip_folder)
{
    WalkShare(ip_folder->GetValue());
}

void SharedFoldersManager::OnSharedFolderRemoved(Item* ip_folder)
{
    // Heard before the folder is disconnected: its folders are still at hand.
    ++m_unshares;
    mp_walker->Forget(ip_folder->GetValue());
    m_seenFolders.erase(ip_folder->GetValue());
    if (const ItemSet* lp_folders = ip_folder->Partners(mp_folderType)) {
        for (Item* lp_folder : *lp_folders) {
            const ItemSet* lp_shares = lp_folder->Partners(mp_sharedFolderType);
            if (lp_shares && lp_shares->size() == 1) {
                m_foldersToRemove.push_back(lp_folder->GetValue());
            }
        }
    }
    // Counted once its files are gone.
    ScheduleApply();
}

void SharedFoldersManager::ScheduleShareCounts()
{
    if (m_shareCountsScheduled) {
        return;
    }
    m_shareCountsScheduled = true;
    QTimer::singleShot(0, this, &SharedFoldersManager::SendShareCounts);
}

void SharedFoldersManager::SendShareCounts()
{
    m_shareCountsScheduled = false;
    if (!gp_server || gp_server->GetState() != Server::StateLoggedIn) {
        return;
    }
    auto l_count = [](Type* ip_type) {
        return static_cast<quint32>(std::min<std::size_t>(ip_type->GetItemCount(), UINT32_MAX));
    };
    gp_server->SendSharedFoldersFiles(l_count(mp_folderType), l_count(mp_fileType));
}

void SharedFoldersManager::IndexFile(
    Item* ip_folder, const std::string& i_path, const std::string& i_name, long long i_size)
{
    // The file of this name in this folder, if it was indexed before. Looked up among the
    // folder's files: a common name ("index.html") has thousands of files elsewhere.
    auto l_known = m_folderFiles.find(i_name);
    Item* lp_file = l_known != m_folderFiles.end() ? l_known->second : nullptr;
    if (lp_file) {
        m_unseenFiles.erase(lp_file);
        // A file that changed on disk is offered with its new size and scanned again.
        const ItemSet* lp_size = lp_file->Partners(mp_sizeType);
        if (!lp_size || lp_size->front()->AsInt64() != i_size) {
            lp_file->Connect(mp_sizeType->GetItem(i_size));
            for (const char* lp_type : kScanTypes) {
                lp_file->Disconnect(lp_type);
            }
        }
    } else {
        lp_file = mp_fileType->NewItem();
        lp_file->Connect(ip_folder);
        lp_file->Connect(mp_nameType->GetItem(i_name));
        lp_file->Connect(mp_sizeType->GetItem(i_size));
        ++m_filesAdded;
    }
    if (EndsWithMp3(i_name) && !lp_file->Partners(mp_scannedType)) {
        emit MP3ScanRequired(Text(i_path));
    }
    // A file's tokens follow from its folder and name alone; a file loaded from the data file
    // has none yet.
    if (!lp_file->Partners(mp_tokenType)) {
        TokenizeSharedFile(lp_file);
    }
}

void SharedFoldersManager::OnSharedFileNameAdded(Item* ip_name)
{
    // A name already in its lower-case form is its own twin: most names are, and a twin item
    // for each would cost some 170 bytes a file.
    std::string l_lower = GetAbsoluteFileName(ip_name->GetValue());
    if (l_lower != ip_name->GetValue()) {
        ip_name->Connect(T("shared_file_lowercase_name")->GetItem(l_lower));
    }
}

void SharedFoldersManager::OnSharedFileFolderAdded(Item* ip_folder)
{
    ip_folder->Connect(T("shared_file_folder_lowercase_name")
                           ->GetItem(GetAbsoluteFileName(ip_folder->GetValue())));
}

namespace {

// The tokens of a text: the word pass (runs of letters, digits and bytes of multi-byte
// characters) and the path pass (runs between spaces and separators), lower case, each once.
std::vector<std::string_view> Tokenize(const std::string& i_lowerText)
{
    std::vector<std::string_view> l_tokens;
    auto l_addRuns = [&](auto i_isTokenByte) {
        std::size_t l_start = 0;
        while (l_start < i_lowerText.size()) {
            while (l_start < i_lowerText.size()
                && !i_isTokenByte(static_cast<unsigned char>(i_lowerText[l_start]))) {
                ++l_start;
            }
            std::size_t l_end = l_start;
            while (l_end < i_lowerText.size()
                && i_isTokenByte(static_cast<unsigned char>(i_lowerText[l_end]))) {
                ++l_end;
            }
            if (l_end > l_start) {
                l_tokens.push_back(std::string_view(i_lowerText).substr(l_start, l_end - l_start));
            }
            l_start = l_end;
        }
    };
    l_addRuns([](unsigned char i_char) {
        return (i_char >= 'a' && i_char <= 'z') || (i_char >= '0' && i_char <= '9')
            || i_char >= 128;
    });
    l_addRuns(
        [](unsigned char i_char) { return i_char != ' ' && i_char != '/' && i_char != '\\'; });
    std::sort(l_tokens.begin(), l_tokens.end());
    l_tokens.erase(std::unique(l_tokens.begin(), l_tokens.end()), l_tokens.end());
    return l_tokens;
}

} // namespace

void SharedFoldersManager::TokenizeSharedFile(ItemPtr i_file)
{
    // The text is folder + "\" + name. A backslash ends a token in both passes, so its tokens
    // are the folder's and the name's; the folder's are shared by the folder's files.
    // Read before any token is connected: a new partner type moves the file's partner sets.
    const std::string l_folder = ValueOf(i_file, mp_folderType);
    const std::string l_lowerName = LowerAscii(ValueOf(i_file, mp_nameType));
    if (l_folder != m_tokenFolder || m_folderTokens.empty()) {
        m_tokenFolder = l_folder;
        m_folderTokens.clear();
        std::string l_lower = LowerAscii(l_folder);
        for (std::string_view l_token : Tokenize(l_lower)) {
            m_folderTokens.push_back(mp_tokenType->GetItem(l_token));
        }
    }
    for (Item* lp_token : m_folderTokens) {
        if (!i_file->IsConnected(lp_token)) {
            lp_token->Connect(i_file);
        }
    }
    ConnectTokens(i_file, l_lowerName);
    if (!m_applying) {
        m_tokenFolder.clear();
        m_folderTokens.clear();
    }
}

void SharedFoldersManager::ConnectTokens(Item* ip_file, const std::string& i_lowerText)
{
    for (std::string_view l_token : Tokenize(i_lowerText)) {
        Item* lp_token = mp_tokenType->GetItem(l_token);
        // Checked from the file's side: a common word's own set of files is large.
        if (!ip_file->IsConnected(lp_token)) {
            lp_token->Connect(ip_file);
        }
    }
}

bool SharedFoldersManager::IsSearchTokenSeparator(unsigned char i_char)
{
    if ((i_char >= 'a' && i_char <= 'z') || (i_char >= '0' && i_char <= '9')) {
        return false;
    }
    return i_char < 128 && !(i_char >= 'A' && i_char <= 'Z');
}

ItemPtr SharedFoldersManager::GetSharedFileItem(const std::string& i_path)
{
    // The file whose folder and name match exactly comes first: with "/data/Rock/a.mp3" and
    // "/data/rock/a.mp3" both shared, each path names its own file.
    ItemPtr l_exactFolder = T("shared_file_folder")->HasItem(GetFolder(i_path));
    ItemPtr l_exactName = T("shared_file_name")->HasItem(GetFileName(i_path));
    if (!l_exactFolder.IsNull() && !l_exactName.IsNull()) {
        ItemSet l_exact = d.GetItems(l_exactFolder, l_exactName, "shared_file");
        if (!l_exact.empty()) {
            return l_exact.front();
        }
    }
    // Otherwise the path is read without regard to ASCII case or doubled separators, but only
    // an unambiguous match counts.
    std::string l_normal = GetAbsoluteFileName(i_path);
    ItemPtr l_lowerFolder = T("shared_file_folder_lowercase_name")->HasItem(GetFolder(l_normal));
    if (l_lowerFolder.IsNull()) {
        return ItemPtr();
    }
    const std::string l_lower = GetFileName(l_normal);
    ItemSet l_names;
    if (ItemPtr l_lowerName = T("shared_file_lowercase_name")->HasItem(l_lower);
        !l_lowerName.IsNull()) {
        l_names = l_lowerName.GetItems("shared_file_name");
    }
    // The name that is its own lower-case form has no twin.
    if (Item* lp_plain = mp_nameType->HasItem(l_lower);
        lp_plain && !lp_plain->IsConnected("shared_file_lowercase_name")) {
        l_names.insert(lp_plain);
    }
    if (l_names.empty()) {
        return ItemPtr();
    }
    ItemSet l_files = l_lowerFolder.GetItems("shared_file_folder").GetItems("shared_file");
    ItemSet l_matches = l_files.Connected(l_names);
    return l_matches.size() == 1 ? ItemPtr(l_matches.front()) : ItemPtr();
}

ItemSet SharedFoldersManager::GetUserSharedFolders(const std::string& i_user)
{
    ItemSet l_folders = g("shared_folder").Connected("shared_public");
    ItemPtr l_user = T("user")->HasItem(i_user);
    ItemPtr l_listed = l_user.IsNull() ? ItemPtr() : l_user.HasItem("in_user_list");
    if (l_listed.IsNull()) {
        return l_folders;
    }
    l_folders.Add(g("shared_folder").Connected("shared_userlist"));
    for (Item* lp_group : l_listed.GetItems("user_list_group")) {
        l_folders.Add(ItemPtr(lp_group).GetItems("shared_folder"));
    }
    return l_folders;
}

QString SharedFoldersManager::GetFileItemDisplayString(ItemPtr i_file)
{
    // Search results, received share files and local files carry different sets of attributes.
    auto l_attribute = [&i_file](const char* ip_type) {
        return i_file->GetType()->IsRelated(T(ip_type)) ? i_file.HasItem(ip_type) : ItemPtr();
    };
    QString l_text;
    ItemPtr l_bitrate = l_attribute("bitrate");
    if (!l_bitrate.IsNull()) {
        l_text += QString::number(l_bitrate.AsInt64());
    }
    ItemPtr l_mode = l_attribute("bitrate_mode");
    if (l_mode.AsString() == "vbr") {
        l_text += QStringLiteral(" VBR");
    } else if (l_mode.AsString() == "cbr") {
        l_text += QStringLiteral(" CBR");
    }
    ItemPtr l_length = l_attribute("length_seconds");
    if (!l_length.IsNull()) {
        l_text += QStringLiteral(", ") + FormatSeconds(static_cast<long>(l_length.AsInt64()));
    }
    return l_text;
}

void SharedFoldersManager::OnMP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode,
    int i_frequency, bool i_isVBR, int i_bitrate)
{
    Log(QStringLiteral("MP3 Scanning"), 1, QStringLiteral("Scanned %1").arg(i_file));
    QByteArray l_path = i_file.toUtf8();
    ItemPtr l_file = GetSharedFileItem(
        std::string(l_path.constData(), static_cast<std::size_t>(l_path.size())));
    if (l_file.IsNull()) {
        return;
    }
    l_file.Connect(T("mpeg_version")->GetItem(i_mpegVersion));
    l_file.Connect(T("channel_mode")->GetItem(i_channelMode.toUtf8()));
    l_file.Connect(T("audio_frequency")->GetItem(i_frequency));
    l_file.Connect(T("bitrate_mode")->GetItem(i_isVBR ? "vbr" : "cbr"));
    l_file.Connect(T("bitrate")->GetItem(i_bitrate));
    l_file.NewItem("is_scanned");
}
