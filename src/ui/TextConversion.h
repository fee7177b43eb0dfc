#pragma once

#include <QString>
#include <string>
#include <string_view>

// Store byte strings hold UTF-8. Bytes that are not valid UTF-8 come from older senders that
// wrote Latin-1, so they are shown as Latin-1 rather than replaced.
QString FromStoreText(std::string_view i_text);
std::string ToStoreText(const QString& i_text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view i_text);
