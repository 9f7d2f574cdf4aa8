/*
 * Builds the auto-reset event from a pthread mutex and a monotonic-clock condition variable kept
 * in raw byte storage inside the object. init must succeed first: set, reset and wait check
 * initialised_ and return at once otherwise. signalled_ is read and changed only under the mutex,
 * and wait clears it on return. Two sets before one wait therefore release only that wait.
 */
#include "Platform/Event.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>

namespace qor::sys {

namespace {

static_assert(sizeof(pthread_mutex_t) <= 40 && alignof(pthread_mutex_t) <= 8,
              "AutoResetEvent needs more room for the system's mutex");
static_assert(sizeof(pthread_cond_t) <= 48 && alignof(pthread_cond_t) <= 8,
              "AutoResetEvent needs more room for the system's condition variable");

pthread_mutex_t* mutexIn(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

pthread_cond_t* condIn(unsigned char* storage) {
    return reinterpret_cast<pthread_cond_t*>(storage);
}

} // namespace

AutoResetEvent::AutoResetEvent() = default;

// Only a successful init leaves objects to destroy; a failed init has already destroyed its mutex.
AutoResetEvent::~AutoResetEvent() {
    if (!initialised_) return;
    pthread_cond_destroy(condIn(cond_));
    pthread_mutex_destroy(mutexIn(mutex_));
}

int AutoResetEvent::init() {
    if (initialised_) return 0;
    int rc = pthread_mutex_init(mutexIn(mutex_), nullptr);
    if (rc != 0) return rc;
    pthread_condattr_t attr;
    rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        // Time-outs follow the monotonic clock, not the wall clock.
        rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (rc == 0) rc = pthread_cond_init(condIn(cond_), &attr);
        pthread_condattr_destroy(&attr);
    }
    // The mutex made above is destroyed again, so a failed init leaves the object uninitialised
    // with nothing to free.
    if (rc != 0) {
        pthread_mutex_destroy(mutexIn(mutex_));
        return rc;
    }
    signalled_ = false;
    initialised_ = true;
    return 0;
}

void AutoResetEvent::set() {
    if (!initialised_) return;
    pthread_mutex_lock(mutexIn(mutex_));
    signalled_ = true;
    pthread_cond_signal(condIn(cond_));
    pthread_mutex_unlock(mutexIn(mutex_));
}

void AutoResetEvent::reset() {
    if (!initialised_) return;
    pthread_mutex_lock(mutexIn(mutex_));
    signalled_ = false;
    pthread_mutex_unlock(mutexIn(mutex_));
}

bool AutoResetEvent::wait(int32_t timeoutMs) {
    if (!initialised_) return false;
    timespec deadline{};
    // Example: 2500 ms at monotonic 10 s 800000000 ns gives 12 s 1300000000 ns, carried below to
    // 13 s 300000000 ns.
    if (timeoutMs > 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(mutexIn(mutex_));
    // The loop absorbs spurious wake-ups. Because the deadline is absolute, waiting again does not
    // extend it.
    while (!signalled_) {
        if (timeoutMs == 0) break;
        if (timeoutMs < 0) {
            pthread_cond_wait(condIn(cond_), mutexIn(mutex_));
        } else if (pthread_cond_timedwait(condIn(cond_), mutexIn(mutex_), &deadline) == ETIMEDOUT) {
            break;
        }
    }
    // The flag is read again after a time-out, so a set that raced the time-out still makes wait
    // return true.
    const bool got = signalled_;
    signalled_ = false;
    pthread_mutex_unlock(mutexIn(mutex_));
    return got;
}

} // namespace qor::sys
