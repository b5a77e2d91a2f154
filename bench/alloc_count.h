#pragma once
// Counts the heap allocations of the whole process (the program's and the toolkit's), so the
// benchmark can tell how many happen per frame. The counting replaces malloc, calloc and realloc
// of this executable and forwards them to the C library's own allocator.

#include <cstdint>

uint64_t AllocationCount();
// Bytes the allocator has handed out and not taken back (heap and mapped chunks).
uint64_t HeapBytesInUse();
