/*
 * Tests rcptr, a reference-counted pointer. Copies and assignments share one object and its count,
 * the last holder deletes the object, a null rcptr reports a count of 0, and dereferencing a null
 * one asserts. Tracked raises and lowers a counter owned by the test, so the number of live
 * objects shows when a deletion happens.
 */
#include "stream/rcptr.h"

#include <gtest/gtest.h>

namespace {

struct Tracked
{
    explicit Tracked(int& io_liveCount)
        : m_liveCount(io_liveCount)
    {
        ++m_liveCount;
    }
    ~Tracked() { --m_liveCount; }
    int& m_liveCount;
    int m_value = 7;
};

TEST(MemStreamRcptrTest, LastCopyDeletesTheObject)
{
    int l_live = 0;
    {
        rcptr<Tracked> l_first(new Tracked(l_live));
        EXPECT_EQ(l_first.GetReferenceCount(), 1);
        {
            rcptr<Tracked> l_second(l_first);
            rcptr<Tracked> l_third;
            l_third = l_second;
            EXPECT_EQ(l_first.GetReferenceCount(), 3);
            EXPECT_EQ(l_third.Get(), l_first.Get());
            EXPECT_EQ(l_live, 1);
        }
        EXPECT_EQ(l_first.GetReferenceCount(), 1);
        EXPECT_EQ(l_live, 1);
        EXPECT_EQ(l_first->m_value, 7);
    }
    EXPECT_EQ(l_live, 0);
}

TEST(MemStreamRcptrTest, AssignmentReleasesTheOldObjectAndSurvivesSelfAssignment)
{
    int l_live = 0;
    rcptr<Tracked> l_a(new Tracked(l_live));
    rcptr<Tracked> l_b(new Tracked(l_live));
    EXPECT_EQ(l_live, 2);
    // l_a held the only reference to its object, so that object is deleted (2 live becomes 1), and
    // l_b's object now has two holders.
    l_a = l_b;
    EXPECT_EQ(l_live, 1);
    EXPECT_EQ(l_b.GetReferenceCount(), 2);

    rcptr<Tracked>& l_alias = l_a;
    // Assigning a pointer to itself must keep the object: the count stays 2 and the object stays
    // alive.
    l_a = l_alias;
    EXPECT_EQ(l_live, 1);
    EXPECT_EQ(l_a.GetReferenceCount(), 2);
    EXPECT_EQ((*l_a).m_value, 7);
}

TEST(MemStreamRcptrTest, NullPointerHasNoCount)
{
    rcptr<Tracked> l_null;
    rcptr<Tracked> l_copy(l_null);
    EXPECT_FALSE(l_copy);
    EXPECT_EQ(l_copy.Get(), nullptr);
    EXPECT_EQ(l_copy.GetReferenceCount(), 0);
}

TEST(MemStreamRcptrDeathTest, DereferencingNullAsserts)
{
    rcptr<int> l_null;
    // Both operator* and operator-> check for null before use.
    EXPECT_DEATH(*l_null = 1, "rcptr\\.h.*mp_object != 0");
    rcptr<Tracked> l_nullTracked;
    EXPECT_DEATH(l_nullTracked->m_value = 1, "rcptr\\.h.*mp_object != 0");
}

} // namespace
