#pragma once

#include "store/Data.h"

#include <QString>
#include <algorithm>
#include <string>

// Shared by the sharing manager's source files only.
namespace SharedFoldersPrivate {

inline const QString& SharedCategory()
{
    static const QString l_category = QStringLiteral("Shared");
    return l_category;
}

inline Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

// File and folder names are kept as the bytes the file system gives. Valid UTF-8 names are
// their UTF-8 text; other names stay as they are, so a peer can still find, request and receive
// them (Qt's own directory listing drops such names, so folders are read with readdir).
inline QString Text(const std::string& i_bytes)
{
    return QString::fromUtf8(i_bytes.data(), static_cast<int>(i_bytes.size()));
}

inline std::string LowerAscii(std::string i_text)
{
    for (char& l_char : i_text) {
        if (l_char >= 'A' && l_char <= 'Z') {
            l_char = static_cast<char>(l_char - 'A' + 'a');
        }
    }
    return i_text;
}

// Peers separate folders with backslashes; the index keeps local paths.
inline std::string ToBackslashes(std::string i_path)
{
    std::replace(i_path.begin(), i_path.end(), '/', '\\');
    return i_path;
}

// The value of the item's one partner of the type, or an empty text.
inline const std::string& ValueOf(Item* ip_item, Type* ip_type)
{
    static const std::string l_none;
    const ItemSet* lp_partners = ip_item->Partners(ip_type);
    return lp_partners ? lp_partners->front()->GetValue() : l_none;
}

} // namespace SharedFoldersPrivate
