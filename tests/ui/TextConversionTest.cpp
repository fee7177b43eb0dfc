/*
 * Checks that text moves between the store's byte strings and Qt strings without loss. Valid UTF-8
 * is decoded as UTF-8 and encoded back to the same bytes. Byte strings that IsValidUtf8 rejects
 * are shown by reading each byte as a Latin-1 character. Embedded zero bytes survive both ways.
 */
#include "ui/TextConversion.h"

#include <gtest/gtest.h>

namespace {

// Each sample must decode to the same QString that QString::fromUtf8 gives and re-encode to
// identical bytes, including the empty string.
TEST(TextConversionTest, Utf8RoundTrips)
{
    const char* const l_texts[] = {"plain ascii", "Åsa Ñúñez café", "Привет, мир", "你好世界",
        "こんにちは", "emoji 😀 outside the basic plane", ""};
    for (const char* lp_text : l_texts) {
        const std::string l_bytes(lp_text);
        const QString l_shown = FromStoreText(l_bytes);
        EXPECT_EQ(l_shown, QString::fromUtf8(lp_text)) << lp_text;
        EXPECT_EQ(ToStoreText(l_shown), l_bytes) << lp_text;
    }
    // The test expects these six bytes to become three characters, so size() counts decoded
    // characters, not input bytes.
    EXPECT_EQ(FromStoreText(std::string("\xD0\x9F\xD1\x80\xD0\xB8")).size(), 3);
}

TEST(TextConversionTest, CharactersOutsideLatin1SurviveSending)
{
    const QString l_text = QString::fromUtf8("Ж 中 é");
    // Characters outside Latin-1 must come out as their multibyte UTF-8 forms rather than being
    // narrowed to single bytes.
    EXPECT_EQ(ToStoreText(l_text), std::string("\xD0\x96 \xE4\xB8\xAD \xC3\xA9"));
}

TEST(TextConversionTest, BytesThatAreNotUtf8AreShownAsLatin1)
{
    // "café" and "Müller" from a sender writing Latin-1.
    EXPECT_EQ(FromStoreText(std::string("caf\xE9")), QString::fromUtf8("café"));
    EXPECT_EQ(FromStoreText(std::string("M\xFCller")), QString::fromUtf8("Müller"));
    // Malformed forms: overlong, surrogate, past U+10FFFF, truncated, stray continuation.
    for (const std::string& l_bytes :
        {std::string("\xC0\x80"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"),
            std::string("ab\xE4\xB8"), std::string("\x80x"), std::string("\xE0\x80\xAF")}) {
        // Each malformed form fails validation as a whole, so the fallback below decodes the
        // entire string as Latin-1 and not only the bad bytes.
        EXPECT_FALSE(IsValidUtf8(l_bytes));
        EXPECT_EQ(FromStoreText(l_bytes),
            QString::fromLatin1(l_bytes.data(), static_cast<int>(l_bytes.size())));
    }
    // Valid forms near the rejected ones must still pass, so the check rejects only the malformed
    // sequences and not whole lead-byte ranges.
    EXPECT_TRUE(IsValidUtf8(std::string("\xF4\x8F\xBF\xBF")));
    EXPECT_TRUE(IsValidUtf8(std::string("\xEF\xBF\xBD")));
}

TEST(TextConversionTest, EmbeddedZeroBytesAreKept)
{
    // The explicit length keeps the zero byte, which a plain C-string constructor would treat as
    // the end.
    const std::string l_bytes("a\0b", 3);
    EXPECT_EQ(FromStoreText(l_bytes).size(), 3);
    EXPECT_EQ(ToStoreText(FromStoreText(l_bytes)), l_bytes);
}

} // namespace
