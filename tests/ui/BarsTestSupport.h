#pragma once

#include "store/Data.h"
#include "ui/UiResources.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>

// Every test starts from an empty store and with the images registered.
class BarsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d.Clear();
        InitUiResources();
    }
    void TearDown() override
    {
        QApplication::setActiveWindow(nullptr);
        d.Clear();
    }

    // Real keyboard focus: the widget's window shown and active, then focus given to it.
    static void GiveFocus(QWidget* ip_widget)
    {
        QWidget* lp_window = ip_widget->window();
        if (!lp_window->isVisible()) {
            lp_window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(lp_window));
        }
        QApplication::setActiveWindow(lp_window);
        ip_widget->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), ip_widget);
    }

    // Number of items of a type in the store (0 when the type does not exist).
    static std::size_t Count(const char* ip_type)
    {
        return d.HasType(ip_type) ? d.GetType(ip_type)->GetItemCount() : 0;
    }

    static bool HasAddressItem(const char* ip_type, const QObject* ip_object)
    {
        return !d.GetType(ip_type)->HasItem(Value(ip_object)).IsNull();
    }
};
