#pragma once

// A source of bytes; the typed reads of StreamOps.h are built on ReadBuffer.
class InputStream
{
public:
    virtual ~InputStream() = default;

    // Fills o_destination with exactly i_length bytes, or consumes nothing and returns false.
    virtual bool ReadBuffer(void* o_destination, unsigned long i_length) = 0;
};
