#include "StoreFixture.h"

namespace {

class Recorder : public DataHandler
{
public:
    std::vector<std::string> m_fired;
    std::function<void(Item*)> m_action;

    EventHandlerBase<Item*>* Handler()
    {
        return Track(new EventHandler<Recorder, Item*>(this, &Recorder::OnFired));
    }
    void OnFired(Item* ip_root)
    {
        m_fired.push_back(ip_root->GetValue());
        if (m_action) {
            m_action(ip_root);
        }
    }
};

class PathTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        mp_r = Valued("r");
        mp_x = Valued("x");
        mp_y = Valued("y");
        mp_z = Valued("z");
        mp_r->RelateToType(mp_x, Many, Many, false);
        mp_r->RelateToType(mp_y, Many, Many, false);
        mp_y->RelateToType(mp_z, Many, Many, false);
        mp_x->RelateToType(mp_z, Many, Many, false);
    }
    Type* mp_r = nullptr;
    Type* mp_x = nullptr;
    Type* mp_y = nullptr;
    Type* mp_z = nullptr;
};

} // namespace

TEST_F(PathTest, FiresWhenTheWholePatternHolds)
{
    Recorder l_recorder;
    PathNode* lp_root = new PathNode(&d, "r");
    new PathNode(lp_root, "x", Connected);
    new PathNode(lp_root, "y", Connected);
    d.AddPathEventHandler(lp_root, l_recorder.Handler());

    Item* lp_r = mp_r->NewItem("r1");
    lp_r->Connect(mp_x->NewItem("x1"));
    EXPECT_TRUE(l_recorder.m_fired.empty()) << "no y partner yet";
    lp_r->Connect(mp_y->NewItem("y1"));
    EXPECT_EQ(l_recorder.m_fired, std::vector<std::string> {"r1"});
    lp_r->Connect(mp_x->NewItem("x2"));
    EXPECT_EQ(l_recorder.m_fired, (std::vector<std::string> {"r1", "r1"}));
    // Disconnections do not fire a Connected edge.
    lp_r->Disconnect(mp_x->HasItem("x2"));
    EXPECT_EQ(l_recorder.m_fired.size(), 2u);
}

TEST_F(PathTest, FixedRootFiresOnlyForItsItem)
{
    Type* lp_global = Valued("global");
    Type* lp_value = Valued("global_value");
    lp_global->RelateToType(lp_value, Many, One, false);
    Item* lp_username = lp_global->NewItem("username");
    Item* lp_password = lp_global->NewItem("password");
    Recorder l_recorder;
    PathNode* lp_root = new PathNode(lp_username);
    new PathNode(lp_root, "global_value", Connected);
    d.AddPathEventHandler(lp_root, l_recorder.Handler());

    lp_password->Connect(lp_value->NewItem("secret"));
    EXPECT_TRUE(l_recorder.m_fired.empty());
    lp_username->Connect(lp_value->NewItem("alice"));
    lp_username->Connect(lp_value->NewItem("bob")); // replaces the value: fires again
    EXPECT_EQ(l_recorder.m_fired, (std::vector<std::string> {"username", "username"}));
}

TEST_F(PathTest, DeeperEdgeWalksUpToTheRoot)
{
    // r -> x -NewlyConnected-> z, with r also needing a y; only the x-z edge fires.
    Recorder l_recorder;
    PathNode* lp_root = new PathNode(&d, "r");
    PathNode* lp_xNode = new PathNode(lp_root, "x", ConnectedSilent);
    new PathNode(lp_xNode, "z", NewlyConnected);
    new PathNode(lp_root, "y", ConnectedSilent);
    d.AddPathEventHandler(lp_root, l_recorder.Handler());

    Item* lp_r1 = mp_r->NewItem("r1");
    Item* lp_r2 = mp_r->NewItem("r2");
    Item* lp_x = mp_x->NewItem("x1");
    lp_r1->Connect(lp_x);
    lp_r2->Connect(lp_x);
    lp_r2->Connect(mp_y->NewItem("y1")); // only r2 has a y
    lp_x->Connect(mp_z->NewItem("z1"));
    EXPECT_EQ(l_recorder.m_fired, std::vector<std::string> {"r2"});
    // The silent edge never fires by itself.
    lp_r1->Connect(mp_y->NewItem("y2"));
    EXPECT_EQ(l_recorder.m_fired.size(), 1u);
}

TEST_F(PathTest, DisconnectedConditions)
{
    // r fires on a new x while r's y partners are not all of them attached to a z.
    Recorder l_recorder;
    PathNode* lp_root = new PathNode(&d, "r");
    new PathNode(lp_root, "x", NewlyConnected);
    PathNode* lp_yNode = new PathNode(lp_root, "y", DisconnectedSilent);
    new PathNode(lp_yNode, "z", ConnectedSilent);
    d.AddPathEventHandler(lp_root, l_recorder.Handler());

    Item* lp_r = mp_r->NewItem("r1");
    lp_r->Connect(mp_x->NewItem("x1"));
    EXPECT_EQ(l_recorder.m_fired.size(), 1u) << "no y partner: the condition holds";

    Item* lp_y1 = mp_y->NewItem("y1");
    lp_y1->Connect(mp_z->NewItem("z1"));
    lp_r->Connect(lp_y1);
    lp_r->Connect(mp_x->NewItem("x2"));
    EXPECT_EQ(l_recorder.m_fired.size(), 1u) << "every y partner matches: the condition fails";

    lp_r->Connect(mp_y->NewItem("y2")); // no z
    lp_r->Connect(mp_x->NewItem("x3"));
    EXPECT_EQ(l_recorder.m_fired.size(), 2u) << "one y partner does not match: it holds again";
}

TEST_F(PathTest, LeavingARoomFiresForThatRoomOnly)
{
    Type* lp_user = Valued("user");
    Type* lp_room = Valued("room");
    lp_user->RelateToType(lp_room, Many, Many, false);
    Item* lp_lobby = lp_room->NewItem("lobby");
    Item* lp_cellar = lp_room->NewItem("cellar");
    Item* lp_alice = lp_user->NewItem("alice");
    lp_alice->Connect(lp_lobby);
    lp_alice->Connect(lp_cellar);
    Recorder l_recorder;
    PathNode* lp_root = new PathNode(&d, "user");
    new PathNode(lp_root, lp_lobby, NewlyDisconnected);
    d.AddPathEventHandler(lp_root, l_recorder.Handler());

    lp_alice->Disconnect(lp_cellar);
    EXPECT_TRUE(l_recorder.m_fired.empty());
    lp_alice->Disconnect(lp_lobby);
    EXPECT_EQ(l_recorder.m_fired, std::vector<std::string> {"alice"});
    // Seen from the room's side the same pair fires too: the store runs both orientations.
    lp_lobby->Connect(lp_alice);
    lp_lobby->Disconnect(lp_alice);
    EXPECT_EQ(l_recorder.m_fired.size(), 2u);
}

TEST_F(PathTest, DisconnectedEdgeFiresOnDisconnection)
{
    Recorder l_recorder;
    PathNode* lp_root = new PathNode(&d, "r");
    new PathNode(lp_root, "x", Disconnected);
    d.AddPathEventHandler(lp_root, l_recorder.Handler());
    Item* lp_r = mp_r->NewItem("r1");
    Item* lp_x = mp_x->NewItem("x1");
    lp_r->Connect(lp_x);
    EXPECT_TRUE(l_recorder.m_fired.empty());
    lp_r->Disconnect(lp_x);
    EXPECT_EQ(l_recorder.m_fired, std::vector<std::string> {"r1"});
}

TEST_F(PathTest, RemovedSubscriptionGoesAwayAtItsNextEvent)
{
    auto lp_recorder = std::make_unique<Recorder>();
    PathNode* lp_root = new PathNode(&d, "r");
    new PathNode(lp_root, "x", Connected);
    d.AddPathEventHandler(lp_root, lp_recorder->Handler());
    Item* lp_r = mp_r->NewItem("r1");
    lp_r->Connect(mp_x->NewItem("x1"));
    EXPECT_EQ(lp_recorder->m_fired.size(), 1u);
    EXPECT_EQ(d.GetPathSubscriptionCount(), 1u);
    std::size_t l_storeHandlers = d.TrackedHandlerCount();
    EXPECT_EQ(l_storeHandlers, 1u) << "one store handler for the (r, x) pair";

    lp_recorder.reset(); // marks its handlers removed
    lp_r->Connect(mp_x->NewItem("x2"));
    EXPECT_EQ(d.GetPathSubscriptionCount(), 0u);
    EXPECT_EQ(d.TrackedHandlerCount(), 0u)
        << "the last subscription of the pair took the store handler";
    lp_r->Connect(mp_x->NewItem("x3")); // nothing left to call
}

TEST_F(PathTest, SubscriptionRemovedInsideANestedDelivery)
{
    // Two subscriptions on the same pair. The first to run drops the other's owner and connects
    // again: the nested delivery removes the other subscription while the outer walk still holds
    // it in its copy.
    auto lp_first = std::make_unique<Recorder>();
    auto lp_second = std::make_unique<Recorder>();
    for (Recorder* lp_recorder : {lp_first.get(), lp_second.get()}) {
        PathNode* lp_root = new PathNode(&d, "r");
        new PathNode(lp_root, "x", Connected);
        d.AddPathEventHandler(lp_root, lp_recorder->Handler());
    }
    Item* lp_r = mp_r->NewItem("r1");
    bool l_nested = false;
    auto l_dropOther = [&](Recorder* ip_other) {
        return [&, ip_other](Item*) {
            if (!l_nested) {
                l_nested = true;
                ip_other->RemoveDataHandlers();
                lp_r->Connect(mp_x->NewItem("nested"));
            }
        };
    };
    lp_first->m_action = l_dropOther(lp_second.get());
    lp_second->m_action = l_dropOther(lp_first.get());
    lp_r->Connect(mp_x->NewItem("x1"));
    EXPECT_EQ(lp_first->m_fired.size() + lp_second->m_fired.size(), 2u)
        << "the survivor runs for both connections, the dropped one never again";
    EXPECT_EQ(d.GetPathSubscriptionCount(), 1u);
}

TEST_F(PathTest, SameTypeTwiceInOneTreeIsRefused)
{
    PathNode* lp_root = new PathNode(&d, "r");
    PathNode* lp_x = new PathNode(lp_root, "x", Connected);
    PathNode* lp_z = new PathNode(lp_x, "z", Connected);
    new PathNode(lp_z, "x", Connected);
    Recorder l_recorder;
    // (x, z) appears once, (z, x) once: allowed. A second (r, x) edge is not.
    new PathNode(lp_root, "x", ConnectedSilent);
    EXPECT_DEATH(d.AddPathEventHandler(lp_root, l_recorder.Handler()),
        "Data\\.cpp.*o_pairMap\\.find \\(l_typePair\\) == o_pairMap\\.end \\(\\)");
    delete lp_root;
}

TEST_F(PathTest, DroppingASubscriptionAfterItsTypeWasRemoved)
{
    // r -Disconnected-> y -Connected-> z: (r, y) fires on disconnection, (y, z) on connection.
    auto lp_recorder = std::make_unique<Recorder>();
    PathNode* lp_root = new PathNode(&d, "r");
    PathNode* lp_yNode = new PathNode(lp_root, "y", Disconnected);
    new PathNode(lp_yNode, "z", Connected);
    d.AddPathEventHandler(lp_root, lp_recorder->Handler());
    Item* lp_r = mp_r->NewItem("r1");
    Item* lp_y = mp_y->NewItem("y1");

    lp_recorder->RemoveDataHandlers();
    mp_z->Remove();
    EXPECT_EQ(d.GetPathSubscriptionCount(), 1u) << "(r, y) can still take it away";
    // The next event through (r, y) finds the handler removed and drops the subscription.
    lp_r->Connect(lp_y);
    lp_r->Disconnect(lp_y);
    EXPECT_TRUE(lp_recorder->m_fired.empty());
    EXPECT_EQ(d.GetPathSubscriptionCount(), 0u);
    EXPECT_EQ(d.TrackedHandlerCount(), 0u) << "no store pair handler left behind";
    lp_r->Connect(lp_y);
    lp_r->Disconnect(lp_y);
}

TEST_F(PathTest, ATypeMadeLaterInheritsNoSubscriptionOfARemovedOne)
{
    // The old subscription waits for y items connected to an r and to a z.
    Recorder l_old;
    PathNode* lp_root = new PathNode(&d, "r");
    PathNode* lp_yNode = new PathNode(lp_root, "y", Connected);
    new PathNode(lp_yNode, "z", Connected);
    d.AddPathEventHandler(lp_root, l_old.Handler());
    Item* lp_y = mp_y->NewItem("y1");
    mp_r->NewItem("r1")->Connect(lp_y);

    const Type* lp_removed = mp_z;
    mp_z->Remove();
    // The allocator usually hands the freed type's memory to the next type made; try a few so
    // the stale address, if any, is met.
    Type* lp_later = nullptr;
    for (int l_attempt = 0; l_attempt < 8 && lp_later != lp_removed; ++l_attempt) {
        lp_later = Valued(("later" + std::to_string(l_attempt)).c_str());
        mp_y->RelateToType(lp_later, Many, Many, false);
    }
    Recorder l_fresh;
    PathNode* lp_freshRoot = new PathNode(&d, "y");
    new PathNode(lp_freshRoot, lp_later->GetName(), Connected);
    d.AddPathEventHandler(lp_freshRoot, l_fresh.Handler());

    lp_y->Connect(lp_later->NewItem("l1"));
    EXPECT_EQ(l_fresh.m_fired, std::vector<std::string> {"y1"});
    EXPECT_TRUE(l_old.m_fired.empty()) << "the removed type's edge must not stand for the new one";
    // Nor does the old node match the new type's items when the old subscription fires elsewhere.
    mp_r->NewItem("r2")->Connect(lp_y);
    EXPECT_TRUE(l_old.m_fired.empty());
    EXPECT_EQ(d.GetPathSubscriptionCount(), 2u);
}

TEST_F(PathTest, TypeRemovedDuringADeliveryFiresNoOtherSubscriptionThroughIt)
{
    // Two subscriptions y -> {z, r}, both Connected. The first to run removes z's type while the
    // walk of (y, z) still holds the other one in its copy.
    Recorder l_first;
    Recorder l_second;
    for (Recorder* lp_recorder : {&l_first, &l_second}) {
        PathNode* lp_root = new PathNode(&d, "y");
        new PathNode(lp_root, "z", Connected);
        new PathNode(lp_root, "r", Connected);
        d.AddPathEventHandler(lp_root, lp_recorder->Handler());
        lp_recorder->m_action = [this](Item*) {
            if (d.HasType("z")) {
                mp_z->Remove();
            }
        };
    }
    Item* lp_y = mp_y->NewItem("y1");
    lp_y->Connect(mp_r->NewItem("r1"));
    lp_y->Connect(mp_z->NewItem("z1"));
    EXPECT_EQ(l_first.m_fired.size() + l_second.m_fired.size(), 1u)
        << "the z item and its type are gone: the second subscription must not fire for it";
    EXPECT_EQ(d.GetPathSubscriptionCount(), 2u) << "both still fire through (y, r)";

    // A y with no z partner never matches a Connected z edge again.
    lp_y->Connect(mp_r->NewItem("r2"));
    EXPECT_EQ(l_first.m_fired.size() + l_second.m_fired.size(), 1u);
}

TEST_F(PathTest, SubscriptionThatCanNoLongerFireGoesWithTheType)
{
    // Root type removed: no root item can ever be found again.
    Recorder l_rooted;
    PathNode* lp_root = new PathNode(&d, "z");
    new PathNode(lp_root, "y", Connected);
    d.AddPathEventHandler(lp_root, l_rooted.Handler());
    // Only edge through the type: nothing can fire it again.
    Recorder l_leaf;
    PathNode* lp_leafRoot = new PathNode(&d, "x");
    new PathNode(lp_leafRoot, "z", Connected);
    d.AddPathEventHandler(lp_leafRoot, l_leaf.Handler());
    // Untouched by the removal.
    Recorder l_other;
    PathNode* lp_otherRoot = new PathNode(&d, "r");
    new PathNode(lp_otherRoot, "y", Connected);
    d.AddPathEventHandler(lp_otherRoot, l_other.Handler());
    EXPECT_EQ(d.GetPathSubscriptionCount(), 3u);

    mp_z->Remove();
    EXPECT_EQ(d.GetPathSubscriptionCount(), 1u);
    EXPECT_EQ(l_rooted.TrackedHandlerCount(), 0u) << "its handler was deleted with it";
    EXPECT_EQ(l_leaf.TrackedHandlerCount(), 0u);
    EXPECT_EQ(d.TrackedHandlerCount(), 1u) << "only the (r, y) store handler remains";
    Item* lp_y = mp_y->NewItem("y1");
    mp_r->NewItem("r1")->Connect(lp_y);
    EXPECT_EQ(l_other.m_fired, std::vector<std::string> {"r1"});
    EXPECT_TRUE(l_rooted.m_fired.empty());
}
