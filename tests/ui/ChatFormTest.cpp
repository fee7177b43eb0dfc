/*
 * Exercises the chat tabs end to end: lines from raw clients reach ChatTabs through the server and
 * the Server::PrivateChat connection, which creates or reuses one ChatForm per user and records it
 * as an item of ChatForm::WidgetType, connected to that user's item. The tests cover tab creation,
 * reuse and recreation after closing, a destroyed form taking its item with it, the event toolbar
 * button for hidden conversations, sending with Enter, delivery to and from users who are offline,
 * and UTF-8 and Latin-1 names and text. Delivery crosses real sockets and the event loop, so
 * checks wait through WaitFor.
 */
#include "ChatTestSupport.h"

#include "ui/ChatForm.h"
#include "ui/UserMenuOptions.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

namespace {

// Counts removals of "user_chat_widget" items.
class RemovalCounter : public DataHandler
{
public:
    // Subscribes to the removal event of the ChatForm::WidgetType type when the counter is built;
    // d.GetType is called without a HasType check, so the type must already exist at that point.
    RemovalCounter()
    {
        d.GetType(ChatForm::WidgetType)
            ->m_itemRemoved.Add(
                Track(new EventHandler<RemovalCounter, Item*>(this, &RemovalCounter::OnRemoved)));
    }
    // The item is ignored; only the count matters, so a test can tell one removal from two.
    void OnRemoved(Item* /*ip_item*/) { ++m_count; }
    int m_count = 0;
};

// Null when the index is out of range or the page there is not a ChatForm.
ChatForm* FormAt(QTabWidget* ip_tabs, int i_index)
{
    return qobject_cast<ChatForm*>(ip_tabs->widget(i_index));
}

// Event buttons on show, the placeholder not counted.
std::size_t EventButtons()
{
    // The toolbar holds one placeholder action while it has no event buttons, so one is subtracted
    // then: placeholder alone gives 1 - 1 = 0, two buttons without placeholder give 2.
    const std::size_t l_actions = static_cast<std::size_t>(eventToolBar->actions().size());
    return eventToolBar->IsShowingPlaceholder() ? l_actions - 1 : l_actions;
}

} // namespace

class ChatFormTest : public ChatTest
{
protected:
    // Writes out what this client has queued, so a blocking raw client can read it.
    void FlushOwn()
    {
        // Waits until the socket's outgoing buffer is empty; without it, a raw client blocking in
        // Expect could wait on bytes still held in this process.
        ASSERT_TRUE(WaitFor([this] { return mp_server->GetSocket()->bytesToWrite() == 0; }));
    }

    // A round trip to the server: what this client sent before has been handled there.
    void SyncOwn()
    {
        // Any answer to the probe will do: the server answers after handling what this client sent
        // earlier on the same connection.
        int l_answers = 0;
        QMetaObject::Connection l_connection = QObject::connect(mp_server.get(),
            &Server::ReceivedUserStats, [&l_answers](std::string, UserStats) { ++l_answers; });
        mp_server->GetUserStats("sync-probe");
        EXPECT_TRUE(WaitFor([&] { return l_answers > 0; }));
        // Disconnected before returning, because the lambda holds a reference to the local
        // counter.
        QObject::disconnect(l_connection);
    }

    void Private(ServerClient* ip_from, const std::string& i_to, const std::string& i_text)
    {
        // Sends a code 22 message with the recipient and text from a raw client; receiving checks
        // read the same code.
        ip_from->Send(22u, i_to, i_text);
    }
};

TEST_F(ChatFormTest, ChatFormHasItsLayout)
{
    LogIn();
    // GetChatForm creates the form when none exists, so no message is needed first.
    ChatForm* lp_form = mp_chatTabs->GetChatForm("bob");
    ASSERT_NE(lp_form, nullptr);
    for (const char* lp_name : {"horizontalLayout", "verticalLayout"}) {
        EXPECT_NE(lp_form->findChild<QLayout*>(QString::fromLatin1(lp_name)), nullptr) << lp_name;
    }
    EXPECT_EQ(lp_form->GetChatView()->objectName(), QStringLiteral("chatView"));
    EXPECT_EQ(lp_form->GetChatEdit()->objectName(), QStringLiteral("chatEdit"));
    EXPECT_TRUE(lp_form->GetChatView()->openExternalLinks());
    EXPECT_EQ(lp_form->GetUser(), "bob");
    // The form's address is an item of WidgetType, and that item is connected to bob's user item.
    EXPECT_TRUE(User("bob").IsConnected(d.GetType(ChatForm::WidgetType)->HasItem(Value(lp_form))));
}

TEST_F(ChatFormTest, TabsAreCreatedReusedAndRecreatedAfterClosing)
{
    LogIn();
    RemovalCounter l_removals;
    ServerClient* lp_bob = Client("bob");
    Private(lp_bob, OwnName, "first");
    ASSERT_TRUE(WaitFor([&] { return mp_chatTabWidget->count() == 1; }));
    QPointer<ChatForm> l_form = FormAt(mp_chatTabWidget, 0);
    ASSERT_FALSE(l_form.isNull());
    EXPECT_EQ(mp_chatTabWidget->tabText(0), QStringLiteral("bob"));
    // Lines show as "[sender] text", one per line.
    ASSERT_TRUE(WaitFor([&] { return PlainText(l_form->GetChatView()) == "[bob] first"; }));

    Private(lp_bob, OwnName, "second");
    ASSERT_TRUE(
        WaitFor([&] { return PlainText(l_form->GetChatView()) == "[bob] first\n[bob] second"; }));
    EXPECT_EQ(mp_chatTabWidget->count(), 1);
    // The second message reuses the same form, and no second store item appears.
    EXPECT_EQ(mp_chatTabs->GetChatForm("bob"), l_form.data());
    EXPECT_EQ(Count(ChatForm::WidgetType), 1u);

    // Closing removes the tab and the store record, once.
    emit mp_chatTabWidget->tabCloseRequested(0);
    // Emitting tabCloseRequested acts as the user's click: the tab and the store item go at once,
    // before the form is deleted.
    EXPECT_EQ(mp_chatTabWidget->count(), 0);
    EXPECT_EQ(Count(ChatForm::WidgetType), 0u);
    EXPECT_FALSE(User("bob").IsConnected(ChatForm::WidgetType));
    EXPECT_EQ(l_removals.m_count, 1);
    // Runs the pending deferred deletion so the form is really destroyed; the removal count
    // staying at 1 shows the destruction does not remove the item a second time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(l_form.isNull());
    EXPECT_EQ(l_removals.m_count, 1);
    EXPECT_EQ(Count(ChatForm::WidgetType), 0u);

    // The next message makes a new tab.
    Private(lp_bob, OwnName, "third");
    ASSERT_TRUE(WaitFor([&] { return mp_chatTabWidget->count() == 1; }));
    ChatForm* lp_new = FormAt(mp_chatTabWidget, 0);
    ASSERT_TRUE(WaitFor([&] { return PlainText(lp_new->GetChatView()) == "[bob] third"; }));
    EXPECT_EQ(Count(ChatForm::WidgetType), 1u);
    // bob's user item now refers to the new form, not the closed one.
    EXPECT_EQ(User("bob").HasItem(ChatForm::WidgetType).AsPointer<ChatForm>(), lp_new);
}

TEST_F(ChatFormTest, ClosingATabWhileAMessageArrivesMakesANewForm)
{
    LogIn();
    ChatForm* lp_old = mp_chatTabs->GetChatForm("bob");
    // A line that must stay with the old form.
    lp_old->AddChat("before");
    emit mp_chatTabWidget->tabCloseRequested(0);
    // The old form is not yet deleted: the next message must not reach it.
    mp_chatTabs->OnPrivateChat("bob", "after", 0, true);
    ASSERT_EQ(mp_chatTabWidget->count(), 1);
    ChatForm* lp_new = FormAt(mp_chatTabWidget, 0);
    EXPECT_NE(lp_new, lp_old);
    // Only the new line: "before" did not carry over.
    EXPECT_EQ(PlainText(lp_new->GetChatView()), QStringLiteral("[bob] after"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // After the old form is truly deleted, exactly one item remains, the new form's.
    EXPECT_EQ(Count(ChatForm::WidgetType), 1u);
    EXPECT_EQ(User("bob").HasItem(ChatForm::WidgetType).AsPointer<ChatForm>(), lp_new);
}

TEST_F(ChatFormTest, AFormThatDiesTakesItsRecordWithIt)
{
    // No LogIn: forms and their store items are made without a connection.
    RemovalCounter l_removals;
    ChatForm* lp_form = mp_chatTabs->GetChatForm("bob");
    // The item is keyed by the form's address; the Value is kept for lookups after the delete.
    const Value l_address(lp_form);
    EXPECT_FALSE(d.GetType(ChatForm::WidgetType)->HasItem(l_address).IsNull());
    // A plain delete, not a tab close: the form's destruction alone must drop its item, and
    // QTabWidget drops a page that is destroyed.
    delete lp_form;
    EXPECT_TRUE(d.GetType(ChatForm::WidgetType)->HasItem(l_address).IsNull());
    EXPECT_EQ(l_removals.m_count, 1);
    EXPECT_EQ(mp_chatTabWidget->count(), 0);
    // And the user gets a fresh one.
    ChatForm* lp_again = mp_chatTabs->GetChatForm("bob");
    EXPECT_EQ(mp_chatTabWidget->count(), 1);
    EXPECT_EQ(User("bob").HasItem(ChatForm::WidgetType).AsPointer<ChatForm>(), lp_again);
}

TEST_F(ChatFormTest, EventButtonOnlyWhileHiddenAndOnlyOne)
{
    LogIn();
    // Visibility decides whether a button appears, so the window is shown and active.
    ShowWindow();
    ServerClient* lp_bob = Client("bob");
    ServerClient* lp_carol = Client("carol");
    // Unlike GetChatForm, OpenChatForm makes the form current and focuses its edit line.
    ChatForm* lp_bobForm = mp_chatTabs->OpenChatForm("bob");
    ASSERT_TRUE(WaitFor([&] { return lp_bobForm->isVisible(); }));
    EXPECT_TRUE(lp_bobForm->GetChatEdit()->hasFocus());

    // On screen: no button.
    Private(lp_bob, OwnName, "you see me");
    ASSERT_TRUE(
        WaitFor([&] { return PlainText(lp_bobForm->GetChatView()) == "[bob] you see me"; }));
    // A conversation on screen gets no button, and the bar keeps its placeholder.
    EXPECT_EQ(eventToolBar->EventAction(lp_bobForm->GetChatEdit()), nullptr);
    EXPECT_EQ(EventButtons(), 0u);
    EXPECT_TRUE(eventToolBar->IsShowingPlaceholder());

    // Hidden behind bob's tab: one button, however many lines come.
    Private(lp_carol, OwnName, "psst");
    ASSERT_TRUE(WaitFor([&] { return mp_chatTabWidget->count() == 2; }));
    // carol's tab is added behind bob's current one, so her form is hidden.
    ChatForm* lp_carolForm = mp_chatTabs->GetChatForm("carol");
    EXPECT_FALSE(lp_carolForm->isVisible());
    // EventAction is looked up by the form's edit line and is null while no button exists.
    ASSERT_TRUE(WaitFor([&] { return eventToolBar->EventAction(lp_carolForm->GetChatEdit()); }));
    EXPECT_EQ(
        eventToolBar->EventAction(lp_carolForm->GetChatEdit())->text(), QStringLiteral("carol"));
    Private(lp_carol, OwnName, "psst again");
    ASSERT_TRUE(WaitFor([&] {
        return PlainText(lp_carolForm->GetChatView()) == "[carol] psst\n[carol] psst again";
    }));
    // A second line does not add a second button.
    EXPECT_EQ(EventButtons(), 1u);

    // Pressing it brings carol's conversation to the front.
    eventToolBar->EventAction(lp_carolForm->GetChatEdit())->trigger();
    // Triggering switches to carol's tab and removes the button, bringing back the placeholder.
    EXPECT_EQ(mp_chatTabWidget->currentWidget(), lp_carolForm);
    EXPECT_EQ(EventButtons(), 0u);
    EXPECT_TRUE(eventToolBar->IsShowingPlaceholder());
}

TEST_F(ChatFormTest, EnterShowsAndSendsTheLineAndNothingWhenEmpty)
{
    LogIn();
    ServerClient* lp_bob = Client("bob");
    ShowWindow();
    ChatForm* lp_form = mp_chatTabs->OpenChatForm("bob");
    QLineEdit* lp_edit = lp_form->GetChatEdit();
    // Enter on an empty line adds nothing to the view.
    QTest::keyClick(lp_edit, Qt::Key_Return);
    EXPECT_EQ(PlainText(lp_form->GetChatView()), QString());
    // Markup characters and a link: the view must show them as typed, which the plain-text
    // comparison checks.
    QTest::keyClicks(lp_edit, QStringLiteral("hello <bob> & http://example.org"));
    QTest::keyClick(lp_edit, Qt::Key_Return);
    // Sending clears the edit line.
    EXPECT_TRUE(lp_edit->text().isEmpty());
    EXPECT_EQ(PlainText(lp_form->GetChatView()),
        QStringLiteral("[alice] hello <bob> & http://example.org"));
    // A second Enter on the now empty line must send nothing; FlushOwn then pushes out whatever
    // was queued.
    QTest::keyClick(lp_edit, Qt::Key_Return);
    FlushOwn();

    MemStream l_message;
    // The two leading unsigned fields are skipped; the sender and the text follow.
    ASSERT_TRUE(lp_bob->Expect(22, l_message));
    Take<unsigned int>(l_message);
    Take<unsigned int>(l_message);
    EXPECT_EQ(Take<std::string>(l_message), "alice");
    EXPECT_EQ(Take<std::string>(l_message), "hello <bob> & http://example.org");
    // After Sync, no further code 22 message may be waiting for bob, so the empty Enter sent
    // nothing.
    ASSERT_TRUE(lp_bob->Sync());
    EXPECT_FALSE(lp_bob->HasQueued(22));
    // No newline: the view still holds a single line.
    EXPECT_EQ(PlainText(lp_form->GetChatView()).count(QLatin1Char('\n')), 0);
}

TEST_F(ChatFormTest, MessageToAnOfflineUserArrivesWhenItLogsIn)
{
    LogIn();
    // carol has no connection yet.
    ChatForm* lp_form = mp_chatTabs->OpenChatForm("carol");
    lp_form->GetChatEdit()->setText(QStringLiteral("are you there?"));
    lp_form->OnEnter();
    // SyncOwn rather than FlushOwn: the server must have handled the message before carol logs in,
    // so the test shows it is kept and delivered at her login.
    SyncOwn();
    ServerClient* lp_carol = Client("carol");
    MemStream l_message;
    ASSERT_TRUE(lp_carol->Expect(22, l_message));
    Take<unsigned int>(l_message);
    Take<unsigned int>(l_message);
    EXPECT_EQ(Take<std::string>(l_message), "alice");
    EXPECT_EQ(Take<std::string>(l_message), "are you there?");
}

TEST_F(ChatFormTest, MessageSentWhileThisUserWasOfflineArrivesAtLogin)
{
    // bob sends before this client has logged in.
    ServerClient* lp_bob = Client("bob");
    Private(lp_bob, OwnName, "while you were away");
    // Sync ensures the server holds bob's message before LogIn starts.
    ASSERT_TRUE(lp_bob->Sync());
    // Nothing appears before login.
    EXPECT_EQ(mp_chatTabWidget->count(), 0);
    LogIn();
    ASSERT_TRUE(WaitFor([&] { return mp_chatTabWidget->count() == 1; }));
    EXPECT_EQ(mp_chatTabWidget->tabText(0), QStringLiteral("bob"));
    EXPECT_EQ(PlainText(FormAt(mp_chatTabWidget, 0)->GetChatView()),
        QStringLiteral("[bob] while you were away"));
}

TEST_F(ChatFormTest, NamesAndTextAreUtf8BothWays)
{
    LogIn();
    const std::string l_dmitry = u8"Дмитрий";
    ServerClient* lp_dmitry = Client(l_dmitry);
    Private(lp_dmitry, OwnName, u8"你好 café");
    ASSERT_TRUE(WaitFor([&] { return mp_chatTabWidget->count() == 1; }));
    // The tab title decodes the name from UTF-8.
    EXPECT_EQ(mp_chatTabWidget->tabText(0), QString::fromUtf8(l_dmitry.c_str()));
    ChatForm* lp_form = FormAt(mp_chatTabWidget, 0);
    ASSERT_TRUE(WaitFor([&] {
        return PlainText(lp_form->GetChatView()) == QString::fromUtf8(u8"[Дмитрий] 你好 café");
    }));

    lp_form->GetChatEdit()->setText(QString::fromUtf8(u8"Привет 世界 é"));
    lp_form->OnEnter();
    FlushOwn();
    MemStream l_message;
    ASSERT_TRUE(lp_dmitry->Expect(22, l_message));
    Take<unsigned int>(l_message);
    Take<unsigned int>(l_message);
    EXPECT_EQ(Take<std::string>(l_message), "alice");
    // The outgoing text keeps the UTF-8 bytes typed into the edit line.
    EXPECT_EQ(Take<std::string>(l_message), std::string(u8"Привет 世界 é"));

    // An older client's Latin-1, in the text and in the name.
    const std::string l_rene = "Ren\xe9";
    // Name and text are Latin-1 bytes, not valid UTF-8; the tab and the view must still show the
    // accented letters.
    ServerClient* lp_rene = Client(l_rene);
    Private(lp_rene, OwnName, "\xe9t\xe9 \xe0 Paris");
    ASSERT_TRUE(WaitFor([&] { return mp_chatTabWidget->count() == 2; }));
    // The form is found by the raw Latin-1 name.
    ChatForm* lp_reneForm = mp_chatTabs->GetChatForm(l_rene);
    EXPECT_EQ(mp_chatTabWidget->tabText(mp_chatTabWidget->indexOf(lp_reneForm)),
        QString::fromUtf8(u8"René"));
    ASSERT_TRUE(WaitFor([&] {
        return PlainText(lp_reneForm->GetChatView()) == QString::fromUtf8(u8"[René] été à Paris");
    }));
    // The answer goes to the name's own bytes.
    lp_reneForm->GetChatEdit()->setText(QStringLiteral("bonjour"));
    lp_reneForm->OnEnter();
    FlushOwn();
    // The reply is addressed to the Latin-1 bytes, so the raw client logged in under them receives
    // it.
    ASSERT_TRUE(lp_rene->Expect(22, l_message));
    Take<unsigned int>(l_message);
    Take<unsigned int>(l_message);
    EXPECT_EQ(Take<std::string>(l_message), "alice");
    EXPECT_EQ(Take<std::string>(l_message), "bonjour");
}

TEST_F(ChatFormTest, UserMenuMessageOpensTheConversation)
{
    // No LogIn: opening a conversation from the menu needs no connection.
    ShowWindow();
    QMenu l_menu;
    // The first action of the filled menu is taken as the one that opens the conversation.
    UserMenuOptions l_options(&l_menu, "bob");
    ASSERT_FALSE(l_menu.actions().isEmpty());
    l_menu.actions().first()->trigger();
    ASSERT_EQ(mp_chatTabWidget->count(), 1);
    ChatForm* lp_form = FormAt(mp_chatTabWidget, 0);
    EXPECT_EQ(mp_chatTabWidget->currentWidget(), lp_form);
    // Focus arrives through the event loop, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return lp_form->GetChatEdit()->hasFocus(); }));
    // Once more: the same conversation.
    l_menu.actions().first()->trigger();
    // A second trigger reuses the existing tab.
    EXPECT_EQ(mp_chatTabWidget->count(), 1);
}
