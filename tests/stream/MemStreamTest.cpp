/*
 * Tests MemStream, a growable byte buffer with separate read and write indices. WriteBuffer
 * appends at the write index and doubles the capacity from 256 until the data leaves at least one
 * byte free. ReadBuffer consumes from the read index and fails as a whole when too few bytes are
 * pending. Copies and assignments share one buffer together with its positions.
 * EnsureBufferCapacity, GetWriteBuffer and AdvanceWriteIndex let a caller fill the buffer
 * directly. Asserts stop growth of a non-empty buffer and advancing past the capacity.
 */
#include "StreamTestHelpers.h"

#include "stream/MemStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace {

// Bytes run i_start, i_start + 1 and so on, wrapping past 255 through the cast.
Bytes Sequence(int i_count, int i_start = 0)
{
    Bytes l_bytes;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_bytes.push_back(static_cast<unsigned char>(i_start + l_index));
    return l_bytes;
}

TEST(MemStreamTest, NewStreamIsEmptyWith256Bytes)
{
    MemStream l_stream;
    EXPECT_EQ(l_stream.GetBufferSize(), 256);
    EXPECT_EQ(l_stream.GetReadIndex(), 0);
    EXPECT_EQ(l_stream.GetWriteIndex(), 0);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);
    unsigned char l_byte = 0;
    EXPECT_FALSE(l_stream.ReadBuffer(&l_byte, 1));
}

struct GrowthCase
{
    std::vector<int> m_writeSizes;
    int m_expectedCapacity;
};

void PrintTo(const GrowthCase& i_case, std::ostream* op_out)
{
    for (int l_size : i_case.m_writeSizes) {
        *op_out << l_size << "+";
    }
    *op_out << " bytes -> " << i_case.m_expectedCapacity;
}

class MemStreamGrowthTest : public testing::TestWithParam<GrowthCase>
{ };

TEST_P(MemStreamGrowthTest, CapacityDoublesUntilTheDataLeavesRoom)
{
    const GrowthCase& l_case = GetParam();
    MemStream l_stream;
    Bytes l_expected;
    for (int l_size : l_case.m_writeSizes) {
        // Each chunk continues the numbering from the bytes already written, so the expected data
        // is one unbroken sequence.
        const Bytes l_chunk = Sequence(l_size, static_cast<int>(l_expected.size()));
        EXPECT_TRUE(l_stream.WriteBuffer(l_chunk.data(), l_chunk.size()));
        l_expected.insert(l_expected.end(), l_chunk.begin(), l_chunk.end());
    }
    EXPECT_EQ(l_stream.GetBufferSize(), l_case.m_expectedCapacity);
    EXPECT_EQ(l_stream.GetWriteIndex(), static_cast<int>(l_expected.size()));
    EXPECT_EQ(PendingBytes(l_stream), l_expected);
}

// Data that exactly fills the buffer forces a doubling. 255 bytes stay in 256 while 256 bytes need
// 512, and likewise 200 + 55 stays while 200 + 56 grows. 1000 bytes grow 256 to 512 to 1024, 300 +
// 300 = 600 ends at 1024, and a zero-length write changes nothing.
INSTANTIATE_TEST_SUITE_P(MemStreamEdges, MemStreamGrowthTest,
    testing::Values(GrowthCase {{255}, 256}, GrowthCase {{256}, 512}, GrowthCase {{511}, 512},
        GrowthCase {{512}, 1024}, GrowthCase {{1000}, 1024}, GrowthCase {{1024}, 2048},
        GrowthCase {{200, 55}, 256}, GrowthCase {{200, 56}, 512}, GrowthCase {{255, 1, 255}, 512},
        GrowthCase {{300, 300}, 1024}, GrowthCase {{0}, 256}));

// Growth copies the bytes already read as well. After 200 + 100 bytes the write index is 300 in a
// 512-byte buffer, and reading resumes at 150.
TEST(MemStreamTest, GrowingKeepsConsumedBytesAndTheReadPosition)
{
    MemStream l_stream;
    const Bytes l_first = Sequence(200);
    AppendBytes(l_stream, l_first);
    unsigned char l_consumed[150];
    ASSERT_TRUE(l_stream.ReadBuffer(l_consumed, sizeof(l_consumed)));

    const Bytes l_second = Sequence(100, 200);
    AppendBytes(l_stream, l_second);
    EXPECT_EQ(l_stream.GetBufferSize(), 512);
    EXPECT_EQ(l_stream.GetReadIndex(), 150);
    EXPECT_EQ(l_stream.GetWriteIndex(), 300);
    EXPECT_EQ(PendingBytes(l_stream), Sequence(150, 150));
}

TEST(MemStreamTest, ShortReadFailsAndConsumesNothing)
{
    MemStream l_stream = StreamOf({9, 1, 2, 3});
    unsigned char l_byte = 0;
    ASSERT_TRUE(l_stream.ReadBuffer(&l_byte, 1));
    EXPECT_EQ(l_byte, 9);

    unsigned char l_four[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // With only 3 bytes pending, a read of 4 fails and leaves the read index and the destination
    // untouched.
    EXPECT_FALSE(l_stream.ReadBuffer(l_four, 4));
    EXPECT_EQ(l_stream.GetReadIndex(), 1);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 3);
    EXPECT_EQ(l_four[0], 0xAA);

    unsigned char l_three[3] = {};
    ASSERT_TRUE(l_stream.ReadBuffer(l_three, 3));
    EXPECT_EQ(Bytes(l_three, l_three + 3), (Bytes {1, 2, 3}));
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);
    // A zero-length read succeeds even with nothing pending.
    EXPECT_TRUE(l_stream.ReadBuffer(l_three, 0));
    EXPECT_FALSE(l_stream.ReadBuffer(l_three, 1));
}

TEST(MemStreamTest, CopiesShareOneBufferAndPositions)
{
    MemStream l_original;
    MemStream l_copy(l_original);
    const Bytes l_data = Sequence(300);
    AppendBytes(l_copy, l_data);
    // Writing through the copy grows the buffer the original sees, and reading through the
    // original moves the copy's read index.
    EXPECT_EQ(l_original.GetWriteIndex(), 300);
    EXPECT_EQ(l_original.GetBufferSize(), 512);

    unsigned char l_byte = 0;
    ASSERT_TRUE(l_original.ReadBuffer(&l_byte, 1));
    EXPECT_EQ(l_copy.GetReadIndex(), 1);

    MemStream l_assigned;
    l_assigned = l_copy;
    EXPECT_EQ(PendingBytes(l_assigned), Sequence(299, 1));
}

TEST(MemStreamTest, ResetKeepsTheCapacity)
{
    MemStream l_stream;
    AppendBytes(l_stream, Sequence(600));
    unsigned char l_bytes[10];
    ASSERT_TRUE(l_stream.ReadBuffer(l_bytes, sizeof(l_bytes)));
    // Reset sets both indices to 0 but keeps the 1024 bytes that 600 bytes of writes needed.
    l_stream.Reset();
    EXPECT_EQ(l_stream.GetReadIndex(), 0);
    EXPECT_EQ(l_stream.GetWriteIndex(), 0);
    EXPECT_EQ(l_stream.GetBufferSize(), 1024);
    AppendBytes(l_stream, {42});
    EXPECT_EQ(PendingBytes(l_stream), (Bytes {42}));
}

TEST(MemStreamTest, EnsureBufferCapacityReplacesAnEmptyBufferWithTheExactSize)
{
    MemStream l_stream;
    // EnsureBufferCapacity never shrinks: asking for 100 keeps 256. On an empty buffer it sets the
    // exact size asked for, 1000, which is not a doubling step.
    EXPECT_TRUE(l_stream.EnsureBufferCapacity(100));
    EXPECT_EQ(l_stream.GetBufferSize(), 256);
    EXPECT_TRUE(l_stream.EnsureBufferCapacity(1000));
    EXPECT_EQ(l_stream.GetBufferSize(), 1000);
    EXPECT_EQ(l_stream.GetWriteIndex(), 0);

    // After a reset the buffer is empty again, so it may be replaced.
    AppendBytes(l_stream, Sequence(10));
    l_stream.Reset();
    EXPECT_TRUE(l_stream.EnsureBufferCapacity(3000));
    EXPECT_EQ(l_stream.GetBufferSize(), 3000);
}

TEST(MemStreamTest, EnsureBufferCapacityRefusesSizesAboveTheMaximum)
{
    MemStream l_stream;
    // A refused size leaves the capacity at 256.
    EXPECT_FALSE(
        l_stream.EnsureBufferCapacity(static_cast<unsigned long>(MemStream::MaxBufferSize) + 1));
    EXPECT_FALSE(l_stream.EnsureBufferCapacity(0xFFFFFFFFul));
    EXPECT_EQ(l_stream.GetBufferSize(), 256);
}

TEST(MemStreamTest, SocketStyleFillThroughTheWriteArea)
{
    // A framed message of 700 bytes arriving in two chunks.
    const Bytes l_message = Sequence(700);
    MemStream l_stream;
    // The buffer is made exactly 700 bytes. Filling it directly may then use every byte, unlike
    // WriteBuffer, which always leaves one free.
    ASSERT_TRUE(l_stream.EnsureBufferCapacity(l_message.size()));
    std::memcpy(l_stream.GetWriteBuffer(), l_message.data(), 400);
    l_stream.AdvanceWriteIndex(400);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 400);
    std::memcpy(l_stream.GetWriteBuffer(), l_message.data() + 400, 300);
    l_stream.AdvanceWriteIndex(300);
    EXPECT_EQ(l_stream.GetWriteIndex(), l_stream.GetBufferSize());
    EXPECT_EQ(PendingBytes(l_stream), l_message);

    l_stream.Reset();
    // After Reset both indices are 0, so the read and write areas start at the same address.
    EXPECT_EQ(l_stream.GetWriteBuffer(), l_stream.GetReadBuffer());
}

TEST(MemStreamTest, NegativeAdvanceChangesNothing)
{
    MemStream l_stream;
    AppendBytes(l_stream, Sequence(5));
    // A negative advance is ignored instead of moving the write index back.
    l_stream.AdvanceWriteIndex(-1);
    EXPECT_EQ(l_stream.GetWriteIndex(), 5);
}

TEST(MemStreamTest, WriteThatCannotFitTheMaximumFailsWithoutTouchingTheStream)
{
    MemStream l_stream;
    AppendBytes(l_stream, Sequence(3));
    const unsigned char l_byte = 0;
    // The source is never read when the write is refused.
    EXPECT_FALSE(l_stream.WriteBuffer(&l_byte, 1ul << 31));
    // With 3 bytes already pending, even MaxBufferSize bytes alone would pass the maximum, so this
    // write is refused too.
    EXPECT_FALSE(
        l_stream.WriteBuffer(&l_byte, static_cast<unsigned long>(MemStream::MaxBufferSize)));
    EXPECT_EQ(l_stream.GetWriteIndex(), 3);
    EXPECT_EQ(l_stream.GetBufferSize(), 256);
    EXPECT_EQ(PendingBytes(l_stream), Sequence(3));
}

TEST(MemStreamDeathTest, AdvancingPastTheCapacityAsserts)
{
    MemStream l_stream;
    // The write index may reach exactly the capacity. One byte more trips the assert in
    // MemStream.cpp.
    l_stream.AdvanceWriteIndex(256);
    EXPECT_EQ(l_stream.GetWriteIndex(), 256);
    EXPECT_DEATH(l_stream.AdvanceWriteIndex(1),
        "MemStream\\.cpp.*mp_buffer->m_writeIndex <= mp_buffer->m_bufferSize");
    MemStream l_other;
    // A huge advance on a fresh stream also asserts instead of wrapping around.
    EXPECT_DEATH(l_other.AdvanceWriteIndex(0x7FFFFFFF),
        "MemStream\\.cpp.*mp_buffer->m_writeIndex <= mp_buffer->m_bufferSize");
}

TEST(MemStreamDeathTest, GrowingANonEmptyBufferAsserts)
{
    MemStream l_stream;
    AppendBytes(l_stream, {1});
    // A size the buffer already has is accepted even with data pending. Only real growth of a
    // non-empty buffer asserts.
    EXPECT_TRUE(l_stream.EnsureBufferCapacity(256));
    EXPECT_DEATH(
        l_stream.EnsureBufferCapacity(257), "MemStream\\.cpp.*mp_buffer->m_writeIndex == 0");
}

} // namespace
