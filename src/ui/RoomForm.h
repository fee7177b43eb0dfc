#pragma once

#include "store/Data.h"

#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>

class QLineEdit;
class QSplitter;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class RoomForm;
}

// The page of one joined room: its chat, an input line and the users present. The page lives
// while its room is marked "in_room" and deletes itself when the mark goes (the room was left).
class RoomForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    // Needs the server's schema and gp_server; registers with actionBar when there is one.
    RoomForm(const std::string& i_room, QWidget* ip_parent = nullptr);
    ~RoomForm() override;

    // Layout memory: the splitter as "room_splitter", the user list as "room_user_list".
    void Init();
    void AddStatusMessage(const std::string& i_message);

    const std::string& GetRoom() const { return m_room; }
    // Set once the room was left: the page is going away.
    bool IsLeaving() const { return m_leaving; }
    QTextBrowser* GetChatView() const;
    QLineEdit* GetChatEdit() const;
    QTreeWidget* GetUserList() const;
    QSplitter* GetSplitter() const;

public slots:
    void OnEnterPressed();
    void OnRoomChat(
        const std::string& i_room, const std::string& i_user, const std::string& i_chat);
    void OnConnected();
    void OnDisconnected();
    void OnUserListContextMenuRequested(const QPoint& i_position);
    void OnUserItemClicked(QTreeWidgetItem* ip_item, int i_column);

private:
    void OnUserAdded(Item* ip_user);
    void OnUserRemoved(Item* ip_user);
    void OnLeftRoom(Item* ip_room);
    void OnRoomAutojoinOn(Item* ip_room);
    void OnRoomAutojoinOff(Item* ip_room);
    void SetAutojoinText(bool i_on);
    QTreeWidgetItem* FindUserRow(const QString& i_name) const;

    Ui::RoomForm* mp_ui;
    std::string m_room;
    bool m_leaving = false;
    bool m_disconnected = false;
};
