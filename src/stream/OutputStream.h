#pragma once

// A sink of bytes; the typed writes of StreamOps.h are built on WriteBuffer.
class OutputStream
{
public:
    virtual ~OutputStream() = default;

    virtual bool WriteBuffer(const void* ip_source, unsigned long i_length) = 0;
};
