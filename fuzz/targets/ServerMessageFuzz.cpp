// Messages from the central server after framing: the first four bytes are the code, the rest
// the body, handed to Server::HandleMessage while logged in (or, for the login reply, while
// logging in). The distributed network manager listens as in the program; the peer messenger
// does not, so no relayed connection request ever opens a socket.
#include "FuzzSupport.h"

#include "dnet/DNetManager.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "stream/MessageFields.h"

#include <QAbstractSocket>

#include <cassert>
#include <memory>

namespace {

// The peer messenger's types that server messages fill in.
void CreatePeerTypes()
{
    d.NewType("peer_connection_request", true, true, false);
    d.NewType("peer_connection_request_id", false, false, true);
    d.NewType("peer_connection_type", false, false, true);
    d.NewType("user_address", false, false, true);
    d.NewType("user_port", false, false, true);
    d.NewType("search_request", true, false, false);
    d.NewType("search_request_text", false, false, true);
}

void RelatePeerTypes()
{
    Type* lp_request = d.GetType("peer_connection_request");
    lp_request->RelateToType("peer_connection_request_id", Many, One, false);
    lp_request->RelateToType("peer_connection_type", Many, One, false);
    lp_request->RelateToType("user", Many, One, false);
    d.GetType("user")->RelateToType("user_address", Many, One, false);
    d.GetType("user")->RelateToType("user_port", Many, One, false);
    d.GetType("search_request")->RelateToType("search_request_text", Many, One, false);
}

MemStream LoginAccepted()
{
    MemStream l_reply;
    WriteFields(
        l_reply, static_cast<unsigned char>(1), std::string("welcome"), 0x7F000001u, std::string());
    return l_reply;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::EnsureApplication();
    qputenv("VARNHOLD_SERVER", "127.0.0.1:1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    fuzz::InputReader l_input(ip_data, i_size);
    const unsigned int l_code = l_input.TakeUInt32();
    MemStream l_body = fuzz::StreamOf(l_input.Position(), l_input.Remaining());

    d.Clear();
    {
        DataSaver l_saver;
        CreateSettingsTypes();
        CreatePeerTypes();
        Server l_server;
        l_server.CreateData();
        RelatePeerTypes();
        DNetManager l_dnet;
        SetSetting("username", "fuzzer");
        SetSetting("password", "fuzzer");
        SetSetting("use_upnp", "no");
        SetSetting("listening_port", "2235");
        // An auto-joined room, a tracked user and a pending address lookup, so the after-login
        // steps have something to send.
        d.GetType("room")->GetItem("lobby")->NewItem("room_autojoin");
        l_server.TrackUser("watched");
        d.GetType("user")->GetItem("wanted")->NewItem("user_address_request");
        l_server.FileSearch("first search");

        l_server.Connect();
        assert(l_server.GetState() == Server::StateConnecting);
        if (l_code != 1) {
            MemStream l_accepted = LoginAccepted();
            l_server.HandleMessage(1, l_accepted);
            assert(l_server.GetState() == Server::StateLoggedIn);
        }
        l_server.HandleMessage(static_cast<int>(l_code), l_body);
        assert(l_server.GetState() != Server::StateIdle || l_code == 1);
        // Whatever the message did, the connection still ends cleanly.
        l_server.Disconnect();
        l_server.GetSocket()->abort();
    }
    fuzz::FlushDeferredDeletes();
    d.Clear();
    return 0;
}
