#include "portmap/PortForwarder.h"

#include "stream/Log.h"

#include <QString>
#include <QTcpSocket>

#include <miniwget.h>
#include <upnpcommands.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

PortForwarder* portForwarder = nullptr;

namespace {

const QString Category = QStringLiteral("Port Forwarding");

// The gateway's answer when the port is already mapped to another client.
constexpr int ConflictInMappingEntry = 718;

constexpr int DiscoveryDelayMs = 2000;
constexpr int DiscoverIPv4 = 0;
// The multicast TTL miniupnpc recommends.
constexpr unsigned char DiscoveryTtl = 2;

QString Text(const char* ip_text)
{
    return QString::fromUtf8(ip_text ? ip_text : "");
}

} // namespace

PortForwarder::PortForwarder()
    : m_initialised(false)
{
    std::memset(&m_urls, 0, sizeof(m_urls));
    std::memset(&m_data, 0, sizeof(m_data));
    portForwarder = this;
}

PortForwarder::~PortForwarder()
{
    FreeUPNPUrls(&m_urls);
    if (portForwarder == this)
        portForwarder = nullptr;
}

PortForwarder* PortForwarder::Init()
{
    if (m_initialised)
        return this;

    Log(Category, 1, QStringLiteral("Initializing UPnP"));
    FreeUPNPUrls(&m_urls);
    std::memset(&m_urls, 0, sizeof(m_urls));
    std::memset(&m_data, 0, sizeof(m_data));

    int l_error = UPNPDISCOVER_SUCCESS;
    UPNPDev* lp_devices = upnpDiscover(DiscoveryDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
        DiscoverIPv4, DiscoveryTtl, &l_error);
    if (!lp_devices) {
        Log(Category, 2,
            QStringLiteral("No device list found during discovery. miniupnp error code: %1")
                .arg(l_error));
        m_initialised = true;
        return this;
    }

    Log(Category, 2, QStringLiteral("Device list found"));
    UPNPDev* lp_chosen = nullptr;
    for (UPNPDev* lp_device = lp_devices; lp_device; lp_device = lp_device->pNext) {
        if (lp_device->st && std::strstr(lp_device->st, "InternetGatewayDevice")) {
            lp_chosen = lp_device;
            Log(Category, 2,
                QStringLiteral("%1, InternetGatewayDevice, found").arg(Text(lp_device->descURL)));
            break;
        }
        Log(Category, 2,
            QStringLiteral("%1, %2 skipping").arg(Text(lp_device->descURL), Text(lp_device->st)));
    }
    if (!lp_chosen) {
        lp_chosen = lp_devices;
        Log(Category, 2,
            QStringLiteral("Defaulting to first device found, %1").arg(Text(lp_chosen->st)));
    }

    int l_size = 0;
    int l_status = 0;
    char* lp_description
        = static_cast<char*>(miniwget(lp_chosen->descURL, &l_size, lp_chosen->scope_id, &l_status));
    // An error page is no description: parsed, it would give a control address that leads nowhere.
    if (lp_description && l_status == 200) {
        parserootdesc(lp_description, l_size, &m_data);
        std::free(lp_description);
        GetUPNPUrls(&m_urls, &m_data, lp_chosen->descURL, lp_chosen->scope_id);
        Log(Category, 2, QStringLiteral("Device XML found."));
    } else {
        std::free(lp_description);
        Log(Category, 2, QStringLiteral("Device XML not found."));
    }

    freeUPNPDevlist(lp_devices);
    m_initialised = true;
    return this;
}

void PortForwarder::AddPortMapping(QTcpSocket* ip_socket, int i_port)
{
    Log(Category, 1, QStringLiteral("Adding mapping for port %1").arg(i_port));
    if (!HasControlAddress()) {
        Log(Category, 2, QStringLiteral("UPnP appears to not have been initialized, aborting."));
        return;
    }

    QByteArray l_address;
    if (!FindOwnAddress(ip_socket, l_address))
        return;
    Log(Category, 2,
        QStringLiteral("Found own address to be %1").arg(QString::fromLatin1(l_address)));

    const QByteArray l_port = QByteArray::number(i_port);
    const int l_result = RequestMapping(l_port, l_address);
    if (l_result == UPNPCOMMAND_SUCCESS) {
        Log(Category, 2, QStringLiteral("Port successfully mapped."));
    } else if (l_result == ConflictInMappingEntry) {
        Log(Category, 2,
            QStringLiteral(
                "Port already mapped, attempting to remove existing mapping before retrying."));
        RemovePortMapping(i_port);
        const int l_second = RequestMapping(l_port, l_address);
        // A second conflict is deliberately not logged.
        if (l_second == UPNPCOMMAND_SUCCESS)
            Log(Category, 2, QStringLiteral("Second mapping attempt successful."));
        else if (l_second != ConflictInMappingEntry)
            Log(Category, 2,
                QStringLiteral("Second mapping attempt failed, miniupnp error: %1").arg(l_second));
    } else {
        Log(Category, 2, QStringLiteral("Port mapping failure, miniupnp error: %1").arg(l_result));
    }
}

void PortForwarder::RemovePortMapping(int i_port)
{
    Log(Category, 1, QStringLiteral("Removing mapping for port %1").arg(i_port));
    if (!HasControlAddress()) {
        Log(Category, 2, QStringLiteral("UPnP appears to not have been initialized, aborting."));
        return;
    }

    const QByteArray l_port = QByteArray::number(i_port);
    const int l_result = UPNP_DeletePortMapping(
        m_urls.controlURL, m_data.first.servicetype, l_port.constData(), "TCP", nullptr);
    if (l_result == UPNPCOMMAND_SUCCESS)
        Log(Category, 2, QStringLiteral("Port mapping successfully removed."));
    else
        Log(Category, 2,
            QStringLiteral("Port mapping removal failed, miniupnp error: %1").arg(l_result));
}

bool PortForwarder::HasControlAddress() const
{
    return m_urls.controlURL && m_urls.controlURL[0] != '\0';
}

bool PortForwarder::FindOwnAddress(QTcpSocket* ip_socket, QByteArray& o_address) const
{
    const qintptr l_descriptor = ip_socket ? ip_socket->socketDescriptor() : -1;
    sockaddr_storage l_name;
    socklen_t l_length = sizeof(l_name);
    std::memset(&l_name, 0, sizeof(l_name));
    if (l_descriptor == -1
        || getsockname(
               static_cast<int>(l_descriptor), reinterpret_cast<sockaddr*>(&l_name), &l_length)
            != 0) {
        Log(Category, 2, QStringLiteral("Own address could not be found, not mapping."));
        return false;
    }

    in_addr l_address;
    if (l_name.ss_family == AF_INET) {
        sockaddr_in l_ipv4;
        std::memcpy(&l_ipv4, &l_name, sizeof(l_ipv4));
        l_address = l_ipv4.sin_addr;
    } else if (l_name.ss_family == AF_INET6) {
        sockaddr_in6 l_ipv6;
        std::memcpy(&l_ipv6, &l_name, sizeof(l_ipv6));
        // A dual-stack socket reaching an IPv4 peer carries the IPv4 address in its last bytes.
        if (!IN6_IS_ADDR_V4MAPPED(&l_ipv6.sin6_addr)) {
            Log(Category, 2, QStringLiteral("Own address is not an IPv4 address, not mapping."));
            return false;
        }
        std::memcpy(&l_address, &l_ipv6.sin6_addr.s6_addr[12], sizeof(l_address));
    } else {
        Log(Category, 2, QStringLiteral("Own address is not an IPv4 address, not mapping."));
        return false;
    }
    // A socket that was never bound reports the wildcard address.
    if (l_address.s_addr == htonl(INADDR_ANY)) {
        Log(Category, 2, QStringLiteral("Own address could not be found, not mapping."));
        return false;
    }

    o_address = QByteArray(inet_ntoa(l_address));
    return true;
}

int PortForwarder::RequestMapping(const QByteArray& i_port, const QByteArray& i_address) const
{
    // Lease "0" asks for a mapping without expiry.
    return UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, i_port.constData(),
        i_port.constData(), i_address.constData(), "VarnholdQT", "TCP", nullptr, "0");
}
