// External parameters under concurrent use: the host automates from one thread, the user interface
// writes the same group from another and the audio thread flushes and reads the normalised value; at
// the end the normalised value and the parameter's value agree, and the host heard only of the
// interface's changes, on the interface's thread.
#include "PluginWrapperSupport.h"

#include <atomic>
#include <thread>

using namespace plugintest;

namespace {

using ExtParamThreads = WrapperTree;

struct ThreadHost : qor::CAudioExtParamHostBridge {
    void automateParam(uint32_t index, double value) override {
        if (std::this_thread::get_id() != expected) ++wrongThread;
        if (index != 4 || !(value >= 0.0 && value <= 1.0)) ++bad;
        ++calls;
    }
    std::thread::id expected;
    std::atomic<int> calls{0};
    std::atomic<int> wrongThread{0};
    std::atomic<int> bad{0};
};

} // namespace

TEST_F(ExtParamThreads, HostInterfaceAndAudioThreadsAgree) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA1", 1);
    ThreadHost host;
    a->hostBridge = &host;
    a->extIndex = 4;
    collector->flushUpdates(0.0);

    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        double t = 1.0;
        while (!done.load()) {
            collector->flushUpdates(t);
            t += 1.0;
            const double n = a->getNormalized();
            EXPECT_TRUE(n >= 0.0 && n <= 1.0);
        }
    });
    std::thread ui([&] {
        host.expected = std::this_thread::get_id();
        for (int i = 0; i < kRounds; ++i)
            setRow(p, 0, {10, double(i % 100), 30});
    });
    std::thread automation([&] {
        for (int i = 0; i < kRounds; ++i)
            a->setNormalized(double((i * 37) % 101) / 100.0);
    });
    ui.join();
    automation.join();
    done = true;
    audio.join();

    double value = 0.0;
    {
        qor::sys::ScopedLock locked(p->lock());
        value = p->currentValues().elementValue(0, 1);
    }
    EXPECT_NEAR(a->getNormalized(), value / 100.0, 1e-12);
    EXPECT_GT(host.calls.load(), 0);
    EXPECT_EQ(host.wrongThread.load(), 0);
    EXPECT_EQ(host.bad.load(), 0);
}
