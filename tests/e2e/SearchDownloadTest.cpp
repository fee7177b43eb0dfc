// Searching the network through the distributed hub and downloading what it finds.
#include "E2eFixture.h"

#include <QFileInfo>
#include <QTreeWidget>

namespace {

using SearchDownloadTest = E2eTest;

} // namespace

// Three of the four file names contain "blue" in either case, so the search is expected to match
// without regard to case; Harbour Walk does not match.
TEST_F(SearchDownloadTest, ASearchThroughTheHubFindsAPeersFilesAndDownloadsThemByteForByte)
{
    const QByteArray l_train = Bytes(300000, 1);
    const QByteArray l_hour = Bytes(150000, 2);
    const QByteArray l_note = Bytes(2000, 3);
    const QString l_music = MakeFolder(QStringLiteral("nadia/Music"),
        {{QStringLiteral("Nadia Sun/Blue Train.ogg"), l_train},
            {QStringLiteral("Nadia Sun/Blue Hour.ogg"), l_hour},
            {QStringLiteral("Nadia Sun/Harbour Walk.ogg"), Bytes(1000, 4)},
            {QStringLiteral("Notes/blue note.txt"), l_note}});
    DataFileSeed l_nadia = Seed("nadia");
    l_nadia.AddShare(l_music.toStdString());
    StartPeer(l_nadia);
    const DataFileSeed l_demo = Seed("demo");
    OpenClient(l_demo);

    QTreeWidget* lp_results = Search(QStringLiteral("blue"));
    ASSERT_NE(lp_results, nullptr);
    // Three rows are expected: two in Nadia Sun and one in Notes.
    ASSERT_TRUE(WaitUntil([&] { return FileRows(lp_results) == 3; }, LoginTimeoutMs))
        << FileRows(lp_results) << " results";
    // One user row, one row per folder under it.
    ASSERT_EQ(lp_results->topLevelItemCount(), 1);
    QTreeWidgetItem* lp_user = lp_results->topLevelItem(0);
    EXPECT_EQ(lp_user->text(0), QStringLiteral("nadia"));
    ASSERT_EQ(lp_user->childCount(), 2);
    // The order of the folder rows is not fixed, so the album is taken to be whichever folder has
    // two file rows.
    QTreeWidgetItem* lp_album
        = lp_user->child(0)->childCount() == 2 ? lp_user->child(0) : lp_user->child(1);
    ASSERT_EQ(lp_album->childCount(), 2);
    // Column 3 of a folder row holds the path relative to the share.
    EXPECT_TRUE(lp_album->text(3).startsWith(QStringLiteral("Nadia Sun/")))
        << lp_album->text(3).toStdString();

    // One file first, then the album folder (its other file comes along).
    lp_results->clearSelection();
    QTreeWidgetItem* lp_train = FileRow(lp_album, QStringLiteral("Blue Train.ogg"));
    ASSERT_NE(lp_train, nullptr);
    lp_train->setSelected(true);
    PressToolBarButton(lp_results, QStringLiteral("Download File"));
    lp_results->clearSelection();
    lp_album->setSelected(true);
    PressToolBarButton(lp_results, QStringLiteral("Download Folder"));

    // Completed downloads keep the remote folder name under complete/.
    const QString l_complete
        = QString::fromStdString(l_demo.m_downloadFolder) + QStringLiteral("/complete/Nadia Sun/");
    // Both comparisons are polled together until the downloaded files match the sources byte for
    // byte.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return SameBytes(l_complete + QStringLiteral("Blue Train.ogg"),
                       l_music + QStringLiteral("/Nadia Sun/Blue Train.ogg"))
                && SameBytes(l_complete + QStringLiteral("Blue Hour.ogg"),
                    l_music + QStringLiteral("/Nadia Sun/Blue Hour.ogg"));
        },
        TransferTimeoutMs))
        << m_peers.front()->Output().toStdString();
    // A folder download fetches only the folder's result rows, so Harbour Walk, which did not
    // match "blue", must not arrive.
    EXPECT_FALSE(QFileInfo::exists(l_complete + QStringLiteral("Harbour Walk.ogg")))
        << "not among the results";
}
