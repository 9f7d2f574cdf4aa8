// Worker threads of the framework.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

namespace qor {

// Base of a worker thread. A subclass supplies the body, run(), which runs on a new platform thread
// with the framework's floating-point mode (all exceptions masked, round to nearest). An error that
// run() returns is logged and shown in the fatal-error window (CSystem::showErrorWindow) on the worker
// thread; the object stays marked running until stopThread().
//
// run() must return once stopEvent is set (or earlier): stopThread() sets it and then waits for the
// thread without a time limit. updateEvent is free for the subclass's own protocol; the base class
// neither sets nor waits on it. Both events are auto-reset, made by the first runThread() and kept
// until the object is destroyed, so a signal left pending by one run is seen by the next.
//
// A subclass whose run() uses the subclass's own members MUST call stopThread() in its own destructor:
// the base destructor runs after the subclass's members are gone. It also stops a running thread,
// but only as a last resort.
class CThread : public CCheckedObject {
public:
    // An empty name leaves the thread out of the thread-name registry.
    explicit CThread(const CString& name);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The thread body; runs on the new thread.
    virtual CError* run() = 0;

    // Starts the thread, at time-critical priority when asked and the system allows it (best effort).
    // Errors: already running (the running thread is left alone), an event or the thread could not
    // be made (not running then).
    CError* runThread(bool timeCritical);
    // When running: sets stopEvent, waits for the thread to end and releases it; otherwise nothing.
    void stopThread();

    bool running() const { return isRunning; }
    uint32_t getThreadId() const { return threadId; }
    const CString& getName() const { return name; }

    // The platform thread's entry; `object` is the CThread. Public for the platform layer only.
    static void threadStartRoutine(void* object);

protected:
    uint32_t threadId = 0;
    bool hasUpdateEvent = false;
    bool hasStopEvent = false;
    sys::ThreadHandle threadHandle;
    sys::AutoResetEvent updateEvent;
    sys::AutoResetEvent stopEvent;
    bool isRunning = false;
    CString name;
};

// The process-wide thread-name registry: the name of every named thread from its start to its stop.
void registerThreadName(uint32_t threadId, const CString& name);
void unregisterThreadName(uint32_t threadId);
// Copies the registered name of the thread into `out`; false when it has none.
bool findThreadName(uint32_t threadId, CString& out);
int threadNameCount();

} // namespace qor
