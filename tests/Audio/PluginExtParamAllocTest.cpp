// The host's parameter path allocates nothing once warm and writes no log line: every pool allocation
// and reallocation of the framework and every malloc is counted (the link wraps their entry points)
// while the host sets external parameters between audio blocks; the parameter's lock is free again
// when setNormalized returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "PluginWrapperSupport.h"

#include "AudioThreadCounting.h"

using namespace plugintest;

namespace {

using ExtParamAlloc = WrapperTree;

constexpr int kParams = 16;

} // namespace

TEST_F(ExtParamAlloc, WarmHostSetParameterAllocatesNothingAndLogsNothing) {
    std::vector<qor::CAudioExtParam*> exts;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kParams; ++i) {
        const std::string path = "modMain.g" + std::to_string(i);
        qor::CAudioParam* p = numbersParam(path, "10,20,30,40,50,60,70");
        exts.push_back(ext(("e" + std::to_string(i)).c_str(), ("plugin." + path).c_str(), "EQ", i % 7));
        auto l = std::make_unique<Listener>();
        l->node = collector->addListener(p, &l->queue, &l->storage, &l->changed, 0, -1);
        ASSERT_NE(l->node, nullptr);
        listeners.push_back(std::move(l));
    }
    CheckingHost host;
    for (int i = 0; i < kParams; ++i) {
        exts[i]->hostBridge = &host;
        exts[i]->extIndex = i;
    }
    collector->flushUpdates(0.0);

    DebugLines log;
    auto block = [&](int round, bool count) {
        int64_t allocations = 0;
        for (int i = 0; i < kParams; ++i) {
            const double x = double((round * 7 + i * 3) % 101) / 100.0;
            t_allocations = 0;
            t_counting = count;
            exts[i]->setNormalized(x);
            t_counting = false;
            allocations += t_allocations;
        }
        collector->flushUpdates(double(round));
        for (auto& l : listeners)
            l->queue.clear();
        return allocations;
    };
    for (int round = 0; round < 8; ++round)
        block(round, false);
    int64_t total = 0;
    for (int round = 8; round < 40; ++round)
        total += block(round, true);
    EXPECT_EQ(total, 0) << "allocations inside setNormalized after warm-up";
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(host.calls.empty()) << "the host is not told of its own changes";
    EXPECT_TRUE(lockIsFree(*exts[0]->param));
    EXPECT_DOUBLE_EQ(exts[3]->getNormalized(), double((39 * 7 + 3 * 3) % 101) / 100.0);

    // The counter itself works: a fresh queue's first push needs its pool.
    int64_t cold = 0;
    {
        qor::CAudioParamChangeQueue scratch;
        qor::CAudioParam* p = exts[0]->param;
        const Values one{1};
        t_allocations = 0;
        t_counting = true;
        qor::CError* error = scratch.push(p, numbers(p->currentValues().format(), 0, 0, one), 0.0);
        t_counting = false;
        delete error;
        cold = t_allocations;
    }
    EXPECT_GT(cold, 0);
    for (auto& l : listeners)
        l->node->param->releaseListener(l->node);
}
