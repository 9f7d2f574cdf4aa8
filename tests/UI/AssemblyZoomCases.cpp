// Zooming in the curve editors of the assembled editor: the graph each surface sits in is the view its
// zoom and pan scroll. Alt+drag over the plot zooms into the dragged rectangle (the surface grows inside
// the graph, its sliders and the band ruler's labels with it), Alt+right-drag pans, Alt+double click shows
// the whole graph again, and a drag without Alt zooms nothing.
#include "AssemblySupport.h"

#include <cmath>

#include "Platform/PointerService.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

constexpr const char* kZoomPanels[] = {"ui.main-window.panels.eq-a", "ui.main-window.panels.eq-b"};

class AssemblyZoom : public AssemblyRunningTest {
protected:
    AssemblyZoom() : AssemblyRunningTest(1) {}

    qor::CView* graphOf(const std::string& panel) { return view(panel + ".curve.graph"); }

    // Mouse events with the modifier keys, at window point (x, y) of the main window.
    qor::CAttrMap at(double x, double y, bool alt) {
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(main->actualX + x));
        map.findOrInsertText("y").setInt(int32_t(main->actualY + y));
        map.findOrInsertText("is-alt").setInt(alt ? 1 : 0);
        map.findOrInsertText("is-ctrl").setInt(0);
        map.findOrInsertText("is-shift").setInt(0);
        return map;
    }
    std::string press(double x, double y, char b, bool down, bool alt, bool dbl = false) {
        qor::CAttrMap map = at(x, y, alt);
        map.findOrInsertText("button").setInt(b);
        map.findOrInsertText("is-button-down").setInt(down ? 1 : 0);
        map.findOrInsertText("is-double-click").setInt(dbl ? 1 : 0);
        return errorText(main->runEvent(S("mouse-button"), &map));
    }
    std::string moveTo(double x, double y, char held, bool alt) {
        qor::CAttrMap map = at(x, y, alt);
        map.findOrInsertText("is-button-l").setInt(held == 'L' ? 1 : 0);
        map.findOrInsertText("is-button-r").setInt(held == 'R' ? 1 : 0);
        return errorText(main->runEvent(S("mouse-move"), &map));
    }
    // A drag with button b from (x0, y0) to (x1, y1) in eight steps, Alt held or not.
    std::string drag(char b, double x0, double y0, double x1, double y1, bool alt) {
        std::string out = moveTo(x0, y0, 0, alt);
        out += press(x0, y0, b, true, alt);
        for (int step = 1; step <= 8; ++step) {
            out += moveTo(x0 + (x1 - x0) * step / 8.0, y0 + (y1 - y0) * step / 8.0, b, alt);
            idle(30);
        }
        out += press(x1, y1, b, false, alt);
        settle();
        return out;
    }
    double ratioX(qor::CView* v) { return v->area->value(qor::CViewArea::ratioX); }
    double ratioY(qor::CView* v) { return v->area->value(qor::CViewArea::ratioY); }
    double offsetX(qor::CView* v) { return v->area->value(qor::CViewArea::offsetX); }
};

TEST_F(AssemblyZoom, AltDragZoomsTheGraphAltRightDragPansAndAltDoubleClickShowsItWhole) {
    for (const char* panel : kZoomPanels) {
        SCOPED_TRACE(panel);
        qor::CControlSurface* s = surface(panel);
        qor::CView* graph = graphOf(panel);
        auto* bands = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-bands"));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(graph, nullptr);
        ASSERT_NE(bands, nullptr);
        ASSERT_EQ(s->sliderCount, 7);
        const qor::CRealRect whole = s->viewTotalRect();
        // A scrollable view's total rectangle is its content's; its layout rectangle is its own.
        const qor::CRealRect window = graph->viewLayoutRect();
        ASSERT_GT(whole.width, 100.0);
        const double slider3 = s->sliderPositions[3][0];
        // From between the first two sliders, a quarter down, to between the fourth and the fifth,
        // three quarters down: a rectangle on the empty plot.
        const double x0 = (s->sliderPositions[0][0] + s->sliderPositions[1][0]) / 2;
        const double x1 = (s->sliderPositions[3][0] + s->sliderPositions[4][0]) / 2;
        const double y0 = whole.y + whole.height * 0.25, y1 = whole.y + whole.height * 0.75;
        ASSERT_EQ(drag('L', x0, y0, x1, y1, true), "");

        // The graph shows the dragged part of the surface: about half its height and the width of the
        // rectangle, the surface grown behind it.
        const double spanX = (x1 - x0) / whole.width;
        EXPECT_NEAR(ratioX(graph), spanX, 0.02);
        EXPECT_NEAR(ratioY(graph), 0.5, 0.02);
        EXPECT_NEAR(offsetX(graph), (x0 - whole.x) / whole.width, 0.02);
        const qor::CRealRect zoomed = s->viewTotalRect();
        EXPECT_NEAR(zoomed.width, whole.width / spanX, 0.05 * whole.width / spanX);
        EXPECT_GT(zoomed.height, 1.8 * whole.height);
        // The graph's own rectangle stays; the sliders spread out with the surface, and the band
        // labels of the ruler still sit over their sliders.
        EXPECT_EQ(graph->viewLayoutRect().width, window.width);
        EXPECT_GT(std::abs(s->sliderPositions[3][0] - slider3), 20.0);
        for (int32_t k = 1; k <= 3; ++k) {
            qor::CView* label = bands->labelViews[k];
            ASSERT_NE(label, nullptr);
            const qor::CRealRect box = label->viewTotalRect();
            EXPECT_NEAR(box.x + box.width / 2, s->sliderPositions[k][0], 1.5) << k;
        }

        // Alt+right-drag moves the visible part along the surface with the pointer's motion.
        const double before = offsetX(graph);
        const double mid = window.x + window.width / 2, midY = window.y + window.height / 2;
        ASSERT_EQ(drag('R', mid, midY, mid + 40, midY, true), "");
        EXPECT_NEAR(offsetX(graph), before + 40 / zoomed.width, 0.01);
        EXPECT_NEAR(ratioX(graph), spanX, 0.02);

        // Alt+double click: the whole graph again, the sliders where they were.
        ASSERT_EQ(moveTo(mid, midY, 0, true), "");
        ASSERT_EQ(press(mid, midY, 'L', true, true, true), "");
        ASSERT_EQ(press(mid, midY, 'L', false, true), "");
        settle();
        EXPECT_EQ(ratioX(graph), 1.0);
        EXPECT_EQ(ratioY(graph), 1.0);
        EXPECT_EQ(offsetX(graph), 0.0);
        EXPECT_EQ(s->viewTotalRect().width, whole.width);
        EXPECT_EQ(s->sliderPositions[3][0], slider3);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyZoom, ADragWithoutAltZoomsNothing) {
    const std::string panel = kZoomPanels[0];
    qor::CControlSurface* s = surface(panel);
    qor::CView* graph = graphOf(panel);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(graph, nullptr);
    const qor::CRealRect whole = s->viewTotalRect();
    const double x0 = (s->sliderPositions[0][0] + s->sliderPositions[1][0]) / 2;
    const double x1 = (s->sliderPositions[3][0] + s->sliderPositions[4][0]) / 2;
    ASSERT_EQ(drag('L', x0, whole.y + 40, x1, whole.y + 120, false), "");
    EXPECT_EQ(ratioX(graph), 1.0);
    EXPECT_EQ(ratioY(graph), 1.0);
    EXPECT_EQ(s->viewTotalRect().width, whole.width);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
