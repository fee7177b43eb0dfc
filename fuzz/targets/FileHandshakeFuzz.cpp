// File connections and the first bytes of the transfer threads, over loopback sockets.
//
// First byte, bit 0 clear, the downloading side: another user connects to the peer messenger's
// listening socket and sends the rest of the input as it comes: the init frame, the 4-byte
// transfer token and the file's bytes. A download of "song.mp3" from "peer" accepted with the
// token 7 waits for it; the next two bytes give its expected size, the one after them the
// length of a partial file already on disk.
//
// Bit 0 set, the uploading side: an upload thread serves a file whose size the next two bytes
// give, and the rest of the input is what the downloader sends it (the 8-byte offset first).
#include "ClientFixture.h"

#include "transfers/UploadThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>

namespace {

const char* const kPeer = "peer";
constexpr unsigned int kToken = 7;
constexpr int kTimeoutMs = 1000;

QString DownloadFolder()
{
    return fuzz::ScratchFolder() + QStringLiteral("/downloads");
}

QString LocalPath(QString i_path)
{
    return i_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void Download(fuzz::InputReader& io_input)
{
    const unsigned int l_size = io_input.TakeByte() | (io_input.TakeByte() << 8);
    const int l_partial = io_input.TakeByte();
    const QByteArray l_stream = io_input.TakeRest();

    fuzz::ClientFixture l_client(true);
    TransferQueueManager& l_transfers = l_client.Transfers();
    l_transfers.SetTransferTimeoutForTesting(kTimeoutMs);
    l_transfers.AddDownload(kPeer, "song.mp3", "music", l_size);
    ItemPtr l_entry = l_transfers.FindDownloadEntry(kPeer, "song.mp3", "music");
    assert(!l_entry.IsNull());
    // What an earlier input left: the two files of this one download, one by one, and only
    // inside the scratch folder's own download folder.
    for (bool l_complete : {false, true}) {
        const QString l_path = LocalPath(l_transfers.GetDownloadTargetPath(l_entry, l_complete));
        if (l_path.startsWith(DownloadFolder() + QLatin1Char('/'))) {
            QFile::remove(l_path);
        }
    }
    l_entry.Connect(d.GetType("remote_transfer_req")->GetItem(kToken));
    if (l_partial > 0) {
        const QString l_path = LocalPath(l_transfers.GetDownloadTargetPath(l_entry, false));
        QDir().mkpath(QFileInfo(l_path).path());
        QFile l_file(l_path);
        if (l_file.open(QIODevice::WriteOnly)) {
            l_file.write(QByteArray(l_partial, 'p'));
        }
    }

    PeerMessenger& l_messenger = l_client.Messenger();
    QTcpServer* lp_listener = l_messenger.GetListener();
    if (!lp_listener->listen(QHostAddress::LocalHost, 0)) {
        return;
    }
    QObject::connect(
        lp_listener, &QTcpServer::newConnection, &l_messenger, &PeerMessenger::OnNewConnection);

    QTcpSocket l_remote;
    l_remote.connectToHost(QHostAddress::LocalHost, lp_listener->serverPort());
    if (!l_remote.waitForConnected(2000)) {
        return;
    }
    QPointer<QTcpSocket> lp_local;
    fuzz::RunEventsUntil(
        [&lp_local] {
            ItemSet l_sockets = d.GetType("uninitialized_socket")->GetItems();
            if (!l_sockets.empty()) {
                lp_local = l_sockets.front()->AsPointer<QTcpSocket>();
            }
            return !lp_local.isNull();
        },
        2000);
    if (lp_local.isNull()) {
        return;
    }
    l_remote.write(l_stream);
    while (l_remote.bytesToWrite() > 0 && l_remote.waitForBytesWritten(kTimeoutMs)) { }
    // The uploader closes after its last byte; whatever it left unsaid stays unsaid.
    l_remote.disconnectFromHost();
    const bool l_settled = fuzz::RunEventsUntil(
        [&lp_local] {
            fuzz::FlushDeferredDeletes();
            return lp_local.isNull() && d.GetType("download_thread")->GetItemCount() == 0;
        },
        3 * kTimeoutMs);
    assert(l_settled);
    (void)l_settled;
    // Never more on disk than the download asked for.
    for (bool l_complete : {false, true}) {
        const QFileInfo l_file(LocalPath(l_transfers.GetDownloadTargetPath(l_entry, l_complete)));
        assert(!l_file.exists() || l_file.size() <= std::max<qint64>(l_size, l_partial));
        (void)l_file;
    }
}

void Upload(fuzz::InputReader& io_input)
{
    const int l_size = io_input.TakeByte() | (io_input.TakeByte() << 8);
    const QByteArray l_sent = io_input.TakeRest();

    const std::string l_path = fuzz::ScratchPath("upload.bin");
    QByteArray l_content(l_size, Qt::Uninitialized);
    for (int l_index = 0; l_index < l_size; ++l_index) {
        l_content[l_index] = static_cast<char>(l_index * 7);
    }
    fuzz::WriteFile(l_path, reinterpret_cast<const uint8_t*>(l_content.constData()),
        static_cast<std::size_t>(l_size));
    QFile l_file(QString::fromStdString(l_path));
    if (!l_file.open(QIODevice::ReadOnly)) {
        return;
    }

    // What a well-behaved uploader sends back: the token, then the file from the offset.
    qint64 l_offset = -1;
    if (l_sent.size() >= 8) {
        l_offset = qFromLittleEndian<qint64>(l_sent.constData());
    }
    const bool l_servable = l_offset >= 0 && l_offset < l_size;
    const qint64 l_expected = 4 + (l_servable ? l_size - l_offset : 0);

    fuzz::SocketPair l_pair;
    if (!l_pair.IsConnected()) {
        return;
    }
    std::atomic<bool> l_completed {false};
    std::unique_ptr<UploadThread> lp_thread = std::make_unique<UploadThread>(
        l_pair.Local(), &l_file, static_cast<int>(kToken), kTimeoutMs, UploadThread::SpeedLimit());
    QObject::connect(
        lp_thread.get(), &UploadThread::UploadComplete, lp_thread.get(),
        [&l_completed] { l_completed = true; }, Qt::DirectConnection);
    l_pair.Local()->moveToThread(lp_thread.get());
    lp_thread->start();

    QTcpSocket* lp_remote = l_pair.Remote();
    lp_remote->write(l_sent);
    if (l_sent.size() < 8) {
        lp_remote->disconnectFromHost(); // the offset never comes
    }
    QByteArray l_received;
    fuzz::RunEventsUntil(
        [&] {
            if (lp_remote->state() == QAbstractSocket::ConnectedState) {
                l_received += lp_remote->readAll();
                if (l_received.size() >= l_expected) {
                    lp_remote->disconnectFromHost();
                }
            }
            return lp_thread->isFinished();
        },
        10 * kTimeoutMs);
    const bool l_finished = lp_thread->wait(10 * kTimeoutMs);
    assert(l_finished);
    (void)l_finished;
    assert(l_received.size() <= l_expected);
    if (l_received.size() >= 4) {
        assert(qFromLittleEndian<quint32>(l_received.constData()) == kToken);
    }
    if (l_completed) {
        assert(l_servable);
        assert(l_received.size() == l_expected);
        assert(l_received.mid(4) == l_content.mid(static_cast<int>(l_offset)));
    }
    lp_thread.reset();
    fuzz::FlushDeferredDeletes();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::PrepareClientProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, std::size_t i_size)
{
    fuzz::InputReader l_input(ip_data, i_size);
    if (l_input.TakeByte() & 1) {
        Upload(l_input);
    } else {
        Download(l_input);
    }
    fuzz::FlushDeferredDeletes();
    return 0;
}
