#pragma once

#include "store/Data.h"

#include <QString>
#include <string>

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

} // namespace TransferQueuePrivate
