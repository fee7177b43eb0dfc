#pragma once

#include "stream/MemStream.h"

#include <cstddef>

// Compressed peer messages: the 32-bit code as it is, then the body as one zlib stream.

// The code, then the unread part of the body compressed with zlib at level 9. The buffer
// offered to zlib is twice the body plus 12 bytes; what zlib reports it used is appended.
MemStream CompressMessage(unsigned int i_code, const MemStream& i_body);

enum class InflateResult {
    Inflated, // o_output holds the whole stream
    Invalid, // not a complete zlib stream: o_output is empty
    TooLarge, // the output would pass the limit: o_output is empty
    NoMemory, // the output could not be allocated: o_output is empty
};

// Inflates one zlib stream; output that reaches i_limit bytes is too large, so the buffer never
// grows past the limit.
InflateResult Inflate(
    const char* ip_data, std::size_t i_length, std::size_t i_limit, MemStream& o_output);
