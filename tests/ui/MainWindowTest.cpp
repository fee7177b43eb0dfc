// The program's window and start-up against the real stand-in server.
#include "ui/MainWindow.h"
#include "dnet/DNetManager.h"
#include "peer/PeerMessenger.h"
#include "portmap/GatewayLab.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "stream/TimerManager.h"
#include "support/RawPeer.h"
#include "support/WaitFor.h"
#include "testnet/TestNet.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ChatForm.h"
#include "ui/ChatTabs.h"
#include "ui/UserMenuOptions.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <fstream>
#include <memory>

namespace {

// Gives WaitFor a 5-second default and returns its result, so each test's waits share one timeout
// unless a longer one is passed.
bool WaitUntil(const std::function<bool()>& i_condition, int i_milliseconds = 5000)
{
    return WaitFor(i_condition, i_milliseconds);
}

// Answers the next message box with OK and remembers its title and text.
struct BoxCatcher
{
    QString m_title;
    // Records whether the box's parent was already showing when the box was caught, so a test can
    // check the box came up over a shown window.
    bool m_windowWasVisible = false;
    QString m_text;
    // Schedules the first look at zero delay, so it runs on the next event loop turn, which may be
    // inside the loop of the box itself.
    void Arm()
    {
        QTimer::singleShot(0, [this] { Catch(); });
    }
    void Catch()
    {
        // The box is modal, so it is looked for as the active modal widget; this lookup runs
        // inside the box's own event loop.
        auto* lp_box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!lp_box) {
            // No box yet: tries again every 10 ms with no limit, so the caller's WaitUntil is what
            // bounds the time.
            QTimer::singleShot(10, [this] { Catch(); });
            return;
        }
        // All three fields are filled in one pass before accept, so a wait that sees a non-empty
        // title can read the text at once.
        m_title = lp_box->windowTitle();
        m_windowWasVisible = lp_box->parentWidget() && lp_box->parentWidget()->isVisible();
        m_text = lp_box->text();
        lp_box->accept();
    }
};

// Writes a data file holding the given settings, through the store's own saver.
void WriteSettings(
    const std::string& i_path, const std::vector<std::pair<const char*, const char*>>& i_settings)
{
    // The global store is cleared before and after the save, so the file holds only these settings
    // and the test's next Open loads from an empty store.
    d.Clear();
    DataSaver l_saver;
    CreateSettingsTypes();
    // Only the two settings types are saved, so the file contains just the settings records
    // written here.
    l_saver.m_savedTypes = {"global", "global_value"};
    for (const auto& l_setting : i_settings) {
        SetSetting(l_setting.first, l_setting.second);
    }
    ASSERT_TRUE(l_saver.Save(&d, i_path.c_str()));
    d.Clear();
}

// A private network of namespaces without a gateway, entered by this thread while it lives:
// where the client may multicast for UPnP without reaching the machine's own network.
class PrivateNetwork
{
public:
    PrivateNetwork()
        : m_result(m_lab.Build(GatewayLab::Gateway::None))
    {
        // Enter is tried only after Build reported Ready; m_entered then tells the destructor
        // whether Leave is owed.
        m_entered = m_result == GatewayLab::Result::Ready && m_lab.Enter(GatewayLab::Host::Lan1);
    }
    ~PrivateNetwork()
    {
        if (m_entered)
            m_lab.Leave();
    }
    // Lets a test skip instead of fail on hosts where the lab reports namespaces unsupported.
    bool Unsupported() const { return m_result == GatewayLab::Result::Unsupported; }
    bool Entered() const { return m_entered; }
    std::string Error() const { return m_lab.Error().toStdString(); }

private:
    // Declared before m_result so it is constructed before the initializer list calls m_lab.Build.
    GatewayLab m_lab;
    GatewayLab::Result m_result;
    bool m_entered = false;
};

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own temporary folder, so the data file never carries over between
        // tests.
        ASSERT_TRUE(m_folder.isValid());
        m_dataFile = m_folder.filePath(QStringLiteral("data")).toStdString();
        ASSERT_TRUE(m_server.Start());
        // The server's port is known only once it runs, so the address is set after Start; the
        // window connects to the address in VARNHOLD_SERVER.
        qputenv("VARNHOLD_SERVER", QStringLiteral("127.0.0.1:%1").arg(m_server.GetPort()).toUtf8());
        // The store d is global, so it is emptied before each test.
        d.Clear();
    }
    void TearDown() override
    {
        // The window goes before the store is cleared, because destroying the window saves from
        // the store.
        mp_window.reset();
        d.Clear();
        qunsetenv("VARNHOLD_SERVER");
    }
    void Open()
    {
        // Each call builds a new window that loads m_dataFile; tests that reopen clear d first so
        // the load alone fills the store.
        mp_window = std::make_unique<MainWindow>(m_dataFile);
        mp_ui = mp_window->GetUi();
    }
    // Returns false while gp_server is null instead of dereferencing it.
    bool LoggedIn() { return gp_server && gp_server->GetState() == Server::StateLoggedIn; }
    bool ShowsIcon(const char* ip_name) const
    {
        // QIcon has no equality operator, so two icons are compared through their 16-pixel images.
        return mp_window->windowIcon().pixmap(16).toImage()
            == QIcon(QString::fromLatin1(ip_name)).pixmap(16).toImage();
    }
    // Starts the real program with a data file naming the user, waits until it is logged in,
    // sends the signal and checks the orderly end.
    void RunUntilSignal(int i_signal, const char* ip_user);

    QTemporaryDir m_folder;
    std::string m_dataFile;
    ServerProcess m_server;
    std::unique_ptr<MainWindow> mp_window;
    Ui::MainWindow* mp_ui = nullptr;
};

} // namespace

TEST_F(MainWindowTest, FirstStartAsksForAUserNameAndDoesNotConnect)
{
    // Without a data file UPnP is on, and discovery multicasts: do that inside a private network
    // of namespaces with no gateway, never on the machine's own network.
    PrivateNetwork l_network;
    if (l_network.Unsupported()) {
        GTEST_SKIP() << "no network namespaces here: " << l_network.Error();
    }
    ASSERT_TRUE(l_network.Entered()) << l_network.Error();
    // Armed before Open so the polling is already running when the window raises its box.
    BoxCatcher l_box;
    l_box.Arm();
    Open();
    mp_window->show();
    // The box comes once the window is up, over it.
    ASSERT_TRUE(WaitUntil([&] { return !l_box.m_title.isEmpty(); }));
    EXPECT_TRUE(l_box.m_windowWasVisible);
    EXPECT_EQ(l_box.m_title, QStringLiteral("No Username"));
    EXPECT_EQ(l_box.m_text,
        QStringLiteral("You do not yet have a username set. Please set one from the Options "
                       "tab and use the Connect menu option to connect."));
    // With no user name the window makes no connection attempt, so the state stays idle.
    EXPECT_EQ(gp_server->GetState(), Server::StateIdle);
    EXPECT_TRUE(mp_ui->action_Connect->isEnabled());
    EXPECT_FALSE(mp_ui->action_Disconnect->isEnabled());
    EXPECT_EQ(mp_window->windowTitle(), QStringLiteral("VarnholdQT Public Build 6"));
    // Index 1 is the Rooms tab, as the next check confirms.
    EXPECT_EQ(mp_ui->tabControl->currentIndex(), 1);
    EXPECT_EQ(mp_ui->tabControl->tabText(1), QStringLiteral("Rooms"));
    EXPECT_TRUE(mp_ui->uPnPCheckBox->isChecked()) << "UPnP is on by default";
    // Destroying here makes the save and shutdown happen while l_network still holds the
    // namespace; TearDown would run after it had been left.
    mp_window.reset(); // closes inside the namespace
}

TEST_F(MainWindowTest, LogsInAndTheActionsFollowTheConnection)
{
    // use_upnp is off, so no discovery is multicast and this test runs on the host's own network.
    WriteSettings(m_dataFile,
        {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"},
            {"listening_port", "2240"}, {"download_folder", "/tmp/dl"}});
    Open();
    // Open starts connecting at once, so Connect is already disabled before login completes.
    EXPECT_FALSE(mp_ui->action_Connect->isEnabled()) << "connecting";
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    EXPECT_FALSE(mp_ui->action_Connect->isEnabled());
    EXPECT_TRUE(mp_ui->action_Disconnect->isEnabled());
    EXPECT_TRUE(ShowsIcon(":/icons/online_icon"));
    EXPECT_EQ(mp_ui->usernameEdit->text(), QStringLiteral("alice"));
    EXPECT_EQ(mp_ui->listeningPortEdit->text(), QStringLiteral("2240"));
    EXPECT_EQ(mp_ui->downloadFolderEdit->text(), QStringLiteral("/tmp/dl"));
    EXPECT_FALSE(mp_ui->uPnPCheckBox->isChecked());

    // Disconnect takes effect without a wait: actions and icon are checked right after the
    // trigger.
    mp_ui->action_Disconnect->trigger();
    EXPECT_TRUE(mp_ui->action_Connect->isEnabled());
    EXPECT_FALSE(mp_ui->action_Disconnect->isEnabled());
    EXPECT_TRUE(ShowsIcon(":/icons/offline_icon"));
    mp_ui->action_Connect->trigger();
    EXPECT_TRUE(WaitUntil([this] { return LoggedIn(); }));

    // A new user name shows at once; a pending port too.
    SetSetting("username", "bob");
    EXPECT_EQ(mp_ui->usernameEdit->text(), QStringLiteral("bob"));
    SetSetting("new_listening_port", "2299");
    EXPECT_EQ(mp_ui->listeningPortEdit->text(), QStringLiteral("2299"));
}

TEST_F(MainWindowTest, JoinsThePeerNetworkAndBrowsesAUsersFiles)
{
    // Bob is online and listening; alice's window starts on any free port.
    RawListener l_bobPort;
    ServerClient l_bob;
    ASSERT_TRUE(l_bob.Connect(m_server.GetPort()));
    ASSERT_TRUE(l_bob.Login("bob", "pw"));
    // Bob sends his listening port to the server, and Sync makes sure the server has taken it
    // before alice logs in.
    l_bob.Send(2u, static_cast<int>(l_bobPort.Port()));
    ASSERT_TRUE(l_bob.Sync());
    WriteSettings(m_dataFile,
        {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"},
            {"listening_port", "0"}});
    Open();
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    ASSERT_TRUE(peerMessenger && dnetManager && sharedFoldersManager);
    EXPECT_NE(peerMessenger->GetListeningPort(), 0) << "listening from the start";
    // The stand-in server's hub is offered as a parent at login and taken.
    EXPECT_TRUE(WaitUntil([] { return dnetManager->HasParent(); }));

    // "Browse user's files" in the user menu asks bob for his share list.
    QMenu l_menu;
    // The user-menu handler is called directly instead of being clicked through the menu.
    UserMenuOptions l_options(&l_menu, "bob");
    l_options.OnBrowseUser();
    std::unique_ptr<RawPeer> lp_bob = l_bobPort.Accept(5000);
    ASSERT_TRUE(lp_bob);
    // Alice's first frame on the new peer connection must be an init naming her, before any
    // request.
    ASSERT_TRUE(lp_bob->ExpectInit("alice", "P"));
    EXPECT_EQ(CodeOf(lp_bob->ReadFrame(5000)), 4u);

    // And bob, asking alice for hers on that connection, gets her (empty) list.
    lp_bob->Send(4u);
    const QByteArray l_list = lp_bob->ReadFrame(5000);
    EXPECT_EQ(CodeOf(l_list), 5u);
    // The reply body is compressed; inflated, an empty share list reads as a folder count of zero
    // and a trailing zero.
    MemStream l_body;
    ASSERT_TRUE(InflateBody(l_list, l_body));
    // Both start at 1 so a read that fails to set them can't pass as the expected zero.
    unsigned int l_folders = 1;
    unsigned int l_trailer = 1;
    ASSERT_TRUE(Read(l_body, l_folders) && Read(l_body, l_trailer));
    EXPECT_EQ(l_folders, 0u);
    EXPECT_EQ(l_trailer, 0u);
}

TEST_F(MainWindowTest, UnfinishedDownloadsSurviveARestartAndContinueWhenTheUserComesOnline)
{
    WriteSettings(m_dataFile,
        {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}, {"listening_port", "0"},
            {"download_folder", m_folder.filePath(QStringLiteral("dl")).toUtf8().constData()}});
    Open();
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    ASSERT_TRUE(transferQueueManager);
    // The download is queued while bob is offline, so nothing is sent yet.
    transferQueueManager->AddDownload("bob", "song.mp3", "music\\band", 1234);
    Item* lp_entry = transferQueueManager->FindDownloadEntry("bob", "song.mp3", "music\\band");
    ASSERT_TRUE(lp_entry);
    // Marked aborted to show that reloading resets an unfinished entry: it comes back queued, not
    // aborted.
    transferQueueManager->SetDownloadEntryStatus(lp_entry, "aborted");
    mp_window.reset(); // saves
    // Clearing the store makes the second Open rebuild the download list from the saved file
    // alone.
    d.Clear();

    Open();
    // Checked straight after loading, before the login wait.
    lp_entry = transferQueueManager->FindDownloadEntry("bob", "song.mp3", "music\\band");
    ASSERT_TRUE(lp_entry);
    EXPECT_EQ(ItemPtr(lp_entry).HasItem("download_entry_status").AsString(), "queued");
    EXPECT_EQ(ItemPtr(lp_entry).HasItem("file_size").AsString(), "1234");
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));

    // Bob logs in later: the server tells alice, who asks bob for the file again.
    RawListener l_bobPort;
    ServerClient l_bob;
    ASSERT_TRUE(l_bob.Connect(m_server.GetPort()));
    ASSERT_TRUE(l_bob.Login("bob", "pw"));
    l_bob.Send(2u, static_cast<int>(l_bobPort.Port()));
    ASSERT_TRUE(l_bob.Sync());
    std::unique_ptr<RawPeer> lp_bob = l_bobPort.Accept(5000);
    ASSERT_TRUE(lp_bob);
    ASSERT_TRUE(lp_bob->ExpectInit("alice", "P"));
    EXPECT_EQ(
        lp_bob->ReadFrameWithCode(43u, 5000), Body(43u, std::string("music\\band\\song.mp3")));
}

TEST_F(MainWindowTest, TheConnectionMenuHasAMnemonicAndQuitClosesAndSaves)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    QMenu* lp_menu = mp_window->findChild<QMenu*>(QStringLiteral("menuConnection"));
    ASSERT_NE(lp_menu, nullptr);
    EXPECT_EQ(lp_menu->title(), QStringLiteral("&Connection"));
    QAction* lp_quit = mp_window->findChild<QAction*>(QStringLiteral("action_Quit"));
    ASSERT_NE(lp_quit, nullptr);
    EXPECT_TRUE(lp_menu->actions().contains(lp_quit));
    EXPECT_EQ(lp_quit->text(), QStringLiteral("&Quit"));
    EXPECT_EQ(lp_quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    mp_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_window.get()));
    // Changed only after the window is up, so the value can reach the file only through a save
    // made after this point.
    SetSetting("download_folder", "/quit/saves");
    lp_quit->trigger();
    // Quit hides the window right away; the window object stays until reset.
    EXPECT_FALSE(mp_window->isVisible());
    mp_window.reset();
    d.Clear();
    Open();
    EXPECT_EQ(GetSetting("download_folder"), "/quit/saves");
}

TEST_F(MainWindowTest, CreateRoomEntersARoomByTheNameGiven)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    // Answers the name dialog with a text, or cancels it.
    auto l_answer = [this](const QString& i_text, bool i_accept) {
        QTimer l_poll;
        l_poll.setInterval(10);
        QObject::connect(&l_poll, &QTimer::timeout, [&] {
            if (auto* lp_dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                // The poll is stopped before answering so it cannot fire again on a later dialog;
                // l_poll is destroyed when the call returns.
                l_poll.stop();
                lp_dialog->setTextValue(i_text);
                if (i_accept) {
                    lp_dialog->accept();
                } else {
                    lp_dialog->reject();
                }
            }
        });
        l_poll.start();
        mp_window->OnToolBarActionTriggered("create_room");
    };
    // A name of only spaces is accepted, yet no room may come of it, as the empty-name lookup at
    // the end checks.
    l_answer(QStringLiteral("   "), true);
    l_answer(QStringLiteral("Cancelled Room"), false);
    // Surrounding spaces are dropped and the ampersand and accented letter kept, so the room must
    // be found as exactly "Rock & Roll Café".
    l_answer(QStringLiteral("  Rock & Roll Café  "), true);
    ASSERT_TRUE(WaitUntil([] {
        ItemPtr l_room = d.GetType("room")->HasItem(u8"Rock & Roll Café");
        // in_room on the room shows that alice entered it, not only that the room exists.
        return !l_room.IsNull() && l_room.IsConnected("in_room");
    }));
    EXPECT_TRUE(d.GetType("room")->HasItem("Cancelled Room").IsNull());
    EXPECT_TRUE(d.GetType("room")->HasItem("").IsNull());
}

TEST_F(MainWindowTest, TheStatusBarSaysWhatTheConnectionIsDoing)
{
    QTemporaryDir l_share;
    ASSERT_TRUE(l_share.isValid());
    // Three one-byte files, so the indexed count below must read 3.
    for (const char* lp_name : {"a.txt", "b.txt", "c.txt"}) {
        std::ofstream(l_share.path().toStdString() + "/" + lp_name) << "x";
    }
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    auto l_state = [this] {
        return mp_window->findChild<QLabel*>(QStringLiteral("connectionStateLabel"))->text();
    };
    // Read without waiting: right after Open the label already names the address being tried.
    EXPECT_EQ(
        l_state(), QStringLiteral("Connecting to 127.0.0.1:%1\u2026").arg(m_server.GetPort()));
    ASSERT_TRUE(WaitUntil([&] { return l_state() == QStringLiteral("Logged in as alice"); }));

    // What is shared shows on the right once indexed.
    QLabel* lp_count = mp_window->findChild<QLabel*>(QStringLiteral("shareCountLabel"));
    ASSERT_NE(lp_count, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return lp_count->text() == QStringLiteral("Nothing shared"); }))
        << lp_count->text().toStdString();
    // Making the folder public starts indexing; the label changes before this call returns.
    d.GetType("shared_folder")->GetItem(l_share.path().toStdString())->NewItem("shared_public");
    EXPECT_EQ(lp_count->text(), QStringLiteral("Indexing shares\u2026 0 files"))
        << "the folder is read on another thread, and the window says so";
    EXPECT_TRUE(WaitUntil(
        [&] { return lp_count->text() == QStringLiteral("3 shared files in 1 folder"); }));

    // A server that cannot be reached: the reason, and when it is tried again.
    mp_ui->action_Disconnect->trigger();
    quint16 l_closed = 0;
    {
        // Listening on port 0 and closing when the block ends leaves a local port with nobody on
        // it, so connecting there is refused.
        QTcpServer l_probe;
        ASSERT_TRUE(l_probe.listen(QHostAddress::LocalHost, 0));
        l_closed = l_probe.serverPort();
    }
    // The new address applies to the next attempt, started by Connect below.
    qputenv("VARNHOLD_SERVER", QStringLiteral("127.0.0.1:%1").arg(l_closed).toUtf8());
    mp_ui->action_Connect->trigger();
    ASSERT_TRUE(WaitUntil([&] { return l_state().contains(QStringLiteral("retrying in")); }));
    EXPECT_TRUE(l_state().startsWith(QStringLiteral("Cannot reach 127.0.0.1:%1: ").arg(l_closed)))
        << l_state().toStdString();

    // A refused login names its reason.
    qputenv("VARNHOLD_SERVER", QStringLiteral("127.0.0.1:%1").arg(m_server.GetPort()).toUtf8());
    ServerClient l_other;
    ASSERT_TRUE(l_other.Connect(m_server.GetPort()));
    // Carol logs in once with "right", so the window's login as carol with "wrong" is refused.
    ASSERT_TRUE(l_other.Login("carol", "right"));
    SetSetting("username", "carol");
    SetSetting("password", "wrong");
    // The refusal also opens a message box, which the catcher closes.
    BoxCatcher l_box;
    l_box.Arm();
    // Reconnects at once instead of waiting for the next retry.
    gp_server->AttemptReconnect();
    ASSERT_TRUE(
        WaitUntil([&] { return l_state() == QStringLiteral("Login refused: INVALIDPASS"); }));
}

TEST_F(MainWindowTest, APrivateMessageMarksTheChatTabUntilItIsOpened)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    QTabWidget* lp_tabs = mp_ui->tabControl;
    const int l_chat = lp_tabs->indexOf(mp_ui->chatTab);
    // Rooms is made current so the Chat tab is not shown when the message arrives.
    lp_tabs->setCurrentIndex(lp_tabs->indexOf(mp_ui->roomsTab));
    ASSERT_TRUE(lp_tabs->tabIcon(l_chat).isNull());

    QSignalSpy l_notifications(mp_window.get(), &MainWindow::NotificationShown);
    ServerClient l_bob;
    ASSERT_TRUE(l_bob.Connect(m_server.GetPort()));
    ASSERT_TRUE(l_bob.Login("bob", "pw"));
    // Bob sends alice the private message "psst" through the server.
    l_bob.Send(22u, std::string("alice"), std::string("psst"));
    ASSERT_TRUE(WaitUntil([&] { return !lp_tabs->tabIcon(l_chat).isNull(); }));
    // Along with the icon, the tab's text takes a colour other than the default.
    EXPECT_NE(lp_tabs->tabBar()->tabTextColor(l_chat), QColor());
    // The window is not the active one: the user hears of it outside the window too.
    ASSERT_EQ(l_notifications.count(), 1);
    EXPECT_EQ(l_notifications.at(0).at(0).toString(), QStringLiteral("Private message from bob"));
    EXPECT_EQ(l_notifications.at(0).at(1).toString(), QStringLiteral("psst"));

    // Opening the Chat tab clears both the icon and the text colour.
    lp_tabs->setCurrentIndex(l_chat);
    EXPECT_TRUE(lp_tabs->tabIcon(l_chat).isNull());
    EXPECT_FALSE(lp_tabs->tabBar()->tabTextColor(l_chat).isValid());

    // Looking at the Chat tab already: nothing to mark.
    l_bob.Send(22u, std::string("alice"), std::string("again"));
    ChatForm* lp_form = mp_window->GetChatTabs()->GetChatForm("bob");
    ASSERT_TRUE(WaitUntil(
        [&] { return lp_form->GetChatView()->toPlainText().contains(QStringLiteral("again")); }));
    EXPECT_TRUE(lp_tabs->tabIcon(l_chat).isNull());
    EXPECT_EQ(l_notifications.count(), 2) << "the window is still not the active one";

    // In the active window the message itself is enough.
    mp_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_window.get()));
    QApplication::setActiveWindow(mp_window.get());
    // The wait confirms the window is active before the next message, since whether a notification
    // is shown depends on that.
    ASSERT_TRUE(WaitUntil([this] { return mp_window->isActiveWindow(); }));
    l_bob.Send(22u, std::string("alice"), std::string("seen"));
    ASSERT_TRUE(WaitUntil(
        [&] { return lp_form->GetChatView()->toPlainText().contains(QStringLiteral("seen")); }));
    EXPECT_EQ(l_notifications.count(), 2);
}

TEST_F(MainWindowTest, TheTrayIconFollowsTheConnectionAndBringsTheWindowBack)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    auto* lp_tray = mp_window->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"));
    ASSERT_NE(lp_tray, nullptr);
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    EXPECT_EQ(lp_tray->toolTip(), QStringLiteral("VarnholdQT \u2014 Logged in as alice"));
    EXPECT_EQ(lp_tray->icon().pixmap(16).toImage(),
        QIcon(QStringLiteral(":/icons/online_icon")).pixmap(16).toImage());
    ASSERT_NE(lp_tray->contextMenu(), nullptr);
    // Quit is reachable from the tray menu as well.
    EXPECT_TRUE(lp_tray->contextMenu()->actions().contains(mp_ui->action_Quit));

    // Disconnected by the user: nothing is retried, and nothing says so.
    mp_ui->action_Disconnect->trigger();
    ASSERT_TRUE(WaitUntil([this] { return !LoggedIn(); }));
    EXPECT_EQ(lp_tray->toolTip(), QStringLiteral("VarnholdQT \u2014 Disconnected"));
    EXPECT_EQ(lp_tray->icon().pixmap(16).toImage(),
        QIcon(QStringLiteral(":/icons/offline_icon")).pixmap(16).toImage());

    mp_window->showMinimized();
    ASSERT_TRUE(WaitUntil([this] { return mp_window->isMinimized(); }));
    // The signal is emitted directly, as a click on the icon would; the window is back before the
    // next line with no wait.
    emit lp_tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(mp_window->isMinimized());
    EXPECT_TRUE(mp_window->isVisible());
}

TEST_F(MainWindowTest, TheStatusBarWalksThroughAServerRestart)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    ASSERT_NE(timerManager, nullptr);
    // A short tick brings the retries this test waits for within the 5-second waits.
    timerManager->setInterval(400); // stands in for the half-minute tick
    auto l_state = [this] {
        return mp_window->findChild<QLabel*>(QStringLiteral("connectionStateLabel"))->text();
    };
    ASSERT_TRUE(WaitUntil([&] { return l_state() == QStringLiteral("Logged in as alice"); }));

    const quint16 l_port = m_server.GetPort();
    int l_exitCode = 0;
    QProcess::ExitStatus l_exitStatus = QProcess::NormalExit;
    // SIGKILL ends the server with no orderly close, so the client finds the connection lost.
    ASSERT_TRUE(m_server.StopWithSignal(SIGKILL, l_exitCode, l_exitStatus));
    ASSERT_TRUE(WaitUntil([&] {
        return l_state().startsWith(QStringLiteral("Disconnected \u2014 retrying in "));
    })) << l_state().toStdString();
    EXPECT_TRUE(mp_ui->action_Connect->isEnabled());
    // The next tick finds nobody listening.
    const QString l_unreachable
        = QStringLiteral("Cannot reach 127.0.0.1:%1: Connection refused \u2014 retrying in ")
              .arg(l_port);
    // Nobody listens on the old port yet, so the first retry fails with a refused connection.
    ASSERT_TRUE(WaitUntil([&] { return l_state().startsWith(l_unreachable); }))
        << l_state().toStdString();

    // Back on the same port: the next tick logs in again.
    ASSERT_TRUE(m_server.Start(
        {QStringLiteral("--quiet"), QStringLiteral("--port"), QString::number(l_port)}));
    ASSERT_EQ(m_server.GetPort(), l_port);
    ASSERT_TRUE(WaitUntil([&] { return l_state() == QStringLiteral("Logged in as alice"); }))
        << l_state().toStdString();
    EXPECT_TRUE(mp_ui->action_Disconnect->isEnabled());

    // The Server log page holds the same walk.
    QString l_log;
    // The log page is found by its content among all text browsers; the last one holding the login
    // line is kept.
    for (QTextBrowser* lp_page : mp_window->findChildren<QTextBrowser*>()) {
        if (lp_page->toPlainText().contains(QStringLiteral("Logged in as alice")))
            l_log = lp_page->toPlainText();
    }
    EXPECT_TRUE(l_log.contains(QStringLiteral("Connection to 127.0.0.1:%1 lost").arg(l_port)))
        << l_log.toStdString();
    // The log line is compared without the " — retrying in" part, which only the status bar
    // carries.
    EXPECT_TRUE(l_log.contains(l_unreachable.section(QStringLiteral(" \u2014"), 0, 0)))
        << l_log.toStdString();
    // Two logins: one at start, one after the restart.
    EXPECT_EQ(l_log.count(QStringLiteral("Logged in as alice")), 2);
}

TEST_F(MainWindowTest, TheRoomListIsFilledAtLogin)
{
    ServerClient l_bob;
    ASSERT_TRUE(l_bob.Connect(m_server.GetPort()));
    ASSERT_TRUE(l_bob.Login("bob", "pw"));
    // Bob joins lobby and waits for the server's answer, so the room exists with one member before
    // alice logs in.
    l_bob.Send(14u, std::string("lobby"));
    MemStream l_joined;
    ASSERT_TRUE(l_bob.ExpectFor(14, "lobby", l_joined));
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    ASSERT_TRUE(WaitUntil([this] { return mp_ui->roomList->topLevelItemCount() == 1; }));
    EXPECT_EQ(mp_ui->roomList->topLevelItem(0)->text(0), QStringLiteral("lobby"));
    // Column 1 holds the member count: bob alone gives "1".
    EXPECT_EQ(mp_ui->roomList->topLevelItem(0)->text(1), QStringLiteral("1"));
}

TEST_F(MainWindowTest, WrongPasswordShowsItsBoxAndIsNotRetried)
{
    // Register alice with another password first.
    ServerClient l_other;
    ASSERT_TRUE(l_other.Connect(m_server.GetPort()));
    // This login sets alice's password to "right" on the server, so "wrong" below is refused.
    ASSERT_TRUE(l_other.Login("alice", "right"));
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "wrong"}, {"use_upnp", "no"}});
    BoxCatcher l_box;
    l_box.Arm();
    Open();
    ASSERT_TRUE(WaitUntil([&l_box] { return !l_box.m_title.isEmpty(); }));
    EXPECT_EQ(l_box.m_title, QStringLiteral("Login Failure: Wrong Password"));
    EXPECT_TRUE(l_box.m_text.startsWith(QStringLiteral("Login failed. The password you supplied")));
    EXPECT_TRUE(mp_ui->action_Connect->isEnabled()) << "the user can connect again";
    EXPECT_FALSE(mp_ui->action_Disconnect->isEnabled());
    // After a wrong password a reconnect does nothing and the state stays idle.
    gp_server->AttemptReconnect();
    EXPECT_EQ(gp_server->GetState(), Server::StateIdle);
}

TEST_F(MainWindowTest, ClosingSavesAndTheNextStartRestores)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }));
    SetSetting("download_folder", "/somewhere/else");
    // Marks lobby for joining automatically, which the reopened window must remember.
    d.GetType("room")->GetItem("lobby")->NewItem("room_autojoin");
    mp_window.reset();
    d.Clear();

    Open();
    EXPECT_EQ(GetSetting("download_folder"), "/somewhere/else");
    EXPECT_EQ(mp_ui->downloadFolderEdit->text(), QStringLiteral("/somewhere/else"));
    EXPECT_TRUE(ItemPtr(d.GetType("room")->HasItem("lobby")).IsConnected("room_autojoin"));
}

TEST_F(MainWindowTest, ACorruptOrTruncatedDataFileStillStartsAndIsWrittenWholeAgain)
{
    // Settings may be lost with the damage, UPnP with them, and discovery multicasts: run
    // inside a private network without a gateway.
    PrivateNetwork l_network;
    if (l_network.Unsupported()) {
        GTEST_SKIP() << "no network namespaces here: " << l_network.Error();
    }
    ASSERT_TRUE(l_network.Entered()) << l_network.Error();

    WriteSettings(m_dataFile,
        {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"},
            {"download_folder", "/kept"}});
    // The whole valid file is read once so each case can be cut from it.
    QFile l_file(QString::fromStdString(m_dataFile));
    ASSERT_TRUE(l_file.open(QIODevice::ReadOnly));
    const QByteArray l_whole = l_file.readAll();
    l_file.close();
    // 700 bytes from a fixed formula, so each run writes the same noise.
    QByteArray l_noise(700, '\0');
    for (int l_index = 0; l_index < l_noise.size(); ++l_index)
        l_noise[l_index] = static_cast<char>((l_index * 7919 + 13) % 251);
    const std::pair<const char*, QByteArray> l_cases[] = {
        {"cut in half", l_whole.left(l_whole.size() / 2)},
        {"last bytes missing", l_whole.left(l_whole.size() - 3)},
        {"first bytes only", l_whole.left(5)},
        {"noise", l_noise},
        {"empty", QByteArray()},
    };
    for (const auto& l_case : l_cases) {
        SCOPED_TRACE(l_case.first);
        // Each case overwrites the file, so earlier saves do not leak into it.
        ASSERT_TRUE(l_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        l_file.write(l_case.second);
        l_file.close();
        BoxCatcher l_box;
        l_box.Arm();
        Open();
        mp_window->show();
        // Up and answering: either it asks for the user name it lost, or it tries to log in.
        ASSERT_TRUE(WaitUntil([&] {
            return !l_box.m_title.isEmpty() || gp_server->GetState() != Server::StateIdle;
        }));
        EXPECT_TRUE(mp_window->isVisible());
        mp_window.reset(); // saves
        d.Clear();

        // What was written on the way out is a whole file again: it loads, settings included.
        DataSaver l_check;
        CreateSettingsTypes();
        l_check.m_savedTypes = {"global", "global_value"};
        l_check.Load(&d, m_dataFile.c_str());
        EXPECT_GT(l_check.m_recordsRead, 0u);
        // These two settings are expected even in the empty case, where the user's values are lost
        // and only what the program set itself gets saved.
        EXPECT_TRUE(HasSetting("use_upnp"));
        EXPECT_TRUE(HasSetting("listening_port"));
        d.Clear();
    }
}

TEST_F(MainWindowTest, FolderChooserSetsTheDownloadFolder)
{
    WriteSettings(m_dataFile,
        {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"},
            {"download_folder", "/before"}});
    Open();
    auto l_answer = [](bool i_accept, const QString& i_folder) {
        // Polls until the chooser is up; each pending retry holds the function alive.
        auto lp_find = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> l_self = lp_find;
        *lp_find = [l_self, i_accept, i_folder] {
            auto* lp_dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!lp_dialog) {
                auto lp_again = l_self.lock();
                QTimer::singleShot(10, [lp_again] { (*lp_again)(); });
                return;
            }
            EXPECT_EQ(lp_dialog->windowTitle(), QStringLiteral("Set Download Folder"));
            EXPECT_EQ(lp_dialog->fileMode(), QFileDialog::Directory);
            if (i_accept) {
                lp_dialog->setDirectory(i_folder);
                lp_dialog->selectFile(i_folder);
                // QFileDialog's accept is protected, so it is called through QDialog, whose public
                // virtual accept still runs the file dialog's own.
                static_cast<QDialog*>(lp_dialog)->accept();
            } else {
                lp_dialog->reject();
            }
        };
        QTimer::singleShot(0, [lp_find] { (*lp_find)(); });
    };
    // Armed before the trigger, since the trigger does not return while the modal chooser is open.
    l_answer(false, QString());
    mp_window->OnToolBarActionTriggered("set_download_folder");
    EXPECT_EQ(GetSetting("download_folder"), "/before") << "cancelling changes nothing";
    EXPECT_EQ(mp_ui->downloadFolderEdit->text(), QStringLiteral("/before"));

    l_answer(true, m_folder.path());
    mp_window->OnToolBarActionTriggered("set_download_folder");
    EXPECT_EQ(GetSetting("download_folder"), m_folder.path().toStdString());
    EXPECT_EQ(mp_ui->downloadFolderEdit->text(), m_folder.path());
}

TEST_F(MainWindowTest, SharedFoldersListShowsAccess)
{
    WriteSettings(m_dataFile, {{"username", "alice"}, {"password", "secret"}, {"use_upnp", "no"}});
    Open();
    Item* lp_public = d.GetType("shared_folder")->GetItem(m_folder.path().toStdString());
    Item* lp_grouped = d.GetType("shared_folder")->GetItem("/nowhere/b");
    // GetItem creates both folders, and the list shows both rows with no wait.
    ASSERT_EQ(mp_ui->sharedFoldersList->topLevelItemCount(), 2);
    lp_public->NewItem("shared_public");
    lp_grouped->Connect(d.GetType("user_list_group")->GetItem("zeta"));
    lp_grouped->Connect(d.GetType("user_list_group")->GetItem("alpha"));
    lp_public->Connect(d.GetType("user_list_group")->GetItem("alpha"));
    auto l_access
        = [this](int i_row) { return mp_ui->sharedFoldersList->topLevelItem(i_row)->text(1); };
    EXPECT_EQ(l_access(0), QStringLiteral("Everyone"));
    // Groups are listed by name, alpha before zeta, though zeta was connected first.
    EXPECT_EQ(l_access(1), QStringLiteral("alpha, zeta"));
    lp_grouped->NewItem("shared_userlist");
    // shared_userlist replaces the group names with "User List".
    EXPECT_EQ(l_access(1), QStringLiteral("User List"));

    // Unsharing both selected rows removes both folders.
    mp_ui->sharedFoldersList->selectAll();
    mp_window->OnToolBarActionTriggered("unshare_folder");
    EXPECT_EQ(mp_ui->sharedFoldersList->topLevelItemCount(), 0);
    EXPECT_TRUE(g("shared_folder").empty());
}

TEST_F(MainWindowTest, TerminationSignalsSaveTheStoreAndExitCleanly)
{
    // A logout (SIGHUP), a kill (SIGTERM) and Ctrl+C (SIGINT) all end like closing the window.
    const std::pair<int, const char*> l_signals[]
        = {{SIGTERM, "carol"}, {SIGINT, "erin"}, {SIGHUP, "frank"}};
    for (const auto& l_case : l_signals) {
        SCOPED_TRACE(l_case.second);
        RunUntilSignal(l_case.first, l_case.second);
    }
}

void MainWindowTest::RunUntilSignal(int i_signal, const char* ip_user)
{
    WriteSettings(m_dataFile, {{"username", ip_user}, {"password", "secret"}, {"use_upnp", "no"}});
    // The program reads its data from .Varnhold under HOME, so the settings file is moved into a
    // temporary home.
    QTemporaryDir l_home;
    std::string l_homeData = l_home.path().toStdString() + "/.Varnhold";
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(m_dataFile), QString::fromStdString(l_homeData)));
    QFile::remove(QString::fromStdString(m_dataFile));
    QProcess l_program;
    // The system environment is copied, so the child also gets the VARNHOLD_SERVER value set in
    // SetUp.
    QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
    l_environment.insert(QStringLiteral("HOME"), l_home.path());
    // The program runs with no display.
    l_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    l_program.setProcessEnvironment(l_environment);
    l_program.start(QStringLiteral(VARNHOLDQT_BINARY), {});
    ASSERT_TRUE(l_program.waitForStarted());
    // The program logs in: the user shows up on the server.
    ServerClient l_watcher;
    ASSERT_TRUE(l_watcher.Connect(m_server.GetPort()));
    ASSERT_TRUE(l_watcher.Login(std::string("watcher_") + ip_user, "secret"));
    ASSERT_TRUE(WaitUntil(
        [&l_watcher, ip_user] {
            MemStream l_reply;
            l_watcher.Send(3u, std::string(ip_user));
            // Each query waits 500 ms for its reply; the outer wait allows 10 seconds in all.
            if (!l_watcher.Expect(3u, l_reply, 500)) {
                return false;
            }
            std::string l_user;
            unsigned int l_address = 0;
            return Read(l_reply, l_user) && Read(l_reply, l_address) && l_address != 0;
        },
        10000));
    ::kill(static_cast<pid_t>(l_program.processId()), i_signal);
    ASSERT_TRUE(l_program.waitForFinished(10000));
    // A normal exit with code 0 means the program handled the signal and ended in order.
    EXPECT_EQ(l_program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(l_program.exitCode(), 0);

    // The saved file holds the session's layout records beside the settings.
    d.Clear();
    DataSaver l_saver;
    CreateSettingsTypes();
    // sizer_window is listed and created before Load so its records have a type to be read into.
    l_saver.m_savedTypes = {"global", "global_value", "sizer_window"};
    d.NewType("sizer_window", true, false, true);
    l_saver.Load(&d, l_homeData.c_str());
    EXPECT_EQ(GetSetting("username"), ip_user);
    EXPECT_FALSE(d.GetType("sizer_window")->HasItem("main_window").IsNull()) << "saved at exit";
}
