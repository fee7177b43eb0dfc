/*
 * Holds the socket, file and wait time a transfer thread works with, and lets the owner's thread
 * set an exit flag the transfer reads.
 */
#include "transfers/TransferThread.h"

#include <QTcpSocket>

TransferThread::TransferThread(QTcpSocket* ip_socket, QFile* ip_file, int i_timeoutMs)
    : mp_socket(ip_socket)
    , mp_file(ip_file)
    , m_timeoutMs(i_timeoutMs)
{ }

void TransferThread::SignalExit()
{
    m_exit = true;
}

bool TransferThread::IsExitSignalled()
{
    return m_exit;
}

void TransferThread::ReturnSocket()
{
    mp_socket->moveToThread(thread());
}
