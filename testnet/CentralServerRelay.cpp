// Messages the server passes between users: rooms, private chat, peer connection requests and
// searches.
#include "CentralServer.h"

#include "ClientSession.h"
#include "ConsoleLog.h"
#include "Hub.h"
#include "Protocol.h"
#include "stream/MessageFields.h"

#include "stream/UserStats.h"

#include <QDateTime>

#include <algorithm>

namespace {
// Linear scan of the member vector, which keeps joining order, so each membership check costs one
// pass over the room.
bool IsMember(const std::vector<std::string>& i_members, const std::string& i_name)
{
    return std::find(i_members.begin(), i_members.end(), i_name) != i_members.end();
}

// Used only to build log text; QString::fromStdString reads the bytes as UTF-8.
QString Text(const std::string& i_text)
{
    return QString::fromStdString(i_text);
}
} // namespace

// Joins the sender to the named room and answers with the full member list. A new member is also
// announced to the other online members, while a repeat join only sends the list again. A room is
// created on first use through m_rooms' operator[].
bool CentralServer::HandleEnterRoom(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_room;
    if (!ReadFields(i_frame, l_room))
        return false;
    LogReceived(i_session, ServerCode::EnterRoom, Text(l_room));
    // An empty room name is not garbage: the message is read, logged and dropped, and the
    // connection stays open.
    if (l_room.empty()) {
        ConsoleLog::Line(QStringLiteral("%1 empty room name, ignored").arg(i_session.Describe()));
        return true;
    }
    const std::string& l_name = i_session.GetName();
    // operator[] creates the room if it is new, and rooms are never removed, so a room once joined
    // stays in the room list even when its count falls to zero.
    std::vector<std::string>& l_members = m_rooms[l_room];
    const bool l_isNew = !IsMember(l_members, l_name);
    if (l_isNew)
        l_members.push_back(l_name);

    // Four parallel vectors with one entry per member in joining order, so index i of each
    // describes l_members[i]; the slot count is always 0.
    std::vector<int> l_statuses;
    std::vector<UserStats> l_stats;
    std::vector<int> l_slots;
    std::vector<std::string> l_countries;
    for (const std::string& l_member : l_members) {
        l_statuses.push_back(StatusOf(l_member));
        l_stats.push_back(StatsOf(l_member));
        l_slots.push_back(0);
        l_countries.push_back(CountryCodeFor(l_member));
    }
    // The reply includes the sender itself. With members alice and bob already present and carol
    // joining, carol gets all three names with their statuses and stats, her own last.
    Send(i_session,
        Message(
            ServerCode::EnterRoom, l_room, l_members, l_statuses, l_stats, l_slots, l_countries),
        QStringLiteral("%1 (%2 users)").arg(Text(l_room)).arg(l_members.size()));
    if (!l_isNew)
        return true;

    // Built once and sent unchanged to every other online member.
    const MemStream l_entered = Message(ServerCode::UserEnteredRoom, l_room, l_name,
        StatusOf(l_name), StatsOf(l_name), 0, CountryCodeFor(l_name));
    // Sending goes through a copy, so the loop stays valid if the room's member vector changes
    // while messages are being sent.
    const std::vector<std::string> l_others = l_members;
    for (const std::string& l_member : l_others) {
        ClientSession* lp_member = FindOnlineSession(l_member);
        // The joiner is skipped because it already has the full list; members with no online
        // session stay in the room but receive nothing.
        if (l_member != l_name && lp_member != nullptr)
            Send(*lp_member, l_entered, Text(l_room) + QLatin1Char(' ') + Text(l_name));
    }
    return true;
}

// The sender gets a LeaveRoom confirmation before it is removed, and RemoveFromRoom notifies only
// the members who remain, so the leaver never receives its own UserLeftRoom.
bool CentralServer::HandleLeaveRoom(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_room;
    if (!ReadFields(i_frame, l_room))
        return false;
    LogReceived(i_session, ServerCode::LeaveRoom, Text(l_room));
    const auto l_found = m_rooms.find(l_room);
    // find instead of operator[], so a request to leave an unknown room does not create that room.
    if (l_found == m_rooms.end() || !IsMember(l_found->second, i_session.GetName())) {
        ConsoleLog::Line(
            QStringLiteral("%1 is not in %2, ignored").arg(i_session.Describe(), Text(l_room)));
        return true;
    }
    Send(i_session, Message(ServerCode::LeaveRoom, l_room), Text(l_room));
    RemoveFromRoom(l_room, i_session.GetName());
    return true;
}

// Collects the names of the rooms first and removes the user afterwards, so the map is not being
// walked while rooms change and messages go out.
void CentralServer::LeaveAllRooms(const std::string& i_name)
{
    std::vector<std::string> l_rooms;
    for (const auto& l_room : m_rooms) {
        if (IsMember(l_room.second, i_name))
            l_rooms.push_back(l_room.first);
    }
    for (const std::string& l_room : l_rooms)
        RemoveFromRoom(l_room, i_name);
}

// Erase-remove drops every copy of the name, then each remaining online member is told with
// UserLeftRoom. m_rooms[] would create an unknown room, but both callers pass only rooms already
// found to hold the name.
void CentralServer::RemoveFromRoom(const std::string& i_room, const std::string& i_name)
{
    std::vector<std::string>& l_members = m_rooms[i_room];
    l_members.erase(std::remove(l_members.begin(), l_members.end(), i_name), l_members.end());
    const MemStream l_left = Message(ServerCode::UserLeftRoom, i_room, i_name);
    const std::vector<std::string> l_remaining = l_members;
    for (const std::string& l_member : l_remaining) {
        if (ClientSession* lp_member = FindOnlineSession(l_member))
            Send(*lp_member, l_left, Text(i_room) + QLatin1Char(' ') + Text(i_name));
    }
}

// Relays the line to every online member, the sender included, so the sender sees its own line
// come back; a sender that is not in the room is ignored, not disconnected.
bool CentralServer::HandleRoomChat(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_room;
    std::string l_text;
    if (!ReadFields(i_frame, l_room, l_text))
        return false;
    LogReceived(
        i_session, ServerCode::RoomChat, Text(l_room) + QLatin1Char(' ') + Printable(l_text));
    const auto l_found = m_rooms.find(l_room);
    if (l_found == m_rooms.end() || !IsMember(l_found->second, i_session.GetName())) {
        ConsoleLog::Line(
            QStringLiteral("%1 is not in %2, ignored").arg(i_session.Describe(), Text(l_room)));
        return true;
    }
    const std::string l_sender = i_session.GetName();
    const MemStream l_chat = Message(ServerCode::RoomChat, l_room, l_sender, l_text);
    // Copied for the same reason as in HandleEnterRoom: the sends must not run over a vector that
    // may change.
    const std::vector<std::string> l_members = l_found->second;
    for (const std::string& l_member : l_members) {
        if (ClientSession* lp_member = FindOnlineSession(l_member)) {
            Send(*lp_member, l_chat,
                QStringLiteral("%1 %2 %3").arg(Text(l_room), Text(l_sender), Printable(l_text)));
        }
    }
    return true;
}

// Lists every room ever created, in the map's name order, with its current member count, which may
// be 0.
bool CentralServer::HandleRoomList(ClientSession& i_session)
{
    LogReceived(i_session, ServerCode::RoomList, QString());
    std::vector<std::string> l_names;
    std::vector<int> l_counts;
    for (const auto& l_room : m_rooms) {
        l_names.push_back(l_room.first);
        l_counts.push_back(static_cast<int>(l_room.second.size()));
    }
    // Only public rooms exist: the other two groups, the set and the last list stay empty.
    const std::vector<std::string> l_noNames;
    const std::vector<int> l_noCounts;
    const std::set<std::string> l_noSet;
    Send(i_session,
        Message(ServerCode::RoomList, l_names, l_counts, l_noNames, l_noCounts, l_noNames,
            l_noCounts, l_noSet, l_noCounts),
        QStringLiteral("%1 rooms").arg(l_names.size()));
    return true;
}

// Each private message gets the next id and the current time in whole seconds since the epoch. It
// is delivered at once when the target has an online session; otherwise it is stored under the
// target's name for a later login.
bool CentralServer::HandlePrivateChat(ClientSession& i_session, MemStream& i_frame)
{
    std::string l_target;
    std::string l_text;
    if (!ReadFields(i_frame, l_target, l_text))
        return false;
    LogReceived(
        i_session, ServerCode::PrivateChat, Text(l_target) + QLatin1Char(' ') + Printable(l_text));
    // The id is taken before delivery is decided, so ids run 1, 2, 3 across all senders, whether a
    // message is delivered or stored.
    const StoredMessage l_message {m_nextMessageId++,
        static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch()), i_session.GetName(), l_text};
    if (ClientSession* lp_target = FindOnlineSession(l_target)) {
        DeliverPrivateMessage(*lp_target, l_message, true);
    } else {
        ConsoleLog::Line(QStringLiteral("%1 is offline, message %2 stored")
                             .arg(Text(l_target))
                             .arg(l_message.m_id));
        m_storedMessages[l_target].push_back(l_message);
    }
    return true;
}

// The flag goes out as one byte: 1 for a message delivered as it is sent, 0 for a message released
// from storage, which the log also tags as stored.
void CentralServer::DeliverPrivateMessage(
    ClientSession& i_target, const StoredMessage& i_message, bool i_spontaneous)
{
    const unsigned char l_spontaneous = i_spontaneous ? 1 : 0;
    Send(i_target,
        Message(ServerCode::PrivateChat, i_message.m_id, i_message.m_time, i_message.m_sender,
            i_message.m_text, l_spontaneous),
        QStringLiteral("id %1 from %2 %3%4")
            .arg(i_message.m_id)
            .arg(Text(i_message.m_sender), Printable(i_message.m_text),
                i_spontaneous ? QString() : QStringLiteral(" (stored)")));
}

// The acknowledgement is only logged; no stored message is looked up or removed by its id.
bool CentralServer::HandlePrivateChatReceived(ClientSession& i_session, MemStream& i_frame)
{
    unsigned int l_id = 0;
    if (!ReadFields(i_frame, l_id))
        return false;
    LogReceived(i_session, ServerCode::PrivateChatReceived, QStringLiteral("id %1").arg(l_id));
    return true;
}

// Forwards the request to the target with the requester's name, the requester's address as this
// server sees it, its last reported wait port (0 if it never set one) and the same token, so the
// target can connect back. An offline target makes the server answer the requester with
// CantConnectToPeer and the token.
bool CentralServer::HandlePeerConnectionRequest(
    ClientSession& i_session, User& i_user, MemStream& i_frame)
{
    unsigned int l_token = 0;
    std::string l_target;
    std::string l_type;
    if (!ReadFields(i_frame, l_token, l_target, l_type))
        return false;
    LogReceived(i_session, ServerCode::PeerConnectionRequest,
        QStringLiteral("token %1 to %2 type %3").arg(l_token).arg(Text(l_target), Text(l_type)));
    ClientSession* lp_target = FindOnlineSession(l_target);
    if (lp_target == nullptr) {
        Send(i_session, Message(ServerCode::CantConnectToPeer, l_token),
            QStringLiteral("token %1 (%2 is offline)").arg(l_token).arg(Text(l_target)));
        return true;
    }
    // The privileged byte is always sent as 0.
    const unsigned char l_privileged = 0;
    Send(*lp_target,
        Message(ServerCode::PeerConnectionRequest, i_session.GetName(), l_type,
            WireAddress(i_session.GetPeerAddress()), i_user.m_waitPort, l_token, l_privileged),
        QStringLiteral("from %1 type %2 at %3:%4 token %5")
            .arg(i_session.Describe(), Text(l_type), i_session.GetPeerAddress().toString())
            .arg(i_user.m_waitPort)
            .arg(l_token));
    return true;
}

// Sent by the peer that could not connect back; the token is passed on to the named requester so
// it can match the failure to its own request.
bool CentralServer::HandleCantConnectToPeer(ClientSession& i_session, MemStream& i_frame)
{
    unsigned int l_token = 0;
    std::string l_requester;
    if (!ReadFields(i_frame, l_token, l_requester))
        return false;
    LogReceived(i_session, ServerCode::CantConnectToPeer,
        QStringLiteral("token %1 for %2").arg(l_token).arg(Text(l_requester)));
    if (ClientSession* lp_requester = FindOnlineSession(l_requester))
        Send(*lp_requester, Message(ServerCode::CantConnectToPeer, l_token),
            QStringLiteral("token %1").arg(l_token));
    else
        ConsoleLog::Line(QStringLiteral("%1 is offline, ignored").arg(Text(l_requester)));
    return true;
}

// The server does not search itself: the sender's name, the token and the text are handed to the
// hub.
bool CentralServer::HandleFileSearch(ClientSession& i_session, MemStream& i_frame)
{
    unsigned int l_token = 0;
    std::string l_text;
    if (!ReadFields(i_frame, l_token, l_text))
        return false;
    LogReceived(i_session, ServerCode::FileSearch,
        QStringLiteral("token %1 %2").arg(l_token).arg(Printable(l_text)));
    m_hub.DeliverSearch(i_session.GetName(), l_token, l_text);
    return true;
}
