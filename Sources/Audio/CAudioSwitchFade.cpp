#include "Audio/CAudioSwitchFade.h"

#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Core/CString.h"

namespace qor {

namespace {

constexpr double kSwitchFadePi = 3.14159265358979323846;
// The resampler's stages: 8x at most.
constexpr int kSwitchFadeMaxStages = 3;

// Row 0, element 0 of a storage; `fallback` before the storage has a format or a value.
double switchFadeValue(const CAudioParamStorage& storage, double fallback) {
    if (!storage.isFormatSet()) return fallback;
    if (const double* row = storage.rowValues(0)) return row[0];
    if (const double* def = storage.defaultValues()) return def[0];
    return fallback;
}

int64_t switchFadeLength(double sampleRate) {
    if (!(sampleRate > 0.0 && sampleRate < 1e9)) return 1;
    const int64_t n = int64_t(roundHalfAway(CAudioSwitchFade::kFadeSeconds * sampleRate));
    return n < 1 ? 1 : n;
}

} // namespace

CAudioSwitchFade::~CAudioSwitchFade() {
    detach();
    releaseHeld();
}

void CAudioSwitchFade::attach(CAudioParamCollector* collector, CAudioParam* linearPhase, CAudioParam* mode,
                              CAudioParam* hostMode) {
    detach();
    m_collector = collector;
    if (!collector) return;
    m_params[0] = linearPhase;
    m_params[1] = mode;
    m_params[2] = hostMode;
    for (int i = 0; i < 3; ++i)
        if (m_params[i])
            m_nodes[i] = collector->addListener(m_params[i], &m_queue, &m_storages[i], &m_changed, -1, -1);
    // The applied values come queued with the listeners.
    takeChanges(0.0, 0.0, 0, false);
}

void CAudioSwitchFade::detach() {
    for (int i = 0; i < 3; ++i) {
        if (m_nodes[i] && m_params[i]) m_params[i]->releaseListener(m_nodes[i]);
        m_nodes[i] = nullptr;
        m_params[i] = nullptr;
    }
    m_queue.clear();
    m_collector = nullptr;
}

int CAudioSwitchFade::chainOf() const {
    const int linear = int(roundHalfAway(switchFadeValue(m_storages[0], 0.0))) != 0 ? 1 : 0;
    // As the resampler counts its stages: "Auto" (0) takes the host's mode, 1 to 4 are 1x to 8x.
    const int mode = int(roundHalfAway(switchFadeValue(m_storages[1], 1.0)));
    const int host = int(roundHalfAway(switchFadeValue(m_storages[2], 0.0)));
    int stages = mode == 0 ? host : mode - 1;
    if (stages < 0) stages = 0;
    if (stages > kSwitchFadeMaxStages) stages = kSwitchFadeMaxStages;
    return (stages << 1) | linear;
}

void CAudioSwitchFade::takeChanges(double blockTime, double sampleRate, int32_t latency, bool defer) {
    m_changed = false;
    for (CAudioParamQueueNode* node = m_queue.first(); node; node = m_queue.first()) {
        CAudioParamQueuedChange* change = node->change;
        for (int i = 0; i < 3; ++i)
            if (change->param == m_params[i]) m_storages[i].setValues(change->change);
        const int chain = chainOf();
        if (defer && chain != m_chain && sampleRate > 0.0 && std::isfinite(sampleRate) &&
            m_heldCount < kMaxHeld) {
            if (!m_waiting) {
                m_waiting = true;
                m_latencyBefore = latency;
            }
            // Out of reach until the fade-out has ended (then due at a block's start, see delivered).
            change->time = blockTime + kHoldSeconds;
            change->addRef();
            m_held[m_heldCount++] = change;
        }
        m_chain = chain;
        m_queue.unlink(node, nullptr);
    }
}

void CAudioSwitchFade::releaseHeld() {
    for (int i = 0; i < m_heldCount; ++i) {
        m_held[i]->release();
        m_held[i] = nullptr;
    }
    m_heldCount = 0;
}

void CAudioSwitchFade::delivered(double blockTime, double sampleRate, int32_t latency) {
    if (!m_queue.isEmpty()) takeChanges(blockTime, sampleRate, latency, true);
    if (!m_waiting) return;
    // The changes take effect at the start of the first block after the fade-out, when the graph
    // starts its passes anyway; until then they stay out of reach.
    const double due = m_phase <= 0.0 ? blockTime : blockTime + kHoldSeconds;
    for (int i = 0; i < m_heldCount; ++i)
        m_held[i]->time = due;
    if (m_phase <= 0.0) {
        m_waiting = false;
        m_switchAt = m_frame;
    }
}

void CAudioSwitchFade::apply(void* const* outputs, int32_t channels, bool wide, int32_t frames,
                             double sampleRate, int32_t latency) {
    if (frames <= 0) return;
    if (!active()) {
        m_frame += frames;
        return;
    }
    const int64_t length = switchFadeLength(sampleRate);
    const double step = 1.0 / double(length);
    for (int32_t i = 0; i < frames; ++i, ++m_frame) {
        if (m_switchAt >= 0 && m_frame >= m_switchAt) {
            // The new chain runs from here: silent until the longer latency and a fade length have
            // passed, so that its filters have settled when it fades in.
            const int32_t longer = latency > m_latencyBefore ? latency : m_latencyBefore;
            m_muteUntil = m_switchAt + int64_t(longer > 0 ? longer : 0) + length;
            m_switchAt = -1;
            releaseHeld();
        }
        if (m_waiting) {
            m_phase -= step;
            if (m_phase < 0.0) m_phase = 0.0;
        } else if (m_frame < m_muteUntil) {
            m_phase = 0.0;
        } else {
            m_phase += step;
            if (m_phase > 1.0) m_phase = 1.0;
        }
        if (!outputs) continue;
        const double gain = 0.5 - 0.5 * std::cos(kSwitchFadePi * m_phase);
        for (int32_t c = 0; c < channels; ++c) {
            if (!outputs[c]) continue;
            if (wide)
                static_cast<double*>(outputs[c])[i] *= gain;
            else
                static_cast<float*>(outputs[c])[i] = float(double(static_cast<float*>(outputs[c])[i]) * gain);
        }
    }
}

void CAudioSwitchFade::settle(double now) {
    for (int i = 0; i < m_heldCount; ++i)
        if (m_held[i]->time > now) m_held[i]->time = now;
    releaseHeld();
    takeChanges(0.0, 0.0, 0, false);
    m_waiting = false;
    m_switchAt = -1;
    m_muteUntil = 0;
    m_frame = 0;
    m_phase = 1.0;
}

} // namespace qor
