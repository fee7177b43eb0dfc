/*
 * Checks the MD5 class against the RFC 1321 suite through every input route: byte buffers,
 * istreams, FILE handles and files opened by path. It also covers padding that spills into an
 * extra block, chunked updates and the messages printed when calls come out of order. The expected
 * order is any number of update calls, one finalize, then raw_digest, hex_digest or streaming the
 * digest. raw_digest and hex_digest return arrays that the tests take into unique_ptr of arrays,
 * so they are freed with delete[]. Calls out of order print a fixed message to stderr and leave
 * the digest as it was.
 */
#include "stream/md5/md5.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct DigestCase
{
    const char* m_input;
    const char* m_hex;
};

// Names the case in test listings (the default would print raw bytes, addresses included).
void PrintTo(const DigestCase& i_case, std::ostream* op_out)
{
    *op_out << "\"" << std::string(i_case.m_input).substr(0, 16) << "\"";
}

// The test suite of RFC 1321, appendix A.5.
const DigestCase RfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
        "57edf4a22be3c955ac49da2e2107b67a"},
};

// Takes ownership of the array that hex_digest allocates and copies it into a string before the
// array is freed.
std::string HexOf(const MD5& i_digest)
{
    std::unique_ptr<char[]> lp_hex(i_digest.hex_digest());
    return std::string(lp_hex.get());
}

// Hashes the whole string in one update call followed by finalize. The size is passed as an
// unsigned int.
std::string HexOfBytes(const std::string& i_data)
{
    MD5 l_digest;
    l_digest.update(reinterpret_cast<const unsigned char*>(i_data.data()),
        static_cast<unsigned int>(i_data.size()));
    l_digest.finalize();
    return HexOf(l_digest);
}

// A file the test owns, filled with the given data.
class ScratchFile
{
public:
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros need a function returning
    // void, which a constructor is not. The flush lets a second handle opened by path read the
    // data.
    explicit ScratchFile(const std::string& i_data)
    {
        EXPECT_TRUE(m_file.open());
        EXPECT_EQ(m_file.write(i_data.data(), static_cast<qint64>(i_data.size())),
            static_cast<qint64>(i_data.size()));
        m_file.flush();
    }
    std::string Path() const { return m_file.fileName().toStdString(); }

private:
    // QTemporaryFile removes the file when the object is destroyed.
    QTemporaryFile m_file;
};

class Md5SuiteTest : public testing::TestWithParam<DigestCase>
{ };

TEST_P(Md5SuiteTest, FromBytes)
{
    EXPECT_EQ(HexOfBytes(GetParam().m_input), GetParam().m_hex);
}

TEST_P(Md5SuiteTest, FromInputStream)
{
    std::istringstream l_input(GetParam().m_input);
    MD5 l_digest;
    l_digest.update(l_input);
    l_digest.finalize();
    EXPECT_EQ(HexOf(l_digest), GetParam().m_hex);

    std::istringstream l_again(GetParam().m_input);
    // A digest built straight from a stream is already finished: hex_digest works without a
    // finalize call.
    EXPECT_EQ(HexOf(MD5(l_again)), GetParam().m_hex);
}

TEST_P(Md5SuiteTest, FromFileHandle)
{
    FILE* lp_file = std::tmpfile();
    ASSERT_NE(lp_file, nullptr);
    const std::string l_data = GetParam().m_input;
    ASSERT_EQ(std::fwrite(l_data.data(), 1, l_data.size(), lp_file), l_data.size());
    // The write left the position at the end, so rewinding is what lets MD5 read the data back.
    std::rewind(lp_file);
    MD5 l_digest;
    l_digest.update(lp_file);
    l_digest.finalize();
    EXPECT_EQ(HexOf(l_digest), GetParam().m_hex);

    std::rewind(lp_file);
    EXPECT_EQ(HexOf(MD5(lp_file)), GetParam().m_hex);
    // The handle stays the caller's: still open and usable.
    EXPECT_EQ(std::fseek(lp_file, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(lp_file), static_cast<long>(l_data.size()));
    EXPECT_EQ(std::fclose(lp_file), 0);
}

TEST_P(Md5SuiteTest, FromRealFile)
{
    ScratchFile l_scratch(GetParam().m_input);
    // Binary mode keeps the bytes unchanged by newline translation, so the digest matches the one
    // from the buffer.
    std::ifstream l_file(l_scratch.Path(), std::ios::binary);
    ASSERT_TRUE(l_file.is_open());
    EXPECT_EQ(HexOf(MD5(l_file)), GetParam().m_hex);

    FILE* lp_file = std::fopen(l_scratch.Path().c_str(), "rb");
    ASSERT_NE(lp_file, nullptr);
    EXPECT_EQ(HexOf(MD5(lp_file)), GetParam().m_hex);
    std::fclose(lp_file);
}

INSTANTIATE_TEST_SUITE_P(Md5Rfc1321, Md5SuiteTest, testing::ValuesIn(RfcSuite));

TEST(Md5Test, PaddingThatSpillsIntoAnExtraBlockAndLongInput)
{
    // 56 bytes leave no room for the length in the last block, so padding adds a whole block.
    EXPECT_EQ(HexOfBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "8215ef0796a20bcaaae116d3876c664a");
    // A million bytes in a single update runs through many 64-byte blocks in one call.
    EXPECT_EQ(HexOfBytes(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, RawDigestMatchesTheHexText)
{
    MD5 l_digest;
    l_digest.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    l_digest.finalize();
    std::unique_ptr<unsigned char[]> lp_raw(l_digest.raw_digest());
    const unsigned char l_expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6,
        0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(std::memcmp(lp_raw.get(), l_expected, 16), 0);

    std::ostringstream l_out;
    l_out << l_digest;
    EXPECT_EQ(l_out.str(), "900150983cd24fb0d6963f7d28e17f72");
    // 16 digest bytes at two hex characters each give 32 characters.
    EXPECT_EQ(std::strlen(std::unique_ptr<char[]>(l_digest.hex_digest()).get()), 32u);
}

TEST(Md5Test, ChunkingDoesNotChangeTheDigest)
{
    std::string l_data;
    for (int l_index = 0; l_index < 5000; ++l_index)
        l_data += static_cast<char>(l_index * 7 + l_index / 13);
    const std::string l_whole = HexOfBytes(l_data);
    // The sizes straddle the 56-byte padding point and the 64-byte block. Sizes 1 and 3 split
    // every block.
    for (std::size_t l_chunk : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 1000u}) {
        MD5 l_digest;
        for (std::size_t l_offset = 0; l_offset < l_data.size(); l_offset += l_chunk) {
            // The last chunk may be shorter. With 5000 bytes and a chunk of 64, there are 78 full
            // chunks (4992 bytes) and then 8.
            const std::size_t l_length = std::min(l_chunk, l_data.size() - l_offset);
            l_digest.update(reinterpret_cast<const unsigned char*>(l_data.data() + l_offset),
                static_cast<unsigned int>(l_length));
        }
        l_digest.finalize();
        EXPECT_EQ(HexOf(l_digest), l_whole) << "chunk " << l_chunk;
    }
}

TEST(Md5Test, StreamsAcrossReadBlockBoundaries)
{
    // Sizes sit on and around multiples of 64 and 1024. Using modulo 251 keeps the pattern from
    // lining up with either length.
    for (std::size_t l_size : {55u, 56u, 64u, 1023u, 1024u, 1025u, 2048u, 3075u}) {
        std::string l_data(l_size, '\0');
        for (std::size_t l_index = 0; l_index < l_size; ++l_index)
            l_data[l_index] = static_cast<char>(l_index % 251);
        const std::string l_expected = HexOfBytes(l_data);
        std::istringstream l_input(l_data);
        EXPECT_EQ(HexOf(MD5(l_input)), l_expected) << l_size;
        ScratchFile l_scratch(l_data);
        std::ifstream l_file(l_scratch.Path(), std::ios::binary);
        EXPECT_EQ(HexOf(MD5(l_file)), l_expected) << l_size;
    }
    // Lengths that differ only past the first block give different digests.
    EXPECT_NE(HexOfBytes(std::string(1024, 'a')), HexOfBytes(std::string(1025, 'a')));
}

// The digest stays that of "abc" through all three refused updates, as the last check shows.
TEST(Md5Test, UpdateAfterFinalizeIsReportedAndIgnored)
{
    MD5 l_digest;
    l_digest.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    l_digest.finalize();

    testing::internal::CaptureStderr();
    l_digest.update(reinterpret_cast<const unsigned char*>("more"), 4);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "MD5::update:  Can't update a finalized digest!\n");

    std::istringstream l_input("more");
    testing::internal::CaptureStderr();
    l_digest.update(l_input);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "MD5::update:  Can't update a finalized digest!\n");

    FILE* lp_file = std::tmpfile();
    ASSERT_NE(lp_file, nullptr);
    testing::internal::CaptureStderr();
    // Even an empty file is refused after finalize; the same message is printed.
    l_digest.update(lp_file);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "MD5::update:  Can't update a finalized digest!\n");
    std::fclose(lp_file);

    EXPECT_EQ(HexOf(l_digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, SecondFinalizeIsReportedAndIgnored)
{
    MD5 l_digest;
    // Finalizing with no input gives the digest of the empty string, the first case of the suite.
    l_digest.finalize();
    testing::internal::CaptureStderr();
    l_digest.finalize();
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "MD5::finalize:  Already finalized this digest!\n");
    EXPECT_EQ(HexOf(l_digest), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, DigestBeforeFinalizeIsReportedAndEmpty)
{
    MD5 l_digest;
    l_digest.update(reinterpret_cast<const unsigned char*>("abc"), 3);

    testing::internal::CaptureStderr();
    // Before finalize, raw_digest still returns an array, filled with 16 zero bytes, so the
    // pointer is never null.
    std::unique_ptr<unsigned char[]> lp_raw(l_digest.raw_digest());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n");
    ASSERT_NE(lp_raw, nullptr);
    const unsigned char l_zeros[16] = {};
    EXPECT_EQ(std::memcmp(lp_raw.get(), l_zeros, 16), 0);

    testing::internal::CaptureStderr();
    std::unique_ptr<char[]> lp_hex(l_digest.hex_digest());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
    ASSERT_NE(lp_hex, nullptr);
    EXPECT_STREQ(lp_hex.get(), "");

    std::ostringstream l_out;
    testing::internal::CaptureStderr();
    // Streaming goes through hex_digest: it prints that method's message and writes nothing.
    l_out << l_digest;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
    EXPECT_EQ(l_out.str(), "");

    // The digest is still open and completes normally.
    l_digest.finalize();
    EXPECT_EQ(HexOf(l_digest), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
