// Views drawn per sector, each row next to a named reference of the same run:
//   BM_ViewsWindowSectors   every sector of a 1000 x 600 window: a root view filled and 60 child views of
//                           100 x 100 (filled and image views in turn), through renderSector
//   BM_ViewsWindowMemcpy    the reference: memcpy of the same pixels (the window's twice, the root's
//                           picture and its children's)
//   BM_ViewsOpacity/50      a filled 128 x 128 view at opacity 0.5 (through the scratch bitmap)
//   BM_ViewsOpacity/100     the reference: the same view at opacity 1.0
//   BM_ViewsCurve/1         a 1000-point one-point-per-column curve in one sector, clipped to the sector
//   BM_ViewsCurve/0         the reference: the same curve without clipping
// Read the ratios: sectors / memcpy, opacity 50 / 100, curve 1 / 0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ViewsBenchSupport.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "UI/CLinearBitmap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

using namespace qor;

namespace {

CColor& benchColor() {
    // Built on the first call and kept for the whole program, so every benchmark and every view
    // draws with the same colour object.
    static CColor* c = [] {
        auto* made = new CColor;
        uint8_t* t = made->makeOwnTable();
        // Writes all 768 bytes of the colour's own table with a fixed pattern, so every run draws
        // identical data.
        for (int i = 0; i < 768; ++i)
            t[i] = uint8_t(i * 13 + 5);
        return made;
    }();
    return *c;
}

// A single 100 x 100 layer of 4 bytes per pixel, built once and shared by every image view.
CImageLayer& benchLayer() {
    static CImageLayer* layer = [] {
        auto* made = new CImageLayer;
        std::vector<uint8_t> px(size_t(100) * 100 * 4);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                uint8_t* p = &px[(size_t(y) * 100 + x) * 4];
                p[0] = uint8_t(x * 2);
                p[1] = uint8_t(y * 2);
                p[2] = uint8_t(x + y);
                // Alpha is 128 where (7x + 3y) is a multiple of 5, else 255: (0,0) and (1,1) give
                // 128, (1,0) gives 7 % 5 = 2 and so 255.
                p[3] = uint8_t((x * 7 + y * 3) % 5 == 0 ? 128 : 255);
            }
        CImage::setLayerPixels(made, 1.0, 0, px.data(), 100, 100, 32, 0, 0, 0, 0, 0.0, 4, false);
        return made;
    }();
    return *layer;
}

class BenchView : public CView {
public:
    // Image views draw the shared layer at their total rectangle's top-left, other views fill
    // their clip area, and a view with a curve set draws it on top.
    void draw() override {
        if (isImage) {
            drawBitmap(benchLayer(), int32_t(area->totalRect.x), int32_t(area->totalRect.y), 0, &benchColor(), 1.0,
                       false, false);
        } else {
            fillClipArea(0, &benchColor(), 40);
        }
        // isClipped is passed straight through, which is what separates the two BM_ViewsCurve
        // arguments.
        if (curve) drawPolyline(*curve, 1.0, &benchColor(), 10, isClipped);
    }
    bool isImage = false;
    bool isClipped = false;
    const CArray<CDoublePoint>* curve = nullptr;
};

// The tag table is handed to viewsbench::ui, which builds its registry only on its first call.
const CCreatorEntry* benchCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("bench:view", BenchView),
        QOR_CREATOR("bench:dynamic-palette", CDynamicPalette),
        QOR_CREATOR_END,
    };
    return table;
}

CObject* ui() {
    return viewsbench::ui(benchCreators());
}

// A root view gets the "is-root-view" attribute; any creation error is logged and freed, and a
// null view ends the program.
BenchView* makeView(CObject* parent, const char* name, bool isRoot) {
    CAttrMap attrs;
    if (isRoot) attrs.findOrInsertText("is-root-view").setString(CString("true"));
    BenchView* view = nullptr;
    logAndFree(parent->createChild(view, CString("bench:view"), CString(name), false, nullptr, &attrs));
    if (!view) std::abort();
    return view;
}

using viewsbench::place;

// The root covers 1000 x 600; child i sits at ((i % 10) * 100, (i / 10) * 100), so i = 23 lands at
// (300, 200), giving 10 columns by 6 rows.
struct Window {
    BenchView* root;
    std::vector<BenchView*> views;
    CLinearBitmap sector;
    Window() {
        root = makeView(ui(), "window", true);
        place(root, {0, 0, 1000, 600});
        // The root goes first in views, so it is rendered into each sector before its children.
        views.push_back(root);
        for (int i = 0; i < 60; ++i) {
            BenchView* v = makeView(root, ("v" + std::to_string(i)).c_str(), false);
            // Odd children are image views and even ones are filled, alternating as the header
            // describes.
            v->isImage = i % 2 == 1;
            place(v, {double(i % 10) * 100, double(i / 10) * 100, 100, 100});
            views.push_back(v);
        }
        delete sector.resize(128, 128);
        std::memset(sector.pixels, 0, size_t(128) * 128 * 4);
    }
    ~Window() { CObject::destroyObject(root); }
};

void BM_ViewsWindowSectors(benchmark::State& state) {
    Window w;
    for (auto _ : state) {
        // Eight columns by five rows of 128-pixel sectors cover 1024 x 640, which takes in the
        // whole 1000 x 600 window.
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 8; ++column)
                for (BenchView* v : w.views)
                    v->renderSector(w.sector, column, row, CIntRect{0, 0, 128, 128});
        benchmark::DoNotOptimize(w.sector.pixels);
    }
    // This counts 2 x 1000 x 600 pixels per iteration, the same figure as the memcpy reference, so
    // the two rates compare directly.
    state.counters["pixels"] = benchmark::Counter(2.0 * 1000 * 600 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewsWindowSectors);

void BM_ViewsWindowMemcpy(benchmark::State& state) {
    viewsbench::copyThereAndBack(state, size_t(1000) * 600 * 4);
    state.counters["pixels"] = benchmark::Counter(2.0 * 1000 * 600 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewsWindowMemcpy);

void BM_ViewsOpacity(benchmark::State& state) {
    BenchView* root = makeView(ui(), "opacity", true);
    place(root, {0, 0, 128, 128});
    // Argument 50 gives opacity 0.5 and argument 100 gives 1.0.
    root->opacity = double(state.range(0)) / 100.0;
    CLinearBitmap sector;
    delete sector.resize(128, 128);
    // The sector is preset to byte 90, so the view is drawn over non-zero pixels.
    std::memset(sector.pixels, 90, size_t(128) * 128 * 4);
    for (auto _ : state) {
        root->renderSector(sector, 0, 0, CIntRect{0, 0, 128, 128});
        benchmark::DoNotOptimize(sector.pixels);
    }
    CObject::destroyObject(root);
}
BENCHMARK(BM_ViewsOpacity)->Arg(50)->Arg(100);

void BM_ViewsCurve(benchmark::State& state) {
    static CBrush* brush = [] {
        auto* b = new CBrush;
        b->subpixelBits = 2;
        b->size = 4;
        b->width = 3.0;
        b->centre = 2.0;
        uint8_t* data = b->stampBuffer.setSize(16 * 16);
        for (int i = 0; i < 16 * 16; ++i)
            data[i] = uint8_t(60 + i % 150);
        return b;
    }();
    CArray<CDoublePoint> curve;
    // Each column gets one point with y = 64 + 40 sin(0.05 i), which stays between 24 and 104,
    // inside the sector's 128 rows.
    for (int i = 0; i < 1000; ++i)
        curve.append(CDoublePoint{double(i), 64.0 + 40.0 * std::sin(i * 0.05)});
    BenchView* root = makeView(ui(), "curve", true);
    place(root, {0, 0, 1000, 128});
    root->brush = brush;
    // The root holds a pointer to this local curve, so it is destroyed before the curve leaves
    // scope.
    root->curve = &curve;
    root->isClipped = state.range(0) != 0;
    CLinearBitmap sector;
    delete sector.resize(128, 128);
    std::memset(sector.pixels, 0, size_t(128) * 128 * 4);
    for (auto _ : state) {
        // Sector column 3 spans x 384 to 511, so only those points of the 1000 fall inside the
        // sector.
        root->renderSector(sector, 3, 0, CIntRect{0, 0, 128, 128});
        benchmark::DoNotOptimize(sector.pixels);
    }
    CObject::destroyObject(root);
}
BENCHMARK(BM_ViewsCurve)->Arg(1)->Arg(0);

} // namespace

// Supplies main, which runs every registered benchmark with each of its arguments.
BENCHMARK_MAIN();
