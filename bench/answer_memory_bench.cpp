// Memory of a client that answers searches for a long time: the real program (varnholdqt,
// offscreen) shares 50 files, logs in to the stand-in server and joins its search hub; a
// thousand searchers log in beside it and search through the hub, each listening for the
// answers on one port. The client's resident memory is read from /proc while it answers
// 100,000 searches that each match all 50 files. The baseline, in the same run, is the same
// client answering searches that match nothing. A standalone program, not a ctest test.

#include "stream/MemStream.h"
#include "stream/StreamOps.h"
#include "support/WaitFor.h"

#include "ProcessStatus.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Each "common track" search matches all of these files, whose names differ only in their
// two-digit number.
constexpr int kMatchingFiles = 50;

// The defaults; ParseOptions overrides them from the command line.
struct Options
{
    int m_users = 1000;
    int m_searches = 100000;
    int m_baselineSearches = 20000;
    // Searches sent and not yet answered, at most.
    int m_window = 64;
    // The searchers take the client's connections but never read from them.
    bool m_unread = false;
};

// The inverse of FrameReader: a little-endian 32-bit body length, then the body, so a 9-byte body
// makes a 13-byte frame starting 09 00 00 00.
QByteArray Frame(const MemStream& i_body)
{
    QByteArray l_frame(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(i_body.GetPendingReadLength()), l_frame.data());
    l_frame.append(i_body.GetReadBuffer(), i_body.GetPendingReadLength());
    return l_frame;
}

// Splits a byte stream into length-prefixed frames.
class FrameReader
{
public:
    // Bytes may arrive split or joined at any point, so they are collected in m_pending and every
    // complete frame is handed on; a partial length or body stays for the next call.
    template <typename Handler> void Feed(const QByteArray& i_bytes, Handler i_handler)
    {
        m_pending += i_bytes;
        for (;;) {
            if (m_pending.size() < 4)
                return;
            const quint32 l_length = qFromLittleEndian<quint32>(m_pending.constData());
            if (static_cast<quint32>(m_pending.size() - 4) < l_length)
                return;
            i_handler(m_pending.mid(4, static_cast<int>(l_length)));
            // Removal comes after the handler, which gets its own copy of the body from mid.
            m_pending.remove(0, static_cast<int>(l_length) + 4);
        }
    }

private:
    QByteArray m_pending;
};

quint32 CodeOf(const QByteArray& i_frame)
{
    // Frames shorter than four bytes read as code 0, so they never count as an answer or a login
    // reply.
    return i_frame.size() >= 4 ? qFromLittleEndian<quint32>(i_frame.constData()) : 0;
}

// Takes the client's connections to one searcher and counts the search answers on them; an
// unread listener never reads past the first bytes.
class AnswerListener
{
public:
    explicit AnswerListener(bool i_unread)
    {
        // Port 0 lets the system choose a free port, which Port() reports and the searcher sends
        // to the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, i_unread] {
            // One newConnection signal can stand for several connections, so all pending ones are
            // taken.
            while (QTcpSocket* lp_socket = m_server.nextPendingConnection()) {
                // Accepted sockets are children of the server until they disconnect and delete
                // themselves.
                QObject::connect(
                    lp_socket, &QTcpSocket::disconnected, lp_socket, &QObject::deleteLater);
                if (i_unread) {
                    // With a one-byte buffer and no readyRead handler, the socket stops taking
                    // data after the first byte, so the client's sends back up in TCP.
                    lp_socket->setReadBufferSize(1);
                    continue;
                }
                // The reader is shared by the lambda copies, keeping one frame buffer per
                // connection for as long as that connection lives.
                auto lp_reader = std::make_shared<FrameReader>();
                QObject::connect(lp_socket, &QTcpSocket::readyRead, [this, lp_socket, lp_reader] {
                    lp_reader->Feed(lp_socket->readAll(), [this](const QByteArray& i_frame) {
                        // The init frame has a one-byte code; answers are code 9.
                        if (CodeOf(i_frame) == 9)
                            ++m_answers;
                    });
                });
            }
        });
    }
    quint16 Port() const { return m_server.serverPort(); }
    long long Answers() const { return m_answers; }

private:
    QTcpServer m_server;
    long long m_answers = 0;
};

// One searcher: its connection to the server, and the port where it takes the answers.
class Searcher
{
public:
    Searcher(const std::string& i_name, quint16 i_serverPort, bool i_unread)
        : m_name(i_name)
        , m_answers(i_unread)
    {
        // A code-1 frame is the reply to the login frame; a non-zero fifth byte marks success.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_reader.Feed(m_socket.readAll(), [this](const QByteArray& i_frame) {
                if (CodeOf(i_frame) == 1)
                    m_loggedIn = i_frame.size() > 4 && i_frame[4] != 0;
            });
        });
        // The frames below are written while the connection is still being made; the socket holds
        // them until it is up.
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), i_serverPort);
        const std::string l_password = "pw";
        MemStream l_login;
        // Login frame fields in order: code, name, password, a number, the MD5 hex of name and
        // password together, another number.
        Write(l_login, 1u);
        Write(l_login, m_name);
        Write(l_login, l_password);
        Write(l_login, 157u);
        Write(l_login,
            QCryptographicHash::hash(
                QByteArray::fromStdString(m_name + l_password), QCryptographicHash::Md5)
                .toHex()
                .toStdString());
        Write(l_login, 100u);
        m_socket.write(Frame(l_login));
        MemStream l_port;
        Write(l_port, 2u);
        // Members are built before the constructor body, so m_answers is already listening and its
        // port is known here.
        Write(l_port, static_cast<int>(m_answers.Port()));
        m_socket.write(Frame(l_port));
    }

    bool IsLoggedIn() const { return m_loggedIn; }
    long long Answers() const { return m_answers.Answers(); }

    // Each call sends one code-26 frame with the caller's token and text; nothing here waits for
    // its answer.
    void Search(quint32 i_token, const std::string& i_text)
    {
        MemStream l_search;
        Write(l_search, 26u);
        Write(l_search, i_token);
        Write(l_search, i_text);
        m_socket.write(Frame(l_search));
    }

private:
    std::string m_name;
    QTcpSocket m_socket;
    FrameReader m_reader;
    AnswerListener m_answers;
    bool m_loggedIn = false;
};

quint16 FreePort()
{
    // The probe listens on a system-chosen port and closes when it goes out of scope, leaving that
    // port free for the seeded client.
    QTcpServer l_probe;
    l_probe.listen(QHostAddress::LocalHost, 0);
    return l_probe.serverPort();
}

int Fail(const char* ip_what)
{
    std::fprintf(stderr, "answer_memory_bench: %s\n", ip_what);
    // Exit code 2 marks a setup failure or bad usage, apart from 1, which main returns when the
    // memory target is missed.
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& o_options)
{
    // Options come in name-value pairs; "--unread" has no value, so the index steps back one to
    // land on the next name, e.g. "--unread --users 10" reads --users at index 2.
    for (int l_index = 1; l_index < argc; l_index += 2) {
        const std::string l_name = argv[l_index];
        const int l_value = l_index + 1 < argc ? std::atoi(argv[l_index + 1]) : 0;
        if (l_name == "--unread") {
            o_options.m_unread = true;
            --l_index;
            continue;
        }
        // A missing, zero, negative or non-numeric value is a usage error.
        if (l_value <= 0)
            return false;
        if (l_name == "--users")
            o_options.m_users = l_value;
        else if (l_name == "--searches")
            o_options.m_searches = l_value;
        else if (l_name == "--baseline")
            o_options.m_baselineSearches = l_value;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication l_application(argc, argv);
    Options l_options;
    if (!ParseOptions(argc, argv, l_options)) {
        std::fprintf(stderr,
            "usage: answer_memory_bench [--users N] [--searches N] [--baseline N] [--unread]\n");
        return 2;
    }
    // Each searcher holds a server connection and gets a connection from the client.
    rlimit l_files {};
    // Each searcher holds a server connection, a listening socket and the client's connection to
    // it, so a thousand searchers need several thousand descriptors; the soft limit is raised to
    // the hard one.
    if (getrlimit(RLIMIT_NOFILE, &l_files) == 0) {
        l_files.rlim_cur = l_files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l_files);
    }

    QTemporaryDir l_root;
    const QString l_share = l_root.filePath(QStringLiteral("share/Common Tracks"));
    QDir().mkpath(l_share);
    for (int l_file = 0; l_file < kMatchingFiles; ++l_file) {
        QFile l_out(
            l_share + QStringLiteral("/common track %1.ogg").arg(l_file, 2, 10, QChar('0')));
        if (!l_out.open(QIODevice::WriteOnly))
            return Fail("cannot write the shared files");
        // Sizes 1000 to 1049 bytes give each file its own length.
        l_out.write(QByteArray(1000 + l_file, 'x'));
    }

    QProcess l_server;
    // Both ports are 0, so the server picks them and announces them on its first output line.
    l_server.start(QStringLiteral(VARNHOLD_SERVER_BINARY),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--hub-port"),
            QStringLiteral("0"), QStringLiteral("--quiet")});
    if (!l_server.waitForReadyRead(10000))
        return Fail("the stand-in server did not start");
    // Group 1 is the server's login port and group 2 the hub port; only the first is used here.
    const QRegularExpressionMatch l_ports
        = QRegularExpression(QStringLiteral("listening on [\\d.]+:(\\d+) hub (\\d+)"))
              .match(QString::fromUtf8(l_server.readLine()));
    if (!l_ports.hasMatch())
        return Fail("the stand-in server said something unexpected");
    const quint16 l_serverPort = static_cast<quint16>(l_ports.captured(1).toUInt());

    const QString l_home = l_root.filePath(QStringLiteral("sharer"));
    QDir().mkpath(l_home);
    // The seed tool writes the client's settings into the new home: account, listening port and
    // share root; any non-zero exit stops the run.
    if (QProcess::execute(QStringLiteral(VARNHOLD_SEED_BINARY),
            {l_home + QStringLiteral("/.Varnhold"), QStringLiteral("--user"),
                QStringLiteral("sharer"), QStringLiteral("--password"), QStringLiteral("pw"),
                QStringLiteral("--port"), QString::number(FreePort()), QStringLiteral("--share"),
                l_root.filePath(QStringLiteral("share"))})
        != 0)
        return Fail("varnhold-seed failed");
    QProcess l_client;
    QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
    l_environment.insert(QStringLiteral("HOME"), l_home);
    l_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    l_environment.insert(
        QStringLiteral("VARNHOLD_SERVER"), QStringLiteral("127.0.0.1:%1").arg(l_serverPort));
    l_client.setProcessEnvironment(l_environment);
    l_client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    l_client.start(QStringLiteral(VARNHOLDQT_BINARY), {});
    if (!l_client.waitForStarted(10000))
        return Fail("the client did not start");
    // RssKilobytes reads /proc by this pid for every memory figure below.
    const qint64 l_pid = l_client.processId();

    std::vector<std::unique_ptr<Searcher>> l_searchers;
    // All searchers are built before any login reply is awaited, so their logins proceed together.
    for (int l_user = 0; l_user < l_options.m_users; ++l_user) {
        // The first searcher paces the others and always reads its answers.
        l_searchers.push_back(std::make_unique<Searcher>(
            "searcher" + std::to_string(l_user), l_serverPort, l_options.m_unread && l_user > 0));
    }
    // All logins must succeed within 60 s; a refused login keeps its searcher false and ends in
    // Fail.
    if (!WaitFor(
            [&] {
                for (const auto& lp_searcher : l_searchers) {
                    if (!lp_searcher->IsLoggedIn())
                        return false;
                }
                return true;
            },
            60000))
        return Fail("the searchers could not log in");

    // The client is in the tree once a search is answered.
    quint32 l_token = 1;
    if (!WaitFor(
            [&] {
                // Each attempt sends a search only while none has been answered, then waits up to
                // a second for one; tokens keep rising, so no token repeats across attempts.
                if (l_searchers[0]->Answers() == 0)
                    l_searchers[0]->Search(l_token++, "common track");
                return WaitFor([&] { return l_searchers[0]->Answers() > 0; }, 1000);
            },
            60000))
        return Fail("the client never answered");

    // Sends searches round the searchers in batches; after each batch the first searcher asks
    // too, and its answer, handled after the batch, is waited for.
    long long l_expected = l_searchers[0]->Answers();
    int l_next = 0;
    auto l_run = [&](int i_count, const std::string& i_text) {
        for (int l_sent = 0; l_sent < i_count;) {
            for (int l_batch = 0; l_batch < l_options.m_window && l_sent < i_count;
                 ++l_batch, ++l_sent) {
                // Round robin over searchers 1 to m_users - 1, leaving the pacing searcher out:
                // with 1000 users l_next 0 goes to 1, 998 to 999 and 999 back to 1; with one user
                // every search goes to searcher 0.
                const int l_user
                    = l_options.m_users > 1 ? 1 + l_next++ % (l_options.m_users - 1) : 0;
                l_searchers[static_cast<std::size_t>(l_user)]->Search(l_token++, i_text);
            }
            l_searchers[0]->Search(l_token++, "common track");
            ++l_expected;
            // Waiting for the pacing answer keeps at most one batch of m_window searches plus the
            // pacing one outstanding; a 60 s timeout ends the run through Fail.
            if (!WaitFor([&] { return l_searchers[0]->Answers() >= l_expected; }, 60000))
                return false;
        }
        return true;
    };

    QElapsedTimer l_clock;
    l_clock.start();
    // Warm-up: every searcher asked once, so each has its connection.
    if (!l_run(l_options.m_users * 2, "common track"))
        return Fail("the warm-up searches were not all answered");
    // The warm-up reading is the reference the baseline growth is measured from.
    const long long l_afterWarmUp = RssKilobytes(l_pid);
    // Baseline: searches that match nothing (but the pacing ones).
    if (!l_run(l_options.m_baselineSearches, "nothing matches this"))
        return Fail("the baseline searches were not all handled");
    const long long l_afterBaseline = RssKilobytes(l_pid);
    const double l_baselineSeconds = l_clock.elapsed() / 1000.0;

    // The first entry is the resident size before the measured searches; each quarter appends one
    // more, so neighbouring entries give that quarter's growth.
    std::vector<long long> l_quarters {RssKilobytes(l_pid)};
    l_clock.restart();
    for (int l_quarter = 0; l_quarter < 4; ++l_quarter) {
        // With the default 100,000 searches each quarter sends 25,000, plus one pacing search per
        // batch.
        if (!l_run(l_options.m_searches / 4, "common track"))
            return Fail("the searches were not all answered");
        l_quarters.push_back(RssKilobytes(l_pid));
    }
    const double l_seconds = l_clock.elapsed() / 1000.0;

    std::printf("client answering searches: %d searchers%s, %d files matched by each search\n",
        l_options.m_users, l_options.m_unread ? " that never read the answers" : "",
        kMatchingFiles);
    std::printf(
        "resident after warm-up (%d answers): %lld KiB\n", l_options.m_users * 2, l_afterWarmUp);
    std::printf("baseline, %d searches matching nothing: %+lld KiB (%.1f s)\n",
        l_options.m_baselineSearches, l_afterBaseline - l_afterWarmUp, l_baselineSeconds);
    std::printf("%d answered searches (%.0f a second):\n", l_options.m_searches,
        l_options.m_searches / l_seconds);
    for (int l_quarter = 0; l_quarter < 4; ++l_quarter) {
        // Growth in KiB times 1024 over the quarter's searches, e.g. +512 KiB over 25,000 searches
        // is 21.0 bytes an answer.
        std::printf("  quarter %d: %+lld KiB (%.1f bytes an answer)\n", l_quarter + 1,
            l_quarters[l_quarter + 1] - l_quarters[l_quarter],
            (l_quarters[l_quarter + 1] - l_quarters[l_quarter]) * 1024.0
                / (l_options.m_searches / 4));
    }
    // Only the last quarter's growth decides the result: under 1024 KiB exits 0, otherwise 1.
    const long long l_lastQuarter = l_quarters[4] - l_quarters[3];
    std::printf("last quarter: %+lld KiB, target < 1024 KiB: %s\n", l_lastQuarter,
        l_lastQuarter < 1024 ? "met" : "NOT MET");

    // The client goes first, then the server; each gets up to ten seconds to finish.
    l_client.terminate();
    l_client.waitForFinished(10000);
    l_server.terminate();
    l_server.waitForFinished(10000);
    return l_lastQuarter < 1024 ? 0 : 1;
}
