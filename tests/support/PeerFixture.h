#pragma once

#include "peer/PeerMessenger.h"
#include "server/FakeServer.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "support/LogRecorder.h"
#include "support/RawPeer.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <string>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(ItemPtr)
Q_DECLARE_METATYPE(QTcpSocket*)

// The program's server connection and peer messenger on a fresh store, logged in as "me" to a
// FakeServer that plays the central server, and listening on a free loopback port.
class PeerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qRegisterMetaType<std::string>();
        qRegisterMetaType<ItemPtr>();
        qRegisterMetaType<QTcpSocket*>();
        d.Clear();
        qputenv("VARNHOLD_SERVER", m_fake.Address().toUtf8());
        mp_saver = std::make_unique<DataSaver>();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        mp_messenger = std::make_unique<PeerMessenger>();
        CreateSettingsTypes();
        SetSetting("username", "me");
        SetSetting("password", "secret");
        SetSetting("use_upnp", "no");
        SetSetting("listening_port", 0);
        mp_messenger->DataLoaded();
        ASSERT_NE(mp_messenger->GetListeningPort(), 0);
        LogIn();
    }
    void TearDown() override
    {
        mp_messenger.reset();
        mp_server.reset();
        mp_saver.reset();
        d.Clear();
        g_peerMessengerDeleted = false;
        qunsetenv("VARNHOLD_SERVER");
    }

    void LogIn()
    {
        mp_server->Connect();
        ASSERT_TRUE(m_fake.Accept());
        ASSERT_FALSE(m_fake.ReadFrameWithCode(1).isEmpty());
        m_fake.Send(Body(1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u,
            std::string("x")));
        ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    }

    // The next message of the code the client sent to the server, positioned after the code;
    // empty when none arrives.
    MemStream ServerMessage(unsigned int i_code, int i_milliseconds = 3000)
    {
        QByteArray l_body = m_fake.ReadFrameWithCode(i_code, i_milliseconds);
        MemStream l_stream = StreamOf(l_body);
        unsigned int l_code = 0;
        Read(l_stream, l_code);
        return l_stream;
    }

    // The server's answer to an address request: the user is on loopback at the port.
    void AnswerAddress(const std::string& i_user, quint16 i_port)
    {
        m_fake.Send(Body(3u, i_user, 0x7F000001u, static_cast<int>(i_port)));
    }

    // A raw peer connected to this client's listening port that has introduced itself.
    std::unique_ptr<RawPeer> IncomingPeer(
        const std::string& i_user, const std::string& i_type = "P")
    {
        auto lp_peer = std::make_unique<RawPeer>();
        EXPECT_TRUE(lp_peer->Connect(mp_messenger->GetListeningPort()));
        lp_peer->SendInit(i_user, i_type);
        return lp_peer;
    }

    // Waits until the user has a messaging connection.
    bool WaitForMessaging(const std::string& i_user)
    {
        return WaitFor([&i_user] {
            ItemPtr l_user = d.GetType("user")->HasItem(i_user);
            return !l_user.IsNull() && !l_user.GetItems("peer_socket").empty();
        });
    }

    static ItemPtr User(const std::string& i_name) { return d.GetType("user")->HasItem(i_name); }

    LogRecorder m_log;
    FakeServer m_fake;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
};
