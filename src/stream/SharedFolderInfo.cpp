#include "stream/SharedFolderInfo.h"

#include "stream/StreamOps.h"

bool SharedFolderInfo::Read(InputStream& i_stream)
{
    // The trailing word carries nothing, but the record is incomplete without it.
    unsigned int l_trailer = 0;
    return ::Read(i_stream, m_files) && ::Read(i_stream, l_trailer);
}

bool SharedFolderInfo::Write(OutputStream& i_stream) const
{
    const unsigned int l_trailer = 0;
    return ::Write(i_stream, m_files) && ::Write(i_stream, l_trailer);
}
