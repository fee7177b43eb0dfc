/*
 * Checks the wire records built on StreamOps: FileInfo, AttributeMap, SharedFolderInfo, UserStats
 * and a map from folder text to FileInfo sets, each written into a MemStream and read back.
 * Expected encodings are assembled from the byte helpers, so the width and order of every field is
 * fixed. Read tests cover exact byte counts, every truncated prefix, the 131072 limit on lengths
 * and counts, and what a failed or zero-coded read leaves in the target.
 */
#include "StreamTestHelpers.h"

#include "stream/AttributeMap.h"
#include "stream/FileInfo.h"
#include "stream/MemStream.h"
#include "stream/SharedFolderInfo.h"
#include "stream/StreamOps.h"
#include "stream/UserStats.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Its size 0x123456789 needs more than 32 bits, so round trips prove the size field is eight bytes
// wide. Returning by value gives each test an equal, untouched reference copy.
FileInfo SongInfo()
{
    FileInfo l_info("Music\\Artist\\song.mp3", 0x123456789LL);
    l_info.m_attributes.m_extension = "mp3";
    l_info.m_attributes.m_attributes = {{AttributeMap::BitRate, 320}, {AttributeMap::Length, 245},
        {AttributeMap::VariableBitRate, 1}};
    return l_info;
}

TEST(RecordsTest, FileInfoLayout)
{
    FileInfo l_info("ab", 5);
    l_info.m_attributes.m_extension = "x";
    l_info.m_attributes.m_attributes = {{1u, -2}};
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, l_info));
    // Traced: code byte 1, name length 2 and "ab", size 5 in eight little-endian bytes, extension
    // length 1 and "x", attribute count 1, key 1, and value -2 as its two's complement 0xFFFFFFFE.
    const Bytes l_expected = Concat(
        {{0x01}, LittleEndian32(2), BytesOf("ab"), {5, 0, 0, 0, 0, 0, 0, 0}, LittleEndian32(1),
            BytesOf("x"), LittleEndian32(1), LittleEndian32(1), LittleEndian32(0xFFFFFFFE)});
    EXPECT_EQ(PendingBytes(l_stream), l_expected);
}

TEST(RecordsTest, FileInfoRoundTripIncludesAttributes)
{
    const FileInfo l_original = SongInfo();
    MemStream l_stream;
    ASSERT_TRUE(l_original.Write(l_stream));
    FileInfo l_read;
    ASSERT_TRUE(l_read.Read(l_stream));
    EXPECT_EQ(l_read, l_original);
    EXPECT_EQ(l_read.m_attributes.m_attributes.size(), 3u);
    // The read must stop exactly where the write ended, with no bytes left over.
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);

    FileInfo l_other = l_original;
    // Changing only the last attribute value breaks equality, so the comparison covers the
    // attributes too.
    l_other.m_attributes.m_attributes.back().second = 0;
    EXPECT_NE(l_other, l_original);
}

TEST(RecordsTest, FileInfoWithCodeZeroIsOneByteAndKeepsTheRecord)
{
    // A lead byte of 0 ends the record after one byte, and the following 42 stays unread for the
    // next field.
    MemStream l_stream = StreamOf(Concat({{0x00}, LittleEndian32(42)}));
    FileInfo l_info = SongInfo();
    ASSERT_TRUE(l_info.Read(l_stream));
    EXPECT_EQ(l_stream.GetReadIndex(), 1);
    // The zero-coded read leaves the fields that were already there unchanged.
    EXPECT_EQ(l_info, SongInfo());
    int l_next = 0;
    ASSERT_TRUE(Read(l_stream, l_next));
    EXPECT_EQ(l_next, 42);
}

TEST(RecordsTest, FileInfoNameIsCutAtAZeroByte)
{
    // All 11 bytes are written, but reading keeps only the text before the zero byte.
    FileInfo l_original(std::string("clip\0hidden", 11), 77);
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, l_original));
    ASSERT_TRUE(Write(l_stream, 5));
    FileInfo l_read;
    // The size and the following 5 must still line up, which holds only if the read skips the
    // whole stated name length.
    ASSERT_TRUE(Read(l_stream, l_read));
    EXPECT_EQ(l_read.m_fileName, "clip");
    EXPECT_EQ(l_read.m_size, 77);
    int l_next = 0;
    ASSERT_TRUE(Read(l_stream, l_next));
    EXPECT_EQ(l_next, 5);
}

TEST(RecordsTest, FileInfoReadFailures)
{
    // The complete encoding of SongInfo, used as the source of every truncated prefix below.
    const Bytes l_full = [] {
        MemStream l_stream;
        Write(l_stream, SongInfo());
        return PendingBytes(l_stream);
    }();
    // Every proper prefix of a record is incomplete.
    for (std::size_t l_length = 0; l_length < l_full.size(); ++l_length) {
        MemStream l_stream = StreamOf(Bytes(l_full.begin(), l_full.begin() + l_length));
        FileInfo l_info;
        EXPECT_FALSE(l_info.Read(l_stream)) << "prefix of " << l_length << " bytes";
    }

    // A name length of 131073 is one over the limit, so the read fails even though all its bytes
    // are present.
    MemStream l_longName = StreamOf(Concat({{0x01}, LittleEndian32(131073), Bytes(131073, 'n')}));
    FileInfo l_info;
    EXPECT_FALSE(l_info.Read(l_longName));
}

TEST(RecordsTest, FileInfoSetOrdersByNameThenSizeAndKeepsTheFirstDuplicate)
{
    FileInfo l_first("a", 2);
    l_first.m_attributes.m_extension = "first";
    FileInfo l_duplicate("a", 2);
    l_duplicate.m_attributes.m_extension = "second";

    // Ordering uses the raw bytes of the name and then the size: "Z" (0x5A) comes before "a"
    // (0x61), and the two "a" entries order by size 2 then 5.
    std::set<FileInfo> l_files;
    l_files.insert(FileInfo("b", 1));
    l_files.insert(FileInfo("a", 5));
    l_files.insert(l_first);
    // This has the same name and size as l_first, so insert finds an equal element and adds
    // nothing. The differing extension takes no part in the ordering.
    l_files.insert(l_duplicate);
    // Byte-wise: a lead byte above 0x7F sorts after every ASCII letter.
    l_files.insert(FileInfo("\xC3\xA9", 0));
    l_files.insert(FileInfo("Z", 9));

    std::vector<std::pair<std::string, long long>> l_order;
    for (const FileInfo& l_file : l_files)
        l_order.emplace_back(l_file.m_fileName, l_file.m_size);
    const std::vector<std::pair<std::string, long long>> l_expected
        = {{"Z", 9}, {"a", 2}, {"a", 5}, {"b", 1}, {"\xC3\xA9", 0}};
    EXPECT_EQ(l_order, l_expected);
    // A lookup by name and size alone finds the first inserted record, whose extension is "first".
    EXPECT_EQ(l_files.find(FileInfo("a", 2))->m_attributes.m_extension, "first");
}

TEST(RecordsTest, EmptyRecordsAreEightZeroBytes)
{
    MemStream l_folderStream;
    // An empty folder writes a zero file count plus a zero trailer word. An empty AttributeMap
    // writes an empty extension length plus a zero attribute count.
    ASSERT_TRUE(SharedFolderInfo().Write(l_folderStream));
    EXPECT_EQ(PendingBytes(l_folderStream), Bytes(8, 0));

    MemStream l_attributeStream;
    ASSERT_TRUE(AttributeMap().Write(l_attributeStream));
    EXPECT_EQ(PendingBytes(l_attributeStream), Bytes(8, 0));
}

TEST(RecordsTest, SharedFolderInfoRoundTripAndTrailer)
{
    SharedFolderInfo l_folder;
    l_folder.m_files.insert(SongInfo());
    l_folder.m_files.insert(FileInfo("other.txt", 10));
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, l_folder));
    const Bytes l_bytes = PendingBytes(l_stream);
    ASSERT_GE(l_bytes.size(), 8u);
    // The file count 2 leads the record and a zero word ends it.
    EXPECT_EQ(Bytes(l_bytes.begin(), l_bytes.begin() + 4), LittleEndian32(2));
    EXPECT_EQ(Bytes(l_bytes.end() - 4, l_bytes.end()), LittleEndian32(0));

    SharedFolderInfo l_read;
    // A stale entry that must disappear, which proves that Read replaces the set rather than
    // adding to it.
    l_read.m_files.insert(FileInfo("stale", 1));
    ASSERT_TRUE(Read(l_stream, l_read));
    EXPECT_EQ(l_read.m_files, l_folder.m_files);
    EXPECT_EQ(l_stream.GetPendingReadLength(), 0);

    // The trailing word is required but its value is ignored.
    Bytes l_otherTrailer(l_bytes.begin(), l_bytes.end() - 4);
    const Bytes l_withoutTrailer = l_otherTrailer;
    l_otherTrailer.insert(l_otherTrailer.end(), {9, 9, 9, 9});
    MemStream l_otherStream = StreamOf(l_otherTrailer);
    EXPECT_TRUE(l_read.Read(l_otherStream));
    // Without its last four bytes the same record fails to read.
    MemStream l_missingStream = StreamOf(l_withoutTrailer);
    EXPECT_FALSE(l_read.Read(l_missingStream));
}

TEST(RecordsTest, SharedFolderInfoCollapsesDuplicatesAndLimitsTheCount)
{
    MemStream l_stream;
    // Hand-built record: count 3, two identical files and one that differs only in size, then the
    // trailer.
    Write(l_stream, 3u);
    Write(l_stream, FileInfo("same", 1));
    Write(l_stream, FileInfo("same", 1));
    Write(l_stream, FileInfo("same", 2));
    Write(l_stream, 0u);
    SharedFolderInfo l_folder;
    ASSERT_TRUE(Read(l_stream, l_folder));
    // The two identical entries collapse into one set element, leaving two.
    EXPECT_EQ(l_folder.m_files.size(), 2u);

    // A count of 131073 is over the limit. The failed read leaves the set empty rather than
    // holding the earlier two files.
    MemStream l_tooMany = StreamOf(Concat({LittleEndian32(131073), Bytes(16, 0)}));
    EXPECT_FALSE(l_folder.Read(l_tooMany));
    EXPECT_TRUE(l_folder.m_files.empty());
}

TEST(RecordsTest, AttributeMapReadRules)
{
    AttributeMap l_original;
    l_original.m_extension = "flac";
    // Attributes are kept in written order, not sorted, so key 2 stays ahead of key 0.
    l_original.m_attributes = {{2u, 0}, {0u, 1411}};
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, l_original));
    AttributeMap l_read;
    // A pre-filled entry that the read must replace.
    l_read.m_attributes = {{9u, 9}};
    ASSERT_TRUE(Read(l_stream, l_read));
    EXPECT_EQ(l_read, l_original);

    // Empty extension, count 2, a full pair {0, 128}, then a second pair cut off after its key 1.
    MemStream l_truncated = StreamOf(Concat({LittleEndian32(0), LittleEndian32(2),
        LittleEndian32(0), LittleEndian32(128), LittleEndian32(1)}));
    EXPECT_FALSE(l_read.Read(l_truncated));
    // The failed read keeps the pair that was complete before the truncation.
    ASSERT_EQ(l_read.m_attributes.size(), 1u);
    EXPECT_EQ(l_read.m_attributes.front(), (AttributeMap::Attribute {0u, 128}));

    MemStream l_tooMany = StreamOf(Concat({LittleEndian32(0), LittleEndian32(131073)}));
    EXPECT_FALSE(l_read.Read(l_tooMany));

    // An extension length of 131073 fails the same way as an over-limit count.
    MemStream l_longExtension = StreamOf(Concat({LittleEndian32(131073), Bytes(131073, 'e')}));
    EXPECT_FALSE(l_read.Read(l_longExtension));
}

TEST(RecordsTest, UserStatsLayoutAndTruncation)
{
    UserStats l_stats;
    l_stats.m_averageSpeed = 0x01020304;
    l_stats.m_counter = 0x1122334455667788ULL;
    l_stats.m_fileCount = 7;
    l_stats.m_folderCount = 0xFFFFFFFF;
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, l_stats));
    // Twenty bytes in field order: four for the speed, eight for the counter, and four each for
    // the file and folder counts.
    const Bytes l_expected
        = Concat({LittleEndian32(0x01020304), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
            LittleEndian32(7), LittleEndian32(0xFFFFFFFF)});
    const Bytes l_bytes = PendingBytes(l_stream);
    EXPECT_EQ(l_bytes, l_expected);

    UserStats l_read;
    ASSERT_TRUE(Read(l_stream, l_read));
    EXPECT_EQ(l_read, l_stats);

    // Every shorter prefix of those 20 bytes must fail.
    for (std::size_t l_length = 0; l_length < l_bytes.size(); ++l_length) {
        MemStream l_short = StreamOf(Bytes(l_bytes.begin(), l_bytes.begin() + l_length));
        EXPECT_FALSE(l_read.Read(l_short)) << "prefix of " << l_length << " bytes";
    }
}

TEST(RecordsTest, ShareListMapRoundTripAndInnerLimit)
{
    std::map<std::string, std::set<FileInfo>> l_shares;
    l_shares["Music\\Artist"] = {SongInfo(), FileInfo("cover.jpg", 2048)};
    l_shares["Empty"] = {};
    MemStream l_stream;
    ASSERT_TRUE(Write(l_stream, l_shares));
    std::map<std::string, std::set<FileInfo>> l_read;
    ASSERT_TRUE(Read(l_stream, l_read));
    ASSERT_EQ(l_read.size(), 2u);
    EXPECT_EQ(l_read["Music\\Artist"], l_shares["Music\\Artist"]);
    // Inside the set "Music\\Artist\\song.mp3" sorts ahead of "cover.jpg" because 'M' (0x4D) is
    // below 'c' (0x63).
    EXPECT_EQ(*l_read["Music\\Artist"].begin(), SongInfo());
    EXPECT_TRUE(l_read["Empty"].empty());

    // One map entry with key "d" whose inner file count of 131073 is over the limit.
    MemStream l_tooMany = StreamOf(
        Concat({LittleEndian32(1), LittleEndian32(1), BytesOf("d"), LittleEndian32(131073)}));
    EXPECT_FALSE(Read(l_tooMany, l_read));
    // The outer read fails too, and it keeps neither the half-read entry nor the two entries from
    // before.
    EXPECT_TRUE(l_read.empty());
}

} // namespace
