/*
 * Builds compressed peer messages and inflates their bodies with zlib. CompressMessage writes the
 * plain code, then the deflated body; Inflate undoes only the body part, writing chunk by chunk
 * into a MemStream and emptying it on any outcome but success.
 */
#include "stream/Compression.h"

#include "stream/StreamOps.h"

#include <new>
#include <vector>
#include <zlib.h>

MemStream CompressMessage(unsigned int i_code, const MemStream& i_body)
{
    MemStream l_message;
    Write(l_message, i_code);
    // Only the unread bytes are compressed, and the body's read position is not moved.
    const uLong l_bodyLength = static_cast<uLong>(i_body.GetPendingReadLength());
    uLongf l_compressedLength = l_bodyLength * 2 + 12;
    std::vector<Bytef> l_compressed(l_compressedLength);
    if (compress2(l_compressed.data(), &l_compressedLength,
            reinterpret_cast<const Bytef*>(i_body.GetReadBuffer()), l_bodyLength, 9)
        != Z_OK) {
        // On failure the code is still sent, followed by no body bytes.
        l_compressedLength = 0;
    }
    l_message.WriteBuffer(l_compressed.data(), l_compressedLength);
    return l_message;
}

InflateResult Inflate(
    const char* ip_data, std::size_t i_length, std::size_t i_limit, MemStream& o_output)
{
    o_output.Reset();
    z_stream l_stream {};
    if (inflateInit(&l_stream) != Z_OK) {
        return InflateResult::NoMemory;
    }
    l_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ip_data));
    l_stream.avail_in = static_cast<uInt>(i_length);
    std::vector<char> l_chunk(64 * 1024);
    InflateResult l_result = InflateResult::Invalid;
    std::size_t l_total = 0;
    for (;;) {
        l_stream.next_out = reinterpret_cast<Bytef*>(l_chunk.data());
        l_stream.avail_out = static_cast<uInt>(l_chunk.size());
        const int l_status = inflate(&l_stream, Z_NO_FLUSH);
        const std::size_t l_produced = l_chunk.size() - l_stream.avail_out;
        if (l_status != Z_OK && l_status != Z_STREAM_END) {
            l_result = l_status == Z_MEM_ERROR ? InflateResult::NoMemory : InflateResult::Invalid;
            break;
        }
        l_total += l_produced;
        // Counted before writing, so with a limit of 100 a stream of exactly 100 bytes is already
        // TooLarge and never stored.
        if (l_total >= i_limit) {
            l_result = InflateResult::TooLarge;
            break;
        }
        if (!o_output.WriteBuffer(l_chunk.data(), l_produced)) {
            l_result = InflateResult::NoMemory;
            break;
        }
        if (l_status == Z_STREAM_END) {
            l_result = InflateResult::Inflated;
            break;
        }
        // No output and no input left means zlib waits for bytes that will not come, so the result
        // stays Invalid.
        if (l_produced == 0 && l_stream.avail_in == 0) {
            break; // the stream ends before its end mark
        }
    }
    // Frees zlib's state on every path after a successful init.
    inflateEnd(&l_stream);
    if (l_result != InflateResult::Inflated) {
        o_output.Reset();
    }
    return l_result;
}
