// Threads with 32-bit system thread ids.
#pragma once

#include <cstdint>

namespace qor::sys {

using ThreadEntry = void (*)(void*);

struct ThreadHandle {
    uint64_t thread = 0;  // the system's handle of the thread
    uint32_t id = 0;      // the system thread id (as currentThreadId() gives it on that thread)
    bool started = false; // a thread was started and not yet joined
};

// Starts entry(arg) on a new thread with the default stack size. 0, or the errno value; on success
// out.id already holds the new thread's id.
int startThread(ThreadEntry entry, void* arg, ThreadHandle& out);
// Waits for the thread to end and releases it; a handle that was not started is left alone.
void joinThread(ThreadHandle& handle);
// Best effort: the highest real-time (SCHED_FIFO) priority. False, with lastError(), when the
// system refuses it (normally for lack of privileges); the thread runs on either way.
bool setThreadTimeCritical(ThreadHandle& handle);
// The calling thread's system thread id.
uint32_t currentThreadId();

} // namespace qor::sys
