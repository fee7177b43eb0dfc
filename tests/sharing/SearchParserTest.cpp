/*
 * Checks how SearchParser splits a search text into included words, part words marked with an
 * asterisk and excluded words marked with a minus, with a double-quoted phrase making one word
 * that may hold spaces. The table gives, for each text, whether SetSearchText accepts it and what
 * the three sets hold, even after a rejection. The second test shows Tokenize adding to sets
 * already filled.
 */
#include "sharing/SearchParser.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using Set = std::set<std::string>;

struct ParseCase
{
    const char* mp_text;
    bool m_accepted;
    Set m_included;
    Set m_parts;
    Set m_excluded;
};

// Repeats collapse while case stays, and an unclosed quote runs to the end. Only the first
// character is a marker, so --x excludes -x, and an asterisk inside a word is kept.
const ParseCase kCases[] = {
    {"band live -bootleg *remast", true, {"band", "live"}, {"remast"}, {"bootleg"}},
    {"  band\t\tlive  ", true, {"band", "live"}, {}, {}},
    {"band band Band", true, {"Band", "band"}, {}, {}},
    {"\"the band\" live", true, {"live", "the band"}, {}, {}},
    {"band -\"bad take\"", true, {"band"}, {}, {"bad take"}},
    {"*\"re mast\"", true, {}, {"re mast"}, {}},
    {"*remast", true, {}, {"remast"}, {}},
    {"band \"open phrase", true, {"band", "open phrase"}, {}, {}},
    {"\"a\"\"b\"", true, {"a", "b"}, {}, {}},
    {"a-b *c*d", true, {"a-b"}, {"c*d"}, {}},
    {"--x band", true, {"band"}, {}, {"-x"}},
    // Rejected: nothing to look for, a lone marker, an empty phrase, a stray quote.
    {"", false, {}, {}, {}},
    {" \t ", false, {}, {}, {}},
    {"-bootleg", false, {}, {}, {"bootleg"}},
    {"band -", false, {"band"}, {}, {}},
    {"band *", false, {"band"}, {}, {}},
    {"- band", false, {}, {}, {}},
    {"\"\"", false, {}, {}, {}},
    {"band -\"\"", false, {"band"}, {}, {}},
    {"ba\"nd", false, {}, {}, {}},
    {"band x\"y z\"", false, {"band"}, {}, {}},
};

} // namespace

TEST(SearchParserTest, SplitsTextsIntoTheThreeSets)
{
    for (const ParseCase& l_case : kCases) {
        SCOPED_TRACE(l_case.mp_text);
        // A new parser per row, since the sets keep growing across calls.
        SearchParser l_parser;
        EXPECT_EQ(l_parser.SetSearchText(l_case.mp_text), l_case.m_accepted);
        // The sets hold what was read before a rejection, too.
        EXPECT_EQ(l_parser.GetIncludedTokenSet(), l_case.m_included);
        EXPECT_EQ(l_parser.GetIncludedPartTokenSet(), l_case.m_parts);
        EXPECT_EQ(l_parser.GetExcludedTokenSet(), l_case.m_excluded);
    }
}

TEST(SearchParserTest, SetsGrowAcrossTextsAndWhitespaceIsSpaceAndTab)
{
    SearchParser l_parser;
    ASSERT_TRUE(l_parser.Tokenize("band"));
    // Only an exclusion of its own, but the parser already holds a word.
    EXPECT_TRUE(l_parser.Tokenize("-live"));
    EXPECT_EQ(l_parser.GetIncludedTokenSet(), Set({"band"}));
    EXPECT_EQ(l_parser.GetExcludedTokenSet(), Set({"live"}));
    EXPECT_STREQ(SearchParser::Whitespace(), " \t");
    // Other control characters belong to words.
    SearchParser l_other;
    ASSERT_TRUE(l_other.Tokenize("a\nb c\rd"));
    EXPECT_EQ(l_other.GetIncludedTokenSet(), Set({"a\nb", "c\rd"}));
}
