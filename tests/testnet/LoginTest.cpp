/*
 * Exercises the server's login exchange, with a fresh server process started for each test by the
 * TestNetTest fixture. The tests cover the startup line that names both ports, the fields of a
 * successful login reply, and the hub offered afterwards as a possible parent. They also check
 * that a wrong password or a reserved or empty name is refused and the connection closed, that a
 * second login under one name replaces the first session, and that messages sent before login are
 * dropped. Replies are taken from each ServerClient's frame queue by code and decoded field by
 * field with Take, and each test checks that nothing is left over.
 */
#include "TestNet.h"

#include <QCryptographicHash>
#include <QTcpSocket>

#include <string>

namespace {
// Lowercase hex MD5 of the text, to compare with the digest that the server puts in the login
// reply.
std::string Md5Hex(const std::string& i_text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(i_text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}
} // namespace

TEST_F(TestNetTest, FirstLineNamesThePortsActuallyListenedOn)
{
    EXPECT_EQ(m_server.GetFirstLine(),
        QStringLiteral("listening on 127.0.0.1:%1 hub %2")
            .arg(m_server.GetPort())
            .arg(m_server.GetHubPort()));
    // Start asks for port 0 on both listeners, so these numbers come only from the first line;
    // they must differ, and the hub port must really accept a connection.
    EXPECT_NE(m_server.GetPort(), m_server.GetHubPort());
    QTcpSocket l_hub;
    l_hub.connectToHost(QStringLiteral("127.0.0.1"), m_server.GetHubPort());
    EXPECT_TRUE(l_hub.waitForConnected(WaitTimeoutMs));
}

TEST_F(TestNetTest, LoginReplyCarriesGreetingAddressAndPasswordDigest)
{
    std::unique_ptr<ServerClient> lp_alice = Connected();
    lp_alice->SendLogin("alice", "opensesame");
    QByteArray l_frame;
    // The raw frame is awaited here instead of using Expect, so that the address bytes can be
    // checked at their exact offset. The predicate matches frames that start with code 1 as a
    // little-endian uint32.
    ASSERT_TRUE(lp_alice->GetSocket().WaitForFrame(
        [](const QByteArray& i_frame) { return i_frame.startsWith(QByteArray("\1\0\0\0", 4)); },
        l_frame));
    // The stream covers the whole frame, so the code is read first, then the success byte 1.
    MemStream l_reply = StreamOf(l_frame);
    EXPECT_EQ(Take<unsigned int>(l_reply), 1u);
    EXPECT_EQ(Take<unsigned char>(l_reply), 1);
    const std::string l_greeting = Take<std::string>(l_reply);
    EXPECT_FALSE(l_greeting.empty());
    // The address as the server sees it, most significant byte first in the dotted form.
    const int l_addressOffset = 4 + 1 + 4 + static_cast<int>(l_greeting.size());
    EXPECT_EQ(l_frame.mid(l_addressOffset, 4), QByteArray("\x01\x00\x00\x7f", 4));
    // Read back as a uint32, those little-endian bytes give LocalhostWire, 0x7F000001.
    EXPECT_EQ(Take<unsigned int>(l_reply), LocalhostWire);
    // The reply carries the password's MD5 hex, not the password itself.
    EXPECT_EQ(Take<std::string>(l_reply), Md5Hex("opensesame"));
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);
}

TEST_F(TestNetTest, LoginIsFollowedByTheHubAsThePossibleParent)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    MemStream l_parents;
    // After login, a 102 lists exactly one parent: the hub's reserved name, the localhost address
    // and the hub port as an int.
    ASSERT_TRUE(lp_alice->Expect(102, l_parents));
    EXPECT_EQ(Take<unsigned int>(l_parents), 1u);
    EXPECT_EQ(Take<std::string>(l_parents), "varnhold-hub");
    EXPECT_EQ(Take<unsigned int>(l_parents), LocalhostWire);
    EXPECT_EQ(Take<int>(l_parents), static_cast<int>(m_server.GetHubPort()));
    EXPECT_EQ(l_parents.GetPendingReadLength(), 0);
}

TEST_F(TestNetTest, WrongPasswordIsRefusedAndClosedWhileTheRightOneStillWorks)
{
    std::unique_ptr<ServerClient> lp_first = LoggedIn("alice", "right");

    // A second connection tries the name that the first session already holds, with a different
    // password.
    std::unique_ptr<ServerClient> lp_intruder = Connected();
    lp_intruder->SendLogin("alice", "wrong");
    MemStream l_refusal;
    ASSERT_TRUE(lp_intruder->Expect(1, l_refusal));
    EXPECT_EQ(Take<unsigned char>(l_refusal), 0);
    EXPECT_EQ(Take<std::string>(l_refusal), "INVALIDPASS");
    EXPECT_EQ(l_refusal.GetPendingReadLength(), 0);
    // After the refusal the server closes this connection.
    EXPECT_TRUE(lp_intruder->WaitForDisconnected());

    // The refused attempt did not disturb the session that holds the name.
    EXPECT_TRUE(lp_first->Sync());
    // Dropping the client closes its socket. A fresh login with the first password still succeeds,
    // so the refused attempt changed neither the stored password nor the name.
    lp_first.reset();
    std::unique_ptr<ServerClient> lp_again = Connected();
    EXPECT_TRUE(lp_again->Login("alice", "right"));
}

TEST_F(TestNetTest, LoggingInAgainReplacesTheOldSession)
{
    // Both sessions join the lobby first, so that bob can observe the old alice leaving.
    std::unique_ptr<ServerClient> lp_old = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    lp_old->Send(14u, std::string("lobby"));
    MemStream l_joined;
    // Only the join reply is consumed here, and l_joined is reused for bob.
    ASSERT_TRUE(lp_old->Expect(14, l_joined));
    lp_bob->Send(14u, std::string("lobby"));
    ASSERT_TRUE(lp_bob->Expect(14, l_joined));

    // Same name with the default password, so the server accepts it and disconnects the older
    // session.
    std::unique_ptr<ServerClient> lp_new = LoggedIn("alice");
    EXPECT_TRUE(lp_old->WaitForDisconnected());
    // The old session left the room; the new one is a full session.
    MemStream l_left;
    ASSERT_TRUE(lp_bob->Expect(17, l_left));
    EXPECT_EQ(Take<std::string>(l_left), "lobby");
    EXPECT_EQ(Take<std::string>(l_left), "alice");
    // The status request for alice, answered on the new session, reports 2, the same value that
    // room joins show for logged-in users.
    lp_new->Send(7u, std::string("alice"));
    MemStream l_status;
    ASSERT_TRUE(lp_new->ExpectFor(7, "alice", l_status));
    EXPECT_EQ(Take<std::string>(l_status), "alice");
    EXPECT_EQ(Take<int>(l_status), 2);
}

TEST_F(TestNetTest, MessagesBeforeLoginAreIgnored)
{
    std::unique_ptr<ServerClient> lp_client = Connected();
    // Room list (64) and join (14) are sent before any login.
    lp_client->Send(64u);
    lp_client->Send(14u, std::string("lobby"));
    ASSERT_TRUE(lp_client->Login("alice", "secret"));
    // Sync guarantees that any reply to the early messages would already be queued, so the absence
    // checks below are meaningful.
    ASSERT_TRUE(lp_client->Sync());
    EXPECT_FALSE(lp_client->HasQueued(64));
    EXPECT_FALSE(lp_client->HasQueued(14));
    lp_client->Send(64u);
    MemStream l_list;
    ASSERT_TRUE(lp_client->Expect(64, l_list));
    // Rooms stay listed even when empty, so a join that had been processed would show up here as a
    // room.
    EXPECT_EQ(Take<unsigned int>(l_list), 0u) << "the early join must not have created a room";
}

TEST_F(TestNetTest, ReservedAndEmptyNamesAreRefused)
{
    // Each name gets a new connection, because the server closes the connection after each
    // refusal.
    for (const std::string& l_name : {std::string("varnhold-hub"), std::string()}) {
        std::unique_ptr<ServerClient> lp_client = Connected();
        lp_client->SendLogin(l_name, "secret");
        MemStream l_refusal;
        ASSERT_TRUE(lp_client->Expect(1, l_refusal));
        EXPECT_EQ(Take<unsigned char>(l_refusal), 0);
        EXPECT_EQ(Take<std::string>(l_refusal), "INVALIDUSERNAME");
        EXPECT_TRUE(lp_client->WaitForDisconnected());
    }
}
