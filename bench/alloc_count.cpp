// Allocation counting for the benchmark executable. glibc lets a program supply malloc and its
// companions; these count and then call the allocator's own entry points, so memory from either
// side may be freed by the other. Live bytes are kept by the usable size of each block, so the
// allocator's own caches of freed blocks do not count as memory in use.
#include "bench/alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *ptr);
}

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};

void *Taken(void *p) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (p)
        liveBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    return Taken(__libc_malloc(size));
}

void *calloc(size_t count, size_t size) {
    return Taken(__libc_calloc(count, size));
}

void *realloc(void *ptr, size_t size) {
    const int64_t before = ptr ? int64_t(malloc_usable_size(ptr)) : 0;
    void *p = __libc_realloc(ptr, size);
    if (p || size == 0) // realloc(ptr, 0) frees ptr
        liveBytes.fetch_sub(before, std::memory_order_relaxed);
    return Taken(p);
}

void *memalign(size_t alignment, size_t size) {
    return Taken(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) {
    return Taken(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *p = Taken(__libc_memalign(alignment, size));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void free(void *ptr) {
    if (ptr)
        liveBytes.fetch_sub(int64_t(malloc_usable_size(ptr)), std::memory_order_relaxed);
    __libc_free(ptr);
}

} // extern "C"

uint64_t AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

uint64_t HeapBytesInUse() {
    return uint64_t(liveBytes.load(std::memory_order_relaxed));
}
