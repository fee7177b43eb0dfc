/*
 * Tests the port forwarder against a real miniupnpd gateway inside a GatewayLab network, and
 * without one where the lab has no gateway. Each lab test builds its network in SetUp and moves
 * the test thread into the first LAN host. It then calls Init and WaitUntilIdle, opens a
 * LoopConnection whose local address is the address to map, and calls AddPortMapping or
 * RemovePortMapping. Each test checks the lines logged under the "Port Forwarding" category and
 * the gateway's mapping table as listed over UPnP. The recorder is cleared after setup, so only
 * the step under test is compared, and both are turned into text so a mismatch prints as a
 * readable diff.
 */
#include "portmap/PortForwarder.h"

#include "portmap/GatewayLab.h"
#include "portmap/SsdpResponder.h"
#include "support/LogRecorder.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The log category every expectation reads; MappingBeforeInitStopsAtOnce also checks that nothing
// is logged outside it.
const QString Category = QStringLiteral("Port Forwarding");
// Used as both the external and the internal port, so ClientMapping names 2235 twice;
// RemovesTheMapping also maps 2235 + 1 = 2236.
constexpr int ListeningPort = 2235;
// The gateway's listing of the client's mapping. Asked for no lease, miniupnpd grants its longest
// one, a week, and lists what is left of it.
const char* const ClientMapping = "TCP 2235 192.168.77.11 2235 VarnholdQT week\n";

// Joins lines with newlines so EXPECT_EQ shows whole sequences; order and count both count, and an
// empty list gives "".
std::string Joined(const QStringList& i_lines)
{
    return i_lines.join(QLatin1Char('\n')).toStdString();
}

// Overload for literal expectations; each UTF-8 literal becomes one line before joining.
std::string Joined(std::initializer_list<const char*> i_lines)
{
    QStringList l_lines;
    for (const char* lp_line : i_lines)
        l_lines.append(QString::fromUtf8(lp_line));
    return Joined(l_lines);
}

// Turns a remaining lease that lies within the last minute of a week (604800 s) into "week", so a
// listing taken a few seconds after granting still compares equal. For example, "604800" and
// "604790" give "week", while "604740" fails the lower bound (604740 > 604740 is false) and is
// returned unchanged.
QString Lease(const QString& i_duration)
{
    constexpr int l_week = 7 * 24 * 3600;
    bool l_number = false;
    const int l_seconds = i_duration.toInt(&l_number);
    // Text that is not a number, such as an empty duration, fails l_number and passes through as
    // it is.
    if (l_number && l_seconds <= l_week && l_seconds > l_week - 60)
        return QStringLiteral("week");
    return i_duration;
}

// One line per mapping, fields in the order of ClientMapping: protocol, external port, client,
// internal port, description, lease. No mappings give "", which is what the tests expect after a
// removal or a refusal.
std::string Described(const std::vector<GatewayLab::Mapping>& i_mappings)
{
    std::string l_text;
    for (const GatewayLab::Mapping& l_mapping : i_mappings) {
        l_text
            += (QStringList {l_mapping.m_protocol, l_mapping.m_externalPort, l_mapping.m_client,
                    l_mapping.m_internalPort, l_mapping.m_description, Lease(l_mapping.m_duration)}
                    .join(QLatin1Char(' '))
                + QLatin1Char('\n'))
                   .toStdString();
    }
    return l_text;
}

// A connection from the host to a server of its own, so the client socket's bound name is the
// address under test.
class LoopConnection
{
public:
    // Listens on port 0 so the system picks a free port, then connects to it, leaving the socket
    // bound to i_address. False if listening fails or the connection is not made within 5000 ms.
    bool Open(const QHostAddress& i_address)
    {
        if (!m_server.listen(i_address, 0))
            return false;
        m_socket.connectToHost(i_address, m_server.serverPort());
        return m_socket.waitForConnected(5000);
    }

    QTcpServer& Server() { return m_server; }
    QTcpSocket& Socket() { return m_socket; }

private:
    QTcpServer m_server;
    QTcpSocket m_socket;
};

// The global pointer is set by the constructor and cleared again once the forwarder is destroyed.
TEST(PortForwarderTest, ConstructorRegistersTheGlobalInstance)
{
    {
        PortForwarder l_forwarder;
        EXPECT_EQ(portForwarder, &l_forwarder);
    }
    EXPECT_EQ(portForwarder, nullptr);
}

// Without Init, both calls stop at once and log the abort line; no gateway or network is needed.
TEST(PortForwarderTest, MappingBeforeInitStopsAtOnce)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.AddPortMapping(nullptr, ListeningPort);
    l_forwarder.RemovePortMapping(ListeningPort);
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235",
            "   UPnP appears to not have been initialized, aborting.",
            "Removing mapping for port 2235",
            "   UPnP appears to not have been initialized, aborting."}));
    // Equal sizes mean every recorded line belongs to the category, so the forwarder logged
    // nothing elsewhere.
    EXPECT_EQ(l_recorder.Lines().size(), l_recorder.Lines(Category).size());
}

// Each test gets a network of its own and runs on its first LAN host.
class LabTest : public ::testing::Test
{
protected:
    // The gateway kind is fixed per fixture and decides whether TearDown prints a miniupnpd log.
    explicit LabTest(GatewayLab::Gateway i_gateway)
        : m_gateway(i_gateway)
    { }

    // A lab that cannot be built here skips the test, while one that fails fails it. Entering the
    // first LAN host makes the test's sockets and its ListMappings calls act from 192.168.77.11.
    void SetUp() override
    {
        const GatewayLab::Result l_result = m_lab.Build(m_gateway);
        if (l_result == GatewayLab::Result::Unsupported)
            GTEST_SKIP() << "needs network namespaces, which cannot be made here: "
                         << m_lab.Error().toStdString();
        ASSERT_EQ(l_result, GatewayLab::Result::Ready) << m_lab.Error().toStdString();
        ASSERT_TRUE(m_lab.Enter(GatewayLab::Host::Lan1)) << m_lab.Error().toStdString();
    }

    // Leave runs first so the thread is back in its original namespace before the lab is
    // destroyed. On failure, the last 60 log lines are printed when a gateway ran; std::max keeps
    // a 25-line log whole, as mid(0).
    void TearDown() override
    {
        m_lab.Leave();
        if (HasFailure() && m_gateway != GatewayLab::Gateway::None) {
            const QStringList l_log = m_lab.GatewayLog().split(QLatin1Char('\n'));
            std::cout << "end of the miniupnpd log:\n"
                      << Joined(l_log.mid(std::max(0, l_log.size() - 60))) << std::endl;
        }
    }

    // EXPECT rather than ASSERT, so a listing failure is recorded and the vector is still returned
    // for comparison inside an expression.
    std::vector<GatewayLab::Mapping> Mappings()
    {
        std::vector<GatewayLab::Mapping> l_mappings;
        EXPECT_TRUE(m_lab.ListMappings(l_mappings)) << m_lab.Error().toStdString();
        return l_mappings;
    }

    // The second LAN host maps the port to itself first.
    void MapFromSecondHost(int i_port)
    {
        const QString l_port = QString::number(i_port);
        QString l_output;
        // Runs upnpc in the second LAN host's namespace; its exit status is ignored and the
        // gateway's table decides, with upnpc's output attached to any failure.
        m_lab.Run(GatewayLab::Host::Lan2,
            {QStringLiteral("upnpc"), QStringLiteral("-u"),
                QLatin1String(GatewayLab::RootDescriptionUrl), QStringLiteral("-a"),
                QLatin1String(GatewayLab::Lan2Address), l_port, l_port, QStringLiteral("TCP")},
            &l_output);
        const std::vector<GatewayLab::Mapping> l_mappings = Mappings();
        ASSERT_EQ(l_mappings.size(), 1u) << l_output.toStdString();
        ASSERT_EQ(l_mappings.at(0).m_client, QLatin1String(GatewayLab::Lan2Address))
            << l_output.toStdString();
    }

    GatewayLab m_lab;

private:
    GatewayLab::Gateway m_gateway;
};

// Runs miniupnpd with its open setup, where one host may delete another's mapping.
class PortForwarderGatewayTest : public LabTest
{
protected:
    PortForwarderGatewayTest()
        : LabTest(GatewayLab::Gateway::Open)
    { }
};

// Runs the secure setup, where removing another host's mapping is refused with 606.
class PortForwarderSecureGatewayTest : public LabTest
{
protected:
    PortForwarderSecureGatewayTest()
        : LabTest(GatewayLab::Gateway::Secure)
    { }
};

// Builds the lab with no gateway, so discovery finds only what a test's responder announces, or
// nothing.
class PortForwarderNoGatewayTest : public LabTest
{
protected:
    PortForwarderNoGatewayTest()
        : LabTest(GatewayLab::Gateway::None)
    { }
};

// Init finds the lab gateway, and a second Init neither searches again nor logs anything.
TEST_F(PortForwarderGatewayTest, InitChoosesTheGatewayAndDiscoversOnce)
{
    // Hears the searches on the LAN, so a second discovery would show.
    SsdpResponder l_listener;
    QString l_error;
    ASSERT_TRUE(l_listener.Start(
        m_lab.Namespace(GatewayLab::Host::Lan2), GatewayLab::Lan2Address, {}, l_error))
        << l_error.toStdString();

    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    EXPECT_EQ(l_forwarder.Init(), &l_forwarder);
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Initializing UPnP", "   Device list found",
            "   http://192.168.77.1:5555/rootDesc.xml, InternetGatewayDevice, found",
            "   Device XML found."}));
    // The listener on the second LAN host counts search requests; the first Init must have sent at
    // least one.
    const int l_searches = l_listener.SearchesHeard();
    EXPECT_GE(l_searches, 1);

    l_recorder.Clear();
    QElapsedTimer l_clock;
    l_clock.start();
    EXPECT_EQ(l_forwarder.Init(), &l_forwarder);
    l_forwarder.WaitUntilIdle();
    // A new discovery listens two seconds, so 500 ms shows the second Init reused the first
    // result.
    EXPECT_LT(l_clock.elapsed(), 500);
    EXPECT_TRUE(l_recorder.Lines().isEmpty()) << Joined(l_recorder.Lines());
    EXPECT_EQ(l_listener.SearchesHeard(), l_searches);
}

// The mapping names the socket's own IPv4 address and appears in the gateway's table with a full
// lease.
TEST_F(PortForwarderGatewayTest, MapsTheListeningPortToOwnAddress)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_recorder.Clear();

    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235", "   Found own address to be 192.168.77.11",
            "   Port successfully mapped."}));
    EXPECT_EQ(Described(Mappings()), ClientMapping);
}

TEST_F(PortForwarderGatewayTest, DualStackSocketMapsItsIPv4Address)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    QTcpServer l_server;
    // The IPv4 server that the IPv6 socket below reaches through the mapped address.
    ASSERT_TRUE(l_server.listen(QHostAddress(QLatin1String(GatewayLab::Lan1Address)), 0));
    // An IPv6 socket reaching an IPv4 server: its bound name is an IPv4-mapped IPv6 address.
    const int l_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l_fd, 0);
    sockaddr_in6 l_target;
    std::memset(&l_target, 0, sizeof(l_target));
    l_target.sin6_family = AF_INET6;
    l_target.sin6_port = htons(l_server.serverPort());
    inet_pton(AF_INET6, "::ffff:192.168.77.11", &l_target.sin6_addr);
    // The descriptor is closed here because no QTcpSocket owns it yet; FAIL ends the test.
    if (::connect(l_fd, reinterpret_cast<const sockaddr*>(&l_target), sizeof(l_target)) != 0) {
        close(l_fd);
        FAIL() << "cannot connect over a dual-stack socket";
    }
    QTcpSocket l_socket;
    // From here the QTcpSocket holds the descriptor and reports the IPv4-mapped local address.
    ASSERT_TRUE(l_socket.setSocketDescriptor(l_fd));
    l_recorder.Clear();

    l_forwarder.AddPortMapping(&l_socket, ListeningPort);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235", "   Found own address to be 192.168.77.11",
            "   Port successfully mapped."}));
    EXPECT_EQ(Described(Mappings()), ClientMapping);
}

// An existing mapping of the port by the second host is removed, and the second attempt succeeds.
TEST_F(PortForwarderGatewayTest, ConflictingMappingIsRemovedAndRetried)
{
    // MapFromSecondHost's ASSERTs returned only from the helper, so the test stops here on its
    // fatal failure.
    MapFromSecondHost(ListeningPort);
    if (HasFatalFailure())
        return;
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_recorder.Clear();

    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235", "   Found own address to be 192.168.77.11",
            "   Port already mapped, attempting to remove existing mapping before retrying.",
            "Removing mapping for port 2235", "   Port mapping successfully removed.",
            "   Second mapping attempt successful."}));
    EXPECT_EQ(Described(Mappings()), ClientMapping);
}

// Two mappings are removed one at a time; after the first removal only 2236 remains, and after the
// second the table is empty.
TEST_F(PortForwarderGatewayTest, RemovesTheMapping)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort + 1);
    l_forwarder.WaitUntilIdle();
    ASSERT_EQ(Mappings().size(), 2u);
    l_recorder.Clear();

    l_forwarder.RemovePortMapping(ListeningPort);
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Removing mapping for port 2235", "   Port mapping successfully removed."}));
    EXPECT_EQ(Described(Mappings()), "TCP 2236 192.168.77.11 2236 VarnholdQT week\n");

    l_forwarder.RemovePortMapping(ListeningPort + 1);
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(Described(Mappings()), "");
}

// A refused request is logged with the gateway's error code and leaves the table empty.
TEST_F(PortForwarderGatewayTest, RefusedMappingIsReported)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_recorder.Clear();

    // The gateway's rules allow no port below 1024: 606, Action not authorized.
    l_forwarder.AddPortMapping(&l_connection.Socket(), 80);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 80", "   Found own address to be 192.168.77.11",
            "   Port mapping failure, miniupnp error: 606"}));
    // Nothing from the refused attempt remains on the gateway.
    EXPECT_EQ(Described(Mappings()), "");
}

// Four AddPortMapping calls: a socket bound to the IPv6 loopback, a QTcpSocket never opened, a
// bare unbound descriptor and null. Only the first yields an address, and it is not IPv4. The log
// follows the call order.
TEST_F(PortForwarderGatewayTest, SocketWithoutIPv4AddressIsNotMapped)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    // Some lab hosts have no IPv6 loopback; the test is skipped there rather than failed.
    if (!l_connection.Open(QHostAddress::LocalHostIPv6))
        GTEST_SKIP() << "no IPv6 loopback in the lab host: "
                     << l_connection.Server().errorString().toStdString();
    QTcpSocket l_unconnected;
    // A socket that exists but was never bound or connected.
    const int l_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l_fd, 0);
    QTcpSocket l_unbound;
    // UnconnectedState makes Qt accept a descriptor that was never connected.
    ASSERT_TRUE(l_unbound.setSocketDescriptor(l_fd, QAbstractSocket::UnconnectedState));
    l_recorder.Clear();

    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.AddPortMapping(&l_unconnected, ListeningPort);
    l_forwarder.AddPortMapping(&l_unbound, ListeningPort);
    l_forwarder.AddPortMapping(nullptr, ListeningPort);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235",
            "   Own address is not an IPv4 address, not mapping.", "Adding mapping for port 2235",
            "   Own address could not be found, not mapping.", "Adding mapping for port 2235",
            "   Own address could not be found, not mapping.", "Adding mapping for port 2235",
            "   Own address could not be found, not mapping."}));
    EXPECT_EQ(Described(Mappings()), "");
}

// A non-gateway device answering discovery is skipped, and the gateway after it is still chosen
// and used.
TEST_F(PortForwarderGatewayTest, DevicesBeforeTheGatewayAreSkipped)
{
    // miniupnpc lists the latest answer first, and miniupnpd answers within a few tens of
    // milliseconds: the late media server comes first in the list.
    SsdpResponder l_mediaServer;
    QString l_error;
    ASSERT_TRUE(
        l_mediaServer.Start(m_lab.Namespace(GatewayLab::Host::Lan2), GatewayLab::Lan2Address,
            {{800, "urn:schemas-upnp-org:device:MediaServer:1",
                "http://192.168.77.12:49152/description.xml"}},
            l_error))
        << l_error.toStdString();

    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    // The media server, listed first, is logged as skipped before the gateway is found.
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Initializing UPnP", "   Device list found",
            "   http://192.168.77.12:49152/description.xml, "
            "urn:schemas-upnp-org:device:MediaServer:1 skipping",
            "   http://192.168.77.1:5555/rootDesc.xml, InternetGatewayDevice, found",
            "   Device XML found."}));

    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_recorder.Clear();
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.WaitUntilIdle();
    // Only the success line is checked here; the mapping itself is checked through the gateway's
    // table.
    EXPECT_TRUE(l_recorder.Texts(Category).contains(QStringLiteral("   Port successfully mapped.")))
        << Joined(l_recorder.Texts(Category));
    EXPECT_EQ(Described(Mappings()), ClientMapping);
}

// A gateway whose description cannot be fetched leaves UPnP uninitialized, so later mappings
// abort.
TEST_F(PortForwarderGatewayTest, ErrorPageIsNoDeviceDescription)
{
    // A second gateway device whose description address answers 404; it answers last, so it
    // is chosen.
    SsdpResponder l_brokenGateway;
    QString l_error;
    ASSERT_TRUE(
        l_brokenGateway.Start(m_lab.Namespace(GatewayLab::Host::Lan2), GatewayLab::Lan2Address,
            {{800, "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                "http://192.168.77.1:5555/missing.xml"}},
            l_error))
        << l_error.toStdString();

    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Initializing UPnP", "   Device list found",
            "   http://192.168.77.1:5555/missing.xml, InternetGatewayDevice, found",
            "   Device XML not found."}));

    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_recorder.Clear();
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235",
            "   UPnP appears to not have been initialized, aborting."}));
    // The real gateway was never used, so its table stays empty.
    EXPECT_EQ(Described(Mappings()), "");
}

// When removing a conflicting mapping is refused, the failure is logged and the other host keeps
// its mapping.
TEST_F(PortForwarderSecureGatewayTest, ConflictThatCannotBeRemovedIsReported)
{
    MapFromSecondHost(ListeningPort);
    if (HasFatalFailure())
        return;
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_recorder.Clear();

    // A secure gateway lets no host delete another host's mapping (606), so the retry
    // conflicts again; a second conflict is not logged.
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Adding mapping for port 2235", "   Found own address to be 192.168.77.11",
            "   Port already mapped, attempting to remove existing mapping before retrying.",
            "Removing mapping for port 2235",
            "   Port mapping removal failed, miniupnp error: 606"}));
    const std::vector<GatewayLab::Mapping> l_mappings = Mappings();
    // The second LAN host's mapping survives both the removal attempt and the retry.
    ASSERT_EQ(l_mappings.size(), 1u);
    EXPECT_EQ(l_mappings.at(0).m_client, QLatin1String(GatewayLab::Lan2Address));
}

// Discovery with no answer logs the error once; the second Init adds no lines, and the mapping
// calls abort as if Init never ran.
TEST_F(PortForwarderNoGatewayTest, NothingAnswersDiscovery)
{
    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    EXPECT_EQ(l_forwarder.Init(), &l_forwarder);
    l_forwarder.WaitUntilIdle();
    EXPECT_EQ(l_forwarder.Init(), &l_forwarder);
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.RemovePortMapping(ListeningPort);
    l_forwarder.WaitUntilIdle();

    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Initializing UPnP",
            "   No device list found during discovery. miniupnp error code: 0",
            "Adding mapping for port 2235",
            "   UPnP appears to not have been initialized, aborting.",
            "Removing mapping for port 2235",
            "   UPnP appears to not have been initialized, aborting."}));
}

// Init and AddPortMapping return while discovery is still running, and destroying the forwarder
// does not wait for it.
TEST_F(PortForwarderNoGatewayTest, DiscoveryRunsBesideTheCallerAndIsLeftBehindOnDestruction)
{
    LogRecorder l_recorder;
    QElapsedTimer l_clock;
    l_clock.start();
    {
        PortForwarder l_forwarder;
        EXPECT_EQ(l_forwarder.Init(), &l_forwarder);
        l_forwarder.AddPortMapping(nullptr, ListeningPort);
        // Discovery listens two seconds for answers; the calls above did not wait for it.
        EXPECT_TRUE(l_forwarder.IsBusy());
        // WaitFor polls until the first category line is logged, which shows that discovery has
        // begun.
        ASSERT_TRUE(WaitFor([&l_recorder] { return !l_recorder.Lines(Category).isEmpty(); }));
        EXPECT_EQ(l_recorder.Texts(Category), QStringList {QStringLiteral("Initializing UPnP")});
    }
    // The destructor did not wait for the discovery, which lasts at least two seconds.
    EXPECT_LT(l_clock.elapsed(), 2000);

    // The discovery ends on its own later and says nothing to a forwarder that is gone.
    QElapsedTimer l_after;
    l_after.start();
    // Events are processed for three seconds so any message from the finished discovery would be
    // delivered; the log must still hold only the first line.
    while (l_after.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(l_recorder.Texts(Category), QStringList {QStringLiteral("Initializing UPnP")});
}

// With no gateway among the answers, the first device in the list is chosen; its description is
// not served, so mapping aborts.
TEST_F(PortForwarderNoGatewayTest, FallsBackToTheFirstDeviceFound)
{
    // No answer names a gateway device; the later answer is first in miniupnpc's list. Nothing
    // serves the description addresses.
    SsdpResponder l_devices;
    QString l_error;
    ASSERT_TRUE(l_devices.Start(m_lab.Namespace(GatewayLab::Host::Lan2), GatewayLab::Lan2Address,
        {{200, "urn:schemas-upnp-org:device:MediaServer:1", "http://192.168.77.12:49152/media.xml"},
            {600, "urn:schemas-upnp-org:service:WANIPConnection:1",
                "http://192.168.77.12:49153/gateway.xml"}},
        l_error))
        << l_error.toStdString();

    LogRecorder l_recorder;
    PortForwarder l_forwarder;
    l_forwarder.Init();
    l_forwarder.WaitUntilIdle();
    LoopConnection l_connection;
    ASSERT_TRUE(l_connection.Open(QHostAddress(QLatin1String(GatewayLab::Lan1Address))));
    l_forwarder.AddPortMapping(&l_connection.Socket(), ListeningPort);
    l_forwarder.WaitUntilIdle();

    // The WANIPConnection service answered later, so it is listed first, skipped, and then picked
    // as the default.
    EXPECT_EQ(Joined(l_recorder.Texts(Category)),
        Joined({"Initializing UPnP", "   Device list found",
            "   http://192.168.77.12:49153/gateway.xml, "
            "urn:schemas-upnp-org:service:WANIPConnection:1 skipping",
            "   http://192.168.77.12:49152/media.xml, "
            "urn:schemas-upnp-org:device:MediaServer:1 skipping",
            "   Defaulting to first device found, urn:schemas-upnp-org:service:WANIPConnection:1",
            "   Device XML not found.", "Adding mapping for port 2235",
            "   UPnP appears to not have been initialized, aborting."}));
}

} // namespace
