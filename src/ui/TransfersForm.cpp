/*
 * Keeps the downloads and uploads tree views in step with the store, each grouped as user row,
 * folder row, file row. Every row has a node item in a matching list-node type, fetched by the
 * row's key and connected to the user, folder or transfer entry it shows. Store path and
 * connection handlers registered in Init add rows when entries appear, update status, place and
 * online text, and remove rows with their nodes when entries go. Transfer queue signals feed
 * progress and speed. Download rows wait for TransfersLoaded and are then built in download order.
 * Removals are requested from the transfer queue manager, and the rows follow through the entries'
 * removal handlers.
 */
#include "ui/TransfersForm.h"

#include "store/Schema.h"
#include "store/Settings.h"
#include "stream/Utils.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/SizeManager.h"
#include "ui/TextConversion.h"
#include "ui/TransferProgressDelegate.h"
#include "ui/UserMenuOptions.h"
#include "ui_TransfersForm.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <list>

namespace {

const char* const OfflineSuffix = " [offline]";
const char* const RemoveFinishedUploadsText = "Remove Finished Upload(s)";

Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

// This is the key under which a row's node is filed in each list-node type. RowOf reads a node
// back as the row pointer, so the two lead from row to node and back.
std::string RowKey(const QTreeWidgetItem* ip_row)
{
    return Value(ip_row).Text();
}

// The node item of that type standing for the row, if any.
ItemPtr NodeOf(const char* ip_nodeType, const QTreeWidgetItem* ip_row)
{
    // A null row, or a type that does not exist yet, gives a null ItemPtr without a lookup.
    if (ip_row == nullptr || !d.HasType(ip_nodeType)) {
        return ItemPtr();
    }
    return T(ip_nodeType)->HasItem(RowKey(ip_row));
}

QTreeWidgetItem* RowOf(ItemPtr i_node)
{
    return i_node.AsPointer<QTreeWidgetItem>();
}

// A download user row gets the offline suffix while the user has no is_online connection.
// OnUserOnline and OnUserOffline keep the suffix current after that.
QString DownloadUserText(ItemPtr i_user)
{
    QString l_text = FromStoreText(i_user.AsString());
    if (!i_user.IsConnected("is_online")) {
        l_text += QLatin1String(OfflineSuffix);
    }
    return l_text;
}

void SetUpTree(QTreeWidget* ip_list, int i_columns)
{
    // Default widths for up to eight columns. i_columns must not exceed the array's length; the
    // downloads list uses all eight and the uploads list seven.
    const int l_widths[] = {150, 150, 150, 100, 120, 40, 90, 40};
    for (int l_column = 0; l_column < i_columns; ++l_column) {
        ip_list->setColumnWidth(l_column, l_widths[l_column]);
    }
    ip_list->header()->setSectionsMovable(false);
    // The delegate is parented to the list, so Qt deletes it along with the list.
    ip_list->setItemDelegateForColumn(
        TransfersForm::ProgressColumn, new TransferProgressDelegate(ip_list));
}

// The entry's status, the other end of a status connection whichever side reports it.
void SplitStatusConnection(
    const ConnectionInfo& i_info, const char* ip_entryType, ItemPtr& o_entry, ItemPtr& o_status)
{
    // The handler may receive either end of the connection as mp_item, so the entry is picked by
    // its type name.
    if (i_info.mp_item->GetType()->GetName() == ip_entryType) {
        o_entry = i_info.mp_item;
        o_status = i_info.mp_partner;
    } else {
        o_entry = i_info.mp_partner;
        o_status = i_info.mp_item;
    }
}

// Removes a leaf row and its node, then its ancestors that have no rows left, with theirs.
void RemoveRowChain(QTreeWidgetItem* ip_row, ItemPtr i_node, const char* ip_folderNodeType,
    const char* ip_userNodeType)
{
    // The parent is taken before the row is deleted. Deleting a QTreeWidgetItem detaches it from
    // its parent, so the parent's childCount then tells whether this was its last child.
    QTreeWidgetItem* lp_folderRow = ip_row->parent();
    delete ip_row;
    i_node.Remove();
    if (lp_folderRow == nullptr || lp_folderRow->childCount() > 0) {
        return;
    }
    QTreeWidgetItem* lp_userRow = lp_folderRow->parent();
    // The folder node is looked up before its row is deleted, because the lookup key is read from
    // the row.
    ItemPtr l_folderNode = NodeOf(ip_folderNodeType, lp_folderRow);
    delete lp_folderRow;
    if (!l_folderNode.IsNull()) {
        l_folderNode.Remove();
    }
    // The same step one level up: the user row and its node go only when the folder was their last
    // child.
    if (lp_userRow == nullptr || lp_userRow->childCount() > 0) {
        return;
    }
    ItemPtr l_userNode = NodeOf(ip_userNodeType, lp_userRow);
    delete lp_userRow;
    if (!l_userNode.IsNull()) {
        l_userNode.Remove();
    }
}

} // namespace

TransfersForm::TransfersForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::TransfersForm)
{
    mp_ui->setupUi(this);
    SetUpTree(mp_ui->downloadsList, 8);
    SetUpTree(mp_ui->uploadsList, 7);
    // The uploads list keeps its last column at the set width instead of stretching it to the
    // view's edge.
    mp_ui->uploadsList->header()->setStretchLastSection(false);
}

TransfersForm::~TransfersForm()
{
    // The form is unregistered first, so the saver cannot call DataLoaded on a destroyed form.
    if (dataSaver != nullptr) {
        dataSaver->m_dataLoadedHandlers.erase(this);
    }
    RemoveDataHandlers();
    delete mp_ui;
}

QTreeWidget* TransfersForm::GetDownloadsList() const
{
    return mp_ui->downloadsList;
}

QTreeWidget* TransfersForm::GetUploadsList() const
{
    return mp_ui->uploadsList;
}

QCheckBox* TransfersForm::GetUploadLimitCheckBox() const
{
    return mp_ui->uploadLimitCheckBox;
}

QSpinBox* TransfersForm::GetUploadLimitSpinBox() const
{
    return mp_ui->uploadLimitSpinBox;
}

void TransfersForm::Init()
{
    using Handler = EventHandler<TransfersForm, Item*>;
    using ConnectionHandler = EventHandler<TransfersForm, ConnectionInfo&>;

    // The download path is a download_entry with user, file_name, file_size and remote_folder
    // edges, each marked Connected. OnDownloadEntryAdded reads all four of these.
    PathNode* lp_downloads = new PathNode(&d, "download_entry");
    for (const char* lp_edge : {"user", "file_name", "file_size", "remote_folder"}) {
        new PathNode(lp_downloads, lp_edge, Connected);
    }
    d.AddPathEventHandler(
        lp_downloads, Track(new Handler(this, &TransfersForm::OnDownloadEntryAdded)));

    const bool l_isRoot = true;
    const bool l_isNull = false;
    for (const char* lp_type :
        {"download_list_user_node", "download_list_folder_node", "download_list_node"}) {
        EnsureType(lp_type, l_isRoot, l_isNull);
    }
    // These relations are the links that OnDownloadEntryAdded makes with Connect between nodes,
    // users, folders and entries.
    EnsureRelation("download_list_user_node", "user", One, One);
    EnsureRelation("download_list_folder_node", "download_list_user_node", One, Many);
    EnsureRelation("download_list_folder_node", "remote_folder", One, Many);
    EnsureRelation("download_list_folder_node", "download_list_node", Many, One);
    EnsureRelation("download_list_node", "download_entry", One, One);

    // Status changes reach the rows through connection events between an entry and its status
    // item.
    d.AddConnectionEventHandler(T("download_entry"), T("download_entry_status"),
        Track(new ConnectionHandler(this, &TransfersForm::OnDownloadEntryStatusChange)));
    d.AddConnectionEventHandler(T("upload_entry"), T("upload_entry_status"),
        Track(new ConnectionHandler(this, &TransfersForm::OnUploadEntryStatusChange)));

    if (transferQueueManager != nullptr) {
        connect(transferQueueManager, &TransferQueueManager::DownloadProgressed, this,
            &TransfersForm::OnDownloadProgress);
        connect(transferQueueManager, &TransferQueueManager::UploadProgressed, this,
            &TransfersForm::OnUploadProgress);
    }

    PathNode* lp_uploads = new PathNode(&d, "upload_entry");
    new PathNode(lp_uploads, "user", Connected);
    new PathNode(lp_uploads, "shared_file", Connected);
    d.AddPathEventHandler(lp_uploads, Track(new Handler(this, &TransfersForm::OnUploadEntryAdded)));

    for (const char* lp_type :
        {"upload_list_user_node", "upload_list_folder_node", "upload_list_node"}) {
        EnsureType(lp_type, l_isRoot, l_isNull);
    }
    EnsureRelation("upload_list_user_node", "user", One, One);
    EnsureRelation("upload_list_folder_node", "upload_list_user_node", One, Many);
    EnsureRelation("upload_list_folder_node", "shared_file_folder", One, Many);
    EnsureRelation("upload_list_node", "upload_entry", One, One);
    // Cleared here so that download rows wait for OnTransfersLoaded. Entries matched before that
    // are skipped, then built there in order.
    m_transfersLoaded = false;
    if (transferQueueManager != nullptr) {
        connect(transferQueueManager, &TransferQueueManager::TransfersLoaded, this,
            &TransfersForm::OnTransfersLoaded);
    }

    // Removing an entry, from anywhere, removes its row chain. The remove actions below rely on
    // this to clear the list.
    T("download_entry")
        ->m_itemRemoved.Add(Track(new Handler(this, &TransfersForm::OnDownloadEntryRemoved)));
    // Finished uploads can be removed here, so their rows follow the entries out.
    T("upload_entry")
        ->m_itemRemoved.Add(Track(new Handler(this, &TransfersForm::OnUploadEntryRemoved)));

    if (actionBar != nullptr) {
        // A second page on the same bar shares the sets instead of doubling their buttons.
        if (T("toolbar_action_set")->HasItem("downloads").IsNull()) {
            actionBar->AddSetAction("downloads", "remove_download", "Remove Download(s)",
                ":/icons/transfer_icon", true);
            actionBar->AddSetAction("uploads", "remove_upload", RemoveFinishedUploadsText,
                ":/icons/transfer_icon", true);
        }
        actionBar->RegisterWidget(mp_ui->downloadsList, QStringLiteral("downloads"));
        actionBar->RegisterWidget(mp_ui->uploadsList, QStringLiteral("uploads"));
        connect(actionBar, &ActionSetToolBar::ActionTriggered, this,
            &TransfersForm::OnActionBarTriggered);
    }

    // Two paths on user.is_online, one for a new connection and one for a cut connection, rewrite
    // the suffix on the download user row.
    PathNode* lp_online = new PathNode(&d, "user");
    new PathNode(lp_online, "is_online", NewlyConnected);
    d.AddPathEventHandler(lp_online, Track(new Handler(this, &TransfersForm::OnUserOnline)));
    PathNode* lp_offline = new PathNode(&d, "user");
    new PathNode(lp_offline, "is_online", NewlyDisconnected);
    d.AddPathEventHandler(lp_offline, Track(new Handler(this, &TransfersForm::OnUserOffline)));

    PathNode* lp_place = new PathNode(&d, "download_entry");
    new PathNode(lp_place, "place_in_line", Connected);
    d.AddPathEventHandler(
        lp_place, Track(new Handler(this, &TransfersForm::OnDownloadPlaceInLine)));

    // The saver calls DataLoaded through this set; the destructor takes the form out again.
    if (dataSaver != nullptr) {
        dataSaver->m_dataLoadedHandlers.insert(this);
    }
}

// Fills the limit controls from the settings, then connects their signals and registers the lists
// with the size manager, which expects the store to be loaded already.
void TransfersForm::DataLoaded()
{
    // A missing or non-numeric setting becomes 0 through toInt.
    mp_ui->uploadLimitSpinBox->setValue(
        QString::fromStdString(GetSetting("upload_speed_limit")).toInt());
    mp_ui->uploadLimitCheckBox->setChecked(SettingIs("upload_speed_limit_enabled", "yes"));
    // Only now: loading the controls must not write the settings back.
    connect(mp_ui->uploadLimitSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &TransfersForm::OnUploadSpeedLimitSpinValueChanged, Qt::UniqueConnection);
    // UniqueConnection keeps a repeated DataLoaded from connecting either handler twice.
    connect(mp_ui->uploadLimitCheckBox, &QCheckBox::stateChanged, this,
        &TransfersForm::OnUploadSpeedLimitCheckStateChanged, Qt::UniqueConnection);
    if (sizeManager != nullptr) {
        sizeManager->RegisterTreeWidget(QStringLiteral("download_list"), mp_ui->downloadsList);
        sizeManager->RegisterTreeWidget(QStringLiteral("upload_list"), mp_ui->uploadsList);
    }
}

void TransfersForm::OnUploadSpeedLimitSpinValueChanged(int i_value)
{
    // setChecked emits stateChanged when the state differs. A value of 0 therefore also turns the
    // limit off through OnUploadSpeedLimitCheckStateChanged, and any other value turns it on.
    mp_ui->uploadLimitCheckBox->setChecked(i_value != 0);
    if (transferQueueManager != nullptr) {
        transferQueueManager->SetUploadSpeedLimit(i_value);
    }
}

void TransfersForm::OnUploadSpeedLimitCheckStateChanged(int i_state)
{
    // Only Checked and Unchecked are passed on to the manager.
    if (i_state == Qt::PartiallyChecked || transferQueueManager == nullptr) {
        return;
    }
    transferQueueManager->EnableUploadSpeedLimit(i_state == Qt::Checked);
}

void TransfersForm::OnTransfersLoaded()
{
    m_transfersLoaded = true;
    // Entries are sorted numerically by download_order, so rows are added in that order.
    const std::list<Item*> l_entries = g("download_entry").SortNumericBy("download_order", true);
    for (Item* lp_entry : l_entries) {
        OnDownloadEntryAdded(lp_entry);
    }
}

void TransfersForm::OnDownloadEntryAdded(Item* ip_entry)
{
    ItemPtr l_entry(ip_entry);
    // Shown already: the entry met the pattern again, or the saved ones were walked.
    if (!m_transfersLoaded || !l_entry.HasItem("download_list_node").IsNull()) {
        return;
    }
    ItemPtr l_user = l_entry.HasItem("user");
    ItemPtr l_folder = l_entry.HasItem("remote_folder");

    // A user already shown is found through its node, and RowOf gives the user's row.
    ItemPtr l_userNode = l_user.HasItem("download_list_user_node");
    QTreeWidgetItem* lp_userRow = RowOf(l_userNode);
    if (l_userNode.IsNull()) {
        lp_userRow = new QTreeWidgetItem(mp_ui->downloadsList);
        lp_userRow->setText(UserColumn, DownloadUserText(l_user));
        // The node is fetched by the new row's key and linked to the user, so later entries from
        // the same user land under this row.
        l_userNode = T("download_list_user_node")->GetItem(RowKey(lp_userRow));
        l_userNode.Connect(l_user);
        lp_userRow->setExpanded(true);
    }

    // The folder node is looked up from the user node and the folder together. A new node is
    // connected to both, so a later entry from the same user and folder finds it.
    ItemPtr l_folderNode = d.GetItem(l_userNode, l_folder, "download_list_folder_node");
    QTreeWidgetItem* lp_folderRow = RowOf(l_folderNode);
    if (l_folderNode.IsNull()) {
        lp_folderRow = new QTreeWidgetItem(lp_userRow);
        lp_folderRow->setText(FolderColumn, FromStoreText(ReversePathname(l_folder.AsString())));
        l_folderNode = T("download_list_folder_node")->GetItem(RowKey(lp_folderRow));
        l_folderNode.Connect(l_userNode);
        l_folderNode.Connect(l_folder);
        lp_folderRow->setExpanded(true);
    }

    auto* lp_row = new QTreeWidgetItem(lp_folderRow);
    lp_row->setText(FileColumn, FromStoreText(l_entry.HasItem("file_name").AsString()));
    lp_row->setText(SizeColumn, CommafyNumber(l_entry.HasItem("file_size").AsInt64()));
    ItemPtr l_status = l_entry.HasItem("download_entry_status");
    if (!l_status.IsNull()) {
        lp_row->setText(StatusColumn, FromStoreText(l_status.AsString()));
    }
    // The file node links to both the entry and the folder node. Status updates, progress and
    // removal all reach the row from the entry through this node.
    ItemPtr l_node = T("download_list_node")->GetItem(RowKey(lp_row));
    l_node.Connect(l_entry);
    l_node.Connect(l_folderNode);
    // Refreshes the status on the folder and user rows now that they hold one more file.
    UpdateDownloadAggregates(lp_row);
}

void TransfersForm::OnUploadEntryAdded(Item* ip_entry)
{
    ItemPtr l_entry(ip_entry);
    // Uploads are not held back for TransfersLoaded; only an existing row stops a second one.
    if (!l_entry.HasItem("upload_list_node").IsNull()) {
        return;
    }
    ItemPtr l_user = l_entry.HasItem("user");
    ItemPtr l_file = l_entry.HasItem("shared_file");
    ItemPtr l_folder = l_file.HasItem("shared_file_folder");

    ItemPtr l_userNode = l_user.HasItem("upload_list_user_node");
    QTreeWidgetItem* lp_userRow = RowOf(l_userNode);
    if (l_userNode.IsNull()) {
        lp_userRow = new QTreeWidgetItem(mp_ui->uploadsList);
        lp_userRow->setText(UserColumn, FromStoreText(l_user.AsString()));
        l_userNode = T("upload_list_user_node")->GetItem(RowKey(lp_userRow));
        l_userNode.Connect(l_user);
        lp_userRow->setExpanded(true);
    }

    // A shared file without a folder gets no folder lookup. A fresh folder row is made for it,
    // with no folder connection.
    ItemPtr l_folderNode = l_folder.IsNull()
        ? ItemPtr()
        : d.GetItem(l_userNode, l_folder, "upload_list_folder_node");
    QTreeWidgetItem* lp_folderRow = RowOf(l_folderNode);
    if (l_folderNode.IsNull()) {
        lp_folderRow = new QTreeWidgetItem(lp_userRow);
        lp_folderRow->setText(FolderColumn, FromStoreText(ReversePathname(l_folder.AsString())));
        l_folderNode = T("upload_list_folder_node")->GetItem(RowKey(lp_folderRow));
        l_folderNode.Connect(l_userNode);
        if (!l_folder.IsNull()) {
            l_folderNode.Connect(l_folder);
        }
        lp_folderRow->setExpanded(true);
    }

    auto* lp_row = new QTreeWidgetItem(lp_folderRow);
    lp_row->setText(
        FileColumn, FromStoreText(GetFileName(l_file.HasItem("shared_file_name").AsString())));
    lp_row->setText(SizeColumn, CommafyNumber(l_file.HasItem("shared_file_size").AsInt64()));
    ItemPtr l_status = l_entry.HasItem("upload_entry_status");
    if (!l_status.IsNull()) {
        lp_row->setText(StatusColumn, FromStoreText(l_status.AsString()));
    }
    // Unlike a download, the upload file node is linked only to the entry, and upload folder and
    // user rows keep no aggregate status.
    T("upload_list_node")->GetItem(RowKey(lp_row))->Connect(l_entry);
}

void TransfersForm::OnDownloadEntryRemoved(Item* ip_entry)
{
    // An entry that was never shown has no node, so nothing is removed.
    ItemPtr l_node = ItemPtr(ip_entry).HasItem("download_list_node");
    if (l_node.IsNull()) {
        return;
    }
    RemoveRowChain(RowOf(l_node), l_node, "download_list_folder_node", "download_list_user_node");
}

void TransfersForm::OnUploadEntryRemoved(Item* ip_entry)
{
    ItemPtr l_node = ItemPtr(ip_entry).HasItem("upload_list_node");
    if (l_node.IsNull()) {
        return;
    }
    RemoveRowChain(RowOf(l_node), l_node, "upload_list_folder_node", "upload_list_user_node");
}

void TransfersForm::OnDownloadEntryStatusChange(ConnectionInfo& i_info)
{
    ItemPtr l_entry;
    ItemPtr l_status;
    SplitStatusConnection(i_info, "download_entry", l_entry, l_status);
    ItemPtr l_node = l_entry.HasItem("download_list_node");
    if (l_node.IsNull()) {
        return;
    }
    QTreeWidgetItem* lp_row = RowOf(l_node);
    // A completed transfer loses its progress text and bar, so the cell falls back to plain text
    // drawing.
    if (l_status.AsString() == "complete") {
        lp_row->setText(ProgressColumn, QString());
        lp_row->setData(ProgressColumn, TransferProgressDelegate::ProgressRole, QVariant());
    }
    // The place in line is cleared on every status change; OnDownloadPlaceInLine sets it again.
    lp_row->setText(PlaceColumn, QString());
    lp_row->setText(StatusColumn, FromStoreText(l_status.AsString()));
    UpdateDownloadAggregates(lp_row);
}

void TransfersForm::OnUploadEntryStatusChange(ConnectionInfo& i_info)
{
    ItemPtr l_entry;
    ItemPtr l_status;
    SplitStatusConnection(i_info, "upload_entry", l_entry, l_status);
    ItemPtr l_node = l_entry.HasItem("upload_list_node");
    if (l_node.IsNull()) {
        return;
    }
    QTreeWidgetItem* lp_row = RowOf(l_node);
    if (l_status.AsString() == "complete") {
        lp_row->setText(ProgressColumn, QString());
        lp_row->setData(ProgressColumn, TransferProgressDelegate::ProgressRole, QVariant());
    }
    lp_row->setText(StatusColumn, FromStoreText(l_status.AsString()));
}

// Recomputes the status on the file's folder row and on that folder's user row from all entries
// beneath each.
void TransfersForm::UpdateDownloadAggregates(QTreeWidgetItem* ip_fileRow)
{
    QTreeWidgetItem* lp_folderRow = ip_fileRow->parent();
    if (lp_folderRow == nullptr) {
        return;
    }
    lp_folderRow->setText(StatusColumn,
        FromStoreText(GetDownloadEntriesAggregateStatus(GetNodeDownloadEntryItems(lp_folderRow))));
    QTreeWidgetItem* lp_userRow = lp_folderRow->parent();
    if (lp_userRow != nullptr) {
        lp_userRow->setText(StatusColumn,
            FromStoreText(
                GetDownloadEntriesAggregateStatus(GetNodeDownloadEntryItems(lp_userRow))));
    }
}

// The order of precedence: any downloading entry returns at once. Otherwise any queued entry gives
// queued, then all complete gives complete (an empty set also gives complete), then denied, then
// aborted, and otherwise empty text. For example, {complete, denied} gives denied and {aborted,
// queued} gives queued.
std::string TransfersForm::GetDownloadEntriesAggregateStatus(const ItemSet& i_entries)
{
    bool l_allComplete = true;
    bool l_denied = false;
    bool l_aborted = false;
    bool l_queued = false;
    for (Item* lp_entry : i_entries) {
        const std::string l_status = ItemPtr(lp_entry).HasItem("download_entry_status").AsString();
        if (l_status == "downloading") {
            return "downloading";
        }
        l_queued = l_queued || l_status == "queued";
        l_denied = l_denied || l_status == "denied";
        l_aborted = l_aborted || l_status == "aborted";
        l_allComplete = l_allComplete && l_status == "complete";
    }
    if (l_queued) {
        return "queued";
    }
    if (l_allComplete) {
        return "complete";
    }
    if (l_denied) {
        return "denied";
    }
    if (l_aborted) {
        return "aborted";
    }
    return std::string();
}

ItemSet TransfersForm::GetNodeDownloadEntryItems(QTreeWidgetItem* ip_row) const
{
    return GetNodeEntryItems(ip_row, "download_list_node", "download_entry");
}

ItemSet TransfersForm::GetNodeUploadEntryItems(QTreeWidgetItem* ip_row) const
{
    return GetNodeEntryItems(ip_row, "upload_list_node", "upload_entry");
}

// A row with a file node yields its single entry. Any other row, folder or user, is searched
// through its children, so a user row collects the files of all its folders.
ItemSet TransfersForm::GetNodeEntryItems(
    QTreeWidgetItem* ip_row, const char* ip_nodeType, const char* ip_entryType) const
{
    ItemSet l_entries;
    if (ip_row == nullptr) {
        return l_entries;
    }
    ItemPtr l_node = NodeOf(ip_nodeType, ip_row);
    if (!l_node.IsNull()) {
        ItemPtr l_entry = l_node.HasItem(ip_entryType);
        if (!l_entry.IsNull()) {
            l_entries.insert(l_entry);
        }
        return l_entries;
    }
    // Folder and user rows: the entries of the file rows beneath.
    for (int l_index = 0; l_index < ip_row->childCount(); ++l_index) {
        l_entries.Add(GetNodeEntryItems(ip_row->child(l_index), ip_nodeType, ip_entryType));
    }
    return l_entries;
}

QTreeWidgetItem* TransfersForm::GetDownloadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    QTreeWidgetItem* lp_row = ip_row;
    // Climbs to the top-level row, which counts as a user row only if it has a user node. A null
    // input gives nullptr.
    while (lp_row != nullptr && lp_row->parent() != nullptr) {
        lp_row = lp_row->parent();
    }
    return NodeOf("download_list_user_node", lp_row).IsNull() ? nullptr : lp_row;
}

QTreeWidgetItem* TransfersForm::GetUploadNodeUserNode(QTreeWidgetItem* ip_row) const
{
    QTreeWidgetItem* lp_row = ip_row;
    while (lp_row != nullptr && lp_row->parent() != nullptr) {
        lp_row = lp_row->parent();
    }
    return NodeOf("upload_list_user_node", lp_row).IsNull() ? nullptr : lp_row;
}

// For example, position 250 of size 1000 gives 25.0: the cell shows "(25.0%)" after the formatted
// position and stores 25.0 in ProgressRole for the delegate. A rate of 2048 bytes per second shows
// as 2.0, and a missing rate shows as 0.0.
void TransfersForm::ShowProgress(
    QTreeWidgetItem* ip_row, qint64 i_position, long long i_size, const qint32* ip_bytesPerSecond)
{
    // An empty file is whole as soon as it exists.
    const double l_percent = i_size > 0
        ? static_cast<double>(i_position) * 100.0 / static_cast<double>(i_size)
        : 100.0;
    ip_row->setText(ProgressColumn,
        QStringLiteral("%1 (%2%)").arg(CommafyNumber(i_position)).arg(l_percent, 0, 'f', 1));
    ip_row->setData(ProgressColumn, TransferProgressDelegate::ProgressRole, l_percent);
    const double l_speed
        = ip_bytesPerSecond != nullptr ? static_cast<double>(*ip_bytesPerSecond) / 1024.0 : 0.0;
    ip_row->setText(SpeedColumn, QString::number(l_speed, 'f', 1));
}

void TransfersForm::OnDownloadProgress(ItemPtr i_entry)
{
    ItemPtr l_node = i_entry.HasItem("download_list_node");
    // The position is stored as a pointer value. A row without a node, or an entry with no
    // position yet, is left unchanged.
    const qint64* lp_position = i_entry.HasItem("write_position").AsPointer<qint64>();
    if (l_node.IsNull() || lp_position == nullptr) {
        return;
    }
    ShowProgress(RowOf(l_node), *lp_position, i_entry.HasItem("file_size").AsInt64(),
        i_entry.HasItem("bytes_per_second").AsPointer<qint32>());
}

void TransfersForm::OnUploadProgress(ItemPtr i_entry)
{
    ItemPtr l_node = i_entry.HasItem("upload_list_node");
    const qint64* lp_position = i_entry.HasItem("read_position").AsPointer<qint64>();
    if (l_node.IsNull() || lp_position == nullptr) {
        return;
    }
    // The upload size is taken from the shared file, not from the entry.
    ShowProgress(RowOf(l_node), *lp_position,
        i_entry.HasItem("shared_file").HasItem("shared_file_size").AsInt64(),
        i_entry.HasItem("bytes_per_second").AsPointer<qint32>());
}

void TransfersForm::OnDownloadPlaceInLine(Item* ip_entry)
{
    ItemPtr l_entry(ip_entry);
    ItemPtr l_node = l_entry.HasItem("download_list_node");
    if (l_node.IsNull()) {
        return;
    }
    RowOf(l_node)->setText(PlaceColumn, FromStoreText(l_entry.HasItem("place_in_line").AsString()));
}

void TransfersForm::OnUserOnline(Item* ip_user)
{
    ItemPtr l_node = ItemPtr(ip_user).HasItem("download_list_user_node");
    if (!l_node.IsNull()) {
        // The plain name from the store replaces the row text, dropping any offline suffix.
        RowOf(l_node)->setText(UserColumn, FromStoreText(ip_user->GetValue()));
    }
}

void TransfersForm::OnUserOffline(Item* ip_user)
{
    ItemPtr l_node = ItemPtr(ip_user).HasItem("download_list_user_node");
    if (!l_node.IsNull()) {
        RowOf(l_node)->setText(
            UserColumn, FromStoreText(ip_user->GetValue()) + QLatin1String(OfflineSuffix));
    }
}

void TransfersForm::OnActionBarTriggered(const std::string& i_action)
{
    if (i_action == "remove_download") {
        RemoveFirstSelectedDownloads();
    } else if (i_action == "remove_upload") {
        const QList<QTreeWidgetItem*> l_selected = mp_ui->uploadsList->selectedItems();
        // The entries first: each removal deletes rows.
        ItemSet l_entries;
        for (QTreeWidgetItem* lp_row : l_selected) {
            l_entries.Add(GetNodeUploadEntryItems(lp_row));
        }
        for (Item* lp_entry : l_entries) {
            if (transferQueueManager != nullptr) {
                transferQueueManager->RemoveUpload(lp_entry);
            }
        }
    }
}

// Acts only on the first selected row that has a file, folder or user node. Any other selected
// rows are not touched.
void TransfersForm::RemoveFirstSelectedDownloads()
{
    if (transferQueueManager == nullptr) {
        return;
    }
    const QList<QTreeWidgetItem*> l_selected = mp_ui->downloadsList->selectedItems();
    QTreeWidgetItem* lp_row = nullptr;
    for (QTreeWidgetItem* lp_candidate : l_selected) {
        if (!NodeOf("download_list_node", lp_candidate).IsNull()
            || !NodeOf("download_list_folder_node", lp_candidate).IsNull()
            || !NodeOf("download_list_user_node", lp_candidate).IsNull()) {
            lp_row = lp_candidate;
            break;
        }
    }
    if (lp_row == nullptr) {
        return;
    }
    // A file row removes just its own entry.
    ItemPtr l_fileNode = NodeOf("download_list_node", lp_row);
    if (!l_fileNode.IsNull()) {
        transferQueueManager->RemoveDownload(l_fileNode.HasItem("download_entry"));
        return;
    }
    const bool l_isFolder = !NodeOf("download_list_folder_node", lp_row).IsNull();
    const char* lp_nodeType = l_isFolder ? "download_list_folder_node" : "download_list_user_node";
    // The key stays usable after rows are deleted, and a lookup by it shows when this row's node
    // has gone.
    const std::string l_key = RowKey(lp_row);
    // Each removal deletes a file row; the last one deletes this row and its node.
    while (!T(lp_nodeType)->HasItem(l_key).IsNull()) {
        // For a user row the first file sits one level deeper, under the user's first folder row.
        QTreeWidgetItem* lp_file = lp_row->child(0);
        if (lp_file != nullptr && !l_isFolder) {
            lp_file = lp_file->child(0);
        }
        ItemPtr l_entry = NodeOf("download_list_node", lp_file).HasItem("download_entry");
        // The loop stops when no entry is found, so it cannot repeat forever on a row that a
        // removal does not delete.
        if (l_entry.IsNull()) {
            break;
        }
        transferQueueManager->RemoveDownload(l_entry);
    }
}

void TransfersForm::RemoveFinishedUploads(QTreeWidgetItem* ip_row)
{
    if (transferQueueManager == nullptr) {
        return;
    }
    // The row may be a file, folder or user row; every entry beneath it is passed on.
    const ItemSet l_entries = GetNodeUploadEntryItems(ip_row);
    for (Item* lp_entry : l_entries) {
        transferQueueManager->RemoveUpload(lp_entry);
    }
}

void TransfersForm::ShowUserMenu(QTreeWidget* ip_list, QTreeWidgetItem* ip_userRow,
    const char* ip_nodeType, const QPoint& i_position)
{
    // The user from the store: the row text may carry " [offline]".
    const std::string l_user = NodeOf(ip_nodeType, ip_userRow).HasItem("user").AsString();
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, l_user);
    QAction* lp_remove = nullptr;
    std::string l_rowKey;
    if (ip_list == mp_ui->uploadsList) {
        // Takes the key of the row under the cursor, which may be a file, folder or user row. It
        // is taken before exec runs the menu's own event loop.
        l_rowKey = RowKey(ip_list->itemAt(i_position));
        l_menu.addSeparator();
        lp_remove = l_menu.addAction(QIcon(QStringLiteral(":/icons/transfer_icon")),
            QString::fromLatin1(RemoveFinishedUploadsText));
    }
    QAction* lp_chosen = l_menu.exec(ip_list->viewport()->mapToGlobal(i_position));
    // A dismissed menu, or any choice other than the remove action, ends here.
    if (lp_chosen == nullptr || lp_chosen != lp_remove) {
        return;
    }
    // Found again by its node: the row may have gone while the menu was open.
    for (const char* lp_type :
        {"upload_list_node", "upload_list_folder_node", "upload_list_user_node"}) {
        ItemPtr l_node = T(lp_type)->HasItem(l_rowKey);
        if (!l_node.IsNull()) {
            RemoveFinishedUploads(RowOf(l_node));
            return;
        }
    }
}

void TransfersForm::OnDownloadsContextMenuRequested(const QPoint& i_position)
{
    // A click anywhere in a user's group opens that user's menu. A click on no row gives nullptr,
    // and no menu opens.
    QTreeWidgetItem* lp_userRow = GetDownloadNodeUserNode(mp_ui->downloadsList->itemAt(i_position));
    if (lp_userRow != nullptr) {
        ShowUserMenu(mp_ui->downloadsList, lp_userRow, "download_list_user_node", i_position);
    }
}

void TransfersForm::OnUploadsContextMenuRequested(const QPoint& i_position)
{
    QTreeWidgetItem* lp_userRow = GetUploadNodeUserNode(mp_ui->uploadsList->itemAt(i_position));
    if (lp_userRow != nullptr) {
        ShowUserMenu(mp_ui->uploadsList, lp_userRow, "upload_list_user_node", i_position);
    }
}
