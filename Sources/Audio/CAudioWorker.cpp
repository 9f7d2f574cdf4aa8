#include "Audio/CAudioWorker.h"

#include "Platform/CriticalSection.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

// The worker's shared state; lives for the process (nothing to destroy at exit).
struct AudioWorkerState {
    sys::CriticalSection holdersLock{4000}; // attach and detach
    int holders = 0;
    sys::ThreadHandle thread;
    std::atomic<bool> stopping{false};
    sys::LockFreeList jobs;
    sys::WakeSignal wake;
    // settle(): rounds asked for and rounds done; a round runs every job queued before it started.
    std::atomic<uint64_t> roundsAsked{0};
    std::atomic<uint64_t> roundsDone{0};
    sys::CriticalSection settleLock{4000};
    sys::AutoResetEvent settled;
};

AudioWorkerState& audioWorkerState() {
    static AudioWorkerState* state = [] {
        auto* s = new AudioWorkerState();
        s->settled.init();
        return s;
    }();
    return *state;
}

QOR_THREAD_LOCAL bool t_onAudioWorker = false;

// Runs every job waiting, those the jobs queue included, oldest first.
void runAudioWorkerJobs(AudioWorkerState& state) {
    for (;;) {
        sys::ListEntry* entry = state.jobs.flushInOrder();
        if (!entry) return;
        while (entry) {
            auto* job = static_cast<CAudioWorkerJob*>(entry);
            entry = entry->next;
            job->next = nullptr;
            job->runJobOnce();
        }
    }
}

void audioWorkerMain(void*) {
    AudioWorkerState& state = audioWorkerState();
    t_onAudioWorker = true;
    sys::setCurrentThreadBackground();
    for (;;) {
        state.wake.wait();
        const uint64_t asked = state.roundsAsked.load(std::memory_order_acquire);
        runAudioWorkerJobs(state);
        if (asked > state.roundsDone.load(std::memory_order_acquire)) {
            state.roundsDone.store(asked, std::memory_order_release);
            state.settled.set();
        }
        if (state.stopping.load(std::memory_order_acquire)) {
            runAudioWorkerJobs(state);
            return;
        }
    }
}

} // namespace

void CAudioWorkerJob::runJobOnce() {
    // Cleared first: a job queued again while it runs runs again.
    m_jobQueued.store(false, std::memory_order_release);
    runJob();
}

void CAudioWorkerOwnedJob::queueOwned() {
    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    if (!CAudioWorker::queue(this)) m_inFlight.fetch_sub(1, std::memory_order_acq_rel);
}

void CAudioWorkerOwnedJob::waitDone() {
    if (m_inFlight.load(std::memory_order_acquire) > 0) CAudioWorker::settle();
}

void CAudioWorkerOwnedJob::runJob() {
    runOwnedJob();
    m_inFlight.fetch_sub(1, std::memory_order_acq_rel);
}

void CAudioWorker::attach() {
    AudioWorkerState& state = audioWorkerState();
    sys::ScopedLock hold(state.holdersLock);
    if (state.holders++ > 0) return;
    state.stopping.store(false, std::memory_order_release);
    if (sys::startThread(&audioWorkerMain, nullptr, state.thread) != 0) return;
    // Jobs queued while no worker ran.
    state.wake.post();
}

void CAudioWorker::detach() {
    AudioWorkerState& state = audioWorkerState();
    sys::ScopedLock hold(state.holdersLock);
    if (state.holders <= 0 || --state.holders > 0) return;
    state.stopping.store(true, std::memory_order_release);
    state.wake.post();
    sys::joinThread(state.thread);
    // What was queued after the worker's last round runs here.
    runAudioWorkerJobs(state);
}

bool CAudioWorker::queue(CAudioWorkerJob* job) {
    if (!job || job->m_jobQueued.exchange(true, std::memory_order_acq_rel)) return false;
    AudioWorkerState& state = audioWorkerState();
    state.jobs.push(job);
    state.wake.post();
    return true;
}

void CAudioWorker::settle() {
    if (t_onAudioWorker) return;
    AudioWorkerState& state = audioWorkerState();
    {
        sys::ScopedLock hold(state.holdersLock);
        if (!state.thread.started) {
            runAudioWorkerJobs(state);
            return;
        }
    }
    sys::ScopedLock hold(state.settleLock);
    const uint64_t ticket = state.roundsAsked.fetch_add(1, std::memory_order_acq_rel) + 1;
    state.wake.post();
    while (state.roundsDone.load(std::memory_order_acquire) < ticket)
        state.settled.wait(50);
}

bool CAudioWorker::isWorkerThread() {
    return t_onAudioWorker;
}

} // namespace qor
