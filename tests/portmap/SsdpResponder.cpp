/*
 * Runs a fake UPnP discovery device on a worker thread that calls EnterNamespace, binds UDP port
 * 1900 and joins the SSDP multicast group through the given interface. Start hands the thread the
 * replies, sorted by delay, and blocks until the thread reports an error text or an empty string
 * for success. Serve polls the socket together with a stop pipe, counting each M-SEARCH and
 * answering its sender with the replies in turn. Stop wakes the thread through the pipe, joins it
 * and closes every descriptor.
 */
#include "portmap/SsdpResponder.h"

#include "portmap/GatewayLab.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

SsdpResponder::~SsdpResponder()
{
    Stop();
}

bool SsdpResponder::Start(const QString& i_namespace, const QByteArray& i_interfaceAddress,
    const std::vector<Reply>& i_replies, QString& o_error)
{
    // Serve measures each wait from the moment the search arrived, so the replies must be in delay
    // order. For example, delays 300 and 100 become 100 then 300, which means waiting about 100 ms
    // and then about 200 ms more. stable_sort keeps equal delays in the given order.
    m_replies = i_replies;
    std::stable_sort(m_replies.begin(), m_replies.end(),
        [](const Reply& i_a, const Reply& i_b) { return i_a.m_delayMs < i_b.m_delayMs; });
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        o_error = QStringLiteral("pipe failed");
        return false;
    }

    // The socket must be made on the thread that sits in the namespace.
    std::promise<QString> l_ready;
    std::future<QString> l_readyResult = l_ready.get_future();
    // l_ready is captured by reference. Start stays in get() until set_value has run, and the
    // thread never touches l_ready after setting it.
    m_thread = std::thread([this, i_namespace, i_interfaceAddress, &l_ready]() {
        QString l_error;
        if (!EnterNamespace(i_namespace, l_error)) {
            l_ready.set_value(l_error);
            return;
        }
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int l_yes = 1;
        sockaddr_in l_address;
        std::memset(&l_address, 0, sizeof(l_address));
        l_address.sin_family = AF_INET;
        l_address.sin_port = htons(1900);
        l_address.sin_addr.s_addr = htonl(INADDR_ANY);
        ip_mreq l_group;
        inet_pton(AF_INET, "239.255.255.250", &l_group.imr_multiaddr);
        inet_pton(AF_INET, i_interfaceAddress.constData(), &l_group.imr_interface);
        if (m_socket < 0
            || setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &l_yes, sizeof(l_yes)) != 0
            || bind(m_socket, reinterpret_cast<const sockaddr*>(&l_address), sizeof(l_address)) != 0
            || setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &l_group, sizeof(l_group))
                != 0) {
            l_ready.set_value(QStringLiteral("cannot listen for discovery: ")
                + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        l_ready.set_value(QString());
        Serve();
    });
    // On failure the thread has already returned, so Stop only joins it and closes the pipe and
    // any socket.
    o_error = l_readyResult.get();
    if (!o_error.isEmpty()) {
        Stop();
        return false;
    }
    return true;
}

void SsdpResponder::Stop()
{
    // The byte is never read, so the pipe stays readable. The serving poll and every later
    // WaitForStop then return at once.
    if (m_stopPipe[1] >= 0) {
        const char l_byte = 0;
        while (write(m_stopPipe[1], &l_byte, 1) < 0 && errno == EINTR) { }
    }
    if (m_thread.joinable())
        m_thread.join();
    // Closing only after the join keeps the thread from polling a closed descriptor. The reset to
    // -1 makes a repeated Stop, such as the destructor's, skip the write and the closes.
    for (int* lp_fd : {&m_socket, &m_stopPipe[0], &m_stopPipe[1]}) {
        if (*lp_fd >= 0)
            close(*lp_fd);
        *lp_fd = -1;
    }
}

bool SsdpResponder::WaitForStop(int i_timeoutMs) const
{
    pollfd l_poll {m_stopPipe[0], POLLIN, 0};
    // If earlier sends ran late, the remaining delay can be negative. It becomes a zero timeout,
    // so the poll only checks the pipe.
    return poll(&l_poll, 1, std::max(i_timeoutMs, 0)) != 0;
}

void SsdpResponder::Serve()
{
    for (;;) {
        pollfd l_polls[2] = {{m_stopPipe[0], POLLIN, 0}, {m_socket, POLLIN, 0}};
        if (poll(l_polls, 2, -1) < 0 && errno != EINTR)
            return;
        if (l_polls[0].revents)
            return;
        if (!(l_polls[1].revents & POLLIN))
            continue;

        char l_datagram[2048];
        sockaddr_in l_sender;
        socklen_t l_senderLength = sizeof(l_sender);
        const ssize_t l_size = recvfrom(m_socket, l_datagram, sizeof(l_datagram), 0,
            reinterpret_cast<sockaddr*>(&l_sender), &l_senderLength);
        // Only datagrams starting with M-SEARCH are counted and answered; anything else is
        // ignored.
        if (l_size < 8 || std::memcmp(l_datagram, "M-SEARCH", 8) != 0)
            continue;
        ++m_searches;

        QElapsedTimer l_clock;
        l_clock.start();
        // l_number restarts at zero for each search, so within one search every reply gets a
        // different USN.
        int l_number = 0;
        for (const Reply& l_reply : m_replies) {
            if (WaitForStop(l_reply.m_delayMs - static_cast<int>(l_clock.elapsed())))
                return;
            const QByteArray l_answer = QByteArray("HTTP/1.1 200 OK\r\n"
                                                   "CACHE-CONTROL: max-age=120\r\n"
                                                   "EXT:\r\n"
                                                   "LOCATION: ")
                + l_reply.m_location + "\r\nSERVER: Linux UPnP/1.1 LabDevice/1.0\r\nST: "
                + l_reply.m_searchTarget + "\r\nUSN: uuid:5c0ffee0-0000-4000-8000-00000000000"
                + QByteArray::number(l_number++) + "::" + l_reply.m_searchTarget + "\r\n\r\n";
            sendto(m_socket, l_answer.constData(), static_cast<size_t>(l_answer.size()), 0,
                reinterpret_cast<const sockaddr*>(&l_sender), l_senderLength);
        }
    }
}
