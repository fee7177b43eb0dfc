#pragma once

#include <QTreeWidgetItem>

// A row of the room list: column 0 the room name, column 1 the user count.
class QRoomListItemWidget : public QTreeWidgetItem
{
public:
    explicit QRoomListItemWidget(QTreeWidget* ip_parent = nullptr);
    QRoomListItemWidget(QTreeWidget* ip_parent, const QString& i_room, const QString& i_userCount);

    // Names case-insensitively; any other column as the user count, numerically.
    bool operator<(const QTreeWidgetItem& i_other) const override;
};
