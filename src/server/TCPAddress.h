#pragma once

#include <QtGlobal>

// A user's address as server messages carry it. The address is the IPv4 address as one number
// whose most significant byte is the first number of the dotted form (127.0.0.1 is 0x7F000001),
// the number QHostAddress takes and gives.
struct TCPAddress
{
    quint32 m_address = 0;
    qint32 m_port = 0;
};
