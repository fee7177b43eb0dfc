#pragma once

#include "store/Data.h"

#include <QDialog>
#include <string>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Ui {
class UserGroupsDialog;
}

// Edits one listed user's group memberships and creates new groups. Shown modeless; it closes
// when the user leaves the list, and ignores the ticks that arrive meanwhile.
class UserGroupsDialog : public QDialog, public DataHandler
{
    Q_OBJECT

public:
    UserGroupsDialog(const std::string& i_user, QWidget* ip_parent = nullptr);
    ~UserGroupsDialog() override;

    // A modeless dialog for the user that deletes itself when closed.
    static UserGroupsDialog* ShowFor(const std::string& i_user, QWidget* ip_parent);

    const std::string& GetUser() const { return m_user; }
    QListWidget* GetGroupList() const;
    QLineEdit* GetNewGroupEdit() const;
    QPushButton* GetNewGroupButton() const;

public slots:
    void OnGroupItemChanged(QListWidgetItem* ip_entry);
    void OnNewGroupButtonClicked();

private:
    void OnUserGroupAdded(Item* ip_group);
    void OnUserLeftList(Item* ip_user);
    void AddGroupEntry(const std::string& i_group, bool i_checked);

    Ui::UserGroupsDialog* mp_ui;
    std::string m_user;
    bool m_userLeft = false;
};
