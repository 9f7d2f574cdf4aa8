// Where a press goes and who keeps the pointer while the button is down, in the assembled editor as the
// shipped description makes it: a drag that starts on a control keeps the pointer until the release,
// wherever the hand takes it; a press on a window's labels or empty background reaches the window and
// moves it; a press that started on nothing editable selects nothing it passes over. Every gesture is a
// hand's: the pointer moves in steps, past the edges of what it started on.
#include "AssemblySupport.h"

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

constexpr const char* kPointerPanel = "ui.main-window.panels.eq-a";

class AssemblyPointer : public AssemblyRunningTest {
protected:
    // A left-button drag of a renderer's window from (x0, y0) through the points, in window pixels: the
    // pointer comes, presses, moves in steps of at most 6 pixels from point to point, releases at the last.
    std::string drag(qor::CWindowRenderer* r, double x0, double y0, const std::vector<std::pair<double, double>>& path) {
        std::string out = move(r, x0, y0);
        out += button(r, x0, y0, 'L', true);
        double x = x0, y = y0;
        for (const auto& [tx, ty] : path) {
            const int steps = std::max(1, int(std::ceil(std::max(std::abs(tx - x), std::abs(ty - y)) / 6.0)));
            for (int s = 1; s <= steps; ++s) {
                out += move(r, x + (tx - x) * s / steps, y + (ty - y) * s / steps, true);
                idle(10);
            }
            x = tx, y = ty;
        }
        out += button(r, x, y, 'L', false);
        settle();
        return out;
    }
};

// A band's slider pulled up a few dB inside the curve editor, then flicked on past its top edge to the
// window's top and let go there: the band lands at the top of the scale. Flicked down past the bottom
// edge, over the read-outs, it lands at the bottom.
TEST_F(AssemblyPointer, ASliderDraggedPastTheEditorsEdgeFollowsTheHandToTheEndOfTheScale) {
    auto* s = dynamic_cast<qor::CControlSurface*>(find(std::string(kPointerPanel) + ".curve.graph.surface"));
    ASSERT_NE(s, nullptr);
    ASSERT_GT(s->sliderCount, 3);
    const qor::CRealRect box = s->viewTotalRect();
    ASSERT_EQ(gainDb(0, 3), 0.0);
    struct Flick {
        double insideDy; // window pixels, inside the editor
        double endY;     // where the hand lets go, outside the editor
        double expected; // dB
    } flicks[] = {
        {-box.height * 0.13, 2, 12.0},
        {box.height * 0.13, box.y + box.height + 40, -12.0},
    };
    for (const Flick& f : flicks) {
        SCOPED_TRACE(f.expected);
        const double x = s->sliderPositions[3][0], y = s->sliderPositions[3][1];
        const double start = gainDb(0, 3);
        std::string out = move(main, x, y);
        out += button(main, x, y, 'L', true);
        for (int step = 1; step <= 8; ++step) {
            out += move(main, x, y + f.insideDy * step / 8, true);
            idle(30);
        }
        // Partway, inside: neither end of the scale yet.
        plugin->process();
        idle(30);
        const double partway = gainDb(0, 3);
        EXPECT_GT(std::abs(partway - start), 1.0);
        EXPECT_LT(std::abs(partway), 10.0);
        // The flick: one move far past the edge, the release right after.
        out += move(main, x + 4, f.endY, true);
        out += button(main, x + 4, f.endY, 'L', false);
        EXPECT_EQ(out, "");
        run();
        EXPECT_EQ(gainDb(0, 3), f.expected) << "the band stopped where the pointer left the editor";
    }
    // The neighbours stayed.
    EXPECT_EQ(gainDb(0, 2), 0.0);
    EXPECT_EQ(gainDb(0, 4), 0.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A press that starts on no control of the main window (a panel's margin, the read-outs' ruler between
// two read-outs), dragged across a band's gain read-out: nothing is selected on it and nothing changes.
TEST_F(AssemblyPointer, APressBesideTheReadOutsDraggedAcrossThemSelectsNothing) {
    auto* readouts = dynamic_cast<qor::CRuler*>(find(std::string(kPointerPanel) + ".curve.ruler-readouts"));
    ASSERT_NE(readouts, nullptr);
    ASSERT_GT(readouts->labelViews.count(), 3);
    auto* readout = dynamic_cast<qor::CTextView*>(readouts->labelViews[2]);
    ASSERT_NE(readout, nullptr);
    ASSERT_NE(readout->wrapper, nullptr);
    const qor::CRealRect r2 = readout->viewTotalRect();
    const qor::CRealRect r3 = readouts->labelViews[3]->viewTotalRect();
    const qor::CRealRect margin = view(std::string(kPointerPanel) + ".curve.right-margin")->viewTotalRect();
    struct Start {
        const char* where;
        double x, y;
    } starts[] = {
        {"between two read-outs", (r2.x + r2.width + r3.x) / 2, r2.y + r2.height / 2},
        {"the panel's right margin", margin.x + margin.width / 2, margin.y + margin.height / 2},
    };
    for (const Start& st : starts) {
        SCOPED_TRACE(st.where);
        // Where the press starts is no read-out.
        qor::CWindowView* under = main->sharedData()->getViewAtPoint(main->actualX + st.x, main->actualY + st.y, false);
        ASSERT_NE(under, nullptr);
        ASSERT_EQ(dynamic_cast<qor::CReadOut*>(under->viewObject()), nullptr);
        const double cy = r2.y + r2.height / 2;
        EXPECT_EQ(drag(main, st.x, st.y, {{st.x, cy}, {r2.x + r2.width - 3, cy}, {r2.x + 3, cy}, {r2.x + 2, cy + 1}}), "");
        run();
        EXPECT_TRUE(readout->wrapper->isSelectionEmpty()) << "a selection block stays on the read-out";
        EXPECT_EQ(gainDb(0, 2), 0.0);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A band's gain read-out dragged up by far more than its own height: the gain keeps following while
// the pointer is above the read-out, over the curve editor.
TEST_F(AssemblyPointer, AReadOutDraggedPastItsEdgesKeepsChangingItsValue) {
    auto* readouts = dynamic_cast<qor::CRuler*>(find(std::string(kPointerPanel) + ".curve.ruler-readouts"));
    ASSERT_NE(readouts, nullptr);
    ASSERT_GT(readouts->labelViews.count(), 1);
    const qor::CRealRect r1 = readouts->labelViews[1]->viewTotalRect();
    const double x = r1.x + r1.width / 2, y = r1.y + r1.height / 2;
    // A short drag inside the read-out, then the same length on past its top edge.
    ASSERT_EQ(drag(main, x, y, {{x, y - 5}}), "");
    run();
    const double small = gainDb(0, 1);
    ASSERT_NE(small, 0.0) << "a drag on the read-out changes its band";
    ASSERT_EQ(drag(main, x, y, {{x, y - 5}, {x, y - 40}, {x + 20, y - 80}}), "");
    run();
    EXPECT_GT(std::abs(gainDb(0, 1) - small), std::abs(small)) << "the read-out stopped following at its edge";
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
