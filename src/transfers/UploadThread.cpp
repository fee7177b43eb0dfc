/*
 * Runs one upload on its own thread. It sends the request token as four little-endian bytes, reads
 * the downloader's eight-byte little-endian start offset, then sends the file from that point in
 * blocks of BlockSize, paced to the limit it reads through the callback before each block. Every
 * wait is cut into SliceMs slices so the exit flag is noticed, and a timeout counts only time
 * without progress. At the end the socket goes back to the owner's thread and UploadComplete or
 * UploadError is emitted.
 */
#include "transfers/UploadThread.h"

#include "transfers/TransferQueueManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <utility>

UploadThread::UploadThread(
    QTcpSocket* ip_socket, QFile* ip_file, int i_token, int i_timeoutMs, SpeedLimit i_speedLimit)
    : TransferThread(ip_socket, ip_file, i_timeoutMs)
    , m_token(i_token)
    , m_speedLimit(std::move(i_speedLimit))
{ }

void UploadThread::run()
{
    const bool l_succeeded = PerformUpload();
    // This thread owns the socket while the upload runs, so it hands it back before emitting; by
    // the time the queued result reaches the manager, the socket lives in the manager's thread
    // again.
    ReturnSocket();
    if (l_succeeded) {
        emit UploadComplete();
    } else {
        emit UploadError();
    }
}

bool UploadThread::PerformUpload()
{
    char l_token[4];
    qToLittleEndian<quint32>(static_cast<quint32>(m_token), l_token);
    if (mp_socket->write(l_token, sizeof l_token) != sizeof l_token || !WriteOut()) {
        return false;
    }

    qint64 l_position = 0;
    if (!ReadOffset(l_position)) {
        return false;
    }
    const qint64 l_size = mp_file->size();
    // The offset must lie in [0, size); an offset equal to the size, with nothing left to send,
    // ends as a failure.
    if (l_position < 0 || l_position >= l_size || !mp_file->seek(l_position)) {
        return false;
    }

    QElapsedTimer l_measurement;
    l_measurement.start();
    int l_limit = m_speedLimit ? m_speedLimit() : 0;
    qint64 l_sent = 0;
    char l_block[TransferQueueManager::BlockSize];
    for (;;) {
        if (IsExitSignalled()) {
            return false;
        }
        // A changed limit restarts the measurement, so bytes sent under the old limit do not cause
        // a long pause under the new one.
        const int l_currentLimit = m_speedLimit ? m_speedLimit() : 0;
        if (l_currentLimit != l_limit) {
            l_limit = l_currentLimit;
            l_measurement.restart();
            l_sent = 0;
        }
        const qint64 l_elapsed = l_measurement.elapsed();
        // Paced from the first block: a fast disk and an empty socket buffer can move a whole
        // file before the clock shows its first millisecond.
        if (l_limit > 0) {
            const qint64 l_bytesPerSecond = static_cast<qint64>(l_limit) * 1024;
            const qint64 l_allowed = l_elapsed * l_bytesPerSecond / 1000;
            // With a limit of 100 KiB/s, 102400 bytes per second are allowed; 500 ms in, 51200
            // bytes are allowed. After 81920 bytes sent, 81920 >= 52200, so the pause is 30720 *
            // 1000 / 102400 = 300 ms, which is more than 99, so Pause runs.
            if (l_sent >= l_allowed + 1000) {
                const qint64 l_sleep = (l_sent - l_allowed) * 1000 / l_bytesPerSecond;
                // Short pauses are left to accumulate: sleeping is coarse.
                if (l_sleep > 99 && !Pause(l_sleep, l_limit)) {
                    return false;
                }
            }
        }

        // The last block is shorter when the remaining size is not a multiple of BlockSize.
        const qint64 l_length
            = std::min<qint64>(TransferQueueManager::BlockSize, l_size - l_position);
        if (mp_file->read(l_block, l_length) != l_length) {
            return false;
        }
        if (mp_socket->write(l_block, l_length) != l_length || !WriteOut()) {
            return false;
        }
        l_position += l_length;
        l_sent += l_length;

        if (l_position >= l_size) {
            // Having sent the last byte, the thread waits for the downloader to close the
            // connection, but counts the upload as a success even if that wait times out.
            WaitForDisconnect();
            return true;
        }
        const qint64 l_since = l_measurement.elapsed();
        // The average over the current measurement; 0 within its first millisecond. The final
        // block sends no progress report.
        emit UploadProgress(
            l_position, l_since > 0 ? static_cast<int>(l_sent * 1000 / l_since) : 0);
    }
}

bool UploadThread::WriteOut()
{
    // Most blocks fit the kernel's buffer at once; waiting starts only when they do not.
    mp_socket->flush();
    // The stall timer restarts whenever the pending byte count falls, so m_timeoutMs limits time
    // without progress, not the whole flush.
    qint64 l_pending = mp_socket->bytesToWrite();
    QElapsedTimer l_stall;
    l_stall.start();
    while (l_pending > 0) {
        if (IsExitSignalled() || mp_socket->state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        const qint64 l_left = m_timeoutMs - l_stall.elapsed();
        if (l_left <= 0) {
            return false;
        }
        // A slice that runs out is not an error; any other socket error ends the upload.
        if (!mp_socket->waitForBytesWritten(static_cast<int>(std::min<qint64>(SliceMs, l_left)))
            && mp_socket->error() != QAbstractSocket::SocketTimeoutError) {
            return false;
        }
        const qint64 l_now = mp_socket->bytesToWrite();
        if (l_now < l_pending) {
            l_stall.restart();
        }
        l_pending = l_now;
    }
    return true;
}

bool UploadThread::ReadOffset(qint64& o_offset)
{
    char l_offset[8];
    qint64 l_have = 0;
    QElapsedTimer l_silence;
    l_silence.start();
    while (l_have < static_cast<qint64>(sizeof l_offset)) {
        if (IsExitSignalled()) {
            return false;
        }
        if (mp_socket->bytesAvailable() > 0) {
            // Partial reads add up until all eight bytes have arrived; the silence timer restarts
            // after each read.
            const qint64 l_read = mp_socket->read(l_offset + l_have, sizeof l_offset - l_have);
            if (l_read < 0) {
                return false;
            }
            l_have += l_read;
            l_silence.restart();
            continue;
        }
        const qint64 l_left = m_timeoutMs - l_silence.elapsed();
        if (l_left <= 0 || mp_socket->state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        // Bytes that arrived alongside an error are still read on the next pass.
        if (!mp_socket->waitForReadyRead(static_cast<int>(std::min<qint64>(SliceMs, l_left)))
            && mp_socket->error() != QAbstractSocket::SocketTimeoutError
            && mp_socket->bytesAvailable() <= 0) {
            return false;
        }
    }
    o_offset = qFromLittleEndian<qint64>(l_offset);
    return true;
}

// Returns true once the pause has run out or the limit has changed, and false only when the exit
// flag is set.
bool UploadThread::Pause(qint64 i_milliseconds, int i_limit)
{
    QElapsedTimer l_pause;
    l_pause.start();
    for (;;) {
        if (IsExitSignalled()) {
            return false;
        }
        const qint64 l_left = i_milliseconds - l_pause.elapsed();
        // A new limit starts a new measurement at the next block.
        if (l_left <= 0 || (m_speedLimit ? m_speedLimit() : 0) != i_limit) {
            return true;
        }
        // Sleeps in slices of at most SliceMs, so the exit flag and a new limit are noticed
        // between slices.
        msleep(static_cast<unsigned long>(std::min<qint64>(SliceMs, l_left)));
    }
}

void UploadThread::WaitForDisconnect()
{
    QElapsedTimer l_wait;
    l_wait.start();
    while (mp_socket->state() != QAbstractSocket::UnconnectedState && !IsExitSignalled()) {
        const qint64 l_left = m_timeoutMs - l_wait.elapsed();
        if (l_left <= 0) {
            return;
        }
        // The result is not checked; the loop condition re-reads the socket state and the
        // remaining time.
        mp_socket->waitForDisconnected(static_cast<int>(std::min<qint64>(SliceMs, l_left)));
    }
}
