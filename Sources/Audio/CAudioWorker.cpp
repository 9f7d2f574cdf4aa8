#include "Audio/CAudioWorker.h"

#include "Audio/CAudioProcessBase.h"

#include "Platform/Clock.h"
#include "Platform/CriticalSection.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

// While instances process, how often the worker looks at its queue without being woken: every
// millisecond after a round that ran jobs, less often (doubling up to the longest period) while rounds
// find none, so that an idle instance costs few wake-ups.
constexpr int kAudioWorkerPollMilliseconds = 1;
constexpr int kAudioWorkerLongestPollMilliseconds = 2;

// The worker's shared state; lives for the process (nothing to destroy at exit).
struct AudioWorkerState {
    sys::CriticalSection holdersLock{4000}; // attach and detach
    int holders = 0;
    sys::ThreadHandle thread;
    std::atomic<bool> stopping{false};
    sys::LockFreeList jobs;
    sys::WakeSignal wake;
    // Instances whose processing runs; while there are any the worker polls and a queued job needs no
    // wake-up. sleepingUntilWoken is up while the worker sleeps without a time limit.
    std::atomic<int> processing{0};
    std::atomic<bool> sleepingUntilWoken{false};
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

// Runs every job waiting, those the jobs queue included, oldest first; true when it ran any.
bool runAudioWorkerJobs(AudioWorkerState& state) {
    bool ran = false;
    for (;;) {
        sys::ListEntry* entry = state.jobs.flushInOrder();
        if (!entry) return ran;
        ran = true;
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
    int poll = kAudioWorkerPollMilliseconds;
    for (;;) {
        if (state.processing.load(std::memory_order_acquire) > 0) {
            state.wake.waitFor(poll);
        } else {
            // A queueing thread that pushed before this mark is seen here (the queue is not empty); one
            // that pushes after it sees the mark and posts.
            state.sleepingUntilWoken.store(true, std::memory_order_seq_cst);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (state.jobs.isEmpty() && state.processing.load(std::memory_order_seq_cst) == 0) state.wake.wait();
            state.sleepingUntilWoken.store(false, std::memory_order_relaxed);
        }
        const uint64_t asked = state.roundsAsked.load(std::memory_order_acquire);
        if (runAudioWorkerJobs(state))
            poll = kAudioWorkerPollMilliseconds;
        else if (poll < kAudioWorkerLongestPollMilliseconds)
            poll *= 2;
        // The lines process calls only counted reach the debug log from here.
        flushGraphLimitLogs();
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
    flushGraphLimitLogs();
}

bool CAudioWorker::queue(CAudioWorkerJob* job) {
    if (!job || job->m_jobQueued.exchange(true, std::memory_order_acq_rel)) return false;
    AudioWorkerState& state = audioWorkerState();
    state.jobs.push(job);
    // A polling worker finds the job within a poll; only a worker asleep without a limit is woken.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (state.sleepingUntilWoken.load(std::memory_order_seq_cst)) state.wake.post();
    return true;
}

void CAudioWorker::processingStarted() {
    AudioWorkerState& state = audioWorkerState();
    if (state.processing.fetch_add(1, std::memory_order_seq_cst) == 0) {
        // This post wakes the worker: until it runs (a background thread on a loaded machine may wait
        // long for a core), a job queued on an audio thread finds it awake and posts nothing.
        state.sleepingUntilWoken.store(false, std::memory_order_seq_cst);
        state.wake.post();
    }
}

void CAudioWorker::processingStopped() {
    audioWorkerState().processing.fetch_sub(1, std::memory_order_seq_cst);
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

bool CAudioWorker::settleWithin(int milliseconds) {
    if (t_onAudioWorker) return true;
    AudioWorkerState& state = audioWorkerState();
    {
        sys::ScopedLock hold(state.holdersLock);
        if (!state.thread.started) {
            runAudioWorkerJobs(state);
            return true;
        }
    }
    const uint64_t ticket = state.roundsAsked.fetch_add(1, std::memory_order_acq_rel) + 1;
    state.wake.post();
    // In short slices: the event wakes one waiter, and settle() may be waiting on it too.
    const int64_t deadline = int64_t(sys::tickCount64()) + (milliseconds > 0 ? milliseconds : 0);
    while (state.roundsDone.load(std::memory_order_acquire) < ticket) {
        const int64_t left = deadline - int64_t(sys::tickCount64());
        if (left <= 0) return false;
        state.settled.wait(int(left < 2 ? left : 2));
    }
    return true;
}

bool CAudioWorker::isWorkerThread() {
    return t_onAudioWorker;
}

} // namespace qor
