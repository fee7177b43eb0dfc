/*
 * Shared fixture and helpers for the chat and room UI tests. SetUp starts a server process, passes
 * its port to the client through an environment variable, then builds the store saver, settings,
 * the Server and the toolbars, and lays out a test window with the room tabs, room list and chat
 * tabs, with ChatTabs connected to the Server's PrivateChat signal. Tests call LogIn before
 * anything that needs the connection and Client for each other user; TearDown removes the widgets
 * first, then the objects behind them, then clears the store.
 */
#pragma once

#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "testnet/TestNet.h"
#include "ui/ActionSetToolBar.h"
#include "ui/ChatTabs.h"
#include "ui/EventToolBar.h"
#include "ui/RoomForm.h"
#include "ui/RoomTabWidget.h"
#include "ui/RoomTabs.h"
#include "ui/SizeManager.h"
#include "ui/UiResources.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Returns the first top-level row whose text in i_column equals i_text, or null; child rows are
// not searched.
inline QTreeWidgetItem* FindRow(QTreeWidget* ip_list, const QString& i_text, int i_column)
{
    for (int l_index = 0; l_index < ip_list->topLevelItemCount(); ++l_index) {
        if (ip_list->topLevelItem(l_index)->text(i_column) == i_text) {
            return ip_list->topLevelItem(l_index);
        }
    }
    return nullptr;
}

// The column's texts, top to bottom.
inline QStringList ColumnTexts(QTreeWidget* ip_list, int i_column)
{
    QStringList l_texts;
    for (int l_index = 0; l_index < ip_list->topLevelItemCount(); ++l_index) {
        l_texts << ip_list->topLevelItem(l_index)->text(i_column);
    }
    return l_texts;
}

// A real Server logged in to a fresh stand-in server, the main window's room list, room tabs
// and chat tabs in a test window, and raw clients for the other users. Every test starts from
// an empty store.
class ChatTest : public ::testing::Test
{
protected:
    // Written to settings in SetUp; tests expect OwnName as the sender of this client's outgoing
    // lines.
    static constexpr const char* OwnName = "alice";
    static constexpr const char* Password = "secret";

    void SetUp() override
    {
        d.Clear();
        InitUiResources();
        // A fatal failure in SetUp skips the test body, so no test runs without a started process.
        ASSERT_TRUE(m_process.Start());
        // Set before the Server is created.
        qputenv("VARNHOLD_SERVER", "127.0.0.1:" + QByteArray::number(m_process.GetPort()));
        mp_saver = std::make_unique<DataSaver>();
        // Settings types exist before the SetSetting calls below.
        CreateSettingsTypes();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        SetSetting("username", OwnName);
        SetSetting("password", Password);
        SetSetting("use_upnp", "no");
        mp_sizeManager = std::make_unique<SizeManager>();
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_actionBar->AddSetAction("room", "leave_room", "Leave Room", ":/icons/room_icon", false);
        mp_actionBar->AddSetAction(
            "room", "toggle_room_autojoin", "Toggle Room Autojoin", ":/icons/room_icon", false);
        mp_eventBar = std::make_unique<EventToolBar>();

        mp_window = std::make_unique<QWidget>();
        mp_window->resize(900, 500);
        // The layout and the widgets added to it become children of the window, so resetting
        // mp_window deletes them; the raw pointers below do not own.
        auto* lp_layout = new QHBoxLayout(mp_window.get());
        mp_roomTabWidget = new QTabWidget;
        mp_roomList = new QTreeWidget;
        mp_roomList->setColumnCount(2);
        mp_roomList->setHeaderLabels({QStringLiteral("Room Name"), QStringLiteral("Users")});
        mp_roomList->setSortingEnabled(true);
        mp_chatTabWidget = new RoomTabWidget;
        mp_chatTabWidget->setTabsClosable(true);
        lp_layout->addWidget(mp_roomTabWidget);
        lp_layout->addWidget(mp_roomList);
        lp_layout->addWidget(mp_chatTabWidget);
        // As the main window makes them.
        mp_roomTabs = new RoomTabs(mp_roomList, mp_roomTabWidget, mp_window.get());
        mp_chatTabs = new ChatTabs(mp_chatTabWidget, mp_window.get());
        QObject::connect(
            mp_server.get(), &Server::PrivateChat, mp_chatTabs, &ChatTabs::OnPrivateChat);
    }

    void TearDown() override
    {
        QApplication::setActiveWindow(nullptr);
        // The window goes first and pending deleteLater calls are run next, so forms are destroyed
        // while the Server and the store still exist.
        mp_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_clients.clear();
        mp_eventBar.reset();
        mp_actionBar.reset();
        mp_sizeManager.reset();
        mp_server.reset();
        mp_saver.reset();
        d.Clear();
        qunsetenv("VARNHOLD_SERVER");
    }

    static bool WaitFor(const std::function<bool()>& i_condition)
    {
        // False on timeout; callers wrap it in ASSERT or EXPECT.
        return QTest::qWaitFor(i_condition, WaitTimeoutMs);
    }

    // Lets the event loop run a while with nothing expected: for things that must not happen.
    static void Settle(int i_ms = 200) { QTest::qWait(i_ms); }

    void LogIn()
    {
        // On timeout the failure message adds the server's first output line and the state of the
        // child processes.
        mp_server->Connect();
        ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }))
            << "server " << m_process.GetFirstLine().toStdString() << "; children "
            << ChildProcesses().toStdString();
    }

    // The state of this process's children ("pid (name) state" each), to tell a dead server
    // from a slow one when a login fails.
    static QString ChildProcesses()
    {
        // Reads each thread's children list under /proc/self/task and, for each pid, the first
        // three fields of its stat line; unreadable files are skipped, and an empty result means
        // nothing was found.
        QString l_result;
        const QDir l_tasks(QStringLiteral("/proc/self/task"));
        for (const QString& l_task : l_tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile l_children(l_tasks.filePath(l_task + QStringLiteral("/children")));
            if (!l_children.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& l_pid : l_children.readAll().split(' ')) {
                QFile l_stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(l_pid)));
                // Empty entries left by the split are skipped by the trimmed check.
                if (!l_pid.trimmed().isEmpty() && l_stat.open(QIODevice::ReadOnly)) {
                    l_result
                        += QString::fromLatin1(l_stat.readAll()).section(QLatin1Char(' '), 0, 2)
                        + QStringLiteral("; ");
                }
            }
        }
        return l_result;
    }

    // Another user, logged in through a raw connection; lives until the test ends.
    ServerClient* Client(const std::string& i_name, const std::string& i_password = "pw")
    {
        auto lp_client = std::make_unique<ServerClient>();
        // These are EXPECTs, so on failure the test goes on and the client is still kept and
        // returned.
        EXPECT_TRUE(lp_client->Connect(m_process.GetPort()));
        EXPECT_TRUE(lp_client->Login(i_name, i_password));
        // Owned by m_clients, so the returned pointer stays valid until TearDown.
        m_clients.push_back(std::move(lp_client));
        return m_clients.back().get();
    }

    static void ClientEnters(ServerClient* ip_client, const std::string& i_room)
    {
        // Sends code 14 with the room name and waits for a code 14 reply for the same room.
        ip_client->Send(14u, i_room);
        MemStream l_reply;
        ASSERT_TRUE(ip_client->ExpectFor(14, i_room, l_reply));
    }

    // This client enters the room and waits for its page.
    RoomForm* Enter(const std::string& i_room)
    {
        mp_server->EnterRoom(i_room);
        EXPECT_TRUE(WaitFor([&] { return mp_roomTabs->FindRoomForm(i_room) != nullptr; }));
        // Null, after a failed expectation, when the page does not appear in time.
        return mp_roomTabs->FindRoomForm(i_room);
    }

    // A message handed to the Server as if the server had sent it (for values the stand-in
    // server never sends).
    template <typename... Fields> void Inject(unsigned int i_code, const Fields&... i_fields)
    {
        MemStream l_message;
        // Fields are written in order and handed straight to HandleMessage, bypassing the socket.
        WriteFields(l_message, i_fields...);
        mp_server->HandleMessage(static_cast<int>(i_code), l_message);
    }

    void ShowWindow()
    {
        mp_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_window.get()));
        QApplication::setActiveWindow(mp_window.get());
    }

    static QString PlainText(QTextBrowser* ip_view) { return ip_view->toPlainText(); }

    static std::size_t Count(const char* ip_type)
    {
        // Zero instead of a lookup when the type is absent.
        return d.HasType(ip_type) ? d.GetType(ip_type)->GetItemCount() : 0;
    }

    // Null ItemPtr when absent; the "room" and "user" types must exist, as GetType is called
    // unchecked.
    static ItemPtr Room(const std::string& i_room) { return d.GetType("room")->HasItem(i_room); }
    static ItemPtr User(const std::string& i_user) { return d.GetType("user")->HasItem(i_user); }

    ServerProcess m_process;
    std::unique_ptr<DataSaver> mp_saver;
    std::unique_ptr<Server> mp_server;
    std::unique_ptr<SizeManager> mp_sizeManager;
    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<EventToolBar> mp_eventBar;
    std::unique_ptr<QWidget> mp_window;
    QTabWidget* mp_roomTabWidget = nullptr;
    QTreeWidget* mp_roomList = nullptr;
    RoomTabWidget* mp_chatTabWidget = nullptr;
    RoomTabs* mp_roomTabs = nullptr;
    ChatTabs* mp_chatTabs = nullptr;
    // Raw clients for the other users, closed in TearDown after the window is gone.
    std::vector<std::unique_ptr<ServerClient>> m_clients;
};
