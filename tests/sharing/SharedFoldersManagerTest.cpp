/*
 * Tests the sharing manager's indexing: which files are added, kept and removed across rescans,
 * how names split into search tokens, and how paths resolve to file items. It also covers which
 * shares each user may see and how scan results are stored, displayed and reset. Most tests make
 * files under the fixture's temporary folder, share a folder, run IndexAll or Rescan, then read
 * the store and the fixture's recorded signals. Two tests act on the walker's thread through
 * SetBeforeFolderForTesting, and one saves and reloads the store to stand for a restart.
 */
#include "SharedFoldersFixture.h"

#include "stream/Utils.h"

#include <QFile>
#include <cstdio>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// Values of every search token linked to the file, sorted alphabetically, so Has can look for any
// one of them.
std::vector<std::string> Tokens(ItemPtr i_file)
{
    std::vector<std::string> l_tokens;
    for (Item* lp_token : i_file.GetItems("search_token").SortAlphabetic(true)) {
        l_tokens.push_back(lp_token->GetValue());
    }
    return l_tokens;
}

// An exact match, case included.
bool Has(const std::vector<std::string>& i_list, const std::string& i_value)
{
    return std::find(i_list.begin(), i_list.end(), i_value) != i_list.end();
}

} // namespace

TEST_F(SharingTest, IndexesAndCountsChanges)
{
    // Six files are made; .hidden is not indexed, hence five added below.
    MakeFile("music/a.txt");
    MakeFile("music/Track.MP3");
    MakeFile("music/song.mp3");
    MakeFile("music/a.b");
    MakeFile("music/sub/deep.mp3");
    MakeFile("music/.hidden");
    Share("music");
    IndexAll();
    ASSERT_EQ(m_rescans.size(), 1u);
    EXPECT_EQ(m_rescans.back(), std::make_pair(5, 0));
    // Only lower-case ".mp3" names go to the scanner.
    EXPECT_EQ(m_scanRequests,
        (std::vector<std::string> {Path("music/song.mp3"), Path("music/sub/deep.mp3")}));
    // a.b is already all lower case, so it gets no separate lower-case name link, unlike Track.MP3
    // below.
    ItemPtr l_short = File("music/a.b");
    ASSERT_FALSE(l_short.IsNull());
    EXPECT_EQ(l_short["shared_file_name"].AsString(), "a.b");
    EXPECT_TRUE(l_short["shared_file_name"]["shared_file_lowercase_name"].IsNull())
        << "a lower-case name is its own twin";
    EXPECT_EQ(l_short["shared_file_size"].AsString(), "3");
    EXPECT_EQ(l_short["shared_file_folder"].AsString(), Path("music"));
    EXPECT_EQ(l_short["shared_file_folder"]["shared_file_folder_lowercase_name"].AsString(),
        GetAbsoluteFileName(Path("music")));
    EXPECT_EQ(ItemPtr(File("music/Track.MP3"))["shared_file_name"]["shared_file_lowercase_name"]
                  .AsString(),
        "track.mp3");
    // A name that starts with a dot is not indexed.
    EXPECT_TRUE(File("music/.hidden").IsNull());

    // One file deleted, one added; then nothing changes.
    std::remove(Path("music/a.txt").c_str());
    MakeFile("music/new.txt");
    // The pair is added then removed: new.txt added, a.txt removed.
    Rescan();
    EXPECT_EQ(m_rescans.back(), std::make_pair(1, 1));
    EXPECT_TRUE(File("music/a.txt").IsNull());
    EXPECT_FALSE(File("music/new.txt").IsNull());
    // Kept as a raw pointer so the next rescan can show the very same item stays.
    Item* lp_kept = File("music/a.b");
    Rescan();
    EXPECT_EQ(m_rescans.back(), std::make_pair(0, 0));
    EXPECT_EQ(File("music/a.b").Get(), lp_kept) << "unchanged files keep their items";
    // The five are a.b, Track.MP3, song.mp3, sub/deep.mp3 and new.txt.
    EXPECT_EQ(g("shared_file").size(), 5u);
}

TEST_F(SharingTest, NestedSharesAndRemovingTheOuterOne)
{
    MakeFile("outer/top.txt");
    MakeFile("outer/inner/in.txt");
    Item* lp_outer = Share("outer");
    Share("outer/inner");
    IndexAll();
    ItemPtr l_innerFolder = d.GetType("shared_file_folder")->HasItem(Path("outer/inner"));
    // The inner folder item links to both shares.
    EXPECT_EQ(l_innerFolder.GetItems("shared_folder").size(), 2u);
    EXPECT_EQ(m_rescans.back().first, 2) << "a file under two shares is still one file";

    lp_outer->Remove();
    Rescan();
    // Only top.txt goes: in.txt is still under the inner share, which keeps its folder indexed.
    EXPECT_EQ(m_rescans.back(), std::make_pair(0, 1));
    EXPECT_TRUE(File("outer/top.txt").IsNull());
    // The inner share still covers in.txt, so it stays.
    EXPECT_FALSE(File("outer/inner/in.txt").IsNull());
}

TEST_F(SharingTest, SharingALaterFolderIndexesIt)
{
    IndexAll();
    MakeFile("late/x.txt");
    Share("late");
    // Sharing a folder starts an index by itself; no Rescan is called.
    EXPECT_TRUE(mp_manager->IsIndexing());
    WaitForIndex();
    EXPECT_FALSE(File("late/x.txt").IsNull());
}

TEST_F(SharingTest, TokensOfBothPasses)
{
    MakeFile("music/Some Band - Live/01 Intro.MP3");
    Share("music");
    IndexAll();
    std::vector<std::string> l_tokens = Tokens(File("music/Some Band - Live/01 Intro.MP3"));
    // Both passes show: separators split the path into words such as "some" and "live", while the
    // second pass keeps the pieces between spaces, such as "-" and "intro.mp3".
    for (const char* lp_token :
        {"music", "some", "band", "live", "01", "intro", "mp3", "-", "intro.mp3"}) {
        EXPECT_TRUE(Has(l_tokens, lp_token)) << lp_token;
    }
    EXPECT_FALSE(Has(l_tokens, "Some")) << "tokens are lower case";
    EXPECT_FALSE(Has(l_tokens, "01 intro.mp3")) << "spaces end path tokens";
    // One token item per word, shared by every file that has it.
    MakeFile("music/Some Band - Live/02 Outro.mp3");
    Rescan();
    // "band" is a single token item linked to both files.
    EXPECT_EQ(
        ItemPtr(d.GetType("search_token")->HasItem("band")).GetItems("shared_file").size(), 2u);
}

TEST(SharingSeparatorTest, WhichBytesSeparateTokens)
{
    struct Case
    {
        unsigned char m_char;
        bool m_separates;
    };
    // Among these, ASCII letters and digits do not separate; space, '-', '.', '/', '\\', 0 and 127
    // do; 128, 0xE9 and 255 do not, so such bytes stay inside tokens.
    const Case l_cases[] = {{'a', false}, {'z', false}, {'0', false}, {'9', false}, {'A', false},
        {'Z', false}, {' ', true}, {'-', true}, {'.', true}, {'/', true}, {'\\', true}, {0, true},
        {127, true}, {128, false}, {0xE9, false}, {255, false}};
    for (const Case& l_case : l_cases) {
        EXPECT_EQ(SharedFoldersManager::IsSearchTokenSeparator(l_case.m_char), l_case.m_separates)
            << int(l_case.m_char);
    }
}

TEST_F(SharingTest, FindingFilesByPath)
{
    MakeFile("music/band/song.mp3");
    MakeFile("data/Rock/a.mp3");
    MakeFile("data/rock/a.mp3");
    MakeFile("music/band/Twin.mp3");
    MakeFile("music/band/twin.mp3");
    Share("music");
    Share("data");
    IndexAll();
    Item* lp_song = File("music/band/song.mp3");
    ASSERT_NE(lp_song, nullptr);
    std::string l_root = m_root;
    struct Case
    {
        std::string m_path;
        Item* mp_expected;
    };
    // Case, doubled slashes and a trailing slash are ignored only when one file fits. When two
    // files differ only in case, the exact spelling finds its own file and any other spelling
    // finds none.
    const Case l_cases[] = {
        {l_root + "/MUSIC//Band/Song.mp3", lp_song}, {l_root + "/music/band/song.mp3/", lp_song},
        {l_root + "/music\\band\\song.mp3", nullptr}, // separators are not translated
        {l_root + "/music/band/other.mp3", nullptr},
        {l_root + "/data/Rock/a.mp3", File("data/Rock/a.mp3")},
        {l_root + "/data/rock/a.mp3", File("data/rock/a.mp3")},
        {l_root + "/DATA/ROCK/A.MP3", nullptr}, // two files fit: neither is guessed
        {l_root + "/music/band/Twin.mp3", File("music/band/Twin.mp3")},
        {l_root + "/music/band/twin.mp3", File("music/band/twin.mp3")},
        {l_root + "/music/band/TWIN.mp3", nullptr}, // a name and its own lower-case form
    };
    // Rock and rock are separate folders here, each with its own file item.
    EXPECT_NE(File("data/Rock/a.mp3").Get(), File("data/rock/a.mp3").Get());
    for (const Case& l_case : l_cases) {
        EXPECT_EQ(mp_manager->GetSharedFileItem(l_case.m_path).Get(), l_case.mp_expected)
            << l_case.m_path;
    }
}

TEST_F(SharingTest, WhoMaySeeWhat)
{
    Item* lp_public = Share("public");
    Item* lp_friends = Share("friends");
    Item* lp_band = Share("band");
    Share("private");
    lp_public->NewItem("shared_public");
    lp_friends->NewItem("shared_userlist");
    Item* lp_group = d.GetType("user_list_group")->GetItem("band members");
    lp_band->Connect(lp_group);
    // listed gets a list entry with no group, which is enough for user-list shares.
    Item* lp_listed = d.GetType("user")->GetItem("listed")->NewItem("in_user_list");
    (void)lp_listed;
    d.GetType("user")->GetItem("member")->NewItem("in_user_list")->Connect(lp_group);
    // stranger exists as a user but has no list entry.
    d.GetType("user")->GetItem("stranger");

    // An unknown name and a user without a list entry both see only the public share, and private,
    // linked to nothing, is seen by no one.
    EXPECT_EQ(mp_manager->GetUserSharedFolders("nobody"), ItemSet {lp_public});
    EXPECT_EQ(mp_manager->GetUserSharedFolders("stranger"), ItemSet {lp_public});
    EXPECT_EQ(mp_manager->GetUserSharedFolders("listed"), (ItemSet {lp_public, lp_friends}));
    EXPECT_EQ(
        mp_manager->GetUserSharedFolders("member"), (ItemSet {lp_public, lp_friends, lp_band}));
}

TEST_F(SharingTest, DisplayStrings)
{
    Type* lp_file = d.GetType("user_share_file");
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> m_attributes;
        const char* mp_expected;
    };
    // Bit rate and upper-cased mode come first, then ", " and the length: 245 s is 4m5s, and 3725
    // s is 3600 + 120 + 5, so 1h2m5s. With no bit rate the string still starts with ", ".
    const Case l_cases[] = {
        {{}, ""},
        {{{"bitrate", "192"}, {"bitrate_mode", "cbr"}, {"length_seconds", "245"}}, "192 CBR, 4m5s"},
        {{{"bitrate", "180"}, {"bitrate_mode", "vbr"}}, "180 VBR"},
        {{{"length_seconds", "3725"}}, ", 1h2m5s"},
    };
    for (const Case& l_case : l_cases) {
        // Each case gets a new item, so attributes from earlier cases do not carry over.
        Item* lp_item = lp_file->NewItem();
        for (const auto& l_attribute : l_case.m_attributes) {
            lp_item->Connect(d.GetType(l_attribute.first)->GetItem(l_attribute.second));
        }
        EXPECT_EQ(mp_manager->GetFileItemDisplayString(lp_item).toStdString(), l_case.mp_expected);
    }
}

TEST_F(SharingTest, SymbolicLinkLoopsAreWalkedOnce)
{
    MakeFile("music/a/one.txt");
    MakeFile("music/b/two.txt");
    // up points back to music, while to_b and to_a point a and b at each other, so every folder
    // can be reached again through a link.
    ASSERT_EQ(::symlink(Path("music").c_str(), Path("music/a/up").c_str()), 0);
    ASSERT_EQ(::symlink(Path("music/b").c_str(), Path("music/a/to_b").c_str()), 0);
    ASSERT_EQ(::symlink(Path("music/a").c_str(), Path("music/b/to_a").c_str()), 0);
    Share("music");
    LogRecorder l_log;
    IndexAll();
    // Only one.txt and two.txt are indexed, each once, however many link paths lead to them.
    EXPECT_EQ(m_rescans.back(), std::make_pair(2, 0));
    EXPECT_EQ(g("shared_file").size(), 2u);
    bool l_loopLogged = false;
    for (const QString& l_line : l_log.Texts(QStringLiteral("Shared"))) {
        l_loopLogged = l_loopLogged || l_line.contains(QStringLiteral("symbolic link loop"));
    }
    EXPECT_TRUE(l_loopLogged);
}

TEST_F(SharingTest, VanishedAndUnreadableFoldersGoWithTheirFiles)
{
    MakeFile("music/gone/x.txt");
    MakeFile("music/locked/y.txt");
    MakeFile("music/z.txt");
    Share("music");
    IndexAll();
    ASSERT_EQ(g("shared_file").size(), 3u);
    // Removing the folder from disk drops its one file at the next rescan, and the others stay.
    QDir(QString::fromStdString(Path("music/gone"))).removeRecursively();
    Rescan();
    EXPECT_EQ(m_rescans.back(), std::make_pair(0, 1));

    // Root reads any folder, so the walker's thread reads as nobody: the file-system user is
    // a thread's own, and leaving root drops the right to read anything.
    ::chmod(m_root.c_str(), 0755);
    ::chmod(Path("music").c_str(), 0755);
    ::chmod(Path("music/locked").c_str(), 0);
    // The hook runs before each folder is read, so from the first folder on the walk runs without
    // root's right to read everything.
    mp_manager->SetBeforeFolderForTesting([](const std::string&) { ::setfsuid(65534); });
    LogRecorder l_log;
    Rescan();
    ::chmod(Path("music/locked").c_str(), 0755);
    // One file removed: y.txt, in the unreadable folder, is treated like a file in a vanished
    // folder.
    EXPECT_EQ(m_rescans.back(), std::make_pair(0, 1));
    EXPECT_TRUE(File("music/locked/y.txt").IsNull()) << "the locked folder's file is removed";
    EXPECT_FALSE(File("music/z.txt").IsNull()) << "the others stay";
    // Exactly one log line names the locked folder together with the system's error text.
    EXPECT_EQ(l_log.Texts(QStringLiteral("Shared"))
                  .filter(QStringLiteral("Could not read folder %1: Permission denied")
                              .arg(QString::fromStdString(Path("music/locked"))))
                  .size(),
        1);
}

TEST_F(SharingTest, AShareThatVanishesWholeKeepsItsEntryAndComesBackWithItsFiles)
{
    MakeFile("music/a.txt");
    MakeFile("music/deep/b.txt");
    Item* lp_share = Share("music");
    IndexAll();
    ASSERT_EQ(g("shared_file").size(), 2u);

    // The disk is unplugged: the rescan drops the files, not the user's choice to share.
    QDir(QString::fromStdString(Path("music"))).removeRecursively();
    Rescan();
    // Both files are counted as removed, the one in the subfolder included.
    EXPECT_EQ(m_rescans.back(), std::make_pair(0, 2));
    EXPECT_TRUE(g("shared_file").empty());
    EXPECT_FALSE(lp_share->IsRemoved());
    EXPECT_EQ(d.GetType("shared_folder")->GetItemCount(), 1u);

    // Plugged in again: the next rescan finds everything.
    MakeFile("music/a.txt");
    MakeFile("music/deep/b.txt");
    // The same share item is walked again, and both files come back as added.
    Rescan();
    EXPECT_EQ(m_rescans.back(), std::make_pair(2, 0));
    EXPECT_FALSE(File("music/deep/b.txt").IsNull());
}

TEST_F(SharingTest, NamesThatAreNotUtf8AreIndexedAsTheirBytes)
{
    std::string l_name = "caf\xE9.txt"; // Latin-1, not valid UTF-8
    MakeFile("music/" + l_name);
    Share("music");
    IndexAll();
    ItemPtr l_file = File("music/" + l_name);
    ASSERT_FALSE(l_file.IsNull());
    EXPECT_EQ(l_file["shared_file_name"].AsString(), l_name);
    // 0xE9 is not a separator, so the word keeps that byte in its search token.
    EXPECT_FALSE(d.GetType("search_token")->HasItem("caf\xE9").IsNull());
    // Qt's own listing cannot see this name, so the temporary folder could not remove it.
    ::unlink(Path("music/" + l_name).c_str());
}

TEST_F(SharingTest, ChangedSizeIsOfferedAndScannedAgain)
{
    MakeFile("music/song.mp3", 10);
    Share("music");
    IndexAll();
    // Storing a result links the file to is_scanned, so an unchanged rescan leaves it alone.
    mp_manager->OnMP3Scanned(
        QString::fromStdString(Path("music/song.mp3")), 1, QStringLiteral("stereo"), 0, false, 128);
    ItemPtr l_file = File("music/song.mp3");
    ASSERT_TRUE(l_file.IsConnected("is_scanned"));
    m_scanRequests.clear();
    Rescan();
    EXPECT_TRUE(m_scanRequests.empty()) << "a scanned file is not scanned again";

    // MakeFile truncates, so the file is rewritten at 20 bytes; the size change clears the scan
    // link and its bit rate, and the file is requested again.
    MakeFile("music/song.mp3", 20);
    Rescan();
    EXPECT_EQ(l_file["shared_file_size"].AsString(), "20");
    EXPECT_FALSE(l_file.IsConnected("is_scanned"));
    EXPECT_TRUE(l_file["bitrate"].IsNull());
    EXPECT_EQ(m_scanRequests, std::vector<std::string> {Path("music/song.mp3")});
}

TEST_F(SharingTest, ScanResultsAreStoredAndSurviveARestart)
{
    MakeFile("music/song.mp3");
    MakeFile("music/other.mp3");
    Share("music");
    IndexAll();
    LogRecorder l_log;
    mp_manager->OnMP3Scanned(QString::fromStdString(Path("music/song.mp3")), 2,
        QStringLiteral("joint stereo"), 1, true, 183);
    // A result for a path that was never indexed is logged but stores nothing, as the missing
    // mpeg_version item "1" shows.
    mp_manager->OnMP3Scanned(QString::fromStdString(Path("music/vanished.mp3")), 1,
        QStringLiteral("mono"), 0, false, 64);
    ASSERT_EQ(l_log.Texts(QStringLiteral("MP3 Scanning")).size(), 2);
    // The first log line names the stored file; the second, for the vanished path, is only
    // counted.
    EXPECT_EQ(l_log.Texts(QStringLiteral("MP3 Scanning")).front(),
        QStringLiteral("Scanned %1").arg(QString::fromStdString(Path("music/song.mp3"))));
    ItemPtr l_file = File("music/song.mp3");
    EXPECT_EQ(l_file["mpeg_version"].AsString(), "2");
    EXPECT_EQ(l_file["channel_mode"].AsString(), "joint stereo");
    EXPECT_EQ(l_file["audio_frequency"].AsString(), "1");
    EXPECT_EQ(l_file["bitrate_mode"].AsString(), "vbr");
    EXPECT_EQ(l_file["bitrate"].AsString(), "183");
    EXPECT_EQ(mp_manager->GetFileItemDisplayString(l_file).toStdString(), "183 VBR");
    EXPECT_TRUE(d.GetType("mpeg_version")->HasItem("1").IsNull())
        << "the vanished file's result was dropped";

    std::string l_data = m_root + "/data";
    ASSERT_TRUE(mp_saver->Save(&d, l_data.c_str()));
    // The restart tears down and rebuilds in SetUp's order, then loads the saved store before
    // Init. IndexFinished is not reconnected, so m_rescans stops growing here.
    mp_manager.reset();
    d.Clear();
    mp_saver = std::make_unique<DataSaver>();
    CreateOtherTypes();
    mp_manager = std::make_unique<SharedFoldersManager>();
    QObject::connect(mp_manager.get(), &SharedFoldersManager::MP3ScanRequired,
        [this](QString i_file) { m_scanRequests.push_back(i_file.toStdString()); });
    mp_saver->Load(&d, l_data.c_str());
    m_scanRequests.clear();
    IndexAll();
    // Only the file without a stored result goes to the scanner.
    EXPECT_EQ(m_scanRequests, std::vector<std::string> {Path("music/other.mp3")});
    EXPECT_EQ(File("music/song.mp3")["bitrate"].AsString(), "183");
}

TEST_F(SharingTest, ReceivedSharesGoWithTheirShare)
{
    MakeFile("music/song.mp3");
    Share("music");
    IndexAll();
    mp_manager->OnMP3Scanned(
        QString::fromStdString(Path("music/song.mp3")), 1, QStringLiteral("stereo"), 0, false, 192);
    // Another user's share whose file has the same bit rate item as the local file.
    Item* lp_share = d.GetType("user_share")->NewItem();
    lp_share->Connect(d.GetType("user")->GetItem("bob"));
    Item* lp_folder = lp_share->NewItem("user_share_folder");
    Item* lp_remote = lp_folder->NewItem("user_share_file");
    lp_remote->Connect(d.GetType("bitrate")->GetItem(192));
    lp_remote->Connect(d.GetType("user_share_file_name")->GetItem("remote.mp3"));
    // Removing the received share must take its folders, files and names with it, yet leave the
    // bit rate item 192 that the local file still links to.
    lp_share->Remove();
    d.RemoveDisconnectedItems();
    EXPECT_TRUE(g("user_share_folder").empty());
    EXPECT_TRUE(g("user_share_file").empty());
    EXPECT_TRUE(g("user_share_file_name").empty());
    // The local file still links to that bit rate item.
    EXPECT_EQ(File("music/song.mp3")["bitrate"].AsString(), "192");
}
