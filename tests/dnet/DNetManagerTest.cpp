/*
 * Tests DNetManager on top of DNetFixture, which supplies a fake server (m_fake), a PeerMessenger,
 * a captured log and helpers such as OfferParents, AttachParent and NextNoParentFlag. The tests
 * cover the store types the manager creates, and its handling of possible-parents lists: each user
 * is tried once per list, and later lists skip a user until a new login, a lost parent or a
 * no-parent tick clears the mark. They also cover choosing the first accepted connection as
 * parent, a parent reached through the server's relayed request, losing the parent and reporting
 * it to the server, and notices that are only logged. The last test runs the manager with neither
 * server nor messenger.
 */
#include "DNetFixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// Log categories; m_log.Texts(kDNet) gives the manager's lines and kPeer the messenger's.
const QString kDNet = QStringLiteral("Distributed Network");
const QString kPeer = QStringLiteral("Peer Messenger");

// Builds the messenger's log line for a type D connection attempt to a user; counting it shows how
// many real connections were tried, whatever the manager logs.
QString PeerAttempt(const char* ip_user)
{
    return QStringLiteral("Attempting peer connection of type D to user %1")
        .arg(QLatin1String(ip_user));
}

} // namespace

using DNetManagerTest = DNetFixture;

TEST_F(DNetManagerTest, CreatesItsTypesAndRelationsAndSetsTheGlobal)
{
    // dnetManager points at the live manager and goes back to nullptr when it is destroyed, as
    // checked at the end.
    EXPECT_EQ(dnetManager, mp_dnet.get());

    Type* lp_attempted = d.GetType("attempted_dnet_connection");
    Type* lp_global = d.GetType("dnet_global");
    Type* lp_value = d.GetType("dnet_value");
    ASSERT_TRUE(lp_attempted && lp_global && lp_value);
    EXPECT_FALSE(lp_attempted->IsRoot());
    EXPECT_TRUE(lp_attempted->IsNull());
    EXPECT_TRUE(lp_attempted->IsAutoCreate());
    for (Type* lp_type : {lp_global, lp_value}) {
        EXPECT_TRUE(lp_type->IsRoot());
        EXPECT_FALSE(lp_type->IsNull());
        EXPECT_TRUE(lp_type->IsAutoCreate());
    }

    // Users point many-to-one at attempted_dnet_connection without owning it, so a single shared
    // marker item serves every tried user.
    RelationInfo l_marker = d.GetType("user")->GetRelation(lp_attempted);
    EXPECT_EQ(l_marker.m_typeFrom, Many);
    EXPECT_EQ(l_marker.m_typeTo, One);
    EXPECT_FALSE(l_marker.m_owns);
    RelationInfo l_slot = lp_global->GetRelation(lp_value);
    EXPECT_EQ(l_slot.m_typeFrom, Many);
    EXPECT_EQ(l_slot.m_typeTo, One);
    EXPECT_FALSE(l_slot.m_owns);

    // Destroying the manager clears the global pointer.
    mp_dnet.reset();
    EXPECT_EQ(dnetManager, nullptr);
}

TEST_F(DNetManagerTest, UserNamedTwiceInOneListIsTriedOnce)
{
    RawListener l_first;
    RawListener l_second;
    // Both entries name alice with different ports; only the first is tried, and the second is
    // logged as skipped.
    OfferParents({{"alice", l_first.Port()}, {"alice", l_second.Port()}});
    ASSERT_TRUE(WaitFor([this] {
        return DNetLogCount(QStringLiteral("   Already attempted parent connection to alice, "
                                           "skipping"))
            == 1;
    }));

    // The list is handled in one go, so every line of it is there now.
    const QStringList l_expected {QStringLiteral("Received possible parents list, 2 entries"),
        QStringLiteral("   Attempting parent connection to alice"),
        QStringLiteral("   Already attempted parent connection to alice, skipping")};
    // The first three DNet log lines must be exactly the list header, the attempt and the skip, in
    // that order.
    EXPECT_EQ(m_log.Texts(kDNet).mid(0, 3), l_expected);
    EXPECT_EQ(LogCount(kPeer, PeerAttempt("alice")), 1);

    ItemPtr l_alice = User("alice");
    ASSERT_FALSE(l_alice.IsNull());
    EXPECT_EQ(l_alice.GetItem("user_address").AsString(), "2130706433");
    // The skipped entry changes nothing: the address is the first entry's.
    EXPECT_EQ(l_alice.GetItem("user_port").AsString(), std::to_string(l_first.Port()));
    // Being tried connects alice to the marker, which is what the second entry and later lists are
    // checked against.
    EXPECT_TRUE(l_alice.IsConnected("attempted_dnet_connection"));

    // The messenger connects to the first entry's port only.
    EXPECT_TRUE(l_first.Accept() != nullptr);
}

TEST_F(DNetManagerTest, UserIsNeverTriedAgainInALaterList)
{
    RawListener l_alice;
    RawListener l_bob;
    OfferParents({{"alice", l_alice.Port()}});
    // alice is still marked from the first list, so the second list tries only bob, even though it
    // names alice second.
    OfferParents({{"bob", l_bob.Port()}, {"alice", l_alice.Port()}});
    ASSERT_TRUE(WaitFor([this] {
        return DNetLogCount(QStringLiteral("Received possible parents list, 2 entries")) == 1;
    }));

    const QStringList l_expected {QStringLiteral("Received possible parents list, 1 entries"),
        QStringLiteral("   Attempting parent connection to alice"),
        QStringLiteral("Received possible parents list, 2 entries"),
        QStringLiteral("   Attempting parent connection to bob"),
        QStringLiteral("   Already attempted parent connection to alice, skipping")};
    // Whether alice's connection is accepted before the second list arrives is up to timing.
    const QStringList l_choices = m_log.Texts(kDNet).filter(
        QRegularExpression(QStringLiteral("^(Received|   Attempting|   Already)")));
    // The filter keeps only list, attempt and skip lines, because acceptance lines may fall
    // between them depending on when alice's connection lands.
    EXPECT_EQ(l_choices.mid(0, 5), l_expected);
    EXPECT_EQ(LogCount(kPeer, PeerAttempt("alice")), 1);
    EXPECT_EQ(LogCount(kPeer, PeerAttempt("bob")), 1);

    // Every tried user holds the one shared marker.
    EXPECT_TRUE(User("alice").IsConnected("attempted_dnet_connection"));
    EXPECT_TRUE(User("bob").IsConnected("attempted_dnet_connection"));
    // Both users share one marker item, so the type holds one item however many users were tried.
    EXPECT_EQ(d.GetType("attempted_dnet_connection")->GetItemCount(), 1u);
}

TEST_F(DNetManagerTest, FirstAcceptedConnectionBecomesParentAndLaterOnesAreDropped)
{
    std::unique_ptr<RawPeer> lp_alice = AttachParent("alice");
    ASSERT_TRUE(lp_alice);
    EXPECT_TRUE(mp_dnet->HasParent());
    EXPECT_EQ(DNetLogCount(QStringLiteral("Parent connection to user alice accepted")), 1);
    EXPECT_EQ(DNetLogCount(QStringLiteral("   Accepting")), 1);
    // The parent socket's remote port equals alice's local port, which shows the stored socket is
    // alice's connection.
    EXPECT_EQ(ParentSocket()->peerPort(), lp_alice->Socket()->localPort());

    // Catch the second socket while it still exists.
    std::vector<QPointer<QTcpSocket>> l_accepted;
    QObject l_context;
    // The signal hands over bob's socket; a QPointer records it so that its deletion can be seen
    // after the manager rejects it.
    QObject::connect(mp_messenger.get(), &PeerMessenger::DNetConnectionAccepted, &l_context,
        [&l_accepted](std::string, QTcpSocket* ip_socket) { l_accepted.emplace_back(ip_socket); });

    RawListener l_bobListener;
    OfferParents({{"bob", l_bobListener.Port()}});
    std::unique_ptr<RawPeer> lp_bob = l_bobListener.Accept();
    ASSERT_TRUE(lp_bob);
    ASSERT_TRUE(WaitFor([&l_accepted] { return l_accepted.size() == 1; }));
    // The rejected socket is deleted, which nulls the QPointer, and bob sees the connection close.
    EXPECT_TRUE(WaitFor([&l_accepted] { return l_accepted.front().isNull(); }));
    EXPECT_TRUE(lp_bob->WaitForDisconnected());

    EXPECT_EQ(DNetLogCount(QStringLiteral("Parent connection to user bob accepted")), 1);
    EXPECT_EQ(DNetLogCount(QStringLiteral("   Rejecting, already have parent")), 1);
    EXPECT_EQ(DNetLogCount(QStringLiteral("   Accepting")), 1);
    EXPECT_EQ(ParentUser(), "alice");

    // The parent's connection is untouched.
    SearchRecorder l_searches(mp_dnet.get());
    // A search on alice's connection still arrives after bob's rejection, so the parent's reader
    // was not disturbed.
    lp_alice->SendFrame(SearchBody("carol", 5, "still here"));
    ASSERT_TRUE(l_searches.WaitForCount(1));
    EXPECT_EQ(l_searches.m_requests.front(), (SearchRequest {"carol", 5, "still here"}));
    // Neither attaching alice nor rejecting bob sends a no-parent flag to the server.
    EXPECT_EQ(NoParentFlagsSentSoFar(), std::vector<int>());
}

TEST_F(DNetManagerTest, CandidateConnectingBackThroughTheServerBecomesParent)
{
    // Nobody listens at the offered address: only the request relayed by the server can work.
    RawListener l_closed;
    const quint16 l_port = l_closed.Port();
    l_closed.Close();
    // The port was taken and then closed, so a direct connection to alice fails; the manager also
    // sends server message 18 with a token, the user and type D, which is read back here.
    OfferParents({{"alice", l_port}});
    MemStream l_request = ServerMessage(18);
    quint32 l_token = 0;
    std::string l_user;
    std::string l_type;
    ASSERT_TRUE(Read(l_request, l_token) && Read(l_request, l_user) && Read(l_request, l_type));
    EXPECT_EQ(l_user, "alice");
    EXPECT_EQ(l_type, "D");

    // The answer and a first search request arrive in one write.
    SearchRecorder l_searches(mp_dnet.get());
    RawPeer l_alice;
    ASSERT_TRUE(l_alice.Connect(mp_messenger->GetListeningPort()));
    // alice answers on the messenger's port with a frame holding byte 0 and the server's token,
    // and the same write carries a search frame, so the search arriving proves that the bytes
    // after the answer are kept for the parent reader.
    l_alice.SendRaw(Frame(BytesOf(Encode(static_cast<unsigned char>(0), l_token)))
        + Frame(SearchBody("bob", 6, "first")));

    ASSERT_TRUE(l_searches.WaitForCount(1));
    EXPECT_EQ(l_searches.m_requests.front(), (SearchRequest {"bob", 6, "first"}));
    EXPECT_EQ(ParentUser(), "alice");
    EXPECT_EQ(ParentSocket()->peerPort(), l_alice.Socket()->localPort());
    // Once the relayed connection makes alice the parent, the server is told 0, meaning a parent
    // is attached.
    EXPECT_EQ(NextNoParentFlag(), 0);
}

TEST_F(DNetManagerTest, ParentClosedByThePeerIsLostOnceAndReported)
{
    std::unique_ptr<RawPeer> lp_alice = AttachParent("alice");
    ASSERT_TRUE(lp_alice);
    // Held as a QPointer so the test can wait for the socket's deletion after the peer closes it.
    QPointer<QTcpSocket> l_socket(ParentSocket());
    ASSERT_FALSE(l_socket.isNull());

    lp_alice.reset();
    ASSERT_TRUE(WaitFor([this] { return !mp_dnet->HasParent(); }));
    // Error and close signals of the socket can only come before it is gone.
    EXPECT_TRUE(WaitFor([&l_socket] { return l_socket.isNull(); }));

    EXPECT_EQ(NoParentFlagsSentSoFar(), std::vector<int> {1});
    EXPECT_EQ(DNetLogCount(QStringLiteral("Parent socket closed")), 1);
    // The peer's close shows as an error first, then as the close; the parent is lost once.
    const QStringList l_tail {
        QStringLiteral("Parent socket error"), QStringLiteral("Parent socket closed")};
    // The first four DNet lines come from attaching; after them there must be just one error line
    // and one close line, so the parent is lost only once.
    EXPECT_EQ(m_log.Texts(kDNet).mid(4), l_tail);
    EXPECT_TRUE(Slot("dnet_parent_user").IsNull());
    EXPECT_TRUE(Slot("dnet_parent_socket").IsNull());
    EXPECT_FALSE(d.GetType("dnet_global")->HasItem("dnet_parent_user").IsConnected("dnet_value"));
}

TEST_F(DNetManagerTest, ALostParentIsTriedAgainWhenTheServerOffersItAgain)
{
    std::unique_ptr<RawPeer> lp_alice = AttachParent("alice");
    ASSERT_TRUE(lp_alice);
    lp_alice.reset();
    ASSERT_TRUE(WaitFor([this] { return !mp_dnet->HasParent(); }));
    // Told at once, so the server offers candidates again.
    EXPECT_EQ(NextNoParentFlag(), 1);
    // Losing the parent removes alice's marker, so the next offer may try her again.
    EXPECT_FALSE(User("alice").IsConnected("attempted_dnet_connection"));

    // Within one list a candidate is still tried once.
    RawListener l_listener;
    OfferParents({{"alice", l_listener.Port()}, {"alice", l_listener.Port()}});
    std::unique_ptr<RawPeer> lp_again = l_listener.Accept();
    ASSERT_TRUE(lp_again) << "alice was not tried again";
    // The new connection's init names the local user me and type D.
    EXPECT_TRUE(lp_again->ExpectInit("me", "D"));
    ASSERT_TRUE(WaitFor([this] { return ParentUser() == "alice"; }));
    EXPECT_EQ(DNetLogCount(QStringLiteral("   Attempting parent connection to alice")), 2);
    EXPECT_EQ(DNetLogCount(QStringLiteral("   Already attempted parent connection to alice, "
                                          "skipping")),
        1);
    EXPECT_EQ(NextNoParentFlag(), 0);
}

TEST_F(DNetManagerTest, ALoginTriesFailedCandidatesAgainButNeverTheParentAttached)
{
    const QString l_ghostTried = QStringLiteral("   Attempting parent connection to ghost");
    // Nothing listens where the ghost is offered: its connection is refused.
    quint16 l_closedPort = 0;
    {
        RawListener l_gone;
        l_closedPort = l_gone.Port();
    }
    // The port's listener was destroyed at the end of the block above, so the connection to ghost
    // is refused.
    OfferParents({{"ghost", l_closedPort}});
    ASSERT_TRUE(WaitFor([&] { return DNetLogCount(l_ghostTried) == 1; }));
    OfferParents({{"ghost", l_closedPort}});
    ASSERT_TRUE(WaitFor([this] {
        return DNetLogCount(
                   QStringLiteral("   Already attempted parent connection to ghost, skipping"))
            == 1;
    }));

    // Logging in again clears the marks of failed candidates, so ghost is tried again and the
    // server is told 1 because there is no parent.
    mp_server->Disconnect();
    LogIn();
    EXPECT_EQ(NextNoParentFlag(), 1);
    OfferParents({{"ghost", l_closedPort}});
    EXPECT_TRUE(WaitFor([&] { return DNetLogCount(l_ghostTried) == 2; }))
        << "a new login forgets the candidates tried";

    // A parent attached stays the one connection to its user across logins.
    std::unique_ptr<RawPeer> lp_alice = AttachParent("alice");
    ASSERT_TRUE(lp_alice);
    RawListener l_second;
    mp_server->Disconnect();
    LogIn();
    EXPECT_EQ(NextNoParentFlag(), 0);
    // After this login alice is still the parent and stays marked, so she is skipped while ghost
    // is tried a third time.
    OfferParents({{"alice", l_second.Port()}, {"ghost", l_closedPort}});
    ASSERT_TRUE(WaitFor([&] { return DNetLogCount(l_ghostTried) == 3; }));
    EXPECT_EQ(
        DNetLogCount(QStringLiteral("   Already attempted parent connection to alice, skipping")),
        1);
    // Nothing connects to the second listener within 300 ms, and the messenger's log still shows a
    // single attempt to alice.
    EXPECT_EQ(l_second.Accept(300), nullptr) << "no second connection to the parent";
    EXPECT_EQ(ParentUser(), "alice");
    EXPECT_EQ(LogCount(kPeer, PeerAttempt("alice")), 1);
}

TEST_F(DNetManagerTest, WithoutAParentTheHalfMinuteTickAsksForCandidatesAgain)
{
    quint16 l_closedPort = 0;
    {
        RawListener l_gone;
        l_closedPort = l_gone.Port();
    }
    const QString l_tried = QStringLiteral("   Attempting parent connection to ghost");
    OfferParents({{"ghost", l_closedPort}});
    ASSERT_TRUE(WaitFor([&] { return DNetLogCount(l_tried) == 1; }));

    // Every candidate failed: the tick tells the server again, and the next offer is tried.
    mp_dnet->EveryHalfMinute();
    // With no parent, the tick sends flag 1 and clears the marks, which is why ghost is tried
    // again when offered.
    EXPECT_EQ(NextNoParentFlag(), 1);
    OfferParents({{"ghost", l_closedPort}});
    ASSERT_TRUE(WaitFor([&] { return DNetLogCount(l_tried) == 2; }));

    // With a parent the tick says nothing.
    std::unique_ptr<RawPeer> lp_alice = AttachParent("alice");
    ASSERT_TRUE(lp_alice);
    // With a parent attached the tick sends no flag and tries no one.
    mp_dnet->EveryHalfMinute();
    EXPECT_EQ(NoParentFlagsSentSoFar(), std::vector<int> {});
    EXPECT_EQ(DNetLogCount(l_tried), 2);
}

TEST_F(DNetManagerTest, LoginReportsWhetherAParentIsAttached)
{
    mp_server->Disconnect();
    LogIn();
    // A login without a parent reports 1 to the server.
    EXPECT_EQ(NextNoParentFlag(), 1);

    std::unique_ptr<RawPeer> lp_alice = AttachParent("alice");
    ASSERT_TRUE(lp_alice);
    mp_server->Disconnect();
    LogIn();
    // A login with alice attached reports 0 and keeps her as parent.
    EXPECT_EQ(NextNoParentFlag(), 0);
    EXPECT_EQ(ParentUser(), "alice");
}

TEST_F(DNetManagerTest, OtherServerNoticesAreOnlyLogged)
{
    m_fake.Send(Body(83u, 5));
    m_fake.Send(Body(84u, 7));
    m_fake.Send(Body(93u, static_cast<unsigned char>('A'), 12345u));
    m_fake.Send(Body(128u, 9));
    m_fake.Send(Body(130u));
    // Waits for exactly five DNet lines, one for each notice sent above, with none added by any
    // parent handling.
    ASSERT_TRUE(WaitFor([this] { return m_log.Texts(kDNet).size() == 5; }));

    const QStringList l_expected {
        QStringLiteral("Received parent min speed 5, currently not processing"),
        QStringLiteral("Received parent speed connection ratio 7, currently not processing"),
        QStringLiteral("Received DNet message code A"),
        QStringLiteral("Received DNet delivery report request, req 9"),
        QStringLiteral("Received DNet reset request")};
    EXPECT_EQ(m_log.Texts(kDNet), l_expected);
    EXPECT_FALSE(mp_dnet->HasParent());
    EXPECT_EQ(NoParentFlagsSentSoFar(), std::vector<int>());
}

// Without a server connection or a peer messenger the manager still reads a parent it is given.
TEST(DNetManagerAloneTest, ReadsAParentWithoutServerOrMessenger)
{
    qRegisterMetaType<std::string>();
    // Neither a server nor a peer messenger exists here; the manager must work with both globals
    // null.
    ASSERT_EQ(gp_server, nullptr);
    ASSERT_EQ(peerMessenger, nullptr);
    d.Clear();
    // Only the user type is created here; the manager adds its own types when it is constructed.
    d.NewType("user", true, false, true);
    {
        DNetManager l_manager;
        QTcpServer l_listener;
        ASSERT_TRUE(l_listener.listen(QHostAddress(QHostAddress::LocalHost), 0));
        auto lp_client = new QTcpSocket;
        lp_client->connectToHost(QHostAddress(QHostAddress::LocalHost), l_listener.serverPort());
        ASSERT_TRUE(WaitFor([&l_listener] { return l_listener.hasPendingConnections(); }));
        RawPeer l_parent(l_listener.nextPendingConnection());
        l_parent.Socket()->setParent(nullptr);
        ASSERT_TRUE(
            WaitFor([lp_client] { return lp_client->state() == QTcpSocket::ConnectedState; }));

        std::list<std::pair<std::string, TCPAddress>> l_parents {{"zed", TCPAddress {1u, 2}}};
        // Even with no messenger, handling the list marks zed as attempted.
        l_manager.OnDNetPossibleParents(l_parents);
        EXPECT_TRUE(d.GetType("user")->HasItem("zed").IsConnected("attempted_dnet_connection"));

        // The socket is handed over directly, as the messenger would after an accepted connection.
        l_manager.OnDNetConnectionAccepted("zed", lp_client);
        EXPECT_TRUE(l_manager.HasParent());
        QSignalSpy l_spy(&l_manager, &DNetManager::DNetSearchRequest);
        // Code 3, marker 49, user, token and text form the search request layout the reader
        // accepts.
        l_parent.SendFrame(BytesOf(Encode(static_cast<unsigned char>(3), 49u, std::string("yan"),
            8u, std::string("quiet song"))));
        ASSERT_TRUE(WaitFor([&l_spy] { return l_spy.count() == 1; }));
        EXPECT_EQ(l_spy.at(0).at(0).value<std::string>(), "yan");
        EXPECT_EQ(l_spy.at(0).at(1).value<quint32>(), 8u);
        EXPECT_EQ(l_spy.at(0).at(2).value<std::string>(), "quiet song");

        // Aborting the far end must make the manager drop the parent even with no server to tell.
        l_parent.Socket()->abort();
        EXPECT_TRUE(WaitFor([&l_manager] { return !l_manager.HasParent(); }));
    }
    d.Clear();
}
