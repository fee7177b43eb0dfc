// The set container itself: checked against std::set through sizes that cross every change of
// representation (inline, array, chunks) in both directions.
#include "store/ItemSet.h"

#include <QtGlobal>

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

// The addresses 0x1000 + 16 * index are distinct and ascending, so the vector's order is also
// std::set's order.
std::vector<Item*> FakeItems(std::size_t i_count)
{
    // Only addresses are compared; nothing is dereferenced.
    std::vector<Item*> l_items;
    for (std::size_t l_index = 0; l_index < i_count; ++l_index) {
        l_items.push_back(reinterpret_cast<Item*>(quintptr(0x1000 + 16 * l_index)));
    }
    return l_items;
}

// Checks size, the full walk in ascending pointer order, empty and front against the reference.
void ExpectSame(const ItemSet& i_set, const std::set<Item*>& i_reference)
{
    ASSERT_EQ(i_set.size(), i_reference.size());
    std::vector<Item*> l_walked(i_set.begin(), i_set.end());
    std::vector<Item*> l_expected(i_reference.begin(), i_reference.end());
    ASSERT_EQ(l_walked, l_expected);
    ASSERT_EQ(i_set.empty(), i_reference.empty());
    if (!i_reference.empty()) {
        ASSERT_EQ(i_set.front(), *i_reference.begin());
    }
}

} // namespace

TEST(ItemSetContainerTest, RandomOperationsMatchStdSet)
{
    std::vector<Item*> l_pool = FakeItems(3000);
    std::mt19937 l_random(7);
    ItemSet l_set;
    std::set<Item*> l_reference;
    // Grow past the array and chunk limits, shrink back to empty, then grow again.
    for (int l_phase = 0; l_phase < 3; ++l_phase) {
        // Phase 0 inserts 80% of the time, phase 1 20% and phase 2 80% again, so the size grows,
        // shrinks and grows.
        int l_insertPercent = l_phase == 1 ? 20 : 80;
        for (int l_step = 0; l_step < 20000; ++l_step) {
            Item* lp_item = l_pool[l_random() % l_pool.size()];
            // For example, a draw of 57 is below 80 and inserts in phases 0 and 2, but erases in
            // phase 1.
            bool l_insert = static_cast<int>(l_random() % 100) < l_insertPercent;
            if (l_insert) {
                // Insert must report a new member the same way std::set does; inserting a
                // duplicate returns false.
                bool l_inserted = l_set.insert(lp_item).second;
                ASSERT_EQ(l_inserted, l_reference.insert(lp_item).second);
            } else {
                ASSERT_EQ(l_set.erase(lp_item), l_reference.erase(lp_item));
            }
            ASSERT_EQ(l_set.contains(lp_item), l_reference.count(lp_item) > 0);
            ASSERT_EQ(l_set.size(), l_reference.size());
            // Every 997th step, including step 0, also checks a full walk and a copy; doing this
            // at every step would make the test slow.
            if (l_step % 997 == 0) {
                ExpectSame(l_set, l_reference);
                ItemSet l_copy = l_set;
                ExpectSame(l_copy, l_reference);
                ASSERT_TRUE(l_copy == l_set);
            }
        }
        ExpectSame(l_set, l_reference);
    }
}

TEST(ItemSetContainerTest, AscendingAndDescendingFills)
{
    // Counts just below, at and above 256 and 512, plus 0, 1 and 2, each filled both ascending and
    // descending.
    for (std::size_t l_count : {0u, 1u, 2u, 255u, 256u, 257u, 512u, 513u, 2000u}) {
        std::vector<Item*> l_items = FakeItems(l_count);
        ItemSet l_up;
        ItemSet l_down;
        for (std::size_t l_index = 0; l_index < l_count; ++l_index) {
            l_up.insert(l_items[l_index]);
            l_down.insert(l_items[l_count - 1 - l_index]);
        }
        std::set<Item*> l_reference(l_items.begin(), l_items.end());
        ExpectSame(l_up, l_reference);
        ExpectSame(l_down, l_reference);
        // Erase from the front, as removing a type's items in identity order does.
        for (Item* lp_item : l_items) {
            // Each erase must find its member, since every item was inserted.
            ASSERT_EQ(l_up.erase(lp_item), 1u);
            l_reference.erase(lp_item);
            ASSERT_EQ(l_up.size(), l_reference.size());
        }
        EXPECT_TRUE(l_up.empty());
        // An emptied set must have begin equal to end, so a loop over it does nothing.
        EXPECT_TRUE(l_up.begin() == l_up.end());
    }
}

TEST(ItemSetContainerTest, FindAndEraseByIterator)
{
    std::vector<Item*> l_items = FakeItems(1500);
    ItemSet l_set;
    l_set.insert(l_items.begin(), l_items.end());
    ASSERT_EQ(l_set.size(), 1500u);
    EXPECT_TRUE(l_set.find(l_items[700]) != l_set.end());
    EXPECT_EQ(*l_set.find(l_items[700]), l_items[700]);
    // Address 8 lies below the 0x1000 base and is never in the pool.
    EXPECT_TRUE(l_set.find(reinterpret_cast<Item*>(quintptr(8))) == l_set.end());
    // Erase every other member while walking.
    std::size_t l_index = 0;
    for (auto l_iterator = l_set.begin(); l_iterator != l_set.end(); ++l_index) {
        // erase(iterator) returns the next position. Walking in ascending order erases positions
        // 0, 2, 4 and so on, which leaves the items with odd indexes.
        l_iterator = (l_index % 2 == 0) ? l_set.erase(l_iterator) : std::next(l_iterator);
    }
    EXPECT_EQ(l_set.size(), 750u);
    for (std::size_t l_member = 0; l_member < l_items.size(); ++l_member) {
        EXPECT_EQ(l_set.contains(l_items[l_member]), l_member % 2 == 1) << l_member;
    }
}

TEST(ItemSetContainerTest, BulkInsertMergesAndCopiesAreIndependent)
{
    std::vector<Item*> l_items = FakeItems(1000);
    ItemSet l_set {l_items[5], l_items[900]};
    std::vector<Item*> l_batch(l_items.rbegin(), l_items.rend());
    // The batch is in descending order and repeats item 5, which the set already holds; the size
    // must still come to 1000.
    l_batch.push_back(l_items[5]); // duplicates collapse
    l_set.insert(l_batch.begin(), l_batch.end());
    EXPECT_EQ(l_set.size(), 1000u);
    ItemSet l_copy = l_set;
    l_copy.erase(l_items[0]);
    EXPECT_EQ(l_set.size(), 1000u);
    EXPECT_EQ(l_copy.size(), 999u);
    ItemSet l_moved = std::move(l_copy);
    EXPECT_EQ(l_moved.size(), 999u);
    // The moved-from set must be left empty.
    EXPECT_TRUE(l_copy.empty());
}
