// The library's background worker: one low-priority thread shared by every instance, on which the
// work the processing thread leaves behind runs (what a change it adopted asks to be made again, and
// freeing what it let go). The first parameter collector starts it and the last one stops it, joined
// by its handle; every job queued before the stop runs first.
//
// A job is queued at most once until it runs; queueing takes no lock, allocates nothing and never
// waits, so the processing thread may queue. While some instance processes, the worker looks at its
// queue by itself (every millisecond while jobs come, every 2 ms when none came for a while)
// and a queueing thread wakes nobody (waking a sleeping thread is a
// system call, which a processing thread would otherwise make in the blocks that take a change); with
// no instance processing it sleeps until a job is queued. The owner of a job keeps it alive until it has run: a
// shared job holds a reference while queued and drops it in runJob (the preparers do), or its owner
// waits with settle() before it goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/LockFreeList.h"

namespace qor {

class CAudioWorkerJob : public sys::ListEntry {
public:
    virtual ~CAudioWorkerJob() = default;
    // The worker thread (or the thread that stops the worker), with no lock held.
    virtual void runJob() = 0;

    // Queued and not yet taken by the worker.
    bool isJobQueued() const { return m_jobQueued.load(std::memory_order_acquire); }

    // The worker: clears the queued mark, then runs the job.
    void runJobOnce();

private:
    friend class CAudioWorker;
    std::atomic<bool> m_jobQueued{false};
};

// A job its owner keeps (never deleted while queued or running); the owner waits for it with waitDone
// before it goes.
class CAudioWorkerOwnedJob : public CAudioWorkerJob {
public:
    // Any thread: queues the job (see CAudioWorker::queue). No lock, no allocation.
    void queueOwned();
    // A thread that may wait (not the worker): returns once the job is neither queued nor running.
    void waitDone();
    void runJob() final;

protected:
    virtual void runOwnedJob() = 0;

private:
    std::atomic<int> m_inFlight{0};
};

class CAudioWorker {
public:
    // A holder of the worker: the first starts the thread, the last stops it (any thread but the
    // worker itself and a processing thread).
    static void attach();
    static void detach();
    // Any thread: queues the job unless it is queued already (false then). No lock, no allocation.
    // Without a running worker the job waits for the next one to start.
    static bool queue(CAudioWorkerJob* job);
    // Waits until every job queued before the call has run (nothing when called on the worker itself
    // or when no worker runs).
    static void settle();
    // As settle, but gives up once `milliseconds` have passed; true when the round came in time. For a
    // thread that must not wait long (a user interface), and never blocked behind another settle.
    static bool settleWithin(int milliseconds);
    // An instance's processing starts (resume) or stops (suspend, or the instance goes while it
    // ran): while any runs, the worker looks for jobs by itself.
    static void processingStarted();
    static void processingStopped();
    // True on the worker thread.
    static bool isWorkerThread();
};

} // namespace qor
