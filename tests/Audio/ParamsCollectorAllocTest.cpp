// The audio thread's flush allocates nothing once warm: every pool allocation and reallocation of the
// framework (the only allocator the parameter code uses) is counted, the link wrapping their entry
// points, while flushUpdates runs with 100 pending changes and 10 listeners on each parameter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "ParamsRegistrySupport.h"

#include "AudioThreadCounting.h"

using namespace regtest;

namespace {

using CollectorAlloc = Tree;

constexpr int kParams = 100;
constexpr int kListeners = 10;

} // namespace

TEST_F(CollectorAlloc, FlushAllocatesNothingAfterWarmUp) {
    std::vector<qor::CAudioParam*> params;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kParams; ++i) {
        const std::string path = "modMain.p" + std::to_string(i);
        defineNumbers(path, "1,2,3,4,5,6,7,8");
        params.push_back(defined("plugin." + path));
    }
    collector->flushUpdates(0.0);
    for (qor::CAudioParam* p : params) {
        for (int k = 0; k < kListeners; ++k) {
            auto l = std::make_unique<Listener>();
            l->node = collector->addListener(p, &l->queue, &l->storage, &l->changed, k % 2 ? -1 : 0, -1);
            listeners.push_back(std::move(l));
        }
    }

    // Drains the listeners' queues (keeping their pools), as the processes do every block.
    auto drain = [&] {
        for (auto& l : listeners)
            l->queue.clear();
    };
    auto block = [&](int round, bool count) {
        for (int i = 0; i < kParams; ++i) {
            const double v = double(round % 7 + i % 3);
            setRow(params[i], 0, {v, v, v, v, v, v, v, v});
        }
        t_allocations = 0;
        t_counting = count;
        collector->flushUpdates(double(round));
        t_counting = false;
        drain();
        return t_allocations;
    };
    for (int round = 0; round < 8; ++round)
        block(round, false);
    int64_t total = 0;
    for (int round = 8; round < 40; ++round)
        total += block(round, true);
    EXPECT_EQ(total, 0) << "allocations inside flushUpdates after warm-up";

    // The counter itself works: a queue's first push needs its pool.
    int64_t cold = 0;
    {
        qor::CAudioParamChangeQueue scratch;
        t_allocations = 0;
        t_counting = true;
        qor::CError* error =
            scratch.push(params[0], numbers(params[0]->currentValues().format(), 0, 0, {1}), 0.0);
        t_counting = false;
        delete error;
        cold = t_allocations;
    }
    EXPECT_GT(cold, 0);
    for (auto& l : listeners)
        l->node->param->releaseListener(l->node);
}
