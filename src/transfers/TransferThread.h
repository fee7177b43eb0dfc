#pragma once

#include <atomic>

#include <QThread>

class QFile;
class QTcpSocket;

// What the download and upload threads share: the socket and file they use while they run, the
// time they wait for the other side, and the exit flag the event-loop thread may set.
class TransferThread : public QThread
{
    Q_OBJECT

public:
    TransferThread(QTcpSocket* ip_socket, QFile* ip_file, int i_timeoutMs);

    // Asks the thread to stop at the start of its next block.
    void SignalExit();

protected:
    bool IsExitSignalled();
    // Hands the socket back to the thread this object belongs to, where it is closed and deleted.
    void ReturnSocket();

    QTcpSocket* mp_socket;
    QFile* mp_file;
    const int m_timeoutMs;

private:
    // Set by the owner's thread, read by the transfer's; an atomic flag is visible to both
    // without a lock, and to the thread sanitizer as well.
    std::atomic<bool> m_exit {false};
};
