// Auto-reset event: set() releases exactly one waiter (or the next one to wait) and clears itself.
#pragma once

#include <cstdint>

namespace qor::sys {

class AutoResetEvent {
public:
    // Created not signalled; usable after init() returned 0.
    AutoResetEvent();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    // 0, or the errno value of the failing system call. A second call does nothing and returns 0.
    int init();
    bool isInitialised() const { return initialised_; }

    void set();
    void reset();
    // Waits until signalled, consuming the signal; timeoutMs < 0 waits without limit, 0 only polls.
    // True when the event was signalled, false on time-out (or when the event was never initialised).
    bool wait(int32_t timeoutMs = -1);

private:
    // Room for the system's mutex and condition variable (checked where they are made).
    alignas(8) unsigned char mutex_[40];
    alignas(8) unsigned char cond_[48];
    bool signalled_ = false;
    bool initialised_ = false;
};

} // namespace qor::sys
