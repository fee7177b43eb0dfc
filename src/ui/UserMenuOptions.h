#pragma once

#include <QObject>
#include <functional>
#include <string>

class QMenu;

// Fills a context menu with the standard actions on one user. Made as a local object next to a
// local QMenu; both go when the menu closes.
class UserMenuOptions : public QObject
{
    Q_OBJECT

public:
    using UserFunction = std::function<void(const std::string& i_user)>;

    UserMenuOptions(QMenu* ip_menu, const std::string& i_user, QObject* ip_parent = nullptr);

    // The operations the menu reaches in other parts of the program (the chat tabs, the user
    // groups dialog, the peer messenger), installed by whoever owns them; unset ones do nothing.
    static void SetOpenChatFunction(UserFunction i_function);
    static void SetShowUserGroupsFunction(UserFunction i_function);
    static void SetBrowseUserFunction(UserFunction i_function);

public slots:
    void OnMessageUser();
    void OnSetUserGroups();
    void OnAddUser();
    void OnRemoveUser();
    void OnBrowseUser();

private:
    std::string m_user;
};
