#include "Platform/CriticalSection.h"

#include <cstdio>
#include <cstdlib>

namespace qor::sys {

CriticalSection::CriticalSection(int /*spinCount*/) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        // Initialising a mutex fails only when the system is out of resources; nothing can run safely
        // without the lock.
        std::fprintf(stderr, "qor: unable to create a critical section (error %d)\n", rc);
        std::abort();
    }
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&mutex_);
}

void CriticalSection::enter() {
    pthread_mutex_lock(&mutex_);
}

bool CriticalSection::tryEnter() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

void CriticalSection::leave() {
    pthread_mutex_unlock(&mutex_);
}

} // namespace qor::sys
