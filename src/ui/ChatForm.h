#pragma once

#include <QString>
#include <QWidget>
#include <string>

class QLineEdit;
class QTextBrowser;

namespace Ui {
class ChatForm;
}

// The markup of one chat line, links already made: "[<font color="blue">user</font>] text".
QString ChatLineMarkup(const QString& i_user, const QString& i_text);
// The markup of one status line: "* <font color="green">message</font>".
QString StatusLineMarkup(const QString& i_message);

// One private conversation (a tab of the "Chat" page). Its "user" item is connected to the
// "user_chat_widget" item holding this form's address while the form lives.
class ChatForm : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* WidgetType = "user_chat_widget";

    // Creates the "user_chat_widget" type and its one-to-one relation to "user" when missing
    // (not saved). The "user" type must exist.
    static void CreateData();

    ChatForm(const std::string& i_user, QWidget* ip_parent = nullptr);
    // Removes the form's "user_chat_widget" item unless the tab's closing already did.
    ~ChatForm() override;

    // Shows a line the peer wrote; while the form is hidden, an event button leads to it.
    void AddChat(const std::string& i_chat);
    void Focus();

    const std::string& GetUser() const { return m_user; }
    QTextBrowser* GetChatView() const;
    QLineEdit* GetChatEdit() const;

public slots:
    void OnEnter();

private:
    void AddChatLine(const QString& i_user, const QString& i_text);

    Ui::ChatForm* mp_ui;
    std::string m_user;
};
