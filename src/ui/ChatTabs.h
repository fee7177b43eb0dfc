#pragma once

#include <QObject>
#include <ctime>
#include <set>
#include <string>

class ChatForm;
class QTabWidget;

// The main window's private chat tabs (the "Chat" page): one ChatForm per peer, found through
// the peer's "user" item and its "user_chat_widget" item, whose value is the form's address.
//
// Wiring, in the main window's start-up after Server::CreateData (step 11, then step 12):
//     mp_chatTabs = new ChatTabs(mp_ui->chatTabControl, this);
//     connect(gp_server, &Server::PrivateChat, mp_chatTabs, &ChatTabs::OnPrivateChat);
// The constructor itself connects the tab widget's tabCloseRequested(int) to OnChatTabClosed
// (do not connect it again) and makes the user menu's "Message user" call OpenChatForm.
// No store connection fires a handler of this class.
class ChatTabs : public QObject
{
    Q_OBJECT

public:
    // Creates the "user_chat_widget" type and its relation to "user" when missing (not saved).
    explicit ChatTabs(QTabWidget* ip_tabs, QObject* ip_parent = nullptr);
    ~ChatTabs() override;

    // The user's form, made with its tab (labelled with the user name) when there is none.
    ChatForm* GetChatForm(const std::string& i_user);
    // The user's form, brought to the front with keyboard focus in its input line.
    ChatForm* OpenChatForm(const std::string& i_user);

    QTabWidget* GetTabWidget() const { return mp_tabs; }

public slots:
    // Server::PrivateChat: the line goes to the sender's form; time and flag are not used.
    void OnPrivateChat(
        const std::string& i_user, const std::string& i_chat, time_t i_time, bool i_spontaneous);
    // The tab widget's tabCloseRequested(int): the form goes and its store record with it.
    void OnChatTabClosed(int i_tabIndex);

private slots:
    void OnFormDestroyed(QObject* ip_form);

private:
    QTabWidget* mp_tabs;
    // The forms this object made and that still live: an address read from the store is
    // trusted only when it is one of them.
    std::set<QObject*> m_forms;
};
