// The complete editor among the plug-in's other threads (labels "assembly" and "threads": run under the
// thread sanitizer, and whole under the address sanitizer, whose leak check runs at its end): the
// editor opens with every window of its description open, and closes, twenty times, while an audio
// thread processes blocks and a host thread automates every parameter. The windows are the run-time
// templates "ui:win-..." the compiled description declares, so a window added to the description is
// covered without a change here. And a host that automates one parameter fast while it gives the editor
// no idle call (a host that hid the editor's window and plays on): what waits for the editor stays
// within a bound of its parameters, and the next idle call shows the last value.
#include "AssemblySupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Audio/CParamInterface.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CUIEventBridge.h"
#include "UI/CParamBridge.h"
#include "UI/CWindowSharedData.h"

namespace asmtest {
namespace {

// Whether objects made from the template are windows: the top entry of its body (a complete entry of
// the compiled description: uint16 tag, uint16 name, a has-body byte, then for a plain node uint16
// attribute count and as many {uint16 name, uint16 value} indexes of the description's strings) sets
// "is-root-view". Templates named "ui:win-..." also make the items of some windows' lists.
bool makesWindow(const qor::CObject* templateObject) {
    const qor::CTemplateBody* body = templateObject ? templateObject->templateBody : nullptr;
    if (!body || !body->bytes || !body->strings || body->size < 7 || body->bytes[4] != 0) return false;
    const uint8_t* p = body->bytes;
    auto u16 = [p](int32_t at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; };
    const int32_t count = int32_t(u16(5));
    for (int32_t i = 0; i < count && 7 + 4 * i + 4 <= body->size; ++i) {
        const qor::CString* name = body->strings->at(u16(7 + 4 * i));
        const qor::CString* value = body->strings->at(u16(9 + 4 * i));
        if (name && value && name->toNarrow() == "is-root-view") return value->toNarrow() == "true";
    }
    return false;
}

// The names of the window templates ("ui:win-..." making root views) declared anywhere in the tree.
void windowTemplates(qor::CObject* at, std::set<std::string>& found) {
    if (!at) return;
    for (auto it = at->templates.begin(); it != at->templates.end(); ++it) {
        const std::string name = it->key.toNarrow();
        if (name.rfind("ui:win-", 0) == 0 && makesWindow(it->value)) found.insert(name);
    }
    for (int32_t i = 0; i < at->children.count(); ++i)
        windowTemplates(at->children[i], found);
}

class AssemblyThreads : public AssemblyTest {
protected:
    // Asks the window opener for one window of each template, from the main window's root view (as a
    // view's popup toggle does), and lets them open.
    void openEveryWindow(const std::set<std::string>& templates) {
        qor::CView* opener = view("ui.main-window");
        ASSERT_NE(opener, nullptr);
        auto* shared = opener->windowSharedData.resolve();
        ASSERT_NE(shared, nullptr);
        for (const std::string& tag : templates) {
            qor::CAttrMap request;
            request.findOrInsertText("opener").setString(opener->fullName);
            request.findOrInsertText("window-x").setReal(double(kHostX + 20));
            request.findOrInsertText("window-y").setReal(double(kHostY + 20));
            request.findOrInsertText("popup-width").setString(S("compact"));
            request.findOrInsertText("title").setString(S("Threads"));
            request.findOrInsertText("title-message").setString(S("Audio and automation run."));
            ++shared->popupCounter;
            const std::string name = "popup-" + std::to_string(shared->popupCounter);
            EXPECT_EQ(errorText(shared->openPopup(opener->fullName, S(tag), S(name), request, qor::CString(),
                                                  false)),
                      "")
                << tag;
        }
        // The opener takes the requests at the ticks of its timer (15 a second).
        idle(100);
    }
};

TEST_F(AssemblyThreads, EveryWindowOpenAndTheEditorClosedTwentyTimesWhileAudioRunsAndTheHostAutomates) {
    std::set<std::string> templates;
    windowTemplates(root, templates);
    // At least the confirmation and the file chooser, which the window host itself opens.
    ASSERT_TRUE(templates.count("ui:win-confirmation") && templates.count("ui:win-file-chooser"));

    plugin->resume();
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, changes{0};
    bool finite = true;
    std::thread audio([&] {
        for (int n = 0; !stop.load(); ++n) {
            for (size_t c = 0; c < plugin->in().size(); ++c)
                for (size_t i = 0; i < plugin->in()[c].size(); ++i)
                    plugin->in()[c][i] = float(0.25 * std::sin(0.05 * double(n * 512 + int(i)) + double(c)));
            plugin->process();
            for (const auto& channel : plugin->out())
                for (float v : channel)
                    finite = finite && std::isfinite(v);
            blocks.fetch_add(1);
            // About the pace of a host playing (a block of 512 frames is 11.6 ms at 44.1 kHz), faster.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread automation([&] {
        const int32_t count = plugin->effect()->numParams;
        for (int n = 0; !stop.load() && count > 0; ++n) {
            plugin->setParameter(n % count, float((n * 37) % 101) / 100.0f);
            changes.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // The main window is open and drawn by the end of the host's call; a tenth of a second of idle calls
    // draws what the threads changed meanwhile (a full settle would only redraw their changes again).
    for (int round = 0; round < 20; ++round) {
        if (round > 0) openEditor(100);
        if (HasFatalFailure()) break;
        openEveryWindow(templates);
        // Every window is open: one renderer each, besides the main window's.
        EXPECT_EQ(renderers().size(), templates.size() + 1) << "round " << round;
        idle(50);
        // Closed with every window open and changes on their way: what was posted to the closed tree is
        // never run.
        closeEditor();
        EXPECT_TRUE(system.windows.empty()) << "round " << round;
        for (int i = 0; i < 3; ++i)
            plugin->dispatch(qor::vst::kEffEditIdle);
    }
    stop.store(true);
    audio.join();
    automation.join();
    EXPECT_GT(blocks.load(), 20);
    EXPECT_GT(changes.load(), 20);
    EXPECT_TRUE(finite);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The host automates the fourth band of the first equaliser ("EQA3", host parameter 3) every 50 µs,
// 100000 times (about five seconds), while the audio thread plays at a host's pace and the editor gets
// no idle call. Each change is a notification for the editor; they wait for its thread. What waits (the
// client connector's messages and the events of the editor's bridge) stays within what the editor's
// listeners can be told at once: one message per listened parameter (the automation changes one element
// of one), one per registry list and one undo history. The next idle call shows the host's last value.
TEST_F(AssemblyThreads, FastAutomationWithoutIdleCallsWaitsWithinABoundAndTheNextIdleShowsTheLastValue) {
    auto* client = dynamic_cast<qor::CParamInterfaceClient*>(find("ui.interface-client"));
    auto* connector = dynamic_cast<qor::CParamInterfaceClientConnector*>(find("ui.interface-client-connector"));
    auto* owner = dynamic_cast<qor::CStdEventBridge*>(find("ui"));
    auto* gains = dynamic_cast<qor::CParamBridge*>(find("ui.geq-gains-bridge"));
    qor::CAudioWrapper* wrapper = plugin->wrapper();
    qor::CAudioParam* param =
        wrapper && wrapper->paramCollector
            ? wrapper->paramCollector->findParam(S("plugin.modMain.modTessarinGEQ.geq-gains"))
            : nullptr;
    ASSERT_TRUE(client && connector && owner && owner->uiEventBridge && gains && param);
    const int32_t bound = client->paramListenerCount() + 2 * client->registryListenerCount() + 1;
    ASSERT_GT(client->paramListenerCount(), 0);
    auto bridgeQueued = [&] {
        qor::sys::ScopedLock hold(owner->uiEventBridge->lock);
        return int32_t(owner->uiEventBridge->queue.count());
    };
    constexpr int32_t kBand = 3;
    constexpr int kChanges = 100000;
    auto valueOf = [](int n) { return float((n * 37) % 101) / 100.0f; };

    plugin->resume();
    std::atomic<bool> stop{false}, automated{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        for (int n = 0; !stop.load(); ++n) {
            plugin->process();
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread automation([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kChanges; ++n) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(50) * n);
            plugin->setParameter(kBand, valueOf(n));
        }
        automated.store(true);
    });
    // The editor's thread looks at what waits, without an idle call, until the host is through.
    int32_t mostPending = 0, mostBridged = 0;
    while (!automated.load()) {
        mostPending = std::max(mostPending, connector->pendingCount());
        mostBridged = std::max(mostBridged, bridgeQueued());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    automation.join();
    // The host plays on for a few blocks: a set made outside the process call reaches the audio side
    // at the next block.
    for (const int seen = blocks.load(); blocks.load() < seen + 3;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mostPending = std::max(mostPending, connector->pendingCount());
    mostBridged = std::max(mostBridged, bridgeQueued());
    stop.store(true);
    audio.join();
    std::fprintf(stderr, "waiting for the editor at most: %d messages, %d bridge events (bound %d, %d listeners)\n",
                 int(mostPending), int(mostBridged), int(bound), int(client->paramListenerCount()));
    EXPECT_LE(mostPending, bound) << "messages waiting for the editor";
    EXPECT_LE(mostBridged, bound) << "events waiting in the editor's bridge";
    // A host thread outside the process call hands its sets to the next block, where the latest value
    // of each parameter wins: what reaches the connector is already few (its merging is covered in
    // audio_InterfaceTest).
    EXPECT_GT(blocks.load(), 0);

    // The next idle call: the editor holds the host's last value, the one the audio side holds.
    idle(10);
    EXPECT_EQ(connector->pendingCount(), 0);
    EXPECT_FLOAT_EQ(plugin->getParameter(kBand), valueOf(kChanges - 1));
    double audioValue = 0.0;
    {
        qor::sys::ScopedLock hold(param->lock());
        audioValue = param->currentValues().elementValue(0, kBand);
    }
    qor::CUIParamValue shown;
    gains->getValues(0, kBand, &shown);
    EXPECT_EQ(shown[0], audioValue);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
