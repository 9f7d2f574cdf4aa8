// Picking and selecting: the press on a point (Shift toggles), on a segment, the selection area, the
// keyboard step with its wrap, the selection kept per channel group; the filter-type popup and
// switching bands off and on; the read-out panel's alignment on a placed view.
#include "SurfaceSupport.h"

#include "UI/CViewArea.h"

using namespace surftest;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

class SurfacePick : public SurfaceEditTree {
protected:
    void SetUp() override {
        SurfaceEditTree::SetUp();
        openScripted({{"popup-list-tag", "test:types"}});
        l = bands({{"filter-mode-value-list", "^.^.types"}, {"is-editable", "true"}});
        // Three bands on screen at x 30, 10 and 20 (points 0, 1, 2).
        screenPoint(l, 0, 30, 50);
        screenPoint(l, 1, 10, 50);
        screenPoint(l, 2, 20, 50);
    }
    double sel() { return layer(l).uiParamSel->getValue(0, -1).v[0]; }
    int32_t l = -1;
};

TEST_F(SurfacePick, APressPicksAndShiftTogglesOff) {
    ASSERT_EQ(errorText(s->pickAt(31, 51, false)), "");
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 0}}));
    EXPECT_EQ(pairs(s->clickedPoints), (Pairs{{l, 0}}));
    EXPECT_EQ(sel(), 1.0);
    // Shift on an unselected point selects it as a plain click does.
    ASSERT_EQ(errorText(s->pickAt(21, 49, true)), "");
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 0}, {l, 2}}));
    EXPECT_EQ(sel(), 3.0);
    // Shift on a selected point removes it from both arrays and selects nothing else.
    ASSERT_EQ(errorText(s->pickAt(31, 51, true)), "");
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 2}}));
    EXPECT_EQ(pairs(s->clickedPoints), (Pairs{{l, 2}}));
    // Beside every point and segment: nothing changes.
    ASSERT_EQ(errorText(s->pickAt(80, 10, false)), "");
    EXPECT_EQ(s->hitSegment, -1);
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 2}}));
    // Points of a layer that is not editable are never picked.
    layer(l).isEditable = false;
    s->selection.setCount(0);
    ASSERT_EQ(errorText(s->pickAt(31, 51, false)), "");
    EXPECT_TRUE(s->selection.isEmpty());
}

TEST_F(SurfacePick, APressOnASegmentSelectsBothEndsAndLocksX) {
    qor::CControlSurfaceSegment* seg = s->segments.appendNew();
    seg->from = ref(l, 1);
    seg->to = ref(l, 2);
    seg->x0 = 0;
    seg->y0 = 100;
    seg->x1 = 100;
    seg->y1 = 100;
    s->dragInfo.posX = 7.0;
    ASSERT_EQ(errorText(s->pickAt(50, 94.5, false)), ""); // 5.5 px from the line
    EXPECT_EQ(s->hitSegment, 0);
    EXPECT_EQ(pairs(s->dragSegmentEnds), (Pairs{{l, 1}, {l, 2}}));
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 1}, {l, 2}}));
    EXPECT_TRUE(s->dragInfo.isLockedX);
    EXPECT_EQ(s->dragInfo.lockValueX, 7.0);
    ASSERT_EQ(errorText(s->pickAt(50, 94, false)), ""); // 6 px: too far
    EXPECT_EQ(s->hitSegment, -1);
    ASSERT_EQ(errorText(s->pickAt(11, 100, false)), ""); // within 12 px of an end
    EXPECT_EQ(s->hitSegment, -1);
}

TEST_F(SurfacePick, TheSelectionAreaGrowsBySevenUnlessDegenerate) {
    s->selectionArea = {10, 10, 20, 20};
    const struct {
        double x, y;
        bool inside;
    } rows[] = {{3, 3, true}, {2.9, 10, false}, {36.9, 36.9, true}, {37, 20, false}, {20, 37, false}};
    for (const auto& row : rows)
        EXPECT_EQ(s->isInSelectionArea(row.x, row.y), row.inside) << row.x << "," << row.y;
    s->selectionArea = {10, 10, 0, 20};
    EXPECT_FALSE(s->isInSelectionArea(10, 15));
    EXPECT_FALSE(s->isInSelectionArea(9, 15));
}

TEST_F(SurfacePick, StepsFollowTheScreenOrderAndWrap) {
    // Screen order by x: 1 (10), 2 (20), 0 (30). No current point: both steps select point 0.
    ASSERT_EQ(errorText(s->stepSelection(-1)), "");
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 0}}));
    EXPECT_EQ(sel(), 1.0);
    s->currentPoint = ref(l, 0);
    ASSERT_EQ(errorText(s->stepSelection(1)), ""); // from the last on screen to the first
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 1}}));
    EXPECT_EQ(sel(), 2.0);
    s->currentPoint = ref(l, 1);
    ASSERT_EQ(errorText(s->stepSelection(-1)), ""); // from the first to the last
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 0}}));
    // Points on one pixel column keep their order in screenPoints.
    s->screenPoints[2]->sortKey = 10;
    s->currentPoint = ref(l, 1);
    ASSERT_EQ(errorText(s->stepSelection(1)), "");
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 2}}));
}

TEST_F(SurfacePick, SelectionIsKeptPerGroupAndPruned) {
    s->pendingSelectionKey = CString("Group=0,Bridge=x");
    s->switchSelectionKey();
    s->selectPoint(ref(l, 1), true);
    s->selectPoint(ref(l, 2), false);
    s->pendingSelectionKey = CString("Group=1,Bridge=x");
    s->switchSelectionKey();
    EXPECT_TRUE(s->selection.isEmpty()); // first visit
    s->selectPoint(ref(l, 0), false);
    // The first group again: its selection comes back; the second one is kept for later.
    s->pendingSelectionKey = CString("Group=0,Bridge=x");
    s->switchSelectionKey();
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 1}, {l, 2}}));
    EXPECT_EQ(pairs(s->clickedPoints), (Pairs{{l, 1}}));
    s->switchSelectionKey(); // the same key: nothing changes
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 1}, {l, 2}}));
    // The layer shrank meanwhile: stale entries go, the rest keep their order.
    s->selection.setCount(0);
    s->selectPoint(ref(l, 2), false);
    s->selectPoint(ref(l, 0), false);
    s->pendingSelectionKey = CString("Group=1,Bridge=x");
    s->switchSelectionKey();
    setPlain("count", {2.0});
    s->pendingSelectionKey = CString("Group=0,Bridge=x");
    s->switchSelectionKey();
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 0}}));
}

TEST_F(SurfacePick, TheLayerUpdateWritesTheSelectionKey) {
    CString expected("Group=0,Bridge=");
    expected.append(layer(l).uiParamX->getBridge()->getAttrString(CString("name")));
    setPlain("x", {200.0}, 0);
    EXPECT_EQ(s->pendingSelectionKey.toUtf8(), expected.toUtf8());
}

TEST_F(SurfacePick, ASliderResetResetsEveryRoleOfThePointAndOfItsLinkedLayer) {
    s->resetSliderAt(21, 50, false);
    EXPECT_TRUE(take({"reset-param"}).empty()); // not in slider mode
    s->isSliderMode = true;
    s->hoverPoint = ref(l, 0);
    s->resetSliderAt(21, 50, false);
    std::vector<Request> resets = take({"reset-param"});
    ASSERT_EQ(resets.size(), 6u); // x, y, bw, dyn, mode, prev
    for (const Request& r : resets) {
        const std::vector<int32_t> v = r.ints(5); // id, group, element, undo id, first element
        EXPECT_EQ(v[2], 2);
        EXPECT_EQ(v[4], 0);
    }
    EXPECT_EQ(s->hoverPoint, ref(-1, -1));
    // With Ctrl the same band of the linked layer too, while it has that many points.
    const int32_t other = s->addLayer(CString("other"));
    layer(other).uiParamBw = layer(l).uiParamBw;
    layer(other).pointCount = 3;
    layer(l).linkedLayer = CString("other");
    s->resetSliderAt(21, 50, true);
    EXPECT_EQ(take({"reset-param"}).size(), 7u);
    layer(other).pointCount = 2;
    s->resetSliderAt(21, 50, true);
    EXPECT_EQ(take({"reset-param"}).size(), 6u);
    // A layer that is not editable is never reset.
    layer(l).isEditable = false;
    s->resetSliderAt(21, 50, true);
    EXPECT_TRUE(take({"reset-param"}).empty());
}

// ---------------------------------------------------------------------------------------------------
// Filter types.

TEST_F(SurfacePick, ThePopupMapForABand) {
    qor::CValueList* types = valueList(ui, "types", {"Off;1", "Bell;2", "Shelf;3", "Cut;4"}, {});
    ASSERT_NE(types, nullptr);
    s->selection.append(ref(l, 0));
    s->selection.append(ref(l, 1));
    ASSERT_EQ(errorText(s->showFilterTypePopup(21, 50)), "");
    ASSERT_EQ(s->popups.size(), 1u);
    std::map<std::string, std::string> expected{{"popup-tag", "test:types"},
                                                {"is-manual-coords", "1"},
                                                {"is-popup-toggle-always-create", "1"},
                                                {"shift-x", "21.0000"},
                                                {"shift-y", "50.0000"},
                                                {"popup-inner-border", "LR6"},
                                                {"popup-text-source", "ui.types"},
                                                {"selected-item", std::to_string(3 + types->fixedItemCount)}};
    EXPECT_EQ(s->popups[0], expected);
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 2}})); // only the pressed point stays selected
    EXPECT_TRUE(s->isFilterPopupOpening);
}

TEST_F(SurfacePick, NoPopupInSliderOrSimpleModeBesidePointsOrWithoutAList) {
    s->isSliderMode = true;
    ASSERT_EQ(errorText(s->showFilterTypePopup(21, 50)), "");
    s->isSliderMode = false;
    s->isSimpleXyParamMode = true;
    ASSERT_EQ(errorText(s->showFilterTypePopup(21, 50)), "");
    s->isSimpleXyParamMode = false;
    ASSERT_EQ(errorText(s->showFilterTypePopup(80, 10)), "");
    layer(l).filterModeValueList = CString();
    s->selection.append(ref(l, 0));
    ASSERT_EQ(errorText(s->showFilterTypePopup(21, 50)), "");
    EXPECT_TRUE(s->popups.empty());
    EXPECT_EQ(pairs(s->selection), (Pairs{{l, 0}}));
    // A list path naming no value list: the popup opens without a selected item.
    layer(l).filterModeValueList = CString("ui.nothing");
    ASSERT_EQ(errorText(s->showFilterTypePopup(21, 50)), "");
    ASSERT_EQ(s->popups.size(), 1u);
    EXPECT_EQ(s->popups[0].count("selected-item"), 0u);
}

TEST_F(SurfacePick, DoubleClickSwitchesABandOffAndOnAgain) {
    // Band 2 has type 3.
    s->changeFilterType(ref(l, 2), false, true);
    auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].param, "prev");
    EXPECT_EQ(c[0].values[0], 3.0);
    EXPECT_EQ(c[1].param, "mode");
    EXPECT_EQ(c[1].values[0], 0.0);
    EXPECT_EQ(c[0].undo, c[1].undo);
    EXPECT_EQ(history().back().rfind("Filter type change", 0), 0u) << history().back();
    const size_t steps = history().size();
    s->changeFilterType(ref(l, 2), false, true);
    c = changes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].param, "mode");
    EXPECT_EQ(c[0].values[0], 3.0);
    EXPECT_EQ(history().size(), steps + 1);
    EXPECT_EQ(layer(l).uiParamPrevFilterMode->getValue(2, -1).v[0], 3.0); // kept
}

TEST_F(SurfacePick, OffBandsWithoutAPreviousTypeTakeTheAutomaticOne) {
    s->autoTypes.append(qor::CControlSurfaceAutoType{2, 20, 200});
    setPlain("mode", {0.0, 0.0}, 0);
    layer(l).points[0].x = 0.1; // about 40 Hz
    layer(l).points[1].x = 0.9; // about 10 kHz: no range
    s->changeFilterType(ref(l, 0), false, true);
    s->changeFilterType(ref(l, 1), false, true);
    const auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].values[0], 2.0);
    EXPECT_EQ(c[1].values[0], 0.0);
}

TEST_F(SurfacePick, ADragSwitchesOffBandsOnInOneStep) {
    setPlain("mode", {0.0, 1.0, 0.0}, 0);
    setPlain("prev", {3.0, 0.0, 2.0}, 0);
    const size_t steps = history().size();
    // Three selected bands, the commit at the last one; the band that is on is left alone.
    s->changeFilterType(ref(l, 0), true, false);
    s->changeFilterType(ref(l, 1), true, false);
    s->changeFilterType(ref(l, 2), true, true);
    const auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].first, 0);
    EXPECT_EQ(c[0].values[0], 3.0);
    EXPECT_EQ(c[1].first, 2);
    EXPECT_EQ(c[1].values[0], 2.0);
    EXPECT_EQ(c[0].undo, c[1].undo);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("Filter type change", 0), 0u);
    // A band that is on with enableOnly: nothing written, no step.
    s->changeFilterType(ref(l, 1), true, false);
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(history().size(), steps + 1);
}

// ---------------------------------------------------------------------------------------------------
// The read-out panel's alignment needs the view's placed rectangles.

TEST_F(SurfacePick, AlignmentSwitchesWithA30PixelBand) {
    ASSERT_NE(s->area, nullptr);
    s->area->totalRect = {0, 0, 200, 101};
    s->area->clipRect = {0, 0, 200, 101};
    s->graphRect = {0, 0, 200, 101};
    s->isExportY = true;
    s->isPointerOutside = false;
    s->hoverPoint = ref(-1, -1);
    auto at = [&](double y) {
        s->pointerY = y;
        EXPECT_EQ(errorText(s->updateCursorReadouts()), "");
        return s->getAttrString(CString("curpos-alignment")).toUtf8();
    };
    ASSERT_EQ(at(50), "bottom");
    EXPECT_EQ(at(81), "top"); // 20 px above the bottom of the visible rectangle
    EXPECT_EQ(at(50), "top");
    EXPECT_EQ(at(31), "top");
    EXPECT_EQ(at(29), "bottom"); // within 30 px of the top
    EXPECT_EQ(at(70), "bottom");
}

} // namespace
