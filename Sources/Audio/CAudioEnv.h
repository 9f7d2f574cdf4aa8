// The audio environment of a plug-in instance (tag "audio:audio-env", object "plugin.audio-env").
//
// The shared state of one instance's audio side: whether processing is active, the sample rate, the
// host's largest block, the graph's latency, the running audio time and the visualisation rate of the
// description. The wrapper, the host layer, the processes of the graph, the parameter collector and the
// visualisation collector read it; a few of them write single fields:
// - `active` and `sampleRate` (and the wrapper's host channel counts) only under lock(): the wrapper's
//   resume, suspend and setSampleRate, and the data-provider operations of other threads take it;
// - `blockSize` is written by the host layer at resume;
// - `latency` by the output module on the audio thread, read by the host thread (hence atomic);
// - `time` by the host layer once per audio block (or by a reconfiguration while no audio call runs),
//   without the lock; it stamps the audio thread's parameter changes.
//
// The parameter collector also keeps its suspended flag here and takes lock() to push to, merge into,
// adopt or detach its pending queue of parameter changes. That lock is innermost: nothing else is locked
// while it is held.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CObject.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioEnv : public CObject {
public:
    static constexpr double kDefaultSampleRate = 44100.0;
    static constexpr int32_t kDefaultBlockSize = 512;

    CAudioEnv() = default;
    ~CAudioEnv() override = default;

    // CObject's initialisation, then `vizFps` from "viz-fps" (0.0 when missing or not a finite number).
    CError* init() override;

    // The lock that guards `active`, `sampleRate`, the suspended flag and the collector's pending queue.
    sys::CriticalSection& lock() { return m_lock; }

    // The collector's suspended flag; read and written under lock().
    bool isSuspended() const { return m_suspended; }
    void setSuspended(bool suspended) { m_suspended = suspended; }

    // The running time (`time`).
    double runningTime() const { return time.load(std::memory_order_relaxed); }
    void setRunningTime(double seconds) { time.store(seconds, std::memory_order_relaxed); }

    bool active = false;                    // processing is active (under lock())
    double sampleRate = kDefaultSampleRate; // samples per second (under lock())
    int32_t blockSize = kDefaultBlockSize;  // largest host block, in samples
    std::atomic<int32_t> latency{0};        // latency of the graph in samples, reported to the host
    double vizFps = 0.0;                    // visualisation rate of the description (frames per second)
    std::atomic<double> time{0.0};          // running audio time in seconds

    // The graph's total latency in samples (`latency`), set by the output process on the audio thread;
    // the host wrapper reads it to report latency changes.
    void setLatency(int32_t samples) { latency.store(samples, std::memory_order_relaxed); }

private:
    sys::CriticalSection m_lock{4000};
    bool m_suspended = false;
};

// The process-wide seed counter: starts at the system's millisecond tick count when the library is
// loaded; every module instance that needs a distinct starting value takes the current value and moves
// the counter on by one.
uint32_t takeAudioSeed();
// Test hooks: the counter's current value, and setting it so that noise is reproducible.
uint32_t peekAudioSeed();
void setAudioSeed(uint32_t seed);

} // namespace qor
