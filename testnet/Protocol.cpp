/*
 * Helpers for the server's log and wire data: names for server message codes, a fixed country code
 * per user name, an address turned into the wire's IPv4 integer, and received text made fit for a
 * log line. Only the constant table of country codes is shared, so the functions keep no state
 * between calls.
 */
#include "Protocol.h"

#include <array>

// Each code in ServerCode has its own case; any other number falls to the default.
QString ServerMessageName(unsigned int i_code)
{
    switch (i_code) {
    case ServerCode::Login:
        return QStringLiteral("SM_LOGIN");
    case ServerCode::SetWaitPort:
        return QStringLiteral("SM_SET_WAIT_PORT");
    case ServerCode::GetUserAddress:
        return QStringLiteral("SM_GET_USER_ADDRESS");
    case ServerCode::TrackUser:
        return QStringLiteral("SM_TRACK_USER");
    case ServerCode::UntrackUser:
        return QStringLiteral("SM_UNTRACK_USER");
    case ServerCode::GetUserStatus:
        return QStringLiteral("SM_GET_USER_STATUS");
    case ServerCode::RoomChat:
        return QStringLiteral("SM_ROOM_CHAT");
    case ServerCode::EnterRoom:
        return QStringLiteral("SM_ENTER_ROOM");
    case ServerCode::LeaveRoom:
        return QStringLiteral("SM_LEAVE_ROOM");
    case ServerCode::UserEnteredRoom:
        return QStringLiteral("SM_USER_ENTERED_ROOM");
    case ServerCode::UserLeftRoom:
        return QStringLiteral("SM_USER_LEFT_ROOM");
    case ServerCode::PeerConnectionRequest:
        return QStringLiteral("SM_PEER_CONNECTION_REQUEST");
    case ServerCode::PrivateChat:
        return QStringLiteral("SM_PRIVATE_CHAT");
    case ServerCode::PrivateChatReceived:
        return QStringLiteral("SM_PRIVATE_CHAT_RECEIVED");
    case ServerCode::FileSearch:
        return QStringLiteral("SM_FILE_SEARCH");
    case ServerCode::SharedFoldersFiles:
        return QStringLiteral("SM_SHARED_FOLDERS_FILES");
    case ServerCode::GetUserStats:
        return QStringLiteral("SM_GET_USER_STATS");
    case ServerCode::RoomList:
        return QStringLiteral("SM_ROOM_LIST");
    case ServerCode::PrivilegedUsers:
        return QStringLiteral("SM_PRIVILEGED_USERS");
    case ServerCode::DNetNoParent:
        return QStringLiteral("SM_DNET_NO_PARENT");
    case ServerCode::DNetParentMinSpeed:
        return QStringLiteral("SM_DNET_PARENT_MIN_SPEED");
    case ServerCode::DNetParentSpeedRatio:
        return QStringLiteral("SM_DNET_PARENT_SPEED_RATIO");
    case ServerCode::DNetMessage:
        return QStringLiteral("SM_DNET_MESSAGE");
    case ServerCode::DNetCanParent:
        return QStringLiteral("SM_DNET_CAN_PARENT");
    case ServerCode::DNetPossibleParents:
        return QStringLiteral("SM_DNET_POSSIBLE_PARENTS");
    case ServerCode::UploadSpeed:
        return QStringLiteral("SM_UPLOAD_SPEED");
    case ServerCode::DNetLevel:
        return QStringLiteral("SM_DNET_LEVEL");
    case ServerCode::DNetGroupLeader:
        return QStringLiteral("SM_DNET_GROUP_LEADER");
    case ServerCode::DNetDeliveryReport:
        return QStringLiteral("SM_DNET_DELIVERY_REPORT");
    case ServerCode::ChildDepth:
        return QStringLiteral("SM_CHILD_DEPTH");
    case ServerCode::DNetReset:
        return QStringLiteral("SM_DNET_RESET");
    case ServerCode::CantConnectToPeer:
        return QStringLiteral("SM_CANT_CONNECT_TO_PEER");
    default:
        return QStringLiteral("SM_UNKNOWN");
    }
}

std::string CountryCodeFor(const std::string& i_userName)
{
    // Eight codes, so the last hash step picks index hash % 8.
    static const std::array<const char*, 8> l_codes {
        "DE", "FR", "NL", "US", "GB", "SE", "CA", "NO"};
    // FNV-1a: stable across runs and platforms, unlike std::hash.
    unsigned int l_hash = 2166136261u;
    // Going through unsigned char takes bytes above 127 as 128 to 255 whatever the signedness of
    // char; the multiply wraps modulo 2^32 where unsigned int is 32 bits.
    for (unsigned char l_byte : i_userName) {
        l_hash ^= l_byte;
        l_hash *= 16777619u;
    }
    return l_codes[l_hash % l_codes.size()];
}

unsigned int WireAddress(const QHostAddress& i_address)
{
    bool l_isIpv4 = false;
    const unsigned int l_address = i_address.toIPv4Address(&l_isIpv4);
    return l_isIpv4 ? l_address : 0;
}

QString Printable(const std::string& i_text)
{
    constexpr int l_maxLength = 120;
    QString l_text = QString::fromStdString(i_text);
    // Tabs, newlines and other control characters become one space each, so the length does not
    // change before the cut.
    for (QChar& l_char : l_text) {
        if (l_char.category() == QChar::Other_Control)
            l_char = QLatin1Char(' ');
    }
    // The limit counts UTF-16 units: a 200-unit text keeps its first 120 and gets "...", 123 units
    // inside the quotes.
    if (l_text.size() > l_maxLength)
        l_text = l_text.left(l_maxLength) + QStringLiteral("...");
    return QLatin1Char('"') + l_text + QLatin1Char('"');
}
