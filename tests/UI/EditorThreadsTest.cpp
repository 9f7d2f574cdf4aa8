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

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, changes{0};
    std::thread audio([&] {
        std::vector<std::vector<double>> in(size_t(plugin->numInputs()), std::vector<double>(256)),
            out(size_t(plugin->numOutputs()), std::vector<double>(256));
        int n = 0;
        while (!stop) {
            for (auto& channel : in)
                for (int i = 0; i < 256; ++i)
                    channel[size_t(i)] = 0.25 * std::sin(0.05 * double(n * 256 + i));
            plugin->process(in, out, 256);
            ++n;
            ++blocks;
        }
    });
    std::thread automation([&] {
        const int32_t count = plugin->numParams();
        int n = 0;
        while (!stop && count > 0) {
            plugin->setParameter(n % count, float((n * 37) % 100) / 100.0f);
            ++n;
            ++changes;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    host->run(40, 10);
    // Closed while changes keep coming: what was on its way to the closed tree is never run.
    host->closeEditor();
    host->run(10, 5);
    // Open again among them, and closed once more.
    ASSERT_TRUE(host->openEditor());
    host->run(10, 10);
    host->closeEditor();
    stop = true;
    audio.join();
    automation.join();
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(changes.load(), 10);
    host.reset();
    plugin.reset();
#endif
}

} // namespace
