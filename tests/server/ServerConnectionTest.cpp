// Connection, login, framing and reconnection against a fake central server on loopback.
#include "ServerFixture.h"
#include "support/LogRecorder.h"

namespace {

// Four bytes, little-endian. This is the same encoding that Frame uses for its length prefix, so
// expected wire bytes can be built by hand without going through Body.
QByteArray Int32(quint32 i_value)
{
    QByteArray l_bytes(4, '\0');
    qToLittleEndian<quint32>(i_value, l_bytes.data());
    return l_bytes;
}

// A length-prefixed string with no terminator. For example, "bob" becomes 03 00 00 00 followed by
// b o b, seven bytes in all.
QByteArray String(const char* ip_text)
{
    return Int32(static_cast<quint32>(qstrlen(ip_text))) + QByteArray(ip_text);
}

// A login answer with code 1 and a success flag of 1. The tests send it to move the client into
// StateLoggedIn.
QByteArray LoginOk()
{
    return Body(
        1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u, std::string("x"));
}

} // namespace

TEST_F(ServerTest, LoginMessageBytes)
{
    // Connect emits Connecting and enters StateConnecting at once, before the fake has even
    // accepted the socket.
    QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
    mp_server->Connect();
    EXPECT_EQ(l_connecting.count(), 1);
    EXPECT_EQ(mp_server->GetState(), Server::StateConnecting);
    ASSERT_TRUE(m_fake.Accept());
    // Built field by field instead of with Body, so the whole login body is checked byte for byte
    // against an independent encoding.
    QByteArray l_expected = Int32(1) + String("alice") + String("secret") + Int32(157)
        + String("c4e31313222cf05fcdd1fc068af5570e") + Int32(100);
    EXPECT_EQ(m_fake.ReadFrame(), l_expected);
}

TEST_F(ServerTest, DefaultCredentialsWhenNoneAreSet)
{
    d.GetType("global")->HasItem("password")->Remove();
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    QByteArray l_login = m_fake.ReadFrame();
    // Both settings are written with their defaults, so the user name changes too.
    EXPECT_TRUE(l_login.contains("VarnholdQT"));
    EXPECT_TRUE(l_login.contains("KestrelBoxPhraseQz"));
    // GetSetting reads the stored value back, so this checks that the default was saved and not
    // only sent.
    EXPECT_EQ(GetSetting("username"), "VarnholdQT");
}

TEST_F(ServerTest, NoUserNameNoConnection)
{
    d.GetType("global")->HasItem("username")->Remove();
    QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
    mp_server->Connect();
    EXPECT_EQ(l_connecting.count(), 0);
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
    // The 200 ms wait shows that no socket was even opened.
    EXPECT_FALSE(m_fake.HasPendingConnection(200));
}

TEST_F(ServerTest, LoginThenInterestsAreSentAgain)
{
    // Interests registered while offline: a tracked user, an address lookup, an auto-join room.
    mp_server->TrackUser("bob");
    mp_server->GetUserAddress("carol");
    d.GetType("room")->GetItem("lobby")->NewItem("room_autojoin");
    QSignalSpy l_connected(mp_server.get(), &Server::Connected);

    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    // Only the code of the login frame is checked here; its fields are covered by
    // LoginMessageBytes.
    ASSERT_EQ(qFromLittleEndian<quint32>(m_fake.ReadFrame().constData()), 1u);
    m_fake.Send(LoginOk());
    // The order after login is fixed: the auto-join room (14) first, then the tracked user (5),
    // then the address lookup (3).
    EXPECT_EQ(m_fake.ReadFrame(), Body(14u, std::string("lobby")));
    EXPECT_EQ(m_fake.ReadFrame(), Body(5u, std::string("bob")));
    EXPECT_EQ(m_fake.ReadFrame(), Body(3u, std::string("carol")));
    EXPECT_EQ(l_connected.count(), 1);
    EXPECT_EQ(mp_server->GetState(), Server::StateLoggedIn);

    // After a lost connection the tracked user and the lookup go out again; the auto-join only
    // happens after the first login of the process.
    m_fake.Client()->abort();
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateIdle; }));
    // The reconnect is requested by hand here instead of waiting for a timer tick.
    mp_server->AttemptReconnect();
    ASSERT_TRUE(m_fake.Accept());
    // The login frame is read and discarded so that the next ReadFrame sees the first request.
    m_fake.ReadFrame();
    m_fake.Send(LoginOk());
    // No code 14 frame comes this time: bob's frame comes directly after login.
    EXPECT_EQ(m_fake.ReadFrame(), Body(5u, std::string("bob")));
    EXPECT_EQ(m_fake.ReadFrame(), Body(3u, std::string("carol")));
}

TEST_F(ServerTest, FramesSplitAcrossReadsAndManyInOneRead)
{
    LogIn();
    QSignalSpy l_chat(mp_server.get(), &Server::RoomChat);
    std::string l_long(600, 'x'); // larger than the 256-byte buffer the connection starts with
    QByteArray l_first = Frame(Body(13u, std::string("lobby"), std::string("bob"), l_long));
    QByteArray l_second
        = Frame(Body(13u, std::string("lobby"), std::string("carol"), std::string("hi")));
    // Byte by byte, the length prefix included.
    for (int l_index = 0; l_index < l_first.size(); ++l_index) {
        // The first frame goes out one byte per write.
        m_fake.SendRaw(l_first.mid(l_index, 1));
        if (l_index < 6) {
            // A false predicate turns WaitFor into a 5 ms pause. Pausing after each of the first
            // six bytes makes the length prefix and the start of the body arrive in separate
            // reads.
            WaitFor([] { return false; }, 5);
        }
    }
    ASSERT_TRUE(WaitFor([&l_chat] { return l_chat.count() == 1; }));
    // Two whole frames and the start of a third in one write, then the rest.
    QByteArray l_third
        = Frame(Body(13u, std::string("lobby"), std::string("dave"), std::string("yo")));
    // After this write the client must parse two whole frames and hold three bytes of an
    // unfinished length prefix until the next write.
    m_fake.SendRaw(l_second + l_first + l_third.left(3));
    m_fake.SendRaw(l_third.mid(3));
    // Four chats in all: the byte-by-byte frame, then second, first and third from the later
    // writes.
    ASSERT_TRUE(WaitFor([&l_chat] { return l_chat.count() == 4; }));
    // Argument 1 of RoomChat is the sender and argument 2 the text.
    EXPECT_EQ(l_chat.at(0).at(2).value<std::string>(), l_long);
    EXPECT_EQ(l_chat.at(1).at(1).value<std::string>(), "carol");
    EXPECT_EQ(l_chat.at(2).at(1).value<std::string>(), "bob");
    EXPECT_EQ(l_chat.at(3).at(1).value<std::string>(), "dave");
}

TEST_F(ServerTest, LostConnectionIsRetriedEveryTick)
{
    // The timer manager is replaced before the Server is recreated, so the new Server ties itself
    // to the 50 ms timer instead of the fixture's.
    mp_timers = std::make_unique<TimerManager>();
    mp_timers->setInterval(50); // stands in for the 30 s tick
    mp_server = std::make_unique<Server>(); // connects itself to the timer
    LogIn();
    Item* lp_bob = d.GetType("user")->GetItem("bob");
    // Bob is marked online so the test can see the loss clear that mark.
    lp_bob->NewItem("is_online");
    QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
    QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);

    m_fake.Client()->abort();
    ASSERT_TRUE(WaitFor([&] { return l_disconnected.count() == 1; }));
    EXPECT_FALSE(lp_bob->IsConnected("is_online")) << "everyone is shown offline";
    EXPECT_EQ(l_failed.count(), 0) << "a loss after login is no failed connection";
    // No AttemptReconnect call here: the timer tick alone must open the new connection.
    ASSERT_TRUE(m_fake.Accept()) << "the next tick reconnects";
    EXPECT_EQ(qFromLittleEndian<quint32>(m_fake.ReadFrame().constData()), 1u);
    m_fake.Send(LoginOk());
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    // Reconnecting and logging in again emits no further Disconnected.
    EXPECT_EQ(l_disconnected.count(), 1);
}

TEST_F(ServerTest, RefusedLoginIsNotRetriedButCanBeRetriedByHand)
{
    mp_timers = std::make_unique<TimerManager>();
    mp_timers->setInterval(50);
    mp_server = std::make_unique<Server>();
    QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
    QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    m_fake.ReadFrame();
    // The fake keeps its end open, as a server may: the client must drop the socket itself.
    m_fake.Send(Body(1u, static_cast<unsigned char>(0), std::string("INVALIDPASS")));
    ASSERT_TRUE(WaitFor([&] { return l_failed.count() == 1; }));
    EXPECT_EQ(l_failed.at(0).at(0).value<std::string>(), "INVALIDPASS");
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
    // A refused login fails the connection but is not counted as a disconnection.
    EXPECT_EQ(l_disconnected.count(), 0);
    EXPECT_TRUE(WaitFor(
        [this] { return mp_server->GetSocket()->state() == QAbstractSocket::UnconnectedState; }));
    // At 50 ms per tick, 300 ms covers several ticks, and none of them may start a new attempt.
    EXPECT_FALSE(m_fake.HasPendingConnection(300)) << "several ticks passed without a new attempt";

    SetSetting("password", "right");
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    EXPECT_TRUE(m_fake.ReadFrame().contains("right"));
    // Connecting by hand after a refusal is allowed, and the new password is read from the
    // settings at that point.
    EXPECT_EQ(l_failed.count(), 1);
}

TEST_F(ServerTest, SocketFailureWhileConnecting)
{
    qputenv("VARNHOLD_SERVER", "127.0.0.1:1"); // nothing listens there
    QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
    QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
    mp_server->Connect();
    ASSERT_TRUE(WaitFor([&] { return l_failed.count() >= 1; }));
    // The 100 ms pause gives a second failure signal, from the error followed by the close, a
    // chance to show up.
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(l_failed.count(), 1);
    EXPECT_EQ(l_failed.at(0).at(0).value<std::string>(), "socket error");
    EXPECT_EQ(l_disconnected.count(), 1) << "an error and the close make one disconnection";
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
}

TEST_F(ServerTest, ConnectAndDisconnectOnlyFromTheirStates)
{
    QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
    QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
    mp_server->Connect();
    // The second Connect while already connecting is ignored, so Connecting fires once.
    mp_server->Connect();
    EXPECT_EQ(l_connecting.count(), 1);
    mp_server->Disconnect(); // still connecting: nothing
    EXPECT_EQ(mp_server->GetState(), Server::StateConnecting);
    ASSERT_TRUE(m_fake.Accept());
    m_fake.ReadFrame();
    m_fake.Send(LoginOk());
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));

    mp_server->Disconnect();
    EXPECT_EQ(l_disconnected.count(), 1);
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
    ASSERT_TRUE(
        WaitFor([this] { return m_fake.Client()->state() == QAbstractSocket::UnconnectedState; }));
    // The pause lets the client process the socket's own close before the count is checked.
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(l_disconnected.count(), 1) << "the socket's own close adds nothing";
    // After a disconnect the user asked for, AttemptReconnect does nothing.
    mp_server->AttemptReconnect();
    EXPECT_FALSE(m_fake.HasPendingConnection(200)) << "a requested disconnection is not retried";
}

TEST_F(ServerTest, HugeFrameIsTreatedAsALostConnection)
{
    LogIn();
    QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
    // The length prefix is one byte over 64 MiB, and only 16 body bytes follow. The client is
    // expected to drop the connection on the prefix alone, without waiting for the body.
    m_fake.SendRaw(Int32(64u * 1024u * 1024u + 1u) + QByteArray(16, 'x'));
    ASSERT_TRUE(WaitFor([&] { return l_disconnected.count() == 1; }));
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
    mp_server->AttemptReconnect();
    EXPECT_TRUE(m_fake.Accept()) << "reconnects as after any loss";
}

TEST_F(ServerTest, RequestsAreDroppedUnlessLoggedIn)
{
    // This chat is sent while idle, and the one below while connecting. Both must be dropped,
    // because the first frame read afterwards is the login and the next one is "hello".
    mp_server->SendRoomChat("lobby", "nobody hears this");
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    mp_server->SendRoomChat("lobby", "nor this");
    EXPECT_EQ(qFromLittleEndian<quint32>(m_fake.ReadFrame().constData()), 1u);
    m_fake.Send(LoginOk());
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    mp_server->SendRoomChat("lobby", "hello");
    // An outgoing chat carries only the room and the text, unlike the incoming RoomChat frames
    // that include the sender.
    EXPECT_EQ(m_fake.ReadFrame(), Body(13u, std::string("lobby"), std::string("hello")));
}

TEST(ServerAddressTest, EnvironmentOverridesHostAndPort)
{
    struct Case
    {
        const char* mp_value;
        const char* mp_host;
        quint16 m_port;
    };
    // An empty value gives the default host and port. A port of 70000 is out of 16-bit range, so
    // the host is kept and the port falls back to 2242. A value with no colon is taken as the host
    // alone.
    const Case l_cases[] = {
        {"", Server::DefaultHost, 2242},
        {"127.0.0.5:4000", "127.0.0.5", 4000},
        {"example.test:70000", "example.test", 2242},
        {"justahost", "justahost", 2242},
    };
    for (const Case& l_case : l_cases) {
        qputenv("VARNHOLD_SERVER", l_case.mp_value);
        EXPECT_EQ(Server::ServerHost(), QString::fromLatin1(l_case.mp_host)) << l_case.mp_value;
        EXPECT_EQ(Server::ServerPort(), l_case.m_port) << l_case.mp_value;
    }
    // Unset so that later tests reach the fake server instead of the last address set here.
    qunsetenv("VARNHOLD_SERVER");
}

TEST_F(ServerTest, ConnectingAgainRightAfterADisconnect)
{
    LogIn();
    QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
    QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
    mp_server->Disconnect();
    // Connect right after Disconnect must not be disturbed by the old socket's close. The single
    // Disconnected comes from the Disconnect call, and there is no failure.
    mp_server->Connect(); // the old socket may still be closing
    EXPECT_EQ(mp_server->GetState(), Server::StateConnecting);
    ASSERT_TRUE(m_fake.Accept());
    EXPECT_EQ(qFromLittleEndian<quint32>(m_fake.ReadFrame().constData()), 1u);
    m_fake.Send(LoginOk());
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    EXPECT_EQ(l_failed.count(), 0);
    EXPECT_EQ(l_disconnected.count(), 1);
}

TEST_F(ServerTest, RefusalHandledWhileTheServerHangsUp)
{
    // A receiver that shows a modal box runs an event loop inside the signal; the server's
    // close arriving meanwhile is no lost connection and schedules no retry.
    std::vector<std::string> l_reasons;
    // The receiver makes the fake hang up and then pauses 200 ms inside the signal. The client
    // therefore handles the close while ConnectionFailed is still being delivered.
    QObject::connect(mp_server.get(), &Server::ConnectionFailed, [&](std::string i_reason) {
        l_reasons.push_back(i_reason);
        if (i_reason == "INVALIDPASS") {
            m_fake.Client()->disconnectFromHost();
            WaitFor([] { return false; }, 200);
        }
    });
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    m_fake.ReadFrame();
    m_fake.Send(Body(1u, static_cast<unsigned char>(0), std::string("INVALIDPASS")));
    ASSERT_TRUE(WaitFor([&] { return !l_reasons.empty(); }));
    WaitFor([] { return false; }, 100);
    // Only the refusal is reported. The close handled inside the handler adds no "socket error".
    EXPECT_EQ(l_reasons, std::vector<std::string> {"INVALIDPASS"});
    mp_server->AttemptReconnect();
    // No retry was scheduled, so AttemptReconnect leaves the client idle and opens no connection.
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
    EXPECT_FALSE(m_fake.HasPendingConnection(200));
}

TEST_F(ServerTest, EveryTurnOfTheConnectionIsLogged)
{
    LogRecorder l_log;
    const QString l_address = m_fake.Address();

    // Refused, then accepted by hand, then lost, then ended by the user.
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    m_fake.ReadFrame();
    m_fake.Send(Body(1u, static_cast<unsigned char>(0), std::string("INVALIDPASS")));
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateIdle; }));
    LogIn();
    // An abort from the fake is logged as a lost connection, with the socket's own error text.
    m_fake.Client()->abort();
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateIdle; }));
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    m_fake.ReadFrame();
    m_fake.Send(LoginOk());
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    mp_server->Disconnect();

    // Nothing listens on port 1.
    qputenv("VARNHOLD_SERVER", "127.0.0.1:1");
    mp_server->Connect();
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateIdle; }));
    // The pause lets the refused connection's log line arrive before the log is compared.
    WaitFor([] { return false; }, 100);

    // The exact sequence of all ten lines: each attempt logs its target, then exactly one outcome.
    EXPECT_EQ(l_log.Texts(Server::LogCategory),
        (QStringList {QStringLiteral("Connecting to %1").arg(l_address),
            QStringLiteral("Login refused: INVALIDPASS"),
            QStringLiteral("Connecting to %1").arg(l_address), QStringLiteral("Logged in as alice"),
            QStringLiteral("Connection to %1 lost: The remote host closed the connection")
                .arg(l_address),
            QStringLiteral("Connecting to %1").arg(l_address), QStringLiteral("Logged in as alice"),
            QStringLiteral("Disconnected on request"), QStringLiteral("Connecting to 127.0.0.1:1"),
            QStringLiteral("Cannot reach 127.0.0.1:1: Connection refused")}));
    // Every recorded line must belong to Server::LogCategory.
    EXPECT_EQ(l_log.Lines().size(), l_log.Lines(Server::LogCategory).size())
        << "nothing else logs here";
}

TEST_F(ServerTest, AServerThatDiesDuringLoginIsTriedAgainAtTheNextTick)
{
    mp_timers = std::make_unique<TimerManager>();
    mp_timers->setInterval(50); // stands in for the 30 s tick
    mp_server = std::make_unique<Server>();
    QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    // ReadFrameWithCode skips any other frames until the login frame, code 1, arrives.
    ASSERT_FALSE(m_fake.ReadFrameWithCode(1).isEmpty());
    // Gone before it answers, half a reply already sent.
    m_fake.Client()->write(QByteArray("\x20\x00\x00\x00\x01\x00", 6));
    m_fake.Client()->flush();
    m_fake.Client()->abort();
    ASSERT_TRUE(WaitFor([&] { return l_failed.count() == 1; }));
    // Dying during login is a failed connection reported as "socket error", not a refusal. That is
    // why a retry stays pending, unlike after INVALIDPASS.
    EXPECT_EQ(l_failed.at(0).at(0).value<std::string>(), "socket error");
    EXPECT_EQ(mp_server->GetState(), Server::StateIdle);
    EXPECT_TRUE(mp_server->IsReconnectPending());

    // No AttemptReconnect call here: the pending retry is run by the next 50 ms tick.
    ASSERT_TRUE(m_fake.Accept()) << "the next tick tries again";
    ASSERT_FALSE(m_fake.ReadFrameWithCode(1).isEmpty());
    m_fake.Send(LoginOk());
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    // The half reply of the dead connection left nothing behind in the new one.
    EXPECT_EQ(l_failed.count(), 1);
}
