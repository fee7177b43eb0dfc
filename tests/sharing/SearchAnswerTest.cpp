/*
 * Tests how the share manager answers another user's search: which files a query picks, which
 * users see which shares, the exact reply bytes, the echoed token, the slot, speed and queue
 * fields, the cap of two hundred files and what is logged. The fixture makes shares of four access
 * kinds, lists three users and indexes them. Answer sends a search, parses the reply and cuts the
 * remote prefix, so the cases compare relative paths. Table-driven tests trace user and text, so a
 * failing row is named.
 */
#include "AnswerFixture.h"

#include "sharing/SearchParser.h"
#include "sharing/UploadQueueState.h"
#include "stream/UserStats.h"

#include <algorithm>
#include <cstdio>

namespace {

// Shares of every access kind, with words in folders and names, and names that differ in case.
class SearchAnswerTest : public AnswerFixture
{
protected:
    void SetUp() override
    {
        AnswerFixture::SetUp();
        // Live.mp3 and live.mp3 differ only in case, so both hold the same lower-case words yet
        // stay two files; the sizes 3 to 11 tell the records apart in ReplyBytesAreExact.
        MakeFile("pub/band/Live.mp3", 3);
        MakeFile("pub/band/live.mp3", 4);
        MakeFile("pub/band/Studio Remastered.mp3", 5);
        MakeFile("pub/band/notes.txt", 6);
        MakeFile("pub/other/band-demo.ogg", 7);
        MakeFile("pub/loud/Encore.MP3", 8);
        // The size kHugeSize must come back unchanged in ReplyBytesAreExact and
        // TokenIsEchoedUnchanged.
        MakeSparseFile("pub/big/Huge.iso", kHugeSize);
        MakeFile("friends/band/Friends Only.mp3", 9);
        MakeFile("crew/band/Crew Cut.mp3", 10);
        MakeFile("private/band/Secret.mp3", 11);
        // What each user reaches, as the tests show: a stranger only pub; buddy friends and pub;
        // member, in group crew, crew, friends and pub; outsider, in group other, friends and pub;
        // the unmarked private share nobody.
        PublicShare("pub");
        UserListShare("friends");
        GroupShare("crew", "crew");
        Share("private");
        ListUser("buddy", {});
        ListUser("member", {"crew"});
        ListUser("outsider", {"other"});
        IndexAll();
        SetAudio("pub/band/Live.mp3", 192, "vbr");
        SetAudio("pub/band/live.mp3", 128, "cbr");
        // A zero bitrate adds no BitRate attribute: the expected record holds only VariableBitRate
        // 0.
        SetAudio("pub/band/Studio Remastered.mp3", 0, "cbr");
        // notes.txt gets audio values too, but its record carries none, as only MP3 names get
        // attributes.
        SetAudio("pub/band/notes.txt", 320, "cbr");
        // Without a mode the record holds only BitRate, and the upper-case extension still counts
        // as MP3.
        SetAudio("pub/loud/Encore.MP3", 256, nullptr);
    }

    // The relative paths of the files a search answers with, in the order sent; empty when no
    // reply is due.
    std::vector<std::string> Answer(const std::string& i_user, const std::string& i_text)
    {
        QByteArray l_message = SearchMessage(i_user, 1, i_text);
        if (l_message.isEmpty()) {
            return {};
        }
        SearchReply l_reply;
        EXPECT_TRUE(ParseSearchReply(l_message, l_reply)) << i_text;
        std::vector<std::string> l_paths;
        // Every sent name must start with Remote(""); each name is checked for it and only the
        // rest is kept.
        const std::string l_prefix = Remote("");
        for (const std::string& l_name : l_reply.Names()) {
            EXPECT_EQ(l_name.compare(0, l_prefix.size(), l_prefix), 0) << l_name;
            std::string l_relative = l_name.substr(l_prefix.size());
            // Backslashes in reply names become slashes, so expected paths read as on disk.
            for (char& l_char : l_relative) {
                l_char = l_char == '\\' ? '/' : l_char;
            }
            l_paths.push_back(l_relative);
        }
        return l_paths;
    }
};

struct SearchCase
{
    const char* mp_user;
    const char* mp_text;
    std::vector<std::string> m_expected; // in reply order; empty: no reply
};

// What band finds for a stranger, in reply order, which sorts by bytes: upper-case L and S come
// before lower-case l and n, so Live and Studio precede live and notes.
const std::vector<std::string> kPublicBand = {"pub/band/Live.mp3", "pub/band/Studio Remastered.mp3",
    "pub/band/live.mp3", "pub/band/notes.txt", "pub/other/band-demo.ogg"};

} // namespace

TEST_F(SearchAnswerTest, MatchesWordsExclusionsPartsAndPhrases)
{
    // band -band keeps the files in folder band but drops band-demo.ogg, and *band finds only
    // band-demo.ogg, so exclusions and parts look at the file name, not its folder.
    const SearchCase l_cases[] = {
        {"stranger", "band", kPublicBand},
        // Exclusions and parts compare bytes of the name on disk, case included.
        {"stranger", "band -Live",
            {"pub/band/Studio Remastered.mp3", "pub/band/live.mp3", "pub/band/notes.txt",
                "pub/other/band-demo.ogg"}},
        {"stranger", "band -live",
            {"pub/band/Live.mp3", "pub/band/Studio Remastered.mp3", "pub/band/notes.txt",
                "pub/other/band-demo.ogg"}},
        {"stranger", "band -Live -live",
            {"pub/band/Studio Remastered.mp3", "pub/band/notes.txt", "pub/other/band-demo.ogg"}},
        {"stranger", "band -band",
            {"pub/band/Live.mp3", "pub/band/Studio Remastered.mp3", "pub/band/live.mp3",
                "pub/band/notes.txt"}},
        {"stranger", "band *Remast", {"pub/band/Studio Remastered.mp3"}},
        {"stranger", "band *remast", {}},
        {"stranger", "band *band", {"pub/other/band-demo.ogg"}},
        {"stranger", "band *Live *.mp3", {"pub/band/Live.mp3"}},
        // Words are looked up in lower case, as the index holds them.
        {"stranger", "Band LIVE", {"pub/band/Live.mp3", "pub/band/live.mp3"}},
        {"stranger", "encore MP3", {"pub/loud/Encore.MP3"}},
        {"stranger", "mp3 LIVE band", {"pub/band/Live.mp3", "pub/band/live.mp3"}},
        {"stranger", "mp3 live band -Live", {"pub/band/live.mp3"}},
        // A word nobody has stops the search, whatever else matches.
        {"stranger", "band zebra", {}},
        {"stranger", "*Live", {}},
        {"stranger", "-Live", {}},
        // A phrase is one word: found when a path token equals it, never across a space.
        {"stranger", "\"band-demo.ogg\"", {"pub/other/band-demo.ogg"}},
        {"stranger", "\"studio remastered\"", {}},
        {"stranger", "band -\"Studio Rem\"",
            {"pub/band/Live.mp3", "pub/band/live.mp3", "pub/band/notes.txt",
                "pub/other/band-demo.ogg"}},
        {"stranger", "band \"\"", {}},
    };
    for (const SearchCase& l_case : l_cases) {
        SCOPED_TRACE(std::string(l_case.mp_user) + ": " + l_case.mp_text);
        EXPECT_EQ(Answer(l_case.mp_user, l_case.mp_text), l_case.m_expected);
    }
}

TEST_F(SearchAnswerTest, EachUserFindsOnlyTheFoldersSharedWithThem)
{
    // Each list is built by putting the extra file in front, since crew/ sorts before friends/ and
    // friends/ before pub/ in the reply.
    std::vector<std::string> l_listed = {"friends/band/Friends Only.mp3"};
    l_listed.insert(l_listed.end(), kPublicBand.begin(), kPublicBand.end());
    std::vector<std::string> l_member = {"crew/band/Crew Cut.mp3"};
    l_member.insert(l_member.end(), l_listed.begin(), l_listed.end());
    // The words crew and friends match only folder names, so users without access to those shares
    // get nothing; no user finds anything in the private share.
    const SearchCase l_cases[] = {
        {"stranger", "band", kPublicBand},
        {"buddy", "band", l_listed},
        {"member", "band", l_member},
        {"outsider", "band", l_listed},
        {"member", "crew", {"crew/band/Crew Cut.mp3"}},
        {"buddy", "crew", {}},
        {"outsider", "crew", {}},
        {"stranger", "crew", {}},
        {"stranger", "friends", {}},
        {"member", "secret", {}},
    };
    for (const SearchCase& l_case : l_cases) {
        SCOPED_TRACE(std::string(l_case.mp_user) + ": " + l_case.mp_text);
        EXPECT_EQ(Answer(l_case.mp_user, l_case.mp_text), l_case.m_expected);
    }
}

TEST_F(SearchAnswerTest, ReplyBytesAreExact)
{
    using A = AttributeMap;
    struct ExactCase
    {
        const char* mp_text;
        unsigned int m_token;
        std::vector<FileInfo> m_files;
    };
    // Records come in reply order; an mp3 extension and attributes appear only for MP3 names, from
    // the values SetAudio gave. The last case sends the all-ones token and the huge size.
    const ExactCase l_cases[] = {
        {"band", 4242,
            {Record(Remote("pub/band/Live.mp3"), 3, "mp3",
                 {{A::BitRate, 192}, {A::VariableBitRate, 1}}),
                Record(
                    Remote("pub/band/Studio Remastered.mp3"), 5, "mp3", {{A::VariableBitRate, 0}}),
                Record(Remote("pub/band/live.mp3"), 4, "mp3",
                    {{A::BitRate, 128}, {A::VariableBitRate, 0}}),
                // Not an MP3 name: no extension and no attributes, whatever the file carries.
                Record(Remote("pub/band/notes.txt"), 6),
                Record(Remote("pub/other/band-demo.ogg"), 7)}},
        {"encore", 0, {Record(Remote("pub/loud/Encore.MP3"), 8, "mp3", {{A::BitRate, 256}})}},
        {"huge iso", 0xFFFFFFFFu, {Record(Remote("pub/big/Huge.iso"), kHugeSize)}},
    };
    for (const ExactCase& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_text);
        // The trailing 1, 0, 0, 0 are the free slot, speed, queue and trailing count that a fresh
        // manager reports, as ReportsSlotSpeedAndQueue reads them.
        MemStream l_body = Encode(std::string("me"), l_case.m_token, l_case.m_files,
            static_cast<unsigned char>(1), 0u, 0u, 0u);
        // The whole framed message, not only the parsed fields, must match byte for byte.
        EXPECT_EQ(
            SearchMessage("stranger", l_case.m_token, l_case.mp_text), ExpectedMessage(9, l_body));
    }
}

TEST_F(SearchAnswerTest, TokenIsEchoedUnchanged)
{
    // Zero, one, the top bit alone and all bits set, so a token that was sign-extended, cut or
    // reordered would show.
    for (unsigned int l_token : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
        SearchReply l_reply;
        ASSERT_TRUE(ParseSearchReply(SearchMessage("stranger", l_token, "huge"), l_reply));
        EXPECT_EQ(l_reply.m_token, l_token);
        EXPECT_EQ(l_reply.m_user, "me");
        ASSERT_EQ(l_reply.m_files.size(), 1u);
        EXPECT_EQ(l_reply.m_files[0].m_size, kHugeSize);
    }
}

namespace {

// Reports no free slot and seven queued uploads, so the reply holds 0 and 7 where a fresh manager
// sends 1 and 0.
class BusyQueue : public UploadQueueState
{
public:
    bool IsFreeToUpload() const override { return false; }
    int QueuedUploadCount() const override { return 7; }
};

} // namespace

TEST_F(SearchAnswerTest, ReportsSlotSpeedAndQueue)
{
    // Each call sends a new search, so every check reads the free slot, speed, queue and trailing
    // count as they are at that moment.
    auto l_state = [this] {
        SearchReply l_reply;
        EXPECT_TRUE(ParseSearchReply(SearchMessage("stranger", 5, "huge"), l_reply));
        return std::vector<unsigned int> {
            l_reply.m_freeSlot, l_reply.m_speed, l_reply.m_queued, l_reply.m_trailingCount};
    };
    EXPECT_EQ(l_state(), (std::vector<unsigned int> {1, 0, 0, 0}));

    // Only the statistics of the own user set the speed.
    UserStats l_stats;
    l_stats.m_averageSpeed = 5000;
    mp_manager->OnReceivedUserStats("someone", l_stats);
    EXPECT_FALSE(HasSetting("upload_speed"));
    // Only after the own name's statistics does upload_speed hold 5000, and the next reply carries
    // it as speed.
    mp_manager->OnReceivedUserStats("me", l_stats);
    EXPECT_EQ(GetSetting("upload_speed"), "5000");
    EXPECT_EQ(l_state(), (std::vector<unsigned int> {1, 5000, 0, 0}));

    BusyQueue l_queue;
    mp_manager->SetUploadQueueState(&l_queue);
    EXPECT_EQ(l_state(), (std::vector<unsigned int> {0, 5000, 7, 0}));
    // nullptr gives back the free slot and empty queue, while the stored speed stays.
    mp_manager->SetUploadQueueState(nullptr);
    EXPECT_EQ(l_state(), (std::vector<unsigned int> {1, 5000, 0, 0}));
}

TEST_F(SearchAnswerTest, ACommonWordIsAnsweredWithAtMostTwoHundredFiles)
{
    // Names are the folder, a letter and three digits, so files sort in number order and the
    // letter tells the folders apart.
    auto l_makeFiles = [this](const std::string& i_folder, char i_letter, int i_count) {
        for (int l_index = 0; l_index < i_count; ++l_index) {
            char l_name[64];
            std::snprintf(
                l_name, sizeof l_name, "%s/%c%03d.dat", i_folder.c_str(), i_letter, l_index);
            MakeFile(l_name);
        }
    };
    l_makeFiles("pub/thousand", 't', 1000);
    l_makeFiles("pub/twohundred", 'w', 200);
    // Files the stranger may not see neither count nor fill the reply.
    l_makeFiles("friends/hidden", 'h', 200);
    Rescan();

    struct Case
    {
        const char* mp_user;
        const char* mp_text;
        std::size_t m_expected;
        // Every file sent lies in one of these folders.
        std::vector<std::string> m_folders;
        // A name the search excludes, or empty.
        std::string m_excluded;
    };
    // dat matches 1200 visible files, yet 200 are sent; dat -t000 still fills 200 without t000;
    // hidden gives a stranger nothing, and one unknown word empties the answer.
    const std::vector<Case> l_cases {
        {"stranger", "thousand", 200, {"pub/thousand/"}, ""},
        {"stranger", "twohundred", 200, {"pub/twohundred/"}, ""},
        {"stranger", "dat", 200, {"pub/thousand/", "pub/twohundred/"}, ""},
        {"stranger", "dat -t000", 200, {"pub/thousand/", "pub/twohundred/"}, "/t000.dat"},
        {"buddy", "dat", 200, {"pub/thousand/", "pub/twohundred/", "friends/hidden/"}, ""},
        {"buddy", "hidden", 200, {"friends/hidden/"}, ""},
        {"stranger", "hidden", 0, {}, ""},
        {"stranger", "thousand zebra", 0, {}, ""},
        {"stranger", "dat T007", 1, {"pub/thousand/"}, ""},
    };
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(std::string(l_case.mp_user) + " searching " + l_case.mp_text);
        const std::vector<std::string> l_paths = Answer(l_case.mp_user, l_case.mp_text);
        ASSERT_EQ(l_paths.size(), l_case.m_expected);
        for (const std::string& l_path : l_paths) {
            bool l_inFolder = false;
            for (const std::string& l_folder : l_case.m_folders) {
                // The prefixes end in a slash, so a folder never matches a longer sibling name.
                l_inFolder = l_inFolder || l_path.compare(0, l_folder.size(), l_folder) == 0;
            }
            EXPECT_TRUE(l_inFolder) << l_path;
            if (!l_case.m_excluded.empty()) {
                EXPECT_EQ(l_path.find(l_case.m_excluded), std::string::npos) << l_path;
            }
        }
        // Sent in path order, each file once.
        EXPECT_TRUE(std::is_sorted(l_paths.begin(), l_paths.end()));
        EXPECT_TRUE(std::adjacent_find(l_paths.begin(), l_paths.end()) == l_paths.end());
    }
    // T007 is looked up in lower case and finds t007.dat, the only file holding both words.
    EXPECT_EQ(Answer("stranger", "dat T007"), std::vector<std::string> {"pub/thousand/t007.dat"});

    // All of a folder of exactly two hundred fits.
    std::vector<std::string> l_all = Answer("stranger", "twohundred");
    // Sorted here so that front and back are first and last by name; w000 to w199 show that none
    // of the two hundred was dropped at the cap.
    std::sort(l_all.begin(), l_all.end());
    ASSERT_EQ(l_all.size(), 200u);
    EXPECT_EQ(l_all.front(), "pub/twohundred/w000.dat");
    EXPECT_EQ(l_all.back(), "pub/twohundred/w199.dat");
}

TEST_F(SearchAnswerTest, LogsOnlySearchesItAnswers)
{
    // None of these gets a reply (an unknown word, a share the stranger cannot see, only an
    // exclusion), and none is logged.
    mp_manager->ProcessSearch("stranger", 1, "band zebra");
    mp_manager->ProcessSearch("stranger", 2, "crew");
    mp_manager->ProcessSearch("stranger", 3, "-band");
    EXPECT_TRUE(m_log.Texts(QStringLiteral("Search")).isEmpty());
    // This entry point answers and logs; the log repeats the text as received, case and double
    // space included.
    mp_manager->OnDNetSearchRequest("stranger", 4, "Band  -Live");
    EXPECT_EQ(m_log.Texts(QStringLiteral("Search")),
        QStringList {QStringLiteral(
            "Sending search results to user stranger for search string Band  -Live")});
}

TEST_F(SearchAnswerTest, MatchesKeepTheParsersRules)
{
    // The matcher alone, as the reply builder uses it: only part words give no candidates.
    SearchParser l_parts;
    ASSERT_TRUE(l_parts.SetSearchText("*Live"));
    // The vector starts with a null, so the test shows that a call finding nothing leaves it
    // empty.
    std::vector<Item*> l_files {nullptr};
    EXPECT_FALSE(mp_manager->FindSearchMatches("stranger", l_parts, l_files));
    EXPECT_TRUE(l_files.empty());
    SearchParser l_words;
    ASSERT_TRUE(l_words.SetSearchText("LIVE band"));
    // The same vector is filled again; comparing sets ignores the order of matches.
    ASSERT_TRUE(mp_manager->FindSearchMatches("stranger", l_words, l_files));
    ItemSet l_found;
    l_found.insert(l_files.begin(), l_files.end());
    EXPECT_EQ(l_found, (ItemSet {File("pub/band/Live.mp3"), File("pub/band/live.mp3")}));
}
