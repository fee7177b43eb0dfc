// The user list page and the user groups dialog, on the server connection's user schema with
// online states reported by the stand-in server.
#include "TransferViewsTestSupport.h"

#include "ui/UserGroupsDialog.h"
#include "ui/UserMenuOptions.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace {

// Fixture helpers that drive the user list the way the user menu and group dialog do, so each test
// sets up its state through the same calls the UI makes.
class UserListFormTest : public TransferViewsTest
{
protected:
    // GetItem is also called for users that have never been seen. In UserMenuOptionsTest, a bare
    // GetItem call is enough to set a user up.
    static Item* UserItem(const std::string& i_name) { return d.GetType("user")->GetItem(i_name); }

    // Through the user menu, as the user does it.
    static void AddToList(const std::string& i_name)
    {
        // The menu only hosts the options' actions. The handler is called directly, so nothing is
        // shown or triggered, and the menu is dropped when the helper returns.
        QMenu l_menu;
        UserMenuOptions(&l_menu, i_name).OnAddUser();
    }
    static void RemoveFromList(const std::string& i_name)
    {
        QMenu l_menu;
        UserMenuOptions(&l_menu, i_name).OnRemoveUser();
    }

    // Calling this alone is enough to make a group exist. DialogListsGroupsWithTheUsersTicked
    // creates "chess" this way, and the dialog then counts two groups.
    static Item* Group(const char* ip_name)
    {
        return d.GetType("user_list_group")->GetItem(ip_name);
    }
    static void Join(const std::string& i_name, const char* ip_group)
    {
        // Every test puts the user on the list first (AddToList or NewItem), so the user's
        // in_user_list item exists for HasItem to return and connect to the group.
        ItemPtr(UserItem(i_name)).HasItem("in_user_list").Connect(Group(ip_group));
    }

    // Returns null unless exactly one row matches the text exactly. A duplicated group name
    // therefore reads as missing, and the tests ASSERT on the result before using it.
    static QListWidgetItem* Entry(UserGroupsDialog& io_dialog, const QString& i_group)
    {
        const QList<QListWidgetItem*> l_found
            = io_dialog.GetGroupList()->findItems(i_group, Qt::MatchExactly);
        return l_found.size() == 1 ? l_found.front() : nullptr;
    }

    // Lists the rows in their order in the widget, so comparing with a QStringList checks both
    // content and order.
    static QStringList EntryTexts(UserGroupsDialog& io_dialog)
    {
        QStringList l_texts;
        for (int l_row = 0; l_row < io_dialog.GetGroupList()->count(); ++l_row) {
            l_texts << io_dialog.GetGroupList()->item(l_row)->text();
        }
        return l_texts;
    }
};

} // namespace

TEST_F(UserListFormTest, ListHasItsColumns)
{
    UserListForm* lp_form = MakeUserListForm();
    QTreeWidget* lp_list = lp_form->GetUserList();
    EXPECT_EQ(lp_list->objectName(), QStringLiteral("userList"));
    ASSERT_EQ(lp_list->columnCount(), 3);
    EXPECT_EQ(lp_list->headerItem()->text(0), QStringLiteral("User"));
    EXPECT_EQ(lp_list->headerItem()->text(1), QStringLiteral("Online Status"));
    EXPECT_EQ(lp_list->headerItem()->text(2), QStringLiteral("Groups"));
    EXPECT_EQ(lp_list->columnWidth(0), 200);
    EXPECT_EQ(lp_list->columnWidth(1), 100);
    EXPECT_EQ(lp_list->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_TRUE(lp_list->isSortingEnabled());
}

// The groups are joined as "work" then "chess" before the form exists. The form reads the existing
// links when it is built and shows them sorted by name, giving "chess, work".
TEST_F(UserListFormTest, UsersListedBeforeStartShowTheirGroupsAndAreTracked)
{
    UserItem("dave")->NewItem("in_user_list");
    Join("dave", "work");
    Join("dave", "chess");
    UserListForm* lp_form = MakeUserListForm();
    QTreeWidgetItem* lp_row = lp_form->FindUserRow("dave");
    ASSERT_NE(lp_row, nullptr);
    EXPECT_EQ(lp_row->text(UserListForm::UserColumn), QStringLiteral("dave"));
    EXPECT_EQ(lp_row->text(UserListForm::GroupsColumn), QStringLiteral("chess, work"));
    // The server is asked to report the user's status.
    MemStream l_track = ServerMessage(5u);
    std::string l_name;
    Read(l_track, l_name);
    EXPECT_EQ(l_name, "dave");
}

// bob's status is known before he is listed, so his row starts as "Online". carol has no status
// yet, and her column is an empty string rather than an offline text.
TEST_F(UserListFormTest, UserAddedWhileOnlineIsOnlineAtOnce)
{
    UserListForm* lp_form = MakeUserListForm();
    SetOnline("bob");
    AddToList("bob");
    AddToList("carol");
    QTreeWidgetItem* lp_bob = lp_form->FindUserRow("bob");
    QTreeWidgetItem* lp_carol = lp_form->FindUserRow("carol");
    ASSERT_NE(lp_bob, nullptr);
    ASSERT_NE(lp_carol, nullptr);
    EXPECT_EQ(lp_bob->text(UserListForm::OnlineColumn), QStringLiteral("Online"));
    EXPECT_EQ(lp_carol->text(UserListForm::OnlineColumn), QString());

    SetOnline("carol");
    EXPECT_EQ(lp_carol->text(UserListForm::OnlineColumn), QStringLiteral("Online"));
    SetOnline("bob", false);
    EXPECT_EQ(lp_bob->text(UserListForm::OnlineColumn), QString());
    // Someone not on the list gets no row.
    SetOnline("erin");
    EXPECT_EQ(lp_form->GetUserList()->topLevelItemCount(), 2);
}

// Joining "b" before "a" still shows "a, b", because the column sorts the names rather than
// keeping the join order. Dropping the link to "a" rebuilds the text as "b".
TEST_F(UserListFormTest, GroupsAreShownSorted)
{
    UserListForm* lp_form = MakeUserListForm();
    AddToList("bob");
    Join("bob", "b");
    Join("bob", "a");
    QTreeWidgetItem* lp_row = lp_form->FindUserRow("bob");
    ASSERT_NE(lp_row, nullptr);
    EXPECT_EQ(lp_row->text(UserListForm::GroupsColumn), QStringLiteral("a, b"));
    ItemPtr(UserItem("bob")).HasItem("in_user_list").Disconnect(Group("a"));
    EXPECT_EQ(lp_row->text(UserListForm::GroupsColumn), QStringLiteral("b"));
}

TEST_F(UserListFormTest, RemovingAUserKeepsTheGroups)
{
    UserListForm* lp_form = MakeUserListForm();
    AddToList("bob");
    Join("bob", "friends");
    ASSERT_NE(lp_form->FindUserRow("bob"), nullptr);

    RemoveFromList("bob");
    // The count of user_list_node items is checked only after this purge. Removing the user from
    // the list also drops the row, while the "friends" group item survives.
    d.RemoveDisconnectedItems();
    EXPECT_EQ(lp_form->FindUserRow("bob"), nullptr);
    EXPECT_EQ(lp_form->GetUserList()->topLevelItemCount(), 0);
    EXPECT_EQ(Count("user_list_node"), 0u);
    EXPECT_FALSE(d.GetType("user_list_group")->HasItem("friends").IsNull());

    // Still there for another user.
    AddToList("carol");
    // carol never joined "friends", yet her dialog lists it unticked. This shows groups are shared
    // across users and outlive their members.
    UserGroupsDialog l_dialog("carol");
    EXPECT_EQ(EntryTexts(l_dialog), QStringList({"friends"}));
    EXPECT_EQ(Entry(l_dialog, QStringLiteral("friends"))->checkState(), Qt::Unchecked);
}

TEST_F(UserListFormTest, DialogListsGroupsWithTheUsersTicked)
{
    AddToList("bob");
    Join("bob", "work");
    Group("chess");
    UserGroupsDialog l_dialog("bob");
    EXPECT_EQ(l_dialog.windowTitle(), QStringLiteral("User Groups for [bob]"));
    EXPECT_EQ(l_dialog.GetNewGroupButton()->text(), QStringLiteral("Create New Group"));
    ASSERT_EQ(l_dialog.GetGroupList()->count(), 2);
    EXPECT_EQ(Entry(l_dialog, QStringLiteral("work"))->checkState(), Qt::Checked);
    EXPECT_EQ(Entry(l_dialog, QStringLiteral("chess"))->checkState(), Qt::Unchecked);
    EXPECT_TRUE(Entry(l_dialog, QStringLiteral("chess"))->flags() & Qt::ItemIsUserCheckable);
}

TEST_F(UserListFormTest, GroupNamesAreTrimmedAndBlankOnesCreateNothing)
{
    AddToList("bob");
    UserGroupsDialog l_dialog("bob");
    UserGroupsDialog l_other("carol");
    struct Case
    {
        const char* mp_typed;
        std::size_t m_groups;
    };
    // The cases run in order against one store, so each expected count is cumulative. Blank or
    // empty input makes nothing (0). "  pals " is trimmed and creates "pals" (1). A second "pals"
    // is a duplicate and stays at 1. A tab trims to blank and stays at 1.
    const Case l_cases[] = {{"   ", 0}, {"", 0}, {"  pals ", 1}, {"pals", 1}, {"\t", 1}};
    for (const Case& l_case : l_cases) {
        SCOPED_TRACE(l_case.mp_typed);
        l_dialog.GetNewGroupEdit()->setText(QString::fromLatin1(l_case.mp_typed));
        QTest::mouseClick(l_dialog.GetNewGroupButton(), Qt::LeftButton);
        // The edit is cleared after every click, including the clicks that create nothing.
        EXPECT_EQ(l_dialog.GetNewGroupEdit()->text(), QString());
        EXPECT_EQ(Count("user_list_group"), l_case.m_groups);
    }
    EXPECT_FALSE(d.GetType("user_list_group")->HasItem("pals").IsNull());
    // Every open dialog offers the new group, unticked.
    EXPECT_EQ(EntryTexts(l_dialog), QStringList({"pals"}));
    // carol is not on the list, yet her open dialog still picks up the new group. All open dialogs
    // refresh when a group is added.
    EXPECT_EQ(EntryTexts(l_other), QStringList({"pals"}));
    EXPECT_EQ(Entry(l_dialog, QStringLiteral("pals"))->checkState(), Qt::Unchecked);
}

TEST_F(UserListFormTest, TickingAGroupUpdatesTheRowAtOnce)
{
    UserListForm* lp_form = MakeUserListForm();
    AddToList("bob");
    Group("b");
    Group("a");
    UserGroupsDialog l_dialog("bob");
    QTreeWidgetItem* lp_row = lp_form->FindUserRow("bob");
    ASSERT_NE(lp_row, nullptr);

    // Ticking or unticking connects or disconnects straight away. The row text follows each
    // change, including re-sorting to "a, b" when "a" is ticked after "b".
    Entry(l_dialog, QStringLiteral("b"))->setCheckState(Qt::Checked);
    EXPECT_EQ(lp_row->text(UserListForm::GroupsColumn), QStringLiteral("b"));
    Entry(l_dialog, QStringLiteral("a"))->setCheckState(Qt::Checked);
    EXPECT_EQ(lp_row->text(UserListForm::GroupsColumn), QStringLiteral("a, b"));
    Entry(l_dialog, QStringLiteral("b"))->setCheckState(Qt::Unchecked);
    EXPECT_EQ(lp_row->text(UserListForm::GroupsColumn), QStringLiteral("a"));
    EXPECT_FALSE(ItemPtr(UserItem("bob")).HasItem("in_user_list").IsConnected(Group("b")));
}

TEST_F(UserListFormTest, GroupsDialogClosesWhenItsUserLeavesTheList)
{
    UserListForm* lp_form = MakeUserListForm();
    AddToList("bob");
    Group("pals");
    // The QPointer becomes null once the dialog is deleted. That lets the test tell hiding apart
    // from deletion.
    QPointer<UserGroupsDialog> lp_dialog = UserGroupsDialog::ShowFor("bob", mp_window.get());
    ASSERT_TRUE(lp_dialog);
    EXPECT_TRUE(lp_dialog->isVisible());
    QListWidgetItem* lp_entry = Entry(*lp_dialog, QStringLiteral("pals"));
    ASSERT_NE(lp_entry, nullptr);

    RemoveFromList("bob");
    // Leaving the list only hides the dialog and schedules deletion. The pointer and lp_entry stay
    // valid until deferred deletes are processed.
    ASSERT_TRUE(lp_dialog);
    EXPECT_FALSE(lp_dialog->isVisible());
    // A tick arriving now must not put the user back on the list.
    lp_entry->setCheckState(Qt::Checked);
    EXPECT_FALSE(ItemPtr(UserItem("bob")).IsConnected("in_user_list"));
    // Partners may return null when no link was ever made, so either null or an empty set counts
    // as no members.
    EXPECT_TRUE(Group("pals")->Partners(d.GetType("in_user_list")) == nullptr
        || Group("pals")->Partners(d.GetType("in_user_list"))->empty());
    EXPECT_EQ(lp_form->FindUserRow("bob"), nullptr);

    // Processing deferred deletes is what finally destroys the dialog, which clears the QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(lp_dialog);
}

TEST_F(UserListFormTest, ListGivesTheSelectedUserToTheToolBar)
{
    mp_actionBar->AddSetAction("user", "message_user", "Message User", ":/icons/chat_icon", true);
    UserListForm* lp_form = MakeUserListForm();
    lp_form->RegisterForToolBarSet(QStringLiteral("user"));
    AddToList("bob");
    AddToList("carol");
    QSignalSpy l_triggered(mp_actionBar.get(), &ActionSetToolBar::ActionTriggered);
    // The selection is cleared first so that carol is the only selected row when the button is
    // pressed.
    lp_form->GetUserList()->clearSelection();
    lp_form->FindUserRow("carol")->setSelected(true);

    PressToolBarButton(lp_form->GetUserList(), QStringLiteral("Message User"));
    ASSERT_EQ(l_triggered.count(), 1);
    // The signal's first argument carries the action id. The bar's key for the "user" set is the
    // selected row's user name.
    EXPECT_EQ(l_triggered.front().front().value<std::string>(), "message_user");
    EXPECT_EQ(mp_actionBar->GetKey(QStringLiteral("user")), QStringLiteral("carol"));
}
