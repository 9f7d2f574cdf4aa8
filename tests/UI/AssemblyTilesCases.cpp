// The main window redraws only the sectors a band change touches: a band's gain set by the host and a
// drag of a band's slider redraw the sectors under the knobs' old and new places and under the read-outs
// whose text changed, and the picture they leave is the one a redraw of the whole window gives.
#include "AssemblySupport.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "UI/CSectorMap.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

using TileSet = std::set<std::pair<int32_t, int32_t>>;

const char* const kTilePanels[] = {"ui.main-window.panels.eq-a", "ui.main-window.panels.eq-b"};

// A knob as a surface places it: which point, where (window pixels) and which image.
struct BandKnob {
    int32_t layer = -1, point = -1, x = 0, y = 0, image = 0;
    std::string color;
    bool operator==(const BandKnob& o) const {
        return layer == o.layer && point == o.point && x == o.x && y == o.y && image == o.image && color == o.color;
    }
};

// What a band change may alter on screen: each surface's knobs and each read-out's text and place.
struct BandScreenState {
    std::vector<std::vector<BandKnob>> knobs;
    std::vector<std::vector<std::pair<std::string, qor::CRealRect>>> readouts;
};

class AssemblyTiles : public AssemblyRunningTest {
protected:
    qor::CRuler* readouts(const char* panel) {
        return dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-readouts"));
    }
    BandScreenState screenState() {
        BandScreenState state;
        for (const char* panel : kTilePanels) {
            state.knobs.emplace_back();
            if (qor::CControlSurface* s = surface(panel)) {
                for (int32_t i = 0; i < s->screenPoints.count() && i < s->drawPoints.count(); ++i) {
                    const qor::CControlSurfaceScreenPoint& shown = *s->screenPoints[i];
                    const qor::CControlSurfaceDrawPoint& drawn = s->drawPoints[i];
                    state.knobs.back().push_back(BandKnob{shown.layer, shown.point, drawn.screenX, drawn.screenY,
                                                          drawn.imageIndex, shown.colorName.toNarrow()});
                }
            }
            state.readouts.emplace_back();
            if (qor::CRuler* r = readouts(panel)) {
                for (qor::CView* label : r->labelViews)
                    state.readouts.back().push_back({label->getAttrString(S("title")).toNarrow(), label->sectorClipRect()});
            }
        }
        return state;
    }
    // The sectors of the main window that the differences between two states cover: a knob that moved or
    // changed its look, at both places (its image's size either side of its point), and a read-out whose
    // text changed.
    TileSet changedTiles(const BandScreenState& a, const BandScreenState& b) {
        TileSet tiles;
        auto add = [&](const qor::CRealRect& r) {
            const qor::CSectorRange range = main->sectorMap->getSectorRange(r);
            for (int32_t c = range.firstColumn; c <= range.lastColumn; ++c)
                for (int32_t w = range.firstRow; w <= range.lastRow; ++w)
                    tiles.insert({c, w});
        };
        for (size_t p = 0; p < a.knobs.size() && p < b.knobs.size(); ++p) {
            qor::CControlSurface* s = surface(kTilePanels[p]);
            auto knob = [&](const BandKnob& k) {
                double w = 0, h = 0;
                s->getImageSize(k.image, true, w, h);
                add(qor::CRealRect{double(k.x) - w, double(k.y) - h, 2 * w, 2 * h});
            };
            const size_t n = std::max(a.knobs[p].size(), b.knobs[p].size());
            for (size_t i = 0; i < n; ++i) {
                if (i < a.knobs[p].size() && i < b.knobs[p].size() && a.knobs[p][i] == b.knobs[p][i]) continue;
                if (i < a.knobs[p].size()) knob(a.knobs[p][i]);
                if (i < b.knobs[p].size()) knob(b.knobs[p][i]);
            }
            for (size_t i = 0; i < a.readouts[p].size() && i < b.readouts[p].size(); ++i) {
                if (a.readouts[p][i].first == b.readouts[p][i].first) continue;
                add(a.readouts[p][i].second);
                add(b.readouts[p][i].second);
            }
        }
        return tiles;
    }
    // The sectors of the main window invalidated since the last call.
    TileSet redrawnTiles() {
        TileSet tiles;
        for (const auto& [window, r] : system.invalidated) {
            if (window != main->windowHandle) continue;
            tiles.insert({r.x / qor::CSector::kSize, r.y / qor::CSector::kSize});
        }
        system.invalidated.clear();
        return tiles;
    }
    // The main window's picture now, then again after every sector was redrawn: they must be the same.
    void expectSameAsFullRedraw(const std::string& what) {
        paintPending();
        const qor::CLinearBitmap* now = pixels(main);
        ASSERT_NE(now, nullptr);
        qor::CLinearBitmap partial;
        ASSERT_EQ(errorText(partial.resize(now->width, now->height)), "");
        partial.copyFrom(*now);
        main->sectorMap->invalidateRect(qor::CRealRect{0, 0, double(now->width), double(now->height)});
        ASSERT_EQ(errorText(main->render()), "");
        paintPending();
        system.invalidated.clear();
        const qor::CLinearBitmap* full = pixels(main);
        int64_t differing = 0;
        for (int32_t y = 0; y < full->height; ++y)
            differing += std::memcmp(partial.pixelRow(y), full->pixelRow(y), size_t(full->width) * 4) != 0;
        EXPECT_EQ(differing, 0) << what << ": rows that differ from a whole redraw";
        if (differing) {
            savePicture(main, ::testing::TempDir() + "tiles-full.png");
            viewstest::savePng(::testing::TempDir() + "tiles-partial.png", partial);
        }
    }
    static std::string describe(const TileSet& tiles) {
        std::string out;
        for (const auto& [c, r] : tiles)
            out += " " + std::to_string(c) + "," + std::to_string(r);
        return out;
    }
    // The redrawn sectors lie within the changed ones, and something was redrawn.
    void expectOnlyChangedTiles(const TileSet& redrawn, const TileSet& changed, const std::string& what) {
        EXPECT_FALSE(changed.empty()) << what;
        EXPECT_FALSE(redrawn.empty()) << what;
        for (const auto& tile : redrawn)
            EXPECT_TRUE(changed.count(tile)) << what << ": sector " << tile.first << "," << tile.second
                                             << " redrawn; changed:" << describe(changed);
    }
};

TEST_F(AssemblyTiles, AHostChangeOfOneBandRedrawsOnlyTheSectorsOfItsKnobAndReadOut) {
    // Band 3 of the first group (host parameter 3), to values across its range, one change per frame.
    for (const float value : {0.35f, 0.0f, 1.0f, 0.5f, 0.62f}) {
        const std::string what = "value " + std::to_string(value);
        expectSameAsFullRedraw(what + " (before)");
        const BandScreenState before = screenState();
        redrawnTiles();
        plugin->setParameter(3, value);
        idle(40);
        const TileSet redrawn = redrawnTiles();
        expectOnlyChangedTiles(redrawn, changedTiles(before, screenState()), what);
        expectSameAsFullRedraw(what);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyTiles, EachStepOfABandDragRedrawsOnlyTheSectorsOfItsKnobAndReadOut) {
    qor::CControlSurface* s = surface(kTilePanels[0]);
    ASSERT_NE(s, nullptr);
    ASSERT_GT(s->sliderCount, 2);
    const double x = s->sliderPositions[2][0], y = s->sliderPositions[2][1];
    ASSERT_EQ(move(main, x, y), "");
    ASSERT_EQ(button(main, x, y, 'L', true), "");
    idle(40);
    expectSameAsFullRedraw("press");
    for (int step = 1; step <= 6; ++step) {
        const std::string what = "step " + std::to_string(step);
        const BandScreenState before = screenState();
        redrawnTiles();
        ASSERT_EQ(move(main, x, y - 12.0 * step, true), "");
        idle(40);
        const TileSet redrawn = redrawnTiles();
        expectOnlyChangedTiles(redrawn, changedTiles(before, screenState()), what);
        expectSameAsFullRedraw(what);
    }
    ASSERT_EQ(button(main, x, y - 72.0, 'L', false), "");
    settle();
    expectSameAsFullRedraw("release");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
