#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iosfwd>

// MD5 message digest (RFC 1321). Feed it with update(), close it with finalize(), then take the
// digest. Misuse is reported on stderr and otherwise ignored.
class MD5
{
public:
    MD5();
    // Each of these digests the whole input and finalizes.
    explicit MD5(std::istream& i_stream);
    explicit MD5(std::ifstream& i_stream);
    explicit MD5(FILE* ip_file);

    void update(const unsigned char* ip_input, unsigned int i_inputLength);
    // The stream and file updates read to the end in 1024-byte blocks; the caller keeps
    // ownership of the stream or file.
    void update(std::istream& i_stream);
    void update(std::ifstream& i_stream);
    void update(FILE* ip_file);

    void finalize();

    // Both return new[]'d arrays the caller deletes with delete[]. Before finalize() they are
    // zero-filled (an empty text), so the caller's delete[] and fixed-size reads stay valid.
    unsigned char* raw_digest() const;
    char* hex_digest() const;

    friend std::ostream& operator<<(std::ostream& i_stream, const MD5& i_digest);

private:
    void Transform(const unsigned char* ip_block);

    std::uint32_t m_state[4];
    std::uint64_t m_bitCount;
    unsigned char m_buffer[64];
    unsigned char m_digest[16];
    // Spelled without the member prefix: the block transform's assertion reports it by name.
    bool finalized;
};
