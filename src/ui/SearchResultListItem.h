#pragma once

#include <QTreeWidgetItem>

// A row of a search results tree (user, folder or file), ordered by availability or speed of
// its user, then by file name.
class SearchResultListItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& i_other) const override;
};
