#pragma once

#include "stream/InputStream.h"
#include "stream/OutputStream.h"
#include "stream/rcptr.h"

// Growable message buffer with a read and a write position. Copies share one buffer, positions
// included. Consumed bytes are kept until Reset(), so a stream is reset between messages.
class MemStream : public virtual InputStream, public virtual OutputStream
{
public:
    // The capacity never exceeds this, so doubling can never overflow the 32-bit indexes.
    static constexpr int MaxBufferSize = 1 << 30;
    static constexpr int InitialBufferSize = 256;

    MemStream();
    ~MemStream() override;

    // Fails (changing nothing) only when the data would take the buffer past MaxBufferSize.
    bool WriteBuffer(const void* ip_source, unsigned long i_length) override;
    bool ReadBuffer(void* o_destination, unsigned long i_length) override;

    int GetPendingReadLength() const;
    const char* GetReadBuffer() const;

    // Replaces an empty buffer that is smaller than i_size by one of exactly i_size bytes.
    // Returns false, changing nothing, for sizes above MaxBufferSize.
    bool EnsureBufferCapacity(unsigned long i_size);

    // Where a socket reader puts bytes before announcing them with AdvanceWriteIndex.
    char* GetWriteBuffer();
    // A negative count (a failed socket read) changes nothing.
    void AdvanceWriteIndex(int i_count);

    void Reset();

    int GetReadIndex() const;
    int GetWriteIndex() const;
    int GetBufferSize() const;

    struct Buffer
    {
        explicit Buffer(int i_size);
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        int m_readIndex;
        int m_writeIndex;
        int m_bufferSize;
        char* mp_data;
    };

private:
    rcptr<Buffer> mp_buffer;
};
