// The input routing and the editor's opening:
//   "RouteMove": one pointer move routed by a window (three windows of about a hundred test views each,
//   the pointer over a view of the third) against the bare sector map's getViewAt at the same point.
//   "ours_ns" and "ref_ns" are nanoseconds per move and per lookup, measured alternately; "ratio" is
//   ours over the lookup (the routing does two lookups across all windows, the origin refreshes and
//   the view's event: expect a few times the lookup).
//   "OpenEditor": opening and closing the plug-in's editor in a host's window on the display (Xvfb will
//   do) against opening and closing it with the recording window system of the tests in place, which
//   loads the same description and makes no native window. "ours_ms" and "ref_ms" per open and close,
//   "ratio" ours over the reference. Needs DISPLAY; skipped without one.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "Plugin/PluginInProcess.h"
#include "UI/CGlobalSettings.h"
#include "UI/WindowsTestSupport.h"
#include "plugin/VstPlugin.h"

using namespace qor;
using namespace wintest;
using Clock = std::chrono::steady_clock;

namespace {

double nanosSince(Clock::time_point start) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

void BM_RouteMove(benchmark::State& state) {
    delete CTimerClass::library().init(windowClassPrefix());
    FakeWindowSystem system;
    system.recordInvalidations = false;
    setWindowSystem(&system);
    delete buildClassRegistry({coreCreatorTable(), eventBridgeCreatorTable(), timerCreatorTable(),
                               uiSettingsCreatorTable(), windowCreatorTable(), testViewCreatorTable()});
    sys::setManualClock(true);
    CObject* tree = CObject::create(&baseDescriptor());
    tree->initAsRoot();
    tree->setNotifyServer(new CNotifyServer());
    CObject::setSharedRoot(tree);
    CObject* ui = makeUi(tree);
    TestRootView* roots[3] = {};
    for (int w = 0; w < 3; ++w) {
        WindowSpec spec = windowSpec("w" + std::to_string(w), {{"rect", "0 0 600 400"}},
                                     {{"is-main-window", w == 0 ? "true" : "false"}});
        for (int i = 0; i < 100; ++i) {
            const int x = 5 + (i % 10) * 59, y = 5 + (i / 10) * 39;
            spec.views.push_back({"v" + std::to_string(i),
                                  {{"rect", std::to_string(x) + " " + std::to_string(y) + " 50 30"}, {"z", "1"}}});
        }
        roots[w] = makeWindow(w == 0 ? ui : static_cast<CObject*>(roots[0]), spec);
        system.place(roots[w]->renderer()->windowHandle, 20 + w * 650, 100);
        for (CObject* child : roots[w]->children)
            if (auto* v = dynamic_cast<TestView*>(child)) v->logDraws = false;
    }
    CWindowRenderer* target = roots[2]->renderer();
    delete target->updateWindowOrigin();
    const double px = target->actualX + 130, py = target->actualY + 50; // over view 2 of the third window
    CAttrMap move;
    move.findOrInsertText("x").setInt(int32_t(px));
    move.findOrInsertText("y").setInt(int32_t(py));
    double ours = 0, ref = 0;
    int64_t n = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            CAttrMap copy;
            copy.findOrInsertText("x").setInt(int32_t(px) + (i & 1));
            copy.findOrInsertText("y").setInt(int32_t(py));
            delete target->runEvent(CString("mouse-move"), &copy);
        }
        ours += nanosSince(start);
        log().clear();
        start = Clock::now();
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(roots[2]->map.getViewAt(130 + (i & 1), 50, false));
        ref += nanosSince(start);
        n += 100;
    }
    state.counters["ours_ns"] = ours / double(n);
    state.counters["ref_ns"] = ref / double(n);
    state.counters["ratio"] = ref > 0 ? ours / ref : 0.0;
    CObject::destroyObject(tree);
    sys::pumpMessages();
    CObject::setSharedRoot(nullptr);
    clearClassRegistry();
    setWindowSystem(nullptr);
    sys::setManualClock(false);
}
BENCHMARK(BM_RouteMove)->Unit(benchmark::kMicrosecond);

void BM_OpenEditor(benchmark::State& state) {
    Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (!display) {
        state.SkipWithError("no display");
        return;
    }
    const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 480, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);
    plugintest::CInProcessInstance plugin(&qor::pluginMain, 48000.0, 512);
    if (!plugin.valid()) {
        state.SkipWithError("no instance");
        return;
    }
    FakeWindowSystem recording;
    recording.recordInvalidations = false;
    auto openClose = [&](bool onScreen) {
        setWindowSystem(onScreen ? nullptr : &recording);
        const Clock::time_point start = Clock::now();
        const bool opened = plugin.dispatch(vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(host))) != 0;
        plugin.dispatch(vst::kEffEditIdle);
        plugin.dispatch(vst::kEffEditClose);
        const double took = nanosSince(start);
        setWindowSystem(nullptr);
        return opened ? took : -1.0;
    };
    double ours = 0, ref = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const double a = openClose(true), b = openClose(false);
        if (a < 0 || b < 0) {
            state.SkipWithError("the editor did not open");
            break;
        }
        ours += a;
        ref += b;
        ++n;
    }
    if (n > 0) {
        state.counters["ours_ms"] = ours / double(n) / 1e6;
        state.counters["ref_ms"] = ref / double(n) / 1e6;
        state.counters["ratio"] = ref > 0 ? ours / ref : 0.0;
    }
    XDestroyWindow(display, host);
    XCloseDisplay(display);
}
BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
