/*
 * Serializes a file's extension, then its attribute list, and compares both; reading and writing
 * stop at the first field that fails.
 */
#include "stream/AttributeMap.h"

#include "stream/StreamOps.h"

bool AttributeMap::Read(InputStream& i_stream)
{
    return ::Read(i_stream, m_extension) && ::Read(i_stream, m_attributes);
}

bool AttributeMap::Write(OutputStream& i_stream) const
{
    return ::Write(i_stream, m_extension) && ::Write(i_stream, m_attributes);
}

bool AttributeMap::operator==(const AttributeMap& i_other) const
{
    return m_extension == i_other.m_extension && m_attributes == i_other.m_attributes;
}
