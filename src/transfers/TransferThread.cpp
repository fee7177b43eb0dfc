#include "transfers/TransferThread.h"

#include <QMutexLocker>
#include <QTcpSocket>

TransferThread::TransferThread(QTcpSocket* ip_socket, QFile* ip_file, int i_timeoutMs)
    : mp_socket(ip_socket)
    , mp_file(ip_file)
    , m_timeoutMs(i_timeoutMs)
{ }

void TransferThread::SignalExit()
{
    QMutexLocker l_lock(&m_mutex);
    m_exit = true;
}

bool TransferThread::IsExitSignalled()
{
    QMutexLocker l_lock(&m_mutex);
    return m_exit;
}

void TransferThread::ReturnSocket()
{
    mp_socket->moveToThread(thread());
}
