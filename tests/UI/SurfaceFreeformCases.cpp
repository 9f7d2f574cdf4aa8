// Freeform drawing: the spline table, resampling onto evenly spaced points, thinning, and the switch
// with its one undo step, its refusals and its clamped, finite output.
#include "SurfaceSupport.h"

#include <cmath>

#include "UI/Controls/CSplineTable.h"

using namespace surftest;
using qor::CControlSurfaceBase;
using qor::CSplineTable;

namespace {

// Copies the four weights of table row r into a vector so a whole row can be compared with
// EXPECT_EQ; t.row(r) is read as four consecutive doubles.
std::vector<double> row(const CSplineTable& t, int r) {
    return std::vector<double>(t.row(r), t.row(r) + 4);
}

// The Catmull-Rom curve through the points, evaluated densely, then read at x by linear interpolation.
double denseCurveAt(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
    const int n = int(xs.size());
    // Indices past either end are clamped, so the first and last segments reuse their end point as
    // the missing neighbour. With fewer than two points no segment is built and the function
    // returns NAN.
    auto at = [n](int i) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    std::vector<std::pair<double, double>> curve;
    for (int i = 0; i + 1 < n; ++i)
        for (int k = 0; k <= 2000; ++k) {
            const double t = k / 2000.0, t2 = t * t, t3 = t2 * t;
            // At t = 0 the weights are {0, 1, 0, 0} and at t = 1 they are {0, 0, 1, 0}, so the
            // curve passes through every point. At t = 0.5 they are {-0.0625, 0.5625, 0.5625,
            // -0.0625}, the row TableRows expects from the table.
            const double w[4] = {-t3 / 2 + t2 - t / 2, 1.5 * t3 - 2.5 * t2 + 1, -1.5 * t3 + 2 * t2 + t / 2, t3 / 2 - t2 / 2};
            const int idx[4] = {at(i - 1), i, at(i + 1), at(i + 2)};
            double cx = 0, cy = 0;
            for (int j = 0; j < 4; ++j) {
                cx += w[j] * xs[idx[j]];
                cy += w[j] * ys[idx[j]];
            }
            curve.emplace_back(cx, cy);
        }
    // Interpolates within the first pair of samples that brackets x with strictly rising x. Pairs
    // whose x does not rise, such as the repeated joins between segments, are skipped, and an x
    // outside the curve's span yields NAN.
    for (size_t j = 0; j + 1 < curve.size(); ++j)
        if (curve[j].first <= x && x <= curve[j + 1].first && curve[j + 1].first > curve[j].first)
            return curve[j].second + (curve[j + 1].second - curve[j].second) * (x - curve[j].first) /
                                         (curve[j + 1].first - curve[j].first);
    return NAN;
}

// Row r holds the weights at t = (r + 1) / stepCount, so the last row, {0, 0, 1, 0}, lands exactly
// on the next point. With the third argument true the rows blend only the middle two points: row 0
// of four steps is t = 0.25, giving {0, 0.75, 0.25, 0}.
TEST(SurfaceSpline, TableRows) {
    CSplineTable t;
    t.build(4, 0.5, true);
    EXPECT_EQ(t.stepCount, 4);
    EXPECT_EQ(row(t, 0), (std::vector<double>{0, 0.75, 0.25, 0}));
    EXPECT_EQ(row(t, 1), (std::vector<double>{0, 0.5, 0.5, 0}));
    EXPECT_EQ(row(t, 2), (std::vector<double>{0, 0.25, 0.75, 0}));
    EXPECT_EQ(row(t, 3), (std::vector<double>{0, 0, 1, 0}));
    t.build(2, 0.5, false);
    EXPECT_EQ(row(t, 0), (std::vector<double>{-0.0625, 0.5625, 0.5625, -0.0625}));
    EXPECT_EQ(row(t, 1), (std::vector<double>{0, 0, 1, 0}));
}

// With no points every sample still gets an evenly spaced x, k / 59 from 0 to 1, and a level of 0.
// With one point every sample takes that point's level, 0.7, whatever its x.
TEST(SurfaceSpline, ResamplingNoneOneAndSevenPoints) {
    qor::CArray<qor::CUIParamValue> out;
    const double one[] = {0.4}, level[] = {0.7};
    CControlSurfaceBase::resampleFreeform(one, level, 0, 60, out);
    ASSERT_EQ(out.count(), 60);
    for (int k = 0; k < 60; ++k) {
        EXPECT_NEAR(out[k].v[0], k / 59.0, 1e-15);
        EXPECT_EQ(out[k].v[1], 0.0);
    }
    CControlSurfaceBase::resampleFreeform(one, level, 1, 60, out);
    for (int k = 0; k < 60; ++k)
        EXPECT_EQ(out[k].v[1], 0.7);

    const std::vector<double> xs{0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9};
    const std::vector<double> ys{0.5, 0.6, 0.8, 0.5, 0.3, 0.45, 0.5};
    CControlSurfaceBase::resampleFreeform(xs.data(), ys.data(), 7, 60, out);
    ASSERT_EQ(out.count(), 60);
    for (int k = 0; k < 60; ++k) {
        const double x = k / 59.0;
        // Samples within one slot (1/59) of the first or last point fall in neither branch and are
        // left unchecked.
        if (x < 0.1 - 1.0 / 59 || x > 0.9 + 1.0 / 59) {
            EXPECT_EQ(out[k].v[1], 0.0) << k; // left of the first and right of the last point
        } else if (x > 0.1 + 1.0 / 59 && x < 0.9 - 1.0 / 59) {
            EXPECT_NEAR(out[k].v[1], denseCurveAt(xs, ys, x), 0.03) << k; // slots are whole samples
        }
    }
}

// The NaN x at index 3 and the infinite y at index 5 must not reach the output, and every sample
// must stay within 0 to 1 on both axes.
TEST(SurfaceSpline, ResamplingClampsOvershootAndSkipsNonFinitePoints) {
    const double xs[] = {0.0, 0.3, 0.31, NAN, 0.6, 1.0};
    const double ys[] = {0.0, 1.0, 0.0, 0.5, 1.0, INFINITY};
    qor::CArray<qor::CUIParamValue> out;
    CControlSurfaceBase::resampleFreeform(xs, ys, 6, 100, out);
    ASSERT_EQ(out.count(), 100);
    for (const qor::CUIParamValue& v : out) {
        EXPECT_TRUE(v.v[1] >= 0.0 && v.v[1] <= 1.0) << v.v[1];
        EXPECT_TRUE(v.v[0] >= 0.0 && v.v[0] <= 1.0);
    }
    // The spline itself overshoots between two points at the top.
    const double hx[] = {0.0, 0.4, 0.6, 1.0}, hy[] = {0.0, 1.0, 1.0, 0.0};
    CSplineTable t;
    t.build(100, 0.5, false);
    double raw[100];
    // The table's raw output is not clamped. With a plateau at level 1 between x = 0.4 and 0.6 it
    // rises above 1.1, while resampleFreeform on the same points tops out at exactly 1.0.
    t.resample(hx, hy, 4, raw, 100, 0.0);
    double highest = 0;
    for (double r : raw)
        highest = std::max(highest, r);
    EXPECT_GT(highest, 1.1);
    CControlSurfaceBase::resampleFreeform(hx, hy, 4, 100, out);
    highest = 0;
    for (const qor::CUIParamValue& v : out)
        highest = std::max(highest, v.v[1]);
    EXPECT_EQ(highest, 1.0);
}

TEST(SurfaceSpline, ThinningKeepsPointsAtOrBeyondTheThreshold) {
    auto thin = [](std::vector<std::pair<double, double>> points, double threshold) {
        qor::CArray<qor::CUIParamValue> list;
        for (const auto& [x, y] : points) {
            qor::CUIParamValue v;
            v.v[0] = x;
            v.v[1] = y;
            list.append(v);
        }
        CControlSurfaceBase::thinFreeform(list, threshold);
        std::vector<std::pair<double, double>> out;
        for (const qor::CUIParamValue& v : list)
            out.emplace_back(v.v[0], v.v[1]);
        return out;
    };
    using P = std::vector<std::pair<double, double>>;
    EXPECT_EQ(thin({{0, 0}, {0.5, 0.5}, {1, 1}}, 0.05), (P{{0, 0}, {1, 1}}));
    // The middle point lies 0.04 off the chord from (0, 0.5) to (1, 0.5), under the 0.05
    // threshold, so it goes; at 0.06 off, in the next case, it stays.
    EXPECT_EQ(thin({{0, 0.5}, {0.5, 0.54}, {1, 0.5}}, 0.05), (P{{0, 0.5}, {1, 0.5}}));
    EXPECT_EQ(thin({{0, 0.5}, {0.5, 0.56}, {1, 0.5}}, 0.05), (P{{0, 0.5}, {0.5, 0.56}, {1, 0.5}}));
    // Coinciding neighbours: the middle point stays.
    EXPECT_EQ(thin({{0.2, 0.2}, {0.5, 0.5}, {0.2, 0.2}}, 0.05).size(), 3u);
    // Removal tests again at the same place.
    EXPECT_EQ(thin({{0, 0}, {0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}}, 0.05), (P{{0, 0}, {1, 1}}));
}

class SurfaceFreeform : public SurfaceEditTree {};

// Toggling on writes two changes under one undo id: "ff" set to 1, then a truncating "xy" write of
// 60 resampled points. It also clears the selection, adds exactly one history step named after the
// toggle, and leaves the layer with 60 points.
TEST_F(SurfaceFreeform, ToggleOnResamplesOffThinsEachOneStep) {
    openScripted({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve();
    s->selection.append(ref(l, 0));
    const size_t steps = history().size();
    ASSERT_EQ(errorText(s->toggleFreeformDrawing(l, true)), "");
    auto c = changes();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].param, "ff");
    EXPECT_EQ(c[0].values[0], 1.0);
    EXPECT_EQ(c[1].param, "xy");
    EXPECT_TRUE(c[1].truncate);
    EXPECT_EQ(c[1].count, 60);
    EXPECT_EQ(c[0].undo, c[1].undo);
    EXPECT_TRUE(s->selection.isEmpty());
    EXPECT_TRUE(layer(l).isFreeformDrawing);
    ASSERT_EQ(history().size(), steps + 1);
    EXPECT_EQ(history().back().rfind("Freeform drawing mode toggle", 0), 0u) << history().back();
    EXPECT_EQ(layer(l).pointCount, 60);
    // The same state again: nothing, no step.
    ASSERT_EQ(errorText(s->toggleFreeformDrawing(l, true)), "");
    EXPECT_TRUE(take().empty());
    // Off: the flat line between the two points thins to its ends.
    ASSERT_EQ(errorText(s->toggleFreeformDrawing(l, false)), "");
    c = changes();
    ASSERT_EQ(c.size(), 2u);
    // The resampled line is 0 outside the two points and 0.5 between them: a few corners are left.
    ASSERT_EQ(c[1].values.size(), 8u);
    // The values are read as interleaved x, y pairs, so eight values are four points, running from
    // (0, 0) to (1, 0).
    EXPECT_EQ(c[1].values[0], 0.0);
    EXPECT_EQ(c[1].values[1], 0.0);
    EXPECT_EQ(c[1].values[6], 1.0);
    EXPECT_EQ(c[1].values[7], 0.0);
    EXPECT_FALSE(layer(l).isFreeformDrawing);
    EXPECT_EQ(history().size(), steps + 2);
}

// Every refusal below leaves the layer flag, the selection and the parameters as they were. Only
// the missing count parameter outside simple-xy mode is reported as an error.
TEST_F(SurfaceFreeform, ARefusedToggleChangesNothing) {
    openScripted();
    const int32_t c = curve();
    const int32_t b = bands();
    // A band layer outside simple-xy mode has no readable count: an error, before anything changed.
    layer(b).uiParamXy = layer(c).uiParamXy;
    layer(b).uiParamFreeformDrawing = layer(c).uiParamFreeformDrawing;
    layer(b).uiParamCount = nullptr;
    s->selection.append(ref(b, 0));
    const std::string error = errorText(s->toggleFreeformDrawing(b, true));
    EXPECT_NE(error.find("UIParamCount not defined."), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CControlSurfaceBase"), std::string::npos) << error;
    EXPECT_FALSE(layer(b).isFreeformDrawing);
    EXPECT_EQ(s->selection.count(), 1);
    // Without the freeform parameter, or with a point count the resampler cannot serve: nothing.
    s->isSimpleXyParamMode = true;
    layer(b).uiParamFreeformDrawing = nullptr;
    EXPECT_EQ(errorText(s->toggleFreeformDrawing(b, true)), "");
    layer(b).uiParamFreeformDrawing = layer(c).uiParamFreeformDrawing;
    // Point counts of 1, 0, -5 and 1025 are each refused without an error.
    for (int32_t m : {1, 0, -5, 1025}) {
        layer(b).freeformPointCount = m;
        EXPECT_EQ(errorText(s->toggleFreeformDrawing(b, true)), "") << m;
    }
    EXPECT_FALSE(layer(b).isFreeformDrawing);
    EXPECT_EQ(s->selection.count(), 1);
    EXPECT_TRUE(take().empty());
}

} // namespace
