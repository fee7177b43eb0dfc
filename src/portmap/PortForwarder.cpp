/*
 * Queues UPnP gateway work (discovery, adding a mapping, removing one) from the caller's thread
 * onto a single worker thread that runs the steps one at a time in posting order. Post appends a
 * step to a shared deque and starts the thread on first use; Run pops steps under the mutex and
 * sets m_running while one executes, then notifies m_idle. Map and Unmap act only after a Discover
 * has filled in a control address. The destructor sets m_stopping, drops queued steps, and joins
 * an idle worker or detaches a busy one, whose own shared_ptr keeps the Worker alive until its
 * step returns.
 */
#include "portmap/PortForwarder.h"

#include "stream/Log.h"

#include <QCoreApplication>
#include <QString>
#include <QTcpSocket>
#include <QThread>

#include <miniupnpc.h>
#include <miniwget.h>
#include <upnpcommands.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Points at the most recently constructed forwarder; the destructor clears it only if it still
// points at the object being destroyed.
PortForwarder* portForwarder = nullptr;

namespace {

const QString Category = QStringLiteral("Port Forwarding");

// The gateway's answer when the port is already mapped to another client.
constexpr int ConflictInMappingEntry = 718;

// How long, in milliseconds, upnpDiscover listens for replies, so the discovery step blocks the
// worker for about this long.
constexpr int DiscoveryDelayMs = 2000;
// Passed as upnpDiscover's IPv6 flag; zero keeps discovery to IPv4, matching OwnAddress, which
// only maps IPv4 addresses.
constexpr int DiscoverIPv4 = 0;
// The multicast TTL miniupnpc recommends.
constexpr unsigned char DiscoveryTtl = 2;

// miniupnpc fields such as st and descURL may be null; an empty string is used instead so the log
// arguments never read a null pointer.
QString Text(const char* ip_text)
{
    return QString::fromUtf8(ip_text ? ip_text : "");
}

// The local address of a socket, taken on the caller's thread while the socket surely exists.
struct SocketName
{
    // False when there was no socket, no descriptor, or getsockname failed; OwnAddress then
    // refuses to map.
    bool m_known = false;
    // Large enough for any address family; NameOf zeroes it before getsockname fills it.
    sockaddr_storage m_address;
};

// Captures the local address at once, because the step that uses it runs later on the worker
// thread, when the QTcpSocket may already be closed or deleted.
SocketName NameOf(QTcpSocket* ip_socket)
{
    SocketName l_name;
    std::memset(&l_name.m_address, 0, sizeof(l_name.m_address));
    // -1 stands for no usable socket and skips getsockname through short-circuit evaluation.
    const qintptr l_descriptor = ip_socket ? ip_socket->socketDescriptor() : -1;
    // getsockname takes the buffer size in and writes back the length of the address it stored.
    socklen_t l_length = sizeof(l_name.m_address);
    l_name.m_known = l_descriptor != -1
        && getsockname(static_cast<int>(l_descriptor),
               reinterpret_cast<sockaddr*>(&l_name.m_address), &l_length)
            == 0;
    return l_name;
}

} // namespace

// Everything the worker thread touches. The thread holds a reference of its own, so a forwarder
// destroyed during a long discovery leaves it valid until that discovery returns.
struct PortForwarder::Worker
{
    using Step = std::function<void(Worker&)>;

    // Releases the URL strings that GetUPNPUrls allocated during the last discovery, on whichever
    // thread drops the last reference to the Worker.
    ~Worker() { FreeUPNPUrls(&m_urls); }

    // The worker thread's loop. It takes one step at a time, so steps never overlap and always run
    // in the order they were posted.
    void Run();
    // Logs unless the forwarder is gone; holding the lock keeps the application alive meanwhile.
    void Say(int i_level, const QString& i_text);

    void Discover();
    void Map(const SocketName& i_name, int i_port);
    void Unmap(int i_port);
    // True only after a discovery that parsed a device description. Discover zeroes m_urls first,
    // so a failed rediscovery leaves this false.
    bool HasControlAddress() const { return m_urls.controlURL && m_urls.controlURL[0] != '\0'; }
    bool OwnAddress(const SocketName& i_name, QByteArray& o_address);
    int RequestMapping(const QByteArray& i_port, const QByteArray& i_address) const;

    // Guards the step queue and both flags; the worker thread and every public call of the
    // forwarder lock it.
    std::mutex m_mutex;
    // Signalled when a step is queued or when stopping begins.
    std::condition_variable m_wake;
    // Signalled after each step finishes; WaitUntilIdle waits on it.
    std::condition_variable m_idle;
    std::deque<Step> m_steps;
    // True while a step runs outside the lock, so IsBusy and WaitUntilIdle still count a step that
    // has been popped but has not finished.
    bool m_running = false;
    // Set only by the destructor. Run exits at its next wait, and Say logs nothing more.
    bool m_stopping = false;
    // Started by the first Post; the destructor either joins it or detaches it.
    std::thread m_thread;

    // The worker thread's alone once it has started.
    UPNPUrls m_urls {};
    // The parsed description of the chosen gateway; first.servicetype names the service that every
    // add and delete request is sent to.
    IGDdatas m_data {};
};

// Queues a step and wakes the worker. The thread is created under the same lock, so two concurrent
// first posts cannot both start one. The lambda holds its own copy of the shared pointer, which is
// what lets a detached thread outlive the forwarder.
void PortForwarder::Post(std::function<void(Worker&)> i_step)
{
    std::lock_guard<std::mutex> l_lock(mp_worker->m_mutex);
    mp_worker->m_steps.push_back(std::move(i_step));
    // Started on first use, so the thread shares the network namespace of the thread that asks.
    if (!mp_worker->m_thread.joinable()) {
        std::shared_ptr<Worker> lp_worker = mp_worker;
        mp_worker->m_thread = std::thread([lp_worker] { lp_worker->Run(); });
    }
    mp_worker->m_wake.notify_one();
}

void PortForwarder::Worker::Run()
{
    for (;;) {
        Step l_step;
        {
            std::unique_lock<std::mutex> l_lock(m_mutex);
            // The predicate covers spurious wakeups and a notify that came before this wait.
            // Stopping is checked before the queue, so no step starts once the destructor has run.
            m_wake.wait(l_lock, [this] { return m_stopping || !m_steps.empty(); });
            if (m_stopping)
                return;
            // The step is moved out before unlocking, so other threads can queue more steps while
            // it runs.
            l_step = std::move(m_steps.front());
            m_steps.pop_front();
            m_running = true;
        }
        // Runs without the lock, because miniupnpc calls block for seconds and Say takes the lock
        // itself.
        l_step(*this);
        {
            std::lock_guard<std::mutex> l_lock(m_mutex);
            m_running = false;
        }
        // Waiters recheck both m_running and the queue, so a step queued in the meantime keeps
        // WaitUntilIdle waiting.
        m_idle.notify_all();
    }
}

// The lock makes each log line either come before the destructor sets m_stopping or not happen at
// all.
void PortForwarder::Worker::Say(int i_level, const QString& i_text)
{
    std::lock_guard<std::mutex> l_lock(m_mutex);
    if (!m_stopping)
        Log(Category, i_level, i_text);
}

// Finds a gateway and fills m_urls and m_data from its description. Any earlier result is freed
// and zeroed first, so after a failed attempt Map and Unmap find no control address and stop
// instead of using a stale one.
void PortForwarder::Worker::Discover()
{
    Say(1, QStringLiteral("Initializing UPnP"));
    FreeUPNPUrls(&m_urls);
    std::memset(&m_urls, 0, sizeof(m_urls));
    std::memset(&m_data, 0, sizeof(m_data));

    int l_error = UPNPDISCOVER_SUCCESS;
    // A null result means no device answered, and l_error then holds miniupnpc's reason.
    UPNPDev* lp_devices = upnpDiscover(DiscoveryDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY,
        DiscoverIPv4, DiscoveryTtl, &l_error);
    if (!lp_devices) {
        Say(2,
            QStringLiteral("No device list found during discovery. miniupnp error code: %1")
                .arg(l_error));
        return;
    }

    Say(2, QStringLiteral("Device list found"));
    UPNPDev* lp_chosen = nullptr;
    // Picks the first device whose search type contains InternetGatewayDevice; each device checked
    // before it is logged as skipped.
    for (UPNPDev* lp_device = lp_devices; lp_device; lp_device = lp_device->pNext) {
        if (lp_device->st && std::strstr(lp_device->st, "InternetGatewayDevice")) {
            lp_chosen = lp_device;
            Say(2,
                QStringLiteral("%1, InternetGatewayDevice, found").arg(Text(lp_device->descURL)));
            break;
        }
        Say(2,
            QStringLiteral("%1, %2 skipping").arg(Text(lp_device->descURL), Text(lp_device->st)));
    }
    // With no such device, the first device found is tried anyway; the list is non-null here, so
    // lp_chosen is too.
    if (!lp_chosen) {
        lp_chosen = lp_devices;
        Say(2, QStringLiteral("Defaulting to first device found, %1").arg(Text(lp_chosen->st)));
    }

    int l_size = 0;
    int l_status = 0;
    // Fetches the chosen device's description XML; l_status receives the HTTP status and l_size
    // the byte count.
    char* lp_description
        = static_cast<char*>(miniwget(lp_chosen->descURL, &l_size, lp_chosen->scope_id, &l_status));
    // An error page is no description: parsed, it would give a control address that leads nowhere.
    if (lp_description && l_status == 200) {
        parserootdesc(lp_description, l_size, &m_data);
        std::free(lp_description);
        GetUPNPUrls(&m_urls, &m_data, lp_chosen->descURL, lp_chosen->scope_id);
        Say(2, QStringLiteral("Device XML found."));
    } else {
        // miniwget's buffer is freed on both paths, and std::free of a null pointer does nothing.
        std::free(lp_description);
        Say(2, QStringLiteral("Device XML not found."));
    }

    // Freed last, because lp_chosen's descURL and scope_id are read above until GetUPNPUrls has
    // used them.
    freeUPNPDevlist(lp_devices);
}

// Maps external TCP port i_port to the same port on this host. On gateway error 718 it removes the
// existing mapping and retries once; for example, port 2234 held by another client is deleted and
// then requested again.
void PortForwarder::Worker::Map(const SocketName& i_name, int i_port)
{
    Say(1, QStringLiteral("Adding mapping for port %1").arg(i_port));
    if (!HasControlAddress()) {
        Say(2, QStringLiteral("UPnP appears to not have been initialized, aborting."));
        return;
    }

    QByteArray l_address;
    // OwnAddress logs its own reason when it fails.
    if (!OwnAddress(i_name, l_address))
        return;
    Say(2, QStringLiteral("Found own address to be %1").arg(QString::fromLatin1(l_address)));

    // miniupnpc takes ports as decimal strings, for example 2234 becomes "2234".
    const QByteArray l_port = QByteArray::number(i_port);
    const int l_result = RequestMapping(l_port, l_address);
    if (l_result == UPNPCOMMAND_SUCCESS) {
        Say(2, QStringLiteral("Port successfully mapped."));
    } else if (l_result == ConflictInMappingEntry) {
        Say(2,
            QStringLiteral(
                "Port already mapped, attempting to remove existing mapping before retrying."));
        // Unmap only logs its result, so the retry follows even when the removal failed.
        Unmap(i_port);
        const int l_second = RequestMapping(l_port, l_address);
        // A second conflict is deliberately not logged.
        if (l_second == UPNPCOMMAND_SUCCESS)
            Say(2, QStringLiteral("Second mapping attempt successful."));
        else if (l_second != ConflictInMappingEntry)
            Say(2,
                QStringLiteral("Second mapping attempt failed, miniupnp error: %1").arg(l_second));
    } else {
        Say(2, QStringLiteral("Port mapping failure, miniupnp error: %1").arg(l_result));
    }
}

// Deletes the TCP mapping for external port i_port on the gateway found by the last discovery.
void PortForwarder::Worker::Unmap(int i_port)
{
    Say(1, QStringLiteral("Removing mapping for port %1").arg(i_port));
    if (!HasControlAddress()) {
        Say(2, QStringLiteral("UPnP appears to not have been initialized, aborting."));
        return;
    }

    const QByteArray l_port = QByteArray::number(i_port);
    const int l_result = UPNP_DeletePortMapping(
        m_urls.controlURL, m_data.first.servicetype, l_port.constData(), "TCP", nullptr);
    if (l_result == UPNPCOMMAND_SUCCESS)
        Say(2, QStringLiteral("Port mapping successfully removed."));
    else
        Say(2, QStringLiteral("Port mapping removal failed, miniupnp error: %1").arg(l_result));
}

bool PortForwarder::Worker::OwnAddress(const SocketName& i_name, QByteArray& o_address)
{
    if (!i_name.m_known) {
        Say(2, QStringLiteral("Own address could not be found, not mapping."));
        return false;
    }

    in_addr l_address;
    if (i_name.m_address.ss_family == AF_INET) {
        sockaddr_in l_ipv4;
        // Copied out into the concrete type instead of cast, so the family-specific fields are
        // read from a properly typed object.
        std::memcpy(&l_ipv4, &i_name.m_address, sizeof(l_ipv4));
        l_address = l_ipv4.sin_addr;
    } else if (i_name.m_address.ss_family == AF_INET6) {
        sockaddr_in6 l_ipv6;
        std::memcpy(&l_ipv6, &i_name.m_address, sizeof(l_ipv6));
        // A dual-stack socket reaching an IPv4 peer carries the IPv4 address in its last bytes.
        if (!IN6_IS_ADDR_V4MAPPED(&l_ipv6.sin6_addr)) {
            Say(2, QStringLiteral("Own address is not an IPv4 address, not mapping."));
            return false;
        }
        // Bytes 12 to 15 of ::ffff:a.b.c.d hold a.b.c.d, already in network order like sin_addr.
        std::memcpy(&l_address, &l_ipv6.sin6_addr.s6_addr[12], sizeof(l_address));
    } else {
        Say(2, QStringLiteral("Own address is not an IPv4 address, not mapping."));
        return false;
    }
    // A socket that was never bound reports the wildcard address.
    if (l_address.s_addr == htonl(INADDR_ANY)) {
        Say(2, QStringLiteral("Own address could not be found, not mapping."));
        return false;
    }

    char l_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &l_address, l_text, sizeof(l_text));
    o_address = QByteArray(l_text);
    return true;
}

// Sends one add request with identical external and internal ports and returns miniupnpc's result
// code, which Map compares with success and with 718.
int PortForwarder::Worker::RequestMapping(
    const QByteArray& i_port, const QByteArray& i_address) const
{
    // Lease "0" asks for a mapping without expiry.
    return UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, i_port.constData(),
        i_port.constData(), i_address.constData(), "VarnholdQT", "TCP", nullptr, "0");
}

// Creates the shared Worker without starting its thread; the first Post starts it.
PortForwarder::PortForwarder()
    : mp_worker(std::make_shared<Worker>())
    , m_initialised(false)
{
    portForwarder = this;
}

// Stops the worker without waiting on the network. Queued steps are dropped, an idle thread is
// woken and joined, and a thread inside a step is detached; it ends after that step and holds its
// own reference to the Worker.
PortForwarder::~PortForwarder()
{
    bool l_running = false;
    {
        std::lock_guard<std::mutex> l_lock(mp_worker->m_mutex);
        mp_worker->m_stopping = true;
        mp_worker->m_steps.clear();
        // Read under the same lock that set m_stopping, so no new step can start after this point;
        // l_running reports whether one had already started.
        l_running = mp_worker->m_running;
    }
    mp_worker->m_wake.notify_all();
    if (mp_worker->m_thread.joinable()) {
        // A waiting worker ends at once; one inside miniupnpc may take seconds to return.
        if (l_running)
            mp_worker->m_thread.detach();
        else
            mp_worker->m_thread.join();
    }
    if (portForwarder == this)
        portForwarder = nullptr;
}

// Queues discovery only once. Later calls return at once even if that discovery failed, so this
// object never repeats a failed gateway search.
PortForwarder* PortForwarder::Init()
{
    if (m_initialised)
        return this;
    m_initialised = true;
    Post([](Worker& io_worker) { io_worker.Discover(); });
    return this;
}

void PortForwarder::AddPortMapping(QTcpSocket* ip_socket, int i_port)
{
    // Read now, on the calling thread, because ip_socket may be gone by the time the worker runs
    // the step.
    const SocketName l_name = NameOf(ip_socket);
    Post([l_name, i_port](Worker& io_worker) { io_worker.Map(l_name, i_port); });
}

void PortForwarder::RemovePortMapping(int i_port)
{
    Post([i_port](Worker& io_worker) { io_worker.Unmap(i_port); });
}

// Counts a popped step that is still running as well as the steps still queued.
bool PortForwarder::IsBusy() const
{
    std::lock_guard<std::mutex> l_lock(mp_worker->m_mutex);
    return mp_worker->m_running || !mp_worker->m_steps.empty();
}

// Waits until the queue is empty and the current step has ended. On the application's thread it
// then flushes queued meta-call events, so log lines posted from the worker are delivered before
// it returns; on other threads they wait for the event loop.
void PortForwarder::WaitUntilIdle()
{
    {
        std::unique_lock<std::mutex> l_lock(mp_worker->m_mutex);
        mp_worker->m_idle.wait(
            l_lock, [this] { return !mp_worker->m_running && mp_worker->m_steps.empty(); });
    }
    QCoreApplication* lp_application = QCoreApplication::instance();
    if (lp_application && lp_application->thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(lp_application, QEvent::MetaCall);
}
