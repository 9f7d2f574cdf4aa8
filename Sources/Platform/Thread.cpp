#include "Platform/Thread.h"

#include "Platform/SystemError.h"
#include "Platform/ThreadSlot.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qor::sys {

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread handle must fit ThreadHandle::thread");

namespace {

// Lives on the starting thread's stack until the new thread has reported its id.
struct StartBlock {
    ThreadEntry entry;
    void* arg;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    uint32_t id = 0;
    bool reported = false;
};

void* threadMain(void* param) {
    StartBlock* block = static_cast<StartBlock*>(param);
    const ThreadEntry entry = block->entry;
    void* const arg = block->arg;
    pthread_mutex_lock(&block->mutex);
    block->id = currentThreadId();
    block->reported = true;
    pthread_cond_signal(&block->cond);
    pthread_mutex_unlock(&block->mutex);
    // The block may be gone from here on.
    entry(arg);
    return nullptr;
}

} // namespace

int startThread(ThreadEntry entry, void* arg, ThreadHandle& out) {
    if (entry == nullptr) {
        setLastError(EINVAL);
        return EINVAL;
    }
    StartBlock block;
    block.entry = entry;
    block.arg = arg;
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, threadMain, &block);
    if (rc != 0) {
        pthread_cond_destroy(&block.cond);
        pthread_mutex_destroy(&block.mutex);
        setLastError(rc);
        return rc;
    }
    pthread_mutex_lock(&block.mutex);
    while (!block.reported)
        pthread_cond_wait(&block.cond, &block.mutex);
    pthread_mutex_unlock(&block.mutex);
    pthread_cond_destroy(&block.cond);
    pthread_mutex_destroy(&block.mutex);
    out.thread = static_cast<uint64_t>(thread);
    out.id = block.id;
    out.started = true;
    return 0;
}

void joinThread(ThreadHandle& handle) {
    if (!handle.started) return;
    pthread_join(static_cast<pthread_t>(handle.thread), nullptr);
    handle.started = false;
}

bool setThreadTimeCritical(ThreadHandle& handle) {
    if (!handle.started) {
        setLastError(EINVAL);
        return false;
    }
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    const int rc = pthread_setschedparam(static_cast<pthread_t>(handle.thread), SCHED_FIFO, &param);
    if (rc != 0) {
        setLastError(rc);
        return false;
    }
    return true;
}

namespace {
// The calling thread's id, asked of the system once per thread: a system call costs the audio thread
// dearly on some machines, and the parameter collector asks for the id in every block.
QOR_THREAD_LOCAL uint32_t t_threadId = 0;

// The child of a fork runs on a thread of its own.
void forgetThreadId() {
    t_threadId = 0;
}
} // namespace

uint32_t currentThreadId() {
    uint32_t id = t_threadId;
    if (id == 0) {
        static const int forkHandler = pthread_atfork(nullptr, nullptr, &forgetThreadId);
        (void)forkHandler;
        id = static_cast<uint32_t>(gettid());
        t_threadId = id;
    }
    return id;
}

bool setCurrentThreadBackground() {
    // On Linux a thread's nice value is its own: the thread id names it.
    if (setpriority(PRIO_PROCESS, id_t(currentThreadId()), 5) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

static_assert(sizeof(sem_t) <= 32 && alignof(sem_t) <= 8, "WakeSignal needs more room for the system's semaphore");

WakeSignal::WakeSignal() {
    sem_init(reinterpret_cast<sem_t*>(storage_), 0, 0);
}

WakeSignal::~WakeSignal() {
    sem_destroy(reinterpret_cast<sem_t*>(storage_));
}

void WakeSignal::post() {
    sem_post(reinterpret_cast<sem_t*>(storage_));
}

void WakeSignal::wait() {
    while (sem_wait(reinterpret_cast<sem_t*>(storage_)) != 0 && errno == EINTR) {
    }
}

bool WakeSignal::waitFor(int milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long nanoseconds = until.tv_nsec + long(milliseconds % 1000) * 1000000L;
    until.tv_sec += milliseconds / 1000 + nanoseconds / 1000000000L;
    until.tv_nsec = nanoseconds % 1000000000L;
    for (;;) {
        if (sem_clockwait(reinterpret_cast<sem_t*>(storage_), CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace qor::sys
