/*
 * Implements MemStream over one shared Buffer holding the bytes and both indexes. Writes append at
 * the write index, growing by doubling; reads take from the read index up to the write index;
 * Reset rewinds both to zero without freeing memory, so the largest capacity reached is kept. A
 * socket reader instead calls EnsureBufferCapacity, writes into GetWriteBuffer and reports the
 * count with AdvanceWriteIndex.
 */
#include "stream/MemStream.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

MemStream::Buffer::Buffer(int i_size)
    : m_readIndex(0)
    , m_writeIndex(0)
    , m_bufferSize(i_size)
    , mp_data(new char[i_size])
{ }

MemStream::Buffer::~Buffer()
{
    delete[] mp_data;
}

MemStream::MemStream()
    : mp_buffer(new Buffer(InitialBufferSize))
{ }

MemStream::~MemStream() = default;

bool MemStream::WriteBuffer(const void* ip_source, unsigned long i_length)
{
    // Checked first so the sum below stays small enough to double without overflow.
    if (i_length > static_cast<unsigned long>(MaxBufferSize))
        return false;
    const long long l_needed = static_cast<long long>(mp_buffer->m_writeIndex) + i_length;
    // Grows also when the data would fill the buffer exactly.
    if (l_needed >= mp_buffer->m_bufferSize) {
        long long l_newSize = mp_buffer->m_bufferSize;
        // Example: write index 200 and 56 more bytes need 256, which equals the 256-byte buffer,
        // so it doubles to 512.
        while (l_needed >= l_newSize)
            l_newSize *= 2;
        if (l_newSize > MaxBufferSize)
            return false;
        char* lp_data = new char[l_newSize];
        // Consumed bytes before the read index are copied too, since read positions stay valid.
        std::memcpy(lp_data, mp_buffer->mp_data, mp_buffer->m_writeIndex);
        delete[] mp_buffer->mp_data;
        mp_buffer->mp_data = lp_data;
        mp_buffer->m_bufferSize = static_cast<int>(l_newSize);
    }
    if (i_length > 0)
        std::memcpy(mp_buffer->mp_data + mp_buffer->m_writeIndex, ip_source, i_length);
    mp_buffer->m_writeIndex += static_cast<int>(i_length);
    return true;
}

bool MemStream::ReadBuffer(void* o_destination, unsigned long i_length)
{
    // With too few pending bytes nothing is consumed and the destination is untouched.
    if (i_length > static_cast<unsigned long>(GetPendingReadLength()))
        return false;
    if (i_length > 0)
        std::memcpy(o_destination, mp_buffer->mp_data + mp_buffer->m_readIndex, i_length);
    mp_buffer->m_readIndex += static_cast<int>(i_length);
    return true;
}

int MemStream::GetPendingReadLength() const
{
    return mp_buffer->m_writeIndex - mp_buffer->m_readIndex;
}

const char* MemStream::GetReadBuffer() const
{
    return mp_buffer->mp_data + mp_buffer->m_readIndex;
}

bool MemStream::EnsureBufferCapacity(unsigned long i_size)
{
    if (i_size > static_cast<unsigned long>(MaxBufferSize))
        return false;
    // A big enough buffer is kept as is, even with data in it.
    if (static_cast<unsigned long>(mp_buffer->m_bufferSize) >= i_size)
        return true;
    // Old contents are dropped, so only an empty buffer may be replaced.
    assert(mp_buffer->m_writeIndex == 0);
    delete[] mp_buffer->mp_data;
    mp_buffer->mp_data = new char[i_size];
    mp_buffer->m_bufferSize = static_cast<int>(i_size);
    return true;
}

char* MemStream::GetWriteBuffer()
{
    return mp_buffer->mp_data + mp_buffer->m_writeIndex;
}

void MemStream::AdvanceWriteIndex(int i_count)
{
    if (i_count < 0)
        return;
    // Saturating keeps the sum defined; anything past the capacity is caught just below.
    const long long l_sum = static_cast<long long>(mp_buffer->m_writeIndex) + i_count;
    mp_buffer->m_writeIndex
        = static_cast<int>(std::min<long long>(l_sum, std::numeric_limits<int>::max()));
    assert(mp_buffer->m_writeIndex <= mp_buffer->m_bufferSize);
}

void MemStream::Reset()
{
    // Capacity is kept; only the positions rewind, which drops any unread bytes too.
    mp_buffer->m_readIndex = 0;
    mp_buffer->m_writeIndex = 0;
}

int MemStream::GetReadIndex() const
{
    return mp_buffer->m_readIndex;
}

int MemStream::GetWriteIndex() const
{
    return mp_buffer->m_writeIndex;
}

int MemStream::GetBufferSize() const
{
    return mp_buffer->m_bufferSize;
}
