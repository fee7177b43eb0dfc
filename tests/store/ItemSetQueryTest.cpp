/*
 * Tests the set queries of the store against a fixture of three users, two rooms and the status
 * and speed partners they link to, plus a few tests that build their own types. Connected and
 * NotConnected filter the left-hand set by its partners in another set, a type or a single value.
 * Then come union and partner lookup, group intersections, sorting by value or by a partner's
 * value, bulk disconnect and removal, and ItemPtr handles including the null one. Each TEST_F
 * starts again from the state SetUp builds.
 */
#include "StoreFixture.h"

#include <list>

namespace {

// Users in rooms, with a status each.
class ItemSetQueryTest : public StoreTest
{
protected:
    // The tests rely on this graph: alice is linked to lobby, online and 300; bob to lobby, cellar
    // and 20; carol only to away.
    void SetUp() override
    {
        StoreTest::SetUp();
        Type* lp_user = Valued("user");
        Type* lp_room = Valued("room");
        Type* lp_status = Valued("status");
        Type* lp_speed = Valued("speed");
        lp_user->RelateToType(lp_room, Many, Many, false);
        lp_user->RelateToType(lp_status, Many, One, false);
        lp_user->RelateToType(lp_speed, Many, One, false);
        mp_alice = lp_user->NewItem("alice");
        mp_bob = lp_user->NewItem("bob");
        mp_carol = lp_user->NewItem("carol");
        mp_lobby = lp_room->NewItem("lobby");
        mp_cellar = lp_room->NewItem("cellar");
        mp_alice->Connect(mp_lobby);
        mp_bob->Connect(mp_lobby);
        mp_bob->Connect(mp_cellar);
        mp_alice->Connect(lp_status->NewItem("online"));
        mp_carol->Connect(lp_status->NewItem("away"));
        mp_alice->Connect(lp_speed->NewItem("300"));
        mp_bob->Connect(lp_speed->NewItem("20"));
    }
    Item* mp_alice = nullptr;
    Item* mp_bob = nullptr;
    Item* mp_carol = nullptr;
    Item* mp_lobby = nullptr;
    Item* mp_cellar = nullptr;
};

// Turns a sorted list into its values in the same order, so sort results can be compared as
// strings.
std::vector<std::string> Values(const std::list<Item*>& i_items)
{
    std::vector<std::string> l_values;
    for (Item* lp_item : i_items) {
        l_values.push_back(lp_item->GetValue());
    }
    return l_values;
}

} // namespace

TEST_F(ItemSetQueryTest, ConnectedIsAlwaysASubsetOfThisSet)
{
    ItemSet l_users = g("user");
    ItemSet l_rooms = g("room");
    // Visiting either side gives the same answer: members of the left-hand set.
    EXPECT_EQ(l_users.Connected(ItemSet {mp_lobby}), (ItemSet {mp_alice, mp_bob}));
    // Alice is in the lobby and bob is in both rooms, so carol is the only user the filter drops.
    EXPECT_EQ(l_users.Connected(l_rooms), (ItemSet {mp_alice, mp_bob}));
    EXPECT_EQ(ItemSet {mp_bob}.Connected(l_rooms), ItemSet {mp_bob});
    // Reversing the sides gives rooms: bob is in both, so both are returned.
    EXPECT_EQ(l_rooms.Connected(ItemSet {mp_bob}), (ItemSet {mp_lobby, mp_cellar}));
    EXPECT_EQ(l_users.NotConnected(l_rooms), ItemSet {mp_carol});
    EXPECT_EQ(l_users.Connected("room"), (ItemSet {mp_alice, mp_bob}));
    EXPECT_EQ(l_users.NotConnected("room"), ItemSet {mp_carol});

    // An item in both sets and connected to another member of both is listed once.
    Type* lp_node = Valued("node");
    lp_node->RelateToType(lp_node, Many, Many, false);
    Item* lp_x = lp_node->NewItem("x");
    Item* lp_y = lp_node->NewItem("y");
    lp_x->Connect(lp_y);
    // x and y each match through the other, but the result lists each of them once.
    EXPECT_EQ((ItemSet {lp_x, lp_y}).Connected(ItemSet {lp_x, lp_y}), (ItemSet {lp_x, lp_y}));
}

TEST_F(ItemSetQueryTest, ConnectedToOneValue)
{
    ItemSet l_users = g("user");
    EXPECT_EQ(l_users.Connected("status", "online"), ItemSet {mp_alice});
    EXPECT_EQ(l_users.NotConnected("status", "online"), (ItemSet {mp_bob, mp_carol}));
    // No item with that value: both give an empty set, and nothing is created.
    EXPECT_TRUE(l_users.Connected("status", "busy").empty());
    EXPECT_TRUE(l_users.NotConnected("status", "busy").empty());
    // The same check on the status type shows that asking for a missing value created no item.
    EXPECT_TRUE(d.GetType("status")->HasItem("busy").IsNull());
}

TEST_F(ItemSetQueryTest, UnionAndPartners)
{
    ItemSet l_left {mp_alice};
    ItemSet l_right {mp_bob};
    // operator+ leaves both operands unchanged, which the size check on l_left confirms.
    ItemSet l_union = l_left + l_right;
    EXPECT_EQ(l_union, (ItemSet {mp_alice, mp_bob}));
    EXPECT_EQ(l_left.size(), 1u);
    l_left.Add(l_right);
    EXPECT_EQ(l_left, l_union);
    // Alice brings lobby and bob brings lobby and cellar; the duplicate lobby collapses.
    EXPECT_EQ(l_union.GetItems("room"), (ItemSet {mp_lobby, mp_cellar}));
    EXPECT_EQ(d.GetItems(l_union, "room"), (ItemSet {mp_lobby, mp_cellar}));
    EXPECT_TRUE(ItemSet {mp_carol}.GetItems("room").empty());
}

TEST_F(ItemSetQueryTest, GroupQueries)
{
    // Only users linked to every item of the input set are kept: lobby and cellar together leave
    // only bob.
    EXPECT_EQ(d.GetItemSubset(ItemSet {mp_lobby, mp_cellar}, "user"), ItemSet {mp_bob});
    EXPECT_EQ(d.GetItemSubset(ItemSet {mp_lobby}, "user"), (ItemSet {mp_alice, mp_bob}));
    // An empty input gives an empty result, not every user.
    EXPECT_TRUE(d.GetItemSubset(ItemSet(), "user").empty());
    EXPECT_TRUE(d.GetItemSubset(ItemSet {mp_lobby, mp_alice}, "user").empty());
    EXPECT_EQ(d.GetItem(mp_lobby, mp_cellar, "user").Get(), mp_bob);
    // Bob is in the cellar but has no status, and alice is online but not in the cellar, so no
    // user matches both.
    EXPECT_TRUE(d.GetItem(ItemSet {mp_cellar, d.GetType("status")->HasItem("online").Get()}, "user")
                    .IsNull());
    EXPECT_EQ(d.GetItems(mp_lobby, mp_cellar, "user"), ItemSet {mp_bob});
}

// Every file links to common and even files to half, so 2500 files are expected. Files with an
// index divisible by 700 (0, 700, up to 4900) also link to rare, and since 700 is even, all 8 of
// them are in l_halfAndRare.
TEST_F(StoreTest, GroupQueryOnLargeSets)
{
    // Two tokens shared by many files: the intersection must be exact whichever way it is done.
    Type* lp_file = Null("file");
    Type* lp_token = Valued("token");
    lp_file->RelateToType(lp_token, Many, Many, false);
    Item* lp_common = lp_token->NewItem("common");
    Item* lp_rare = lp_token->NewItem("rare");
    Item* lp_half = lp_token->NewItem("half");
    ItemSet l_expected;
    ItemSet l_halfAndRare;
    for (int l_index = 0; l_index < 5000; ++l_index) {
        Item* lp_item = lp_file->NewItem();
        lp_item->Connect(lp_common);
        if (l_index % 2 == 0) {
            lp_item->Connect(lp_half);
            l_expected.insert(lp_item);
        }
        if (l_index % 700 == 0) {
            lp_item->Connect(lp_rare);
            if (l_index % 2 == 0) {
                l_halfAndRare.insert(lp_item);
            }
        }
    }
    EXPECT_EQ(d.GetItemSubset(ItemSet {lp_common, lp_half}, "file"), l_expected);
    EXPECT_EQ(d.GetItemSubset(ItemSet {lp_common, lp_half, lp_rare}, "file"), l_halfAndRare);
}

TEST_F(ItemSetQueryTest, SortingByValueAndByPartner)
{
    Type* lp_word = Valued("word");
    Item* lp_b1 = lp_word->NewItem("b");
    Item* lp_a = lp_word->NewItem("a");
    Item* lp_ab = lp_word->NewItem("ab");
    Item* lp_upper = lp_word->NewItem("B");
    Item* lp_high = lp_word->NewItem("\xE9");
    ItemSet l_words {lp_b1, lp_a, lp_ab, lp_upper, lp_high};
    // Byte-wise, case-sensitive, prefix first, bytes above 127 last.
    EXPECT_EQ(Values(l_words.SortAlphabetic(true)),
        (std::vector<std::string> {"B", "a", "ab", "b", "\xE9"}));
    EXPECT_EQ(Values(l_words.SortAlphabetic(false)),
        (std::vector<std::string> {"\xE9", "b", "ab", "a", "B"}));

    // Carol has no speed, so she is left out of the result. Bob's 20 comes before alice's 300.
    EXPECT_EQ(Values(g("user").SortNumericBy("speed", true)),
        (std::vector<std::string> {"bob", "alice"}));
    EXPECT_EQ(Values(g("user").SortNumericBy("speed", false)),
        (std::vector<std::string> {"alice", "bob"}));
    // Carol's away comes before alice's online, and bob has no status, so he is left out.
    EXPECT_EQ(Values(g("user").SortAlphabeticBy("status", true)),
        (std::vector<std::string> {"carol", "alice"}));
    EXPECT_TRUE(ItemSet().SortNumericBy("speed", true).empty());

    Type* lp_number = Valued("number");
    ItemSet l_numbers {lp_number->NewItem("10"), lp_number->NewItem("9"), lp_number->NewItem("-3")};
    // Compared numerically, 9 comes before 10, although byte order would put "10" first.
    EXPECT_EQ(Values(l_numbers.SortNumeric(true)), (std::vector<std::string> {"-3", "9", "10"}));
}

// u1 and u3 share status b. The tie is broken by pointer order, and the descending list must be
// the exact reverse of the ascending one.
TEST_F(StoreTest, EqualKeysComeOutInIdentityOrderAndDescendingIsTheExactReverse)
{
    Type* lp_user = Valued("user");
    Type* lp_status = Valued("status");
    lp_user->RelateToType(lp_status, Many, One, false);
    Item* lp_b = lp_status->NewItem("b");
    Item* lp_a = lp_status->NewItem("a");
    std::vector<Item*> l_users;
    for (const char* lp_name : {"u1", "u2", "u3"}) {
        l_users.push_back(lp_user->NewItem(lp_name));
    }
    l_users[0]->Connect(lp_b);
    l_users[1]->Connect(lp_a);
    l_users[2]->Connect(lp_b);
    ItemSet l_set {l_users[0], l_users[1], l_users[2]};
    std::list<Item*> l_up = l_set.SortAlphabeticBy("status", true);
    std::list<Item*> l_down = l_set.SortAlphabeticBy("status", false);
    Item* lp_low = std::min(l_users[0], l_users[2], std::less<Item*>());
    Item* lp_highB = std::max(l_users[0], l_users[2], std::less<Item*>());
    EXPECT_EQ(l_up, (std::list<Item*> {l_users[1], lp_low, lp_highB}));
    EXPECT_EQ(l_down, (std::list<Item*> {lp_highB, lp_low, l_users[1]}));
}

TEST_F(ItemSetQueryTest, BulkDisconnectAndRemove)
{
    ItemSet l_users {mp_alice, mp_bob};
    // Only alice and bob were in rooms, so after this both rooms have no partners left.
    l_users.Disconnect("room");
    EXPECT_TRUE(mp_lobby->IsDisconnectedFromAll());
    EXPECT_TRUE(mp_cellar->IsDisconnectedFromAll());
    l_users.Remove();
    EXPECT_EQ(g("user"), ItemSet {mp_carol});
}

TEST_F(ItemSetQueryTest, HandlesAndConversions)
{
    // A null handle gives empty strings, zeros, null lookups and empty sets instead of failing.
    ItemPtr l_null;
    EXPECT_EQ(l_null.AsString(), "");
    EXPECT_STREQ(l_null.AsCStr(), "");
    EXPECT_EQ(l_null.AsInt(), 0);
    EXPECT_EQ(l_null.AsUInt(), 0u);
    EXPECT_EQ(l_null.AsInt64(), 0);
    EXPECT_TRUE(l_null.HasItem("status").IsNull());
    EXPECT_TRUE(l_null["status"].IsNull());
    EXPECT_TRUE(l_null.GetItems("room").empty());

    ItemPtr l_alice = mp_alice;
    EXPECT_EQ(l_alice["status"].AsString(), "online");
    // AsInt parses the speed value 300.
    EXPECT_EQ(l_alice["speed"].AsInt(), 300);
    EXPECT_EQ(l_alice.GetItems("room"), ItemSet {mp_lobby});
    ItemPtr l_cellar = mp_cellar;
    // += connects alice to the cellar, and Get on the result returns the cellar.
    EXPECT_EQ((l_alice += l_cellar).Get(), mp_cellar);
    EXPECT_TRUE(l_alice.IsConnected(l_cellar));
    l_alice -= l_cellar;
    EXPECT_FALSE(l_alice.IsConnected(l_cellar));

    // An empty set converts to a null handle, and a set of one converts to that item.
    EXPECT_TRUE(static_cast<ItemPtr>(ItemSet()).IsNull());
    EXPECT_EQ(static_cast<ItemPtr>(ItemSet {mp_bob}).Get(), mp_bob);
    EXPECT_EQ(static_cast<ItemPtr>(i("user", "carol")).Get(), mp_carol);
}
