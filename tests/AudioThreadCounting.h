// Counting what the audio thread does: include once in a test program that is linked with
// qor_count_audio_thread() (tests/CMakeLists.txt), which wraps the pool's allocation entry points,
// malloc, calloc, realloc, aligned_alloc, posix_memalign, the pool's and the system's release (free),
// pthread_mutex_lock, sched_yield and sem_post at link time; the global allocation operators (plain,
// sized and aligned) are replaced here, and the code's own spin hook (sys::noteSpin) is defined here. While
// t_counting is set on a thread, every allocation made by that thread is counted once in
// t_allocations, every release of a block (non-null) in t_frees, every mutex lock in t_locks, the locks
// among them that another thread held at that moment in t_waits, and every yield or spin round of the
// code in t_spins, every semaphore post (a wake-up of another thread: a system call when it sleeps) in
// t_wakes, and every process of the audio graph destroyed in t_processFrees (the graph's own
// hook, qor::noteProcessDestroyed). With the environment variable QOR_COUNT_TRAP set, a counted allocation stops the
// program in the debugger; with QOR_COUNT_STACKS set, each counted allocation, free and lock writes the
// stack it was made from (writeStack).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <execinfo.h>
#include <dlfcn.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "Platform/CriticalSection.h"

namespace {
thread_local bool t_counting = false;
thread_local int64_t t_allocations = 0;
thread_local int64_t t_frees = 0;
thread_local int64_t t_processFrees = 0;
thread_local int64_t t_locks = 0;
thread_local int64_t t_waits = 0;
thread_local int64_t t_spins = 0;
thread_local int64_t t_wakes = 0;

// One line to standard error: "ALLOC" (or `what`) and the return addresses of the calling frames as
// module+offset (tools: addr2line -f -C -e <module> <offset>).
inline void writeStack(const char* what = "ALLOC") {
    t_counting = false; // what the unwinder allocates is not the code's
    void* frames[24];
    const int n = backtrace(frames, 24);
    char line[1024];
    int length = std::snprintf(line, sizeof line, "%s", what);
    for (int i = 1; i < n && length < int(sizeof line) - 64; ++i) {
        Dl_info info;
        if (!dladdr(frames[i], &info) || !info.dli_fbase || !info.dli_fname) continue;
        const char* slash = std::strrchr(info.dli_fname, '/');
        length += std::snprintf(line + length, sizeof line - size_t(length), " %s+%lx",
                                slash ? slash + 1 : info.dli_fname,
                                (unsigned long)(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)));
    }
    line[length++] = '\n';
    if (write(2, line, size_t(length)) < 0) {
    }
    t_counting = true;
}

inline void countAllocation() {
    if (!t_counting) return;
    ++t_allocations;
    if (std::getenv("QOR_COUNT_STACKS")) writeStack();
    if (std::getenv("QOR_COUNT_TRAP")) __builtin_trap();
}

inline void countFree(const void* block) {
    if (!t_counting || !block) return;
    ++t_frees;
    if (std::getenv("QOR_COUNT_STACKS")) writeStack("FREE");
}

// Resets the seven counters of the calling thread.
inline void resetCounts() {
    t_wakes = 0;
    t_allocations = 0;
    t_frees = 0;
    t_processFrees = 0;
    t_locks = 0;
    t_waits = 0;
    t_spins = 0;
}
} // namespace

namespace qor::sys {
void noteSpin() noexcept {
    if (t_counting) ++t_spins;
}
} // namespace qor::sys

namespace qor {
void noteProcessDestroyed() noexcept {
    if (t_counting) ++t_processFrees;
}
} // namespace qor

extern "C" {
void* __real__ZN3qor20CSmallBlockAllocator8allocateEm(uint64_t size);
void* __real__ZN3qor20CSmallBlockAllocator10reallocateEPvm(void* block, uint64_t size);
void __real__ZN3qor20CSmallBlockAllocator7releaseEPv(void* block);
void __real_free(void* block);
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** out, size_t alignment, size_t size);
int __real_pthread_mutex_lock(pthread_mutex_t* m);
int __real_sched_yield();
int __real_sem_post(sem_t* semaphore);

void* __wrap__ZN3qor20CSmallBlockAllocator8allocateEm(uint64_t size) {
    countAllocation();
    return __real__ZN3qor20CSmallBlockAllocator8allocateEm(size);
}
void* __wrap__ZN3qor20CSmallBlockAllocator10reallocateEPvm(void* block, uint64_t size) {
    countAllocation();
    return __real__ZN3qor20CSmallBlockAllocator10reallocateEPvm(block, size);
}
void __wrap__ZN3qor20CSmallBlockAllocator7releaseEPv(void* block) {
    countFree(block);
    __real__ZN3qor20CSmallBlockAllocator7releaseEPv(block);
}
void __wrap_free(void* block) {
    countFree(block);
    __real_free(block);
}
void* __wrap_malloc(size_t size) {
    countAllocation();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    countAllocation();
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
    countAllocation();
    return __real_realloc(block, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** out, size_t alignment, size_t size) {
    countAllocation();
    return __real_posix_memalign(out, alignment, size);
}
int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    if (t_counting) {
        ++t_locks;
        if (std::getenv("QOR_COUNT_STACKS")) writeStack("LOCK");
        if (pthread_mutex_trylock(m) == 0) return 0;
        ++t_waits;
    }
    return __real_pthread_mutex_lock(m);
}
int __wrap_sched_yield() {
    if (t_counting) ++t_spins;
    return __real_sched_yield();
}
int __wrap_sem_post(sem_t* semaphore) {
    if (t_counting) ++t_wakes;
    return __real_sem_post(semaphore);
}
}

// The replacements take their blocks from the real allocator (each counted once, here) and pair them
// with free; the compiler cannot see that and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
inline void* countedNew(std::size_t size) {
    countAllocation();
    if (void* p = __real_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
inline void* countedAlignedNew(std::size_t size, std::align_val_t alignment) {
    countAllocation();
    std::size_t a = static_cast<std::size_t>(alignment);
    if (a < sizeof(void*)) a = sizeof(void*);
    void* p = nullptr;
    if (__real_posix_memalign(&p, a, size ? size : 1) == 0 && p) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size) {
    return countedNew(size);
}
void* operator new[](std::size_t size) {
    return countedNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return __real_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return __real_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return countedAlignedNew(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return countedAlignedNew(size, alignment);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
