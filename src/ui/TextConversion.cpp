/*
 * Converts between store byte strings and QString. IsValidUtf8 walks the bytes one sequence at a
 * time, and FromStoreText uses it to choose UTF-8 or Latin-1 decoding; ToStoreText always writes
 * UTF-8. The Latin-1 fallback turns each byte into one character, so nothing is dropped or
 * replaced.
 */
#include "ui/TextConversion.h"

#include <QByteArray>

bool IsValidUtf8(std::string_view i_text)
{
    // Bytes are read as unsigned so the lead-byte comparisons against 0x80 and higher hold
    // whatever the signedness of char.
    const auto* lp_bytes = reinterpret_cast<const unsigned char*>(i_text.data());
    const std::size_t l_size = i_text.size();
    std::size_t l_index = 0;
    while (l_index < l_size) {
        const unsigned char l_lead = lp_bytes[l_index];
        if (l_lead < 0x80) {
            ++l_index;
            continue;
        }
        std::size_t l_length = 0;
        unsigned char l_low = 0x80;
        unsigned char l_high = 0xBF;
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF reach the final else. Continuation bytes cannot
        // start a sequence, 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0xF5 and
        // above lie past U+10FFFF.
        if (l_lead >= 0xC2 && l_lead <= 0xDF) {
            l_length = 2;
        } else if (l_lead >= 0xE0 && l_lead <= 0xEF) {
            l_length = 3;
            if (l_lead == 0xE0) {
                l_low = 0xA0; // overlong below U+0800
            } else if (l_lead == 0xED) {
                l_high = 0x9F; // surrogates
            }
        } else if (l_lead >= 0xF0 && l_lead <= 0xF4) {
            l_length = 4;
            if (l_lead == 0xF0) {
                l_low = 0x90; // overlong below U+10000
            } else if (l_lead == 0xF4) {
                l_high = 0x8F; // past U+10FFFF
            }
        } else {
            return false;
        }
        // This check comes before any continuation byte is read. A truncated sequence at the end,
        // such as a lone 0xE2 as the last byte, therefore fails here instead of reading past the
        // view.
        if (l_index + l_length > l_size) {
            return false;
        }
        // Only the second byte gets a narrowed range. For E0 80 80 the second byte is 0x80, below
        // the 0xA0 floor, so the overlong form is rejected.
        const unsigned char l_second = lp_bytes[l_index + 1];
        if (l_second < l_low || l_second > l_high) {
            return false;
        }
        for (std::size_t l_next = 2; l_next < l_length; ++l_next) {
            const unsigned char l_byte = lp_bytes[l_index + l_next];
            if (l_byte < 0x80 || l_byte > 0xBF) {
                return false;
            }
        }
        l_index += l_length;
    }
    return true;
}

QString FromStoreText(std::string_view i_text)
{
    const int l_size = static_cast<int>(i_text.size());
    if (IsValidUtf8(i_text)) {
        return QString::fromUtf8(i_text.data(), l_size);
    }
    return QString::fromLatin1(i_text.data(), l_size);
}

std::string ToStoreText(const QString& i_text)
{
    const QByteArray l_bytes = i_text.toUtf8();
    return std::string(l_bytes.constData(), static_cast<std::size_t>(l_bytes.size()));
}
