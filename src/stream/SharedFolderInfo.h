#pragma once

#include "stream/FileInfo.h"
#include "stream/Persistent.h"

#include <set>

// The files of one shared folder.
class SharedFolderInfo : public Persistent
{
public:
    bool Read(InputStream& i_stream) override;
    bool Write(OutputStream& i_stream) const override;

    std::set<FileInfo> m_files;
};
