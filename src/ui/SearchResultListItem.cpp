/*
 * Orders search result rows by the tree's sort column. For Free, a user with a free slot ("Y")
 * ranks above any queue, and shorter queues above longer ones, with speed breaking ties. For
 * speed, speed alone decides. Any other column, and any remaining tie, falls back to reversed
 * file-name order.
 */
#include "ui/SearchResultListItem.h"

#include <QTreeWidget>

namespace {

const int FreeColumn = 1;
const int SpeedColumn = 2;
const int FileColumn = 4;

} // namespace

bool SearchResultListItem::operator<(const QTreeWidgetItem& i_other) const
{
    // Without a tree, rows compare as under the Order by Available sort.
    const int l_column = treeWidget() != nullptr ? treeWidget()->sortColumn() : FreeColumn;
    const double l_speed = text(SpeedColumn).toDouble();
    const double l_otherSpeed = i_other.text(SpeedColumn).toDouble();
    if (l_column == FreeColumn) {
        const QString l_free = text(FreeColumn);
        const QString l_otherFree = i_other.text(FreeColumn);
        if (l_free != l_otherFree) {
            if (l_free == QLatin1String("Y")) {
                return false;
            }
            if (l_otherFree == QLatin1String("Y")) {
                return true;
            }
            // A longer queue sorts lower.
            return l_otherFree.toLongLong() < l_free.toLongLong();
        }
        if (l_speed != l_otherSpeed) {
            return l_speed < l_otherSpeed;
        }
    } else if (l_column == SpeedColumn) {
        if (l_speed != l_otherSpeed) {
            return l_speed < l_otherSpeed;
        }
    }
    // Sorted descending, so file rows end up in ascending name order.
    return i_other.text(FileColumn) < text(FileColumn);
}
