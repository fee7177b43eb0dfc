/*
 * Tests the room list of the chat window: filling it from the server, sorting by name and by
 * numeric count, updating rows in place, keeping rooms the user is in, asking again once the list
 * is old, entering a room by double click, focusing room tabs, and UTF-8 room names. Most tests
 * follow one path. Server-side clients enter rooms, this client logs in, and a list arrives,
 * either asked of the server or handed over with Inject. The test then waits on the rows of
 * mp_roomList or on the room records. All state is shared through the ChatTest fixture members
 * mp_server, mp_roomList, mp_roomTabs and mp_roomTabWidget.
 */
#include "ChatTestSupport.h"

#include "ui/QRoomListItemWidget.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>

#include <set>
#include <vector>

namespace {

// The centre of a row's cell.
QPoint CellCentre(QTreeWidget* ip_list, QTreeWidgetItem* ip_row, int i_column)
{
    // The horizontal position comes from the header below, so only the row's vertical centre is
    // taken from this rectangle.
    const QRect l_row = ip_list->visualItemRect(ip_row);
    QHeaderView* lp_header = ip_list->header();
    // Section positions are in viewport coordinates, matching the widget the mouse events go to.
    // For example, a section starting at 200 and 150 wide gives x = 275.
    return QPoint(
        lp_header->sectionViewportPosition(i_column) + lp_header->sectionSize(i_column) / 2,
        l_row.center().y());
}

// As a real double click arrives: press and release, then the double click and its release.
void DoubleClick(QTreeWidget* ip_list, const QPoint& i_position)
{
    // Item views take mouse events on their viewport, not on the tree widget itself, so every
    // event is sent there.
    QWidget* lp_viewport = ip_list->viewport();
    // The first press and release come before the double click, as the platform delivers them.
    // Views expect that order before they act on the double click.
    QTest::mouseClick(lp_viewport, Qt::LeftButton, Qt::NoModifier, i_position);
    QTest::mouseDClick(lp_viewport, Qt::LeftButton, Qt::NoModifier, i_position);
    // QTest::mouseDClick leaves the button down; this release ends the gesture so later events
    // start clean.
    QTest::mouseRelease(lp_viewport, Qt::LeftButton, Qt::NoModifier, i_position);
}

} // namespace

// Fixture adding room setup and a list request that waits for an exact row count.
class RoomListTest : public ChatTest
{
protected:
    // The rooms the stand-in server knows: "alpha" with 2 users, "Beta" with 1, "gamma" with 3.
    void MakeRooms()
    {
        ClientEnters(Client("u1"), "alpha");
        ClientEnters(Client("u2"), "alpha");
        ClientEnters(Client("u3"), "Beta");
        for (const char* lp_name : {"u4", "u5", "u6"}) {
            ClientEnters(Client(lp_name), "gamma");
        }
    }

    // Any row count other than i_rows keeps waiting until WaitFor gives up. The ASSERT then ends
    // only this helper, not the calling test.
    void ListRooms(std::size_t i_rows)
    {
        mp_server->GetRoomList();
        ASSERT_TRUE(WaitFor(
            [&] { return static_cast<std::size_t>(mp_roomList->topLevelItemCount()) == i_rows; }));
    }
};

TEST_F(RoomListTest, FillsAndSortsByNameThenByCount)
{
    MakeRooms();
    LogIn();
    ListRooms(3);
    // Names sort without regard to case: "Beta" falls between "alpha" and "gamma", where a plain
    // byte order would put it first.
    EXPECT_EQ(ColumnTexts(mp_roomList, 0),
        (QStringList {QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma")}));
    EXPECT_EQ(ColumnTexts(mp_roomList, 1),
        (QStringList {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3")}));
    // Checks that rows are made as QRoomListItemWidget and not as plain tree items.
    EXPECT_NE(dynamic_cast<QRoomListItemWidget*>(mp_roomList->topLevelItem(0)), nullptr);

    // Counts compare as numbers: 9 < 10 < 100.
    const std::vector<std::string> l_names {"alpha", "Beta", "gamma", "r100", "r9", "r10"};
    const std::vector<int> l_counts {2, 1, 3, 100, 9, 10};
    const std::vector<std::string> l_none;
    const std::vector<int> l_noCounts;
    const std::set<std::string> l_noSet;
    // The six names come paired with the six counts by position, and the other lists are empty.
    // The three names already shown must not be doubled, so six rows are expected.
    Inject(64u, l_names, l_counts, l_none, l_noCounts, l_none, l_noCounts, l_noSet, l_noCounts);
    ASSERT_EQ(mp_roomList->topLevelItemCount(), 6);
    // Numeric order: sorting the texts would give 1, 10, 100, 2, 3, 9 instead.
    mp_roomList->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(ColumnTexts(mp_roomList, 1),
        (QStringList {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
            QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("100")}));
    // Names still compare as text, so "r10" < "r100" < "r9", while "Beta" keeps its place between
    // alpha and gamma.
    mp_roomList->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(ColumnTexts(mp_roomList, 0),
        (QStringList {QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma"),
            QStringLiteral("r10"), QStringLiteral("r100"), QStringLiteral("r9")}));
}

TEST_F(RoomListTest, ALaterListUpdatesTheCountsInTheSameRows)
{
    MakeRooms();
    // This fourth client makes alpha's count 3 and is kept so that it can later send the message
    // naming alpha.
    ServerClient* lp_leaver = Client("u10");
    ClientEnters(lp_leaver, "alpha");
    LogIn();
    ListRooms(3);
    QTreeWidgetItem* lp_beta = FindRow(mp_roomList, QStringLiteral("Beta"), 0);
    ASSERT_NE(lp_beta, nullptr);
    EXPECT_EQ(lp_beta->text(1), QStringLiteral("1"));
    // Beta has the lowest count, 1, so it heads the list sorted by count.
    mp_roomList->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(mp_roomList->topLevelItem(0), lp_beta);

    // Three more users in Beta, and one of alpha's three gone.
    for (const char* lp_name : {"u7", "u8", "u9"}) {
        ClientEnters(Client(lp_name), "Beta");
    }
    lp_leaver->Send(15u, std::string("alpha"));
    // Sync makes sure the server has handled the leaver's message before the list is asked for, so
    // the list already has the new counts.
    ASSERT_TRUE(lp_leaver->Sync());
    mp_server->GetRoomList();
    // The rows already exist, so the row count cannot show that the new list was handled; the wait
    // is on the room records' counts instead.
    ASSERT_TRUE(WaitFor([] { return Room("Beta").HasItem("user_count").AsString() == "4"; }));
    ASSERT_TRUE(WaitFor([] { return Room("alpha").HasItem("user_count").AsString() == "2"; }));
    EXPECT_EQ(mp_roomList->topLevelItemCount(), 3);
    // Comparing pointers proves the row was updated in place rather than removed and created
    // again.
    EXPECT_EQ(FindRow(mp_roomList, QStringLiteral("Beta"), 0), lp_beta) << "the row is kept";
    EXPECT_EQ(lp_beta->text(1), QStringLiteral("4"));
    EXPECT_EQ(FindRow(mp_roomList, QStringLiteral("alpha"), 0)->text(1), QStringLiteral("2"));
    // The list sorted by count follows the new counts.
    EXPECT_EQ(ColumnTexts(mp_roomList, 0),
        (QStringList {QStringLiteral("alpha"), QStringLiteral("gamma"), QStringLiteral("Beta")}));
}

TEST_F(RoomListTest, AListReplacesTheLastButKeepsTheRoomsTheUserIsIn)
{
    MakeRooms();
    LogIn();
    // Entering Beta before the list is fetched makes Beta's count 2 when the server lists it.
    RoomForm* lp_page = Enter("Beta");
    ASSERT_NE(lp_page, nullptr);
    ListRooms(3);
    QTreeWidgetItem* lp_alpha = FindRow(mp_roomList, QStringLiteral("alpha"), 0);

    // The server no longer names gamma, nor Beta, the room this client is in.
    const std::vector<std::string> l_names {"alpha", "delta"};
    const std::vector<int> l_counts {5, 1};
    const std::vector<std::string> l_none;
    const std::vector<int> l_noCounts;
    const std::set<std::string> l_noSet;
    Inject(64u, l_names, l_counts, l_none, l_noCounts, l_none, l_noCounts, l_noSet, l_noCounts);
    // Expected: alpha is kept with its new count, delta is added, gamma goes, and Beta stays only
    // because this client is in it.
    EXPECT_TRUE(WaitFor([this] {
        return ColumnTexts(mp_roomList, 0)
            == QStringList {
                QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("delta")};
    })) << ColumnTexts(mp_roomList, 0).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(FindRow(mp_roomList, QStringLiteral("alpha"), 0), lp_alpha) << "the row is kept";
    EXPECT_EQ(lp_alpha->text(1), QStringLiteral("5"));
    // The injected list gives Beta no count, so the count from the earlier server list, 2, stays.
    EXPECT_EQ(FindRow(mp_roomList, QStringLiteral("Beta"), 0)->text(1), QStringLiteral("2"));
    EXPECT_EQ(mp_roomTabs->FindRoomForm("Beta"), lp_page) << "the page stays";
    EXPECT_EQ(mp_roomTabWidget->count(), 1);
    EXPECT_TRUE(Room("gamma").HasItem("user_count").IsNull());

    // Once left, a room the list does not name goes at the next list; a gone room comes back
    // when it is listed again.
    mp_server->LeaveRoom("Beta");
    ASSERT_TRUE(WaitFor([] { return !Room("Beta").IsConnected("in_room"); }));
    mp_server->GetRoomList();
    // delta's absence shows the new list was handled, since the three names shown before and after
    // are the same.
    ASSERT_TRUE(WaitFor([this] { return !FindRow(mp_roomList, QStringLiteral("delta"), 0); }));
    EXPECT_EQ(ColumnTexts(mp_roomList, 0),
        (QStringList {QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma")}));
    EXPECT_EQ(ColumnTexts(mp_roomList, 1),
        (QStringList {QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3")}));
}

TEST_F(RoomListTest, TheListIsAskedForAgainWhenShownOnceItIsOld)
{
    MakeRooms();
    LogIn();
    // The window must be shown for hide and show of the list to produce real visibility changes.
    ShowWindow();
    mp_roomTabs->RequestRoomList();
    ASSERT_TRUE(WaitFor([this] { return mp_roomList->topLevelItemCount() == 3; }));
    // epsilon exists on the server only after the list was fetched, so its row appears only if the
    // list is asked for again.
    ClientEnters(Client("u7"), "epsilon");

    // Shown again while the list is fresh: nothing is asked.
    mp_roomList->hide();
    mp_roomList->show();
    Settle();
    EXPECT_EQ(mp_roomList->topLevelItemCount(), 3);
    // Either epsilon has no record yet, or it has one without a count; both mean no list arrived.
    EXPECT_TRUE(Room("epsilon").IsNull() || Room("epsilon").HasItem("user_count").IsNull());

    // Hidden while it grows old, then shown: asked for afresh.
    mp_roomTabs->SetRoomListMaxAgeForTesting(0);
    mp_roomList->hide();
    EXPECT_EQ(mp_roomList->topLevelItemCount(), 3) << "not asked while hidden";
    mp_roomList->show();
    ASSERT_TRUE(WaitFor([this] { return mp_roomList->topLevelItemCount() == 4; }));
    EXPECT_NE(FindRow(mp_roomList, QStringLiteral("epsilon"), 0), nullptr);

    // Not logged in: nothing to ask, and no error.
    mp_server->Disconnect();
    mp_roomList->hide();
    mp_roomList->show();
    Settle();
    EXPECT_EQ(mp_roomList->topLevelItemCount(), 4);
}

TEST_F(RoomListTest, DoubleClickOnTheNameEntersAndOnTheUsersColumnNothing)
{
    MakeRooms();
    LogIn();
    ListRooms(3);
    ShowWindow();
    QTreeWidgetItem* lp_gamma = FindRow(mp_roomList, QStringLiteral("gamma"), 0);
    ASSERT_NE(lp_gamma, nullptr);

    // Column 1 is the user count; a double click there must not enter the room.
    DoubleClick(mp_roomList, CellCentre(mp_roomList, lp_gamma, 1));
    // The expectation is that nothing happens, so a fixed wait gives any join the time to show
    // itself before the checks.
    Settle(300);
    EXPECT_FALSE(Room("gamma").IsConnected("in_room"));
    EXPECT_EQ(mp_roomTabWidget->count(), 0);

    DoubleClick(mp_roomList, CellCentre(mp_roomList, lp_gamma, 0));
    ASSERT_TRUE(WaitFor([this] { return mp_roomTabs->FindRoomForm("gamma") != nullptr; }));
    RoomForm* lp_form = mp_roomTabs->FindRoomForm("gamma");
    EXPECT_EQ(mp_roomTabWidget->tabText(0), QStringLiteral("gamma"));
    // gamma's three users plus this client make 4.
    ASSERT_TRUE(WaitFor([&] { return lp_form->GetUserList()->topLevelItemCount() == 4; }));
    // The new page has the keyboard focus.
    EXPECT_TRUE(WaitFor([&] { return lp_form->GetChatEdit()->hasFocus(); }));

    // A null row does nothing.
    mp_roomTabs->OnRoomListItemDoubleClicked(nullptr, 0);
}

TEST_F(RoomListTest, ChangingTheRoomTabFocusesThePage)
{
    LogIn();
    ShowWindow();
    // Entering two rooms gives two tabs, so switching between them can be checked.
    RoomForm* lp_lobby = Enter("lobby");
    RoomForm* lp_other = Enter("other");
    ASSERT_NE(lp_lobby, nullptr);
    ASSERT_NE(lp_other, nullptr);
    mp_roomTabWidget->setCurrentWidget(lp_lobby);
    EXPECT_TRUE(WaitFor([&] { return lp_lobby->hasFocus(); }));
    mp_roomTabWidget->setCurrentWidget(lp_other);
    EXPECT_TRUE(WaitFor([&] { return lp_other->hasFocus(); }));
    // QTabWidget reports -1 when no tab is current; the handler is called with it directly and
    // must not fail.
    mp_roomTabs->OnRoomTabChanged(-1);
}

TEST_F(RoomListTest, RoomNamesAreUtf8)
{
    const std::string l_cyrillic = u8"Комната";
    const std::string l_cjk = u8"聊天室";
    ClientEnters(Client("u1"), l_cyrillic);
    ClientEnters(Client("u2"), l_cjk);
    ClientEnters(Client("u3"), u8"Élan");
    LogIn();
    ListRooms(3);
    // The list turns the UTF-8 bytes from the server into Qt text, so the rows are looked up by
    // the decoded names.
    EXPECT_NE(FindRow(mp_roomList, QString::fromUtf8(l_cyrillic.c_str()), 0), nullptr);
    EXPECT_NE(FindRow(mp_roomList, QString::fromUtf8(u8"Élan"), 0), nullptr);
    QTreeWidgetItem* lp_cjk = FindRow(mp_roomList, QString::fromUtf8(l_cjk.c_str()), 0);
    ASSERT_NE(lp_cjk, nullptr);
    mp_roomTabs->OnRoomListItemDoubleClicked(lp_cjk, 0);
    // Room pages are found by the room's byte string, here the UTF-8 bytes of the name.
    ASSERT_TRUE(WaitFor([&] { return mp_roomTabs->FindRoomForm(l_cjk) != nullptr; }));
    EXPECT_EQ(mp_roomTabWidget->tabText(0), QString::fromUtf8(l_cjk.c_str()));

    // A Latin-1 room name from an older server is shown as Latin-1 and joined by its bytes.
    const std::vector<std::string> l_names {"Caf\xe9"};
    const std::vector<int> l_counts {4};
    const std::vector<std::string> l_none;
    const std::vector<int> l_noCounts;
    const std::set<std::string> l_noSet;
    // A list holding one name that is not valid UTF-8; the test's own comment calls it Latin-1.
    Inject(64u, l_names, l_counts, l_none, l_noCounts, l_none, l_noCounts, l_noSet, l_noCounts);
    // The row shows the name decoded as Latin-1.
    QTreeWidgetItem* lp_cafe = FindRow(mp_roomList, QString::fromUtf8(u8"Café"), 0);
    ASSERT_NE(lp_cafe, nullptr);
    mp_roomTabs->OnRoomListItemDoubleClicked(lp_cafe, 0);
    // The page is found by the original single-byte string, so the join used the bytes as
    // received, not a UTF-8 re-encoding of the shown text.
    ASSERT_TRUE(WaitFor([&] { return mp_roomTabs->FindRoomForm("Caf\xe9") != nullptr; }));
}
