/*
 * Checks that a user's received share list, passed to the manager's OnUserShare with an attribute
 * translation table, lands in the store as a user_share item holding folders and files with their
 * name, size, bitrate, length and bit rate mode, and is marked loaded. The helpers flatten a
 * stored share into sorted text lines and list a type's values in alphabetical order, so the
 * expectations compare plain strings. A second share from the same user replaces the first while
 * another user's share stays untouched. The replaced folders and files remain in the store until
 * RemoveDisconnectedItems runs.
 */
#include "AnswerFixture.h"

#include "peer/PeerMessenger.h"

namespace {

using A = AttributeMap;

// A received file as "name|size|bitrate|length|mode".
std::string Describe(ItemPtr i_file)
{
    // A file without an attribute gives an empty field, so a plain text file reads
    // "b.txt|5368709127|||" in the expectations.
    return i_file["user_share_file_name"].AsString() + "|"
        + i_file["user_share_file_size"].AsString() + "|" + i_file["bitrate"].AsString() + "|"
        + i_file["length_seconds"].AsString() + "|" + i_file["bitrate_mode"].AsString();
}

// The user's received share as "folder>file description" lines ("folder>" for an empty one),
// folders and files by name.
std::vector<std::string> Stored(const std::string& i_user)
{
    std::vector<std::string> l_lines;
    // HasItem only finds existing partners, so this reads the share that OnUserShare stored and
    // creates nothing.
    ItemPtr l_share = d.GetType("user")->HasItem(i_user).HasItem("user_share");
    for (Item* lp_folder :
        l_share.GetItems("user_share_folder").SortAlphabeticBy("user_share_folder_name", true)) {
        ItemPtr l_folder(lp_folder);
        const std::string l_name = l_folder["user_share_folder_name"].AsString() + ">";
        ItemSet l_files = l_folder.GetItems("user_share_file");
        // A folder without files still gives one line, its name with a trailing ">", so empty
        // folders such as "music\\empty>" show up in the expectations.
        if (l_files.empty()) {
            l_lines.push_back(l_name);
        }
        for (Item* lp_file : l_files.SortAlphabeticBy("user_share_file_name", true)) {
            l_lines.push_back(l_name + Describe(lp_file));
        }
    }
    return l_lines;
}

std::vector<std::string> Values(const char* ip_type)
{
    std::vector<std::string> l_values;
    // Sorting makes the result independent of store order, so tests can compare whole vectors.
    for (Item* lp_item : g(ip_type).SortAlphabetic(true)) {
        l_values.push_back(lp_item->GetValue());
    }
    return l_values;
}

using UserShareTest = AnswerFixture;

// The first folder holds an mp3 with bitrate 192, length 245, variable bit rate on and an extra
// key 7, a text file of kHugeSize bytes, and an mp3 with variable bit rate off.
FileInfoMap FirstShare()
{
    FileInfoMap l_share;
    l_share["music\\band"].m_files = {
        Record("a.mp3", 5, "mp3",
            {{A::BitRate, 192}, {A::Length, 245}, {A::VariableBitRate, 1}, {7, 9}}),
        Record("b.txt", kHugeSize),
        Record("c.mp3", 6, "mp3", {{A::VariableBitRate, 0}}),
    };
    // Indexing the map alone creates the folder entry with no files.
    l_share["music\\empty"];
    return l_share;
}

} // namespace

TEST_F(UserShareTest, StoresEveryFolderFileAndAttribute)
{
    FileInfoMap l_share = FirstShare();
    AttributeTranslationTable l_table {{1, "length"}};
    mp_manager->OnUserShare("alice", l_share, l_table);
    // kHugeSize is stored as 5368709127. VariableBitRate 1 and 0 become "vbr" and "cbr", and a
    // file with no VariableBitRate attribute gets an empty mode.
    EXPECT_EQ(Stored("alice"),
        (std::vector<std::string> {"music\\band>a.mp3|5|192|245|vbr",
            "music\\band>b.txt|5368709127|||", "music\\band>c.mp3|6|||cbr", "music\\empty>"}));
    ItemPtr l_share_item = d.GetType("user")->HasItem("alice").HasItem("user_share");
    EXPECT_TRUE(l_share_item.IsConnected("user_share_loaded"));
    // An unknown attribute key leaves no trace.
    EXPECT_EQ(Values("bitrate"), (std::vector<std::string> {"192"}));
    // Only a.mp3 carries a length, so a single length_seconds item exists.
    EXPECT_EQ(Values("length_seconds"), (std::vector<std::string> {"245"}));
    EXPECT_EQ(m_log.Texts(QStringLiteral("Shared")).last(),
        QStringLiteral("Received shared file list from user alice"));
}

TEST_F(UserShareTest, SecondShareReplacesTheFirst)
{
    FileInfoMap l_first = FirstShare();
    AttributeTranslationTable l_table;
    mp_manager->OnUserShare("alice", l_first, l_table);
    FileInfoMap l_bobs;
    l_bobs["bob\\stuff"].m_files = {Record("kept.txt", 1)};
    mp_manager->OnUserShare("bob", l_bobs, l_table);

    FileInfoMap l_second;
    l_second["other"].m_files = {Record("d.mp3", 1, "mp3", {{A::VariableBitRate, 0}})};
    mp_manager->OnUserShare("alice", l_second, l_table);
    EXPECT_EQ(Stored("alice"), (std::vector<std::string> {"other>d.mp3|1|||cbr"}));
    EXPECT_EQ(Stored("bob"), (std::vector<std::string> {"bob\\stuff>kept.txt|1|||"}));
    EXPECT_TRUE(
        d.GetType("user")->HasItem("alice").HasItem("user_share").IsConnected("user_share_loaded"));
    // Only two user_share items exist before any collection, so alice's second share did not leave
    // a third one behind.
    EXPECT_EQ(g("user_share").size(), 2u);

    // The old folders and files stay until the next collection takes them.
    EXPECT_EQ(g("user_share_file").size(), 5u);
    // Collection takes alice's three old music\\band files, which leaves 5 - 3 = 2 files, d.mp3
    // and kept.txt, and it also removes both music folders.
    d.RemoveDisconnectedItems();
    EXPECT_EQ(Values("user_share_folder_name"), (std::vector<std::string> {"bob\\stuff", "other"}));
    EXPECT_EQ(Values("user_share_file_name"), (std::vector<std::string> {"d.mp3", "kept.txt"}));
    EXPECT_EQ(g("user_share_file").size(), 2u);
    EXPECT_EQ(Stored("alice"), (std::vector<std::string> {"other>d.mp3|1|||cbr"}));
}
