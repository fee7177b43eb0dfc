/*
 * Tests InFunction, which records a name in the global set g_inFunctions while an instance lives
 * and removes it on Dispose or destruction. The set holds one entry per name, not one per
 * instance, so an inner marker of the same name ends the outer mark. The fixture empties the set
 * before and after each test, because it is shared global state that would otherwise carry marks
 * between tests.
 */
#include "stream/InFunction.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class InFunctionTest : public testing::Test
{
protected:
    void SetUp() override { g_inFunctions.clear(); }
    void TearDown() override { g_inFunctions.clear(); }
};

TEST_F(InFunctionTest, MarksTheNameForItsLifetime)
{
    EXPECT_FALSE(InFunction::IsInFunction("OnSocketReadyToRead"));
    {
        InFunction l_marker("OnSocketReadyToRead");
        EXPECT_TRUE(InFunction::IsInFunction("OnSocketReadyToRead"));
        EXPECT_FALSE(InFunction::IsInFunction("OnSocketClosed"));
        EXPECT_EQ(g_inFunctions, (std::set<std::string> {"OnSocketReadyToRead"}));
    }
    EXPECT_FALSE(InFunction::IsInFunction("OnSocketReadyToRead"));
    EXPECT_TRUE(g_inFunctions.empty());
}

TEST_F(InFunctionTest, DisposeEndsTheMarkOnceOnly)
{
    auto lp_first = std::make_unique<InFunction>("Reader");
    lp_first->Dispose();
    EXPECT_FALSE(InFunction::IsInFunction("Reader"));

    // A later marker of the same name is not cleared by the disposed one.
    InFunction l_second("Reader");
    // A disposed marker does nothing further. A second Dispose does not erase the entry l_second
    // added, and neither does its destructor below.
    lp_first->Dispose();
    EXPECT_TRUE(InFunction::IsInFunction("Reader"));
    lp_first.reset();
    EXPECT_TRUE(InFunction::IsInFunction("Reader"));
    l_second.Dispose();
    EXPECT_FALSE(InFunction::IsInFunction("Reader"));
}

TEST_F(InFunctionTest, NestedSameNameClearsTheOuterMarkToo)
{
    InFunction l_outer("Reader");
    {
        // The inner marker's destructor erases the single "Reader" entry, so the outer marker,
        // though still alive, no longer shows as marked.
        InFunction l_inner("Reader");
        EXPECT_TRUE(InFunction::IsInFunction("Reader"));
    }
    EXPECT_FALSE(InFunction::IsInFunction("Reader"));
}

TEST_F(InFunctionTest, DifferentNamesAreIndependent)
{
    InFunction l_outer("Outer");
    {
        InFunction l_inner("Inner");
        EXPECT_TRUE(InFunction::IsInFunction("Outer"));
        EXPECT_TRUE(InFunction::IsInFunction("Inner"));
    }
    EXPECT_TRUE(InFunction::IsInFunction("Outer"));
    EXPECT_FALSE(InFunction::IsInFunction("Inner"));
}

} // namespace
