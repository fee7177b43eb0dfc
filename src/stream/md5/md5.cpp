/*
 * Computes an MD5 digest incrementally. update() collects input of any length in a 64-byte buffer,
 * keeps a running bit count and runs the block transform on each full block. finalize() appends
 * the padding and the length through the same update path, then writes the four state words out as
 * the 16-byte digest and sets the flag that blocks further input. The digest accessors copy that
 * result into fresh arrays, and the stream and file constructors perform all three steps at once.
 */
#include "stream/md5/md5.h"

#include <cassert>
#include <cstring>
#include <iostream>

namespace {

const int BlockSize = 64;
const int ReadBlockSize = 1024;

// floor(abs(sin(i + 1)) * 2^32) for i in 0..63.
const std::uint32_t SineTable[64] = {
    0xd76aa478,
    0xe8c7b756,
    0x242070db,
    0xc1bdceee,
    0xf57c0faf,
    0x4787c62a,
    0xa8304613,
    0xfd469501,
    0x698098d8,
    0x8b44f7af,
    0xffff5bb1,
    0x895cd7be,
    0x6b901122,
    0xfd987193,
    0xa679438e,
    0x49b40821,
    0xf61e2562,
    0xc040b340,
    0x265e5a51,
    0xe9b6c7aa,
    0xd62f105d,
    0x02441453,
    0xd8a1e681,
    0xe7d3fbc8,
    0x21e1cde6,
    0xc33707d6,
    0xf4d50d87,
    0x455a14ed,
    0xa9e3e905,
    0xfcefa3f8,
    0x676f02d9,
    0x8d2a4c8a,
    0xfffa3942,
    0x8771f681,
    0x6d9d6122,
    0xfde5380c,
    0xa4beea44,
    0x4bdecfa9,
    0xf6bb4b60,
    0xbebfbc70,
    0x289b7ec6,
    0xeaa127fa,
    0xd4ef3085,
    0x04881d05,
    0xd9d4d039,
    0xe6db99e5,
    0x1fa27cf8,
    0xc4ac5665,
    0xf4292244,
    0x432aff97,
    0xab9423a7,
    0xfc93a039,
    0x655b59c3,
    0x8f0ccc92,
    0xffeff47d,
    0x85845dd1,
    0x6fa87e4f,
    0xfe2ce6e0,
    0xa3014314,
    0x4e0811a1,
    0xf7537e82,
    0xbd3af235,
    0x2ad7d2bb,
    0xeb86d391,
};

// Per-round rotation amounts, four to a round.
const int Shifts[4][4] = {
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
};

std::uint32_t RotateLeft(std::uint32_t i_value, int i_count)
{
    // Every count comes from Shifts and lies between 4 and 23, so neither shift reaches 32 bits.
    return (i_value << i_count) | (i_value >> (32 - i_count));
}

void Encode(unsigned char* o_bytes, std::uint64_t i_value, int i_byteCount)
{
    // Writes the least significant byte first; finalize uses it for the 8-byte length and for each
    // 4-byte state word.
    for (int l_index = 0; l_index < i_byteCount; ++l_index)
        o_bytes[l_index] = static_cast<unsigned char>(i_value >> (8 * l_index));
}

std::uint32_t DecodeWord(const unsigned char* ip_bytes)
{
    // Reads four bytes as one little-endian word, the inverse of a 4-byte Encode.
    return static_cast<std::uint32_t>(ip_bytes[0]) | (static_cast<std::uint32_t>(ip_bytes[1]) << 8)
        | (static_cast<std::uint32_t>(ip_bytes[2]) << 16)
        | (static_cast<std::uint32_t>(ip_bytes[3]) << 24);
}

} // namespace

MD5::MD5()
    : m_state {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
    , m_bitCount(0)
    , m_buffer {}
    , m_digest {}
    , finalized(false)
{ }

MD5::MD5(std::istream& i_stream)
    : MD5()
{
    update(i_stream);
    finalize();
}

MD5::MD5(std::ifstream& i_stream)
    : MD5()
{
    update(i_stream);
    finalize();
}

MD5::MD5(FILE* ip_file)
    : MD5()
{
    update(ip_file);
    finalize();
}

void MD5::update(const unsigned char* ip_input, unsigned int i_inputLength)
{
    if (finalized) {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    // Bytes already waiting in the buffer are the byte count modulo the block size; after 70
    // bytes, 560 bits give index 6.
    unsigned int l_index = static_cast<unsigned int>((m_bitCount >> 3) % BlockSize);
    // The count grows with every update, padding included, which is why finalize encodes the
    // length before it pads.
    m_bitCount += static_cast<std::uint64_t>(i_inputLength) << 3;

    unsigned int l_consumed = 0;
    const unsigned int l_room = BlockSize - l_index;
    // When the input can fill the buffer, the buffer is completed and transformed, whole 64-byte
    // blocks are transformed straight from the input, and only the remainder is kept. Example: at
    // index 6, 200 bytes fill 58, two blocks of 64 are transformed directly (reaching 186), and
    // the last 14 are buffered at index 0.
    if (i_inputLength >= l_room) {
        std::memcpy(m_buffer + l_index, ip_input, l_room);
        Transform(m_buffer);
        for (l_consumed = l_room; l_consumed + BlockSize <= i_inputLength; l_consumed += BlockSize)
            Transform(ip_input + l_consumed);
        l_index = 0;
    }
    // Input shorter than the free room is simply appended at the current index.
    if (i_inputLength > l_consumed)
        std::memcpy(m_buffer + l_index, ip_input + l_consumed, i_inputLength - l_consumed);
}

void MD5::update(std::istream& i_stream)
{
    if (finalized) {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    unsigned char l_block[ReadBlockSize];
    // The last read can reach end of file with a partial block; gcount reports the bytes that did
    // arrive, and good() then turns false and ends the loop.
    while (i_stream.good()) {
        i_stream.read(reinterpret_cast<char*>(l_block), ReadBlockSize);
        const std::streamsize l_count = i_stream.gcount();
        if (l_count > 0)
            update(l_block, static_cast<unsigned int>(l_count));
    }
}

void MD5::update(std::ifstream& i_stream)
{
    update(static_cast<std::istream&>(i_stream));
}

void MD5::update(FILE* ip_file)
{
    if (finalized) {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    if (ip_file == nullptr)
        return;
    unsigned char l_block[ReadBlockSize];
    std::size_t l_count = 0;
    // fread returns 0 both at end of file and on a read error, and either one ends the loop; the
    // file stays open.
    while ((l_count = std::fread(l_block, 1, ReadBlockSize, ip_file)) > 0)
        update(l_block, static_cast<unsigned int>(l_count));
}

void MD5::finalize()
{
    if (finalized) {
        std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
        return;
    }
    unsigned char l_length[8];
    // The length is taken before padding because update adds the padding bytes to the count.
    Encode(l_length, m_bitCount, 8);

    // Pad with a one bit and zeros up to 56 bytes into a block, then append the bit length.
    static const unsigned char l_padding[BlockSize] = {0x80};
    const unsigned int l_index = static_cast<unsigned int>((m_bitCount >> 3) % BlockSize);
    // Pads until the buffer index reaches 56, leaving 8 bytes for the length: index 10 needs 46
    // bytes, while index 60 has no room and needs 60 (120 - 60) so that the next block reaches 56.
    // Index 56 itself takes a full 64.
    const unsigned int l_padLength = l_index < 56 ? 56 - l_index : 120 - l_index;
    update(l_padding, l_padLength);
    // The 8 length bytes fill the final block exactly, so this update transforms it and leaves no
    // bytes waiting.
    update(l_length, 8);

    // Each state word is written little-endian, giving the 16 digest bytes in order.
    for (int l_word = 0; l_word < 4; ++l_word)
        Encode(m_digest + 4 * l_word, m_state[l_word], 4);
    std::memset(m_buffer, 0, sizeof(m_buffer));
    finalized = true;
}

unsigned char* MD5::raw_digest() const
{
    // The () value-initializes the array, so an early return hands back zeros.
    unsigned char* lp_result = new unsigned char[sizeof(m_digest)]();
    if (!finalized) {
        std::cerr << "MD5::raw_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        return lp_result;
    }
    std::memcpy(lp_result, m_digest, sizeof(m_digest));
    return lp_result;
}

char* MD5::hex_digest() const
{
    char* lp_result = new char[2 * sizeof(m_digest) + 1]();
    if (!finalized) {
        std::cerr << "MD5::hex_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        return lp_result;
    }
    // Each byte becomes two lowercase hex digits. The size of 3 lets snprintf write its
    // terminator, which the next byte overwrites, and the last terminator lands at index 32, the
    // array's final slot.
    for (std::size_t l_index = 0; l_index < sizeof(m_digest); ++l_index)
        std::snprintf(lp_result + 2 * l_index, 3, "%02x", m_digest[l_index]);
    return lp_result;
}

std::ostream& operator<<(std::ostream& i_stream, const MD5& i_digest)
{
    // hex_digest allocates the text, so it is freed here once it has been written.
    char* lp_hex = i_digest.hex_digest();
    i_stream << lp_hex;
    delete[] lp_hex;
    return i_stream;
}

void MD5::Transform(const unsigned char* ip_block)
{
    // finalize runs its padding updates before it sets the flag, so the transforms they trigger
    // pass this check.
    assert(!finalized);

    std::uint32_t l_words[16];
    // The 64 block bytes become sixteen little-endian words.
    for (int l_index = 0; l_index < 16; ++l_index)
        l_words[l_index] = DecodeWord(ip_block + 4 * l_index);

    std::uint32_t l_a = m_state[0];
    std::uint32_t l_b = m_state[1];
    std::uint32_t l_c = m_state[2];
    std::uint32_t l_d = m_state[3];

    // Four rounds of sixteen steps, each with its own mixing function and word order; in the
    // second round the word index is (1 + 5 * step) mod 16, so steps 16, 17 and 18 take words 1, 6
    // and 11.
    for (int l_step = 0; l_step < 64; ++l_step) {
        const int l_round = l_step / 16;
        std::uint32_t l_mix = 0;
        int l_word = 0;
        switch (l_round) {
        case 0:
            l_mix = (l_b & l_c) | (~l_b & l_d);
            l_word = l_step;
            break;
        case 1:
            l_mix = (l_b & l_d) | (l_c & ~l_d);
            l_word = (1 + 5 * l_step) % 16;
            break;
        case 2:
            l_mix = l_b ^ l_c ^ l_d;
            l_word = (5 + 3 * l_step) % 16;
            break;
        default:
            l_mix = l_c ^ (l_b | ~l_d);
            l_word = (7 * l_step) % 16;
            break;
        }
        const std::uint32_t l_sum = l_a + l_mix + l_words[l_word] + SineTable[l_step];
        const std::uint32_t l_next = l_b + RotateLeft(l_sum, Shifts[l_round][l_step % 4]);
        // The registers rotate: the new value enters b, and the old d becomes a.
        l_a = l_d;
        l_d = l_c;
        l_c = l_b;
        l_b = l_next;
    }

    // Adding this block's result to the previous state chains every block onto all the earlier
    // ones.
    m_state[0] += l_a;
    m_state[1] += l_b;
    m_state[2] += l_c;
    m_state[3] += l_d;
}
