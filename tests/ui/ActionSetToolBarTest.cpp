/*
 * Tests a toolbar that shows the action set registered for the form holding keyboard focus, shows
 * a blank disabled placeholder otherwise, and emits ActionTriggered with an action's key when its
 * button is pressed. Each test builds a main window that owns the bar and a central column of
 * forms, registers forms under set names, moves focus and then inspects the bar's actions, the
 * keys it reports and the item counts per type. Forms can also carry per-form keys, column keys
 * read from a selected tree row, and per-form button texts. Destroying a form must remove all of
 * these. Some changes take effect only after the event loop runs, so the tests call processEvents
 * where that order matters.
 */
#include "BarsTestSupport.h"

#include "ui/ActionSetToolBar.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <vector>

namespace {

// Every test gets a fresh main window and bar. m_triggered collects each emitted key in order.
class ActionSetToolBarTest : public BarsTest
{
protected:
    // The base set-up runs first. The bar and the central widget are parented to the window, so
    // they are destroyed together with it.
    void SetUp() override
    {
        BarsTest::SetUp();
        mp_window = std::make_unique<QMainWindow>();
        mp_bar = new ActionSetToolBar(mp_window.get());
        mp_bar->setObjectName(QStringLiteral("mainToolBar"));
        mp_window->addToolBar(mp_bar);
        mp_central = new QWidget(mp_window.get());
        mp_layout = new QVBoxLayout(mp_central);
        mp_window->setCentralWidget(mp_central);
        // The lambda captures this. This is sound only because the bar is destroyed in TearDown,
        // while the fixture still exists.
        QObject::connect(mp_bar, &ActionSetToolBar::ActionTriggered,
            [this](const std::string& i_action) { m_triggered.push_back(i_action); });
    }
    // The window, and with it the bar and every form, is destroyed before the base tear-down runs.
    void TearDown() override
    {
        mp_window.reset();
        BarsTest::TearDown();
    }

    // A form with a line edit and, when asked, a tree of rows "a0 b0", "a1 b1", ... below it.
    QWidget* AddForm(QLineEdit** op_edit, QTreeWidget** op_tree = nullptr, int i_rows = 0)
    {
        // Forms are parented to the central widget, so the window owns them unless a test deletes
        // one.
        auto* lp_form = new QWidget(mp_central);
        auto* lp_layout = new QVBoxLayout(lp_form);
        auto* lp_edit = new QLineEdit(lp_form);
        lp_layout->addWidget(lp_edit);
        if (op_tree != nullptr) {
            auto* lp_tree = new QTreeWidget(lp_form);
            lp_tree->setColumnCount(2);
            // Extended selection lets a test select several rows at once.
            lp_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
            for (int l_row = 0; l_row < i_rows; ++l_row) {
                // An item created with the tree as parent is appended as a top-level row. Row i
                // shows "a<i>" in column 0 and "b<i>" in column 1.
                new QTreeWidgetItem(lp_tree,
                    QStringList {
                        QStringLiteral("a%1").arg(l_row), QStringLiteral("b%1").arg(l_row)});
            }
            lp_layout->addWidget(lp_tree);
            *op_tree = lp_tree;
        }
        mp_layout->addWidget(lp_form);
        *op_edit = lp_edit;
        return lp_form;
    }

    // Returns the bar's action texts in order. The placeholder's blank text is included.
    QStringList Texts() const
    {
        QStringList l_texts;
        for (QAction* lp_action : mp_bar->actions()) {
            l_texts << lp_action->text();
        }
        return l_texts;
    }

    // Returns the first action whose text matches exactly, or null if none does.
    QAction* Button(const QString& i_text) const
    {
        for (QAction* lp_action : mp_bar->actions()) {
            if (lp_action->text() == i_text) {
                return lp_action;
            }
        }
        return nullptr;
    }

    // Presses the button with the mouse, as a user would.
    void Press(const QString& i_text)
    {
        QAction* lp_action = Button(i_text);
        ASSERT_NE(lp_action, nullptr) << i_text.toStdString();
        // Clicking the action's own tool button exercises the same path as a real press, including
        // any refusal for a disabled action.
        QWidget* lp_button = mp_bar->widgetForAction(lp_action);
        ASSERT_NE(lp_button, nullptr);
        QTest::mouseClick(lp_button, Qt::LeftButton);
    }

    // The placeholder is a single action that is disabled and whose text is blank after trimming.
    bool ShowsPlaceholder() const
    {
        return mp_bar->actions().size() == 1
            && mp_bar->actions().front()->text().trimmed().isEmpty()
            && !mp_bar->actions().front()->isEnabled();
    }

    // The window is the only owner held here; the bar, central widget and layout are owned through
    // Qt parenting.
    std::unique_ptr<QMainWindow> mp_window;
    ActionSetToolBar* mp_bar = nullptr;
    QWidget* mp_central = nullptr;
    QVBoxLayout* mp_layout = nullptr;
    std::vector<std::string> m_triggered;
};

TEST_F(ActionSetToolBarTest, StartsWithThePlaceholderAndSetsTheGlobal)
{
    // The global actionBar points at the bar built in SetUp; it becomes null again when the window
    // goes.
    EXPECT_EQ(actionBar, mp_bar);
    EXPECT_TRUE(ShowsPlaceholder());
    EXPECT_TRUE(mp_bar->CurrentSet().empty());
    // These type names exist as soon as the bar is built, before any set is added.
    for (const char* lp_type : {"toolbar_action_set", "toolbar_action", "toolbar_action_id",
             "toolbar_action_order", "toolbar_action_widget", "action_key_value_pair", "action_key",
             "action_value", "action_key_column_pair", "action_column", "active_action_key",
             "active_action_value", "widget_action_text", "toolbar_action_object",
             "toolbar_action_icon", "toolbar_action_text", "needs_list_selection"}) {
        EXPECT_TRUE(d.HasType(lp_type)) << lp_type;
    }
}

TEST_F(ActionSetToolBarTest, FocusInARegisteredFormShowsItsSetInRegistrationOrder)
{
    // More than ten, so the order is numeric and not that of the texts or keys.
    QStringList l_expected;
    // Keys count down from key_11 while texts count up from Text 0. Neither order matches the
    // expected list; for example, "Text 10" sorts before "Text 2" as text.
    for (int l_index = 0; l_index < 12; ++l_index) {
        const std::string l_key = "key_" + std::to_string(11 - l_index);
        const std::string l_text = "Text " + std::to_string(l_index);
        mp_bar->AddSetAction("room", l_key, l_text, ":/icons/room_icon", false);
        l_expected << QString::fromStdString(l_text);
    }
    // This action belongs to another set and must not appear.
    mp_bar->AddSetAction("other", "other_key", "Other", ":/icons/chat_icon", false);
    QLineEdit* lp_edit = nullptr;
    QWidget* lp_form = AddForm(&lp_edit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));

    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));

    EXPECT_EQ(Texts(), l_expected);
    EXPECT_EQ(mp_bar->CurrentSet(), "room");
    EXPECT_EQ(mp_bar->CurrentWidget(), lp_form);
    for (QAction* lp_action : mp_bar->actions()) {
        EXPECT_FALSE(lp_action->icon().pixmap(16, 16).isNull());
    }
    // One object item per button on show.
    EXPECT_EQ(Count("toolbar_action_object"), 12u);
}

TEST_F(ActionSetToolBarTest, FocusElsewhereShowsThePlaceholder)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_registeredEdit = nullptr;
    QWidget* lp_form = AddForm(&lp_registeredEdit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));
    auto* lp_other = new QLineEdit(mp_central);
    mp_layout->addWidget(lp_other);

    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_registeredEdit));
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("Leave Room")});

    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_other));
    EXPECT_TRUE(ShowsPlaceholder());
    EXPECT_TRUE(mp_bar->CurrentSet().empty());
    // The placeholder creates no object items.
    EXPECT_EQ(Count("toolbar_action_object"), 0u);

    // An unregistered window.
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_registeredEdit));
    QWidget l_otherWindow;
    auto* lp_otherEdit = new QLineEdit(&l_otherWindow);
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_otherEdit));
    EXPECT_TRUE(ShowsPlaceholder());
}

TEST_F(ActionSetToolBarTest, PressedButtonEmitsItsKey)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    mp_bar->AddSetAction(
        "room", "toggle_room_autojoin", "Toggle Room Autojoin", ":/icons/room_icon", false);
    QLineEdit* lp_edit = nullptr;
    QWidget* lp_form = AddForm(&lp_edit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));

    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Toggle Room Autojoin")));
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Leave Room")));
    EXPECT_EQ(m_triggered, (std::vector<std::string> {"toggle_room_autojoin", "leave_room"}));
    // The placeholder emits nothing.
    auto* lp_other = new QLineEdit(mp_central);
    mp_layout->addWidget(lp_other);
    lp_other->show();
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_other));
    // Triggers the placeholder directly rather than clicking it, so the test shows that the
    // trigger itself emits no key.
    mp_bar->actions().front()->trigger();
    EXPECT_EQ(m_triggered.size(), 2u);
}

TEST_F(ActionSetToolBarTest, ActionNeedingASelectionIsSilentWithoutOne)
{
    // The last argument set to true makes the action require a selected row.
    mp_bar->AddSetAction("list", "needs", "Needs", ":/icons/transfer_icon", true);
    mp_bar->AddSetAction("list", "free", "Free", ":/icons/transfer_icon", false);
    QLineEdit* lp_edit = nullptr;
    QTreeWidget* lp_tree = nullptr;
    QWidget* lp_form = AddForm(&lp_edit, &lp_tree, 3);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("list"));

    // Focus goes to the tree itself, which is the list that sits between the focus and the
    // registered form.
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_tree));
    lp_tree->clearSelection();
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Needs")));
    // Without a selection, the press is dropped silently: no key is emitted.
    EXPECT_TRUE(m_triggered.empty());
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Free")));
    EXPECT_EQ(m_triggered, std::vector<std::string> {"free"});

    lp_tree->topLevelItem(1)->setSelected(true);
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Needs")));
    EXPECT_EQ(m_triggered, (std::vector<std::string> {"free", "needs"}));

    // No list between the focus and the registered form: the action is emitted.
    lp_tree->clearSelection();
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Needs")));
    EXPECT_EQ(m_triggered, (std::vector<std::string> {"free", "needs", "needs"}));
}

TEST_F(ActionSetToolBarTest, ColumnKeysComeFromTheFirstSelectedRow)
{
    mp_bar->AddSetAction("list", "act", "Act", ":/icons/room_icon", true);
    QLineEdit* lp_edit = nullptr;
    QTreeWidget* lp_tree = nullptr;
    QWidget* lp_form = AddForm(&lp_edit, &lp_tree, 4);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("list"));
    // Maps key names to tree columns: "name" reads column 0 and "other" reads column 1.
    mp_bar->AddWidgetColumnKey(lp_form, QStringLiteral("name"), 0);
    mp_bar->AddWidgetColumnKey(lp_form, QStringLiteral("other"), 1);
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_tree));

    // Selected from the bottom up: the first selected row is the top-most one.
    lp_tree->topLevelItem(3)->setSelected(true);
    lp_tree->topLevelItem(1)->setSelected(true);
    lp_tree->topLevelItem(2)->setSelected(true);
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Act")));
    ASSERT_EQ(m_triggered.size(), 1u);
    // The values read here are those taken from the row when the button was pressed.
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("name")), QStringLiteral("a1"));
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("other")), QStringLiteral("b1"));

    lp_tree->clearSelection();
    lp_tree->topLevelItem(2)->setSelected(true);
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Act")));
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("name")), QStringLiteral("a2"));
}

TEST_F(ActionSetToolBarTest, WidgetKeysFollowTheFocusedForm)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_editA = nullptr;
    QLineEdit* lp_editB = nullptr;
    QWidget* lp_formA = AddForm(&lp_editA);
    QWidget* lp_formB = AddForm(&lp_editB);
    mp_bar->RegisterWidget(lp_formA, QStringLiteral("room"));
    mp_bar->RegisterWidget(lp_formB, QStringLiteral("room"));
    mp_bar->AddWidgetKey(lp_formA, QStringLiteral("room"), QStringLiteral("alpha"));
    // Non-Latin-1 text passes as UTF-8.
    mp_bar->AddWidgetKey(lp_formB, QStringLiteral("room"), QString::fromUtf8("комната 房间"));

    // No form is current before any focus, so both a set key and a key never set read as empty.
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QString());
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("never_set")), QString());
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editA));
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editB));
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QString::fromUtf8("комната 房间"));

    // A second value for a key replaces the first.
    mp_bar->AddWidgetKey(lp_formA, QStringLiteral("room"), QStringLiteral("gamma"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editA));
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QStringLiteral("gamma"));
    // Two pairs remain, one per form, because "gamma" replaced "alpha" rather than adding a pair.
    EXPECT_EQ(Count("action_key_value_pair"), 2u);
}

TEST_F(ActionSetToolBarTest, PerWidgetTextsReplaceTheDefaultOnlyForThatWidget)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    mp_bar->AddSetAction(
        "room", "toggle_room_autojoin", "Toggle Room Autojoin", ":/icons/room_icon", false);
    QLineEdit* lp_editA = nullptr;
    QLineEdit* lp_editB = nullptr;
    QWidget* lp_formA = AddForm(&lp_editA);
    QWidget* lp_formB = AddForm(&lp_editB);
    mp_bar->RegisterWidget(lp_formA, QStringLiteral("room"));
    mp_bar->RegisterWidget(lp_formB, QStringLiteral("room"));
    // The text is overridden for form A only; form B keeps the default "Leave Room".
    mp_bar->SetWidgetActionText(lp_formA, QStringLiteral("leave_room"), QStringLiteral("Leave A"));

    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editA));
    EXPECT_EQ(
        Texts(), (QStringList {QStringLiteral("Leave A"), QStringLiteral("Toggle Room Autojoin")}));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editB));
    EXPECT_EQ(Texts(),
        (QStringList {QStringLiteral("Leave Room"), QStringLiteral("Toggle Room Autojoin")}));

    // Changed while on show: the button follows at once; the old text is gone.
    mp_bar->SetWidgetActionText(
        lp_formB, QStringLiteral("toggle_room_autojoin"), QStringLiteral("Auto B"));
    EXPECT_EQ(Texts(), (QStringList {QStringLiteral("Leave Room"), QStringLiteral("Auto B")}));
    mp_bar->SetWidgetActionText(
        lp_formB, QStringLiteral("toggle_room_autojoin"), QStringLiteral("Auto B2"));
    EXPECT_EQ(Texts(), (QStringList {QStringLiteral("Leave Room"), QStringLiteral("Auto B2")}));
    // The replaced text leaves no record behind.
    EXPECT_TRUE(d.GetType("widget_action_text")->HasItem("Auto B").IsNull());
    // Changing A's text while B is on show leaves B's buttons alone.
    mp_bar->SetWidgetActionText(lp_formA, QStringLiteral("leave_room"), QStringLiteral("Leave A2"));
    EXPECT_EQ(Texts(), (QStringList {QStringLiteral("Leave Room"), QStringLiteral("Auto B2")}));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editA));
    EXPECT_EQ(Texts(),
        (QStringList {QStringLiteral("Leave A2"), QStringLiteral("Toggle Room Autojoin")}));
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Leave A2")));
    // A renamed button still emits its original key.
    EXPECT_EQ(m_triggered, std::vector<std::string> {"leave_room"});
}

TEST_F(ActionSetToolBarTest, ByteKeysComeBackAsTheyWereGiven)
{
    // A room whose name an older client sent as Latin-1: shown readably, handed back unchanged.
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_edit = nullptr;
    QWidget* lp_form = AddForm(&lp_edit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));
    const std::string l_latin1 = "caf\xE9";
    // The bytes are stored as given. GetKeyBytes returns them unchanged, while GetKey returns a
    // readable decoding of them.
    mp_bar->AddWidgetKeyBytes(lp_form, QStringLiteral("room"), l_latin1);
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));
    EXPECT_EQ(mp_bar->GetKeyBytes(QStringLiteral("room")), l_latin1);
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QString::fromUtf8("caf\xC3\xA9"));
}

TEST_F(ActionSetToolBarTest, ADestroyedFormLeavesNoButtonsNoRecordsAndNoKeys)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_edit = nullptr;
    QTreeWidget* lp_tree = nullptr;
    QWidget* lp_form = AddForm(&lp_edit, &lp_tree, 2);
    QLineEdit* lp_keptEdit = nullptr;
    QWidget* lp_kept = AddForm(&lp_keptEdit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));
    mp_bar->RegisterWidget(lp_kept, QStringLiteral("room"));
    mp_bar->AddWidgetKey(lp_form, QStringLiteral("room"), QStringLiteral("closing"));
    mp_bar->AddWidgetKey(lp_kept, QStringLiteral("other"), QStringLiteral("kept"));
    mp_bar->AddWidgetColumnKey(lp_form, QStringLiteral("user"), 0);
    mp_bar->SetWidgetActionText(
        lp_form, QStringLiteral("leave_room"), QStringLiteral("Leave closing"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_keptEdit));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));
    ASSERT_EQ(Texts(), QStringList {QStringLiteral("Leave closing")});
    ASSERT_EQ(mp_bar->GetKey(QStringLiteral("room")), QStringLiteral("closing"));
    // The address is kept as a number, since the pointer must not be used once the form is
    // deleted.
    const quintptr l_address = reinterpret_cast<quintptr>(static_cast<QObject*>(lp_form));

    delete lp_form;

    // The current widget is cleared right away, before the event loop runs.
    EXPECT_EQ(mp_bar->CurrentWidget(), nullptr);
    EXPECT_TRUE(d.GetType("toolbar_action_widget")->HasItem(Value(l_address)).IsNull());
    // Only the kept form's record is left.
    EXPECT_EQ(Count("toolbar_action_widget"), 1u);
    // The one pair left is the kept form's "other" key.
    EXPECT_EQ(Count("action_key_value_pair"), 1u);
    EXPECT_EQ(Count("action_key_column_pair"), 0u);
    EXPECT_EQ(Count("widget_action_text"), 0u);
    EXPECT_TRUE(d.GetType("action_value")->HasItem("closing").IsNull());
    EXPECT_TRUE(d.GetType("action_key")->HasItem("user").IsNull());
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QString());
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("other")), QStringLiteral("kept"));
    // The store stays consistent: a collection finds nothing of the form left to remove.
    EXPECT_EQ(d.RemoveDisconnectedItems(), 0);
    // The buttons go from the event loop, the placeholder comes back.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShowsPlaceholder());
    EXPECT_EQ(Count("toolbar_action_object"), 0u);

    // The other form still works.
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_keptEdit));
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("Leave Room")});
    ASSERT_NO_FATAL_FAILURE(Press(QStringLiteral("Leave Room")));
    EXPECT_EQ(m_triggered, std::vector<std::string> {"leave_room"});
}

TEST_F(ActionSetToolBarTest, ADestroyedFormThatIsNotOnShowKeepsTheBar)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_editA = nullptr;
    QLineEdit* lp_editB = nullptr;
    QWidget* lp_formA = AddForm(&lp_editA);
    QWidget* lp_formB = AddForm(&lp_editB);
    mp_bar->RegisterWidget(lp_formA, QStringLiteral("room"));
    mp_bar->RegisterWidget(lp_formB, QStringLiteral("room"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_editB));

    // Deletes a form that is not on show. Form B's buttons and its current-widget status are
    // untouched.
    delete lp_formA;

    EXPECT_EQ(Texts(), QStringList {QStringLiteral("Leave Room")});
    EXPECT_EQ(mp_bar->CurrentWidget(), lp_formB);
    EXPECT_EQ(Count("toolbar_action_widget"), 1u);
}

TEST_F(ActionSetToolBarTest, ANewFormAtARecycledAddressInheritsNoKeys)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    mp_bar->AddSetAction("other_set", "other", "Other", ":/icons/room_icon", false);
    // This form is never shown or focused; it only gathers a key, a column key and a button text
    // before it dies.
    auto* lp_old = new QWidget(mp_central);
    mp_bar->RegisterWidget(lp_old, QStringLiteral("room"));
    mp_bar->AddWidgetKey(lp_old, QStringLiteral("room"), QStringLiteral("old room"));
    mp_bar->AddWidgetColumnKey(lp_old, QStringLiteral("user"), 1);
    mp_bar->SetWidgetActionText(lp_old, QStringLiteral("leave_room"), QStringLiteral("Leave old"));
    QObject* const lp_oldAddress = lp_old;
    delete lp_old;

    // Widgets of the same size, until the allocator hands back the freed address.
    std::vector<std::unique_ptr<QWidget>> l_candidates;
    QWidget* lp_new = nullptr;
    // Makes up to 64 plain widgets of the same type and keeps them alive, so each allocation gets
    // a fresh block until the freed one comes back. The rest are freed after the loop.
    for (int l_try = 0; l_try < 64 && lp_new == nullptr; ++l_try) {
        l_candidates.push_back(std::make_unique<QWidget>());
        if (static_cast<QObject*>(l_candidates.back().get()) == lp_oldAddress) {
            lp_new = l_candidates.back().release();
            l_candidates.pop_back();
        }
    }
    l_candidates.clear();
    // If the address never comes back, the test still runs with an ordinary new widget.
    if (lp_new == nullptr) {
        lp_new = new QWidget;
    }
    lp_new->setParent(mp_central);
    mp_layout->addWidget(lp_new);
    auto* lp_edit = new QLineEdit(lp_new);
    // Nothing of the old form remains under any address.
    EXPECT_EQ(Count("toolbar_action_widget"), 0u);
    EXPECT_EQ(Count("action_key_value_pair"), 0u);
    EXPECT_EQ(Count("action_key_column_pair"), 0u);

    // Registering under other_set shows "Other". Had the old form's record survived at this
    // address, room's buttons would appear.
    mp_bar->RegisterWidget(lp_new, QStringLiteral("other_set"));
    mp_bar->AddWidgetKey(lp_new, QStringLiteral("room"), QStringLiteral("new room"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));

    EXPECT_EQ(Texts(), QStringList {QStringLiteral("Other")});
    EXPECT_EQ(mp_bar->GetKey(QStringLiteral("room")), QStringLiteral("new room"));
    ItemPtr l_item
        = d.GetType("toolbar_action_widget")->HasItem(Value(static_cast<QObject*>(lp_new)));
    // Exactly one pair exists, and it is the new "room" key; "old room" did not carry over.
    EXPECT_EQ(l_item.GetItems("action_key_value_pair").size(), 1u);
    EXPECT_TRUE(l_item.GetItems("action_key_column_pair").empty());
    EXPECT_TRUE(l_item.GetItems("widget_action_text").empty());
}

TEST_F(ActionSetToolBarTest, ChangeSetAndClearDriveTheBarDirectly)
{
    mp_bar->AddSetAction("a", "one", "One", ":/icons/room_icon", false);
    mp_bar->AddSetAction("a", "two", "Two", ":/icons/room_icon", false);
    QWidget l_widget;
    // ChangeSet shows a set for a widget directly, with no registration or focus needed.
    mp_bar->ChangeSet(&l_widget, "a");
    EXPECT_EQ(Texts(), (QStringList {QStringLiteral("One"), QStringLiteral("Two")}));
    EXPECT_EQ(mp_bar->CurrentSet(), "a");
    mp_bar->Clear();
    EXPECT_TRUE(ShowsPlaceholder());
    EXPECT_TRUE(mp_bar->CurrentSet().empty());
    EXPECT_EQ(Count("toolbar_action_object"), 0u);
}

TEST_F(ActionSetToolBarTest, ThePlaceholderKeepsTheBarsHeight)
{
    // As in the main window: icons with their text under them.
    mp_bar->setIconSize(QSize(16, 16));
    mp_bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mp_bar->Clear();
    // Measures the bar's height while it shows the placeholder, with the same icon size and button
    // style as the filled bar.
    int l_emptyHeight = mp_bar->sizeHint().height();
    mp_bar->AddSetAction("a", "one", "One", ":/icons/room_icon", false);
    QWidget l_widget;
    mp_bar->ChangeSet(&l_widget, "a");
    EXPECT_EQ(mp_bar->sizeHint().height(), l_emptyHeight) << "the window's content does not jump";
}

TEST_F(ActionSetToolBarTest, DestroyingTheWindowWithAFormOnShowIsSafe)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_edit = nullptr;
    QWidget* lp_form = AddForm(&lp_edit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));
    mp_bar->AddWidgetKey(lp_form, QStringLiteral("room"), QStringLiteral("lobby"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));
    ASSERT_EQ(Texts(), QStringList {QStringLiteral("Leave Room")});

    // Focus leaves and the form dies while the window that holds the bar is destroyed; the form
    // dies after the bar, which takes its bookkeeping with it.
    mp_window.reset();
    EXPECT_EQ(actionBar, nullptr);
    // After the event loop runs, no record of the form or its key is left.
    QCoreApplication::processEvents();
    EXPECT_EQ(Count("toolbar_action_widget"), 0u);
    EXPECT_EQ(Count("action_key_value_pair"), 0u);
}

TEST_F(ActionSetToolBarTest, FocusLeavingTheApplicationShowsThePlaceholderFromTheEventLoop)
{
    mp_bar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
    QLineEdit* lp_edit = nullptr;
    QWidget* lp_form = AddForm(&lp_edit);
    mp_bar->RegisterWidget(lp_form, QStringLiteral("room"));
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));

    // Clearing the active window removes focus. The current widget goes at once, but the buttons
    // stay until the event loop runs.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(mp_bar->CurrentWidget(), nullptr);
    // A press before the buttons go is ignored.
    mp_bar->actions().front()->trigger();
    EXPECT_TRUE(m_triggered.empty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShowsPlaceholder());

    // Focus coming back before the event loop runs keeps the set.
    ASSERT_NO_FATAL_FAILURE(GiveFocus(lp_edit));
    // Focus leaves and comes back before the event loop runs, so the pending switch to the
    // placeholder must not replace the restored set.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(mp_window.get());
    lp_edit->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("Leave Room")});
}

} // namespace
