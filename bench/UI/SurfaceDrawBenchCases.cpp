// The curve editor's drawing and curve files against the plain work they stand for (joined to the
// surface benchmark's program).
//
// BM_SurfaceRedraw/<n>: a full redraw of a 1200 x 600 surface with n points (60 and 999) on one
// editable layer with segments: the on-screen points recomputed, then all 50 sectors prepared and
// drawn (point images, the segment curve, a selected and a current point, the crosshair), against a
// memcpy of the surface's pixels (1200 x 600 x 4 bytes).
//
// BM_CsvRead: 100,000 lines of a curve file read by the surface's reader (file, lines, checks, merging,
// sorted points), against the same file read whole, its x fields parsed by std::from_chars and the
// (x, line) pairs sorted with std::sort.
//
// "ours_ns" and "ref_ns" are nanoseconds per step; "ratio" is ours over the reference.
#include "BindingBenchSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceCsv.h"
#include "UI/Controls/ListCreators.h"

using namespace bindbench;

namespace {

// Creator table that gives CDynamicPalette and CDynamicColor their "drawbench:" names; DrawSetup
// passes it to buildClassRegistry so that make<> can create the palette and its colours by those
// names.
const CCreatorEntry* drawBenchTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("drawbench:dynamic-palette", CDynamicPalette),
                                          QOR_CREATOR("drawbench:dynamic-color", CDynamicColor), QOR_CREATOR_END};
    return table;
}

std::vector<uint8_t> discAlpha(int size, double r) {
    std::vector<uint8_t> alpha(size_t(size) * size_t(size) * 4, 255);
    const double c = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            alpha[(size_t(y) * size_t(size) + size_t(x)) * 4 + 3] =
                uint8_t(std::lround(255.0 * std::clamp(r + 0.5 - std::hypot(x + 0.5 - c, y + 0.5 - c), 0.0, 1.0)));
    return alpha;
}

// Wraps one disc in an image with a single 32-bit layer. The -size / 2 arguments use integer
// division, giving -5 for size 11 and -8 for size 17. The image is returned to the caller, which
// here gives it to the surface's image set.
CImage* discImage(int size, double r) {
    const std::vector<uint8_t> px = discAlpha(size, r);
    auto* image = new CImage();
    auto* layer = new CImageLayer();
    CImage::setLayerPixels(layer, 1.0, 0, px.data(), size, size, 32, -size / 2, -size / 2, 0, 0, 0.0, 2, false);
    image->layers.append(layer);
    return image;
}

// A surface of 1200 x 600 with one layer of n points, its images, colours and a round brush.
struct DrawSetup : Setup {
    // The registry has to be built first, because both make<> and loadFromResource create objects
    // from the registered names.
    explicit DrawSetup(int n) {
        require(buildClassRegistry({windowCreatorTable(), CView::creatorTable(), controlSurfaceCreatorTable(),
                                    listCreatorTable(), drawBenchTable()}));
        make<CObject>(ui, "ui:window-shared-data", "window-shared-data", {});
        auto* palette = make<CDynamicPalette>(ui, "drawbench:dynamic-palette", "palette", {});
        // Each name gets its own fixed colour in the palette's dynamicColors map. Its 768-entry
        // table holds three 256-byte parts: a rising ramp, a falling ramp and a constant 128.
        for (const char* name : {"Custom1", "Custom1_Hover", "CSSelectLine", "CSSegment", "CrosshairLine"}) {
            auto* color = new CColor();
            uint8_t* t = color->makeOwnTable();
            for (int i = 0; i < 256; ++i) {
                t[i] = uint8_t(i);
                t[256 + i] = uint8_t(255 - i);
                t[512 + i] = 128;
            }
            owned.push_back(color);
            auto* definition = make<CDynamicColor>(palette, "drawbench:dynamic-color", name, {});
            definition->fixedColor = color;
            palette->dynamicColors[CString(name)] = definition;
        }
        // The description tree puts a timer template, a swatch whose colour 0 is "Custom1", and
        // the surface with segments and crosshair turned on under "ui". It is registered under a
        // name and then loaded, and the surface is found again by its child name.
        objtest::Entry node("core:object", "ui");
        node.child(objtest::templateEntry("drawbench:timer", "ui:state-data", objtest::Entry("ui:state-data", "")));
        node.child(objtest::Entry("ui:color-swatch", "color-swatch")
                       .child(objtest::Entry("core:object", "color").attr("is-color", "true").attr("index", "0").attr("color", "Custom1")));
        node.child(objtest::Entry("ui:control-surface", "surface")
                       .attr("is-root-view", "true")
                       .attr("timer-tag", "drawbench:timer")
                       .attr("color-swatch", "ui.color-swatch")
                       .attr("is-draw-segments", "true")
                       .attr("is-crosshair-shown", "true"));
        objtest::registerDescription("surface-draw-bench", objtest::compile(node));
        require(ui->loadFromResource(CString("surface-draw-bench"), false));
        surface = dynamic_cast<CControlSurface*>(ui->findChild(CString("surface")));
        // Everything after this line dereferences surface, so the benchmark stops here if it is
        // missing.
        if (!surface) std::abort();
        // Four images in each of three slot groups: 0 to 3 are 11-pixel discs of radius 3.5, 10 to
        // 13 are 17-pixel discs of radius 7.0, and 20 to 23 are 17-pixel discs of radius 7.5.
        for (int v = 0; v < 4; ++v) {
            images.setImage(v, discImage(11, 3.5));
            images.setImage(10 + v, discImage(17, 7.0));
            images.setImage(20 + v, discImage(17, 7.5));
        }
        surface->imageSet = &images;
        auto* brush = new CBrush();
        brush->subpixelBits = 2;
        brush->size = 6;
        brush->width = 3.0;
        brush->centre = 3.0;
        // All 16 stamps are the same 6 x 6 = 36 bytes. Reading disc[i * 4 + 3] picks the alpha
        // byte of each RGBA pixel.
        uint8_t* stamps = brush->stampBuffer.setSize(16 * 36);
        const std::vector<uint8_t> disc = discAlpha(6, 1.5);
        for (int s = 0; s < 16; ++s)
            for (int i = 0; i < 36; ++i)
                stamps[s * 36 + i] = disc[size_t(i) * 4 + 3];
        brushes.brushes.append(brush);
        surface->brushSet = &brushes;
        surface->colors->setSlotName(0, CString(""));

        const int32_t l = surface->addLayer(CString("curve"));
        CControlSurfaceLayerData& layer = *surface->layers[l];
        layer.isEditable = layer.isDragSegments = true;
        // The x values are evenly spaced inside 0..1: for n = 60 they run from 0.5 / 60 ≈ 0.0083
        // to 59.5 / 60 ≈ 0.9917. The y values follow a sine wave between 0.15 and 0.85.
        for (int p = 0; p < n; ++p) {
            CControlSurfacePoint point;
            point.x = (p + 0.5) / n;
            point.y = 0.5 + 0.35 * std::sin(p * 0.05);
            layer.points.append(point);
        }
        // pointCount is set to match the n points just appended, and is set before the layer is
        // sorted.
        layer.pointCount = n;
        surface->sortLayerPoints(l);
        // The selected point is index n / 3 (20 or 333) and the current point is index n / 2 (30
        // or 499).
        surface->selection.append(CControlSurfaceSelectionEntry{l, n / 3});
        surface->currentPoint = CControlSurfaceSelectionEntry{l, n / 2};
        // The area's total and clip rectangles are both set to 1200 x 600 before the update that
        // lays the surface out.
        const CRealRect rect{0, 0, 1200, 600};
        surface->area->totalRect = rect;
        surface->area->clipRect = rect;
        require(surface->handleViewAreaUpdate(rect, rect));
        // Two one-pixel strips, one across row 300 and one down column 600, are set on drawing
        // areas 1 and 2.
        surface->setClipArea(surface->drawingAreas[1], {0, 300, 1200, 1});
        surface->setClipArea(surface->drawingAreas[2], {600, 0, 1, 600});
    }
    // The surface holds pointers to images and brushes, which are destroyed right after this body
    // runs, so the pointers are cleared first.
    ~DrawSetup() {
        surface->imageSet = nullptr;
        surface->brushSet = nullptr;
    }
    CControlSurface* surface = nullptr;
    CImageSet images;
    CBrushSet brushes;
    // The colours are never freed.
    std::vector<CColor*> owned; // kept for the process: the palette refers to them
};

// Each step sets needsSort and moves to a new frame number. It then goes through the 10 x 5 grid
// of 128-pixel sectors, which covers 1280 x 640 and so the whole 1200 x 600 surface, and renders a
// sector only when prepareDrawOnce returns true. The memcpy of 2,880,000 bytes is timed
// separately, as the reference.
void BM_SurfaceRedraw(benchmark::State& state) {
    const int n = int(state.range(0));
    DrawSetup s(n);
    CControlSurface* surface = s.surface;
    CLinearBitmap sector;
    sector.resize(128, 128);
    std::vector<uint8_t> from(size_t(1200) * 600 * 4, 7), to(from.size());
    double ours = 0.0, ref = 0.0;
    int32_t frame = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        surface->needsSort = true;
        ++frame;
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 10; ++column)
                if (surface->prepareDrawOnce(frame)) surface->renderSector(sector, column, row, {0, 0, 128, 128});
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
    }
    // After the timing, the check fails the run unless every one of the n points ended up in
    // screenPoints.
    if (surface->screenPoints.count() != n) state.SkipWithError("not every point is on screen");
    report(state, ours, ref);
}
BENCHMARK(BM_SurfaceRedraw)->Arg(60)->Arg(999);

void BM_CsvRead(benchmark::State& state) {
    constexpr int kLines = 100000;
    // The process id keeps the file names of benchmark processes running at the same time apart.
    const std::string path = "/tmp/surface-csv-bench-" + std::to_string(::getpid()) + ".csv";
    {
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            char line[48];
            // Distinct x from 21 to about 19,921 Hz in a scattered order; y with two decimals.
            const int k = int((int64_t(i) * 7919) % kLines);
            std::snprintf(line, sizeof line, "%.3f,%d.%02d\r\n", 21 + k * 0.199, (i % 48) - 24, i % 100);
            text += line;
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
        std::fclose(f);
    }
    const CString name(path.c_str());
    double ours = 0.0, ref = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Each step builds a fresh reader, so no state carries over between steps.
        CCurveCsvReader reader(kLines + 2);
        require(CCurveCsvReader::readFile(name, reader));
        CArray<CCurveCsvPoint> sorted;
        reader.sortedPoints(sorted);
        benchmark::DoNotOptimize(sorted.data());
        const auto t1 = Clock::now();
        std::string all;
        {
            FILE* f = std::fopen(path.c_str(), "rb");
            char buffer[32768];
            size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                all.append(buffer, got);
            std::fclose(f);
        }
        std::vector<std::pair<double, std::string_view>> points;
        points.reserve(kLines);
        size_t start = 0;
        // Lines are split at '\n' only, so each y view keeps its '\r'. Because the file ends with
        // '\n', start lands exactly on all.size() and no empty last line is added.
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            const std::string_view line(all.data() + start, end - start);
            const size_t comma = line.find(',');
            double x = 0.0;
            // Parsing stops at the comma, so only the x field is converted.
            std::from_chars(line.data(), line.data() + comma, x);
            points.emplace_back(x, line.substr(comma + 1));
            start = end + 1;
        }
        std::sort(points.begin(), points.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        benchmark::DoNotOptimize(points.data());
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        // The check expects the reader's sorted output to hold exactly two more points than the
        // reference has lines.
        if (sorted.count() != int32_t(points.size()) + 2) state.SkipWithError("the reader lost lines");
    }
    // The temporary file is removed only after all steps have run.
    std::remove(path.c_str());
    report(state, ours, ref);
}
BENCHMARK(BM_CsvRead)->Unit(benchmark::kMillisecond);

} // namespace
