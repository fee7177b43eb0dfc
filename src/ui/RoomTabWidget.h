#pragma once

#include <QTabWidget>

// The tab widget of the private chats ("chatTabControl"); a plain QTabWidget under its own name.
class RoomTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit RoomTabWidget(QWidget* ip_parent = nullptr);
};
