/*
 * Keeps one ChatForm per peer in the tab widget and uses the store as its index: the peer's "user"
 * item connects to a "user_chat_widget" item whose value is the form's address. GetChatForm
 * follows that link, but it accepts the address only if it is in m_forms, the set of live forms
 * this object made. OnFormDestroyed keeps that set current. OpenChatForm and incoming private
 * chats both go through GetChatForm, so a form and its tab appear on first use. Closing a tab
 * removes the store record first, then the tab and the form.
 */
#include "ui/ChatTabs.h"

#include "store/Data.h"
#include "ui/ChatForm.h"
#include "ui/FocusWidget.h"
#include "ui/NamedTab.h"
#include "ui/TextConversion.h"
#include "ui/UserMenuOptions.h"

#include <QLineEdit>
#include <QTabWidget>

ChatTabs::ChatTabs(QTabWidget* ip_tabs, QObject* ip_parent)
    : QObject(ip_parent)
    , mp_tabs(ip_tabs)
{
    // The type must exist before any GetChatForm call reaches GetType(ChatForm::WidgetType).
    ChatForm::CreateData();
    connect(mp_tabs, &QTabWidget::tabCloseRequested, this, &ChatTabs::OnChatTabClosed);
    // The lambda captures this, so the destructor resets it to nullptr to keep the menu from
    // calling a deleted object.
    UserMenuOptions::SetOpenChatFunction(
        [this](const std::string& i_user) { OpenChatForm(i_user); });
}

ChatTabs::~ChatTabs()
{
    UserMenuOptions::SetOpenChatFunction(nullptr);
}

ChatForm* ChatTabs::GetChatForm(const std::string& i_user)
{
    Item* lp_user = d.GetType("user")->GetItem(i_user);
    ItemPtr l_widget = ItemPtr(lp_user).HasItem(ChatForm::WidgetType);
    if (!l_widget.IsNull()) {
        // The stored value is only an address, so it is used only after m_forms shows that it
        // names a live form made by this object.
        ChatForm* lp_form = l_widget.AsPointer<ChatForm>();
        if (m_forms.count(lp_form) != 0) {
            return lp_form;
        }
        // Not a form of this window: a stale record, not to be followed.
        l_widget.Remove();
    }
    auto* lp_form = new ChatForm(i_user);
    m_forms.insert(lp_form);
    // Connecting to destroyed removes the form from m_forms however it ends, whether the tab
    // closes or it is deleted elsewhere.
    connect(lp_form, &QObject::destroyed, this, &ChatTabs::OnFormDestroyed);
    AddNamedTab(mp_tabs, lp_form, FromStoreText(i_user));
    lp_user->Connect(d.GetType(ChatForm::WidgetType)->GetItem(Value(lp_form)));
    return lp_form;
}

ChatForm* ChatTabs::OpenChatForm(const std::string& i_user)
{
    ChatForm* lp_form = GetChatForm(i_user);
    // Focusing the input line together with its parents brings the tab, and the page holding it,
    // to the front.
    FocusWidgetAndParents(lp_form->GetChatEdit());
    return lp_form;
}

void ChatTabs::OnPrivateChat(
    const std::string& i_user, const std::string& i_chat, time_t /*i_time*/, bool /*i_spontaneous*/)
{
    GetChatForm(i_user)->AddChat(i_chat);
}

void ChatTabs::OnChatTabClosed(int i_tabIndex)
{
    // qobject_cast gives nullptr when the tab does not hold a ChatForm; in that case the name is
    // taken from the tab's tooltip instead.
    auto* lp_form = qobject_cast<ChatForm*>(mp_tabs->widget(i_tabIndex));
    // The form's own name: the tab text need not give back the store's bytes.
    const std::string l_user
        = lp_form != nullptr ? lp_form->GetUser() : ToStoreText(mp_tabs->tabToolTip(i_tabIndex));
    ItemPtr l_userItem = d.GetType("user")->HasItem(l_user);
    ItemPtr l_widget = l_userItem.HasItem(ChatForm::WidgetType);
    if (l_widget.IsNull()) {
        return;
    }
    auto* lp_recorded = l_widget.AsPointer<ChatForm>();
    // Removed here, once; the form's destructor finds it gone.
    l_widget.Remove();
    // A record that points at no live form of this object is only removed, and its tab is left in
    // place.
    if (m_forms.count(lp_recorded) != 0) {
        const int l_index = mp_tabs->indexOf(lp_recorded);
        if (l_index >= 0) {
            mp_tabs->removeTab(l_index);
        }
        // The deletion is deferred to the event loop because this runs inside the tab widget's
        // tabCloseRequested signal.
        lp_recorded->deleteLater();
    }
}

void ChatTabs::OnFormDestroyed(QObject* ip_form)
{
    // By the time destroyed is emitted, the ChatForm part of the object is already gone, so the
    // pointer is used only as a key and never dereferenced.
    m_forms.erase(ip_form);
}
