// Search after the network failed: the server restarted, the user disconnecting and connecting
// again, the search hub restarted alone. Each time the client under test must find a real
// peer's files again, and its own files must be found by another real client, without a
// restart of the client.
#include "E2eFixture.h"

#include "store/Data.h"
#include "stream/TimerManager.h"

#include <QAction>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <csignal>

namespace {

enum class Outage { ServerRestart, DisconnectConnect, HubRestart };

struct OutageCase
{
    Outage m_outage;
    const char* mp_name;
};

std::ostream& operator<<(std::ostream& io_stream, const OutageCase& i_case)
{
    return io_stream << i_case.mp_name;
}

class OutageTest : public E2eTest, public ::testing::WithParamInterface<OutageCase>
{
protected:
    // The client's ticks (reconnection, asking for a parent again) come quicker than the
    // peers' own half-minute ones; their protocol is the same.
    static constexpr int ClientTickMs = 1000;
    // A peer's half-minute tick, then its login and its place in the tree.
    static constexpr int PeerRecoveryMs = 60000;

    // Searches again every few seconds, as a user would, until the peer's file shows.
    bool PeerFileIsFound(int i_timeoutMs)
    {
        QElapsedTimer l_timer;
        l_timer.start();
        while (l_timer.elapsed() < i_timeoutMs) {
            QTreeWidget* lp_results = Search(QStringLiteral("harbour"));
            if (!lp_results)
                return false;
            if (WaitUntil([&] { return FileRows(lp_results) == 1; }, 5000)) {
                QTreeWidgetItem* lp_user = lp_results->topLevelItem(0);
                return lp_user->text(0) == QStringLiteral("nadia")
                    && FileRow(lp_user->child(0), QStringLiteral("Harbour Lights.ogg"));
            }
        }
        return false;
    }

    // A real client that searches its wish list half a minute after its login.
    void StartSearcher(const std::string& i_searcher)
    {
        DataFileSeed l_seed = Seed(i_searcher);
        l_seed.m_wishes = {"lantern"};
        StartPeer(l_seed);
    }

    // The searcher's search reached the client under test through the hub, and the answer
    // was written to the searcher over a peer connection.
    bool OwnFileIsFoundBy(const std::string& i_searcher)
    {
        const QByteArray l_delivered
            = "hub demo <- 3 search " + QByteArray::fromStdString(i_searcher) + " ";
        if (!WaitForServerLine(l_delivered, 1, 60000))
            return false;
        const QString l_answered
            = QStringLiteral("Sending search results to user %1 for search string lantern")
                  .arg(QString::fromStdString(i_searcher));
        return WaitUntil([&] { return ClientLogText().contains(l_answered); }, 10000)
            && WaitUntil(
                [&] {
                    ItemPtr l_user = d.GetType("user")->HasItem(i_searcher);
                    return !l_user.IsNull() && !l_user.GetItems("peer_socket").empty()
                        && g("unsent_message").empty();
                },
                10000);
    }
};

} // namespace

TEST_P(OutageTest, SearchWorksBothWaysAfterTheOutage)
{
    const QString l_music = MakeFolder(QStringLiteral("nadia/Music"),
        {{QStringLiteral("Quay/Harbour Lights.ogg"), Bytes(5000, 1)}});
    DataFileSeed l_nadia = Seed("nadia");
    l_nadia.AddShare(l_music.toStdString());
    StartPeer(l_nadia);
    const QString l_own = MakeFolder(
        QStringLiteral("demo/Share"), {{QStringLiteral("Lamps/Lantern Song.ogg"), Bytes(4000, 2)}});
    DataFileSeed l_demo = Seed("demo");
    l_demo.AddShare(l_own.toStdString());
    OpenClient(l_demo);
    timerManager->setInterval(ClientTickMs);
    ASSERT_TRUE(WaitForServerLine("hub demo -> peer init type D"));
    ASSERT_TRUE(PeerFileIsFound(10000)) << "before the outage\n" << ClientLog();

    const int l_demoLogins = m_server.CountOutput("demo <- 1 SM_LOGIN ok");
    switch (GetParam().m_outage) {
    case Outage::ServerRestart: {
        const quint16 l_port = m_server.GetPort();
        int l_exitCode = 0;
        QProcess::ExitStatus l_exitStatus = QProcess::NormalExit;
        ASSERT_TRUE(m_server.StopWithSignal(SIGKILL, l_exitCode, l_exitStatus));
        ASSERT_TRUE(WaitUntil([this] { return !LoggedIn(); }, 10000));
        // Back on its port; its hub on a new one, which it offers anew.
        ASSERT_TRUE(m_server.Start({QStringLiteral("--port"), QString::number(l_port)}))
            << m_server.GetFirstLine().toStdString();
        break;
    }
    case Outage::DisconnectConnect:
        mp_ui->action_Disconnect->trigger();
        ASSERT_TRUE(WaitUntil([this] { return !LoggedIn(); }, 10000));
        mp_ui->action_Connect->trigger();
        break;
    case Outage::HubRestart:
        // The hub drops every child and stays closed for a second; the server stays up.
        ASSERT_TRUE(m_server.Signal(SIGUSR1));
        ASSERT_TRUE(WaitForServerLine("hub listening again"));
        break;
    }
    ASSERT_TRUE(WaitUntil([this] { return LoggedIn(); }, 20000)) << ClientLog();
    if (GetParam().m_outage != Outage::HubRestart) {
        EXPECT_TRUE(WaitForServerLine("demo <- 1 SM_LOGIN ok", l_demoLogins + 1, 5000));
    }
    // Back in the tree (a Disconnect leaves the parent in place).
    if (GetParam().m_outage != Outage::DisconnectConnect) {
        EXPECT_TRUE(WaitForServerLine("hub demo -> peer init type D", 2, 20000)) << ClientLog();
    }
    StartSearcher("oskar");

    // Within a minute of the client being back, as soon as the peer is back too.
    EXPECT_TRUE(PeerFileIsFound(PeerRecoveryMs))
        << "after the outage\n"
        << m_peers.front()->Output().toStdString() << ClientLog();
    EXPECT_TRUE(OwnFileIsFoundBy("oskar")) << ClientLog();
}

INSTANTIATE_TEST_SUITE_P(Outages, OutageTest,
    ::testing::Values(OutageCase {Outage::ServerRestart, "ServerRestart"},
        OutageCase {Outage::DisconnectConnect, "DisconnectConnect"},
        OutageCase {Outage::HubRestart, "HubRestart"}),
    [](const ::testing::TestParamInfo<OutageCase>& i_info) {
        return std::string(i_info.param.mp_name);
    });
