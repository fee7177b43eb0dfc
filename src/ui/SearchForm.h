#pragma once

#include "store/Data.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>

class QTreeWidgetItem;
class SearchResultsForm;

namespace Ui {
class SearchForm;
}

// The "Search" page: one results tab per search, merged into a user, folder and file tree, and
// a wish list of saved search texts. Rows are linked to the result records through store items
// named by the rows' addresses.
class SearchForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    explicit SearchForm(QWidget* ip_parent = nullptr);
    ~SearchForm() override;

    // Needs the peer messenger's search schema and the "wish_list_item" type.
    void Init();

    // The results page of the tab, or null.
    SearchResultsForm* GetResultsForm(int i_index) const;

    // The wish list is searched this long after each login.
    static constexpr int WishListDelayMs = 30000;
    void SetWishListDelayForTesting(int i_ms) { m_wishListDelayMs = i_ms; }

public slots:
    void OnSearchEntered();
    void OnAddToWishListClicked();
    void OnSearchRequest(uint i_req, std::string i_search);
    void OnUserSearchResults(ItemPtr i_searchResults);
    void OnTabCloseRequested(int i_index);
    void OnActionBarTriggered(std::string i_action);
    void OnFilterTextChanged(QString i_text);
    void OnSearchResultsContextMenuRequested(QPoint i_position);
    void OnResultDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnWishListContextMenuRequested(QPoint i_position);
    // Searches every selected wish-list text.
    void OnSearchWishListItems();
    // Removes the selected wish-list texts from the store.
    void OnRemoveWishListItems();
    // Starts the wait before the wish list is searched.
    void OnConnected();
    // Searches every wish, each into its own tab, without showing any.
    void SearchWishList();

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    void OnWishListItemAdded(Item* ip_item);
    void OnWishListItemRemoved(Item* ip_item);
    void OnSearchResult(ItemPtr i_result);
    QTreeWidgetItem* GetNodeUserNode(QTreeWidgetItem* ip_row) const;
    void FilterTab(SearchResultsForm* ip_form, const QString& i_text);
    void ToggleExpansion(
        ItemPtr i_widget, const char* ip_key, const QString& i_onText, const QString& i_offText);
    void DownloadFiles(SearchResultsForm* ip_form);
    void DownloadFolders(SearchResultsForm* ip_form);
    void ShowMessage(const QString& i_text);
    // Starts a search when logged in; otherwise tells the user and sends nothing.
    bool Search(const std::string& i_text);
    // A search of a wish, into the wish's one tab; brought to the front only when asked.
    bool SearchWish(const std::string& i_text, bool i_show);
    void ShowWishResults(uint i_req, const std::string& i_wish);
    // A results tab bound to the search, not brought to the front.
    SearchResultsForm* NewResultsTab(uint i_req, const std::string& i_search);
    static ItemPtr RequestItem(uint i_req);
    // The tab's search request, its results and the row nodes leave the store.
    static void DropResults(ItemPtr i_widget);

    Ui::SearchForm* mp_ui;
    QTimer m_wishListTimer;
    int m_wishListDelayMs = WishListDelayMs;
    // Set while a wish is being searched, so its request lands in the wish's tab.
    std::optional<std::string> m_wishSearch;
    std::map<std::string, QPointer<SearchResultsForm>> m_wishTabs;
};
