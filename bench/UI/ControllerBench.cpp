// The UI parameter controller's drag step against the least work a drag step can do.
//
// BM_ScaleDragStep: one "advance-scale" step of a scale drag over the seven bands of a grouped gain
// parameter: the pointer's new position, the scaled value of every band from the drag's start, and
// seven normalised writes through the real UI parameter, bridge, interface client and audio interface
// base into the parameter collector (the drag's change is open, as in a drag). Its reference, timed
// alternately in the same run, is a loop that writes the same seven doubles into an array. Every 256
// steps the drag ends (one undo step), the collector takes the changes and the answers are delivered,
// outside the timing. "ratio" is the step's time over the loop's.
//
// "ours_ns" and "ref_ns" are nanoseconds per step.
#include "BindingBenchSupport.h"

#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/SelectorCreators.h"

#include "Platform/PointerService.h"

using namespace bindbench;

namespace {

// The drag hides the pointer: a pointer service that does nothing (no display is asked).
struct QuietPointer : sys::CPointerService {
    void warpPointer(int32_t, int32_t) override {}
    void showPointer(uint64_t, bool) override {}
    bool windowOrigin(uint64_t, double&, double&) override { return false; }
};

const CCreatorEntry* controllerBenchTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("bench:dynamic-palette", CDynamicPalette), QOR_CREATOR_END};
    return table;
}

void BM_ScaleDragStep(benchmark::State& state) {
    QuietPointer quiet;
    setPointerService(&quiet);
    Setup s;
    require(buildClassRegistry({CView::creatorTable(), uiSettingsCreatorTable(), windowCreatorTable(),
                                selectorCreatorTable(), controllerBenchTable()}));
    make<CGlobalSettings>(s.ui, "ui:global-settings", "global-settings",
                          {{"drag-precision", "0"}, {"mouse-wheel-precision", "0"}, {"shift-key-precision", "0"}});
    auto* shared = make<CWindowSharedData>(s.ui, "ui:window-shared-data", "window-shared-data", {});
    make<CDynamicPalette>(s.ui, "bench:dynamic-palette", "palette", {});
    auto* owner = make<Owner>(s.ui, "bench:owner", "owner", {});
    make<CUIParam>(owner, "ui:ui-param", "gains", {{"bridge", "ui.gains-bridge"}});
    auto* view = make<CView>(s.ui, "ui:view", "panel", {{"is-root-view", "true"}});
    auto* controller = make<CUIParamController>(view, "ui:ui-param-controller", "scale-controller",
                                                {{"ui-param", "ui.owner.gains"}, {"sensitivity", "0.02"}});
    sys::pumpMessages();
    CHIDInfo& input = shared->hidInfo;
    auto start = [&] {
        input.previousX = input.previousY = 0.0;
        controller->startDrag(0, -1, -1);
    };
    start();
    if (controller->snapshot.count() != kBands) {
        state.SkipWithError("the drag does not hold the seven bands");
        setPointerService(nullptr);
        return;
    }
    double bands[kBands];
    double ours = 0.0, ref = 0.0;
    int round = 0;
    for (auto _ : state) {
        const double y = double(round % 40) - 20.0;
        const auto t0 = Clock::now();
        input.previousY = y;
        controller->applyScaleStep(false, false, false);
        const auto t1 = Clock::now();
        const double k = 1.0 - controller->dragRate * y;
        for (int b = 0; b < kBands; ++b)
            bands[b] = (controller->snapshot[b] - controller->axis) * k + controller->axis;
        benchmark::DoNotOptimize(bands);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        if ((++round & 255) == 0) {
            controller->finishDrag();
            s.collector->flushUpdates(double(round));
            sys::pumpMessages();
            start();
        }
    }
    controller->finishDrag();
    setPointerService(nullptr);
    report(state, ours, ref);
}
BENCHMARK(BM_ScaleDragStep);

} // namespace

BENCHMARK_MAIN();
