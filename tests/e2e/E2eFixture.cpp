/*
 * Builds a small loopback network for each test and drives the client under test through its
 * window. SetUp starts the server and points VARNHOLD_SERVER at its port. StartPeer and
 * WaitUntilPeerIsUp launch other users and then read the server's output until that user has
 * logged in, set its wait port and joined the hub. OpenClient builds the in-process MainWindow
 * from a seeded data file, and the search helpers read results from the widget tree. Every wait
 * polls with WaitUntil, which keeps this thread's event loop running so the client's sockets and
 * timers keep moving.
 */
#include "E2eFixture.h"

#include "server/Server.h"
#include "store/Data.h"
#include "support/ToolBarButtons.h"
#include "ui/ActionSetToolBar.h"
#include "ui/DiagnosticsForm.h"
#include "ui/MainWindow.h"
#include "ui/SearchForm.h"
#include "ui/SearchResultsForm.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest/QTest>

namespace {

// A port nothing listens on right now, so clients started in parallel tests do not collide.
int FreePort()
{
    // Listening on port 0 makes the system pick an unused port. The probe closes when it goes out
    // of scope, which leaves that port free for the seeded client to bind.
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    return l_probe.serverPort();
}

} // namespace

bool WaitUntil(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QElapsedTimer l_timer;
    l_timer.start();
    // The condition is checked before the deadline, so it runs at least once even with a zero
    // timeout. A condition that holds just as time runs out still counts as success.
    while (!i_condition()) {
        if (l_timer.elapsed() > i_timeoutMs)
            return false;
        // Each pass handles events for up to 20 ms, so waits are polled at about that interval.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool SameBytes(const QString& i_first, const QString& i_second)
{
    QFile l_first(i_first);
    QFile l_second(i_second);
    // A file that does not exist yet gives false, so a wait on this keeps polling until the
    // download appears. Both files are read whole into memory.
    if (!l_first.open(QIODevice::ReadOnly) || !l_second.open(QIODevice::ReadOnly))
        return false;
    return l_first.readAll() == l_second.readAll();
}

void E2eTest::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    // Without --quiet: every message is a line the test can wait for.
    ASSERT_TRUE(m_server.Start(QStringList()));
    // The in-process client reads this variable to find the server, so it must be set before any
    // window is opened.
    qputenv("VARNHOLD_SERVER", QStringLiteral("127.0.0.1:%1").arg(m_server.GetPort()).toUtf8());
    d.Clear();
}

void E2eTest::TearDown()
{
    // The window closes before the peers are destroyed, and each peer's destructor kills its
    // process.
    CloseClient();
    m_peers.clear();
    d.Clear();
    qunsetenv("VARNHOLD_SERVER");
}

QString E2eTest::MakeFolder(
    const QString& i_path, const std::vector<std::pair<QString, QByteArray>>& i_files)
{
    const QString l_folder = QDir(Root()).filePath(i_path);
    QDir().mkpath(l_folder);
    for (const auto& l_file : i_files) {
        // A name may contain subfolders. For example, "Nadia Sun/Blue Train.ogg" under nadia/Music
        // creates nadia/Music/Nadia Sun first. An existing file is truncated and rewritten.
        const QString l_path = l_folder + QLatin1Char('/') + l_file.first;
        QDir().mkpath(QFileInfo(l_path).path());
        QFile l_out(l_path);
        // A file that cannot be opened is a non-fatal failure, so the test carries on and reports
        // it.
        EXPECT_TRUE(l_out.open(QIODevice::WriteOnly)) << l_path.toStdString();
        l_out.write(l_file.second);
    }
    return l_folder;
}

QByteArray E2eTest::Bytes(int i_size, quint32 i_seed)
{
    QByteArray l_bytes(i_size, '\0');
    // Each byte is the top 8 bits of a 32-bit state that advances linearly and wraps modulo 2^32.
    // For seed 0 the state starts at 1, the first step gives 1015568748, and the first byte is
    // 1015568748 >> 24 = 60.
    quint32 l_state = i_seed * 2654435761u + 1u;
    for (int l_index = 0; l_index < i_size; ++l_index) {
        l_state = l_state * 1664525u + 1013904223u;
        l_bytes[l_index] = static_cast<char>(l_state >> 24);
    }
    return l_bytes;
}

DataFileSeed E2eTest::Seed(const std::string& i_user)
{
    DataFileSeed l_seed;
    l_seed.m_user = i_user;
    // For example, user "nadia" gets password "nadia-pw" and downloads under
    // <root>/nadia/Downloads, the same home that ClientDataFile and PeerProcess use.
    l_seed.m_password = i_user + "-pw";
    l_seed.m_listeningPort = FreePort();
    l_seed.m_downloadFolder = (Root() + QLatin1Char('/') + QString::fromStdString(i_user)
        + QStringLiteral("/Downloads"))
                                  .toStdString();
    return l_seed;
}

PeerProcess* E2eTest::StartPeer(const DataFileSeed& i_seed)
{
    m_peers.push_back(std::make_unique<PeerProcess>(Root(), i_seed));
    PeerProcess* lp_peer = m_peers.back().get();
    // Login lines are counted before the start, so a restarted user waits for a new login rather
    // than matching one already logged.
    const int l_logins
        = m_server.CountOutput(QByteArray::fromStdString(i_seed.m_user + " <- 1 SM_LOGIN ok"));
    EXPECT_TRUE(lp_peer->Start(m_server.GetPort())) << lp_peer->Output().toStdString();
    // Both checks are non-fatal, and the pointer is returned anyway; m_peers keeps ownership.
    EXPECT_TRUE(WaitUntilPeerIsUp(i_seed.m_user, l_logins)) << lp_peer->Output().toStdString();
    return lp_peer;
}

bool E2eTest::WaitUntilPeerIsUp(const std::string& i_user, int i_loginsBefore)
{
    const QByteArray l_name = QByteArray::fromStdString(i_user);
    // The three lines are awaited in order, each for the count after this login. Each gets the
    // full timeout, so the total wait can reach three times LoginTimeoutMs.
    return WaitForServerLine(l_name + " <- 1 SM_LOGIN ok", i_loginsBefore + 1, LoginTimeoutMs)
        && WaitForServerLine(l_name + " -> 2 SM_SET_WAIT_PORT", i_loginsBefore + 1, LoginTimeoutMs)
        && WaitForServerLine(
            "hub " + l_name + " -> peer init type D", i_loginsBefore + 1, LoginTimeoutMs);
}

bool E2eTest::WaitForServerLine(const QByteArray& i_text, int i_count, int i_timeoutMs)
{
    // CountOutput counts every occurrence logged so far, so i_count is a running total and not the
    // number of new lines.
    return WaitUntil([&] { return m_server.CountOutput(i_text) >= i_count; }, i_timeoutMs);
}

QString E2eTest::ClientDataFile(const std::string& i_user) const
{
    return Root() + QLatin1Char('/') + QString::fromStdString(i_user)
        + QStringLiteral("/.Varnhold");
}

void E2eTest::OpenClient(const DataFileSeed& i_seed)
{
    OpenClientWithoutWaiting(i_seed);
    // An ASSERT inside OpenClientWithoutWaiting returns only from that function, so the fatal
    // failure has to be checked here.
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }, LoginTimeoutMs));
}

void E2eTest::OpenClientWithoutWaiting(const DataFileSeed& i_seed)
{
    const QString l_dataFile = ClientDataFile(i_seed.m_user);
    QDir().mkpath(QFileInfo(l_dataFile).path());
    QByteArray l_output;
    // The seed is written only when the file is missing, so reopening a client keeps what it saved
    // before.
    if (!QFileInfo::exists(l_dataFile)) {
        ASSERT_TRUE(WriteSeed(i_seed, l_dataFile, &l_output)) << l_output.toStdString();
    }
    d.Clear();
    mp_window = std::make_unique<MainWindow>(l_dataFile.toStdString());
    // mp_ui belongs to the window and stays valid only while mp_window lives.
    mp_ui = mp_window->GetUi();
    mp_window->show();
}

void E2eTest::CloseClient()
{
    mp_window.reset();
    // mp_ui is cleared together with the window so nothing uses the destroyed form.
    mp_ui = nullptr;
}

bool E2eTest::LoggedIn() const
{
    // gp_server may be null when no client is open, and that counts as not logged in.
    return gp_server && gp_server->GetState() == Server::StateLoggedIn;
}

QTreeWidget* E2eTest::Search(const QString& i_text)
{
    auto* lp_tabs = mp_ui->searchForm->findChild<QTabWidget*>(QStringLiteral("searchTabControl"));
    auto* lp_edit = mp_ui->searchForm->findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    EXPECT_TRUE(lp_tabs && lp_edit);
    if (!lp_tabs || !lp_edit)
        return nullptr;
    // Return should open exactly one new tab, at index l_before. For example, with no tabs open
    // the results are in tab 0.
    const int l_before = lp_tabs->count();
    lp_edit->setText(i_text);
    QTest::keyClick(lp_edit, Qt::Key_Return);
    EXPECT_EQ(lp_tabs->count(), l_before + 1);
    if (lp_tabs->count() != l_before + 1)
        return nullptr;
    return mp_ui->searchForm->GetResultsForm(l_before)->searchResults();
}

QString E2eTest::ClientLogText()
{
    QString l_text;
    // Each page is followed by a newline, so text from neighbouring pages does not run together.
    for (QTextBrowser* lp_page : diagnosticsForm->findChildren<QTextBrowser*>())
        l_text += lp_page->toPlainText() + QLatin1Char('\n');
    return l_text;
}

int E2eTest::FileRows(QTreeWidget* ip_tree)
{
    int l_count = 0;
    // The tree has three levels (user, then folder, then file), and only the third level is
    // counted. For example, one user with folders of 2 and 1 files gives 3.
    for (int l_user = 0; l_user < ip_tree->topLevelItemCount(); ++l_user) {
        for (int l_folder = 0; l_folder < ip_tree->topLevelItem(l_user)->childCount(); ++l_folder)
            l_count += ip_tree->topLevelItem(l_user)->child(l_folder)->childCount();
    }
    return l_count;
}

QTreeWidgetItem* E2eTest::FileRow(QTreeWidgetItem* ip_folder, const QString& i_name)
{
    for (int l_file = 0; l_file < ip_folder->childCount(); ++l_file) {
        // Column 4 holds the file name. The first match is returned.
        if (ip_folder->child(l_file)->text(4) == i_name)
            return ip_folder->child(l_file);
    }
    return nullptr;
}

void E2eTest::PressToolBarButton(QWidget* ip_focus, const QString& i_text)
{
    ::PressToolBarButton(*actionBar, ip_focus, i_text);
}
