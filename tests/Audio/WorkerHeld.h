// Holding the library's worker in a test: a job of the test's own keeps it busy, so that what other
// threads queue for it is seen queued and not yet run.
#pragma once

#include <atomic>
#include <thread>

#include "Audio/CAudioWorker.h"

namespace audiotest {

// Keeps the library's worker busy with a job of its own from construction until resume() (or the
// end of the scope), so that what a block queues for it is seen queued and not yet done; resume()
// lets it go and waits until everything queued meanwhile has run.
class WorkerHeld {
public:
    WorkerHeld() {
        m_job.queueOwned();
        while (!m_job.running.load())
            std::this_thread::yield();
    }
    ~WorkerHeld() { resume(); }
    void resume() {
        if (m_resumed) return;
        m_resumed = true;
        m_job.go.store(true);
        m_job.waitDone();
        qor::CAudioWorker::settle();
    }

private:
    struct Job : qor::CAudioWorkerOwnedJob {
        void runOwnedJob() override {
            running.store(true);
            while (!go.load())
                std::this_thread::yield();
        }
        std::atomic<bool> running{false};
        std::atomic<bool> go{false};
    };
    Job m_job;
    bool m_resumed = false;
};

} // namespace audiotest
