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

#include <algorithm>
#include <map>
#include <vector>

using namespace SharedFoldersPrivate;

namespace {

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

std::string BytesOf(const MemStream& i_stream)
{
    return std::string(
        i_stream.GetReadBuffer(), static_cast<std::size_t>(i_stream.GetPendingReadLength()));
}

// A folder's files as the wire's set holds them: by name, then size, without duplicates. The
// record's own trailing word is not part of these replies.
void WriteFileSet(MemStream& io_body, std::vector<FileInfo>& io_files)
{
    std::sort(io_files.begin(), io_files.end());
    io_files.erase(
        std::unique(io_files.begin(), io_files.end(),
            [](const FileInfo& i_a, const FileInfo& i_b) { return !(i_a < i_b) && !(i_b < i_a); }),
        io_files.end());
    WriteElementCount(io_body, io_files.size());
    for (const FileInfo& l_file : io_files) {
        l_file.Write(io_body);
    }
}

} // namespace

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

MemStream SharedFoldersManager::GetSharedFilesMessage(const std::string& i_user)
{
    Log(SharedCategory(), 1,
        QStringLiteral("Shared file list requested by user %1").arg(Text(i_user)));
    ItemSet l_visible = GetUserSharedFolders(i_user);
    ShareListCache::Key l_key(l_visible.begin(), l_visible.end());
    if (const std::string* lp_kept = mp_shareListCache->Find(l_key)) {
        return StreamOf(*lp_kept);
    }
    // A folder under two visible shares (nested shares) is met twice and listed once.
    std::vector<Item*> l_fileFolders;
    for (Item* lp_share : l_visible) {
        if (const ItemSet* lp_folders = lp_share->Partners(mp_folderType)) {
            l_fileFolders.insert(l_fileFolders.end(), lp_folders->begin(), lp_folders->end());
        }
    }
    std::sort(l_fileFolders.begin(), l_fileFolders.end());
    l_fileFolders.erase(
        std::unique(l_fileFolders.begin(), l_fileFolders.end()), l_fileFolders.end());
    // Folders in the order sent; one folder's records at a time, so a large share never holds
    // a record per file beside the body. Listed even when empty.
    std::map<std::string, std::vector<Item*>> l_folders;
    for (Item* lp_folder : l_fileFolders) {
        l_folders[ToBackslashes(lp_folder->GetValue())].push_back(lp_folder);
    }
    MemStream l_body;
    WriteElementCount(l_body, l_folders.size());
    std::vector<FileInfo> l_files;
    for (const auto& l_folder : l_folders) {
        l_files.clear();
        for (Item* lp_folder : l_folder.second) {
            if (const ItemSet* lp_files = lp_folder->Partners(mp_fileType)) {
                for (Item* lp_file : *lp_files) {
                    l_files.push_back(DescribeFile(lp_file, ValueOf(lp_file, mp_nameType), true));
                }
            }
        }
        Write(l_body, l_folder.first);
        WriteFileSet(l_body, l_files);
    }
    Write(l_body, 0u); // the empty trailing list
    MemStream l_message = CompressMessage(PeerMessenger::PM_SHARED_FILE_LIST, l_body);
    mp_shareListCache->Store(l_key, BytesOf(l_message));
    return l_message;
}

MemStream SharedFoldersManager::GetFolderContentsMessage(
    const std::string& i_user, quint32 i_token, const std::string& i_folder)
{
    MemStream l_body;
    Write(l_body, static_cast<unsigned int>(i_token));
    Write(l_body, i_folder);
    WriteElementCount(l_body, 1);
    Write(l_body, i_folder);
    std::vector<FileInfo> l_files;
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
    if (m_indexing) {
        m_waitingFolderRequests.push_back({i_user, i_req, i_folder});
        return;
    }
    MemStream l_message = GetFolderContentsMessage(i_user, i_req, i_folder);
    if (peerMessenger) {
        peerMessenger->SendMessage(i_user, l_message);
    }
}

void SharedFoldersManager::OnSharedFileListRequested(std::string i_user)
{
    if (m_indexing) {
        // One answer per user, with every file, once the index is complete.
        if (std::find(m_waitingShareLists.begin(), m_waitingShareLists.end(), i_user)
            == m_waitingShareLists.end()) {
            Log(SharedCategory(), 2,
                QStringLiteral("Shares are being indexed, the list for user %1 follows later")
                    .arg(Text(i_user)));
            m_waitingShareLists.push_back(i_user);
        }
        return;
    }
    MemStream l_message = GetSharedFilesMessage(i_user);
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
