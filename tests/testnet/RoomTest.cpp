/*
 * Tests joining rooms, room chat, leaving and the room list. Join sends 14 and decodes the reply
 * into RoomJoin's per-member vectors. RoomList sends 64 and pairs room names with member counts.
 * The tests check that members are listed in join order, that existing members get a 16 for a
 * newcomer while the newcomer does not, and that chat (13) reaches only members. They also check
 * that leaving (15) or disconnecting sends a 17 to the rest, and that emptied rooms stay listed
 * with a count of 0.
 */
#include "TestNet.h"

#include "stream/UserStats.h"

#include <string>
#include <vector>

namespace {
const std::string Lobby = "lobby";

// Per-member vectors share one index order with m_users, which the tests rely on when comparing
// entries by position.
struct RoomJoin
{
    std::string m_room;
    std::vector<std::string> m_users;
    std::vector<int> m_statuses;
    std::vector<UserStats> m_stats;
    std::vector<int> m_slots;
    std::vector<std::string> m_countries;
};

bool Join(ServerClient& i_client, const std::string& i_room, RoomJoin& o_join)
{
    i_client.Send(14u, i_room);
    MemStream l_reply;
    // ExpectFor matches the room name, so a join reply for another room is left queued; false
    // after the wait times out.
    if (!i_client.ExpectFor(14, i_room, l_reply))
        return false;
    o_join.m_room = Take<std::string>(l_reply);
    o_join.m_users = Take<std::vector<std::string>>(l_reply);
    o_join.m_statuses = Take<std::vector<int>>(l_reply);
    o_join.m_stats = Take<std::vector<UserStats>>(l_reply);
    o_join.m_slots = Take<std::vector<int>>(l_reply);
    // Country codes come last, one per member.
    o_join.m_countries = Take<std::vector<std::string>>(l_reply);
    // Public rooms: no owner part follows.
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);
    return true;
}

std::vector<std::pair<std::string, int>> RoomList(ServerClient& i_client)
{
    i_client.Send(64u);
    MemStream l_reply;
    EXPECT_TRUE(i_client.Expect(64, l_reply));
    // Names and counts are parallel vectors; the count at index i belongs to name i.
    const auto l_names = Take<std::vector<std::string>>(l_reply);
    const auto l_counts = Take<std::vector<int>>(l_reply);
    // Two more empty groups, an empty set and an empty list, then nothing.
    for (int l_index = 0; l_index < 6; ++l_index)
        EXPECT_EQ(Take<unsigned int>(l_reply), 0u);
    EXPECT_EQ(l_reply.GetPendingReadLength(), 0);
    EXPECT_EQ(l_names.size(), l_counts.size());
    std::vector<std::pair<std::string, int>> l_rooms;
    // Bounded by both sizes, so that a mismatch already reported above cannot read past the
    // shorter vector.
    for (std::size_t l_index = 0; l_index < l_names.size() && l_index < l_counts.size(); ++l_index)
        l_rooms.emplace_back(l_names[l_index], l_counts[l_index]);
    return l_rooms;
}

using Rooms = std::vector<std::pair<std::string, int>>;
} // namespace

TEST_F(TestNetTest, JoiningListsEveryMemberAndAnnouncesTheNewcomer)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    // Code 121 with 4096 sets bob's average speed, which other members see in his stats.
    lp_bob->Send(121u, 4096);

    RoomJoin l_aliceJoin;
    ASSERT_TRUE(Join(*lp_alice, Lobby, l_aliceJoin));
    EXPECT_EQ(l_aliceJoin.m_users, std::vector<std::string>({"alice"}));
    EXPECT_EQ(l_aliceJoin.m_statuses, std::vector<int>({2}));
    EXPECT_EQ(l_aliceJoin.m_stats.size(), 1u);
    // Slot count 0; only the length of the country is checked, not its value.
    EXPECT_EQ(l_aliceJoin.m_slots, std::vector<int>({0}));
    ASSERT_EQ(l_aliceJoin.m_countries.size(), 1u);
    EXPECT_EQ(l_aliceJoin.m_countries[0].size(), 2u);

    RoomJoin l_bobJoin;
    ASSERT_TRUE(Join(*lp_bob, Lobby, l_bobJoin));
    // Members are listed in join order, with the newcomer last.
    EXPECT_EQ(l_bobJoin.m_users, std::vector<std::string>({"alice", "bob"}));
    EXPECT_EQ(l_bobJoin.m_statuses, std::vector<int>({2, 2}));
    ASSERT_EQ(l_bobJoin.m_stats.size(), 2u);
    EXPECT_EQ(l_bobJoin.m_stats[1].m_averageSpeed, 4096u);
    ASSERT_EQ(l_bobJoin.m_countries.size(), 2u);
    EXPECT_EQ(l_bobJoin.m_countries[0], l_aliceJoin.m_countries[0]);

    MemStream l_entered;
    ASSERT_TRUE(lp_alice->Expect(16, l_entered));
    EXPECT_EQ(Take<std::string>(l_entered), Lobby);
    EXPECT_EQ(Take<std::string>(l_entered), "bob");
    EXPECT_EQ(Take<int>(l_entered), 2);
    // The 16 announcement has the same per-member fields as the join reply: room, name, status,
    // stats, slots, country.
    EXPECT_EQ(Take<UserStats>(l_entered).m_averageSpeed, 4096u);
    EXPECT_EQ(Take<int>(l_entered), 0);
    EXPECT_EQ(Take<std::string>(l_entered), l_bobJoin.m_countries[1]);
    EXPECT_EQ(l_entered.GetPendingReadLength(), 0);
    // The newcomer is not told about itself.
    ASSERT_TRUE(lp_bob->Sync());
    EXPECT_FALSE(lp_bob->HasQueued(16));
}

TEST_F(TestNetTest, RoomChatReachesEveryMemberAndNobodyElse)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    std::unique_ptr<ServerClient> lp_carol = LoggedIn("carol");
    RoomJoin l_join;
    ASSERT_TRUE(Join(*lp_alice, Lobby, l_join));
    ASSERT_TRUE(Join(*lp_bob, Lobby, l_join));
    // carol is in a different room, so she is not a lobby member.
    ASSERT_TRUE(Join(*lp_carol, "elsewhere", l_join));

    lp_alice->Send(13u, Lobby, std::string("hello room"));
    // The sender receives its own chat too.
    for (ServerClient* lp_member : {lp_alice.get(), lp_bob.get()}) {
        MemStream l_chat;
        ASSERT_TRUE(lp_member->Expect(13, l_chat));
        EXPECT_EQ(Take<std::string>(l_chat), Lobby);
        EXPECT_EQ(Take<std::string>(l_chat), "alice");
        EXPECT_EQ(Take<std::string>(l_chat), "hello room");
    }
    ASSERT_TRUE(lp_carol->Sync());
    EXPECT_FALSE(lp_carol->HasQueued(13));

    // A non-member's chat goes nowhere.
    lp_carol->Send(13u, Lobby, std::string("let me in"));
    // Both sides are synced before checking, so that a chat relayed to either would already be
    // queued.
    ASSERT_TRUE(lp_carol->Sync());
    ASSERT_TRUE(lp_alice->Sync());
    EXPECT_FALSE(lp_carol->HasQueued(13));
    EXPECT_FALSE(lp_alice->HasQueued(13));
}

TEST_F(TestNetTest, LeavingAndDisconnectingTellTheOthersAndTheListKeepsEmptyRooms)
{
    std::unique_ptr<ServerClient> lp_alice = LoggedIn("alice");
    std::unique_ptr<ServerClient> lp_bob = LoggedIn("bob");
    std::unique_ptr<ServerClient> lp_carol = LoggedIn("carol");
    RoomJoin l_join;
    ASSERT_TRUE(Join(*lp_alice, Lobby, l_join));
    ASSERT_TRUE(Join(*lp_bob, Lobby, l_join));
    ASSERT_TRUE(Join(*lp_carol, Lobby, l_join));
    // carol is in two rooms, which the list shows with their member counts.
    ASSERT_TRUE(Join(*lp_carol, "attic", l_join));
    EXPECT_EQ(RoomList(*lp_alice), Rooms({{"attic", 1}, {"lobby", 3}}));

    lp_bob->Send(15u, Lobby);
    MemStream l_reply;
    // The leaver gets a 15 naming the room.
    ASSERT_TRUE(lp_bob->Expect(15, l_reply));
    EXPECT_EQ(Take<std::string>(l_reply), Lobby);
    for (ServerClient* lp_member : {lp_alice.get(), lp_carol.get()}) {
        MemStream l_left;
        ASSERT_TRUE(lp_member->Expect(17, l_left));
        EXPECT_EQ(Take<std::string>(l_left), Lobby);
        EXPECT_EQ(Take<std::string>(l_left), "bob");
    }
    // Leaving a room one is not in changes nothing.
    lp_bob->Send(15u, Lobby);
    ASSERT_TRUE(lp_bob->Sync());
    // A second leave gets no 15 reply.
    EXPECT_FALSE(lp_bob->HasQueued(15));

    // Disconnecting removes carol from both rooms; alice hears of it only for the lobby, and attic
    // stays listed with 0.
    lp_carol.reset();
    MemStream l_left;
    ASSERT_TRUE(lp_alice->Expect(17, l_left));
    EXPECT_EQ(Take<std::string>(l_left), Lobby);
    EXPECT_EQ(Take<std::string>(l_left), "carol");
    EXPECT_EQ(RoomList(*lp_bob), Rooms({{"attic", 0}, {"lobby", 1}}));
}
