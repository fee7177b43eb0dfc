/*
 * Builds the private-chat tab widget, with nothing added to QTabWidget.
 */
#include "ui/RoomTabWidget.h"

RoomTabWidget::RoomTabWidget(QWidget* ip_parent)
    : QTabWidget(ip_parent)
{ }
