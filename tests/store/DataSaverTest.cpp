/*
 * Tests DataSaver, which writes chosen store types to a binary file and reads them back into the
 * store. Small helpers build the expected bytes as 32-bit little-endian integers and
 * length-prefixed strings. The fixture declares settings types and a download queue. It saves
 * global, global_value and download, saves user only when connected from a download, and counts
 * DataLoaded calls. The cases check the exact layout and file mode, round trips, loading over
 * existing data, and missing, failed, truncated and hostile files. They also cover pairs between
 * unrelated types and whole-number checks on number types.
 */
#include "StoreFixture.h"

#include "store/DataSaver.h"

#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Writes the low byte first, so 4 gives 04 00 00 00. Casting to unsigned keeps a negative value's
// two's-complement bits, so -1 gives four FF bytes.
std::string Int32(qint32 i_value)
{
    quint32 l_bits = static_cast<quint32>(i_value);
    std::string l_bytes;
    for (int l_shift = 0; l_shift < 32; l_shift += 8) {
        l_bytes.push_back(static_cast<char>((l_bits >> l_shift) & 0xFF));
    }
    return l_bytes;
}

// The length prefix counts every byte, including zero bytes, so "alice" becomes 05 00 00 00
// followed by its five characters.
std::string String(const std::string& i_text)
{
    return Int32(static_cast<qint32>(i_text.size())) + i_text;
}

std::string ReadFile(const std::string& i_path)
{
    // Binary mode returns the file's raw bytes with no newline translation.
    std::ifstream l_file(i_path, std::ios::binary);
    std::stringstream l_bytes;
    l_bytes << l_file.rdbuf();
    return l_bytes.str();
}

void WriteFile(const std::string& i_path, const std::string& i_bytes)
{
    // Truncating first means a shorter write leaves no tail of the old content.
    std::ofstream l_file(i_path, std::ios::binary | std::ios::trunc);
    l_file.write(i_bytes.data(), static_cast<std::streamsize>(i_bytes.size()));
}

// Tests compare m_calls before and after a load to see that exactly one DataLoaded call happened.
class LoadCounter : public DataLoadedEventHandler
{
public:
    int m_calls = 0;
    void DataLoaded() override { ++m_calls; }
};

// Settings and a download queue, declared the way the managers declare them.
class DataSaverTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("data")).toStdString();
        CreateTypes();
        // Only these three types, plus user when reached from a download, are written to the file.
        m_saver.m_savedTypes.insert("global");
        m_saver.m_savedTypes.insert("global_value");
        m_saver.m_savedTypes.insert("download");
        // A user is written only through a connection to a download, so users without a download
        // are left out.
        m_saver.AddSavedByConnectionType("user", "download");
        m_saver.m_dataLoadedHandlers.insert(&m_counter);
    }

    static void CreateTypes()
    {
        Type* lp_global = d.NewType("global", true, false, true);
        Type* lp_value = d.NewType("global_value", false, false, true);
        Type* lp_download = d.NewType("download", true, true, false);
        Type* lp_user = d.NewType("user", false, false, false);
        Type* lp_socket = d.NewType("socket", false, false, false);
        lp_global->RelateToType(lp_value, Many, One, false);
        lp_download->RelateToType(lp_user, Many, One, false);
        lp_user->RelateToType(lp_socket, One, One, false);
        // download_size is declared here, but it is saved only in the test that adds it to the
        // saver.
        lp_download->RelateToType(
            d.NewType("download_size", false, false, true), Many, One, false);
    }

    void Reload()
    {
        // Clearing drops every type, so the types are declared again before loading into the empty
        // store.
        d.Clear();
        CreateTypes();
        m_saver.Load(&d, m_path.c_str());
    }

    QTemporaryDir m_folder;
    std::string m_path;
    DataSaver m_saver;
    LoadCounter m_counter;
};

} // namespace

TEST_F(DataSaverTest, ExactFileLayout)
{
    d.GetType("global")->NewItem("username")->Connect(d.GetType("global_value")->NewItem("alice"));
    d.GetType("user")->NewItem("bob")->Connect(d.GetType("socket")->NewItem("12345"));
    ASSERT_TRUE(m_saver.Save(&d, m_path.c_str()));
    // Saved types in name order; "user" is saved by connection and has no download: 0 items.
    std::string l_expected = Int32(4) + String("download") + '\1' + Int32(0) + String("global")
        + '\0' + Int32(1) + Int32(1) + String("username") + String("global_value") + '\0' + Int32(1)
        + Int32(2) + String("alice") + String("user") + '\0' + Int32(0) + Int32(1) + Int32(1)
        + Int32(2);
    // The type count is 4. Each type then gives its name, a null flag byte, an item count, and
    // each item's id, followed by its value when the type is valued. Last come a pair count and
    // the id pairs, here one pair linking ids 1 and 2, username to alice. User comes last with
    // zero items because bob has no download.
    EXPECT_EQ(ReadFile(m_path), l_expected);
    struct stat l_status;
    ASSERT_EQ(::stat(m_path.c_str(), &l_status), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(l_status.st_mode & 0777, 0600u) << "the file holds the password";
}

TEST_F(DataSaverTest, RoundTripKeepsItemsAndConnections)
{
    Type* lp_global = d.GetType("global");
    Type* lp_value = d.GetType("global_value");
    Type* lp_download = d.GetType("download");
    Type* lp_user = d.GetType("user");
    lp_global->NewItem("username")->Connect(lp_value->NewItem("alice"));
    // The value contains a zero byte, so only a stored length keeps it whole.
    lp_global->NewItem("password")->Connect(lp_value->NewItem(std::string("se\0cret", 7)));
    lp_global->NewItem("unset");
    Item* lp_bob = lp_user->NewItem("bob");
    lp_bob->Connect(lp_user->GetData()->GetType("socket")->NewItem("99"));
    for (int l_index = 0; l_index < 3; ++l_index) {
        // These three null download items, all connected to bob, are what cause bob to be saved.
        lp_download->NewItem()->Connect(lp_bob);
    }
    lp_user->NewItem("carol"); // no download: not saved
    ASSERT_TRUE(m_saver.Save(&d, m_path.c_str()));

    // Reload clears the store first, so everything checked below was read from the file.
    Reload();
    EXPECT_EQ(m_counter.m_calls, 1);
    EXPECT_EQ(ItemPtr(i("global", "username"))["global_value"].AsString(), "alice");
    EXPECT_EQ(
        ItemPtr(i("global", "password"))["global_value"].AsString(), std::string("se\0cret", 7))
        << "zero bytes survive the round trip";
    EXPECT_FALSE(ItemPtr(i("global", "unset")).IsNull());
    EXPECT_EQ(g("download").size(), 3u);
    EXPECT_EQ(g("user").size(), 1u);
    ItemPtr l_bob = i("user", "bob");
    EXPECT_EQ(d.GetItemSubset(ItemSet {l_bob.Get()}, "download").size(), 3u);
    // The socket type is not saved, so bob's socket is gone after the reload.
    EXPECT_TRUE(g("socket").empty()) << "connections to unsaved types are not written";
}

TEST_F(DataSaverTest, LoadFillsExistingValuedItemsAndAlwaysMakesNewNullItems)
{
    d.GetType("global")->NewItem("username")->Connect(d.GetType("global_value")->NewItem("alice"));
    d.GetType("download")->NewItem();
    ASSERT_TRUE(m_saver.Save(&d, m_path.c_str()));

    // Global keeps a single item afterwards, so this is the username the load fills.
    Item* lp_username = d.GetType("global")->NewItem("username");
    EventLog l_log;
    l_log.WatchPair(d.GetType("global"), d.GetType("global_value"));
    // Valued items are matched by value and reused, while the file's null download item is added
    // as a second download.
    m_saver.Load(&d, m_path.c_str()); // loading on top of what is there
    EXPECT_EQ(g("global").size(), 1u);
    EXPECT_EQ(g("global_value").size(), 1u);
    EXPECT_EQ(g("download").size(), 2u);
    EXPECT_EQ(ItemPtr(lp_username)["global_value"].AsString(), "alice");
    EXPECT_TRUE(l_log.m_lines.empty()) << "an existing connection is not made again";

    // A loaded value replaces the current one at a One end, with the usual notifications.
    lp_username->Connect(d.GetType("global_value")->NewItem("bob"));
    l_log.m_lines.clear();
    // At the One end, the saved username-alice pair pushes out bob, firing a disconnect and then a
    // connect.
    m_saver.Load(&d, m_path.c_str());
    EXPECT_EQ(ItemPtr(lp_username)["global_value"].AsString(), "alice");
    EXPECT_EQ(l_log.m_lines,
        (std::vector<std::string> {
            "pair disconnected username,bob", "pair connected username,alice"}));
}

TEST_F(DataSaverTest, MissingFileStillTellsEveryone)
{
    LoadCounter l_second;
    m_saver.m_dataLoadedHandlers.insert(&l_second);
    // A missing file still calls every registered DataLoaded handler exactly once.
    m_saver.Load(&d, (m_path + ".missing").c_str());
    EXPECT_EQ(m_counter.m_calls, 1);
    EXPECT_EQ(l_second.m_calls, 1);
}

TEST_F(DataSaverTest, FailedSaveLeavesTheOldFile)
{
    d.GetType("global")->NewItem("username")->Connect(d.GetType("global_value")->NewItem("alice"));
    ASSERT_TRUE(m_saver.Save(&d, m_path.c_str()));
    std::string l_before = ReadFile(m_path);

    // The hundred extra items make the new file larger than the 64-byte limit set below.
    for (int l_index = 0; l_index < 100; ++l_index) {
        d.GetType("global")->NewItem("key" + std::to_string(l_index));
    }
    // Limit the size of any file this process writes, so the new file cannot be completed.
    struct rlimit l_old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &l_old), 0);
    struct rlimit l_small = l_old;
    l_small.rlim_cur = 64;
    // Ignoring SIGXFSZ makes writing past the limit fail the write instead of ending the process.
    // The old handler and limit are restored right after the save.
    auto l_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &l_small), 0);
    testing::internal::CaptureStderr();
    // The failed save must return false and name the path on stderr.
    bool l_saved = m_saver.Save(&d, m_path.c_str());
    std::string l_error = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &l_old);
    std::signal(SIGXFSZ, l_oldHandler);

    EXPECT_FALSE(l_saved);
    EXPECT_NE(l_error.find(m_path), std::string::npos) << l_error;
    // The old file is unchanged byte for byte, and the folder holds only that file, so nothing
    // partial is left.
    EXPECT_EQ(ReadFile(m_path), l_before);
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files).size(), 1)
        << "no temporary file is left";

    // An unwritable place fails too, and says so.
    testing::internal::CaptureStderr();
    // A path below a regular file cannot be opened.
    EXPECT_FALSE(m_saver.Save(&d, (m_path + "/not/a/folder").c_str()));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

TEST_F(DataSaverTest, TruncatedFilesNeverCrashAndAlwaysFinish)
{
    d.GetType("global")->NewItem("username")->Connect(d.GetType("global_value")->NewItem("alice"));
    Item* lp_bob = d.GetType("user")->NewItem("bob");
    d.GetType("download")->NewItem()->Connect(lp_bob);
    ASSERT_TRUE(m_saver.Save(&d, m_path.c_str()));
    std::string l_whole = ReadFile(m_path);
    // Every prefix of a valid file, from empty up to one byte short, must load without crashing
    // and still call the handler once.
    for (std::size_t l_length = 0; l_length < l_whole.size(); ++l_length) {
        WriteFile(m_path, l_whole.substr(0, l_length));
        int l_before = m_counter.m_calls;
        Reload();
        ASSERT_EQ(m_counter.m_calls, l_before + 1) << "cut at " << l_length;
        // Whatever was read is a consistent store.
        for (Item* lp_download : g("download")) {
            // A download's user end is One, so even a partial load must never give a download two
            // users.
            EXPECT_LE(d.GetItemSubset(ItemSet {lp_download}, "user").size(), 1u);
        }
    }
    WriteFile(m_path, l_whole);
    Reload();
    EXPECT_EQ(ItemPtr(i("global", "username"))["global_value"].AsString(), "alice");
}

TEST_F(DataSaverTest, HostileFilesLoadWhatMakesSense)
{
    struct Case
    {
        const char* mp_what;
        std::string m_bytes;
        std::size_t m_globals;
        std::size_t m_values;
        bool m_connected;
    };
    // One global item and one global_value item, ids 1 and 2, reused to build the cases below.
    const std::string l_global = String("global") + '\0' + Int32(1) + Int32(1) + String("username");
    const std::string l_value
        = String("global_value") + '\0' + Int32(1) + Int32(2) + String("alice");
    // Each case gives the bytes, how many global and global_value items must remain, and whether
    // username ends up connected. An absurd or negative type, item or string count loads nothing.
    // An absurd pair count still keeps the two types and the one pair present. A pair with unknown
    // id 77 is dropped. A type whose null flag differs from its declaration, or one that is not
    // saved, is skipped.
    const Case l_cases[] = {
        {"absurd type count", Int32(0x7FFFFFFF) + l_global, 0, 0, false},
        {"negative type count", Int32(-1), 0, 0, false},
        {"absurd item count", Int32(1) + String("global") + '\0' + Int32(0x7FFFFFFF) + Int32(1), 0,
            0, false},
        {"absurd string length", Int32(1) + Int32(0x7FFFFFF0) + "global", 0, 0, false},
        {"negative string length", Int32(1) + Int32(-5) + "global", 0, 0, false},
        {"absurd pair count",
            Int32(2) + l_global + l_value + Int32(0x7FFFFFFF) + Int32(1) + Int32(2), 1, 1, true},
        {"pair with unknown id", Int32(2) + l_global + l_value + Int32(1) + Int32(1) + Int32(77), 1,
            1, false},
        {"null flag differs",
            Int32(2) + String("global") + '\1' + Int32(1) + Int32(1) + l_value + Int32(1) + Int32(1)
                + Int32(2),
            0, 1, false},
        {"type no longer saved",
            Int32(1) + String("gone") + '\0' + Int32(1) + Int32(1) + String("x") + Int32(0), 0, 0,
            false},
    };
    for (const Case& l_case : l_cases) {
        WriteFile(m_path, l_case.m_bytes);
        int l_before = m_counter.m_calls;
        Reload();
        EXPECT_EQ(m_counter.m_calls, l_before + 1) << l_case.mp_what;
        // The counts a file claims never make the load read more records than it holds (the
        // smallest record, a null item's id, takes four bytes).
        EXPECT_LE(m_saver.m_recordsRead, l_case.m_bytes.size() / 4) << l_case.mp_what;
        EXPECT_EQ(g("global").size(), l_case.m_globals) << l_case.mp_what;
        EXPECT_EQ(g("global_value").size(), l_case.m_values) << l_case.mp_what;
        ItemPtr l_username = i("global", "username");
        EXPECT_EQ(
            !l_username.IsNull() && l_username.IsConnected("global_value"), l_case.m_connected)
            << l_case.mp_what;
    }
}

TEST_F(DataSaverTest, PairsBetweenTypesNoLongerRelatedAreSkipped)
{
    // "download" and "global_value" are not related in this program.
    std::string l_bytes = Int32(2) + String("download") + '\1' + Int32(1) + Int32(1)
        + String("global_value") + '\0' + Int32(1) + Int32(2) + String("x") + Int32(1) + Int32(1)
        + Int32(2);
    WriteFile(m_path, l_bytes);
    Reload();
    ASSERT_EQ(g("download").size(), 1u);
    // The pair between unrelated types is dropped, but the download item itself still loads.
    EXPECT_TRUE(g("download").front()->IsDisconnectedFromAll());
}

TEST_F(DataSaverTest, AValueOfANumberTypeThatIsNoWholeNumberIsSkippedWithItsConnections)
{
    // download_size is now saved through download, and its values must be whole numbers to load.
    m_saver.AddSavedByConnectionType("download_size", "download");
    m_saver.m_numberTypes.insert("download_size");
    // Accepted values are plain decimals that fit a signed 64-bit integer, with an optional minus.
    // Rejected are overflow by one, trailing letters, empty, spaces, a plus sign, hex, a lone
    // minus and an embedded zero byte.
    const std::pair<std::string, bool> l_cases[] = {{"1234", true}, {"0", true}, {"-5", true},
        {"9223372036854775807", true}, {"9223372036854775808", false}, {"12abc", false},
        {"", false}, {" 7", false}, {"7 ", false}, {"+7", false}, {"0x10", false}, {"-", false},
        {std::string("7\0", 2), false}};
    for (const auto& l_case : l_cases) {
        d.GetType("download")
            ->NewItem()
            ->Connect(d.GetType("download_size")->GetItem(l_case.first));
    }
    ASSERT_TRUE(m_saver.Save(&d, m_path.c_str()));

    Reload();
    // Every download comes back; only the ones with a whole number keep a size.
    ASSERT_EQ(g("download").size(), std::size(l_cases));
    std::set<std::string> l_sizes;
    for (Item* lp_download : g("download")) {
        ItemPtr l_size = ItemPtr(lp_download).HasItem("download_size");
        if (!l_size.IsNull()) {
            l_sizes.insert(l_size.AsString());
        }
    }
    std::set<std::string> l_expected;
    for (const auto& l_case : l_cases) {
        if (l_case.second) {
            l_expected.insert(l_case.first);
        }
    }
    EXPECT_EQ(l_sizes, l_expected);
    // No size item survives for a rejected value, so the size count equals the number of accepted
    // cases.
    EXPECT_EQ(g("download_size").size(), l_expected.size());
}
