#pragma once

// The allocation counter of the alloc_tests binary, whose global operator new counts the calling
// thread's allocations while that thread has counting switched on (NoAllocation.cpp).
namespace alloccount
{
// Zeroes the count and counts this thread's allocations from now on.
void start();
// Stops counting on this thread and returns what was counted since start().
long stop();
} // namespace alloccount
