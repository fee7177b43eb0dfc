/*
 * Routes the three signals through a non-blocking pipe: the handler writes one byte, and a socket
 * notifier on the read end calls OnSignalByte in the event loop, which drains the pipe, records
 * the request and emits ShutdownRequested. The destructor restores default handlers before closing
 * the pipe, so no handler is left writing to a closed end.
 */
#include "ui/ShutdownSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnPosixSignal(int)
{
    char l_byte = 1;
    // Only async-signal-safe work here; a full pipe just means a shutdown is already pending.
    ssize_t l_written = ::write(g_pipe[1], &l_byte, 1);
    (void)l_written;
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject* ip_parent)
    : QObject(ip_parent)
{
    // O_NONBLOCK keeps both the handler's write and the drain loop from blocking; if the pipe
    // cannot be made, no handlers are installed.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    mp_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(mp_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::OnSignalByte);
    struct sigaction l_action = {};
    l_action.sa_handler = OnPosixSignal;
    sigemptyset(&l_action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume instead of failing.
    l_action.sa_flags = SA_RESTART;
    for (int l_signal : kSignals) {
        ::sigaction(l_signal, &l_action, nullptr);
    }
}

ShutdownSignals::~ShutdownSignals()
{
    for (int l_signal : kSignals) {
        ::signal(l_signal, SIG_DFL);
    }
    delete mp_notifier;
    for (int& l_end : g_pipe) {
        if (l_end >= 0) {
            ::close(l_end);
            l_end = -1;
        }
    }
}

void ShutdownSignals::OnSignalByte()
{
    char l_bytes[16];
    // Reads until the pipe is empty, so several signals before one notification give a single
    // ShutdownRequested.
    while (::read(g_pipe[0], l_bytes, sizeof l_bytes) > 0) { }
    m_requested = true;
    emit ShutdownRequested();
}
