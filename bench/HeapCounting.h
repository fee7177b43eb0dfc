#pragma once

// Every operator new and delete of the process is counted here: the bytes in use and the peak
// since the last reset, each block with its usable size plus glibc's chunk header, so figures
// match what the allocator really holds. Counting is off until switched on, so timed runs pay
// nothing for it. Safe to use from several threads.
void SetHeapCounting(bool i_on);
long long HeapInUse();
long long HeapPeak();
// The peak starts again from the bytes in use now.
void ResetHeapPeak();
// Both figures start again from zero.
void ResetHeapCounters();

// The process's resident memory from /proc/self/status in KiB: "VmRSS:" now, "VmHWM:" its peak;
// -1 when the line cannot be read. It also sees what C code allocates with malloc (zlib's state),
// which the counters above do not.
long long StatusKilobytes(const char* ip_key);
// Lets the "VmHWM:" peak restart from the current resident size; false where that is refused.
bool ResetPeakRss();
