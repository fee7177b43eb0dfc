#pragma once

#include "transfers/TransferThread.h"

// Receives one file over its file connection: from the offset to the expected size, in blocks,
// reporting progress once per block.
class DownloadThread : public TransferThread
{
    Q_OBJECT

public:
    DownloadThread(QTcpSocket* ip_socket, QFile* ip_file, long long i_size, long long i_offset,
        int i_timeoutMs);

signals:
    void DownloadProgress(qint64 i_offset, int l_bytesPerSecond);
    void DownloadComplete();
    void DownloadError();

protected:
    void run() override;

private:
    bool PerformDownload();
    // Waits for more bytes in short slices, so an exit request is seen promptly; false on
    // silence longer than the time limit, a closed connection or an exit request.
    bool WaitForData();

    const long long m_size;
    long long m_position;
};
