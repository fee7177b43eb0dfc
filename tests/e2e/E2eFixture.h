#pragma once

#include "DataFileSeed.h"
#include "PeerProcess.h"
#include "testnet/TestNet.h"
#include "ui/MainWindow.h"
#include "ui_MainWindow.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
namespace Ui {
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
} // namespace Ui

// One small network per test, on loopback: the stand-in server (logging every message, which
// is how the test sees other clients' progress), real client processes as the other users,
// and the client under test in this process, driven through its window.
class E2eTest : public ::testing::Test
{
protected:
    // Generous bounds: a wait ends as soon as its condition holds.
    static constexpr int LoginTimeoutMs = 20000;
    static constexpr int TransferTimeoutMs = 60000;

    void SetUp() override;
    void TearDown() override;

    QString Root() const { return m_root.path(); }
    // Creates the folder i_path (made absolute under the root) with the files given, and
    // returns its absolute path.
    QString MakeFolder(
        const QString& i_path, const std::vector<std::pair<QString, QByteArray>>& i_files);
    // Deterministic bytes that differ from one seed to the next.
    static QByteArray Bytes(int i_size, quint32 i_seed);
    // A seed for a user with a listening port of its own and a download folder in its home.
    DataFileSeed Seed(const std::string& i_user);

    // Starts another user and waits until the server knows it is logged in, listening and in
    // the search tree.
    PeerProcess* StartPeer(const DataFileSeed& i_seed);
    bool WaitUntilPeerIsUp(const std::string& i_user, int i_loginsBefore = 0);
    // Runs the event loop until the server has logged i_text (i_count times in all).
    bool WaitForServerLine(const QByteArray& i_text, int i_count = 1, int i_timeoutMs = 20000);

    // Opens the client under test with that data file (seeded first when missing) and waits
    // until it is logged in.
    void OpenClient(const DataFileSeed& i_seed);
    // The same, without waiting for the login (which may be meant to fail).
    void OpenClientWithoutWaiting(const DataFileSeed& i_seed);
    // Closes the window: the orderly shut-down, which saves the data file.
    void CloseClient();
    bool LoggedIn() const;
    QString ClientDataFile(const std::string& i_user) const;

    // Types a search in the Search tab and presses Return; the result tree of the tab that
    // opens, or null.
    QTreeWidget* Search(const QString& i_text);
    // The file rows under every user and folder row of a result tree.
    static int FileRows(QTreeWidget* ip_tree);
    // The file row of that name under a folder row, or null.
    static QTreeWidgetItem* FileRow(QTreeWidgetItem* ip_folder, const QString& i_name);
    // The client's diagnostic log, every category.
    static QString ClientLogText();
    // The same, for failure messages.
    static std::string ClientLog() { return ClientLogText().toStdString(); }
    // Presses a button of the action tool bar as it stands for that widget.
    static void PressToolBarButton(QWidget* ip_focus, const QString& i_text);

    QTemporaryDir m_root;
    ServerProcess m_server;
    std::vector<std::unique_ptr<PeerProcess>> m_peers;
    std::unique_ptr<MainWindow> mp_window;
    Ui::MainWindow* mp_ui = nullptr;
    int m_nextPort = 0;
};

// Runs the event loop until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& i_condition, int i_timeoutMs);

// Whether two files hold the same bytes; false when either cannot be read.
bool SameBytes(const QString& i_first, const QString& i_second);
