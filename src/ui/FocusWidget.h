#pragma once

class QWidget;

// Gives the widget keyboard focus in its activated window and makes current, in every enclosing
// QTabWidget, the tab that holds it, so a widget on a hidden page comes to the front.
void FocusWidget(QWidget* ip_widget);
// The same behaviour, under the name the chat tabs use.
void FocusWidgetAndParents(QWidget* ip_widget);
