/*
 * Builds the main window and wires the program together: the constructor makes the server, store
 * saver, timers, network, sharing and transfer managers in numbered steps, adds store handlers,
 * loads the data file, starts indexing shares and logs in when a user name is stored. Slots mirror
 * the server's state into the status label, tray tooltip, window icon and Connect/Disconnect
 * actions, and turn tool-bar action names into server requests or store changes. The shared folder
 * list and share count follow the store's "shared_folder" items. The destructor leaves the server
 * and saves once before deleting what it made.
 */
#include "ui/MainWindow.h"

#include "ui_MainWindow.h"

#include "dnet/DNetManager.h"
#include "peer/PeerMessenger.h"
#include "portmap/PortForwarder.h"
#include "server/Server.h"
#include "sharing/SharedFoldersManager.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "stream/TimerManager.h"
#include "stream/Utils.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/AddSharedFolderDialog.h"
#include "ui/ChangeListeningPortDialog.h"
#include "ui/ChangeUsernamePasswordDialog.h"
#include "ui/ChatForm.h"
#include "ui/ChatTabs.h"
#include "ui/DataDialog.h"
#include "ui/DiagnosticsForm.h"
#include "ui/EventToolBar.h"
#include "ui/RoomTabs.h"
#include "ui/SearchForm.h"
#include "ui/SharedFilesRescannedDialog.h"
#include "ui/SharesForm.h"
#include "ui/TextConversion.h"
#include "ui/TransfersForm.h"
#include "ui/UiResources.h"
#include "ui/UserGroupsDialog.h"
#include "ui/UserListForm.h"
#include "ui/UserMenuOptions.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <algorithm>

// Set in the constructor and cleared in the destructor only while it still points at that window.
MainWindow* mainWindow = nullptr;

// An empty path means DataSaver::DefaultPath(); Load at step 16 and Save in the destructor both
// use m_dataFile, and Load runs only after the store types and their handlers have been set up.
MainWindow::MainWindow(const std::string& i_dataFile)
    : mp_ui(new Ui::MainWindow)
    , m_sizeProxy(this)
    , m_dataFile(i_dataFile.empty() ? DataSaver::DefaultPath() : i_dataFile)
{
    // 1. The form, the size proxy and the widgets.
    mainWindow = this;
    InitUiResources();
    mp_ui->setupUi(this);
    // "&Data" is in no menu; the window carries it, with a key to reach it.
    mp_ui->action_Data->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    addAction(mp_ui->action_Data);
    connect(mp_ui->optionsTabControl, &QTabWidget::currentChanged, this,
        &MainWindow::OnOptionsTabSelectionChanged);
    connect(mp_ui->uPnPCheckBox, &QCheckBox::toggled, this, &MainWindow::OnUPnPCheckboxToggled);

    // 2. Icon, columns, splitter, headers, focus. The tray icon mirrors the window's icon and
    // the connection state; it is shown only where the desktop has a tray.
    mp_trayIcon = new QSystemTrayIcon(this);
    mp_trayIcon->setObjectName(QStringLiteral("trayIcon"));
    // Parented to the window, so the tray menu is deleted with it.
    QMenu* lp_trayMenu = new QMenu(this);
    lp_trayMenu->addAction(QStringLiteral("Show VarnholdQT"), this, &MainWindow::RaiseWindow);
    lp_trayMenu->addAction(mp_ui->action_Quit);
    mp_trayIcon->setContextMenu(lp_trayMenu);
    connect(mp_trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayIconActivated);
    SetConnectionIcon(QStringLiteral(":/icons/offline_icon"));
    // Without a tray the icon stays hidden; Notify then skips the balloon and only emits its
    // signal.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        mp_trayIcon->show();
    }
    // The connection state in words, and what is shared, always in sight.
    mp_connectionState = new QLabel(this);
    mp_connectionState->setObjectName(QStringLiteral("connectionStateLabel"));
    mp_shareCount = new QLabel(this);
    mp_shareCount->setObjectName(QStringLiteral("shareCountLabel"));
    // Stretch 1 gives the state label the free width; the share count, added as a permanent
    // widget, sits at the right and is not covered by temporary status messages.
    mp_ui->statusBar->addWidget(mp_connectionState, 1);
    ShowConnectionState(QStringLiteral("Not connected"));
    mp_ui->statusBar->addPermanentWidget(mp_shareCount);
    // Room name column 150 px, user count column 30 px.
    mp_ui->roomList->setColumnWidth(0, 150);
    mp_ui->roomList->setColumnWidth(1, 30);
    // On resize, the room pages take all the growth and the room list keeps its width.
    mp_ui->roomSplitter->setStretchFactor(0, 1);
    mp_ui->roomSplitter->setStretchFactor(1, 0);
    mp_ui->roomList->setHeaderLabels({QStringLiteral("Room Name"), QStringLiteral("Users")});
    mp_ui->sharedFoldersList->setHeaderLabels(
        {QStringLiteral("Shared folder"), QStringLiteral("Accessible to")});
    mp_ui->sharedFoldersList->setColumnWidth(0, 400);
    mp_ui->usernameEdit->setFocus();

    // 3. Timers, the store saver and the server connection with its schema.
    mp_timerManager = new TimerManager(this);
    mp_dataSaver = new DataSaver;
    mp_server = new Server(this);
    // Called before any later step that looks up a store type.
    mp_server->CreateData();

    // 4. Connection state and the menu.
    connect(mp_server, &Server::Connected, this, &MainWindow::OnConnected);
    connect(mp_server, &Server::Connecting, this, &MainWindow::OnConnecting);
    connect(mp_server, &Server::Disconnected, this, &MainWindow::OnDisconnected);
    connect(
        mp_ui->action_Connect, &QAction::triggered, this, &MainWindow::OnConnectMenuOptionClicked);
    connect(mp_ui->action_Disconnect, &QAction::triggered, this,
        &MainWindow::OnDisconnectMenuOptionClicked);
    connect(mp_ui->action_Data, &QAction::triggered, this, &MainWindow::OnShowData);
    // Quitting is closing the window: the same orderly shut-down.
    connect(mp_ui->action_Quit, &QAction::triggered, this, &QWidget::close);

    // 5. The room list and the room pages (RoomTabs sorts the list and connects its signals).
    mp_roomTabs = new RoomTabs(mp_ui->roomList, mp_ui->roomsTabControl, this);

    // 6. Tool-bar sets and the widgets that show them.
    RegisterToolBarSets();

    // 7. Tool-bar actions, focus, options tab.
    connect(mp_ui->mainToolBar, &ActionSetToolBar::ActionTriggered, this,
        &MainWindow::OnToolBarActionTriggered);
    // This application-wide connection is why the destructor disconnects from qApp before anything
    // else.
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::OnFocusChanged);
    connect(mp_ui->optionsTabControl, &QTabWidget::currentChanged, this,
        &MainWindow::OnOptionsTabChanged);

    // 8. The peer messenger.
    mp_peerMessenger = new PeerMessenger(this);
    // The user menus call back through these two functions; the destructor resets both to null
    // before the window and messenger go.
    UserMenuOptions::SetBrowseUserFunction(
        [](const std::string& i_user) { peerMessenger->GetUserSharedFiles(i_user); });
    UserMenuOptions::SetShowUserGroupsFunction(
        [this](const std::string& i_user) { UserGroupsDialog::ShowFor(i_user, this); });

    // 9. Settings and the wish list.
    CreateSettingsTypes();
    // Names the settings types, and below the wish list type, in the saver's set of saved types.
    mp_dataSaver->m_savedTypes.insert("global");
    mp_dataSaver->m_savedTypes.insert("global_value");
    d.NewType("wish_list_item", true, false, true);
    mp_dataSaver->m_savedTypes.insert("wish_list_item");

    // 10. The distributed network manager, then the sharing manager.
    mp_dnetManager = new DNetManager(this);
    mp_sharedFoldersManager = new SharedFoldersManager(this);

    // 11. Private chat tabs, with their "user_chat_widget" type.
    mp_chatTabs = new ChatTabs(mp_ui->chatTabControl, this);

    // 12. Private messages; the shared folders list follows the store.
    connect(mp_server, &Server::PrivateChat, mp_chatTabs, &ChatTabs::OnPrivateChat);
    // A private message is noticed wherever the user is looking: the Chat tab is marked until
    // it is opened, and an inactive window asks for attention.
    connect(mp_server, &Server::PrivateChat, this, &MainWindow::OnPrivateChatArrived);
    // The Chat tab's marking set by OnPrivateChatArrived is cleared when that tab becomes current.
    connect(mp_ui->tabControl, &QTabWidget::currentChanged, this, &MainWindow::OnMainTabChanged);
    Type* lp_folders = d.GetType("shared_folder");
    // Folder items add and remove list rows; connection changes on a folder rewrite its access
    // column. Each handler goes through Track, and the destructor calls RemoveDataHandlers.
    lp_folders->m_itemAdded.Add(
        Track(new EventHandler<MainWindow, Item*>(this, &MainWindow::OnSharedFolderAdded)));
    lp_folders->m_itemRemoved.Add(
        Track(new EventHandler<MainWindow, Item*>(this, &MainWindow::OnSharedFolderRemoved)));
    lp_folders->m_connected.Add(Track(
        new EventHandler<MainWindow, ConnectionInfo>(this, &MainWindow::OnSharedFolderChange)));
    lp_folders->m_disconnected.Add(Track(
        new EventHandler<MainWindow, ConnectionInfo>(this, &MainWindow::OnSharedFolderChange)));

    // 13. Layout memory, diagnostics and the transfer manager.
    mp_sizeManager = new SizeManager(this);
    // After step 3, as Init requires the server's user types.
    mp_ui->diagnosticsForm->Init();
    // The transfers form is initialised only once the queue manager exists.
    mp_transferQueueManager = new TransferQueueManager(this);
    mp_ui->transfersForm->Init();
    mp_ui->sharesForm->Init();

    // 14. The event tool bar, below the main one.
    addToolBarBreak(Qt::TopToolBarArea);
    mp_eventToolBar = new EventToolBar(this);
    addToolBar(Qt::TopToolBarArea, mp_eventToolBar);

    // 15. The user name field and refused logins.
    PathNode* lp_username = new PathNode(d.GetType("global")->GetItem("username"));
    new PathNode(lp_username, "global_value", Connected);
    d.AddPathEventHandler(lp_username,
        Track(new EventHandler<MainWindow, Item*>(this, &MainWindow::OnUsernameChanged)));
    connect(mp_server, &Server::ConnectionFailed, this, &MainWindow::OnConnectionFailed);

    // 16. The data file.
    mp_dataSaver->Load(&d, m_dataFile.c_str());

    // 17. The first full index of the shares: read on the walker's thread and applied in slices,
    // so the window and the network are served meanwhile. Only later rescans report their counts
    // in a dialog (step 19); the status bar shows the progress.
    connect(mp_sharedFoldersManager, &SharedFoldersManager::IndexProgress, this,
        &MainWindow::OnIndexProgress);
    connect(mp_sharedFoldersManager, &SharedFoldersManager::IndexFinished, this,
        &MainWindow::ShowShareCount);
    // Init starts the first index; ShowShareCount then shows progress or counts, whichever
    // IsIndexing says.
    mp_sharedFoldersManager->Init();
    ShowShareCount();

    // 18. Log in, or tell the user there is no user name yet.
    if (!GetSettingItem("username").IsNull()) {
        // A stored user name connects at once.
        mp_server->Connect();
    } else {
        // Once the window is on screen, so the box has the window it speaks of behind it.
        QTimer::singleShot(0, this, [this] {
            QMessageBox::information(this, QStringLiteral("No Username"),
                QStringLiteral("You do not yet have a username set. Please set one from the "
                               "Options tab and use the Connect menu option to connect."),
                QMessageBox::Ok);
        });
    }

    // 19. Rescan results.
    connect(mp_sharedFoldersManager, &SharedFoldersManager::SharedFilesRescanned, this,
        &MainWindow::OnSharedFilesRescanned);

    // 20. The option fields; a pending listening port; UPnP as stored.
    mp_ui->downloadFolderEdit->setText(FromStoreText(GetSetting("download_folder")));
    // Shows the stored port; when "new_listening_port" gets a value, the handler below replaces
    // the field's text with it.
    mp_ui->listeningPortEdit->setText(FromStoreText(GetSetting("listening_port")));
    PathNode* lp_newPort = new PathNode(d.GetType("global")->GetItem("new_listening_port"));
    new PathNode(lp_newPort, "global_value", Connected);
    d.AddPathEventHandler(lp_newPort,
        Track(new EventHandler<MainWindow, Item*>(this, &MainWindow::OnNewListeningPortChanged)));
    // Only the exact value "yes" ticks the box; setChecked emits toggled, so OnUPnPCheckboxToggled
    // stores "yes" again and calls portForwarder->Init when a forwarder exists.
    if (SettingIs("use_upnp", "yes")) {
        mp_ui->uPnPCheckBox->setChecked(true);
    }

    // 21. Layout memory.
    mp_sizeManager->RegisterResizableWindow(QStringLiteral("main_window"), &m_sizeProxy);
    // The room list gets 220 px and the pages the rest, but at least 100: a width of 800 gives
    // {580, 220}, a width of 250 gives {100, 220}.
    mp_ui->roomSplitter->setSizes({std::max(width() - 220, 100), 220});
    mp_sizeManager->RegisterSplitter(QStringLiteral("room_list_splitter"), mp_ui->roomSplitter, {});
    mp_sizeManager->RegisterTreeWidget(QStringLiteral("room_list"), mp_ui->roomList);

    // 22. The search view and the user list, which offers the tool-bar set "user".
    mp_ui->searchForm->Init();
    mp_ui->userListForm->Init();
    mp_ui->userListForm->RegisterForToolBarSet(QStringLiteral("user"));
}

// The server is left and the store saved while every manager still exists; only then are the
// handlers removed, the menu callbacks cleared and the objects deleted.
MainWindow::~MainWindow()
{
    // Focus moves while the widgets are torn down, after this object has stopped being a
    // MainWindow: it must not hear of it.
    disconnect(qApp, nullptr, this, nullptr);
    // The orderly shutdown: leave the server, drop what nothing holds, save once.
    mp_server->Disconnect();
    d.RemoveDisconnectedItems();
    mp_dataSaver->Save(&d, m_dataFile.c_str());

    // Removed before the deletions below, so no store event reaches a deleted object.
    RemoveDataHandlers();
    UserMenuOptions::SetBrowseUserFunction(nullptr);
    UserMenuOptions::SetShowUserGroupsFunction(nullptr);
    delete mp_transferQueueManager;
    delete mp_sharedFoldersManager;
    delete mp_dnetManager;
    delete mp_peerMessenger;
    delete mp_server;
    delete mp_dataSaver;
    delete mp_timerManager;
    delete mp_ui;
    delete mp_sizeManager;
    if (mainWindow == this) {
        mainWindow = nullptr;
    }
}

// Each AddSetAction gives a set name, the action name OnToolBarActionTriggered compares, a label
// and an icon; the final flag is true only for the three "user" actions. RegisterWidget ties a
// widget to a set.
void MainWindow::RegisterToolBarSets()
{
    ActionSetToolBar* lp_bar = mp_ui->mainToolBar;
    const char* const l_room = ":/icons/room_icon";
    const char* const l_browse = ":/icons/browse_icon";
    lp_bar->AddSetAction("room_list", "enter_room", "Enter Room", l_room, false);
    lp_bar->AddSetAction("room_list", "create_room", "Create Room", l_room, false);
    lp_bar->AddSetAction("room_list", "refresh_room_list", "Refresh Room List", l_room, false);
    lp_bar->AddSetAction("room", "leave_room", "Leave Room", l_room, false);
    lp_bar->AddSetAction("room", "toggle_room_autojoin", "Toggle Room Autojoin", l_room, false);
    lp_bar->AddSetAction(
        "shared_folders", "set_download_folder", "Set Download Folder", l_browse, false);
    lp_bar->AddSetAction("shared_folders", "share_folder", "Share Folder", l_browse, false);
    lp_bar->AddSetAction("shared_folders", "unshare_folder", "Unshare Folder", l_browse, false);
    lp_bar->AddSetAction("shared_folders", "rescan_shares", "Rescan Shares", l_browse, false);
    lp_bar->AddSetAction(
        "login_options", "set_user_pass", "Change Username/Password", ":icons/online_icon", false);
    lp_bar->AddSetAction("login_options", "set_listening_port", "Change Listening Port",
        ":icons/online_icon", false);
    lp_bar->AddSetAction("user", "message_user", "Message User", ":/icons/chat_icon", true);
    lp_bar->AddSetAction("user", "browse_user", "Browse User's Files", l_browse, true);
    lp_bar->AddSetAction("user", "add_user", "Add User", ":/icons/add_user_icon", true);

    lp_bar->RegisterWidget(mp_ui->roomList, QStringLiteral("room_list"));
    // Registers column 0 of the room list under the key "room", the key the room actions read.
    lp_bar->AddWidgetColumnKey(mp_ui->roomList, QStringLiteral("room"), 0);
    lp_bar->RegisterWidget(mp_ui->fileSharingOptionsTab, QStringLiteral("shared_folders"));
    lp_bar->RegisterWidget(mp_ui->loginOptionsTab, QStringLiteral("login_options"));
}

void MainWindow::OnConnecting()
{
    // A failure text from an earlier attempt must not be shown by this attempt's disconnection.
    m_connectionFailure.clear();
    ShowConnectionState(QStringLiteral("Connecting to %1:%2\u2026")
                            .arg(Server::ServerHost())
                            .arg(Server::ServerPort()));
    // Both actions stay off until the attempt ends in OnConnected, OnDisconnected or
    // OnConnectionFailed.
    mp_ui->action_Connect->setEnabled(false);
    mp_ui->action_Disconnect->setEnabled(false);
}

void MainWindow::OnConnected()
{
    ShowConnectionState(
        QStringLiteral("Logged in as %1").arg(FromStoreText(GetSetting("username"))));
    mp_ui->action_Connect->setEnabled(false);
    mp_ui->action_Disconnect->setEnabled(true);
    SetConnectionIcon(QStringLiteral(":/icons/online_icon"));
    // The rooms that exist, without a trip to the tool bar first.
    mp_roomTabs->RequestRoomList();
}

// A stored socket failure replaces the word "Disconnected". The wait rounds up to whole seconds:
// 12001 ms left gives (12001 + 999) / 1000 = 13, 12000 gives 12; with no timer manager it shows 0.
void MainWindow::OnDisconnected()
{
    const QString l_state
        = m_connectionFailure.isEmpty() ? QStringLiteral("Disconnected") : m_connectionFailure;
    if (mp_server->IsReconnectPending()) {
        // Lost connections are retried at the next half-minute tick.
        const int l_seconds = timerManager ? (timerManager->remainingTime() + 999) / 1000 : 0;
        ShowConnectionState(
            QStringLiteral("%1 \u2014 retrying in %2 s").arg(l_state).arg(l_seconds));
    } else {
        ShowConnectionState(l_state);
    }
    mp_ui->action_Connect->setEnabled(true);
    mp_ui->action_Disconnect->setEnabled(false);
    SetConnectionIcon(QStringLiteral(":/icons/offline_icon"));
}

void MainWindow::OnConnectMenuOptionClicked()
{
    mp_server->Connect();
}

void MainWindow::OnDisconnectMenuOptionClicked()
{
    mp_server->Disconnect();
}

// Only a socket error's text is kept in m_connectionFailure for OnDisconnected; other reasons are
// shown once, e.g. "INVALIDPASS" shows "Login refused: INVALIDPASS" and also opens the password
// box.
void MainWindow::OnConnectionFailed(std::string i_reason)
{
    if (i_reason == "socket error") {
        // The disconnection that follows says when it is tried again.
        m_connectionFailure = QStringLiteral("Cannot reach %1:%2: %3")
                                  .arg(Server::ServerHost())
                                  .arg(Server::ServerPort())
                                  .arg(mp_server->GetSocket()->errorString());
        ShowConnectionState(m_connectionFailure);
    } else {
        ShowConnectionState(QStringLiteral("Login refused: %1").arg(FromStoreText(i_reason)));
    }
    // A refused login ends without a disconnection: let the user connect again.
    mp_ui->action_Connect->setEnabled(true);
    mp_ui->action_Disconnect->setEnabled(false);
    if (i_reason == "INVALIDPASS") {
        QMessageBox::information(this, QStringLiteral("Login Failure: Wrong Password"),
            QStringLiteral("Login failed. The password you supplied does not match your "
                           "username. Please change your login settings in the Options tab "
                           "and try reconnecting."),
            QMessageBox::Ok);
    }
}

void MainWindow::OnFocusChanged(QWidget*, QWidget*)
{ }

void MainWindow::OnOptionsTabChanged(int)
{ }

void MainWindow::OnOptionsTabSelectionChanged(int i_tabIndex)
{
    // Matched by the tab's text, not its index, so renaming the tab stops the focus move.
    if (mp_ui->optionsTabControl->tabText(i_tabIndex) == QStringLiteral("File Sharing")) {
        mp_ui->sharedFoldersList->setFocus();
    }
}

void MainWindow::OnUsernameChanged(Item* ip_item)
{
    // ip_item is the "username" setting item; the name is in its connected "global_value".
    mp_ui->usernameEdit->setText(FromStoreText(ItemPtr(ip_item)["global_value"].AsString()));
}

void MainWindow::OnNewListeningPortChanged(Item* ip_item)
{
    mp_ui->listeningPortEdit->setText(FromStoreText(ItemPtr(ip_item)["global_value"].AsString()));
}

void MainWindow::OnShowData()
{
    // Made once, parented to the window, and reused; later calls only show and raise it.
    if (!mp_dataDialog) {
        mp_dataDialog = new DataDialog(&d, this);
    }
    mp_dataDialog->show();
    mp_dataDialog->raise();
}

// Action names come from RegisterToolBarSets; an unknown name does nothing. The room key is read
// for every action, but only the room actions use it.
void MainWindow::OnToolBarActionTriggered(const std::string& i_action)
{
    ActionSetToolBar* lp_bar = mp_ui->mainToolBar;
    // The room page gives its room as store bytes, so a name that is not UTF-8 survives.
    std::string l_room = lp_bar->GetKeyBytes(QStringLiteral("room"));
    if (i_action == "enter_room") {
        mp_server->EnterRoom(l_room);
    } else if (i_action == "create_room") {
        CreateRoom();
    } else if (i_action == "refresh_room_list") {
        mp_roomTabs->RequestRoomList();
    } else if (i_action == "leave_room") {
        mp_server->LeaveRoom(l_room);
    } else if (i_action == "toggle_room_autojoin") {
        // A room is set to autojoin by having a connected "room_autojoin" item; toggling
        // disconnects it or makes a new one.
        Item* lp_room = d.GetType("room")->GetItem(l_room);
        if (lp_room->IsConnected("room_autojoin")) {
            lp_room->Disconnect("room_autojoin");
        } else {
            lp_room->NewItem("room_autojoin");
        }
    } else if (i_action == "set_download_folder") {
        ChooseDownloadFolder();
    } else if (i_action == "share_folder") {
        (new AddSharedFolderDialog(this))->show();
    } else if (i_action == "unshare_folder") {
        UnshareSelectedFolders();
    } else if (i_action == "rescan_shares") {
        mp_sharedFoldersManager->RescanShares();
    } else if (i_action == "set_user_pass") {
        OnChangeUsernamePasswordClicked();
    } else if (i_action == "set_listening_port") {
        auto* lp_dialog = new ChangeListeningPortDialog(this);
        lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
        lp_dialog->show();
    } else if (i_action == "message_user") {
        // User keys go through ToStoreText, unlike the room key, which is already store bytes.
        mp_chatTabs->OpenChatForm(ToStoreText(lp_bar->GetKey(QStringLiteral("user"))));
    } else if (i_action == "browse_user") {
        mp_peerMessenger->GetUserSharedFiles(ToStoreText(lp_bar->GetKey(QStringLiteral("user"))));
    } else if (i_action == "add_user") {
        std::string l_user = ToStoreText(lp_bar->GetKey(QStringLiteral("user")));
        // Adding a user connects a new "in_user_list" item to that user's item.
        d.GetType("user")->GetItem(l_user)->NewItem("in_user_list");
    }
}

void MainWindow::CreateRoom()
{
    // A room is made by entering it: the server creates a room entered by a new name.
    bool l_accepted = false;
    // The name is trimmed, so a cancelled dialog or a name of only spaces sends nothing.
    const QString l_name = QInputDialog::getText(this, QStringLiteral("Create Room"),
        QStringLiteral("Room name:"), QLineEdit::Normal, QString(), &l_accepted)
                               .trimmed();
    if (l_accepted && !l_name.isEmpty()) {
        mp_server->EnterRoom(ToStoreText(l_name));
    }
}

void MainWindow::OnChangeUsernamePasswordClicked()
{
    auto* lp_dialog = new ChangeUsernamePasswordDialog(this);
    lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
    lp_dialog->show();
}

void MainWindow::ChooseDownloadFolder()
{
    // Opens at the folder already set, or at home: never in the program's working folder.
    const QString l_current = FromStoreText(GetSetting("download_folder"));
    QFileDialog l_dialog(this, QStringLiteral("Set Download Folder"),
        QFileInfo(l_current).isDir() ? l_current : QDir::homePath(), QString());
    l_dialog.setFileMode(QFileDialog::Directory);
    l_dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // A cancelled dialog or an empty selection leaves the setting and the field unchanged.
    if (l_dialog.exec() != QDialog::Accepted || l_dialog.selectedFiles().isEmpty()) {
        return;
    }
    QString l_folder = l_dialog.selectedFiles().front();
    // Stored as store text; the field shows the path as chosen.
    SetSetting("download_folder", ToStoreText(l_folder));
    mp_ui->downloadFolderEdit->setText(l_folder);
}

void MainWindow::UnshareSelectedFolders()
{
    Type* lp_folders = d.GetType("shared_folder");
    // Paths are gathered before any folder is removed: each removal deletes its row through
    // OnSharedFolderRemoved, which would change the selection while it is being walked.
    QStringList l_paths;
    for (QTreeWidgetItem* lp_row : mp_ui->sharedFoldersList->selectedItems()) {
        l_paths.append(lp_row->text(0));
    }
    for (const QString& l_path : l_paths) {
        // Row text is the folder's value from store text, so ToStoreText turns it back into the
        // item's key; a row with no item is skipped.
        ItemPtr l_folder = lp_folders->HasItem(ToStoreText(l_path));
        if (!l_folder.IsNull()) {
            // Its files go a slice at a time, on the sharing manager's turns.
            l_folder.Remove();
        }
    }
}

void MainWindow::OnPrivateChatArrived(std::string i_user, std::string i_chat)
{
    // Alert and tray message only when the window is not active; the tab marking below depends
    // only on which tab is current.
    if (!isActiveWindow()) {
        QApplication::alert(this);
        Notify(QStringLiteral("Private message from %1").arg(FromStoreText(i_user)),
            FromStoreText(i_chat));
    }
    const int l_chat = mp_ui->tabControl->indexOf(mp_ui->chatTab);
    if (mp_ui->tabControl->currentIndex() == l_chat) {
        return;
    }
    mp_ui->tabControl->setTabIcon(l_chat, QIcon(QStringLiteral(":/icons/chat_icon")));
    // Dark red text on the Chat tab until OnMainTabChanged resets it to the default colour.
    mp_ui->tabControl->tabBar()->setTabTextColor(l_chat, QColor(0xa4, 0x00, 0x00));
}

void MainWindow::OnMainTabChanged(int i_index)
{
    if (i_index != mp_ui->tabControl->indexOf(mp_ui->chatTab)) {
        return;
    }
    mp_ui->tabControl->setTabIcon(i_index, QIcon());
    mp_ui->tabControl->tabBar()->setTabTextColor(i_index, QColor());
}

void MainWindow::ShowConnectionState(const QString& i_text)
{
    // The label and the tray tooltip always carry the same text.
    mp_connectionState->setText(i_text);
    mp_trayIcon->setToolTip(QStringLiteral("VarnholdQT \u2014 %1").arg(i_text));
}

void MainWindow::SetConnectionIcon(const QString& i_resource)
{
    const QIcon l_icon(i_resource);
    setWindowIcon(l_icon);
    mp_trayIcon->setIcon(l_icon);
}

// The tray balloon needs a visible tray icon; the signal is emitted either way.
void MainWindow::Notify(const QString& i_title, const QString& i_text)
{
    if (mp_trayIcon->isVisible()) {
        mp_trayIcon->showMessage(i_title, i_text, QSystemTrayIcon::Information);
    }
    emit NotificationShown(i_title, i_text);
}

void MainWindow::RaiseWindow()
{
    // showNormal restores a minimized window; show covers a hidden one; raise and activate then
    // bring it forward in both cases.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void MainWindow::OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason)
{
    if (i_reason == QSystemTrayIcon::Trigger || i_reason == QSystemTrayIcon::DoubleClick) {
        RaiseWindow();
    }
}

void MainWindow::OnIndexProgress(qint64 i_files)
{
    // Kept for ShowShareCount, which shows this number only while IsIndexing holds.
    m_indexedFiles = i_files;
    ShowShareCount();
}

void MainWindow::ShowShareCount()
{
    if (mp_sharedFoldersManager->IsIndexing()) {
        mp_shareCount->setText(
            QStringLiteral("Indexing shares\u2026 %1 files")
                .arg(m_indexedFiles == 0 ? QStringLiteral("0") : CommafyNumber(m_indexedFiles)));
        return;
    }
    // Files are counted across all "shared_file" items, not per folder. E.g. 1 file in 2 folders
    // gives "1 shared file in 2 folders"; 0 files in 1 folder gives "0 shared files in 1 folder".
    const std::size_t l_files = d.GetType("shared_file")->GetItemCount();
    const std::size_t l_folders = d.GetType("shared_folder")->GetItemCount();
    if (l_folders == 0) {
        mp_shareCount->setText(QStringLiteral("Nothing shared"));
        return;
    }
    // Grouped in thousands, but a count of none still shows its 0.
    const QString l_fileCount
        = l_files == 0 ? QStringLiteral("0") : CommafyNumber(static_cast<long long>(l_files));
    mp_shareCount->setText(
        QStringLiteral("%1 shared %2 in %3 %4")
            .arg(l_fileCount, l_files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
            .arg(l_folders)
            .arg(l_folders == 1 ? QStringLiteral("folder") : QStringLiteral("folders")));
}

void MainWindow::OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved)
{
    // The status bar count is refreshed before the dialog lists the added and removed numbers.
    ShowShareCount();
    SharedFilesRescannedDialog* lp_dialog = new SharedFilesRescannedDialog(this);
    lp_dialog->setWindowTitle(QStringLiteral("Shared Files Rescanned"));
    lp_dialog->Append(QStringLiteral("%1 files added.").arg(i_filesAdded));
    lp_dialog->Append(QStringLiteral("%1 files removed.").arg(i_filesRemoved));
    lp_dialog->show();
}

void MainWindow::OnUPnPCheckboxToggled(bool i_toggled)
{
    SetSetting("use_upnp", i_toggled ? "yes" : "no");
    // Ticking calls Init on the port forwarder when one exists; unticking only stores "no".
    if (i_toggled && portForwarder) {
        portForwarder->Init();
    }
}

// A linear search of the top-level rows by column 0; the first match wins, and null when none
// matches, which delete in OnSharedFolderRemoved accepts.
QTreeWidgetItem* MainWindow::SharedFolderRow(const QString& i_path) const
{
    QTreeWidget* lp_list = mp_ui->sharedFoldersList;
    for (int l_row = 0; l_row < lp_list->topLevelItemCount(); ++l_row) {
        if (lp_list->topLevelItem(l_row)->text(0) == i_path) {
            return lp_list->topLevelItem(l_row);
        }
    }
    return nullptr;
}

void MainWindow::OnSharedFolderAdded(Item* ip_folder)
{
    // Counted once the folder has been indexed.
    QTimer::singleShot(0, this, &MainWindow::ShowShareCount);
    QTreeWidgetItem* lp_row = new QTreeWidgetItem(mp_ui->sharedFoldersList);
    lp_row->setText(0, FromStoreText(ip_folder->GetValue()));
}

void MainWindow::OnSharedFolderRemoved(Item* ip_folder)
{
    QTimer::singleShot(0, this, &MainWindow::ShowShareCount);
    // Deleting a QTreeWidgetItem takes its row out of the list; no row means delete of null, which
    // does nothing.
    delete SharedFolderRow(FromStoreText(ip_folder->GetValue()));
}

// Runs for both connections and disconnections of a folder, and only for partners of the three
// access types.
void MainWindow::OnSharedFolderChange(ConnectionInfo i_info)
{
    const std::string& l_partnerType = i_info.mp_partner->GetType()->GetName();
    if (l_partnerType != "shared_public" && l_partnerType != "shared_userlist"
        && l_partnerType != "user_list_group") {
        return;
    }
    ItemPtr l_folder = i_info.mp_item;
    QString l_access;
    // Public access wins over the user list, which wins over groups; groups are sorted and joined,
    // e.g. "friends, work", and a folder with none gets an empty column.
    if (l_folder.IsConnected("shared_public")) {
        l_access = QStringLiteral("Everyone");
    } else if (l_folder.IsConnected("shared_userlist")) {
        l_access = QStringLiteral("User List");
    } else {
        QStringList l_groups;
        for (Item* lp_group : l_folder.GetItems("user_list_group").SortAlphabetic(true)) {
            l_groups.append(FromStoreText(lp_group->GetValue()));
        }
        l_access = l_groups.join(QStringLiteral(", "));
    }
    if (QTreeWidgetItem* lp_row = SharedFolderRow(FromStoreText(l_folder.AsString()))) {
        lp_row->setText(1, l_access);
    }
}
