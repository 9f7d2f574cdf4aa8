// A task on a thread's message pump, without a window: armed from any thread, its callback runs on the
// thread that made it, in that thread's next pump (never inside arm), once however often it was armed
// meanwhile. Made and destroyed on that thread.
#pragma once

#include <cstdint>

namespace qor::sys {

class PumpTask {
public:
    using Callback = void (*)(void* context);

    PumpTask(Callback callback, void* context);
    ~PumpTask();
    PumpTask(const PumpTask&) = delete;
    PumpTask& operator=(const PumpTask&) = delete;

    // False when the task could not join the pump (then arming fails too).
    bool isValid() const { return m_fd >= 0; }
    // Any thread: the callback runs at the owner's next pump (which this wakes).
    bool arm();
    uint32_t ownerThread() const { return m_ownerThread; }

private:
    static int onPump(void* self);

    Callback m_callback;
    void* m_context;
    int m_fd = -1;
    uint32_t m_ownerThread = 0;
};

} // namespace qor::sys
