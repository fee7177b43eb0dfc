/*
 * Replaces every global operator new and delete form with functions that malloc and free the
 * block. While counting is on, they add or subtract the block's accounted size from an atomic
 * in-use total and raise an atomic peak to match. The exported functions switch counting, read and
 * reset those two totals, and read resident-size lines of this process from /proc. The totals only
 * balance when a block is freed under the same counting state it was allocated under, so counting
 * is switched on after a reset and off before the figures are read.
 */
#include "HeapCounting.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>

namespace {

constexpr long long kChunkHeader = sizeof(std::size_t);
std::atomic<bool> g_counting {false};
std::atomic<long long> g_inUse {0};
std::atomic<long long> g_peak {0};

void* CountedAlloc(std::size_t i_size)
{
    // A zero-byte request still gets a distinct block, and a failed malloc aborts instead of
    // throwing, in the nothrow forms as well.
    void* lp_block = std::malloc(i_size == 0 ? 1 : i_size);
    if (!lp_block) {
        std::fputs("out of memory\n", stderr);
        std::abort();
    }
    if (g_counting) {
        // Example: if malloc_usable_size reports 24 and size_t is 8 bytes, the block adds 32.
        long long l_now = g_inUse
            += static_cast<long long>(malloc_usable_size(lp_block)) + kChunkHeader;
        long long l_peak = g_peak;
        // On failure compare_exchange_weak reloads l_peak, so the loop ends once the stored peak
        // is at least l_now, whichever thread wrote it.
        while (l_now > l_peak && !g_peak.compare_exchange_weak(l_peak, l_now)) { }
    }
    return lp_block;
}

void CountedFree(void* ip_block)
{
    // Deleting null is allowed and changes neither total.
    if (!ip_block) {
        return;
    }
    if (g_counting) {
        g_inUse -= static_cast<long long>(malloc_usable_size(ip_block)) + kChunkHeader;
    }
    std::free(ip_block);
}

} // namespace

void SetHeapCounting(bool i_on)
{
    g_counting = i_on;
}

long long HeapInUse()
{
    return g_inUse;
}

long long HeapPeak()
{
    return g_peak;
}

void ResetHeapPeak()
{
    g_peak = g_inUse.load();
}

void ResetHeapCounters()
{
    g_inUse = 0;
    g_peak = 0;
}

void* operator new(std::size_t i_size)
{
    return CountedAlloc(i_size);
}
void* operator new[](std::size_t i_size)
{
    return CountedAlloc(i_size);
}
void* operator new(std::size_t i_size, const std::nothrow_t&) noexcept
{
    return CountedAlloc(i_size);
}
void* operator new[](std::size_t i_size, const std::nothrow_t&) noexcept
{
    return CountedAlloc(i_size);
}
void operator delete(void* ip_block) noexcept
{
    CountedFree(ip_block);
}
void operator delete[](void* ip_block) noexcept
{
    CountedFree(ip_block);
}
void operator delete(void* ip_block, std::size_t) noexcept
{
    CountedFree(ip_block);
}
void operator delete[](void* ip_block, std::size_t) noexcept
{
    CountedFree(ip_block);
}
void operator delete(void* ip_block, const std::nothrow_t&) noexcept
{
    CountedFree(ip_block);
}
void operator delete[](void* ip_block, const std::nothrow_t&) noexcept
{
    CountedFree(ip_block);
}

long long StatusKilobytes(const char* ip_key)
{
    std::ifstream l_status("/proc/self/status");
    std::string l_line;
    const std::size_t l_keyLength = std::strlen(ip_key);
    while (std::getline(l_status, l_line)) {
        if (l_line.compare(0, l_keyLength, ip_key) == 0) {
            // atoll skips the spaces after the key and stops at " kB", so "VmRSS:   2048 kB" gives
            // 2048; a missing file or key falls through to -1.
            return std::atoll(l_line.c_str() + l_keyLength);
        }
    }
    return -1;
}

bool ResetPeakRss()
{
    std::ofstream l_clearRefs("/proc/self/clear_refs");
    l_clearRefs << "5";
    l_clearRefs.flush();
    // The stream's state after the flush tells whether the kernel took the write.
    return static_cast<bool>(l_clearRefs);
}
