/*
 * Tests DataDialog against types and items made through d: each test builds items, opens the
 * dialog, and drives it the way a user does, with mouse clicks on the type list and item list. The
 * helpers find the three views by object name, read their rows back as text, and walk the
 * connection tree. SetUp and TearDown bracket every test with d.Clear(), so only the server and
 * settings types exist at the start. Later steps change d while the dialog is open, and check that
 * the type counts, the item list and the tree of neighbours follow at once or after one event-loop
 * turn.
 */
#include "ui/FormsTestSupport.h"

#include "store/Settings.h"
#include "ui/DataDialog.h"

#include <QListWidget>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

class DataDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing first keeps items left by an earlier test out of the counts; the type creators
        // then supply the rows every test looks up by name.
        d.Clear();
        CreateServerTypes();
        CreateSettingsTypes();
    }
    void TearDown() override
    {
        // The dialog goes before Clear, so clearing the data later reaches no window.
        mp_dialog.reset();
        d.Clear();
    }

    void Open()
    {
        // The dialog is built on d, so it reads the types that exist at this moment, including any
        // items the test made before Open.
        mp_dialog = std::make_unique<DataDialog>(&d);
        mp_dialog->show();
        // Waiting for exposure gives the views real geometry, which the simulated clicks need. An
        // ASSERT here only returns from Open; the test continues with a null-checked dialog.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_dialog.get()));
    }

    // findChild looks up the objectName and yields nullptr if no child has it. All three accessors
    // need mp_dialog set, by Open or by direct construction.
    QTreeWidget* TypeList() const { return mp_dialog->findChild<QTreeWidget*>("typeList"); }
    QListWidget* ItemList() const { return mp_dialog->findChild<QListWidget*>("itemList"); }
    QTreeWidget* DataTree() const { return mp_dialog->findChild<QTreeWidget*>("itemDataTree"); }

    QTreeWidgetItem* TypeRow(const QString& i_name) const
    {
        // A linear scan over top-level rows that compares column 0. It returns the first row whose
        // name matches, or nullptr.
        for (int l_index = 0; l_index < TypeList()->topLevelItemCount(); ++l_index) {
            if (TypeList()->topLevelItem(l_index)->text(0) == i_name)
                return TypeList()->topLevelItem(l_index);
        }
        return nullptr;
    }
    QString CountOf(const QString& i_type) const
    {
        QTreeWidgetItem* lp_row = TypeRow(i_type);
        // Column 2 holds the count. The "<no row>" text makes a missing type fail the comparison
        // readably instead of dereferencing null.
        return lp_row ? lp_row->text(2) : QStringLiteral("<no row>");
    }

    // Clicks the types' rows, holding Ctrl after the first, as a user picks several.
    void SelectTypes(const QStringList& i_names)
    {
        // The first click has no modifier, so it replaces any earlier selection; the later ones
        // hold Ctrl and add to it. Example: {"user", "room"} first selects user alone, then adds
        // room.
        bool l_first = true;
        for (const QString& l_name : i_names) {
            QTreeWidgetItem* lp_row = TypeRow(l_name);
            // A failed ASSERT returns from this helper only, so the remaining names are not
            // clicked.
            ASSERT_NE(lp_row, nullptr) << l_name.toStdString();
            // The row is scrolled into view first, because a rectangle outside the viewport would
            // send the click elsewhere. Item views take mouse input on their viewport, not on the
            // widget itself.
            TypeList()->scrollToItem(lp_row);
            QTest::mouseClick(TypeList()->viewport(), Qt::LeftButton,
                l_first ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                TypeList()->visualItemRect(lp_row).center());
            l_first = false;
        }
    }

    QStringList ListTexts() const
    {
        // Texts are returned in the widget's own order, which is sorted because the list has
        // sorting enabled.
        QStringList l_texts;
        for (int l_index = 0; l_index < ItemList()->count(); ++l_index)
            l_texts.append(ItemList()->item(l_index)->text());
        return l_texts;
    }

    void ClickEntry(const QString& i_text)
    {
        const QList<QListWidgetItem*> l_found = ItemList()->findItems(i_text, Qt::MatchExactly);
        // Exactly one exact match is required, so an absent or duplicated entry stops here rather
        // than clicking the wrong row.
        ASSERT_EQ(l_found.size(), 1) << i_text.toStdString();
        ItemList()->scrollToItem(l_found.first());
        QTest::mouseClick(ItemList()->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(),
            ItemList()->visualItemRect(l_found.first()).center());
    }

    // Shows an item's neighbourhood as a user does: its type, then the item.
    void ShowItem(const QString& i_type, const QString& i_value)
    {
        // Selecting only the type first puts the item into the list, so that ClickEntry can find
        // it.
        SelectTypes({i_type});
        ClickEntry(i_value);
    }

    static QStringList Children(QTreeWidgetItem* ip_row)
    {
        QStringList l_texts;
        // Only direct children are read, in column 0, in the tree's own order.
        for (int l_index = 0; l_index < ip_row->childCount(); ++l_index)
            l_texts.append(ip_row->child(l_index)->text(0));
        return l_texts;
    }
    QStringList TopRows() const
    {
        QStringList l_texts;
        for (int l_index = 0; l_index < DataTree()->topLevelItemCount(); ++l_index)
            l_texts.append(DataTree()->topLevelItem(l_index)->text(0));
        return l_texts;
    }
    QTreeWidgetItem* TopRow(const QString& i_text) const
    {
        // Without Qt::MatchRecursive, findItems searches top-level rows only. Zero or several
        // matches both yield nullptr.
        const QList<QTreeWidgetItem*> l_found = DataTree()->findItems(i_text, Qt::MatchExactly);
        return l_found.size() == 1 ? l_found.first() : nullptr;
    }
    static QTreeWidgetItem* Child(QTreeWidgetItem* ip_row, const QString& i_text)
    {
        for (int l_index = 0; l_index < ip_row->childCount(); ++l_index) {
            if (ip_row->child(l_index)->text(0) == i_text)
                return ip_row->child(l_index);
        }
        return nullptr;
    }
    // Every row text in the connection tree, depth first.
    QStringList AllRows() const
    {
        QStringList l_texts;
        // The iterator visits every row depth first, children of collapsed rows included. This
        // lets the removal test count every copy of a row.
        for (QTreeWidgetItemIterator l_it(DataTree()); *l_it; ++l_it)
            l_texts.append((*l_it)->text(0));
        return l_texts;
    }

    // The tests use these both to add items and to look them up: a later list always shows an item
    // that was first named here.
    static Item* User(const char* ip_name) { return d.GetType("user")->GetItem(ip_name); }
    static Item* Room(const char* ip_name) { return d.GetType("room")->GetItem(ip_name); }

    // A room with two users, one online with a country code, as the server connection writes.
    void MakeLobby()
    {
        // The result is lobby connected to alice, bob and user_count "2", and alice connected to a
        // valueless is_online item and to country_code "DE".
        Item* lp_lobby = Room("lobby");
        Item* lp_alice = User("alice");
        Item* lp_bob = User("bob");
        lp_lobby->Connect(lp_alice);
        lp_lobby->Connect(lp_bob);
        lp_lobby->Connect(d.GetType("user_count")->GetItem("2"));
        // NewItem adds a valueless item. The tree shows such an item as "[is_online, null]", with
        // no value after the brackets.
        ItemPtr(lp_alice).NewItem("is_online");
        lp_alice->Connect(d.GetType("country_code")->GetItem("DE"));
    }

    std::unique_ptr<DataDialog> mp_dialog;
};

} // namespace

TEST_F(DataDialogTest, ListsEveryTypeInNameOrderWithKindAndCount)
{
    User("alice");
    User("bob");
    d.GetType("is_online")->NewItem();
    Open();

    EXPECT_NE(mp_dialog->findChild<QSplitter*>("typeSplitter"), nullptr);
    EXPECT_NE(mp_dialog->findChild<QSplitter*>("itemSplitter"), nullptr);
    ASSERT_NE(TypeList(), nullptr);
    ASSERT_NE(ItemList(), nullptr);
    ASSERT_NE(DataTree(), nullptr);
    EXPECT_TRUE(ItemList()->isSortingEnabled());
    ASSERT_EQ(TypeList()->columnCount(), 3);
    EXPECT_EQ(TypeList()->headerItem()->text(0), "Type");
    EXPECT_EQ(TypeList()->headerItem()->text(1), "");
    EXPECT_EQ(TypeList()->headerItem()->text(2), "#");

    // The std::map iterates in key order, so comparing row by row proves the list is sorted by
    // name.
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    ASSERT_EQ(TypeList()->topLevelItemCount(), static_cast<int>(l_types.size()));
    int l_index = 0;
    for (const auto& l_type : l_types) {
        QTreeWidgetItem* lp_row = TypeList()->topLevelItem(l_index++);
        EXPECT_EQ(lp_row->text(0).toStdString(), l_type.first);
        // The trailing three spaces are part of the kind column's text.
        EXPECT_EQ(lp_row->text(1), l_type.second->IsNull() ? "null   " : "value   ");
        EXPECT_EQ(lp_row->text(2), QString::number(l_type.second->GetItemCount()));
    }
    EXPECT_EQ(CountOf("user"), "2");
    EXPECT_EQ(CountOf("is_online"), "1");
    // A type with no items still gets a row, with the count "0".
    EXPECT_EQ(CountOf("room_operator"), "0");
    EXPECT_EQ(TypeRow("user")->text(1), "value   ");
    EXPECT_EQ(TypeRow("is_online")->text(1), "null   ");
}

TEST_F(DataDialogTest, SelectedValuedTypesListTheirItems)
{
    User("carol");
    User("alice");
    Room("lobby");
    d.GetType("is_online")->NewItem();
    Open();

    SelectTypes({"user"});
    EXPECT_EQ(ListTexts(), QStringList({"alice", "carol"}));
    // Several selected types merge their items into one sorted list; is_online has no values and
    // adds no entry.
    SelectTypes({"user", "room", "is_online"});
    // The valueless type lists nothing.
    EXPECT_EQ(ListTexts(), QStringList({"alice", "carol", "lobby"}));
    SelectTypes({"is_online"});
    EXPECT_TRUE(ListTexts().isEmpty());
}

TEST_F(DataDialogTest, ValuesAreShownAsUtf8OrLatin1)
{
    // Utf8 gives the name's UTF-8 bytes. The last name is the single byte 0xE9, which is not valid
    // UTF-8 and is shown as Latin-1 "José".
    User(Utf8(QStringLiteral("Zoë")).c_str());
    User(Utf8(QStringLiteral("Иван")).c_str());
    User(Utf8(QStringLiteral("山田")).c_str());
    User("Jos\xe9");
    Open();
    SelectTypes({"user"});
    // The expected order is by character code: Latin, then Cyrillic, then CJK.
    EXPECT_EQ(ListTexts(),
        QStringList({QStringLiteral("José"), QStringLiteral("Zoë"), QStringLiteral("Иван"),
            QStringLiteral("山田")}));
}

TEST_F(DataDialogTest, ClickedItemShowsItsNeighbourhood)
{
    MakeLobby();
    Open();
    ShowItem("user", "alice");
    // A row reads "[type] value", or "[type, null]" for a valueless item, and rows are sorted by
    // that text.
    EXPECT_EQ(TopRows(), QStringList({"[country_code] DE", "[is_online, null]", "[room] lobby"}));
}

TEST_F(DataDialogTest, ItemWithoutConnectionsLeavesTheTreeEmpty)
{
    MakeLobby();
    User("loner");
    Open();
    ShowItem("user", "alice");
    ASSERT_FALSE(TopRows().isEmpty());
    ClickEntry("loner");
    // Showing an item with no connections empties the tree rather than keeping alice's rows.
    EXPECT_EQ(DataTree()->topLevelItemCount(), 0);
}

TEST_F(DataDialogTest, RowsWithFurtherConnectionsExpandWithoutWalkingBack)
{
    MakeLobby();
    Open();
    ShowItem("room", "lobby");
    EXPECT_EQ(TopRows(), QStringList({"[user] alice", "[user] bob", "[user_count] 2"}));

    // alice has more than the room: a placeholder; bob and the count have only the room.
    QTreeWidgetItem* lp_alice = TopRow("[user] alice");
    // A row gets the UnloadedText placeholder only when its item has neighbours beyond the path.
    // bob and the count connect only to lobby, so they get no children.
    ASSERT_NE(lp_alice, nullptr);
    EXPECT_EQ(Children(lp_alice), QStringList({DataDialog::UnloadedText}));
    EXPECT_EQ(TopRow("[user] bob")->childCount(), 0);
    EXPECT_EQ(TopRow("[user_count] 2")->childCount(), 0);

    // Expanding replaces the placeholder with the real neighbours, loaded only at that moment.
    DataTree()->expandItem(lp_alice);
    // The room is on the path, so it is not shown again below alice.
    EXPECT_EQ(Children(lp_alice), QStringList({"[country_code] DE", "[is_online, null]"}));
    // DE leads only back to users, which are on the path now.
    EXPECT_EQ(Child(lp_alice, "[country_code] DE")->childCount(), 0);

    // Expanding again adds nothing.
    DataTree()->collapseItem(lp_alice);
    // The second expansion finds the children already loaded and adds no duplicates.
    DataTree()->expandItem(lp_alice);
    EXPECT_EQ(Children(lp_alice), QStringList({"[country_code] DE", "[is_online, null]"}));
}

TEST_F(DataDialogTest, PathGrowsLevelByLevel)
{
    // lobby - alice - DE - carol: carol is a user, already on the path below alice.
    MakeLobby();
    // carol shares DE with alice, so DE's neighbourhood holds two users.
    Item* lp_carol = User("carol");
    lp_carol->Connect(d.GetType("country_code")->GetItem("DE"));
    Open();

    ShowItem("country_code", "DE");
    EXPECT_EQ(TopRows(), QStringList({"[user] alice", "[user] carol"}));
    QTreeWidgetItem* lp_alice = TopRow("[user] alice");
    EXPECT_EQ(Children(lp_alice), QStringList({DataDialog::UnloadedText}));
    // carol's only neighbour is DE, the item being shown, so her row has no placeholder.
    EXPECT_EQ(TopRow("[user] carol")->childCount(), 0);
    DataTree()->expandItem(lp_alice);
    EXPECT_EQ(Children(lp_alice), QStringList({"[is_online, null]", "[room] lobby"}));
    QTreeWidgetItem* lp_lobby = Child(lp_alice, "[room] lobby");
    // Below the room: its count, but neither users nor the country code again.
    EXPECT_EQ(Children(lp_lobby), QStringList({DataDialog::UnloadedText}));
    // The path is now DE, alice, lobby. bob is left out too, though he was never shown, because
    // his type, user, is already on the path. The path excludes by type, not by item.
    DataTree()->expandItem(lp_lobby);
    EXPECT_EQ(Children(lp_lobby), QStringList({"[user_count] 2"}));
}

TEST_F(DataDialogTest, ItemsAddedAndRemovedUpdateListAndCounts)
{
    User("alice");
    Open();
    SelectTypes({"user"});
    ASSERT_EQ(ListTexts(), QStringList({"alice"}));
    ASSERT_EQ(CountOf("user"), "1");

    Item* lp_bob = User("bob");
    // Adding an item of a selected type updates the list and the count without any event-loop
    // turn.
    EXPECT_EQ(ListTexts(), QStringList({"alice", "bob"}));
    EXPECT_EQ(CountOf("user"), "2");

    // Items of types that are not selected only change their count.
    Room("lobby");
    // Adding a room changes only the room count, because room is not selected.
    EXPECT_EQ(ListTexts(), QStringList({"alice", "bob"}));
    EXPECT_EQ(CountOf("room"), "1");
    d.GetType("is_tracked")->NewItem();
    EXPECT_EQ(CountOf("is_tracked"), "1");

    lp_bob->Remove();
    EXPECT_EQ(ListTexts(), QStringList({"alice"}));
    EXPECT_EQ(CountOf("user"), "1");
    // One event-loop turn runs anything that was deferred, and the count must still read 1, not be
    // lowered twice.
    QTest::qWait(1);
    EXPECT_EQ(CountOf("user"), "1");
}

TEST_F(DataDialogTest, RemovalRemovesEveryRowShowingTheItem)
{
    MakeLobby();
    User("bob")->Connect(d.GetType("country_code")->GetItem("DE"));
    Open();
    ShowItem("room", "lobby");
    QTreeWidgetItem* lp_alice = TopRow("[user] alice");
    QTreeWidgetItem* lp_bob = TopRow("[user] bob");
    DataTree()->expandItem(lp_alice);
    DataTree()->expandItem(lp_bob);
    // DE sits below both alice and bob once each is expanded, so it appears twice in the tree.
    ASSERT_EQ(AllRows().count("[country_code] DE"), 2);
    SelectTypes({"country_code"});
    ASSERT_EQ(ListTexts(), QStringList({"DE"}));

    // One removal has to clear both tree rows, the list entry and the count.
    d.GetType("country_code")->HasItem("DE").Remove();
    EXPECT_EQ(AllRows().count("[country_code] DE"), 0);
    EXPECT_EQ(Children(lp_alice), QStringList({"[is_online, null]"}));
    EXPECT_TRUE(Children(lp_bob).isEmpty());
    EXPECT_TRUE(ListTexts().isEmpty());
    EXPECT_EQ(CountOf("country_code"), "0");

    // A removed row takes the rows below it; the tree stays usable.
    User("alice")->Remove();
    // Removing alice deletes her row and the rows below it, so lp_alice must not be used after
    // this. bob's row has nothing left to load: DE is gone and lobby is on the path.
    EXPECT_EQ(TopRows(), QStringList({"[user] bob", "[user_count] 2"}));
    DataTree()->collapseItem(lp_bob);
    DataTree()->expandItem(lp_bob);
    EXPECT_TRUE(Children(lp_bob).isEmpty());
}

TEST_F(DataDialogTest, RemovingTheShownItemClearsTheTree)
{
    MakeLobby();
    Open();
    ShowItem("room", "lobby");
    ASSERT_EQ(TopRows().size(), 3);
    // The list also empties, because lobby was the only item of the selected room type.
    Room("lobby")->Remove();
    EXPECT_EQ(DataTree()->topLevelItemCount(), 0);
    EXPECT_TRUE(ListTexts().isEmpty());
}

TEST_F(DataDialogTest, CollectedItemsLeaveListAndCounts)
{
    MakeLobby();
    d.GetType("user_count")->GetItem("7");
    d.GetType("country_code")->GetItem("FR");
    Open();
    SelectTypes({"user_count", "country_code"});
    // "7" and "FR" are connected to nothing, while "2" and "DE" hang from lobby and alice.
    ASSERT_EQ(ListTexts(), QStringList({"2", "7", "DE", "FR"}));

    // Neither is reachable from a root item any more.
    d.RemoveDisconnectedItems();
    // The list drops the collected items at once. The counts are read only after one event-loop
    // turn.
    EXPECT_EQ(ListTexts(), QStringList({"2", "DE"}));
    QTest::qWait(1);
    EXPECT_EQ(CountOf("user_count"), "1");
    EXPECT_EQ(CountOf("country_code"), "1");
}

TEST_F(DataDialogTest, TypesMadeOrRemovedWhileOpenFollow)
{
    Open();
    // The dialog must add a row for a type made while it is open.
    Type* lp_type = d.NewType("peer_note", true, false, true);
    QTreeWidgetItem* lp_row = TypeRow("peer_note");
    ASSERT_NE(lp_row, nullptr);
    EXPECT_EQ(lp_row->text(1), "value   ");
    EXPECT_EQ(lp_row->text(2), "0");
    const int l_index = TypeList()->indexOfTopLevelItem(lp_row);
    // The row's neighbours sort before and after it, so the row was put in name order, not
    // appended.
    EXPECT_LT(TypeList()->topLevelItem(l_index - 1)->text(0), "peer_note");
    EXPECT_GT(TypeList()->topLevelItem(l_index + 1)->text(0), "peer_note");

    lp_type->GetItem("hello");
    SelectTypes({"peer_note"});
    EXPECT_EQ(ListTexts(), QStringList({"hello"}));
    // Removing the type drops its row and, because it was the only type selected, every entry in
    // the list.
    lp_type->Remove();
    EXPECT_EQ(TypeRow("peer_note"), nullptr);
    EXPECT_TRUE(ListTexts().isEmpty());
}

TEST_F(DataDialogTest, HandlersGoWithTheDialog)
{
    Open();
    mp_dialog.reset();
    // Store events after the window is gone reach nothing.
    User("alice")->Remove();
    // Both the item removal and the new type would notify a dialog that no longer exists. The test
    // passes as long as nothing crashes.
    d.NewType("late_type", true, false, true);
    SUCCEED();
}

TEST_F(DataDialogTest, HiddenWindowCatchesUpWithCounts)
{
    User("alice");
    // The dialog is built but not shown, so the following changes reach a hidden window.
    mp_dialog = std::make_unique<DataDialog>(&d);
    // Items that exist at construction are already counted.
    ASSERT_EQ(CountOf("user"), "1");
    User("bob");
    User("carol")->Remove();
    d.GetType("room")->GetItem("lobby");
    // While hidden, counts are updated only when the event loop runs. carol, made and removed,
    // nets zero, so the user count becomes 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(CountOf("user"), "2");
    EXPECT_EQ(CountOf("room"), "1");

    // Shown again, it counts at once.
    mp_dialog->show();
    // Once shown, a new item updates the count without an event-loop turn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_dialog.get()));
    User("dave");
    EXPECT_EQ(CountOf("user"), "3");
}
