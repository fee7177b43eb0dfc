/*
 * Checks the context menu built for one user: which actions it shows depending on whether the user
 * is on the list, the name each action carries, and what triggering them does. SetUp builds the
 * user schema, with each user related one-to-one to an in_user_list item. It also installs static
 * callbacks that record into m_calls, so tests compare the recorded strings in order. The
 * callbacks capture this, so TearDown resets them to null before the fixture goes away.
 */
#include "BarsTestSupport.h"

#include "ui/UserMenuOptions.h"

#include <QAction>
#include <QMenu>
#include <vector>

namespace {

class UserMenuOptionsTest : public BarsTest
{
protected:
    void SetUp() override
    {
        BarsTest::SetUp();
        // The user schema the server connection creates.
        d.NewType("user", true, false, true);
        d.NewType("in_user_list", false, true, true);
        d.GetType("user")->RelateToType(d.GetType("in_user_list"), One, One, false);
        UserMenuOptions::SetOpenChatFunction(
            [this](const std::string& i_user) { m_calls.push_back("chat " + i_user); });
        UserMenuOptions::SetShowUserGroupsFunction(
            [this](const std::string& i_user) { m_calls.push_back("groups " + i_user); });
        UserMenuOptions::SetBrowseUserFunction(
            [this](const std::string& i_user) { m_calls.push_back("browse " + i_user); });
    }
    // The static functions outlive the fixture, and lambdas left set here would point to a
    // destroyed m_calls in the next test.
    void TearDown() override
    {
        UserMenuOptions::SetOpenChatFunction(nullptr);
        UserMenuOptions::SetShowUserGroupsFunction(nullptr);
        UserMenuOptions::SetBrowseUserFunction(nullptr);
        BarsTest::TearDown();
    }

    static QStringList Texts(const QMenu& i_menu)
    {
        QStringList l_texts;
        for (QAction* lp_action : i_menu.actions()) {
            l_texts << lp_action->text();
        }
        return l_texts;
    }

    // Returns the first action with that exact text, or null when none matches.
    static QAction* Action(const QMenu& i_menu, const QString& i_text)
    {
        for (QAction* lp_action : i_menu.actions()) {
            if (lp_action->text() == i_text) {
                return lp_action;
            }
        }
        return nullptr;
    }

    // One entry per callback call, formatted as "<kind> <user>", in call order.
    std::vector<std::string> m_calls;
};

TEST_F(UserMenuOptionsTest, AUserNotOnTheListCanBeAdded)
{
    d.GetType("user")->GetItem("alice");
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, "alice");
    EXPECT_EQ(Texts(l_menu),
        (QStringList {QStringLiteral("Message user"), QStringLiteral("Add user to list"),
            QStringLiteral("Browse user's files")}));
    for (QAction* lp_action : l_menu.actions()) {
        EXPECT_EQ(lp_action->data().toString(), QStringLiteral("alice"));
        EXPECT_FALSE(lp_action->icon().pixmap(16, 16).isNull());
    }

    // Adding does two things: it links the user to the list and opens the groups callback for that
    // same user.
    Action(l_menu, QStringLiteral("Add user to list"))->trigger();
    EXPECT_TRUE(d.GetType("user")->HasItem("alice").IsConnected("in_user_list"));
    EXPECT_EQ(m_calls, std::vector<std::string> {"groups alice"});
}

TEST_F(UserMenuOptionsTest, AListedUserHasGroupsAndRemoval)
{
    ItemPtr l_user = d.GetType("user")->GetItem("bob");
    l_user.NewItem("in_user_list");
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, "bob");
    EXPECT_EQ(Texts(l_menu),
        (QStringList {QStringLiteral("Message user"), QStringLiteral("Set user's groups"),
            QStringLiteral("Remove user from list"), QStringLiteral("Browse user's files")}));

    // The three callbacks fire in trigger order. Removal is triggered last so the earlier actions
    // run while bob is still listed.
    Action(l_menu, QStringLiteral("Message user"))->trigger();
    Action(l_menu, QStringLiteral("Set user's groups"))->trigger();
    Action(l_menu, QStringLiteral("Browse user's files"))->trigger();
    EXPECT_EQ(m_calls, (std::vector<std::string> {"chat bob", "groups bob", "browse bob"}));
    Action(l_menu, QStringLiteral("Remove user from list"))->trigger();
    EXPECT_FALSE(l_user.IsConnected("in_user_list"));
}

// The name is not created beforehand. The action data must decode from UTF-8 to the same text, and
// adding creates the user item under the original bytes.
TEST_F(UserMenuOptionsTest, UserNamesPassAsUtf8)
{
    const std::string l_name = "Дмитрий_東京";
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, l_name);
    EXPECT_EQ(l_menu.actions().front()->data().toString(), QString::fromUtf8("Дмитрий_東京"));
    // A user the store does not know yet is made when added.
    Action(l_menu, QStringLiteral("Add user to list"))->trigger();
    EXPECT_TRUE(d.GetType("user")->HasItem(l_name).IsConnected("in_user_list"));
    Action(l_menu, QStringLiteral("Message user"))->trigger();
    EXPECT_EQ(m_calls.back(), "chat " + l_name);
}

// With no chat or browse function set, triggering those actions records nothing and does not fail.
TEST_F(UserMenuOptionsTest, UnsetOperationsDoNothing)
{
    UserMenuOptions::SetOpenChatFunction(nullptr);
    UserMenuOptions::SetBrowseUserFunction(nullptr);
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, "carol");
    Action(l_menu, QStringLiteral("Message user"))->trigger();
    Action(l_menu, QStringLiteral("Browse user's files"))->trigger();
    EXPECT_TRUE(m_calls.empty());
}

} // namespace
