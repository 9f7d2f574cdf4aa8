// Takes every free work slot of a context (or all but a few) and holds it, each filled with a marker
// value, so that the code under test finds the context out of slots; released, the slots come back
// holding the marker, as blocks that nothing wrote would.
#pragma once

#include <vector>

#include "Audio/CZEPRAContext.h"

namespace audiotest {

struct SlotHog {
    static constexpr double kMarker = 777.0;
    static constexpr int kSamples = 1024;

    explicit SlotHog(qor::CZEPRAContext& c, int leaveFree = 0) : ctx(c) {
        for (;;) {
            const int ref = ctx.acquireSlot(kSamples * 8);
            if (ref < 0) break;
            double* s = ctx.samples(ref);
            for (int i = 0; i < kSamples; ++i)
                s[i] = kMarker;
            held.push_back(ref);
        }
        for (int i = 0; i < leaveFree && !held.empty(); ++i) {
            ctx.releaseSlot(qor::CZEPRAContext::slotOf(held.back()));
            held.pop_back();
        }
    }
    ~SlotHog() { release(); }
    void release() {
        while (!held.empty()) {
            ctx.releaseSlot(qor::CZEPRAContext::slotOf(held.back()));
            held.pop_back();
        }
    }
    qor::CZEPRAContext& ctx;
    std::vector<int> held;
};

} // namespace audiotest
