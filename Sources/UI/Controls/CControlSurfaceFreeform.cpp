// Switching a layer between band points and a freeform curve: resampling onto evenly spaced points
// along a Catmull-Rom spline, and thinning the freeform points out again.
#include <cmath>

#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CSplineTable.h"

namespace qor {

namespace {

constexpr double kSplineDensity = 0.5;

} // namespace

// Produces m points at evenly spaced x from 0 to 1, with y taken from the spline samples; for
// example, m = 5 gives x values 0, 0.25, 0.5, 0.75 and 1. Clamping m to 2..kMaxLayerPoints keeps
// the division by m - 1 away from zero.
void CControlSurfaceBase::resampleFreeform(const double* xs, const double* ys, int32_t count, int32_t m,
                                           CArray<CUIParamValue>& out) {
    if (m < 2) m = 2;
    if (m > kMaxLayerPoints) m = kMaxLayerPoints;
    // Points that are not finite take no part in the curve.
    CArray<double> x, y;
    for (int32_t i = 0; i < count; ++i)
        if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
            x.append(xs[i]);
            y.append(ys[i]);
        }
    CSplineTable table;
    table.build(m, kSplineDensity, false);
    CArray<double> samples;
    samples.setCount(m);
    table.resample(x.data(), y.data(), x.count(), samples.data(), m, 0.0);
    out.setCount(m);
    for (int32_t k = 0; k < m; ++k) {
        out[k] = CUIParamValue();
        out[k].v[0] = double(k) / double(m - 1);
        out[k].v[1] = clampUnit(samples[k]); // the spline overshoots between steep points
    }
}

// Removes the middle one of three consecutive points when it lies nearer than threshold to the
// line through its neighbours, then tests again from the same j, so runs of nearly straight points
// shrink to their ends. The first and last points always stay. Example: (0,0), (0.5,0.1) and (1,0)
// give a cross product of 0.1 over a chord of 1, so the distance is 0.1.
void CControlSurfaceBase::thinFreeform(CArray<CUIParamValue>& list, double threshold) {
    int32_t j = 0;
    while (j + 2 < list.count()) {
        const double x0 = list[j].v[0], y0 = list[j].v[1];
        const double x1 = list[j + 1].v[0], y1 = list[j + 1].v[1];
        const double x2 = list[j + 2].v[0], y2 = list[j + 2].v[1];
        const double chord = std::hypot(x2 - x0, y2 - y0);
        // When the first and third points coincide, the chord is zero, the test is skipped and the
        // middle point is kept.
        if (chord > 0.0) {
            const double distance = std::fabs((x2 - x0) * (y0 - y1) - (y2 - y0) * (x0 - x1)) / chord;
            if (threshold > distance) {
                list.removeAt(j + 1);
                continue;
            }
        }
        ++j;
    }
}

// Turning the mode on replaces the points with freeformPointCount resampled ones. Turning it off
// keeps the finite points, clamps them and thins them. Either way, the flag and the new point list
// go into a single undo step.
CError* CControlSurfaceBase::toggleFreeformDrawing(int32_t layer, bool on) {
    CControlSurfaceLayerData* r = layerAt(layer);
    if (!r || r->isFreeformDrawing == on) return nullptr;
    // Everything the switch needs is checked before anything changes.
    if (!r->uiParamXy || !r->uiParamFreeformDrawing) return nullptr;
    if (on && (r->freeformPointCount < 2 || r->freeformPointCount > kMaxLayerPoints)) return nullptr;
    int32_t n = 0, maxCount = 0;
    // The count is read before any change is made, so a failure here leaves the layer untouched.
    if (CError* error = getPointCount(layer, n, maxCount, -1)) return passError(error, fullName);
    n = clampPointCount(n, kMaxLayerPoints);

    r->isFreeformDrawing = on;
    queueRelayout();
    clearSelection(true);
    undoGroup.addUIParam(r->uiParamXy);
    undoGroup.addUIParam(r->uiParamFreeformDrawing);
    CUIParamValue flag;
    flag.v[0] = on ? 1.0 : 0.0;
    r->uiParamFreeformDrawing->setValue(0, flag, -1);

    CArray<CUIParamValue> points;
    if (on) {
        CArray<double> xs, ys;
        for (int32_t j = 0; j < n; ++j) {
            const CUIParamValue v = r->uiParamXy->getNormalisedValue(j, -1);
            xs.append(v.v[0]);
            ys.append(v.v[1]);
        }
        resampleFreeform(xs.data(), ys.data(), n, r->freeformPointCount, points);
    } else {
        for (int32_t j = 0; j < n; ++j) {
            CUIParamValue v = r->uiParamXy->getNormalisedValue(j, -1);
            if (!std::isfinite(v.v[0]) || !std::isfinite(v.v[1])) continue;
            v.v[0] = clampUnit(v.v[0]);
            v.v[1] = clampUnit(v.v[1]);
            points.append(v);
        }
        thinFreeform(points, r->freeformDistanceThreshold);
    }
    r->uiParamXy->setNormalisedValues(0, points.count(), points.data(), true, -1);
    undoGroup.commitNamed(CString("Freeform drawing mode toggle"));
    return nullptr;
}

} // namespace qor
