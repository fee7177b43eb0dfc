#pragma once

#include "stream/InputStream.h"
#include "stream/OutputStream.h"
#include "stream/Persistent.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The wire encoding: little-endian fixed-width integers, strings as a 32-bit length and the
// bytes, containers as a 32-bit count and the elements. Every Read returns false when the
// stream ends early or a limit is broken, and the target may then hold partial data.

// Longer strings and larger counts are refused before anything is allocated for them.
constexpr unsigned int MaxStreamStringLength = 0x20000;
constexpr unsigned int MaxStreamElementCount = 0x20000;

bool Read(InputStream& i_stream, bool& o_value);
bool Read(InputStream& i_stream, char& o_value);
bool Read(InputStream& i_stream, unsigned char& o_value);
bool Read(InputStream& i_stream, int& o_value);
bool Read(InputStream& i_stream, unsigned int& o_value);
bool Read(InputStream& i_stream, long long& o_value);
bool Read(InputStream& i_stream, unsigned long long& o_value);
// Cut at the first zero byte; the whole stated length is consumed either way.
bool Read(InputStream& i_stream, std::string& o_value);
bool Read(InputStream& i_stream, StreamReadable& o_value);

bool Write(OutputStream& i_stream, const bool& i_value);
bool Write(OutputStream& i_stream, const char& i_value);
bool Write(OutputStream& i_stream, const unsigned char& i_value);
bool Write(OutputStream& i_stream, const int& i_value);
bool Write(OutputStream& i_stream, const unsigned int& i_value);
bool Write(OutputStream& i_stream, const long long& i_value);
bool Write(OutputStream& i_stream, const unsigned long long& i_value);
bool Write(OutputStream& i_stream, const std::string& i_value);
bool Write(OutputStream& i_stream, const StreamWritable& i_value);
// A text literal would otherwise silently become a bool.
bool Write(OutputStream& i_stream, const char* ip_value) = delete;

// Reads a container's element count, refusing counts above MaxStreamElementCount.
bool ReadElementCount(InputStream& i_stream, unsigned int& o_count);
// Fails for sizes that do not fit the 32-bit count.
bool WriteElementCount(OutputStream& i_stream, std::size_t i_count);

template <typename A, typename B> bool Read(InputStream& i_stream, std::pair<A, B>& o_value)
{
    return Read(i_stream, o_value.first) && Read(i_stream, o_value.second);
}

template <typename A, typename B> bool Write(OutputStream& i_stream, const std::pair<A, B>& i_value)
{
    return Write(i_stream, i_value.first) && Write(i_stream, i_value.second);
}

template <typename Sequence> bool ReadSequence(InputStream& i_stream, Sequence& o_value)
{
    o_value.clear();
    unsigned int l_count = 0;
    if (!ReadElementCount(i_stream, l_count))
        return false;
    for (unsigned int l_index = 0; l_index < l_count; ++l_index) {
        typename Sequence::value_type l_element {};
        if (!Read(i_stream, l_element))
            return false;
        o_value.push_back(std::move(l_element));
    }
    return true;
}

template <typename Container> bool WriteContainer(OutputStream& i_stream, const Container& i_value)
{
    if (!WriteElementCount(i_stream, i_value.size()))
        return false;
    for (const auto& l_element : i_value) {
        if (!Write(i_stream, l_element))
            return false;
    }
    return true;
}

template <typename T> bool Read(InputStream& i_stream, std::list<T>& o_value)
{
    return ReadSequence(i_stream, o_value);
}

template <typename T> bool Write(OutputStream& i_stream, const std::list<T>& i_value)
{
    return WriteContainer(i_stream, i_value);
}

template <typename T> bool Read(InputStream& i_stream, std::vector<T>& o_value)
{
    return ReadSequence(i_stream, o_value);
}

template <typename T> bool Write(OutputStream& i_stream, const std::vector<T>& i_value)
{
    return WriteContainer(i_stream, i_value);
}

// Duplicates collapse.
template <typename T, typename Compare>
bool Read(InputStream& i_stream, std::set<T, Compare>& o_value)
{
    o_value.clear();
    unsigned int l_count = 0;
    if (!ReadElementCount(i_stream, l_count))
        return false;
    for (unsigned int l_index = 0; l_index < l_count; ++l_index) {
        T l_element {};
        if (!Read(i_stream, l_element))
            return false;
        o_value.insert(std::move(l_element));
    }
    return true;
}

template <typename T, typename Compare>
bool Write(OutputStream& i_stream, const std::set<T, Compare>& i_value)
{
    return WriteContainer(i_stream, i_value);
}

// A repeated key keeps the last value given for it.
template <typename K, typename V, typename Compare>
bool Read(InputStream& i_stream, std::map<K, V, Compare>& o_value)
{
    o_value.clear();
    unsigned int l_count = 0;
    if (!ReadElementCount(i_stream, l_count))
        return false;
    for (unsigned int l_index = 0; l_index < l_count; ++l_index) {
        K l_key {};
        V l_element {};
        if (!Read(i_stream, l_key) || !Read(i_stream, l_element))
            return false;
        o_value[std::move(l_key)] = std::move(l_element);
    }
    return true;
}

template <typename K, typename V, typename Compare>
bool Write(OutputStream& i_stream, const std::map<K, V, Compare>& i_value)
{
    if (!WriteElementCount(i_stream, i_value.size()))
        return false;
    for (const auto& l_entry : i_value) {
        if (!Write(i_stream, l_entry.first) || !Write(i_stream, l_entry.second))
            return false;
    }
    return true;
}
