/*
 * A room list row with the room name and its user count, ordered by whichever column the owning
 * tree sorts on.
 */
#include "ui/QRoomListItemWidget.h"

#include <QTreeWidget>

QRoomListItemWidget::QRoomListItemWidget(QTreeWidget* ip_parent)
    : QTreeWidgetItem(ip_parent)
{ }

QRoomListItemWidget::QRoomListItemWidget(
    QTreeWidget* ip_parent, const QString& i_room, const QString& i_userCount)
    : QTreeWidgetItem(ip_parent)
{
    setText(0, i_room);
    // The column may be too narrow for a long name.
    setToolTip(0, i_room);
    setText(1, i_userCount);
}

bool QRoomListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    // A row outside any tree compares by name.
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : 0;
    if (l_column == 0) {
        return text(0).compare(i_other.text(0), Qt::CaseInsensitive) < 0;
    }
    // Counts compare as integers, so "9" sorts before "10"; text that does not parse counts as 0.
    return text(1).toLongLong() < i_other.text(1).toLongLong();
}
