#pragma once

#include "server/FakeServer.h"
#include "stream/Compression.h"
#include "stream/MemStream.h"
#include "stream/StreamOps.h"
#include "support/StreamBytes.h"
#include "support/WaitFor.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>
#include <string>

// The fields in the wire encoding, without a code.
template <class... Ts> MemStream Encode(const Ts&... i_fields)
{
    MemStream l_stream;
    (Write(l_stream, i_fields), ...);
    return l_stream;
}

// A compressed peer message body: the code, then the fields compressed at level 9.
template <class... Ts> QByteArray CompressedBody(unsigned int i_code, const Ts&... i_fields)
{
    return BytesOf(CompressMessage(i_code, Encode(i_fields...)));
}

// A peer message whose code is followed by the compressed body; false when it is not a whole
// zlib stream.
inline bool InflateBody(const QByteArray& i_message, MemStream& o_body)
{
    if (i_message.size() < 4) {
        return false;
    }
    return Inflate(i_message.constData() + 4, static_cast<std::size_t>(i_message.size() - 4),
               256u * 1024u * 1024u, o_body)
        == InflateResult::Inflated;
}

inline unsigned int CodeOf(const QByteArray& i_body)
{
    return i_body.size() < 4 ? 0u : qFromLittleEndian<quint32>(i_body.constData());
}

// Another user's client as the tests play it: one raw TCP connection speaking the init
// messages, frames and compressed bodies by hand.
class RawPeer
{
public:
    RawPeer() = default;
    // Takes a connection accepted by a RawListener.
    explicit RawPeer(QTcpSocket* ip_socket)
        : mp_socket(ip_socket)
    { }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    ~RawPeer()
    {
        if (mp_socket) {
            mp_socket->abort();
            delete mp_socket;
        }
    }

    bool Connect(quint16 i_port)
    {
        mp_socket = new QTcpSocket;
        mp_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), i_port);
        return WaitFor([this] { return mp_socket->state() == QAbstractSocket::ConnectedState; });
    }

    void SendRaw(const QByteArray& i_bytes)
    {
        mp_socket->write(i_bytes);
        mp_socket->flush();
    }
    void SendFrame(const QByteArray& i_body) { SendRaw(Frame(i_body)); }
    // A peer init: u8 1, user, type, token.
    void SendInit(const std::string& i_user, const std::string& i_type, quint32 i_token = 0)
    {
        SendFrame(BytesOf(Encode(static_cast<unsigned char>(1), i_user, i_type, i_token)));
    }
    // An indirect response: u8 0, token.
    void SendIndirectResponse(quint32 i_token)
    {
        SendFrame(BytesOf(Encode(static_cast<unsigned char>(0), i_token)));
    }
    template <class... Ts> void Send(unsigned int i_code, const Ts&... i_fields)
    {
        SendFrame(Body(i_code, i_fields...));
    }

    // The next whole frame's body, or an empty array when none arrives in time.
    QByteArray ReadFrame(int i_milliseconds = 3000)
    {
        auto l_complete = [this] {
            m_received += mp_socket->readAll();
            return m_received.size() >= 4
                && static_cast<quint32>(m_received.size())
                >= 4 + qFromLittleEndian<quint32>(m_received.constData());
        };
        if (!WaitFor(l_complete, i_milliseconds)) {
            return QByteArray();
        }
        const quint32 l_length = qFromLittleEndian<quint32>(m_received.constData());
        QByteArray l_body = m_received.mid(4, static_cast<int>(l_length));
        m_received.remove(0, 4 + static_cast<int>(l_length));
        return l_body;
    }
    // Frames until one with the code arrives; empty when none does.
    QByteArray ReadFrameWithCode(unsigned int i_code, int i_milliseconds = 3000)
    {
        for (;;) {
            QByteArray l_body = ReadFrame(i_milliseconds);
            if (l_body.isEmpty() || CodeOf(l_body) == i_code) {
                return l_body;
            }
        }
    }
    // Reads the peer init the other side sent first; false when it is not one.
    bool ReadInit(std::string& o_user, std::string& o_type, quint32& o_token)
    {
        MemStream l_init = StreamOf(ReadFrame());
        unsigned char l_direction = 0;
        return Read(l_init, l_direction) && l_direction == 1 && Read(l_init, o_user)
            && Read(l_init, o_type) && Read(l_init, o_token);
    }
    // Reads the peer init and checks who sent it and for what (token 0, a direct connection).
    ::testing::AssertionResult ExpectInit(const std::string& i_user, const std::string& i_type)
    {
        std::string l_user;
        std::string l_type;
        quint32 l_token = 1;
        if (!ReadInit(l_user, l_type, l_token)) {
            return ::testing::AssertionFailure() << "no peer init arrived";
        }
        if (l_user != i_user || l_type != i_type || l_token != 0) {
            return ::testing::AssertionFailure() << "peer init from " << l_user << " of type "
                                                 << l_type << " with token " << l_token;
        }
        return ::testing::AssertionSuccess();
    }
    // Bytes that arrived and were not taken as a frame, plus anything arriving now.
    QByteArray TakeRaw(int i_count, int i_milliseconds = 3000)
    {
        WaitFor(
            [&] {
                m_received += mp_socket->readAll();
                return m_received.size() >= i_count;
            },
            i_milliseconds);
        QByteArray l_bytes = m_received.left(i_count);
        m_received.remove(0, l_bytes.size());
        return l_bytes;
    }
    bool WaitForDisconnected(int i_milliseconds = 3000)
    {
        return WaitFor(
            [this] {
                m_received += mp_socket->readAll();
                return mp_socket->state() == QAbstractSocket::UnconnectedState;
            },
            i_milliseconds);
    }
    // True when the connection is still open after the wait.
    bool StaysOpen(int i_milliseconds = 300) { return !WaitForDisconnected(i_milliseconds); }
    QTcpSocket* Socket() { return mp_socket; }

private:
    QTcpSocket* mp_socket = nullptr;
    QByteArray m_received;
};

// A user's listening port as the tests play it: the messenger connects here directly.
class RawListener
{
public:
    RawListener() { EXPECT_TRUE(m_server.listen(QHostAddress(QHostAddress::LocalHost), 0)); }
    quint16 Port() const { return m_server.serverPort(); }
    // The next incoming connection, or null when none arrives in time.
    std::unique_ptr<RawPeer> Accept(int i_milliseconds = 3000)
    {
        if (!WaitFor([this] { return m_server.hasPendingConnections(); }, i_milliseconds)) {
            return nullptr;
        }
        QTcpSocket* lp_socket = m_server.nextPendingConnection();
        lp_socket->setParent(nullptr);
        return std::make_unique<RawPeer>(lp_socket);
    }
    bool HasPendingConnection(int i_milliseconds)
    {
        return WaitFor([this] { return m_server.hasPendingConnections(); }, i_milliseconds);
    }
    void Close() { m_server.close(); }

private:
    QTcpServer m_server;
};
