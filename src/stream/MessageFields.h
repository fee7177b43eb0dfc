#pragma once

#include "stream/MemStream.h"
#include "stream/StreamOps.h"

// Field-by-field helpers over the wire encoding, for building and reading coded messages.

template <typename... Fields> void WriteFields(MemStream& i_message, const Fields&... i_fields)
{
    (Write(i_message, i_fields), ...);
}

// A message body: the 32-bit code, then the fields in order.
template <typename... Fields> MemStream Message(unsigned int i_code, const Fields&... i_fields)
{
    MemStream l_message;
    WriteFields(l_message, i_code, i_fields...);
    return l_message;
}

// False as soon as one field cannot be read.
template <typename... Fields> bool ReadFields(InputStream& i_message, Fields&... o_fields)
{
    return (Read(i_message, o_fields) && ...);
}

// The code at the front of a message, without moving its shared read position.
inline unsigned int PeekCode(const MemStream& i_message)
{
    MemStream l_copy;
    unsigned int l_code = 0;
    const int l_length = i_message.GetPendingReadLength() < 4 ? 0 : 4;
    l_copy.WriteBuffer(i_message.GetReadBuffer(), static_cast<unsigned long>(l_length));
    Read(l_copy, l_code);
    return l_code;
}
