#include "StoreFixture.h"

TEST_F(StoreTest, CollectorKeepsWhatRootsHoldAndRemovesTheRest)
{
    Type* lp_root = Valued("root", true);
    Type* lp_child = Null("child");
    Type* lp_leaf = Valued("leaf");
    lp_root->RelateToType(lp_child, One, Many, false);
    lp_child->RelateToType(lp_leaf, Many, One, false);
    Item* lp_r = lp_root->NewItem("r");
    Item* lp_kept = lp_r->NewItem("child");
    lp_kept->Connect(lp_leaf->NewItem("kept"));
    Item* lp_orphan = lp_child->NewItem();
    lp_orphan->Connect(lp_leaf->NewItem("orphan leaf"));
    lp_leaf->NewItem("alone");

    EventLog l_log;
    l_log.WatchStore();
    EXPECT_EQ(d.RemoveDisconnectedItems(), 3);
    EXPECT_EQ(g("child"), ItemSet {lp_kept});
    EXPECT_EQ(g("leaf").size(), 1u);
    EXPECT_FALSE(lp_leaf->HasItem("kept").IsNull());
    EXPECT_EQ(g("root"), ItemSet {lp_r});
    EXPECT_EQ(d.RemoveDisconnectedItems(), 0) << "a second run finds nothing";
    EXPECT_FALSE(l_log.m_lines.empty());
}

TEST_F(StoreTest, OwnedItemWithoutItsOwnerGoesEvenFromARootType)
{
    Type* lp_entry = Null("entry", true);
    Type* lp_status = Valued("status", true);
    Type* lp_keeper = Valued("keeper", true);
    // The entry owns its status: a status with no entry is garbage, root type or not.
    lp_entry->RelateToType(lp_status, One, One, true);
    lp_keeper->RelateToType(lp_status, Many, Many, false);
    Item* lp_entryItem = lp_entry->NewItem();
    lp_entryItem->Connect(lp_status->NewItem("queued"));
    Item* lp_stray = lp_status->NewItem("stray");
    lp_keeper->NewItem("k")->Connect(lp_stray); // held by a root, but not by its owner type
    EXPECT_EQ(d.RemoveDisconnectedItems(), 1);
    EXPECT_TRUE(lp_status->HasItem("stray").IsNull());
    EXPECT_FALSE(lp_status->HasItem("queued").IsNull());
}

TEST_F(StoreTest, AChainNeverPassesTwoItemsOfOneType)
{
    Type* lp_root = Valued("root", true);
    Type* lp_a = Valued("a");
    Type* lp_b = Valued("b");
    lp_root->RelateToType(lp_a, Many, Many, false);
    lp_a->RelateToType(lp_b, Many, Many, false);
    Item* lp_a1 = lp_a->NewItem("a1");
    Item* lp_b1 = lp_b->NewItem("b1");
    Item* lp_a2 = lp_a->NewItem("a2");
    lp_root->NewItem("r")->Connect(lp_a1);
    lp_a1->Connect(lp_b1);
    lp_b1->Connect(lp_a2); // reachable only through a second "a"
    EXPECT_EQ(d.RemoveDisconnectedItems(), 1);
    EXPECT_TRUE(lp_a->HasItem("a2").IsNull());
    EXPECT_FALSE(lp_b->HasItem("b1").IsNull());
}

namespace {

// A user's upload entry reaches one shared file of a folder; the share root reaches the whole
// folder. Whichever root is visited first, the folder's other files must survive.
int CollectShare(const char* ip_userRoot, const char* ip_shareRoot, std::size_t& o_files)
{
    d.Clear();
    Type* lp_user = d.NewType(ip_userRoot, true, false, false);
    Type* lp_upload = d.NewType("upload_entry", false, true, false);
    Type* lp_file = d.NewType("shared_file", false, false, false);
    Type* lp_folder = d.NewType("folder", false, false, false);
    Type* lp_token = d.NewType("token", false, false, false);
    Type* lp_share = d.NewType(ip_shareRoot, true, false, false);
    lp_user->RelateToType(lp_upload, One, Many, false);
    lp_upload->RelateToType(lp_file, Many, One, false);
    lp_file->RelateToType(lp_folder, Many, One, false);
    lp_file->RelateToType(lp_token, Many, Many, false);
    lp_share->RelateToType(lp_folder, One, Many, false);

    Item* lp_folderItem = lp_folder->NewItem("/music");
    lp_share->NewItem("share")->Connect(lp_folderItem);
    Item* lp_token1 = lp_token->NewItem("song");
    for (int l_index = 0; l_index < 50; ++l_index) {
        Item* lp_fileItem = lp_file->NewItem("/music/" + std::to_string(l_index) + ".mp3");
        lp_fileItem->Connect(lp_folderItem);
        lp_fileItem->Connect(lp_token1);
        lp_fileItem->Connect(lp_token->NewItem("t" + std::to_string(l_index)));
    }
    Item* lp_entry = lp_user->NewItem("alice")->NewItem("upload_entry");
    lp_entry->Connect(lp_file->HasItem("/music/7.mp3"));
    int l_removed = d.RemoveDisconnectedItems();
    o_files = lp_file->GetItemCount() + lp_token->GetItemCount();
    return l_removed;
}

} // namespace

TEST_F(StoreTest, CollectorOutcomeDoesNotDependOnRootOrder)
{
    std::size_t l_files = 0;
    // Root types are visited in name order: once the user's root comes first, once the share's.
    EXPECT_EQ(CollectShare("a_user", "b_share", l_files), 0);
    EXPECT_EQ(l_files, 101u);
    EXPECT_EQ(CollectShare("b_user", "a_share", l_files), 0);
    EXPECT_EQ(l_files, 101u);
}

TEST_F(StoreTest, RemovalHandlersMayRemoveOtherCandidates)
{
    Type* lp_thing = Valued("thing");
    Item* lp_first = lp_thing->NewItem("first");
    Item* lp_second = lp_thing->NewItem("second");
    lp_thing->NewItem("third");
    // Removing one garbage item removes another from a handler: counted once, freed once.
    struct Cascade : DataHandler
    {
        Item* mp_target = nullptr;
        void OnRemoved(Item* ip_item)
        {
            if (mp_target && ip_item != mp_target) {
                Item* lp_target = mp_target;
                mp_target = nullptr;
                lp_target->Remove();
            }
        }
    } l_cascade;
    l_cascade.mp_target = std::less<Item*>()(lp_first, lp_second) ? lp_second : lp_first;
    lp_thing->m_itemRemoved.Add(
        l_cascade.Track(new EventHandler<Cascade, Item*>(&l_cascade, &Cascade::OnRemoved)));
    EXPECT_EQ(d.RemoveDisconnectedItems(), 2);
    EXPECT_EQ(lp_thing->GetItemCount(), 0u);
}

TEST_F(StoreTest, OwnedItemsGoWithTheirOwnerEvenWhenSharedValuesReachThem)
{
    // A received share owns its folders, a folder owns its files; a file shares a bit rate item
    // with a file that a root keeps alive.
    Type* lp_share = Null("share", true);
    Type* lp_folder = Null("share_folder");
    Type* lp_file = Null("share_file");
    Type* lp_bitrate = Valued("bitrate");
    Type* lp_local = Valued("local_file", true);
    Type* lp_name = Valued("name");
    lp_share->RelateToType(lp_folder, One, Many, true);
    lp_folder->RelateToType(lp_file, One, Many, true);
    lp_file->RelateToType(lp_bitrate, Many, One, false);
    lp_file->RelateToType(lp_name, Many, One, false);
    lp_local->RelateToType(lp_bitrate, Many, One, false);
    Item* lp_192 = lp_bitrate->NewItem("192");
    lp_local->NewItem("song.mp3")->Connect(lp_192);
    Item* lp_shareItem = lp_share->NewItem();
    Item* lp_remote = lp_shareItem->NewItem("share_folder")->NewItem("share_file");
    lp_remote->Connect(lp_192);
    lp_remote->Connect(lp_name->NewItem("remote.mp3"));

    EXPECT_EQ(d.RemoveDisconnectedItems(), 0);
    lp_shareItem->Remove();
    EXPECT_EQ(d.RemoveDisconnectedItems(), 3) << "folder, file and the file's name";
    EXPECT_TRUE(g("share_folder").empty());
    EXPECT_TRUE(g("share_file").empty());
    EXPECT_TRUE(g("name").empty());
    EXPECT_EQ(g("bitrate").size(), 1u);
}

TEST_F(StoreTest, AClearedStoreNumbersItsTypesFromZeroAgain)
{
    // The collector keeps type sets as bit masks sized by the type numbers: a store cleared
    // again and again (every test, every fuzz input) must not make them ever longer.
    for (int l_round = 0; l_round < 3; ++l_round) {
        d.Clear();
        Type* lp_root = Valued("root", true);
        Type* lp_leaf = Valued("leaf");
        EXPECT_EQ(lp_root->GetIndex(), 0u);
        EXPECT_EQ(lp_leaf->GetIndex(), 1u);
        lp_root->RelateToType(lp_leaf, One, Many, false);
        lp_root->NewItem("r")->Connect(lp_leaf->NewItem("kept"));
        lp_leaf->NewItem("stray");
        EXPECT_EQ(d.RemoveDisconnectedItems(), 1);
    }
}
