#pragma once

#include "FakeServer.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/TimerManager.h"

#include <QSignalSpy>
#include <memory>
#include <set>
#include <string>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(UserStats)
Q_DECLARE_METATYPE(time_t)

// A Server with the schema the program gives it, logged in as "alice" against a FakeServer.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<std::string>();
        qRegisterMetaType<UserStats>();
        qRegisterMetaType<time_t>("time_t");
        d.Clear();
        qputenv("VARNHOLD_SERVER", m_fake.Address().toUtf8());
        mp_saver = std::make_unique<DataSaver>();
        CreateSettingsTypes();
        CreatePeerTypes();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        RelatePeerTypes();
        SetSetting("username", "alice");
        SetSetting("password", "secret");
        SetSetting("use_upnp", "no");
        SetSetting("listening_port", "2235");
    }
    void TearDown() override
    {
        mp_server.reset();
        mp_timers.reset();
        d.Clear();
        qunsetenv("VARNHOLD_SERVER");
    }

    // The types the peer messenger and the search schema own, which server messages fill in.
    static void CreatePeerTypes()
    {
        d.NewType("peer_connection_request", true, true, false);
        d.NewType("peer_connection_request_id", false, false, true);
        d.NewType("peer_connection_type", false, false, true);
        d.NewType("user_address", false, false, true);
        d.NewType("user_port", false, false, true);
        d.NewType("search_request", true, false, false);
        d.NewType("search_request_text", false, false, true);
    }
    // Relations that need the user type, made once the server has created it.
    static void RelatePeerTypes()
    {
        d.GetType("peer_connection_request")
            ->RelateToType("peer_connection_request_id", Many, One, false);
        d.GetType("peer_connection_request")
            ->RelateToType("peer_connection_type", Many, One, false);
        d.GetType("peer_connection_request")->RelateToType("user", Many, One, false);
        d.GetType("user")->RelateToType("user_address", Many, One, false);
        d.GetType("user")->RelateToType("user_port", Many, One, false);
        d.GetType("search_request")->RelateToType("search_request_text", Many, One, false);
    }

    // Connects, answers the login and waits for the logged-in state.
    void LogIn()
    {
        mp_server->Connect();
        ASSERT_TRUE(m_fake.Accept());
        ASSERT_FALSE(m_fake.ReadFrameWithCode(1).isEmpty());
        m_fake.Send(Body(1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u,
            std::string("x")));
        ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    }

    // Sends a message and waits until the client has handled it: a privileged-users message
    // naming a fresh marker user follows it, and messages are handled in order.
    void Deliver(const QByteArray& i_body)
    {
        std::string l_marker = "sync" + std::to_string(++m_syncs);
        m_fake.Send(i_body);
        m_fake.Send(Body(69u, std::set<std::string> {l_marker}));
        ASSERT_TRUE(WaitFor([&l_marker] {
            ItemPtr l_user = d.GetType("user")->HasItem(l_marker);
            return !l_user.IsNull() && l_user.IsConnected("is_privileged");
        }));
    }

    static ItemPtr User(const char* ip_name) { return d.GetType("user")->HasItem(ip_name); }
    static ItemPtr Room(const char* ip_name) { return d.GetType("room")->HasItem(ip_name); }

    FakeServer m_fake;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<TimerManager> mp_timers;
    std::unique_ptr<Server> mp_server;
    int m_syncs = 0;
};
