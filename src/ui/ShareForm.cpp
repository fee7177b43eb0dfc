/*
 * Shows one received share as a folder tree and a file list, and links each row to its store
 * record through a node item keyed by the row's address. The constructor builds the tree from the
 * share's folders. Choosing a folder refills the file list, and the filter field hides folders
 * whose path and file names do not match its words. Action-bar commands queue downloads of the
 * selected folders' or files' records. RemoveRecords removes the page's node items and then the
 * share's folders, files and the share itself, and the page then deletes itself.
 */
#include "ui/ShareForm.h"

#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "stream/Utils.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/TextConversion.h"
#include "ui_ShareForm.h"

#include <QHeaderView>
#include <map>

namespace {

QStringList FilterWords(const QString& i_text)
{
    // Splits on single spaces and skips empty parts, so "a  b" gives two words and a blank text
    // gives none; an empty list matches every name.
    return i_text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The words that the text does not contain.
QStringList WordsNotIn(const QStringList& i_words, const QString& i_text)
{
    QStringList l_remaining;
    for (const QString& l_word : i_words) {
        // Case-insensitive substring test, so the word "doc" is met by "MyDocs".
        if (!i_text.contains(l_word, Qt::CaseInsensitive)) {
            l_remaining << l_word;
        }
    }
    return l_remaining;
}

bool ContainsAll(const QString& i_text, const QStringList& i_words)
{
    return WordsNotIn(i_words, i_text).isEmpty();
}

QString FileName(ItemPtr i_file)
{
    return FromStoreText(i_file.HasItem("user_share_file_name").AsString());
}

ItemPtr Node(const char* ip_type, QTreeWidgetItem* ip_row)
{
    // The row's address is the key; the result is null when no node of that type was made for this
    // address.
    return d.GetType(ip_type)->HasItem(Value(ip_row));
}

} // namespace

ShareForm::ShareForm(Item* ip_userShare, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::ShareForm)
    , m_userShare(ip_userShare)
{
    mp_ui->setupUi(this);
    if (actionBar != nullptr) {
        actionBar->RegisterWidget(mp_ui->folderTree, QStringLiteral("share_folders"));
        actionBar->RegisterWidget(mp_ui->fileList, QStringLiteral("share_files"));
    }
    mp_ui->folderTree->setHeaderLabels({tr("Folder")});
    mp_ui->fileList->setHeaderLabels({tr("File"), tr("Size"), tr("Attributes")});
    mp_ui->fileList->setColumnWidth(0, 200);
    mp_ui->fileList->setColumnWidth(1, 70);

    // The tab item is keyed by this page's address and linked to the share, so SharesForm can
    // reach the page from the share and RemoveRecords can find the tab item again.
    d.GetType("user_share_tab")->GetItem(Value(this))->Connect(ip_userShare);

    // Ascending paths: a parent folder comes before its children.
    std::map<std::string, QTreeWidgetItem*> l_rows;
    Type* lp_folderNodes = d.GetType("user_share_folder_node");
    for (Item* lp_folder : m_userShare.GetItems("user_share_folder")
                               .SortAlphabeticBy("user_share_folder_name", true)) {
        const std::string l_path = ItemPtr(lp_folder).HasItem("user_share_folder_name").AsString();
        const std::string l_parentPath = GetParentFolder(l_path);
        auto l_parent = l_rows.find(l_parentPath);
        QTreeWidgetItem* lp_row = nullptr;
        // A path that is its own parent, or one whose parent folder is not among the share's
        // folders, becomes a top-level row instead of being dropped.
        if (l_parentPath == l_path || l_parent == l_rows.end()) {
            lp_row = new QTreeWidgetItem(mp_ui->folderTree);
        } else {
            lp_row = new QTreeWidgetItem(l_parent->second);
            // Parents are expanded, so the tree shows fully open.
            l_parent->second->setExpanded(true);
        }
        // Only the last part of the path is shown; the full path stays as the map key and in the
        // folder record.
        lp_row->setText(0, FromStoreText(GetFileName(l_path)));
        l_rows[l_path] = lp_row;
        // The folder node lets the filter and the download action get from a row back to its
        // folder record.
        lp_folderNodes->NewItem(Value(lp_row))->Connect(lp_folder);
    }

    if (eventToolBar != nullptr) {
        eventToolBar->AddEvent(FromStoreText(m_userShare.HasItem("user").AsString()),
            QStringLiteral(":/icons/browse_icon"), mp_ui->folderTree);
    }
    connect(mp_ui->folderTree, &QTreeWidget::currentItemChanged, this,
        &ShareForm::OnCurrentItemChanged);
    connect(mp_ui->fileList, &QTreeWidget::currentItemChanged, this, &ShareForm::OnFileItemChanged);
    connect(mp_ui->filterEdit, &QLineEdit::textChanged, this, &ShareForm::OnFilterTextChanged);
    if (actionBar != nullptr) {
        connect(
            actionBar, &ActionSetToolBar::ActionTriggered, this, &ShareForm::OnActionBarTriggered);
    }
}

ShareForm::~ShareForm()
{
    delete mp_ui;
}

QTreeWidget* ShareForm::GetFolderTree() const
{
    return mp_ui->folderTree;
}

QTreeWidget* ShareForm::GetFileList() const
{
    return mp_ui->fileList;
}

void ShareForm::ClearFileList()
{
    QTreeWidget* lp_list = mp_ui->fileList;
    // Before the rows go: a freed row's address may name another page's row next.
    for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
        // Rows without a file node are passed over.
        ItemPtr l_node = Node("user_share_file_node", lp_list->topLevelItem(l_index));
        if (!l_node.IsNull()) {
            l_node.Remove();
        }
    }
    lp_list->clear();
}

void ShareForm::OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem*)
{
    // The list is emptied even when the new current row is null, so a tree with no current folder
    // shows no files.
    ClearFileList();
    if (ip_current == nullptr) {
        return;
    }
    ItemPtr l_folder = Node("user_share_folder_node", ip_current).HasItem("user_share_folder");
    // Words already met by the folder's own path, from this row up to the root, are dropped, so
    // only the rest must appear in a file name; with the filter "music rock" and the folder
    // "Music", only files containing "rock" are listed.
    QStringList l_words = FilterWords(mp_ui->filterEdit->text());
    for (QTreeWidgetItem* lp_row = ip_current; lp_row != nullptr; lp_row = lp_row->parent()) {
        l_words = WordsNotIn(l_words, lp_row->text(0));
    }
    Type* lp_fileNodes = d.GetType("user_share_file_node");
    for (Item* lp_file : l_folder.GetItems("user_share_file")) {
        ItemPtr l_file(lp_file);
        const QString l_name = FileName(l_file);
        // A file is listed only if its name contains every remaining word; with no words left,
        // every file is listed.
        if (!ContainsAll(l_name, l_words)) {
            continue;
        }
        auto* lp_row = new QTreeWidgetItem(mp_ui->fileList);
        lp_row->setText(0, l_name);
        lp_row->setText(1, CommafyNumber(l_file.HasItem("user_share_file_size").AsInt64()));
        if (sharedFoldersManager != nullptr) {
            lp_row->setText(2, sharedFoldersManager->GetFileItemDisplayString(l_file));
        }
        // The file node lets the download action get from a selected row to its file record.
        lp_fileNodes->NewItem(Value(lp_row))->Connect(lp_file);
    }
}

void ShareForm::OnFileItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)
{ }

void ShareForm::OnFilterTextChanged(QString i_text)
{
    QStringList l_words = FilterWords(i_text);
    QTreeWidget* lp_tree = mp_ui->folderTree;
    // Each top-level folder starts from the full word list, and FilterFolderNode narrows it along
    // each branch.
    for (int l_index = 0; l_index < lp_tree->topLevelItemCount(); ++l_index) {
        FilterFolderNode(lp_tree->topLevelItem(l_index), l_words);
    }
}

// A row stays visible when its own text meets every word still left, when one of its files
// contains all words its text did not meet, or when any child stays visible; it returns whether
// the row ended up hidden.
bool ShareForm::FilterFolderNode(QTreeWidgetItem* ip_row, QStringList& io_words)
{
    // Words met by this row's text are dropped for its files and children: with "a b", a folder
    // "a" passes only "b" down.
    QStringList l_remaining = WordsNotIn(io_words, ip_row->text(0));
    bool l_hidden = !l_remaining.isEmpty();
    if (l_hidden) {
        ItemPtr l_folder = Node("user_share_folder_node", ip_row).HasItem("user_share_folder");
        for (Item* lp_file : l_folder.GetItems("user_share_file")) {
            if (ContainsAll(FileName(lp_file), l_remaining)) {
                l_hidden = false;
                break;
            }
        }
    }
    // Children are always visited, even once this row is known to stay visible, because each child
    // needs its own hidden state set.
    for (int l_index = 0; l_index < ip_row->childCount(); ++l_index) {
        if (!FilterFolderNode(ip_row->child(l_index), l_remaining)) {
            l_hidden = false;
        }
    }
    // A hidden current folder has no file matching the remaining words, so its file list is
    // emptied.
    if (l_hidden && mp_ui->folderTree->currentItem() == ip_row) {
        ClearFileList();
    }
    ip_row->setHidden(l_hidden);
    return l_hidden;
}

void ShareForm::Download(ItemPtr i_file)
{
    // Nothing is queued without a transfer queue manager, or for a null file, as when a selected
    // row has no file node.
    if (transferQueueManager == nullptr || i_file.IsNull()) {
        return;
    }
    ItemPtr l_folder = i_file.HasItem("user_share_folder");
    // The user comes from the folder's share; the file's name, its folder's path and its size
    // describe the download.
    transferQueueManager->AddDownload(l_folder.HasItem("user_share").HasItem("user").AsString(),
        i_file.HasItem("user_share_file_name").AsString(),
        l_folder.HasItem("user_share_folder_name").AsString(),
        i_file.HasItem("user_share_file_size").AsInt64());
}

void ShareForm::OnActionBarTriggered(std::string i_action)
{
    if (i_action == "download_share_folder") {
        // Only files linked directly to each selected folder record are queued; a child folder's
        // files need that folder to be selected too.
        for (QTreeWidgetItem* lp_row : mp_ui->folderTree->selectedItems()) {
            ItemPtr l_folder = Node("user_share_folder_node", lp_row).HasItem("user_share_folder");
            for (Item* lp_file : l_folder.GetItems("user_share_file")) {
                Download(lp_file);
            }
        }
    } else if (i_action == "download_share_file") {
        for (QTreeWidgetItem* lp_row : mp_ui->fileList->selectedItems()) {
            Download(Node("user_share_file_node", lp_row).HasItem("user_share_file"));
        }
    }
}

void ShareForm::RemoveRecords(bool i_collect)
{
    // The tab item first: the share's removal below then finds no page to close.
    ItemPtr l_tab = d.GetType("user_share_tab")->HasItem(Value(this));
    if (!l_tab.IsNull()) {
        l_tab.Remove();
    }
    // File nodes are found through the rows, so they go while the rows still exist.
    ClearFileList();
    ItemSet l_folders = m_userShare.GetItems("user_share_folder");
    // Folder nodes and files are reached through the folders, so they are removed before the
    // folders that link them.
    l_folders.GetItems("user_share_folder_node").Remove();
    l_folders.GetItems("user_share_file").Remove();
    l_folders.Remove();
    m_userShare.Remove();
    m_userShare = nullptr;
    if (i_collect) {
        // Removes the items that the removals above left without any connection.
        d.RemoveDisconnectedItems();
    }
}

void ShareForm::Delete()
{
    RemoveRecords(true);
    // The page frees itself last; callers must not use it after this returns, which is why
    // SharesForm removes the tab first.
    delete this;
}

void ShareForm::DeleteForRemovedShare()
{
    RemoveRecords(false);
    delete this;
}
