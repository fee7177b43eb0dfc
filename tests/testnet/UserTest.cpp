/*
 * Checks the test server's per-user requests through logged-in ServerClient connections: address
 * lookups, tracking of other users, statistics, private chat and share counts. Each test logs
 * users in with the fixture's LoggedIn, sends coded requests with Send and reads each reply field
 * by field with Take. After reading a reply, a test checks that GetPendingReadLength is zero, so
 * an extra trailing field cannot go unnoticed. Sync works as an ordering point: once it succeeds,
 * the client's earlier requests have been handled, so HasQueued can then show that something was
 * not sent.
 */
#include "TestNet.h"

#include "stream/UserStats.h"

#include <QDateTime>

#include <string>

namespace {
// Asks with code 3 for i_name's address. It checks that the reply, picked out by name through
// ExpectFor, holds exactly the name, the address and the port, in that order and with nothing
// after them.
void ExpectAddress(
    ServerClient& i_asker, const std::string& i_name, unsigned int i_address, int i_port)
{
    i_asker.Send(3u, i_name);
    MemStream l_reply;
    // ASSERT_TRUE in a helper returns only from the helper. The calling test goes on with the
    // failure recorded, so later checks in the caller may fail as well.
    ASSERT_TRUE(i_asker.ExpectFor(3, i_name, l_reply));
    EXPECT_EQ(Take<std::string>(l_reply), i_name);
    EXPECT_EQ(Take<unsigned int>(l_reply), i_address);
    EXPECT_EQ(Take<int>(l_reply), i_port);
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);
}

// Waits for a code-7 message about i_name, the push a tracking client receives. It checks the
// name, the given status and a trailing byte that is zero in every push these tests read.
void ExpectPushedStatus(ServerClient& i_tracker, const std::string& i_name, int i_status)
{
    MemStream l_push;
    ASSERT_TRUE(i_tracker.ExpectFor(7, i_name, l_push));
    EXPECT_EQ(Take<std::string>(l_push), i_name);
    EXPECT_EQ(Take<int>(l_push), i_status);
    EXPECT_EQ(Take<unsigned char>(l_push), 0);
    EXPECT_EQ(l_push.GetPendingReadLength(), 0);
}
} // namespace

// The port in the reply stays 0 until bob reports one with code 2. An unknown name is answered
// with zeros for both address and port.
TEST_F(TestNetTest, AddressLookupGivesAddressAndWaitPortOfOnlineUsersOnly)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    ExpectAddress(*lp_alice, "bob", LocalhostWire, 0);
    // bob's Sync makes sure his port report is handled before alice looks him up again. Without
    // it, the second lookup could still see port 0.
    lp_bob->Send(2u, 2235);
    ASSERT_TRUE(lp_bob->Sync());
    ExpectAddress(*lp_alice, "bob", LocalhostWire, 2235);
    ExpectAddress(*lp_alice, "nobody", 0, 0);

    // Known but offline: zeros too. Tracking tells when the logout has been handled.
    lp_alice->Send(5u, std::string("bob"));
    MemStream l_tracked;
    // The tracking reply is read before bob disconnects. This ensures alice already tracks bob
    // when his logout happens, so a status push must follow.
    ASSERT_TRUE(lp_alice->Expect(5, l_tracked));
    // Destroying the client closes bob's connection, and the test relies on the server handling
    // that as his logout.
    lp_bob.reset();
    // The status-0 push shows the logout was handled. Only after it does the lookup expect zeros
    // for a known but offline user.
    ExpectPushedStatus(*lp_alice, "bob", 0);
    ExpectAddress(*lp_alice, "bob", 0, 0);
}

TEST_F(TestNetTest, TrackingReportsTheUserAndPushesLoginAndLogout)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    lp_alice->Send(5u, std::string("ghost"));
    MemStream l_reply;
    // A name that never registered gets only its name and a zero byte: no status, no statistics
    // and no country code.
    ASSERT_TRUE(lp_alice->ExpectFor(5, "ghost", l_reply));
    EXPECT_EQ(Take<std::string>(l_reply), "ghost");
    EXPECT_EQ(Take<unsigned char>(l_reply), 0);
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);
    // A name tracked before it ever registered is reported once it logs in.
    std::unique_ptr<ServerClient> lp_ghost = LoggedIn("ghost");
    // The push for a tracked name that logs in later carries status 2, the same value an online
    // user's tracking reply holds.
    ExpectPushedStatus(*lp_alice, "ghost", 2);

    // Online: exists, status 2, statistics and a country code.
    std::unique_ptr<ServerClient> lp_carol = LoggedIn("carol", "pw");
    lp_alice->Send(5u, std::string("carol"));
    ASSERT_TRUE(lp_alice->ExpectFor(5, "carol", l_reply));
    // The name is only consumed here, because ExpectFor has already matched it.
    Take<std::string>(l_reply);
    EXPECT_EQ(Take<unsigned char>(l_reply), 1);
    EXPECT_EQ(Take<int>(l_reply), 2);
    // The statistics are consumed without checks, so that the country code after them can be read.
    Take<UserStats>(l_reply);
    // Only the country code's length is checked: two characters.
    EXPECT_EQ(Take<std::string>(l_reply).size(), 2u);
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);

    lp_carol.reset();
    ExpectPushedStatus(*lp_alice, "carol", 0);

    // Registered but offline: exists, status 0, statistics, no country code.
    lp_alice->Send(5u, std::string("carol"));
    ASSERT_TRUE(lp_alice->ExpectFor(5, "carol", l_reply));
    Take<std::string>(l_reply);
    EXPECT_EQ(Take<unsigned char>(l_reply), 1);
    EXPECT_EQ(Take<int>(l_reply), 0);
    Take<UserStats>(l_reply);
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);

    // alice still tracks carol, so carol's second login is pushed with status 2.
    lp_carol = LoggedIn("carol", "pw");
    ExpectPushedStatus(*lp_alice, "carol", 2);

    // After untracking nothing more is pushed.
    lp_alice->Send(6u, std::string("carol"));
    // Sync ensures the untrack request (code 6) is handled before carol logs out and back in.
    ASSERT_TRUE(lp_alice->Sync());
    lp_carol.reset();
    lp_carol = LoggedIn("carol", "pw");
    // Syncing carol and then alice means any push caused by carol's login would already be queued
    // at alice by now. HasQueued then proves that no push came.
    ASSERT_TRUE(lp_carol->Sync());
    ASSERT_TRUE(lp_alice->Sync());
    EXPECT_FALSE(lp_alice->HasQueued(7));
}

TEST_F(TestNetTest, StatisticsCarryTheReportedUploadSpeed)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    // bob reports an upload speed with code 121. The statistics reply to code 36 carries it as
    // m_averageSpeed, while the counts stay zero because nothing was reported for them.
    lp_bob->Send(121u, 12345);
    ASSERT_TRUE(lp_bob->Sync());
    lp_alice->Send(36u, std::string("bob"));
    MemStream l_reply;
    ASSERT_TRUE(lp_alice->ExpectFor(36, "bob", l_reply));
    Take<std::string>(l_reply);
    const UserStats l_stats = Take<UserStats>(l_reply);
    EXPECT_EQ(l_stats.m_averageSpeed, 12345u);
    EXPECT_EQ(l_stats.m_counter, 0u);
    EXPECT_EQ(l_stats.m_fileCount, 0u);
    EXPECT_EQ(l_stats.m_folderCount, 0u);
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);

    lp_alice->Send(7u, std::string("bob"));
    // The reply to a code-7 request has the same shape as a status push and can be read with the
    // same helper. Here it shows status 2 because bob is online.
    ExpectPushedStatus(*lp_alice, "bob", 2);
}

TEST_F(TestNetTest, PrivateChatIsDeliveredLiveWithFreshIds)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    // The time is taken before sending, which bounds the message time from below. The message time
    // must also fall within the following 60 seconds.
    const unsigned int l_before = static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch());
    lp_alice->Send(22u, std::string("bob"), std::string("hi bob"));
    lp_alice->Send(22u, std::string("bob"), std::string("still there?"));

    MemStream l_first;
    ASSERT_TRUE(lp_bob->Expect(22, l_first));
    const unsigned int l_firstId = Take<unsigned int>(l_first);
    // Ids start at 1 or more. The second message's id must be greater than the first, so every
    // message gets its own id.
    EXPECT_GE(l_firstId, 1u);
    const unsigned int l_time = Take<unsigned int>(l_first);
    EXPECT_GE(l_time, l_before);
    EXPECT_LE(l_time, l_before + 60);
    EXPECT_EQ(Take<std::string>(l_first), "alice");
    EXPECT_EQ(Take<std::string>(l_first), "hi bob");
    // A message delivered live ends with byte 1. Messages held until the receiver logs in end with
    // 0 instead, as the next test shows.
    EXPECT_EQ(Take<unsigned char>(l_first), 1);
    EXPECT_EQ(l_first.GetPendingReadLength(), 0);
    // bob acknowledges the first message with code 23, passing its id.
    lp_bob->Send(23u, l_firstId);

    MemStream l_second;
    ASSERT_TRUE(lp_bob->Expect(22, l_second));
    EXPECT_GT(Take<unsigned int>(l_second), l_firstId);
    Take<unsigned int>(l_second);
    Take<std::string>(l_second);
    EXPECT_EQ(Take<std::string>(l_second), "still there?");
    // The acknowledgement is taken without an answer, and the sender gets no copy.
    ASSERT_TRUE(lp_bob->Sync());
    // Syncing bob and then alice gives any answer to the acknowledgement, or any copy sent to
    // alice, time to arrive. Only then does HasQueued check for it.
    ASSERT_TRUE(lp_alice->Sync());
    EXPECT_FALSE(lp_alice->HasQueued(22));
}

TEST_F(TestNetTest, PrivateChatToAnOfflineUserWaitsForItsLogin)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    lp_alice->Send(22u, std::string("dave"), std::string("first"));
    lp_alice->Send(22u, std::string("dave"), std::string("second"));
    // alice's Sync makes sure both messages to dave are stored before dave logs in for the first
    // time.
    ASSERT_TRUE(lp_alice->Sync());

    std::unique_ptr<ServerClient> lp_dave = LoggedIn("dave");
    // Held messages arrive in the order they were sent, each ending with byte 0 rather than the
    // live 1.
    for (const std::string& l_text : {std::string("first"), std::string("second")}) {
        MemStream l_message;
        ASSERT_TRUE(lp_dave->Expect(22, l_message));
        Take<unsigned int>(l_message);
        Take<unsigned int>(l_message);
        EXPECT_EQ(Take<std::string>(l_message), "alice");
        EXPECT_EQ(Take<std::string>(l_message), l_text);
        EXPECT_EQ(Take<unsigned char>(l_message), 0);
    }
    // Delivered once only.
    lp_dave.reset();
    // After a fresh login nothing is delivered again. dave's Sync bounds the wait for anything
    // that might have been queued for him.
    lp_dave = LoggedIn("dave");
    ASSERT_TRUE(lp_dave->Sync());
    EXPECT_FALSE(lp_dave->HasQueued(22));
}

TEST_F(TestNetTest, ShareCountsAUserReportsAppearWhereverItsStatisticsAreSent)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    // Code 35 reports alice's share counts as folders then files, 3 and 42, as l_expectCounts
    // reads them.
    lp_alice->Send(35u, 3u, 42u);
    lp_alice->Send(14u, std::string("lobby"));
    MemStream l_joined;
    ASSERT_TRUE(lp_alice->Expect(14, l_joined));

    auto l_expectCounts
        = [](const UserStats& i_stats, unsigned int i_folders, unsigned int i_files) {
              EXPECT_EQ(i_stats.m_folderCount, i_folders);
              EXPECT_EQ(i_stats.m_fileCount, i_files);
          };

    // The room's user list, as another user entering it sees it.
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    lp_bob->Send(14u, std::string("lobby"));
    MemStream l_room;
    ASSERT_TRUE(lp_bob->ExpectFor(14, "lobby", l_room));
    Take<std::string>(l_room);
    // The room reply holds the member names, then a list of ints that is skipped, then statistics
    // in the same order as the names. That order is why l_stats[0] belongs to alice.
    const auto l_members = Take<std::vector<std::string>>(l_room);
    Take<std::vector<int>>(l_room);
    const auto l_stats = Take<std::vector<UserStats>>(l_room);
    ASSERT_EQ(l_members, (std::vector<std::string> {"alice", "bob"}));
    ASSERT_EQ(l_stats.size(), 2u);
    l_expectCounts(l_stats[0], 3, 42);
    // bob reported no counts, so his are zero.
    l_expectCounts(l_stats[1], 0, 0);

    // A later report replaces the counts: statistics, tracking, and a user entering a room.
    lp_alice->Send(35u, 4u, 50u);
    // Sync makes sure the new counts are stored before bob asks for them. The new counts replace
    // the old ones rather than adding to them.
    ASSERT_TRUE(lp_alice->Sync());
    lp_bob->Send(36u, std::string("alice"));
    MemStream l_statistics;
    ASSERT_TRUE(lp_bob->ExpectFor(36, "alice", l_statistics));
    Take<std::string>(l_statistics);
    l_expectCounts(Take<UserStats>(l_statistics), 4, 50);

    lp_bob->Send(5u, std::string("alice"));
    MemStream l_tracked;
    ASSERT_TRUE(lp_bob->ExpectFor(5, "alice", l_tracked));
    Take<std::string>(l_tracked);
    EXPECT_EQ(Take<unsigned char>(l_tracked), 1);
    EXPECT_EQ(Take<int>(l_tracked), 2);
    l_expectCounts(Take<UserStats>(l_tracked), 4, 50);

    // alice enters cellar and bob then joins it too, so bob is in the room to receive the code-16
    // notice when carol enters.
    lp_alice->Send(14u, std::string("cellar"));
    ASSERT_TRUE(lp_alice->Sync());
    lp_bob->Send(14u, std::string("cellar"));
    MemStream l_cellar;
    ASSERT_TRUE(lp_bob->ExpectFor(14, "cellar", l_cellar));
    std::unique_ptr<ServerClient> lp_carol = LoggedIn("carol");
    // carol reports her counts before joining on the same connection. The notice bob gets about
    // her entry therefore already carries 1 and 7.
    lp_carol->Send(35u, 1u, 7u);
    lp_carol->Send(14u, std::string("cellar"));
    MemStream l_entered;
    ASSERT_TRUE(lp_bob->ExpectFor(16, "cellar", l_entered));
    EXPECT_EQ(Take<std::string>(l_entered), "cellar");
    EXPECT_EQ(Take<std::string>(l_entered), "carol");
    Take<int>(l_entered);
    l_expectCounts(Take<UserStats>(l_entered), 1, 7);
}
