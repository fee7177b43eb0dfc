// Starting with UPnP on maps the listening port during start-up, against a real gateway
// (miniupnpd) in network namespaces the test builds; root only, skipped elsewhere.
#include "portmap/GatewayLab.h"
#include "portmap/PortForwarder.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/Settings.h"
#include "support/WaitFor.h"
#include "testnet/TestNet.h"
#include "ui/MainWindow.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest/QTest>
#include <memory>

namespace {

class MainWindowUpnpTest : public ::testing::Test
{
protected:
    explicit MainWindowUpnpTest(GatewayLab::Gateway i_gateway = GatewayLab::Gateway::Open)
        : m_gateway(i_gateway)
    { }

    void SetUp() override
    {
        GatewayLab::Result l_result = m_lab.Build(m_gateway);
        if (l_result == GatewayLab::Result::Unsupported) {
            GTEST_SKIP() << "no network namespaces here: " << m_lab.Error().toStdString();
        }
        ASSERT_EQ(l_result, GatewayLab::Result::Ready) << m_lab.Error().toStdString();
        ASSERT_TRUE(m_lab.Enter(GatewayLab::Host::Lan1));
        // Started from inside the namespace, the stand-in server lives there too.
        ASSERT_TRUE(m_server.Start({QStringLiteral("--quiet"), QStringLiteral("--address"),
            QString::fromLatin1(GatewayLab::Lan1Address)}));
        qputenv("VARNHOLD_SERVER",
            QStringLiteral("%1:%2")
                .arg(QString::fromLatin1(GatewayLab::Lan1Address))
                .arg(m_server.GetPort())
                .toUtf8());
        ASSERT_TRUE(m_folder.isValid());
        m_dataFile = m_folder.filePath(QStringLiteral("data")).toStdString();
        d.Clear();
        DataSaver l_saver;
        CreateSettingsTypes();
        l_saver.m_savedTypes = {"global", "global_value"};
        SetSetting("username", "alice");
        SetSetting("password", "secret");
        SetSetting("use_upnp", "yes");
        SetSetting("listening_port", "2235");
        ASSERT_TRUE(l_saver.Save(&d, m_dataFile.c_str()));
        d.Clear();
    }
    void TearDown() override
    {
        mp_window.reset();
        d.Clear();
        qunsetenv("VARNHOLD_SERVER");
        m_lab.Leave();
    }

    // Whether a line is on the window's Port Forwarding log page.
    bool Logged(const QString& i_text) const
    {
        for (QTextBrowser* lp_page : mp_window->findChildren<QTextBrowser*>()) {
            if (lp_page->toPlainText().contains(i_text))
                return true;
        }
        return false;
    }

    GatewayLab::Gateway m_gateway;
    GatewayLab m_lab;
    ServerProcess m_server;
    QTemporaryDir m_folder;
    std::string m_dataFile;
    std::unique_ptr<MainWindow> mp_window;
};

// The same network without a gateway: discovery hears nothing and waits its full time.
class MainWindowNoGatewayTest : public MainWindowUpnpTest
{
protected:
    MainWindowNoGatewayTest()
        : MainWindowUpnpTest(GatewayLab::Gateway::None)
    { }
};

} // namespace

TEST_F(MainWindowUpnpTest, StartingWithUpnpOnMapsThePort)
{
    mp_window = std::make_unique<MainWindow>(m_dataFile);
    EXPECT_TRUE(mp_window->GetUi()->uPnPCheckBox->isChecked());
    ASSERT_TRUE(
        WaitFor([] { return gp_server && gp_server->GetState() == Server::StateLoggedIn; }, 10000));
    ASSERT_TRUE(portForwarder);
    portForwarder->WaitUntilIdle();
    std::vector<GatewayLab::Mapping> l_mappings;
    ASSERT_TRUE(m_lab.ListMappings(l_mappings));
    ASSERT_EQ(l_mappings.size(), 1u);
    EXPECT_EQ(l_mappings.front().m_externalPort, QStringLiteral("2235"));
    EXPECT_EQ(l_mappings.front().m_client, QString::fromLatin1(GatewayLab::Lan1Address));

    // Unchecking turns the setting off and leaves the mapping alone.
    mp_window->GetUi()->uPnPCheckBox->setChecked(false);
    EXPECT_EQ(GetSetting("use_upnp"), "no");
    ASSERT_TRUE(m_lab.ListMappings(l_mappings));
    EXPECT_EQ(l_mappings.size(), 1u);
}

TEST_F(MainWindowNoGatewayTest, TheWindowIsShownAndLogsInWhileDiscoveryRuns)
{
    mp_window = std::make_unique<MainWindow>(m_dataFile);
    mp_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_window.get()));
    // Discovery listens for two seconds at least; the window did not wait for it.
    ASSERT_TRUE(portForwarder);
    EXPECT_TRUE(portForwarder->IsBusy());
    EXPECT_FALSE(Logged(QStringLiteral("No device list found")));

    ASSERT_TRUE(
        WaitFor([] { return gp_server && gp_server->GetState() == Server::StateLoggedIn; }, 10000));
    // Discovery's result still reaches the log page, followed by the mapping it could not make.
    ASSERT_TRUE(WaitFor(
        [this] {
            return Logged(QStringLiteral("UPnP appears to not have been "
                                         "initialized, aborting."));
        },
        20000));
    EXPECT_TRUE(Logged(QStringLiteral("No device list found during discovery.")));
}

TEST_F(MainWindowNoGatewayTest, ClosingDuringDiscoveryEndsAtOnceAndSaves)
{
    mp_window = std::make_unique<MainWindow>(m_dataFile);
    mp_window->show();
    ASSERT_TRUE(portForwarder);
    EXPECT_TRUE(portForwarder->IsBusy());
    SetSetting("description", "saved while discovering");

    QElapsedTimer l_clock;
    l_clock.start();
    mp_window.reset();
    // Discovery lasts at least two seconds, so a close that waited for it would take longer.
    EXPECT_LT(l_clock.elapsed(), 2000);
    EXPECT_EQ(portForwarder, nullptr);

    d.Clear();
    DataSaver l_loader;
    CreateSettingsTypes();
    l_loader.m_savedTypes = {"global", "global_value"};
    l_loader.Load(&d, m_dataFile.c_str());
    EXPECT_EQ(GetSetting("description"), "saved while discovering");
}
