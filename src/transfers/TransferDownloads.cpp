// The download queue: adding, statuses, re-queueing, place in line, the uploader's transfer
// request, peer notices, loading, and the downloading side of file connections.
#include "transfers/TransferQueueManager.h"

#include "transfers/TransferQueuePrivate.h"

#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/Log.h"
#include "stream/MessageFields.h"
#include "stream/Utils.h"
#include "transfers/DownloadThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <list>

using namespace TransferQueuePrivate;

namespace {

std::string UserOf(ItemPtr i_entry)
{
    return i_entry.HasItem("user").AsString();
}

std::string StatusOf(ItemPtr i_entry)
{
    return i_entry.HasItem("download_entry_status").AsString();
}

// As the uploader names the file: remote folder + "\" + file name.
std::string RemotePathOf(ItemPtr i_entry)
{
    return i_entry.HasItem("remote_folder").AsString() + "\\"
        + i_entry.HasItem("file_name").AsString();
}

long long ExpectedSizeOf(ItemPtr i_entry)
{
    return i_entry.HasItem("file_size").AsInt64();
}

// One path component named by another user, made harmless: it can neither climb out of nor
// reach below the folder it is put in.
std::string SafeComponent(std::string i_name)
{
    // Empty, "." and ".." become "_" so they cannot name the folder itself or its parent. Each
    // separator or NUL inside becomes "_", so "a/../b" turns into the single component "a_.._b".
    if (i_name.empty() || i_name == "." || i_name == "..") {
        return "_";
    }
    for (char& l_character : i_name) {
        if (l_character == '/' || l_character == '\\' || l_character == '\0') {
            l_character = '_';
        }
    }
    return i_name;
}

// Target paths are built with "\" as remote paths are; the file system wants "/".
QString LocalPath(const QString& i_path)
{
    return QString(i_path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

std::list<Item*> InQueueOrder(const ItemSet& i_entries)
{
    return i_entries.SortNumericBy("download_order", true);
}

ItemSet EntriesWithStatus(const char* ip_status)
{
    return ItemPtr(T("download_entry_status")->HasItem(ip_status)).GetItems("download_entry");
}

bool IsOnline(ItemPtr i_user)
{
    // A missing user counts as offline.
    return !i_user.IsNull() && i_user.IsConnected("is_online");
}

// A running download's objects are all connected before its thread item, so an entry with a
// thread holds every object a release takes down, and one without holds none.
bool HoldsTransfer(ItemPtr i_entry)
{
    return !i_entry.HasItem("download_thread").IsNull();
}

void CloseAndDrop(QTcpSocket* ip_socket)
{
    // disconnect() with no arguments removes every connection from the socket's signals, so a
    // socket that is closing cannot reach any slot before deleteLater removes it.
    ip_socket->disconnect();
    ip_socket->close();
    ip_socket->deleteLater();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Entries

void TransferQueueManager::AddDownload(const std::string& i_user, const std::string& i_fileName,
    const std::string& i_remoteFolder, long long i_size)
{
    // A second add with the same user, file name and remote folder does nothing, and the existing
    // entry keeps its order and status.
    if (GetDownloadEntry(i_user, i_fileName, i_remoteFolder)) {
        return;
    }
    // The keys and the order number are all connected before any status is set, so the completion
    // check below can build the target path.
    ItemPtr l_entry = T("download_entry")->NewItem();
    ItemPtr l_user = T("user")->GetItem(i_user);
    l_entry.Connect(l_user);
    l_entry.Connect(T("file_name")->GetItem(i_fileName));
    l_entry.Connect(T("remote_folder")->GetItem(i_remoteFolder));
    l_entry.Connect(T("file_size")->GetItem(Value(i_size)));

    // Each new entry takes the next number from the stored counter, so entries get increasing
    // numbers in the order they are added.
    l_entry.Connect(T("download_order")->GetItem(Value(TakeTransferOrder())));

    if (gp_server) {
        gp_server->TrackUser(i_user);
    }
    // A file of the expected size already in the complete folder marks the entry done without
    // contacting the uploader.
    if (DoesDownloadItemCompleteFilenameExist(l_entry)) {
        SetDownloadEntryStatus(l_entry, "complete");
        return;
    }
    SetDownloadEntryStatus(l_entry, "queued");
    // Nothing is sent to an offline user; the entry waits as queued until OnUserOnline or the
    // periodic checks send it.
    if (IsOnline(l_user)) {
        if (peerMessenger) {
            peerMessenger->QueueDownload(i_user, RemotePathOf(l_entry));
        }
        RequestDownloadPlaceInLine(l_entry);
    }
}

void TransferQueueManager::RemoveDownload(ItemPtr i_entry)
{
    if (i_entry.IsNull()) {
        return;
    }
    // Only an entry with a thread has transfer objects, so only such an entry is released before
    // it is removed.
    if (HoldsTransfer(i_entry)) {
        ReleaseTransfer(i_entry, kDownloadKinds);
    }
    i_entry.Remove();
}

Item* TransferQueueManager::GetDownloadEntry(
    const std::string& i_user, const std::string& i_fileName, const std::string& i_remoteFolder)
{
    // Unlike FindDownloadEntry, this calls GetItem rather than HasItem for each key and has no
    // early return for a missing key.
    const ItemSet l_entries
        = d.GetItemSubset({T("user")->GetItem(i_user), T("file_name")->GetItem(i_fileName),
                              T("remote_folder")->GetItem(i_remoteFolder)},
            "download_entry");
    // When several entries share the three keys, only the first is returned.
    return l_entries.empty() ? nullptr : l_entries.front();
}

Item* TransferQueueManager::FindDownloadEntry(const std::string& i_user,
    const std::string& i_fileName, const std::string& i_remoteFolder) const
{
    ItemPtr l_user = T("user")->HasItem(i_user);
    ItemPtr l_name = T("file_name")->HasItem(i_fileName);
    ItemPtr l_folder = T("remote_folder")->HasItem(i_remoteFolder);
    // If any of the three keys does not exist, no entry can match, so the subset search is
    // skipped.
    if (l_user.IsNull() || l_name.IsNull() || l_folder.IsNull()) {
        return nullptr;
    }
    const ItemSet l_entries = d.GetItemSubset({l_user, l_name, l_folder}, "download_entry");
    return l_entries.empty() ? nullptr : l_entries.front();
}

void TransferQueueManager::SetDownloadEntryStatus(ItemPtr i_entry, const std::string& i_status)
{
    ItemPtr l_old = i_entry.HasItem("download_entry_status");
    // Whether the old status was active has to be read before the new status is connected.
    const bool l_wasActive = !l_old.IsNull() && l_old.IsConnected("is_active");
    ItemPtr l_status = i_entry.Connect(T("download_entry_status")->GetItem(i_status));
    // A release happens only when the status changes from active to inactive while a thread is
    // attached; a change between two active statuses, or between two inactive ones, leaves the
    // transfer running.
    if (l_wasActive && !l_status.IsConnected("is_active") && HoldsTransfer(i_entry)) {
        // The thread stops before its socket and file go.
        ReleaseTransfer(i_entry, kDownloadKinds);
    }
}

// ---------------------------------------------------------------------------------------------
// Queueing

void TransferQueueManager::QueueDownloadIfUserOnline(ItemPtr i_entry)
{
    const std::string l_path = RemotePathOf(i_entry);
    const std::string l_status = StatusOf(i_entry);
    // An entry in "local error" is not re-queued; that status is set when the file here could not
    // be opened, was longer than expected or could not be moved.
    if (l_status == "local error") {
        Log(TransfersCategory(), 1,
            QStringLiteral("Download status %1, not re-queueing %2")
                .arg(Text(l_status), Text(l_path)));
        return;
    }
    ItemPtr l_user = i_entry.HasItem("user");
    if (!IsOnline(l_user)) {
        Log(TransfersCategory(), 1,
            QStringLiteral("User %1 offline, not re-queueing %2")
                .arg(Text(l_user.AsString()), Text(l_path)));
        return;
    }
    Log(TransfersCategory(), 1,
        QStringLiteral("User %1 appears to still be online, re-queueing %2")
            .arg(Text(l_user.AsString()), Text(l_path)));
    // Only the queue message is sent here; unlike OnUserOnline, no place-in-line request follows
    // it.
    if (peerMessenger) {
        peerMessenger->QueueDownload(l_user.AsString(), l_path);
    }
}

void TransferQueueManager::OnUserOnline(Item* ip_user)
{
    ItemPtr l_user(ip_user);
    // Nothing is logged for a user without downloads, but uploads are still started below.
    const ItemSet l_entries = l_user.GetItems("download_entry");
    if (!l_entries.empty()) {
        Log(TransfersCategory(), 1,
            QStringLiteral("User %1 went online, processing pending downloads")
                .arg(Text(l_user.AsString())));
    }
    // Entries are walked in download order, so their requests are sent in the order the entries
    // were numbered.
    for (Item* lp_entry : InQueueOrder(l_entries)) {
        const std::string l_status = StatusOf(lp_entry);
        // A running transfer is left alone: the user is already reached.
        if (l_status == "complete" || l_status == "denied" || l_status == "downloading") {
            continue;
        }
        // A file of the expected size already in the complete folder marks the entry complete
        // instead of requesting it again.
        if (DoesDownloadItemCompleteFilenameExist(lp_entry)) {
            SetDownloadEntryStatus(lp_entry, "complete");
            continue;
        }
        if (peerMessenger) {
            peerMessenger->QueueDownload(l_user.AsString(), RemotePathOf(lp_entry));
        }
        RequestDownloadPlaceInLine(lp_entry);
        Log(TransfersCategory(), 2,
            QStringLiteral("Queueing %1")
                .arg(Text(ItemPtr(lp_entry).HasItem("file_name").AsString())));
    }
    // Uploads are started after every user-online event, even when there were no downloads to
    // queue.
    StartNewUploads();
}

void TransferQueueManager::PeriodicCheck()
{
    // Nothing is re-queued while any download is running.
    if (!EntriesWithStatus("downloading").empty()) {
        return;
    }
    // Aborted and queued entries both count as inactive; only those whose user is online are kept,
    // and the log line is written only when at least one remains.
    ItemSet l_inactive = EntriesWithStatus("aborted");
    l_inactive.Add(EntriesWithStatus("queued"));
    ItemSet l_online;
    for (Item* lp_entry : l_inactive) {
        if (IsOnline(ItemPtr(lp_entry).HasItem("user"))) {
            l_online.insert(lp_entry);
        }
    }
    if (l_online.empty()) {
        return;
    }
    Log(TransfersCategory(), 1,
        QStringLiteral("Not currently downloading anything, re-queueing inactive downloads"));
    for (Item* lp_entry : InQueueOrder(l_online)) {
        QueueDownloadIfUserOnline(lp_entry);
    }
}

bool TransferQueueManager::IsActivelyDownloadingFromUser(const std::string& i_user) const
{
    ItemPtr l_user = T("user")->HasItem(i_user);
    // False for an unknown user name as well as for a user with no running download.
    return !l_user.IsNull()
        && !l_user.GetItems("download_entry")
                .Connected("download_entry_status", "downloading")
                .empty();
}

// ---------------------------------------------------------------------------------------------
// Place in line

void TransferQueueManager::RequestDownloadPlaceInLine(ItemPtr i_entry)
{
    const std::string l_user = UserOf(i_entry);
    Log(TransfersCategory(), 1,
        QStringLiteral("Requesting place in line for download of %1 from %2")
            .arg(Text(i_entry.HasItem("file_name").AsString()), Text(l_user)));
    if (peerMessenger) {
        // The request carries the remote path in the uploader's form, the folder and the file name
        // joined by a backslash.
        MemStream l_message
            = Message(PeerMessenger::PM_UPLOAD_PLACE_IN_LINE_REQUEST, RemotePathOf(i_entry));
        peerMessenger->SendMessage(l_user, l_message);
    }
}

void TransferQueueManager::RequestUserDownloadsPlaceInLine(const std::string& i_user)
{
    ItemPtr l_user = T("user")->HasItem(i_user);
    // Only queued entries are asked about; entries in any other status get no request.
    const ItemSet l_queued
        = l_user.GetItems("download_entry").Connected("download_entry_status", "queued");
    for (Item* lp_entry : InQueueOrder(l_queued)) {
        RequestDownloadPlaceInLine(lp_entry);
    }
}

void TransferQueueManager::OnDownloadPlaceInLine(
    std::string i_user, std::string i_file, int i_place)
{
    // The uploader's path is split at its last separator back into the key values:
    // "music\band\song.mp3" gives the file "song.mp3" and the folder "music\band".
    ItemPtr l_entry = FindDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (!l_entry.IsNull()) {
        // A reply for an unknown entry is dropped.
        l_entry.Connect(T("place_in_line")->GetItem(Value(i_place)));
    }
}

void TransferQueueManager::DownloadsEveryHalfMinute()
{
    ItemSet l_users;
    // Each online user with at least one queued entry is collected once, however many entries they
    // have.
    for (Item* lp_entry : EntriesWithStatus("queued")) {
        ItemPtr l_user = ItemPtr(lp_entry).HasItem("user");
        if (IsOnline(l_user)) {
            l_users.insert(l_user);
        }
    }
    for (Item* lp_user : l_users) {
        const std::string l_name = lp_user->AsString();
        // Users we are already downloading from get no place-in-line request.
        if (IsActivelyDownloadingFromUser(l_name)) {
            continue;
        }
        ItemPtr l_lastRequest = ItemPtr(lp_user).HasItem("last_place_in_line_request_time");
        // Requests go to each user at most once per PlaceInLineIntervalMs; a user with no stored
        // time is always asked.
        if (!l_lastRequest.IsNull()
            && MillisecondsSince(l_lastRequest.AsString()) < PlaceInLineIntervalMs) {
            continue;
        }
        RequestUserDownloadsPlaceInLine(l_name);
        // The time is stored as text and read back through MillisecondsSince on the next pass.
        lp_user->Connect(
            T("last_place_in_line_request_time")->GetItem(Now().toString(Qt::TextDate).toUtf8()));
    }
}

// ---------------------------------------------------------------------------------------------
// The uploader's messages

void TransferQueueManager::OnFileTransferRequest(
    std::string i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize)
{
    // Direction 0 is logged and ignored; any direction other than 0 or 1 is dropped without a log
    // line.
    if (i_direction == 0) {
        Log(TransfersCategory(), 1,
            QStringLiteral(
                "Received download request from %1 for file %2, currently not processing")
                .arg(Text(i_user), Text(i_file)));
        return;
    }
    if (i_direction != 1) {
        return;
    }
    Log(TransfersCategory(), 1,
        QStringLiteral("Received upload request from %1 for file %2, req %3")
            .arg(Text(i_user), Text(i_file))
            .arg(i_req));
    ItemPtr l_entry = FindDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    // A request for a file with no entry here is denied with the reason "Cancelled".
    if (l_entry.IsNull()) {
        Log(TransfersCategory(), 2, QStringLiteral("Denied, Cancelled"));
        if (peerMessenger) {
            peerMessenger->DenyTransferRequest(i_user, i_req, "Cancelled");
        }
        return;
    }
    // A finished entry is denied with "Complete", so the file is not sent again.
    if (StatusOf(l_entry) == "complete") {
        Log(TransfersCategory(), 1, QStringLiteral("Denied, Complete"));
        if (peerMessenger) {
            peerMessenger->DenyTransferRequest(i_user, i_req, "Complete");
        }
        return;
    }
    // A token names one transfer of this user: an older entry that held it loses it.
    ItemPtr l_token = T("remote_transfer_req")->GetItem(Value(i_req));
    for (Item* lp_other : l_token.GetItems("download_entry")) {
        // Only entries of the same user lose the token, because another user's request can carry
        // the same number.
        if (lp_other != l_entry.Get() && UserOf(lp_other) == i_user) {
            l_token.Disconnect(lp_other);
        }
    }
    l_entry.Connect(l_token);
    // A request for a running download restarts it. Setting "aborted" goes through
    // SetDownloadEntryStatus, which releases the running thread when the change leaves the active
    // statuses, and the new file connection then starts over.
    if (StatusOf(l_entry) == "downloading") {
        Log(TransfersCategory(), 1,
            QStringLiteral("Transfer is already downloading, cancelling..."));
        SetDownloadEntryStatus(l_entry, "aborted");
    }
    const long long l_expected = ExpectedSizeOf(l_entry);
    // A negative size means the uploader gave none. A different size replaces the expected one,
    // which later bounds the download, decides when it is complete and decides whether a finished
    // file matches.
    if (i_fileSize >= 0 && i_fileSize != l_expected) {
        Log(TransfersCategory(), 2,
            QStringLiteral("File size %1 differs from the expected %2, using it")
                .arg(i_fileSize)
                .arg(l_expected));
        l_entry.Connect(T("file_size")->GetItem(Value(static_cast<long long>(i_fileSize))));
    }
    if (peerMessenger) {
        peerMessenger->AcceptTransferRequest(i_user, i_req, false, 0);
    }
    Log(TransfersCategory(), 2, QStringLiteral("Accepted"));
}

void TransferQueueManager::OnUploadFailedNotification(std::string i_user, std::string i_file)
{
    Log(TransfersCategory(), 1,
        QStringLiteral("Received peer notification from %1 that upload of %2 failed")
            .arg(Text(i_user), Text(i_file)));
    ItemPtr l_entry = FindDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_entry.IsNull()) {
        Log(TransfersCategory(), 1, QStringLiteral("Download not found."));
        return;
    }
    Log(TransfersCategory(), 1, QStringLiteral("Download found!"));
    // A failed upload is asked for again only when the status is not "local error" and the user is
    // online.
    QueueDownloadIfUserOnline(l_entry);
}

void TransferQueueManager::OnUploadDeniedNotification(
    std::string i_user, std::string i_file, std::string i_reason)
{
    Log(TransfersCategory(), 1,
        QStringLiteral(
            "Received peer notification from %1 that upload of %2 was denied, reason: %3")
            .arg(Text(i_user), Text(i_file), Text(i_reason)));
    ItemPtr l_entry = FindDownloadEntry(i_user, GetFileName(i_file), GetFolder(i_file));
    if (l_entry.IsNull()) {
        Log(TransfersCategory(), 1, QStringLiteral("Download not found."));
        return;
    }
    Log(TransfersCategory(), 1, QStringLiteral("Download found, marking as denied."));
    // OnUserOnline skips denied entries, so this entry is not requested again when the user
    // returns.
    SetDownloadEntryStatus(l_entry, "denied");
}

// ---------------------------------------------------------------------------------------------
// Loading

void TransferQueueManager::DownloadsLoaded()
{
    // The queued status is looked up once and reused for every entry below.
    ItemPtr l_queued = T("download_entry_status")->GetItem("queued");
    // A damaged data file can leave the counter behind the saved entries; a number handed out
    // again would take its place in the queue from the entry holding it.
    const std::list<Item*> l_ordered = InQueueOrder(g("download_entry"));
    if (!l_ordered.empty()) {
        // With a last order of 41 and a counter of 30, the counter becomes 42; a counter of 50 is
        // left as it is.
        const long long l_last = ItemPtr(l_ordered.back()).HasItem("download_order").AsInt64();
        if (GetNumberSetting("transfer_order_counter", 1) <= l_last) {
            SetSetting("transfer_order_counter", Value(l_last + 1));
        }
    }
    for (Item* lp_entry : g("download_entry")) {
        ItemPtr l_entry(lp_entry);
        // A damaged data file can leave an entry without the user or the file it names.
        if (l_entry.HasItem("user").IsNull() || l_entry.HasItem("file_name").IsNull()) {
            Log(TransfersCategory(), 1,
                QStringLiteral("A saved download without its user or file name was dropped."));
            l_entry.Remove();
            continue;
        }
        // Without an order it would be left out of the queue and never be tried.
        if (l_entry.HasItem("download_order").IsNull()) {
            l_entry.Connect(T("download_order")->GetItem(Value(TakeTransferOrder())));
        }
        // Every entry that is not complete, whatever status it was saved with, is connected to the
        // queued status.
        if (StatusOf(l_entry) != "complete") {
            l_entry.Connect(l_queued);
        }
        if (gp_server && !l_entry.HasItem("user").IsNull()) {
            gp_server->TrackUser(UserOf(l_entry));
        }
    }
}

long long TransferQueueManager::TakeTransferOrder()
{
    // Returns the stored value and saves the next one, so numbering starts at 1 and each call gets
    // a new number.
    const long long l_order = GetNumberSetting("transfer_order_counter", 1);
    SetSetting("transfer_order_counter", Value(l_order + 1));
    return l_order;
}

// ---------------------------------------------------------------------------------------------
// Target paths

QString TransferQueueManager::GetDownloadTargetFolder(ItemPtr i_entry, bool i_complete) const
{
    // The layout is the download folder, then "downloading" or "complete", then the last component
    // of the remote folder: remote "music\band" puts files under the download folder's
    // "complete\band".
    QString l_folder = QString::fromUtf8(GetSetting("download_folder").c_str())
        + (i_complete ? QStringLiteral("\\complete") : QStringLiteral("\\downloading"));
    const std::string l_remoteFolder = i_entry.HasItem("remote_folder").AsString();
    if (!l_remoteFolder.empty()) {
        // Only the last remote component is used, and it passes through SafeComponent, so a remote
        // folder of ".." becomes "_" and cannot climb out.
        l_folder += QLatin1Char('\\') + Text(SafeComponent(GetFileName(l_remoteFolder)));
    }
    return l_folder;
}

QString TransferQueueManager::GetDownloadTargetPath(ItemPtr i_entry, bool i_complete) const
{
    return GetDownloadTargetFolder(i_entry, i_complete) + QLatin1Char('\\')
        + Text(SafeComponent(i_entry.HasItem("file_name").AsString()));
}

bool TransferQueueManager::DoesDownloadItemCompleteFilenameExist(ItemPtr i_entry) const
{
    // A file of another size under that name is some other file.
    const QFileInfo l_file(LocalPath(GetDownloadTargetPath(i_entry, true)));
    return l_file.isFile() && l_file.size() == ExpectedSizeOf(i_entry);
}

void TransferQueueManager::RemoveDownloadDownloadingFolderIfAppropriate(ItemPtr i_entry)
{
    // Any entry with the same remote folder that is not complete keeps the downloading folder.
    const ItemSet l_sameFolder = i_entry.HasItem("remote_folder").GetItems("download_entry");
    for (Item* lp_entry : l_sameFolder) {
        if (StatusOf(lp_entry) != "complete") {
            return;
        }
    }
    // Removes only an empty folder.
    QDir().rmdir(LocalPath(GetDownloadTargetFolder(i_entry, false)));
}

// ---------------------------------------------------------------------------------------------
// File connections

void TransferQueueManager::OnFileConnection(
    std::string i_user, QTcpSocket* ip_socket, uint i_requestID)
{
    Log(TransfersCategory(), 1,
        QStringLiteral("File connection created by user %1 for req %2")
            .arg(Text(i_user))
            .arg(i_requestID));
    ItemPtr l_user = T("user")->HasItem(i_user);
    // A connection is matched by user and request token together; a missing user or token means no
    // entry matches.
    ItemPtr l_token = T("remote_transfer_req")->HasItem(Value(i_requestID));
    const ItemSet l_entries = (l_user.IsNull() || l_token.IsNull())
        ? ItemSet()
        : d.GetItemSubset({l_user, l_token}, "download_entry");
    if (l_entries.empty()) {
        CloseAndDrop(ip_socket);
        Log(TransfersCategory(), 2, QStringLiteral("Download not found, aborting"));
        return;
    }
    ItemPtr l_entry = l_entries.front();

    // Two downloads writing one file would spoil it: the one already running keeps it.
    const QString l_path = QDir::cleanPath(LocalPath(GetDownloadTargetPath(l_entry, false)));
    for (Item* lp_running : EntriesWithStatus("downloading")) {
        if (QDir::cleanPath(LocalPath(GetDownloadTargetPath(lp_running, false))) == l_path) {
            CloseAndDrop(ip_socket);
            // If the running match is this same entry, it keeps downloading and only the new
            // connection is dropped; a different entry with the same target goes back to queued.
            if (lp_running != l_entry.Get()) {
                SetDownloadEntryStatus(l_entry, "queued");
            }
            Log(TransfersCategory(), 2,
                QStringLiteral("File %1 is already being downloaded, aborting").arg(l_path));
            return;
        }
    }

    // The downloading folder and any missing parents are created before the file is opened.
    QDir().mkpath(LocalPath(GetDownloadTargetFolder(l_entry, false)));
    QFile* lp_file = new QFile(l_path);
    // Unbuffered, so a failing write (a full disk) fails the block that made it.
    if (!lp_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        // The entry becomes "local error", which QueueDownloadIfUserOnline never re-queues, and
        // the socket is dropped.
        SetDownloadEntryStatus(l_entry, "local error");
        delete lp_file;
        CloseAndDrop(ip_socket);
        Log(TransfersCategory(), 2, QStringLiteral("Could not open file, aborting"));
        return;
    }
    // Append mode keeps any partial file, and its length becomes the resume offset; a new file
    // starts at 0.
    const qint64 l_offset = lp_file->size();
    const long long l_size = ExpectedSizeOf(l_entry);
    // A partial file longer than the expected size cannot be resumed; one of exactly that size
    // starts a thread that completes at once without reading.
    if (l_offset > l_size) {
        SetDownloadEntryStatus(l_entry, "local error");
        delete lp_file;
        CloseAndDrop(ip_socket);
        Log(TransfersCategory(), 2,
            QStringLiteral("Partial file of %1 bytes is longer than the expected %2, aborting")
                .arg(l_offset)
                .arg(l_size));
        return;
    }
    char l_offsetBytes[8];
    // The offset goes to the uploader as 8 little-endian bytes: 1000 is sent as e8 03 followed by
    // six zero bytes.
    qToLittleEndian<qint64>(l_offset, l_offsetBytes);
    ip_socket->write(l_offsetBytes, sizeof l_offsetBytes);
    ip_socket->flush();

    // The socket, file and write position are connected before the thread item, which
    // HoldsTransfer relies on.
    l_entry.Connect(T("download_socket")->GetItem(Value(ip_socket)));
    l_entry.Connect(T("download_file")->GetItem(Value(lp_file)));
    l_entry.Connect(T("write_position")->GetItem(Value(new qint64(l_offset))));
    SetDownloadEntryStatus(l_entry, "downloading");
    ConnectProgressItems(l_entry);

    // The socket's existing signal connections are removed before it changes threads.
    ip_socket->disconnect();
    DownloadThread* lp_thread
        = new DownloadThread(ip_socket, lp_file, l_size, l_offset, m_transferTimeoutMs);
    // Qt cannot move an object that has a parent to another thread, so the parent is cleared
    // first.
    ip_socket->setParent(nullptr);
    ip_socket->moveToThread(lp_thread);
    l_entry.Connect(T("download_thread")->GetItem(Value(lp_thread)));
    // The thread emits these signals from its own thread, so each one arrives as a queued call in
    // this object's thread.
    connect(lp_thread, &DownloadThread::DownloadProgress, this,
        &TransferQueueManager::OnDownloadProgress);
    connect(lp_thread, &DownloadThread::DownloadComplete, this,
        &TransferQueueManager::OnDownloadComplete);
    connect(
        lp_thread, &DownloadThread::DownloadError, this, &TransferQueueManager::OnDownloadError);
    lp_thread->start(QThread::InheritPriority);
    Log(TransfersCategory(), 2, QStringLiteral("Downloading"));
}

void TransferQueueManager::OnDownloadProgress(qint64 i_offset, int i_bytesPerSecond)
{
    // A null entry means there is nothing to report, and no signal is emitted.
    ItemPtr l_entry = StoreProgress(kDownloadKinds, "download_entry", i_offset, i_bytesPerSecond);
    if (!l_entry.IsNull()) {
        emit DownloadProgressed(l_entry);
    }
}

void TransferQueueManager::OnDownloadComplete()
{
    // With no entry holding the sender, the signal is ignored.
    ItemPtr l_entry = EntryOfSender("download_thread", "download_entry");
    if (l_entry.IsNull()) {
        return;
    }
    // The file is closed before it moves; the status waits for the move's outcome.
    ReleaseTransfer(l_entry, kDownloadKinds);
    // The source and target paths differ only in the downloading or complete folder.
    const QString l_from = LocalPath(GetDownloadTargetPath(l_entry, false));
    const QString l_to = LocalPath(GetDownloadTargetPath(l_entry, true));
    const QString l_folder = LocalPath(GetDownloadTargetFolder(l_entry, true));
    QString l_failure;
    QFile l_file(l_from);
    // The checks run in order: the folder, an existing file at the target, then the rename itself,
    // so an existing file is never overwritten.
    if (!QDir().mkpath(l_folder)) {
        l_failure = QStringLiteral("could not create folder %1").arg(l_folder);
    } else if (QFileInfo::exists(l_to)) {
        l_failure = QStringLiteral("a file of that name is already there");
    } else if (!l_file.rename(l_to)) {
        l_failure = l_file.errorString();
    }
    if (!l_failure.isEmpty()) {
        // The downloaded bytes stay where they are, so nothing is lost.
        Log(TransfersCategory(), 1,
            QStringLiteral("Could not move %1 to %2: %3, keeping it").arg(l_from, l_to, l_failure));
        SetDownloadEntryStatus(l_entry, "local error");
        return;
    }
    // Only after a successful move does the entry become complete and its downloading folder get
    // removed, once no unfinished entry still needs it.
    SetDownloadEntryStatus(l_entry, "complete");
    RemoveDownloadDownloadingFolderIfAppropriate(l_entry);
}

void TransferQueueManager::OnDownloadError()
{
    ItemPtr l_entry = EntryOfSender("download_thread", "download_entry");
    if (l_entry.IsNull()) {
        return;
    }
    // The partial file stays, so the next attempt resumes from its length.
    SetDownloadEntryStatus(l_entry, "aborted");
}
