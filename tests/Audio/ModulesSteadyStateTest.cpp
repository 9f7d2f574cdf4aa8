// The module chain of the equaliser in its steady state allocates nothing and takes no lock: the
// pool's allocation entry points, malloc and pthread_mutex_lock are wrapped at link time and the global
// allocation operators are replaced, all counting while warm blocks pass through seven bands at 1x and
// at 8x, on the minimum-phase and on the linear-phase filters, with crossfades running.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "Audio/Processes/CModProcessSeq.h"
#include "ModulesChain.h"

#include "AudioThreadCounting.h"

using qor::CAudioProcessBase;
using qor::CModProcessSeq;

namespace {

TEST(ModulesSteadyState, WarmChainAllocatesNothingAndTakesNoLock) {
    struct Case {
        int mode;
        double lp;
    } cases[] = {{1, 0}, {4, 0}, {4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lp " << c.lp);
        modchain::Chain chain;
        std::string error;
        ASSERT_TRUE(chain.describe(error)) << error;
        ASSERT_TRUE(chain.build(7, 44100.0, false, error)) << error;
        chain.setGlobal("plugin.mode", c.mode);
        chain.setGlobal("plugin.lp", c.lp);
        chain.flush();
        for (int i = 0; i < 40; ++i)
            chain.block(512);
        ASSERT_EQ(chain.drain->passes, 40 * 512) << "every sample arrives";
        for (CAudioProcessBase* p : chain.processes)
            if (dynamic_cast<CModProcessSeq*>(p) == nullptr) {
                ASSERT_EQ(p->outputChannelCount, 2) << p->name->toUtf8();
            }
        // A gain change starts crossfades; the warm-up ran a few already.
        chain.setGlobal("plugin.gain", 0.25);
        chain.flush();
        chain.block(64);
        chain.setGlobal("plugin.gain", 0.5);
        chain.flush();
        for (int i = 0; i < 8; ++i)
            chain.block(512);
        chain.setGlobal("plugin.gain", 0.3);
        chain.flush();
        int64_t allocations = 0, locks = 0;
        for (int i = 0; i < 24; ++i) {
            t_allocations = 0;
            t_locks = 0;
            t_counting = true;
            chain.block(i % 3 == 0 ? 100 : 512);
            t_counting = false;
            allocations += t_allocations;
            locks += t_locks;
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
        const int used = chain.ctx.usedSlotCount();
        chain.block(512);
        EXPECT_EQ(chain.ctx.usedSlotCount(), used) << "no slot is leaked per block";
        // Taking stages out of the oversampling chain relinks it without allocating (the latency
        // uniformer sets its delay line up anew at the new rate in the room it has).
        if (c.mode == 4) {
            chain.setGlobal("plugin.mode", 1);
            chain.flush();
            t_allocations = 0;
            t_counting = true;
            chain.block(512);
            t_counting = false;
            EXPECT_EQ(t_allocations, 0) << "stages taken out";
        }
        // The counter works: going up sets the new stages up for their first format, which allocates.
        chain.setGlobal("plugin.mode", 4);
        chain.flush();
        t_allocations = 0;
        t_counting = true;
        chain.block(512);
        t_counting = false;
        EXPECT_GT(t_allocations, 0);
    }
}

} // namespace
