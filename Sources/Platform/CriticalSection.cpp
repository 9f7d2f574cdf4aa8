#include "Platform/CriticalSection.h"

#include <cstdio>
#include <cstdlib>

#include <pthread.h>

#include "Platform/LockRank.h"

namespace qor::sys {

namespace {

pthread_mutex_t* native(unsigned char* storage) {
    static_assert(sizeof(pthread_mutex_t) <= 40 && alignof(pthread_mutex_t) <= 8,
                  "CriticalSection needs more room for the system's mutex");
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

} // namespace

__attribute__((weak)) void noteSpin() noexcept {}

CriticalSection::CriticalSection(int /*spinCount*/) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(native(mutex_), &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        // Initialising a mutex fails only when the system is out of resources; nothing can run safely
        // without the lock.
        std::fprintf(stderr, "qor: unable to create a critical section (error %d)\n", rc);
        std::abort();
    }
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(native(mutex_));
}

void CriticalSection::enter() {
#ifndef NDEBUG
    lockRankCheck(this, rank_);
#endif
    pthread_mutex_lock(native(mutex_));
#ifndef NDEBUG
    lockRankEntered(this, rank_);
#endif
}

bool CriticalSection::tryEnter() {
    if (pthread_mutex_trylock(native(mutex_)) != 0) return false;
#ifndef NDEBUG
    lockRankEntered(this, rank_); // a try never waits, so it cannot close a cycle
#endif
    return true;
}

void CriticalSection::leave() {
#ifndef NDEBUG
    if (rank_ != 0) lockRankLeft(this);
#endif
    pthread_mutex_unlock(native(mutex_));
}

} // namespace qor::sys
