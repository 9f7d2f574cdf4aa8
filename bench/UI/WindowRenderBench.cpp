// The render pass of a window of the editor's size (900 x 600 pixels, 8 x 5 sectors) with 400 test views
// (each fills its clip rectangle), in Mpixel/s of sector area redrawn:
//   full redraw through the pass              against drawing the same views into the same sectors
//                                             directly, sector by sector in z order (the pass's
//                                             overhead; target: at most 1.3x the time)
//   partial redraw of one dynamic view in a   against a full redraw of that sector through the pass
//   valid sector (a 24 x 24 rectangle)        (target: at most 0.3x the time)
// No display is needed: the native side is the tests' recording window system.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "UI/CGlobalSettings.h"
#include "UI/WindowsTestSupport.h"

using namespace qor;
using namespace wintest;

namespace {

constexpr int kWidth = 900, kHeight = 600, kViews = 400;

// One window of views, built once for the whole run.
struct Scene {
    Scene() {
        delete CTimerClass::library().init(windowClassPrefix());
        setWindowSystem(&system);
        system.recordInvalidations = false;
        delete buildClassRegistry({coreCreatorTable(), eventBridgeCreatorTable(), timerCreatorTable(),
                                   uiSettingsCreatorTable(), windowCreatorTable(), testViewCreatorTable()});
        sys::setManualClock(true);
        tree = CObject::create(&baseDescriptor());
        tree->initAsRoot();
        tree->setNotifyServer(new CNotifyServer());
        CObject::setSharedRoot(tree);
        CObject* ui = makeUi(tree);
        WindowSpec spec = windowSpec("editor", {{"rect", "0 0 900 600"}, {"color", "1056816"}}, {{"is-main-window", "true"}});
        // A grid of panels, each with a few controls on it; one in ten dynamic (meters and the like).
        for (int i = 0; i < kViews; ++i) {
            const int column = i % 20, row = (i / 20) % 20;
            const int x = 5 + column * 44 + (i % 3) * 4, y = 5 + row * 29 + (i % 5) * 2;
            const int w = 30 + (i % 7) * 4, h = 18 + (i % 4) * 3;
            spec.views.push_back({"v" + std::to_string(i),
                                  {{"rect", std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                                std::to_string(h)},
                                   {"z", std::to_string(1 + i % 4)},
                                   {"color", std::to_string(0x203040 + i * 977)},
                                   {"is-dynamic", i % 10 == 9 ? "true" : "false"}}});
        }
        root = makeWindow(ui, spec);
        renderer = root->renderer();
        for (CObject* child : root->children)
            if (auto* v = dynamic_cast<TestView*>(child)) v->logDraws = false;
        root->logDraws = false;
        dynamicView = dynamic_cast<TestView*>(root->findChild(CString("v9")));
    }
    // Every sector whole, through the pass.
    void fullRedraw() {
        root->map.invalidateRect(CRealRect{0, 0, kWidth, kHeight});
        delete renderer->render();
        log().clear();
    }
    FakeWindowSystem system;
    CObject* tree = nullptr;
    TestRootView* root = nullptr;
    CWindowRenderer* renderer = nullptr;
    TestView* dynamicView = nullptr;
};

Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

void countPixels(benchmark::State& state, double pixelsPerIteration) {
    state.counters["pixels"] =
        benchmark::Counter(pixelsPerIteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FullRedrawThroughThePass(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state)
        s.fullRedraw();
    countPixels(state, double(s.root->map.sectors.count()) * CSector::kSize * CSector::kSize);
}
BENCHMARK(BM_FullRedrawThroughThePass)->Unit(benchmark::kMicrosecond);

// The yardstick: the same views drawn into the same sectors, sector by sector in z order, with nothing
// else (no requests, no collecting, no cache).
void BM_FullRedrawDirect(benchmark::State& state) {
    Scene& s = scene();
    CSectorMap& map = s.root->map;
    const CIntRect whole{0, 0, CSector::kSize, CSector::kSize};
    for (auto _ : state) {
        for (int32_t row = 0; row < map.rows; ++row) {
            for (int32_t column = 0; column < map.columns; ++column) {
                CSector* sector = map.sector(column, row);
                for (auto it = sector->views.begin(); it != sector->views.end(); ++it)
                    for (CSectorView* v : it->value)
                        static_cast<CWindowView*>(v)->viewRenderSector(*sector, column, row, whole);
            }
        }
        benchmark::ClobberMemory();
    }
    countPixels(state, double(map.sectors.count()) * CSector::kSize * CSector::kSize);
}
BENCHMARK(BM_FullRedrawDirect)->Unit(benchmark::kMicrosecond);

// One dynamic view asks for a small rectangle in its (valid) sector.
void BM_PartialRedrawOfOneDynamicView(benchmark::State& state) {
    Scene& s = scene();
    s.fullRedraw();
    const CRealRect r = s.dynamicView->rect;
    const CRealRect part{r.x + 2, r.y + 2, 24, 24};
    for (auto _ : state) {
        s.dynamicView->requestRedraw(&part);
        delete s.renderer->render();
    }
    countPixels(state, double(CSector::kSize) * CSector::kSize);
}
BENCHMARK(BM_PartialRedrawOfOneDynamicView)->Unit(benchmark::kMicrosecond);

// The same sector redrawn whole through the pass.
void BM_FullRedrawOfThatSector(benchmark::State& state) {
    Scene& s = scene();
    s.fullRedraw();
    const CRealRect r = s.dynamicView->rect;
    const CRealRect sector{std::floor(r.x / CSector::kSize) * CSector::kSize, std::floor(r.y / CSector::kSize) * CSector::kSize,
                           CSector::kSize, CSector::kSize};
    for (auto _ : state) {
        s.root->map.invalidateRect(sector);
        delete s.renderer->render();
    }
    countPixels(state, double(CSector::kSize) * CSector::kSize);
}
BENCHMARK(BM_FullRedrawOfThatSector)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
