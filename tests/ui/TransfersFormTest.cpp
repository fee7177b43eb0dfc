// The transfers page: the trees and their columns, aggregate statuses, removal of downloads and
// of finished uploads, online marks, the speed limit controls and progress.
#include "TransferViewsTestSupport.h"

#include "store/Settings.h"
#include "ui/TransferProgressDelegate.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <vector>

namespace {

// Each test gets a transfers form built as the main window builds it, plus its downloads and
// uploads trees. The helpers add entries through the transfer manager, so the assertions see rows
// that the form built from the manager's updates, not rows added directly.
class TransfersFormTest : public TransferViewsTest
{
protected:
    void SetUp() override
    {
        TransferViewsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // MakeTransfersForm runs Init, then DataLoaded on both the form and the manager. After
        // that, entries added by a test reach the trees.
        mp_form = MakeTransfersForm();
        mp_downloads = mp_form->GetDownloadsList();
        mp_uploads = mp_form->GetUploadsList();
    }

    ItemPtr Download(const std::string& i_user, const std::string& i_file,
        const std::string& i_folder, long long i_size = 1000)
    {
        // The entry is found again by the same user, file and folder, so the caller gets a null
        // ItemPtr if the add did not create one. Tests check this with IsNull.
        mp_transfers->AddDownload(i_user, i_file, i_folder, i_size);
        return mp_transfers->FindDownloadEntry(i_user, i_file, i_folder);
    }

    // Queue requests of a user for files of a folder this client shares; the upload entries.
    std::vector<ItemPtr> Uploads(
        const std::string& i_user, const char* ip_folder, std::vector<const char*> i_files)
    {
        QStringList l_paths;
        for (const char* lp_file : i_files) {
            // Every file is created with 2048 bytes before the folder is shared, so each requested
            // path names an existing shared file.
            l_paths << MakeFile(
                Folder(ip_folder) + QLatin1Char('/') + QLatin1String(lp_file), 2048);
        }
        Share(Folder(ip_folder));
        std::vector<ItemPtr> l_entries;
        for (const QString& l_path : l_paths) {
            // One queue request per file, in the given order. The returned entries keep that
            // order, so index 0 is the first file named.
            mp_transfers->OnQueueUploadRequested(i_user, Remote(l_path));
            l_entries.push_back(Entry(i_user, l_path));
        }
        return l_entries;
    }

    TransfersForm* mp_form = nullptr;
    QTreeWidget* mp_downloads = nullptr;
    QTreeWidget* mp_uploads = nullptr;
};

QStringList Headers(QTreeWidget* ip_list)
{
    QStringList l_headers;
    // Reads the header item's text for every column, giving the column titles in display order.
    for (int l_column = 0; l_column < ip_list->columnCount(); ++l_column) {
        l_headers << ip_list->headerItem()->text(l_column);
    }
    return l_headers;
}

} // namespace

TEST_F(TransfersFormTest, PageHasItsTabsColumnsAndControls)
{
    auto* lp_tabs = mp_form->findChild<QTabWidget*>(QStringLiteral("transfersTabControl"));
    ASSERT_NE(lp_tabs, nullptr);
    ASSERT_EQ(lp_tabs->count(), 2);
    EXPECT_EQ(lp_tabs->tabText(0), QStringLiteral("Downloads"));
    EXPECT_EQ(lp_tabs->tabText(1), QStringLiteral("Uploads"));
    // Downloads carries an eighth Place column that uploads lacks. The width loop below checks
    // only the seven columns the two trees share.
    EXPECT_EQ(Headers(mp_downloads),
        QStringList({"User", "Folder", "File", "Status", "Progress", "Kbs", "Size", "Place"}));
    EXPECT_EQ(Headers(mp_uploads),
        QStringList({"User", "Folder", "File", "Status", "Progress", "Kbs", "Size"}));
    const int l_widths[] = {150, 150, 150, 100, 120, 40, 90};
    for (int l_column = 0; l_column < 7; ++l_column) {
        EXPECT_EQ(mp_downloads->columnWidth(l_column), l_widths[l_column]) << l_column;
        EXPECT_EQ(mp_uploads->columnWidth(l_column), l_widths[l_column]) << l_column;
    }
    EXPECT_FALSE(mp_downloads->header()->sectionsMovable());
    EXPECT_FALSE(mp_uploads->header()->sectionsMovable());
    EXPECT_FALSE(mp_uploads->header()->stretchLastSection());
    EXPECT_EQ(mp_downloads->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(mp_form->GetUploadLimitCheckBox()->text(), QStringLiteral("Limit Upload Speed to"));
    // The spin box's upper bound of 99999 matters again in the limit test, which sets that value.
    EXPECT_EQ(mp_form->GetUploadLimitSpinBox()->maximum(), 99999);
    auto* lp_label = mp_form->findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(lp_label, nullptr);
    EXPECT_EQ(lp_label->text(), QStringLiteral("Kilobytes Per Second"));
    // Both trees must draw the Progress column through TransferProgressDelegate, not through the
    // default delegate.
    for (QTreeWidget* lp_list : {mp_downloads, mp_uploads}) {
        EXPECT_NE(qobject_cast<TransferProgressDelegate*>(
                      lp_list->itemDelegateForColumn(TransfersForm::ProgressColumn)),
            nullptr);
    }
}

TEST_F(TransfersFormTest, ADownloadShowsUserFolderAndFileRows)
{
    // The user is not online, so the top row reads "bob [offline]". The backslash-separated folder
    // "music\albums" is shown as "albums/music", with its parts reversed and joined by "/". The
    // size 1234567 is shown with thousands separators.
    Download("bob", "song.mp3", "music\\albums", 1234567);
    QTreeWidgetItem* lp_user = TopRow(mp_downloads, QStringLiteral("bob [offline]"));
    ASSERT_NE(lp_user, nullptr);
    ASSERT_EQ(lp_user->childCount(), 1);
    QTreeWidgetItem* lp_folder = lp_user->child(0);
    EXPECT_EQ(lp_folder->text(TransfersForm::FolderColumn), QStringLiteral("albums/music"));
    ASSERT_EQ(lp_folder->childCount(), 1);
    QTreeWidgetItem* lp_file = lp_folder->child(0);
    EXPECT_EQ(lp_file->text(TransfersForm::FileColumn), QStringLiteral("song.mp3"));
    EXPECT_EQ(lp_file->text(TransfersForm::SizeColumn), QStringLiteral("1,234,567"));
    EXPECT_EQ(lp_file->text(TransfersForm::StatusColumn), QStringLiteral("queued"));
    EXPECT_TRUE(lp_user->isExpanded());
    EXPECT_TRUE(lp_folder->isExpanded());

    // A second file of the same folder joins its row.
    Download("bob", "other.mp3", "music\\albums");
    // Same user and same folder, so no new user or folder row appears. Only the folder row's file
    // count goes from 1 to 2.
    EXPECT_EQ(mp_downloads->topLevelItemCount(), 1);
    EXPECT_EQ(lp_user->childCount(), 1);
    EXPECT_EQ(lp_folder->childCount(), 2);
}

TEST_F(TransfersFormTest, FolderAndUserRowsShowTheAggregateStatus)
{
    struct Case
    {
        std::vector<const char*> m_statuses;
        const char* mp_aggregate;
    };
    // The rule these cases pin down: all complete gives complete, and any queued or aborted file
    // outranks complete. Denied outranks aborted, and downloading outranks both denied and queued.
    // A "local error" beside a complete file leaves the aggregate empty.
    const Case l_cases[] = {
        {{"complete", "complete"}, "complete"},
        {{"complete", "queued"}, "queued"},
        {{"complete", "aborted"}, "aborted"},
        {{"complete", "denied", "aborted"}, "denied"},
        {{"queued", "downloading", "denied"}, "downloading"},
        {{"local error", "complete"}, ""},
    };
    int l_round = 0;
    for (const Case& l_case : l_cases) {
        // A fresh user per case (user1, user2, …) keeps each case in its own top row, so earlier
        // statuses cannot leak into the aggregate.
        const std::string l_user = "user" + std::to_string(++l_round);
        SCOPED_TRACE(l_case.mp_aggregate);
        int l_file = 0;
        for (const char* lp_status : l_case.m_statuses) {
            // Files f1, f2, … all sit in "dir", so every status of the case falls under the one
            // folder row that the asserts expect.
            ItemPtr l_entry = Download(l_user, "f" + std::to_string(++l_file), "dir");
            ASSERT_FALSE(l_entry.IsNull());
            mp_transfers->SetDownloadEntryStatus(l_entry, lp_status);
        }
        QTreeWidgetItem* lp_user
            = TopRow(mp_downloads, QString::fromStdString(l_user) + QStringLiteral(" [offline]"));
        ASSERT_NE(lp_user, nullptr);
        ASSERT_EQ(lp_user->childCount(), 1);
        EXPECT_EQ(lp_user->child(0)->text(TransfersForm::StatusColumn),
            QLatin1String(l_case.mp_aggregate));
        EXPECT_EQ(lp_user->text(TransfersForm::StatusColumn), QLatin1String(l_case.mp_aggregate));
        // File rows keep their own status. Only folder and user rows show the aggregate.
        EXPECT_EQ(lp_user->child(0)->child(0)->text(TransfersForm::StatusColumn),
            QLatin1String(l_case.m_statuses.front()));
    }
}

TEST_F(TransfersFormTest, AggregateOfTheUserRowCoversAllItsFolders)
{
    // Two folders under one user give two folder rows. The user row then aggregates across both,
    // and complete plus denied gives denied.
    mp_transfers->SetDownloadEntryStatus(Download("bob", "a", "one"), "complete");
    mp_transfers->SetDownloadEntryStatus(Download("bob", "b", "two"), "denied");
    QTreeWidgetItem* lp_user = TopRow(mp_downloads, QStringLiteral("bob [offline]"));
    ASSERT_NE(lp_user, nullptr);
    ASSERT_EQ(lp_user->childCount(), 2);
    EXPECT_EQ(lp_user->child(0)->text(TransfersForm::StatusColumn), QStringLiteral("complete"));
    EXPECT_EQ(lp_user->child(1)->text(TransfersForm::StatusColumn), QStringLiteral("denied"));
    EXPECT_EQ(lp_user->text(TransfersForm::StatusColumn), QStringLiteral("denied"));
    // With no entries at all, the aggregate is "complete".
    EXPECT_EQ(TransfersForm::GetDownloadEntriesAggregateStatus(ItemSet()), "complete");
}

TEST_F(TransfersFormTest, RemovingTheOnlyFileRemovesTheFolderAndUserRows)
{
    ItemPtr l_keep = Download("bob", "keep", "one");
    ItemPtr l_only = Download("bob", "only", "two");
    QTreeWidgetItem* lp_user = TopRow(mp_downloads, QStringLiteral("bob [offline]"));
    ASSERT_NE(lp_user, nullptr);
    ASSERT_EQ(lp_user->childCount(), 2);

    // Removing the last file of "two" deletes that folder row from the tree and its node from the
    // store. Folder "one" and its file stay.
    mp_transfers->RemoveDownload(l_only);
    ASSERT_EQ(lp_user->childCount(), 1);
    EXPECT_EQ(lp_user->child(0)->text(TransfersForm::FolderColumn), QStringLiteral("one"));
    EXPECT_EQ(Count("download_list_folder_node"), 1u);
    EXPECT_EQ(Count("download_list_node"), 1u);

    // Removing the last file also removes the user row, and every download_list_* type in the
    // store goes to zero items.
    mp_transfers->RemoveDownload(l_keep);
    EXPECT_EQ(mp_downloads->topLevelItemCount(), 0);
    EXPECT_EQ(Count("download_list_user_node"), 0u);
    EXPECT_EQ(Count("download_list_folder_node"), 0u);
    EXPECT_EQ(Count("download_list_node"), 0u);
}

TEST_F(TransfersFormTest, OfflineMarkIsOnDownloadUserRowsOnly)
{
    Download("bob", "a.bin", "dir");
    ASSERT_FALSE(Uploads("bob", "pub", {"up.bin"}).front().IsNull());
    ASSERT_NE(TopRow(mp_downloads, QStringLiteral("bob [offline]")), nullptr);
    ASSERT_NE(TopRow(mp_uploads, QStringLiteral("bob")), nullptr);

    // SetOnline drops the " [offline]" suffix from the download user row, and passing false
    // restores it.
    SetOnline("bob");
    EXPECT_NE(TopRow(mp_downloads, QStringLiteral("bob")), nullptr);
    SetOnline("bob", false);
    EXPECT_NE(TopRow(mp_downloads, QStringLiteral("bob [offline]")), nullptr);
    // The upload row never carried the mark. It stays "bob", and going online and offline again
    // adds no second upload row.
    EXPECT_NE(TopRow(mp_uploads, QStringLiteral("bob")), nullptr);
    EXPECT_EQ(mp_uploads->topLevelItemCount(), 1);
}

TEST_F(TransfersFormTest, RemoveWithTwoFilesSelectedRemovesTheFirstOnly)
{
    ASSERT_FALSE(Download("bob", "first", "dir").IsNull());
    ASSERT_FALSE(Download("bob", "second", "dir").IsNull());
    QTreeWidgetItem* lp_folder = TopRow(mp_downloads, QStringLiteral("bob [offline]"))->child(0);
    ASSERT_EQ(lp_folder->childCount(), 2);
    mp_downloads->clearSelection();
    lp_folder->child(0)->setSelected(true);
    lp_folder->child(1)->setSelected(true);

    // PressToolBarButton shows the window and waits until the tool bar tracks the focused list, so
    // the button acts on this tree's selection. Only the first selected file is removed; "second"
    // stays both in the tree and in the manager.
    PressToolBarButton(mp_downloads, QStringLiteral("Remove Download(s)"));
    ASSERT_EQ(lp_folder->childCount(), 1);
    EXPECT_EQ(lp_folder->child(0)->text(TransfersForm::FileColumn), QStringLiteral("second"));
    EXPECT_TRUE(mp_transfers->FindDownloadEntry("bob", "first", "dir") == nullptr);
    EXPECT_TRUE(mp_transfers->FindDownloadEntry("bob", "second", "dir") != nullptr);
}

TEST_F(TransfersFormTest, RemovingAFolderOrUserRowRemovesEveryFileBeneath)
{
    Download("bob", "a", "one");
    Download("bob", "b", "one");
    Download("bob", "c", "two");
    Download("carol", "d", "one");
    QTreeWidgetItem* lp_bob = TopRow(mp_downloads, QStringLiteral("bob [offline]"));
    mp_downloads->clearSelection();
    // Selecting folder row "one" removes both of its files (a and b), so the entry count drops
    // from 4 to 2.
    lp_bob->child(0)->setSelected(true);
    PressToolBarButton(mp_downloads, QStringLiteral("Remove Download(s)"));
    ASSERT_EQ(lp_bob->childCount(), 1);
    EXPECT_EQ(g("download_entry").size(), 2u);

    mp_downloads->clearSelection();
    // Selecting the user row removes bob's remaining file in "two". Carol's row and her one entry
    // are untouched.
    lp_bob->setSelected(true);
    PressToolBarButton(mp_downloads, QStringLiteral("Remove Download(s)"));
    EXPECT_EQ(TopRow(mp_downloads, QStringLiteral("bob [offline]")), nullptr);
    EXPECT_EQ(g("download_entry").size(), 1u);
    EXPECT_NE(TopRow(mp_downloads, QStringLiteral("carol [offline]")), nullptr);
}

TEST_F(TransfersFormTest, SpinBoxChecksTheLimitBoxUnlessZero)
{
    QSpinBox* lp_spin = mp_form->GetUploadLimitSpinBox();
    QCheckBox* lp_check = mp_form->GetUploadLimitCheckBox();
    struct Case
    {
        int m_value;
        bool m_checked;
    };
    // Any nonzero value checks the box and zero clears it. The value is stored as its decimal
    // string, and the enabled flag as "yes" or "no". Zero appears twice so that unchecking is also
    // tested after a nonzero value.
    const Case l_cases[] = {{40, true}, {0, false}, {99999, true}, {1, true}, {0, false}};
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.m_value);
        lp_spin->setValue(l_case.m_value);
        EXPECT_EQ(lp_check->isChecked(), l_case.m_checked);
        EXPECT_EQ(GetSetting("upload_speed_limit"), std::to_string(l_case.m_value));
        EXPECT_EQ(GetSetting("upload_speed_limit_enabled"), l_case.m_checked ? "yes" : "no");
    }
    // The box alone switches the limit without changing it.
    lp_spin->setValue(25);
    // The click lands 5 pixels from the left edge, at half the box's height, which is where the
    // check indicator sits. It toggles the box off while the stored limit stays 25.
    QTest::mouseClick(lp_check, Qt::LeftButton, Qt::NoModifier, QPoint(5, lp_check->height() / 2));
    EXPECT_FALSE(lp_check->isChecked());
    EXPECT_EQ(GetSetting("upload_speed_limit_enabled"), "no");
    EXPECT_EQ(GetSetting("upload_speed_limit"), "25");
}

TEST_F(TransfersFormTest, ControlsShowTheSavedLimitWithoutWritingIt)
{
    SetSetting("upload_speed_limit", 70);
    SetSetting("upload_speed_limit_enabled", "no");
    // This second form is built outside MakeTransfersForm and is not added to the layout. It only
    // has to load the saved values.
    auto* lp_form = new TransfersForm(mp_window.get());
    lp_form->Init();
    lp_form->DataLoaded();
    EXPECT_EQ(lp_form->GetUploadLimitSpinBox()->value(), 70);
    EXPECT_FALSE(lp_form->GetUploadLimitCheckBox()->isChecked());
    // Loading a nonzero value checks nothing and keeps the setting off.
    EXPECT_EQ(GetSetting("upload_speed_limit_enabled"), "no");
}

TEST_F(TransfersFormTest, ProgressShowsPositionPercentAndSpeed)
{
    ItemPtr l_entry = Download("bob", "half.bin", "dir", 2048);
    // The counters a running download writes into; the manager owns them from here.
    l_entry.Connect(d.GetType("write_position")->GetItem(Value(new qint64(512))));
    l_entry.Connect(d.GetType("bytes_per_second")->GetItem(Value(new qint32(3072))));
    // Emitting the manager's signal directly makes the form re-read the two counters. 512 of 2048
    // bytes gives 25.0%, and 3072 bytes per second is shown as 3072/1024 = "3.0".
    emit mp_transfers->DownloadProgressed(l_entry);

    QTreeWidgetItem* lp_file
        = TopRow(mp_downloads, QStringLiteral("bob [offline]"))->child(0)->child(0);
    EXPECT_EQ(lp_file->text(TransfersForm::ProgressColumn), QStringLiteral("512 (25.0%)"));
    EXPECT_DOUBLE_EQ(
        lp_file->data(TransfersForm::ProgressColumn, TransferProgressDelegate::ProgressRole)
            .toDouble(),
        25.0);
    EXPECT_EQ(lp_file->text(TransfersForm::SpeedColumn), QStringLiteral("3.0"));

    // Once the entry is complete, the text and the ProgressRole value are both cleared, so the
    // delegate has no progress to draw.
    mp_transfers->SetDownloadEntryStatus(l_entry, "complete");
    EXPECT_EQ(lp_file->text(TransfersForm::ProgressColumn), QString());
    EXPECT_FALSE(
        lp_file->data(TransfersForm::ProgressColumn, TransferProgressDelegate::ProgressRole)
            .isValid());
}

TEST_F(TransfersFormTest, PlaceInLineShowsUntilTheStatusChanges)
{
    ItemPtr l_entry = Download("bob", "wait.bin", "dir");
    // The place is reported by user and by the path "dir\wait.bin", which is the folder and file
    // joined by a backslash. It must match that form to reach this entry's row.
    mp_transfers->OnDownloadPlaceInLine("bob", "dir\\wait.bin", 7);
    QTreeWidgetItem* lp_file
        = TopRow(mp_downloads, QStringLiteral("bob [offline]"))->child(0)->child(0);
    EXPECT_EQ(lp_file->text(TransfersForm::PlaceColumn), QStringLiteral("7"));
    // Any status change clears the Place cell; aborted is the case checked here.
    mp_transfers->SetDownloadEntryStatus(l_entry, "aborted");
    EXPECT_EQ(lp_file->text(TransfersForm::PlaceColumn), QString());
    EXPECT_EQ(lp_file->text(TransfersForm::StatusColumn), QStringLiteral("aborted"));
}

TEST_F(TransfersFormTest, FinishedUploadsCanBeRemovedAndUnfinishedStay)
{
    const std::vector<ItemPtr> l_entries = Uploads("bob", "pub", {"done.bin", "waiting.bin"});
    ItemPtr l_done = l_entries[0];
    ItemPtr l_waiting = l_entries[1];
    ASSERT_FALSE(l_done.IsNull());
    ASSERT_FALSE(l_waiting.IsNull());
    mp_transfers->SetUploadEntryStatus(l_done, "complete");
    QTreeWidgetItem* lp_user = TopRow(mp_uploads, QStringLiteral("bob"));
    ASSERT_NE(lp_user, nullptr);
    QTreeWidgetItem* lp_folder = lp_user->child(0);
    ASSERT_EQ(lp_folder->childCount(), 2);
    EXPECT_EQ(ChildRow(lp_folder, TransfersForm::FileColumn, QStringLiteral("done.bin"))
                  ->text(TransfersForm::StatusColumn),
        QStringLiteral("complete"));

    mp_uploads->clearSelection();
    // Selecting the whole user row removes only the complete upload. The waiting upload keeps its
    // row and its store entry.
    lp_user->setSelected(true);
    PressToolBarButton(mp_uploads, QStringLiteral("Remove Finished Upload(s)"));
    ASSERT_EQ(lp_folder->childCount(), 1);
    EXPECT_EQ(lp_folder->child(0)->text(TransfersForm::FileColumn), QStringLiteral("waiting.bin"));
    EXPECT_EQ(g("upload_entry").size(), 1u);

    // Once it ends too, its rows go with it.
    mp_transfers->SetUploadEntryStatus(l_waiting, "aborted");
    mp_uploads->clearSelection();
    lp_folder->child(0)->setSelected(true);
    PressToolBarButton(mp_uploads, QStringLiteral("Remove Finished Upload(s)"));
    EXPECT_EQ(mp_uploads->topLevelItemCount(), 0);
    EXPECT_EQ(Count("upload_list_node"), 0u);
    EXPECT_EQ(Count("upload_list_folder_node"), 0u);
    EXPECT_EQ(Count("upload_list_user_node"), 0u);
}

TEST_F(TransfersFormTest, ProgressCellIsDrawnAsABarUnderItsText)
{
    ItemPtr l_entry = Download("bob", "bar.bin", "dir", 2048);
    l_entry.Connect(d.GetType("write_position")->GetItem(Value(new qint64(0))));
    QTreeWidgetItem* lp_file
        = TopRow(mp_downloads, QStringLiteral("bob [offline]"))->child(0)->child(0);
    mp_downloads->resize(800, 200);
    // The index goes down three levels: top-level row 0 (user), its child 0 (folder), that
    // folder's child 0 (file), at the Progress column.
    const QModelIndex l_index = mp_downloads->model()->index(0, TransfersForm::ProgressColumn,
        mp_downloads->model()->index(0, 0, mp_downloads->model()->index(0, 0)));
    ASSERT_TRUE(l_index.isValid());
    QAbstractItemDelegate* lp_delegate
        = mp_downloads->itemDelegateForColumn(TransfersForm::ProgressColumn);
    // The cell as the delegate paints it, for a given position of the 2048 bytes.
    auto l_paint = [&](qint64 i_position) {
        *l_entry.HasItem("write_position").AsPointer<qint64>() = i_position;
        emit mp_transfers->DownloadProgressed(l_entry);
        QImage l_image(120, 20, QImage::Format_ARGB32);
        l_image.fill(Qt::white);
        QPainter l_painter(&l_image);
        QStyleOptionViewItem l_option;
        l_option.initFrom(mp_downloads);
        l_option.rect = QRect(0, 0, 120, 20);
        l_option.widget = mp_downloads;
        lp_delegate->paint(&l_painter, l_option, l_index);
        return l_image;
    };
    const QImage l_empty = l_paint(0);
    // A full position paints as "2,048 (100.0%)". Its image must differ from the one at position
    // 0, so the bar follows the value.
    const QImage l_full = l_paint(2048);
    EXPECT_EQ(lp_file->text(TransfersForm::ProgressColumn), QStringLiteral("2,048 (100.0%)"));
    EXPECT_NE(l_empty, l_full);
    // The plain delegate draws the same text without the bar.
    QImage l_plain(120, 20, QImage::Format_ARGB32);
    l_plain.fill(Qt::white);
    {
        QPainter l_painter(&l_plain);
        QStyleOptionViewItem l_option;
        l_option.initFrom(mp_downloads);
        l_option.rect = QRect(0, 0, 120, 20);
        l_option.widget = mp_downloads;
        // The same cell painted by a plain QStyledItemDelegate must differ from the full-bar
        // image, so the difference comes from the bar and not from the text alone.
        QStyledItemDelegate().paint(&l_painter, l_option, l_index);
    }
    EXPECT_NE(l_plain, l_full);
}

TEST_F(TransfersFormTest, UploadsMenuOffersTheUserActionsAndRemovesFinishedUploads)
{
    const std::vector<ItemPtr> l_entries = Uploads("bob", "pub", {"done.bin"});
    ASSERT_FALSE(l_entries.front().IsNull());
    // Denied counts as finished, so the menu's remove action can take this upload.
    mp_transfers->SetUploadEntryStatus(l_entries.front(), "denied");
    ShowWindow();
    // The uploads tab is brought to the front, so the tree is visible and visualItemRect gives a
    // real position for the user row.
    mp_form->findChild<QTabWidget*>(QStringLiteral("transfersTabControl"))->setCurrentIndex(1);
    QTreeWidgetItem* lp_user = TopRow(mp_uploads, QStringLiteral("bob"));
    ASSERT_NE(lp_user, nullptr);
    const QPoint l_position = mp_uploads->visualItemRect(lp_user).center();
    QStringList l_texts;
    QTimer l_poll;
    l_poll.setInterval(5);
    // The menu is opened inside OnUploadsContextMenuRequested, which does not return until the
    // menu closes. The timer therefore has to be running beforehand. Each tick finds the open
    // popup, records its action texts, makes the remove action active and presses Return to
    // trigger it.
    QObject::connect(&l_poll, &QTimer::timeout, [&l_texts]() {
        QMenu* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (lp_menu == nullptr || !lp_menu->isVisible()) {
            return;
        }
        for (QAction* lp_action : lp_menu->actions()) {
            if (!lp_action->isSeparator()) {
                l_texts << lp_action->text();
            }
            if (lp_action->text() == QStringLiteral("Remove Finished Upload(s)")) {
                lp_menu->setActiveAction(lp_action);
            }
        }
        QTest::keyClick(lp_menu, Qt::Key_Return);
    });
    l_poll.start();
    mp_form->OnUploadsContextMenuRequested(l_position);
    l_poll.stop();
    EXPECT_TRUE(l_texts.contains(QStringLiteral("Message user")));
    EXPECT_TRUE(l_texts.contains(QStringLiteral("Add user to list")));
    // The remove action is the last non-separator entry. Triggering it leaves no upload rows and
    // no upload entries.
    EXPECT_EQ(l_texts.last(), QStringLiteral("Remove Finished Upload(s)"));
    EXPECT_EQ(mp_uploads->topLevelItemCount(), 0);
    EXPECT_TRUE(g("upload_entry").empty());
}
