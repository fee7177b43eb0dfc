#pragma once

#include <QFile>
#include <QString>

// Another process's resident memory in KiB, from the "VmRSS:" line of /proc/PID/status; -1 when
// it cannot be read.
inline long long RssKilobytes(qint64 i_pid)
{
    QFile l_status(QStringLiteral("/proc/%1/status").arg(i_pid));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n')) {
        if (l_line.startsWith("VmRSS:"))
            return l_line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
