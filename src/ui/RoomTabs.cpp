/*
 * Keeps the room list and the room tabs in step with the store. A room connecting to a user_count
 * adds or updates a list row, while a lost count removes the row only if, once the event loop is
 * back, no new count has taken its place. A room connecting to in_room opens or focuses its
 * RoomForm tab. User actions turn into server requests: a double-click enters a room, closing a
 * tab asks to leave it, and showing a stale list asks for it again. Rows keep the store's raw room
 * bytes, so lookups and requests use exactly the names the store holds.
 */
#include "ui/RoomTabs.h"

#include "server/Server.h"
#include "ui/FocusWidget.h"
#include "ui/NamedTab.h"
#include "ui/QRoomListItemWidget.h"
#include "ui/RoomForm.h"
#include "ui/TextConversion.h"

#include <QEvent>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The room name as the store holds it: a row keeps the bytes it was made from.
std::string RoomOfRow(const QTreeWidgetItem* ip_row)
{
    // Rows made by OnRoomUserCountAdded carry these bytes; for any other row, the shown text is
    // converted back.
    const QVariant l_bytes = ip_row->data(0, Qt::UserRole);
    if (l_bytes.isValid()) {
        return l_bytes.toByteArray().toStdString();
    }
    return ToStoreText(ip_row->text(0));
}

} // namespace

RoomTabs::RoomTabs(QTreeWidget* ip_roomList, QTabWidget* ip_roomTabs, QObject* ip_parent)
    : QObject(ip_parent)
    , mp_roomList(ip_roomList)
    , mp_roomTabs(ip_roomTabs)
{
    Type* lp_room = d.GetType("room");
    // Count connections and disconnections drive the list rows; in_room connections open the
    // pages.
    d.AddConnectionEventHandler(lp_room, d.GetType("user_count"),
        Track(new EventHandler<RoomTabs, ConnectionInfo&>(this, &RoomTabs::OnRoomUserCountAdded)));
    d.AddDisconnectionEventHandler(lp_room, d.GetType("user_count"),
        Track(
            new EventHandler<RoomTabs, ConnectionInfo&>(this, &RoomTabs::OnRoomUserCountRemoved)));
    mp_roomList->sortByColumn(0, Qt::AscendingOrder);
    d.AddConnectionEventHandler(lp_room, d.GetType("in_room"),
        Track(new EventHandler<RoomTabs, ConnectionInfo&>(this, &RoomTabs::OnEnteredRoom)));

    connect(
        mp_roomList, &QTreeWidget::itemDoubleClicked, this, &RoomTabs::OnRoomListItemDoubleClicked);
    connect(mp_roomList, &QTreeWidget::itemSelectionChanged, this,
        &RoomTabs::OnRoomListItemSelectionChanged);
    connect(mp_roomTabs, &QTabWidget::currentChanged, this, &RoomTabs::OnRoomTabChanged);
    connect(mp_roomTabs, &QTabWidget::tabCloseRequested, this, &RoomTabs::OnRoomTabClosed);
    // Shown again after a while, the list is asked for afresh.
    mp_roomList->installEventFilter(this);
}

RoomTabs::~RoomTabs()
{
    RemoveDataHandlers();
}

void RoomTabs::OnRoomUserCountAdded(ConnectionInfo& i_info)
{
    const std::string& l_room = i_info.mp_item->GetValue();
    const QString l_name = FromStoreText(l_room);
    const QString l_count = FromStoreText(i_info.mp_partner->GetValue());
    // A later room list brings the counts of that moment: a listed room keeps its row, and
    // its count follows.
    if (QTreeWidgetItem* lp_row = FindRow(l_room)) {
        lp_row->setText(1, l_count);
        return;
    }
    // Filled before it joins the list, so the sorted list places it once.
    auto* lp_row = new QRoomListItemWidget(nullptr, l_name, l_count);
    // The raw bytes are used by FindRow and by double-click, so a name whose text conversion does
    // not round-trip still matches.
    lp_row->setData(0, Qt::UserRole, QByteArray(l_room.data(), static_cast<int>(l_room.size())));
    mp_roomList->addTopLevelItem(lp_row);
}

void RoomTabs::OnRoomUserCountRemoved(ConnectionInfo& i_info)
{
    // A new count replaces the old one by first disconnecting it: only a room left without a
    // count once the change is done is gone from the list.
    const std::string l_room = i_info.mp_item->GetValue();
    // A zero-delay timer runs after the current store update. When a count goes from 12 to 15, the
    // disconnection comes first and the new connection then updates the row, so the deferred check
    // finds a count and keeps the row.
    QTimer::singleShot(0, this, [this, l_room] {
        ItemPtr l_item = d.GetType("room")->HasItem(l_room);
        // A room that is gone from the store, or left without a count, loses its row; deleting
        // null does nothing.
        if (l_item.IsNull() || !l_item.IsConnected("user_count")) {
            delete FindRow(l_room);
        }
    });
}

QTreeWidgetItem* RoomTabs::FindRow(const std::string& i_room) const
{
    for (int l_index = 0; l_index < mp_roomList->topLevelItemCount(); ++l_index) {
        QTreeWidgetItem* lp_row = mp_roomList->topLevelItem(l_index);
        if (RoomOfRow(lp_row) == i_room) {
            return lp_row;
        }
    }
    return nullptr;
}

void RoomTabs::RequestRoomList()
{
    // Before login, the request is skipped and the timer is not restarted, so the next show tries
    // again.
    if (gp_server == nullptr || gp_server->GetState() != Server::StateLoggedIn) {
        return;
    }
    gp_server->GetRoomList();
    m_roomListAge.start();
}

bool RoomTabs::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    // With the default of 60000 ms, showing the list 30 s after the last request does nothing,
    // while 90 s after it asks again; a list never asked for is always asked for.
    if (ip_watched == mp_roomList && ip_event->type() == QEvent::Show
        && (!m_roomListAge.isValid() || m_roomListAge.elapsed() >= m_roomListMaxAgeMs)) {
        RequestRoomList();
    }
    // The event goes on to the base filter, so the show itself proceeds.
    return QObject::eventFilter(ip_watched, ip_event);
}

RoomForm* RoomTabs::FindRoomForm(const std::string& i_room) const
{
    for (int l_index = 0; l_index < mp_roomTabs->count(); ++l_index) {
        auto* lp_form = qobject_cast<RoomForm*>(mp_roomTabs->widget(l_index));
        // A leaving page is passed over, so rejoining before its deletion gets a fresh page.
        if (lp_form != nullptr && !lp_form->IsLeaving() && lp_form->GetRoom() == i_room) {
            return lp_form;
        }
    }
    return nullptr;
}

void RoomTabs::OnEnteredRoom(ConnectionInfo& i_info)
{
    const std::string& l_room = i_info.mp_item->GetValue();
    RoomForm* lp_form = FindRoomForm(l_room);
    if (lp_form == nullptr) {
        lp_form = new RoomForm(l_room);
        AddNamedTab(mp_roomTabs, lp_form, FromStoreText(l_room));
        // Init runs once the page sits in its tab and registers the page's layout memory.
        lp_form->Init();
    }
    FocusWidget(lp_form);
}

void RoomTabs::OnRoomListItemDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (ip_item == nullptr || i_column != 0 || gp_server == nullptr) {
        return;
    }
    gp_server->EnterRoom(RoomOfRow(ip_item));
}

void RoomTabs::OnRoomListItemSelectionChanged()
{ }

void RoomTabs::OnRoomTabChanged(int i_index)
{
    // -1 arrives when the last tab is gone.
    if (i_index == -1) {
        return;
    }
    if (QWidget* lp_page = mp_roomTabs->currentWidget()) {
        lp_page->setFocus(Qt::OtherFocusReason);
    }
}

void RoomTabs::OnRoomTabClosed(int i_tabIndex)
{
    if (gp_server == nullptr) {
        return;
    }
    // The tab is not removed here; it goes when the leave answer unmarks in_room and the page
    // deletes itself.
    auto* lp_form = qobject_cast<RoomForm*>(mp_roomTabs->widget(i_tabIndex));
    // A page that is not a RoomForm falls back to the tab's tool tip, which AddNamedTab set to the
    // full, uncut name.
    gp_server->LeaveRoom(
        lp_form != nullptr ? lp_form->GetRoom() : ToStoreText(mp_roomTabs->tabToolTip(i_tabIndex)));
}
