/*
 * Backs a pump task with a non-blocking eventfd counter registered as a pump descriptor. arm adds
 * one from any thread, which makes the descriptor readable and wakes the owner's waitAndPump. On
 * each pump onPump reads, and so resets, the counter, then runs the callback once if it was
 * non-zero. When the eventfd or the registration fails, m_fd stays -1 and the task is invalid.
 */
#include "Platform/PumpTask.h"

#include "Platform/MessagePump.h"
#include "Platform/Thread.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace qor::sys {

PumpTask::PumpTask(Callback callback, void* context) : m_callback(callback), m_context(context) {
    m_ownerThread = currentThreadId();
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd >= 0 && !addPumpDescriptor(m_fd, &PumpTask::onPump, this)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

PumpTask::~PumpTask() {
    if (m_fd < 0) return;
    removePumpDescriptor(m_fd);
    ::close(m_fd);
}

bool PumpTask::arm() {
    if (m_fd < 0) return false;
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    return n == sizeof one || (n < 0 && errno == EAGAIN); // a full counter is armed already
}

int PumpTask::onPump(void* self) {
    auto* task = static_cast<PumpTask*>(self);
    uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(task->m_fd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    // Without an arm since the last pump the read fails with EAGAIN, so the callback does not run.
    if (n != sizeof count || count == 0) return 0;
    // The callback may destroy the task: nothing of it is touched afterwards.
    task->m_callback(task->m_context);
    return 1;
}

} // namespace qor::sys
