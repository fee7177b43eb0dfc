/*
 * Exercises the chat room page (RoomForm) from the outside, through its widgets, the data store d
 * and a test server with peer clients. Most tests call LogIn, have peers enter a room, call Enter
 * to get the page, then send or inject server traffic and poll with WaitFor until the UI shows the
 * result. The helpers in the anonymous namespace read back what the user would see: flag images
 * rendered for comparison, anchors and colours from the chat view's QTextDocument, and tool-bar
 * texts stored in d or shown on actionBar. One test drives QRoomUserListItemWidget rows directly
 * to check column sorting without a server.
 */
#include "ChatTestSupport.h"

#include "stream/UserStats.h"
#include "ui/ChatForm.h"
#include "ui/NamedTab.h"
#include "ui/QRoomUserListItemWidget.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

namespace {

// Only speed and file count are set; every other UserStats field keeps its default.
UserStats Stats(unsigned int i_speed, unsigned int i_files)
{
    UserStats l_stats;
    l_stats.m_averageSpeed = i_speed;
    l_stats.m_fileCount = i_files;
    return l_stats;
}

// Renders at 16×11, the size of the flag resources, so a row's icon and a resource icon can be
// compared pixel for pixel as QImage.
QImage FlagImage(const QIcon& i_icon)
{
    return i_icon.pixmap(QSize(16, 11)).toImage();
}

// The code must already be lower case, e.g. "se" becomes ":/resources/flags/se.png"; an unknown
// code gives a null icon and so a null image.
QImage FlagImage(const char* ip_code)
{
    return FlagImage(QIcon(QStringLiteral(":/resources/flags/%1.png").arg(ip_code)));
}

// Every anchor of the view's document, in order.
QStringList Links(QTextBrowser* ip_view)
{
    // Each anchored fragment adds its href, so a link split over several fragments would be listed
    // once per fragment.
    QStringList l_links;
    for (QTextBlock l_block = ip_view->document()->begin(); l_block.isValid();
         l_block = l_block.next()) {
        for (QTextBlock::iterator l_it = l_block.begin(); !l_it.atEnd(); ++l_it) {
            const QTextFragment l_fragment = l_it.fragment();
            if (l_fragment.charFormat().isAnchor()) {
                l_links << l_fragment.charFormat().anchorHref();
            }
        }
    }
    return l_links;
}

// The colour of the first fragment whose text is i_text.
QColor ColourOf(QTextBrowser* ip_view, const QString& i_text)
{
    for (QTextBlock l_block = ip_view->document()->begin(); l_block.isValid();
         l_block = l_block.next()) {
        for (QTextBlock::iterator l_it = l_block.begin(); !l_it.atEnd(); ++l_it) {
            if (l_it.fragment().text() == i_text) {
                return l_it.fragment().charFormat().foreground().color();
            }
        }
    }
    // The match is on a whole fragment's text, so the searched text must sit in a fragment of its
    // own; no match gives an invalid QColor.
    return QColor();
}

// The text the tool bar shows for the action while this widget's set is on show.
std::string WidgetActionText(QWidget* ip_widget, const char* ip_key)
{
    // A tool-bar text is stored on the item that joins the widget's record with the action key's
    // record, so both must exist first.
    ItemPtr l_widget = d.GetType("toolbar_action_widget")->HasItem(Value(ip_widget));
    ItemPtr l_id = d.GetType("toolbar_action_id")->HasItem(ip_key);
    if (l_widget.IsNull() || l_id.IsNull()) {
        // The empty string stands for "no record" and cannot match any of the action texts the
        // tests expect.
        return std::string();
    }
    return d.GetItem(l_widget, l_id, "widget_action_text").AsString();
}

QStringList BarTexts()
{
    QStringList l_texts;
    // Reads the texts in the bar's own order, so comparisons also check the order of the actions.
    for (QAction* lp_action : actionBar->actions()) {
        l_texts << lp_action->text();
    }
    return l_texts;
}

} // namespace

TEST_F(ChatTest, RoomPageHasItsLayout)
{
    LogIn();
    RoomForm* lp_form = Enter("lobby");
    ASSERT_NE(lp_form, nullptr);
    EXPECT_EQ(mp_roomTabWidget->count(), 1);
    EXPECT_EQ(mp_roomTabWidget->tabText(0), QStringLiteral("lobby"));
    QTreeWidget* lp_list = lp_form->GetUserList();
    EXPECT_EQ(lp_form->GetSplitter()->orientation(), Qt::Horizontal);
    EXPECT_EQ(lp_list->columnCount(), 5);
    // The first two columns have no header text; column 1 holds the flag icon in the tests below.
    const QStringList l_headers {QString(), QString(), QStringLiteral("User"),
        QStringLiteral("Files"), QStringLiteral("K/s")};
    for (int l_column = 0; l_column < 5; ++l_column) {
        EXPECT_EQ(lp_list->headerItem()->text(l_column), l_headers[l_column]);
    }
    EXPECT_EQ(lp_list->columnWidth(0), 20);
    EXPECT_EQ(lp_list->columnWidth(1), 25);
    EXPECT_EQ(lp_list->columnWidth(2), 90);
    EXPECT_EQ(lp_list->columnWidth(3), 50);
    // The last column (K/s) stretches to fill the view, so it has no fixed width to check.
    EXPECT_TRUE(lp_list->header()->stretchLastSection());
    EXPECT_EQ(lp_list->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_TRUE(lp_list->isSortingEnabled());
    // The list starts sorted by the name column, ascending.
    EXPECT_EQ(lp_list->sortColumn(), 2);
    EXPECT_EQ(lp_list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_TRUE(lp_form->GetChatView()->openExternalLinks());
    // Only checks that a child with this object name exists; its contents are not inspected.
    EXPECT_NE(lp_form->findChild<QWidget*>(QStringLiteral("layoutWidget")), nullptr);
}

TEST_F(ChatTest, RoomUsersShowFlagsFileCountsAndSpeeds)
{
    LogIn();
    ServerClient* lp_bob = Client("bob");
    // Sent before bob enters the room, so his figures must already be known when the page lists
    // him; 1536 later shows as "1.5".
    lp_bob->Send(121u, 1536);
    ClientEnters(lp_bob, "lobby");
    ServerClient* lp_carol = Client("Carol");
    ClientEnters(lp_carol, "lobby");
    RoomForm* lp_form = Enter("lobby");
    ASSERT_NE(lp_form, nullptr);
    QTreeWidget* lp_list = lp_form->GetUserList();
    // Three rows: the own user alice plus bob and Carol.
    ASSERT_TRUE(WaitFor([&] { return lp_list->topLevelItemCount() == 3; }));

    // Names case-insensitively.
    EXPECT_EQ(ColumnTexts(lp_list, 2),
        (QStringList {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("Carol")}));
    QTreeWidgetItem* lp_bobRow = FindRow(lp_list, QStringLiteral("bob"), 2);
    ASSERT_NE(lp_bobRow, nullptr);
    // The shown speeds fit the value divided by 1024 with one decimal: 1536 / 1024 = 1.5, 2048 →
    // "2.0", 4096 → "4.0".
    EXPECT_EQ(lp_bobRow->text(4), QStringLiteral("1.5"));
    // Carol sent no speed, and a zero speed shows as an empty cell, not "0.0".
    EXPECT_EQ(FindRow(lp_list, QStringLiteral("Carol"), 2)->text(4), QString());
    EXPECT_EQ(lp_bobRow->text(0), QString());

    // The stand-in server gives every user a country: each row shows its flag.
    for (const char* lp_name : {"alice", "bob", "Carol"}) {
        // The expected flag comes from the country code stored for the user in d, lower-cased
        // below to match the file names.
        const std::string l_code = User(lp_name).HasItem("country_code").AsString();
        ASSERT_FALSE(l_code.empty());
        const QIcon l_icon = FindRow(lp_list, QString::fromLatin1(lp_name), 2)
                                 ->data(1, Qt::DecorationRole)
                                 .value<QIcon>();
        ASSERT_FALSE(l_icon.isNull()) << lp_name;
        EXPECT_EQ(FlagImage(l_icon),
            FlagImage(QString::fromStdString(l_code).toLower().toLatin1().constData()))
            << lp_name;
    }

    // File counts and a missing country, which the stand-in never sends.
    Inject(16u, std::string("lobby"), std::string("dave"), 1, Stats(0, 1234567), 0, std::string());
    Inject(
        16u, std::string("lobby"), std::string("Eve"), 1, Stats(2048, 999), 0, std::string("SE"));
    ASSERT_EQ(lp_list->topLevelItemCount(), 5);
    QTreeWidgetItem* lp_dave = FindRow(lp_list, QStringLiteral("dave"), 2);
    ASSERT_NE(lp_dave, nullptr);
    // File counts are shown with thousands separators: 1234567 becomes "1,234,567".
    EXPECT_EQ(lp_dave->text(3), QStringLiteral("1,234,567"));
    EXPECT_TRUE(lp_dave->data(1, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(lp_dave->text(4), QString());
    QTreeWidgetItem* lp_eve = FindRow(lp_list, QStringLiteral("Eve"), 2);
    EXPECT_EQ(lp_eve->text(3), QStringLiteral("999"));
    EXPECT_EQ(lp_eve->text(4), QStringLiteral("2.0"));
    EXPECT_EQ(FlagImage(lp_eve->data(1, Qt::DecorationRole).value<QIcon>()), FlagImage("se"));
    // With case-sensitive ordering "Carol" and "Eve" would come before the lower-case names; here
    // they interleave, so sorting ignores case.
    EXPECT_EQ(ColumnTexts(lp_list, 2),
        (QStringList {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("Carol"),
            QStringLiteral("dave"), QStringLiteral("Eve")}));

    // A listed user announced again shows the new figures in the same row.
    Inject(16u, std::string("lobby"), std::string("dave"), 1, Stats(4096, 5), 0, std::string("DE"));
    EXPECT_EQ(lp_list->topLevelItemCount(), 5);
    lp_dave = FindRow(lp_list, QStringLiteral("dave"), 2);
    ASSERT_NE(lp_dave, nullptr);
    EXPECT_EQ(lp_dave->text(3), QStringLiteral("5"));
    EXPECT_EQ(lp_dave->text(4), QStringLiteral("4.0"));
    EXPECT_EQ(FlagImage(lp_dave->data(1, Qt::DecorationRole).value<QIcon>()), FlagImage("de"));
    // Speed dropping back to 0 must clear the K/s cell, not show "0.0".
    Inject(16u, std::string("lobby"), std::string("Eve"), 1, Stats(0, 999), 0, std::string("SE"));
    EXPECT_EQ(FindRow(lp_list, QStringLiteral("Eve"), 2)->text(4), QString());

    // A user leaving goes from the list.
    lp_carol->Send(15u, std::string("lobby"));
    // The row is removed when the leave message is handled, so the test polls instead of checking
    // at once.
    ASSERT_TRUE(WaitFor([&] { return FindRow(lp_list, QStringLiteral("Carol"), 2) == nullptr; }));
    EXPECT_EQ(lp_list->topLevelItemCount(), 4);
}

TEST(RoomUserRowTest, SortsNamesCaseInsensitivelyAndNumbersNumerically)
{
    QTreeWidget l_list;
    l_list.setColumnCount(5);
    auto l_row = [&l_list](const char* ip_name, const char* ip_files, const char* ip_speed,
                     const char* ip_code) {
        // Each row is owned by the list and deleted with it.
        auto* lp_row = new QRoomUserListItemWidget(&l_list);
        lp_row->setText(2, QString::fromLatin1(ip_name));
        lp_row->setText(3, QString::fromLatin1(ip_files));
        lp_row->setText(4, QString::fromLatin1(ip_speed));
        // The country code is kept as user data on column 1, and sorting that column uses it,
        // since the icon itself has no text.
        lp_row->setData(1, Qt::UserRole, QString::fromLatin1(ip_code));
    };
    l_row("bob", "1,000", "10.0", "se");
    l_row("Alice", "999", "9.5", "de");
    l_row("carol", "", "", "US");
    l_list.setSortingEnabled(true);
    l_list.sortByColumn(2, Qt::AscendingOrder);
    // Names sort ignoring case: "Alice" < "bob" < "carol".
    EXPECT_EQ(ColumnTexts(&l_list, 2),
        (QStringList {QStringLiteral("Alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
    // Files sort as numbers after removing separators: "" < "999" < "1,000"; a plain text
    // comparison would put "1,000" before "999".
    l_list.sortByColumn(3, Qt::AscendingOrder);
    EXPECT_EQ(ColumnTexts(&l_list, 2),
        (QStringList {QStringLiteral("carol"), QStringLiteral("Alice"), QStringLiteral("bob")}));
    // Descending speeds: "10.0" > "9.5" > ""; as text "9.5" would rank above "10.0".
    l_list.sortByColumn(4, Qt::DescendingOrder);
    EXPECT_EQ(ColumnTexts(&l_list, 2),
        (QStringList {QStringLiteral("bob"), QStringLiteral("Alice"), QStringLiteral("carol")}));
    // Codes "de" < "se" < "US" only when case is ignored; by byte value the upper-case "US" would
    // sort first and put carol at the top.
    l_list.sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(ColumnTexts(&l_list, 2),
        (QStringList {QStringLiteral("Alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
}

TEST_F(ChatTest, ChatLinesAreEscapedAndLinked)
{
    // The sender's name and the text are both HTML-escaped; only the markup the function adds
    // (brackets, blue font, links) is real HTML.
    EXPECT_EQ(ChatLineMarkup(QStringLiteral("b<o>b"), QStringLiteral("x & <i>y</i>")),
        QStringLiteral("[<font color=\"blue\">b&lt;o&gt;b</font>] x &amp; &lt;i&gt;y&lt;/i&gt;"));
    // A URL becomes an anchor whose href and visible text are both the URL as written, query
    // string included.
    EXPECT_EQ(ChatLineMarkup(QStringLiteral("bob"), QStringLiteral("see http://example.com/a?b=1")),
        QStringLiteral("[<font color=\"blue\">bob</font>] see "
                       "<a href=\"http://example.com/a?b=1\">http://example.com/a?b=1</a>"));
    // Status lines get a "* " prefix and green text, and are escaped like chat lines.
    EXPECT_EQ(StatusLineMarkup(QStringLiteral("Disconnected.")),
        QStringLiteral("* <font color=\"green\">Disconnected.</font>"));
    EXPECT_EQ(StatusLineMarkup(QStringLiteral("a<b")),
        QStringLiteral("* <font color=\"green\">a&lt;b</font>"));

    LogIn();
    // A name full of HTML characters checks the escaping on the real receive path, not only in
    // ChatLineMarkup.
    ServerClient* lp_bob = Client("b&b<o>");
    ClientEnters(lp_bob, "lobby");
    RoomForm* lp_form = Enter("lobby");
    ASSERT_NE(lp_form, nullptr);
    lp_bob->Send(
        13u, std::string("lobby"), std::string("<b>bold</b> & more at https://example.com/x?y=1"));
    QTextBrowser* lp_view = lp_form->GetChatView();
    const QString l_line
        = QStringLiteral("[b&b<o>] <b>bold</b> & more at https://example.com/x?y=1");
    // Matching the raw line as plain text shows that the sender's "<b>" tags and "&" were shown
    // literally, not read as markup.
    ASSERT_TRUE(WaitFor([&] { return PlainText(lp_view) == l_line; }));
    // Exactly one link, so neither the name nor the escaped tags produced anchors.
    EXPECT_EQ(Links(lp_view), QStringList {QStringLiteral("https://example.com/x?y=1")});
    // The whole name is one fragment, so ColourOf can find it and show that it kept the blue
    // colour.
    EXPECT_EQ(ColourOf(lp_view, QStringLiteral("b&b<o>")), QColor(Qt::blue));
}

TEST_F(ChatTest, RoomChatForAnotherRoomIsIgnored)
{
    LogIn();
    ServerClient* lp_bob = Client("bob");
    ClientEnters(lp_bob, "lobby");
    ClientEnters(lp_bob, "other");
    RoomForm* lp_lobby = Enter("lobby");
    RoomForm* lp_other = Enter("other");
    ASSERT_NE(lp_lobby, nullptr);
    ASSERT_NE(lp_other, nullptr);
    // The line for "other" is sent first; waiting only for lobby's line relies on the lines being
    // handled in the order sent.
    lp_bob->Send(13u, std::string("other"), std::string("only there"));
    lp_bob->Send(13u, std::string("lobby"), std::string("here"));
    ASSERT_TRUE(WaitFor([&] { return PlainText(lp_lobby->GetChatView()) == "[bob] here"; }));
    EXPECT_EQ(PlainText(lp_other->GetChatView()), QStringLiteral("[bob] only there"));
}

TEST_F(ChatTest, EnterSendsTheLineAndNothingWhenEmpty)
{
    LogIn();
    ServerClient* lp_bob = Client("bob");
    ClientEnters(lp_bob, "lobby");
    RoomForm* lp_form = Enter("lobby");
    ASSERT_NE(lp_form, nullptr);
    ShowWindow();
    QLineEdit* lp_edit = lp_form->GetChatEdit();
    // Return on an empty edit must send nothing; this is confirmed at the end, when no further
    // message is queued for bob.
    QTest::keyClick(lp_edit, Qt::Key_Return);
    QTest::keyClicks(lp_edit, QStringLiteral("hello room"));
    QTest::keyClick(lp_edit, Qt::Key_Return);
    // The edit is cleared on sending, before the line comes back from the server.
    EXPECT_TRUE(lp_edit->text().isEmpty());
    // Own lines come back through the server, like everyone's.
    ASSERT_TRUE(WaitFor([&] { return PlainText(lp_form->GetChatView()) == "[alice] hello room"; }));
    MemStream l_chat;
    // bob receives the room, the sender's name and the text, read back in that order.
    ASSERT_TRUE(lp_bob->ExpectFor(13, "lobby", l_chat));
    EXPECT_EQ(Take<std::string>(l_chat), "lobby");
    EXPECT_EQ(Take<std::string>(l_chat), "alice");
    EXPECT_EQ(Take<std::string>(l_chat), "hello room");
    ASSERT_TRUE(lp_bob->Sync());
    // After Sync nothing else is queued, so the first Return with an empty edit sent no line.
    EXPECT_FALSE(lp_bob->HasQueued(13));
}

TEST_F(ChatTest, LeavingClosesThePage)
{
    LogIn();
    // QPointer becomes null when the page is deleted, which is how the test sees that leaving
    // closed it.
    QPointer<RoomForm> l_page = Enter("lobby");
    ASSERT_FALSE(l_page.isNull());
    // The raw address is kept only as a lookup key in d after the page is gone; it is never
    // dereferenced.
    QWidget* lp_address = l_page.data();
    EXPECT_FALSE(d.GetType("toolbar_action_widget")->HasItem(Value(lp_address)).IsNull());

    mp_server->LeaveRoom("lobby");
    ASSERT_TRUE(WaitFor([&] { return l_page.isNull(); }));
    EXPECT_EQ(mp_roomTabWidget->count(), 0);
    // Leaving also clears the room's "in_room" link, unlike a lost connection.
    EXPECT_FALSE(Room("lobby").IsConnected("in_room"));
    // Its tool-bar records went with it.
    EXPECT_TRUE(d.GetType("toolbar_action_widget")->HasItem(Value(lp_address)).IsNull());

    // Entering again opens a fresh page; closing its tab leaves the room too.
    QPointer<RoomForm> l_again = Enter("lobby");
    ASSERT_FALSE(l_again.isNull());
    EXPECT_EQ(mp_roomTabWidget->count(), 1);
    // Emitting the signal acts like the user clicking the tab's close button; it must leave the
    // room as well as close the page.
    emit mp_roomTabWidget->tabCloseRequested(0);
    ASSERT_TRUE(WaitFor([&] { return l_again.isNull(); }));
    EXPECT_EQ(mp_roomTabWidget->count(), 0);
}

TEST_F(ChatTest, ReconnectionRejoinsAndRefreshesTheSamePage)
{
    LogIn();
    ServerClient* lp_bob = Client("bob");
    ClientEnters(lp_bob, "lobby");
    QPointer<RoomForm> l_lobby = Enter("lobby");
    QPointer<RoomForm> l_other = Enter("other");
    ASSERT_FALSE(l_lobby.isNull());
    ASSERT_FALSE(l_other.isNull());
    QTreeWidget* lp_list = l_lobby->GetUserList();
    ASSERT_TRUE(WaitFor([&] { return lp_list->topLevelItemCount() == 2; }));

    // The stand-in server drops this client's session when its name logs in elsewhere.
    Client(OwnName, Password);
    ASSERT_TRUE(WaitFor([&] { return mp_server->GetState() == Server::StateIdle; }));
    EXPECT_EQ(PlainText(l_lobby->GetChatView()), QStringLiteral("* Disconnected."));
    EXPECT_EQ(PlainText(l_other->GetChatView()), QStringLiteral("* Disconnected."));
    // A dropped connection keeps "in_room" set, which is what lets the page rejoin after
    // reconnecting.
    EXPECT_TRUE(Room("lobby").IsConnected("in_room"));
    // Failed retries while the server is away are the same lost connection: said once.
    emit mp_server->Disconnected();
    emit mp_server->Disconnected();
    EXPECT_EQ(PlainText(l_lobby->GetChatView()), QStringLiteral("* Disconnected."));

    // Meanwhile bob leaves and carol comes.
    lp_bob->Send(15u, std::string("lobby"));
    MemStream l_left;
    // Waiting until bob's leave has gone through keeps him out of the list rebuilt after
    // reconnecting.
    ASSERT_TRUE(lp_bob->ExpectFor(15, "lobby", l_left));
    ClientEnters(Client("carol"), "lobby");

    mp_server->AttemptReconnect();
    ASSERT_TRUE(WaitFor([&] { return mp_server->GetState() == Server::StateLoggedIn; }));
    // The list after rejoining holds only current members: bob is gone and carol, who came while
    // disconnected, is there.
    ASSERT_TRUE(WaitFor([&] {
        return ColumnTexts(lp_list, 2)
            == QStringList {QStringLiteral("alice"), QStringLiteral("carol")};
    }));
    // Lets queued events finish so the status line checks below see all output.
    Settle();
    // The same pages, still open, told about both.
    EXPECT_FALSE(l_lobby.isNull());
    EXPECT_FALSE(l_other.isNull());
    EXPECT_EQ(mp_roomTabWidget->count(), 2);
    // Reconnecting must reuse the open page, not close it and open a new one.
    EXPECT_EQ(mp_roomTabs->FindRoomForm("lobby"), l_lobby.data());
    EXPECT_EQ(PlainText(l_lobby->GetChatView()), QStringLiteral("* Disconnected.\n* Reconnected."));
    EXPECT_EQ(PlainText(l_other->GetChatView()), QStringLiteral("* Disconnected.\n* Reconnected."));
    EXPECT_TRUE(Room("lobby").IsConnected("in_room"));
    EXPECT_TRUE(Room("other").IsConnected("in_room"));

    // And the rejoined page works: chat arrives and leaving still closes it.
    ServerClient* lp_dave = Client("dave");
    ClientEnters(lp_dave, "lobby");
    lp_dave->Send(13u, std::string("lobby"), std::string("welcome back"));
    ASSERT_TRUE(WaitFor([&] {
        return PlainText(l_lobby->GetChatView()).endsWith(QStringLiteral("[dave] welcome back"));
    }));
    // The rejoined page must still react to leaving as before.
    mp_server->LeaveRoom("lobby");
    ASSERT_TRUE(WaitFor([&] { return l_lobby.isNull(); }));
    EXPECT_EQ(mp_roomTabWidget->count(), 1);
}

TEST_F(ChatTest, AutoJoinTextFollowsTheMarkerAndTheRoomKeyIsSet)
{
    // "other" is marked auto-join before login, so its page shows "[on]" from the start.
    d.GetType("room")->GetItem("other")->NewItem("room_autojoin");
    LogIn();
    RoomForm* lp_lobby = Enter("lobby");
    RoomForm* lp_other = Enter("other");
    ASSERT_NE(lp_lobby, nullptr);
    ASSERT_NE(lp_other, nullptr);
    EXPECT_EQ(WidgetActionText(lp_lobby, "toggle_room_autojoin"), "Auto-Join Room [off]");
    EXPECT_EQ(WidgetActionText(lp_other, "toggle_room_autojoin"), "Auto-Join Room [on]");

    ShowWindow();
    mp_roomTabWidget->setCurrentWidget(lp_lobby);
    lp_lobby->GetChatEdit()->setFocus();
    // Focusing the chat edit makes the bar show the "room" set; its key is the room name.
    ASSERT_TRUE(WaitFor([] { return actionBar->CurrentSet() == "room"; }));
    EXPECT_EQ(actionBar->GetKey(QStringLiteral("room")), QStringLiteral("lobby"));
    EXPECT_EQ(BarTexts(),
        (QStringList {QStringLiteral("Leave Room"), QStringLiteral("Auto-Join Room [off]")}));

    // Adding or removing the marker updates both the stored action text and the bar at once,
    // without reopening the page.
    Room("lobby")->NewItem("room_autojoin");
    EXPECT_EQ(WidgetActionText(lp_lobby, "toggle_room_autojoin"), "Auto-Join Room [on]");
    EXPECT_EQ(BarTexts(),
        (QStringList {QStringLiteral("Leave Room"), QStringLiteral("Auto-Join Room [on]")}));
    Room("lobby")->Disconnect("room_autojoin");
    EXPECT_EQ(WidgetActionText(lp_lobby, "toggle_room_autojoin"), "Auto-Join Room [off]");
    // Removing lobby's marker must not touch other's text.
    EXPECT_EQ(WidgetActionText(lp_other, "toggle_room_autojoin"), "Auto-Join Room [on]");

    mp_roomTabWidget->setCurrentWidget(lp_other);
    // Switching tabs moves the bar's key to the room now shown.
    ASSERT_TRUE(WaitFor([] { return actionBar->GetKey(QStringLiteral("room")) == "other"; }));
}

TEST_F(ChatTest, InitRegistersTheSplitterAndTheUserList)
{
    LogIn();
    RoomForm* lp_form = Enter("lobby");
    ASSERT_NE(lp_form, nullptr);
    // The splitter and the user list are each registered by a fixed name and linked to their
    // widget, so sizes can be stored per name.
    ItemPtr l_splitter = d.GetType("sizer_splitter")->HasItem("room_splitter");
    ASSERT_FALSE(l_splitter.IsNull());
    EXPECT_TRUE(l_splitter.IsConnected(
        d.GetType("sizer_splitter_widget")->HasItem(Value(lp_form->GetSplitter()))));
    ItemPtr l_tree = d.GetType("sizer_tree")->HasItem("room_user_list");
    ASSERT_FALSE(l_tree.IsNull());
    EXPECT_TRUE(
        l_tree.IsConnected(d.GetType("sizer_tree_widget")->HasItem(Value(lp_form->GetUserList()))));
}

TEST_F(ChatTest, UserContextMenuOffersTheUserOptions)
{
    LogIn();
    ServerClient* lp_bob = Client("bob");
    ClientEnters(lp_bob, "lobby");
    RoomForm* lp_form = Enter("lobby");
    ASSERT_NE(lp_form, nullptr);
    ShowWindow();
    QTreeWidget* lp_list = lp_form->GetUserList();
    ASSERT_TRUE(WaitFor([&] { return lp_list->topLevelItemCount() == 2; }));

    QStringList l_seen;
    int l_menus = 0;
    // Closes whatever popup is active and records each action's text and data, e.g. "Message
    // user=bob".
    auto l_closeMenu = [&] {
        if (auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            ++l_menus;
            for (QAction* lp_action : lp_menu->actions()) {
                l_seen << lp_action->text() + "=" + lp_action->data().toString();
            }
            lp_menu->close();
        }
    };
    const QPoint l_onBob
        = lp_list->visualItemRect(FindRow(lp_list, QStringLiteral("bob"), 2)).center();
    // The timer is set before the request because showing the menu blocks until it closes; the
    // count is already 1 right after the call.
    QTimer::singleShot(100, l_closeMenu);
    lp_form->OnUserListContextMenuRequested(l_onBob);
    EXPECT_EQ(l_menus, 1);
    // Each action carries the clicked user's name as its data.
    EXPECT_EQ(l_seen,
        (QStringList {QStringLiteral("Message user=bob"), QStringLiteral("Add user to list=bob"),
            QStringLiteral("Browse user's files=bob")}));

    // Below the last row: no menu.
    QTimer::singleShot(100, l_closeMenu);
    // A point below the last row hits no item, so no menu may open; Settle(300) lets the 100 ms
    // timer run and find no popup.
    lp_form->OnUserListContextMenuRequested(QPoint(5, lp_list->viewport()->height() - 2));
    Settle(300);
    EXPECT_EQ(l_menus, 1);
}

TEST_F(ChatTest, RoomNamesUserNamesAndChatAreUtf8)
{
    const std::string l_room = u8"Комната café 聊天";
    const std::string l_dmitry = u8"Дмитрий";
    LogIn();
    ServerClient* lp_dmitry = Client(l_dmitry);
    ClientEnters(lp_dmitry, l_room);
    RoomForm* lp_form = Enter(l_room);
    ASSERT_NE(lp_form, nullptr);
    EXPECT_EQ(mp_roomTabWidget->tabText(0), QString::fromUtf8(l_room.c_str()));
    QTreeWidget* lp_list = lp_form->GetUserList();
    ASSERT_TRUE(WaitFor([&] { return lp_list->topLevelItemCount() == 2; }));
    EXPECT_NE(FindRow(lp_list, QString::fromUtf8(l_dmitry.c_str()), 2), nullptr);

    lp_dmitry->Send(13u, l_room, std::string(u8"你好, ça va? Привет"));
    QTextBrowser* lp_view = lp_form->GetChatView();
    ASSERT_TRUE(WaitFor([&] {
        return PlainText(lp_view) == QString::fromUtf8(u8"[Дмитрий] 你好, ça va? Привет");
    }));

    // Typed text leaves as UTF-8.
    lp_form->GetChatEdit()->setText(QString::fromUtf8(u8"日本語 ü Ж"));
    lp_form->OnEnterPressed();
    ASSERT_TRUE(WaitFor(
        [&] { return PlainText(lp_view).endsWith(QString::fromUtf8(u8"[alice] 日本語 ü Ж")); }));
    // Dmitry's own line comes back to him first.
    MemStream l_chat;
    // Dmitry first receives his own line, then alice's; the reads that follow expect alice's line,
    // so they inspect what the second ExpectFor filled in.
    ASSERT_TRUE(lp_dmitry->ExpectFor(13, l_room, l_chat));
    ASSERT_TRUE(lp_dmitry->ExpectFor(13, l_room, l_chat));
    EXPECT_EQ(Take<std::string>(l_chat), l_room);
    EXPECT_EQ(Take<std::string>(l_chat), "alice");
    EXPECT_EQ(Take<std::string>(l_chat), std::string(u8"日本語 ü Ж"));

    // Bytes that are not UTF-8 come from an older sender writing Latin-1.
    lp_dmitry->Send(13u, l_room, std::string("caf\xe9 cr\xe8me"));
    ASSERT_TRUE(WaitFor(
        [&] { return PlainText(lp_view).endsWith(QString::fromUtf8(u8"[Дмитрий] café crème")); }));
    Inject(16u, l_room, std::string("Jos\xe9"), 1, Stats(0, 1), 0, std::string("ES"));
    QTreeWidgetItem* lp_jose = FindRow(lp_list, QString::fromUtf8(u8"José"), 2);
    ASSERT_NE(lp_jose, nullptr);
    // The menu acts on the name's own bytes.
    EXPECT_EQ(lp_jose->data(2, Qt::UserRole).toByteArray(), QByteArray("Jos\xe9"));

    ShowWindow();
    lp_form->GetChatEdit()->setFocus();
    ASSERT_TRUE(WaitFor([] { return actionBar->CurrentSet() == "room"; }));
    // The bar's key for the room set is the decoded room name.
    EXPECT_EQ(actionBar->GetKey(QStringLiteral("room")), QString::fromUtf8(l_room.c_str()));
}

TEST_F(ChatTest, TabsShowNamesAsGivenAndCutLongOnes)
{
    LogIn();
    const std::string l_long(300, 'x');
    for (const std::string& l_room : {std::string("Rock & Roll"), l_long}) {
        RoomForm* lp_form = Enter(l_room);
        ASSERT_NE(lp_form, nullptr);
        const int l_index = mp_roomTabWidget->indexOf(lp_form);
        const QString l_name = QString::fromStdString(l_room);
        // The whole name, always, in the tool tip; "&" is no mnemonic in the text.
        EXPECT_EQ(mp_roomTabWidget->tabToolTip(l_index), l_name);
        // Tab text doubles each "&" so Qt shows it instead of taking it as a mnemonic; names
        // longer than MaxTabNameLength become MaxTabNameLength − 1 characters plus "…", so the
        // text is exactly MaxTabNameLength long.
        EXPECT_EQ(QString(mp_roomTabWidget->tabText(l_index))
                      .replace(QStringLiteral("&&"), QStringLiteral("&")),
            l_name.size() > MaxTabNameLength ? l_name.left(MaxTabNameLength - 1) + QChar(0x2026)
                                             : l_name);
    }
    EXPECT_EQ(mp_roomTabWidget->tabText(0), QStringLiteral("Rock && Roll"));
    // Holds only while MaxTabNameLength is below the 300-character name, so that the name is cut.
    EXPECT_EQ(mp_roomTabWidget->tabText(1).size(), MaxTabNameLength);

    // Private chat tabs follow the same rule.
    ChatForm* lp_chat = mp_chatTabs->OpenChatForm("Tom & Jerry");
    ASSERT_NE(lp_chat, nullptr);
    // Private chat tabs double "&" the same way.
    EXPECT_EQ(mp_chatTabWidget->tabText(mp_chatTabWidget->indexOf(lp_chat)),
        QStringLiteral("Tom && Jerry"));

    // Leaving by closing the tab still finds the room by its whole name.
    emit mp_roomTabWidget->tabCloseRequested(1);
    EXPECT_TRUE(WaitFor([&] { return mp_roomTabs->FindRoomForm(l_long) == nullptr; }));
}
