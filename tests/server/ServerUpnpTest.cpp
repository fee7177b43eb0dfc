// The server connection drives the port forwarder: discovery when connecting with UPnP on, the
// mapping of the listening port after the first login. Against a real gateway (miniupnpd) in
// network namespaces the test builds; root only, skipped elsewhere.
#include "FakeServer.h"
#include "portmap/GatewayLab.h"
#include "portmap/PortForwarder.h"
#include "server/Server.h"
#include "store/Data.h"
#include "store/Settings.h"
#include "support/LogRecorder.h"

#include <memory>

namespace {

// Builds a lab with an open gateway and enters its LAN1 host, then creates a Server with the
// settings types, credentials and listening port 2235. Each test sets use_upnp itself.
class ServerUpnpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GatewayLab::Result l_result = m_lab.Build(GatewayLab::Gateway::Open);
        // Unsupported skips the test with the lab's error text; any result other than Ready fails
        // it.
        if (l_result == GatewayLab::Result::Unsupported) {
            GTEST_SKIP() << "no network namespaces here: " << m_lab.Error().toStdString();
        }
        ASSERT_EQ(l_result, GatewayLab::Result::Ready) << m_lab.Error().toStdString();
        ASSERT_TRUE(m_lab.Enter(GatewayLab::Host::Lan1));
        d.Clear();
        CreateSettingsTypes();
        mp_server = std::make_unique<Server>();
        mp_server->CreateData();
        SetSetting("username", "alice");
        SetSetting("password", "secret");
        SetSetting("listening_port", "2235");
    }
    void TearDown() override
    {
        mp_server.reset();
        d.Clear();
        qunsetenv("VARNHOLD_SERVER");
        m_lab.Leave();
    }

    GatewayLab m_lab;
    std::unique_ptr<Server> mp_server;
};

} // namespace

// With use_upnp on, connecting discovers the gateway and the first login maps port 2235 exactly
// once. The steps are logged under Port Forwarding.
TEST_F(ServerUpnpTest, FirstLoginMapsTheListeningPort)
{
    // The fake server listens on the LAN1 address, and the client is pointed at it through
    // VARNHOLD_SERVER.
    FakeServer l_fake {QHostAddress(QString::fromLatin1(GatewayLab::Lan1Address))};
    qputenv("VARNHOLD_SERVER", l_fake.Address().toUtf8());
    SetSetting("use_upnp", "yes");
    LogRecorder l_log;

    mp_server->Connect(); // discovers the gateway first
    ASSERT_TRUE(l_fake.Accept());
    l_fake.ReadFrame();
    l_fake.Send(Body(
        1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u, std::string("x")));
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    // The forwarder must exist once logged in. WaitUntilIdle lets its pending work finish before
    // the logs and mappings are read.
    ASSERT_TRUE(portForwarder);
    portForwarder->WaitUntilIdle();

    QStringList l_lines = l_log.Texts(QStringLiteral("Port Forwarding"));
    ASSERT_FALSE(l_lines.isEmpty());
    // Initialization must be the first line. In the address line, the leading spaces are part of
    // the expected text.
    EXPECT_EQ(l_lines.front(), QStringLiteral("Initializing UPnP"));
    EXPECT_TRUE(l_lines.contains(QStringLiteral("Adding mapping for port 2235")));
    EXPECT_TRUE(l_lines.contains(QStringLiteral("   Found own address to be 192.168.77.11")));
    std::vector<GatewayLab::Mapping> l_mappings;
    ASSERT_TRUE(m_lab.ListMappings(l_mappings));
    // The gateway must hold exactly one mapping: external port 2235, client LAN1 and the expected
    // description.
    ASSERT_EQ(l_mappings.size(), 1u);
    EXPECT_EQ(l_mappings.front().m_externalPort, QStringLiteral("2235"));
    EXPECT_EQ(l_mappings.front().m_client, QString::fromLatin1(GatewayLab::Lan1Address));
    EXPECT_EQ(l_mappings.front().m_description, QStringLiteral("VarnholdQT"));
}

// With use_upnp off, logging in writes nothing under Port Forwarding and leaves the gateway with
// no mappings.
TEST_F(ServerUpnpTest, UpnpOffMapsNothing)
{
    FakeServer l_fake {QHostAddress(QString::fromLatin1(GatewayLab::Lan1Address))};
    qputenv("VARNHOLD_SERVER", l_fake.Address().toUtf8());
    SetSetting("use_upnp", "no");
    LogRecorder l_log;
    mp_server->Connect();
    ASSERT_TRUE(l_fake.Accept());
    l_fake.ReadFrame();
    l_fake.Send(Body(
        1u, static_cast<unsigned char>(1), std::string("hello"), 0x7F000001u, std::string("x")));
    ASSERT_TRUE(WaitFor([this] { return mp_server->GetState() == Server::StateLoggedIn; }));
    EXPECT_TRUE(l_log.Texts(QStringLiteral("Port Forwarding")).isEmpty());
    std::vector<GatewayLab::Mapping> l_mappings;
    ASSERT_TRUE(m_lab.ListMappings(l_mappings));
    EXPECT_TRUE(l_mappings.empty());
}
