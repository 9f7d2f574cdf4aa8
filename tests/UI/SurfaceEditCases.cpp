// Writing edited points back: runs per parameter, clamped linked moves, the x order of simple-xy
// layers with the references it remaps, the simple-xy default row, adding points ("Control point add")
// and removing them ("Control point remove"), checked on the requests the client sends.
#include "SurfaceSupport.h"

#include <cmath>

using namespace surftest;

namespace {

class SurfaceEdit : public SurfaceEditTree {};

using Names = std::vector<std::string>;

TEST_F(SurfaceEdit, MarkedPointsAreWrittenInRunsOncePerCommit) {
    openScripted();
    const int32_t l = curve();
    setPlain("xy", std::vector<double>(20, 0.25), 0, true);
    ASSERT_EQ(layer(l).uiParamXy->getElementCount(-1), 10);
    for (int32_t p : {9, 3, 5, 4, 5}) {
        layer(l).getPoint(p).x = 0.01 * p;
        layer(l).getPoint(p).y = 0.5;
        s->markPointChanged(ref(l, p));
    }
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].param, "xy");
    EXPECT_EQ(c[0].first, 3);
    EXPECT_EQ(c[0].count, 3);
    EXPECT_FALSE(c[0].truncate);
    EXPECT_EQ(c[0].values, (std::vector<double>{0.03, 0.5, 0.04, 0.5, 0.05, 0.5}));
    EXPECT_EQ(c[1].first, 9);
    EXPECT_EQ(c[1].count, 1);
    // Both runs belong to the surface's pending step; nothing is left to write.
    EXPECT_EQ(c[0].undo, s->undoGroup.undoId);
    EXPECT_EQ(c[1].undo, s->undoGroup.undoId);
    EXPECT_TRUE(s->pointsToRewrite.isEmpty());
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    EXPECT_TRUE(changes().empty());
}

TEST_F(SurfaceEdit, WholeLayerMarksSwallowSinglePoints) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    s->markPointChanged(ref(l, 1));
    s->isWholeXyUpdate = true;
    s->markPointChanged(ref(l, 0));
    EXPECT_TRUE(s->pointsToRewrite.isEmpty());
    EXPECT_TRUE(s->layersToRewrite.contains(l));
    s->isWholeXyUpdate = false;
    s->markPointChanged(ref(l, 1));
    EXPECT_TRUE(s->pointsToRewrite.isEmpty());
    // The whole layer is one run of its two points.
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, 0);
    EXPECT_EQ(c[0].count, 2);
}

TEST_F(SurfaceEdit, LinkedMovesAreClampedAndInvalidOnesSkipped) {
    openScripted();
    const int32_t l = bands();
    CControlSurfaceLayerData& d = layer(l);
    const double x0 = d.uiParamX->getNormalisedValue(0, -1).v[0];
    const double y1 = d.uiParamY->getNormalisedValue(1, -1).v[0];
    s->pendingMoves.append(qor::CControlSurfacePendingMove{1.3 - x0, 0.4, 1, 0, l, 0}); // x beyond 1; y not moved
    s->pendingMoves.append(qor::CControlSurfacePendingMove{0.0, -0.5 - y1, 0, 1, l, 1}); // y below 0
    s->pendingMoves.append(qor::CControlSurfacePendingMove{0.1, 0.1, 1, 1, l, 3});       // beyond the count
    s->pendingMoves.append(qor::CControlSurfacePendingMove{0.1, 0.1, 0, 0, l, 2});       // nothing to move
    s->pendingMoves.append(qor::CControlSurfacePendingMove{0.1, 0.1, 1, 1, 7, 0});       // no such layer
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    const Change& x = c[0].param == "x" ? c[0] : c[1];
    const Change& y = c[0].param == "y" ? c[0] : c[1];
    EXPECT_EQ(x.first, 0);
    EXPECT_EQ(x.count, 1);
    EXPECT_NEAR(x.values[0], 20000.0, 1e-6);
    EXPECT_EQ(y.first, 1);
    EXPECT_NEAR(y.values[0], -24.0, 1e-9);
    EXPECT_TRUE(s->pendingMoves.isEmpty());
}

TEST_F(SurfaceEdit, TheSweepPointIsCopiedIntoItsOtherGroups) {
    openScripted();
    const int32_t l = bands();
    layer(l).getPoint(2) = qor::CControlSurfacePoint{};
    layer(l).points[2].x = 0.5;
    layer(l).points[2].y = 0.75;
    layer(l).points[2].bw = 0.25;
    s->sweep.tempPoint = ref(l, 2);
    s->sweep.tempPointElements[0] = ref(l, 2); // the layer's own group: no copy
    s->sweep.tempPointElements[1] = ref(l, 5);
    s->markPointChanged(ref(l, 2));
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 6u);
    // The copies at once, element 5 of group 1; then the runs of the commit in the current group.
    const char* copied[] = {"x", "y", "bw"};
    for (size_t i = 0; i < 6; ++i) {
        if (i < 3) {
            EXPECT_EQ(c[i].param, copied[i]);
        }
        EXPECT_EQ(c[i].row, i < 3 ? 1 : 0) << i;
        // A group without values of its own is written from its first element on.
        const int element = i < 3 ? 5 : 2;
        ASSERT_LE(c[i].first, element) << i;
        ASSERT_GT(c[i].first + c[i].count, element) << i;
    }
    EXPECT_NEAR(c[1].values[size_t(5 - c[1].first)], 12.0, 1e-9);
    EXPECT_EQ(c[2].values[size_t(5 - c[2].first)], 0.25);
    for (size_t i = 3; i < 6; ++i) {
        if (c[i].param == "y") {
            EXPECT_NEAR(c[i].values[0], 12.0, 1e-9);
        }
    }
}

TEST_F(SurfaceEdit, SimpleXyReorderRemapsTheReferences) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    setPlain("xy", {0.5, 0.1, 0.2, 0.2, 0.50004, 0.3}, 0, true);
    ASSERT_EQ(layer(l).pointCount, 3);
    s->selection.setCount(0);
    s->selection.append(ref(l, 0));
    s->hoverPoint = ref(l, 0); // no drag running: the hover stays
    ASSERT_EQ(errorText(s->sortSimpleXYPoints(l, true, -1, nullptr)), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, 0);
    EXPECT_EQ(c[0].count, 3);
    EXPECT_TRUE(c[0].truncate);
    EXPECT_EQ(c[0].values, (std::vector<double>{0.2, 0.2, 0.5, 0.1, 0.50004, 0.3}));
    EXPECT_EQ(pairs(s->selection), (std::vector<std::pair<int, int>>{{l, 1}}));
    EXPECT_EQ(s->hoverPoint, ref(l, 0));
    // Ordered now: nothing is written, the point records are refreshed all the same.
    layer(l).points[0].x = 0.9;
    ASSERT_EQ(errorText(s->sortSimpleXYPoints(l, true, -1, nullptr)), "");
    EXPECT_TRUE(changes().empty());
    EXPECT_NEAR(layer(l).points[0].x, 0.2, 1e-12);
    // An extra value is inserted at its place: one element more.
    qor::CUIParamValue extra;
    extra.v[0] = 0.3;
    extra.v[1] = 0.9;
    ASSERT_EQ(errorText(s->sortSimpleXYPoints(l, true, -1, &extra)), "");
    const auto d = changes();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].count, 4);
    EXPECT_EQ(d[0].values[2], 0.3);
    // Outside simple-xy mode, or without sorting, nothing happens.
    ASSERT_EQ(errorText(s->sortSimpleXYPoints(l, false, -1, &extra)), "");
    EXPECT_TRUE(changes().empty());
}

TEST_F(SurfaceEdit, CommitInSimpleXyModeReordersWhatItWrote) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    ASSERT_EQ(xy(l), (std::vector<std::pair<double, double>>{{0.1, 0.5}, {0.9, 0.5}}));
    layer(l).points[0].x = 0.95; // dragged past the other point
    s->markPointChanged(ref(l, 0));
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].count, 1);
    EXPECT_TRUE(c[1].truncate);
    EXPECT_EQ(c[1].values, (std::vector<double>{0.9, 0.5, 0.95, 0.5}));
}

class SurfaceDefaultRow : public SurfaceEditTree {
protected:
    // Two rows: the first one's pairs are the layer's default points.
    const char* xyDefaults() override { return "0.2 0.25,0.7 0.75;0.1 0.5,0.9 0.5"; }
};

TEST_F(SurfaceDefaultRow, AnEmptiedSimpleXyLayerTakesTheFirstDefaultRow) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    setPlain("xy", {0.3, 0.3, 0.4, 0.4, 0.5, 0.5}, 0, true);
    ASSERT_EQ(layer(l).pointCount, 3);
    EXPECT_FALSE(s->isWholeXyUpdate);
    setPlain("xy", {}, 0, true);
    ASSERT_EQ(layer(l).uiParamXy->getElementCount(-1), 0);
    EXPECT_TRUE(s->isWholeXyUpdate);
    EXPECT_EQ(xy(l), (std::vector<std::pair<double, double>>{{0.2, 0.25}, {0.7, 0.75}}));
    // An addition writes the default points back first, then inserts the new one between them.
    ASSERT_EQ(errorText(s->addPoint(l, 45.0, 50.0, false, -1)), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].count, 2);
    EXPECT_FALSE(c[0].truncate);
    EXPECT_EQ(c[0].values, (std::vector<double>{0.2, 0.25, 0.7, 0.75}));
    EXPECT_EQ(c[1].count, 3);
    EXPECT_TRUE(c[1].truncate);
    // The per-element loads have ended the whole-layer state.
    EXPECT_FALSE(s->isWholeXyUpdate);
    EXPECT_EQ(layer(l).pointCount, 3);
}

TEST_F(SurfaceDefaultRow, OutsideSimpleXyModeAnEmptiedLayerStaysEmpty) {
    openScripted();
    const int32_t l = curve();
    setPlain("xy", {}, 0, true);
    EXPECT_EQ(layer(l).pointCount, 0);
    EXPECT_FALSE(s->isWholeXyUpdate);
}

// ---------------------------------------------------------------------------------------------------
// Adding points.

TEST_F(SurfaceEdit, AddingABandIsOneStepWithItsResetsAfterIt) {
    // The band at x = 50 px lies at about 632 Hz.
    openScripted({{"add-band-auto-types", "20,600,1,601,20000,2,500,700,3"}});
    const int32_t l = bands();
    ASSERT_EQ(errorText(s->addPoint(l, 50.0, 25.0, false, -1)), "");
    std::vector<Request> sent = take();
    Names names;
    for (const Request& r : sent)
        names.push_back(r.name);
    const int32_t step = s->undoGroup.undoId - 1;
    // x, y, bw, dyn, mode, prev, count; the step; the next pending step; the two resets; the selection.
    ASSERT_EQ(names, (Names{"change-param", "change-param", "change-param", "change-param", "change-param",
                            "change-param", "change-param", "submit-undo-data", "create-undo-data", "reset-param",
                            "reset-param", "change-param"}));
    const char* order[] = {"x", "y", "bw", "dyn", "mode", "prev", "count"};
    conn->sent = std::vector<Request>(sent.begin(), sent.begin() + 7);
    const auto c = changes();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(c[i].param, order[i]);
        EXPECT_EQ(c[i].undo, step) << order[i];
        EXPECT_EQ(c[i].first, i == 6 ? 0 : 3) << order[i];
    }
    EXPECT_NEAR(c[0].values[0], std::sqrt(20.0 * 20000.0), 1e-6);
    EXPECT_NEAR(c[1].values[0], 12.0, 1e-9);
    EXPECT_EQ(c[4].values[0], 2.0); // the first range that holds 632 Hz
    EXPECT_EQ(c[6].values[0], 4.0);
    EXPECT_EQ(sent[7].ints(1)[0], step);
    for (int i : {9, 10}) {
        const std::vector<int32_t> reset = sent[i].ints(5); // id, group, element, undo id, first element
        EXPECT_EQ(reset[2], 3);
        EXPECT_EQ(reset[3], -1); // no step of their own
        EXPECT_EQ(reset[4], 1);
    }
    ASSERT_FALSE(history().empty());
    EXPECT_EQ(history().back().rfind("Control point add", 0), 0u) << history().back();
    EXPECT_EQ(layer(l).pointCount, 4);
    EXPECT_EQ(s->lastAddedPoint, ref(l, 3));
    EXPECT_NEAR(layer(l).uiParamSel->getValue(0, -1).v[0], 4.0, 1e-12);
}

TEST_F(SurfaceEdit, TemporaryPointsMakeNoStep) {
    openScripted();
    const int32_t l = bands();
    s->sweep.tempPointFilterMode = 4;
    ASSERT_EQ(errorText(s->addPoint(l, 50.0, 50.0, true, -1)), "");
    EXPECT_EQ(take({"submit-undo-data", "create-undo-data"}).size(), 0u);
    EXPECT_EQ(layer(l).uiParamFilterMode->getValue(3, -1).v[0], 4.0);
    EXPECT_EQ(layer(l).uiParamBw->getValue(3, -1).v[0], 0.5);
}

TEST_F(SurfaceEdit, AdditionIsRefusedAtTheMaximumAndBetweenTooFewPoints) {
    openScripted();
    const int32_t l = bands();
    setPlain("count", {7.0});
    s->selection.append(ref(l, 1));
    ASSERT_EQ(errorText(s->addPoint(l, 50.0, 50.0, false, -1)), "");
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(s->selection.isEmpty()); // the selection is cleared all the same
    EXPECT_EQ(s->lastAddedPoint, s->selectedPoint);
    EXPECT_EQ(errorText(s->addPoint(-1, 50.0, 50.0, false, -1)), "");
    EXPECT_EQ(errorText(s->addPoint(5, 50.0, 50.0, false, -1)), "");
    EXPECT_TRUE(take().empty());
}

TEST_F(SurfaceEdit, SimpleXyAdditionBetweenTheEnds) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    // Within 0.001 of an end, outside them: nothing.
    for (double x : {10.05, 5.0, 89.95, 95.0}) {
        ASSERT_EQ(errorText(s->addPoint(l, x, 50.0, false, -1)), "");
        EXPECT_TRUE(changes().empty()) << x;
    }
    ASSERT_EQ(errorText(s->addPoint(l, 50.0, 20.0, false, -1)), "");
    const auto c = changes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(c[0].truncate);
    ASSERT_EQ(c[0].values.size(), 6u);
    EXPECT_NEAR(c[0].values[2], 0.5, 1e-12);
    EXPECT_NEAR(c[0].values[3], 0.8, 1e-12);
    EXPECT_EQ(s->lastAddedPoint, ref(l, 2));
    EXPECT_EQ(layer(l).pointCount, 3);
    // A layer of one point has no place between its ends.
    setPlain("xy", {0.5, 0.5}, 0, true);
    ASSERT_EQ(layer(l).pointCount, 1);
    ASSERT_EQ(errorText(s->addPoint(l, 50.0, 50.0, false, -1)), "");
    EXPECT_TRUE(changes().empty());
}

// ---------------------------------------------------------------------------------------------------
// Removing points.

TEST_F(SurfaceEdit, RemovingABandMovesTheLastIntoItsPlace) {
    openScripted();
    const int32_t l = bands();
    setPlain("count", {4.0});
    ASSERT_EQ(errorText(s->removePoint(ref(l, 1), false, -1)), "");
    const auto c = changes();
    // x, y, bw, dyn, mode, prev: element 1 takes element 3; the count drops by one.
    ASSERT_EQ(c.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c[i].first, 1) << c[i].param;
        EXPECT_EQ(c[i].count, 1) << c[i].param;
    }
    EXPECT_EQ(c[0].param, "x");
    EXPECT_NEAR(c[0].values[0], 8000.0, 1e-6); // a, b, c, d -> a, d, c
    EXPECT_EQ(c[4].values[0], 1.0);             // mode of element 3
    EXPECT_EQ(c[6].param, "count");
    EXPECT_EQ(c[6].values[0], 3.0);
    EXPECT_EQ(history().back().rfind("Control point remove", 0), 0u) << history().back();
    EXPECT_EQ(layer(l).pointCount, 3);
    EXPECT_NEAR(layer(l).points[1].x, layer(l).uiParamX->getNormalisedValue(1, -1).v[0], 1e-12);
}

TEST_F(SurfaceEdit, RemovalRefusesMissingPointsAndForeignTemporaryOnes) {
    openScripted();
    const int32_t l = bands();
    for (int32_t p : {-1, 3, 99}) {
        ASSERT_EQ(errorText(s->removePoint(ref(l, p), false, -1)), "");
        EXPECT_TRUE(changes().empty()) << p;
    }
    setPlain("count", {0.0});
    ASSERT_EQ(errorText(s->removePoint(ref(l, 0), false, -1)), "");
    EXPECT_TRUE(changes().empty());
    // The sweep's point whose type changed meanwhile stays; with the guard off it goes, without a step.
    setPlain("count", {3.0});
    s->sweep.tempPointFilterMode = 2;
    ASSERT_EQ(errorText(s->removePoint(ref(l, 2), true, -1)), ""); // type 3
    EXPECT_TRUE(changes().empty());
    s->sweep.tempPointFilterMode = -1;
    ASSERT_EQ(errorText(s->removePoint(ref(l, 2), true, -1)), "");
    EXPECT_EQ(changes().size(), 7u);
    EXPECT_TRUE(take({"submit-undo-data"}).empty());
}

TEST_F(SurfaceEdit, SimpleXyRemovalKeepsTheOrderAndResetsEndPoints) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    s->sweep.tempPointLayer = 5;
    setPlain("xy", {0.1, 0.2, 0.3, 0.4, 0.6, 0.6, 0.9, 0.8}, 0, true);
    ASSERT_EQ(errorText(s->removePoint(ref(l, 1), false, -1)), "");
    auto c = changes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(c[0].truncate);
    EXPECT_EQ(c[0].values, (std::vector<double>{0.1, 0.2, 0.6, 0.6, 0.9, 0.8}));
    EXPECT_EQ(layer(l).pointCount, 3);
    // An end point is not removed: its level comes back from the common row (0.5 here).
    ASSERT_EQ(errorText(s->removePoint(ref(l, 2), false, -1)), "");
    c = changes();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].first, 2);
    EXPECT_EQ(c[0].count, 1);
    EXPECT_NEAR(c[0].values[1], 0.5, 1e-12);
    EXPECT_EQ(layer(l).pointCount, 3);
}

} // namespace

namespace {

TEST(SurfaceOrder, EqualXKeepTheirElementOrderAndProbingInterleaves) {
    // Keys 5000, 5000, 5001, 4999, 5000: the second 5000 takes 5001, so the next 5001 takes 5002.
    const double xs[] = {0.5, 0.5, 0.5001, 0.4999, 0.5};
    std::vector<qor::CUIParamValue> values(5);
    for (int i = 0; i < 5; ++i) {
        values[size_t(i)].v[0] = xs[i];
        values[size_t(i)].v[1] = i;
    }
    qor::CUIParamValue extra;
    extra.v[0] = 0.50015; // from about 5002 on every key up to 5003 is taken: it takes 5004
    qor::CArray<int32_t> order;
    qor::CArray<qor::CUIParamValue> out;
    qor::CControlSurfaceBase::orderSimpleXY(values.data(), 5, &extra, order, out);
    std::vector<int> got(order.begin(), order.end());
    EXPECT_EQ(got, (std::vector<int>{3, 0, 1, 2, 4, -1}));
    // Many points at one x keep their order, in time for any count a layer holds.
    std::vector<qor::CUIParamValue> flat(1024);
    for (size_t i = 0; i < flat.size(); ++i)
        flat[i].v[1] = double(i);
    qor::CControlSurfaceBase::orderSimpleXY(flat.data(), 1024, nullptr, order, out);
    for (int32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(order[i], i);
}

} // namespace

namespace {

// A description value "false" on a new object is not stored (the loader's rule for new objects), so
// a point's "is-fixed-y" of "false" leaves the layer's flag in force; "0" overrides it.
class SurfacePointFlags : public SurfaceEditTree {};

TEST_F(SurfacePointFlags, FalseOnAPointIsDroppedByTheLoaderAndZeroOverrides) {
    openScripted();
    load(surface, surfaceNode().child(layerEntry("l", {{"is-fixed-y", "true"}})
                                          .child(csPoint({{"is-fixed-y", "false"}}))
                                          .child(csPoint({{"is-fixed-y", "0"}}))
                                          .child(csPoint({}))));
    const int32_t l = surface->findLayerByName(CString("l"));
    ASSERT_GE(l, 0);
    ASSERT_EQ(layer(l).pointCount, 3);
    qor::CObject* first = surface->findObject(CString(".l"))->children[0];
    EXPECT_FALSE(first->attributes.contains(CString("is-fixed-y")));
    EXPECT_TRUE(layer(l).points[0].isFixedY);
    EXPECT_FALSE(layer(l).points[1].isFixedY);
    EXPECT_TRUE(layer(l).points[2].isFixedY);
}

} // namespace
