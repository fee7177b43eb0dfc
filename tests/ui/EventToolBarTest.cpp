/*
 * Tests EventToolBar inside a QMainWindow whose central widget is nested tab widgets, standing in
 * for chat pages. AddEvent puts one button per target widget on the bar. Pressing a button
 * switches both tab levels to the widget, focuses it and removes the button. When no buttons are
 * left, the bar shows a disabled placeholder. The tests check the event_toolbar_action and
 * event_toolbar_widget record counts through the BarsTest helper Count, both as buttons are
 * pressed and as target widgets are destroyed.
 */
#include "BarsTestSupport.h"

#include "ui/EventToolBar.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>
#include <memory>
#include <vector>

namespace {

class EventToolBarTest : public BarsTest
{
protected:
    void SetUp() override
    {
        BarsTest::SetUp();
        mp_window = std::make_unique<QMainWindow>();
        // The window owns the bar, so resetting mp_window destroys it. The bar also becomes
        // eventToolBar.
        mp_bar = new EventToolBar(mp_window.get());
        mp_window->addToolBar(mp_bar);
        // Chat pages: a tab widget whose second page holds another tab widget.
        mp_tabs = new QTabWidget(mp_window.get());
        mp_tabs->addTab(new QLineEdit, QStringLiteral("Rooms"));
        mp_innerTabs = new QTabWidget;
        mp_tabs->addTab(mp_innerTabs, QStringLiteral("Chat"));
        mp_window->setCentralWidget(mp_tabs);
    }
    void TearDown() override
    {
        mp_window.reset();
        BarsTest::TearDown();
    }

    QLineEdit* AddChatPage(const QString& i_name)
    {
        // The edit is a child of its page, so deleting the page deletes the edit too.
        auto* lp_page = new QWidget;
        auto* lp_edit = new QLineEdit(lp_page);
        mp_innerTabs->addTab(lp_page, i_name);
        return lp_edit;
    }

    QStringList Texts() const
    {
        QStringList l_texts;
        for (QAction* lp_action : mp_bar->actions()) {
            l_texts << lp_action->text();
        }
        return l_texts;
    }

    void Press(QAction* ip_action)
    {
        ASSERT_NE(ip_action, nullptr);
        QWidget* lp_button = mp_bar->widgetForAction(ip_action);
        ASSERT_NE(lp_button, nullptr);
        QTest::mouseClick(lp_button, Qt::LeftButton);
    }

    bool ShowsPlaceholder() const
    {
        // The placeholder is exactly one disabled action with blank text.
        return mp_bar->IsShowingPlaceholder() && mp_bar->actions().size() == 1
            && mp_bar->actions().front()->text().trimmed().isEmpty()
            && !mp_bar->actions().front()->isEnabled();
    }

    std::unique_ptr<QMainWindow> mp_window;
    EventToolBar* mp_bar = nullptr;
    QTabWidget* mp_tabs = nullptr;
    QTabWidget* mp_innerTabs = nullptr;
};

TEST_F(EventToolBarTest, StartsWithThePlaceholder)
{
    EXPECT_EQ(eventToolBar, mp_bar);
    EXPECT_FALSE(mp_bar->isMovable());
    EXPECT_EQ(mp_bar->iconSize(), QSize(16, 16));
    EXPECT_EQ(mp_bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_TRUE(ShowsPlaceholder());
}

TEST_F(EventToolBarTest, ThePlaceholderKeepsTheBarsHeight)
{
    // The bar's height with only the placeholder is taken before any event button is added.
    int l_emptyHeight = mp_bar->sizeHint().height();
    QWidget l_widget;
    mp_bar->AddEvent(QStringLiteral("alice"), QStringLiteral(":/icons/chat_icon"), &l_widget);
    EXPECT_EQ(mp_bar->sizeHint().height(), l_emptyHeight) << "the window's content does not jump";
}

TEST_F(EventToolBarTest, OneButtonPerWidget)
{
    QLineEdit* lp_alice = AddChatPage(QStringLiteral("alice"));
    QLineEdit* lp_bob = AddChatPage(QStringLiteral("bob"));

    mp_bar->AddEvent(QStringLiteral("alice"), QStringLiteral(":/icons/chat_icon"), lp_alice);
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("alice")});
    EXPECT_FALSE(mp_bar->IsShowingPlaceholder());
    EXPECT_FALSE(mp_bar->actions().front()->icon().pixmap(16, 16).isNull());
    // A second AddEvent for the same widget is ignored, and the first text stays.
    mp_bar->AddEvent(QStringLiteral("alice again"), QStringLiteral(":/icons/chat_icon"), lp_alice);
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("alice")});
    mp_bar->AddEvent(QString::fromUtf8("bob ☃"), QStringLiteral(":/icons/browse_icon"), lp_bob);
    EXPECT_EQ(Texts(), (QStringList {QStringLiteral("alice"), QString::fromUtf8("bob ☃")}));
    // Two widgets give one action record and one widget record each.
    EXPECT_EQ(Count("event_toolbar_action"), 2u);
    EXPECT_EQ(Count("event_toolbar_widget"), 2u);
}

TEST_F(EventToolBarTest, PressingAButtonBringsItsWidgetForwardAndTheLastBringsBackThePlaceholder)
{
    QLineEdit* lp_alice = AddChatPage(QStringLiteral("alice"));
    QLineEdit* lp_bob = AddChatPage(QStringLiteral("bob"));
    mp_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_window.get()));
    // The window is made active because QApplication::focusWidget reports focus only in the active
    // window.
    QApplication::setActiveWindow(mp_window.get());
    // Both tab levels start at 0, so the press has to change them.
    mp_tabs->setCurrentIndex(0);
    mp_innerTabs->setCurrentIndex(0);
    mp_bar->AddEvent(QStringLiteral("bob"), QStringLiteral(":/icons/chat_icon"), lp_bob);
    mp_bar->AddEvent(QStringLiteral("alice"), QStringLiteral(":/icons/chat_icon"), lp_alice);

    // The press removes bob's button and switches outer tab 1 and inner tab 1 to bob's page.
    ASSERT_NO_FATAL_FAILURE(Press(mp_bar->EventAction(lp_bob)));
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("alice")});
    EXPECT_EQ(mp_tabs->currentIndex(), 1);
    EXPECT_EQ(mp_innerTabs->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), lp_bob);
    EXPECT_EQ(mp_bar->EventAction(lp_bob), nullptr);

    // A pressed event can come again.
    mp_bar->AddEvent(QStringLiteral("bob"), QStringLiteral(":/icons/chat_icon"), lp_bob);
    // Adding bob again gives a new button, placed after alice's.
    EXPECT_EQ(Texts(), (QStringList {QStringLiteral("alice"), QStringLiteral("bob")}));
    ASSERT_NO_FATAL_FAILURE(Press(mp_bar->EventAction(lp_bob)));
    ASSERT_NO_FATAL_FAILURE(Press(mp_bar->EventAction(lp_alice)));
    EXPECT_EQ(mp_innerTabs->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), lp_alice);
    // Once the last button is pressed, the placeholder is back and no records remain.
    EXPECT_TRUE(ShowsPlaceholder());
    EXPECT_EQ(Count("event_toolbar_action"), 0u);
    EXPECT_EQ(Count("event_toolbar_widget"), 0u);
}

TEST_F(EventToolBarTest, ADestroyedWidgetTakesItsButtonAndRecordsWithIt)
{
    QLineEdit* lp_alice = AddChatPage(QStringLiteral("alice"));
    QLineEdit* lp_bob = AddChatPage(QStringLiteral("bob"));
    mp_bar->AddEvent(QStringLiteral("alice"), QStringLiteral(":/icons/chat_icon"), lp_alice);
    mp_bar->AddEvent(QStringLiteral("bob"), QStringLiteral(":/icons/chat_icon"), lp_bob);

    QAction* lp_aliceButton = mp_bar->EventAction(lp_alice);

    // Closing the page deletes the widget with it. The records go at once; a press of the button
    // before it goes touches nothing.
    delete mp_innerTabs->widget(0);
    // Deleting inner page 0 destroys lp_alice, and both of her records go at once.
    EXPECT_EQ(Count("event_toolbar_action"), 1u);
    EXPECT_EQ(Count("event_toolbar_widget"), 1u);
    // The stale button can still be triggered. It must do nothing, and after one event-loop turn
    // it is gone.
    lp_aliceButton->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("bob")});

    delete lp_bob;
    EXPECT_EQ(Count("event_toolbar_action"), 0u);
    EXPECT_EQ(Count("event_toolbar_widget"), 0u);
    QCoreApplication::processEvents();
    // Losing the last widget brings the placeholder back after the event loop runs.
    EXPECT_TRUE(ShowsPlaceholder());
}

TEST_F(EventToolBarTest, ANewWidgetAtARecycledAddressGetsItsOwnButton)
{
    auto* lp_old = new QLineEdit(mp_innerTabs);
    mp_bar->AddEvent(QStringLiteral("old"), QStringLiteral(":/icons/chat_icon"), lp_old);
    QObject* const lp_oldAddress = lp_old;
    delete lp_old;
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShowsPlaceholder());

    std::vector<std::unique_ptr<QLineEdit>> l_candidates;
    QLineEdit* lp_new = nullptr;
    // Up to 64 line edits are allocated, in the hope that one lands at the freed address; that one
    // is kept.
    for (int l_try = 0; l_try < 64 && lp_new == nullptr; ++l_try) {
        l_candidates.push_back(std::make_unique<QLineEdit>());
        if (static_cast<QObject*>(l_candidates.back().get()) == lp_oldAddress) {
            lp_new = l_candidates.back().release();
            l_candidates.pop_back();
        }
    }
    // The other candidates are freed. If no address was reused, a plain new line edit stands in.
    l_candidates.clear();
    std::unique_ptr<QLineEdit> l_new(lp_new != nullptr ? lp_new : new QLineEdit);

    // A widget at a reused address must not count as the old one.
    EXPECT_EQ(mp_bar->EventAction(l_new.get()), nullptr);
    mp_bar->AddEvent(QStringLiteral("new"), QStringLiteral(":/icons/chat_icon"), l_new.get());
    EXPECT_EQ(Texts(), QStringList {QStringLiteral("new")});
    ASSERT_NO_FATAL_FAILURE(Press(mp_bar->EventAction(l_new.get())));
    // The new widget's button works on its own, and pressing it brings the placeholder back.
    EXPECT_TRUE(ShowsPlaceholder());
}

TEST_F(EventToolBarTest, DestroyingTheWindowWithPendingEventsIsSafe)
{
    // Pages made before the bar die while the bar still lives.
    auto l_window = std::make_unique<QMainWindow>();
    // lp_early is created before the bar and lp_late after it, so the window destroys them on
    // either side of the bar.
    auto* lp_early = new QLineEdit(l_window.get());
    auto* lp_bar = new EventToolBar(l_window.get());
    l_window->addToolBar(lp_bar);
    auto* lp_late = new QLineEdit(l_window.get());
    lp_bar->AddEvent(QStringLiteral("early"), QStringLiteral(":/icons/chat_icon"), lp_early);
    lp_bar->AddEvent(QStringLiteral("late"), QStringLiteral(":/icons/chat_icon"), lp_late);
    l_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l_window.get()));
    l_window.reset();
    QCoreApplication::processEvents();
    // The late page outlived the bar, which took its records with it.
    EXPECT_EQ(Count("event_toolbar_widget"), 0u);
    // No records remain, whichever of the bar and a page was destroyed first.
    EXPECT_EQ(Count("event_toolbar_action"), 0u);
}

} // namespace
