/*
 * Brings a widget to the front: it walks up from the widget to its window, switching each
 * enclosing QTabWidget to the page on the way, then activates that window and gives the widget
 * focus.
 */
#include "ui/FocusWidget.h"

#include <QTabWidget>
#include <QVector>
#include <QWidget>

void FocusWidget(QWidget* ip_widget)
{
    if (ip_widget == nullptr) {
        return;
    }
    // Pages first: a widget on a hidden page cannot take focus until its page is shown.
    QVector<QWidget*> l_passed;
    // The climb stops at the first window, so tab widgets in an outer window are never switched.
    for (QWidget* lp_widget = ip_widget; lp_widget != nullptr;
         lp_widget = lp_widget->parentWidget()) {
        if (auto* lp_tabs = qobject_cast<QTabWidget*>(lp_widget)) {
            // l_passed holds the ancestors below this tab widget, nearest last; the stacked widget
            // between them gets -1 from indexOf, and the page under it matches.
            for (int l_index = l_passed.size() - 1; l_index >= 0; --l_index) {
                const int l_tab = lp_tabs->indexOf(l_passed[l_index]);
                if (l_tab >= 0) {
                    lp_tabs->setCurrentIndex(l_tab);
                    break;
                }
            }
        }
        l_passed.append(lp_widget);
        if (lp_widget->isWindow()) {
            break;
        }
    }
    QWidget* lp_window = ip_widget->window();
    lp_window->activateWindow();
    ip_widget->setFocus(Qt::OtherFocusReason);
}

void FocusWidgetAndParents(QWidget* ip_widget)
{
    FocusWidget(ip_widget);
}
