// A user's session with the server: logging in, rooms, private chat, the server going away
// and coming back, and what the data file keeps from one run to the next.
#include "E2eFixture.h"

#include "server/Server.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "stream/TimerManager.h"
#include "support/StreamBytes.h"
#include "transfers/TransferQueueManager.h"
#include "ui/AddSharedFolderDialog.h"
#include "ui/ChangeListeningPortDialog.h"
#include "ui/ChangeUsernamePasswordDialog.h"
#include "ui/ChatForm.h"
#include "ui/ChatTabs.h"
#include "ui/RoomForm.h"
#include "ui/SearchForm.h"
#include "ui/TransfersForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable texts in failure messages.
static void PrintTo(const QString& i_text, std::ostream* op_stream)
{
    *op_stream << '"' << i_text.toStdString() << '"';
}

namespace {

// The server's reconnect tick, plus room for the login itself.
constexpr int ReconnectTimeoutMs = TimerManager::HalfMinuteInterval + 15000;

// Answers every message box with OK as soon as it is up, and keeps its title and text.
class MessageBoxWatcher
{
public:
    MessageBoxWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        m_timer.start();
    }

    const QStringList& Titles() const { return m_titles; }
    const QStringList& Texts() const { return m_texts; }

private:
    void Answer()
    {
        auto* lp_box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (lp_box == nullptr || !lp_box->isVisible())
            return;
        m_titles.append(lp_box->windowTitle());
        m_texts.append(lp_box->text());
        lp_box->accept();
    }

    QTimer m_timer;
    QStringList m_titles;
    QStringList m_texts;
};

// A port nothing listens on right now.
int FreePort()
{
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    return l_probe.serverPort();
}

// Runs the event loop until the raw client holds a message with that code whose payload (read
// from just after the code) passes the check. The message stays queued.
bool WaitForMessage(ServerClient& io_client, unsigned int i_code,
    const std::function<bool(MemStream&)>& i_check, int i_timeoutMs = 20000)
{
    return WaitUntil(
        [&] {
            for (const QByteArray& l_frame : io_client.GetSocket().GetQueuedFrames()) {
                MemStream l_body = StreamOf(l_frame);
                unsigned int l_code = 0;
                if (Read(l_body, l_code) && l_code == i_code && i_check(l_body))
                    return true;
            }
            return false;
        },
        i_timeoutMs);
}

// Room chat as the server passes it on: room, speaker, text.
std::function<bool(MemStream&)> IsRoomChat(
    const std::string& i_room, const std::string& i_user, const std::string& i_text)
{
    return [=](MemStream& io_body) {
        std::string l_room, l_user, l_text;
        return ReadFields(io_body, l_room, l_user, l_text) && l_room == i_room && l_user == i_user
            && l_text == i_text;
    };
}

// A private message as delivered: id, time, sender, text, and whether it was sent just now
// (rather than kept for an offline user).
std::function<bool(MemStream&)> IsPrivateChat(
    const std::string& i_sender, const std::string& i_text, bool i_spontaneous)
{
    return [=](MemStream& io_body) {
        unsigned int l_id = 0, l_time = 0;
        std::string l_sender, l_text;
        unsigned char l_spontaneous = 0;
        return ReadFields(io_body, l_id, l_time, l_sender, l_text, l_spontaneous)
            && l_sender == i_sender && l_text == i_text && (l_spontaneous != 0) == i_spontaneous;
    };
}

// Two names: a room and a user in it, as the server announces arrivals and departures.
std::function<bool(MemStream&)> IsRoomAndUser(const std::string& i_room, const std::string& i_user)
{
    return [=](MemStream& io_body) {
        std::string l_room, l_user;
        return ReadFields(io_body, l_room, l_user) && l_room == i_room && l_user == i_user;
    };
}

class SessionTest : public E2eTest
{
protected:
    // The dialog of that kind now on screen: closed ones linger until the event loop that
    // deletes them runs.
    template <class Dialog> Dialog* OpenDialog() const
    {
        for (Dialog* lp_dialog : mp_window->findChildren<Dialog*>()) {
            if (lp_dialog->isVisible())
                return lp_dialog;
        }
        return nullptr;
    }

    QString ConnectionState() const
    {
        return mp_window->findChild<QLabel*>(QStringLiteral("connectionStateLabel"))->text();
    }

    // The page of a room the client is in, or null.
    RoomForm* RoomPage(const std::string& i_room) const
    {
        for (int l_index = 0; l_index < mp_ui->roomsTabControl->count(); ++l_index) {
            auto* lp_page = qobject_cast<RoomForm*>(mp_ui->roomsTabControl->widget(l_index));
            if (lp_page && !lp_page->IsLeaving() && lp_page->GetRoom() == i_room)
                return lp_page;
        }
        return nullptr;
    }

    // The private conversation with a user, or null while there is none.
    ChatForm* ChatPage(const std::string& i_user) const
    {
        for (int l_index = 0; l_index < mp_ui->chatTabControl->count(); ++l_index) {
            auto* lp_page = qobject_cast<ChatForm*>(mp_ui->chatTabControl->widget(l_index));
            if (lp_page && lp_page->GetUser() == i_user)
                return lp_page;
        }
        return nullptr;
    }

    static void TypeLine(QLineEdit* ip_edit, const QString& i_text)
    {
        QTest::keyClicks(ip_edit, i_text);
        QTest::keyClick(ip_edit, Qt::Key_Return);
    }

    static QStringList UserRows(QTreeWidget* ip_list)
    {
        QStringList l_names;
        for (int l_row = 0; l_row < ip_list->topLevelItemCount(); ++l_row)
            l_names.append(ip_list->topLevelItem(l_row)->text(2));
        return l_names;
    }

    // The row of the shared folders list for that path, or null.
    QTreeWidgetItem* SharedFolderRow(const QString& i_path) const
    {
        const auto l_rows = mp_ui->sharedFoldersList->findItems(i_path, Qt::MatchExactly, 0);
        return l_rows.isEmpty() ? nullptr : l_rows.front();
    }

    std::unique_ptr<ServerClient> RawUser(const std::string& i_name)
    {
        auto lp_client = std::make_unique<ServerClient>();
        EXPECT_TRUE(lp_client->Connect(m_server.GetPort()));
        EXPECT_TRUE(lp_client->Login(i_name, i_name + "-pw")) << i_name;
        return lp_client;
    }
};

} // namespace

TEST_F(SessionTest, AWrongPasswordIsReportedOnceAndNotRetriedUntilTheUserFixesIt)
{
    // The name belongs to someone with another password.
    ServerClient l_owner;
    ASSERT_TRUE(l_owner.Connect(m_server.GetPort()));
    ASSERT_TRUE(l_owner.Login("demo", "the real one"));
    ASSERT_TRUE(WaitForServerLine("demo <- 1 SM_LOGIN ok"));
    const QByteArray l_attempt = "-> 1 SM_LOGIN demo version 157.100";
    const int l_attemptsBefore = m_server.CountOutput(l_attempt);

    MessageBoxWatcher l_boxes;
    OpenClientWithoutWaiting(Seed("demo"));
    // Ticks every 100 ms: a retry would show within a few of them.
    timerManager->setInterval(100);
    ASSERT_TRUE(WaitUntil([&] { return !l_boxes.Titles().isEmpty(); }, LoginTimeoutMs))
        << ConnectionState().toStdString();
    EXPECT_EQ(l_boxes.Titles(), QStringList {QStringLiteral("Login Failure: Wrong Password")});
    EXPECT_EQ(l_boxes.Texts().value(0),
        QStringLiteral("Login failed. The password you supplied does not match your username. "
                       "Please change your login settings in the Options tab and try "
                       "reconnecting."));
    EXPECT_EQ(ConnectionState(), QStringLiteral("Login refused: INVALIDPASS"));
    EXPECT_TRUE(mp_ui->action_Connect->isEnabled());
    EXPECT_FALSE(mp_ui->action_Disconnect->isEnabled());

    // Fifteen ticks later: still the one attempt, the one refusal, the one box.
    EXPECT_FALSE(
        WaitUntil([&] { return m_server.CountOutput(l_attempt) > l_attemptsBefore + 1; }, 1500));
    EXPECT_EQ(m_server.CountOutput(l_attempt), l_attemptsBefore + 1);
    EXPECT_EQ(m_server.CountOutput("<- 1 SM_LOGIN INVALIDPASS"), 1);
    EXPECT_EQ(l_boxes.Titles().size(), 1);
    EXPECT_EQ(gp_server->GetState(), Server::StateIdle);
    EXPECT_FALSE(gp_server->IsReconnectPending());
    EXPECT_EQ(ConnectionState(), QStringLiteral("Login refused: INVALIDPASS"));

    // The user puts the right password in the Options tab and connects again.
    PressToolBarButton(mp_ui->loginOptionsTab, QStringLiteral("Change Username/Password"));
    auto* lp_dialog = OpenDialog<ChangeUsernamePasswordDialog>();
    ASSERT_NE(lp_dialog, nullptr);
    auto* lp_password = lp_dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    ASSERT_NE(lp_password, nullptr);
    lp_password->setText(QStringLiteral("the real one"));
    lp_dialog->accept();
    mp_ui->action_Connect->trigger();
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }, LoginTimeoutMs))
        << ConnectionState().toStdString();
    EXPECT_TRUE(WaitForServerLine(l_attempt, l_attemptsBefore + 2, 5000));
    EXPECT_EQ(m_server.CountOutput(l_attempt), l_attemptsBefore + 2);
    EXPECT_EQ(ConnectionState(), QStringLiteral("Logged in as demo"));
    EXPECT_EQ(l_boxes.Titles().size(), 1);
}

TEST_F(SessionTest, RoomsAreListedJoinedTalkedInAndLeft)
{
    // Rooms that exist before the client comes: two people in one, one in the other.
    std::unique_ptr<ServerClient> lp_bob = RawUser("bob");
    std::unique_ptr<ServerClient> lp_carol = RawUser("carol");
    lp_bob->Send(14u, std::string("lobby"));
    lp_carol->Send(14u, std::string("lobby"));
    lp_carol->Send(14u, std::string("jazz"));
    ASSERT_TRUE(lp_bob->Sync());
    ASSERT_TRUE(lp_carol->Sync());

    OpenClient(Seed("demo"));
    QTreeWidget* lp_rooms = mp_ui->roomList;
    ASSERT_TRUE(WaitUntil([&] { return lp_rooms->topLevelItemCount() == 2; }, LoginTimeoutMs))
        << lp_rooms->topLevelItemCount() << " rooms";
    // By name.
    EXPECT_EQ(lp_rooms->topLevelItem(0)->text(0), QStringLiteral("jazz"));
    EXPECT_EQ(lp_rooms->topLevelItem(0)->text(1), QStringLiteral("1"));
    EXPECT_EQ(lp_rooms->topLevelItem(1)->text(0), QStringLiteral("lobby"));
    EXPECT_EQ(lp_rooms->topLevelItem(1)->text(1), QStringLiteral("2"));

    // A double click on the name enters the room: press, release, the double click, release,
    // as the window system delivers it.
    const QPoint l_lobby = lp_rooms->visualItemRect(lp_rooms->topLevelItem(1)).center();
    QTest::mouseClick(lp_rooms->viewport(), Qt::LeftButton, Qt::NoModifier, l_lobby);
    QTest::mouseDClick(lp_rooms->viewport(), Qt::LeftButton, Qt::NoModifier, l_lobby);
    QTest::mouseRelease(lp_rooms->viewport(), Qt::LeftButton, Qt::NoModifier, l_lobby);
    ASSERT_TRUE(WaitUntil([&] { return RoomPage("lobby") != nullptr; }, LoginTimeoutMs));
    QPointer<RoomForm> lp_page = RoomPage("lobby");
    EXPECT_EQ(mp_ui->roomsTabControl->count(), 1);
    EXPECT_TRUE(WaitForServerLine("demo -> 14 SM_ENTER_ROOM lobby", 1, 5000));
    EXPECT_TRUE(WaitForMessage(*lp_bob, 16, IsRoomAndUser("lobby", "demo")));
    ASSERT_TRUE(WaitUntil([&] { return lp_page->GetUserList()->topLevelItemCount() == 3; }, 5000))
        << UserRows(lp_page->GetUserList()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(UserRows(lp_page->GetUserList()),
        (QStringList {QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("demo")}));

    // A line typed in the room reaches the others, and comes back to the page from the server.
    TypeLine(lp_page->GetChatEdit(), QStringLiteral("hello lobby"));
    EXPECT_TRUE(lp_page->GetChatEdit()->text().isEmpty());
    EXPECT_TRUE(WaitForMessage(*lp_bob, 13, IsRoomChat("lobby", "demo", "hello lobby")));
    EXPECT_TRUE(WaitForMessage(*lp_carol, 13, IsRoomChat("lobby", "demo", "hello lobby")));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return lp_page->GetChatView()->toPlainText().contains(
                QStringLiteral("[demo] hello lobby"));
        },
        5000));

    // What the others say shows on the page, markup and all as plain text.
    lp_bob->Send(13u, std::string("lobby"), std::string("hi demo, <b>welcome</b> & all"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return lp_page->GetChatView()->toPlainText().contains(
                QStringLiteral("[bob] hi demo, <b>welcome</b> & all"));
        },
        5000))
        << lp_page->GetChatView()->toPlainText().toStdString();

    // Someone leaving the room leaves the page's user list.
    lp_carol->Send(15u, std::string("lobby"));
    EXPECT_TRUE(WaitUntil([&] { return lp_page->GetUserList()->topLevelItemCount() == 2; }, 5000))
        << UserRows(lp_page->GetUserList()).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(UserRows(lp_page->GetUserList()).contains(QStringLiteral("carol")));

    // Leaving closes the page, and the others see the client go.
    PressToolBarButton(lp_page, QStringLiteral("Leave Room"));
    EXPECT_TRUE(WaitForMessage(*lp_bob, 17, IsRoomAndUser("lobby", "demo")));
    EXPECT_TRUE(WaitUntil([&] { return lp_page.isNull(); }, 5000));
    EXPECT_EQ(mp_ui->roomsTabControl->count(), 0);
    EXPECT_TRUE(WaitForServerLine("demo -> 15 SM_LEAVE_ROOM lobby", 1, 5000));
    EXPECT_EQ(m_server.CountOutput("demo -> 15 SM_LEAVE_ROOM lobby"), 1);
}

TEST_F(SessionTest, PrivateMessagesGoBothWaysAndWaitForUsersWhoAreAway)
{
    std::unique_ptr<ServerClient> lp_bob = RawUser("bob");
    const DataFileSeed l_demo = Seed("demo");
    OpenClient(l_demo);

    // To bob, from the conversation's input line.
    ChatForm* lp_bobPage = mp_window->GetChatTabs()->OpenChatForm("bob");
    ASSERT_NE(lp_bobPage, nullptr);
    EXPECT_EQ(ChatPage("bob"), lp_bobPage);
    TypeLine(lp_bobPage->GetChatEdit(), QStringLiteral("hi bob"));
    EXPECT_TRUE(WaitForMessage(*lp_bob, 22, IsPrivateChat("demo", "hi bob", true)));
    EXPECT_TRUE(lp_bobPage->GetChatView()->toPlainText().contains(QStringLiteral("[demo] hi bob")))
        << lp_bobPage->GetChatView()->toPlainText().toStdString();
    EXPECT_TRUE(lp_bobPage->GetChatEdit()->text().isEmpty());

    // And back; the client acknowledges what it got.
    const int l_acks = m_server.CountOutput("demo -> 23 SM_PRIVATE_CHAT_RECEIVED");
    lp_bob->Send(22u, std::string("demo"), std::string("hi demo"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return lp_bobPage->GetChatView()->toPlainText().contains(
                QStringLiteral("[bob] hi demo"));
        },
        5000))
        << lp_bobPage->GetChatView()->toPlainText().toStdString();
    EXPECT_TRUE(WaitForServerLine("demo -> 23 SM_PRIVATE_CHAT_RECEIVED", l_acks + 1, 5000));
    EXPECT_EQ(mp_ui->chatTabControl->count(), 1) << "one conversation per user";

    // To someone who is not logged in: the server keeps it, and hands it over at the login.
    ChatForm* lp_erinPage = mp_window->GetChatTabs()->OpenChatForm("erin");
    TypeLine(lp_erinPage->GetChatEdit(), QStringLiteral("are you there?"));
    ASSERT_TRUE(WaitForServerLine("erin is offline, message", 1, 5000));
    std::unique_ptr<ServerClient> lp_erin = RawUser("erin");
    EXPECT_TRUE(WaitForMessage(*lp_erin, 22, IsPrivateChat("demo", "are you there?", false)));

    // To the client while it is closed: shown in its conversation once it is back.
    CloseClient();
    lp_bob->Send(22u, std::string("demo"), std::string("while you were out"));
    ASSERT_TRUE(WaitForServerLine("demo is offline, message", 1, 5000));
    EXPECT_EQ(m_server.CountOutput("demo <- 22 SM_PRIVATE_CHAT"), 1) << "not delivered yet";
    OpenClient(l_demo);
    ASSERT_TRUE(WaitUntil(
        [&] {
            ChatForm* lp_page = ChatPage("bob");
            return lp_page
                && lp_page->GetChatView()->toPlainText().contains(
                    QStringLiteral("[bob] while you were out"));
        },
        LoginTimeoutMs));
    EXPECT_TRUE(WaitForServerLine("demo -> 23 SM_PRIVATE_CHAT_RECEIVED", l_acks + 2, 5000));
    EXPECT_EQ(m_server.CountOutput("\"while you were out\" (stored)"), 1);
}

TEST_F(SessionTest, AfterTheServerComesBackTheClientLogsInRejoinsAndFinishesItsDownload)
{
    // Slow enough to still be running while the server is away: 1.5 MB at 32 KiB/s.
    const QByteArray l_take = Bytes(1500000, 11);
    const QString l_share = MakeFolder(
        QStringLiteral("nadia/Share"), {{QStringLiteral("Tapes/long take.bin"), l_take}});
    DataFileSeed l_nadia = Seed("nadia");
    l_nadia.AddShare(l_share.toStdString());
    l_nadia.m_uploadLimit = 32;
    StartPeer(l_nadia);
    DataFileSeed l_demoSeed = Seed("demo");
    l_demoSeed.m_autoJoinRooms = {"lobby"};
    OpenClient(l_demoSeed);
    ASSERT_TRUE(WaitUntil([&] { return RoomPage("lobby") != nullptr; }, LoginTimeoutMs));
    QPointer<RoomForm> lp_page = RoomPage("lobby");

    QTreeWidget* lp_results = Search(QStringLiteral("take"));
    ASSERT_NE(lp_results, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return FileRows(lp_results) == 1; }, LoginTimeoutMs));
    QTreeWidgetItem* lp_file
        = FileRow(lp_results->topLevelItem(0)->child(0), QStringLiteral("long take.bin"));
    ASSERT_NE(lp_file, nullptr);
    lp_file->setSelected(true);
    PressToolBarButton(lp_results, QStringLiteral("Download File"));
    const QString l_downloading = QString::fromStdString(l_demoSeed.m_downloadFolder)
        + QStringLiteral("/downloading/Tapes/long take.bin");
    const QString l_complete = QString::fromStdString(l_demoSeed.m_downloadFolder)
        + QStringLiteral("/complete/Tapes/long take.bin");
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(l_downloading).size() > 0; }, TransferTimeoutMs))
        << m_peers.front()->Output().toStdString();

    // The server goes down hard in the middle of the download, and comes back on its port.
    const quint16 l_port = m_server.GetPort();
    const int l_demoLogins = m_server.CountOutput("demo <- 1 SM_LOGIN ok");
    const int l_nadiaLogins = m_server.CountOutput("nadia <- 1 SM_LOGIN ok");
    const int l_joins = m_server.CountOutput("demo -> 14 SM_ENTER_ROOM lobby");
    int l_exitCode = 0;
    QProcess::ExitStatus l_exitStatus = QProcess::NormalExit;
    ASSERT_TRUE(m_server.StopWithSignal(SIGKILL, l_exitCode, l_exitStatus));
    ASSERT_TRUE(WaitUntil([this] { return !LoggedIn(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(l_complete)) << "finished before the server went down";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return lp_page->GetChatView()->toPlainText().contains(QStringLiteral("Disconnected."));
        },
        5000));
    ASSERT_TRUE(m_server.Start({QStringLiteral("--port"), QString::number(l_port)}))
        << m_server.GetFirstLine().toStdString();
    ASSERT_EQ(m_server.GetPort(), l_port);
    // Someone is in the room before the client is back: only the rejoin can list them.
    std::unique_ptr<ServerClient> lp_bob = RawUser("bob");
    lp_bob->Send(14u, std::string("lobby"));
    ASSERT_TRUE(lp_bob->Sync());

    // On the next half-minute tick the client is back, in its room on the same page.
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }, ReconnectTimeoutMs));
    EXPECT_TRUE(WaitForServerLine("demo <- 1 SM_LOGIN ok", l_demoLogins + 1, 5000));
    EXPECT_TRUE(WaitForServerLine("demo -> 14 SM_ENTER_ROOM lobby", l_joins + 1, 10000));
    EXPECT_TRUE(WaitForServerLine("demo <- 14 SM_ENTER_ROOM lobby", l_joins + 1, 10000));
    ASSERT_FALSE(lp_page.isNull()) << "the page stays across the reconnection";
    EXPECT_EQ(RoomPage("lobby"), lp_page.data());
    EXPECT_EQ(mp_ui->roomsTabControl->count(), 1);
    EXPECT_TRUE(lp_page->GetChatView()->toPlainText().contains(QStringLiteral("Reconnected.")));
    EXPECT_TRUE(WaitUntil([&] { return lp_page->GetUserList()->topLevelItemCount() == 2; }, 5000));
    EXPECT_EQ(UserRows(lp_page->GetUserList()),
        (QStringList {QStringLiteral("bob"), QStringLiteral("demo")}));

    // The peer is back on its own tick, and the file arrives whole.
    EXPECT_TRUE(WaitForServerLine("nadia <- 1 SM_LOGIN ok", l_nadiaLogins + 1, ReconnectTimeoutMs))
        << m_peers.front()->Output().toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] { return SameBytes(l_complete, l_share + QStringLiteral("/Tapes/long take.bin")); },
        2 * TransferTimeoutMs))
        << QFileInfo(l_downloading).size() << " bytes downloading\n"
        << m_peers.front()->Output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(l_downloading));
}

TEST_F(SessionTest, TheDataFileKeepsSettingsSharesQueueWishesAndLayoutAcrossARestart)
{
    const QString l_public
        = MakeFolder(QStringLiteral("demo/Public"), {{QStringLiteral("a.txt"), Bytes(10, 1)}});
    const QString l_friends
        = MakeFolder(QStringLiteral("demo/Friends"), {{QStringLiteral("b.txt"), Bytes(10, 2)}});
    const QString l_band
        = MakeFolder(QStringLiteral("demo/Band"), {{QStringLiteral("c.txt"), Bytes(10, 3)}});
    DataFileSeed l_seed = Seed("demo");
    l_seed.AddShare(l_public.toStdString());
    l_seed.m_userList["bob"] = {"band"};
    OpenClient(l_seed);
    MessageBoxWatcher l_boxes;

    // A new listening port, through its dialog: pending until the next start.
    const int l_newPort = FreePort();
    ASSERT_NE(l_newPort, l_seed.m_listeningPort);
    PressToolBarButton(mp_ui->loginOptionsTab, QStringLiteral("Change Listening Port"));
    auto* lp_portDialog = OpenDialog<ChangeListeningPortDialog>();
    ASSERT_NE(lp_portDialog, nullptr);
    lp_portDialog->findChild<QLineEdit*>(QStringLiteral("portEdit"))
        ->setText(QString::number(l_newPort));
    lp_portDialog->accept();
    EXPECT_EQ(l_boxes.Titles(), QStringList {QStringLiteral("Change to Listening Port Pending")});
    EXPECT_EQ(mp_ui->listeningPortEdit->text(), QString::number(l_newPort));

    // Two more shares through their dialog: one for the user list, one for a group.
    auto l_share = [&](const QString& i_path,
                       const std::function<void(AddSharedFolderDialog*)>& i_choose) {
        PressToolBarButton(mp_ui->fileSharingOptionsTab, QStringLiteral("Share Folder"));
        auto* lp_dialog = OpenDialog<AddSharedFolderDialog>();
        ASSERT_NE(lp_dialog, nullptr);
        lp_dialog->findChild<QLineEdit*>(QStringLiteral("selectedFolderEdit"))->setText(i_path);
        i_choose(lp_dialog);
        lp_dialog->accept();
        EXPECT_FALSE(lp_dialog->isVisible()) << "refused " << i_path.toStdString();
    };
    l_share(l_friends, [](AddSharedFolderDialog* ip_dialog) {
        ip_dialog->findChild<QCheckBox*>(QStringLiteral("userListCheckBox"))->setChecked(true);
    });
    l_share(l_band, [](AddSharedFolderDialog* ip_dialog) {
        auto* lp_groups = ip_dialog->findChild<QListWidget*>(QStringLiteral("groupsListWidget"));
        ASSERT_EQ(lp_groups->count(), 1);
        lp_groups->item(0)->setCheckState(Qt::Checked);
    });
    ASSERT_NE(SharedFolderRow(l_band), nullptr);
    EXPECT_EQ(SharedFolderRow(l_band)->text(1), QStringLiteral("band"));

    // A download from someone who is not around, and a search to keep.
    transferQueueManager->AddDownload("ghost", "tune.ogg", "music\\ghost tunes", 4321);
    auto* lp_searchEdit = mp_ui->searchForm->findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    lp_searchEdit->setText(QStringLiteral("rare tune"));
    mp_ui->searchForm->findChild<QPushButton*>(QStringLiteral("addToWishListButton"))->click();
    auto* lp_wishes = mp_ui->searchForm->findChild<QTreeWidget*>(QStringLiteral("wishList"));
    ASSERT_EQ(lp_wishes->topLevelItemCount(), 1);

    // The layout: the window's size and the room list's first column.
    const QSize l_size(870, 530);
    ASSERT_NE(mp_window->size(), l_size);
    mp_window->resize(l_size);
    ASSERT_TRUE(WaitUntil([&] { return mp_window->size() == l_size; }, 5000));
    ASSERT_NE(mp_ui->roomList->columnWidth(0), 211);
    mp_ui->roomList->header()->resizeSection(0, 211);

    CloseClient();
    EXPECT_TRUE(WaitForServerLine("demo disconnected", 1, 5000));
    OpenClient(l_seed);

    // The port took effect at this start: the server hears it, and the client listens there.
    EXPECT_EQ(mp_ui->listeningPortEdit->text(), QString::number(l_newPort));
    EXPECT_EQ(GetSetting("listening_port"), std::to_string(l_newPort));
    EXPECT_TRUE(
        WaitForServerLine("demo -> 2 SM_SET_WAIT_PORT " + QByteArray::number(l_newPort), 1, 10000));
    QTcpSocket l_probe;
    l_probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(l_newPort));
    EXPECT_TRUE(
        WaitUntil([&] { return l_probe.state() == QAbstractSocket::ConnectedState; }, 5000));
    EXPECT_FALSE(mp_ui->uPnPCheckBox->isChecked());
    EXPECT_EQ(mp_ui->downloadFolderEdit->text(), QString::fromStdString(l_seed.m_downloadFolder));

    // Every share with who may see it.
    EXPECT_EQ(mp_ui->sharedFoldersList->topLevelItemCount(), 3);
    for (const auto& l_expected :
        std::vector<std::pair<QString, QString>> {{l_public, QStringLiteral("Everyone")},
            {l_friends, QStringLiteral("User List")}, {l_band, QStringLiteral("band")}}) {
        QTreeWidgetItem* lp_row = SharedFolderRow(l_expected.first);
        ASSERT_NE(lp_row, nullptr) << l_expected.first.toStdString();
        EXPECT_EQ(lp_row->text(1), l_expected.second) << l_expected.first.toStdString();
    }

    // The queued download, shown under its user.
    QTreeWidget* lp_downloads = mp_ui->transfersForm->GetDownloadsList();
    ASSERT_EQ(lp_downloads->topLevelItemCount(), 1);
    QTreeWidgetItem* lp_user = lp_downloads->topLevelItem(0);
    EXPECT_EQ(lp_user->text(TransfersForm::UserColumn), QStringLiteral("ghost [offline]"));
    ASSERT_EQ(lp_user->childCount(), 1);
    ASSERT_EQ(lp_user->child(0)->childCount(), 1);
    QTreeWidgetItem* lp_tune = lp_user->child(0)->child(0);
    EXPECT_EQ(lp_tune->text(TransfersForm::FileColumn), QStringLiteral("tune.ogg"));
    EXPECT_EQ(lp_tune->text(TransfersForm::StatusColumn), QStringLiteral("queued"));
    Item* lp_entry
        = transferQueueManager->GetDownloadEntry("ghost", "tune.ogg", "music\\ghost tunes");
    ASSERT_NE(lp_entry, nullptr);
    EXPECT_EQ(ItemPtr(lp_entry)["file_size"].AsInt64(), 4321);

    // The wish list, searched again half a minute after the login (here as soon as that time
    // comes).
    lp_wishes = mp_ui->searchForm->findChild<QTreeWidget*>(QStringLiteral("wishList"));
    ASSERT_EQ(lp_wishes->topLevelItemCount(), 1);
    EXPECT_EQ(lp_wishes->topLevelItem(0)->text(0), QStringLiteral("rare tune"));
    EXPECT_EQ(m_server.CountOutput("demo -> 26 SM_FILE_SEARCH"), 0) << "not at once";
    mp_ui->searchForm->SearchWishList();
    EXPECT_TRUE(WaitForServerLine("demo -> 26 SM_FILE_SEARCH token 1 \"rare tune\"", 1, 5000));

    // The layout as it was left.
    EXPECT_EQ(mp_window->size(), l_size);
    EXPECT_EQ(mp_ui->roomList->columnWidth(0), 211);
    EXPECT_EQ(l_boxes.Titles().size(), 1) << l_boxes.Titles().join(QLatin1Char('|')).toStdString();
}
