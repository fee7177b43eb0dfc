// The upload queue: queue requests, the one slot in order of arrival, the transfer request and
// its answer, statuses and time-outs, the speed limit, and the uploading side of file
// connections.
#include "transfers/TransferQueueManager.h"

#include "transfers/TransferQueuePrivate.h"

#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/Log.h"
#include "stream/MessageFields.h"
#include "stream/Utils.h"
#include "transfers/UploadThread.h"

#include <QFile>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace TransferQueuePrivate;

namespace {

// A null status, as on an entry that never got one, counts as inactive; otherwise the status
// item's link to "is_active" decides.
bool IsActive(ItemPtr i_status)
{
    return !i_status.IsNull() && i_status.IsConnected("is_active");
}

// The statuses an upload ends in; only these may be removed.
bool IsFinished(const std::string& i_status)
{
    // "queued", "requesting", "connecting", "uploading" and any other word are refused, so
    // RemoveUpload never drops an entry that may still hold a thread, socket or file.
    return i_status == "complete" || i_status == "denied" || i_status == "local error"
        || i_status == "aborted";
}

// The phases that wait on the downloader and end after a while without an answer.
bool IsTimedPhase(const std::string& i_status)
{
    // "uploading" is not among them: a running upload is ended by its own thread's timeout
    // instead.
    return i_status == "requesting" || i_status == "connecting" || i_status == "waiting for offset";
}

ItemPtr StatusOf(ItemPtr i_entry)
{
    return i_entry.HasItem("upload_entry_status");
}

// The uploads whose status is this word.
ItemSet EntriesWithStatus(const char* ip_status)
{
    // When no upload has ever had this status there is no status item, and an empty set is
    // returned.
    ItemPtr l_status = T("upload_entry_status")->HasItem(ip_status);
    return l_status.IsNull() ? ItemSet() : l_status.GetItems("upload_entry");
}

// The local file's name, or the last part of what was asked when the file left the index.
std::string FileNameOf(ItemPtr i_entry)
{
    // The entry keeps its "filename_as_requested" item after a rescan drops the shared file, so
    // log lines can still name it.
    ItemPtr l_name = i_entry.HasItem("shared_file").HasItem("shared_file_name");
    return l_name.IsNull() ? GetFileName(i_entry.HasItem("filename_as_requested").AsString())
                           : l_name.AsString();
}

std::string UserOf(ItemPtr i_entry)
{
    return i_entry.HasItem("user").AsString();
}

// Whether the indexed file lies in a folder the user may see: a folder reached through a share
// the user may not see stays closed whatever path names it.
bool IsVisibleTo(ItemPtr i_file, const std::string& i_user)
{
    // A file with no folder item is treated as hidden.
    ItemPtr l_folder = i_file.HasItem("shared_file_folder");
    if (l_folder.IsNull()) {
        return false;
    }
    const ItemSet l_visible = sharedFoldersManager->GetUserSharedFolders(i_user);
    // A folder may be reached through several shares; one share the user may see is enough.
    for (Item* lp_share : l_folder.GetItems("shared_folder")) {
        if (l_visible.contains(lp_share)) {
            return true;
        }
    }
    return false;
}

int QueuedUploadsOf(ItemPtr i_user)
{
    // Only "queued" entries count, not ones that are requesting, connecting or uploading.
    const ItemSet l_queued = EntriesWithStatus("queued");
    const ItemSet l_entries = i_user.GetItems("upload_entry");
    return static_cast<int>(std::count_if(l_entries.begin(), l_entries.end(),
        [&l_queued](Item* ip_entry) { return l_queued.contains(ip_entry); }));
}

void SendUploadFailed(const std::string& i_user, const std::string& i_path)
{
    // Without a messenger the notification is dropped.
    if (peerMessenger) {
        MemStream l_message = Message(PeerMessenger::PM_UPLOAD_FAILED, i_path);
        peerMessenger->SendMessage(i_user, l_message);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The queue

void TransferQueueManager::OnIndexFinished()
{
    std::vector<std::pair<std::string, std::string>> l_requests;
    // Swapping empties the member before the replay, so a request deferred again inside the loop
    // goes into the fresh vector rather than the one being walked.
    l_requests.swap(m_queueRequestsAwaitingIndex);
    for (const auto& l_request : l_requests) {
        OnQueueUploadRequested(l_request.first, l_request.second);
    }
}

void TransferQueueManager::OnQueueUploadRequested(std::string i_user, std::string i_file)
{
    Log(TransfersCategory(), 1,
        QStringLiteral("Queue upload requested by %1 for file %2").arg(Text(i_user), Text(i_file)));
    // The peer's backslashes become slashes only for the index lookup; i_file stays as sent, so
    // denials and "filename_as_requested" carry the peer's own path.
    std::string l_localPath = i_file;
    std::replace(l_localPath.begin(), l_localPath.end(), '\\', '/');
    ItemPtr l_file
        = sharedFoldersManager ? sharedFoldersManager->GetSharedFileItem(l_localPath) : ItemPtr();
    if (l_file.IsNull() && sharedFoldersManager && sharedFoldersManager->IsIndexing()) {
        // Its folder may not be indexed yet: decided once the index is complete, so a file
        // that is shared is never refused while the client starts.
        Log(TransfersCategory(), 2, QStringLiteral("Waiting for the shares to be indexed"));
        // Connected only when the first deferred request arrives; Qt::UniqueConnection also keeps
        // a second connection from forming if the first is still in place.
        if (m_queueRequestsAwaitingIndex.empty()) {
            connect(sharedFoldersManager, &SharedFoldersManager::IndexFinished, this,
                &TransferQueueManager::OnIndexFinished, Qt::UniqueConnection);
        }
        m_queueRequestsAwaitingIndex.emplace_back(i_user, i_file);
        return;
    }
    if (l_file.IsNull() || !IsVisibleTo(l_file, i_user)) {
        // A hidden file is denied exactly like a missing one, so its existence is not told.
        Log(TransfersCategory(), 2, QStringLiteral("Denied, file not shared"));
        if (peerMessenger) {
            peerMessenger->DenyUpload(i_user, i_file, "File not shared.");
        }
        return;
    }

    Item* lp_user = T("user")->GetItem(i_user);
    // An entry already linking this user and this file decides between ignoring, re-queueing and
    // creating a new entry.
    ItemPtr l_entry = d.GetItem(lp_user, l_file, "upload_entry");
    if (!l_entry.IsNull()) {
        ItemPtr l_status = StatusOf(l_entry);
        // A repeat of a request that is queued or running gets no answer at all; a finished entry
        // falls through to be re-queued.
        if (l_status.AsString() == "queued" || IsActive(l_status)) {
            Log(TransfersCategory(), 2, QStringLiteral("Already queued"));
            return;
        }
    }
    // The cap applies to re-queued entries too. With 199 queued the request is accepted and makes
    // 200; with 200 queued it is denied.
    if (QueuedUploadsOf(lp_user) >= MaxQueuedUploadsPerUser) {
        Log(TransfersCategory(), 2, QStringLiteral("Denied, too many files queued"));
        if (peerMessenger) {
            peerMessenger->DenyUpload(i_user, i_file, "Too many files queued.");
        }
        return;
    }
    if (!l_entry.IsNull()) {
        Log(TransfersCategory(), 2,
            QStringLiteral("%1, re-queueing").arg(Text(StatusOf(l_entry).AsString())));
        // The entry keeps its order number, so it goes back to its old place.
        SetUploadEntryStatus(l_entry, "queued");
        StartNewUploads();
        return;
    }

    // The order number is taken from the counter shared with downloads, and StartNewUploads walks
    // queued entries by it, so arrival order decides who goes first.
    l_entry = T("upload_entry")->NewItem();
    l_entry.Connect(lp_user);
    l_entry.Connect(l_file);
    l_entry.Connect(T("filename_as_requested")->GetItem(i_file));
    SetUploadEntryStatus(l_entry, "queued");
    l_entry.Connect(T("upload_order")->GetItem(TakeTransferOrder()));
    Log(TransfersCategory(), 2, QStringLiteral("Queued"));
    if (gp_server) {
        gp_server->TrackUser(i_user);
    }
    StartNewUploads();
}

// Leaves at once while the slot is taken. Otherwise it walks queued entries by "upload_order",
// skipping users who are offline and turning entries whose file was dropped into "local error".
// The first usable entry gets a transfer request and the method returns, so each call starts at
// most one request.
void TransferQueueManager::StartNewUploads()
{
    if (!IsFreeToUpload()) {
        return;
    }
    for (Item* lp_entry : EntriesWithStatus("queued").SortNumericBy("upload_order", true)) {
        ItemPtr l_entry(lp_entry);
        if (!l_entry.HasItem("user").IsConnected("is_online")) {
            continue;
        }
        const std::string l_user = UserOf(l_entry);
        const std::string l_path = l_entry.HasItem("filename_as_requested").AsString();
        ItemPtr l_file = l_entry.HasItem("shared_file");
        if (l_file.IsNull()) {
            // A rescan dropped the file while it waited: tell the downloader and go on.
            Log(TransfersCategory(), 2,
                QStringLiteral("%1 is no longer shared, denying %2")
                    .arg(Text(l_path), Text(l_user)));
            SetUploadEntryStatus(l_entry, "local error");
            if (peerMessenger) {
                peerMessenger->DenyUpload(l_user, l_path, "File not shared.");
            }
            continue;
        }
        if (!peerMessenger) {
            // Nothing can be requested without a messenger; the entry stays queued for a later
            // call.
            return;
        }
        // The token the messenger returns is linked to the entry through a "transfer_req" item,
        // which is how OnFileTransferResponse finds the upload the answer belongs to.
        const unsigned int l_token = peerMessenger->RequestUpload(
            l_user, l_path, static_cast<qint64>(l_file.HasItem("shared_file_size").AsInt64()));
        SetUploadEntryStatus(l_entry, "requesting");
        l_entry.Connect(T("transfer_req")->GetItem(l_token));
        return;
    }
}

bool TransferQueueManager::IsFreeToUpload() const
{
    // The slot is taken while any status marked "is_active" has at least one upload entry
    // attached; a status word with no entries left does not block.
    for (Item* lp_status : g("upload_entry_status").Connected("is_active")) {
        if (!ItemPtr(lp_status).GetItems("upload_entry").empty()) {
            return false;
        }
    }
    return true;
}

int TransferQueueManager::QueuedUploadCount() const
{
    return static_cast<int>(EntriesWithStatus("queued").size());
}

void TransferQueueManager::RemoveUpload(ItemPtr i_entry)
{
    if (i_entry.IsNull()) {
        return;
    }
    const std::string l_status = StatusOf(i_entry).AsString();
    // Removing an unfinished entry would leave its thread, socket and file without an owner item,
    // so it is only logged.
    if (!IsFinished(l_status)) {
        Log(TransfersCategory(), 2,
            QStringLiteral("Upload of %1 to %2 is %3, not removing")
                .arg(Text(FileNameOf(i_entry)), Text(UserOf(i_entry)), Text(l_status)));
        return;
    }
    // The order number and the request token belong to this entry alone.
    for (const char* lp_type : {"upload_order", "transfer_req"}) {
        ItemPtr l_item = i_entry.HasItem(lp_type);
        if (!l_item.IsNull()) {
            l_item.Remove();
        }
    }
    i_entry.Remove();
}

// ---------------------------------------------------------------------------------------------
// Statuses and time-outs

void TransferQueueManager::SetUploadEntryStatus(ItemPtr i_entry, const std::string& i_status)
{
    // Activity is read before the new status is linked, so leaving an active status is detected
    // exactly on the call that leaves it.
    const bool l_wasActive = IsActive(StatusOf(i_entry));
    ItemPtr l_status = i_entry.Connect(T("upload_entry_status")->GetItem(i_status));
    // Stored as text in Qt::TextDate form; MillisecondsSince reads it back for the phase
    // time-outs.
    i_entry.Connect(T("last_status_change_time")->GetItem(Now().toString(Qt::TextDate).toUtf8()));
    // Release happens only on a change from an active status to an inactive one; a queued entry
    // moving to "requesting", or one active status following another, returns here.
    if (!l_wasActive || IsActive(l_status)) {
        return;
    }
    // The thread, if any, is stopped and waited for before its socket and file go.
    ReleaseTransfer(i_entry, kUploadKinds);
    // Of the finished statuses only "aborted" sends the failure notice; "complete", "denied" and
    // "local error" are handled by their callers.
    if (i_status == "aborted") {
        SendUploadFailed(UserOf(i_entry), i_entry.HasItem("filename_as_requested").AsString());
        Log(TransfersCategory(), 1,
            QStringLiteral("Upload of %1 to %2 aborted, sending upload failed notification.")
                .arg(Text(FileNameOf(i_entry)), Text(UserOf(i_entry))));
    }
}

void TransferQueueManager::UploadsEveryHalfMinute()
{
    // Expired entries are gathered first and changed afterwards, because a status change alters
    // the links being walked.
    std::vector<Item*> l_expired;
    for (Item* lp_entry : g("upload_entry")) {
        ItemPtr l_entry(lp_entry);
        const std::string l_status = StatusOf(l_entry).AsString();
        // An entry whose status changed 31000 ms ago gives 31000 >= 30000 and is aborted; since
        // the check runs every half minute, a phase can last up to about a minute before it ends.
        if (IsTimedPhase(l_status)
            && MillisecondsSince(l_entry.HasItem("last_status_change_time").AsString())
                >= UploadPhaseTimeoutMs) {
            l_expired.push_back(lp_entry);
        }
    }
    for (Item* lp_entry : l_expired) {
        Log(TransfersCategory(), 1,
            QStringLiteral("Upload of %1 to %2 timed out in %3 phase, aborting")
                .arg(Text(FileNameOf(lp_entry)), Text(UserOf(lp_entry)),
                    Text(StatusOf(lp_entry).AsString())));
        SetUploadEntryStatus(lp_entry, "aborted");
    }
    // The slot an abort frees is offered to the next queued upload.
    if (!l_expired.empty()) {
        StartNewUploads();
    }
}

// ---------------------------------------------------------------------------------------------
// The transfer request and the file connection

void TransferQueueManager::OnFileTransferResponse(
    std::string i_user, uint i_req, bool i_accepted, bool, qint64, std::string)
{
    Log(TransfersCategory(), 1,
        QStringLiteral("Received file transfer response from user %1 for req %2, transfer %3")
            // One pass, so a user name holding "%2" stays as it is.
            .arg(Text(i_user), QString::number(i_req),
                i_accepted ? QStringLiteral("accepted") : QStringLiteral("not accepted")));
    // Looked up without creating, so an unknown token is simply logged and dropped.
    ItemPtr l_request = T("transfer_req")->HasItem(i_req);
    if (l_request.IsNull()) {
        Log(TransfersCategory(), 2, QStringLiteral("req not found"));
        return;
    }
    // Download and upload requests share the token space; a download's answer is left to the
    // download code.
    if (!l_request.HasItem("download_entry").IsNull()) {
        Log(TransfersCategory(), 2, QStringLiteral("Found download, not processing"));
        return;
    }
    ItemPtr l_entry = l_request.HasItem("upload_entry");
    if (l_entry.IsNull()) {
        Log(TransfersCategory(), 1,
            QStringLiteral("Neither upload or download attached to req, weird"));
        return;
    }
    Log(TransfersCategory(), 2, QStringLiteral("Found upload"));
    const std::string l_user = UserOf(l_entry);
    // An answer from a user other than the entry's owner does not move the upload.
    if (l_user != i_user) {
        Log(TransfersCategory(), 1,
            QStringLiteral(
                "Upload user %1 not the same as user who opened the connection, not doing anything")
                .arg(Text(l_user)));
        return;
    }
    // The request is answered once: a late or repeated answer must not start a second upload.
    const std::string l_status = StatusOf(l_entry).AsString();
    if (l_status != "requesting") {
        Log(TransfersCategory(), 2,
            QStringLiteral("Upload is %1, not requesting, response ignored").arg(Text(l_status)));
        return;
    }
    // A refused request frees the slot for the next queued upload.
    if (!i_accepted) {
        Log(TransfersCategory(), 1, QStringLiteral("Upload was not accepted, marking denied"));
        SetUploadEntryStatus(l_entry, "denied");
        StartNewUploads();
        return;
    }

    ItemPtr l_file = l_entry.HasItem("shared_file");
    // The local path is rebuilt from the indexed folder and name rather than from the peer's
    // requested path.
    const std::string l_path = l_file.HasItem("shared_file_folder").AsString() + "/"
        + l_file.HasItem("shared_file_name").AsString();
    std::string l_localPath = l_path;
    std::replace(l_localPath.begin(), l_localPath.end(), '\\', '/');
    auto lp_file = std::make_unique<QFile>(QString::fromUtf8(l_localPath.c_str()));
    if (l_file.IsNull() || !lp_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Log(TransfersCategory(), 1,
            QStringLiteral("File could not be opened, marking local error and sending denial "
                           "message. Shouldn't we have done this before we requested the "
                           "transfer?"));
        if (peerMessenger) {
            peerMessenger->DenyUpload(i_user, l_path, "File read error.");
        }
        SetUploadEntryStatus(l_entry, "local error");
        StartNewUploads();
        return;
    }
    Log(TransfersCategory(), 1, QStringLiteral("Requesting file connection to user"));
    // The open file is released from the unique_ptr only after a successful open; from here the
    // "upload_file" item holds it, and its removal handler destroys it.
    l_entry.Connect(T("upload_file")->GetItem(Value(lp_file.release())));
    // "connecting" plus a linked file is exactly what OnFileConnectionAccepted looks for when the
    // peer's connection arrives.
    SetUploadEntryStatus(l_entry, "connecting");
    if (peerMessenger) {
        peerMessenger->RequestFileConnectionToUser(i_user);
    }
}

void TransferQueueManager::OnFileConnectionAccepted(std::string i_user, QTcpSocket* ip_socket)
{
    ItemPtr l_user = T("user")->HasItem(i_user);
    const ItemSet l_connecting = EntriesWithStatus("connecting");
    ItemPtr l_entry;
    // With several uploads to the same user connecting, the oldest by order number that already
    // has its file takes the socket.
    for (Item* lp_entry : l_user.GetItems("upload_entry").SortNumericBy("upload_order", true)) {
        if (l_connecting.contains(lp_entry) && lp_entry->HasItem("upload_file")) {
            l_entry = lp_entry;
            break;
        }
    }
    if (l_entry.IsNull()) {
        Log(TransfersCategory(), 2,
            QStringLiteral("No upload to %1 is connecting, closing the file connection")
                .arg(Text(i_user)));
        // Signals are cut first so nothing reacts to the socket while it closes; deleteLater
        // leaves destruction to the event loop, since events for it may still be pending.
        ip_socket->disconnect();
        ip_socket->close();
        ip_socket->deleteLater();
        return;
    }

    // The socket item is linked before the status changes, so a release triggered by any later
    // status change finds it.
    l_entry.Connect(T("upload_socket")->GetItem(Value(ip_socket)));
    SetUploadEntryStatus(l_entry, "uploading");
    ConnectProgressItems(l_entry);
    // The "read_position" item owns a new counter that starts at 0.
    l_entry.Connect(T("read_position")->GetItem(Value(new qint64(0))));

    // From here on only the thread touches the socket.
    ip_socket->disconnect();
    // The speed callback is called from the upload thread on every block and reads the limit under
    // m_mutex.
    UploadThread* lp_thread
        = new UploadThread(ip_socket, l_entry.HasItem("upload_file").AsPointer<QFile>(),
            static_cast<int>(l_entry.HasItem("transfer_req").AsUInt()), m_transferTimeoutMs,
            [this] { return GetUploadSpeed(); });
    // Qt cannot move an object that has a parent to another thread, so the parent is cleared
    // first.
    ip_socket->setParent(nullptr);
    ip_socket->moveToThread(lp_thread);
    // The thread item is how EntryOfSender maps a signal's sender back to this entry.
    l_entry.Connect(T("upload_thread")->GetItem(Value(lp_thread)));
    // Queued connections make these slots run in the manager's thread, although the signals are
    // emitted from the upload thread's run().
    connect(lp_thread, &UploadThread::UploadProgress, this, &TransferQueueManager::OnUploadProgress,
        Qt::QueuedConnection);
    connect(lp_thread, &UploadThread::UploadComplete, this, &TransferQueueManager::OnUploadComplete,
        Qt::QueuedConnection);
    connect(lp_thread, &UploadThread::UploadError, this, &TransferQueueManager::OnUploadError,
        Qt::QueuedConnection);
    lp_thread->start(QThread::InheritPriority);
    Log(TransfersCategory(), 2,
        QStringLiteral("Uploading %1 to %2").arg(Text(FileNameOf(l_entry)), Text(i_user)));
}

// ---------------------------------------------------------------------------------------------
// What the thread reports

void TransferQueueManager::OnUploadProgress(qint64 i_offset, int i_bytesPerSecond)
{
    ItemPtr l_entry = StoreProgress(kUploadKinds, "upload_entry", i_offset, i_bytesPerSecond);
    if (!l_entry.IsNull()) {
        emit UploadProgressed(l_entry);
    }
}

void TransferQueueManager::OnUploadComplete()
{
    // Null when the entry was already released, for example by a time-out, before this queued
    // signal arrived.
    ItemPtr l_entry = EntryOfSender("upload_thread", "upload_entry");
    if (l_entry.IsNull()) {
        return;
    }
    Log(TransfersCategory(), 1,
        QStringLiteral("Upload of %1 to %2 complete")
            .arg(Text(FileNameOf(l_entry)), Text(UserOf(l_entry))));
    // The last measured speed goes to the server; when no measurement was stored, 0 is sent.
    const qint32* lp_speed = l_entry.HasItem("bytes_per_second").AsPointer<qint32>();
    if (gp_server) {
        gp_server->SendUploadSpeed(lp_speed ? *lp_speed : 0);
    }
    // A status change that leaves an active status releases the thread, socket and file before the
    // next upload is looked for.
    SetUploadEntryStatus(l_entry, "complete");
    StartNewUploads();
}

void TransferQueueManager::OnUploadError()
{
    ItemPtr l_entry = EntryOfSender("upload_thread", "upload_entry");
    if (l_entry.IsNull()) {
        return;
    }
    Log(TransfersCategory(), 1,
        QStringLiteral("Upload of %1 to %2 failed")
            .arg(Text(FileNameOf(l_entry)), Text(UserOf(l_entry))));
    SetUploadEntryStatus(l_entry, "aborted");
    StartNewUploads();
}

// ---------------------------------------------------------------------------------------------
// Speed limit

int TransferQueueManager::GetUploadSpeed()
{
    // Upload threads call this once per block while the event-loop thread may be changing the
    // limit.
    const std::lock_guard<std::mutex> l_lock(m_mutex);
    return m_uploadSpeedLimit;
}

void TransferQueueManager::DetermineUploadSpeedLimit()
{
    // With "upload_speed_limit" 500 and "upload_speed_limit_enabled" "yes" the limit is 500 KiB/s;
    // a value of 0 or below, or any setting other than "yes", gives 0, meaning no limit; a value
    // above INT_MAX is clamped to it.
    const long long l_limit = GetNumberSetting("upload_speed_limit", 0);
    const bool l_enabled = SettingIs("upload_speed_limit_enabled", "yes");
    // One upload runs at a time, so it gets the whole limit.
    const std::lock_guard<std::mutex> l_lock(m_mutex);
    m_uploadSpeedLimit = l_limit > 0 && l_enabled
        ? static_cast<int>(std::min<long long>(l_limit, std::numeric_limits<int>::max()))
        : 0;
}

void TransferQueueManager::SetUploadSpeedLimit(int i_kibPerSecond)
{
    // The setting is saved first, then the effective limit is worked out again from both settings.
    SetSetting("upload_speed_limit", i_kibPerSecond);
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::EnableUploadSpeedLimit(bool i_enabled)
{
    SetSetting("upload_speed_limit_enabled", i_enabled ? "yes" : "no");
    DetermineUploadSpeedLimit();
}
