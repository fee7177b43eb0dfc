// The seed of a ready-made data file: its command-line form, and the file it writes as the
// client's own loader reads it back.
#include "DataFileSeed.h"

#include "dnet/DNetManager.h"
#include "peer/PeerMessenger.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/ItemPtr.h"
#include "store/Settings.h"
#include "transfers/TransferQueueManager.h"

#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Access = DataFileSeed::Share::Access;

// Every field, so a seed that loses or bends one of them shows which.
void ExpectSameSeed(const DataFileSeed& i_expected, const DataFileSeed& i_actual)
{
    // Scalar fields use EXPECT so every one that differs is reported at once, while the two sizes
    // below use ASSERT so the index loops never read past the end of the shorter vector.
    EXPECT_EQ(i_actual.m_user, i_expected.m_user);
    EXPECT_EQ(i_actual.m_password, i_expected.m_password);
    EXPECT_EQ(i_actual.m_listeningPort, i_expected.m_listeningPort);
    EXPECT_EQ(i_actual.m_downloadFolder, i_expected.m_downloadFolder);
    EXPECT_EQ(i_actual.m_uploadLimit, i_expected.m_uploadLimit);
    EXPECT_EQ(i_actual.m_autoJoinRooms, i_expected.m_autoJoinRooms);
    EXPECT_EQ(i_actual.m_wishes, i_expected.m_wishes);
    EXPECT_EQ(i_actual.m_userList, i_expected.m_userList);
    ASSERT_EQ(i_actual.m_shares.size(), i_expected.m_shares.size());
    for (std::size_t l_index = 0; l_index < i_expected.m_shares.size(); ++l_index) {
        EXPECT_EQ(i_actual.m_shares[l_index].m_path, i_expected.m_shares[l_index].m_path);
        // The path is streamed after the access and groups checks so a failure names the share
        // that differs, which an index alone would not.
        EXPECT_EQ(i_actual.m_shares[l_index].m_access, i_expected.m_shares[l_index].m_access)
            << i_expected.m_shares[l_index].m_path;
        EXPECT_EQ(i_actual.m_shares[l_index].m_groups, i_expected.m_shares[l_index].m_groups)
            << i_expected.m_shares[l_index].m_path;
    }
    ASSERT_EQ(i_actual.m_downloads.size(), i_expected.m_downloads.size());
    for (std::size_t l_index = 0; l_index < i_expected.m_downloads.size(); ++l_index) {
        const DataFileSeed::Download& l_expected = i_expected.m_downloads[l_index];
        const DataFileSeed::Download& l_actual = i_actual.m_downloads[l_index];
        EXPECT_EQ(l_actual.m_user, l_expected.m_user);
        EXPECT_EQ(l_actual.m_remoteFolder, l_expected.m_remoteFolder);
        EXPECT_EQ(l_actual.m_fileName, l_expected.m_fileName);
        EXPECT_EQ(l_actual.m_size, l_expected.m_size);
    }
}

// Only a user name is set, the one field writing needs; every other field keeps its default, which
// loads as listening port 2234 with upload_speed_limit_enabled not yes.
DataFileSeed MinimalSeed()
{
    DataFileSeed l_seed;
    l_seed.m_user = "solo";
    return l_seed;
}

// Every field is set, with values holding the characters the argument forms split on: spaces, '|',
// '=' and ',' in the password, '=' in a share path, backslashes in remote folders and bytes
// outside ASCII in a wish, so a round trip that splits or re-encodes any of them fails.
DataFileSeed FullSeed()
{
    DataFileSeed l_seed;
    l_seed.m_user = "nadia sun";
    l_seed.m_password = "p4ss word|with=odd,chars";
    // Loads back as the text 40123 in the listening_port setting.
    l_seed.m_listeningPort = 40123;
    l_seed.m_downloadFolder = "/home/nadia/Varnhold Downloads";
    // Loads as upload_speed_limit 96 with upload_speed_limit_enabled set to yes.
    l_seed.m_uploadLimit = 96;
    l_seed.AddShare("/srv/music");
    l_seed.AddShare("/srv/friends only", Access::UserList);
    l_seed.AddShare("/srv/band=tapes", Access::Groups, {"band", "crew"});
    l_seed.AddShare("/srv/crew", Access::Groups, {"crew"});
    // Listed with an empty group list, so the round trip must keep a listed user who is in no
    // group.
    l_seed.m_userList["bob"] = {};
    l_seed.m_userList["carol"] = {"band"};
    l_seed.m_userList["dave"] = {"band", "crew"};
    l_seed.m_autoJoinRooms = {"lobby", "jazz corner"};
    l_seed.m_wishes = {"blue train", "gr\xc3\xbcn"};
    // The load test sorts queue entries by download_order and matches them to this vector by
    // index, so the push order is the expected queue order.
    l_seed.m_downloads.push_back({"bob", "music\\Blue", "Blue Train.ogg", 300000});
    // Past 32 bits: the size is a 64-bit count.
    l_seed.m_downloads.push_back({"carol", "films\\old", "reel 1.mkv", 5000000000LL});
    return l_seed;
}

// The user's seed with its own name and one changed field per row, so each field is the only
// difference somewhere in the table.
std::vector<DataFileSeed> SeedTable()
{
    // After the minimal and full seeds, each row adds one kind of field to the minimal seed.
    std::vector<DataFileSeed> l_table {MinimalSeed(), FullSeed()};
    DataFileSeed l_onlyGroups = MinimalSeed();
    l_onlyGroups.AddShare("/g", Access::Groups, {"one"});
    l_table.push_back(l_onlyGroups);
    DataFileSeed l_onlyListed = MinimalSeed();
    l_onlyListed.m_userList["x"] = {"g1", "g2", "g3"};
    l_table.push_back(l_onlyListed);
    DataFileSeed l_onlyDownload = MinimalSeed();
    // An empty remote folder and a size of zero are the edge values of a download.
    l_onlyDownload.m_downloads.push_back({"y", "", "loose file.txt", 0});
    l_table.push_back(l_onlyDownload);
    DataFileSeed l_emptyPassword = MinimalSeed();
    // An explicitly empty password together with port 1, the smallest non-zero port.
    l_emptyPassword.m_password.clear();
    l_emptyPassword.m_listeningPort = 1;
    l_table.push_back(l_emptyPassword);
    return l_table;
}

// The managers of the client in the order the program makes them, each registering the
// types it saves, then the client's own loader. Nothing is started: the handlers that act once
// the data is loaded (listening, re-queueing) are left out, so the store holds the file as it
// is.
class LoadedDataFile
{
public:
    explicit LoadedDataFile(const QString& i_path)
    {
        // The store d is global, so it is cleared before the managers register their types,
        // dropping anything an earlier test left in it.
        d.Clear();
        mp_managers = std::make_unique<Managers>();
        // Load runs only after every manager has registered its types; the path goes through
        // toLocal8Bit for the C string the saver takes.
        mp_managers->m_saver.Load(&d, i_path.toLocal8Bit().constData());
    }
    ~LoadedDataFile()
    {
        // The managers go first, while their types still exist.
        mp_managers.reset();
        // Clearing again leaves the global store empty for the next test.
        d.Clear();
    }
    LoadedDataFile(const LoadedDataFile&) = delete;
    LoadedDataFile& operator=(const LoadedDataFile&) = delete;

private:
    struct Managers
    {
        // Declared before m_saver, so it is destroyed after it; its destructor then deletes the
        // managers created as its children.
        QObject m_owner;
        DataSaver m_saver;

        Managers()
        {
            // Each manager is created on the heap with m_owner as its Qt parent, which owns and
            // deletes it, so none needs a pointer kept.
            Server* lp_server = new Server(&m_owner);
            lp_server->CreateData();
            new PeerMessenger(&m_owner);
            CreateSettingsTypes();
            // These types are added to the saver's set by hand: global and global_value once the
            // settings types exist, and wish_list_item right after this struct creates it.
            m_saver.m_savedTypes.insert("global");
            m_saver.m_savedTypes.insert("global_value");
            d.NewType("wish_list_item", true, false, true);
            m_saver.m_savedTypes.insert("wish_list_item");
            new DNetManager(&m_owner);
            new SharedFoldersManager(&m_owner);
            new TransferQueueManager(&m_owner);
            // Cleared last, after every constructor has run, so no handler registered during
            // construction is left for Load to call.
            m_saver.m_dataLoadedHandlers.clear();
        }
    };
    std::unique_ptr<Managers> mp_managers;
};

// The item of that type and value, or null; never creates one.
ItemPtr Find(const char* ip_type, const std::string& i_value)
{
    return d.GetType(ip_type)->HasItem(i_value);
}

std::vector<std::string> Values(const ItemSet& i_items)
{
    std::vector<std::string> l_values;
    for (Item* lp_item : i_items)
        l_values.push_back(lp_item->GetValue());
    // Sorted so a comparison ignores the order the set yields its items in.
    std::sort(l_values.begin(), l_values.end());
    return l_values;
}

std::vector<std::string> Sorted(std::vector<std::string> i_values)
{
    // Takes the vector by value, so a braced list can be passed and sorted in place.
    std::sort(i_values.begin(), i_values.end());
    return i_values;
}

} // namespace

TEST(DataFileSeedTest, ArgumentsParseBackIntoTheSameSeed)
{
    // Each row goes through Arguments and back through Parse; the trace names the row by user and
    // argument count, since most rows share the user solo.
    for (const DataFileSeed& l_seed : SeedTable()) {
        SCOPED_TRACE(
            l_seed.m_user + " with " + std::to_string(l_seed.Arguments().size()) + " arguments");
        DataFileSeed l_parsed;
        QString l_error;
        ASSERT_TRUE(l_parsed.Parse(l_seed.Arguments(), l_error)) << l_error.toStdString();
        // A successful parse must also leave the error message empty.
        EXPECT_TRUE(l_error.isEmpty()) << l_error.toStdString();
        ExpectSameSeed(l_seed, l_parsed);
    }
}

TEST(DataFileSeedTest, OptionsGivenByHandAddUpInOrder)
{
    DataFileSeed l_seed;
    QString l_error;
    // Repeated --share and --autojoin options append in the order given, interleaved with others;
    // --share-groups splits at '=' then ','; --list-user splits at '='; --download splits at '|'
    // and keeps the backslash; --port comes last and still applies.
    ASSERT_TRUE(l_seed.Parse({"--user", "ann", "--share", "/a", "--autojoin", "r1",
                                 "--share-groups", "/b=g1,g2", "--autojoin", "r2", "--list-user",
                                 "bob=g1", "--download", "bob|f\\g|h.txt|12", "--port", "2300"},
        l_error))
        << l_error.toStdString();
    EXPECT_EQ(l_seed.m_user, "ann");
    EXPECT_EQ(l_seed.m_listeningPort, 2300);
    EXPECT_EQ(l_seed.m_autoJoinRooms, (std::vector<std::string> {"r1", "r2"}));
    ASSERT_EQ(l_seed.m_shares.size(), 2u);
    // A bare --share gives access to everyone.
    EXPECT_EQ(l_seed.m_shares[0].m_access, Access::Everyone);
    EXPECT_EQ(l_seed.m_shares[1].m_path, "/b");
    EXPECT_EQ(l_seed.m_shares[1].m_groups, (std::vector<std::string> {"g1", "g2"}));
    EXPECT_EQ(l_seed.m_userList.at("bob"), (std::vector<std::string> {"g1"}));
    ASSERT_EQ(l_seed.m_downloads.size(), 1u);
    EXPECT_EQ(l_seed.m_downloads[0].m_remoteFolder, "f\\g");
    EXPECT_EQ(l_seed.m_downloads[0].m_size, 12);
}

TEST(DataFileSeedTest, MalformedArgumentsAreRefusedWithAReason)
{
    struct Case
    {
        std::vector<std::string> m_arguments;
        // A part of the message that names what is wrong.
        const char* mp_reason;
    };
    // Each case holds one flaw: an unknown option, a missing value at the end, a non-number or
    // empty number, a bad yes or no, a download with three or five parts or a non-number size, and
    // a group share with no '='.
    const std::vector<Case> l_cases {
        {{"--user", "ann", "--colour", "red"}, "unknown option --colour"},
        {{"--user"}, "--user needs a value"},
        {{"--user", "ann", "--share"}, "--share needs a value"},
        {{"--port", "twenty"}, "--port wants a number, not twenty"},
        {{"--port", ""}, "--port wants a number"},
        {{"--upload-limit", "1.5"}, "--upload-limit wants a number, not 1.5"},
        {{"--upnp", "maybe"}, "--upnp wants yes or no, not maybe"},
        {{"--download", "bob|folder|file"}, "--download wants USER|FOLDER|FILE|SIZE"},
        {{"--download", "bob|folder|file|12|extra"}, "--download wants USER|FOLDER|FILE|SIZE"},
        {{"--download", "bob|folder|file|big"},
            "--download wants a number, not bob|folder|file|big"},
        {{"--share-groups", "/no/groups"}, "--share-groups wants PATH=GROUP[,GROUP]"},
    };
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_reason);
        DataFileSeed l_seed;
        QString l_error;
        // Parse must both fail and say why; the reason is matched as a substring, so the
        // empty-port case passes whether or not the message goes on to quote the empty value.
        EXPECT_FALSE(l_seed.Parse(l_case.m_arguments, l_error));
        EXPECT_TRUE(l_error.contains(QString::fromUtf8(l_case.mp_reason))) << l_error.toStdString();
    }
}

TEST(DataFileSeedTest, TheWrittenFileLoadsIntoTheClientsStoreWithEverySeededPart)
{
    QTemporaryDir l_folder;
    ASSERT_TRUE(l_folder.isValid());
    const QString l_path = l_folder.filePath(QStringLiteral("data"));
    const DataFileSeed l_seed = FullSeed();
    QString l_error;
    // The seed writes the file without the client's managers; only LoadedDataFile below reads it
    // the way the client does.
    ASSERT_TRUE(l_seed.Write(l_path, l_error)) << l_error.toStdString();
    EXPECT_FALSE(d.HasType("global")) << "the writer leaves the store empty";

    LoadedDataFile l_loaded(l_path);

    // GetSetting gives text, so numeric fields compare as their decimal strings.
    EXPECT_EQ(GetSetting("username"), l_seed.m_user);
    EXPECT_EQ(GetSetting("password"), l_seed.m_password);
    EXPECT_EQ(GetSetting("listening_port"), "40123");
    EXPECT_EQ(GetSetting("download_folder"), l_seed.m_downloadFolder);
    EXPECT_EQ(GetSetting("use_upnp"), "no") << "a seeded client never maps ports";
    EXPECT_EQ(GetSetting("upload_speed_limit"), "96");
    EXPECT_EQ(GetSetting("upload_speed_limit_enabled"), "yes");

    // Shares with who may see them.
    ASSERT_EQ(Values(g("shared_folder")),
        Sorted({"/srv/music", "/srv/friends only", "/srv/band=tapes", "/srv/crew"}));
    // Everyone access shows as a shared_public link, UserList as shared_userlist, and group access
    // as neither link but user_list_group items on the folder.
    ItemPtr l_music = Find("shared_folder", "/srv/music");
    EXPECT_TRUE(l_music.IsConnected("shared_public"));
    EXPECT_FALSE(l_music.IsConnected("shared_userlist"));
    EXPECT_TRUE(l_music.GetItems("user_list_group").empty());
    ItemPtr l_friends = Find("shared_folder", "/srv/friends only");
    EXPECT_FALSE(l_friends.IsConnected("shared_public"));
    EXPECT_TRUE(l_friends.IsConnected("shared_userlist"));
    ItemPtr l_tapes = Find("shared_folder", "/srv/band=tapes");
    EXPECT_FALSE(l_tapes.IsConnected("shared_public"));
    EXPECT_FALSE(l_tapes.IsConnected("shared_userlist"));
    EXPECT_EQ(Values(l_tapes.GetItems("user_list_group")), Sorted({"band", "crew"}));
    EXPECT_EQ(Values(Find("shared_folder", "/srv/crew").GetItems("user_list_group")),
        std::vector<std::string> {"crew"});

    // The user list with its groups.
    std::set<std::string> l_listed;
    for (Item* lp_user : g("user")) {
        // Only users linked to in_user_list count as listed.
        if (ItemPtr(lp_user).IsConnected("in_user_list"))
            l_listed.insert(lp_user->GetValue());
    }
    EXPECT_EQ(l_listed, (std::set<std::string> {"bob", "carol", "dave"}));
    for (const auto& l_entry : l_seed.m_userList) {
        // The groups hang off the user's in_user_list item, not the user itself; bob's empty group
        // list must load as no groups.
        ItemPtr l_membership = Find("user", l_entry.first)["in_user_list"];
        ASSERT_FALSE(l_membership.IsNull()) << l_entry.first;
        EXPECT_EQ(Values(l_membership.GetItems("user_list_group")), Sorted(l_entry.second))
            << l_entry.first;
    }

    // Rooms to join after the first login.
    std::vector<std::string> l_autoJoin;
    for (Item* lp_room : g("room")) {
        // A room counts as auto-joined only through its room_autojoin link.
        if (ItemPtr(lp_room).IsConnected("room_autojoin"))
            l_autoJoin.push_back(lp_room->GetValue());
    }
    std::sort(l_autoJoin.begin(), l_autoJoin.end());
    EXPECT_EQ(l_autoJoin, Sorted(l_seed.m_autoJoinRooms));
    EXPECT_EQ(Values(g("wish_list_item")), Sorted(l_seed.m_wishes));

    // The queue, in the order it was filled, every entry waiting.
    std::vector<ItemPtr> l_entries;
    for (Item* lp_entry : g("download_entry"))
        l_entries.push_back(lp_entry);
    ASSERT_EQ(l_entries.size(), l_seed.m_downloads.size());
    // The entries come in no set order, so they are sorted by download_order and then matched to
    // the seed's downloads by index.
    std::sort(l_entries.begin(), l_entries.end(), [](const ItemPtr& i_a, const ItemPtr& i_b) {
        return i_a["download_order"].AsInt() < i_b["download_order"].AsInt();
    });
    for (std::size_t l_index = 0; l_index < l_entries.size(); ++l_index) {
        const DataFileSeed::Download& l_download = l_seed.m_downloads[l_index];
        SCOPED_TRACE(l_download.m_fileName);
        const ItemPtr& l_entry = l_entries[l_index];
        EXPECT_EQ(l_entry["user"].AsString(), l_download.m_user);
        EXPECT_EQ(l_entry["file_name"].AsString(), l_download.m_fileName);
        EXPECT_EQ(l_entry["remote_folder"].AsString(), l_download.m_remoteFolder);
        // AsInt64 is needed because the second size is past 32 bits.
        EXPECT_EQ(l_entry["file_size"].AsInt64(), l_download.m_size);
        EXPECT_EQ(l_entry["download_entry_status"].AsString(), "queued");
    }
    // The two entries must carry distinct orders, or the sort above would not fix their sequence.
    EXPECT_NE(l_entries[0]["download_order"].AsInt(), l_entries[1]["download_order"].AsInt());
}

TEST(DataFileSeedTest, AMinimalSeedLeavesTheOptionalSettingsUnset)
{
    QTemporaryDir l_folder;
    ASSERT_TRUE(l_folder.isValid());
    const QString l_path = l_folder.filePath(QStringLiteral("data"));
    QString l_error;
    ASSERT_TRUE(MinimalSeed().Write(l_path, l_error)) << l_error.toStdString();

    LoadedDataFile l_loaded(l_path);
    EXPECT_EQ(GetSetting("username"), "solo");
    // The port was never seeded, so this is the default the loaded file yields.
    EXPECT_EQ(GetSetting("listening_port"), "2234");
    // Checked with NE, so an unset value and a no both pass.
    EXPECT_NE(GetSetting("upload_speed_limit_enabled"), "yes");
    EXPECT_TRUE(g("shared_folder").empty());
    EXPECT_TRUE(g("download_entry").empty());
}

TEST(DataFileSeedTest, PortMappingIsOffUnlessAskedFor)
{
    // Each value goes through Parse, Arguments and Parse again, then through Write and load, where
    // the setting must equal the option's text.
    for (const char* lp_upnp : {"no", "yes"}) {
        SCOPED_TRACE(lp_upnp);
        DataFileSeed l_seed;
        QString l_error;
        ASSERT_TRUE(l_seed.Parse({"--user", "ann", "--upnp", lp_upnp}, l_error));
        DataFileSeed l_again;
        ASSERT_TRUE(l_again.Parse(l_seed.Arguments(), l_error));
        EXPECT_EQ(l_again.m_upnp, l_seed.m_upnp);
        QTemporaryDir l_folder;
        ASSERT_TRUE(l_folder.isValid());
        const QString l_path = l_folder.filePath(QStringLiteral("data"));
        ASSERT_TRUE(l_seed.Write(l_path, l_error)) << l_error.toStdString();
        LoadedDataFile l_loaded(l_path);
        EXPECT_EQ(GetSetting("use_upnp"), lp_upnp);
    }
}

TEST(DataFileSeedTest, WritingWithoutAUserNameFailsAndWritesNothing)
{
    QTemporaryDir l_folder;
    ASSERT_TRUE(l_folder.isValid());
    const QString l_path = l_folder.filePath(QStringLiteral("data"));
    DataFileSeed l_seed;
    QString l_error;
    // With an empty user name Write fails, gives a reason and leaves no file at the path.
    EXPECT_FALSE(l_seed.Write(l_path, l_error));
    EXPECT_FALSE(l_error.isEmpty());
    EXPECT_FALSE(QFile::exists(l_path));
}
