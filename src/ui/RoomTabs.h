#pragma once

#include "store/Data.h"

#include <QElapsedTimer>
#include <QObject>
#include <string>

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class RoomForm;

// The main window's side of the rooms: the server's room list (rows of QRoomListItemWidget)
// and one RoomForm tab per joined room.
//
// Wiring, in the main window's start-up after Server::CreateData (step 5), one line:
//     mp_roomTabs = new RoomTabs(mp_ui->roomList, mp_ui->roomsTabControl, this);
// The constructor subscribes the two store handlers, sorts the room list by column 0 ascending
// and connects the room list's itemDoubleClicked and itemSelectionChanged and the room tab
// widget's currentChanged and tabCloseRequested to the slots below (do not connect them again).
// No server signal needs connecting: everything arrives through the store.
//
// Store connections that fire the handlers:
// - OnRoomUserCountAdded / OnRoomUserCountRemoved: a "room" item connected to or disconnected
//   from a "user_count" item (the room list answer, code 64, which also drops rooms it no
//   longer names).
// - OnEnteredRoom: a "room" item connected to the "in_room" marker (the join answer, code 14).
//   A rejoin leaves the room marked, so it fires only for a room not yet entered; the page
//   then lives until the room is left (code 15 unmarks it) and refreshes itself on a rejoin.
class RoomTabs : public QObject, public DataHandler
{
    Q_OBJECT

public:
    // The server's schema must exist.
    RoomTabs(QTreeWidget* ip_roomList, QTabWidget* ip_roomTabs, QObject* ip_parent = nullptr);
    ~RoomTabs() override;

    // Adds a row for a room not yet listed; a listed room keeps its row and takes the count.
    void OnRoomUserCountAdded(ConnectionInfo& i_info);
    // A room the server no longer lists leaves the list (once the event loop is back).
    void OnRoomUserCountRemoved(ConnectionInfo& i_info);
    // Opens the room's page as a tab labelled with the room name and focuses it.
    void OnEnteredRoom(ConnectionInfo& i_info);

    // The open page of the room that is not being closed, or null.
    RoomForm* FindRoomForm(const std::string& i_room) const;

    // Asks the server for its room list, when logged in.
    void RequestRoomList();
    // A list older than this is asked for again when the room list is shown.
    static constexpr int RoomListMaxAgeMs = 60000;
    void SetRoomListMaxAgeForTesting(int i_ms) { m_roomListMaxAgeMs = i_ms; }

public slots:
    // Column 0 only: enters the room.
    void OnRoomListItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column);
    void OnRoomListItemSelectionChanged();
    // Keyboard focus to the current page.
    void OnRoomTabChanged(int i_index);
    // Asks the server to leave the tab's room.
    void OnRoomTabClosed(int i_tabIndex);

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    QTreeWidgetItem* FindRow(const std::string& i_room) const;

    QTreeWidget* mp_roomList;
    QTabWidget* mp_roomTabs;
    // Since the last room list request; invalid before the first.
    QElapsedTimer m_roomListAge;
    int m_roomListMaxAgeMs = RoomListMaxAgeMs;
};
