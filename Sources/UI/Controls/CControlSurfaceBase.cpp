/*
 * Implements the model operations of the curve editor: layer records whose points grow on demand
 * from a template, the lookup of a layer's bound UI parameters, point count, channel group and
 * activity, the mapping of one axis between graph fractions and parameter-normalised values
 * through the layer's min/max range, and the selection upkeep. Layers are addressed by index and
 * checked with layerAt, which gives null for any index out of range, including the -1 of a "none"
 * reference. A chosen point is written to the layers' selection parameters as a 1-based number.
 * Relayout and content-update requests go to the layout network of the view's area and are dropped
 * when there is no area or network.
 */
#include "UI/Controls/CControlSurfaceBase.h"

#include <cmath>

#include "Core/CError.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CViewArea.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Half away from zero, saturated to the int32 range (NaN: 0).

CUIParam* selParamOf(const CControlSurfaceBase& surface, int32_t layer) {
    CControlSurfaceLayerData* data = surface.layerAt(layer);
    return data ? data->uiParamSel : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Records.

CControlSurfacePoint& CControlSurfaceLayerData::getPoint(int32_t i) {
    // Grows only when i is past the end, and only the new records are filled from templatePoint;
    // e.g. with 2 records and i = 4, the count becomes 5 and records 2, 3 and 4 are copies of the
    // template.
    if (points.count() <= i) {
        const int32_t old = points.count();
        points.setCount(i + 1);
        for (int32_t k = old; k <= i; ++k)
            points[k] = templatePoint;
    }
    return points[i];
}

CUIParam* CControlSurfaceLayerData::boundParam(int32_t i) const {
    // Indices 0 to kBoundRoles - 1 are the per-point roles; count, selection, reset, freeform and
    // hide-points parameters are not among them, and any other index gives null.
    switch (i) {
    case 0: return uiParamXy;
    case 1: return uiParamX;
    case 2: return uiParamY;
    case 3: return uiParamBw;
    case 4: return uiParamDyn;
    case 5: return uiParamFilterMode;
    case 6: return uiParamPrevFilterMode;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------
// Object.

CControlSurfaceBase::CControlSurfaceBase() {
    // The sweep keeps a back pointer so its code can reach the surface.
    sweep.surface = this;
}

CControlSurfaceBase::~CControlSurfaceBase() = default;

// No-ops here; the drawing and interaction parts override both.
void CControlSurfaceBase::updateScrollerOffsets() {}

CError* CControlSurfaceBase::updatePointPositions() {
    return nullptr;
}

void CControlSurfaceBase::queueRelayout() {
    if (area && area->network) queueAreaRelayout(area->network, area);
}

void CControlSurfaceBase::queueContentUpdate() {
    if (area && area->network) queueAreaContentUpdate(area->network, area);
}

// ---------------------------------------------------------------------------------------------------
// Layers and points.

int32_t CControlSurfaceBase::addLayer(const CString& layerName) {
    // The index is read before the append, so it is the new layer's; e.g. with 3 layers it returns
    // 3. Names are not checked for duplicates.
    const int32_t index = layers.count();
    CControlSurfaceLayerData* data = layers.appendNew();
    data->name = layerName;
    return index;
}

int32_t CControlSurfaceBase::findLayerByName(const CString& text) const {
    // The first layer with that name wins; -1 when none has it.
    for (int32_t i = 0; i < layers.count(); ++i)
        if (layers[i]->name == text) return i;
    return -1;
}

CControlSurfaceLayerData* CControlSurfaceBase::layerAt(int32_t layer) const {
    if (layer < 0 || layer >= layers.count()) return nullptr;
    return layers[layer];
}

bool CControlSurfaceBase::isValidPoint(const CControlSurfaceSelectionEntry& p) const {
    const CControlSurfaceLayerData* data = layerAt(p.layer);
    // Checked against pointCount rather than the stored records, so getPointByEntry may grow the
    // record array through getPoint.
    return data && p.point >= 0 && p.point < data->pointCount;
}

CControlSurfacePoint* CControlSurfaceBase::getPointByEntry(const CControlSurfaceSelectionEntry& entry) {
    if (!isValidPoint(entry)) return nullptr;
    return &layers[entry.layer]->getPoint(entry.point);
}

void CControlSurfaceBase::refreshLayerActivity(int32_t layer) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return;
    // Active unless some bound parameter's refreshActivity returns false; the scan stops at the
    // first such parameter. A relayout is queued whether or not the state changed.
    data->isInactive = false;
    for (int32_t i = 0; i < CControlSurfaceLayerData::kBoundRoles; ++i) {
        // Re-read the role each time: a refresh may report back into this layer.
        CUIParam* p = data->boundParam(i);
        if (!p) continue;
        if (!p->refreshActivity()) {
            data->isInactive = true;
            break;
        }
    }
    queueRelayout();
}

void CControlSurfaceBase::deactivateLayer(int32_t layer) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return;
    data->isInactive = true;
    queueRelayout();
}

CError* CControlSurfaceBase::getPointCount(int32_t layer, int32_t& count, int32_t& maxCount, int32_t group) {
    CControlSurfaceLayerData* data = layerAt(layer);
    // An unknown layer reports 0 and 0 without an error.
    if (!data) {
        count = 0;
        maxCount = 0;
        return nullptr;
    }
    // A count parameter wins: its value for the group and its maximum, both rounded to whole
    // numbers.
    if (data->uiParamCount) {
        count = roundToInt32(data->uiParamCount->getValue(0, group).v[0]);
        maxCount = roundToInt32(data->uiParamCount->getMaxValue(0));
        return nullptr;
    }
    if (!isSimpleXyParamMode)
        return raiseError(
            fullName, "@qorstr_CControlSurfaceBase_getPointCount_NoUIParamCount UIParamCount not defined.");
    // Simple-xy mode without a count parameter takes the element count of the first of the xy, x
    // and y parameters, with the fixed maximum kSimpleXyMaxPoints.
    CUIParam* p = data->uiParamXy ? data->uiParamXy : data->uiParamX ? data->uiParamX : data->uiParamY;
    if (!p) {
        count = 0;
        maxCount = 0;
        return nullptr;
    }
    count = p->getElementCount(group);
    maxCount = kSimpleXyMaxPoints;
    return nullptr;
}

int32_t CControlSurfaceBase::getLayerGroup(int32_t layer) const {
    const CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return -1;
    // The x parameter's group is preferred, then y, then the combined xy; -1 when the layer has
    // none.
    if (data->uiParamX) return data->uiParamX->groupIndex;
    if (data->uiParamY) return data->uiParamY->groupIndex;
    if (data->uiParamXy) return data->uiParamXy->groupIndex;
    return -1;
}

bool CControlSurfaceBase::isPointSelected(CUIParam* uiParam, int32_t element) const {
    // An empty selection counts every element as selected.
    if (selection.isEmpty()) return true;
    for (int32_t l = 0; l < layers.count(); ++l) {
        const CControlSurfaceLayerData* data = layers[l];
        // Only layers whose xy or y parameter is uiParam are matched; the element is compared with
        // the point index.
        if (data->uiParamXy != uiParam && data->uiParamY != uiParam) continue;
        const CControlSurfaceSelectionEntry wanted{l, element};
        for (const CControlSurfaceSelectionEntry& e : selection)
            if (e == wanted) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Coordinates.

double CControlSurfaceBase::mapAxisValue(int32_t layer, int32_t axis, double value, bool toParameter) {
    // Maps through two ranges: the parameter's display values at normalised 0 and 1 (pmin, pmax)
    // and the min/max range (mmin, mmax). Example, linear, power 1, mmin 0, mmax 10, pmin -10,
    // pmax 10: graph 0.5 to parameter gives display 5, then (5 + 10) / 20 = 0.75; 0.75 back gives
    // q = 5 and r = 0.5.
    if (isSimpleXyParamMode && isSimpleXyIgnoreMinmax) return value;
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return value;
    CUIParam* p = data->uiParamXy;
    if (!p) p = axis == 1 ? data->uiParamY : data->uiParamX;
    // A combined xy parameter holds y in its second component; separate x and y parameters use
    // component 0.
    const int32_t k = (axis == 1 && p && p == data->uiParamXy) ? 1 : 0;
    CMinMax* m = axis == 1 ? data->minMaxY.resolve() : data->minMaxX.resolve();
    if (!m || !p) return value;

    const double pmin = p->normalisedToDisplayValue(0.0, k);
    const double pmax = p->normalisedToDisplayValue(1.0, k);
    const bool isLog = m->isLog;
    const double mmin = m->minValue;
    const double mmax = m->maxValue;
    const double s = m->effectivePower(); // a power that is not a finite number above 0 counts as 1
    // A range that cannot map (zero span, a logarithmic limit at or below 0, no finite result) leaves
    // the value as it is, as for a missing range.
    if (!(pmax != pmin) || !(mmax != mmin)) return value;
    if (isLog && (!(pmin > 0.0) || !(pmax > 0.0) || !(mmin > 0.0) || !(mmax > 0.0))) return value;

    double result = 0.0;
    if (toParameter) {
        double v = value;
        // With a power s the graph fraction is raised to 1 / s first; e.g. s = 2 turns 0.25 into
        // 0.5, and the reverse direction squares 0.5 back to 0.25.
        if (std::fabs(s - 1.0) > kEpsilon) v = std::pow(v, 1.0 / s);
        if (!isLog)
            result = (mmin + (mmax - mmin) * v - pmin) / (pmax - pmin);
        else
            result = (std::log(mmin) + v * std::log(mmax / mmin) - std::log(pmin)) / std::log(pmax / pmin);
    } else {
        const double q = isLog ? std::exp(value * std::log(pmax / pmin) + std::log(pmin)) : pmin + (pmax - pmin) * value;
        const double r = isLog ? (std::log(q) - std::log(mmin)) / std::log(mmax / mmin) : (q - mmin) / (mmax - mmin);
        if (std::fabs(s - 1.0) <= kEpsilon)
            result = r;
        else
            result = r >= 0.0 ? std::pow(r, s) : 0.0;
    }
    // A non-finite result falls back to the input value.
    return std::isfinite(result) ? result : value;
}

// ---------------------------------------------------------------------------------------------------
// Selection.

void CControlSurfaceBase::publishSelectedPoint(const CControlSurfaceSelectionEntry& p) {
    CUIParam* a = selParamOf(*this, currentPoint.layer);
    CUIParam* b = selParamOf(*this, p.layer);
    // The old layer's selection parameter is cleared to 0 only when it has a bridge other than the
    // new one's; when both share a bridge, the write below replaces the old number.
    if (a && a->getBridge() && a->getBridge() != (b ? b->getBridge() : nullptr)) a->setValue(0, firstComponent(0.0), -1);
    // Published 1-based, so point 2 is written as 3.
    if (b) b->setValue(0, firstComponent(double(p.point) + 1.0), -1);
}

void CControlSurfaceBase::selectPoint(const CControlSurfaceSelectionEntry& p, bool clicked) {
    // Invalid points, and points of inactive or hidden layers, are ignored. Entries are never
    // duplicated, and selection only grows here, while clicked adds the point to clickedPoints and
    // not clicked removes it.
    if (!isValidPoint(p)) return;
    const CControlSurfaceLayerData* data = layers[p.layer];
    if (data->isInactive || data->isPointsHidden) return;
    bool present = false;
    for (const CControlSurfaceSelectionEntry& e : selection)
        if (e == p) present = true;
    if (!present) selection.append(p);
    int32_t clickedAt = -1;
    for (int32_t i = 0; i < clickedPoints.count() && clickedAt < 0; ++i)
        if (clickedPoints[i] == p) clickedAt = i;
    if (!clicked && clickedAt >= 0) clickedPoints.removeAt(clickedAt);
    if (clicked && clickedAt < 0) clickedPoints.append(p);
}

void CControlSurfaceBase::clearSelection(bool updateParams) {
    selection.setCount(0);
    clickedPoints.setCount(0);
    // selectedPoint itself is not reset here; it is only published again.
    if (updateParams) publishSelectedPoint(selectedPoint);
    isDirty = true;
    invalidate();
}

} // namespace qor
