#pragma once

#include <QString>

class QTabWidget;
class QWidget;

// Tabs named after rooms, users and searches show the name as given: "&" is not taken as a
// mnemonic, a long name is cut short so it cannot push the other tabs away, and the whole name
// is the tab's tool tip.

// The text a tab shows for a name.
QString TabTextFor(const QString& i_name);
// Adds the page under the name; returns its index.
int AddNamedTab(QTabWidget* ip_tabs, QWidget* ip_page, const QString& i_name);

// Names longer than this are cut, with an ellipsis, in tab texts.
constexpr int MaxTabNameLength = 40;
