/*
 * Pins down the generic Write and Read overloads for scalars, strings, pairs and standard
 * containers. A parameterised table fixes the exact little-endian bytes each type writes. Round
 * trips check that reading consumes exactly what was written, and failure tests show how far a
 * failing read advances the MemStream. String lengths and container counts above 131072 are
 * rejected after only the four-byte length is consumed, and container reads discard what the
 * target held before.
 */
#include "StreamTestHelpers.h"

#include "stream/MemStream.h"
#include "stream/StreamOps.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Detection idiom: the partial specialisation below is chosen only when a call to Write with an
// OutputStream and a const T resolves. Otherwise this false primary is used.
template <typename T, typename = void> struct IsWritable : std::false_type
{ };

template <typename T>
struct IsWritable<T,
    std::void_t<decltype(Write(std::declval<OutputStream&>(), std::declval<const T&>()))>>
    : std::true_type
{ };

// A text literal must not quietly turn into a bool on the wire.
static_assert(!IsWritable<const char*>::value, "text literals must not be writable");
// These two guard the opposite side, so the check above cannot pass merely because the trait is
// always false.
static_assert(IsWritable<std::string>::value, "strings must be writable");
static_assert(IsWritable<std::map<int, std::string>>::value, "maps must be writable");

// One layout case: a printable name, a writer bound to a value, and the exact bytes it must
// produce.
struct LayoutCase
{
    const char* m_name;
    std::function<bool(MemStream&)> m_write;
    Bytes m_expected;
};

// Lets gtest print a case by its name rather than dumping its raw bytes.
void PrintTo(const LayoutCase& i_case, std::ostream* op_out)
{
    *op_out << i_case.m_name;
}

class StreamOpsLayoutTest : public testing::TestWithParam<LayoutCase>
{ };

TEST_P(StreamOpsLayoutTest, WritesTheExactBytes)
{
    MemStream l_stream;
    EXPECT_TRUE(GetParam().m_write(l_stream));
    EXPECT_EQ(PendingBytes(l_stream), GetParam().m_expected);
}

// The lambda copies the value, so each table entry owns what it writes and refers to no temporary
// later.
template <typename T> std::function<bool(MemStream&)> Writer(T i_value)
{
    return [i_value](MemStream& i_stream) { return Write(i_stream, i_value); };
}

// Expected encodings: bool and char take one byte, int and unsigned take four, and long long takes
// eight, all little-endian two's complement. Strings and containers lead with a four-byte count.
// Sets and maps write in sorted key order whatever the initializer order, so {"b","a"} comes out
// as "a" then "b".
const LayoutCase LayoutCases[] = {
    {"BoolTrue", Writer(true), {0x01}},
    {"BoolFalse", Writer(false), {0x00}},
    {"Char", Writer('A'), {0x41}},
    {"UnsignedChar", Writer(static_cast<unsigned char>(0xFE)), {0xFE}},
    {"IntOne", Writer(1), {0x01, 0x00, 0x00, 0x00}},
    {"IntMinusOne", Writer(-1), {0xFF, 0xFF, 0xFF, 0xFF}},
    {"IntMin", Writer(INT_MIN), {0x00, 0x00, 0x00, 0x80}},
    {"Unsigned", Writer(0x12345678u), {0x78, 0x56, 0x34, 0x12}},
    {"LongLongOne", Writer(1LL), {0x01, 0, 0, 0, 0, 0, 0, 0}},
    {"LongLongMinusTwo", Writer(-2LL), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"UnsignedLongLong", Writer(0x0102030405060708ULL),
        {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {"String", Writer(std::string("abc")), {0x03, 0, 0, 0, 'a', 'b', 'c'}},
    {"EmptyString", Writer(std::string()), {0, 0, 0, 0}},
    {"StringWithZero", Writer(std::string("a\0b", 3)), {0x03, 0, 0, 0, 'a', 0, 'b'}},
    {"Pair", Writer(std::make_pair(1u, -1)), {0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"VectorOfInt", Writer(std::vector<int> {1, 0x0203}),
        {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x03, 0x02, 0, 0}},
    {"ListOfString", Writer(std::list<std::string> {"b", "a"}),
        {0x02, 0, 0, 0, 0x01, 0, 0, 0, 'b', 0x01, 0, 0, 0, 'a'}},
    {"SetOfStringInOrder", Writer(std::set<std::string> {"b", "a"}),
        {0x02, 0, 0, 0, 0x01, 0, 0, 0, 'a', 0x01, 0, 0, 0, 'b'}},
    {"MapInKeyOrder", Writer(std::map<int, std::string> {{2, "x"}, {1, "y"}}),
        {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 'y', 0x02, 0, 0, 0, 0x01, 0, 0, 0, 'x'}},
    {"EmptyVector", Writer(std::vector<int>()), {0, 0, 0, 0}},
};

// The name lambda reuses m_name, so each case appears as its own named test.
INSTANTIATE_TEST_SUITE_P(StreamOpsEncodings, StreamOpsLayoutTest, testing::ValuesIn(LayoutCases),
    [](const testing::TestParamInfo<LayoutCase>& i_info) { return i_info.param.m_name; });

// Besides equality, the read index must reach exactly the write index, so reading consumes neither
// more nor fewer bytes than writing produced.
template <typename T> void ExpectRoundTrip(const T& i_value)
{
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, i_value));
    const int l_size = l_stream.GetWriteIndex();
    // Value-initialised so that scalars start at zero and containers start empty.
    T l_read {};
    ASSERT_TRUE(Read(l_stream, l_read));
    EXPECT_EQ(l_read, i_value);
    EXPECT_EQ(l_stream.GetReadIndex(), l_size);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);
}

TEST(StreamOpsTest, ScalarsRoundTripAtTheirLimits)
{
    for (int l_value : {0, 1, -1, INT_MIN, INT_MAX, 0x01020304})
        ExpectRoundTrip(l_value);
    for (unsigned int l_value : {0u, 1u, 0x80000000u, UINT_MAX})
        ExpectRoundTrip(l_value);
    for (long long l_value : {0LL, -1LL, LLONG_MIN, LLONG_MAX, 0x100000000LL})
        ExpectRoundTrip(l_value);
    for (unsigned long long l_value : {0ULL, ULLONG_MAX, 0x8000000000000001ULL})
        ExpectRoundTrip(l_value);
    // '\xFF' and 0xFF check that the top bit survives in both the signed and unsigned char forms.
    for (char l_value : {'\0', 'z', '\xFF'})
        ExpectRoundTrip(l_value);
    for (unsigned char l_value : {0, 0x7F, 0xFF})
        ExpectRoundTrip(static_cast<unsigned char>(l_value));
    ExpectRoundTrip(true);
    ExpectRoundTrip(false);
}

TEST(StreamOpsTest, ContainersRoundTrip)
{
    ExpectRoundTrip(std::string("hello \xC3\xA9"));
    ExpectRoundTrip(std::list<int> {5, -5, INT_MAX});
    ExpectRoundTrip(std::vector<std::string> {"", "a", std::string(300, 'q')});
    ExpectRoundTrip(std::set<std::string> {"z", "a", "m"});
    ExpectRoundTrip(std::make_pair(4000000000u, INT_MIN));
    ExpectRoundTrip(std::map<int, std::string> {{-3, "minus"}, {0, ""}, {9, "nine"}});
    ExpectRoundTrip(std::map<std::string, std::list<std::pair<unsigned int, int>>> {
        {"k", {{1u, 2}, {3u, -4}}}, {"empty", {}}});
}

TEST(StreamOpsTest, ReadsLittleEndianBytes)
{
    // Thirteen bytes: a 32-bit word 0x12345678, a 64-bit value whose top byte 0x81 makes it
    // negative, and a bool byte of 2.
    MemStream l_stream
        = StreamOf({0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81, 0x02});
    unsigned int l_word = 0;
    long long l_wide = 0;
    bool l_flag = false;
    ASSERT_TRUE(Read(l_stream, l_word));
    ASSERT_TRUE(Read(l_stream, l_wide));
    ASSERT_TRUE(Read(l_stream, l_flag));
    EXPECT_EQ(l_word, 0x12345678u);
    EXPECT_EQ(static_cast<unsigned long long>(l_wide), 0x8102030405060708ULL);
    EXPECT_LT(l_wide, 0);
    // Any non-zero byte is true.
    EXPECT_TRUE(l_flag);
}

TEST(StreamOpsTest, ShortScalarReadsFailWithoutConsuming)
{
    // Three bytes cannot form an int, so the read fails and the index stays at 0 with nothing
    // consumed.
    MemStream l_three = StreamOf({1, 2, 3});
    int l_int = 0;
    EXPECT_FALSE(Read(l_three, l_int));
    EXPECT_EQ(l_three.GetReadIndex(), 0);

    // Seven bytes fall one short of a 64-bit value, with the same result.
    MemStream l_seven = StreamOf({1, 2, 3, 4, 5, 6, 7});
    unsigned long long l_wide = 0;
    EXPECT_FALSE(Read(l_seven, l_wide));
    EXPECT_EQ(l_seven.GetReadIndex(), 0);

    MemStream l_empty;
    bool l_flag = false;
    char l_char = 0;
    // On an empty stream even the one-byte reads fail.
    EXPECT_FALSE(Read(l_empty, l_flag));
    EXPECT_FALSE(Read(l_empty, l_char));
}

// Builds a four-byte stated length followed by i_actualBytes 'x' bytes, so the length and the
// content can disagree.
MemStream StringStream(unsigned int i_statedLength, std::size_t i_actualBytes)
{
    MemStream l_stream;
    AppendBytes(l_stream, LittleEndian32(i_statedLength));
    AppendBytes(l_stream, Bytes(i_actualBytes, 'x'));
    return l_stream;
}

TEST(StreamOpsTest, StringAtTheLengthLimitIsRead)
{
    // Exactly 131072 is the largest length accepted.
    MemStream l_stream = StringStream(131072, 131072);
    std::string l_text;
    ASSERT_TRUE(Read(l_stream, l_text));
    EXPECT_EQ(l_text, std::string(131072, 'x'));
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);
}

TEST(StreamOpsTest, StringOverTheLimitFailsAfterConsumingOnlyTheLength)
{
    MemStream l_stream = StringStream(131073, 131073);
    std::string l_text;
    EXPECT_FALSE(Read(l_stream, l_text));
    // Only the four length bytes are consumed, and the 131073 body bytes stay pending.
    EXPECT_EQ(l_stream.GetReadIndex(), 4);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 131073);

    // 0xFFFFFFFF with only four body bytes is rejected by the limit before any body is read.
    MemStream l_huge = StringStream(0xFFFFFFFFu, 4);
    EXPECT_FALSE(Read(l_huge, l_text));
    EXPECT_EQ(l_huge.GetReadIndex(), 4);
}

TEST(StreamOpsTest, TruncatedStringFailsAfterTheLength)
{
    // Length 5 with 3 bytes present: the read fails after the length and leaves those 3 bytes
    // pending.
    MemStream l_stream = StringStream(5, 3);
    std::string l_text;
    EXPECT_FALSE(Read(l_stream, l_text));
    EXPECT_EQ(l_stream.GetReadIndex(), 4);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 3);
}

TEST(StreamOpsTest, StringIsCutAtAZeroAndTheNextFieldFollowsTheWholeLength)
{
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, std::string("ab\0cd", 5)));
    ASSERT_TRUE(Write(l_stream, 7));
    ASSERT_TRUE(Write(l_stream, std::string("\0", 1)));
    ASSERT_TRUE(Write(l_stream, std::string("next")));

    std::string l_text;
    int l_number = 0;
    // Only "ab" is kept, yet 7 is read next, so the reader skipped all five stated bytes.
    ASSERT_TRUE(Read(l_stream, l_text));
    EXPECT_EQ(l_text, "ab");
    ASSERT_TRUE(Read(l_stream, l_number));
    EXPECT_EQ(l_number, 7);
    // A one-byte string holding a zero reads back as empty.
    ASSERT_TRUE(Read(l_stream, l_text));
    EXPECT_EQ(l_text, "");
    ASSERT_TRUE(Read(l_stream, l_text));
    EXPECT_EQ(l_text, "next");
}

// Each reader gets a stream and reports (success, resulting element count).
struct ContainerReader
{
    const char* m_name;
    std::function<std::pair<bool, std::size_t>(MemStream&)> m_read;
};

void PrintTo(const ContainerReader& i_case, std::ostream* op_out)
{
    *op_out << i_case.m_name;
}

// Each run copies i_prefilled into a fresh target, so every read starts on a non-empty container
// and the reported size shows what the read left.
template <typename Container> ContainerReader MakeReader(const char* i_name, Container i_prefilled)
{
    return {i_name, [i_prefilled](MemStream& i_stream) {
                Container l_target = i_prefilled;
                const bool l_ok = Read(i_stream, l_target);
                return std::make_pair(l_ok, l_target.size());
            }};
}

// Every target begins non-empty, covering lists, vectors, sets, maps and a list of pairs.
const ContainerReader ContainerReaders[] = {
    MakeReader("ListOfInt", std::list<int> {1, 2}),
    MakeReader("VectorOfString", std::vector<std::string> {"x"}),
    MakeReader("ListOfString", std::list<std::string> {"x", "y"}),
    MakeReader("SetOfString", std::set<std::string> {"x"}),
    MakeReader("MapIntToString", std::map<int, std::string> {{1, "x"}}),
    MakeReader("ListOfPair", std::list<std::pair<unsigned int, int>> {{1u, 1}}),
};

class StreamOpsContainerTest : public testing::TestWithParam<ContainerReader>
{ };

// Count 0 succeeds, consumes the four bytes and leaves the target empty.
TEST_P(StreamOpsContainerTest, ZeroCountClearsTheTarget)
{
    MemStream l_stream = StreamOf(LittleEndian32(0));
    const auto l_result = GetParam().m_read(l_stream);
    EXPECT_TRUE(l_result.first);
    EXPECT_EQ(l_result.second, 0u);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);
}

// Count 131073 fails after reading only the count, and the target ends empty even though 64 more
// bytes were available.
TEST_P(StreamOpsContainerTest, CountAboveTheLimitFails)
{
    MemStream l_stream = StreamOf(Concat({LittleEndian32(131073), Bytes(64, 0)}));
    const auto l_result = GetParam().m_read(l_stream);
    EXPECT_FALSE(l_result.first);
    EXPECT_EQ(l_result.second, 0u);
    EXPECT_EQ(l_stream.GetReadIndex(), 4);
}

TEST_P(StreamOpsContainerTest, MissingCountFails)
{
    // Two bytes cannot supply the four-byte count.
    MemStream l_stream = StreamOf({1, 0});
    EXPECT_FALSE(GetParam().m_read(l_stream).first);
}

INSTANTIATE_TEST_SUITE_P(StreamOpsReaders, StreamOpsContainerTest,
    testing::ValuesIn(ContainerReaders),
    [](const testing::TestParamInfo<ContainerReader>& i_info) { return i_info.param.m_name; });

TEST(StreamOpsTest, CountAtTheLimitIsRead)
{
    // 131072 one-byte elements are read, so the count limit is inclusive.
    MemStream l_stream = StreamOf(Concat({LittleEndian32(131072), Bytes(131072, 'c')}));
    std::vector<char> l_chars;
    ASSERT_TRUE(Read(l_stream, l_chars));
    EXPECT_EQ(l_chars.size(), 131072u);
    EXPECT_EQ(l_chars.back(), 'c');
}

TEST(StreamOpsTest, FailingElementEndsTheReadKeepingEarlierElements)
{
    // Count 3, but only two ints follow, then two stray bytes.
    MemStream l_stream
        = StreamOf(Concat({LittleEndian32(3), LittleEndian32(10), LittleEndian32(20), {1, 2}}));
    std::list<int> l_numbers;
    EXPECT_FALSE(Read(l_stream, l_numbers));
    // The list keeps 10 and 20, which were read before the failure.
    EXPECT_EQ(l_numbers, (std::list<int> {10, 20}));

    // Map: the pair {1, "a"} is complete, then key 2 has a string length of 9 and no text.
    MemStream l_mapStream = StreamOf(Concat({LittleEndian32(2), LittleEndian32(1),
        LittleEndian32(1), {'a'}, LittleEndian32(2), LittleEndian32(9)}));
    std::map<int, std::string> l_map;
    EXPECT_FALSE(Read(l_mapStream, l_map));
    EXPECT_EQ(l_map, (std::map<int, std::string> {{1, "a"}}));
}

TEST(StreamOpsTest, SetsDropDuplicatesAndMapsKeepTheLastValue)
{
    MemStream l_setStream;
    // A vector is written and read back as a set. Both use a count followed by elements, so the
    // duplicate "b" collapses.
    ASSERT_TRUE(Write(l_setStream, std::vector<std::string> {"b", "a", "b"}));
    std::set<std::string> l_set;
    ASSERT_TRUE(Read(l_setStream, l_set));
    EXPECT_EQ(l_set, (std::set<std::string> {"a", "b"}));

    MemStream l_mapStream;
    // A vector of pairs is read as a map: key 1 appears twice, and the later "last" replaces
    // "first".
    ASSERT_TRUE(Write(l_mapStream,
        std::vector<std::pair<int, std::string>> {{1, "first"}, {2, "two"}, {1, "last"}}));
    std::map<int, std::string> l_map;
    ASSERT_TRUE(Read(l_mapStream, l_map));
    EXPECT_EQ(l_map, (std::map<int, std::string> {{1, "last"}, {2, "two"}}));
}

} // namespace
