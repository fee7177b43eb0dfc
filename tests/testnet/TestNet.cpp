/*
 * Implements the test harness. ServerProcess runs the server binary and learns the ports it bound
 * from its first stdout line. FramedSocket splits the TCP stream into frames with a 4-byte
 * little-endian length prefix and keeps a queue that predicates search and remove from.
 * ServerClient builds code-based waits, login and the Sync round trip on top of that queue, and
 * HubChild attaches to the hub port and parses search requests. Every wait is bounded by a
 * QElapsedTimer through Remaining, so a failing test ends after WaitTimeoutMs instead of hanging.
 */
#include "TestNet.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

namespace {
constexpr int FrameHeaderLength = 4;

// Builds the value from the highest byte down, so bytes 01 00 00 7f at the offset give 0x7F000001.
// The caller must ensure four bytes exist.
unsigned int LittleEndianAt(const QByteArray& i_bytes, int i_offset)
{
    unsigned int l_value = 0;
    for (int l_index = FrameHeaderLength - 1; l_index >= 0; --l_index)
        l_value = (l_value << 8) | static_cast<unsigned char>(i_bytes.at(i_offset + l_index));
    return l_value;
}

unsigned int CodeOf(const QByteArray& i_frame)
{
    // Frames shorter than a header get code 0.
    return i_frame.size() < FrameHeaderLength ? 0 : LittleEndianAt(i_frame, 0);
}

int Remaining(const QElapsedTimer& i_timer, int i_timeoutMs)
{
    // Clamped at 0, because Qt treats a negative timeout as waiting without limit.
    return std::max(0, i_timeoutMs - static_cast<int>(i_timer.elapsed()));
}
} // namespace

ServerProcess::~ServerProcess()
{
    // A server still running at teardown is killed and reaped, so no process outlives the test.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(WaitTimeoutMs);
    }
}

bool ServerProcess::Start(const QStringList& i_extraArguments)
{
    QStringList l_arguments {QStringLiteral("--port"), QStringLiteral("0"),
        QStringLiteral("--hub-port"), QStringLiteral("0")};
    l_arguments += i_extraArguments;
    m_process.start(QStringLiteral(VARNHOLD_SERVER_BINARY), l_arguments);
    if (!m_process.waitForStarted(WaitTimeoutMs))
        return false;
    QElapsedTimer l_timer;
    l_timer.start();
    // canReadLine holds only for a complete line, so the loop keeps reading while the first line
    // is partial.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(Remaining(l_timer, WaitTimeoutMs)))
            return false;
    }
    // readLine keeps the trailing newline; chopped(1) removes it before matching.
    m_firstLine = QString::fromUtf8(m_process.readLine()).chopped(1);
    const QRegularExpression l_pattern(
        QStringLiteral("^listening on \\d+\\.\\d+\\.\\d+\\.\\d+:(\\d+) hub (\\d+)$"));
    const QRegularExpressionMatch l_match = l_pattern.match(m_firstLine);
    if (!l_match.hasMatch())
        return false;
    m_port = static_cast<quint16>(l_match.captured(1).toUInt());
    m_hubPort = static_cast<quint16>(l_match.captured(2).toUInt());
    // toUInt yields 0 when a capture does not parse, so zero is treated as failure.
    return m_port != 0 && m_hubPort != 0;
}

bool ServerProcess::Signal(int i_signal)
{
    return m_process.state() == QProcess::Running
        && ::kill(static_cast<pid_t>(m_process.processId()), i_signal) == 0;
}

bool ServerProcess::StopWithSignal(
    int i_signal, int& o_exitCode, QProcess::ExitStatus& o_exitStatus)
{
    ::kill(static_cast<pid_t>(m_process.processId()), i_signal);
    if (!m_process.waitForFinished(WaitTimeoutMs))
        return false;
    o_exitCode = m_process.exitCode();
    o_exitStatus = m_process.exitStatus();
    return true;
}

bool ServerProcess::WaitForOutput(const QByteArray& i_text)
{
    QElapsedTimer l_timer;
    l_timer.start();
    for (;;) {
        // Output accumulates across calls, so text that arrived earlier still matches and split
        // chunks are joined.
        m_output += m_process.readAllStandardOutput();
        if (m_output.contains(i_text))
            return true;
        // The zero check comes first; waitForReadyRead(0) would only poll and repeat the loop.
        if (Remaining(l_timer, WaitTimeoutMs) == 0
            || !m_process.waitForReadyRead(Remaining(l_timer, WaitTimeoutMs)))
            return false;
    }
}

bool ServerProcess::HasOutput(const QByteArray& i_text)
{
    return CountOutput(i_text) > 0;
}

int ServerProcess::CountOutput(const QByteArray& i_text)
{
    m_output += m_process.readAllStandardOutput();
    // Counts over everything gathered since the first line, not just the newest data.
    return m_output.count(i_text);
}

bool FramedSocket::Connect(quint16 i_port)
{
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), i_port);
    return m_socket.waitForConnected(WaitTimeoutMs);
}

void FramedSocket::SendFrame(const MemStream& i_body)
{
    MemStream l_frame;
    // The prefix is the body's byte count; for example, a 9-byte body is sent as 13 bytes.
    Write(l_frame, static_cast<unsigned int>(i_body.GetPendingReadLength()));
    l_frame.WriteBuffer(i_body.GetReadBuffer(), i_body.GetPendingReadLength());
    SendRaw(QByteArray(l_frame.GetReadBuffer(), l_frame.GetPendingReadLength()));
}

void FramedSocket::SendRaw(const QByteArray& i_bytes)
{
    m_socket.write(i_bytes);
    // Blocking until the bytes are written makes the frame leave before the test starts waiting
    // for replies.
    m_socket.waitForBytesWritten(WaitTimeoutMs);
}

bool FramedSocket::WaitForFrame(
    const std::function<bool(const QByteArray&)>& i_predicate, QByteArray& o_frame, int i_timeoutMs)
{
    QElapsedTimer l_timer;
    l_timer.start();
    for (;;) {
        // Already-received frames are parsed first, so a frame that is already queued matches
        // without waiting.
        ReadAvailable();
        for (auto l_frame = m_frames.begin(); l_frame != m_frames.end(); ++l_frame) {
            if (i_predicate(*l_frame)) {
                o_frame = *l_frame;
                // Only the matched frame is removed; earlier non-matching frames stay queued in
                // order for later waits.
                m_frames.erase(l_frame);
                return true;
            }
        }
        // Once the peer has closed and no frame matches, waiting longer cannot help.
        if (m_socket.state() != QAbstractSocket::ConnectedState
            || Remaining(l_timer, i_timeoutMs) == 0)
            return false;
        m_socket.waitForReadyRead(Remaining(l_timer, i_timeoutMs));
    }
}

bool FramedSocket::WaitForDisconnected(int i_timeoutMs)
{
    QElapsedTimer l_timer;
    l_timer.start();
    while (m_socket.state() != QAbstractSocket::UnconnectedState
        && Remaining(l_timer, i_timeoutMs) > 0) {
        m_socket.waitForReadyRead(Remaining(l_timer, i_timeoutMs));
        // Reading continues until the close, so frames sent just before it are still queued.
        ReadAvailable();
    }
    ReadAvailable();
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

const std::deque<QByteArray>& FramedSocket::GetQueuedFrames()
{
    ReadAvailable();
    return m_frames;
}

void FramedSocket::ReadAvailable()
{
    m_pending += m_socket.readAll();
    while (m_pending.size() >= FrameHeaderLength) {
        const int l_length = static_cast<int>(LittleEndianAt(m_pending, 0));
        // An incomplete frame stays in m_pending until more bytes arrive; with header 03 00 00 00,
        // seven bytes are needed.
        if (m_pending.size() < FrameHeaderLength + l_length)
            return;
        m_frames.push_back(m_pending.mid(FrameHeaderLength, l_length));
        m_pending.remove(0, FrameHeaderLength + l_length);
    }
}

void ServerClient::SendLogin(const std::string& i_name, const std::string& i_password)
{
    // Code 1 followed by name, password and three further fixed fields.
    Send(1u, i_name, i_password, 157u, std::string("0123456789abcdef0123456789abcdef"), 100u);
}

bool ServerClient::Login(const std::string& i_name, const std::string& i_password)
{
    SendLogin(i_name, i_password);
    MemStream l_reply;
    if (!Expect(1, l_reply))
        return false;
    unsigned char l_success = 0;
    // The body starts after the code, so the first byte read is the success flag, which must be 1.
    return Read(l_reply, l_success) && l_success == 1;
}

bool ServerClient::Expect(unsigned int i_code, MemStream& o_body, int i_timeoutMs)
{
    QByteArray l_frame;
    if (!m_socket.WaitForFrame(
            [i_code](const QByteArray& i_frame) { return CodeOf(i_frame) == i_code; }, l_frame,
            i_timeoutMs))
        return false;
    // mid skips the 4-byte code, leaving the body at the first field.
    o_body = StreamOf(l_frame.mid(FrameHeaderLength));
    return true;
}

bool ServerClient::ExpectFor(unsigned int i_code, const std::string& i_first, MemStream& o_body)
{
    QByteArray l_frame;
    const bool l_found = m_socket.WaitForFrame(
        [i_code, &i_first](const QByteArray& i_frame) {
            if (CodeOf(i_frame) != i_code)
                return false;
            MemStream l_body = StreamOf(i_frame.mid(FrameHeaderLength));
            std::string l_first;
            // The predicate parses a private copy, so a frame that does not match is left
            // untouched.
            return Read(l_body, l_first) && l_first == i_first;
        },
        l_frame);
    if (l_found)
        o_body = StreamOf(l_frame.mid(FrameHeaderLength));
    return l_found;
}

bool ServerClient::HasQueued(unsigned int i_code)
{
    for (const QByteArray& l_frame : m_socket.GetQueuedFrames()) {
        if (CodeOf(l_frame) == i_code)
            return true;
    }
    return false;
}

bool ServerClient::Sync()
{
    // The status request for a name nobody uses is answered at once, in order.
    const std::string l_probe = "sync-probe-" + std::to_string(++m_syncCount);
    Send(7u, l_probe);
    MemStream l_reply;
    return ExpectFor(7, l_probe, l_reply);
}

bool HubChild::Attach(quint16 i_hubPort, const std::string& i_name)
{
    if (!m_socket.Connect(i_hubPort))
        return false;
    MemStream l_init;
    // Init fields: byte 1, child name, type "D", uint32 0.
    WriteFields(l_init, static_cast<unsigned char>(1), i_name, std::string("D"), 0u);
    m_socket.SendFrame(l_init);
    // This returns as soon as the init is sent, not once the hub has registered the child;
    // WaitUntilAttached exists for that.
    return true;
}

namespace {
struct SearchRequest
{
    std::string m_searcher;
    unsigned int m_token = 0;
    std::string m_text;
};

bool ParseSearch(const QByteArray& i_frame, SearchRequest& o_request)
{
    MemStream l_body = StreamOf(i_frame);
    unsigned char l_code = 0;
    unsigned int l_marker = 0;
    // Only the exact layout matches; trailing bytes or any other code or marker reject the frame.
    return Read(l_body, l_code) && l_code == 3 && Read(l_body, l_marker) && l_marker == 49
        && Read(l_body, o_request.m_searcher) && Read(l_body, o_request.m_token)
        && Read(l_body, o_request.m_text) && l_body.GetPendingReadLength() == 0;
}
} // namespace

bool HubChild::ExpectSearch(
    unsigned int i_token, std::string& o_searcher, std::string& o_text, int i_timeoutMs)
{
    QByteArray l_frame;
    if (!m_socket.WaitForFrame(
            [i_token](const QByteArray& i_frame) {
                SearchRequest l_request;
                return ParseSearch(i_frame, l_request) && l_request.m_token == i_token;
            },
            l_frame, i_timeoutMs))
        return false;
    SearchRequest l_request;
    // The predicate's parse result was discarded, so the matched frame is parsed again to fill the
    // outputs.
    ParseSearch(l_frame, l_request);
    o_searcher = l_request.m_searcher;
    o_text = l_request.m_text;
    return true;
}

bool HubChild::HasQueuedFrom(const std::string& i_searcher)
{
    for (const QByteArray& l_frame : m_socket.GetQueuedFrames()) {
        SearchRequest l_request;
        if (ParseSearch(l_frame, l_request) && l_request.m_searcher == i_searcher)
            return true;
    }
    return false;
}

void TestNetTest::SetUp()
{
    ASSERT_TRUE(m_server.Start()) << "server did not start: "
                                  << qPrintable(m_server.GetFirstLine());
}

std::unique_ptr<ServerClient> TestNetTest::Connected()
{
    auto lp_client = std::make_unique<ServerClient>();
    // EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT; the client
    // is returned even when unconnected, and the test's later waits fail.
    EXPECT_TRUE(lp_client->Connect(m_server.GetPort()));
    return lp_client;
}

std::unique_ptr<ServerClient> TestNetTest::LoggedIn(
    const std::string& i_name, const std::string& i_password)
{
    std::unique_ptr<ServerClient> lp_client = Connected();
    // Login fails unless the reply's success flag is 1.
    EXPECT_TRUE(lp_client->Login(i_name, i_password)) << i_name << " could not log in";
    return lp_client;
}
