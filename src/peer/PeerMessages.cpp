// The peer message set: names, what each received code does, and the request operations.
#include "peer/PeerMessenger.h"

#include "peer/PeerMessengerPrivate.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/Compression.h"
#include "stream/FileInfo.h"
#include "stream/Log.h"
#include "stream/MessageFields.h"
#include "stream/StreamOps.h"
#include "stream/Utils.h"

#include <set>
#include <vector>

using namespace PeerMessengerPrivate;

namespace {

// A folder map as share lists carry it: each folder is its path, then the file count and that
// many records, with nothing after them.
bool ReadFolderMap(MemStream& io_body, FileInfoMap& o_share)
{
    // The output is cleared first. On failure it may hold the folders read before the bad one.
    o_share.clear();
    unsigned int l_count = 0;
    // Reads the folder count that prefixes the list.
    if (!ReadElementCount(io_body, l_count)) {
        return false;
    }
    for (unsigned int l_index = 0; l_index < l_count; ++l_index) {
        std::string l_folder;
        std::set<FileInfo> l_files;
        if (!Read(io_body, l_folder) || !Read(io_body, l_files)) {
            return false;
        }
        // A folder named twice keeps only the files of its last record.
        o_share[l_folder].m_files = std::move(l_files);
    }
    return true;
}

} // namespace

QString PeerMessenger::MessageCodeToString(int i_code)
{
    // The table is built once, on first call.
    static const std::map<int, const char*> l_names = {
        {PM_SAY, "PM_SAY"},
        {PM_GET_SHARED_FILE_LIST, "PM_GET_SHARED_FILE_LIST"},
        {PM_SHARED_FILE_LIST, "PM_SHARED_FILE_LIST"},
        {PM_FILE_SEARCH_REQUEST, "PM_FILE_SEARCH_REQUEST"},
        {PM_FILE_SEARCH_RESULT, "PM_FILE_SEARCH_RESULT"},
        {PM_INVITE_USER_TO_ROOM, "PM_INVITE_USER_TO_ROOM"},
        {PM_CANCELLED_QUEUED_TRANSFER, "PM_CANCELLED_QUEUED_TRANSFER"},
        {PM_USER_INFO_REQUEST, "PM_USER_INFO_REQUEST"},
        {PM_USER_INFO_REPLY, "PM_USER_INFO_REPLY"},
        {PM_SEND_CONNECT_TOKEN, "PM_SEND_CONNECT_TOKEN"},
        {PM_MOVE_DOWNLOAD_TO_TOP, "PM_MOVE_DOWNLOAD_TO_TOP"},
        {PM_GET_SHARED_FILES_IN_FOLDER, "PM_GET_SHARED_FILES_IN_FOLDER"},
        {PM_SHARED_FILES_IN_FOLDER, "PM_SHARED_FILES_IN_FOLDER"},
        {PM_TRANSFER_REQUEST, "PM_TRANSFER_REQUEST"},
        {PM_TRANSFER_RESPONSE, "PM_TRANSFER_RESPONSE"},
        {PM_PLACEHOLD_UPLOAD, "PM_PLACEHOLD_UPLOAD"},
        {PM_QUEUE_UPLOAD, "PM_QUEUE_UPLOAD"},
        {PM_UPLOAD_PLACE_IN_LINE, "PM_UPLOAD_PLACE_IN_LINE"},
        {PM_UPLOAD_FAILED, "PM_UPLOAD_FAILED"},
        {PM_EXACT_FILE_SEARCH_REQUEST, "PM_EXACT_FILE_SEARCH_REQUEST"},
        {PM_QUEUED_DOWNLOADS, "PM_QUEUED_DOWNLOADS"},
        {PM_INDIRECT_FILE_SEARCH_REQUEST, "PM_INDIRECT_FILE_SEARCH_REQUEST"},
        {PM_UPLOAD_DENIED, "PM_UPLOAD_DENIED"},
        {PM_UPLOAD_PLACE_IN_LINE_REQUEST, "PM_UPLOAD_PLACE_IN_LINE_REQUEST"},
        {PM_NOTHING, "PM_NOTHING"},
    };
    const auto l_name = l_names.find(i_code);
    if (l_name == l_names.end()) {
        // A code missing from the table, such as 99, gives "99 (unknown)".
        return QString::number(i_code) + QStringLiteral(" (unknown)");
    }
    return QLatin1String(l_name->second);
}

// ---------------------------------------------------------------------------------------------
// Requests

void PeerMessenger::GetUserSharedFiles(const std::string& i_user)
{
    // The time of asking is recorded. OnSharedFileList stores an answer only if it comes within
    // ShareListAnswerWindowMs of the latest request.
    m_shareListRequests[i_user] = Now();
    MemStream l_message = Message(PM_GET_SHARED_FILE_LIST);
    SendMessage(i_user, l_message);
}

unsigned int PeerMessenger::RequestUpload(
    const std::string& i_user, const std::string& i_file, qint64 i_size)
{
    // Request ids come from a stored counter that starts at 1 when unset. Each call takes the
    // current value and stores the next, so a first call returns 1 and leaves 2.
    const auto l_request = static_cast<unsigned int>(GetNumberSetting("transfer_req_counter", 1));
    SetSetting("transfer_req_counter", l_request + 1);
    // Direction 1 is sent with the size as a 64-bit value. OnTransferRequest reads a size only
    // when the direction is 1, matching this layout.
    MemStream l_message
        = Message(PM_TRANSFER_REQUEST, 1u, l_request, i_file, static_cast<long long>(i_size));
    SendMessage(i_user, l_message);
    return l_request;
}

void PeerMessenger::AcceptTransferRequest(
    const std::string& i_user, uint i_req, bool i_withSize, qint64 i_size)
{
    // The allowed byte is 1. A size is appended only on request, and the receiving
    // OnTransferResponse treats it as optional.
    MemStream l_message = Message(PM_TRANSFER_RESPONSE, i_req, static_cast<unsigned char>(1));
    if (i_withSize) {
        Write(l_message, static_cast<long long>(i_size));
    }
    SendMessage(i_user, l_message);
}

void PeerMessenger::DenyTransferRequest(
    const std::string& i_user, uint i_req, const std::string& i_reason)
{
    // A denial is the byte 0 followed by the reason.
    MemStream l_message
        = Message(PM_TRANSFER_RESPONSE, i_req, static_cast<unsigned char>(0), i_reason);
    SendMessage(i_user, l_message);
}

void PeerMessenger::QueueDownload(const std::string& i_user, const std::string& i_file)
{
    MemStream l_message = Message(PM_QUEUE_UPLOAD, i_file);
    SendMessage(i_user, l_message);
}

void PeerMessenger::DenyUpload(
    const std::string& i_user, const std::string& i_file, const std::string& i_reason)
{
    MemStream l_message = Message(PM_UPLOAD_DENIED, i_file, i_reason);
    SendMessage(i_user, l_message);
}

// ---------------------------------------------------------------------------------------------
// Received messages

bool PeerMessenger::HandlePeerMessage(QTcpSocket* ip_socket, MemStream& io_message)
{
    // The user is found through the socket's peer_socket item.
    const std::string l_user = UserOf(SocketItem("peer_socket", ip_socket));
    unsigned int l_code = 0;
    // Returning false tells the caller to dispose of the socket.
    if (!Read(io_message, l_code)) {
        Log(LogCategory(), 1,
            QStringLiteral("Could not read message code on connection to user %1, disposing of "
                           "socket")
                .arg(Text(l_user)));
        return false;
    }
    Log(LogCategory(), 1,
        QStringLiteral("Received %1 message from user %2")
            .arg(MessageCodeToString(static_cast<int>(l_code)), Text(l_user)));

    // Unlisted codes fall to the default and keep the connection. For the simple messages below,
    // fields that fail to read drop the message quietly without closing anything.
    switch (l_code) {
    case PM_GET_SHARED_FILE_LIST:
        emit SharedFileListRequested(l_user);
        return true;
    case PM_SHARED_FILE_LIST:
        return OnSharedFileList(l_user, io_message);
    case PM_FILE_SEARCH_RESULT:
        return OnSearchResult(l_user, io_message);
    case PM_GET_SHARED_FILES_IN_FOLDER: {
        unsigned int l_request = 0;
        std::string l_folder;
        if (ReadFields(io_message, l_request, l_folder)) {
            emit SharedFilesInFolderRequested(l_user, l_request, l_folder);
        }
        return true;
    }
    case PM_TRANSFER_REQUEST:
        OnTransferRequest(l_user, io_message);
        return true;
    case PM_TRANSFER_RESPONSE:
        OnTransferResponse(l_user, io_message);
        return true;
    case PM_QUEUE_UPLOAD: {
        std::string l_file;
        if (ReadFields(io_message, l_file)) {
            emit QueueUploadRequested(l_user, l_file);
        }
        return true;
    }
    case PM_UPLOAD_PLACE_IN_LINE: {
        std::string l_file;
        unsigned int l_place = 0;
        if (ReadFields(io_message, l_file, l_place)) {
            emit DownloadPlaceInLine(l_user, l_file, static_cast<int>(l_place));
        }
        return true;
    }
    case PM_UPLOAD_FAILED: {
        std::string l_file;
        if (ReadFields(io_message, l_file)) {
            emit UploadFailed(l_user, l_file);
        }
        return true;
    }
    case PM_UPLOAD_DENIED: {
        std::string l_file;
        std::string l_reason;
        if (ReadFields(io_message, l_file, l_reason)) {
            emit UploadDenied(l_user, l_file, l_reason);
        }
        return true;
    }
    default:
        return true;
    }
}

void PeerMessenger::OnTransferRequest(const std::string& i_user, MemStream& io_message)
{
    unsigned int l_direction = 0;
    unsigned int l_request = 0;
    std::string l_file;
    if (!ReadFields(io_message, l_direction, l_request, l_file)) {
        return;
    }
    long long l_size = 0;
    // Only direction 1 carries a size; other directions report 0.
    if (l_direction == 1 && !Read(io_message, l_size)) {
        return;
    }
    emit FileTransferRequested(i_user, static_cast<int>(l_direction), l_request, l_file, l_size);
}

void PeerMessenger::OnTransferResponse(const std::string& i_user, MemStream& io_message)
{
    unsigned int l_request = 0;
    unsigned char l_allowed = 0;
    if (!ReadFields(io_message, l_request, l_allowed)) {
        return;
    }
    if (l_allowed) {
        long long l_size = 0;
        // The size is optional when allowed: without one, has-size is false and 0 is reported.
        const bool l_hasSize = Read(io_message, l_size);
        emit FileTransferResponse(i_user, l_request, true, l_hasSize, l_hasSize ? l_size : 0, "");
        return;
    }
    std::string l_reason;
    // A denial whose reason cannot be read emits nothing.
    if (Read(io_message, l_reason)) {
        emit FileTransferResponse(i_user, l_request, false, false, 0, l_reason);
    }
}

namespace {

enum class Inflated { Readable, Dropped, Close };

// Inflates everything after the code. Data that is not a zlib stream gives an empty body, so
// the first read fails; a body that would inflate past the limit closes the connection.
Inflated InflateRest(
    MemStream& io_message, MemStream& o_body, const std::string& i_user, unsigned int i_code)
{
    // Inflation starts at the read position, which is just past the code, and covers all the
    // remaining bytes.
    const InflateResult l_result = Inflate(io_message.GetReadBuffer(),
        static_cast<std::size_t>(io_message.GetPendingReadLength()),
        PeerMessenger::MaxInflatedLength, o_body);
    const QString l_name = PeerMessenger::MessageCodeToString(static_cast<int>(i_code));
    switch (l_result) {
    case InflateResult::Inflated:
        return Inflated::Readable;
    case InflateResult::Invalid:
        Log(LogCategory(), 2,
            QStringLiteral("Could not inflate %1 message from user %2").arg(l_name, Text(i_user)));
        return Inflated::Readable;
    case InflateResult::NoMemory:
        Log(LogCategory(), 1,
            QStringLiteral("No memory to inflate %1 message from user %2, ignoring it")
                .arg(l_name, Text(i_user)));
        return Inflated::Dropped;
    case InflateResult::TooLarge:
        Log(LogCategory(), 1,
            QStringLiteral("%1 message from user %2 inflates past %3 bytes, closing connection")
                .arg(l_name, Text(i_user))
                .arg(PeerMessenger::MaxInflatedLength));
        return Inflated::Close;
    }
    // Reached only for a result value outside the four handled cases, which closes the connection.
    return Inflated::Close;
}

std::size_t StoredResultCount(Item* ip_search)
{
    std::size_t l_count = 0;
    // Counts the file results under each results group of the search. For example, groups holding
    // 30 and 20 give 50.
    for (Item* lp_results : ItemPtr(ip_search).GetItems("search_results")) {
        if (const ItemSet* lp_files = lp_results->Partners(T("search_result"))) {
            l_count += lp_files->size();
        }
    }
    return l_count;
}

} // namespace

bool PeerMessenger::OnSearchResult(const std::string& i_user, MemStream& io_message)
{
    MemStream l_body;
    const Inflated l_inflated = InflateRest(io_message, l_body, i_user, PM_FILE_SEARCH_RESULT);
    if (l_inflated != Inflated::Readable) {
        // A dropped message keeps the connection (true); a too-large one closes it (false).
        return l_inflated == Inflated::Dropped;
    }
    std::string l_sender;
    // An answer must name the user the connection belongs to, or the connection is closed.
    if (!Read(l_body, l_sender) || l_sender != i_user) {
        Log(LogCategory(), 1,
            QStringLiteral("Search result on connection to user %1 does not name that user, "
                           "closing connection")
                .arg(Text(i_user)));
        return false;
    }
    unsigned int l_token = 0;
    // A missing or unknown token, or an unreadable file list, ignores the message but keeps the
    // connection.
    if (!Read(l_body, l_token)) {
        return true;
    }
    ItemPtr l_search = T("search_request")->HasItem(l_token);
    if (l_search.IsNull()) {
        return true;
    }
    std::vector<FileInfo> l_files;
    if (!Read(l_body, l_files)) {
        return true;
    }
    unsigned char l_freeSlot = 0;
    unsigned int l_speed = 0;
    unsigned int l_queue = 0;
    AttributeTranslationTable l_unused;
    // The trailing fields are best-effort: any that are missing stay at 0, and the attribute table
    // is read but not used.
    ReadFields(l_body, l_freeSlot, l_speed, l_queue, l_unused);

    // One search keeps a bounded number of results, however many users answer it.
    const std::size_t l_stored = StoredResultCount(l_search);
    if (l_stored + l_files.size() > MaxStoredSearchResults) {
        const std::size_t l_room
            = l_stored < MaxStoredSearchResults ? MaxStoredSearchResults - l_stored : 0;
        Log(LogCategory(), 2,
            QStringLiteral("Search %1 holds %2 results, keeping %3 of the %4 from user %5")
                .arg(l_token)
                .arg(l_stored)
                .arg(l_room)
                .arg(l_files.size())
                .arg(Text(i_user)));
        if (l_room == 0) {
            return true;
        }
        l_files.resize(l_room);
    }

    // Each answer gets its own results group, linked to the search, the user and that user's slot,
    // speed and queue figures.
    Item* lp_results = T("search_results")->NewItem();
    l_search->Connect(lp_results);
    lp_results->Connect(T("user")->GetItem(i_user));
    lp_results->Connect(T("search_results_user_available")->GetItem(l_freeSlot ? "yes" : "no"));
    lp_results->Connect(T("search_results_user_speed")->GetItem(l_speed));
    lp_results->Connect(T("search_results_uploads_in_queue")->GetItem(l_queue));
    for (const FileInfo& l_file : l_files) {
        Item* lp_result = T("search_result")->NewItem();
        for (const AttributeMap::Attribute& l_attribute : l_file.m_attributes.m_attributes) {
            // Only bit rate, length and the variable-bit-rate flag are kept; other attributes are
            // dropped. A nonzero flag maps to vbr and zero to cbr.
            switch (l_attribute.first) {
            case AttributeMap::BitRate:
                lp_result->Connect(T("bitrate")->GetItem(l_attribute.second));
                break;
            case AttributeMap::Length:
                lp_result->Connect(T("length_seconds")->GetItem(l_attribute.second));
                break;
            case AttributeMap::VariableBitRate:
                lp_result->Connect(T("bitrate_mode")->GetItem(l_attribute.second ? "vbr" : "cbr"));
                break;
            default:
                break;
            }
        }
        lp_results->Connect(lp_result);
        // The full path is split into a name and a folder item.
        lp_result->Connect(T("search_result_file_name")->GetItem(GetFileName(l_file.m_fileName)));
        lp_result->Connect(T("search_result_file_folder")->GetItem(GetFolder(l_file.m_fileName)));
        lp_result->Connect(T("search_result_file_size")->GetItem(l_file.m_size));
    }
    emit SearchResults(ItemPtr(lp_results));
    return true;
}

bool PeerMessenger::OnSharedFileList(const std::string& i_user, MemStream& io_message)
{
    MemStream l_body;
    const Inflated l_inflated = InflateRest(io_message, l_body, i_user, PM_SHARED_FILE_LIST);
    if (l_inflated != Inflated::Readable) {
        return l_inflated == Inflated::Dropped;
    }
    FileInfoMap l_share;
    // An unreadable folder map closes the connection.
    if (!ReadFolderMap(l_body, l_share)) {
        Log(LogCategory(), 1,
            QStringLiteral("Could not read shared file list from user %1, closing connection")
                .arg(Text(i_user)));
        return false;
    }
    AttributeTranslationTable l_table;
    // The attribute table is optional. A failed read clears whatever was partly read.
    if (!Read(l_body, l_table)) {
        l_table.clear();
    }
    // Only an answer to a recent request of ours is stored: nobody may fill the store unasked.
    const auto l_asked = m_shareListRequests.find(i_user);
    if (l_asked == m_shareListRequests.end()
        || l_asked->second.msecsTo(Now()) > ShareListAnswerWindowMs) {
        Log(LogCategory(), 1,
            QStringLiteral("Shared file list from user %1 was not asked for, ignoring it")
                .arg(Text(i_user)));
        return true;
    }
    // The entry is erased, so one request admits only one answer.
    m_shareListRequests.erase(l_asked);
    emit UserShare(i_user, l_share, l_table);
    return true;
}
