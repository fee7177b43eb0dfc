#pragma once

#include "stream/AttributeMap.h"
#include "stream/Persistent.h"

#include <string>

// One shared file as presented to other users.
class FileInfo : public Persistent
{
public:
    FileInfo() = default;
    FileInfo(const std::string& i_fileName, long long i_size);

    // A record whose code byte is 0 carries nothing and leaves this one unchanged.
    bool Read(InputStream& i_stream) override;
    bool Write(OutputStream& i_stream) const override;

    // Set order: name byte-wise, then size; attributes do not take part.
    bool operator<(const FileInfo& i_other) const;
    // Full comparison, attributes included.
    bool operator==(const FileInfo& i_other) const;
    bool operator!=(const FileInfo& i_other) const { return !(*this == i_other); }

    std::string m_fileName;
    long long m_size = 0;
    AttributeMap m_attributes;
};
