#pragma once

#include "stream/MemStream.h"
#include "stream/MessageFields.h"
#include "stream/StreamOps.h"
#include "support/StreamBytes.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

// Generous: a wait ends as soon as its condition holds, this only bounds a failing test.
constexpr int WaitTimeoutMs = 5000;
constexpr unsigned int LocalhostWire = 0x7F000001;

// The real varnhold-server binary, started on free ports.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts with "--port 0 --hub-port 0" plus i_extraArguments and reads the first stdout line.
    bool Start(const QStringList& i_extraArguments = {QStringLiteral("--quiet")});
    // Sends the signal and returns at once (SIGUSR1 restarts the hub alone).
    bool Signal(int i_signal);
    // Sends the signal and waits for the exit; false when it does not exit in time.
    bool StopWithSignal(int i_signal, int& o_exitCode, QProcess::ExitStatus& o_exitStatus);
    // Waits until the output after the first line contains i_text.
    bool WaitForOutput(const QByteArray& i_text);
    // Without waiting: whether the output so far contains i_text, for waits that keep an event
    // loop running meanwhile.
    bool HasOutput(const QByteArray& i_text);
    // How often the output so far contains i_text.
    int CountOutput(const QByteArray& i_text);

    quint16 GetPort() const { return m_port; }
    quint16 GetHubPort() const { return m_hubPort; }
    const QString& GetFirstLine() const { return m_firstLine; }

private:
    QProcess m_process;
    QString m_firstLine;
    QByteArray m_output;
    quint16 m_port = 0;
    quint16 m_hubPort = 0;
};

// A raw test connection that splits the byte stream into length-prefixed frames.
class FramedSocket
{
public:
    bool Connect(quint16 i_port);
    void SendFrame(const MemStream& i_body);
    void SendRaw(const QByteArray& i_bytes);
    // Removes and returns the first queued frame that satisfies the predicate, waiting for
    // more data until the timeout.
    bool WaitForFrame(const std::function<bool(const QByteArray&)>& i_predicate,
        QByteArray& o_frame, int i_timeoutMs = WaitTimeoutMs);
    // True once the server has closed the connection.
    bool WaitForDisconnected(int i_timeoutMs = WaitTimeoutMs);
    void Close() { m_socket.abort(); }
    // Frames received so far and not yet taken.
    const std::deque<QByteArray>& GetQueuedFrames();

private:
    void ReadAvailable();

    QTcpSocket m_socket;
    QByteArray m_pending;
    std::deque<QByteArray> m_frames;
};

// Reads one field of the given type and records a test failure when it is missing.
template <typename T> T Take(MemStream& i_stream)
{
    T l_value {};
    EXPECT_TRUE(Read(i_stream, l_value)) << "field missing";
    return l_value;
}

// A client of the server port speaking its 32-bit coded messages.
class ServerClient
{
public:
    bool Connect(quint16 i_port) { return m_socket.Connect(i_port); }

    template <typename... Fields> void Send(unsigned int i_code, const Fields&... i_fields)
    {
        m_socket.SendFrame(Message(i_code, i_fields...));
    }

    void SendLogin(const std::string& i_name, const std::string& i_password);
    // Sends the login and waits for a successful answer.
    bool Login(const std::string& i_name, const std::string& i_password);

    // Waits for a message with the code; o_body is left positioned after the code.
    bool Expect(unsigned int i_code, MemStream& o_body, int i_timeoutMs = WaitTimeoutMs);
    // Like Expect, but only a message whose first string field is i_first.
    bool ExpectFor(unsigned int i_code, const std::string& i_first, MemStream& o_body);
    // Is a message with the code queued right now (no waiting)?
    bool HasQueued(unsigned int i_code);
    // A round trip: every message the server sent this client before it handled the probe is
    // queued when this returns.
    bool Sync();

    bool WaitForDisconnected() { return m_socket.WaitForDisconnected(); }
    FramedSocket& GetSocket() { return m_socket; }

private:
    FramedSocket m_socket;
    int m_syncCount = 0;
};

// A distributed-network child attached to the hub with a peer init of type "D".
class HubChild
{
public:
    bool Attach(quint16 i_hubPort, const std::string& i_name);
    // Waits for the search request with the token (u8 3, uint32 49, searcher, token, text,
    // nothing more); requests before it stay queued.
    bool ExpectSearch(unsigned int i_token, std::string& o_searcher, std::string& o_text,
        int i_timeoutMs = WaitTimeoutMs);
    // Is a search request from this searcher queued right now?
    bool HasQueuedFrom(const std::string& i_searcher);
    FramedSocket& GetSocket() { return m_socket; }

private:
    FramedSocket m_socket;
};

// Starts a fresh server for every test.
class TestNetTest : public ::testing::Test
{
protected:
    void SetUp() override;

    std::unique_ptr<ServerClient> Connected();
    // A connected client already logged in (registering the name when new).
    std::unique_ptr<ServerClient> LoggedIn(
        const std::string& i_name, const std::string& i_password = "secret");

    ServerProcess m_server;
};
