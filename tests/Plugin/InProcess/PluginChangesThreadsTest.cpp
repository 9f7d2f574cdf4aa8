// Changes that rebuild the graph, made by the host's other thread while its audio thread runs: programs
// with another routing or band count, linear phase and the oversampling factor. The processes they need
// are made on the changing thread (or the next non-audio thread) and adopted by the audio thread; under
// the thread sanitizer the two threads never touch the same memory unordered, and the output stays
// finite throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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
