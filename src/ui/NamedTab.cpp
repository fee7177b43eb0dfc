/*
 * Shortens names longer than MaxTabNameLength and doubles each ampersand so it shows as written;
 * added tabs keep the full, uncut name as their tool tip.
 */
#include "ui/NamedTab.h"

#include <QTabWidget>

QString TabTextFor(const QString& i_name)
{
    QString l_text = i_name;
    if (l_text.size() > MaxTabNameLength) {
        // A 45-character name keeps its first 39 characters plus the ellipsis, 40 in all;
        // ampersands are doubled only after this cut.
        l_text = l_text.left(MaxTabNameLength - 1) + QChar(0x2026);
    }
    return l_text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

int AddNamedTab(QTabWidget* ip_tabs, QWidget* ip_page, const QString& i_name)
{
    const int l_index = ip_tabs->addTab(ip_page, TabTextFor(i_name));
    ip_tabs->setTabToolTip(l_index, i_name);
    return l_index;
}
