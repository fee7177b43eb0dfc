#pragma once

#include <QHostAddress>
#include <QString>

#include <string>

// Message codes of the server connection, as both sides number them.
namespace ServerCode {
constexpr unsigned int Login = 1;
constexpr unsigned int SetWaitPort = 2;
constexpr unsigned int GetUserAddress = 3;
constexpr unsigned int TrackUser = 5;
constexpr unsigned int UntrackUser = 6;
constexpr unsigned int GetUserStatus = 7;
constexpr unsigned int RoomChat = 13;
constexpr unsigned int EnterRoom = 14;
constexpr unsigned int LeaveRoom = 15;
constexpr unsigned int UserEnteredRoom = 16;
constexpr unsigned int UserLeftRoom = 17;
constexpr unsigned int PeerConnectionRequest = 18;
constexpr unsigned int PrivateChat = 22;
constexpr unsigned int PrivateChatReceived = 23;
constexpr unsigned int FileSearch = 26;
constexpr unsigned int SharedFoldersFiles = 35;
constexpr unsigned int GetUserStats = 36;
constexpr unsigned int RoomList = 64;
constexpr unsigned int PrivilegedUsers = 69;
constexpr unsigned int DNetNoParent = 71;
constexpr unsigned int DNetParentMinSpeed = 83;
constexpr unsigned int DNetParentSpeedRatio = 84;
constexpr unsigned int DNetMessage = 93;
constexpr unsigned int DNetCanParent = 100;
constexpr unsigned int DNetPossibleParents = 102;
constexpr unsigned int UploadSpeed = 121;
constexpr unsigned int DNetLevel = 126;
constexpr unsigned int DNetGroupLeader = 127;
constexpr unsigned int DNetDeliveryReport = 128;
constexpr unsigned int ChildDepth = 129;
constexpr unsigned int DNetReset = 130;
constexpr unsigned int CantConnectToPeer = 1001;
} // namespace ServerCode

namespace UserStatus {
constexpr int Offline = 0;
constexpr int Online = 2;
} // namespace UserStatus

// The distributed-network search request the hub passes down to its children.
constexpr unsigned char HubSearchRequestCode = 3;
constexpr unsigned int HubSearchRequestMarker = 49;
// First byte of a peer init frame, and the connection type of a distributed-network child.
constexpr unsigned char PeerInitCode = 1;
const std::string HubChildConnectionType = "D";
// The name under which the hub is offered as a parent; nobody may log in with it.
const std::string HubUserName = "varnhold-hub";

// "SM_ENTER_ROOM" and so on; "SM_UNKNOWN" for codes the server does not know.
QString ServerMessageName(unsigned int i_code);

// A fixed two-letter code derived from the name, so every run agrees.
std::string CountryCodeFor(const std::string& i_userName);

// The IPv4 address as the wire carries it (first dotted number in the top byte); 0 when the
// address has no IPv4 form.
unsigned int WireAddress(const QHostAddress& i_address);

// A received text made fit for one log line: control characters become spaces, long texts are
// cut, and the result is quoted.
QString Printable(const std::string& i_text);
