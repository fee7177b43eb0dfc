// Files moving between real clients: a download that survives its uploader's crash, browsing a
// share and taking a folder from it, a folder shared with one group only, and the client
// uploading to another user at its speed limit.
#include "E2eFixture.h"

#include "store/Data.h"
#include "transfers/TransferQueueManager.h"
#include "ui/DiagnosticsForm.h"
#include "ui/ShareForm.h"
#include "ui/SharesForm.h"
#include "ui/TransfersForm.h"
#include "ui/UserMenuOptions.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

namespace {

class TransferTest : public E2eTest
{
protected:
    // Paths between users use "\".
    static std::string Remote(const QString& i_localFolder)
    {
        return QString(i_localFolder).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString();
    }

    // -1 while the file is not there. A fresh QFileInfo each time: it caches what it read.
    static qint64 SizeOf(const QString& i_path)
    {
        const QFileInfo l_file(i_path);
        return l_file.exists() ? l_file.size() : -1;
    }

    static QString Downloads(const DataFileSeed& i_seed, const QString& i_part)
    {
        return QString::fromStdString(i_seed.m_downloadFolder) + QLatin1Char('/') + i_part;
    }

    // Like WaitUntil, but sleeping between looks, so long waits leave the shared cores to the
    // processes being watched.
    static bool Await(const std::function<bool()>& i_condition, int i_timeoutMs, int i_stepMs = 10)
    {
        QElapsedTimer l_timer;
        l_timer.start();
        while (!i_condition()) {
            if (l_timer.elapsed() > i_timeoutMs)
                return false;
            QTest::qWait(i_stepMs);
        }
        return true;
    }

    // Small files on loopback arrive in a blink; this bound leaves room for a loaded machine,
    // not for a message lost on the way, which is retried only after half a minute.
    static constexpr int QuickMs = 15000;

    // How long that many bytes take at the limit, with the same kind of room.
    static int PacedMs(qint64 i_bytes, int i_kibPerSecond)
    {
        return static_cast<int>(i_bytes * 1000 / (i_kibPerSecond * 1024LL) * 3 / 2) + 5000;
    }

    // The status of the client's download of that file, empty when there is no such download.
    static std::string DownloadStatus(
        const std::string& i_user, const std::string& i_file, const std::string& i_folder)
    {
        return ItemPtr(transferQueueManager->FindDownloadEntry(i_user, i_file, i_folder))
            .HasItem("download_entry_status")
            .AsString();
    }

    ShareForm* SharePage(const std::string& i_user) const
    {
        for (int l_index = 0; l_index < mp_ui->sharesForm->GetTabCount(); ++l_index) {
            ShareForm* lp_page = mp_ui->sharesForm->GetShareForm(l_index);
            if (lp_page && lp_page->GetUserShare().HasItem("user").AsString() == i_user)
                return lp_page;
        }
        return nullptr;
    }

    // Asks for the user's share list the way the user does, from the user's menu, and waits
    // for its page on the Shares tab.
    ShareForm* Browse(const std::string& i_user)
    {
        QMenu l_menu;
        UserMenuOptions l_options(&l_menu, i_user);
        QAction* lp_browse = nullptr;
        for (QAction* lp_action : l_menu.actions()) {
            if (lp_action->text() == QStringLiteral("Browse user's files"))
                lp_browse = lp_action;
        }
        EXPECT_NE(lp_browse, nullptr);
        if (!lp_browse)
            return nullptr;
        lp_browse->trigger();
        ShareForm* lp_page = nullptr;
        EXPECT_TRUE(Await(
            [&] {
                lp_page = SharePage(i_user);
                return lp_page != nullptr;
            },
            QuickMs))
            << "no share list from " << i_user << "\n"
            << ClientLog();
        return lp_page;
    }

    // Every folder row of the page as a path of row names ("Photos/Trips/Alps").
    static QStringList FolderPaths(ShareForm* ip_page)
    {
        QStringList l_paths;
        std::function<void(QTreeWidgetItem*, const QString&)> l_walk
            = [&](QTreeWidgetItem* ip_row, const QString& i_prefix) {
                  for (int l_index = 0; l_index < ip_row->childCount(); ++l_index) {
                      QTreeWidgetItem* lp_child = ip_row->child(l_index);
                      l_paths << i_prefix + lp_child->text(0);
                      l_walk(lp_child, i_prefix + lp_child->text(0) + QLatin1Char('/'));
                  }
              };
        l_walk(ip_page->GetFolderTree()->invisibleRootItem(), QString());
        l_paths.sort();
        return l_paths;
    }

    static QTreeWidgetItem* FolderRow(ShareForm* ip_page, const QString& i_path)
    {
        QTreeWidgetItem* lp_row = ip_page->GetFolderTree()->invisibleRootItem();
        for (const QString& l_name : i_path.split(QLatin1Char('/'))) {
            QTreeWidgetItem* lp_next = nullptr;
            for (int l_index = 0; lp_row && l_index < lp_row->childCount(); ++l_index) {
                if (lp_row->child(l_index)->text(0) == l_name)
                    lp_next = lp_row->child(l_index);
            }
            lp_row = lp_next;
        }
        return lp_row;
    }

    // The file list as "name size" lines, sorted.
    static QStringList ShownFiles(ShareForm* ip_page)
    {
        QStringList l_files;
        QTreeWidget* lp_list = ip_page->GetFileList();
        for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
            l_files << lp_list->topLevelItem(l_index)->text(0) + QLatin1Char(' ')
                    + lp_list->topLevelItem(l_index)->text(1);
        }
        l_files.sort();
        return l_files;
    }

    // Selects that folder row alone and presses "Download Folder".
    static void DownloadFolder(ShareForm* ip_page, QTreeWidgetItem* ip_row)
    {
        ip_page->GetFolderTree()->clearSelection();
        ip_row->setSelected(true);
        PressToolBarButton(ip_page->GetFolderTree(), QStringLiteral("Download Folder"));
    }

    // The file row of the client's uploads tree for that user and file, or null.
    QTreeWidgetItem* UploadRow(const QString& i_user, const QString& i_file) const
    {
        QTreeWidget* lp_uploads = mp_ui->transfersForm->GetUploadsList();
        for (int l_user = 0; l_user < lp_uploads->topLevelItemCount(); ++l_user) {
            QTreeWidgetItem* lp_user = lp_uploads->topLevelItem(l_user);
            if (lp_user->text(TransfersForm::UserColumn) != i_user)
                continue;
            for (int l_folder = 0; l_folder < lp_user->childCount(); ++l_folder) {
                QTreeWidgetItem* lp_folder = lp_user->child(l_folder);
                for (int l_file = 0; l_file < lp_folder->childCount(); ++l_file) {
                    if (lp_folder->child(l_file)->text(TransfersForm::FileColumn) == i_file)
                        return lp_folder->child(l_file);
                }
            }
        }
        return nullptr;
    }
};

} // namespace

TEST_F(TransferTest, ADownloadResumesWhereItStoppedAfterItsUploaderCrashed)
{
    // Slow enough at this limit to be caught half-way: about 11 s for the whole file.
    const int l_size = 3000000;
    const int l_limitKiB = 256;
    const QString l_folder = MakeFolder(
        QStringLiteral("nadia/Big"), {{QStringLiteral("archive.bin"), Bytes(l_size, 11)}});
    const QString l_source = l_folder + QStringLiteral("/archive.bin");
    DataFileSeed l_nadia = Seed("nadia");
    l_nadia.AddShare(l_folder.toStdString());
    l_nadia.m_uploadLimit = l_limitKiB;
    PeerProcess* lp_nadia = StartPeer(l_nadia);
    const DataFileSeed l_demo = Seed("demo");
    OpenClient(l_demo);

    // Every position the download reports, to see where the second connection starts.
    std::vector<qint64> l_positions;
    QObject l_watcher;
    QObject::connect(transferQueueManager, &TransferQueueManager::DownloadProgressed, &l_watcher,
        [&l_positions](ItemPtr i_entry) {
            if (const qint64* lp_position = i_entry.HasItem("write_position").AsPointer<qint64>())
                l_positions.push_back(*lp_position);
        });

    const std::string l_remote = Remote(l_folder);
    transferQueueManager->AddDownload("nadia", "archive.bin", l_remote, l_size);
    const QString l_partial = Downloads(l_demo, QStringLiteral("downloading/Big/archive.bin"));
    const QString l_complete = Downloads(l_demo, QStringLiteral("complete/Big/archive.bin"));
    ASSERT_TRUE(Await(
        [&] { return SizeOf(l_partial) > l_size * 3 / 10; }, PacedMs(l_size * 3 / 10, l_limitKiB)))
        << "partial file at " << SizeOf(l_partial) << "\n"
        << ClientLog();

    lp_nadia->Kill();
    // The client takes in what was still on its way, then gives up on the dead connection.
    ASSERT_TRUE(Await(
        [&] { return DownloadStatus("nadia", "archive.bin", l_remote) == "aborted"; }, QuickMs))
        << DownloadStatus("nadia", "archive.bin", l_remote);
    const qint64 l_before = SizeOf(l_partial);
    ASSERT_GT(l_before, l_size * 3 / 10);
    ASSERT_LT(l_before, l_size) << "the crash came too late to interrupt anything";
    EXPECT_FALSE(QFileInfo::exists(l_complete));
    const std::size_t l_reportsBefore = l_positions.size();

    const int l_logins = m_server.CountOutput("nadia <- 1 SM_LOGIN ok");
    ASSERT_TRUE(lp_nadia->Start(m_server.GetPort())) << lp_nadia->Output().toStdString();
    ASSERT_TRUE(WaitUntilPeerIsUp("nadia", l_logins)) << lp_nadia->Output().toStdString();

    // Until the file is complete, the partial file never loses what it had.
    qint64 l_smallest = l_before;
    ASSERT_TRUE(Await(
        [&] {
            const qint64 l_now = SizeOf(l_partial);
            if (l_now >= 0)
                l_smallest = std::min(l_smallest, l_now);
            return SameBytes(l_complete, l_source);
        },
        PacedMs(l_size - l_before, l_limitKiB)))
        << "partial " << SizeOf(l_partial) << " of " << l_size << ", status "
        << DownloadStatus("nadia", "archive.bin", l_remote) << "\n"
        << ClientLog();
    EXPECT_EQ(l_smallest, l_before);
    EXPECT_EQ(DownloadStatus("nadia", "archive.bin", l_remote), "complete");
    EXPECT_FALSE(QFileInfo::exists(l_partial));

    // The second connection started at the partial file's end: its first block lands right
    // after it, not at the start of the file.
    ASSERT_GT(l_positions.size(), l_reportsBefore) << "no progress after the restart";
    EXPECT_EQ(l_positions[l_reportsBefore],
        std::min<qint64>(l_before + TransferQueueManager::BlockSize, l_size));
}

TEST_F(TransferTest, BrowsingAPeersShareShowsItsFoldersAndDownloadsAWholeFolder)
{
    const QByteArray l_map = Bytes(120000, 21);
    const QByteArray l_notes = Bytes(3000, 22);
    const QString l_photos = MakeFolder(QStringLiteral("lena/Photos"),
        {{QStringLiteral("cover.jpg"), Bytes(5000, 20)}, {QStringLiteral("Trips/map.png"), l_map},
            {QStringLiteral("Trips/notes.txt"), l_notes},
            {QStringLiteral("Trips/Alps/summit.jpg"), Bytes(70000, 23)},
            {QStringLiteral("Trips/Alps/valley.jpg"), Bytes(60000, 24)}});
    DataFileSeed l_lena = Seed("lena");
    l_lena.AddShare(l_photos.toStdString());
    StartPeer(l_lena);
    const DataFileSeed l_demo = Seed("demo");
    OpenClient(l_demo);

    ShareForm* lp_page = Browse("lena");
    ASSERT_NE(lp_page, nullptr);
    EXPECT_EQ(FolderPaths(lp_page), (QStringList {"Photos", "Photos/Trips", "Photos/Trips/Alps"}));
    QTreeWidgetItem* lp_alps = FolderRow(lp_page, QStringLiteral("Photos/Trips/Alps"));
    QTreeWidgetItem* lp_trips = FolderRow(lp_page, QStringLiteral("Photos/Trips"));
    ASSERT_TRUE(lp_alps && lp_trips);
    lp_page->GetFolderTree()->setCurrentItem(lp_alps);
    EXPECT_EQ(ShownFiles(lp_page), (QStringList {"summit.jpg 70,000", "valley.jpg 60,000"}));
    lp_page->GetFolderTree()->setCurrentItem(lp_trips);
    EXPECT_EQ(ShownFiles(lp_page), (QStringList {"map.png 120,000", "notes.txt 3,000"}));

    // The folder's own files come; its sub-folder's do not.
    DownloadFolder(lp_page, lp_trips);
    const QString l_complete = Downloads(l_demo, QStringLiteral("complete/Trips/"));
    ASSERT_TRUE(Await(
        [&] {
            return SameBytes(l_complete + QStringLiteral("map.png"),
                       l_photos + QStringLiteral("/Trips/map.png"))
                && SameBytes(l_complete + QStringLiteral("notes.txt"),
                    l_photos + QStringLiteral("/Trips/notes.txt"));
        },
        QuickMs))
        << ClientLog();
    const std::string l_remote = Remote(l_photos + QStringLiteral("/Trips"));
    EXPECT_EQ(DownloadStatus("lena", "map.png", l_remote), "complete");
    EXPECT_EQ(DownloadStatus("lena", "notes.txt", l_remote), "complete");
    EXPECT_EQ(g("download_entry").size(), 2u);
    EXPECT_EQ(QDir(l_complete).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
        (QStringList {"map.png", "notes.txt"}));
    EXPECT_FALSE(QFileInfo::exists(Downloads(l_demo, QStringLiteral("complete/Alps"))));
}

TEST_F(TransferTest, AGroupFolderIsHiddenFromOthersAndOpenToItsMembers)
{
    const QByteArray l_guide = Bytes(40000, 31);
    const QByteArray l_secret = Bytes(50000, 32);
    const QByteArray l_plans = Bytes(60000, 33);
    const QString l_public = MakeFolder(
        QStringLiteral("ann/Public"), {{QStringLiteral("lantern guide.txt"), l_guide}});
    const QString l_friends = MakeFolder(QStringLiteral("ann/Friends"),
        {{QStringLiteral("lantern secret.txt"), l_secret}, {QStringLiteral("plans.txt"), l_plans}});
    DataFileSeed l_ann = Seed("ann");
    l_ann.AddShare(l_public.toStdString());
    l_ann.AddShare(l_friends.toStdString(), DataFileSeed::Share::Access::Groups, {"friends"});
    // On the list too, but in another group: the list alone opens nothing.
    l_ann.m_userList = {{"member", {"friends"}}, {"outsider", {"work"}}};
    StartPeer(l_ann);
    const std::string l_friendsRemote = Remote(l_friends);

    const DataFileSeed l_outsider = Seed("outsider");
    OpenClient(l_outsider);
    {
        QTreeWidget* lp_results = Search(QStringLiteral("lantern"));
        ASSERT_NE(lp_results, nullptr);
        ASSERT_TRUE(Await([&] { return FileRows(lp_results) > 0; }, QuickMs));
        // One reply holds all of a user's matches; a moment more shows nothing else comes.
        QTest::qWait(500);
        ASSERT_EQ(FileRows(lp_results), 1);
        EXPECT_EQ(lp_results->topLevelItem(0)->child(0)->child(0)->text(4),
            QStringLiteral("lantern guide.txt"));

        ShareForm* lp_page = Browse("ann");
        ASSERT_NE(lp_page, nullptr);
        EXPECT_EQ(FolderPaths(lp_page), QStringList {"Public"});

        // Named exactly, the hidden file is still refused; a public one comes as usual.
        transferQueueManager->AddDownload("ann", "plans.txt", l_friendsRemote, l_plans.size());
        transferQueueManager->AddDownload(
            "ann", "lantern guide.txt", Remote(l_public), l_guide.size());
        ASSERT_TRUE(Await(
            [&] {
                return SameBytes(Downloads(l_outsider, QStringLiteral("complete/Public/"))
                        + QStringLiteral("lantern guide.txt"),
                    l_public + QStringLiteral("/lantern guide.txt"));
            },
            QuickMs));
        ASSERT_TRUE(
            Await([&] { return DownloadStatus("ann", "plans.txt", l_friendsRemote) == "denied"; },
                QuickMs))
            << DownloadStatus("ann", "plans.txt", l_friendsRemote);
        EXPECT_FALSE(QFileInfo::exists(Downloads(l_outsider, QStringLiteral("complete/Friends"))));
        EXPECT_FALSE(
            QFileInfo::exists(Downloads(l_outsider, QStringLiteral("downloading/Friends"))));
    }
    CloseClient();

    const DataFileSeed l_member = Seed("member");
    OpenClient(l_member);
    QTreeWidget* lp_results = Search(QStringLiteral("lantern"));
    ASSERT_NE(lp_results, nullptr);
    ASSERT_TRUE(Await([&] { return FileRows(lp_results) == 2; }, QuickMs))
        << FileRows(lp_results) << " results";

    ShareForm* lp_page = Browse("ann");
    ASSERT_NE(lp_page, nullptr);
    EXPECT_EQ(FolderPaths(lp_page), (QStringList {"Friends", "Public"}));
    QTreeWidgetItem* lp_friends = FolderRow(lp_page, QStringLiteral("Friends"));
    ASSERT_NE(lp_friends, nullptr);
    lp_page->GetFolderTree()->setCurrentItem(lp_friends);
    EXPECT_EQ(ShownFiles(lp_page), (QStringList {"lantern secret.txt 50,000", "plans.txt 60,000"}));
    DownloadFolder(lp_page, lp_friends);
    const QString l_complete = Downloads(l_member, QStringLiteral("complete/Friends/"));
    ASSERT_TRUE(Await(
        [&] {
            return SameBytes(l_complete + QStringLiteral("lantern secret.txt"),
                       l_friends + QStringLiteral("/lantern secret.txt"))
                && SameBytes(l_complete + QStringLiteral("plans.txt"),
                    l_friends + QStringLiteral("/plans.txt"));
        },
        QuickMs))
        << ClientLog();
}

TEST_F(TransferTest, APeerDownloadsFromTheClientAtTheClientsUploadLimit)
{
    // About 12 s at the limit: long enough to measure well away from the start.
    const int l_size = 1800000;
    const int l_limitKiB = 150;
    const QString l_outbox = MakeFolder(
        QStringLiteral("demo/Outbox"), {{QStringLiteral("tape.bin"), Bytes(l_size, 41)}});
    DataFileSeed l_demo = Seed("demo");
    l_demo.AddShare(l_outbox.toStdString());
    l_demo.m_uploadLimit = l_limitKiB;
    OpenClient(l_demo);
    EXPECT_EQ(mp_ui->transfersForm->GetUploadLimitSpinBox()->value(), l_limitKiB);
    EXPECT_TRUE(mp_ui->transfersForm->GetUploadLimitCheckBox()->isChecked());

    // The peer has the file in its queue from the start and asks for it once it sees us.
    DataFileSeed l_pat = Seed("pat");
    l_pat.m_downloads.push_back({"demo", Remote(l_outbox), "tape.bin", l_size});
    StartPeer(l_pat);
    const QString l_partial = Downloads(l_pat, QStringLiteral("downloading/Outbox/tape.bin"));
    const QString l_complete = Downloads(l_pat, QStringLiteral("complete/Outbox/tape.bin"));

    // The rate as the receiver sees it, between a fifth and four fifths of the file.
    QElapsedTimer l_clock;
    l_clock.start();
    qint64 l_firstTime = 0;
    qint64 l_firstSize = 0;
    ASSERT_TRUE(Await(
        [&] {
            l_firstSize = SizeOf(l_partial);
            l_firstTime = l_clock.elapsed();
            return l_firstSize >= l_size / 5;
        },
        PacedMs(l_size / 5, l_limitKiB), 5))
        << "partial file at " << SizeOf(l_partial) << "\n"
        << ClientLog();
    QTreeWidgetItem* lp_row = UploadRow(QStringLiteral("pat"), QStringLiteral("tape.bin"));
    ASSERT_NE(lp_row, nullptr) << "no upload row";
    EXPECT_EQ(lp_row->text(TransfersForm::StatusColumn), QStringLiteral("uploading"));
    EXPECT_FALSE(lp_row->text(TransfersForm::ProgressColumn).isEmpty());

    qint64 l_lastTime = 0;
    qint64 l_lastSize = 0;
    ASSERT_TRUE(Await(
        [&] {
            l_lastSize = SizeOf(l_partial);
            l_lastTime = l_clock.elapsed();
            return l_lastSize >= l_size * 4 / 5;
        },
        PacedMs(l_size * 3 / 5, l_limitKiB), 5));
    ASSERT_GT(l_lastTime - l_firstTime, 4000) << "too short a window to measure";
    const double l_rate = (l_lastSize - l_firstSize) * 1000.0 / (l_lastTime - l_firstTime) / 1024.0;
    std::cout << "[          ] upload limit " << l_limitKiB << " KiB/s, measured " << l_rate
              << " KiB/s over " << l_lastTime - l_firstTime << " ms\n";
    EXPECT_GE(l_rate, l_limitKiB * 0.9);
    EXPECT_LE(l_rate, l_limitKiB * 1.1);

    ASSERT_TRUE(Await([&] { return SameBytes(l_complete, l_outbox + "/tape.bin"); },
        PacedMs(l_size / 5, l_limitKiB)))
        << ClientLog();
    EXPECT_TRUE(Await(
        [&] { return lp_row->text(TransfersForm::StatusColumn) == QStringLiteral("complete"); },
        QuickMs))
        << lp_row->text(TransfersForm::StatusColumn).toStdString();
}
