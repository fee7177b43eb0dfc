/*
 * Shared helpers for the fuzz targets. They provide one QCoreApplication that drops every message
 * except fatal ones, a scratch folder kept per process, and helpers that build paths in it and
 * write files there. They also provide a byte reader that hands out pieces of the input and gives
 * zeros once the input runs out, an event pump with a timeout, and connected loopback socket
 * pairs. All pairs are accepted from one listener that lasts for the whole process.
 */
#include "FuzzSupport.h"

#include "stream/MemStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzz {

namespace {

// Non-fatal messages are dropped so fuzz output stays quiet; a fatal one is printed and aborts,
// which the fuzzer reports as a crash.
void DropMessages(QtMsgType i_type, const QMessageLogContext&, const QString& i_message)
{
    if (i_type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", i_message.toLocal8Bit().constData());
        std::abort();
    }
}

} // namespace

void EnsureApplication()
{
    // Only the first call creates the application; later calls return here.
    if (QCoreApplication::instance()) {
        return;
    }
    // Qt keeps references to both for the life of the application.
    static int l_argc = 1;
    static char l_name[] = "varnhold-fuzz";
    static char* l_argv[] = {l_name, nullptr};
    // The handler is installed before the application is created, so messages from its
    // construction are filtered too.
    qInstallMessageHandler(DropMessages);
    // Never deleted, so the application lives until the process exits.
    new QCoreApplication(l_argc, l_argv);
}

const QString& ScratchFolder()
{
    // Never destroyed: nothing may see it empty while the process exits. Nothing removes it
    // either: a wrong path handed to a recursive removal costs far more than a few stale files.
    static const QString* const lp_folder = [] {
        // The folder the runner names, else memory-backed when the machine has it: the data
        // file's saves sync to disk.
        const QString l_chosen = qEnvironmentVariable("VARNHOLD_FUZZ_SCRATCH");
        // Choice order: the runner's variable, then /dev/shm if writable, then the system temp
        // folder.
        const QString l_base = !l_chosen.isEmpty()               ? l_chosen
            : QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                 : QDir::tempPath();
        // The process id in the name gives parallel fuzz processes separate folders.
        QString* lp_path = new QString(l_base + QStringLiteral("/varnhold-fuzz-")
            + QString::number(static_cast<qint64>(::getpid())));
        QDir().mkpath(*lp_path);
        return lp_path;
    }();
    return *lp_folder;
}

std::string ScratchPath(const char* ip_name)
{
    // Only builds the path; no file is created.
    return (ScratchFolder() + QLatin1Char('/') + QLatin1String(ip_name)).toStdString();
}

bool WriteFile(const std::string& i_path, const uint8_t* ip_data, std::size_t i_size)
{
    QFile l_file(QString::fromStdString(i_path));
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const qint64 l_size = static_cast<qint64>(i_size);
    // For empty input the file is still created or truncated to zero, and true is returned without
    // a write.
    return i_size == 0 || l_file.write(reinterpret_cast<const char*>(ip_data), l_size) == l_size;
}

MemStream StreamOf(const uint8_t* ip_data, std::size_t i_size)
{
    MemStream l_stream;
    // The whole input is copied into a new stream.
    l_stream.WriteBuffer(ip_data, static_cast<unsigned long>(i_size));
    return l_stream;
}

uint8_t InputReader::TakeByte()
{
    // Past the end it returns 0 without advancing, so a short input reads as if padded with zeros.
    return m_position < m_size ? mp_data[m_position++] : 0;
}

uint32_t InputReader::TakeUInt32()
{
    // Little-endian: bytes 01 02 03 04 give 0x04030201; with only two bytes left, the upper two
    // are 0.
    uint32_t l_value = 0;
    for (int l_index = 0; l_index < 4; ++l_index) {
        l_value |= static_cast<uint32_t>(TakeByte()) << (8 * l_index);
    }
    return l_value;
}

QByteArray InputReader::TakeBytes(std::size_t i_count)
{
    // Clamped to what remains: asking for 10 with 3 left gives 3 bytes, and the position ends up
    // at the end.
    const std::size_t l_count = std::min(i_count, Remaining());
    QByteArray l_bytes(reinterpret_cast<const char*>(Position()), static_cast<int>(l_count));
    m_position += l_count;
    return l_bytes;
}

QByteArray InputReader::TakeRest()
{
    return TakeBytes(Remaining());
}

bool RunEventsUntil(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QElapsedTimer l_timer;
    l_timer.start();
    // The condition is tested before the timeout, so a condition already true returns true even
    // with a timeout of 0.
    while (!i_condition()) {
        if (l_timer.elapsed() >= i_timeoutMs) {
            return false;
        }
        // Each pass may take up to 10 ms, so the timeout can be overrun by about that much.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void FlushDeferredDeletes()
{
    // A null receiver covers every object, so sockets and others queued with deleteLater are
    // destroyed now rather than on some later event-loop pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// One listener for the whole run; each pair is one accepted connection.
QTcpServer& Listener()
{
    // Never deleted. If listen fails, the listener stays unlistening and every SocketPair gives up
    // at once.
    static QTcpServer* lp_listener = [] {
        QTcpServer* lp_server = new QTcpServer;
        lp_server->listen(QHostAddress::LocalHost, 0);
        return lp_server;
    }();
    return *lp_listener;
}

} // namespace

SocketPair::SocketPair()
{
    QTcpServer& l_listener = Listener();
    if (!l_listener.isListening()) {
        return;
    }
    // Created before the waits, so after a failed connect it still exists, and the destructor
    // frees it.
    mp_remote = new QTcpSocket;
    mp_remote->connectToHost(QHostAddress::LocalHost, l_listener.serverPort());
    if (!mp_remote->waitForConnected(2000) || !l_listener.waitForNewConnection(2000)) {
        return;
    }
    mp_local = l_listener.nextPendingConnection();
    if (!mp_local) {
        return;
    }
    // An accepted socket belongs to its listener; here it belongs to whoever takes it.
    mp_local->setParent(nullptr);
    m_connected = true;
}

SocketPair::~SocketPair()
{
    // Pending deferred deletes run first, before the owned sockets are examined.
    FlushDeferredDeletes();
    // A socket someone has given a parent is left for that parent to delete.
    if (mp_local && !mp_local->parent()) {
        mp_local->abort();
        delete mp_local.data();
    }
    if (mp_remote) {
        mp_remote->abort();
        delete mp_remote.data();
    }
}

bool SocketPair::SendFromRemote(const QByteArray& i_bytes)
{
    // Having no remote or nothing to send counts as success.
    if (!mp_remote || i_bytes.isEmpty()) {
        return true;
    }
    if (mp_remote->write(i_bytes) != i_bytes.size()) {
        return false;
    }
    // Waits, at most 2 s per wait, until all bytes are written, so the local end can read them
    // once this returns.
    while (mp_remote->bytesToWrite() > 0) {
        if (!mp_remote->waitForBytesWritten(2000)) {
            return false;
        }
    }
    return true;
}

} // namespace fuzz
