/*
 * Runs the search page: a typed or wished search text goes to the server, each request the server
 * announces gets a results tab, and peers' results are merged into that tab's user, folder and
 * file rows. Each tab, request and row is mirrored by a store item named by the widget's or row's
 * address, and that is how action-bar commands, downloads and tab closing get from a row back to
 * the result records. Wish-list texts are "wish_list_item" store items; the list widget follows
 * that type's add and remove events, and the whole list is searched once the single-shot timer
 * fires after each login. Init must run before any search, since it connects the server and
 * messenger signals and sets up the store types and relations.
 */
#include "ui/SearchForm.h"

#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Schema.h"
#include "stream/Utils.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/FocusWidget.h"
#include "ui/NamedTab.h"
#include "ui/SearchResultListItem.h"
#include "ui/SearchResultsForm.h"
#include "ui/SizeManager.h"
#include "ui/TextConversion.h"
#include "ui/UserMenuOptions.h"
#include "ui_SearchForm.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <set>

namespace {

// The order matches the header labels set in NewResultsTab and the column numbers
// SearchResultListItem.cpp sorts by.
enum Column {
    UserColumn = 0,
    FreeColumn = 1,
    SpeedColumn = 2,
    FolderColumn = 3,
    FileColumn = 4,
    SizeColumn = 5,
    AttributesColumn = 6
};

// Key under which the size manager keeps the sizes of the results/wish-list splitter.
const char* const WishListSplitterName = "wish_list_splitter";
// Default wish-list pane width in pixels; Init sizes the results pane around it.
const int WishListWidth = 200;

// Splits on spaces and drops empty parts, so "  a  b " gives ["a", "b"] and blank text gives no
// words, which leaves every file row shown.
QStringList FilterWords(const QString& i_text)
{
    return i_text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Filtering ignores case, so "MP3" matches "song.mp3".
bool Contains(const QString& i_text, const QString& i_word)
{
    return i_text.contains(i_word, Qt::CaseInsensitive);
}

// Finds the store node of the given type whose value is the row's address; the result is null if
// the row has no such node.
ItemPtr Node(const char* ip_type, QTreeWidgetItem* ip_row)
{
    return d.GetType(ip_type)->HasItem(Value(ip_row));
}

// The user's name exactly as the store holds it.
std::string RowUser(QTreeWidgetItem* ip_userRow)
{
    // Read from the raw bytes kept in UserRole, not from the displayed text, which went through
    // FromStoreText.
    return ip_userRow->data(UserColumn, Qt::UserRole).toByteArray().toStdString();
}

// Queues one download from a search_result item, taking the user from its parent search_results
// record; does nothing without a transfer queue or without a result.
void AddDownloadOf(ItemPtr i_result)
{
    if (transferQueueManager == nullptr || i_result.IsNull()) {
        return;
    }
    transferQueueManager->AddDownload(i_result.HasItem("search_results").HasItem("user").AsString(),
        i_result.HasItem("search_result_file_name").AsString(),
        i_result.HasItem("search_result_file_folder").AsString(),
        i_result.HasItem("search_result_file_size").AsInt64());
}

// True when at least one direct child row is visible; a row with no children counts as having none
// shown.
bool HasShownChild(QTreeWidgetItem* ip_row)
{
    for (int l_index = 0; l_index < ip_row->childCount(); ++l_index) {
        if (!ip_row->child(l_index)->isHidden()) {
            return true;
        }
    }
    return false;
}

} // namespace

SearchForm::SearchForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SearchForm)
{
    mp_ui->setupUi(this);
    mp_ui->offlineLabel->hide();
    // The results side takes all extra width on resize, while the wish list keeps its size.
    mp_ui->searchSplitter->setStretchFactor(0, 1);
    mp_ui->searchSplitter->setStretchFactor(1, 0);
    connect(mp_ui->searchEdit, &QLineEdit::returnPressed, this, &SearchForm::OnSearchEntered);
    connect(mp_ui->addToWishListButton, &QPushButton::clicked, this,
        &SearchForm::OnAddToWishListClicked);
    connect(mp_ui->wishList, &QWidget::customContextMenuRequested, this,
        &SearchForm::OnWishListContextMenuRequested);
    // Several wishes can be selected at once for the context menu's Search now and Remove.
    mp_ui->wishList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Lets eventFilter turn the Delete key in the wish list into a removal.
    mp_ui->wishList->installEventFilter(this);
}

SearchForm::~SearchForm()
{
    // Done before mp_ui is deleted, because the wish-list handlers added in Init write into its
    // widgets.
    RemoveDataHandlers();
    delete mp_ui;
}

void SearchForm::Init()
{
    // Single shot, so each login schedules one wish-list search, and a new login restarts the
    // wait.
    m_wishListTimer.setSingleShot(true);
    connect(&m_wishListTimer, &QTimer::timeout, this, &SearchForm::SearchWishList);
    if (gp_server != nullptr) {
        connect(gp_server, &Server::SearchRequested, this, &SearchForm::OnSearchRequest);
        connect(gp_server, &Server::Connected, this, &SearchForm::OnConnected);
    }
    if (peerMessenger != nullptr) {
        connect(
            peerMessenger, &PeerMessenger::SearchResults, this, &SearchForm::OnUserSearchResults);
    }

    // Store types and relations that mirror tabs and rows: one widget item per tab holds its
    // request and expand settings, user nodes hang off the widget, folder nodes off user nodes,
    // and result nodes link a result to its folder node.
    EnsureType("search_results_widget", true, false, true);
    EnsureType("expand_folders", false, false, true);
    EnsureType("expand_users", false, false, true);
    EnsureType("search_results_user_node", false, false, true);
    EnsureType("search_results_folder_node", false, false, true);
    EnsureType("search_result_node", false, false, true);
    EnsureRelation("search_results_widget", "search_request", One, One);
    EnsureRelation("search_results_widget", "expand_folders", One, Many);
    EnsureRelation("search_results_widget", "expand_users", One, Many);
    EnsureRelation("search_results_widget", "search_results_user_node", Many, One, true);
    EnsureRelation("search_results_user_node", "user", One, Many);
    EnsureRelation("search_results_user_node", "search_results_folder_node", Many, One, true);
    EnsureRelation("search_results_folder_node", "search_result_file_folder", One, Many);
    EnsureRelation("search_result_node", "search_result", One, One);
    EnsureRelation("search_result_node", "search_results_folder_node", One, Many);

    Type* lp_wishes = d.GetType("wish_list_item");
    lp_wishes->m_itemAdded.Add(
        Track(new EventHandler<SearchForm, Item*>(this, &SearchForm::OnWishListItemAdded)));
    lp_wishes->m_itemRemoved.Add(
        Track(new EventHandler<SearchForm, Item*>(this, &SearchForm::OnWishListItemRemoved)));
    // Texts loaded before this point came without an event.
    for (Item* lp_wish : lp_wishes->GetItems().SortAlphabetic(true)) {
        OnWishListItemAdded(lp_wish);
    }

    connect(mp_ui->searchTabControl, &QTabWidget::tabCloseRequested, this,
        &SearchForm::OnTabCloseRequested);
    if (actionBar != nullptr) {
        connect(
            actionBar, &ActionSetToolBar::ActionTriggered, this, &SearchForm::OnActionBarTriggered);
        const std::string l_transfer = ":/icons/transfer_icon";
        const std::string l_search = ":/icons/search_icon";
        // Actions are added once for the whole "search_results" set; each tab later gets its own
        // texts through SetWidgetActionText.
        actionBar->AddSetAction(
            "search_results", "download_search_results_file", "Download File", l_transfer, false);
        actionBar->AddSetAction("search_results", "download_search_results_folder",
            "Download Folder", l_transfer, false);
        actionBar->AddSetAction(
            "search_results", "order_by_available", "Order by Available", l_search, false);
        actionBar->AddSetAction(
            "search_results", "order_by_fastest", "Order by Fastest", l_search, false);
        actionBar->AddSetAction(
            "search_results", "expand_folders", "Expand Folders", l_search, false);
        actionBar->AddSetAction("search_results", "expand_users", "Expand Users", l_search, false);
    }

    // The results pane gets what the wish list leaves, but never less than the wish list's width:
    // an 800-pixel page gives {600, 200}, a 300-pixel one gives {200, 200}.
    const QList<int> l_sizes {std::max(width() - WishListWidth, WishListWidth), WishListWidth};
    mp_ui->searchSplitter->setSizes(l_sizes);
    if (sizeManager != nullptr) {
        sizeManager->RegisterSplitter(
            QString::fromLatin1(WishListSplitterName), mp_ui->searchSplitter, l_sizes);
    }
}

SearchResultsForm* SearchForm::GetResultsForm(int i_index) const
{
    // Null when the page at that index is not a results form or the index is out of range.
    return qobject_cast<SearchResultsForm*>(mp_ui->searchTabControl->widget(i_index));
}

void SearchForm::ShowMessage(const QString& i_text)
{
    mp_ui->offlineLabel->setText(i_text);
    // An empty text hides the label, which is how a later successful search clears an old warning.
    mp_ui->offlineLabel->setVisible(!i_text.isEmpty());
}

bool SearchForm::Search(const std::string& i_text)
{
    // A search sent while logged out reaches nobody, so its tab would never fill.
    if (gp_server == nullptr || gp_server->GetState() != Server::StateLoggedIn) {
        ShowMessage(tr("Not connected to the server: the search was not sent."));
        return false;
    }
    ShowMessage(QString());
    gp_server->FileSearch(i_text);
    return true;
}

void SearchForm::OnSearchEntered()
{
    // The typed text stays in the box when nothing was sent, so it can be sent again after login.
    if (Search(ToStoreText(mp_ui->searchEdit->text()))) {
        mp_ui->searchEdit->clear();
    }
}

void SearchForm::OnConnected()
{
    ShowMessage(QString());
    // Users who lost the server along with this client need a moment to log in again.
    m_wishListTimer.start(m_wishListDelayMs);
}

void SearchForm::SearchWishList()
{
    // Logged out meanwhile: the next login searches them.
    if (gp_server == nullptr || gp_server->GetState() != Server::StateLoggedIn) {
        return;
    }
    // Stops at the first text that is not sent, since the rest would fail in the same way.
    for (Item* lp_wish : g("wish_list_item").SortAlphabetic(true)) {
        if (!SearchWish(lp_wish->GetValue(), false)) {
            return;
        }
    }
}

bool SearchForm::SearchWish(const std::string& i_text, bool i_show)
{
    // Set only for the length of the Search call, so a SearchRequested that arrives during it goes
    // to the wish's tab, and any later one is treated as an ordinary search.
    m_wishSearch = i_text;
    const bool l_sent = Search(i_text);
    m_wishSearch.reset();
    // Searched in the background, a wish never takes the user away from what is shown.
    if (l_sent && i_show) {
        mp_ui->searchTabControl->setCurrentWidget(m_wishTabs[i_text]);
    }
    return l_sent;
}

void SearchForm::OnSearchRequest(uint i_req, std::string i_search)
{
    // Only a request for the exact wish text, while a wish is being sent, goes to a wish tab; the
    // same text typed by hand opens a new tab.
    if (m_wishSearch && *m_wishSearch == i_search) {
        ShowWishResults(i_req, i_search);
        return;
    }
    // A typed search gets a fresh tab, and keyboard focus moves to its results tree.
    FocusWidget(NewResultsTab(i_req, i_search)->searchResults());
}

void SearchForm::ShowWishResults(uint i_req, const std::string& i_wish)
{
    // One tab a wish: a new search of it replaces the results shown.
    QPointer<SearchResultsForm>& lp_tab = m_wishTabs[i_wish];
    // lp_tab refers into the map, so assigning it stores the new tab; QPointer becomes null once
    // the tab is deleted, so a closed wish tab is made again.
    if (lp_tab.isNull()) {
        lp_tab = NewResultsTab(i_req, i_wish);
    } else {
        ItemPtr l_widget = d.GetType("search_results_widget")->HasItem(Value(lp_tab.data()));
        // The old request and row nodes leave the store before clear() deletes the rows they are
        // named after; the widget item itself stays and is bound to the new request.
        DropResults(l_widget);
        lp_tab->searchResults()->clear();
        l_widget.Connect(RequestItem(i_req));
        d.RemoveDisconnectedItems();
    }
}

ItemPtr SearchForm::RequestItem(uint i_req)
{
    Type* lp_requests = d.GetType("search_request");
    // Reuses the request item for this number if the store already has one; otherwise a new one is
    // made.
    ItemPtr l_request = lp_requests->HasItem(Value(i_req));
    return l_request.IsNull() ? ItemPtr(lp_requests->NewItem(Value(i_req))) : l_request;
}

void SearchForm::DropResults(ItemPtr i_widget)
{
    ItemPtr l_request = i_widget.HasItem("search_request");
    // The nodes are named by row addresses: none may outlive its row.
    ItemSet l_userNodes = i_widget.GetItems("search_results_user_node");
    ItemSet l_folderNodes = l_userNodes.GetItems("search_results_folder_node");
    // Removed from the leaves up: result nodes, folder nodes, user nodes, then the request's
    // results and the request itself. A widget with no request skips the last two steps.
    l_folderNodes.GetItems("search_result_node").Remove();
    l_folderNodes.Remove();
    l_userNodes.Remove();
    if (!l_request.IsNull()) {
        l_request.GetItems("search_results").Remove();
        l_request.Remove();
    }
}

SearchResultsForm* SearchForm::NewResultsTab(uint i_req, const std::string& i_search)
{
    auto* lp_form = new SearchResultsForm;
    QTreeWidget* lp_tree = lp_form->searchResults();
    // Seven columns in Column order; widths are set for the first six only, and the last section
    // is not stretched.
    lp_tree->setColumnCount(7);
    lp_tree->setHeaderLabels({tr("User"), tr("Free"), tr("K/s"), tr("Folder"), tr("File"),
        tr("Size"), tr("Attributes")});
    const int l_widths[] = {100, 40, 40, 150, 170, 70};
    for (int l_column = 0; l_column < 6; ++l_column) {
        lp_tree->setColumnWidth(l_column, l_widths[l_column]);
    }
    lp_tree->header()->setStretchLastSection(false);
    lp_tree->header()->setSectionsMovable(false);
    lp_tree->header()->setSectionsClickable(false);
    // The view never sorts by itself: order comes from SearchResultsForm's Sort, using the
    // parameters set below.
    lp_tree->setSortingEnabled(false);
    lp_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    lp_tree->expandAll();
    AddNamedTab(mp_ui->searchTabControl, lp_form, FromStoreText(i_search));

    // The widget item is named by the form's address; binding it to the request lets incoming
    // results find this tab through search_request.
    ItemPtr l_widget = d.GetType("search_results_widget")->GetItem(Value(lp_form));
    l_widget.Connect(RequestItem(i_req));

    if (actionBar != nullptr) {
        actionBar->RegisterWidget(lp_form, QStringLiteral("search_results"));
        // The "widget" key carries the form's address text, which OnActionBarTriggered uses to
        // find this tab's store item.
        actionBar->AddWidgetKey(
            lp_form, QStringLiteral("widget"), QString::fromStdString(Value(lp_form).Text()));
        // The starting texts match the defaults set below: ordered by availability, with folders
        // and users expanded.
        actionBar->SetWidgetActionText(
            lp_form, QStringLiteral("order_by_available"), tr("Order by Available [on]"));
        actionBar->SetWidgetActionText(
            lp_form, QStringLiteral("order_by_fastest"), tr("Order by Fastest"));
        actionBar->SetWidgetActionText(
            lp_form, QStringLiteral("expand_folders"), tr("Expand Folders [on]"));
        actionBar->SetWidgetActionText(
            lp_form, QStringLiteral("expand_users"), tr("Expand Users [on]"));
    }
    l_widget.Connect(d.GetType("expand_folders")->GetItem("yes"));
    l_widget.Connect(d.GetType("expand_users")->GetItem("yes"));

    // Descending by Free puts users with a free slot first and then shorter queues, following
    // SearchResultListItem's ordering.
    lp_form->SetSortingParamters(FreeColumn, Qt::DescendingOrder);
    connect(lp_tree, &QWidget::customContextMenuRequested, this,
        &SearchForm::OnSearchResultsContextMenuRequested);
    connect(lp_tree, &QTreeWidget::itemDoubleClicked, this, &SearchForm::OnResultDoubleClicked);
    connect(lp_form->filterEdit(), &QLineEdit::textChanged, this, &SearchForm::OnFilterTextChanged);
    if (sizeManager != nullptr) {
        sizeManager->RegisterTreeWidget(QStringLiteral("search_results"), lp_tree);
    }
    return lp_form;
}

void SearchForm::OnUserSearchResults(ItemPtr i_searchResults)
{
    if (i_searchResults.IsNull() || i_searchResults->IsRemoved()) {
        return;
    }
    // Rows are added one at a time, and the tab is sorted once afterwards rather than after each
    // row.
    for (Item* lp_result : i_searchResults.GetItems("search_result")) {
        OnSearchResult(lp_result);
    }
    ItemPtr l_widget = i_searchResults.HasItem("search_request").HasItem("search_results_widget");
    if (!l_widget.IsNull()) {
        l_widget.AsPointer<SearchResultsForm>()->Sort();
    }
}

void SearchForm::OnSearchResult(ItemPtr i_result)
{
    ItemPtr l_results = i_result.HasItem("search_results");
    ItemPtr l_widget = l_results.HasItem("search_request").HasItem("search_results_widget");
    if (l_widget.IsNull()) {
        // Its tab was closed.
        return;
    }
    auto* lp_form = l_widget.AsPointer<SearchResultsForm>();
    QTreeWidget* lp_tree = lp_form->searchResults();
    ItemPtr l_user = l_results.HasItem("user");

    // One user row per tab and user: the node linked to both the widget and the user is reused
    // when it exists.
    ItemPtr l_userNode = d.GetItem(l_widget, l_user, "search_results_user_node");
    QTreeWidgetItem* lp_userRow = nullptr;
    if (l_userNode.IsNull()) {
        lp_userRow = new SearchResultListItem(lp_tree);
        lp_userRow->setText(UserColumn, FromStoreText(l_user.AsString()));
        lp_userRow->setData(UserColumn, Qt::UserRole, QByteArray::fromStdString(l_user.AsString()));
        // Free shows "Y" for a user with a free slot, and the queue length otherwise.
        if (l_results.HasItem("search_results_user_available").AsString() == "yes") {
            lp_userRow->setText(FreeColumn, QStringLiteral("Y"));
        } else {
            lp_userRow->setText(FreeColumn,
                QString::number(l_results.HasItem("search_results_uploads_in_queue").AsInt64()));
        }
        lp_userRow->setTextAlignment(FreeColumn, Qt::AlignCenter);
        // Speed is shown in K/s with one decimal, e.g. 153600 gives "150.0"; zero leaves the cell
        // blank, which sorts as 0.
        const long long l_speed = l_results.HasItem("search_results_user_speed").AsInt64();
        if (l_speed != 0) {
            lp_userRow->setText(SpeedColumn, QString::number(l_speed / 1024.0, 'f', 1));
        }
        // The node is named by the row's address and linked to the widget and the user, so the
        // lookup above finds it next time.
        l_userNode = d.GetType("search_results_user_node")->NewItem(Value(lp_userRow));
        l_userNode.Connect(l_widget);
        l_userNode.Connect(l_user);
    } else {
        lp_userRow = l_userNode.AsPointer<QTreeWidgetItem>();
    }

    ItemPtr l_folder = i_result.HasItem("search_result_file_folder");
    // Likewise, there is one folder row per user and folder within the tab.
    ItemPtr l_folderNode = d.GetItem(l_userNode, l_folder, "search_results_folder_node");
    QTreeWidgetItem* lp_folderRow = nullptr;
    if (l_folderNode.IsNull()) {
        lp_folderRow = new SearchResultListItem(lp_userRow);
        // Filtering later matches this displayed, reversed path text.
        lp_folderRow->setText(FolderColumn, FromStoreText(ReversePathname(l_folder.AsString())));
        l_folderNode = d.GetType("search_results_folder_node")->NewItem(Value(lp_folderRow));
        l_folderNode.Connect(l_userNode);
        l_folderNode.Connect(l_folder);
    } else {
        lp_folderRow = l_folderNode.AsPointer<QTreeWidgetItem>();
    }

    // Every result gets its own file row; rows are not merged.
    QTreeWidgetItem* lp_fileRow = new SearchResultListItem(lp_folderRow);
    lp_fileRow->setText(
        FileColumn, FromStoreText(i_result.HasItem("search_result_file_name").AsString()));
    lp_fileRow->setText(
        SizeColumn, CommafyNumber(i_result.HasItem("search_result_file_size").AsInt64()));
    if (sharedFoldersManager != nullptr) {
        lp_fileRow->setText(
            AttributesColumn, sharedFoldersManager->GetFileItemDisplayString(i_result));
    }
    // Links the row to its result record and its folder node, which DownloadFiles and
    // DownloadFolders follow back.
    ItemPtr l_resultNode = d.GetType("search_result_node")->NewItem(Value(lp_fileRow));
    l_resultNode.Connect(i_result);
    l_resultNode.Connect(l_folderNode);

    // Expansion follows the tab's current toggles, so rows that arrive later match the rows
    // already shown.
    if (l_widget.HasItem("expand_users").AsString() == "yes") {
        lp_userRow->setExpanded(true);
    }
    if (l_widget.HasItem("expand_folders").AsString() == "yes") {
        lp_folderRow->setExpanded(true);
    }

    bool l_shown = true;
    // The tab's current filter is applied to each new row: every word must appear in the folder
    // text or the file text, ignoring case.
    for (const QString& l_word : FilterWords(lp_form->filterEdit()->text())) {
        if (!Contains(lp_folderRow->text(FolderColumn), l_word)
            && !Contains(lp_fileRow->text(FileColumn), l_word)) {
            l_shown = false;
            break;
        }
    }
    if (l_shown) {
        lp_fileRow->setHidden(false);
        lp_folderRow->setHidden(false);
        lp_userRow->setHidden(false);
    } else {
        lp_fileRow->setHidden(true);
        // A parent stays shown while another of its rows is shown.
        if (!HasShownChild(lp_folderRow)) {
            lp_folderRow->setHidden(true);
        }
        if (!HasShownChild(lp_userRow)) {
            lp_userRow->setHidden(true);
        }
    }
}

void SearchForm::OnFilterTextChanged(QString i_text)
{
    // The filter edit may sit inside nested widgets, so parents are climbed from the sender until
    // the results form that owns it is found.
    for (QObject* lp_object = sender(); lp_object != nullptr; lp_object = lp_object->parent()) {
        if (auto* lp_form = qobject_cast<SearchResultsForm*>(lp_object)) {
            FilterTab(lp_form, i_text);
            return;
        }
    }
}

void SearchForm::FilterTab(SearchResultsForm* ip_form, const QString& i_text)
{
    const QStringList l_words = FilterWords(i_text);
    QTreeWidget* lp_tree = ip_form->searchResults();
    for (int l_user = 0; l_user < lp_tree->topLevelItemCount(); ++l_user) {
        QTreeWidgetItem* lp_userRow = lp_tree->topLevelItem(l_user);
        bool l_userShown = false;
        for (int l_folder = 0; l_folder < lp_userRow->childCount(); ++l_folder) {
            QTreeWidgetItem* lp_folderRow = lp_userRow->child(l_folder);
            QStringList l_remaining;
            // Words found in the folder text need not appear in the file name. For example, the
            // filter "jazz mp3" on folder "jazz" leaves only "mp3" to check against that folder's
            // files.
            for (const QString& l_word : l_words) {
                if (!Contains(lp_folderRow->text(FolderColumn), l_word)) {
                    l_remaining << l_word;
                }
            }
            bool l_folderShown = false;
            for (int l_file = 0; l_file < lp_folderRow->childCount(); ++l_file) {
                QTreeWidgetItem* lp_fileRow = lp_folderRow->child(l_file);
                bool l_fileShown = true;
                for (const QString& l_word : l_remaining) {
                    if (!Contains(lp_fileRow->text(FileColumn), l_word)) {
                        l_fileShown = false;
                        break;
                    }
                }
                // A folder shows when any of its files shows, and a user when any of its folders
                // shows; a folder with no files stays hidden even when there are no words.
                lp_fileRow->setHidden(!l_fileShown);
                l_folderShown = l_folderShown || l_fileShown;
            }
            lp_folderRow->setHidden(!l_folderShown);
            l_userShown = l_userShown || l_folderShown;
        }
        lp_userRow->setHidden(!l_userShown);
    }
}

void SearchForm::ToggleExpansion(
    ItemPtr i_widget, const char* ip_key, const QString& i_onText, const QString& i_offText)
{
    // Flips the stored setting: anything other than "yes", including no setting at all, turns it
    // on.
    const bool l_on = i_widget.HasItem(ip_key).AsString() != "yes";
    i_widget.Connect(d.GetType(ip_key)->GetItem(l_on ? "yes" : "no"));
    auto* lp_form = i_widget.AsPointer<SearchResultsForm>();
    if (actionBar != nullptr) {
        actionBar->SetWidgetActionText(
            lp_form, QString::fromLatin1(ip_key), l_on ? i_onText : i_offText);
    }
    // Expand Users opens or closes the top-level rows only; Expand Folders does the folder rows
    // under every user.
    const bool l_folders = std::string(ip_key) == "expand_folders";
    QTreeWidget* lp_tree = lp_form->searchResults();
    for (int l_user = 0; l_user < lp_tree->topLevelItemCount(); ++l_user) {
        QTreeWidgetItem* lp_userRow = lp_tree->topLevelItem(l_user);
        if (!l_folders) {
            lp_userRow->setExpanded(l_on);
            continue;
        }
        for (int l_folder = 0; l_folder < lp_userRow->childCount(); ++l_folder) {
            lp_userRow->child(l_folder)->setExpanded(l_on);
        }
    }
}

void SearchForm::OnActionBarTriggered(std::string i_action)
{
    // Null when no tab is open or the current page is not a results form.
    auto* lp_current = qobject_cast<SearchResultsForm*>(mp_ui->searchTabControl->currentWidget());
    if (i_action == "download_search_results_file") {
        if (lp_current != nullptr) {
            DownloadFiles(lp_current);
        }
        return;
    }
    if (i_action == "download_search_results_folder") {
        if (lp_current != nullptr) {
            DownloadFolders(lp_current);
        }
        return;
    }
    if (actionBar == nullptr) {
        return;
    }
    // The remaining actions act on the tab named by the action bar's "widget" key, which
    // NewResultsTab set to the form's address text.
    ItemPtr l_widget = d.GetType("search_results_widget")
                           ->HasItem(ToStoreText(actionBar->GetKey(QStringLiteral("widget"))));
    if (l_widget.IsNull()) {
        return;
    }
    auto* lp_form = l_widget.AsPointer<SearchResultsForm>();
    if (i_action == "expand_folders") {
        ToggleExpansion(
            l_widget, "expand_folders", tr("Expand Folders [on]"), tr("Expand Folders [off]"));
    } else if (i_action == "expand_users") {
        ToggleExpansion(
            l_widget, "expand_users", tr("Expand Users [on]"), tr("Expand Users [off]"));
    } else if (i_action == "order_by_available" || i_action == "order_by_fastest") {
        // The two order actions exclude each other: the chosen one gets the [on] text and sets the
        // sort column, descending, and then the tab is re-sorted.
        const bool l_available = i_action == "order_by_available";
        actionBar->SetWidgetActionText(lp_form, QStringLiteral("order_by_available"),
            l_available ? tr("Order by Available [on]") : tr("Order by Available"));
        actionBar->SetWidgetActionText(lp_form, QStringLiteral("order_by_fastest"),
            l_available ? tr("Order by Fastest") : tr("Order by Fastest [on]"));
        lp_form->SetSortingParamters(l_available ? FreeColumn : SpeedColumn, Qt::DescendingOrder);
        lp_form->Sort();
    }
}

void SearchForm::DownloadFiles(SearchResultsForm* ip_form)
{
    for (QTreeWidgetItem* lp_row : ip_form->searchResults()->selectedItems()) {
        // User and folder rows never get file text, so only file rows are downloaded.
        if (lp_row->text(FileColumn).isEmpty()) {
            continue;
        }
        AddDownloadOf(Node("search_result_node", lp_row).HasItem("search_result"));
    }
}

void SearchForm::DownloadFolders(SearchResultsForm* ip_form)
{
    ItemSet l_folderNodes;
    for (QTreeWidgetItem* lp_row : ip_form->searchResults()->selectedItems()) {
        if (lp_row->parent() == nullptr) {
            // A user row is not a folder: the whole request is refused.
            return;
        }
        // A row whose parent is a top-level user row is a folder row; otherwise it is a file row,
        // and its folder node is reached through its result node.
        ItemPtr l_folderNode = lp_row->parent()->parent() == nullptr
            ? Node("search_results_folder_node", lp_row)
            : Node("search_result_node", lp_row).HasItem("search_results_folder_node");
        if (!l_folderNode.IsNull()) {
            l_folderNodes.insert(l_folderNode);
        }
    }
    // Every file under the chosen folders is queued, in file-name order.
    ItemSet l_results = l_folderNodes.GetItems("search_result_node").GetItems("search_result");
    for (Item* lp_result : l_results.SortAlphabeticBy("search_result_file_name", true)) {
        AddDownloadOf(lp_result);
    }
}

QTreeWidgetItem* SearchForm::GetNodeUserNode(QTreeWidgetItem* ip_row) const
{
    QTreeWidgetItem* lp_row = ip_row;
    // Climbs to the top-level row, which is the user row; a null row gives null.
    while (lp_row != nullptr && lp_row->parent() != nullptr) {
        lp_row = lp_row->parent();
    }
    return lp_row;
}

void SearchForm::OnSearchResultsContextMenuRequested(QPoint i_position)
{
    auto* lp_tree = qobject_cast<QTreeWidget*>(sender());
    if (lp_tree == nullptr) {
        return;
    }
    QTreeWidgetItem* lp_userRow = GetNodeUserNode(lp_tree->itemAt(i_position));
    // A click on empty space gives no row, so no menu is shown.
    if (lp_userRow == nullptr) {
        return;
    }
    QMenu l_menu;
    // The menu is built for the user who owns the row, using the exact name the store holds.
    UserMenuOptions l_options(&l_menu, RowUser(lp_userRow));
    l_menu.exec(lp_tree->viewport()->mapToGlobal(i_position));
}

void SearchForm::OnResultDoubleClicked(QTreeWidgetItem*, int)
{ }

void SearchForm::OnTabCloseRequested(int i_index)
{
    QWidget* lp_page = mp_ui->searchTabControl->widget(i_index);
    // Pages without a widget item are left open.
    ItemPtr l_widget = d.GetType("search_results_widget")->HasItem(Value(lp_page));
    if (l_widget.IsNull()) {
        return;
    }
    // Store items go first, then the tab; deleting the page also nulls any QPointer to it in
    // m_wishTabs.
    DropResults(l_widget);
    l_widget.Remove();
    mp_ui->searchTabControl->removeTab(i_index);
    delete lp_page;
    d.RemoveDisconnectedItems();
}

void SearchForm::OnAddToWishListClicked()
{
    const QString l_text = mp_ui->searchEdit->text();
    if (l_text.isEmpty()) {
        return;
    }
    // The list row is added by OnWishListItemAdded when the store reports the item, not here.
    d.GetType("wish_list_item")->GetItem(ToStoreText(l_text));
}

void SearchForm::OnWishListItemAdded(Item* ip_item)
{
    auto* lp_row = new QTreeWidgetItem(mp_ui->wishList);
    lp_row->setText(0, FromStoreText(ip_item->GetValue()));
    // The exact store value is kept in UserRole for searching and removal; the text is only for
    // display.
    lp_row->setData(0, Qt::UserRole, QByteArray::fromStdString(ip_item->GetValue()));
}

void SearchForm::OnWishListItemRemoved(Item* ip_item)
{
    const QString l_text = FromStoreText(ip_item->GetValue());
    QTreeWidget* lp_list = mp_ui->wishList;
    for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
        if (lp_list->topLevelItem(l_index)->text(0) == l_text) {
            delete lp_list->takeTopLevelItem(l_index);
            return;
        }
    }
}

void SearchForm::OnWishListContextMenuRequested(QPoint i_position)
{
    QTreeWidget* lp_list = mp_ui->wishList;
    if (lp_list->itemAt(i_position) == nullptr) {
        return;
    }
    QMenu l_menu;
    l_menu.addAction(tr("Search now"), this, &SearchForm::OnSearchWishListItems);
    l_menu.addAction(tr("Remove"), this, &SearchForm::OnRemoveWishListItems);
    l_menu.exec(lp_list->viewport()->mapToGlobal(i_position));
}

void SearchForm::OnSearchWishListItems()
{
    for (QTreeWidgetItem* lp_row : mp_ui->wishList->selectedItems()) {
        if (!SearchWish(lp_row->data(0, Qt::UserRole).toByteArray().toStdString(), true)) {
            return;
        }
    }
}

void SearchForm::OnRemoveWishListItems()
{
    // Texts are collected first, because each Remove fires OnWishListItemRemoved, which deletes
    // rows that selectedItems returned.
    std::vector<std::string> l_texts;
    for (QTreeWidgetItem* lp_row : mp_ui->wishList->selectedItems()) {
        l_texts.push_back(lp_row->data(0, Qt::UserRole).toByteArray().toStdString());
    }
    Type* lp_wishes = d.GetType("wish_list_item");
    for (const std::string& l_text : l_texts) {
        // Skips texts that are already gone from the store.
        ItemPtr l_wish = lp_wishes->HasItem(l_text);
        if (!l_wish.IsNull()) {
            l_wish.Remove();
        }
    }
}

bool SearchForm::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (ip_watched == mp_ui->wishList && ip_event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(ip_event)->key() == Qt::Key_Delete) {
        OnRemoveWishListItems();
        // Returning true keeps the Delete key from reaching the list.
        return true;
    }
    return QWidget::eventFilter(ip_watched, ip_event);
}
