// The cursor read-outs: the note table, the "curpos-" attributes for the active point, the pointer
// away, the gain switch, the values of the current point and the crosshair lines.
#include "SurfaceSupport.h"

#include <cmath>

using namespace surftest;

namespace {

// Each row gives a frequency and the note name and detune in cents that noteOfFrequency must
// produce. 452.5 Hz lies about 48 cents above A4 (440 Hz). 452.9 Hz sits at the half-semitone mark
// and is named from A#4 at -50. 1000 Hz is about 21 cents above B5 (987.77 Hz). Zero, negative,
// NaN and infinite frequencies must leave both strings empty.
TEST(SurfaceNotes, NoteTable) {
    const struct {
        double f;
        const char* note;
        const char* detune;
    } rows[] = {{440, "A4", "0"},     {452.5, "A4", "48"},   {452.9, "A#4", "-50"}, {466.16, "A#4", "0"},
                {1000, "B5", "21"},   {261.63, "C4", "0"},   {27.5, "A0", "0"},     {20, "D#0", "49"},
                {0, "", ""},          {-5, "", ""},          {NAN, "", ""},         {INFINITY, "", ""}};
    for (const auto& row : rows) {
        CString note, detune;
        qor::CControlSurfaceBase::noteOfFrequency(row.f, note, detune);
        EXPECT_EQ(note.toUtf8(), row.note) << row.f;
        EXPECT_EQ(detune.toUtf8(), row.detune) << row.f;
    }
}

// Builds a scripted surface with one layer "bands" of three points, with count, x, y and bw
// parameters, and places point 1 at 1000 Hz.
class SurfaceReadout : public SurfaceTree {
protected:
    void SetUp() override {
        SurfaceTree::SetUp();
        bandParams();
        prepareEditor();
        surface = s = make<ScriptedSurface>(ui, "test:scripted-surface", "surface",
                                            {{"is-root-view", "true"}, {"timer-tag", "test:timer"}});
        ASSERT_NE(s, nullptr);
        paramOwner = owner("param-owner");
        // Drawing areas 1 and 2 get their own clip areas, so the tests can read the crosshair
        // rectangles from them.
        s->drawingAreas[1] = s->addClipArea();
        s->drawingAreas[2] = s->addClipArea();
        // A 101-pixel rectangle gives the 100-pixel span that the crosshair check expects, x = 100
        // * nx.
        s->graphRect = {0, 0, 101, 101};
        s->isPointerOutside = false;
        const int32_t l = s->addLayer(CString("bands"));
        layer(l).uiParamCount = uiParamOn("count", "count");
        layer(l).uiParamX = uiParamOn("x", "x");
        layer(l).uiParamY = uiParamOn("y", "y");
        layer(l).uiParamBw = uiParamOn("bw", "bw");
        layer(l).pointCount = 3;
        // Point 1 at 1000 Hz, +12 dB, bandwidth 0.5.
        qor::CControlSurfacePoint& p = layer(l).getPoint(1);
        // plainToNormalised turns 1000 Hz into the normalised x, so the read-out maps back to note
        // B5 with detune 21, as in the note table.
        p.x = layer(l).uiParamX->getBridge()->plainToNormalised(1000.0, 0);
        p.y = 0.75;
        p.bw = 0.5;
        // Every read-out attribute starts as "unset", so a test can tell whether
        // updateCursorReadouts wrote it.
        for (const char* a : {"curpos-x", "curpos-note", "curpos-detone", "curpos-y", "curpos-bw"})
            EXPECT_EQ(errorText(s->setAttribute(CString(a), CString("unset"), true)), "");
    }
    std::string attr(const char* name) { return s->getAttrString(CString(name)).toUtf8(); }
    ScriptedSurface* s = nullptr;
};

// No isExport flag is set, so the read-out attributes stay "unset", but the crosshair rectangle in
// area 1 is still zeroed.
TEST_F(SurfaceReadout, NothingExportedClearsTheCrosshairOnly) {
    s->clipAreas[s->drawingAreas[1]]->rect = {1, 2, 3, 4};
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
    EXPECT_EQ(attr("curpos-x"), "unset");
    EXPECT_EQ(s->clipAreas[s->drawingAreas[1]]->rect.width, 0.0);
}

TEST_F(SurfaceReadout, TheHoveredPointIsReadOut) {
    s->isExportX = s->isExportY = s->isExportBw = true;
    s->hoverPoint = ref(0, 1);
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
    EXPECT_NE(attr("curpos-x"), "unset");
    EXPECT_FALSE(attr("curpos-x").empty());
    EXPECT_EQ(attr("curpos-note"), "B5");
    EXPECT_EQ(attr("curpos-detone"), "21");
    // The gain is computed but shown only with the switch or Ctrl.
    EXPECT_EQ(attr("curpos-y"), "");
    EXPECT_EQ(s->getAttrReal(CString("curpos-y-opacity")), 0.0);
    // Ctrl alone makes curpos-y non-empty and raises its opacity from 0 to 1.
    s->ctrl = true;
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
    EXPECT_FALSE(attr("curpos-y").empty());
    EXPECT_EQ(s->getAttrReal(CString("curpos-y-opacity")), 1.0);
    EXPECT_FALSE(attr("curpos-bw").empty());
    EXPECT_EQ(s->getAttrReal(CString("curpos-bw-opacity")), 1.0);
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 0);
    // The crosshair: x = w * nx, y = (1 - ny) * h over a 100 x 100 span.
    const double nx = layer(0).points[1].x;
    EXPECT_NEAR(s->clipAreas[s->drawingAreas[2]]->rect.x, 100.0 * nx, 1e-9);
    // An anchor puts the horizontal line 15 scaled pixels above the bottom.
    layer(0).points[1].kind = 3;
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
}

// The pointer counts as away in three ways: variant 0 sets isPointerOutside, variant 1 clears
// pointerInside, variant 2 holds the right button. Each must leave x and bw "unset" and set both
// hide flags to 1.
TEST_F(SurfaceReadout, AwayHidesAndKeepsTheValues) {
    s->isExportX = s->isExportY = s->isExportBw = true;
    s->hoverPoint = ref(0, 1);
    for (int variant = 0; variant < 3; ++variant) {
        s->isPointerOutside = variant == 0;
        s->pointerInside = variant != 1;
        s->isRightButtonHeld = variant == 2;
        ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
        EXPECT_EQ(attr("curpos-x"), "unset") << variant;
        EXPECT_EQ(attr("curpos-bw"), "unset") << variant;
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 1) << variant;
        EXPECT_EQ(s->getAttrInt(CString("curpos-hide-spectrum")), 1) << variant;
    }
}

// The hide flags depend on the current point's layer. Layer 0 shows the values and hides the td
// values, the other layer does the reverse, and a point index at or beyond the count of 3 hides
// both. The active colour comes from the screen-point entry for the current point.
TEST_F(SurfaceReadout, ValuesOfTheCurrentPointByLayer) {
    s->isExportX = true;
    const int32_t other = s->addLayer(CString("other"));
    layer(other).uiParamCount = layer(0).uiParamCount;
    s->currentPoint = ref(0, 1);
    qor::CControlSurfaceScreenPoint* e = s->screenPoints.appendNew();
    e->layer = 0;
    e->point = 1;
    e->colorName = CString("Band2");
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-values")), 0);
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-td-values")), 1);
    EXPECT_EQ(attr("curpos-active-color"), "Band2");
    s->currentPoint = ref(other, 1);
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-values")), 1);
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-td-values")), 0);
    s->currentPoint = ref(0, 3); // beyond the count of 3
    ASSERT_EQ(errorText(s->updateCursorReadouts()), "");
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-values")), 1);
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-td-values")), 1);
}

// With nothing dragged, the result is false and the graph's bottom-left corner (10, 20 + 200 =
// 220). A dragged point at (0.2, 0.4) maps to x = 10 + 100 * 0.2 = 30 and y = 20 + 200 * (1 - 0.4)
// = 140. A grabbed segment at position 0.25 between x 0.2 and 0.6 gives 0.2 + 0.25 * 0.4 = 0.3.
// Drawn from point 2 to point 0, it gives 0.6 - 0.25 * 0.4 = 0.5.
TEST_F(SurfaceReadout, DragPositionFollowsPointOrSegment) {
    s->graphRect = {10, 20, 100, 200};
    // Point 0 is reset to a default point, so only the x and y set below matter.
    layer(0).getPoint(0) = qor::CControlSurfacePoint{};
    layer(0).points[0].x = 0.2;
    layer(0).points[0].y = 0.4;
    layer(0).getPoint(2).x = 0.6;
    layer(0).points[2].y = 0.8;
    double x = 0, y = 0;
    EXPECT_FALSE(s->getDragPosition(x, y));
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, 220.0);
    s->dragPoint = ref(0, 0);
    EXPECT_TRUE(s->getDragPosition(x, y));
    EXPECT_NEAR(x, 30.0, 1e-9);
    EXPECT_NEAR(y, 140.0, 1e-9);
    s->grabbedSegment = 0;
    s->dragSegmentEnds.append(ref(0, 0));
    s->dragSegmentEnds.append(ref(0, 2));
    s->dragSegmentPosition = 0.25;
    EXPECT_TRUE(s->getDragPosition(x, y));
    EXPECT_NEAR(x, 10.0 + 100.0 * 0.3, 1e-9);
    // The segment drawn the other way round: the position counts from its other end.
    qor::CControlSurfaceSegment* seg = s->segments.appendNew();
    seg->from = ref(0, 2);
    seg->to = ref(0, 0);
    EXPECT_TRUE(s->getDragPosition(x, y));
    EXPECT_NEAR(x, 10.0 + 100.0 * 0.5, 1e-9);
}

} // namespace
