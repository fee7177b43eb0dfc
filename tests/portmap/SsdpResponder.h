#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// Another UPnP device on a lab LAN host: it counts the discovery searches it hears and answers
// each with the given replies, each sent its delay after the search arrived. It runs on a thread
// of its own that lives in the host's network namespace.
class SsdpResponder
{
public:
    struct Reply
    {
        int m_delayMs;
        QByteArray m_searchTarget;
        QByteArray m_location;
    };

    SsdpResponder() = default;
    ~SsdpResponder();

    SsdpResponder(const SsdpResponder&) = delete;
    SsdpResponder& operator=(const SsdpResponder&) = delete;

    // Listens on the discovery group through the interface with address i_interfaceAddress.
    bool Start(const QString& i_namespace, const QByteArray& i_interfaceAddress,
        const std::vector<Reply>& i_replies, QString& o_error);
    void Stop();

    int SearchesHeard() const { return m_searches.load(); }

private:
    void Serve();
    bool WaitForStop(int i_timeoutMs) const;

    std::vector<Reply> m_replies;
    std::thread m_thread;
    int m_socket = -1;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<int> m_searches {0};
};
