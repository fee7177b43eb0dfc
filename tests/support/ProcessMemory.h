#pragma once

#include <fstream>
#include <unistd.h>

// The memory this process has asked for, touched or not, in bytes: an allocation made for a
// length a peer merely announced shows here even before anything fills it.
inline long long AllocatedBytes()
{
    std::ifstream l_statm("/proc/self/statm");
    long long l_pages = 0;
    l_statm >> l_pages;
    return l_pages * sysconf(_SC_PAGESIZE);
}
