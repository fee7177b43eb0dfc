#pragma once

#include "stream/Persistent.h"

// A user's speed and share counts as the server reports them.
class UserStats : public Persistent
{
public:
    bool Read(InputStream& i_stream) override;
    bool Write(OutputStream& i_stream) const override;

    bool operator==(const UserStats& i_other) const;
    bool operator!=(const UserStats& i_other) const { return !(*this == i_other); }

    unsigned int m_averageSpeed = 0;
    // Passed through untouched; its meaning is the server's.
    unsigned long long m_counter = 0;
    unsigned int m_fileCount = 0;
    // Passed through untouched.
    unsigned int m_folderCount = 0;
};
