#pragma once

#include "store/DataHandler.h"
#include "ui/SizeManager.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <ctime>
#include <memory>
#include <string>

namespace Ui {
class MainWindow;
}
struct ConnectionInfo;
class DataDialog;
class DataSaver;
class DNetManager;
class PeerMessenger;
class Item;
class Server;
class ChatTabs;
class RoomTabs;
class SharedFoldersManager;
class TimerManager;
class TransferQueueManager;
class EventToolBar;
class QTreeWidgetItem;
class QLabel;

// The program's one top-level window. Its constructor is the whole start-up: it creates the
// managers in their fixed order, loads the data file and logs in; its destructor is the orderly
// shutdown and the only place the data file is written.
class MainWindow : public QMainWindow, public DataHandler
{
    Q_OBJECT

public:
    // The main window's geometry for the size manager.
    class SizeProxy : public WidgetSizeProxy
    {
    public:
        using WidgetSizeProxy::WidgetSizeProxy;
    };

    // i_dataFile: where the store is kept; empty for the default, "~/.Varnhold".
    explicit MainWindow(const std::string& i_dataFile = std::string());
    ~MainWindow() override;

    Ui::MainWindow* GetUi() const { return mp_ui; }
    ChatTabs* GetChatTabs() const { return mp_chatTabs; }

public slots:
    void OnConnecting();
    void OnConnected();
    void OnDisconnected();
    void OnConnectMenuOptionClicked();
    void OnDisconnectMenuOptionClicked();
    void OnConnectionFailed(std::string i_reason);
    void OnFocusChanged(QWidget* ip_old, QWidget* ip_new);
    void OnOptionsTabChanged(int i_index);
    void OnOptionsTabSelectionChanged(int i_tabIndex);
    void OnToolBarActionTriggered(const std::string& i_action);
    void OnSharedFilesRescanned(int i_filesAdded, int i_filesRemoved);
    void OnIndexProgress(qint64 i_files);
    void OnUPnPCheckboxToggled(bool i_toggled);
    void OnChangeUsernamePasswordClicked();
    void OnShowData();
    void OnPrivateChatArrived(std::string i_user, std::string i_chat);
    void OnTrayIconActivated(QSystemTrayIcon::ActivationReason i_reason);
    // Brings the window back from the tray or a minimised state and makes it active.
    void RaiseWindow();
    void OnMainTabChanged(int i_index);

signals:
    // A message for the user outside the window: a tray balloon where there is a tray.
    void NotificationShown(QString i_title, QString i_text);

private:
    void OnUsernameChanged(Item* ip_item);
    void OnNewListeningPortChanged(Item* ip_item);
    void OnSharedFolderAdded(Item* ip_folder);
    void OnSharedFolderRemoved(Item* ip_folder);
    void OnSharedFolderChange(ConnectionInfo i_info);
    void RegisterToolBarSets();
    void ChooseDownloadFolder();
    void CreateRoom();
    void ShowConnectionState(const QString& i_text);
    void SetConnectionIcon(const QString& i_resource);
    void Notify(const QString& i_title, const QString& i_text);
    void ShowShareCount();
    void UnshareSelectedFolders();
    QTreeWidgetItem* SharedFolderRow(const QString& i_path) const;

    Ui::MainWindow* mp_ui;
    QPointer<DataDialog> mp_dataDialog;
    Server* mp_server = nullptr;
    SizeProxy m_sizeProxy;
    std::string m_dataFile;
    TimerManager* mp_timerManager = nullptr;
    DataSaver* mp_dataSaver = nullptr;
    PeerMessenger* mp_peerMessenger = nullptr;
    DNetManager* mp_dnetManager = nullptr;
    SharedFoldersManager* mp_sharedFoldersManager = nullptr;
    TransferQueueManager* mp_transferQueueManager = nullptr;
    SizeManager* mp_sizeManager = nullptr;
    EventToolBar* mp_eventToolBar = nullptr;
    RoomTabs* mp_roomTabs = nullptr;
    ChatTabs* mp_chatTabs = nullptr;
    QLabel* mp_connectionState = nullptr;
    QLabel* mp_shareCount = nullptr;
    qint64 m_indexedFiles = 0;
    QSystemTrayIcon* mp_trayIcon = nullptr;
    // Why the last connection attempt failed, until the next one starts.
    QString m_connectionFailure;
};

extern MainWindow* mainWindow;
