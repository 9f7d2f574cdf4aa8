// Counting what the audio thread does: include once in a test program that is linked with
// qor_count_audio_thread() (tests/Audio/CMakeLists.txt), which wraps the pool's allocation entry points,
// malloc and pthread_mutex_lock at link time. While t_counting is set on a thread, every allocation
// (pool, malloc, global new) and every mutex lock made by that thread is counted; t_waits counts the
// locks among them that another thread held at that moment. With the environment
// variable QOR_COUNT_TRAP set, a counted allocation stops the program in the debugger.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local int64_t t_allocations = 0;
thread_local int64_t t_locks = 0;
thread_local int64_t t_waits = 0;

inline void countAllocation() {
    if (!t_counting) return;
    ++t_allocations;
    if (std::getenv("QOR_COUNT_TRAP")) __builtin_trap();
}
} // namespace

extern "C" {
void* __real__ZN3qor20CSmallBlockAllocator8allocateEm(uint64_t size);
void* __real__ZN3qor20CSmallBlockAllocator10reallocateEPvm(void* block, uint64_t size);
void* __real_malloc(size_t size);
int __real_pthread_mutex_lock(pthread_mutex_t* m);

void* __wrap__ZN3qor20CSmallBlockAllocator8allocateEm(uint64_t size) {
    countAllocation();
    return __real__ZN3qor20CSmallBlockAllocator8allocateEm(size);
}
void* __wrap__ZN3qor20CSmallBlockAllocator10reallocateEPvm(void* block, uint64_t size) {
    countAllocation();
    return __real__ZN3qor20CSmallBlockAllocator10reallocateEPvm(block, size);
}
void* __wrap_malloc(size_t size) {
    countAllocation();
    return __real_malloc(size);
}
int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    if (t_counting) {
        ++t_locks;
        if (pthread_mutex_trylock(m) == 0) return 0;
        ++t_waits;
    }
    return __real_pthread_mutex_lock(m);
}
}

// The replacements pair malloc with free; the compiler cannot see that and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    countAllocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
