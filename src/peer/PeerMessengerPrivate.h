#pragma once

#include "store/Data.h"

#include <QString>
#include <string>

// Shared by the peer messenger's source files only.
namespace PeerMessengerPrivate {

inline const QString& LogCategory()
{
    static const QString l_category = QStringLiteral("Peer Messenger");
    return l_category;
}

inline Type* T(const char* ip_name)
{
    return d.GetType(ip_name);
}

// Names, paths and other text from other users, for log lines.
inline QString Text(const std::string& i_text)
{
    return QString::fromUtf8(i_text.data(), static_cast<int>(i_text.size()));
}

} // namespace PeerMessengerPrivate
