#pragma once

#include "stream/MemStream.h"
#include "stream/StreamOps.h"
#include "support/WaitFor.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

// A message body: the code, then the fields in the wire encoding.
template <class... Fields> QByteArray Body(unsigned int i_code, const Fields&... i_fields)
{
    MemStream l_stream;
    Write(l_stream, i_code);
    (Write(l_stream, i_fields), ...);
    return QByteArray(l_stream.GetReadBuffer(), l_stream.GetPendingReadLength());
}

inline QByteArray Frame(const QByteArray& i_body)
{
    QByteArray l_frame(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(i_body.size()), l_frame.data());
    return l_frame + i_body;
}

// Plays the central server on loopback, one client connection at a time.
class FakeServer
{
public:
    explicit FakeServer(const QHostAddress& i_address = QHostAddress(QHostAddress::LocalHost))
    {
        EXPECT_TRUE(m_listener.listen(i_address, 0));
    }

    quint16 Port() const { return m_listener.serverPort(); }
    QString Address() const
    {
        return QStringLiteral("%1:%2").arg(m_listener.serverAddress().toString()).arg(Port());
    }

    // Waits for the client to connect; the previous connection, if any, is forgotten.
    bool Accept(int i_milliseconds = 3000)
    {
        if (!WaitFor([this] { return m_listener.hasPendingConnections(); }, i_milliseconds)) {
            return false;
        }
        mp_client = m_listener.nextPendingConnection();
        m_received.clear();
        return true;
    }
    bool HasPendingConnection(int i_milliseconds)
    {
        return WaitFor([this] { return m_listener.hasPendingConnections(); }, i_milliseconds);
    }
    QTcpSocket* Client() { return mp_client; }

    // The next whole frame's body, or an empty array when none arrives in time.
    QByteArray ReadFrame(int i_milliseconds = 3000)
    {
        auto l_complete = [this] {
            if (mp_client) {
                m_received += mp_client->readAll();
            }
            return m_received.size() >= 4
                && static_cast<quint32>(m_received.size())
                >= 4 + qFromLittleEndian<quint32>(m_received.constData());
        };
        if (!WaitFor(l_complete, i_milliseconds)) {
            return QByteArray();
        }
        quint32 l_length = qFromLittleEndian<quint32>(m_received.constData());
        QByteArray l_body = m_received.mid(4, static_cast<int>(l_length));
        m_received.remove(0, 4 + static_cast<int>(l_length));
        return l_body;
    }
    // Reads frames until one with this code arrives; empty when none does.
    QByteArray ReadFrameWithCode(unsigned int i_code, int i_milliseconds = 3000)
    {
        for (;;) {
            QByteArray l_body = ReadFrame(i_milliseconds);
            if (l_body.isEmpty() || qFromLittleEndian<quint32>(l_body.constData()) == i_code) {
                return l_body;
            }
        }
    }
    void SendRaw(const QByteArray& i_bytes)
    {
        mp_client->write(i_bytes);
        mp_client->flush();
    }
    void Send(const QByteArray& i_body) { SendRaw(Frame(i_body)); }

private:
    QTcpServer m_listener;
    QTcpSocket* mp_client = nullptr;
    QByteArray m_received;
};
