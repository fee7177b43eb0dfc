// Handler lifetimes. These tests also run on the AddressSanitizer build: any order of removals,
// deliveries and destructions must leave no access to freed memory.
#include "StoreFixture.h"

#include <functional>
#include <memory>

namespace {

// What a probe saw; shared, because a probe may outlive the test body that made it.
struct ProbeState
{
    int m_calls = 0;
    bool m_deleted = false;
};

template <class Arg> class Probe : public EventHandlerBase<Arg>
{
public:
    explicit Probe(std::shared_ptr<ProbeState> ip_state)
        : mp_state(std::move(ip_state))
    { }
    ~Probe() override { mp_state->m_deleted = true; }
    void Handle(Arg i_argument) override
    {
        ++mp_state->m_calls;
        if (m_action) {
            m_action(i_argument);
        }
    }
    std::function<void(Arg)> m_action;

private:
    std::shared_ptr<ProbeState> mp_state;
};

} // namespace

TEST_F(StoreTest, RemovedHandlerIsDeletedByTheNextDelivery)
{
    Type* lp_type = Null("thing");
    auto lp_state = std::make_shared<ProbeState>();
    DataHandler l_owner;
    lp_type->m_itemAdded.Add(l_owner.Track(new Probe<Item*>(lp_state)));
    lp_type->NewItem();
    EXPECT_EQ(lp_state->m_calls, 1);
    l_owner.RemoveDataHandlers();
    EXPECT_FALSE(lp_state->m_deleted) << "only the event deletes it";
    EXPECT_EQ(l_owner.TrackedHandlerCount(), 0u);
    lp_type->NewItem();
    EXPECT_EQ(lp_state->m_calls, 1);
    EXPECT_TRUE(lp_state->m_deleted);
    EXPECT_TRUE(lp_type->m_itemAdded.IsEmpty());
    l_owner.RemoveDataHandlers(); // again, and the destructor once more: nothing to touch
}

TEST_F(StoreTest, HandlerAddedDuringDeliveryRunsFromTheNextOne)
{
    Type* lp_type = Null("thing");
    auto lp_first = std::make_shared<ProbeState>();
    auto lp_late = std::make_shared<ProbeState>();
    DataHandler l_owner;
    auto* lp_handler = l_owner.Track(new Probe<Item*>(lp_first));
    lp_handler->m_action = [&](Item*) {
        if (lp_first->m_calls == 1) {
            lp_type->m_itemAdded.Add(l_owner.Track(new Probe<Item*>(lp_late)));
        }
    };
    lp_type->m_itemAdded.Add(lp_handler);
    lp_type->NewItem();
    EXPECT_EQ(lp_late->m_calls, 0);
    lp_type->NewItem();
    EXPECT_EQ(lp_late->m_calls, 1);
    EXPECT_EQ(lp_first->m_calls, 2);
}

TEST_F(StoreTest, OwnerOutlivingTheEventDoesNotTouchFreedHandlers)
{
    Type* lp_type = Null("thing");
    auto lp_state = std::make_shared<ProbeState>();
    auto lp_owner = std::make_unique<DataHandler>();
    lp_type->m_itemAdded.Add(lp_owner->Track(new Probe<Item*>(lp_state)));
    lp_type->Remove(); // destroys the event and with it the handler
    EXPECT_TRUE(lp_state->m_deleted);
    EXPECT_EQ(lp_owner->TrackedHandlerCount(), 0u);
    lp_owner->RemoveDataHandlers();
    lp_owner.reset();
}

TEST_F(StoreTest, OwnerDestroyedBeforeTheEventFires)
{
    Type* lp_type = Null("thing");
    auto lp_state = std::make_shared<ProbeState>();
    {
        DataHandler l_owner;
        lp_type->m_itemAdded.Add(l_owner.Track(new Probe<Item*>(lp_state)));
    }
    EXPECT_FALSE(lp_state->m_deleted);
    lp_type->NewItem();
    EXPECT_EQ(lp_state->m_calls, 0);
    EXPECT_TRUE(lp_state->m_deleted);
}

TEST_F(StoreTest, NestedDeliveryDeletesAHandlerTheOuterSnapshotStillHolds)
{
    Type* lp_type = Null("thing");
    DataHandler l_owner;
    auto lp_stateA = std::make_shared<ProbeState>();
    auto lp_stateB = std::make_shared<ProbeState>();
    auto* lp_a = l_owner.Track(new Probe<Item*>(lp_stateA));
    auto* lp_b = l_owner.Track(new Probe<Item*>(lp_stateB));
    // The handler that runs first (lower identity) marks the other removed and delivers the
    // event again: the nested walk takes the other out while the outer snapshot still lists it.
    bool l_aFirst = std::less<void*>()(lp_a, lp_b);
    Probe<Item*>* lp_first = l_aFirst ? lp_a : lp_b;
    Probe<Item*>* lp_second = l_aFirst ? lp_b : lp_a;
    std::shared_ptr<ProbeState> lp_secondState = l_aFirst ? lp_stateB : lp_stateA;
    bool l_nested = false;
    lp_first->m_action = [&](Item*) {
        if (!l_nested) {
            l_nested = true;
            lp_second->MarkRemoved();
            lp_type->NewItem();
        }
    };
    lp_type->m_itemAdded.Add(lp_a);
    lp_type->m_itemAdded.Add(lp_b);
    lp_type->NewItem();
    EXPECT_EQ(lp_secondState->m_calls, 0);
    EXPECT_TRUE(lp_secondState->m_deleted) << "deleted once the outer delivery is over";
    EXPECT_EQ(lp_type->m_itemAdded.Size(), 1u);
}

TEST_F(StoreTest, ItemRemovedByAHandlerDuringAConnection)
{
    Type* lp_user = Valued("user");
    Type* lp_room = Valued("room");
    lp_user->RelateToType(lp_room, Many, Many, false);
    Item* lp_alice = lp_user->NewItem("alice");
    Item* lp_lobby = lp_room->NewItem("lobby");
    // The user type's handler removes the room; the store and room handlers after it still run
    // with an item that is readable (freed only when the connection is done).
    auto lp_state = std::make_shared<ProbeState>();
    DataHandler l_owner;
    auto* lp_remover = l_owner.Track(new Probe<ConnectionInfo>(lp_state));
    lp_remover->m_action = [](ConnectionInfo i_info) { i_info.mp_partner->Remove(); };
    lp_user->m_connected.Add(lp_remover);
    EventLog l_log;
    l_log.WatchStore();
    lp_alice->Connect(lp_lobby);
    EXPECT_EQ(lp_state->m_calls, 1);
    EXPECT_TRUE(lp_alice->IsDisconnectedFromAll());
    EXPECT_TRUE(lp_room->HasItem("lobby").IsNull());
    ASSERT_GE(l_log.m_lines.size(), 2u);
    EXPECT_EQ(l_log.m_lines[0], "store removed lobby");
    EXPECT_EQ(l_log.m_lines[1], "store disconnected lobby,alice");
}

TEST_F(StoreTest, RemovedItemsAcceptNoConnections)
{
    Type* lp_user = Valued("user");
    Type* lp_room = Valued("room");
    lp_user->RelateToType(lp_room, Many, Many, false);
    Item* lp_alice = lp_user->NewItem("alice");
    Item* lp_lobby = lp_room->NewItem("lobby");
    // A removal handler that tries to connect the dying item must not leave a dangling partner.
    auto lp_state = std::make_shared<ProbeState>();
    DataHandler l_owner;
    auto* lp_reconnect = l_owner.Track(new Probe<Item*>(lp_state));
    lp_reconnect->m_action = [lp_lobby](Item* ip_item) { ip_item->Connect(lp_lobby); };
    lp_user->m_itemRemoved.Add(lp_reconnect);
    lp_alice->Remove();
    EXPECT_EQ(lp_state->m_calls, 1);
    EXPECT_TRUE(lp_lobby->IsDisconnectedFromAll());
}
