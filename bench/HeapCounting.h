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
