// The index while it runs: searches answered from what is indexed so far, files that stay
// findable until their folder is decided, a walk that meets a changing disk, and shutdown.
#include "SharedFoldersFixture.h"
#include "WalkGate.h"

#include "sharing/SearchParser.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The tests slow or hold the manager's folder walk through a hook run before each folder, and look
// at searches, items and logs meanwhile.
class ShareIndexTest : public SharingTest
{
protected:
    // The names of the files a stranger's search finds, sorted.
    std::vector<std::string> Found(const std::string& i_text)
    {
        SearchParser l_parser;
        EXPECT_TRUE(l_parser.SetSearchText(i_text));
        std::vector<Item*> l_files;
        mp_manager->FindSearchMatches("stranger", l_parser, l_files);
        std::vector<std::string> l_names;
        for (Item* lp_file : l_files) {
            // The stranger sees only public shares; the name item gives the file name without its
            // folder.
            l_names.push_back(ItemPtr(lp_file)["shared_file_name"].AsString());
        }
        std::sort(l_names.begin(), l_names.end());
        return l_names;
    }

    std::shared_ptr<WalkGate> HoldWalkAt(const std::string& i_relative)
    {
        // The hook calls the gate with every folder; tests wait for it with WaitReached and let
        // the walk go on with Release. Capturing the shared_ptr keeps the gate alive inside the
        // hook.
        auto lp_gate = std::make_shared<WalkGate>(Path(i_relative));
        mp_manager->SetBeforeFolderForTesting(
            [lp_gate](const std::string& i_folder) { (*lp_gate)(i_folder); });
        return lp_gate;
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(ShareIndexTest, ASearchDuringARescanFindsWhatWasIndexedBeforeUntilItsFolderIsDecided)
{
    MakeFile("music/a/early bird.txt");
    MakeFile("music/b/bird song.txt");
    MakeFile("music/c/bird call.txt");
    Share("music")->NewItem("shared_public");
    IndexAll();
    ASSERT_EQ(Found("bird"), (Names {"bird call.txt", "bird song.txt", "early bird.txt"}));

    // On disk: a file added where the walk has been, one deleted where it has not been yet.
    MakeFile("music/a/bird new.txt");
    // Deleted before the rescan, but the walk is held before music/c, so bird call.txt must still
    // be found.
    ASSERT_EQ(std::remove(Path("music/c/bird call.txt").c_str()), 0);
    std::shared_ptr<WalkGate> lp_gate = HoldWalkAt("music/c");
    mp_manager->RescanShares();
    ASSERT_TRUE(lp_gate->WaitReached());
    // The new file appearing shows that music/a was applied while the walk waits before music/c.
    ASSERT_TRUE(WaitFor([this] { return !File("music/a/bird new.txt").IsNull(); }));
    EXPECT_TRUE(mp_manager->IsIndexing());
    EXPECT_EQ(
        Found("bird"), (Names {"bird call.txt", "bird new.txt", "bird song.txt", "early bird.txt"}))
        << "a folder not walked yet keeps its files, one walked already has its new one";

    // Asked again twice meanwhile: one more walk sees everything both would, so the folder the
    // walk was held before is applied twice, not three times.
    LogRecorder l_log;
    mp_manager->RescanShares();
    mp_manager->RescanShares();
    lp_gate->Release();
    WaitForIndex();
    EXPECT_EQ(Found("bird"), (Names {"bird new.txt", "bird song.txt", "early bird.txt"}));
    // (1, 1) matches the one file added and the one removed overall: bird new.txt in, bird
    // call.txt out.
    EXPECT_EQ(m_rescans.back(), std::make_pair(1, 1));
    const QString l_held
        = QStringLiteral("Adding folder %1 ").arg(QString::fromStdString(Path("music/c")));
    // One Adding line for music/c comes from the held walk and one from the single walk that
    // follows both requests.
    EXPECT_EQ(l_log.Texts(QStringLiteral("Shared")).filter(l_held).size(), 2);
}

TEST_F(ShareIndexTest, TheFirstIndexAnswersFromWhatIsIndexedSoFarAndShowsItsProgress)
{
    MakeFile("music/a/night one.txt");
    MakeFile("music/a/night two.txt");
    MakeFile("music/b/night three.txt");
    Share("music")->NewItem("shared_public");
    std::shared_ptr<WalkGate> lp_gate = HoldWalkAt("music/b");
    // The spy is made before Init, so the first progress signal, at 0 files, is caught.
    QSignalSpy l_progress(mp_manager.get(), &SharedFoldersManager::IndexProgress);
    mp_manager->Init();
    ASSERT_TRUE(lp_gate->WaitReached());
    // Polled, since the files of music/a appear while the walk stays held before music/b.
    ASSERT_TRUE(WaitFor([this] { return Found("night").size() == 2; }));
    EXPECT_EQ(Found("night"), (Names {"night one.txt", "night two.txt"}));
    lp_gate->Release();
    WaitForIndex();
    EXPECT_EQ(Found("night").size(), 3u);
    ASSERT_FALSE(l_progress.isEmpty());
    EXPECT_EQ(l_progress.first().at(0).toLongLong(), 0) << "an index says it started";
    EXPECT_EQ(l_progress.last().at(0).toLongLong(), 3) << "and ends with every file met";
}

// Runs under ThreadSanitizer with the rest of the sharing tests.
TEST_F(ShareIndexTest, FilesAndFoldersThatChangeDuringTheWalkAreSkippedAndTheIndexEnds)
{
    // Five folders of twenty files make 100; c (20) vanishes, e (20) turns unreadable and d loses
    // 10, which leaves 50 and the pair (0, 50).
    for (const char* lp_folder : {"a", "b", "c", "d", "e"}) {
        for (int l_file = 0; l_file < 20; ++l_file) {
            MakeFile(std::string("music/") + lp_folder + "/f" + std::to_string(l_file) + ".txt");
        }
    }
    // A link from music/e back to music; the count stays 100, so walking it adds no files.
    ASSERT_EQ(::symlink(Path("music").c_str(), Path("music/e/loop").c_str()), 0);
    Share("music")->NewItem("shared_public");
    IndexAll();
    ASSERT_EQ(g("shared_file").size(), 100u);

    // While the walk reads "b": "c" vanishes, half of "d" is deleted, "e" becomes unreadable
    // (the walker's thread reads as nobody, as root would read anything).
    ::chmod(m_root.c_str(), 0755);
    ::chmod(Path("music").c_str(), 0755);
    const std::string l_hold = Path("music/b");
    const uid_t l_owner = ::geteuid();
    // Before music/b the hook takes back the owner's file-system uid to make the changes; every
    // call then ends on 65534, so later reads of music/e find mode 0 closed to it.
    mp_manager->SetBeforeFolderForTesting([this, l_hold, l_owner](const std::string& i_folder) {
        if (i_folder == l_hold) {
            ::setfsuid(l_owner);
            QDir(QString::fromStdString(Path("music/c"))).removeRecursively();
            for (int l_file = 0; l_file < 10; ++l_file) {
                std::remove(Path("music/d/f" + std::to_string(l_file) + ".txt").c_str());
            }
            ::chmod(Path("music/e").c_str(), 0);
        }
        ::setfsuid(65534);
    });
    LogRecorder l_log;
    Rescan();
    ::chmod(Path("music/e").c_str(), 0755);
    EXPECT_EQ(m_rescans.back(), std::make_pair(0, 50));
    EXPECT_EQ(g("shared_file").size(), 50u);
    // Neither the folder item of c nor the files of e remain, while f10 to f19 of d stay.
    EXPECT_TRUE(d.GetType("shared_file_folder")->HasItem(Path("music/c")).IsNull());
    EXPECT_TRUE(File("music/e/f1.txt").IsNull());
    EXPECT_FALSE(File("music/d/f19.txt").IsNull());
    // On failure the whole Shared log is printed, to show which reads were reported.
    EXPECT_EQ(
        l_log.Texts(QStringLiteral("Shared")).filter(QStringLiteral("Could not read")).size(), 2)
        << l_log.Texts(QStringLiteral("Shared")).join('\n').toStdString();
}

TEST_F(ShareIndexTest, ClosingDuringAnIndexStopsTheWalkAtOnce)
{
    // Only the first folder holds a file, so its item appearing shows that the walk has begun.
    for (int l_folder = 0; l_folder < 400; ++l_folder) {
        QDir().mkpath(QString::fromStdString(Path("big/f" + std::to_string(l_folder))));
    }
    MakeFile("big/f0/x.txt");
    Share("big");
    // Each folder takes 10 ms to read: the whole walk would take four seconds.
    mp_manager->SetBeforeFolderForTesting(
        [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    mp_manager->Init();
    ASSERT_TRUE(WaitFor([this] { return !File("big/f0/x.txt").IsNull(); }));
    QElapsedTimer l_clock;
    l_clock.start();
    // Destroying the manager must end the walk in under a second, out of the roughly four the walk
    // would still need.
    mp_manager.reset();
    EXPECT_LT(l_clock.elapsed(), 1000);
}

TEST_F(ShareIndexTest, UnsharingABigFolderReturnsItsItemsAndSharingItAgainFindsThemAll)
{
    // 3000 files over seven sub folders, each with its own word and the shared word common, so
    // common reaches the MaxSearchResults cap and big brings many new tokens and names.
    for (int l_file = 0; l_file < 3000; ++l_file) {
        MakeFile("big/sub" + std::to_string(l_file % 7) + "/word" + std::to_string(l_file)
            + " common.txt");
    }
    MakeFile("kept/common.txt");
    Share("kept")->NewItem("shared_public");
    IndexAll();
    // Counts with only kept shared; after big goes, they must come back to exactly these.
    const std::size_t l_itemsBefore = d.GetType("search_token")->GetItemCount()
        + d.GetType("shared_file_name")->GetItemCount()
        + d.GetType("shared_file_lowercase_name")->GetItemCount();

    Item* lp_big = Share("big");
    lp_big->NewItem("shared_public");
    WaitForIndex();
    ASSERT_EQ(Found("common").size(), SharedFoldersManager::MaxSearchResults);
    lp_big->Remove();
    EXPECT_TRUE(mp_manager->IsIndexing()) << "the files go a slice at a time";
    EXPECT_EQ(Found("common"), Names {"common.txt"}) << "and are not found meanwhile";
    WaitForIndex();
    EXPECT_EQ(g("shared_file").size(), 1u);
    EXPECT_EQ(d.GetType("shared_file_folder")->GetItemCount(), 1u);
    EXPECT_EQ(d.GetType("search_token")->GetItemCount()
            + d.GetType("shared_file_name")->GetItemCount()
            + d.GetType("shared_file_lowercase_name")->GetItemCount(),
        l_itemsBefore)
        << "names and words of the files that went, went with them";

    // Sharing big again finds all 3000 files plus kept's one.
    Share("big")->NewItem("shared_public");
    WaitForIndex();
    EXPECT_EQ(g("shared_file").size(), 3001u);
}

TEST_F(ShareIndexTest, ScanResultsLoadedFromTheDataFileOutliveACollectionDuringTheFirstIndex)
{
    MakeFile("music/a/song.mp3");
    MakeFile("music/b/gone.mp3");
    Share("music");
    IndexAll();
    for (const char* lp_file : {"music/a/song.mp3", "music/b/gone.mp3"}) {
        // Scan results for both files, so the saved data holds bitrate 192 for song.mp3.
        mp_manager->OnMP3Scanned(
            QString::fromStdString(Path(lp_file)), 1, QStringLiteral("stereo"), 0, false, 192);
    }
    const std::string l_data = m_root + "/data";
    ASSERT_TRUE(mp_saver->Save(&d, l_data.c_str()));

    // The next start: the data file is loaded, one file went meanwhile, and the first index is
    // held before the folder of the other while something runs the collector.
    mp_manager.reset();
    // A fresh start: the manager is destroyed, the data cleared and everything rebuilt before
    // Load, with scan requests recorded anew.
    d.Clear();
    mp_saver = std::make_unique<DataSaver>();
    CreateOtherTypes();
    mp_manager = std::make_unique<SharedFoldersManager>();
    m_scanRequests.clear();
    QObject::connect(mp_manager.get(), &SharedFoldersManager::MP3ScanRequired,
        [this](QString i_file) { m_scanRequests.push_back(i_file.toStdString()); });
    mp_saver->Load(&d, l_data.c_str());
    ASSERT_EQ(std::remove(Path("music/b/gone.mp3").c_str()), 0);
    std::shared_ptr<WalkGate> lp_gate = HoldWalkAt("music/a");
    mp_manager->Init();
    ASSERT_TRUE(lp_gate->WaitReached());
    // The collector runs while the walk waits before music/a, before the loaded items are reached
    // again; song.mp3 must keep its result and not be scanned anew.
    d.RemoveDisconnectedItems();
    lp_gate->Release();
    WaitForIndex();

    EXPECT_EQ(File("music/a/song.mp3")["bitrate"].AsString(), "192");
    EXPECT_TRUE(m_scanRequests.empty()) << "a scanned file is not scanned again";
    // gone.mp3 was deleted before Init, so the finished index drops it.
    EXPECT_TRUE(File("music/b/gone.mp3").IsNull());
    EXPECT_EQ(g("shared_file").size(), 1u);
}
