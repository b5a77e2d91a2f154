#pragma once
// Counts the heap allocations of the whole process (the program's and the toolkit's), so the
// benchmark can tell how many happen per frame. The counting replaces malloc, calloc and realloc
// of this executable and forwards them to the C library's own allocator.

#include <cstdint>

uint64_t AllocationCount();
// Bytes in blocks handed out and not freed (by their usable size).
uint64_t HeapBytesInUse();
