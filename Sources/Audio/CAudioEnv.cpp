/*
 * Reads the description's visualisation rate at initialisation. Also keeps the process-wide seed
 * counter from which modules take distinct starting values.
 */
#include "Audio/CAudioEnv.h"

#include <cmath>

#include "Core/CError.h"
#include "Platform/Clock.h"

namespace qor {

namespace {

std::atomic<uint32_t> g_seedCounter{sys::tickCount()};

} // namespace

CError* CAudioEnv::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    const double fps = getAttrReal(CString("viz-fps"));
    vizFps = std::isfinite(fps) ? fps : 0.0;
    return nullptr;
}

uint32_t takeAudioSeed() {
    // fetch_add returns the previous value, so two takers get consecutive seeds, such as 100 and
    // 101. Relaxed ordering suffices because the counter orders no other memory.
    return g_seedCounter.fetch_add(1, std::memory_order_relaxed);
}

uint32_t peekAudioSeed() {
    return g_seedCounter.load(std::memory_order_relaxed);
}

void setAudioSeed(uint32_t seed) {
    g_seedCounter.store(seed, std::memory_order_relaxed);
}

} // namespace qor
