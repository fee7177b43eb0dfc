// Programming errors stop the program with an assertion that names Data.cpp and the expression.
#include "StoreFixture.h"

namespace {

class StoreDeathTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        mp_user = Valued("user");
        mp_status = Valued("status");
        mp_room = Valued("room");
        mp_flag = Null("flag");
        mp_user->RelateToType(mp_status, Many, One, false);
        mp_user->RelateToType(mp_room, Many, Many, false);
        mp_user->RelateToType(mp_flag, Many, One, false);
        mp_alice = mp_user->NewItem("alice");
    }
    Type* mp_user = nullptr;
    Type* mp_status = nullptr;
    Type* mp_room = nullptr;
    Type* mp_flag = nullptr;
    Item* mp_alice = nullptr;
};

} // namespace

TEST_F(StoreDeathTest, PreconditionsNameTheirExpression)
{
    struct Case
    {
        const char* mp_what;
        std::function<void()> m_call;
        const char* mp_pattern;
    };
    Item* lp_flag = mp_flag->NewItem();
    const Case l_cases[] = {
        {"duplicate type", [] { d.NewType("user", false, false, false); },
            "Data\\.cpp.*NewType.*`false'"},
        {"unknown type", [] { d.GetType("nope"); }, "Data\\.cpp.*GetType.*`false'"},
        {"value on null type", [this] { mp_flag->NewItem("x"); }, "Data\\.cpp.*NewItem.*`false'"},
        {"null item of valued type", [this] { mp_user->NewItem(); },
            "Data\\.cpp.*NewItem.*`false'"},
        {"relate twice", [this] { mp_user->RelateToType(mp_room, One, One, false); },
            "Data\\.cpp.*RelateToType.*`false'"},
        {"unrelated connect", [this] { mp_status->NewItem("s")->Connect(mp_room->NewItem("r")); },
            "Data\\.cpp.*GetRelation.*`false'"},
        {"HasItem to Many", [this] { mp_alice->HasItem("room"); },
            "Data\\.cpp.*HasItem.*`l_relation\\.m_typeTo == One'"},
        {"GetItem to Many", [this] { mp_alice->GetItem("room"); }, "Data\\.cpp.*GetItem.*`false'"},
        {"NewItem of valued", [this] { mp_alice->NewItem("status"); },
            "Data\\.cpp.*NewItem.*`false'"},
        {"number of null item", [lp_flag] { lp_flag->AsInt(); },
            "Data\\.cpp.*AsInt.*`! mp_type->IsNull\\(\\)'"},
        {"not a number", [this] { mp_alice->AsInt(); }, "Data\\.cpp.*AsInt.*`l_result'"},
        {"set of two to handle",
            [this] {
                ItemPtr l_item = ItemSet {mp_alice, mp_user->NewItem("bob")};
                (void)l_item;
            },
            "Data\\.cpp.*`size\\(\\) == 1'"},
        {"two found",
            [this] {
                Item* lp_room = mp_room->NewItem("lobby");
                mp_alice->Connect(lp_room);
                mp_user->NewItem("bob")->Connect(lp_room);
                d.GetItem(ItemSet {lp_room}, "user");
            },
            "Data\\.cpp.*`l_items\\.size\\(\\) <= 1'"},
        {"unrelated pair handler",
            [this] { d.AddConnectionEventHandler(mp_status, mp_room, nullptr); },
            "Data\\.cpp.*AddConnectionEventHandler.*`false'"},
        {"root with parent",
            [] {
                PathNode* lp_root = new PathNode(&d, "user");
                d.AddPathEventHandler(new PathNode(lp_root, "room", Connected), nullptr);
            },
            "Data\\.cpp.*`ip_node->m_parentInfo\\.first == 0'"},
    };
    for (const Case& l_case : l_cases) {
        EXPECT_DEATH(l_case.m_call(), l_case.mp_pattern) << l_case.mp_what;
    }
}

TEST_F(StoreDeathTest, NewlyEdgesMayNotBeEvaluated)
{
    // Two firing edges, one of them "newly": when the other fires, the newly edge would have to
    // be evaluated.
    struct Owner : DataHandler
    {
        void OnFired(Item*) { }
    } l_owner;
    PathNode* lp_root = new PathNode(&d, "user");
    new PathNode(lp_root, "room", Connected);
    new PathNode(lp_root, "status", NewlyConnected);
    d.AddPathEventHandler(
        lp_root, l_owner.Track(new EventHandler<Owner, Item*>(&l_owner, &Owner::OnFired)));
    EXPECT_DEATH(mp_alice->Connect(mp_room->NewItem("lobby")),
        "Data\\.cpp.*`l_nodeInfo\\.second != NewlyConnected'");
}
