/*
 * Maps the thread-slot functions onto POSIX thread-specific keys. Each key travels as a 32-bit
 * slot number, and pthread error codes are returned unchanged.
 */
#include "Platform/ThreadSlot.h"

#include <pthread.h>

namespace qor::sys {

// Every function below casts the slot number back to a key, which loses nothing only while the key
// fits, as this check requires.
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "a thread key must fit a slot number");

int createThreadSlot(ThreadSlotEnd atThreadEnd, uint32_t& slot) {
    pthread_key_t key;
    if (const int code = pthread_key_create(&key, atThreadEnd)) return code;
    slot = static_cast<uint32_t>(key);
    return 0;
}

void deleteThreadSlot(uint32_t slot) {
    pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* threadSlotValue(uint32_t slot) {
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

int setThreadSlotValue(uint32_t slot, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

} // namespace qor::sys
