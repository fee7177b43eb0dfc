/*
 * Keeps a tree of the users on the personal list in step with the store. Each row is tied to its
 * user through a "user_list_node" item whose value is the row's address and which is linked one to
 * one with the user item; FindUserRow follows that link back. Init builds rows for users already
 * on the list, then registers path handlers for three kinds of change: listed users going online
 * or offline, users joining or leaving the list, and group connections of listed users. Each
 * listed user is also handed to the server for tracking when a server exists.
 */
#include "ui/UserListForm.h"

#include "server/Server.h"
#include "store/Schema.h"
#include "ui/ActionSetToolBar.h"
#include "ui/SizeManager.h"
#include "ui/TextConversion.h"
#include "ui/UserMenuOptions.h"
#include "ui_UserListForm.h"

#include <QByteArray>
#include <QMenu>
#include <QStringList>
#include <list>

namespace {

const char* const OnlineText = "Online";

void TrackUser(const std::string& i_user)
{
    // Without a server the user still gets a row but is not tracked.
    if (gp_server != nullptr) {
        gp_server->TrackUser(i_user);
    }
}

} // namespace

UserListForm::UserListForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::UserListForm)
{
    mp_ui->setupUi(this);
    QTreeWidget* lp_list = mp_ui->userList;
    // Widths are in pixels; the groups column keeps its default width.
    lp_list->setColumnWidth(UserColumn, 200);
    lp_list->setColumnWidth(OnlineColumn, 100);
}

UserListForm::~UserListForm()
{
    RemoveDataHandlers();
    delete mp_ui;
}

QTreeWidget* UserListForm::GetUserList() const
{
    return mp_ui->userList;
}

void UserListForm::Init()
{
    // The node type and its one-to-one link to users must exist before AddUserRow makes any row.
    EnsureType("user_list_node", true, false);
    EnsureRelation("user_list_node", "user", One, One);

    for (Item* lp_user : g("user").Connected("in_user_list")) {
        AddUserRow(lp_user);
        TrackUser(lp_user->GetValue());
        UpdateUserGroupsDisplay(lp_user->GetValue());
    }
    // Sorting is turned on only after the initial rows are in; rows added later are placed by the
    // tree itself.
    mp_ui->userList->setSortingEnabled(true);
    mp_ui->userList->sortByColumn(UserColumn, Qt::AscendingOrder);

    using Handler = EventHandler<UserListForm, Item*>;
    // Each subscription names the edge to watch, the change that triggers it and the handler to
    // call.
    struct Subscription
    {
        const char* mp_edge;
        PathNodeRelation m_relation;
        void (UserListForm::*mp_method)(Item*);
    };
    const Subscription l_online[] = {
        {"is_online", NewlyConnected, &UserListForm::OnUserOnline},
        {"is_online", NewlyDisconnected, &UserListForm::OnUserOffline},
    };
    for (const Subscription& l_subscription : l_online) {
        PathNode* lp_root = new PathNode(&d, "user");
        new PathNode(lp_root, l_subscription.mp_edge, l_subscription.m_relation);
        // This branch limits the online and offline events to users that are also on the list.
        new PathNode(lp_root, "in_user_list", ConnectedSilent);
        d.AddPathEventHandler(lp_root, Track(new Handler(this, l_subscription.mp_method)));
    }
    const Subscription l_list[] = {
        {"in_user_list", NewlyConnected, &UserListForm::OnUserAddedToList},
        {"in_user_list", NewlyDisconnected, &UserListForm::OnUserRemovedFromList},
    };
    for (const Subscription& l_subscription : l_list) {
        PathNode* lp_root = new PathNode(&d, "user");
        // No extra branch here: the event fires for any user whose in_user_list edge appears or
        // disappears.
        new PathNode(lp_root, l_subscription.mp_edge, l_subscription.m_relation);
        d.AddPathEventHandler(lp_root, Track(new Handler(this, l_subscription.mp_method)));
    }
    const Subscription l_groups[] = {
        {"user_list_group", NewlyConnected, &UserListForm::OnUserGroupAdded},
        {"user_list_group", NewlyDisconnected, &UserListForm::OnUserGroupRemoved},
    };
    for (const Subscription& l_subscription : l_groups) {
        PathNode* lp_root = new PathNode(&d, "user");
        // The path runs user, in_user_list, user_list_group; the handlers read the item they
        // receive as the user.
        PathNode* lp_listed = new PathNode(lp_root, "in_user_list", ConnectedSilent);
        new PathNode(lp_listed, l_subscription.mp_edge, l_subscription.m_relation);
        d.AddPathEventHandler(lp_root, Track(new Handler(this, l_subscription.mp_method)));
    }

    // Without a size manager the column sizes are simply not registered.
    if (sizeManager != nullptr) {
        sizeManager->RegisterTreeWidget(QStringLiteral("user_list"), mp_ui->userList);
    }
}

void UserListForm::RegisterForToolBarSet(const QString& i_set)
{
    // Without an action bar nothing is registered.
    if (actionBar == nullptr) {
        return;
    }
    actionBar->RegisterWidget(mp_ui->userList, i_set);
    actionBar->AddWidgetColumnKey(mp_ui->userList, QStringLiteral("user"), UserColumn);
}

QTreeWidgetItem* UserListForm::FindUserRow(const std::string& i_user) const
{
    // Returns null before Init has made the node type, rather than creating types through the
    // lookup.
    if (!d.HasType("user_list_node") || !d.HasType("user")) {
        return nullptr;
    }
    ItemPtr l_user = d.GetType("user")->HasItem(i_user);
    // The node's value is the row address stored by AddUserRow, read back as a tree item.
    return l_user.HasItem("user_list_node").AsPointer<QTreeWidgetItem>();
}

void UserListForm::AddUserRow(Item* ip_user)
{
    // A user that already has a row is skipped, so the initial fill and a later add event cannot
    // make a second row.
    if (!ItemPtr(ip_user).HasItem("user_list_node").IsNull()) {
        return;
    }
    auto* lp_row = new QTreeWidgetItem();
    lp_row->setText(UserColumn, FromStoreText(ip_user->GetValue()));
    // The store's own bytes, for the menu: a Latin-1 name would not survive a round trip.
    const std::string& l_bytes = ip_user->GetValue();
    lp_row->setData(
        UserColumn, Qt::UserRole, QByteArray(l_bytes.data(), static_cast<int>(l_bytes.size())));
    mp_ui->userList->addTopLevelItem(lp_row);
    // The link is made once the row is in the tree; the node's value is the row's address.
    d.GetType("user_list_node")->GetItem(Value(lp_row))->Connect(ip_user);
}

void UserListForm::OnUserAddedToList(Item* ip_user)
{
    AddUserRow(ip_user);
    // A user who is already online when added gets the online text at once, since the online
    // handler fires only on a change.
    if (ip_user->IsConnected("is_online")) {
        OnUserOnline(ip_user);
    }
    TrackUser(ip_user->GetValue());
    UpdateUserGroupsDisplay(ip_user->GetValue());
}

void UserListForm::OnUserRemovedFromList(Item* ip_user)
{
    ItemPtr l_node = ItemPtr(ip_user).HasItem("user_list_node");
    if (l_node.IsNull()) {
        return;
    }
    // The row is deleted before its node is removed, so no later lookup returns the address of a
    // deleted row.
    delete l_node.AsPointer<QTreeWidgetItem>();
    l_node.Remove();
}

void UserListForm::OnUserOnline(Item* ip_user)
{
    QTreeWidgetItem* lp_row = FindUserRow(ip_user->GetValue());
    if (lp_row != nullptr) {
        lp_row->setText(OnlineColumn, QString::fromLatin1(OnlineText));
    }
}

void UserListForm::OnUserOffline(Item* ip_user)
{
    QTreeWidgetItem* lp_row = FindUserRow(ip_user->GetValue());
    if (lp_row != nullptr) {
        lp_row->setText(OnlineColumn, QString());
    }
}

void UserListForm::OnUserGroupAdded(Item* ip_user)
{
    UpdateUserGroupsDisplay(ip_user->GetValue());
}

void UserListForm::OnUserGroupRemoved(Item* ip_user)
{
    UpdateUserGroupsDisplay(ip_user->GetValue());
}

void UserListForm::UpdateUserGroupsDisplay(const std::string& i_user)
{
    QTreeWidgetItem* lp_row = FindUserRow(i_user);
    if (lp_row == nullptr) {
        return;
    }
    // Looked up with HasItem, so updating the display never creates a user or a listed item.
    ItemPtr l_listed = d.GetType("user")->HasItem(i_user).HasItem("in_user_list");
    QStringList l_names;
    // Group names are sorted and joined with ", "; a user in no group gets an empty cell.
    for (Item* lp_group : l_listed.GetItems("user_list_group").SortAlphabetic(true)) {
        l_names << FromStoreText(lp_group->GetValue());
    }
    lp_row->setText(GroupsColumn, l_names.join(QStringLiteral(", ")));
}

void UserListForm::OnUserListContextMenuRequested(const QPoint& i_position)
{
    QTreeWidget* lp_list = mp_ui->userList;
    QTreeWidgetItem* lp_row = lp_list->itemAt(i_position);
    if (lp_row == nullptr) {
        return;
    }
    // The menu gets the raw store bytes saved in the row, not the display text.
    const QByteArray l_user = lp_row->data(UserColumn, Qt::UserRole).toByteArray();
    QMenu l_menu;
    // The options object lives on the stack next to the menu; its actions run during exec.
    UserMenuOptions l_options(&l_menu, l_user.toStdString());
    l_menu.exec(lp_list->viewport()->mapToGlobal(i_position));
}
