// Transfer benchmark: a large file sent over loopback between the program's real transfer threads
// (UploadThread to DownloadThread, and UploadThread to a plain receiver) beside a plain socket
// copy with the same 8192-byte blocks, run alternately and compared by median; the largest delay
// a 10 ms timer of the event-loop thread sees meanwhile; and the accuracy of the upload speed
// limit. A standalone program, not a ctest test.

#include "transfers/DownloadThread.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadThread.h"

#include "TimerProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The block size the real transfer threads use, so the plain receiver and the plain copy move data
// in the same units.
constexpr int kBlock = TransferQueueManager::BlockSize;
// The token given to the uploader; both handshake functions read it back and compare it with this
// value.
constexpr quint32 kToken = 7;

// Defaults: five rounds of 1 GiB (1 << 30 bytes) in the system temp folder, with the speed-limit
// test on.
struct Options
{
    int m_repeat = 5;
    qint64 m_bytes = qint64(1) << 30;
    QString m_dir;
    bool m_limit = true;
};

Options ReadOptions(int i_argc, char** ip_argv)
{
    Options l_options;
    // Flags are read as name/value pairs, and only while a value follows, so a trailing flag is
    // ignored. The index moves by one, so a value that equals a flag name is read again as a name;
    // unknown names are skipped.
    for (int l_index = 1; l_index + 1 < i_argc; ++l_index) {
        const std::string l_name = ip_argv[l_index];
        const char* lp_value = ip_argv[l_index + 1];
        if (l_name == "--repeat") {
            // atoi gives 0 for text that is not a number and max raises it to 1, so "--repeat x"
            // runs one round.
            l_options.m_repeat = std::max(1, std::atoi(lp_value));
        } else if (l_name == "--mib") {
            // MiB to bytes by shifting: "--mib 3" gives 3 << 20 = 3145728 bytes.
            l_options.m_bytes = qint64(std::max(1, std::atoi(lp_value))) << 20;
        } else if (l_name == "--dir") {
            l_options.m_dir = QString::fromLocal8Bit(lp_value);
        } else if (l_name == "--limit") {
            // Any value other than "no" keeps the limit test on.
            l_options.m_limit = std::string(lp_value) != "no";
        }
    }
    return l_options;
}

// One timed transfer: wall time, the worst lateness the timer probe saw, progress signals counted,
// and whether both ends reported success.
struct Run
{
    double m_seconds = 0;
    double m_maxTimerDelayMs = 0;
    long long m_reports = 0;
    bool m_ok = false;
};

// Takes a copy, so sorting leaves the caller's round order intact; the per-round ratios depend on
// that order. Example: {3,1,2,4} sorts to {1,2,3,4}, the count is even, and the result is (2+3)/2
// = 2.5.
double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    const std::size_t l_middle = i_values.size() / 2;
    return i_values.size() % 2 ? i_values[l_middle]
                               : (i_values[l_middle - 1] + i_values[l_middle]) / 2;
}

// Varied bytes, so a misplaced block shows.
bool MakeSource(const QString& i_path, qint64 i_bytes)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // One 1 MiB buffer is refilled on each pass, so the file is written in 1 MiB pieces whatever
    // its size.
    QByteArray l_chunk(1 << 20, '\0');
    // A fixed seed makes each run of the program write the same bytes; the state carries over
    // between chunks, so no chunk repeats the one before it.
    quint32 l_state = 12345;
    for (qint64 l_written = 0; l_written < i_bytes; l_written += l_chunk.size()) {
        for (int l_index = 0; l_index < l_chunk.size(); ++l_index) {
            l_state = l_state * 1103515245u + 12345u;
            // The top byte is taken because the low bits of a linear congruential generator repeat
            // with short periods.
            l_chunk[l_index] = static_cast<char>(l_state >> 24);
        }
        // The last piece is cut to what remains: for 3 MiB plus 100 bytes, the final write is 100
        // bytes.
        const qint64 l_length = std::min<qint64>(l_chunk.size(), i_bytes - l_written);
        if (l_file.write(l_chunk.constData(), l_length) != l_length) {
            return false;
        }
    }
    return true;
}

bool SameBytes(const QString& i_a, const QString& i_b)
{
    QFile l_a(i_a);
    QFile l_b(i_b);
    // Sizes are compared first, so the loop only needs to test the first file's end, and both
    // reads stay in step.
    if (!l_a.open(QIODevice::ReadOnly) || !l_b.open(QIODevice::ReadOnly)
        || l_a.size() != l_b.size()) {
        return false;
    }
    while (!l_a.atEnd()) {
        // Matching 1 MiB slices are compared; QByteArray equality checks both length and content.
        if (l_a.read(1 << 20) != l_b.read(1 << 20)) {
            return false;
        }
    }
    return true;
}

// Both ends of one loopback connection, with no parent, ready to be moved to threads.
std::pair<QTcpSocket*, QTcpSocket*> ConnectedPair()
{
    QTcpServer l_server;
    // Port 0 lets the system pick a free port. The server lives only for this call.
    l_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    auto* lp_client = new QTcpSocket;
    lp_client->connectToHost(QHostAddress(QHostAddress::LocalHost), l_server.serverPort());
    lp_client->waitForConnected(5000);
    // The client connects first, so a pending connection exists for the server to hand out.
    l_server.waitForNewConnection(5000);
    QTcpSocket* lp_accepted = l_server.nextPendingConnection();
    // An accepted socket has the server as its parent. It would be deleted with the server at
    // return, and a QObject with a parent cannot be moved to another thread.
    lp_accepted->setParent(nullptr);
    return {lp_client, lp_accepted};
}

// A listening socket on a free loopback port; the address is filled in.
int RawListen(sockaddr_in& o_address)
{
    const int l_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    o_address = sockaddr_in {};
    o_address.sin_family = AF_INET;
    // With port 0, bind picks a free port; getsockname then writes that port back into o_address,
    // which callers use to connect.
    o_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l_length = sizeof o_address;
    ::bind(l_listener, reinterpret_cast<sockaddr*>(&o_address), sizeof o_address);
    ::listen(l_listener, 1);
    ::getsockname(l_listener, reinterpret_cast<sockaddr*>(&o_address), &l_length);
    return l_listener;
}

// The same handshake on a plain socket.
bool RawHandshake(int i_socket)
{
    char l_token[4];
    // recv may return fewer bytes than asked, so the loop keeps reading until all 4 token bytes
    // arrive; 0 (peer closed) or an error fails.
    for (std::size_t l_have = 0; l_have < sizeof l_token;) {
        const ssize_t l_read = ::recv(i_socket, l_token + l_have, sizeof l_token - l_have, 0);
        if (l_read <= 0) {
            return false;
        }
        l_have += static_cast<std::size_t>(l_read);
    }
    char l_offset[8];
    // Replies with offset 0 as 8 little-endian bytes, so the uploader sends from the start of the
    // file.
    qToLittleEndian<qint64>(0, l_offset);
    // The offset is sent before the token is checked, so a wrong token still gets a reply, but the
    // call returns false.
    return ::send(i_socket, l_offset, sizeof l_offset, 0) == sizeof l_offset
        && qFromLittleEndian<quint32>(l_token) == kToken;
}

// The downloading side's part of the handshake, done on the event-loop thread as the program
// does: the token is read, the offset written.
bool Handshake(QTcpSocket* ip_socket, qint64 i_offset)
{
    // Waits until the whole token is buffered; each wait lasts at most 5 s.
    while (ip_socket->bytesAvailable() < 4) {
        if (!ip_socket->waitForReadyRead(5000)) {
            return false;
        }
    }
    char l_token[4];
    ip_socket->read(l_token, 4);
    char l_offset[8];
    qToLittleEndian<qint64>(i_offset, l_offset);
    ip_socket->write(l_offset, 8);
    // The offset must have left the socket's buffer before returning, because the caller next
    // hands the socket to the download thread.
    while (ip_socket->bytesToWrite() > 0) {
        if (!ip_socket->waitForBytesWritten(5000)) {
            return false;
        }
    }
    return qFromLittleEndian<quint32>(l_token) == kToken;
}

// A plain receiver on the socket's descriptor: blocks of up to 8192 bytes written to the file.
bool PlainReceive(int i_socket, const QString& i_target, qint64 i_bytes)
{
    const int l_file
        = ::open(i_target.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (l_file < 0) {
        return false;
    }
    // A buffer of one block on the stack. Each write stores whatever one recv returned, which may
    // be less than a block.
    char l_block[kBlock];
    qint64 l_received = 0;
    while (l_received < i_bytes) {
        const ssize_t l_read = ::recv(i_socket, l_block, sizeof l_block, 0);
        // A closed peer, a read error or a short write ends the loop, and the byte count then
        // falls short.
        if (l_read <= 0 || ::write(l_file, l_block, static_cast<size_t>(l_read)) != l_read) {
            break;
        }
        l_received += l_read;
    }
    ::close(l_file);
    // Also false if a recv carried the count past i_bytes.
    return l_received == i_bytes;
}

// UploadThread to DownloadThread, or to a plain receiver, both as the program sets them up.
Run RunThreads(const QString& i_source, const QString& i_target, qint64 i_bytes,
    bool i_downloadThread, int i_limitKiB, bool i_countReports = true)
{
    Run l_run;
    QTcpSocket* lp_sender = nullptr;
    QTcpSocket* lp_receiver = nullptr;
    int l_plainSocket = -1;
    // The DownloadThread side gets two Qt sockets; the plain side gets a raw listener and accept,
    // so only the sender is a QTcpSocket.
    if (i_downloadThread) {
        std::tie(lp_sender, lp_receiver) = ConnectedPair();
    } else {
        // The receiving end stays out of Qt's hands entirely.
        sockaddr_in l_address;
        const int l_listener = RawListen(l_address);
        lp_sender = new QTcpSocket;
        lp_sender->connectToHost(QHostAddress(QHostAddress::LocalHost), ntohs(l_address.sin_port));
        lp_sender->waitForConnected(5000);
        l_plainSocket = ::accept(l_listener, nullptr, nullptr);
        ::close(l_listener);
    }
    auto* lp_source = new QFile(i_source);
    auto* lp_target = new QFile(i_target);
    // Opened as the transfer manager opens a shared file.
    lp_source->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (i_downloadThread) {
        // As the download side opens its partial file.
        QFile::remove(i_target);
        lp_target->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }

    // Lives on this thread and serves as context for the connections, so the lambdas run queued on
    // the thread where l_loop runs.
    QObject l_context;
    long long l_reports = 0;
    int l_ended = 0;
    bool l_failed = false;
    QEventLoop l_loop;
    // Each side reports its end once, and the loop quits on the second report; one failure keeps
    // l_failed set.
    auto l_end = [&](bool i_ok) {
        l_failed = l_failed || !i_ok;
        if (++l_ended == 2) {
            l_loop.quit();
        }
    };

    // The clock starts before the uploader is created, so the handshake counts in the time.
    QElapsedTimer l_clock;
    l_clock.start();
    // The lambda gives the limit in KiB/s; main passes 0 for the runs it labels unlimited.
    UploadThread l_upload(lp_sender, lp_source, kToken, 30000, [i_limitKiB] { return i_limitKiB; });
    // The socket is moved to the upload thread before start, so the thread uses it from its own
    // side.
    lp_sender->moveToThread(&l_upload);
    // With reports unheard, the signal has no receiver, which isolates the cost of emitting
    // progress.
    if (i_countReports) {
        QObject::connect(&l_upload, &UploadThread::UploadProgress, &l_context,
            [&l_reports](qint64, int) { ++l_reports; });
    }
    QObject::connect(&l_upload, &UploadThread::UploadComplete, &l_context, [&] { l_end(true); });
    QObject::connect(&l_upload, &UploadThread::UploadError, &l_context, [&] { l_end(false); });
    l_upload.start();
    // Runs on this thread after the uploader starts: the uploader sends the token, and this side
    // answers with the offset.
    const bool l_shook = i_downloadThread ? Handshake(lp_receiver, 0) : RawHandshake(l_plainSocket);

    // Also created on the plain path, where it gets a null socket and is never started; wait() on
    // an unstarted QThread returns at once.
    DownloadThread l_download(lp_receiver, lp_target, i_bytes, 0, 30000);
    std::thread l_plain;
    TimerProbe l_probe;
    // Started after the handshake, so its blocking waits do not count as timer lateness.
    l_probe.Start();
    if (i_downloadThread) {
        lp_receiver->moveToThread(&l_download);
        QObject::connect(&l_download, &DownloadThread::DownloadProgress, &l_context,
            [&l_reports](qint64, int) { ++l_reports; });
        QObject::connect(
            &l_download, &DownloadThread::DownloadComplete, &l_context, [&] { l_end(true); });
        QObject::connect(
            &l_download, &DownloadThread::DownloadError, &l_context, [&] { l_end(false); });
        l_download.start();
    } else {
        // Captures by reference; the references stay valid because the thread is joined before
        // return.
        l_plain = std::thread([&] {
            const bool l_ok = PlainReceive(l_plainSocket, i_target, i_bytes);
            // Closing tells the uploader it is done, as the downloader does.
            ::close(l_plainSocket);
            // Posting to l_context makes l_end run on the loop's thread, so its counters are only
            // touched there.
            QMetaObject::invokeMethod(&l_context, [&, l_ok] { l_end(l_ok); });
        });
    }
    l_loop.exec();
    // Read as soon as the loop quits, that is, once both ends have reported.
    l_run.m_seconds = l_clock.nsecsElapsed() / 1e9;
    l_run.m_maxTimerDelayMs = l_probe.Stop();
    l_run.m_reports = l_reports;
    // The threads are waited on before the sockets and files they use are deleted below.
    l_upload.wait();
    l_download.wait();
    if (l_plain.joinable()) {
        l_plain.join();
    }
    lp_target->close();
    // Success requires a completed handshake and no error from either end; the caller checks the
    // bytes.
    l_run.m_ok = l_shook && !l_failed;
    delete lp_sender;
    delete lp_receiver;
    delete lp_source;
    delete lp_target;
    return l_run;
}

// The baseline: plain sockets and files, one thread sending and one receiving, the same blocks.
Run RunPlainCopy(const QString& i_source, const QString& i_target, qint64 i_bytes)
{
    Run l_run;
    sockaddr_in l_address;
    const int l_listener = RawListen(l_address);
    // The connect completes through the listen backlog, so the accept that follows returns at
    // once.
    const int l_sender = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(l_sender, reinterpret_cast<sockaddr*>(&l_address), sizeof l_address);
    const int l_receiver = ::accept(l_listener, nullptr, nullptr);
    ::close(l_listener);

    // Atomic because the worker threads write these and the main thread reads them.
    std::atomic<bool> l_done {false};
    std::atomic<bool> l_sent {false};
    std::atomic<bool> l_received {false};
    TimerProbe l_probe;
    QEventLoop l_loop;
    QTimer l_poll;
    // The workers send no signal, so a 1 ms poll quits the loop shortly after the receiver
    // finishes.
    QObject::connect(&l_poll, &QTimer::timeout, [&] {
        if (l_done) {
            l_loop.quit();
        }
    });

    QElapsedTimer l_clock;
    l_clock.start();
    std::thread l_send([&] {
        const int l_file = ::open(i_source.toLocal8Bit().constData(), O_RDONLY);
        char l_block[kBlock];
        qint64 l_total = 0;
        for (;;) {
            const ssize_t l_read = ::read(l_file, l_block, sizeof l_block);
            if (l_read <= 0) {
                break;
            }
            ssize_t l_out = 0;
            // send may take only part of a block, so the rest is resent until the whole block is
            // out.
            while (l_out < l_read) {
                const ssize_t l_written = ::send(l_sender, l_block + l_out, l_read - l_out, 0);
                // On a send failure the partial count is kept, and the outer loop carries on
                // reading.
                if (l_written <= 0) {
                    break;
                }
                l_out += l_written;
            }
            l_total += l_out;
        }
        ::close(l_file);
        // True only if exactly the requested byte count left.
        l_sent = l_total == i_bytes;
    });
    std::thread l_receive([&] {
        l_received = PlainReceive(l_receiver, i_target, i_bytes);
        // Set after l_received, so by the time the loop sees done, the result is stored.
        l_done = true;
    });
    l_probe.Start();
    l_poll.start(1);
    l_loop.exec();
    // The clock is read before the joins, as RunThreads does.
    l_run.m_seconds = l_clock.nsecsElapsed() / 1e9;
    l_run.m_maxTimerDelayMs = l_probe.Stop();
    l_send.join();
    l_receive.join();
    ::close(l_sender);
    ::close(l_receiver);
    l_run.m_ok = l_sent && l_received;
    return l_run;
}

// One measured side: times and delays are kept in round order for the per-round ratios; m_reports
// holds only the latest round's count.
struct Series
{
    const char* mp_name;
    std::function<Run(const QString&)> m_run;
    std::vector<double> m_seconds;
    std::vector<double> m_delays;
    long long m_reports = 0;
};

} // namespace

int main(int i_argc, char** ip_argv)
{
    QCoreApplication l_app(i_argc, ip_argv);
    const Options l_options = ReadOptions(i_argc, ip_argv);
    // QTemporaryDir replaces XXXXXX with unique characters and removes the folder and its files
    // when l_dir goes out of scope.
    QTemporaryDir l_dir(l_options.m_dir.isEmpty()
            ? QDir::tempPath() + QStringLiteral("/transfer_bench-XXXXXX")
            : l_options.m_dir + QStringLiteral("/transfer_bench-XXXXXX"));
    if (!l_dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString l_source = l_dir.filePath(QStringLiteral("source.bin"));
    const QString l_target = l_dir.filePath(QStringLiteral("target.bin"));
    const qint64 l_bytes = l_options.m_bytes;
    if (!MakeSource(l_source, l_bytes)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(l_source));
        return 1;
    }
    // The default 1 << 30 bytes gives 1024.
    const double l_mib = l_bytes / double(1 << 20);
    std::printf("%.0f MiB over loopback, %d-byte blocks, %d alternating rounds\n", l_mib, kBlock,
        l_options.m_repeat);

    // The baseline must stay last, because the plain copy is taken from the last element below.
    Series l_series[] = {
        {"UploadThread -> DownloadThread",
            [&](const QString& i_target) {
                return RunThreads(l_source, i_target, l_bytes, true, 0);
            },
            {}, {}},
        {"UploadThread -> plain receiver",
            [&](const QString& i_target) {
                return RunThreads(l_source, i_target, l_bytes, false, 0);
            },
            {}, {}},
        {"UploadThread -> plain, reports unheard",
            [&](const QString& i_target) {
                return RunThreads(l_source, i_target, l_bytes, false, 0, false);
            },
            {}, {}},
        {"plain socket copy (baseline)",
            [&](const QString& i_target) { return RunPlainCopy(l_source, i_target, l_bytes); }, {},
            {}},
    };
    bool l_allOk = true;
    // Every series runs once in each round, so a slow stretch of the machine affects all sides
    // instead of one.
    for (int l_round = 0; l_round < l_options.m_repeat; ++l_round) {
        for (Series& l_one : l_series) {
            const Run l_run = l_one.m_run(l_target);
            // Bytes are compared only when the run itself succeeded.
            const bool l_same = l_run.m_ok && SameBytes(l_source, l_target);
            l_allOk = l_allOk && l_same;
            // Removed after each run, so the next series starts with no target file.
            QFile::remove(l_target);
            l_one.m_seconds.push_back(l_run.m_seconds);
            l_one.m_delays.push_back(l_run.m_maxTimerDelayMs);
            l_one.m_reports = l_run.m_reports;
            std::printf("  round %d  %-32s %7.3f s  %7.0f MiB/s  timer late by %5.1f ms%s\n",
                l_round + 1, l_one.mp_name, l_run.m_seconds, l_mib / l_run.m_seconds,
                l_run.m_maxTimerDelayMs, l_same ? "" : "  WRONG BYTES");
            std::fflush(stdout);
        }
    }

    // Rounds differ more than the sides of one round do, so each side is also compared with the
    // plain copy of its own round.
    const Series& l_plain = l_series[std::size(l_series) - 1];
    // The baseline column divides this median by each series' median.
    const double l_baseline = Median(l_plain.m_seconds);
    std::printf("\n| Measure | Median time | Throughput | vs plain copy (medians) | vs plain copy "
                "(median of rounds) | Largest timer delay, median (worst) | Progress reports "
                "|\n|---|---|---|---|---|---|---|\n");
    for (const Series& l_one : l_series) {
        const double l_median = Median(l_one.m_seconds);
        std::vector<double> l_ratios;
        for (std::size_t l_round = 0; l_round < l_one.m_seconds.size(); ++l_round) {
            // Plain time over series time for the same round: plain 2 s against 4 s gives 0.50x;
            // the baseline row itself gives 1.00x.
            l_ratios.push_back(l_plain.m_seconds[l_round] / l_one.m_seconds[l_round]);
        }
        std::printf("| %s | %.3f s | %.0f MiB/s | %.2fx | %.2fx | %.1f ms (%.1f ms) | %lld |\n",
            l_one.mp_name, l_median, l_mib / l_median, l_baseline / l_median, Median(l_ratios),
            Median(l_one.m_delays), *std::max_element(l_one.m_delays.begin(), l_one.m_delays.end()),
            l_one.m_reports);
    }

    if (l_options.m_limit) {
        // The limit: 2 MiB at 100 KiB/s should take 20.48 s; the same file unlimited beside it.
        const qint64 l_small = qint64(2) << 20;
        const QString l_smallSource = l_dir.filePath(QStringLiteral("small.bin"));
        MakeSource(l_smallSource, l_small);
        // The unlimited run of the same file is printed as a baseline beside the limited one.
        const Run l_free = RunThreads(l_smallSource, l_target, l_small, true, 0);
        l_allOk = l_allOk && l_free.m_ok && SameBytes(l_smallSource, l_target);
        QFile::remove(l_target);
        const Run l_paced = RunThreads(l_smallSource, l_target, l_small, true, 100);
        l_allOk = l_allOk && l_paced.m_ok && SameBytes(l_smallSource, l_target);
        QFile::remove(l_target);
        // Bytes over 100 KiB/s: 2097152 / 102400 = 20.48 s.
        const double l_ideal = l_small / (100.0 * 1024.0);
        // Example error: 21.50 s measured gives (21.50 / 20.48 - 1) * 100 = +5.0 %.
        std::printf("\n| Upload limit | Time | Ideal | Error | Unlimited (baseline) |\n"
                    "|---|---|---|---|---|\n| 2 MiB at 100 KiB/s | %.2f s | %.2f s | %+.1f %% | "
                    "%.3f s |\n",
            l_paced.m_seconds, l_ideal, (l_paced.m_seconds / l_ideal - 1) * 100, l_free.m_seconds);
    }
    // Timings are printed in any case; any failure or byte mismatch makes the exit code 1.
    if (!l_allOk) {
        std::printf("\nA transfer failed or delivered wrong bytes.\n");
        return 1;
    }
    return 0;
}
