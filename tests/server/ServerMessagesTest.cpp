// What each received server message does to the store, and what each request writes.
#include "ServerFixture.h"

#include "store/PathNode.h"

namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

// Builds a UserStats with only the average speed and the file count set, so Stats(9, 10) gives a
// speed of 9 and 10 files; the other fields stay as constructed.
UserStats Stats(unsigned int i_speed, unsigned int i_files)
{
    UserStats l_stats;
    l_stats.m_averageSpeed = i_speed;
    l_stats.m_fileCount = i_files;
    return l_stats;
}

// These are typed as unsigned char so the flag fields go into bodies with that type rather than as
// int.
const unsigned char kYes = 1;
const unsigned char kNo = 0;

// Reads the value the named user is connected to through type ip_type, as a string. The user is
// looked up with HasItem, which the tests rely on to return null for unknown users rather than
// creating them.
std::string Attribute(const char* ip_user, const char* ip_type)
{
    return ItemPtr(d.GetType("user")->HasItem(ip_user))[ip_type].AsString();
}

// Checks IsNull first, so callers can pass users or rooms that were never created and simply get
// false.
bool Marked(ItemPtr i_item, const char* ip_marker)
{
    return !i_item.IsNull() && i_item.IsConnected(ip_marker);
}

// Returns the names of the users connected to the room, sorted with SortAlphabetic so comparisons
// do not depend on arrival order. A room with no users gives an empty list.
Strings Members(const char* ip_room)
{
    Strings l_names;
    for (Item* lp_user :
        ItemPtr(d.GetType("room")->HasItem(ip_room)).GetItems("user").SortAlphabetic(true)) {
        l_names.push_back(lp_user->GetValue());
    }
    return l_names;
}

} // namespace

// Delivers each case's body in turn, then runs its check. The cases share one store, so their
// order matters: later cases build on users and rooms from earlier ones. For example, "user
// entered" expects alice and bob from "room joined", and "room left" empties the members the
// rejoin case put in.
TEST_F(ServerTest, ReceivedMessagesChangeTheStore)
{
    LogIn();
    struct Case
    {
        const char* mp_what;
        QByteArray m_body;
        std::function<void()> m_check;
    };
    // Each case pairs a label, a message body and a check that runs once Deliver has seen the body
    // handled.
    const Case l_cases[] = {
        {"address reply", Body(3u, std::string("bob"), 0x7F000001u, 2234),
            [] {
                // The address is stored as its decimal value: 0x7F000001 = 2130706433.
                EXPECT_EQ(Attribute("bob", "user_address"), "2130706433");
                EXPECT_EQ(Attribute("bob", "user_port"), "2234");
            }},
        {"tracked user online",
            Body(5u, std::string("carol"), kYes, 2, Stats(10, 20), std::string("NL")),
            [] {
                // Status 2 with the trailing country string gives carol the is_online mark and
                // country_code NL. The next case sends status 0 with no country and still removes
                // the mark.
                EXPECT_TRUE(Marked(User("carol"), "is_online"));
                EXPECT_EQ(Attribute("carol", "country_code"), "NL");
            }},
        {"tracked user offline reads no country",
            Body(5u, std::string("carol"), kYes, 0, Stats(1, 2)),
            [] { EXPECT_FALSE(Marked(User("carol"), "is_online")); }},
        {"unknown tracked user", Body(5u, std::string("ghost"), kNo),
            [] { EXPECT_TRUE(User("ghost").IsNull()); }},
        {"status online, privileged", Body(7u, std::string("dave"), 2, kYes),
            [] {
                // Status 2 sets is_online, and the trailing kYes flag sets is_privileged.
                EXPECT_TRUE(Marked(User("dave"), "is_online"));
                EXPECT_TRUE(Marked(User("dave"), "is_privileged"));
            }},
        {"status offline keeps privileged", Body(7u, std::string("dave"), 0, kNo),
            [] {
                // A later status 0 with kNo removes is_online, but the kNo flag does not take away
                // the privileged mark set by the previous case.
                EXPECT_FALSE(Marked(User("dave"), "is_online"));
                EXPECT_TRUE(Marked(User("dave"), "is_privileged"));
            }},
        {"room joined",
            Body(14u, std::string("lobby"), Strings {"alice", "bob"}, Ints {1, 1},
                std::vector<UserStats> {Stats(5, 6), Stats(7, 8)}, Ints {0, 0},
                Strings {"DE", "FR"}),
            [] {
                // The join carries names and then per-user lists of equal length. bob is second in
                // each list, so he gets Stats(7, 8) and FR. With no owner or operator fields, no
                // room_owner item is created.
                EXPECT_TRUE(Marked(Room("lobby"), "in_room"));
                EXPECT_EQ(Members("lobby"), (Strings {"alice", "bob"}));
                EXPECT_EQ(Attribute("bob", "average_download_speed"), "7");
                EXPECT_EQ(Attribute("bob", "shared_files_count"), "8");
                EXPECT_EQ(Attribute("bob", "country_code"), "FR");
                EXPECT_TRUE(ItemPtr(Room("lobby")).HasItem("room_owner").IsNull());
            }},
        {"user entered",
            Body(16u, std::string("lobby"), std::string("erin"), 2, Stats(9, 10), 0,
                std::string("SE")),
            [] {
                // Entering adds erin to the existing members instead of replacing them. Her file
                // count is 10, taken from Stats(9, 10).
                EXPECT_EQ(Members("lobby"), (Strings {"alice", "bob", "erin"}));
                EXPECT_EQ(Attribute("erin", "shared_files_count"), "10");
                EXPECT_EQ(Attribute("erin", "country_code"), "SE");
            }},
        {"user left", Body(17u, std::string("lobby"), std::string("bob")),
            [] {
                // Leaving removes only bob from the member list; alice and erin stay.
                EXPECT_EQ(Members("lobby"), (Strings {"alice", "erin"}));
            }},
        {"room joined again replaces the members",
            Body(14u, std::string("lobby"), Strings {"frank"}, Ints {1},
                std::vector<UserStats> {Stats(1, 1)}, Ints {0}, Strings {"US"}),
            [] {
                // A second join of the same room replaces the member list rather than merging it:
                // alice and erin are gone, only frank remains, and the in_room mark stays.
                EXPECT_EQ(Members("lobby"), Strings {"frank"});
                EXPECT_TRUE(Marked(Room("lobby"), "in_room"));
            }},
        {"private room with owner and operators",
            Body(14u, std::string("den"), Strings {"alice"}, Ints {1},
                std::vector<UserStats> {Stats(1, 1)}, Ints {0}, Strings {"DE"}, std::string("gina"),
                std::set<std::string> {"hank", "ivy"}),
            [] {
                // The owner string and operator set follow the country list. The owner becomes a
                // room_owner item tied to user gina, and each operator name becomes a
                // room_operator entry, two in all here.
                ItemPtr l_owner = ItemPtr(Room("den")).HasItem("room_owner");
                EXPECT_EQ(l_owner["user"].AsString(), "gina");
                EXPECT_EQ(
                    ItemPtr(Room("den")).GetItems("room_operator").GetItems("user").size(), 2u);
            }},
        {"room left", Body(15u, std::string("lobby")),
            [] {
                // Leaving removes the in_room mark and empties the members, including frank from
                // the rejoin case.
                EXPECT_FALSE(Marked(Room("lobby"), "in_room"));
                EXPECT_TRUE(Members("lobby").empty());
            }},
        {"room list pairs names and counts by position, up to the shorter list",
            Body(64u, Strings {"a", "b", "c"}, Ints {3, 4}, Strings {"p"}, Ints {9}, Strings {},
                Ints {1}, std::set<std::string> {}, Ints {}),
            [] {
                // Names and counts are paired by index, and the longer list is cut at the shorter
                // one. So a gets 3 and b gets 4, while c gets no count at all. p comes from the
                // next name/count pair in the body and gets 9.
                EXPECT_EQ(ItemPtr(Room("a"))["user_count"].AsString(), "3");
                EXPECT_EQ(ItemPtr(Room("b"))["user_count"].AsString(), "4");
                EXPECT_TRUE(ItemPtr(Room("c"))["user_count"].IsNull());
                EXPECT_EQ(ItemPtr(Room("p"))["user_count"].AsString(), "9");
            }},
        {"privileged users", Body(69u, std::set<std::string> {"jack", "kim"}),
            [] {
                // Every name in the set gets is_privileged. This is the same message Deliver sends
                // for its marker users.
                EXPECT_TRUE(Marked(User("jack"), "is_privileged"));
                EXPECT_TRUE(Marked(User("kim"), "is_privileged"));
            }},
        {"peer connection request",
            Body(18u, std::string("lena"), std::string("P"), 0x0A000002u, 5000, 77u, kYes),
            [] {
                // Exactly one request item exists after this case. It is related to its id 77 and
                // its type P, and the address, port and trailing kYes flag land on user lena.
                ItemSet l_requests = g("peer_connection_request");
                ASSERT_EQ(l_requests.size(), 1u);
                ItemPtr l_request = l_requests.front();
                EXPECT_EQ(l_request["peer_connection_request_id"].AsString(), "77");
                EXPECT_EQ(l_request["peer_connection_type"].AsString(), "P");
                EXPECT_EQ(l_request["user"].AsString(), "lena");
                // 0x0A000002 read as decimal is 167772162.
                EXPECT_EQ(Attribute("lena", "user_address"), "167772162");
                EXPECT_EQ(Attribute("lena", "user_port"), "5000");
                EXPECT_TRUE(Marked(User("lena"), "is_privileged"));
            }},
        {"truncated address reply changes nothing", Body(3u, std::string("mona"), 0x7F000001u),
            [] { EXPECT_TRUE(User("mona").IsNull()); }},
        {"truncated room join changes nothing",
            Body(14u, std::string("attic"), Strings {"nina"}, Ints {1}),
            [] {
                // A join body that stops after the counts list leaves neither the room nor the
                // user nina behind.
                EXPECT_TRUE(Room("attic").IsNull());
                EXPECT_TRUE(User("nina").IsNull());
            }},
        {"room join with an owner but no operator set changes nothing",
            Body(14u, std::string("cellar"), Strings {"olga"}, Ints {}, std::vector<UserStats> {},
                Ints {}, Strings {}, std::string("pete")),
            [] { EXPECT_TRUE(Room("cellar").IsNull()); }},
        {"unknown code", Body(9999u, std::string("whatever")), [] {}},
    };
    // SCOPED_TRACE tags any failure with the case label. Deliver's marker handshake makes sure
    // each case was handled before its check runs, and the unknown-code case passing shows that an
    // unknown code does not stop the messages after it.
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_what);
        Deliver(l_case.m_body);
        l_case.m_check();
    }
}

// Each delivered message must emit exactly one signal carrying the decoded fields. Spies record
// most signals, while the two signals with reference arguments are connected to lambdas that copy
// or read those arguments during the emission.
TEST_F(ServerTest, SignalsCarryTheMessages)
{
    LogIn();
    // The spies are created after LogIn, so only signals caused by the messages below are counted.
    QSignalSpy l_room(mp_server.get(), &Server::RoomChat);
    QSignalSpy l_private(mp_server.get(), &Server::PrivateChat);
    QSignalSpy l_stats(mp_server.get(), &Server::ReceivedUserStats);
    QSignalSpy l_failure(mp_server.get(), &Server::IndirectPeerConnectionFailure);
    QSignalSpy l_minSpeed(mp_server.get(), &Server::DNetParentMinSpeed);
    QSignalSpy l_ratio(mp_server.get(), &Server::DNetParentSpeedConnectionRatio);
    QSignalSpy l_report(mp_server.get(), &Server::DNetDeliveryReport);
    QSignalSpy l_reset(mp_server.get(), &Server::DNetReset);
    std::list<std::pair<std::string, TCPAddress>> l_parents;
    QObject::connect(mp_server.get(), &Server::DNetPossibleParents,
        [&l_parents](
            std::list<std::pair<std::string, TCPAddress>>& i_list) { l_parents = i_list; });
    std::string l_dnetRest;
    char l_dnetCode = 0;
    // The stream is read inside the handler, since it is only available by reference while the
    // signal is being emitted.
    QObject::connect(mp_server.get(), &Server::DNetMessage, [&](char i_code, MemStream& i_message) {
        l_dnetCode = i_code;
        Read(i_message, l_dnetRest);
    });

    Deliver(Body(13u, std::string("lobby"), std::string("bob"), std::string("hi all")));
    // This private message has id 41, which the acknowledgement checked at the end must echo, and
    // timestamp 1700000000.
    Deliver(Body(22u, 41u, 1700000000u, std::string("bob"), std::string("psst"), kYes));
    Deliver(Body(36u, std::string("bob"), Stats(123, 456)));
    Deliver(Body(1001u, 9u));
    Deliver(Body(83u, 50));
    Deliver(Body(84u, 7));
    Deliver(Body(128u, 3));
    Deliver(Body(130u));
    Deliver(Body(93u, static_cast<char>('x'), std::string("rest")));
    // A count of 2 followed by two name, address and port triples; the list keeps them in order,
    // "hub" first.
    Deliver(Body(
        102u, 2u, std::string("hub"), 0x7F000001u, 2243, std::string("other"), 0x0A000001u, 5));

    ASSERT_EQ(l_room.count(), 1);
    EXPECT_EQ(l_room.at(0).at(0).value<std::string>(), "lobby");
    EXPECT_EQ(l_room.at(0).at(1).value<std::string>(), "bob");
    EXPECT_EQ(l_room.at(0).at(2).value<std::string>(), "hi all");
    ASSERT_EQ(l_private.count(), 1);
    EXPECT_EQ(l_private.at(0).at(0).value<std::string>(), "bob");
    EXPECT_EQ(l_private.at(0).at(1).value<std::string>(), "psst");
    // The timestamp arrives as time_t, which SetUp registers so the spy can store it.
    EXPECT_EQ(l_private.at(0).at(2).value<time_t>(), 1700000000);
    EXPECT_TRUE(l_private.at(0).at(3).toBool());
    ASSERT_EQ(l_stats.count(), 1);
    // Only the file count is checked here: 456 from Stats(123, 456).
    EXPECT_EQ(l_stats.at(0).at(1).value<UserStats>().m_fileCount, 456u);
    ASSERT_EQ(l_failure.count(), 1);
    EXPECT_EQ(l_failure.at(0).at(0).toUInt(), 9u);
    EXPECT_EQ(l_minSpeed.at(0).at(0).toInt(), 50);
    EXPECT_EQ(l_ratio.at(0).at(0).toInt(), 7);
    EXPECT_EQ(l_report.at(0).at(0).toInt(), 3);
    EXPECT_EQ(l_reset.count(), 1);
    EXPECT_EQ(l_dnetCode, 'x');
    EXPECT_EQ(l_dnetRest, "rest");
    ASSERT_EQ(l_parents.size(), 2u);
    EXPECT_EQ(l_parents.front().first, "hub");
    EXPECT_EQ(l_parents.front().second.m_address, 0x7F000001u);
    EXPECT_EQ(l_parents.front().second.m_port, 2243);
    EXPECT_EQ(l_parents.back().first, "other");

    // The private message was acknowledged with its own id, after the signal.
    EXPECT_EQ(m_fake.ReadFrameWithCode(23u), Body(23u, 41u));
}

// The login answer is acted on only while the login is pending, but other messages that arrive
// before it are still handled.
TEST_F(ServerTest, LoginAnswerCountsOnlyWhileConnecting)
{
    mp_server->Connect();
    ASSERT_TRUE(m_fake.Accept());
    // Reads and drops the client's login request, which this test does not inspect.
    m_fake.ReadFrame();
    // Other messages are read while the login is pending.
    m_fake.Send(Body(7u, std::string("early"), 2, kNo));
    // The login answer is sent after the status message; both are handled, in that order.
    m_fake.Send(Body(
        1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u, std::string("x")));
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    // The status sent before the login answer still marked the user online.
    EXPECT_TRUE(Marked(User("early"), "is_online"));
    // A login answer after login changes nothing, a refusal included.
    QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
    // A refusal after login: Deliver proves it was read, and the state and the empty
    // ConnectionFailed spy prove it was ignored.
    Deliver(Body(1u, static_cast<unsigned char>(0), std::string("INVALIDPASS")));
    EXPECT_EQ(mp_server->GetState(), Server::StateLoggedIn);
    EXPECT_EQ(l_failed.count(), 0);
}

// A handler on users with both user_address and user_port connected must fire once per change,
// always seeing a matching pair. That includes a change of port alone and an address that arrives
// inside a peer connection request.
TEST_F(ServerTest, AddressChangesArriveWhole)
{
    LogIn();
    // A subscriber that waits for a complete address, as the peer messenger does.
    struct Watcher : DataHandler
    {
        std::vector<std::string> m_seen;
        void OnUserAddress(Item* ip_user)
        {
            ItemPtr l_user = ip_user;
            m_seen.push_back(
                l_user["user_address"].AsString() + ":" + l_user["user_port"].AsString());
        }
    } l_watcher;
    // Builds the pattern the handler waits for: a user item with user_address and user_port both
    // connected.
    PathNode* lp_root = new PathNode(&d, "user");
    new PathNode(lp_root, "user_address", Connected);
    new PathNode(lp_root, "user_port", Connected);
    d.AddPathEventHandler(lp_root,
        l_watcher.Track(new EventHandler<Watcher, Item*>(&l_watcher, &Watcher::OnUserAddress)));

    Deliver(Body(3u, std::string("bob"), 1u, 100));
    Deliver(Body(3u, std::string("bob"), 2u, 200));
    Deliver(Body(3u, std::string("bob"), 2u, 300)); // same address, new port
    // A connection request carries the user's address and port too, so it counts as a fourth
    // change, 3:400.
    Deliver(Body(18u, std::string("bob"), std::string("P"), 3u, 400, 5u, kNo));
    // One entry per change, each with a consistent pair; none shows an old address next to a new
    // port or the reverse.
    EXPECT_EQ(l_watcher.m_seen, (Strings {"1:100", "2:200", "2:300", "3:400"}));
}

// The handler for a request must fire once, and only after the request's own address has replaced
// the address already known for the user.
TEST_F(ServerTest, PeerConnectionRequestIsCompleteOnceWithItsOwnAddress)
{
    LogIn();
    struct Watcher : DataHandler
    {
        std::vector<std::string> m_seen;
        void OnRequest(Item* ip_request)
        {
            ItemPtr l_user = ItemPtr(ip_request)["user"];
            m_seen.push_back(
                l_user["user_address"].AsString() + ":" + l_user["user_port"].AsString());
        }
    } l_watcher;
    // The peer messenger's pattern: token, type, and a user with address and port.
    PathNode* lp_root = new PathNode(&d, "peer_connection_request");
    new PathNode(lp_root, "peer_connection_request_id", Connected);
    new PathNode(lp_root, "peer_connection_type", Connected);
    PathNode* lp_user = new PathNode(lp_root, "user", Connected);
    new PathNode(lp_user, "user_address", Connected);
    new PathNode(lp_user, "user_port", Connected);
    d.AddPathEventHandler(lp_root,
        l_watcher.Track(new EventHandler<Watcher, Item*>(&l_watcher, &Watcher::OnRequest)));

    // With 1:100 already on bob, the pattern could match as soon as the request item appears,
    // using the stale values.
    Deliver(Body(3u, std::string("bob"), 1u, 100)); // an old address is known
    Deliver(Body(18u, std::string("bob"), std::string("F"), 9u, 900, 5u, kNo));
    // A single entry of 9:900 shows the handler neither fired with 1:100 nor fired twice.
    EXPECT_EQ(l_watcher.m_seen, Strings {"9:900"});
}

// Calls each request method, then compares the frames the fake reads, in call order, with the
// expected bodies. A call that is meant to do nothing must write no frame, or every later
// comparison would shift.
TEST_F(ServerTest, RequestsWriteTheirMessages)
{
    LogIn();
    QSignalSpy l_search(mp_server.get(), &Server::SearchRequested);
    // The lobby item is kept so the test can mark it in_room by hand below.
    Item* lp_lobby = d.GetType("room")->GetItem("lobby");

    mp_server->TrackUser("bob");
    mp_server->TrackUser("bob"); // already tracked: nothing
    mp_server->UntrackUser("bob");
    mp_server->UntrackUser("bob"); // not tracked: nothing
    mp_server->GetUserAddress("carol");
    mp_server->GetUserAddress("carol"); // outstanding: nothing
    mp_server->LeaveRoom("lobby"); // not in it: nothing
    // Marking in_room directly is what lets the second LeaveRoom write its frame.
    lp_lobby->NewItem("in_room");
    mp_server->LeaveRoom("lobby");
    // Search tokens start at 1 and grow by one per search. Connection request tokens are counted
    // separately and also start at 1.
    EXPECT_EQ(mp_server->FileSearch("some song"), 1u);
    EXPECT_EQ(mp_server->FileSearch("other"), 2u);
    EXPECT_EQ(mp_server->SendIndirectConnectionRequest("dave", "P"), 1u);
    EXPECT_EQ(mp_server->SendIndirectConnectionRequest("dave", "F"), 2u);
    mp_server->SendCantConnectToPeer(7u, "erin");
    mp_server->SetWaitPort(2235);
    mp_server->SendUploadSpeed(1000);
    mp_server->SendDNetHasParent(true);
    mp_server->SendDNetHasParent(false);
    mp_server->SendDNetCanParent(true);
    mp_server->SendDNetLevel(3);
    mp_server->SendDNetGroupLeader("frank");
    mp_server->SendChildDepth(false);
    mp_server->EnterRoom("lobby");
    mp_server->GetRoomList();
    mp_server->SendPrivateChat("gina", "hi");
    mp_server->GetUserStatus("hank");
    mp_server->GetUserStats("ivy");

    // One frame per call that acts, in call order. The duplicate track, duplicate untrack,
    // duplicate address lookup and the first LeaveRoom add none.
    const QByteArray l_expected[] = {
        Body(5u, std::string("bob")),
        Body(6u, std::string("bob")),
        Body(3u, std::string("carol")),
        Body(15u, std::string("lobby")),
        Body(26u, 1u, std::string("some song")),
        Body(26u, 2u, std::string("other")),
        Body(18u, 1u, std::string("dave"), std::string("P")),
        Body(18u, 2u, std::string("dave"), std::string("F")),
        Body(1001u, 7u, std::string("erin")),
        Body(2u, 2235),
        Body(121u, 1000),
        Body(71u, kNo),
        Body(71u, kYes),
        Body(100u, kYes),
        Body(126u, 3),
        Body(127u, std::string("frank")),
        Body(129u, kNo),
        Body(14u, std::string("lobby")),
        Body(64u),
        Body(22u, std::string("gina"), std::string("hi")),
        Body(7u, std::string("hank")),
        Body(36u, std::string("ivy")),
    };
    for (const QByteArray& l_body : l_expected) {
        EXPECT_EQ(m_fake.ReadFrame(), l_body);
    }
    // The outstanding lookup is kept as a user_address_request mark on carol, and it is this mark
    // that suppresses the duplicate.
    EXPECT_TRUE(Marked(User("carol"), "user_address_request"));
    // After untracking, bob has no is_tracked mark.
    EXPECT_FALSE(Marked(User("bob"), "is_tracked"));
    ASSERT_EQ(l_search.count(), 2);
    EXPECT_EQ(l_search.at(0).at(0).toUInt(), 1u);
    EXPECT_EQ(l_search.at(0).at(1).value<std::string>(), "some song");
    // Each search also stores a search_request item named by its token, with the text related to
    // it, so token 2 holds "other".
    EXPECT_EQ(ItemPtr(d.GetType("search_request")->HasItem("2"))["search_request_text"].AsString(),
        "other");

    // The address reply clears the outstanding lookup, so a later one goes out.
    Deliver(Body(3u, std::string("carol"), 1u, 1));
    EXPECT_FALSE(Marked(User("carol"), "user_address_request"));
    // With the mark cleared, the next lookup writes a frame again.
    mp_server->GetUserAddress("carol");
    EXPECT_EQ(m_fake.ReadFrameWithCode(3u), Body(3u, std::string("carol")));
}

// After the connection drops and the client logs in again, rejoining lobby must never drop its
// in_room mark. A new join replaces the members.
TEST_F(ServerTest, RejoinAfterReconnectionKeepsTheRoomMarked)
{
    LogIn();
    Deliver(Body(14u, std::string("lobby"), Strings {"alice", "bob"}, Ints {1, 1},
        std::vector<UserStats> {Stats(1, 1), Stats(1, 1)}, Ints {0, 0}, Strings {"DE", "FR"}));
    struct Watcher : DataHandler
    {
        int m_unmarked = 0;
        void OnDisconnected(ConnectionInfo&) { ++m_unmarked; }
    } l_watcher;
    d.AddDisconnectionEventHandler(d.GetType("room"), d.GetType("in_room"),
        l_watcher.Track(
            new EventHandler<Watcher, ConnectionInfo&>(&l_watcher, &Watcher::OnDisconnected)));
    // Aborting the socket from the fake's side must bring the client back to StateIdle.
    m_fake.Client()->abort();
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateIdle; }));
    // The reconnect is accepted, and its login request is read and answered the same way LogIn
    // does.
    mp_server->AttemptReconnect();
    ASSERT_TRUE(m_fake.Accept());
    m_fake.ReadFrame();
    m_fake.Send(Body(
        1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u, std::string("x")));
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    mp_server->EnterRoom("lobby");
    Deliver(Body(14u, std::string("lobby"), Strings {"alice", "carol"}, Ints {1, 1},
        std::vector<UserStats> {Stats(1, 1), Stats(1, 1)}, Ints {0, 0}, Strings {"DE", "NL"}));
    // A count of zero shows no disconnection event for in_room fired, neither at the drop nor
    // during the rejoin.
    EXPECT_EQ(l_watcher.m_unmarked, 0);
    EXPECT_TRUE(Marked(Room("lobby"), "in_room"));
    EXPECT_EQ(Members("lobby"), (Strings {"alice", "carol"}));
}

// With the use_upnp setting removed, a data-loaded signal restores it to "yes". A value that is
// already set, here "no", is left unchanged.
TEST_F(ServerTest, DataLoadedDefaultsUpnpToOn)
{
    d.GetType("global")->HasItem("use_upnp")->Remove();
    mp_saver->EmitDataLoaded();
    EXPECT_EQ(GetSetting("use_upnp"), "yes");
    SetSetting("use_upnp", "no");
    mp_saver->EmitDataLoaded();
    EXPECT_EQ(GetSetting("use_upnp"), "no");
}

TEST_F(ServerTest, SchemaAndSavedTypes)
{
    // room_autojoin, in_user_list and user_list_group are saved. The first two are saved only
    // through connections, room_autojoin from rooms and in_user_list from users.
    EXPECT_TRUE(mp_saver->m_savedTypes.count("room_autojoin"));
    EXPECT_TRUE(mp_saver->m_savedTypes.count("in_user_list"));
    EXPECT_TRUE(mp_saver->m_savedTypes.count("user_list_group"));
    EXPECT_EQ(
        mp_saver->m_savedByConnectionTypes.at("room"), std::set<std::string> {"room_autojoin"});
    EXPECT_EQ(
        mp_saver->m_savedByConnectionTypes.at("user"), std::set<std::string> {"in_user_list"});
    // is_online relates user Many to One, while room_operator relates room One to Many, which is
    // what lets the owner case hold two operators.
    RelationInfo l_online = d.GetType("user")->GetRelation(d.GetType("is_online"));
    EXPECT_EQ(l_online.m_typeTo, One);
    EXPECT_EQ(l_online.m_typeFrom, Many);
    RelationInfo l_operator = d.GetType("room")->GetRelation(d.GetType("room_operator"));
    EXPECT_EQ(l_operator.m_typeTo, Many);
    EXPECT_EQ(l_operator.m_typeFrom, One);
    EXPECT_TRUE(d.GetType("user")->IsRoot());
    // is_online reports IsNull, while user_count, which holds values such as 3 in the room list
    // case, does not.
    EXPECT_TRUE(d.GetType("is_online")->IsNull());
    EXPECT_FALSE(d.GetType("user_count")->IsNull());
}
