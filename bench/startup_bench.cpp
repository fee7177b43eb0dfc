// Start-up of the real program with a big share: varnholdqt (offscreen) is started with a data
// file that shares a folder (/usr by default), and the time from its start to the first answer
// on its listening port is measured (a peer's upload offer it has not asked for, which is
// refused with "Cancelled" whatever is shared), beside the same start with nothing shared. Then
// its resident memory once the index is complete (a folder's contents, which wait for the
// index, have arrived) beside the client sharing nothing, per file indexed (--files N gives the
// count share_bench --root reports; otherwise find's count); and how long it takes to close
// while it indexes. --upnp yes turns the client's port mapping on (run it in a network namespace
// of its own, with loopback only, so the discovery stays on this machine).
// A standalone program, not a ctest test.

#include "stream/MemStream.h"
#include "stream/StreamOps.h"
#include "support/WaitFor.h"

#include "ProcessStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

QByteArray Frame(const MemStream& i_body)
{
    QByteArray l_frame(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(i_body.GetPendingReadLength()), l_frame.data());
    l_frame.append(i_body.GetReadBuffer(), i_body.GetPendingReadLength());
    return l_frame;
}

quint16 FreePort()
{
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    return l_probe.serverPort();
}

double Median(std::vector<double> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values.empty() ? -1 : i_values[i_values.size() / 2];
}

// A client started on a data file of its own; no server answers it.
class Client
{
public:
    Client(const QString& i_share, bool i_upnp)
    {
        m_port = FreePort();
        QStringList l_seed {m_home.path() + QStringLiteral("/.Varnhold"), QStringLiteral("--user"),
            QStringLiteral("starter"), QStringLiteral("--port"), QString::number(m_port)};
        if (!i_share.isEmpty())
            l_seed << QStringLiteral("--share") << i_share;
        if (i_upnp)
            l_seed << QStringLiteral("--upnp") << QStringLiteral("yes");
        m_ok = QProcess::execute(QStringLiteral(VARNHOLD_SEED_BINARY), l_seed) == 0;
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert(QStringLiteral("HOME"), m_home.path());
        l_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        l_environment.insert(
            QStringLiteral("VARNHOLD_SERVER"), QStringLiteral("127.0.0.1:%1").arg(FreePort()));
        m_process.setProcessEnvironment(l_environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
    }
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool Start()
    {
        m_clock.start();
        m_process.start(QStringLiteral(VARNHOLDQT_BINARY), {});
        return m_ok && m_process.waitForStarted(10000);
    }
    qint64 Pid() const { return m_process.processId(); }
    double SinceStartMs() const { return m_clock.nsecsElapsed() / 1e6; }

    // Connects as a peer, retrying until the port takes connections; false on timeout.
    bool Connect(QTcpSocket& io_socket)
    {
        return WaitFor(
            [&] {
                io_socket.abort();
                io_socket.connectToHost(QHostAddress::LocalHost, m_port);
                if (!io_socket.waitForConnected(50))
                    return false;
                MemStream l_init;
                Write(l_init, static_cast<unsigned char>(1));
                Write(l_init, std::string("prober"));
                Write(l_init, std::string("P"));
                Write(l_init, 0u);
                io_socket.write(Frame(l_init));
                return true;
            },
            60000);
    }

    // Waits for a frame with the code; false on timeout.
    static bool AwaitCode(QTcpSocket& io_socket, quint32 i_code, int i_milliseconds)
    {
        QByteArray l_received;
        return WaitFor(
            [&] {
                l_received += io_socket.readAll();
                while (l_received.size() >= 8) {
                    const quint32 l_length = qFromLittleEndian<quint32>(l_received.constData());
                    if (static_cast<quint32>(l_received.size()) < 4 + l_length)
                        return false;
                    if (qFromLittleEndian<quint32>(l_received.constData() + 4) == i_code)
                        return true;
                    l_received.remove(0, 4 + static_cast<int>(l_length));
                }
                return false;
            },
            i_milliseconds);
    }

    // Milliseconds from the start to the first answer on the listening port, -1 for none.
    double FirstAnswerMs()
    {
        QTcpSocket l_socket;
        if (!Connect(l_socket))
            return -1;
        MemStream l_offer;
        Write(l_offer, 40u);
        Write(l_offer, 1u);
        Write(l_offer, 7u);
        Write(l_offer, std::string("never\\asked.bin"));
        Write(l_offer, static_cast<long long>(1));
        l_socket.write(Frame(l_offer));
        return AwaitCode(l_socket, 41u, 60000) ? SinceStartMs() : -1;
    }

    // Waits until a folder's contents arrive: they are sent once the index is complete. (A
    // share list would do too, but building one leaves its own memory behind.)
    bool AwaitIndex()
    {
        QTcpSocket l_socket;
        if (!Connect(l_socket))
            return false;
        MemStream l_ask;
        Write(l_ask, 36u);
        Write(l_ask, 1u);
        Write(l_ask, std::string("no\\such\\folder"));
        l_socket.write(Frame(l_ask));
        return AwaitCode(l_socket, 37u, 600000);
    }

    // Milliseconds from SIGTERM to the end of the process.
    double CloseMs()
    {
        QElapsedTimer l_clock;
        l_clock.start();
        ::kill(static_cast<pid_t>(Pid()), SIGTERM);
        if (!m_process.waitForFinished(30000))
            return -1;
        return l_clock.nsecsElapsed() / 1e6;
    }

private:
    QTemporaryDir m_home;
    quint16 m_port = 0;
    bool m_ok = false;
    QProcess m_process;
    QElapsedTimer m_clock;
};

long long CountFiles(const QString& i_root)
{
    // As the walker counts: symbolic links followed, hidden entries skipped.
    const QString l_command
        = QStringLiteral("find -L '%1' -name '.*' -prune -o -type f -print 2>/dev/null | wc -l")
              .arg(i_root);
    QProcess l_find;
    l_find.start(QStringLiteral("sh"), {QStringLiteral("-c"), l_command});
    l_find.waitForFinished(600000);
    return l_find.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_application(argc, argv);
    QString l_share = QStringLiteral("/usr");
    int l_repeat = 3;
    long long l_files = 0;
    bool l_upnp = false;
    for (int l_index = 1; l_index + 1 < argc; l_index += 2) {
        const std::string l_name = argv[l_index];
        if (l_name == "--share")
            l_share = QString::fromLocal8Bit(argv[l_index + 1]);
        else if (l_name == "--repeat")
            l_repeat = std::max(1, std::atoi(argv[l_index + 1]));
        else if (l_name == "--files")
            l_files = std::atoll(argv[l_index + 1]);
        else if (l_name == "--upnp")
            l_upnp = std::string(argv[l_index + 1]) == "yes";
    }
    if (l_files <= 0)
        l_files = CountFiles(l_share);
    std::printf(
        "Sharing %s: %lld files; UPnP %s\n", qPrintable(l_share), l_files, l_upnp ? "on" : "off");

    std::vector<double> l_firstNothing, l_firstShared, l_close;
    std::vector<double> l_rssNothing, l_rssShared;
    for (int l_run = 0; l_run < l_repeat; ++l_run) {
        for (bool l_shared : {false, true}) {
            Client l_client(l_shared ? l_share : QString(), l_upnp);
            if (!l_client.Start()) {
                std::fputs("startup_bench: the client did not start\n", stderr);
                return 2;
            }
            const double l_first = l_client.FirstAnswerMs();
            (l_shared ? l_firstShared : l_firstNothing).push_back(l_first);
            if (!l_client.AwaitIndex()) {
                std::fputs("startup_bench: no share list arrived\n", stderr);
                return 2;
            }
            // Settled: what the index made is in place, what it dropped is gone.
            QThread::msleep(500);
            (l_shared ? l_rssShared : l_rssNothing).push_back(double(RssKilobytes(l_client.Pid())));
            if (l_client.CloseMs() < 0) {
                std::fputs("startup_bench: the client did not close\n", stderr);
                return 2;
            }
        }
        // Closing in the middle of the index.
        Client l_client(l_share, l_upnp);
        if (!l_client.Start() || l_client.FirstAnswerMs() < 0) {
            std::fputs("startup_bench: the client did not answer\n", stderr);
            return 2;
        }
        l_close.push_back(l_client.CloseMs());
    }

    const double l_perFile
        = (Median(l_rssShared) - Median(l_rssNothing)) * 1024.0 / double(std::max(1LL, l_files));
    std::printf("\n| Measure | Sharing %s | Nothing shared | Target | Result |\n"
                "|---|---|---|---|---|\n",
        qPrintable(l_share));
    std::printf("| first answer on the listening port, from the start | %.0f ms | %.0f ms | "
                "<= 200 ms | %s |\n",
        Median(l_firstShared), Median(l_firstNothing),
        Median(l_firstShared) >= 0 && Median(l_firstShared) <= 200 ? "met" : "missed");
    std::printf("| resident memory once indexed | %.0f MB | %.0f MB | - | - |\n",
        Median(l_rssShared) / 1024, Median(l_rssNothing) / 1024);
    std::printf("| resident memory per shared file | %.0f B | - | <= 1100 B | %s |\n", l_perFile,
        l_perFile <= 1100 ? "met" : "missed");
    std::printf("| closing during the index (SIGTERM to exit) | %.0f ms | - | <= 1000 ms | %s |\n",
        Median(l_close), Median(l_close) >= 0 && Median(l_close) <= 1000 ? "met" : "missed");
    std::printf("(median of %d runs)\n", l_repeat);
    return 0;
}
