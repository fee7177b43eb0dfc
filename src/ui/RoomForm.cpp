/*
 * Runs the page of one joined room. The constructor lays out the splitter and the sortable user
 * list. It then subscribes store path handlers for users joining or leaving this room, for this
 * client leaving it and for the auto-join marker, and it connects the server's chat and connection
 * signals. User rows are found by their displayed name and refreshed in place, while chat and
 * status lines are appended to the chat view. When the room's in_room mark goes, OnLeftRoom drops
 * every subscription and schedules the page's deletion, and m_leaving lets RoomTabs pass over the
 * page in the meantime.
 */
#include "ui/RoomForm.h"

#include "server/Server.h"
#include "stream/Utils.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ChatForm.h"
#include "ui/QRoomUserListItemWidget.h"
#include "ui/SizeManager.h"
#include "ui/TextConversion.h"
#include "ui/UiResources.h"
#include "ui/UserMenuOptions.h"
#include "ui_RoomForm.h"

#include <QHeaderView>
#include <QIcon>
#include <QMenu>

namespace {

const char* const AutojoinOnText = "Auto-Join Room [on]";
const char* const AutojoinOffText = "Auto-Join Room [off]";

} // namespace

RoomForm::RoomForm(const std::string& i_room, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::RoomForm)
    , m_room(i_room)
{
    InitUiResources();
    mp_ui->setupUi(this);
    // Starting widths in pixels for the chat and the user list; the stretch factors below give any
    // extra width to the chat side alone.
    mp_ui->splitter->setSizes({280, 250});
    mp_ui->splitter->setStretchFactor(0, 1);
    mp_ui->splitter->setStretchFactor(1, 0);
    QTreeWidget* lp_list = mp_ui->userList;
    lp_list->setHeaderLabels({QString(), QString(), tr("User"), tr("Files"), tr("K/s")});
    // The flag columns are narrower than a style's usual minimum.
    lp_list->header()->setMinimumSectionSize(16);
    // Widths of the five columns in order: the empty column 0, then flag, user, files and K/s.
    const int l_widths[] = {20, 25, 90, 50, 40};
    for (int l_column = 0; l_column < 5; ++l_column) {
        lp_list->setColumnWidth(l_column, l_widths[l_column]);
    }
    lp_list->header()->setStretchLastSection(true);
    lp_list->setContextMenuPolicy(Qt::CustomContextMenu);
    lp_list->setSortingEnabled(true);
    // The list starts sorted by user name, ascending; header clicks re-sort it through
    // QRoomUserListItemWidget's operator<.
    lp_list->sortByColumn(QRoomUserListItemWidget::NameColumn, Qt::AscendingOrder);
    // The page takes focus through its input line.
    setFocusProxy(mp_ui->chatEdit);

    // The store item of this room, which anchors the path handlers below.
    Item* lp_room = d.GetType("room")->GetItem(m_room);

    // A user of this room, once all three of its values are known.
    PathNode* lp_users = new PathNode(&d, "user");
    new PathNode(lp_users, lp_room, Connected);
    new PathNode(lp_users, "average_download_speed", Connected);
    new PathNode(lp_users, "shared_files_count", Connected);
    new PathNode(lp_users, "country_code", Connected);
    d.AddPathEventHandler(
        lp_users, Track(new EventHandler<RoomForm, Item*>(this, &RoomForm::OnUserAdded)));

    // A user leaving this room.
    PathNode* lp_leavers = new PathNode(&d, "user");
    new PathNode(lp_leavers, lp_room, NewlyDisconnected);
    d.AddPathEventHandler(
        lp_leavers, Track(new EventHandler<RoomForm, Item*>(this, &RoomForm::OnUserRemoved)));

    // Chat for every room arrives on one signal; OnRoomChat keeps only the lines for m_room.
    if (gp_server != nullptr) {
        connect(gp_server, &Server::RoomChat, this, &RoomForm::OnRoomChat);
    }

    // This client leaving the room.
    PathNode* lp_left = new PathNode(lp_room);
    new PathNode(lp_left, "in_room", NewlyDisconnected);
    d.AddPathEventHandler(
        lp_left, Track(new EventHandler<RoomForm, Item*>(this, &RoomForm::OnLeftRoom)));

    // The page joins the action bar's "room" set, and this room's name is attached to it as key
    // bytes.
    if (actionBar != nullptr) {
        actionBar->RegisterWidget(this, QStringLiteral("room"));
        actionBar->AddWidgetKeyBytes(this, QStringLiteral("room"), m_room);
    }
    // The auto-join action text starts from the marker's current state; the two handlers below
    // keep it in step after that.
    SetAutojoinText(lp_room->IsConnected("room_autojoin"));

    // The auto-join marker coming and going.
    PathNode* lp_autojoinOn = new PathNode(lp_room);
    new PathNode(lp_autojoinOn, "room_autojoin", NewlyConnected);
    d.AddPathEventHandler(
        lp_autojoinOn, Track(new EventHandler<RoomForm, Item*>(this, &RoomForm::OnRoomAutojoinOn)));
    PathNode* lp_autojoinOff = new PathNode(lp_room);
    new PathNode(lp_autojoinOff, "room_autojoin", NewlyDisconnected);
    d.AddPathEventHandler(lp_autojoinOff,
        Track(new EventHandler<RoomForm, Item*>(this, &RoomForm::OnRoomAutojoinOff)));

    if (gp_server != nullptr) {
        connect(gp_server, &Server::Connected, this, &RoomForm::OnConnected);
        connect(gp_server, &Server::Disconnected, this, &RoomForm::OnDisconnected);
    }
}

RoomForm::~RoomForm()
{
    // Handlers come off before mp_ui is deleted, so no store event reaches a page that is half
    // torn down.
    RemoveDataHandlers();
    delete mp_ui;
}

void RoomForm::Init()
{
    // Without a size manager, the splitter and column sizes are not remembered.
    if (sizeManager == nullptr) {
        return;
    }
    sizeManager->RegisterSplitter(QStringLiteral("room_splitter"), mp_ui->splitter);
    sizeManager->RegisterTreeWidget(QStringLiteral("room_user_list"), mp_ui->userList);
}

QTextBrowser* RoomForm::GetChatView() const
{
    return mp_ui->chatView;
}

QLineEdit* RoomForm::GetChatEdit() const
{
    return mp_ui->chatEdit;
}

QTreeWidget* RoomForm::GetUserList() const
{
    return mp_ui->userList;
}

QSplitter* RoomForm::GetSplitter() const
{
    return mp_ui->splitter;
}

void RoomForm::AddStatusMessage(const std::string& i_message)
{
    mp_ui->chatView->append(StatusLineMarkup(QString::fromStdString(i_message)));
}

QTreeWidgetItem* RoomForm::FindUserRow(const QString& i_name) const
{
    QTreeWidget* lp_list = mp_ui->userList;
    // A linear scan by displayed name; when names repeat, the first matching row wins.
    for (int l_index = 0; l_index < lp_list->topLevelItemCount(); ++l_index) {
        QTreeWidgetItem* lp_row = lp_list->topLevelItem(l_index);
        if (lp_row->text(QRoomUserListItemWidget::NameColumn) == i_name) {
            return lp_row;
        }
    }
    return nullptr;
}

void RoomForm::OnUserAdded(Item* ip_user)
{
    const QString l_name = FromStoreText(ip_user->GetValue());
    QTreeWidgetItem* lp_row = FindUserRow(l_name);
    const bool l_new = lp_row == nullptr;
    if (l_new) {
        lp_row = new QRoomUserListItemWidget();
        lp_row->setText(QRoomUserListItemWidget::NameColumn, l_name);
        // The store's own bytes, for the menu: a Latin-1 name would not survive a round trip.
        const std::string& l_bytes = ip_user->GetValue();
        lp_row->setData(QRoomUserListItemWidget::NameColumn, Qt::UserRole,
            QByteArray(l_bytes.data(), static_cast<int>(l_bytes.size())));
    }
    // A user already listed (a rejoin, a new announcement) shows the figures that came now.
    ItemPtr l_user(ip_user);
    // An empty country code leaves the flag cell as it was.
    const std::string l_country = l_user.HasItem("country_code").AsString();
    if (!l_country.empty()) {
        // The code is lowercased to fit the flag file names, so "DE" loads
        // ":/resources/flags/de.png"; the same lowercase code goes into UserRole for sorting.
        const QString l_code = FromStoreText(l_country).toLower();
        lp_row->setData(QRoomUserListItemWidget::FlagColumn, Qt::DecorationRole,
            QIcon(QStringLiteral(":/resources/flags/") + l_code + QStringLiteral(".png")));
        lp_row->setData(QRoomUserListItemWidget::FlagColumn, Qt::UserRole, l_code);
    }
    // Shown with thousands commas; the row's sort strips them off again.
    lp_row->setText(QRoomUserListItemWidget::FilesColumn,
        CommafyNumber(l_user.HasItem("shared_files_count").AsInt64()));
    // Bytes per second to K/s: 153600 becomes 150.0.
    const double l_speed
        = static_cast<double>(l_user.HasItem("average_download_speed").AsInt64()) / 1024.0;
    // A zero speed gives an empty cell, which sorts as 0.
    lp_row->setText(QRoomUserListItemWidget::SpeedColumn,
        l_speed != 0 ? QString::number(l_speed, 'f', 1) : QString());
    // Filled before it joins the list, so the sorted list places it once.
    if (l_new) {
        mp_ui->userList->addTopLevelItem(lp_row);
    }
}

void RoomForm::OnUserRemoved(Item* ip_user)
{
    // Deleting a QTreeWidgetItem takes it out of its tree; a user without a row gives null, and
    // deleting null does nothing.
    delete FindUserRow(FromStoreText(ip_user->GetValue()));
}

void RoomForm::OnRoomChat(
    const std::string& i_room, const std::string& i_user, const std::string& i_chat)
{
    if (i_room != m_room) {
        return;
    }
    mp_ui->chatView->append(ChatLineMarkup(FromStoreText(i_user), FromStoreText(i_chat)));
}

void RoomForm::OnEnterPressed()
{
    const QString l_text = mp_ui->chatEdit->text();
    if (l_text.isEmpty()) {
        return;
    }
    // The line comes back from the server like everyone else's.
    if (gp_server != nullptr) {
        // There is no local echo: the chat view is filled only by OnRoomChat.
        gp_server->SendRoomChat(m_room, ToStoreText(l_text));
    }
    // The input line is cleared even when there is no server to send to.
    mp_ui->chatEdit->clear();
}

void RoomForm::OnLeftRoom(Item* /*ip_room*/)
{
    // Later: the store and the server are still delivering the message that ended the stay.
    m_leaving = true;
    RemoveDataHandlers();
    if (gp_server != nullptr) {
        // Cuts every server signal to this page, RoomChat and the connection signals alike.
        disconnect(gp_server, nullptr, this, nullptr);
    }
    // Deletion waits for the event loop; once the page is deleted, the tab widget drops its tab.
    deleteLater();
}

void RoomForm::OnDisconnected()
{
    // Every failed retry while the server is unreachable reports a disconnection again: the
    // page says it once per lost connection.
    if (m_disconnected) {
        return;
    }
    m_disconnected = true;
    AddStatusMessage("Disconnected.");
}

void RoomForm::OnConnected()
{
    // Re-arms the disconnection notice for the next lost connection.
    m_disconnected = false;
    AddStatusMessage("Reconnected.");
    // The room stays marked "in_room" across the reconnection, so this page stays and the
    // join answer refreshes its user list.
    if (gp_server != nullptr) {
        gp_server->EnterRoom(m_room);
    }
}

void RoomForm::SetAutojoinText(bool i_on)
{
    if (actionBar == nullptr) {
        return;
    }
    actionBar->SetWidgetActionText(this, QStringLiteral("toggle_room_autojoin"),
        QString::fromLatin1(i_on ? AutojoinOnText : AutojoinOffText));
}

void RoomForm::OnRoomAutojoinOn(Item* /*ip_room*/)
{
    SetAutojoinText(true);
}

void RoomForm::OnRoomAutojoinOff(Item* /*ip_room*/)
{
    SetAutojoinText(false);
}

void RoomForm::OnUserListContextMenuRequested(const QPoint& i_position)
{
    QTreeWidget* lp_list = mp_ui->userList;
    // A click on empty space gives no row, so no menu is shown.
    QTreeWidgetItem* lp_row = lp_list->itemAt(i_position);
    if (lp_row == nullptr) {
        return;
    }
    // The raw store bytes that OnUserAdded kept, not the displayed text.
    const QByteArray l_user
        = lp_row->data(QRoomUserListItemWidget::NameColumn, Qt::UserRole).toByteArray();
    QMenu l_menu;
    UserMenuOptions l_options(&l_menu, l_user.toStdString());
    // exec blocks until the menu closes; the click position is in viewport coordinates and is
    // mapped to the screen here.
    l_menu.exec(lp_list->viewport()->mapToGlobal(i_position));
}

void RoomForm::OnUserItemClicked(QTreeWidgetItem* /*ip_item*/, int /*i_column*/)
{ }
