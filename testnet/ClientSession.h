#pragma once

#include "stream/MemStream.h"

#include <QHostAddress>
#include <QObject>

#include <string>

class QTcpSocket;

// One accepted connection that carries length-prefixed frames: a 32-bit little-endian length,
// then that many bytes. Used for the server port and for the hub.
class ClientSession : public QObject
{
    Q_OBJECT

public:
    // Longer frames are garbage and end the connection.
    static constexpr unsigned int MaxFrameLength = 1u << 20;

    // Takes ownership of the connected socket.
    explicit ClientSession(QTcpSocket* ip_socket, QObject* ip_parent = nullptr);
    ~ClientSession() override;

    // Frames and queues the unread bytes of i_body; dropped once the session is closed.
    void SendFrame(const MemStream& i_body);
    // Sends what is queued, then closes. Emits Closed (once, synchronously) if not yet closed;
    // the object deletes itself later, so pointers stay valid until control returns to the loop.
    void Close();
    bool IsClosed() const { return m_closed; }

    // The logged-in user, or the child's name on the hub; empty until then.
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& i_name) { m_name = i_name; }
    // The name when known, otherwise the peer's address and port.
    QString Describe() const;

    QHostAddress GetPeerAddress() const { return m_peerAddress; }
    QHostAddress GetLocalAddress() const { return m_localAddress; }

signals:
    // The frame's body, read position at its start; valid only during the call.
    void FrameReceived(ClientSession* ip_session, MemStream& i_frame);
    void Closed(ClientSession* ip_session);

private slots:
    void OnSocketReadyToRead();
    void OnSocketClosed();
    void OnCloseTimeout();

private:
    QTcpSocket* mp_socket;
    QHostAddress m_peerAddress;
    QHostAddress m_localAddress;
    QString m_peerText;
    std::string m_name;
    bool m_closed = false;
    bool m_lengthRead = false;
    unsigned int m_frameLength = 0;
    MemStream m_frame;
};
