#include "ui/QRoomUserListItemWidget.h"

#include <QTreeWidget>

namespace {

// "1,234" as shown, back to its number; an empty cell is 0.
double NumberIn(const QTreeWidgetItem& i_row, int i_column)
{
    QString l_text = i_row.text(i_column);
    l_text.remove(QLatin1Char(','));
    return l_text.toDouble();
}

} // namespace

QRoomUserListItemWidget::QRoomUserListItemWidget(QTreeWidget* ip_parent)
    : QTreeWidgetItem(ip_parent)
{ }

bool QRoomUserListItemWidget::operator<(const QTreeWidgetItem& i_other) const
{
    const QTreeWidget* lp_tree = treeWidget();
    const int l_column = lp_tree != nullptr ? lp_tree->sortColumn() : NameColumn;
    switch (l_column) {
    case FilesColumn:
    case SpeedColumn:
        return NumberIn(*this, l_column) < NumberIn(i_other, l_column);
    case 0:
    case FlagColumn:
        // The flag cell has no text; its country code is kept beside the icon.
        return data(FlagColumn, Qt::UserRole)
                   .toString()
                   .compare(i_other.data(FlagColumn, Qt::UserRole).toString(), Qt::CaseInsensitive)
            < 0;
    default:
        return text(NameColumn).compare(i_other.text(NameColumn), Qt::CaseInsensitive) < 0;
    }
}
