// Connection set-up: both roads, the init messages, hand-over, queued messages and the sweep.
#include "support/PeerFixture.h"
#include "support/ProcessMemory.h"

#include "stream/TimerManager.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace {

class PeerConnectionTest : public PeerFixture
{
protected:
    // Moves the messenger's clock; every stored time is read against it.
    void UseTestClock()
    {
        // The clock starts at real time, so stored times look current until a test moves them with
        // Advance.
        m_now = QDateTime::currentDateTime();
        // The lambda returns m_now on every call, so each later Advance is seen without installing
        // the clock again.
        mp_messenger->SetClockForTesting([this] { return m_now; });
    }
    // Only m_now changes here; expiry checks run when a test calls EveryHalfMinute itself, so
    // advancing alone removes nothing.
    void Advance(int i_seconds) { m_now = m_now.addSecs(i_seconds); }

    // The token of the indirect request the client sent for the user and type.
    quint32 IndirectToken(const std::string& i_user, const std::string& i_type)
    {
        // This takes the next server message with code 18 and reads token, user and type in that
        // order; if any read fails, the test fails and the token returned is 0.
        MemStream l_request = ServerMessage(18);
        quint32 l_token = 0;
        std::string l_user;
        std::string l_type;
        EXPECT_TRUE(Read(l_request, l_token) && Read(l_request, l_user) && Read(l_request, l_type));
        EXPECT_EQ(l_user, i_user);
        EXPECT_EQ(l_type, i_type);
        return l_token;
    }

    // Tests use this with item type names such as unsent_message or uninitialized_socket to check
    // how many of each are held.
    static std::size_t Count(const char* ip_type) { return g(ip_type).size(); }

    // Sends bob a message while his address is known: the direct road wins. Returns the token
    // of the indirect request sent alongside.
    quint32 ConnectDirectly(RawListener& io_bob, std::unique_ptr<RawPeer>& o_direct)
    {
        // The address must be stored before Send, which is why the wait follows; otherwise the
        // message would only queue and start the indirect road.
        AnswerAddress("bob", io_bob.Port());
        EXPECT_TRUE(WaitFor([] { return !User("bob").HasItem("user_address").IsNull(); }));
        Send("bob", TestMessage(43, "first"));
        // The indirect request goes to the server even though the direct road is open, so its
        // token is read before bob's side accepts.
        const quint32 l_token = IndirectToken("bob", "P");
        o_direct = io_bob.Accept();
        // On failure o_direct is emptied so the caller's ASSERT_TRUE on it stops the test, while
        // the token is still returned.
        if (!o_direct || !o_direct->ExpectInit("me", "P")) {
            ADD_FAILURE() << "no direct connection";
            o_direct.reset();
            return l_token;
        }
        EXPECT_EQ(o_direct->ReadFrame(), TestMessage(43, "first"));
        // The attempt record is dropped once the direct socket has carried the queued message;
        // callers rely on this before using the token.
        EXPECT_TRUE(WaitFor([] { return Count("connect_to_peer_request") == 0; }));
        return l_token;
    }

    static QByteArray TestMessage(unsigned int i_code, const std::string& i_text)
    {
        return Body(i_code, i_text);
    }

    void Send(const std::string& i_user, const QByteArray& i_body)
    {
        // The raw body is wrapped in a MemStream because SendMessage takes a stream, not bytes.
        MemStream l_message = StreamOf(i_body);
        mp_messenger->SendMessage(i_user, l_message);
    }

    QDateTime m_now;
};

TEST_F(PeerConnectionTest, ListeningPortIsAnnouncedAfterLogin)
{
    // The server message with code 2 holds one int, which must equal the port the messenger really
    // listens on.
    MemStream l_announce = ServerMessage(2);
    int l_port = 0;
    ASSERT_TRUE(Read(l_announce, l_port));
    EXPECT_EQ(l_port, mp_messenger->GetListeningPort());
}

TEST_F(PeerConnectionTest, TwoSendsToAnUnconnectedUserMakeOneAttemptAndArriveInOrder)
{
    // The listener exists from the start, but its port is only given to the messenger after the
    // second send, so both messages must queue.
    RawListener l_bob;
    Send("bob", TestMessage(43, "first"));
    Send("bob", TestMessage(43, "second"));
    EXPECT_EQ(Count("connect_to_peer_request"), 1u);
    EXPECT_EQ(Count("unsent_message"), 2u);
    EXPECT_TRUE(m_log.Texts(QStringLiteral("Peer Messenger"))
                    .contains(QStringLiteral("   Connection attempt to same user of same type "
                                             "already in progress, not re-attempting.")));

    // The code 18 request comes before the code 3 message asking for bob's address; both are read
    // in that order.
    IndirectToken("bob", "P");
    MemStream l_addressRequest = ServerMessage(3);
    std::string l_asked;
    ASSERT_TRUE(Read(l_addressRequest, l_asked));
    EXPECT_EQ(l_asked, "bob");
    // Waiting 200 ms for a further code 18 frame and getting nothing shows the second send reused
    // the attempt in progress.
    EXPECT_TRUE(m_fake.ReadFrameWithCode(18, 200).isEmpty()) << "a second attempt was made";
    AnswerAddress("bob", l_bob.Port());

    std::unique_ptr<RawPeer> lp_bob = l_bob.Accept();
    ASSERT_TRUE(lp_bob);
    ASSERT_TRUE(lp_bob->ExpectInit("me", "P"));
    // Queued messages leave in the order they were sent.
    EXPECT_EQ(lp_bob->ReadFrame(), TestMessage(43, "first"));
    EXPECT_EQ(lp_bob->ReadFrame(), TestMessage(43, "second"));
    EXPECT_TRUE(WaitFor([] { return Count("unsent_message") == 0; }));
    EXPECT_EQ(Count("connect_to_peer_request"), 0u);
    EXPECT_EQ(Count("indirect_connect_to_peer_request"), 0u);
    // Exactly one messaging socket is kept for bob once the attempt and both its requests are
    // gone.
    EXPECT_EQ(User("bob").GetItems("peer_socket").size(), 1u);

    // Once connected, messages go straight out.
    Send("bob", TestMessage(46, "third"));
    EXPECT_EQ(lp_bob->ReadFrame(), TestMessage(46, "third"));
}

TEST_F(PeerConnectionTest, TheMostRecentlyOpenedConnectionCarriesMessages)
{
    UseTestClock();
    std::unique_ptr<RawPeer> lp_older = IncomingPeer("bob");
    ASSERT_TRUE(WaitForMessaging("bob"));
    // Five test seconds between connections give each socket a distinct open time.
    Advance(5);
    std::unique_ptr<RawPeer> lp_newer = IncomingPeer("bob");
    ASSERT_TRUE(WaitFor([] { return User("bob").GetItems("peer_socket").size() == 2; }));
    Advance(5);
    std::unique_ptr<RawPeer> lp_newest = IncomingPeer("bob");
    ASSERT_TRUE(WaitFor([] { return User("bob").GetItems("peer_socket").size() == 3; }));
    // Reopened later than the others, but the sockets are walked by identity: the latest wins
    // whatever its place in that order.
    Send("bob", TestMessage(43, "to the newest"));
    EXPECT_EQ(lp_newest->ReadFrame(), TestMessage(43, "to the newest"));
    // A 200 ms read that returns nothing shows the older sockets got no copy.
    EXPECT_TRUE(lp_older->ReadFrame(200).isEmpty());
    EXPECT_TRUE(lp_newer->ReadFrame(200).isEmpty());
    EXPECT_TRUE(m_log.Texts(QStringLiteral("Peer Messenger"))
                    .contains(QStringLiteral(
                        "   Found 3 existing messaging connections to user, picking latest")));
}

TEST_F(PeerConnectionTest, AFailedDirectAttemptWaitsForTheIndirectRoad)
{
    // Bob's address is known but nothing listens there.
    quint16 l_closedPort = 0;
    {
        RawListener l_gone;
        // The listener is destroyed when the block ends, so the port was free a moment ago and is
        // now closed.
        l_closedPort = l_gone.Port();
    }
    AnswerAddress("bob", l_closedPort);
    ASSERT_TRUE(WaitFor([] { return !User("bob").HasItem("user_address").IsNull(); }));

    // With an address known, this starts the direct road and also sends an indirect request whose
    // token is read next.
    mp_messenger->ConnectToUser("bob", "P");
    const quint32 l_token = IndirectToken("bob", "P");
    ASSERT_TRUE(WaitFor([this] {
        return m_log.Texts().contains(
            QStringLiteral("Direct connection of type P to user bob failed"));
    }));
    // The direct failure alone does not end the attempt while the indirect request is still
    // pending.
    EXPECT_EQ(Count("connect_to_peer_request"), 1u);
    EXPECT_TRUE(
        m_log.Texts().contains(QStringLiteral("   Indirect request found. Not removing request.")));

    // The server reports the other road failed too: the attempt is over.
    m_fake.Send(Body(1001u, l_token));
    ASSERT_TRUE(WaitFor([] { return Count("connect_to_peer_request") == 0; }));
    EXPECT_TRUE(
        m_log.Texts().contains(QStringLiteral("Indirect connection of type P to user bob failed")));
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("   Neither socket nor indirect request found. Removing.")));
}

TEST_F(PeerConnectionTest, TheOtherUserConnectingBackCompletesTheAttempt)
{
    // No address was answered, so only the indirect road exists and the message waits in the
    // queue.
    Send("bob", TestMessage(43, "queued"));
    const quint32 l_token = IndirectToken("bob", "P");
    // No address yet: bob answers the relayed request by connecting to us.
    RawPeer l_bob;
    ASSERT_TRUE(l_bob.Connect(mp_messenger->GetListeningPort()));
    // Sending the token back on a fresh incoming connection matches it to the pending request, and
    // the queued message is flushed on that socket at once.
    l_bob.SendIndirectResponse(l_token);
    EXPECT_EQ(l_bob.ReadFrame(), TestMessage(43, "queued"));
    EXPECT_TRUE(WaitFor([] { return Count("connect_to_peer_request") == 0; }));
    EXPECT_EQ(Count("indirect_connect_to_peer_request"), 0u);
    EXPECT_EQ(Count("uninitialized_socket"), 0u);
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("Found req, accepted indirect connection to user bob, connection type P")));
}

TEST_F(PeerConnectionTest, AnIndirectResponseWithAnUnknownTokenIsClosed)
{
    RawPeer l_stranger;
    ASSERT_TRUE(l_stranger.Connect(mp_messenger->GetListeningPort()));
    // Token 999 was never issued, so no request matches and the socket is disposed of.
    l_stranger.SendIndirectResponse(999);
    EXPECT_TRUE(l_stranger.WaitForDisconnected());
    EXPECT_TRUE(
        m_log.Texts().contains(QStringLiteral("Req sent on indirect peer connection not found")));
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("Failure initializing peer connection, disposing of socket")));
    EXPECT_TRUE(WaitFor([] { return Count("uninitialized_socket") == 0; }));
}

TEST_F(PeerConnectionTest, AnAnswerToTheIndirectRequestAfterTheDirectRoadWonIsKept)
{
    RawListener l_bob;
    std::unique_ptr<RawPeer> lp_direct;
    const quint32 l_token = ConnectDirectly(l_bob, lp_direct);
    ASSERT_TRUE(lp_direct);

    // Bob answered the relayed request too, and sends his reply on that connection at once.
    QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::UploadFailed);
    RawPeer l_answer;
    ASSERT_TRUE(l_answer.Connect(mp_messenger->GetListeningPort()));
    l_answer.SendIndirectResponse(l_token);
    l_answer.Send(46u, std::string("music\\song.mp3"));
    ASSERT_TRUE(WaitFor([&l_failed] { return l_failed.count() == 1; }));
    // The second signal argument carries the file name from the peer's reply.
    EXPECT_EQ(l_failed.at(0).at(1).value<std::string>(), "music\\song.mp3");
    EXPECT_TRUE(l_answer.StaysOpen());
    // The late answer is kept as a second messaging socket next to the direct one.
    EXPECT_EQ(User("bob").GetItems("peer_socket").size(), 2u);

    // Let in once.
    RawPeer l_again;
    ASSERT_TRUE(l_again.Connect(mp_messenger->GetListeningPort()));
    // The same token used again finds nothing and is closed, so a token admits only one
    // connection.
    l_again.SendIndirectResponse(l_token);
    EXPECT_TRUE(l_again.WaitForDisconnected());
    EXPECT_EQ(User("bob").GetItems("peer_socket").size(), 2u);
}

TEST_F(PeerConnectionTest, AnAnswerAMinuteAfterTheDirectRoadWonIsClosed)
{
    UseTestClock();
    RawListener l_bob;
    std::unique_ptr<RawPeer> lp_direct;
    const quint32 l_token = ConnectDirectly(l_bob, lp_direct);
    ASSERT_TRUE(lp_direct);
    // A minute later the sweep drops the record of the superseded indirect request, so its token
    // no longer matches anything.
    Advance(60);
    mp_messenger->EveryHalfMinute();
    EXPECT_EQ(Count("superseded_indirect_request"), 0u);

    RawPeer l_late;
    ASSERT_TRUE(l_late.Connect(mp_messenger->GetListeningPort()));
    l_late.SendIndirectResponse(l_token);
    EXPECT_TRUE(l_late.WaitForDisconnected());
    EXPECT_TRUE(
        m_log.Texts().contains(QStringLiteral("Req sent on indirect peer connection not found")));
    // Only the direct socket remains.
    EXPECT_EQ(User("bob").GetItems("peer_socket").size(), 1u);
}

TEST_F(PeerConnectionTest, BrokenInitMessagesCloseTheConnection)
{
    struct Case
    {
        const char* mp_name;
        QByteArray m_frame;
        const char* mp_line;
    };
    const Case l_cases[] = {
        {"empty frame", QByteArray(), "Failed to read direction from new peer connection"},
        {"truncated peer init", BytesOf(Encode(static_cast<unsigned char>(1), std::string("bob"))),
            "Failure initializing peer connection, disposing of socket"},
        {"truncated indirect response", QByteArray(1, '\0'),
            "Failed to read req from indirect peer connection"},
        {"unknown type",
            BytesOf(
                Encode(static_cast<unsigned char>(1), std::string("bob"), std::string("X"), 0u)),
            "Unknown connection type X from user bob"},
    };
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_name);
        // The log is cleared per case so each check sees only the lines of that connection.
        m_log.Clear();
        RawPeer l_peer;
        ASSERT_TRUE(l_peer.Connect(mp_messenger->GetListeningPort()));
        l_peer.SendFrame(l_case.m_frame);
        EXPECT_TRUE(l_peer.WaitForDisconnected());
        EXPECT_TRUE(m_log.Texts().contains(QLatin1String(l_case.mp_line))) << l_case.mp_line;
    }
    // Every rejected connection must also leave the list of sockets that have not yet introduced
    // themselves.
    EXPECT_TRUE(WaitFor([] { return Count("uninitialized_socket") == 0; }));
}

TEST_F(PeerConnectionTest, AFileConnectionHandsOverItsSocketWithTheToken)
{
    QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::FileConnectionRequested);
    // The token in the same read as the init frame.
    RawPeer l_together;
    ASSERT_TRUE(l_together.Connect(mp_messenger->GetListeningPort()));
    QByteArray l_token(4, '\0');
    // The token is written as four little-endian bytes and sent in the same write as the framed
    // init and ten trailing bytes.
    qToLittleEndian<quint32>(4711u, l_token.data());
    l_together.SendRaw(Frame(BytesOf(Encode(static_cast<unsigned char>(1), std::string("bob"),
                           std::string("F"), 0u)))
        + l_token + QByteArray("file bytes"));
    ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 1; }));
    EXPECT_EQ(l_spy.at(0).at(0).value<std::string>(), "bob");
    // The signal carries the user, the socket and the token, at argument indexes 0, 2 and 1 as
    // read here.
    EXPECT_EQ(l_spy.at(0).at(2).toUInt(), 4711u);
    QTcpSocket* lp_socket = l_spy.at(0).at(1).value<QTcpSocket*>();
    // Nothing behind the token was taken: it belongs to the transfer.
    EXPECT_TRUE(WaitFor([lp_socket] { return lp_socket->bytesAvailable() == 10; }));
    EXPECT_EQ(Count("uninitialized_socket"), 0u);

    // A token split across reads waits for all four bytes.
    RawPeer l_split;
    ASSERT_TRUE(l_split.Connect(mp_messenger->GetListeningPort()));
    l_split.SendInit("carol", "F");
    qToLittleEndian<quint32>(815u, l_token.data());
    l_split.SendRaw(l_token.left(2));
    // With only two of the four token bytes sent, no signal may come within 300 ms.
    EXPECT_FALSE(WaitFor([&l_spy] { return l_spy.count() == 2; }, 300));
    l_split.SendRaw(l_token.mid(2));
    ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 2; }));
    EXPECT_EQ(l_spy.at(1).at(0).value<std::string>(), "carol");
    EXPECT_EQ(l_spy.at(1).at(2).toUInt(), 815u);
    EXPECT_TRUE(l_split.StaysOpen()) << "a handed-over socket must stay open";
}

TEST_F(PeerConnectionTest, OurOwnFileAndParentConnectionsAreHandedOver)
{
    QSignalSpy l_files(mp_messenger.get(), &PeerMessenger::FileConnectionAccepted);
    QSignalSpy l_parents(mp_messenger.get(), &PeerMessenger::DNetConnectionAccepted);
    RawListener l_bob;
    AnswerAddress("bob", l_bob.Port());
    // Waiting for user_port makes sure the direct road is usable before the requests below.
    ASSERT_TRUE(WaitFor([] { return !User("bob").HasItem("user_port").IsNull(); }));

    mp_messenger->RequestFileConnectionToUser("bob");
    std::unique_ptr<RawPeer> lp_file = l_bob.Accept();
    ASSERT_TRUE(lp_file);
    // Our own file connection introduces us as "me" with type F; a D connection follows the same
    // path.
    ASSERT_TRUE(lp_file->ExpectInit("me", "F"));
    ASSERT_TRUE(WaitFor([&l_files] { return l_files.count() == 1; }));
    EXPECT_EQ(l_files.at(0).at(0).value<std::string>(), "bob");

    mp_messenger->RequestDNetConnection("bob");
    std::unique_ptr<RawPeer> lp_parent = l_bob.Accept();
    ASSERT_TRUE(lp_parent);
    ASSERT_TRUE(lp_parent->ExpectInit("me", "D"));
    ASSERT_TRUE(WaitFor([&l_parents] { return l_parents.count() == 1; }));
    EXPECT_EQ(Count("connect_to_peer_request"), 0u);
    // After both hand-overs no request or request socket is left behind.
    EXPECT_EQ(Count("connect_to_peer_request_socket"), 0u);
}

TEST_F(PeerConnectionTest, AnIncomingParentConnectionIsClosedAtOnce)
{
    QSignalSpy l_spy(mp_messenger.get(), &PeerMessenger::DNetConnectionRequested);
    // The peer introduces itself with type D; it is closed although the log still reports it as
    // accepted.
    std::unique_ptr<RawPeer> lp_child = IncomingPeer("bob", "D");
    EXPECT_TRUE(lp_child->WaitForDisconnected());
    EXPECT_TRUE(m_log.Texts().contains(QStringLiteral("Accepted DNet connection to user bob")));
    // No request signal is emitted for an incoming D connection.
    EXPECT_EQ(l_spy.count(), 0);
    EXPECT_TRUE(WaitFor([] { return Count("uninitialized_socket") == 0; }));
}

TEST_F(PeerConnectionTest, ARelayedRequestIsAnsweredByConnectingBack)
{
    RawListener l_bob;
    // A code 18 message from the server carries user, type, address, the listener's port, token 77
    // and a trailing byte; the messenger answers by connecting to that port.
    m_fake.Send(Body(18u, std::string("bob"), std::string("P"), 0x7F000001u,
        static_cast<int>(l_bob.Port()), 77u, static_cast<unsigned char>(0)));
    std::unique_ptr<RawPeer> lp_bob = l_bob.Accept();
    ASSERT_TRUE(lp_bob);
    MemStream l_response = StreamOf(lp_bob->ReadFrame());
    unsigned char l_direction = 1;
    quint32 l_token = 0;
    ASSERT_TRUE(Read(l_response, l_direction) && Read(l_response, l_token));
    // The first frame on the reverse connection is direction 0 followed by the server's token.
    EXPECT_EQ(l_direction, 0);
    EXPECT_EQ(l_token, 77u);
    ASSERT_TRUE(WaitForMessaging("bob"));
    // After success the request record is gone.
    EXPECT_EQ(Count("peer_connection_request"), 0u);

    // Messages flow both ways on it.
    QSignalSpy l_queued(mp_messenger.get(), &PeerMessenger::QueueUploadRequested);
    // A code 43 frame from bob, carrying a file name, is turned into a QueueUploadRequested
    // signal.
    lp_bob->Send(43u, std::string("music\\song.mp3"));
    ASSERT_TRUE(WaitFor([&l_queued] { return l_queued.count() == 1; }));
    Send("bob", TestMessage(50, "denied"));
    EXPECT_EQ(lp_bob->ReadFrame(), TestMessage(50, "denied"));
}

TEST_F(PeerConnectionTest, ARelayedRequestThatCannotBeAnsweredIsReportedToTheServer)
{
    quint16 l_closedPort = 0;
    {
        RawListener l_gone;
        l_closedPort = l_gone.Port();
    }
    m_fake.Send(Body(18u, std::string("bob"), std::string("P"), 0x7F000001u,
        static_cast<int>(l_closedPort), 78u, static_cast<unsigned char>(0)));
    // When the port cannot be reached, a code 1001 message goes to the server with the token first
    // and the user second.
    MemStream l_report = ServerMessage(1001);
    quint32 l_token = 0;
    std::string l_user;
    ASSERT_TRUE(Read(l_report, l_token) && Read(l_report, l_user));
    EXPECT_EQ(l_token, 78u);
    EXPECT_EQ(l_user, "bob");
    EXPECT_TRUE(WaitFor([] { return Count("peer_connection_request") == 0; }));
    // The socket used for the failed try is dropped too.
    EXPECT_EQ(Count("peer_connection_request_socket"), 0u);
}

TEST_F(PeerConnectionTest, TheSweepDropsWhatIsTooOld)
{
    UseTestClock();
    Send("bob", TestMessage(43, "stale"));
    IndirectToken("bob", "P");
    std::unique_ptr<RawPeer> lp_silent = std::make_unique<RawPeer>();
    ASSERT_TRUE(lp_silent->Connect(mp_messenger->GetListeningPort()));
    // This connection never sends an init, so it stays an uninitialized socket until the sweep.
    ASSERT_TRUE(WaitFor([] { return Count("uninitialized_socket") == 1; }));

    // At 59 seconds nothing has expired yet; the limit is reached at exactly 60.
    Advance(59);
    mp_messenger->EveryHalfMinute();
    EXPECT_EQ(Count("connect_to_peer_request"), 1u);
    EXPECT_EQ(Count("uninitialized_socket"), 1u);

    // After a minute: the indirect request expires, and with no direct attempt (the address
    // never came) the attempt goes; the connection that never introduced itself is closed.
    Advance(1);
    mp_messenger->EveryHalfMinute();
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("Indirect connection request of type P to bob expired, removing.")));
    EXPECT_EQ(Count("connect_to_peer_request"), 0u);
    EXPECT_EQ(Count("uninitialized_socket"), 0u);
    EXPECT_TRUE(lp_silent->WaitForDisconnected());
    EXPECT_EQ(Count("unsent_message"), 1u) << "a queued message lives five minutes";

    // The message now has an age of 299 seconds and survives; one more second makes 300 and it is
    // dropped.
    Advance(239);
    mp_messenger->EveryHalfMinute();
    EXPECT_EQ(Count("unsent_message"), 1u);
    Advance(1);
    mp_messenger->EveryHalfMinute();
    EXPECT_EQ(Count("unsent_message"), 0u);
}

TEST_F(PeerConnectionTest, ADirectAttemptThatHangsIsClosedAfterAMinute)
{
    UseTestClock();
    // The clock moves a minute before the event loop sees the attempt complete.
    RawListener l_bob;
    AnswerAddress("bob", l_bob.Port());
    // user_port is waited on because the direct attempt needs it.
    ASSERT_TRUE(WaitFor([] { return !User("bob").HasItem("user_port").IsNull(); }));
    mp_messenger->ConnectToUser("bob", "P");
    // The direct socket is recorded at once, before the event loop has run.
    ASSERT_EQ(Count("connect_to_peer_request_socket"), 1u);
    Advance(60);
    // The sweep sees a 60-second-old direct attempt and closes it, which also removes the indirect
    // request and the attempt itself.
    mp_messenger->EveryHalfMinute();
    EXPECT_TRUE(m_log.Texts().contains(
        QStringLiteral("Direct connection attempt of type P to bob timed out, closing.")));
    EXPECT_EQ(Count("connect_to_peer_request_socket"), 0u);
    EXPECT_EQ(Count("indirect_connect_to_peer_request"), 0u);
    EXPECT_EQ(Count("connect_to_peer_request"), 0u);
}

TEST_F(PeerConnectionTest, ClosedMessagingConnectionsLeaveNoTrace)
{
    std::unique_ptr<RawPeer> lp_bob = IncomingPeer("bob");
    ASSERT_TRUE(WaitForMessaging("bob"));
    // Destroying the peer closes its side, and the messenger must drop the socket on its own.
    lp_bob.reset();
    EXPECT_TRUE(WaitFor([] { return Count("peer_socket") == 0; }));
    EXPECT_TRUE(m_log.Texts().contains(QStringLiteral("   Identified as peer socket")));
    // A later message needs a new connection.
    Send("bob", TestMessage(43, "again"));
    // With no socket left, the new message is queued until a new connection is set up.
    EXPECT_EQ(Count("unsent_message"), 1u);
}

} // namespace

// A fresh messenger after a restart: listening and the port change.
class PeerListeningTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts and ends with d cleared, so no stored items carry over.
        d.Clear();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        mp_messenger = std::make_unique<PeerMessenger>();
        CreateSettingsTypes();
    }
    void TearDown() override
    {
        // The messenger is destroyed before the server it was created after.
        mp_messenger.reset();
        mp_server.reset();
        d.Clear();
        // The flag is reset so the next test starts with it false.
        g_peerMessengerDeleted = false;
    }
    LogRecorder m_log;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<PeerMessenger> mp_messenger;
};

TEST_F(PeerListeningTest, APendingPortChangeTakesEffectAtStart)
{
    // Listening on port 0 gets a free port from the system; closing the probe frees it again for
    // the messenger.
    QTcpServer l_probe;
    ASSERT_TRUE(l_probe.listen(QHostAddress::LocalHost, 0));
    const quint16 l_free = l_probe.serverPort();
    l_probe.close();
    // Port 1 is stored so that a start without the pending change would show a different value.
    SetSetting("listening_port", 1);
    SetSetting("new_listening_port", l_free);
    mp_messenger->DataLoaded();
    // The pending port becomes the stored port and its setting is removed.
    EXPECT_EQ(GetSetting("listening_port"), std::to_string(l_free));
    EXPECT_FALSE(HasSetting("new_listening_port"));
    EXPECT_EQ(mp_messenger->GetListeningPort(), l_free);
}

TEST_F(PeerListeningTest, WithoutASettingTheDefaultPortIsStored)
{
    mp_messenger->DataLoaded();
    // With no stored port, the messenger stores 2235.
    EXPECT_EQ(GetSetting("listening_port"), "2235");
}

TEST_F(PeerListeningTest, APortSettingThatIsNoPortIsTheDefaultPort)
{
    // What a damaged data file may hold, as the setting or as a pending change.
    for (const char* lp_stored : {"not a port", "70000", "-3", "22x"}) {
        SCOPED_TRACE(lp_stored);
        SetSetting("listening_port", lp_stored);
        mp_messenger->DataLoaded();
        EXPECT_EQ(GetSetting("listening_port"), "2235");
        SetSetting("new_listening_port", lp_stored);
        mp_messenger->DataLoaded();
        EXPECT_EQ(GetSetting("listening_port"), "2235");
        EXPECT_FALSE(HasSetting("new_listening_port"));
    }
}

TEST_F(PeerListeningTest, AFailedListenIsLogged)
{
    QTcpServer l_taken;
    // Binding on all IPv4 addresses keeps the port taken, so the messenger's listen on it fails
    // and it reports port 0.
    ASSERT_TRUE(l_taken.listen(QHostAddress::AnyIPv4, 0));
    SetSetting("listening_port", l_taken.serverPort());
    mp_messenger->DataLoaded();
    EXPECT_EQ(mp_messenger->GetListeningPort(), 0);
    ASSERT_FALSE(m_log.Texts(QStringLiteral("Peer Messenger")).isEmpty());
    // The first messenger log line must name the port that could not be used.
    EXPECT_TRUE(
        m_log.Texts(QStringLiteral("Peer Messenger"))
            .first()
            .startsWith(QStringLiteral("Could not listen on port %1").arg(l_taken.serverPort())));
}

namespace {

std::string LittleEndian(quint32 i_value)
{
    std::string l_bytes(4, '\0');
    // For example 0xFFFFFF00 becomes the bytes 00 FF FF FF, the order in which frame lengths are
    // read.
    qToLittleEndian<quint32>(i_value, &l_bytes[0]);
    return l_bytes;
}

} // namespace

TEST_F(PeerConnectionTest, TwoHundredPeersSendingGarbageAtOnceLeaveTheClientResponsive)
{
    constexpr int l_peers = 200;
    const quint16 l_port = mp_messenger->GetListeningPort();
    // Allocation is measured around the flood to show announced lengths are not allocated up
    // front.
    const long long l_allocatedBefore = AllocatedBytes();
    std::atomic<int> l_closedByClient {0};
    std::atomic<bool> l_sent {false};
    std::atomic<bool> l_finish {false};

    // The peers live on a thread of their own, so this thread only runs the client.
    std::thread l_flood([&] {
        // A fixed seed gives the same noise on every run.
        std::mt19937 l_random(20261213);
        std::vector<int> l_sockets;
        std::vector<bool> l_expectClose;
        for (int l_index = 0; l_index < l_peers; ++l_index) {
            const int l_socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in l_address {};
            l_address.sin_family = AF_INET;
            l_address.sin_port = htons(l_port);
            l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A peer that cannot connect is closed and skipped, so it is in neither vector.
            if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address))
                != 0) {
                ::close(l_socket);
                continue;
            }
            std::string l_noise(200, '\0');
            for (char& l_byte : l_noise)
                l_byte = static_cast<char>(l_random());
            std::string l_bytes;
            switch (l_index % 3) {
            case 0: // a length beyond any frame
                l_bytes = LittleEndian(0xFFFFFF00u) + l_noise;
                break;
            case 1: // a large frame announced, a little of it sent, then silence
                // 60 MiB is 62914560 bytes, far more than is ever sent; such a frame could still
                // be completed, so these peers are not expected to be hung up on.
                l_bytes = LittleEndian(60u * 1024u * 1024u) + l_noise;
                break;
            default: // a whole frame of noise
                // A length of 200 matches the 200 noise bytes, so the frame is whole but cannot be
                // read as an init.
                l_bytes = LittleEndian(static_cast<quint32>(l_noise.size())) + l_noise;
                break;
            }
            ::send(l_socket, l_bytes.data(), l_bytes.size(), MSG_NOSIGNAL);
            l_sockets.push_back(l_socket);
            // Of indexes 0 to 199, 67 have remainder 1, so 133 sockets are expected to close.
            l_expectClose.push_back(l_index % 3 != 1);
        }
        l_sent = true;
        // Every peer whose bytes cannot be a message is hung up on.
        for (std::size_t l_index = 0; l_index < l_sockets.size(); ++l_index) {
            if (!l_expectClose[l_index])
                continue;
            pollfd l_poll {l_sockets[l_index], POLLIN, 0};
            char l_byte = 0;
            // Each socket gets up to ten seconds; a read of zero bytes or an error counts as hung
            // up, while data does not.
            if (::poll(&l_poll, 1, 10000) == 1 && ::recv(l_sockets[l_index], &l_byte, 1, 0) <= 0)
                ++l_closedByClient;
        }
        // Sockets stay open until the main thread has taken its measurements, so the 60 MiB peers
        // are still connected then.
        while (!l_finish)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int l_socket : l_sockets)
            ::close(l_socket);
    });

    // A 10 ms timer in the client's event loop: how late does it ever fire?
    QElapsedTimer l_clock;
    l_clock.start();
    qint64 l_last = 0;
    qint64 l_worstLateness = 0;
    QTimer l_tick;
    l_tick.setInterval(10);
    QObject::connect(&l_tick, &QTimer::timeout, [&] {
        const qint64 l_now = l_clock.elapsed();
        // The lateness is the gap between ticks beyond the 10 ms interval; on the first tick the
        // gap is counted from the clock's start.
        l_worstLateness = std::max(l_worstLateness, l_now - l_last - 10);
        l_last = l_now;
    });
    l_tick.start();
    const bool l_allClosed
        = WaitFor([&] { return l_sent && l_closedByClient == 2 * l_peers / 3; }, 15000);
    // The tick stops right after the wait, so the worst lateness covers only the flood.
    l_tick.stop();
    const long long l_growth = AllocatedBytes() - l_allocatedBefore;
    l_finish = true;
    l_flood.join();

    EXPECT_TRUE(l_allClosed) << l_closedByClient << " of " << 2 * l_peers / 3 << " closed";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers make every step up to ten times slower: there the test still catches a
    // stall, such as the gigabytes a trusted length once allocated, not a slow step.
    const qint64 l_allowedLateness = 1000;
#else
    // Without sanitizers a tick may be at most 100 ms late.
    const qint64 l_allowedLateness = 100;
#endif
    EXPECT_LE(l_worstLateness, l_allowedLateness) << "ms late";
    // Sixty-seven peers announced 60 MiB each; the client keeps what arrived, not what was
    // announced.
    EXPECT_LT(l_growth, 512ll * 1024 * 1024) << l_growth << " bytes more allocated";
    // The flood thread has closed every socket by now, so the remaining connections must also
    // leave the uninitialized list.
    EXPECT_TRUE(WaitFor([] { return Count("uninitialized_socket") == 0; }, 10000));
}
