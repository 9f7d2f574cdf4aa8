// The curve editor's model against the plain work it stands for.
//
// BM_HoverAndReadouts: updateHover plus updateCursorReadouts for a pointer moving over two layers of
// 60 points each (120 on-screen points, every read-out exported), against a brute-force loop over the
// same 120 points that finds the nearest point whose hit rectangle holds the pointer.
//
// BM_Resample/<m>: a seven-point band curve resampled onto m evenly spaced freeform points (60 and
// 1,024) by the spline table, against evaluating the same Catmull-Rom curve densely (64 steps per
// segment) and reading it at the m positions by linear interpolation.
//
// BM_CommitDragStep: one step of a seven-band drag: the seven moved points are marked and committed
// (one run of seven elements through the gain parameter's bridge) and the gesture's step is named,
// against the same seven values sent unbatched (seven one-element writes through the same UI parameter
// and the same named step).
//
// BM_UpdateHover/<n>: updateHover for a pointer moving over one layer of n points (60 and 999), against
// a plain loop that computes each point's screen position from its graph position and finds the
// nearest point whose 16 x 16 hit square holds the pointer.
//
// "ours_ns" and "ref_ns" are nanoseconds per step; "ratio" is ours over the reference.
#include "BindingBenchSupport.h"

#include <cmath>

#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/ListCreators.h"

using namespace bindbench;

namespace {

constexpr int kLayerPoints = 60;

const CCreatorEntry* surfaceBenchTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("bench:dynamic-palette", CDynamicPalette), QOR_CREATOR_END};
    return table;
}

// The instance with a curve editor "ui.surface" whose band layer has the gains as its y parameter.
struct SurfaceSetup : Setup {
    SurfaceSetup() {
        require(buildClassRegistry(
            {windowCreatorTable(), CView::creatorTable(), controlSurfaceCreatorTable(), listCreatorTable(),
             surfaceBenchTable()}));
        make<CObject>(ui, "ui:window-shared-data", "window-shared-data", {});
        make<CObject>(ui, "bench:dynamic-palette", "palette", {});
        objtest::Entry node("core:object", "ui");
        node.child(objtest::templateEntry("bench:timer", "ui:state-data", objtest::Entry("ui:state-data", "")));
        node.child(objtest::Entry("ui:color-swatch", "color-swatch")
                       .child(objtest::Entry("core:object", "color")
                                  .attr("is-color", "true")
                                  .attr("index", "0")
                                  .attr("color", "Custom1")));
        node.child(objtest::Entry("ui:control-surface", "surface")
                       .attr("is-root-view", "true")
                       .attr("timer-tag", "bench:timer")
                       .attr("color-swatch", "ui.color-swatch")
                       .attr("interface-client", "ui.interface-client")
                       .child(objtest::Entry("ui:control-surface-layer", "bands")
                                  .attr("point-count", "7")
                                  .attr("is-editable", "true")
                                  .child(objtest::Entry("ui:ui-param", "ui-param-y").attr("bridge", "ui.gains-bridge"))));
        objtest::registerDescription("surface-bench", objtest::compile(node));
        require(ui->loadFromResource(CString("surface-bench"), false));
        surface = dynamic_cast<CControlSurface*>(ui->findChild(CString("surface")));
        if (!surface) std::abort();
        surface->graphRect = {0, 0, 600, 300};
    }
    CControlSurface* surface = nullptr;
};

void BM_HoverAndReadouts(benchmark::State& state) {
    SurfaceSetup s;
    CControlSurface* surface = s.surface;
    surface->isExportX = surface->isExportY = surface->isExportBw = true;
    surface->isPointerOutside = false;
    for (int l = 0; l < 2; ++l) {
        const int32_t layer = surface->addLayer(CString(l ? "b" : "a"));
        surface->layers[layer]->isEditable = true;
        surface->layers[layer]->pointCount = kLayerPoints;
        for (int p = 0; p < kLayerPoints; ++p) {
            CControlSurfacePoint& point = surface->layers[layer]->getPoint(p);
            point.x = (p + 0.5) / kLayerPoints;
            point.y = 0.5 + 0.3 * std::sin(p * 0.3 + l);
            CControlSurfaceScreenPoint* e = surface->screenPoints.appendNew();
            e->layer = layer;
            e->point = p;
            e->x = point.x * 600.0;
            e->y = (1.0 - point.y) * 300.0;
            e->sortKey = int32_t(e->x);
            e->hitRect = {e->x - 8, e->y - 8, 16, 16};
        }
    }
    double ours = 0.0, ref = 0.0;
    int step = 0;
    int64_t agree = 0;
    for (auto _ : state) {
        const double px = double(step * 7 % 600), py = 150.0 + 90.0 * std::sin(step * 0.01);
        ++step;
        const auto t0 = Clock::now();
        surface->updateHover(px, py);
        require(surface->updateCursorReadouts());
        const auto t1 = Clock::now();
        double best = 1e10;
        int found = -1;
        for (int i = surface->screenPoints.count() - 1; i >= 0; --i) {
            const CControlSurfaceScreenPoint& e = *surface->screenPoints[i];
            if (px < e.hitRect.x || py < e.hitRect.y || px >= e.hitRect.x + e.hitRect.width ||
                py >= e.hitRect.y + e.hitRect.height)
                continue;
            const double d = std::hypot(e.x - px, e.y - py);
            if (d < best) {
                best = d;
                found = i;
            }
        }
        benchmark::DoNotOptimize(found);
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        const CControlSurfaceSelectionEntry expected =
            found < 0 ? CControlSurfaceSelectionEntry{}
                      : CControlSurfaceSelectionEntry{surface->screenPoints[found]->layer, surface->screenPoints[found]->point};
        if (expected == surface->hoverPoint) ++agree;
    }
    if (agree != int64_t(state.iterations())) state.SkipWithError("the hover differs from the plain loop");
    report(state, ours, ref);
}
BENCHMARK(BM_HoverAndReadouts);

void BM_UpdateHover(benchmark::State& state) {
    SurfaceSetup s;
    CControlSurface* surface = s.surface;
    const int n = int(state.range(0));
    const int32_t layer = surface->addLayer(CString("points"));
    CControlSurfaceLayerData& data = *surface->layers[layer];
    data.isEditable = true;
    data.pointCount = n;
    for (int p = 0; p < n; ++p) {
        CControlSurfacePoint& point = data.getPoint(p);
        point.x = (p + 0.5) / n;
        point.y = 0.5 + 0.4 * std::sin(p * 0.05);
        CControlSurfaceScreenPoint* e = surface->screenPoints.appendNew();
        e->layer = layer;
        e->point = p;
        e->x = point.x * 600.0;
        e->y = (1.0 - point.y) * 300.0;
        e->hitRect = {e->x - 8, e->y - 8, 16, 16};
    }
    double ours = 0.0, ref = 0.0;
    int step = 0;
    int64_t agree = 0;
    for (auto _ : state) {
        const double px = double(step * 7 % 600), py = 150.0 + 120.0 * std::sin(step * 0.013);
        ++step;
        const auto t0 = Clock::now();
        surface->updateHover(px, py);
        const auto t1 = Clock::now();
        double best = 1e10;
        int found = -1;
        for (int p = n - 1; p >= 0; --p) {
            const CControlSurfacePoint& point = data.points[p];
            const double x = point.x * 600.0, y = (1.0 - point.y) * 300.0;
            if (px < x - 8 || py < y - 8 || px >= x + 8 || py >= y + 8) continue;
            const double d = std::hypot(x - px, y - py);
            if (d < best) {
                best = d;
                found = p;
            }
        }
        benchmark::DoNotOptimize(found);
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        const CControlSurfaceSelectionEntry expected =
            found < 0 ? CControlSurfaceSelectionEntry{} : CControlSurfaceSelectionEntry{layer, found};
        if (expected == surface->hoverPoint) ++agree;
    }
    if (agree != int64_t(state.iterations())) state.SkipWithError("the hover differs from the plain loop");
    report(state, ours, ref);
}
BENCHMARK(BM_UpdateHover)->Arg(60)->Arg(999);

// The reference: the Catmull-Rom curve at 64 steps per segment, read at m positions by interpolation.
void denseCurve(const double* xs, const double* ys, int n, int m, std::vector<double>& cx, std::vector<double>& cy,
                std::vector<double>& out) {
    auto at = [n](int i) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    cx.clear();
    cy.clear();
    for (int i = 0; i + 1 < n; ++i)
        for (int k = 0; k < 64; ++k) {
            const double t = k / 64.0, t2 = t * t, t3 = t2 * t;
            const double w0 = -t3 / 2 + t2 - t / 2, w1 = 1.5 * t3 - 2.5 * t2 + 1, w2 = -1.5 * t3 + 2 * t2 + t / 2,
                         w3 = t3 / 2 - t2 / 2;
            const int a = at(i - 1), b = i, c = at(i + 1), d = at(i + 2);
            cx.push_back(w0 * xs[a] + w1 * xs[b] + w2 * xs[c] + w3 * xs[d]);
            cy.push_back(w0 * ys[a] + w1 * ys[b] + w2 * ys[c] + w3 * ys[d]);
        }
    cx.push_back(xs[n - 1]);
    cy.push_back(ys[n - 1]);
    out.assign(size_t(m), 0.0);
    size_t j = 0;
    for (int k = 0; k < m; ++k) {
        const double x = double(k) / (m - 1);
        while (j + 1 < cx.size() && cx[j + 1] < x)
            ++j;
        if (j + 1 < cx.size() && cx[j] <= x && cx[j + 1] > cx[j])
            out[size_t(k)] = cy[j] + (cy[j + 1] - cy[j]) * (x - cx[j]) / (cx[j + 1] - cx[j]);
    }
}

void BM_Resample(benchmark::State& state) {
    const int m = int(state.range(0));
    const double xs[] = {0.05, 0.2, 0.3, 0.45, 0.6, 0.75, 0.95};
    const double ys[] = {0.5, 0.6, 0.8, 0.5, 0.3, 0.45, 0.5};
    CArray<CUIParamValue> out;
    std::vector<double> cx, cy, dense;
    double ours = 0.0, ref = 0.0, worst = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CControlSurfaceBase::resampleFreeform(xs, ys, 7, m, out);
        benchmark::DoNotOptimize(out.data());
        const auto t1 = Clock::now();
        denseCurve(xs, ys, 7, m, cx, cy, dense);
        benchmark::DoNotOptimize(dense.data());
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
    }
    for (int k = 0; k < m; ++k) {
        const double x = double(k) / (m - 1);
        if (x > 0.06 && x < 0.94) worst = std::max(worst, std::fabs(out[k].v[1] - dense[size_t(k)]));
    }
    state.counters["max_dev"] = benchmark::Counter(worst);
    report(state, ours, ref);
}
BENCHMARK(BM_Resample)->Arg(60)->Arg(1024);

void BM_CommitDragStep(benchmark::State& state) {
    SurfaceSetup s;
    CControlSurface* surface = s.surface;
    const int32_t layer = surface->findLayerByName(CString("bands"));
    CControlSurfaceLayerData& d = *surface->layers[layer];
    if (d.pointCount != kBands || !d.uiParamY) {
        state.SkipWithError("the band layer did not start");
        return;
    }
    const CString stepName("Control point move");
    double ours = 0.0, ref = 0.0;
    int round = 0;
    for (auto _ : state) {
        const double position = double(round % 100) / 100.0;
        const auto t0 = Clock::now();
        for (int b = 0; b < kBands; ++b) {
            d.getPoint(b).y = position;
            surface->markPointChanged(CControlSurfaceSelectionEntry{layer, b});
        }
        require(surface->commitPointChanges());
        surface->undoGroup.commitNamed(stepName);
        const auto t1 = Clock::now();
        for (int b = 0; b < kBands; ++b) {
            surface->undoGroup.addUIParam(d.uiParamY);
            CUIParamValue v;
            v.v[0] = 1.0 - position;
            d.uiParamY->setNormalisedValue(b, v, -1);
        }
        surface->undoGroup.commitNamed(stepName);
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        if ((++round & 255) == 0) {
            s.collector->flushUpdates(double(round));
            sys::pumpMessages();
        }
    }
    report(state, ours, ref);
}
BENCHMARK(BM_CommitDragStep);

} // namespace

BENCHMARK_MAIN();
