// Changes that rebuild the graph, made by the host's other thread while its audio thread runs: programs
// with another routing or band count, linear phase and the oversampling factor. The processes they need
// are made on the changing thread (or the next non-audio thread) and adopted by the audio thread; under
// the thread sanitizer the two threads never touch the same memory unordered, and the output stays
// finite throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

TEST(PluginChangesThreads, RebuildingChangesFromAnotherThreadWhileAudioRuns) {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 256);
    ASSERT_TRUE(plugin.valid());
    plugin.resume();
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        for (int round = 0; !done.load() || round < 40; ++round) {
            for (size_t c = 0; c < plugin.in().size(); ++c)
                for (size_t i = 0; i < plugin.in()[c].size(); ++i)
                    plugin.in()[c][i] = float(0.25 * std::sin(0.05 * double(round * 256 + int(i)) + double(c)));
            plugin.process();
            for (const auto& channel : plugin.out())
                for (float v : channel)
                    finite = finite && std::isfinite(v);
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
            for (size_t c = 0; c < plugin.in().size(); ++c)
                for (size_t i = 0; i < plugin.in()[c].size(); ++i)
                    plugin.in()[c][i] = float(0.25 * std::sin(0.05 * double(round * 256 + int(i)) + double(c)));
            plugin.process();
            for (const auto& channel : plugin.out())
                for (float v : channel)
                    finite = finite && std::isfinite(v);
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
        for (size_t c = 0; c < plugin.in().size(); ++c)
            for (size_t i = 0; i < plugin.in()[c].size(); ++i)
                plugin.in()[c][i] = float(0.25 * std::sin(0.05 * double(round * 256 + int(i)) + double(c)));
        plugin.process();
        for (const auto& channel : plugin.out())
            for (float v : channel)
                finite = finite && std::isfinite(v);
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
