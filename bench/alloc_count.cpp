// Allocation counting for the benchmark executable. glibc lets a program supply malloc and its
// companions; these count and then call the allocator's own entry points, so memory from either
// side may be freed by the other.
#include "bench/alloc_count.h"

#include <atomic>
#include <cstddef>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}

namespace {
std::atomic<uint64_t> allocations{0};
}

extern "C" {

void *malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}

void free(void *ptr) {
    __libc_free(ptr);
}

} // extern "C"

uint64_t AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

uint64_t HeapBytesInUse() {
    const struct mallinfo2 m = mallinfo2();
    return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
}
