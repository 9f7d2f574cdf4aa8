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
// Best effort: lowers the calling thread's scheduling priority (a background thread that must not
// compete with the host's threads). False, with lastError(), when the system refuses it.
bool setCurrentThreadBackground();
// The calling thread's system thread id.
uint32_t currentThreadId();

// A counting wake-up: post() never blocks and takes no lock (a real-time thread may call it), wait()
// sleeps until a post is there and takes it, waitFor() at most that many milliseconds (true when it
// took a post).
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void post();
    void wait();
    bool waitFor(int milliseconds);

private:
    // Room for the system's semaphore (checked where it is made).
    alignas(8) unsigned char storage_[32];
};

} // namespace qor::sys
