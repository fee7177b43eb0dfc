#pragma once

#include "stream/MemStream.h"

#include <QByteArray>

// The bytes of a stream that have not been read yet.
inline QByteArray BytesOf(const MemStream& i_stream)
{
    return QByteArray(i_stream.GetReadBuffer(), i_stream.GetPendingReadLength());
}

// A stream holding the bytes, ready to be read.
inline MemStream StreamOf(const QByteArray& i_bytes)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_bytes.constData(), static_cast<unsigned long>(i_bytes.size()));
    return l_stream;
}
