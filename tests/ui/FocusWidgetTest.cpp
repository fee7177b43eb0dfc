/*
 * Checks that FocusWidget and FocusWidgetAndParents make each enclosing QTabWidget show the page
 * holding a widget, activate that widget's window and give it keyboard focus. Each test builds a
 * fresh two-level tab layout and shows it, waiting for exposure before focusing, because focus
 * checks need a shown, active window. A last test only calls both functions with null.
 */
#include "BarsTestSupport.h"

#include "ui/FocusWidget.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

using FocusWidgetTest = BarsTest;

// A window with tabs "Rooms" and "Chat"; "Chat" holds a frame with a tab widget of two chats.
struct NestedTabs
{
    NestedTabs()
    {
        mp_outer = new QTabWidget(&m_window);
        auto* lp_layout = new QVBoxLayout(&m_window);
        lp_layout->addWidget(mp_outer);
        mp_roomsEdit = new QLineEdit;
        mp_outer->addTab(mp_roomsEdit, QStringLiteral("Rooms"));
        auto* lp_frame = new QWidget;
        auto* lp_frameLayout = new QVBoxLayout(lp_frame);
        mp_inner = new QTabWidget;
        lp_frameLayout->addWidget(mp_inner);
        mp_outer->addTab(lp_frame, QStringLiteral("Chat"));
        // Each chat edit sits inside its own plain page widget with a layout, so finding the tab
        // that holds it means walking up through parents that are not tab widgets.
        for (int l_index = 0; l_index < 2; ++l_index) {
            auto* lp_page = new QWidget;
            auto* lp_pageLayout = new QVBoxLayout(lp_page);
            mp_chatEdits[l_index] = new QLineEdit;
            lp_pageLayout->addWidget(mp_chatEdits[l_index]);
            mp_inner->addTab(lp_page, QStringLiteral("chat %1").arg(l_index));
        }
        // Both tab widgets start on index 0, so chat edit 1 begins hidden behind a non-current tab
        // at both levels.
        mp_outer->setCurrentIndex(0);
        mp_inner->setCurrentIndex(0);
    }

    QWidget m_window;
    QTabWidget* mp_outer = nullptr;
    QTabWidget* mp_inner = nullptr;
    QLineEdit* mp_roomsEdit = nullptr;
    QLineEdit* mp_chatEdits[2] = {nullptr, nullptr};
};

TEST_F(FocusWidgetTest, BringsEveryEnclosingTabForwardAndFocusesTheWidget)
{
    NestedTabs l_tabs;
    l_tabs.m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l_tabs.m_window));
    QApplication::setActiveWindow(&l_tabs.m_window);

    // The outer tab widget must move to index 1 (Chat) and the inner one to index 1 (chat 1)
    // before the edit can be visible and focused.
    FocusWidget(l_tabs.mp_chatEdits[1]);
    EXPECT_EQ(l_tabs.mp_outer->currentIndex(), 1);
    EXPECT_EQ(l_tabs.mp_inner->currentIndex(), 1);
    EXPECT_TRUE(l_tabs.mp_chatEdits[1]->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), l_tabs.mp_chatEdits[1]);

    FocusWidget(l_tabs.mp_roomsEdit);
    EXPECT_EQ(l_tabs.mp_outer->currentIndex(), 0);
    // The inner tab widget keeps index 1: bringing Rooms forward changes only the tab widgets that
    // enclose the target.
    EXPECT_EQ(l_tabs.mp_inner->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), l_tabs.mp_roomsEdit);

    FocusWidgetAndParents(l_tabs.mp_chatEdits[0]);
    EXPECT_EQ(l_tabs.mp_outer->currentIndex(), 1);
    EXPECT_EQ(l_tabs.mp_inner->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), l_tabs.mp_chatEdits[0]);
}

TEST_F(FocusWidgetTest, ATabWidgetItselfIsBroughtForwardByItsParents)
{
    NestedTabs l_tabs;
    l_tabs.m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l_tabs.m_window));
    QApplication::setActiveWindow(&l_tabs.m_window);

    // The inner tab widget is not a page: its own current tab stays.
    FocusWidget(l_tabs.mp_inner);
    // The outer tab widget still moves to Chat, because the inner tab widget lies on that page.
    EXPECT_EQ(l_tabs.mp_outer->currentIndex(), 1);
    EXPECT_EQ(l_tabs.mp_inner->currentIndex(), 0);
}

TEST_F(FocusWidgetTest, ActivatesTheWidgetsWindow)
{
    NestedTabs l_first;
    NestedTabs l_second;
    l_first.m_window.show();
    l_second.m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l_second.m_window));
    // The second window is made active so that focusing a widget in the first window has to switch
    // activation.
    QApplication::setActiveWindow(&l_second.m_window);

    FocusWidget(l_first.mp_chatEdits[1]);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&l_first.m_window));
    EXPECT_EQ(QApplication::activeWindow(), &l_first.m_window);
    EXPECT_EQ(QApplication::focusWidget(), l_first.mp_chatEdits[1]);
}

TEST_F(FocusWidgetTest, NullIsIgnored)
{
    // Passes as long as neither call crashes on null; there is nothing else to check.
    FocusWidget(nullptr);
    FocusWidgetAndParents(nullptr);
}

} // namespace
