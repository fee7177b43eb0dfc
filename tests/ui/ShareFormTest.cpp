// The share browser: a page per received share list, its folder tree, file list, filter and
// downloads, with the real sharing manager storing the lists.
#include "ui/SearchViewsTestSupport.h"

#include <QLineEdit>
#include <QTabWidget>

namespace {

class ShareFormTest : public SearchViewsTest
{
protected:
    // Four folders keyed by backslash paths: three nested under music, and other\sub, whose parent
    // has no entry. The tests expect sub to show at the top level under its last name.
    static FileInfoMap NestedShare()
    {
        FileInfoMap l_share;
        l_share["music"].m_files = {FileInfo("intro.txt", 10)};
        l_share["music\\rock"].m_files = {FileInfo("a.mp3", 1000), FileInfo("b.mp3", 2000)};
        l_share["music\\rock\\live"].m_files = {FileInfo("encore.mp3", 3000)};
        // Its parent folder is not part of the share.
        l_share["other\\sub"].m_files = {FileInfo("notes.txt", 5)};
        return l_share;
    }

    // Hands the list to the sharing manager as received from the user, then finds the page by the
    // user on its share rather than by tab index, because a second list from the same user
    // replaces the page. Returns null with a non-fatal failure when no page matches; l_before only
    // adds to that message.
    ShareForm* Receive(const std::string& i_user, FileInfoMap i_share)
    {
        AttributeTranslationTable l_table;
        const int l_before = mp_shares->GetTabCount();
        mp_sharing->OnUserShare(i_user, i_share, l_table);
        for (int l_index = 0; l_index < mp_shares->GetTabCount(); ++l_index) {
            ShareForm* lp_page = mp_shares->GetShareForm(l_index);
            if (lp_page->GetUserShare().HasItem("user").AsString() == i_user) {
                return lp_page;
            }
        }
        ADD_FAILURE() << "no page for " << i_user << " after " << l_before << " tabs";
        return nullptr;
    }

    // Searches direct children only and returns the first whose first column equals the name.
    static QTreeWidgetItem* FindFolder(QTreeWidgetItem* ip_parent, const QString& i_name)
    {
        for (int l_index = 0; l_index < ip_parent->childCount(); ++l_index) {
            if (ip_parent->child(l_index)->text(0) == i_name) {
                return ip_parent->child(l_index);
            }
        }
        return nullptr;
    }

    // The row at the path of names ("music/rock/live"), or null.
    static QTreeWidgetItem* Folder(ShareForm* ip_page, const QString& i_path)
    {
        // Walks one name per level from the invisible root. Once a name is missing the row stays
        // null for the rest of the path, so "music/x/live" gives null and never a wrong row.
        QTreeWidgetItem* lp_row = ip_page->GetFolderTree()->invisibleRootItem();
        for (const QString& l_name : i_path.split(QLatin1Char('/'))) {
            lp_row = lp_row != nullptr ? FindFolder(lp_row, l_name) : nullptr;
        }
        return lp_row;
    }

    static QStringList Files(ShareForm* ip_page)
    {
        // Top-level rows by first column, sorted so the result does not depend on the list's own
        // sort order.
        QStringList l_names;
        QTreeWidget* lp_list = ip_page->GetFileList();
        for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
            l_names << lp_list->topLevelItem(l_index)->text(0);
        }
        l_names.sort();
        return l_names;
    }

    // Folder rows not hidden, as paths of names, in tree order.
    static QStringList VisibleFolders(ShareForm* ip_page)
    {
        QStringList l_paths;
        // A std::function lets the lambda call itself. Hidden rows are still descended into, so a
        // visible child under a hidden parent is still listed.
        std::function<void(QTreeWidgetItem*, const QString&)> l_walk
            = [&](QTreeWidgetItem* ip_row, const QString& i_prefix) {
                  for (int l_index = 0; l_index < ip_row->childCount(); ++l_index) {
                      QTreeWidgetItem* lp_child = ip_row->child(l_index);
                      // Paths are display names joined by '/', e.g. "music", then "music/rock".
                      const QString l_path = i_prefix + lp_child->text(0);
                      if (!lp_child->isHidden()) {
                          l_paths << l_path;
                      }
                      l_walk(lp_child, l_path + QLatin1Char('/'));
                  }
              };
        l_walk(ip_page->GetFolderTree()->invisibleRootItem(), QString());
        return l_paths;
    }

    static QLineEdit* FilterEdit(ShareForm* ip_page)
    {
        // Null when the page has no line edit named filterEdit.
        return ip_page->findChild<QLineEdit*>(QStringLiteral("filterEdit"));
    }
};

} // namespace

TEST_F(ShareFormTest, NestedFoldersAndAFolderWithoutItsParent)
{
    ShareForm* lp_page = Receive("bob", NestedShare());
    ASSERT_NE(lp_page, nullptr);
    EXPECT_EQ(mp_shares->findChild<QTabWidget*>(QStringLiteral("tabControl"))->tabText(0),
        QStringLiteral("bob"));
    QTreeWidget* lp_tree = lp_page->GetFolderTree();
    // Two top-level rows: music, and sub standing for other\sub.
    ASSERT_EQ(lp_tree->topLevelItemCount(), 2);
    QTreeWidgetItem* lp_music = Folder(lp_page, QStringLiteral("music"));
    QTreeWidgetItem* lp_rock = Folder(lp_page, QStringLiteral("music/rock"));
    QTreeWidgetItem* lp_live = Folder(lp_page, QStringLiteral("music/rock/live"));
    ASSERT_NE(lp_live, nullptr);
    EXPECT_EQ(lp_music->parent(), nullptr);
    EXPECT_EQ(lp_music->childCount(), 1);
    EXPECT_EQ(lp_rock->childCount(), 1);
    EXPECT_TRUE(lp_music->isExpanded());
    EXPECT_TRUE(lp_rock->isExpanded());
    QTreeWidgetItem* lp_sub = Folder(lp_page, QStringLiteral("sub"));
    ASSERT_NE(lp_sub, nullptr);
    EXPECT_EQ(lp_sub->parent(), nullptr);
    // One folder node per folder of the share, already present once the list is received.
    EXPECT_EQ(Count("user_share_folder_node"), 4u);
    EXPECT_NE(mp_eventBar->EventAction(lp_tree), nullptr);

    lp_tree->setCurrentItem(lp_rock);
    // Selecting rock lists only its own two files, not encore.mp3 from live below it.
    EXPECT_EQ(Files(lp_page), (QStringList {"a.mp3", "b.mp3"}));
    QTreeWidget* lp_files = lp_page->GetFileList();
    // Row order is not assumed, so the a.mp3 row is picked by its name.
    QTreeWidgetItem* lp_a = lp_files->topLevelItem(0)->text(0) == QStringLiteral("a.mp3")
        ? lp_files->topLevelItem(0)
        : lp_files->topLevelItem(1);
    // Column 1 shows the size 1000 with a comma grouping the thousands.
    EXPECT_EQ(lp_a->text(1), QStringLiteral("1,000"));
    // File nodes exist only for the shown folder: two, for rock.
    EXPECT_EQ(Count("user_share_file_node"), 2u);
}

TEST_F(ShareFormTest, FilterShowsTheFoldersLeadingToMatches)
{
    ShareForm* lp_page = Receive("bob", NestedShare());
    ASSERT_NE(lp_page, nullptr);
    // Each case sets the filter and then checks the visible folders. Matching ignores case
    // (ENCORE) and surrounding spaces, and all the words must match, so "rock b.mp3" shows rock
    // but not live, which holds no b.mp3. An empty filter shows every folder again.
    const struct
    {
        QString m_filter;
        QStringList m_visible;
    } l_cases[] = {
        // A word only in one file name: the chain of folders to that file's folder.
        {QStringLiteral("ENCORE"), {"music", "music/rock", "music/rock/live"}},
        // A word in a folder's name: its whole subtree.
        {QStringLiteral("  rock "), {"music", "music/rock", "music/rock/live"}},
        {QStringLiteral("rock b.mp3"), {"music", "music/rock"}},
        {QStringLiteral("notes"), {"sub"}},
        {QStringLiteral("nothing"), {}},
        {QString(), {"music", "music/rock", "music/rock/live", "sub"}},
    };
    for (const auto& l_case : l_cases) {
        // The cases run in order on the same page, each filter replacing the last, and the tree is
        // checked straight after setText.
        FilterEdit(lp_page)->setText(l_case.m_filter);
        EXPECT_EQ(VisibleFolders(lp_page), l_case.m_visible) << l_case.m_filter.toStdString();
    }
}

TEST_F(ShareFormTest, FilterHidingTheCurrentFolderClearsTheFileList)
{
    ShareForm* lp_page = Receive("bob", NestedShare());
    ASSERT_NE(lp_page, nullptr);
    lp_page->GetFolderTree()->setCurrentItem(Folder(lp_page, QStringLiteral("sub")));
    ASSERT_EQ(Files(lp_page), QStringList {"notes.txt"});

    FilterEdit(lp_page)->setText(QStringLiteral("encore"));
    // encore matches only inside live, so sub is hidden. Because sub was the current folder, its
    // file list and file nodes are cleared.
    EXPECT_TRUE(Folder(lp_page, QStringLiteral("sub"))->isHidden());
    EXPECT_TRUE(Files(lp_page).isEmpty());
    EXPECT_EQ(Count("user_share_file_node"), 0u);

    // Showing a folder applies the words its own path does not hold to its files.
    lp_page->GetFolderTree()->setCurrentItem(Folder(lp_page, QStringLiteral("music/rock/live")));
    EXPECT_EQ(Files(lp_page), QStringList {"encore.mp3"});
    // With "rock a.", the word rock is held by the path music\rock, so only "a." is applied to its
    // files: a.mp3 stays and b.mp3 is dropped.
    FilterEdit(lp_page)->setText(QStringLiteral("rock a."));
    lp_page->GetFolderTree()->setCurrentItem(Folder(lp_page, QStringLiteral("music/rock")));
    EXPECT_EQ(Files(lp_page), QStringList {"a.mp3"});
}

TEST_F(ShareFormTest, DownloadFolderTakesTheFoldersOwnFilesOnly)
{
    ShareForm* lp_page = Receive("bob", NestedShare());
    ASSERT_NE(lp_page, nullptr);
    QTreeWidget* lp_tree = lp_page->GetFolderTree();
    Folder(lp_page, QStringLiteral("music/rock"))->setSelected(true);
    // The tree is passed as the focus widget, so the folder button acts on the selected rock row.
    // Only rock's own files are queued; encore.mp3 in live below it is not.
    PressToolBarButton(lp_tree, QStringLiteral("Download Folder"));
    EXPECT_EQ(Downloads(),
        (std::vector<std::string> {"bob|music\\rock|a.mp3|1000", "bob|music\\rock|b.mp3|2000"}));
}

TEST_F(ShareFormTest, DownloadFileTakesTheSelectedFiles)
{
    ShareForm* lp_page = Receive("bob", NestedShare());
    ASSERT_NE(lp_page, nullptr);
    lp_page->GetFolderTree()->setCurrentItem(Folder(lp_page, QStringLiteral("music/rock")));
    QTreeWidget* lp_files = lp_page->GetFileList();
    ASSERT_EQ(lp_files->topLevelItemCount(), 2);
    // Selects b.mp3 and clears a.mp3 by name, without relying on row order.
    for (int l_index = 0; l_index < 2; ++l_index) {
        QTreeWidgetItem* lp_row = lp_files->topLevelItem(l_index);
        lp_row->setSelected(lp_row->text(0) == QStringLiteral("b.mp3"));
    }
    PressToolBarButton(lp_files, QStringLiteral("Download File"));
    EXPECT_EQ(Downloads(), std::vector<std::string> {"bob|music\\rock|b.mp3|2000"});
}

TEST_F(ShareFormTest, ASecondShareListReplacesTheOpenPage)
{
    ShareForm* lp_first = Receive("bob", NestedShare());
    ASSERT_NE(lp_first, nullptr);
    // A QPointer becomes null once the first page is deleted, which is checked after the second
    // list arrives.
    QPointer<ShareForm> l_first(lp_first);
    lp_first->GetFolderTree()->setCurrentItem(Folder(lp_first, QStringLiteral("music/rock")));
    ASSERT_EQ(Count("user_share_file_node"), 2u);

    FileInfoMap l_second;
    l_second["fresh"].m_files = {FileInfo("new.txt", 7)};
    // The same user again, so the existing page is replaced rather than a tab added.
    ShareForm* lp_second = Receive("bob", l_second);
    ASSERT_NE(lp_second, nullptr);

    EXPECT_TRUE(l_first.isNull());
    ASSERT_EQ(mp_shares->GetTabCount(), 1);
    EXPECT_EQ(mp_shares->GetShareForm(0), lp_second);
    EXPECT_EQ(VisibleFolders(lp_second), QStringList {"fresh"});
    // Nothing of the old page or its share is left.
    EXPECT_EQ(Count("user_share"), 1u);
    EXPECT_EQ(Count("user_share_tab"), 1u);
    EXPECT_EQ(Count("user_share_folder"), 1u);
    EXPECT_EQ(Count("user_share_file"), 1u);
    EXPECT_EQ(Count("user_share_folder_node"), 1u);
    EXPECT_EQ(Count("user_share_file_node"), 0u);
}

TEST_F(ShareFormTest, ShowingAFolderKeepsOtherPagesFileNodes)
{
    ShareForm* lp_bob = Receive("bob", NestedShare());
    ShareForm* lp_carol = Receive("carol", NestedShare());
    ASSERT_NE(lp_carol, nullptr);
    ASSERT_EQ(mp_shares->GetTabCount(), 2);
    lp_carol->GetFolderTree()->setCurrentItem(Folder(lp_carol, QStringLiteral("music/rock")));
    lp_bob->GetFolderTree()->setCurrentItem(Folder(lp_bob, QStringLiteral("sub")));
    lp_bob->GetFolderTree()->setCurrentItem(Folder(lp_bob, QStringLiteral("music")));
    // Carol shows rock (2 file nodes). Bob shows sub and then music, and his switch drops only his
    // own sub node, leaving 2 + 1 = 3.
    EXPECT_EQ(Count("user_share_file_node"), 3u);

    // Carol's rows still lead to her files.
    QTreeWidget* lp_files = lp_carol->GetFileList();
    // Rows 0 and 1 are a.mp3 and b.mp3 in some order; both are selected, so the order does not
    // matter.
    lp_files->topLevelItem(0)->setSelected(true);
    lp_files->topLevelItem(1)->setSelected(true);
    PressToolBarButton(lp_files, QStringLiteral("Download File"));
    EXPECT_EQ(Downloads(),
        (std::vector<std::string> {
            "carol|music\\rock|a.mp3|1000", "carol|music\\rock|b.mp3|2000"}));
}

TEST_F(ShareFormTest, ClosingATabFreesTheShareAndItsNodes)
{
    ShareForm* lp_page = Receive("bob", NestedShare());
    ASSERT_NE(Receive("carol", NestedShare()), nullptr);
    ASSERT_NE(lp_page, nullptr);
    lp_page->GetFolderTree()->setCurrentItem(Folder(lp_page, QStringLiteral("music/rock")));
    QPointer<ShareForm> l_page(lp_page);
    auto* lp_tabs = mp_shares->findChild<QTabWidget*>(QStringLiteral("tabControl"));
    // Emitting the signal directly does what the tab's close button would.
    emit lp_tabs->tabCloseRequested(lp_tabs->indexOf(lp_page));

    EXPECT_TRUE(l_page.isNull());
    ASSERT_EQ(mp_shares->GetTabCount(), 1);
    EXPECT_EQ(lp_tabs->tabText(0), QStringLiteral("carol"));
    // Bob's user item no longer links to any share.
    EXPECT_TRUE(User("bob").HasItem("user_share").IsNull());
    EXPECT_EQ(Count("user_share"), 1u);
    EXPECT_EQ(Count("user_share_tab"), 1u);
    // Carol's five files and four folder nodes remain. No folder is current in her page, and bob's
    // two file nodes went with his page, so there are no file nodes.
    EXPECT_EQ(Count("user_share_file"), 5u);
    EXPECT_EQ(Count("user_share_folder_node"), 4u);
    EXPECT_EQ(Count("user_share_file_node"), 0u);
}
