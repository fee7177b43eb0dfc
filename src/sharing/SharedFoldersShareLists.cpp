// Share lists and folder contents for other users, the shares they send, and the own upload
// speed the server reports.
#include "sharing/SharedFoldersManager.h"

#include "server/Server.h"
#include "sharing/SharedFoldersPrivate.h"
#include "store/Settings.h"
#include "stream/Compression.h"
#include "stream/Log.h"
#include "stream/StreamOps.h"
#include "stream/Utils.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <map>
#include <vector>

using namespace SharedFoldersPrivate;

namespace {

// Folder items are looked up by a path with forward slashes, while the replies carry backslashes:
// "music\\rock" becomes "music/rock". The argument is taken by value, so the caller's string is
// left as it was.
std::string ToSlashes(std::string i_path)
{
    std::replace(i_path.begin(), i_path.end(), '\\', '/');
    return i_path;
}

// Copies of a stream share its buffer and read position, so kept bytes go out as a new stream.
MemStream StreamOf(const std::string& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.data(), i_bytes.size());
    return l_stream;
}

// A slice of a share list's reading on the event loop.
constexpr qint64 kShareListSliceMs = 8;

// Only the unread part is copied, from the read position for the pending length, so a stream that
// was partly read yields just its remaining bytes.
std::string BytesOf(const MemStream& i_stream)
{
    return std::string(
        i_stream.GetReadBuffer(), static_cast<std::size_t>(i_stream.GetPendingReadLength()));
}

// A folder's files as the wire's set holds them: by name, then size, without duplicates. The
// record's own trailing word is not part of these replies.
void WriteFileSet(MemStream& io_body, std::vector<FileInfo>& io_files)
{
    // Sorting first puts equal records side by side, which std::unique needs. The predicate calls
    // two records the same exactly when neither sorts before the other, so it agrees with the
    // sort, and the first record of each run is kept.
    std::sort(io_files.begin(), io_files.end());
    io_files.erase(
        std::unique(io_files.begin(), io_files.end(),
            [](const FileInfo& i_a, const FileInfo& i_b) { return !(i_a < i_b) && !(i_b < i_a); }),
        io_files.end());
    // The count is written after duplicates are dropped, so it matches the records that follow.
    WriteElementCount(io_body, io_files.size());
    for (const FileInfo& l_file : io_files) {
        l_file.Write(io_body);
    }
}

} // namespace

// The size is the first partner of the size type, or 0 when the file has none. Attributes are
// added only when asked for and the extension is "mp3": a bit rate when one is connected, and a
// variable bit rate flag that is 1 only for a mode value of "vbr". The name is moved in last,
// after GetFileExtension has read it.
FileInfo SharedFoldersManager::DescribeFile(
    Item* ip_file, std::string i_shownName, bool i_withAttributes) const
{
    FileInfo l_info;
    const ItemSet* lp_size = ip_file->Partners(mp_sizeType);
    l_info.m_size = lp_size ? lp_size->front()->AsInt64() : 0;
    if (i_withAttributes && GetFileExtension(i_shownName) == "mp3") {
        l_info.m_attributes.m_extension = "mp3";
        if (const ItemSet* lp_bitrate = ip_file->Partners(mp_bitrateType)) {
            l_info.m_attributes.m_attributes.emplace_back(
                AttributeMap::BitRate, static_cast<int>(lp_bitrate->front()->AsInt64()));
        }
        if (const ItemSet* lp_mode = ip_file->Partners(mp_bitrateModeType)) {
            l_info.m_attributes.m_attributes.emplace_back(
                AttributeMap::VariableBitRate, lp_mode->front()->GetValue() == "vbr" ? 1 : 0);
        }
    }
    l_info.m_fileName = std::move(i_shownName);
    return l_info;
}

// A folder counts as visible when any of its shared-folder partners is in the given set, and never
// when it has no such partner.
bool SharedFoldersManager::IsVisible(Item* ip_fileFolder, const ItemSet& i_visibleFolders) const
{
    if (const ItemSet* lp_shares = ip_fileFolder->Partners(mp_sharedFolderType)) {
        for (Item* lp_share : *lp_shares) {
            if (i_visibleFolders.contains(lp_share)) {
                return true;
            }
        }
    }
    return false;
}

// Each wire path maps to all folder items that have it, so items whose paths become the same after
// ToBackslashes share one entry.
std::map<std::string, std::vector<Item*>> SharedFoldersManager::ShareListFolders(
    const ShareListCache::Key& i_visible) const
{
    // A folder under two visible shares (nested shares) is met twice and listed once.
    std::vector<Item*> l_fileFolders;
    for (Item* lp_share : i_visible) {
        if (const ItemSet* lp_folders = lp_share->Partners(mp_folderType)) {
            l_fileFolders.insert(l_fileFolders.end(), lp_folders->begin(), lp_folders->end());
        }
    }
    // Sorting by address brings the repeats together, which std::unique needs.
    std::sort(l_fileFolders.begin(), l_fileFolders.end());
    l_fileFolders.erase(
        std::unique(l_fileFolders.begin(), l_fileFolders.end()), l_fileFolders.end());
    // Folders in the order sent, listed even when empty.
    std::map<std::string, std::vector<Item*>> l_folders;
    for (Item* lp_folder : l_fileFolders) {
        l_folders[ToBackslashes(lp_folder->GetValue())].push_back(lp_folder);
    }
    return l_folders;
}

// All folder items under one path put their files into a single list, attributes included;
// duplicates among them are dropped later by WriteFileSet.
SharedFoldersManager::FolderRecords SharedFoldersManager::DescribeFolder(
    const std::string& i_path, const std::vector<Item*>& i_folders) const
{
    FolderRecords l_records;
    l_records.first = i_path;
    for (Item* lp_folder : i_folders) {
        if (const ItemSet* lp_files = lp_folder->Partners(mp_fileType)) {
            for (Item* lp_file : *lp_files) {
                l_records.second.push_back(
                    DescribeFile(lp_file, ValueOf(lp_file, mp_nameType), true));
            }
        }
    }
    return l_records;
}

// The body holds the folder count, then each folder's path and file set, then a zero, and is
// compressed as PM_SHARED_FILE_LIST. The caller's records are consumed: the paths stay, and every
// file list comes back empty.
MemStream SharedFoldersManager::ShareListMessage(std::vector<FolderRecords>& io_folders)
{
    MemStream l_body;
    WriteElementCount(l_body, io_folders.size());
    for (FolderRecords& l_folder : io_folders) {
        Write(l_body, l_folder.first);
        WriteFileSet(l_body, l_folder.second);
        // Each folder's records go once written, so the records and the body are not both
        // held whole.
        std::vector<FileInfo>().swap(l_folder.second);
    }
    Write(l_body, 0u); // the empty trailing list
    return CompressMessage(PeerMessenger::PM_SHARED_FILE_LIST, l_body);
}

// Builds the whole list at once on the calling thread but shares the job's cache. The key is the
// set of shares the user sees, so users who see the same shares get the same kept bytes.
MemStream SharedFoldersManager::GetSharedFilesMessage(const std::string& i_user)
{
    ItemSet l_visible = GetUserSharedFolders(i_user);
    ShareListCache::Key l_key(l_visible.begin(), l_visible.end());
    if (const std::string* lp_kept = mp_shareListCache->Find(l_key)) {
        return StreamOf(*lp_kept);
    }
    std::vector<FolderRecords> l_records;
    for (const auto& l_folder : ShareListFolders(l_key)) {
        l_records.push_back(DescribeFolder(l_folder.first, l_folder.second));
    }
    MemStream l_message = ShareListMessage(l_records);
    mp_shareListCache->Store(l_key, BytesOf(l_message));
    return l_message;
}

void SharedFoldersManager::OnSharedFileListRequested(std::string i_user)
{
    Log(SharedCategory(), 1,
        QStringLiteral("Shared file list requested by user %1").arg(Text(i_user)));
    // A user already waiting is not added a second time.
    if (std::find(m_waitingShareLists.begin(), m_waitingShareLists.end(), i_user)
        != m_waitingShareLists.end()) {
        return; // one answer, with everything, once it is ready
    }
    if (m_indexing) {
        Log(SharedCategory(), 2,
            QStringLiteral("Shares are being indexed, the list for user %1 follows later")
                .arg(Text(i_user)));
    }
    // While indexing the user only waits, and ServeShareLists answers later.
    m_waitingShareLists.push_back(i_user);
    if (!m_indexing) {
        ServeShareLists();
    }
}

void SharedFoldersManager::ServeShareLists()
{
    // Lists kept already go at once; the first user still waiting starts a build.
    std::vector<std::string> l_waiting;
    for (const std::string& l_user : m_waitingShareLists) {
        ItemSet l_visible = GetUserSharedFolders(l_user);
        const std::string* lp_kept
            = mp_shareListCache->Find(ShareListCache::Key(l_visible.begin(), l_visible.end()));
        if (!lp_kept) {
            l_waiting.push_back(l_user);
        } else if (peerMessenger) {
            MemStream l_message = StreamOf(*lp_kept);
            peerMessenger->SendMessage(l_user, l_message);
        }
    }
    // The list now holds only users whose list is not kept, in their old order. A user whose list
    // was kept leaves the list even when there is no messenger to send it through.
    m_waitingShareLists.swap(l_waiting);
    // Only one build runs at a time. Its end calls this method again, which answers every waiting
    // user whose visible shares match the built key.
    if (!m_waitingShareLists.empty() && !mp_listJob) {
        ItemSet l_visible = GetUserSharedFolders(m_waitingShareLists.front());
        mp_listJob = std::make_unique<ShareListJob>();
        mp_listJob->m_key.assign(l_visible.begin(), l_visible.end());
        StartShareListJob();
    }
}

// The generation is read before the folders, so any change after this point is caught by
// ContinueShareListJob. The first slice runs from a zero timer, after the caller has returned to
// the event loop.
void SharedFoldersManager::StartShareListJob()
{
    ShareListJob& l_job = *mp_listJob;
    l_job.m_generation = mp_shareListCache->Generation();
    l_job.m_folders = ShareListFolders(l_job.m_key);
    l_job.m_next = l_job.m_folders.begin();
    l_job.m_records.clear();
    QTimer::singleShot(0, this, &SharedFoldersManager::ContinueShareListJob);
}

void SharedFoldersManager::ContinueShareListJob()
{
    // A timer that fires while the thread compresses does nothing. This check comes before the
    // indexing and generation checks, so the job the thread reads is not reset under it.
    if (!mp_listJob || mp_listJob->m_compressing) {
        return;
    }
    ShareListJob& l_job = *mp_listJob;
    if (m_indexing) {
        // Answered when the index is complete, from a new build.
        mp_listJob.reset();
        return;
    }
    if (l_job.m_generation != mp_shareListCache->Generation()) {
        // The share changed under the build: the items read so far, even the shares the user
        // sees, may be gone. The build starts again from who is waiting.
        mp_listJob.reset();
        ServeShareLists();
        return;
    }
    QElapsedTimer l_slice;
    l_slice.start();
    // The time is checked before each folder, so a slice that starts under the limit describes at
    // least one folder, and it may overrun by the time its last folder takes.
    while (l_job.m_next != l_job.m_folders.end() && l_slice.elapsed() < kShareListSliceMs) {
        l_job.m_records.push_back(DescribeFolder(l_job.m_next->first, l_job.m_next->second));
        ++l_job.m_next;
    }
    if (l_job.m_next != l_job.m_folders.end()) {
        // The next slice goes through a zero timer, so other queued events run in between.
        QTimer::singleShot(0, this, &SharedFoldersManager::ContinueShareListJob);
        return;
    }
    // Writing and compressing take hundreds of milliseconds for a large share: not here.
    l_job.m_compressing = true;
    // A thread left joinable by an earlier build is joined first, since assigning to a joinable
    // std::thread calls std::terminate.
    if (m_listThread.joinable()) {
        m_listThread.join();
    }
    // The thread gets the raw job pointer, and mp_listJob keeps owning the job until
    // FinishShareListJob takes it. The bytes come back through a queued call, so
    // FinishShareListJob runs on the manager's thread.
    m_listThread = std::thread([this, lp_job = mp_listJob.get()] {
        MemStream l_message = ShareListMessage(lp_job->m_records);
        std::string l_bytes = BytesOf(l_message);
        QMetaObject::invokeMethod(
            this,
            [this, l_bytes = std::move(l_bytes)]() mutable {
                FinishShareListJob(std::move(l_bytes));
            },
            Qt::QueuedConnection);
    });
}

void SharedFoldersManager::FinishShareListJob(std::string i_message)
{
    // Posting the call is the thread's last step, so this join waits at most for it to return.
    m_listThread.join();
    std::unique_ptr<ShareListJob> lp_job = std::move(mp_listJob);
    // Bytes from an older generation are not kept. ServeShareLists below then finds no kept list
    // and starts a new build for the users still waiting.
    if (lp_job->m_generation == mp_shareListCache->Generation()) {
        mp_shareListCache->Store(lp_job->m_key, std::move(i_message));
    }
    if (!m_indexing) {
        ServeShareLists();
    }
}

MemStream SharedFoldersManager::GetFolderContentsMessage(
    const std::string& i_user, quint32 i_token, const std::string& i_folder)
{
    // The reply holds the token, the folder name, a folder count of one, the name again, and the
    // file set; it is compressed as PM_SHARED_FILES_IN_FOLDER.
    MemStream l_body;
    Write(l_body, static_cast<unsigned int>(i_token));
    Write(l_body, i_folder);
    WriteElementCount(l_body, 1);
    Write(l_body, i_folder);
    std::vector<FileInfo> l_files;
    // A folder that is unknown, or that the user cannot see, still gets a reply under the name
    // asked for, with an empty file set. Files here go without attributes.
    ItemPtr l_folder = mp_folderType->HasItem(ToSlashes(i_folder));
    if (!l_folder.IsNull() && IsVisible(l_folder, GetUserSharedFolders(i_user))) {
        if (const ItemSet* lp_files = l_folder->Partners(mp_fileType)) {
            for (Item* lp_file : *lp_files) {
                l_files.push_back(DescribeFile(lp_file, ValueOf(lp_file, mp_nameType), false));
            }
        }
    }
    WriteFileSet(l_body, l_files);
    return CompressMessage(PeerMessenger::PM_SHARED_FILES_IN_FOLDER, l_body);
}

void SharedFoldersManager::OnFilesInFoldersRequested(
    std::string i_user, quint32 i_req, std::string i_folder)
{
    // The request is kept together with its token, so it can be answered once indexing ends.
    if (m_indexing) {
        m_waitingFolderRequests.push_back({i_user, i_req, i_folder});
        return;
    }
    MemStream l_message = GetFolderContentsMessage(i_user, i_req, i_folder);
    if (peerMessenger) {
        peerMessenger->SendMessage(i_user, l_message);
    }
}

void SharedFoldersManager::OnUserShare(
    std::string i_user, FileInfoMap& i_share, AttributeTranslationTable&)
{
    Log(SharedCategory(), 1,
        QStringLiteral("Received shared file list from user %1").arg(Text(i_user)));
    Item* lp_user = T("user")->GetItem(i_user);
    if (Item* lp_previous = lp_user->HasItem("user_share")) {
        // Its folders and files go with it at the next collection.
        lp_previous->Remove();
    }
    // The user to share relation is One, and the old share is disconnected once it is removed, so
    // NewItem makes a fresh share instead of returning the old one.
    Item* lp_share = lp_user->NewItem("user_share");
    Type* lp_folderName = T("user_share_folder_name");
    Type* lp_fileName = T("user_share_file_name");
    Type* lp_fileSize = T("user_share_file_size");
    Type* lp_length = T("length_seconds");
    for (const auto& l_folder : i_share) {
        Item* lp_folder = lp_share->NewItem("user_share_folder");
        lp_folder->Connect(lp_folderName->GetItem(l_folder.first));
        for (const FileInfo& l_info : l_folder.second.m_files) {
            Item* lp_file = lp_folder->NewItem("user_share_file");
            lp_file->Connect(lp_fileName->GetItem(l_info.m_fileName));
            lp_file->Connect(lp_fileSize->GetItem(l_info.m_size));
            for (const AttributeMap::Attribute& l_attribute : l_info.m_attributes.m_attributes) {
                // Only bit rate, length and the variable bit rate flag are stored, and other
                // attributes are dropped. A nonzero flag stores "vbr" and zero stores "cbr", which
                // are the values DescribeFile reads back.
                switch (l_attribute.first) {
                case AttributeMap::BitRate:
                    lp_file->Connect(mp_bitrateType->GetItem(l_attribute.second));
                    break;
                case AttributeMap::Length:
                    lp_file->Connect(lp_length->GetItem(l_attribute.second));
                    break;
                case AttributeMap::VariableBitRate:
                    lp_file->Connect(
                        mp_bitrateModeType->GetItem(l_attribute.second != 0 ? "vbr" : "cbr"));
                    break;
                default:
                    break;
                }
            }
        }
    }
    // The share browser waits for this mark.
    lp_share->NewItem("user_share_loaded");
}

void SharedFoldersManager::OnConnectedToServer()
{
    // The user's own stats are asked for by user name, and OnReceivedUserStats keeps the average
    // speed from the reply.
    if (gp_server) {
        gp_server->GetUserStats(GetSetting("username"));
    }
    SendShareCounts();
}

void SharedFoldersManager::OnReceivedUserStats(std::string i_user, UserStats i_stats)
{
    if (i_user == GetSetting("username")) {
        SetSetting("upload_speed", i_stats.m_averageSpeed);
    }
}
