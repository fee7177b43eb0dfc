// The search view: results tabs filled by raw peers' answers over real connections, their
// tree, filter, order and downloads, closing tabs, searching while offline and the wish list.
#include "ui/SearchViewsTestSupport.h"

#include "stream/FileInfo.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <map>

namespace {

// Fixture that plays other users as raw peers answering the view's searches, and reads the result
// trees back as text.
class SearchFormTest : public SearchViewsTest
{
protected:
    // The user-level fields sent with an answer.
    struct Answer
    {
        // Shown as "Y" in the user row's column 1 when true.
        bool m_free;
        // Shown in column 2; 2048 is shown as "2.0", and 0 leaves the cell empty.
        unsigned int m_speed;
        // Shown in column 1 when m_free is false, as with a queue of 4 shown as "4".
        unsigned int m_queue;
    };

    // The raw peer playing the user, connected on first use.
    RawPeer* Peer(const std::string& i_user)
    {
        // Reusing one peer per user keeps all of that user's frames on one connection, which Sync
        // relies on for ordering.
        auto l_found = m_peers.find(i_user);
        if (l_found != m_peers.end()) {
            return l_found->second.get();
        }
        m_peers[i_user] = IncomingPeer(i_user);
        // Frames must not be sent before the connection is ready, so the wait comes before the
        // peer is used.
        EXPECT_TRUE(WaitForMessaging(i_user));
        return m_peers[i_user].get();
    }

    // The user answers the search and the view has handled the answer.
    void Answers(const std::string& i_user, unsigned int i_token,
        const std::vector<std::string>& i_paths, Answer i_answer = {false, 0, 0})
    {
        // Sizes start at 1000 and rise by one in path order, so the first path gets 1000 and the
        // second 1001. The download strings checked later rely on this.
        std::vector<FileInfo> l_files;
        long long l_size = 1000;
        for (const std::string& l_path : i_paths) {
            l_files.emplace_back(l_path, l_size++);
        }
        RawPeer* lp_peer = Peer(i_user);
        // The spy is made before the frame is sent, so the signal cannot be missed.
        QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::SearchResults);
        lp_peer->SendFrame(CompressedBody(9u, i_user, i_token, l_files,
            static_cast<unsigned char>(i_answer.m_free ? 1 : 0), i_answer.m_speed, i_answer.m_queue,
            AttributeTranslationTable {}));
        // Waits for exactly one SearchResults emission; the view has handled the frame by the time
        // this returns.
        ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 1; }));
    }

    // Everything the user sent before has been handled: messages on one connection are
    // handled in order, and a place-in-line notice is always reported.
    void Sync(const std::string& i_user)
    {
        // The notice is sent after everything else, so once it is reported every earlier frame
        // from this user has been handled.
        QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::DownloadPlaceInLine);
        Peer(i_user)->Send(44u, std::string("sync"), 1u);
        ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 1; }));
    }

    QTabWidget* Tabs() { return Child<QTabWidget>(mp_search, "searchTabControl"); }
    QLineEdit* SearchEdit() { return Child<QLineEdit>(mp_search, "searchEdit"); }
    QTreeWidget* WishList() { return Child<QTreeWidget>(mp_search, "wishList"); }

    // Types the text and presses Return; the token of the tab that opened.
    unsigned int Search(const QString& i_text)
    {
        // A new tab is appended, so its index is the count before the search.
        const int l_before = Tabs()->count();
        SearchEdit()->setText(i_text);
        QTest::keyClick(SearchEdit(), Qt::Key_Return);
        EXPECT_EQ(Tabs()->count(), l_before + 1);
        EXPECT_TRUE(SearchEdit()->text().isEmpty());
        // On failure 0 is returned; callers check the token before using it.
        if (Tabs()->count() != l_before + 1) {
            return 0;
        }
        // The token is read from the record linking the tab's widget to its search request.
        return d.GetType("search_results_widget")
            ->HasItem(Value(Tabs()->widget(l_before)))
            .HasItem("search_request")
            .AsUInt();
    }

    QTreeWidget* Tree(int i_tab) { return mp_search->GetResultsForm(i_tab)->searchResults(); }

    // Linear scan of the top-level rows by user name in column 0; nullptr if there is none.
    static QTreeWidgetItem* UserRow(QTreeWidget* ip_tree, const QString& i_user)
    {
        for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index) {
            if (ip_tree->topLevelItem(l_index)->text(0) == i_user) {
                return ip_tree->topLevelItem(l_index);
            }
        }
        return nullptr;
    }

    static QStringList UserOrder(QTreeWidget* ip_tree)
    {
        QStringList l_users;
        for (int l_index = 0; l_index < ip_tree->topLevelItemCount(); ++l_index) {
            l_users << ip_tree->topLevelItem(l_index)->text(0);
        }
        return l_users;
    }

    // The shown file rows as "user folder/file".
    static QStringList VisibleFiles(QTreeWidget* ip_tree)
    {
        QStringList l_files;
        for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user) {
            QTreeWidgetItem* lp_user = ip_tree->topLevelItem(l_user);
            for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder) {
                QTreeWidgetItem* lp_folder = lp_user->child(l_folder);
                for (int l_file = 0; l_file < lp_folder->childCount(); ++l_file) {
                    QTreeWidgetItem* lp_file = lp_folder->child(l_file);
                    if (!lp_user->isHidden() && !lp_folder->isHidden() && !lp_file->isHidden()) {
                        l_files << lp_user->text(0) + QLatin1Char(' ') + lp_folder->text(3)
                                + QLatin1Char('/') + lp_file->text(4);
                    }
                }
            }
        }
        // Sorted so the result does not depend on the tree's own order.
        l_files.sort();
        return l_files;
    }

    // Owns the peers so their connections stay open for the whole test.
    std::map<std::string, std::unique_ptr<RawPeer>> m_peers;
};

} // namespace

TEST_F(SearchFormTest, ResultsAreGroupedByUserThenFolder)
{
    const unsigned int l_token = Search(QStringLiteral("band"));
    ASSERT_NE(l_token, 0u);
    EXPECT_EQ(Tabs()->tabText(0), QStringLiteral("band"));
    // Bob has a free slot and speed 2048; carol has no free slot and a queue of 4.
    Answers("bob", l_token, {"music\\band\\a.mp3", "music\\band\\b.mp3", "music\\solo\\c.mp3"},
        {true, 2048, 0});
    Answers("carol", l_token, {"music\\band\\a.mp3"}, {false, 0, 4});

    QTreeWidget* lp_tree = Tree(0);
    ASSERT_EQ(lp_tree->topLevelItemCount(), 2);
    QTreeWidgetItem* lp_bob = UserRow(lp_tree, QStringLiteral("bob"));
    QTreeWidgetItem* lp_carol = UserRow(lp_tree, QStringLiteral("carol"));
    ASSERT_NE(lp_bob, nullptr);
    ASSERT_NE(lp_carol, nullptr);
    EXPECT_EQ(lp_bob->text(1), QStringLiteral("Y"));
    EXPECT_EQ(lp_bob->text(2), QStringLiteral("2.0"));
    EXPECT_EQ(lp_carol->text(1), QStringLiteral("4"));
    EXPECT_EQ(lp_carol->text(2), QString());
    // The same folder of one user shares one row; another user's has its own.
    ASSERT_EQ(lp_bob->childCount(), 2);
    ASSERT_EQ(lp_carol->childCount(), 1);
    // The folder path "music\band" is shown with its parts reversed and joined by '/', the
    // innermost first.
    EXPECT_EQ(lp_carol->child(0)->text(3), QStringLiteral("band/music"));
    EXPECT_EQ(lp_carol->child(0)->childCount(), 1);
    QTreeWidgetItem* lp_band = lp_bob->child(0)->text(3) == QStringLiteral("band/music")
        ? lp_bob->child(0)
        : lp_bob->child(1);
    ASSERT_EQ(lp_band->childCount(), 2);
    EXPECT_EQ(lp_band->child(0)->text(4), QStringLiteral("a.mp3"));
    // A size of 1000 is shown with a thousands separator.
    EXPECT_EQ(lp_band->child(0)->text(5), QStringLiteral("1,000"));
    EXPECT_EQ(lp_band->child(1)->text(4), QStringLiteral("b.mp3"));
    EXPECT_TRUE(lp_bob->isExpanded());
    EXPECT_TRUE(lp_band->isExpanded());
    // Record counts: 2 users; 3 folders (bob's band and solo, carol's band); 4 files.
    EXPECT_EQ(Count("search_results_user_node"), 2u);
    EXPECT_EQ(Count("search_results_folder_node"), 3u);
    EXPECT_EQ(Count("search_result_node"), 4u);
}

TEST_F(SearchFormTest, FilterWordsIgnoreSpacesAndCase)
{
    const unsigned int l_token = Search(QStringLiteral("mp3"));
    Answers("bob", l_token, {"Music\\Band\\Live.mp3", "music\\band\\studio.mp3"});
    Answers("carol", l_token, {"other\\live take.ogg"});
    auto* lp_filter = mp_search->GetResultsForm(0)->filterEdit();
    // Words are split on any run of spaces and matched without case. Each word may match the
    // folder or the file name ("band live" matches folder Band and file Live.mp3), all words must
    // match, and an empty filter shows all.
    const struct
    {
        QString m_filter;
        QStringList m_shown;
    } l_cases[] = {
        {QStringLiteral("  LIVE  "), {"bob Band/Music/Live.mp3", "carol other/live take.ogg"}},
        {QStringLiteral("band   live"), {"bob Band/Music/Live.mp3"}},
        {QStringLiteral("MUSIC studio"), {"bob band/music/studio.mp3"}},
        {QStringLiteral("absent"), {}},
        {QString(),
            {"bob Band/Music/Live.mp3", "bob band/music/studio.mp3", "carol other/live take.ogg"}},
    };
    for (const auto& l_case : l_cases) {
        lp_filter->setText(l_case.m_filter);
        EXPECT_EQ(VisibleFiles(Tree(0)), l_case.m_shown) << l_case.m_filter.toStdString();
    }

    // A row arriving under a filter is filtered too.
    lp_filter->setText(QStringLiteral(" Studio "));
    // Dave's answer arrives while " Studio " is set, so only his matching file is shown.
    Answers("dave", l_token, {"x\\studio two.mp3", "x\\live.mp3"});
    EXPECT_EQ(VisibleFiles(Tree(0)),
        (QStringList {"bob band/music/studio.mp3", "dave x/studio two.mp3"}));
}

TEST_F(SearchFormTest, OrderByAvailableThenByFastest)
{
    const unsigned int l_token = Search(QStringLiteral("song"));
    // Ann is the only one with a free slot. Among the rest, dave and bob have empty queues and
    // dave is faster, and carol's queue of 3 puts her last.
    Answers("ann", l_token, {"a\\song.mp3"}, {true, 1024, 0});
    Answers("bob", l_token, {"b\\song.mp3"}, {false, 5120, 0});
    Answers("carol", l_token, {"c\\song.mp3"}, {false, 20480, 3});
    Answers("dave", l_token, {"d\\song.mp3"}, {false, 10240, 0});
    // Free slots first, then shorter queues, then faster users.
    EXPECT_EQ(UserOrder(Tree(0)), (QStringList {"ann", "dave", "bob", "carol"}));

    SearchResultsForm* lp_form = mp_search->GetResultsForm(0);
    // By fastest, only speed counts, highest first: carol 20480, dave 10240, bob 5120, ann 1024.
    PressToolBarButton(Tree(0), QStringLiteral("Order by Fastest"));
    EXPECT_EQ(UserOrder(Tree(0)), (QStringList {"carol", "dave", "bob", "ann"}));
    QStringList l_texts;
    // The action texts mark the active order with " [on]".
    for (QAction* lp_action : mp_actionBar->actions()) {
        l_texts << lp_action->text();
    }
    EXPECT_TRUE(l_texts.contains(QStringLiteral("Order by Fastest [on]")));
    EXPECT_TRUE(l_texts.contains(QStringLiteral("Order by Available")));

    // The form's own tree is the same widget as Tree(0), so pressing through it switches the same
    // view back.
    PressToolBarButton(lp_form->searchResults(), QStringLiteral("Order by Available"));
    EXPECT_EQ(UserOrder(Tree(0)), (QStringList {"ann", "dave", "bob", "carol"}));
}

TEST_F(SearchFormTest, FilesOfOneFolderSortByName)
{
    const unsigned int l_token = Search(QStringLiteral("x"));
    // The files arrive as c, a, b and are checked in name order.
    Answers("bob", l_token, {"f\\c.mp3", "f\\a.mp3", "f\\b.mp3"});
    QTreeWidgetItem* lp_folder = Tree(0)->topLevelItem(0)->child(0);
    ASSERT_EQ(lp_folder->childCount(), 3);
    EXPECT_EQ(lp_folder->child(0)->text(4), QStringLiteral("a.mp3"));
    EXPECT_EQ(lp_folder->child(1)->text(4), QStringLiteral("b.mp3"));
    EXPECT_EQ(lp_folder->child(2)->text(4), QStringLiteral("c.mp3"));
}

TEST_F(SearchFormTest, DownloadFolderWithAUserRowSelectedDownloadsNothing)
{
    const unsigned int l_token = Search(QStringLiteral("band"));
    // Sizes follow arrival order: b is 1000, a is 1001, c is 1002.
    Answers("bob", l_token, {"music\\band\\b.mp3", "music\\band\\a.mp3", "music\\solo\\c.mp3"});
    QTreeWidget* lp_tree = Tree(0);
    QTreeWidgetItem* lp_bob = lp_tree->topLevelItem(0);
    QTreeWidgetItem* lp_band = lp_bob->child(0)->text(3) == QStringLiteral("band/music")
        ? lp_bob->child(0)
        : lp_bob->child(1);

    lp_bob->setSelected(true);
    lp_band->setSelected(true);
    // A user row in the selection makes "Download Folder" download nothing, even with a folder row
    // selected.
    PressToolBarButton(lp_tree, QStringLiteral("Download Folder"));
    EXPECT_TRUE(Downloads().empty());

    // Without the user row: the folder's files, each once, though a file row of it is
    // selected too.
    lp_bob->setSelected(false);
    // Folder and one of its files are both selected. Each file is downloaded once, in name order,
    // with its arrival size: a 1001, b 1000.
    lp_band->child(0)->setSelected(true);
    PressToolBarButton(lp_tree, QStringLiteral("Download Folder"));
    EXPECT_EQ(Downloads(),
        (std::vector<std::string> {"bob|music\\band|a.mp3|1001", "bob|music\\band|b.mp3|1000"}));
}

TEST_F(SearchFormTest, DownloadFileTakesSelectedFileRows)
{
    const unsigned int l_token = Search(QStringLiteral("band"));
    Answers("bob", l_token, {"music\\band\\a.mp3", "music\\band\\b.mp3"});
    QTreeWidget* lp_tree = Tree(0);
    QTreeWidgetItem* lp_band = lp_tree->topLevelItem(0)->child(0);
    lp_tree->topLevelItem(0)->setSelected(true);
    lp_band->setSelected(true);
    lp_band->child(1)->setSelected(true);
    // Only selected file rows count. The user and folder rows are ignored, so only b.mp3, the
    // second path at 1001, is downloaded.
    PressToolBarButton(lp_tree, QStringLiteral("Download File"));
    EXPECT_EQ(Downloads(), std::vector<std::string> {"bob|music\\band|b.mp3|1001"});
}

TEST_F(SearchFormTest, ExpandActionsToggleTheirLevel)
{
    const unsigned int l_token = Search(QStringLiteral("band"));
    Answers("bob", l_token, {"music\\band\\a.mp3"});
    QTreeWidgetItem* lp_bob = Tree(0)->topLevelItem(0);
    // The " [on]" suffix shows the current state. Pressing turns folders off, which collapses
    // bob's folder row and leaves his user row expanded.
    PressToolBarButton(Tree(0), QStringLiteral("Expand Folders [on]"));
    EXPECT_FALSE(lp_bob->child(0)->isExpanded());
    EXPECT_TRUE(lp_bob->isExpanded());
    PressToolBarButton(Tree(0), QStringLiteral("Expand Users [on]"));
    EXPECT_FALSE(lp_bob->isExpanded());
    // New rows follow the flags.
    Answers("carol", l_token, {"x\\y.mp3"});
    QTreeWidgetItem* lp_carol = UserRow(Tree(0), QStringLiteral("carol"));
    EXPECT_FALSE(lp_carol->isExpanded());
    EXPECT_FALSE(lp_carol->child(0)->isExpanded());
    // Turning folders on expands existing folder rows too, even under a collapsed user row.
    PressToolBarButton(Tree(0), QStringLiteral("Expand Folders [off]"));
    EXPECT_TRUE(lp_carol->child(0)->isExpanded());
}

TEST_F(SearchFormTest, LateResultsForAClosedTabChangeNothing)
{
    const unsigned int l_closed = Search(QStringLiteral("first"));
    const unsigned int l_open = Search(QStringLiteral("second"));
    // Bob answers both searches over one connection.
    Answers("bob", l_closed, {"a\\one.mp3", "a\\two.mp3"});
    Answers("bob", l_open, {"b\\three.mp3"});
    ASSERT_EQ(Count("search_result_node"), 3u);

    // Emitting the signal acts as the tab's close button would.
    emit Tabs()->tabCloseRequested(0);
    ASSERT_EQ(Tabs()->count(), 1);
    EXPECT_EQ(Tabs()->tabText(0), QStringLiteral("second"));
    // The closed tab's nodes and records are gone; the other's stay.
    EXPECT_EQ(Count("search_results_widget"), 1u);
    EXPECT_EQ(Count("search_results_user_node"), 1u);
    EXPECT_EQ(Count("search_results_folder_node"), 1u);
    EXPECT_EQ(Count("search_result_node"), 1u);
    EXPECT_EQ(Count("search_result"), 1u);
    // The closed tab's search request record is gone as well.
    EXPECT_TRUE(d.GetType("search_request")->HasItem(Value(l_closed)).IsNull());

    // Sent raw rather than through Answers, because Answers waits on a signal. Sync waits on a
    // later message that is handled in order, whatever the view does with this frame.
    Peer("bob")->SendFrame(CompressedBody(9u, std::string("bob"), l_closed,
        std::vector<FileInfo> {FileInfo("a\\late.mp3", 5)}, static_cast<unsigned char>(1), 0u, 0u,
        AttributeTranslationTable {}));
    Sync("bob");
    EXPECT_EQ(Tabs()->count(), 1);
    EXPECT_EQ(VisibleFiles(Tree(0)), QStringList {"bob b/three.mp3"});
    EXPECT_EQ(Count("search_result"), 1u);
    EXPECT_EQ(Count("search_result_node"), 1u);
}

TEST_F(SearchFormTest, SearchingWhileOfflineOpensNoTabAndSaysSo)
{
    auto* lp_message = Child<QLabel>(mp_search, "offlineLabel");
    // isVisible is false while any ancestor is hidden, so the window is shown first.
    mp_window->show();
    EXPECT_FALSE(lp_message->isVisible());
    mp_server->Disconnect();
    ASSERT_NE(mp_server->GetState(), Server::StateLoggedIn);
    SearchEdit()->setText(QStringLiteral("anything"));
    QTest::keyClick(SearchEdit(), Qt::Key_Return);
    EXPECT_EQ(Tabs()->count(), 0);
    // No search request record is made while offline.
    EXPECT_EQ(Count("search_request"), 0u);
    EXPECT_TRUE(lp_message->isVisible());
    EXPECT_TRUE(lp_message->text().contains(QStringLiteral("Not connected")));
    // The text stays for another try.
    EXPECT_EQ(SearchEdit()->text(), QStringLiteral("anything"));

    LogIn();
    EXPECT_FALSE(lp_message->isVisible());
    // The text kept from the failed try is searched after login.
    QTest::keyClick(SearchEdit(), Qt::Key_Return);
    EXPECT_EQ(Tabs()->count(), 1);
    EXPECT_EQ(Tabs()->tabText(0), QStringLiteral("anything"));
}

TEST_F(SearchFormTest, WishListKeepsOneRowPerTextAndRemovesWithDelete)
{
    auto* lp_button = Child<QPushButton>(mp_search, "addToWishListButton");
    EXPECT_EQ(lp_button->text(), QStringLiteral("Add to Wish List"));
    SearchEdit()->setText(QStringLiteral("blue moon"));
    QTest::mouseClick(lp_button, Qt::LeftButton);
    // A second click with the same text adds no second row.
    QTest::mouseClick(lp_button, Qt::LeftButton);
    SearchEdit()->setText(QStringLiteral("grün"));
    QTest::mouseClick(lp_button, Qt::LeftButton);
    EXPECT_EQ(SearchEdit()->text(), QStringLiteral("grün"));
    SearchEdit()->clear();
    // With an empty edit, the click adds nothing.
    QTest::mouseClick(lp_button, Qt::LeftButton);
    ASSERT_EQ(WishList()->topLevelItemCount(), 2);
    EXPECT_EQ(WishList()->headerItem()->text(0), QStringLiteral("Wish List Item"));
    EXPECT_EQ(WishList()->topLevelItem(1)->text(0), QStringLiteral("grün"));
    // The wish record is keyed by the UTF-8 bytes of the text.
    EXPECT_FALSE(d.GetType("wish_list_item")->HasItem("gr\xc3\xbcn").IsNull());
    EXPECT_EQ(Count("wish_list_item"), 2u);

    WishList()->topLevelItem(0)->setSelected(true);
    // Delete removes the selected row and its wish record.
    QTest::keyClick(WishList(), Qt::Key_Delete);
    ASSERT_EQ(WishList()->topLevelItemCount(), 1);
    EXPECT_EQ(WishList()->topLevelItem(0)->text(0), QStringLiteral("grün"));
    EXPECT_TRUE(d.GetType("wish_list_item")->HasItem("blue moon").IsNull());
}

TEST_F(SearchFormTest, WishesAreSearchedQuietlyAWhileAfterLoginEachIntoItsOneTab)
{
    // The search page sits behind another page, as in the main window.
    auto* lp_pages = new QTabWidget;
    auto* lp_rooms = new QWidget;
    lp_pages->addTab(lp_rooms, QStringLiteral("Rooms"));
    lp_pages->addTab(mp_search, QStringLiteral("Search"));
    // After addWidget, the layout's window owns the tab widget, which in turn holds mp_search.
    mp_window->layout()->addWidget(lp_pages);
    mp_window->show();
    Search(QStringLiteral("mine"));
    ASSERT_EQ(lp_pages->currentWidget(), mp_search) << "a search typed by the user is shown";
    lp_pages->setCurrentWidget(lp_rooms);

    auto l_tokenOf = [this](int i_tab) {
        return d.GetType("search_results_widget")
            ->HasItem(Value(Tabs()->widget(i_tab)))
            .HasItem("search_request")
            .AsUInt();
    };
    // The two wish records exist before the next login, which is what starts their searches.
    d.GetType("wish_list_item")->GetItem("blue moon");
    d.GetType("wish_list_item")->GetItem("red sky");
    mp_search->SetWishListDelayForTesting(400);
    // Logging out and in again starts the wish searches' delay from this login.
    mp_server->Disconnect();
    QElapsedTimer l_sinceLogin;
    l_sinceLogin.start();
    LogIn();
    // At 100 ms into a 400 ms delay, only the user's tab exists.
    QTest::qWait(100);
    EXPECT_EQ(Tabs()->count(), 1) << "not at once";
    ASSERT_TRUE(WaitFor([this] { return Tabs()->count() == 3; }));
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(l_sinceLogin.elapsed(), 380);
    EXPECT_EQ(Tabs()->tabText(1), QStringLiteral("blue moon"));
    EXPECT_EQ(Tabs()->tabText(2), QStringLiteral("red sky"));
    EXPECT_EQ(lp_pages->currentWidget(), lp_rooms) << "the page shown stays";
    EXPECT_EQ(Tabs()->currentIndex(), 0) << "so does the tab";
    const unsigned int l_firstMoon = l_tokenOf(1);
    Answers("bob", l_firstMoon, {"old\\blue moon.mp3"});
    EXPECT_EQ(VisibleFiles(Tree(1)), QStringList {"bob old/blue moon.mp3"});

    // After the next login the same tabs take the new searches, whose results replace the old.
    mp_server->Disconnect();
    LogIn();
    // After the new login each wish tab gets a new token, and red sky's follows blue moon's
    // because they are searched in list order.
    ASSERT_TRUE(WaitFor([&] { return l_tokenOf(1) != l_firstMoon; }));
    ASSERT_TRUE(WaitFor([&] { return l_tokenOf(2) > l_tokenOf(1); }));
    EXPECT_EQ(Tabs()->count(), 3);
    // The new search clears the tab's old rows and results, and drops the old request record.
    EXPECT_EQ(Tree(1)->topLevelItemCount(), 0);
    EXPECT_TRUE(d.GetType("search_request")->HasItem(Value(l_firstMoon)).IsNull());
    EXPECT_EQ(Count("search_result"), 0u);
    EXPECT_EQ(Count("search_result_node"), 0u);
    Answers("carol", l_tokenOf(1), {"new\\blue moon.mp3"});
    // A late answer to the old token must not reach the reused tab.
    Peer("bob")->SendFrame(CompressedBody(9u, std::string("bob"), l_firstMoon,
        std::vector<FileInfo> {FileInfo("old\\late.mp3", 5)}, static_cast<unsigned char>(1), 0u, 0u,
        AttributeTranslationTable {}));
    Sync("bob");
    EXPECT_EQ(VisibleFiles(Tree(1)), QStringList {"carol new/blue moon.mp3"});
    EXPECT_EQ(lp_pages->currentWidget(), lp_rooms);
    EXPECT_EQ(Tabs()->currentIndex(), 0);

    // "Search now" on a wish reuses its tab too, and shows it: the user asked.
    lp_pages->setCurrentWidget(mp_search);
    WishList()->topLevelItem(1)->setSelected(true);
    const unsigned int l_sky = l_tokenOf(2);
    // Searches the selected wish, red sky in row 1, in its own tab, and makes that tab current.
    mp_search->OnSearchWishListItems();
    EXPECT_EQ(Tabs()->count(), 3);
    EXPECT_NE(l_tokenOf(2), l_sky);
    EXPECT_EQ(Tabs()->currentIndex(), 2);

    // A closed wish tab comes back at the next search of the wish.
    emit Tabs()->tabCloseRequested(1);
    ASSERT_EQ(Tabs()->count(), 2);
    // The wish without a tab gets a new one, appended at index 2, without becoming current.
    mp_search->SearchWishList();
    ASSERT_EQ(Tabs()->count(), 3);
    EXPECT_EQ(Tabs()->tabText(2), QStringLiteral("blue moon"));
    EXPECT_EQ(Tabs()->currentIndex(), 1) << "still on red sky";
    EXPECT_EQ(Tabs()->tabText(1), QStringLiteral("red sky"));
}

// A restart: the store saved, everything torn down, a fresh store loaded from the file.
TEST(SearchFormRestartTest, WishListSurvivesARestart)
{
    QTemporaryDir l_folder;
    ASSERT_TRUE(l_folder.isValid());
    const std::string l_path = (l_folder.path() + QStringLiteral("/data")).toStdString();
    // One run of the program. It sets up the record types and a saver that saves only wish items,
    // loads the file if asked, uses a form, then saves.
    const auto l_run = [&l_path](const std::function<void(SearchForm&)>& i_use, bool i_load) {
        d.Clear();
        DataSaver l_saver;
        for (const char* lp_type :
            {"search_request", "search_result", "search_result_file_folder", "user"}) {
            d.NewType(lp_type, true, false, true);
        }
        d.NewType("wish_list_item", true, false, true);
        l_saver.m_savedTypes.insert("wish_list_item");
        // Only the second run loads; the first starts from nothing.
        if (i_load) {
            l_saver.Load(&d, l_path.c_str());
        }
        {
            SearchForm l_form;
            l_form.Init();
            i_use(l_form);
        }
        ASSERT_TRUE(l_saver.Save(&d, l_path.c_str()));
        d.Clear();
    };
    l_run(
        [](SearchForm& i_form) {
            auto* lp_edit = i_form.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
            // "one" is added twice but must give one row.
            for (const char* lp_text : {"one", "two", "one"}) {
                lp_edit->setText(QString::fromUtf8(lp_text));
                i_form.OnAddToWishListClicked();
            }
        },
        false);
    QStringList l_rows;
    l_run(
        [&l_rows](SearchForm& i_form) {
            auto* lp_list = i_form.findChild<QTreeWidget*>(QStringLiteral("wishList"));
            for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
                l_rows << lp_list->topLevelItem(l_index)->text(0);
            }
        },
        true);
    // Sorted because the order of rows after loading is not fixed by the test.
    l_rows.sort();
    EXPECT_EQ(l_rows, (QStringList {"one", "two"}));
}
