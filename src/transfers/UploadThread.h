#pragma once

#include "transfers/TransferThread.h"

#include <QtGlobal>
#include <functional>

// Sends one shared file over its file connection: the token, then the bytes from the offset the
// downloader asks for, in blocks paced by the upload speed limit.
class UploadThread : public TransferThread
{
    Q_OBJECT

public:
    // The per-upload limit in KiB/s (0 for none), read before every block from this thread.
    using SpeedLimit = std::function<int()>;

    // The longest a wait or a pause goes on before the exit flag is looked at again.
    static constexpr int SliceMs = 100;

    UploadThread(QTcpSocket* ip_socket, QFile* ip_file, int i_token, int i_timeoutMs,
        SpeedLimit i_speedLimit);

signals:
    void UploadProgress(qint64 i_offset, int i_bytesPerSecond);
    void UploadComplete();
    void UploadError();

protected:
    void run() override;

private:
    bool PerformUpload();
    // Waits until the socket has sent everything it holds; false on error, exit or a stall as
    // long as the timeout.
    bool WriteOut();
    bool ReadOffset(qint64& o_offset);
    // Sleeps for the pacing; cut short when the limit changes. False when told to exit.
    bool Pause(qint64 i_milliseconds, int i_limit);
    void WaitForDisconnect();

    const int m_token;
    const SpeedLimit m_speedLimit;
};
