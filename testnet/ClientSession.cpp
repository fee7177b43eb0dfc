/*
 * Turns one accepted TCP socket into a stream of length-prefixed frames. OnSocketReadyToRead reads
 * the 4-byte length, collects the body in m_frame over as many readyRead calls as needed, emits
 * FrameReceived and moves on to the next frame; SendFrame writes the same framing out. m_closed
 * ends both directions. Close or a socket disconnect sets it and emits Closed once. The object
 * then deletes itself later: at once if the socket is already unconnected, on the queued
 * disconnect, or after the close timeout aborts the socket.
 */
#include "ClientSession.h"

#include "ConsoleLog.h"

#include "stream/StreamOps.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// A peer that stops reading must not keep a closing connection alive for ever.
constexpr int CloseTimeoutMs = 3000;
constexpr int FrameHeaderLength = 4;
} // namespace

// The socket becomes a child of the session and is deleted with it; addresses and the peer text
// are copied now so they stay readable after the socket disconnects.
ClientSession::ClientSession(QTcpSocket* ip_socket, QObject* ip_parent)
    : QObject(ip_parent)
    , mp_socket(ip_socket)
    , m_peerAddress(ip_socket->peerAddress())
    , m_localAddress(ip_socket->localAddress())
    , m_peerText(QStringLiteral("%1:%2")
                     .arg(ip_socket->peerAddress().toString())
                     .arg(ip_socket->peerPort()))
{
    mp_socket->setParent(this);
    connect(mp_socket, &QTcpSocket::readyRead, this, &ClientSession::OnSocketReadyToRead);
    // Queued, so a connection never vanishes in the middle of a handler that writes to it.
    connect(mp_socket, &QTcpSocket::disconnected, this, &ClientSession::OnSocketClosed,
        Qt::QueuedConnection);
    // Some failures end the socket without a disconnected() signal.
    connect(mp_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (mp_socket->state() == QAbstractSocket::UnconnectedState)
            QTimer::singleShot(0, this, &ClientSession::OnSocketClosed);
    });
    // A socket that is already down is reported from the event loop, after the creator has had the
    // chance to connect to Closed.
    if (mp_socket->state() != QAbstractSocket::ConnectedState)
        QTimer::singleShot(0, this, &ClientSession::OnSocketClosed);
}

ClientSession::~ClientSession()
{
    // Cuts the socket's signals before the socket, a child, is destroyed, so no slot runs on a
    // half-destroyed session.
    mp_socket->disconnect(this);
}

void ClientSession::SendFrame(const MemStream& i_body)
{
    if (m_closed)
        return;
    MemStream l_frame;
    // Frames only the unread part of the body. A 10-byte body is written as a 4-byte length of 10
    // followed by those 10 bytes, 14 bytes in all.
    const int l_length = i_body.GetPendingReadLength();
    Write(l_frame, static_cast<unsigned int>(l_length));
    l_frame.WriteBuffer(i_body.GetReadBuffer(), static_cast<unsigned long>(l_length));
    mp_socket->write(l_frame.GetReadBuffer(), l_frame.GetPendingReadLength());
}

void ClientSession::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    // If the socket is already unconnected, the session deletes itself now; otherwise it waits for
    // the queued disconnect or the timeout.
    mp_socket->disconnectFromHost();
    if (mp_socket->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
    else
        QTimer::singleShot(CloseTimeoutMs, this, &ClientSession::OnCloseTimeout);
    // Emitted after deletion is only scheduled, so receivers can still use the pointer.
    emit Closed(this);
}

QString ClientSession::Describe() const
{
    return m_name.empty() ? m_peerText : QString::fromStdString(m_name);
}

void ClientSession::OnSocketReadyToRead()
{
    // Loops so one readyRead can yield several frames; m_lengthRead is true while the header is
    // consumed and the body is still being collected.
    while (!m_closed) {
        if (!m_lengthRead) {
            if (mp_socket->bytesAvailable() < FrameHeaderLength)
                return;
            char l_header[FrameHeaderLength];
            mp_socket->read(l_header, FrameHeaderLength);
            MemStream l_headerStream;
            l_headerStream.WriteBuffer(l_header, FrameHeaderLength);
            Read(l_headerStream, m_frameLength);
            // For example, a length of 2,000,000 is larger than 1,048,576 and closes the
            // connection.
            if (m_frameLength > MaxFrameLength) {
                ConsoleLog::Line(QStringLiteral("%1 !! frame of %2 bytes is too long, closing")
                                     .arg(Describe())
                                     .arg(m_frameLength));
                Close();
                return;
            }
            m_lengthRead = true;
            m_frame.Reset();
            m_frame.EnsureBufferCapacity(m_frameLength);
        }
        // With a 100-byte frame and 60 bytes already buffered, 40 are requested; if only 25
        // arrive, the write index moves to 85 and reading waits for the next readyRead.
        const qint64 l_missing = static_cast<qint64>(m_frameLength) - m_frame.GetWriteIndex();
        if (l_missing > 0) {
            const qint64 l_count = mp_socket->read(m_frame.GetWriteBuffer(), l_missing);
            if (l_count <= 0)
                return;
            m_frame.AdvanceWriteIndex(static_cast<int>(l_count));
            if (l_count < l_missing)
                return;
        }
        // A zero-length frame has nothing missing and is emitted at once as an empty body.
        m_lengthRead = false;
        emit FrameReceived(this, m_frame);
        // Reset right after the signal, since receivers may use the frame only during the call.
        m_frame.Reset();
    }
}

// Both the queued disconnect and the error path end here; Closed is emitted only if Close has not
// already done so.
void ClientSession::OnSocketClosed()
{
    if (!m_closed) {
        m_closed = true;
        emit Closed(this);
    }
    deleteLater();
}

// The socket has still not disconnected after CloseTimeoutMs; abort drops whatever is still
// unsent.
void ClientSession::OnCloseTimeout()
{
    mp_socket->abort();
    deleteLater();
}
