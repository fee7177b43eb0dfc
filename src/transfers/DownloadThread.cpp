/*
 * Runs one download on its own thread. run() reads the socket block by block into the file until
 * the expected size is reached, hands the socket back, then signals success or failure. A read
 * that finds no bytes waits through WaitForData, which polls in short slices so that an exit
 * request, a long silence or a closed or broken connection ends the transfer.
 */
#include "transfers/DownloadThread.h"

#include "transfers/TransferQueueManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>

namespace {

// The longest single wait, so SignalExit from the event-loop thread takes effect soon.
constexpr int kWaitSliceMs = 100;

} // namespace

DownloadThread::DownloadThread(
    QTcpSocket* ip_socket, QFile* ip_file, long long i_size, long long i_offset, int i_timeoutMs)
    : TransferThread(ip_socket, ip_file, i_timeoutMs)
    , m_size(i_size)
    , m_position(i_offset)
{ }

void DownloadThread::run()
{
    const bool l_succeeded = PerformDownload();
    // The socket is handed back before either signal, on success and failure alike.
    ReturnSocket();
    if (l_succeeded) {
        emit DownloadComplete();
    } else {
        emit DownloadError();
    }
}

bool DownloadThread::PerformDownload()
{
    QElapsedTimer l_start;
    l_start.start();
    long long l_received = 0;
    char l_block[TransferQueueManager::BlockSize];
    for (;;) {
        if (IsExitSignalled()) {
            return false;
        }
        // The last block is shortened to what remains. A position already past the size fails, and
        // a position equal to it gives a zero-length block that completes at once.
        const long long l_length
            = std::min<long long>(TransferQueueManager::BlockSize, m_size - m_position);
        if (l_length < 0) {
            return false;
        }
        long long l_filled = 0;
        while (l_filled < l_length) {
            // A wait happens only when nothing is buffered, so data already received is read
            // without delay.
            if (mp_socket->bytesAvailable() <= 0 && !WaitForData()) {
                return false;
            }
            const qint64 l_read = mp_socket->read(l_block + l_filled, l_length - l_filled);
            if (l_read < 0) {
                return false;
            }
            l_filled += l_read;
        }
        m_position += l_length;
        l_received += l_length;
        // A block is written only after it has been read in full, so every write is one whole
        // block or the shorter tail.
        if (mp_file->write(l_block, l_length) != l_length) {
            return false;
        }
        if (m_position == m_size) {
            // No progress signal follows the final block; run() reports completion instead.
            mp_socket->close();
            return true;
        }
        const qint64 l_elapsed = l_start.elapsed();
        // The rate averages only the bytes received in this attempt, not the resumed offset:
        // 500000 bytes in 2000 ms gives 250000.
        const int l_bytesPerSecond
            = l_elapsed > 0 ? static_cast<int>(l_received * 1000 / l_elapsed) : 0;
        emit DownloadProgress(m_position, l_bytesPerSecond);
    }
}

bool DownloadThread::WaitForData()
{
    QElapsedTimer l_silence;
    l_silence.start();
    for (;;) {
        if (IsExitSignalled()) {
            return false;
        }
        const qint64 l_left = m_timeoutMs - l_silence.elapsed();
        if (l_left <= 0) {
            return false;
        }
        if (mp_socket->waitForReadyRead(static_cast<int>(std::min<qint64>(kWaitSliceMs, l_left)))) {
            return true;
        }
        // A closed or broken connection brings nothing more.
        if (mp_socket->state() != QAbstractSocket::ConnectedState
            || mp_socket->error() != QAbstractSocket::SocketTimeoutError) {
            // Bytes that arrived with the close can still be read; with none left, the wait fails.
            return mp_socket->bytesAvailable() > 0;
        }
    }
}
