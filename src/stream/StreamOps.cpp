/*
 * Implements the wire encoding for scalars, strings and nested records. Integers go byte by byte
 * through two little-endian helpers; signed types travel as their unsigned bit pattern; strings
 * and containers share WriteElementCount for the 32-bit length.
 */
#include "stream/StreamOps.h"

#include <limits>

namespace {

// Byte-wise conversion keeps the wire format little-endian whatever the host order.
template <typename T> bool WriteLittleEndian(OutputStream& i_stream, T i_value)
{
    unsigned char l_bytes[sizeof(T)];
    for (std::size_t l_index = 0; l_index < sizeof(T); ++l_index)
        l_bytes[l_index] = static_cast<unsigned char>(i_value >> (8 * l_index));
    return i_stream.WriteBuffer(l_bytes, sizeof(T));
}

template <typename T> bool ReadLittleEndian(InputStream& i_stream, T& o_value)
{
    unsigned char l_bytes[sizeof(T)];
    if (!i_stream.ReadBuffer(l_bytes, sizeof(T)))
        return false;
    T l_value = 0;
    for (std::size_t l_index = 0; l_index < sizeof(T); ++l_index)
        l_value |= static_cast<T>(l_bytes[l_index]) << (8 * l_index);
    // o_value changes only after all bytes arrived.
    o_value = l_value;
    return true;
}

} // namespace

bool Read(InputStream& i_stream, bool& o_value)
{
    unsigned char l_byte = 0;
    if (!i_stream.ReadBuffer(&l_byte, 1))
        return false;
    // Any nonzero byte reads as true; Write sends only 0 or 1.
    o_value = l_byte != 0;
    return true;
}

bool Read(InputStream& i_stream, char& o_value)
{
    return i_stream.ReadBuffer(&o_value, 1);
}

bool Read(InputStream& i_stream, unsigned char& o_value)
{
    return i_stream.ReadBuffer(&o_value, 1);
}

bool Read(InputStream& i_stream, int& o_value)
{
    unsigned int l_value = 0;
    if (!ReadLittleEndian(i_stream, l_value))
        return false;
    o_value = static_cast<int>(l_value);
    return true;
}

bool Read(InputStream& i_stream, unsigned int& o_value)
{
    return ReadLittleEndian(i_stream, o_value);
}

bool Read(InputStream& i_stream, long long& o_value)
{
    unsigned long long l_value = 0;
    if (!ReadLittleEndian(i_stream, l_value))
        return false;
    o_value = static_cast<long long>(l_value);
    return true;
}

bool Read(InputStream& i_stream, unsigned long long& o_value)
{
    return ReadLittleEndian(i_stream, o_value);
}

bool Read(InputStream& i_stream, std::string& o_value)
{
    unsigned int l_length = 0;
    // The length is checked before any allocation, so a damaged length costs at most 0x20000
    // bytes.
    if (!Read(i_stream, l_length) || l_length > MaxStreamStringLength)
        return false;
    // One extra zero byte ends the text even when the stated bytes hold none.
    std::vector<char> l_text(l_length + 1, '\0');
    if (!i_stream.ReadBuffer(l_text.data(), l_length))
        return false;
    // assign stops at the first zero: stated length 4 with bytes a, b, 0, c gives "ab".
    o_value.assign(l_text.data());
    return true;
}

bool Read(InputStream& i_stream, StreamReadable& o_value)
{
    // Dispatches to the record's own Read, so nested records use this encoding too.
    return o_value.Read(i_stream);
}

bool Write(OutputStream& i_stream, const bool& i_value)
{
    const unsigned char l_byte = i_value ? 1 : 0;
    return i_stream.WriteBuffer(&l_byte, 1);
}

bool Write(OutputStream& i_stream, const char& i_value)
{
    return i_stream.WriteBuffer(&i_value, 1);
}

bool Write(OutputStream& i_stream, const unsigned char& i_value)
{
    return i_stream.WriteBuffer(&i_value, 1);
}

bool Write(OutputStream& i_stream, const int& i_value)
{
    // -1 is sent as four 0xFF bytes.
    return WriteLittleEndian(i_stream, static_cast<unsigned int>(i_value));
}

bool Write(OutputStream& i_stream, const unsigned int& i_value)
{
    return WriteLittleEndian(i_stream, i_value);
}

bool Write(OutputStream& i_stream, const long long& i_value)
{
    return WriteLittleEndian(i_stream, static_cast<unsigned long long>(i_value));
}

bool Write(OutputStream& i_stream, const unsigned long long& i_value)
{
    return WriteLittleEndian(i_stream, i_value);
}

bool Write(OutputStream& i_stream, const std::string& i_value)
{
    // No terminator is written; the length is the byte count.
    return WriteElementCount(i_stream, i_value.size())
        && i_stream.WriteBuffer(i_value.data(), i_value.size());
}

bool Write(OutputStream& i_stream, const StreamWritable& i_value)
{
    return i_value.Write(i_stream);
}

bool ReadElementCount(InputStream& i_stream, unsigned int& o_count)
{
    // A count above the limit fails even though o_count already holds it.
    return Read(i_stream, o_count) && o_count <= MaxStreamElementCount;
}

bool WriteElementCount(OutputStream& i_stream, std::size_t i_count)
{
    // Sizes past 4294967295 would wrap in the cast, so they fail with nothing written.
    if (i_count > std::numeric_limits<unsigned int>::max())
        return false;
    return Write(i_stream, static_cast<unsigned int>(i_count));
}
