/*
 * Table-driven checks of the path helpers in Utils, plus number and duration formatting, one-based
 * bit reads, HTML escaping and link conversion. Each case fixes an exact output, including empty
 * input and doubled or mixed '/' and '\\' separators.
 */
#include "stream/Utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace {

// Holds the name of the function under test for test names, the function itself, its input and the
// expected result.
struct PathCase
{
    const char* m_function;
    std::function<std::string(const std::string&)> m_apply;
    std::string m_input;
    std::string m_expected;
};

void PrintTo(const PathCase& i_case, std::ostream* op_out)
{
    *op_out << i_case.m_function << "(\"" << i_case.m_input << "\")";
}

// Both '/' and '\\' count as separators. A single trailing separator is skipped, so "a/b/" gives
// file name "b" and folder "a", while "a/b//" gives an empty file name. GetFolder returns input
// without a separator whole. GetFileExtension takes the lowercased text after the last dot, even
// across a separator, as in "dir.old/readme". GetAbsoluteFileName lowercases, turns each separator
// run into its first character and drops a trailing one. ReversePathname reverses the non-empty
// parts and joins them with '/'.
const PathCase PathCases[] = {
    {"GetFileName", GetFileName, "", ""},
    {"GetFileName", GetFileName, "a/b/", "b"},
    {"GetFileName", GetFileName, "a\\b\\c.txt", "c.txt"},
    {"GetFileName", GetFileName, "plain", "plain"},
    {"GetFileName", GetFileName, "a/b//", ""},
    {"GetFileName", GetFileName, "/", ""},
    {"GetFileName", GetFileName, "dir/sub\\file", "file"},
    {"GetFolder", GetFolder, "", ""},
    {"GetFolder", GetFolder, "a/b/", "a"},
    {"GetFolder", GetFolder, "abc", "abc"},
    {"GetFolder", GetFolder, "C:\\Music\\song.mp3", "C:\\Music"},
    {"GetFolder", GetFolder, "/a", ""},
    {"GetFolder", GetFolder, "a/b\\c/", "a/b"},
    {"GetParentFolder", GetParentFolder, "", ""},
    {"GetParentFolder", GetParentFolder, "a\\b\\\\", "a"},
    {"GetParentFolder", GetParentFolder, "\\\\\\", ""},
    {"GetParentFolder", GetParentFolder, "a/b/", "a"},
    {"GetParentFolder", GetParentFolder, "a/b//", "a/b"},
    {"GetParentFolder", GetParentFolder, "Music\\Artist\\Album", "Music\\Artist"},
    {"GetFileExtension", GetFileExtension, "dir.old/readme", "old/readme"},
    {"GetFileExtension", GetFileExtension, "Song.MP3", "mp3"},
    {"GetFileExtension", GetFileExtension, "archive.tar.GZ", "gz"},
    {"GetFileExtension", GetFileExtension, "noextension", ""},
    {"GetFileExtension", GetFileExtension, "", ""},
    {"GetFileExtension", GetFileExtension, "trailing.", ""},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "", ""},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "/Home//User/Music/", "/home/user/music"},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "/a/\\B", "/a/b"},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "\\/x", "\\x"},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "a///b\\\\", "a/b"},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "/", ""},
    {"GetAbsoluteFileName", GetAbsoluteFileName, "MiXeD.TXT", "mixed.txt"},
    {"ReversePathname", ReversePathname, "", ""},
    {"ReversePathname", ReversePathname, "/\\//", ""},
    {"ReversePathname", ReversePathname, "C:\\Music\\Artist\\song.mp3", "song.mp3/Artist/Music/C:"},
    {"ReversePathname", ReversePathname, "/home//user/", "user/home"},
    {"ReversePathname", ReversePathname, "single", "single"},
};

class UtilsPathTest : public testing::TestWithParam<PathCase>
{ };

TEST_P(UtilsPathTest, GivesTheExpectedText)
{
    const PathCase& l_case = GetParam();
    EXPECT_EQ(l_case.m_apply(l_case.m_input), l_case.m_expected)
        << l_case.m_function << "(\"" << l_case.m_input << "\")";
}

INSTANTIATE_TEST_SUITE_P(UtilsPaths, UtilsPathTest, testing::ValuesIn(PathCases),
    [](const testing::TestParamInfo<PathCase>& i_info) {
        // The index is appended because many cases share a function name and gtest needs unique
        // names.
        return std::string(i_info.param.m_function) + "_" + std::to_string(i_info.index);
    });

TEST(UtilsTest, ExtensionLowerCasesOnlyAsciiLetters)
{
    // Only ASCII letters are lowered: the two non-ASCII bytes pass through unchanged while Z
    // becomes z.
    EXPECT_EQ(GetFileExtension("x.\xC3\x89Z"), "\xC3\x89z");
    EXPECT_EQ(GetAbsoluteFileName("/\xC3\x89/B"), "/\xC3\x89/b");
}

TEST(UtilsTest, CommafyNumber)
{
    // Digits are grouped in threes from the right, while 0 and negative numbers give an empty
    // string.
    const std::pair<long long, const char*> l_cases[] = {
        {1234567, "1,234,567"},
        {999, "999"},
        {1000, "1,000"},
        {1, "1"},
        {100000, "100,000"},
        {1000000, "1,000,000"},
        {LLONG_MAX, "9,223,372,036,854,775,807"},
        {0, ""},
        {-1, ""},
        {-123456, ""},
    };
    for (const auto& l_case : l_cases)
        EXPECT_EQ(CommafyNumber(l_case.first), QString::fromLatin1(l_case.second)) << l_case.first;
    EXPECT_TRUE(CommafyNumber(0).isEmpty());
}

TEST(UtilsTest, FormatSeconds)
{
    // Minutes and seconds always appear, hours from 3600 on and days from 86400 on. For example
    // 90061 = 86400 + 3600 + 60 + 1 gives 1d1h1m1s.
    const std::pair<long, const char*> l_cases[] = {
        {0, "0m0s"},
        {59, "0m59s"},
        {60, "1m0s"},
        {3599, "59m59s"},
        {3600, "1h0m0s"},
        {3725, "1h2m5s"},
        {86399, "23h59m59s"},
        {86400, "1d0h0m0s"},
        {90061, "1d1h1m1s"},
        {864000 + 7, "10d0h0m7s"},
    };
    for (const auto& l_case : l_cases)
        EXPECT_EQ(FormatSeconds(l_case.first), QString::fromLatin1(l_case.second)) << l_case.first;
}

TEST(UtilsTest, GetBitCountsFromOne)
{
    // Bit numbers start at 1 for the lowest bit: 4 is binary 100, so only bit 3 is set.
    EXPECT_TRUE(GetBit(4, 3));
    EXPECT_FALSE(GetBit(4, 1));
    EXPECT_FALSE(GetBit(4, 2));
    EXPECT_FALSE(GetBit(4, 4));
    EXPECT_TRUE(GetBit(1, 1));
    EXPECT_TRUE(GetBit(0x80000000u, 32));
    EXPECT_FALSE(GetBit(0x7FFFFFFFu, 32));
    for (int l_bit = 1; l_bit <= 32; ++l_bit) {
        EXPECT_TRUE(GetBit(1u << (l_bit - 1), l_bit)) << l_bit;
        EXPECT_FALSE(GetBit(~(1u << (l_bit - 1)), l_bit)) << l_bit;
    }
    // Out-of-range bit numbers never read past the value.
    EXPECT_FALSE(GetBit(0xFFFFFFFFu, 0));
    EXPECT_FALSE(GetBit(0xFFFFFFFFu, 33));
    EXPECT_FALSE(GetBit(0xFFFFFFFFu, -1));
}

TEST(UtilsTest, EscapeHTML)
{
    // <, & and > are escaped but quotes are not, and an existing entity has its & escaped again.
    EXPECT_EQ(EscapeHTML(QStringLiteral("<a&b>")), QStringLiteral("&lt;a&amp;b&gt;"));
    EXPECT_EQ(EscapeHTML(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
    EXPECT_EQ(EscapeHTML(QStringLiteral("\"quoted\" 'x'")), QStringLiteral("\"quoted\" 'x'"));
    EXPECT_EQ(EscapeHTML(QString()), QString());
}

TEST(UtilsTest, ConvertLinks)
{
    const std::pair<const char*, const char*> l_cases[] = {
        {"see http://example.org/x?a=1 now",
            "see <a href=\"http://example.org/x?a=1\">http://example.org/x?a=1</a> now"},
        {"https://h.net/p.", "<a href=\"https://h.net/p\">https://h.net/p</a>."},
        {"two http://a.b and https://c.d",
            "two <a href=\"http://a.b\">http://a.b</a> and <a "
            "href=\"https://c.d\">https://c.d</a>"},
        {"HTTP://upper.case", "HTTP://upper.case"},
        {"ftp://no.link", "ftp://no.link"},
        {"xhttp://glued", "xhttp://glued"},
        {"(http://paren.org)", "(<a href=\"http://paren.org\">http://paren.org</a>)"},
        {"no links here", "no links here"},
    };
    for (const auto& l_case : l_cases)
        EXPECT_EQ(
            ConvertLinks(QString::fromLatin1(l_case.first)), QString::fromLatin1(l_case.second))
            << l_case.first;
}

TEST(UtilsTest, ChatTextEscapesBeforeLinking)
{
    const QString l_chat = QStringLiteral("<b> http://x.org/?a=1&b=2");
    // Escaping first means the & inside the URL appears as &amp; in both the href and the visible
    // text.
    EXPECT_EQ(ConvertLinks(EscapeHTML(l_chat)),
        QStringLiteral(
            "&lt;b&gt; <a href=\"http://x.org/?a=1&amp;b=2\">http://x.org/?a=1&amp;b=2</a>"));
}

} // namespace
