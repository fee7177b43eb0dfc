/*
 * Reads and writes one shared file record as a code byte, name, size and attributes, and orders
 * records for std::set.
 */
#include "stream/FileInfo.h"

#include "stream/StreamOps.h"

FileInfo::FileInfo(const std::string& i_fileName, long long i_size)
    : m_fileName(i_fileName)
    , m_size(i_size)
{ }

bool FileInfo::Read(InputStream& i_stream)
{
    unsigned char l_code = 0;
    if (!::Read(i_stream, l_code))
        return false;
    // Any nonzero code counts as a full record; Write always sends 1.
    if (l_code == 0)
        return true;
    return ::Read(i_stream, m_fileName) && ::Read(i_stream, m_size)
        && ::Read(i_stream, m_attributes);
}

bool FileInfo::Write(OutputStream& i_stream) const
{
    const unsigned char l_code = 1;
    return ::Write(i_stream, l_code) && ::Write(i_stream, m_fileName) && ::Write(i_stream, m_size)
        && ::Write(i_stream, m_attributes);
}

// Because attributes are ignored here, two records with equal name and size are one set element,
// and reading a set keeps whichever came first.
bool FileInfo::operator<(const FileInfo& i_other) const
{
    // std::string compares as unsigned bytes, which is the order the peers agree on.
    const int l_order = m_fileName.compare(i_other.m_fileName);
    if (l_order != 0)
        return l_order < 0;
    return m_size < i_other.m_size;
}

bool FileInfo::operator==(const FileInfo& i_other) const
{
    return m_fileName == i_other.m_fileName && m_size == i_other.m_size
        && m_attributes == i_other.m_attributes;
}
