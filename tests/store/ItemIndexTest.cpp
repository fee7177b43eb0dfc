// The two containers behind every item and valued type: an item's partners by type, and a
// type's items by value.
#include "StoreFixture.h"

#include "store/PartnerMap.h"
#include "store/ValueIndex.h"

#include <map>
#include <random>
#include <set>

namespace {

using ValueIndexTest = StoreTest;
using PartnerMapTest = StoreTest;

} // namespace

// A std::set records which items should be in the ValueIndex, and after each phase Find is asked
// for all 4000 values, so a lookup lost or left behind by growth, collisions, erasure or shrinking
// fails with the phase named.
TEST_F(ValueIndexTest, AgreesWithASetThroughGrowthCollisionsErasesAndShrinking)
{
    // Items of a valued type, indexed a second time by a table of the test's own.
    Type* lp_type = Valued("word", false, true);
    // Values run from w0 to w3999, one per item, so each Find has exactly one right answer.
    std::vector<Item*> l_items;
    for (int l_value = 0; l_value < 4000; ++l_value) {
        l_items.push_back(lp_type->GetItem("w" + std::to_string(l_value)));
    }
    ValueIndex l_index;
    std::set<Item*> l_listed;
    // The fixed seed makes the churn the same on every run, so a failure reproduces.
    std::mt19937 l_random(7);
    auto l_check = [&](const char* ip_phase) {
        ASSERT_EQ(l_index.Size(), l_listed.size()) << ip_phase;
        for (Item* lp_item : l_items) {
            // The expected answer is the item itself if it is listed, otherwise nullptr.
            Item* lp_expected = l_listed.count(lp_item) ? lp_item : nullptr;
            ASSERT_EQ(l_index.Find(lp_item->GetValue()), lp_expected)
                << ip_phase << " " << lp_item->GetValue();
        }
        EXPECT_EQ(l_index.Find("absent"), nullptr);
    };
    // Grow to every item, erase and insert at random (runs wrap round the table's end), then
    // erase nearly all.
    for (Item* lp_item : l_items) {
        l_index.Insert(lp_item);
        l_listed.insert(lp_item);
    }
    l_check("filled");
    const std::size_t l_fullCapacity = l_index.Capacity();
    // At most three-quarters full: with 4000 items, 16000 <= 3 * capacity needs a capacity of at
    // least 5334.
    EXPECT_LE(l_index.Size() * 4, l_fullCapacity * 3);
    for (int l_step = 0; l_step < 20000; ++l_step) {
        // Each step toggles one random item, erasing it if listed and inserting it if not, so the
        // size drifts instead of only growing.
        Item* lp_item = l_items[l_random() % l_items.size()];
        if (l_listed.count(lp_item)) {
            l_index.Erase(lp_item);
            l_listed.erase(lp_item);
        } else {
            l_index.Insert(lp_item);
            l_listed.insert(lp_item);
        }
    }
    l_check("churned");
    for (Item* lp_item : l_items) {
        // Stopping at 10 keeps some members to find after the table has shrunk.
        if (l_listed.size() <= 10) {
            break;
        }
        if (l_listed.erase(lp_item)) {
            l_index.Erase(lp_item);
        }
    }
    l_check("emptied");
    EXPECT_LE(l_index.Capacity(), 128u) << "memory goes back when the values go";
    // The front item is the first one the loop above visits, so it is already out; Erase of an
    // absent value must leave Size and every lookup as they were.
    l_index.Erase(l_items.front()); // not listed: nothing happens
    l_check("erased twice");
}

// Each round creates the even values again and removes them, while the odd values survive. GetItem
// on an odd value that is already present must not add a second item, which the count of 1500
// checks.
TEST_F(ValueIndexTest, ATypeFindsEveryValueAfterManyItemsCameAndWent)
{
    Type* lp_type = Valued("name", false, true);
    for (int l_round = 0; l_round < 3; ++l_round) {
        for (int l_value = 0; l_value < 3000; ++l_value) {
            lp_type->GetItem(std::to_string(l_value));
        }
        for (int l_value = 0; l_value < 3000; l_value += 2) {
            lp_type->HasItem(std::to_string(l_value))->Remove();
        }
    }
    for (int l_value = 0; l_value < 3000; ++l_value) {
        // IsNull is true exactly for the even values, which were removed in the last round.
        EXPECT_EQ(lp_type->HasItem(std::to_string(l_value)).IsNull(), l_value % 2 == 0) << l_value;
    }
    EXPECT_EQ(lp_type->GetItemCount(), 1500u);
}

// Iteration must match a std::map keyed by Type*, which is ordered by pointer value, whatever
// order the entries were inserted in.
TEST_F(PartnerMapTest, EntriesStayInTypeOrderAndKeepTheirSetsWhenOthersComeAndGo)
{
    std::vector<Type*> l_types;
    for (const char* lp_name : {"a", "b", "c", "d", "e", "f", "g"}) {
        l_types.push_back(Valued(lp_name, false, true));
    }
    std::map<Type*, std::set<Item*>> l_expected;
    PartnerMap l_map;
    // Inserted in an order unlike the types' addresses; each set gets members of its type.
    for (std::size_t l_index : {4u, 0u, 6u, 2u, 1u, 5u, 3u}) {
        Type* lp_type = l_types[l_index];
        // The type at index i gets i + 1 members, so type g ends with 7, as checked on the copy.
        for (int l_member = 0; l_member < int(l_index) + 1; ++l_member) {
            Item* lp_item = lp_type->GetItem(std::to_string(l_member));
            l_map[lp_type].insert(lp_item);
            l_expected[lp_type].insert(lp_item);
        }
    }
    auto l_check = [&](const char* ip_phase) {
        ASSERT_EQ(l_map.size(), l_expected.size()) << ip_phase;
        auto l_expectedEntry = l_expected.begin();
        for (const auto& l_entry : l_map) {
            EXPECT_EQ(l_entry.first, l_expectedEntry->first) << ip_phase;
            // Both sides are turned into std::set so that only membership is compared.
            EXPECT_EQ(std::set<Item*>(l_entry.second.begin(), l_entry.second.end()),
                l_expectedEntry->second)
                << ip_phase;
            ++l_expectedEntry;
        }
        for (Type* lp_type : l_types) {
            EXPECT_EQ(l_map.count(lp_type), l_expected.count(lp_type)) << ip_phase;
        }
    };
    l_check("filled");

    // The copy is taken before the erasures and must still hold all 7 entries afterwards.
    PartnerMap l_copy = l_map;
    l_map.erase(l_map.find(l_types[3]));
    l_expected.erase(l_types[3]);
    // begin is the entry with the lowest Type address, the same one l_expected.begin() removes.
    l_map.erase(l_map.begin());
    l_expected.erase(l_expected.begin());
    l_check("two erased");
    EXPECT_EQ(l_copy.size(), 7u) << "a copy is its own";
    EXPECT_EQ(l_copy.find(l_types[6])->second.size(), 7u);

    while (!l_map.empty()) {
        // end() - 1 needs an iterator that supports subtraction; entries are removed from the back
        // one by one.
        l_map.erase(l_map.end() - 1);
    }
    l_expected.clear();
    l_check("emptied");
    EXPECT_EQ(l_map.find(l_types[0]), l_map.end());
    // operator[] must create an entry again in a map that has been emptied.
    l_map[l_types[2]].insert(l_types[2]->GetItem("again"));
    EXPECT_EQ(l_map.size(), 1u);
}
