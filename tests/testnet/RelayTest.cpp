/*
 * Checks how the server relays between users and through its hub port. A peer connection request
 * (18) reaches the named user with the requester's address and listen port. Failures come back to
 * the requester as 1001 carrying its own token. Searches (26) reach every hub child attached under
 * a name other than the searcher's. The hub port closes connections that do not open as
 * distributed children. WaitUntilAttached covers the gap between a child connecting and the hub
 * serving it.
 */
#include "TestNet.h"

#include <string>

TEST_F(TestNetTest, PeerConnectionRequestReachesTheTargetWithTheRequestersAddress)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    // Code 2 with 5000 sets the listen port that the target later receives.
    lp_alice->Send(2u, 5000);
    // Fields: token 7, target name, connection type "P".
    lp_alice->Send(18u, 7u, std::string("bob"), std::string("P"));

    MemStream l_request;
    ASSERT_TRUE(lp_bob->Expect(18, l_request));
    EXPECT_EQ(Take<std::string>(l_request), "alice");
    EXPECT_EQ(Take<std::string>(l_request), "P");
    // The forwarded request carries requester name, type, address, port and token, then a trailing
    // zero byte.
    EXPECT_EQ(Take<unsigned int>(l_request), LocalhostWire);
    EXPECT_EQ(Take<int>(l_request), 5000);
    EXPECT_EQ(Take<unsigned int>(l_request), 7u);
    EXPECT_EQ(Take<unsigned char>(l_request), 0);
    EXPECT_EQ(l_request.GetPendingReadLength(), 0);

    // The target cannot connect back: the requester hears of it under its own token.
    lp_bob->Send(1001u, 7u, std::string("alice"));
    MemStream l_failure;
    ASSERT_TRUE(lp_alice->Expect(1001, l_failure));
    EXPECT_EQ(Take<unsigned int>(l_failure), 7u);
    EXPECT_EQ(l_failure.GetPendingReadLength(), 0);
    ASSERT_TRUE(lp_bob->Sync());
    EXPECT_FALSE(lp_bob->HasQueued(1001));
}

TEST_F(TestNetTest, PeerConnectionRequestToAnOfflineUserFailsAtOnce)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    // Both the hub's reserved name and an unknown name count as offline.
    lp_alice->Send(18u, 9u, std::string("varnhold-hub"), std::string("D"));
    lp_alice->Send(18u, 10u, std::string("nobody"), std::string("P"));
    // Replies arrive in send order, so the tokens are checked as 9, then 10.
    for (unsigned int l_token : {9u, 10u}) {
        MemStream l_failure;
        ASSERT_TRUE(lp_alice->Expect(1001, l_failure));
        EXPECT_EQ(Take<unsigned int>(l_failure), l_token);
    }
}

namespace {
// The hub answers nothing, so a child is known to be attached once a search reaches it.
bool WaitUntilAttached(ServerClient& i_searcher, HubChild& i_child, unsigned int& io_token)
{
    // 40 attempts of 250 ms bound the wait at 10 s per child.
    constexpr int l_attempts = 40;
    constexpr int l_attemptTimeoutMs = 250;
    for (int l_attempt = 0; l_attempt < l_attempts; ++l_attempt) {
        // Each attempt uses a fresh token, so only its own search can satisfy it; earlier warm-ups
        // may stay queued in the child. The counter is shared across calls, so tokens never repeat
        // between children.
        const unsigned int l_token = io_token++;
        i_searcher.Send(26u, l_token, std::string("warm up"));
        std::string l_searcher;
        std::string l_text;
        if (i_child.ExpectSearch(l_token, l_searcher, l_text, l_attemptTimeoutMs))
            return true;
    }
    return false;
}
} // namespace

TEST_F(TestNetTest, SearchReachesTheOtherHubChildrenButNotTheSearcher)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    // zed searches during the warm-up; no child is attached under zed's name, so its searches can
    // reach all three children.
    std::unique_ptr<ServerClient> lp_zed = LoggedIn("zed");
    HubChild l_aliceChild;
    HubChild l_bobChild;
    // carol has no server session; a child needs no logged-in user of the same name to receive
    // searches.
    HubChild l_carolChild;
    ASSERT_TRUE(l_aliceChild.Attach(m_server.GetHubPort(), "alice"));
    ASSERT_TRUE(l_bobChild.Attach(m_server.GetHubPort(), "bob"));
    ASSERT_TRUE(l_carolChild.Attach(m_server.GetHubPort(), "carol"));
    unsigned int l_warmUpToken = 1000;
    for (HubChild* lp_child : {&l_aliceChild, &l_bobChild, &l_carolChild})
        ASSERT_TRUE(WaitUntilAttached(*lp_zed, *lp_child, l_warmUpToken));

    lp_alice->Send(26u, 42u, std::string("blue train"));
    std::string l_searcher;
    std::string l_text;
    for (HubChild* lp_child : {&l_bobChild, &l_carolChild}) {
        // Alice's search reaches the other two children, each with the searcher's name and the
        // text.
        ASSERT_TRUE(lp_child->ExpectSearch(42, l_searcher, l_text));
        EXPECT_EQ(l_searcher, "alice");
        EXPECT_EQ(l_text, "blue train");
    }
    // Frames on one connection keep their order: had alice been sent her own search, it would
    // be queued before bob's.
    lp_bob->Send(26u, 43u, std::string("red bus"));
    ASSERT_TRUE(l_aliceChild.ExpectSearch(43, l_searcher, l_text));
    EXPECT_EQ(l_searcher, "bob");
    EXPECT_EQ(l_text, "red bus");
    // Nothing from alice may be queued at alice's child, which shows that she was never sent her
    // own search.
    EXPECT_FALSE(l_aliceChild.HasQueuedFrom("alice"));

    // A closed child is dropped; the others keep receiving.
    l_carolChild.GetSocket().Close();
    lp_alice->Send(26u, 44u, std::string("green car"));
    ASSERT_TRUE(l_bobChild.ExpectSearch(44, l_searcher, l_text));
    EXPECT_EQ(l_text, "green car");
}

TEST_F(TestNetTest, HubClosesConnectionsThatAreNotDistributedChildren)
{
    FramedSocket l_peer;
    ASSERT_TRUE(l_peer.Connect(m_server.GetHubPort()));
    MemStream l_init;
    WriteFields(
        l_init, static_cast<unsigned char>(1), std::string("mallory"), std::string("P"), 0u);
    // An init of type "P" instead of "D" is not a distributed child, so the hub closes the
    // connection.
    l_peer.SendFrame(l_init);
    EXPECT_TRUE(l_peer.WaitForDisconnected());

    FramedSocket l_garbage;
    ASSERT_TRUE(l_garbage.Connect(m_server.GetHubPort()));
    // A complete frame with a 3-byte body that does not parse as an init.
    l_garbage.SendRaw(QByteArray("\x03\x00\x00\x00\x01\x02\x03", 7));
    EXPECT_TRUE(l_garbage.WaitForDisconnected());

    FramedSocket l_huge;
    ASSERT_TRUE(l_huge.Connect(m_server.GetHubPort()));
    // Only a header declaring a length close to the signed 32-bit maximum; the hub closes the
    // connection without waiting for such a body.
    l_huge.SendRaw(QByteArray("\xff\xff\xff\x7f", 4));
    EXPECT_TRUE(l_huge.WaitForDisconnected());
}
