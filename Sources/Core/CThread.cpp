/*
 * Runs CThread objects on platform threads and keeps a process-wide map from thread id to name.
 * runThread makes both events once, starts threadStartRoutine with the object as argument and then
 * registers the name. stopThread signals stopEvent, joins and removes the name. The registry is a
 * single static map whose own critical section is held by each registry function for its whole
 * work.
 */
#include "Core/CThread.h"

#include "Core/CMap.h"
#include "Core/CSystem.h"
#include "Platform/CriticalSection.h"
#include "Platform/FloatingPoint.h"

namespace qor {

namespace {

struct ThreadNameRegistry {
    sys::CriticalSection lock{4000};
    CMap<uint32_t, CString> names;
};

ThreadNameRegistry& threadNames() {
    // A function-local static is built on first use, which C++ makes safe when several threads
    // call this at once.
    static ThreadNameRegistry registry;
    return registry;
}

} // namespace

CThread::CThread(const CString& threadName) : name(threadName) {}

CThread::~CThread() {
    // Last resort: a subclass whose run() uses its own members has stopped the thread already.
    stopThread();
}

CError* CThread::runThread(bool timeCritical) {
    // Checked before anything is created, so a running thread and its events stay untouched.
    if (isRunning)
        return raiseError(CString::empty(),
                          "@qorstr_CThread_runThread_AlreadyRunning Thread is already running.");

    static const char* const kEventError =
        "@qorstr_CThread_runThread_createEvent Unable to create a thread update event (error %1)";
    // The flags keep each event from being made twice when the object is run again after a stop.
    if (!hasUpdateEvent) {
        if (const int code = updateEvent.init())
            return raiseError(CString::empty(), kEventError, CString::fromInt(code));
        hasUpdateEvent = true;
    }
    if (!hasStopEvent) {
        if (const int code = stopEvent.init())
            return raiseError(CString::empty(), kEventError, CString::fromInt(code));
        hasStopEvent = true;
    }

    if (const int code = sys::startThread(&CThread::threadStartRoutine, this, threadHandle))
        return raiseError(CString::empty(), "@qorstr_CThread_runThread_createThread Thread creation error %1",
                          CString::fromInt(code));
    threadId = threadHandle.id;
    if (timeCritical) sys::setThreadTimeCritical(threadHandle); // best effort: runs on at normal priority
    if (!name.isEmpty()) registerThreadName(threadId, name);
    // isRunning is set only after the thread started, so a failed start leaves stopThread a no-op.
    isRunning = true;
    return nullptr;
}

void CThread::stopThread() {
    // Returning early makes the destructor's call harmless after an explicit stop.
    if (!isRunning) return;
    stopEvent.set();
    sys::joinThread(threadHandle);
    if (!name.isEmpty()) unregisterThreadName(threadId);
    isRunning = false;
}

void CThread::threadStartRoutine(void* object) {
    sys::FpGuard floatingPointMode;
    CThread* thread = static_cast<CThread*>(object);
    // The error is shown on the worker thread itself; isRunning stays true until stopThread.
    if (CError* error = thread->run()) CSystem::showErrorWindow(error);
}

void registerThreadName(uint32_t threadId, const CString& name) {
    ThreadNameRegistry& registry = threadNames();
    sys::ScopedLock lock(registry.lock);
    // operator[] creates the entry or overwrites it, so a reused thread id takes the new name.
    registry.names[threadId].assign(name);
}

void unregisterThreadName(uint32_t threadId) {
    ThreadNameRegistry& registry = threadNames();
    sys::ScopedLock lock(registry.lock);
    registry.names.erase(threadId);
}

bool findThreadName(uint32_t threadId, CString& out) {
    ThreadNameRegistry& registry = threadNames();
    sys::ScopedLock lock(registry.lock);
    // Checking first keeps operator[] from inserting an empty entry for an unknown id.
    if (!registry.names.contains(threadId)) return false;
    out.assign(registry.names[threadId]);
    return true;
}

int threadNameCount() {
    ThreadNameRegistry& registry = threadNames();
    sys::ScopedLock lock(registry.lock);
    return registry.names.count();
}

} // namespace qor
