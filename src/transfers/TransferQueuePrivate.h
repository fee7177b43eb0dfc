#pragma once

#include "store/Data.h"
#include "store/Settings.h"

#include <QString>
#include <string>
#include <string_view>

// Shared by the transfer manager's source files only.
namespace TransferQueuePrivate {

inline const QString& TransfersCategory()
{
    static const QString l_category = QStringLiteral("Transfer Queue");
    return l_category;
}

inline Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

// Names and paths from other users, for log lines and the file system.
inline QString Text(const std::string& i_text)
{
    return QString::fromUtf8(i_text.data(), static_cast<int>(i_text.size()));
}

// A setting that holds a number. The data file may have been damaged: text that is not a number
// reads as i_default.
inline long long NumberSetting(std::string_view i_key, long long i_default)
{
    bool l_isNumber = false;
    const long long l_value = QString::fromStdString(GetSetting(i_key)).toLongLong(&l_isNumber);
    return l_isNumber ? l_value : i_default;
}

} // namespace TransferQueuePrivate
