/*
 * Serializes the four counters in a fixed order (average speed, counter, file count, folder count)
 * that Read and Write must share; equality compares all four fields.
 */
#include "stream/UserStats.h"

#include "stream/StreamOps.h"

bool UserStats::Read(InputStream& i_stream)
{
    // The chain stops at the first failed read, so the later fields keep their old values.
    return ::Read(i_stream, m_averageSpeed) && ::Read(i_stream, m_counter)
        && ::Read(i_stream, m_fileCount) && ::Read(i_stream, m_folderCount);
}

bool UserStats::Write(OutputStream& i_stream) const
{
    return ::Write(i_stream, m_averageSpeed) && ::Write(i_stream, m_counter)
        && ::Write(i_stream, m_fileCount) && ::Write(i_stream, m_folderCount);
}

bool UserStats::operator==(const UserStats& i_other) const
{
    return m_averageSpeed == i_other.m_averageSpeed && m_counter == i_other.m_counter
        && m_fileCount == i_other.m_fileCount && m_folderCount == i_other.m_folderCount;
}
