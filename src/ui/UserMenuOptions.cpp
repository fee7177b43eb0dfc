/*
 * Builds the per-user context menu and carries out the chosen action. Messaging, the groups dialog
 * and browsing go through three process-wide function slots that other code installs; adding and
 * removing the user act on the store directly. Whether "add" or the pair "set groups" and "remove"
 * appears depends on whether the user is on the list when the menu is built.
 */
#include "ui/UserMenuOptions.h"

#include "store/Data.h"
#include "ui/TextConversion.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

namespace {

// Function-local statics, made on first use and empty until the matching Set call.
UserMenuOptions::UserFunction& OpenChatFunction()
{
    static UserMenuOptions::UserFunction l_function;
    return l_function;
}

UserMenuOptions::UserFunction& ShowUserGroupsFunction()
{
    static UserMenuOptions::UserFunction l_function;
    return l_function;
}

UserMenuOptions::UserFunction& BrowseUserFunction()
{
    static UserMenuOptions::UserFunction l_function;
    return l_function;
}

void Call(const UserMenuOptions::UserFunction& i_function, const std::string& i_user)
{
    // An empty function is skipped, so an unset operation does nothing.
    if (i_function) {
        i_function(i_user);
    }
}

ItemPtr UserItem(const std::string& i_user)
{
    // A lookup only: an unknown user gives a null pointer and is not created.
    return d.GetType("user")->HasItem(i_user);
}

} // namespace

UserMenuOptions::UserMenuOptions(QMenu* ip_menu, const std::string& i_user, QObject* ip_parent)
    : QObject(ip_parent)
    , m_user(i_user)
{
    // The icons come from the compiled resources, so these are registered before the first QIcon
    // is made.
    InitUiResources();
    const QVariant l_data(FromStoreText(m_user));
    auto l_add
        = [&](const char* ip_icon, const QString& i_text, void (UserMenuOptions::*ip_slot)()) {
              QAction* lp_action
                  = ip_menu->addAction(QIcon(QString::fromLatin1(ip_icon)), i_text, this, ip_slot);
              // Every action carries the user's display name as its data.
              lp_action->setData(l_data);
          };
    l_add(":/icons/chat_icon", tr("Message user"), &UserMenuOptions::OnMessageUser);
    const ItemPtr l_user = UserItem(m_user);
    if (!l_user.IsNull() && l_user.IsConnected("in_user_list")) {
        l_add(":/icons/users_icon", tr("Set user's groups"), &UserMenuOptions::OnSetUserGroups);
        l_add(":/icons/remove_user_icon", tr("Remove user from list"),
            &UserMenuOptions::OnRemoveUser);
    } else {
        l_add(":/icons/add_user_icon", tr("Add user to list"), &UserMenuOptions::OnAddUser);
    }
    l_add(":/icons/browse_icon", tr("Browse user's files"), &UserMenuOptions::OnBrowseUser);
}

void UserMenuOptions::SetOpenChatFunction(UserFunction i_function)
{
    OpenChatFunction() = std::move(i_function);
}

void UserMenuOptions::SetShowUserGroupsFunction(UserFunction i_function)
{
    ShowUserGroupsFunction() = std::move(i_function);
}

void UserMenuOptions::SetBrowseUserFunction(UserFunction i_function)
{
    BrowseUserFunction() = std::move(i_function);
}

void UserMenuOptions::OnMessageUser()
{
    Call(OpenChatFunction(), m_user);
}

void UserMenuOptions::OnSetUserGroups()
{
    Call(ShowUserGroupsFunction(), m_user);
}

void UserMenuOptions::OnAddUser()
{
    // Uses GetItem, unlike the lookup-only UserItem, and is checked for null before use.
    ItemPtr l_user = d.GetType("user")->GetItem(m_user);
    if (l_user.IsNull()) {
        return;
    }
    // A new in_user_list item puts the user on the list; the groups dialog is then opened for
    // them.
    l_user.NewItem("in_user_list");
    Call(ShowUserGroupsFunction(), m_user);
}

void UserMenuOptions::OnRemoveUser()
{
    ItemPtr l_user = UserItem(m_user);
    if (!l_user.IsNull()) {
        // A user not in the store is left alone; otherwise the in_user_list edge is dropped.
        l_user.Disconnect("in_user_list");
    }
}

void UserMenuOptions::OnBrowseUser()
{
    Call(BrowseUserFunction(), m_user);
}
