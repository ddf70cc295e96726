/*
 * Replaces the C allocation functions with forwarders to glibc's internal entry points, and each
 * forwarder bumps a per-thread counter first. ScopedAllocationCounter switches that counter on for
 * its lifetime. Its constructor zeroes the count and enables counting on the constructing thread,
 * and the destructor disables it. count reads the total so far. Both variables are thread_local,
 * so allocations made on other threads never reach a counter.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

// glibc's own allocator entry points. Replacing malloc and friends with thin
// forwarders counts every heap allocation of the program: operator new, JUCE's
// HeapBlock and C code alike.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// Per-thread flag and total, so nested or concurrent counters on different threads do not share
// state.
thread_local bool counting = false;
thread_local long allocations = 0;

inline void noteAllocation()
{
    if (counting)
        ++allocations;
}
} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    // Reports failure through the return value as posix_memalign does; *result is written in both
    // cases.
    return *result != nullptr ? 0 : ENOMEM;
}

// Releases are not counted; only the functions above add to the total.
void free (void* p) { __libc_free (p); }
}

ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { counting = false; }

long ScopedAllocationCounter::count() const { return allocations; }
