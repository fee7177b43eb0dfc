/*
 * Checks that the server cuts off a client sending malformed frames without disturbing the others.
 * The fixture logs in alice, bob and mallory and has each join the lobby; mallory then sends bad
 * bytes, and the tests expect mallory's socket to close while alice still gets the code 17 message
 * naming mallory and a chat from alice reaches bob. Two tests bracket the 1 MiB frame limit, and
 * one sends garbage before login.
 */
#include "TestNet.h"

#include <string>

namespace {
const std::string Lobby = "lobby";

void JoinLobby(ServerClient& i_client)
{
    // JoinLobby returns only after the code 14 reply naming the lobby, so all three clients are in
    // the room before a test starts.
    i_client.Send(14u, Lobby);
    MemStream l_joined;
    ASSERT_TRUE(i_client.ExpectFor(14, Lobby, l_joined));
}

// The two well-behaved clients still chat, and the intruder's session left the room.
void ExpectOthersUndisturbed(ServerClient& i_alice, ServerClient& i_bob)
{
    MemStream l_left;
    ASSERT_TRUE(i_alice.Expect(17, l_left));
    EXPECT_EQ(Take<std::string>(l_left), Lobby);
    EXPECT_EQ(Take<std::string>(l_left), "mallory");
    // A chat sent after the disconnect must still reach bob with room, sender and text in that
    // order.
    i_alice.Send(13u, Lobby, std::string("still here"));
    MemStream l_chat;
    ASSERT_TRUE(i_bob.Expect(13, l_chat));
    EXPECT_EQ(Take<std::string>(l_chat), Lobby);
    EXPECT_EQ(Take<std::string>(l_chat), "alice");
    EXPECT_EQ(Take<std::string>(l_chat), "still here");
}

class TestNetGarbageTest : public TestNetTest
{
protected:
    void SetUp() override
    {
        TestNetTest::SetUp();
        mp_alice = LoggedIn("alice");
        mp_bob = LoggedIn("bob");
        mp_mallory = LoggedIn("mallory");
        for (ServerClient* lp_client : {mp_alice.get(), mp_bob.get(), mp_mallory.get()})
            JoinLobby(*lp_client);
    }

    std::unique_ptr<ServerClient> mp_alice;
    std::unique_ptr<ServerClient> mp_bob;
    std::unique_ptr<ServerClient> mp_mallory;
};
} // namespace

TEST_F(TestNetGarbageTest, HugeFrameClosesOnlyThatClient)
{
    mp_mallory->GetSocket().SendRaw(QByteArray("\xff\xff\xff\xff\x0e\x00\x00\x00", 8));
    EXPECT_TRUE(mp_mallory->WaitForDisconnected());
    ExpectOthersUndisturbed(*mp_alice, *mp_bob);
}

TEST_F(TestNetGarbageTest, FrameJustOverTheLimitIsGarbage)
{
    const unsigned int l_length = (1u << 20) + 1;
    MemStream l_header;
    Write(l_header, l_length);
    // Only the 4-byte length goes out, with no body, so the close must come from the stated length
    // alone, one byte over 1 MiB.
    mp_mallory->GetSocket().SendRaw(QByteArray(l_header.GetReadBuffer(), 4));
    EXPECT_TRUE(mp_mallory->WaitForDisconnected());
    ExpectOthersUndisturbed(*mp_alice, *mp_bob);
}

TEST_F(TestNetGarbageTest, FrameOfExactlyTheLimitIsAccepted)
{
    // An unknown code with a payload filling the whole 1 MiB frame is read and ignored.
    MemStream l_body = Message(4242u);
    // The 4-byte code plus 1,048,572 bytes of payload make a body of exactly 1,048,576 bytes.
    const QByteArray l_payload((1 << 20) - 4, 'x');
    l_body.WriteBuffer(l_payload.constData(), static_cast<unsigned long>(l_payload.size()));
    mp_mallory->GetSocket().SendFrame(l_body);
    // Mallory's Sync succeeding is the check that the frame was read and the connection kept.
    EXPECT_TRUE(mp_mallory->Sync());
}

TEST_F(TestNetGarbageTest, TruncatedMessageClosesOnlyThatClient)
{
    // A room name whose stated length runs past the end of the frame.
    MemStream l_body = Message(14u, 100u);
    l_body.WriteBuffer("abc", 3);
    mp_mallory->GetSocket().SendFrame(l_body);
    EXPECT_TRUE(mp_mallory->WaitForDisconnected());
    ExpectOthersUndisturbed(*mp_alice, *mp_bob);
}

TEST_F(TestNetGarbageTest, FrameTooShortForACodeClosesOnlyThatClient)
{
    mp_mallory->GetSocket().SendRaw(QByteArray("\x02\x00\x00\x00\x0e\x00", 6));
    EXPECT_TRUE(mp_mallory->WaitForDisconnected());
    ExpectOthersUndisturbed(*mp_alice, *mp_bob);
}

TEST_F(TestNetTest, GarbageBeforeLoginClosesTheConnection)
{
    // Alice logs in first so the test can show the server still answers a logged-in client after
    // the stranger is dropped.
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_stranger = Connected();
    // A login whose fields stop half-way.
    MemStream l_login = Message(1u, std::string("eve"));
    lp_stranger->GetSocket().SendFrame(l_login);
    EXPECT_TRUE(lp_stranger->WaitForDisconnected());
    EXPECT_TRUE(lp_alice->Sync());
}
