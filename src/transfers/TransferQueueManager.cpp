// The transfer manager's schema, settings, object items and what downloads and uploads share.
#include "transfers/TransferQueueManager.h"

#include "transfers/TransferQueuePrivate.h"

#include "peer/PeerMessenger.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/Log.h"
#include "stream/TimerManager.h"
#include "transfers/TransferThread.h"

#include <QDir>
#include <QFile>

using namespace TransferQueuePrivate;

// Defines the item-graph schema for download and upload queues, the types that are persisted,
// default settings, and the hookup of peer-messenger signals and timers to the manager's handlers.
// The constructor publishes the object through the global pointer and registers it with the data
// saver, whose load completion calls DataLoaded. A running transfer keeps its thread, file, socket
// and heap-allocated counters as values of items connected to its entry. ReleaseTransfer tears
// these down in a fixed order, and the removal handlers registered in CreateData free each counter
// when its item is removed. Progress signals from a thread are matched back to their entry through
// the sender's address.
TransferQueueManager* transferQueueManager = nullptr;

// These are the names of the thread, socket, file and position types for downloads.
// ReleaseTransfer and StoreProgress take such a set, so one body of code serves both directions.
const TransferQueueManager::TransferKinds TransferQueueManager::kDownloadKinds
    = {"download_thread", "download_socket", "download_file", "write_position"};
const TransferQueueManager::TransferKinds TransferQueueManager::kUploadKinds
    = {"upload_thread", "upload_socket", "upload_file", "read_position"};

namespace {

// A relates to B: how many A items one B item may have, and how many B items one A item may.
void Relate(const char* ip_a, const char* ip_b, OneOrMany i_aPerB, OneOrMany i_bPerA)
{
    // For example, Relate("download_entry", "user", Many, One) lets one user have many download
    // entries, and gives each entry one user.
    T(ip_a)->RelateToType(T(ip_b), i_aPerB, i_bPerA, false);
}

// The items whose values are objects of the progress a running transfer reports.
const char* const kProgressTypes[] = {"last_receipt_time", "last_speed_measurement_time",
    "bytes_per_second", "bytes_since_last_receipt"};

} // namespace

TransferQueueManager::TransferQueueManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    // The global is set before the schema is built and the signals are connected, so code reached
    // through them can already find the manager.
    transferQueueManager = this;
    // The types must exist before any connected signal or timer can deliver work that looks them
    // up.
    CreateData();
    ConnectSignals();
    if (dataSaver) {
        dataSaver->m_dataLoadedHandlers.insert(this);
    }
    if (sharedFoldersManager) {
        // The shared folders manager gets this object here and gets nullptr back in the
        // destructor, so it does not keep the pointer after this object is gone.
        sharedFoldersManager->SetUploadQueueState(this);
    }
}

TransferQueueManager::~TransferQueueManager()
{
    if (sharedFoldersManager) {
        sharedFoldersManager->SetUploadQueueState(nullptr);
    }
    if (dataSaver) {
        dataSaver->m_dataLoadedHandlers.erase(this);
    }
    // Every thread is told first, so they all stop at once; then each is waited for.
    for (const char* lp_type : {"download_thread", "upload_thread"}) {
        for (Item* lp_thread : g(lp_type)) {
            // This only asks each thread to stop. The wait happens per entry in ReleaseTransfer,
            // so the threads wind down in parallel rather than one after another.
            lp_thread->AsPointer<TransferThread>()->SignalExit();
        }
    }
    // Entries without a thread may hold objects too (an upload's open file while connecting).
    for (Item* lp_entry : g("download_entry")) {
        ReleaseTransfer(lp_entry, kDownloadKinds);
    }
    for (Item* lp_entry : g("upload_entry")) {
        ReleaseTransfer(lp_entry, kUploadKinds);
    }
    // If another manager has since taken the global, it is left as it is.
    if (transferQueueManager == this) {
        transferQueueManager = nullptr;
    }
}

void TransferQueueManager::CreateData()
{
    // The two flags go straight to NewType as its second and third arguments.
    struct TypeInfo
    {
        const char* mp_name;
        bool m_isRoot;
        bool m_isNull;
    };
    const TypeInfo l_types[] = {
        {"download_entry", true, true},
        {"file_name", false, false},
        {"remote_folder", false, false},
        {"file_size", false, false},
        {"download_folder", false, false},
        {"transfer_req", false, false},
        {"remote_transfer_req", false, false},
        {"download_socket", true, false},
        {"download_file", true, false},
        {"write_position", false, false},
        {"download_entry_status", false, false},
        {"download_order", false, false},
        {"upload_socket", true, false},
        {"upload_file", true, false},
        {"read_position", false, false},
        {"upload_entry_status", true, false},
        {"upload_order", false, false},
        {"is_active", false, true},
        {"last_receipt_time", false, false},
        {"last_speed_measurement_time", false, false},
        {"bytes_per_second", false, false},
        {"bytes_since_last_receipt", false, false},
        {"place_in_line", false, false},
        {"last_place_in_line_request_time", false, false},
        {"download_thread", true, false},
        {"upload_entry", true, true},
        {"filename_as_requested", false, false},
        {"upload_start_time", false, false},
        {"bytes_uploaded", false, false},
        {"last_status_change_time", false, false},
        {"upload_thread", true, false},
    };
    for (const TypeInfo& l_type : l_types) {
        // Every type gets true as the last NewType argument.
        d.NewType(l_type.mp_name, l_type.m_isRoot, l_type.m_isNull, true);
    }

    Relate("download_entry", "user", Many, One);
    Relate("download_entry", "file_name", Many, One);
    Relate("download_entry", "remote_folder", Many, One);
    Relate("download_entry", "file_size", Many, One);
    Relate("download_entry", "download_folder", Many, One);
    // transfer_req is one-to-one with both download_entry and upload_entry, so a request item
    // identifies exactly one entry of either kind.
    Relate("download_entry", "transfer_req", One, One);
    Relate("download_entry", "remote_transfer_req", Many, One);
    Relate("download_entry", "download_socket", One, One);
    Relate("download_entry", "download_thread", One, One);
    Relate("download_entry", "download_file", One, One);
    Relate("download_entry", "write_position", Many, One);
    Relate("download_entry", "download_entry_status", Many, One);
    Relate("download_entry", "download_order", One, One);
    // The progress values are one-to-one with an entry. ConnectProgressItems therefore makes fresh
    // value items for each entry instead of sharing them.
    Relate("download_entry", "last_receipt_time", One, One);
    Relate("download_entry", "last_speed_measurement_time", One, One);
    Relate("download_entry", "bytes_per_second", One, One);
    Relate("download_entry", "bytes_since_last_receipt", One, One);
    Relate("download_entry", "place_in_line", Many, One);
    Relate("download_entry_status", "is_active", Many, One);
    Relate("user", "last_place_in_line_request_time", Many, One);
    Relate("upload_entry", "user", Many, One);
    Relate("upload_entry", "shared_file", Many, One);
    Relate("upload_entry", "upload_socket", One, One);
    Relate("upload_entry", "upload_file", One, One);
    Relate("upload_entry", "read_position", Many, One);
    Relate("upload_entry", "upload_entry_status", Many, One);
    Relate("upload_entry", "upload_order", One, One);
    Relate("upload_entry", "transfer_req", One, One);
    Relate("upload_entry_status", "is_active", Many, One);
    Relate("upload_entry", "filename_as_requested", Many, One);
    Relate("upload_entry", "upload_start_time", Many, One);
    Relate("upload_entry", "bytes_uploaded", Many, One);
    Relate("upload_entry", "last_status_change_time", Many, One);
    Relate("upload_entry", "last_receipt_time", One, One);
    Relate("upload_entry", "last_speed_measurement_time", One, One);
    Relate("upload_entry", "bytes_per_second", One, One);
    Relate("upload_entry", "bytes_since_last_receipt", One, One);
    Relate("upload_entry", "upload_thread", One, One);

    if (dataSaver) {
        // Only download entries are saved as roots. Their user, names, folders, size, status and
        // order are saved by their connection to an entry. Upload entries and the thread, socket,
        // file and progress objects are not saved.
        dataSaver->m_savedTypes.insert("download_entry");
        for (const char* lp_type : {"user", "file_name", "remote_folder", "file_size",
                 "download_folder", "download_entry_status", "download_order"}) {
            dataSaver->AddSavedByConnectionType(lp_type, "download_entry");
        }
        dataSaver->m_numberTypes.insert({"file_size", "download_order"});
    }

    // Each type whose items hold a heap object gets a handler that deletes that object when the
    // item is removed. Without these handlers, the values made by ConnectProgressItems and the
    // position counters would leak when ReleaseTransfer removes their items.
    auto l_onRemoved
        = [this](const char* ip_type, void (TransferQueueManager::*ip_handler)(Item*)) {
              T(ip_type)->m_itemRemoved.Add(
                  Track(new EventHandler<TransferQueueManager, Item*>(this, ip_handler)));
          };
    l_onRemoved("write_position", &TransferQueueManager::OnWritePositionRemoved);
    // The upload's position is the same kind of counter and goes the same way.
    l_onRemoved("read_position", &TransferQueueManager::OnWritePositionRemoved);
    l_onRemoved("last_receipt_time", &TransferQueueManager::OnLastReceiptTimeRemoved);
    l_onRemoved(
        "last_speed_measurement_time", &TransferQueueManager::OnLastSpeedMeasurementTimeRemoved);
    l_onRemoved("bytes_per_second", &TransferQueueManager::OnBytesPerSecondRemoved);
    l_onRemoved("bytes_since_last_receipt", &TransferQueueManager::OnBytesSinceLastReceiptRemoved);
    l_onRemoved("bytes_uploaded", &TransferQueueManager::OnBytesUploadedRemoved);

    // A user going online: the server connects "is_online" to the user.
    PathNode* lp_user = new PathNode(&d, "user");
    new PathNode(lp_user, "is_online", NewlyConnected);
    d.AddPathEventHandler(lp_user,
        Track(new EventHandler<TransferQueueManager, Item*>(
            this, &TransferQueueManager::OnUserOnline)));

    // Defaults are written only when a setting is empty, so values the user has set survive a
    // restart.
    if (GetSettingItem("download_folder").IsNull()) {
        SetSetting(
            "download_folder", (QDir::homePath() + QStringLiteral("/Varnhold Downloads")).toUtf8());
    }
    if (GetSettingItem("transfer_order_counter").IsNull()) {
        SetSetting("transfer_order_counter", "1");
    }
    // Before loading: the saved counter, if any, replaces this.
    SetSetting("transfer_req_counter", "1");
    // Both limit settings are written only when the limit itself is unset. A missing enabled flag
    // on its own is left empty.
    if (GetSettingItem("upload_speed_limit").IsNull()) {
        SetSetting("upload_speed_limit", 0);
        SetSetting("upload_speed_limit_enabled", "no");
    }

    // A status counts as active by having an is_active item. "downloading" is the only active
    // download status, and the four listed statuses are the active upload ones.
    T("download_entry_status")->GetItem("downloading")->NewItem("is_active");
    for (const char* lp_status : {"connecting", "uploading", "requesting", "waiting for offset"}) {
        T("upload_entry_status")->GetItem(lp_status)->NewItem("is_active");
    }
}

void TransferQueueManager::ConnectSignals()
{
    // Each source is checked for null, so the manager can be built without a messenger or timer;
    // the matching handlers then never fire.
    if (peerMessenger) {
        connect(peerMessenger, &PeerMessenger::FileTransferRequested, this,
            &TransferQueueManager::OnFileTransferRequest);
        connect(peerMessenger, &PeerMessenger::FileConnectionRequested, this,
            &TransferQueueManager::OnFileConnection);
        connect(peerMessenger, &PeerMessenger::QueueUploadRequested, this,
            &TransferQueueManager::OnQueueUploadRequested);
        connect(peerMessenger, &PeerMessenger::FileConnectionAccepted, this,
            &TransferQueueManager::OnFileConnectionAccepted);
        connect(peerMessenger, &PeerMessenger::FileTransferResponse, this,
            &TransferQueueManager::OnFileTransferResponse);
        connect(peerMessenger, &PeerMessenger::UploadFailed, this,
            &TransferQueueManager::OnUploadFailedNotification);
        connect(peerMessenger, &PeerMessenger::UploadDenied, this,
            &TransferQueueManager::OnUploadDeniedNotification);
        connect(peerMessenger, &PeerMessenger::DownloadPlaceInLine, this,
            &TransferQueueManager::OnDownloadPlaceInLine);
    }
    if (timerManager) {
        connect(timerManager->GetFiveMinuteTimer(), &QTimer::timeout, this,
            &TransferQueueManager::PeriodicCheck);
        // timerManager is itself a QTimer. Its own timeout drives EveryHalfMinute, and its
        // five-minute timer drives PeriodicCheck.
        connect(timerManager, &QTimer::timeout, this, &TransferQueueManager::EveryHalfMinute);
    }
}

void TransferQueueManager::DataLoaded()
{
    // Downloads are restored before TransfersLoaded is emitted, so listeners already see them when
    // they react.
    DownloadsLoaded();
    emit TransfersLoaded();
    DetermineUploadSpeedLimit();
}

void TransferQueueManager::EveryHalfMinute()
{
    DownloadsEveryHalfMinute();
    UploadsEveryHalfMinute();
}

// ---------------------------------------------------------------------------------------------
// Running transfers

void TransferQueueManager::ReleaseTransfer(Item* ip_entry, const TransferKinds& i_kinds)
{
    // A null entry is ignored, which lets callers pass a lookup result without checking it.
    if (!ip_entry) {
        return;
    }
    ItemPtr l_entry(ip_entry);
    ItemPtr l_thread = l_entry.HasItem(i_kinds.mp_thread);
    if (!l_thread.IsNull()) {
        TransferThread* lp_thread = l_thread.AsPointer<TransferThread>();
        // The thread is stopped and waited for before the file and socket are closed, so it can no
        // longer be using them when they go.
        lp_thread->SignalExit();
        lp_thread->wait();
        l_thread.Remove();
        // Its queued signals may still be on their way: the address must not be reused before.
        lp_thread->deleteLater();
    }
    ItemPtr l_file = l_entry.HasItem(i_kinds.mp_file);
    if (!l_file.IsNull()) {
        // The thread, file and socket types have no removal handler, so each object is freed here
        // by hand after its item is removed.
        QFile* lp_file = l_file.AsPointer<QFile>();
        l_file.Remove();
        lp_file->close();
        delete lp_file;
    }
    ItemPtr l_socket = l_entry.HasItem(i_kinds.mp_socket);
    if (!l_socket.IsNull()) {
        QTcpSocket* lp_socket = l_socket.AsPointer<QTcpSocket>();
        l_socket.Remove();
        // disconnect() with no arguments cuts every connection from the socket, so late readyRead
        // or error signals cannot reach handlers for a released entry.
        lp_socket->disconnect();
        lp_socket->close();
        // deleteLater is used because the socket may still be inside one of its own signal
        // emissions.
        lp_socket->deleteLater();
    }
    // An entry that never ran, or is released twice, holds none of these.
    for (const char* lp_type : {i_kinds.mp_position, kProgressTypes[0], kProgressTypes[1],
             kProgressTypes[2], kProgressTypes[3]}) {
        ItemPtr l_object = l_entry.HasItem(lp_type);
        if (!l_object.IsNull()) {
            // The removal handlers free the counter or progress value held by each removed item.
            l_object.Remove();
        }
    }
}

void TransferQueueManager::ConnectProgressItems(Item* ip_entry)
{
    // Both times start at now and both counters at zero. The qint32 and qint64 types must match
    // the deletes in the removal handlers.
    ip_entry->Connect(T("last_receipt_time")->GetItem(Value(new QDateTime(Now()))));
    ip_entry->Connect(T("last_speed_measurement_time")->GetItem(Value(new QDateTime(Now()))));
    ip_entry->Connect(T("bytes_per_second")->GetItem(Value(new qint32(0))));
    ip_entry->Connect(T("bytes_since_last_receipt")->GetItem(Value(new qint64(0))));
}

Item* TransferQueueManager::EntryOfSender(const char* ip_threadType, const char* ip_entryType)
{
    // This only works inside a slot called by a thread's signal, because the thread item's value
    // is the thread's address as returned by sender().
    ItemPtr l_thread = T(ip_threadType)->HasItem(Value(sender()));
    ItemPtr l_entry = l_thread.IsNull() ? ItemPtr() : l_thread.HasItem(ip_entryType);
    // Suppose a progress signal was queued before ReleaseTransfer removed its thread item. The
    // lookup then finds nothing, a level-2 message is logged, and a null entry is returned.
    if (l_entry.IsNull()) {
        Log(TransfersCategory(), 2,
            QStringLiteral("Signal from a transfer thread that no longer runs, ignored"));
    }
    return l_entry;
}

ItemPtr TransferQueueManager::StoreProgress(
    const TransferKinds& i_kinds, const char* ip_entryType, qint64 i_offset, int i_bytesPerSecond)
{
    // A null entry means the signal came from a thread that is already released. It is returned
    // unchanged so that the caller stops too.
    ItemPtr l_entry = EntryOfSender(i_kinds.mp_thread, ip_entryType);
    if (l_entry.IsNull()) {
        return l_entry;
    }
    // The objects are updated in place through their pointers. Any value item that is missing is
    // skipped on its own, and bytes_since_last_receipt is not touched here.
    if (qint64* lp_position = l_entry.HasItem(i_kinds.mp_position).AsPointer<qint64>()) {
        *lp_position = i_offset;
    }
    if (qint32* lp_speed = l_entry.HasItem("bytes_per_second").AsPointer<qint32>()) {
        *lp_speed = i_bytesPerSecond;
    }
    if (QDateTime* lp_time = l_entry.HasItem("last_receipt_time").AsPointer<QDateTime>()) {
        *lp_time = Now();
    }
    return l_entry;
}

qint64 TransferQueueManager::MillisecondsSince(const std::string& i_dateTimeText) const
{
    const QDateTime l_then
        = QDateTime::fromString(QString::fromUtf8(i_dateTimeText.c_str()), Qt::TextDate);
    // The text is parsed in Qt::TextDate form. Text that cannot be parsed, including empty text,
    // gives 0, so it counts as just now. A time 90 seconds in the past gives 90000, and a future
    // time gives a negative result.
    return l_then.isValid() ? l_then.msecsTo(Now()) : 0;
}

// ---------------------------------------------------------------------------------------------
// Objects held by items

void TransferQueueManager::OnWritePositionRemoved(Item* ip_item)
{
    // This is also registered for read_position. Both hold a qint64 allocated on the heap, and it
    // is freed here as soon as the item is removed.
    delete ip_item->AsPointer<qint64>();
}

void TransferQueueManager::OnLastReceiptTimeRemoved(Item* ip_item)
{
    delete ip_item->AsPointer<QDateTime>();
}

void TransferQueueManager::OnLastSpeedMeasurementTimeRemoved(Item* ip_item)
{
    delete ip_item->AsPointer<QDateTime>();
}

void TransferQueueManager::OnBytesPerSecondRemoved(Item* ip_item)
{
    // bytes_per_second alone is a qint32, matching the new qint32(0) in ConnectProgressItems.
    delete ip_item->AsPointer<qint32>();
}

void TransferQueueManager::OnBytesSinceLastReceiptRemoved(Item* ip_item)
{
    delete ip_item->AsPointer<qint64>();
}

void TransferQueueManager::OnBytesUploadedRemoved(Item* ip_item)
{
    // bytes_uploaded gets the same removal treatment as the other qint64 counters.
    delete ip_item->AsPointer<qint64>();
}
