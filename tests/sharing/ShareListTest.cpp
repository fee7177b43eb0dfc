/*
 * Checks the share lists and folder listings the sharing manager builds for users with different
 * access, comparing whole messages byte for byte against ones the fixture encodes. SetUp makes a
 * public folder with a nested user-list share, a user-list folder, a group folder holding a sparse
 * file of kHugeSize bytes, and an unshared folder. It indexes them and sets audio details on three
 * files. ShareList gives the bytes a user receives, and Folders and Parsed read such a message
 * back so a test can check parts of it. The change test runs its steps in order, and each step
 * builds on the state the earlier ones left.
 */
#include "AnswerFixture.h"

#include <QDir>
#include <cstdio>
#include <functional>

namespace {

using A = AttributeMap;

// A public share with an empty folder and a nested share of its own, a user-list share, a
// group share holding a file over 4 GiB, and a folder shared with nobody.
class ShareListTest : public AnswerFixture
{
protected:
    void SetUp() override
    {
        AnswerFixture::SetUp();
        MakeFile("pub/a.mp3", 3);
        MakeFile("pub/Track.MP3", 4);
        MakeFile("pub/readme.txt", 5);
        QDir().mkpath(QString::fromStdString(Path("pub/empty")));
        MakeFile("pub/inner/c.mp3", 6);
        MakeFile("friends/f.ogg", 7);
        MakeSparseFile("crew/huge.bin", kHugeSize);
        MakeFile("private/p.txt", 8);
        PublicShare("pub");
        UserListShare("pub/inner");
        UserListShare("friends");
        GroupShare("crew", "crew");
        Share("private");
        // buddy is listed with no group and member belongs to crew; stranger, used by the tests,
        // is never listed, so it can see only public folders.
        ListUser("buddy", {});
        ListUser("member", {"crew"});
        IndexAll();
        SetAudio("pub/a.mp3", 320, "cbr");
        SetAudio("pub/Track.MP3", 128, "vbr");
        // readme.txt gets audio details too, yet PubFiles expects it without any attributes: only
        // the .mp3 records carry bit rate details in the expected list.
        SetAudio("pub/readme.txt", 99, "vbr");
    }

    // A bit rate mode of "vbr" is expected as VariableBitRate 1 and "cbr" as 0, and both audio
    // names carry the type "mp3" whatever the case of their extension.
    std::vector<FileInfo> PubFiles() const
    {
        // Set order: by name bytes, so upper case first.
        return {Record("Track.MP3", 4, "mp3", {{A::BitRate, 128}, {A::VariableBitRate, 1}}),
            Record("a.mp3", 3, "mp3", {{A::BitRate, 320}, {A::VariableBitRate, 0}}),
            Record("readme.txt", 5)};
    }

    // The relative folders of a share list, in the order sent.
    std::vector<std::string> Folders(const QByteArray& i_message)
    {
        FolderList l_folders;
        std::vector<std::string> l_order;
        // Passing l_order asks the parser for the folders in the order they were sent; Parsed
        // below passes nothing because it needs only the contents.
        EXPECT_TRUE(ParseShareList(i_message, l_folders, &l_order));
        std::vector<std::string> l_relative;
        for (const std::string& l_folder : l_order) {
            // Strips the prefix that Remote("") yields, so a folder sent as the share root
            // followed by "pub\\empty" becomes "pub\\empty", keeping the backslashes as sent.
            l_relative.push_back(l_folder.substr(Remote("").size()));
        }
        return l_relative;
    }

    FolderList Parsed(const QByteArray& i_message)
    {
        FolderList l_folders;
        EXPECT_TRUE(ParseShareList(i_message, l_folders));
        return l_folders;
    }
};

} // namespace

TEST_F(ShareListTest, ListIsExactForAStranger)
{
    // Only pub and the two folders below it are listed; pub/inner is reached through the public
    // share although it is itself only a user-list share. The leading 3u matches the three folders
    // that follow, and c.mp3, with no audio details set, carries only its type.
    MemStream l_body
        = Encode(3u, Remote("pub"), PubFiles(), Remote("pub/empty"), std::vector<FileInfo>(),
            Remote("pub/inner"), std::vector<FileInfo> {Record("c.mp3", 6, "mp3")}, 0u);
    EXPECT_EQ(ShareList("stranger"), ExpectedMessage(5, l_body));
}

TEST_F(ShareListTest, ListIsExactForAGroupMember)
{
    // pub/inner is reached through two shares and listed once.
    MemStream l_body
        = Encode(5u, Remote("crew"), std::vector<FileInfo> {Record("huge.bin", kHugeSize)},
            Remote("friends"), std::vector<FileInfo> {Record("f.ogg", 7)}, Remote("pub"),
            PubFiles(), Remote("pub/empty"), std::vector<FileInfo>(), Remote("pub/inner"),
            std::vector<FileInfo> {Record("c.mp3", 6, "mp3")}, 0u);
    // Folders come in name order with crew first; friends and crew are visible because member is
    // listed and belongs to crew.
    EXPECT_EQ(ShareList("member"), ExpectedMessage(5, l_body));
}

TEST_F(ShareListTest, EachUserSeesTheFoldersSharedWithThem)
{
    // buddy, listed without a group, adds friends, and member adds crew as well; private appears
    // for none of them.
    EXPECT_EQ(Folders(ShareList("stranger")),
        (std::vector<std::string> {"pub", "pub\\empty", "pub\\inner"}));
    EXPECT_EQ(Folders(ShareList("buddy")),
        (std::vector<std::string> {"friends", "pub", "pub\\empty", "pub\\inner"}));
    EXPECT_EQ(Folders(ShareList("member")),
        (std::vector<std::string> {"crew", "friends", "pub", "pub\\empty", "pub\\inner"}));
}

TEST_F(ShareListTest, EqualVisibilityReusesTheBuiltList)
{
    // The cache is keyed by the set of shares a user may see, as Find with the single pub share
    // shows below, so two users with equal sets share one built list.
    const ShareListCache& l_cache = mp_manager->GetShareListCache();
    EXPECT_EQ(l_cache.Size(), 0u);
    MemStream l_first = mp_manager->GetSharedFilesMessage("stranger");
    const QByteArray l_bytes = BytesOf(l_first);
    EXPECT_EQ(l_cache.Size(), 1u);
    // Whoever reads or resets the stream handed out does not touch what is kept.
    unsigned int l_code = 0;
    // Reading the code advances l_first; the reset and the equal bytes that follow show the
    // handed-out stream is separate from the cached bytes.
    ASSERT_TRUE(Read(l_first, l_code));
    l_first.Reset();
    EXPECT_EQ(ShareList("another stranger"), l_bytes);
    EXPECT_EQ(l_cache.Size(), 1u);
    const std::string* lp_kept = l_cache.Find({Share("pub")});
    ASSERT_NE(lp_kept, nullptr);
    EXPECT_EQ(QByteArray(lp_kept->data(), static_cast<int>(lp_kept->size())), l_bytes);

    // A listed user in no group sees what every other such user sees.
    QByteArray l_buddy = ShareList("buddy");
    EXPECT_NE(l_buddy, l_bytes);
    EXPECT_EQ(l_cache.Size(), 2u);
    // pal is in a group that holds no share, so its visible set equals buddy's and no third entry
    // is built.
    ListUser("pal", {"unrelated"});
    EXPECT_EQ(ShareList("pal"), l_buddy);
    EXPECT_EQ(l_cache.Size(), 2u);
    // Going back to the stranger's set still finds the first entry, so adding a second one did not
    // evict it.
    EXPECT_EQ(ShareList("stranger"), l_bytes);
    EXPECT_EQ(l_cache.Size(), 2u);
}

TEST_F(ShareListTest, ChangesToTheShareOrItsAccessRebuildTheList)
{
    struct Change
    {
        const char* mp_what;
        const char* mp_user;
        std::function<void()> m_change;
        std::function<void(const FolderList&)> m_check;
    };
    const std::string l_pub = Remote("pub");
    auto l_names = [](const std::vector<FileInfo>& i_files) {
        std::vector<std::string> l_names;
        for (const FileInfo& l_file : i_files) {
            l_names.push_back(l_file.m_fileName);
        }
        return l_names;
    };
    // The steps run in this order on one fixture, and each relies on the earlier ones: new.txt
    // from the first step grows in the third, friends is already public when pub stops being so,
    // and buddy can leave crew only after joining it.
    const Change l_changes[] = {
        {"a new file, rescanned", "stranger",
            [this] {
                MakeFile("pub/new.txt", 11);
                Rescan();
            },
            [&](const FolderList& i_list) {
                EXPECT_EQ(l_names(i_list.at(l_pub)),
                    (std::vector<std::string> {"Track.MP3", "a.mp3", "new.txt", "readme.txt"}));
            }},
        {"a file gone from disk, rescanned", "stranger",
            [this] {
                std::remove(Path("pub/readme.txt").c_str());
                Rescan();
            },
            [&](const FolderList& i_list) {
                EXPECT_EQ(l_names(i_list.at(l_pub)),
                    (std::vector<std::string> {"Track.MP3", "a.mp3", "new.txt"}));
            }},
        {"a file that grew, rescanned", "stranger",
            [this] {
                // MakeFile rewrites new.txt at a new size; with readme.txt gone it is the third
                // record, at index 2, in name order.
                MakeFile("pub/new.txt", 12);
                Rescan();
            },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.at(l_pub).at(2).m_size, 12); }},
        {"a new scan result", "stranger",
            [this] {
                // The arguments are version, channel mode, frequency, variable flag and bit rate;
                // true becomes VariableBitRate 1, and 256 replaces the 320 set in SetUp.
                mp_manager->OnMP3Scanned(QString::fromStdString(Path("pub/a.mp3")), 1,
                    QStringLiteral("stereo"), 44100, true, 256);
            },
            [&](const FolderList& i_list) {
                EXPECT_EQ(i_list.at(l_pub).at(1),
                    Record("a.mp3", 3, "mp3", {{A::BitRate, 256}, {A::VariableBitRate, 1}}));
            }},
        {"a folder made public", "stranger", [this] { Share("friends")->NewItem("shared_public"); },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.count(Remote("friends")), 1u); }},
        {"a folder no longer public", "stranger",
            [this] { Share("pub")->Disconnect("shared_public"); },
            [&](const FolderList& i_list) {
                // friends, made public two steps earlier, is now the only public folder, so the
                // stranger's list holds just that one.
                EXPECT_EQ(i_list.size(), 1u);
                EXPECT_EQ(i_list.count(Remote("friends")), 1u);
            }},
        {"a folder shared with the user list", "buddy",
            [this] { Share("private")->NewItem("shared_userlist"); },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.count(Remote("private")), 1u); }},
        // Memberships change which list a user gets, not the lists themselves.
        {"a user who joins a group", "buddy", [] { ListUser("buddy", {"crew"}); },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.count(Remote("crew")), 1u); }},
        {"a user who leaves the group", "buddy",
            [] {
                // Cuts the link, made in the previous step, between buddy's list entry and the
                // crew group.
                d.GetType("user")
                    ->HasItem("buddy")
                    ->HasItem("in_user_list")
                    ->Disconnect("user_list_group");
            },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.count(Remote("crew")), 0u); }},
        {"a folder no longer shared with a group", "member",
            [this] { Share("crew")->Disconnect(d.GetType("user_list_group")->GetItem("crew")); },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.count(Remote("crew")), 0u); }},
        {"a share removed", "buddy",
            [this] {
                // private was shared with the user list four steps earlier, so buddy saw it until
                // now.
                Share("private")->Remove();
                d.RemoveDisconnectedItems();
            },
            [&](const FolderList& i_list) { EXPECT_EQ(i_list.count(Remote("private")), 0u); }},
    };
    for (const Change& l_change : l_changes) {
        SCOPED_TRACE(l_change.mp_what);
        // Two equal builds before the change show the list is stable, so any difference afterwards
        // can only come from the change.
        QByteArray l_before = ShareList(l_change.mp_user);
        EXPECT_EQ(ShareList(l_change.mp_user), l_before);
        l_change.m_change();
        QByteArray l_after = ShareList(l_change.mp_user);
        EXPECT_NE(l_after, l_before);
        l_change.m_check(Parsed(l_after));
    }
}

namespace {

// One folder request: who asks, which folder, and the files the answer must list.
struct FolderCase
{
    const char* mp_user;
    std::string m_folder; // relative; a leading '=' keeps the slashes as they are
    std::vector<FileInfo> m_files;
};

} // namespace

TEST_F(ShareListTest, FolderContentsAreExact)
{
    const FolderCase l_cases[] = {
        {"stranger", "pub", {Record("Track.MP3", 4), Record("a.mp3", 3), Record("readme.txt", 5)}},
        {"stranger", "=pub/inner", {Record("c.mp3", 6)}},
        {"stranger", "pub/inner", {Record("c.mp3", 6)}},
        {"stranger", "pub/empty", {}},
        {"stranger", "friends", {}},
        {"buddy", "friends", {Record("f.ogg", 7)}},
        {"buddy", "crew", {}},
        {"member", "crew", {Record("huge.bin", kHugeSize)}},
        {"member", "private", {}},
        {"member", "nowhere", {}},
        // The lookup is exact: another case names another folder.
        {"stranger", "PUB", {}},
    };
    // Tokens run from 0xFFFFFFF0 to 0xFFFFFFFA across the eleven cases, each case gets its own,
    // and all lie above the signed 32-bit range.
    quint32 l_token = 0xFFFFFFF0u;
    for (const FolderCase& l_case : l_cases) {
        SCOPED_TRACE(std::string(l_case.mp_user) + ": " + l_case.m_folder);
        // A '=' case uses Path, with forward slashes, and still finds the file in pub/inner, so
        // the lookup accepts that form as well as Remote's backslash form.
        const std::string l_folder
            = l_case.m_folder[0] == '=' ? Path(l_case.m_folder.substr(1)) : Remote(l_case.m_folder);
        // The reply repeats the folder, then gives one folder entry with its files. Hidden
        // folders, unknown folders and a name in another case all come back with that entry empty.
        MemStream l_body = Encode(l_token, l_folder, 1u, l_folder, l_case.m_files);
        EXPECT_EQ(BytesOf(mp_manager->GetFolderContentsMessage(l_case.mp_user, l_token, l_folder)),
            ExpectedMessage(37, l_body));
        ++l_token;
    }
}
