/*
 * Builds the page for one private conversation and links it to the store. The constructor makes
 * sure the "user_chat_widget" type exists, then connects the peer's "user" item to an item whose
 * value is this form's address. The destructor removes that item if it is still there. Lines from
 * the peer arrive through AddChat and the local user's own lines through OnEnter, and both are
 * rendered by ChatLineMarkup. When the form is hidden, an incoming line also adds an event button
 * that leads back to the input line.
 */
#include "ui/ChatForm.h"

#include "server/Server.h"
#include "store/Data.h"
#include "store/Schema.h"
#include "store/Settings.h"
#include "stream/Utils.h"
#include "ui/EventToolBar.h"
#include "ui/FocusWidget.h"
#include "ui/TextConversion.h"
#include "ui/UiResources.h"
#include "ui_ChatForm.h"

QString ChatLineMarkup(const QString& i_user, const QString& i_text)
{
    // The user name and the text are escaped separately, before the fixed markup is added around
    // them and the whole line is passed to ConvertLinks.
    return ConvertLinks(QStringLiteral("[<font color=\"blue\">") + EscapeHTML(i_user)
        + QStringLiteral("</font>] ") + EscapeHTML(i_text));
}

QString StatusLineMarkup(const QString& i_message)
{
    return ConvertLinks(QStringLiteral("* <font color=\"green\">") + EscapeHTML(i_message)
        + QStringLiteral("</font>"));
}

void ChatForm::CreateData()
{
    EnsureType(WidgetType, true, false, true);
    EnsureRelation("user", WidgetType, One, One);
}

ChatForm::ChatForm(const std::string& i_user, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::ChatForm)
    , m_user(i_user)
{
    InitUiResources();
    mp_ui->setupUi(this);
    // The page takes focus through its input line.
    setFocusProxy(mp_ui->chatEdit);
    // This must run before the next line, because GetType(WidgetType) there expects the type to
    // exist already.
    CreateData();
    // The widget item is keyed by this form's address, which is the same key that ChatTabs and the
    // destructor use to find it again.
    d.GetType("user")->GetItem(m_user)->Connect(d.GetType(WidgetType)->GetItem(Value(this)));
}

ChatForm::~ChatForm()
{
    // Only when still there: closing the tab removes it first, and it must go exactly once.
    if (d.HasType(WidgetType)) {
        // The lookup uses the same address key the constructor used.
        ItemPtr l_item = d.GetType(WidgetType)->HasItem(Value(this));
        if (!l_item.IsNull() && !l_item->IsRemoved()) {
            l_item.Remove();
        }
    }
    delete mp_ui;
}

QTextBrowser* ChatForm::GetChatView() const
{
    return mp_ui->chatView;
}

QLineEdit* ChatForm::GetChatEdit() const
{
    return mp_ui->chatEdit;
}

void ChatForm::AddChatLine(const QString& i_user, const QString& i_text)
{
    mp_ui->chatView->append(ChatLineMarkup(i_user, i_text));
}

void ChatForm::AddChat(const std::string& i_chat)
{
    AddChatLine(FromStoreText(m_user), FromStoreText(i_chat));
    // A visible form already shows the line, so the event button is added only while the form is
    // hidden and a toolbar exists.
    if (!isVisible() && eventToolBar != nullptr) {
        eventToolBar->AddEvent(
            FromStoreText(m_user), QStringLiteral(":/icons/chat_icon"), mp_ui->chatEdit);
    }
}

void ChatForm::OnEnter()
{
    const QString l_text = mp_ui->chatEdit->text();
    // An empty input does nothing, but text made only of spaces is not trimmed and is still sent.
    if (l_text.isEmpty()) {
        return;
    }
    // The local copy is shown under the stored "username" whether or not a server exists; with no
    // server the line is only shown.
    AddChatLine(FromStoreText(GetSetting("username")), l_text);
    if (gp_server != nullptr) {
        gp_server->SendPrivateChat(m_user, ToStoreText(l_text));
    }
    // The input is cleared only after the text has been shown and handed to the server.
    mp_ui->chatEdit->clear();
}

void ChatForm::Focus()
{
    FocusWidget(mp_ui->chatEdit);
}
