/*
 * Byte-level helpers shared by the stream tests: they build expected encodings, load them into a
 * MemStream, and read back what a stream still holds.
 */
#pragma once

#include "stream/MemStream.h"

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The unread bytes of a stream, without consuming them.
inline Bytes PendingBytes(const MemStream& i_stream)
{
    // Copies GetPendingReadLength bytes starting at the read position, leaving the read index
    // where it was.
    const unsigned char* lp_begin
        = reinterpret_cast<const unsigned char*>(i_stream.GetReadBuffer());
    return Bytes(lp_begin, lp_begin + i_stream.GetPendingReadLength());
}

inline void AppendBytes(MemStream& i_stream, const Bytes& i_bytes)
{
    i_stream.WriteBuffer(i_bytes.data(), i_bytes.size());
}

// A stream whose unread content is exactly i_bytes.
inline MemStream StreamOf(const Bytes& i_bytes)
{
    MemStream l_stream;
    AppendBytes(l_stream, i_bytes);
    return l_stream;
}

inline Bytes LittleEndian32(unsigned int i_value)
{
    // Low byte first, so 0x12345678 gives 78 56 34 12.
    return Bytes {static_cast<unsigned char>(i_value), static_cast<unsigned char>(i_value >> 8),
        static_cast<unsigned char>(i_value >> 16), static_cast<unsigned char>(i_value >> 24)};
}

inline Bytes Concat(std::initializer_list<Bytes> i_parts)
{
    Bytes l_result;
    for (const Bytes& l_part : i_parts)
        l_result.insert(l_result.end(), l_part.begin(), l_part.end());
    return l_result;
}

inline Bytes BytesOf(const std::string& i_text)
{
    return Bytes(i_text.begin(), i_text.end());
}
