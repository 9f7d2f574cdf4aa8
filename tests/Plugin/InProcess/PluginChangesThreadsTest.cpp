// Changes that rebuild the graph, made by the host's other thread while its audio thread runs: programs
// with another routing or band count, linear phase and the oversampling factor. The processes they need
// are made on the changing thread (or the next non-audio thread) and adopted by the audio thread; under
// the thread sanitizer the two threads never touch the same memory unordered, and the output stays
// finite throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioWorker.h"
#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

// One block of a sine on each input (each channel its own phase), processed on the calling thread:
// false when an output sample is not finite.
bool processSineBlock(CInProcessInstance& plugin, int round) {
    for (size_t c = 0; c < plugin.in().size(); ++c)
        for (size_t i = 0; i < plugin.in()[c].size(); ++i)
            plugin.in()[c][i] = float(0.25 * std::sin(0.05 * double(round * 256 + int(i)) + double(c)));
    plugin.process();
    bool finite = true;
    for (const auto& channel : plugin.out())
        for (float v : channel)
            finite = finite && std::isfinite(v);
    return finite;
}

} // namespace

TEST(PluginChangesThreads, RebuildingChangesFromAnotherThreadWhileAudioRuns) {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
    ASSERT_TRUE(plugin.valid());
    plugin.resume();
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        for (int round = 0; !done.load() || round < 40; ++round) {
            finite = processSineBlock(plugin, round) && finite;
            blocks.fetch_add(1);
        }
    });
    const double settings[][2] = {{1, 0}, {4, 1}, {4, 0}, {1, 1}, {2, 0}};
    for (int step = 0; step < 14; ++step) {
        plugin.setProgram(step % plugin.numPrograms());
        const double* s = settings[step % 5];
        plugin.setNamed("plugin.modMain.oversampling", s[0]);
        plugin.setNamed("plugin.modMain.lp-oversampling-enable", s[1]);
        // Let the audio thread take the change before the next one (it runs until the changes are done:
        // on a busy machine the setters, which prepare what the changes need, may take many blocks).
        const int seen = blocks.load();
        while (blocks.load() < seen + 3)
            std::this_thread::yield();
    }
    done.store(true);
    audio.join();
    EXPECT_TRUE(finite);
}

// Programs cycled without a pause: the band stack waits for the levels the other thread prepares (it
// reads the preparer's counts while that thread fills them) and takes them in a later block.
TEST(PluginChangesThreads, ProgramsCycledWithoutAPauseWhileAudioRuns) {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
    ASSERT_TRUE(plugin.valid());
    plugin.resume();
    std::atomic<bool> done{false};
    bool finite = true;
    std::thread audio([&] {
        for (int round = 0; !done.load() && round < 20000; ++round) {
            finite = processSineBlock(plugin, round) && finite;
        }
    });
    for (int step = 0; step < 200; ++step)
        plugin.setProgram(step % plugin.numPrograms());
    done.store(true);
    audio.join();
    EXPECT_TRUE(finite);
}

// The host's processing threads: two worker threads take turns block by block, each setting parameters
// before its block (no lock: the processing thread applies what they set), then processing moves to a
// new thread and back after a restart, while the user-interface thread changes programs and parameters
// (the locking road) and a host automation thread that never processes sets parameters too. Under the
// thread sanitizer none of them touches the audio side's lists unordered; every value set is kept.
TEST(PluginChangesThreads, ProcessingThreadsTakingTurnsMovingAndAutomatingWhileTheUserInterfaceChanges) {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
    ASSERT_TRUE(plugin.valid());
    ASSERT_GT(plugin.numParams(), 8);
    plugin.resume();
    const int32_t params = plugin.numParams();
    bool finite = true;
    // One block, with automation of two parameters before it, on the calling thread.
    auto block = [&](int round) {
        plugin.setParameter(round % 7, float(round % 11) / 10.0f);
        plugin.setParameter(7 + round % 7, float(round % 5) / 4.0f);
        (void)plugin.getParameter(round % 7);
        finite = processSineBlock(plugin, round) && finite;
    };

    std::atomic<bool> done{false};
    std::atomic<int> uiChanges{0};
    std::thread ui([&] {
        for (int i = 0; !done.load(); ++i) {
            if (i % 8 == 0) plugin.setProgram((i / 8) % 3);
            plugin.setNamed("plugin.modMain.modOutGain.gain", double(i % 5) * 0.1);
            (void)plugin.getParameter(i % params);
            (void)plugin.chunk(true);
            uiChanges.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread automation([&] {
        for (int i = 0; !done.load(); ++i) {
            plugin.setParameter(params - 1 - i % 4, float(i % 9) / 8.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Two workers taking turns for 300 blocks.
    std::atomic<int> turn{0};
    constexpr int kTurns = 300;
    auto worker = [&](int parity) {
        for (;;) {
            int round = 0;
            while (((round = turn.load()) % 2) != parity && round < kTurns)
                std::this_thread::yield();
            if (round >= kTurns) return;
            block(round);
            turn.store(round + 1);
        }
    };
    std::thread first(worker, 0);
    std::thread second(worker, 1);
    first.join();
    second.join();
    // A new thread, then a restart and another new thread.
    std::thread([&] {
        for (int round = kTurns; round < kTurns + 40; ++round)
            block(round);
    }).join();
    plugin.suspend();
    plugin.resume();
    std::thread([&] {
        for (int round = kTurns + 40; round < kTurns + 80; ++round)
            block(round);
    }).join();
    done.store(true);
    ui.join();
    automation.join();
    // Once the other threads are quiet, what a new processing thread sets before its block is the
    // host's value, on that thread and on the host's main thread after processing stops.
    const float last = 0.3f;
    float seen = 0.0f;
    std::thread([&] {
        block(kTurns + 80);
        plugin.setParameter(2, last);
        seen = plugin.getParameter(2);
        plugin.process();
    }).join();
    plugin.suspend();
    EXPECT_TRUE(finite);
    EXPECT_GT(uiChanges.load(), 0);
    EXPECT_FLOAT_EQ(seen, last);
    EXPECT_FLOAT_EQ(plugin.getParameter(2), last);
}

namespace {

// One element of a row of the instance's parameter of that full name, set as the user interface does.
void setChangesElement(CInProcessInstance& plugin, const char* name, int32_t row, int32_t element, double value) {
    qor::CAudioParam* param = plugin.wrapper()->paramCollector->findParam(qor::CString(name));
    ASSERT_NE(param, nullptr) << name;
    qor::CAudioParamLockScope scope(*param, nullptr);
    ASSERT_TRUE(param->info().defined) << name;
    param->setValues(qor::CAudioParamValueChange::ofElement(row, element, param->info().format, &value, nullptr),
                     &scope, qor::CAudioParamSetContext());
}

} // namespace

// The changes of the counting test's rows, made by a second thread while the audio thread runs, with the
// library's worker preparing and freeing: a channel routed to every group and back, every band count, a
// visualisation listen, then a seeded random mix of routing, grouping, band-count and program changes.
// The threads go at a host's pace: the second thread makes a change every two blocks, and the audio
// thread never runs more than two blocks ahead of the changes (each waits for the other's count).
TEST(PluginChangesThreads, EveryGroupBandCountListenAndARandomMixFromASecondThread) {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
    ASSERT_TRUE(plugin.valid());
    plugin.resume();
    const char* seedText = std::getenv("QOR_TEST_SEED");
    const uint32_t seed = seedText && *seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 4811u;
    std::printf("[ seed     ] %u (QOR_TEST_SEED)\n", seed);
    const int programs = plugin.numPrograms();
    qor::CAudioVizCollector* viz = plugin.wrapper()->vizCollector;
    qor::CAudioVizCollector::VizSlotEntry* meter = viz->getVizSlot(qor::CString("meter"));

    // The changes, in order: each is made after the audio thread has run two blocks since the last.
    std::vector<std::function<void()>> changes;
    for (int group = 1; group < 8; ++group)
        for (const int to : {group, 0})
            changes.push_back([&, to] { setChangesElement(plugin, "plugin.modMain.io-params.grouping", 0, 1, to); });
    for (const int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 10})
        changes.push_back([&, count] {
            setChangesElement(plugin, "plugin.modMain.modTessarinGEQ.band-count", 0, 0, count);
        });
    changes.push_back([&] { viz->addListen(meter); });
    changes.push_back([&] { viz->removeListen(meter); });
    std::mt19937 random(seed);
    for (int i = 0; i < 500; ++i) {
        const uint32_t kind = random() % 4;
        const int32_t index = int32_t(random() % 8);
        const uint32_t value = random();
        switch (kind) {
        case 0:
            changes.push_back([&, index, value] {
                setChangesElement(plugin, "plugin.modMain.io-params.in-routing", 0, index, value % 17);
            });
            break;
        case 1:
            changes.push_back([&, index, value] {
                setChangesElement(plugin, "plugin.modMain.io-params.grouping", 0, index, value % 8);
            });
            break;
        case 2:
            changes.push_back([&, index, value] {
                setChangesElement(plugin, "plugin.modMain.modTessarinGEQ.band-count", index, 0, 1 + value % 10);
            });
            break;
        default:
            changes.push_back([&, value] { plugin.setProgram(int32_t(value % uint32_t(programs))); });
            break;
        }
    }
    const int total = int(changes.size());

    std::atomic<int> blocks{0};
    std::atomic<int> made{0};
    bool finite = true;
    std::thread audio([&] {
        for (int round = 0; round < 2 * total + 20; ++round) {
            while (made.load() < round / 2 && made.load() < total)
                std::this_thread::yield();
            finite = processSineBlock(plugin, round) && finite;
            blocks.store(round + 1);
        }
    });
    for (int i = 0; i < total; ++i) {
        while (blocks.load() < 2 * i)
            std::this_thread::yield();
        changes[size_t(i)]();
        made.store(i + 1);
    }
    audio.join();
    qor::CAudioWorker::settle();
    EXPECT_TRUE(finite);
    EXPECT_EQ(viz->listenerCount(qor::CString("meter")), 0);
}
