#pragma once

#include "ui/ActionSetToolBar.h"

#include <QAction>
#include <QString>
#include <gtest/gtest.h>

// Presses the button with the text on the bar; a failure when the bar shows none.
inline void TriggerToolBarButton(ActionSetToolBar& io_bar, const QString& i_text)
{
    for (QAction* lp_action : io_bar.actions()) {
        if (lp_action->text() == i_text) {
            lp_action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no tool bar button " << i_text.toStdString();
}

// Shows the bar's set for the widget, as focus moving to it would, then presses the button.
inline void PressToolBarButton(ActionSetToolBar& io_bar, QWidget* ip_focus, const QString& i_text)
{
    io_bar.OnApplicationFocusChanged(nullptr, ip_focus);
    TriggerToolBarButton(io_bar, i_text);
}
