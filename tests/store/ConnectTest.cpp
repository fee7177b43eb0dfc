/*
 * Tests how items connect, disconnect and are removed, and the order in which type, store and pair
 * notifications fire. A fixture relates users to rooms as Many to Many and users to a status as
 * Many to One. An EventLog records each notification as a text line for comparison. Further cases
 * cover partner lookups, creating items through a relation, a type related to itself, and several
 * pair handlers sharing one record.
 */
#include "StoreFixture.h"

namespace {

// Each test starts with three valued types related to one another through the user type.
class ConnectTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        mp_user = Valued("user");
        mp_room = Valued("room");
        mp_status = Valued("status");
        mp_user->RelateToType(mp_room, Many, Many, false);
        // Many users share one status, but each user holds at most one, so connecting a new status
        // replaces the old one.
        mp_user->RelateToType(mp_status, Many, One, false);
    }
    Type* mp_user = nullptr;
    Type* mp_room = nullptr;
    Type* mp_status = nullptr;
};

} // namespace

TEST_F(ConnectTest, ConnectNotifiesInOrder)
{
    Item* lp_alice = mp_user->NewItem("alice");
    Item* lp_lobby = mp_room->NewItem("lobby");
    EventLog l_log;
    l_log.WatchType(mp_user);
    l_log.WatchType(mp_room);
    l_log.WatchStore();
    l_log.WatchPair(mp_user, mp_room);
    l_log.WatchPair(mp_room, mp_user);

    // Connect returns its argument. The order is the user type's handler, then the store's, then
    // the room type's, and the pair handlers last, once per direction.
    EXPECT_EQ(lp_alice->Connect(lp_lobby), lp_lobby);
    EXPECT_EQ(l_log.m_lines,
        (std::vector<std::string> {
            "type connected alice,lobby",
            "store connected alice,lobby",
            "type connected lobby,alice",
            "pair connected alice,lobby",
            "pair connected lobby,alice",
        }));
    EXPECT_TRUE(lp_alice->IsConnected(lp_lobby));
    EXPECT_TRUE(lp_lobby->IsConnected(lp_alice));
    EXPECT_TRUE(lp_alice->IsConnected("room"));

    l_log.m_lines.clear();
    // Reconnecting returns the partner again but changes nothing.
    EXPECT_EQ(lp_alice->Connect(lp_lobby), lp_lobby);
    EXPECT_TRUE(l_log.m_lines.empty()) << "connecting connected items fires nothing";
}

TEST_F(ConnectTest, OneEndDropsTheOldPartnerFirst)
{
    Item* lp_alice = mp_user->NewItem("alice");
    Item* lp_away = mp_status->NewItem("away");
    Item* lp_online = mp_status->NewItem("online");
    lp_alice->Connect(lp_away);
    EventLog l_log;
    l_log.WatchType(mp_user);
    l_log.WatchPair(mp_user, mp_status);

    // Because the status end is One, connecting online first disconnects away. Both disconnect
    // notices come before the connect notices.
    lp_alice->Connect(lp_online);
    EXPECT_EQ(l_log.m_lines,
        (std::vector<std::string> {
            "type disconnected alice,away",
            "pair disconnected alice,away",
            "type connected alice,online",
            "pair connected alice,online",
        }));
    EXPECT_EQ(lp_alice->HasItem("status"), lp_online);
    // Away had only alice, so it is left with no partners.
    EXPECT_TRUE(lp_away->IsDisconnectedFromAll());
    // The other end is Many: one status item serves many users.
    Item* lp_bob = mp_user->NewItem("bob");
    lp_bob->Connect(lp_online);
    EXPECT_TRUE(lp_alice->IsConnected(lp_online));
}

TEST_F(ConnectTest, DisconnectingStrangersStillNotifies)
{
    Item* lp_alice = mp_user->NewItem("alice");
    Item* lp_lobby = mp_room->NewItem("lobby");
    EventLog l_log;
    l_log.WatchType(mp_user);
    l_log.WatchType(mp_room);
    l_log.WatchStore();
    // Alice and lobby were never connected, yet both type handlers and the store still hear a
    // disconnect.
    lp_alice->Disconnect(lp_lobby);
    EXPECT_EQ(l_log.m_lines,
        (std::vector<std::string> {
            "type disconnected alice,lobby",
            "store disconnected alice,lobby",
            "type disconnected lobby,alice",
        }));
    EXPECT_TRUE(lp_alice->IsDisconnectedFromAll());
    EXPECT_TRUE(lp_lobby->IsDisconnectedFromAll());
}

TEST_F(ConnectTest, RemoveNotifiesThenDisconnectsEveryPartner)
{
    Item* lp_alice = mp_user->NewItem("alice");
    Item* lp_lobby = mp_room->NewItem("lobby");
    Item* lp_away = mp_status->NewItem("away");
    lp_alice->Connect(lp_lobby);
    lp_alice->Connect(lp_away);
    EventLog l_log;
    l_log.WatchType(mp_user);
    l_log.WatchStore();
    // Still fully connected while the removal handlers run.
    struct Probe : DataHandler
    {
        bool m_connected = false;
        void OnRemoved(Item* ip_item)
        {
            // Runs inside Remove before any partner is dropped, so both relations are still in
            // place.
            m_connected = ip_item->IsConnected("room") && ip_item->IsConnected("status");
        }
    } l_probe;
    mp_user->m_itemRemoved.Add(
        l_probe.Track(new EventHandler<Probe, Item*>(&l_probe, &Probe::OnRemoved)));

    // Remove sends the type and store removed notices first, then a type and a store disconnect
    // for each partner.
    lp_alice->Remove();
    EXPECT_TRUE(l_probe.m_connected);
    ASSERT_EQ(l_log.m_lines.size(), 6u);
    EXPECT_EQ(l_log.m_lines[0], "type removed alice");
    EXPECT_EQ(l_log.m_lines[1], "store removed alice");
    // Partner types in identity order.
    std::vector<std::string> l_rest(l_log.m_lines.begin() + 2, l_log.m_lines.end());
    std::vector<std::string> l_lobbyFirst
        = {"type disconnected alice,lobby", "store disconnected alice,lobby",
            "type disconnected alice,away", "store disconnected alice,away"};
    std::vector<std::string> l_awayFirst
        = {"type disconnected alice,away", "store disconnected alice,away",
            "type disconnected alice,lobby", "store disconnected alice,lobby"};
    // Partners are visited by type in pointer order, so the expected list is chosen by comparing
    // the two type pointers.
    EXPECT_EQ(l_rest, std::less<Type*>()(mp_room, mp_status) ? l_lobbyFirst : l_awayFirst);
    EXPECT_TRUE(mp_user->HasItem("alice").IsNull());
    EXPECT_TRUE(lp_lobby->IsDisconnectedFromAll());
    EXPECT_TRUE(lp_away->IsDisconnectedFromAll());
}

TEST_F(ConnectTest, PartnerQueries)
{
    Item* lp_alice = mp_user->NewItem("alice");
    // With no partner, both HasItem and GetItem return null rather than creating one.
    EXPECT_EQ(lp_alice->HasItem("status"), nullptr);
    EXPECT_EQ(lp_alice->GetItem("status"), nullptr);
    EXPECT_TRUE(lp_alice->IsDisconnectedFromAll());
    EXPECT_FALSE(lp_alice->IsConnected("status"));

    Item* lp_lobby = mp_room->NewItem("lobby");
    Item* lp_cellar = mp_room->NewItem("cellar");
    Item* lp_unrelated = mp_room->NewItem("unrelated");
    ItemSet l_out {lp_unrelated};
    // GetItems fills the given set only when partners exist, so with none, l_out keeps
    // lp_unrelated.
    lp_alice->GetItems("room", l_out);
    EXPECT_EQ(l_out, ItemSet {lp_unrelated}) << "no partners leaves the set alone";
    lp_alice->Connect(lp_lobby);
    lp_alice->Connect(lp_cellar);
    // Once partners exist, the old content is replaced rather than added to.
    lp_alice->GetItems("room", l_out);
    EXPECT_EQ(l_out, (ItemSet {lp_lobby, lp_cellar})) << "partners replace the set";

    std::map<Type*, ItemSet> l_map;
    // The map gets one entry per partner type, so status, which has no partner, is absent.
    lp_alice->GetConnectedItems(l_map);
    ASSERT_EQ(l_map.size(), 1u);
    EXPECT_EQ(l_map[mp_room], (ItemSet {lp_lobby, lp_cellar}));

    lp_alice->Disconnect("room");
    EXPECT_TRUE(lp_alice->IsDisconnectedFromAll());
    // A second disconnect by type name finds nothing and must not fail.
    lp_alice->Disconnect("room"); // nothing left: nothing happens
}

TEST_F(StoreTest, NewItemFromAnItemFollowsTheRelation)
{
    Type* lp_owner = Valued("owner");
    Type* lp_many = Null("many_child"); // owner to child: to Many
    Type* lp_shared = Null("shared_child"); // many owners share one child
    Type* lp_own = Null("own_child"); // one to one
    lp_owner->RelateToType(lp_many, One, Many, false);
    lp_owner->RelateToType(lp_shared, Many, One, false);
    lp_owner->RelateToType(lp_own, One, One, false);
    Item* lp_a = lp_owner->NewItem("a");
    Item* lp_b = lp_owner->NewItem("b");

    // Owner to child is One to Many, so each call makes a new child.
    Item* lp_first = lp_a->NewItem("many_child");
    Item* lp_second = lp_a->NewItem("many_child");
    EXPECT_NE(lp_first, lp_second);
    EXPECT_EQ(lp_many->GetItemCount(), 2u);

    Item* lp_sharedA = lp_a->NewItem("shared_child");
    // Many to One with a null type: NewItem returns the child already connected, and b gets the
    // same one.
    EXPECT_EQ(lp_a->NewItem("shared_child"), lp_sharedA);
    EXPECT_EQ(lp_b->NewItem("shared_child"), lp_sharedA) << "the global null item is shared";
    EXPECT_EQ(lp_shared->GetItemCount(), 1u);

    Item* lp_ownA = lp_a->NewItem("own_child");
    // One to One: each owner gets its own child, and a repeated call returns it.
    Item* lp_ownB = lp_b->NewItem("own_child");
    EXPECT_NE(lp_ownA, lp_ownB);
    EXPECT_EQ(lp_a->NewItem("own_child"), lp_ownA);
    EXPECT_TRUE(lp_ownA->IsConnected(lp_a));
}

TEST_F(StoreTest, SameTypePairHandlerRunsTwice)
{
    Type* lp_node = Valued("node");
    lp_node->RelateToType(lp_node, Many, Many, false);
    EventLog l_log;
    l_log.WatchPair(lp_node, lp_node);
    Item* lp_a = lp_node->NewItem("a");
    Item* lp_b = lp_node->NewItem("b");
    // A type related to itself runs the pair handler once per direction, first a,b and then b,a.
    lp_a->Connect(lp_b);
    EXPECT_EQ(
        l_log.m_lines, (std::vector<std::string> {"pair connected a,b", "pair connected b,a"}));
    EXPECT_TRUE(lp_b->IsConnected(lp_a));
}

TEST_F(ConnectTest, PairRecordIsRestoredBetweenHandlers)
{
    EventLog l_first;
    EventLog l_second;
    l_first.WatchPair(mp_user, mp_room);
    l_second.WatchPair(mp_user, mp_room);
    // Both logs watch the same type pair, so both handlers receive the single connection.
    mp_user->NewItem("alice")->Connect(mp_room->NewItem("lobby"));
    // Each handler overwrites the record it is given; the other still sees {alice, lobby}.
    EXPECT_EQ(l_first.m_lines, std::vector<std::string> {"pair connected alice,lobby"});
    EXPECT_EQ(l_second.m_lines, std::vector<std::string> {"pair connected alice,lobby"});
}
