#pragma once

#include "store/Data.h"

#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class UserListForm;
}

// The "User List" page: the users on the personal list, whether each is online and the groups
// each belongs to. It follows the store; users are added and removed through the user menu.
class UserListForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    enum Column { UserColumn = 0, OnlineColumn = 1, GroupsColumn = 2 };

    explicit UserListForm(QWidget* ip_parent = nullptr);
    ~UserListForm() override;

    // Needs the server's user schema; called once the store has been loaded.
    void Init();
    // Registers the list for a tool bar set, with the selected row's user as the key "user".
    void RegisterForToolBarSet(const QString& i_set);
    void UpdateUserGroupsDisplay(const std::string& i_user);

    QTreeWidget* GetUserList() const;
    // The user's row, or null.
    QTreeWidgetItem* FindUserRow(const std::string& i_user) const;

public slots:
    void OnUserListContextMenuRequested(const QPoint& i_position);

private:
    void AddUserRow(Item* ip_user);
    void OnUserAddedToList(Item* ip_user);
    void OnUserRemovedFromList(Item* ip_user);
    void OnUserOnline(Item* ip_user);
    void OnUserOffline(Item* ip_user);
    void OnUserGroupAdded(Item* ip_user);
    void OnUserGroupRemoved(Item* ip_user);

    Ui::UserListForm* mp_ui;
};
