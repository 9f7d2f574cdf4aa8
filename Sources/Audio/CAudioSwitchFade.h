// The fade around a change of the oversampling chain: linear phase on or off, another oversampling
// factor (the user's mode or, on "Auto", the host's).
//
// Such a change rebuilds the rate changers, their filters and the band section at the new rate, and
// the new chain starts from an empty state with another latency; cut in as it is, the output jumps. The
// two chains cannot run side by side (the band section would have to run at both rates), so the change
// is faded through silence instead: the fade listens to the three parameters, and when a delivered
// change alters the chain it holds the change back (the change record's time, which every listener of
// the parameter reads, is kept out of reach) until the output has faded out, and lets it take effect at
// the start of the next block. The new chain then stays muted until the longer of the two latencies and
// a fade length have passed (its filters settle meanwhile) and fades in. A further change during the
// fade-out joins it; one during the mute or the fade-in fades out again from where the gain is.
//
// Everything runs on the audio thread (delivered, apply) or on the host's main thread while no block
// is processed (attach, detach, settle); nothing allocates or locks once attached: the change records
// held until their switch point sit in a fixed array.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamStorage.h"

namespace qor {

class CAudioParam;
class CAudioParamCollector;
struct CAudioParamListenerNode;

class CAudioSwitchFade {
public:
    // The fade out (and in) in seconds: short enough for a change made before a host block of 512
    // frames at 44.1 kHz to reach the graph in the next block.
    static constexpr double kFadeSeconds = 0.010;
    // Change records held until their switch point; a change beyond them is applied as it comes.
    static constexpr int kMaxHeld = 8;
    // How far ahead of the block a held change is stamped (seconds): beyond any pass of the block, and
    // near enough for a pass's sample count at the highest rate to stay within 32 bits.
    static constexpr double kHoldSeconds = 60.0;

    CAudioSwitchFade() = default;
    ~CAudioSwitchFade();
    CAudioSwitchFade(const CAudioSwitchFade&) = delete;
    CAudioSwitchFade& operator=(const CAudioSwitchFade&) = delete;

    // Listens to linear phase, the oversampling mode and the host's oversampling mode (any may be null)
    // and takes their applied values as the chain in use.
    void attach(CAudioParamCollector* collector, CAudioParam* linearPhase, CAudioParam* mode,
                CAudioParam* hostMode);
    // Stops listening (before the parameters go).
    void detach();

    // Audio thread, after the block's changes were delivered: a change that alters the chain is put
    // off to the end of the fade-out. `blockTime` is the running time (seconds) of the block's first
    // frame, `latency` the graph's latency before the block.
    void delivered(double blockTime, double sampleRate, int32_t latency);
    // Audio thread, after the block ran: the fade's gain on every host output channel.
    void apply(void* const* outputs, int32_t channels, bool wide, int32_t frames, double sampleRate,
               int32_t latency);
    // While no block runs (suspend, resume): the changes put off take effect from `now` on, the changes
    // delivered meanwhile are taken as they are, and the output is at full gain again.
    void settle(double now);

    // A switch waits for its point (the graph's steady-state plan must not run over it).
    bool pending() const { return m_waiting || m_switchAt >= 0; }
    // Whether the output is faded (out, muted or in) at the current frame.
    bool active() const { return pending() || m_phase < 1.0 || m_frame < m_muteUntil; }

private:
    // The chain the values of the three storages ask for: (stages << 1) | linear phase.
    int chainOf() const;
    // Applies the queued changes to the storages; when `defer` is set, the changes that alter the chain
    // are postponed to the switch point.
    void takeChanges(double blockTime, double sampleRate, int32_t latency, bool defer);
    void releaseHeld();

    CAudioParamCollector* m_collector = nullptr;
    CAudioParam* m_params[3] = {};
    CAudioParamListenerNode* m_nodes[3] = {};
    CAudioParamStorage m_storages[3];
    CAudioParamChangeQueue m_queue;
    bool m_changed = false;

    int m_chain = 0;             // the chain the graph runs (or will run at the switch point)
    int64_t m_frame = 0;         // the next output frame
    bool m_waiting = false;      // changes are held until the fade-out ends
    int64_t m_switchAt = -1;     // the frame at which the held changes take effect, or -1
    int64_t m_muteUntil = 0;     // muted before this frame
    int32_t m_latencyBefore = 0; // the latency when the fade-out began
    double m_phase = 1.0;        // 0 silent, 1 full; the gain is a raised cosine of it
    CAudioParamQueuedChange* m_held[kMaxHeld] = {};
    int m_heldCount = 0;
};

} // namespace qor
