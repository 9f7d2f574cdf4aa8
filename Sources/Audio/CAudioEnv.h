// The audio environment of a plug-in instance (tag "audio:audio-env").
//
// The host wrapper owns the processing state: it sets the suspended flag under the environment's lock
// while processing is suspended, advances the running time every audio block and hands that time to the
// parameter collector at the start of each block. Until the host wrapper exists this object only keeps
// the three fields; the collector takes its lock to push to, merge into, adopt or detach its pending
// queue of parameter changes. That lock is innermost: nothing else is locked while it is held.
#pragma once

#include <atomic>

#include "Core/CObject.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioEnv : public CObject {
public:
    CAudioEnv() = default;
    ~CAudioEnv() override = default;

    // The lock that guards the suspended flag and the collector's pending queue.
    sys::CriticalSection& lock() { return m_lock; }

    // Read and written under lock().
    bool isSuspended() const { return m_suspended; }
    void setSuspended(bool suspended) { m_suspended = suspended; }

    // Advanced by the audio thread once per block; read by whoever reports a time.
    double runningTime() const { return m_runningTime.load(std::memory_order_relaxed); }
    void setRunningTime(double time) { m_runningTime.store(time, std::memory_order_relaxed); }

    // The graph's total latency in samples, set by the output process on the audio thread; the host
    // wrapper reads it to report latency changes.
    int latency() const { return m_latency.load(std::memory_order_relaxed); }
    void setLatency(int samples) { m_latency.store(samples, std::memory_order_relaxed); }

private:
    sys::CriticalSection m_lock{4000};
    bool m_suspended = false;
    std::atomic<double> m_runningTime{0.0};
    std::atomic<int> m_latency{0};
};

} // namespace qor
