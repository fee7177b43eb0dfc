// Compressed peer messages: the code stays readable, the body round-trips through zlib, and
// inflating never holds more than its limit.
#include "stream/Compression.h"
#include "stream/StreamOps.h"

#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace {

// The string goes in through the stream's own Write. The length test further down counts 4 bytes
// ahead of the characters, so the inflated body holds more than the raw text.
MemStream Body(const std::string& i_text)
{
    MemStream l_body;
    Write(l_body, i_text);
    return l_body;
}

TEST(CompressionTest, TheCodeLeadsAndTheBodyIsOneZlibStreamAtLevelNine)
{
    const std::string l_text(10000, 'a');
    MemStream l_body = Body(l_text);
    // The code is read off first, which leaves the read position at the start of the zlib stream.
    MemStream l_message = CompressMessage(9, l_body);
    unsigned int l_code = 0;
    ASSERT_TRUE(Read(l_message, l_code));
    EXPECT_EQ(l_code, 9u);

    // The same bytes zlib itself gives at level 9.
    uLongf l_length = compressBound(static_cast<uLong>(l_body.GetPendingReadLength()));
    std::string l_expected(l_length, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&l_expected[0]), &l_length,
                  reinterpret_cast<const Bytef*>(l_body.GetReadBuffer()),
                  static_cast<uLong>(l_body.GetPendingReadLength()), 9),
        Z_OK);
    l_expected.resize(l_length);
    EXPECT_EQ(std::string(l_message.GetReadBuffer(),
                  static_cast<std::size_t>(l_message.GetPendingReadLength())),
        l_expected);

    MemStream l_inflated;
    // The limit of 1 MiB is far above the 10004 bytes the body holds.
    ASSERT_EQ(Inflate(l_message.GetReadBuffer(),
                  static_cast<std::size_t>(l_message.GetPendingReadLength()), 1 << 20, l_inflated),
        InflateResult::Inflated);
    std::string l_back;
    ASSERT_TRUE(Read(l_inflated, l_back));
    EXPECT_EQ(l_back, l_text);
    // Nothing is left after the string, so the inflated body is exactly what Body wrote.
    EXPECT_EQ(l_inflated.GetPendingReadLength(), 0);
}

TEST(CompressionTest, WhatCannotBeInflatedLeavesNothingToRead)
{
    MemStream l_message = CompressMessage(5, Body(std::string(5000, 'z')));
    unsigned int l_code = 0;
    ASSERT_TRUE(Read(l_message, l_code));
    const std::string l_stream(
        l_message.GetReadBuffer(), static_cast<std::size_t>(l_message.GetPendingReadLength()));
    // This is the inflated length: 4 bytes written ahead of the string plus its 5000 characters.
    const int l_inflatedLength = 4 + 5000;

    struct Case
    {
        const char* mp_name;
        std::string m_bytes;
        std::size_t m_limit;
        InflateResult m_result;
    };
    // A limit equal to the inflated size counts as too large, so the limit must be strictly above
    // the output. With 5004 bytes, a limit of 5005 passes and 5004 fails. Dropping the last 3
    // bytes makes the stream incomplete, which is reported as invalid.
    const Case l_cases[] = {
        {"whole, limit above", l_stream, l_inflatedLength + 1, InflateResult::Inflated},
        {"whole, limit reached", l_stream, l_inflatedLength, InflateResult::TooLarge},
        {"whole, limit far below", l_stream, 100, InflateResult::TooLarge},
        {"cut short", l_stream.substr(0, l_stream.size() - 3), 1 << 20, InflateResult::Invalid},
        {"not zlib", "certainly not zlib", 1 << 20, InflateResult::Invalid},
        {"nothing", "", 1 << 20, InflateResult::Invalid},
    };
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_name);
        MemStream l_out;
        // The leftover value shows that a successful Inflate replaces what the stream held: the
        // expected length is 5004, not 5008. A failed Inflate leaves nothing pending.
        Write(l_out, 7u); // left over from an earlier use
        EXPECT_EQ(Inflate(l_case.m_bytes.data(), l_case.m_bytes.size(), l_case.m_limit, l_out),
            l_case.m_result);
        if (l_case.m_result == InflateResult::Inflated) {
            EXPECT_EQ(l_out.GetPendingReadLength(), l_inflatedLength);
        } else {
            EXPECT_EQ(l_out.GetPendingReadLength(), 0);
        }
    }
}

} // namespace
