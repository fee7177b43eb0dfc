#pragma once

#include "server/TCPAddress.h"
#include "store/DataHandler.h"
#include "stream/MemStream.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTcpSocket>
#include <list>
#include <string>
#include <utility>

// This client's place in the distributed search tree: it connects to the possible parents the
// server offers, keeps the first that accepts, and passes the parent's search requests on.
class DNetManager : public QObject, public DataHandler
{
    Q_OBJECT

public:
    // A parent message announcing more than this (or nothing, or a negative length) closes the
    // parent connection; a search request is far smaller.
    static constexpr qint32 MaxMessageLength = 1024 * 1024;
    static constexpr unsigned char SearchRequestCode = 3;
    static constexpr unsigned int SearchRequestMarker = 49;

    explicit DNetManager(QObject* ip_parent = nullptr);
    ~DNetManager() override;

    bool HasParent() const;

signals:
    void DNetSearchRequest(std::string i_user, quint32 i_token, std::string i_text);

public slots:
    void OnDNetParentMinSpeed(int i_speed);
    void OnDNetParentSpeedConnectionRatio(int i_ratio);
    void OnDNetPossibleParents(std::list<std::pair<std::string, TCPAddress>>& i_parentList);
    void OnDNetMessage(char i_code, MemStream& i_message);
    void OnDNetDeliveryReport(int i_value);
    void OnDNetReset();
    void OnDNetConnectionAccepted(std::string i_user, QTcpSocket* ip_socket);
    void OnConnected();
    // While logged in without a parent: tells the server again, so it offers candidates again.
    void EveryHalfMinute();
    void OnSocketReadyToRead();
    void OnSocketError(QAbstractSocket::SocketError i_error);
    void OnSocketClosed();

private:
    void CreateData();
    // Candidates are tried once per offer; after a login or a lost parent they may be tried
    // again.
    void ForgetTriedParents();
    // The socket of the attached parent, null without one.
    QTcpSocket* ParentSocket() const;
    void ReadParentMessages(QTcpSocket* ip_socket);
    void HandleMessage(QTcpSocket* ip_socket);
    void LoseParent(QTcpSocket* ip_socket);
    // Drops a parent that sent something unreadable.
    void CloseParent(QTcpSocket* ip_socket);
    void ResetReader();

    bool m_lengthRead = false;
    qint32 m_messageLength = 0;
    MemStream m_buffer;
};

extern DNetManager* dnetManager;
