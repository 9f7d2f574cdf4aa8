// The editor among the plug-in's other threads (label "threads": run under the thread sanitizer too): an
// open editor idles on the host's user-interface thread while the audio thread processes and automation
// changes parameters from a third thread, so that changes are posted toward the user interface; then the
// editor closes with events still on their way, and idles on. Nothing may run on the closed tree (the
// sanitizers see any use after it went), and the instance goes on working.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "VstHostEditor.h"

namespace {

using vsthost::CEditorHost;
using vsthost::CPlugin;
namespace vst = qor::vst;

TEST(EditorThreadsX11, AnIdlingEditorAmongAudioAndAutomationThenClosedWithEventsQueued) {
#ifndef QOR_TESSARIN_GEQ
    GTEST_SKIP() << "the plug-in is not part of this build";
#else
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    std::string error;
    auto plugin = CPlugin::load(QOR_TESSARIN_GEQ, error);
    ASSERT_NE(plugin, nullptr) << error;
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(256);
    plugin->resume();
    auto host = CEditorHost::create(*plugin, error, 10, 10);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_TRUE(host->openEditor());

    // The threads keep a host's pace, tied to the editor's frames so that the work is a count of events
    // whatever the machine's load: the audio thread processes at most kBlocksPerFrame blocks per idle
    // frame, paced by the clock as a sound card would (256 frames at 48 kHz), and the automation thread
    // makes at most kChangesPerFrame changes per frame. However slowly the editor's thread runs, what is
    // sent toward it between two idle calls stays bounded.
    constexpr int kBlocksPerFrame = 4, kChangesPerFrame = 16;
    std::atomic<bool> stop{false};
    std::atomic<int> frame{0}, blocks{0}, changes{0};
    auto waitForFrame = [&](int& seen, int& done, int perFrame) {
        while (!stop && done >= perFrame) {
            const int now = frame.load();
            if (now != seen) {
                seen = now;
                done = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return !stop;
    };
    std::thread audio([&] {
        std::vector<std::vector<double>> in(size_t(plugin->numInputs()), std::vector<double>(256)),
            out(size_t(plugin->numOutputs()), std::vector<double>(256));
        const auto period = std::chrono::microseconds(256 * 1000000 / 48000);
        auto next = std::chrono::steady_clock::now();
        int n = 0, seen = -1, done = 0;
        while (waitForFrame(seen, done, kBlocksPerFrame)) {
            for (auto& channel : in)
                for (int i = 0; i < 256; ++i)
                    channel[size_t(i)] = 0.25 * std::sin(0.05 * double(n * 256 + i));
            plugin->process(in, out, 256);
            ++n;
            ++done;
            ++blocks;
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next > now)
                std::this_thread::sleep_until(next);
            else
                next = now; // behind the clock (a slow machine): no burst to catch up
        }
    });
    std::thread automation([&] {
        const int32_t count = plugin->numParams();
        int n = 0, seen = -1, done = 0;
        while (count > 0 && waitForFrame(seen, done, kChangesPerFrame)) {
            plugin->setParameter(n % count, float((n * 37) % 100) / 100.0f);
            ++n;
            ++done;
            ++changes;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // The host's idle loop, each call one frame for the other threads.
    auto run = [&](int frames, int frameMs) {
        for (int i = 0; i < frames; ++i) {
            host->idle();
            ++frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
        }
    };
    run(40, 10);
    // Closed while changes keep coming: what was on its way to the closed tree is never run.
    host->closeEditor();
    run(10, 5);
    // Open again among them, and closed once more.
    const bool reopened = host->openEditor();
    if (reopened) {
        run(10, 10);
        host->closeEditor();
    }
    stop = true;
    audio.join();
    automation.join();
    EXPECT_TRUE(reopened);
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(changes.load(), 10);
    host.reset();
    plugin.reset();
#endif
}

} // namespace
