/*
 * Checks that Value turns each integer width into decimal text, keeps embedded NUL bytes from
 * std::string and QByteArray, prints an ordinary pointer as its full-width address, and reads a
 * char pointer as text. Each case builds a Value and compares its Text() with the expected string.
 */
#include "store/Value.h"

#include <QByteArray>
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>

TEST(ValueTest, NumbersAreDecimalText)
{
    struct Case
    {
        Value m_value;
        const char* mp_text;
    };
    const Case l_cases[] = {
        {Value(-5), "-5"},
        {Value(0), "0"},
        {Value(UINT_MAX), "4294967295"},
        {Value(INT_MIN), "-2147483648"},
        {Value(static_cast<long long>(-9000000000LL)), "-9000000000"},
        {Value(static_cast<unsigned long long>(18446744073709551615ULL)), "18446744073709551615"},
        {Value("text"), "text"},
        {Value(std::string("a\0b", 3)), nullptr},
    };
    for (const Case& l_case : l_cases) {
        if (l_case.mp_text) {
            EXPECT_EQ(l_case.m_value.Text(), l_case.mp_text);
        }
    }
    EXPECT_EQ(Value(std::string("a\0b", 3)).Text().size(), 3u);
    EXPECT_EQ(Value(QByteArray("q\0r", 3)).Text(), std::string("q\0r", 3));
}

TEST(ValueTest, PointersKeepTheirFullWidth)
{
    // An address above 4 GiB must survive: a 32-bit read would hand back a different pointer.
    int* lp_high = reinterpret_cast<int*>(quintptr(0x7FFF12345678ULL));
    EXPECT_EQ(Value(lp_high).Text(), "140733498807928");
    int l_local = 0;
    // The expected text is built from the same address, so the check holds wherever the stack
    // happens to be.
    EXPECT_EQ(Value(&l_local).Text(), std::to_string(reinterpret_cast<quintptr>(&l_local)));
    EXPECT_EQ(ToString(lp_high), "140733498807928");
}

TEST(ValueTest, CharPointerIsTextNotAddress)
{
    char l_buffer[] = "abc";
    char* lp_text = l_buffer;
    EXPECT_EQ(Value(lp_text).Text(), "abc");
    // A null const char* gives empty text rather than the address zero.
    EXPECT_EQ(Value(static_cast<const char*>(nullptr)).Text(), "");
}
