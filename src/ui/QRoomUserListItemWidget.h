#pragma once

#include <QTreeWidgetItem>

// A row of a room's user list: column 1 the country flag, column 2 the user name, column 3 the
// shared file count, column 4 the average speed in K/s; column 0 stays empty.
class QRoomUserListItemWidget : public QTreeWidgetItem
{
public:
    enum Column { FlagColumn = 1, NameColumn = 2, FilesColumn = 3, SpeedColumn = 4 };

    explicit QRoomUserListItemWidget(QTreeWidget* ip_parent = nullptr);

    // Names case-insensitively; files and speed numerically; the flag columns by country code.
    bool operator<(const QTreeWidgetItem& i_other) const override;
};
