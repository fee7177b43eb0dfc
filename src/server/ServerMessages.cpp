// The server message set: the request operations and what each received code does.
#include "server/Server.h"

#include "store/Data.h"
#include "store/Settings.h"
#include "stream/Log.h"
#include "stream/MessageFields.h"

#include <vector>

namespace {

// Wire codes of the server protocol. The same number names a request and its reply:
// SM_GET_USER_ADDRESS is sent by GetUserAddress and dispatched to OnUserAddressReply by
// HandleMessage.
enum Code : unsigned int {
    SM_LOGIN = 1,
    SM_SET_WAIT_PORT = 2,
    SM_GET_USER_ADDRESS = 3,
    SM_TRACK_USER = 5,
    SM_UNTRACK_USER = 6,
    SM_GET_USER_STATUS = 7,
    SM_ROOM_CHAT = 13,
    SM_ENTER_ROOM = 14,
    SM_LEAVE_ROOM = 15,
    SM_USER_ENTERED_ROOM = 16,
    SM_USER_LEFT_ROOM = 17,
    SM_PEER_CONNECTION_REQUEST = 18,
    SM_PRIVATE_CHAT = 22,
    SM_PRIVATE_CHAT_RECEIVED = 23,
    SM_FILE_SEARCH = 26,
    SM_SHARED_FOLDERS_FILES = 35,
    SM_GET_USER_STATS = 36,
    SM_ROOM_LIST = 64,
    SM_PRIVILEGED_USERS = 69,
    SM_DNET_NO_PARENT = 71,
    SM_DNET_PARENT_MIN_SPEED = 83,
    SM_DNET_PARENT_SPEED_RATIO = 84,
    SM_DNET_MESSAGE = 93,
    SM_DNET_CAN_PARENT = 100,
    SM_DNET_POSSIBLE_PARENTS = 102,
    SM_UPLOAD_SPEED = 121,
    SM_DNET_LEVEL = 126,
    SM_DNET_GROUP_LEADER = 127,
    SM_DNET_DELIVERY_REPORT = 128,
    SM_CHILD_DEPTH = 129,
    SM_DNET_RESET = 130,
    SM_CANT_CONNECT_TO_PEER = 1001,
};

// Every handler reaches a user through this lookup by name, so all marks and attributes below hang
// on the item that d's "user" type gives for that name.
Item* User(const std::string& i_name)
{
    return d.GetType("user")->GetItem(i_name);
}

Item* Room(const std::string& i_name)
{
    return d.GetType("room")->GetItem(i_name);
}

// Markers are the marker type's one shared item; marking twice changes nothing.
void Mark(Item* ip_item, const char* ip_marker)
{
    ip_item->NewItem(ip_marker);
}

void Unmark(Item* ip_item, const char* ip_marker)
{
    ip_item->Disconnect(ip_marker);
}

// Marks let the requests below skip duplicate sends: is_tracked, user_address_request and in_room
// are all tested through this.
bool IsMarked(Item* ip_item, const char* ip_marker)
{
    return ip_item->IsConnected(ip_marker);
}

// An attribute is a link to the item of the named type that holds the value. SetAttribute itself
// disconnects no earlier value of that type; SetUserAddress does that first.
void SetAttribute(Item* ip_item, const char* ip_type, const Value& i_value)
{
    ip_item->Connect(d.GetType(ip_type)->GetItem(i_value));
}

// The old address and port go first, then the new pair, so anyone waiting for a complete
// address never sees an old address with a new port.
void SetUserAddress(Item* ip_user, quint32 i_address, qint32 i_port)
{
    ip_user->Disconnect("user_address");
    ip_user->Disconnect("user_port");
    SetAttribute(ip_user, "user_address", i_address);
    SetAttribute(ip_user, "user_port", i_port);
}

void SetUserStats(Item* ip_user, const UserStats& i_stats)
{
    // Only the average speed and the file count of the stats are stored on the user.
    SetAttribute(ip_user, "average_download_speed", i_stats.m_averageSpeed);
    SetAttribute(ip_user, "shared_files_count", i_stats.m_fileCount);
}

void SetOnline(Item* ip_user, int i_status)
{
    // Any positive status counts as online: status 2 marks is_online, while 0 or a negative status
    // removes the mark.
    if (i_status > 0) {
        Mark(ip_user, "is_online");
    } else {
        Unmark(ip_user, "is_online");
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests

void Server::EnterRoom(const std::string& i_room)
{
    // Nothing is marked here; the room gets in_room only when the server's reply reaches
    // OnRoomJoined.
    MemStream l_message = Message(SM_ENTER_ROOM, i_room);
    Send(l_message);
}

void Server::LeaveRoom(const std::string& i_room)
{
    // A room never marked in_room sends nothing. The mark is removed only when the reply reaches
    // OnRoomLeft, not here.
    if (!IsMarked(Room(i_room), "in_room")) {
        return;
    }
    MemStream l_message = Message(SM_LEAVE_ROOM, i_room);
    Send(l_message);
}

void Server::GetRoomList()
{
    MemStream l_message = Message(SM_ROOM_LIST);
    Send(l_message);
}

void Server::SendRoomChat(const std::string& i_room, const std::string& i_text)
{
    MemStream l_message = Message(SM_ROOM_CHAT, i_room, i_text);
    Send(l_message);
}

void Server::SendPrivateChat(const std::string& i_user, const std::string& i_text)
{
    MemStream l_message = Message(SM_PRIVATE_CHAT, i_user, i_text);
    Send(l_message);
}

void Server::TrackUser(const std::string& i_user)
{
    Item* lp_user = User(i_user);
    // The mark is set before the send and no reply clears it, so a second call for the same user
    // sends nothing until UntrackUser.
    if (IsMarked(lp_user, "is_tracked")) {
        return;
    }
    Mark(lp_user, "is_tracked");
    MemStream l_message = Message(SM_TRACK_USER, i_user);
    Send(l_message);
}

void Server::UntrackUser(const std::string& i_user)
{
    Item* lp_user = User(i_user);
    if (!IsMarked(lp_user, "is_tracked")) {
        return;
    }
    Unmark(lp_user, "is_tracked");
    MemStream l_message = Message(SM_UNTRACK_USER, i_user);
    Send(l_message);
}

void Server::GetUserStatus(const std::string& i_user)
{
    MemStream l_message = Message(SM_GET_USER_STATUS, i_user);
    Send(l_message);
}

void Server::GetUserStats(const std::string& i_user)
{
    MemStream l_message = Message(SM_GET_USER_STATS, i_user);
    Send(l_message);
}

void Server::GetUserAddress(const std::string& i_user)
{
    Item* lp_user = User(i_user);
    // The mark stays until OnUserAddressReply clears it, so calls made in between send nothing.
    if (IsMarked(lp_user, "user_address_request")) {
        return;
    }
    MemStream l_message = Message(SM_GET_USER_ADDRESS, i_user);
    Send(l_message);
    Mark(lp_user, "user_address_request");
}

quint32 Server::FileSearch(const std::string& i_text)
{
    // Post-increment: the first search uses the starting value of m_nextSearchToken, and each
    // later search uses the next number.
    quint32 l_token = m_nextSearchToken++;
    MemStream l_message = Message(SM_FILE_SEARCH, l_token, i_text);
    Send(l_message);
    // The token and its text are stored in d before SearchRequested is emitted, so its receivers
    // already find them there.
    d.GetType("search_request")
        ->NewItem(l_token)
        ->Connect(d.GetType("search_request_text")->NewItem(i_text));
    emit SearchRequested(l_token, i_text);
    return l_token;
}

void Server::SetWaitPort(int i_port)
{
    MemStream l_message = Message(SM_SET_WAIT_PORT, i_port);
    Send(l_message);
}

quint32 Server::SendIndirectConnectionRequest(const std::string& i_user, const std::string& i_type)
{
    // This counter is separate from the search tokens. The returned token is the one
    // IndirectPeerConnectionFailure carries when an SM_CANT_CONNECT_TO_PEER with it arrives.
    quint32 l_token = m_nextIndirectToken++;
    MemStream l_message = Message(SM_PEER_CONNECTION_REQUEST, l_token, i_user, i_type);
    Send(l_message);
    return l_token;
}

void Server::SendCantConnectToPeer(quint32 i_token, const std::string& i_user)
{
    MemStream l_message = Message(SM_CANT_CONNECT_TO_PEER, i_token, i_user);
    Send(l_message);
}

void Server::SendUploadSpeed(int i_speed)
{
    MemStream l_message = Message(SM_UPLOAD_SPEED, i_speed);
    Send(l_message);
}

void Server::SendSharedFoldersFiles(quint32 i_folders, quint32 i_files)
{
    MemStream l_message = Message(SM_SHARED_FOLDERS_FILES, i_folders, i_files);
    Send(l_message);
}

void Server::SendDNetHasParent(bool i_hasParent)
{
    // The code means "no parent", so the flag is inverted: true sends 0 and false sends 1.
    MemStream l_message
        = Message(SM_DNET_NO_PARENT, static_cast<unsigned char>(i_hasParent ? 0 : 1));
    Send(l_message);
}

void Server::SendDNetCanParent(bool i_canParent)
{
    // Unlike SendDNetHasParent this is not inverted: true sends 1.
    MemStream l_message
        = Message(SM_DNET_CAN_PARENT, static_cast<unsigned char>(i_canParent ? 1 : 0));
    Send(l_message);
}

void Server::SendDNetLevel(int i_level)
{
    MemStream l_message = Message(SM_DNET_LEVEL, i_level);
    Send(l_message);
}

void Server::SendDNetGroupLeader(const std::string& i_user)
{
    MemStream l_message = Message(SM_DNET_GROUP_LEADER, i_user);
    Send(l_message);
}

void Server::SendChildDepth(bool i_value)
{
    MemStream l_message = Message(SM_CHILD_DEPTH, static_cast<unsigned char>(i_value ? 1 : 0));
    Send(l_message);
}

// ---------------------------------------------------------------------------------------------
// Received messages

void Server::HandleMessage(int i_code, MemStream& io_message)
{
    // While idle every message is dropped. The login reply counts only while connecting; every
    // other code is handled in any state but idle, including while still connecting.
    if (m_state == StateIdle) {
        return;
    }
    if (i_code == SM_LOGIN) {
        if (m_state == StateConnecting) {
            OnLoginReply(io_message);
        }
        return;
    }
    // A negative i_code becomes a large unsigned value that matches no case and falls to default.
    switch (static_cast<unsigned int>(i_code)) {
    case SM_GET_USER_ADDRESS:
        OnUserAddressReply(io_message);
        break;
    case SM_TRACK_USER:
        OnTrackUserReply(io_message);
        break;
    case SM_GET_USER_STATUS:
        OnUserStatus(io_message);
        break;
    case SM_ROOM_CHAT: {
        std::string l_room, l_user, l_text;
        // A message too short for all three fields emits nothing, and the same holds for each
        // ReadFields below.
        if (ReadFields(io_message, l_room, l_user, l_text)) {
            emit RoomChat(l_room, l_user, l_text);
        }
        break;
    }
    case SM_ENTER_ROOM:
        OnRoomJoined(io_message);
        break;
    case SM_LEAVE_ROOM:
        OnRoomLeft(io_message);
        break;
    case SM_USER_ENTERED_ROOM:
        OnUserEnteredRoom(io_message);
        break;
    case SM_USER_LEFT_ROOM:
        OnUserLeftRoom(io_message);
        break;
    case SM_PEER_CONNECTION_REQUEST:
        OnPeerConnectionRequest(io_message);
        break;
    case SM_PRIVATE_CHAT:
        OnPrivateChatMessage(io_message);
        break;
    case SM_GET_USER_STATS: {
        std::string l_user;
        UserStats l_stats;
        if (ReadFields(io_message, l_user, l_stats)) {
            emit ReceivedUserStats(l_user, l_stats);
        }
        break;
    }
    case SM_ROOM_LIST:
        OnRoomList(io_message);
        break;
    case SM_PRIVILEGED_USERS:
        OnPrivilegedUsers(io_message);
        break;
    case SM_DNET_PARENT_MIN_SPEED: {
        int l_speed = 0;
        if (ReadFields(io_message, l_speed)) {
            emit DNetParentMinSpeed(l_speed);
        }
        break;
    }
    case SM_DNET_PARENT_SPEED_RATIO: {
        int l_ratio = 0;
        if (ReadFields(io_message, l_ratio)) {
            emit DNetParentSpeedConnectionRatio(l_ratio);
        }
        break;
    }
    case SM_DNET_MESSAGE: {
        char l_code = 0;
        // The first byte is a sub-code. The rest of the stream is passed on unread, so receivers
        // continue reading after that byte.
        if (ReadFields(io_message, l_code)) {
            emit DNetMessage(l_code, io_message);
        }
        break;
    }
    case SM_DNET_POSSIBLE_PARENTS:
        OnPossibleParents(io_message);
        break;
    case SM_DNET_DELIVERY_REPORT: {
        int l_value = 0;
        if (ReadFields(io_message, l_value)) {
            emit DNetDeliveryReport(l_value);
        }
        break;
    }
    // A reset carries no fields, so nothing is read.
    case SM_DNET_RESET:
        emit DNetReset();
        break;
    case SM_CANT_CONNECT_TO_PEER: {
        unsigned int l_token = 0;
        if (ReadFields(io_message, l_token)) {
            emit IndirectPeerConnectionFailure(l_token);
        }
        break;
    }
    // Codes this side only sends, such as SM_SET_WAIT_PORT, also land here and are ignored.
    default:
        break;
    }
}

void Server::OnLoginReply(MemStream& io_message)
{
    unsigned char l_success = 0;
    // The first byte is the success flag. If it or a later field is missing, the state stays
    // connecting and nothing is emitted.
    if (!Read(io_message, l_success)) {
        return;
    }
    if (l_success) {
        std::string l_greeting, l_third;
        unsigned int l_address = 0;
        // The greeting, address and third field must all be readable before the state becomes
        // logged in. They are read only to check the message and are not used.
        if (!ReadFields(io_message, l_greeting, l_address, l_third)) {
            return;
        }
        // The state changes before Connected is emitted, so receivers already see a logged-in
        // server.
        m_state = StateLoggedIn;
        Log(LogCategory, 1,
            QStringLiteral("Logged in as %1").arg(QString::fromStdString(GetSetting("username"))));
        emit Connected();
        OnConnectedToServer();
        return;
    }
    std::string l_reason;
    // A refusal without a readable reason leaves the state at connecting.
    if (!Read(io_message, l_reason)) {
        return;
    }
    // Idle and without a socket before anyone hears of it: a receiver may show a modal box,
    // during which the server's own close must not count as a lost connection, or may connect
    // again at once.
    m_state = StateIdle;
    m_socket.abort();
    Log(LogCategory, 1, QStringLiteral("Login refused: %1").arg(QString::fromStdString(l_reason)));
    emit ConnectionFailed(l_reason);
}

void Server::OnUserAddressReply(MemStream& io_message)
{
    std::string l_user;
    unsigned int l_address = 0;
    int l_port = 0;
    if (!ReadFields(io_message, l_user, l_address, l_port)) {
        return;
    }
    Item* lp_user = User(l_user);
    SetUserAddress(lp_user, l_address, l_port);
    // The mark is removed only after the address is stored, so the next GetUserAddress for this
    // user sends again.
    Unmark(lp_user, "user_address_request");
}

void Server::OnTrackUserReply(MemStream& io_message)
{
    std::string l_user;
    unsigned char l_exists = 0;
    // A user the server reports as missing ends here with nothing stored.
    if (!ReadFields(io_message, l_user, l_exists) || !l_exists) {
        return;
    }
    int l_status = 0;
    UserStats l_stats;
    std::string l_country;
    // The country field follows only when the status is positive. With status 0 the message ends
    // after the stats, and only the online mark is changed.
    if (!ReadFields(io_message, l_status, l_stats)
        || (l_status > 0 && !Read(io_message, l_country))) {
        return;
    }
    Item* lp_user = User(l_user);
    SetOnline(lp_user, l_status);
    if (l_status > 0) {
        SetAttribute(lp_user, "country_code", l_country);
    }
}

void Server::OnUserStatus(MemStream& io_message)
{
    std::string l_user;
    int l_status = 0;
    unsigned char l_privileged = 0;
    if (!ReadFields(io_message, l_user, l_status, l_privileged)) {
        return;
    }
    Item* lp_user = User(l_user);
    SetOnline(lp_user, l_status);
    // A false flag leaves an earlier is_privileged mark in place; nothing here removes it.
    if (l_privileged) {
        Mark(lp_user, "is_privileged");
    }
}

void Server::OnRoomJoined(MemStream& io_message)
{
    std::string l_roomName;
    std::vector<std::string> l_users;
    std::vector<int> l_statuses;
    std::vector<UserStats> l_stats;
    std::vector<int> l_slots;
    std::vector<std::string> l_countries;
    // The five lists run in parallel by index: entry 2 of each describes l_users[2].
    if (!ReadFields(io_message, l_roomName, l_users, l_statuses, l_stats, l_slots, l_countries)) {
        return;
    }
    // The owner part is optional: a message that ends here is whole.
    std::string l_owner;
    std::vector<std::string> l_operators;
    // A failed read of the owner means the message ended and is still used. Once an owner is
    // present, the operator set must follow, or the whole message is dropped.
    bool l_hasOwner = Read(io_message, l_owner);
    if (l_hasOwner) {
        std::set<std::string> l_operatorSet;
        if (!Read(io_message, l_operatorSet)) {
            return;
        }
        l_operators.assign(l_operatorSet.begin(), l_operatorSet.end());
    }

    Item* lp_room = Room(l_roomName);
    if (l_hasOwner) {
        ItemPtr l_ownerLink = lp_room->NewItem("room_owner");
        l_ownerLink.Connect(User(l_owner));
        // Operators are replaced as a whole: the old links go before each listed operator gets a
        // new link item.
        lp_room->Disconnect("room_operator");
        for (const std::string& l_operator : l_operators) {
            Item* lp_link = d.GetType("room_operator")->NewItem();
            lp_room->Connect(lp_link);
            lp_link->Connect(User(l_operator));
        }
    }
    Mark(lp_room, "in_room");
    // The member list is replaced, not merged: every user link is removed, then each listed user
    // is connected.
    lp_room->Disconnect("user");
    for (const std::string& l_user : l_users) {
        lp_room->Connect(User(l_user));
    }
    // Lists of unequal length are cut to the shortest. With 5 users, 4 stats and 5 countries, the
    // first 4 users get stats and a country, and the fifth joins the room without them.
    std::size_t l_count = std::min({l_users.size(), l_stats.size(), l_countries.size()});
    for (std::size_t l_index = 0; l_index < l_count; ++l_index) {
        Item* lp_user = User(l_users[l_index]);
        SetUserStats(lp_user, l_stats[l_index]);
        SetAttribute(lp_user, "country_code", l_countries[l_index]);
    }
}

void Server::OnRoomLeft(MemStream& io_message)
{
    std::string l_roomName;
    if (!ReadFields(io_message, l_roomName)) {
        return;
    }
    Item* lp_room = Room(l_roomName);
    // A leave for a room not marked in_room changes nothing.
    if (!IsMarked(lp_room, "in_room")) {
        return;
    }
    Unmark(lp_room, "in_room");
    lp_room->Disconnect("user");
}

void Server::OnUserEnteredRoom(MemStream& io_message)
{
    std::string l_roomName, l_userName, l_country;
    int l_status = 0;
    int l_slots = 0;
    UserStats l_stats;
    if (!ReadFields(io_message, l_roomName, l_userName, l_status, l_stats, l_slots, l_country)) {
        return;
    }
    Item* lp_user = User(l_userName);
    // The status and slot count are read but not stored; only membership, stats and country are.
    Room(l_roomName)->Connect(lp_user);
    SetUserStats(lp_user, l_stats);
    SetAttribute(lp_user, "country_code", l_country);
}

void Server::OnUserLeftRoom(MemStream& io_message)
{
    std::string l_roomName, l_userName;
    if (!ReadFields(io_message, l_roomName, l_userName)) {
        return;
    }
    // Only this user's link to the room is removed; other members stay.
    Room(l_roomName)->Disconnect(User(l_userName));
}

void Server::OnPeerConnectionRequest(MemStream& io_message)
{
    std::string l_userName, l_type;
    unsigned int l_address = 0;
    int l_port = 0;
    unsigned int l_token = 0;
    unsigned char l_privileged = 0;
    if (!ReadFields(io_message, l_userName, l_type, l_address, l_port, l_token, l_privileged)) {
        return;
    }
    // Each message creates a new request item, so two requests with the same token become two
    // items.
    Item* lp_request = d.GetType("peer_connection_request")->NewItem();
    lp_request->Connect(d.GetType("peer_connection_request_id")->GetItem(l_token));
    lp_request->Connect(d.GetType("peer_connection_type")->GetItem(l_type));
    // The user's new address is in place before the request reaches the user, so the request
    // is complete exactly once, with the address that came with it.
    Item* lp_user = User(l_userName);
    SetUserAddress(lp_user, l_address, l_port);
    lp_request->Connect(lp_user);
    if (l_privileged) {
        Mark(lp_user, "is_privileged");
    }
}

void Server::OnPrivateChatMessage(MemStream& io_message)
{
    unsigned int l_id = 0;
    unsigned int l_time = 0;
    std::string l_user, l_text;
    unsigned char l_spontaneous = 0;
    if (!ReadFields(io_message, l_id, l_time, l_user, l_text, l_spontaneous)) {
        return;
    }
    // The chat is emitted before the acknowledgement, which carries the message's id back to the
    // server.
    emit PrivateChat(l_user, l_text, static_cast<time_t>(l_time), l_spontaneous != 0);
    MemStream l_ack = Message(SM_PRIVATE_CHAT_RECEIVED, l_id);
    Send(l_ack);
}

void Server::OnRoomList(MemStream& io_message)
{
    // The message holds three groups, each a list of names and a parallel list of user counts,
    // followed by a set and a list. The last two are read only to check that the message is
    // complete.
    std::vector<std::string> l_names[3];
    std::vector<int> l_counts[3];
    std::set<std::string> l_unusedSet;
    std::vector<int> l_unusedList;
    for (int l_group = 0; l_group < 3; ++l_group) {
        if (!ReadFields(io_message, l_names[l_group], l_counts[l_group])) {
            return;
        }
    }
    if (!ReadFields(io_message, l_unusedSet, l_unusedList)) {
        return;
    }
    std::set<Item*> l_listed;
    for (int l_group = 0; l_group < 3; ++l_group) {
        // Each group is cut to the shorter of its two lists: 3 names with 2 counts list only the
        // first 2 rooms.
        std::size_t l_count = std::min(l_names[l_group].size(), l_counts[l_group].size());
        for (std::size_t l_index = 0; l_index < l_count; ++l_index) {
            Item* lp_room = Room(l_names[l_group][l_index]);
            SetAttribute(lp_room, "user_count", l_counts[l_group][l_index]);
            l_listed.insert(lp_room);
        }
    }
    // The list replaces the last one: a room it no longer names is gone, unless the user is in
    // it.
    for (Item* lp_room : g("room").Connected("user_count")) {
        // A room the user is in keeps its count even when the list leaves it out.
        if (l_listed.count(lp_room) == 0 && !lp_room->IsConnected("in_room")) {
            lp_room->Disconnect("user_count");
        }
    }
}

void Server::OnPrivilegedUsers(MemStream& io_message)
{
    std::set<std::string> l_users;
    if (!ReadFields(io_message, l_users)) {
        return;
    }
    // Users are only ever added as privileged here; none loses the mark.
    for (const std::string& l_user : l_users) {
        Mark(User(l_user), "is_privileged");
    }
}

void Server::OnPossibleParents(MemStream& io_message)
{
    unsigned int l_count = 0;
    // A count comes first, then that many entries of name, address and port. One short entry drops
    // the whole list, and nothing is emitted.
    if (!ReadElementCount(io_message, l_count)) {
        return;
    }
    std::list<std::pair<std::string, TCPAddress>> l_parents;
    for (unsigned int l_index = 0; l_index < l_count; ++l_index) {
        std::pair<std::string, TCPAddress> l_parent;
        if (!ReadFields(
                io_message, l_parent.first, l_parent.second.m_address, l_parent.second.m_port)) {
            return;
        }
        l_parents.push_back(l_parent);
    }
    emit DNetPossibleParents(l_parents);
}
