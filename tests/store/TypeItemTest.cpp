/*
 * Checks the basic contract of types and items in the global store d, each test starting from a
 * store that the fixture has cleared. Item identity per value, null items, relation records,
 * number and pointer readback, the g and i accessors, type removal and bulk lookups are each
 * checked through public calls only. Where events matter, an EventLog records type-level or
 * store-level notifications so a test can compare their exact order and count.
 */
#include "StoreFixture.h"

#include <climits>

// Asking for an existing value must return the same item with no new event, while an autoCreate
// type makes GetItem create a missing value on the first call.
TEST_F(StoreTest, ValuedItemsAreUniquePerValue)
{
    Type* lp_plain = Valued("plain");
    Type* lp_auto = Valued("auto", false, true);
    EventLog l_log;
    l_log.WatchType(lp_plain);
    l_log.WatchType(lp_auto);

    // Lookups on a plain type that miss return null and fire nothing; the empty-log check proves
    // that.
    EXPECT_EQ(lp_plain->GetItem("x"), nullptr);
    EXPECT_TRUE(lp_plain->HasItem("x").IsNull());
    EXPECT_TRUE(l_log.m_lines.empty());

    Item* lp_x = lp_plain->NewItem("x");
    EXPECT_EQ(lp_plain->NewItem("x"), lp_x);
    EXPECT_EQ(lp_plain->GetItem("x"), lp_x);
    EXPECT_EQ((*lp_plain)["x"], lp_x);
    EXPECT_EQ(lp_plain->HasItem("x").Get(), lp_x);

    Item* lp_created = lp_auto->GetItem("y");
    ASSERT_NE(lp_created, nullptr);
    EXPECT_EQ(lp_auto->GetItem("y"), lp_created);
    EXPECT_EQ(lp_created->AsString(), "y");
    // One notification per created item, none for a reused one.
    EXPECT_EQ(l_log.m_lines, (std::vector<std::string> {"type added plain", "type added auto"}));
}

TEST_F(StoreTest, ItemAddedNotifiesTypeThenStore)
{
    Type* lp_type = Null("thing");
    EventLog l_log;
    l_log.WatchStore();
    l_log.WatchType(lp_type);
    lp_type->NewItem();
    EXPECT_EQ(l_log.m_lines, (std::vector<std::string> {"type added thing", "store added thing"}));
}

// The first GetGlobalNullItem call creates an item (count 1); after a second NewItem the test
// expects the lower of the two addresses, compared with std::less because they are unrelated
// pointers.
TEST_F(StoreTest, NullItemsAndTheGlobalNullItem)
{
    Type* lp_type = Null("marker");
    Item* lp_first = lp_type->GetGlobalNullItem();
    EXPECT_EQ(lp_type->GetItemCount(), 1u);
    EXPECT_EQ(lp_type->GetGlobalNullItem(), lp_first);
    Item* lp_second = lp_type->NewItem();
    EXPECT_NE(lp_second, lp_first);
    EXPECT_EQ(lp_type->GetItemCount(), 2u);
    EXPECT_EQ(lp_type->GetGlobalNullItem(), std::min(lp_first, lp_second, std::less<Item*>()));
    EXPECT_EQ(lp_first->AsString(), "");
}

// One RelateToType call, Many-to-One with owns true, must show up mirrored on the other type: the
// multiplicities swap and owns becomes ownedBy.
TEST_F(StoreTest, RelationsAreRecordedOnBothSides)
{
    Type* lp_global = Valued("global");
    Type* lp_value = Valued("global_value");
    lp_global->RelateToType(lp_value, Many, One, true);
    RelationInfo l_here = lp_global->GetRelation(lp_value);
    RelationInfo l_there = lp_value->GetRelation(lp_global);
    EXPECT_EQ(l_here.m_typeFrom, Many);
    EXPECT_EQ(l_here.m_typeTo, One);
    EXPECT_TRUE(l_here.m_owns);
    EXPECT_FALSE(l_here.m_ownedBy);
    EXPECT_EQ(l_there.m_typeFrom, One);
    EXPECT_EQ(l_there.m_typeTo, Many);
    EXPECT_FALSE(l_there.m_owns);
    EXPECT_TRUE(l_there.m_ownedBy);
    std::map<Type*, RelationInfo> l_related;
    lp_value->GetRelatedTypes(l_related);
    ASSERT_EQ(l_related.size(), 1u);
    EXPECT_EQ(l_related.begin()->first, lp_global);
    EXPECT_FALSE(lp_global->IsRelated(lp_global));
}

// Leading spaces are skipped, digits stop at the first non-digit ("12abc" gives 12), a plus sign
// is accepted, and AsInt64 keeps a value beyond 32 bits.
TEST_F(StoreTest, NumbersReadAsStreamExtractionDoes)
{
    Type* lp_type = Valued("number");
    struct Case
    {
        const char* mp_text;
        long long m_int64;
    };
    const Case l_cases[] = {
        {"42", 42},
        {"-7", -7},
        {"  15", 15},
        {"12abc", 12},
        {"+3", 3},
        {"0", 0},
        {"9000000000", 9000000000LL},
    };
    for (const Case& l_case : l_cases) {
        EXPECT_EQ(lp_type->NewItem(l_case.mp_text)->AsInt64(), l_case.m_int64) << l_case.mp_text;
    }
    // Boundary values: UINT_MAX through AsUInt, INT_MAX and INT_MIN through AsInt.
    EXPECT_EQ(lp_type->NewItem("-7")->AsInt(), -7);
    EXPECT_EQ(lp_type->NewItem("4294967295")->AsUInt(), UINT_MAX);
    EXPECT_EQ(lp_type->NewItem("2147483647")->AsInt(), INT_MAX);
    EXPECT_EQ(lp_type->NewItem("-2147483648")->AsInt(), INT_MIN);
}

TEST_F(StoreTest, ObjectAddressesComeBackWhole)
{
    Type* lp_type = Valued("socket");
    int l_object = 0;
    Item* lp_item = lp_type->NewItem(&l_object);
    EXPECT_EQ(lp_item->AsPointer<int>(), &l_object);
    EXPECT_EQ(ItemPtr(lp_item).AsPointer<int>(), &l_object);
    // A 64-bit address keeps its high half.
    auto* lp_high = reinterpret_cast<int*>(quintptr(0x7FFF00000010ULL));
    EXPECT_EQ(lp_type->NewItem(lp_high)->AsPointer<int>(), lp_high);
}

// g returns every item of a type; i returns only the item with that value, or an empty set when
// none matches.
TEST_F(StoreTest, GlobalAccessors)
{
    Type* lp_type = Valued("word");
    Item* lp_a = lp_type->NewItem("a");
    Item* lp_b = lp_type->NewItem("b");
    EXPECT_EQ(g("word"), (ItemSet {lp_a, lp_b}));
    EXPECT_EQ(i("word", "a"), ItemSet {lp_a});
    EXPECT_TRUE(i("word", "zzz").empty());
    EXPECT_EQ(lp_type->GetItemCount(), 2u); // i() never creates
}

TEST_F(StoreTest, TypeRemoveRemovesItemsAndUnregisters)
{
    Type* lp_user = Valued("user");
    Type* lp_room = Valued("room");
    lp_user->RelateToType(lp_room, Many, Many, false);
    Item* lp_alice = lp_user->NewItem("alice");
    Item* lp_lobby = lp_room->NewItem("lobby");
    lp_alice->Connect(lp_lobby);

    struct Watcher : DataHandler
    {
        std::vector<std::string> m_seen;
        void OnTypeRemoved(Type* ip_type) { m_seen.push_back(ip_type->GetName()); }
    } l_watcher;
    d.m_typeRemoved.Add(
        l_watcher.Track(new EventHandler<Watcher, Type*>(&l_watcher, &Watcher::OnTypeRemoved)));
    EventLog l_log;
    l_log.WatchType(lp_room);

    // Removing user must notify d.m_typeRemoved once and disconnect lobby. Seen from room's side,
    // the disconnect line names lobby first and alice as partner.
    lp_user->Remove();
    EXPECT_EQ(l_watcher.m_seen, std::vector<std::string> {"user"});
    EXPECT_FALSE(d.HasType("user"));
    EXPECT_TRUE(lp_lobby->IsDisconnectedFromAll());
    EXPECT_EQ(l_log.m_lines, std::vector<std::string> {"type disconnected lobby,alice"});
    // The surviving type forgets the relation, so nothing points at the freed type.
    std::map<Type*, RelationInfo> l_related;
    lp_room->GetRelatedTypes(l_related);
    EXPECT_TRUE(l_related.empty());
}

TEST_F(StoreTest, GetTypesCopiesTheRegistryInNameOrder)
{
    Valued("b");
    Valued("a");
    Null("c");
    // The stale entry must vanish, so GetTypes replaces the map rather than merging into it;
    // std::map ordering yields a, b, c whatever the creation order.
    std::map<std::string, Type*> l_types {{"stale", nullptr}};
    d.GetTypes(l_types);
    std::vector<std::string> l_names;
    for (const auto& l_entry : l_types) {
        l_names.push_back(l_entry.first);
    }
    EXPECT_EQ(l_names, (std::vector<std::string> {"a", "b", "c"}));
}

TEST_F(StoreTest, GetItemsIntoASetAddsForValuedTypesAndReplacesForNullTypes)
{
    Type* lp_word = Valued("word");
    Type* lp_flag = Null("flag");
    Item* lp_a = lp_word->NewItem("a");
    Item* lp_flagItem = lp_flag->NewItem();
    Item* lp_other = lp_word->NewItem("other");

    // A valued type adds its items to the set and keeps the flag item already there, while a null
    // type replaces the set's contents, dropping "a".
    ItemSet l_valued {lp_flagItem};
    lp_word->GetItems(l_valued);
    EXPECT_EQ(l_valued, (ItemSet {lp_flagItem, lp_a, lp_other}));

    ItemSet l_null {lp_a};
    lp_flag->GetItems(l_null);
    EXPECT_EQ(l_null, ItemSet {lp_flagItem});
}

// 3000 values, every third removed (0, 3, …, 2997 is 1000 items) leaves 2000. HasItem must be null
// exactly for multiples of 3.
TEST_F(StoreTest, ItemsOfALargeTypeStayFindableThroughRemovals)
{
    Type* lp_word = Valued("word");
    for (int l_index = 0; l_index < 3000; ++l_index) {
        lp_word->NewItem(std::to_string(l_index));
    }
    for (int l_index = 0; l_index < 3000; l_index += 3) {
        lp_word->HasItem(std::to_string(l_index))->Remove();
    }
    EXPECT_EQ(lp_word->GetItemCount(), 2000u);
    EXPECT_EQ(g("word").size(), 2000u);
    for (int l_index = 0; l_index < 3000; ++l_index) {
        EXPECT_EQ(lp_word->HasItem(std::to_string(l_index)).IsNull(), l_index % 3 == 0) << l_index;
    }
    // Removal frees the value, so NewItem("3") makes a fresh item that reads back as the number 3.
    EXPECT_EQ(lp_word->NewItem("3")->AsInt(), 3) << "a removed value can be made again";
}
