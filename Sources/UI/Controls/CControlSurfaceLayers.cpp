// The layer records' setters and the layers' updates from their UI parameters: loading changed
// elements into the points, the point count, the drawing order and the current point.
#include <cmath>
#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor {

namespace {



} // namespace

// ---------------------------------------------------------------------------------------------------
// Setters.

void CControlSurfaceBase::setLayerPoints(int32_t layer, const CControlSurfacePointArray& newPoints) {
    // Old positions survive for indexes both arrays share, on each axis the new point does not
    // fix: old (0.3,0.7) and a new point fixed in x at 0.5 give (0.5,0.7).
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return;
    // A copy taken before the overwrite, read by the loop below.
    const CControlSurfacePointArray old = data->points;
    data->points = newPoints;
    for (int32_t i = 0; i < old.count() && i < newPoints.count(); ++i) {
        CControlSurfacePoint& p = data->points[i];
        if (!p.isFixedX) p.x = old[i].x;
        if (!p.isFixedY) p.y = old[i].y;
    }
    hoveredPoints.setCount(0);
    hoverPoint = CControlSurfaceSelectionEntry{};
    isDirty = true;
    invalidate();
    // The current point is selected again only when it is still valid after the change.
    if (isValidPoint(currentPoint)) selectPoint(currentPoint, false);
    // reloadLayer then loads the layer's UI parameters into the new points.
    reloadLayer(layer);
}

void CControlSurfaceBase::setLayerColorSwatch(int32_t layer, CColorSwatch* swatch) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return;
    if (!swatch) {
        // No swatch: nothing may be read through a reference to a missing object.
        if (data->colorSwatch.resolve() || !data->colorSwatch.targetFullName.isEmpty()) {
            data->colorSwatch.reset();
            queueRelayout();
        }
        return;
    }
    // The same swatch changes nothing.
    if (data->colorSwatch.resolve() == swatch) return;
    data->colorSwatch.bind(this, swatch->fullName, CString(), nullptr, CString());
    data->colorSwatch.isRequired = true;
    queueRelayout();
}

void CControlSurfaceBase::setFreeformDistanceThreshold(int32_t layer, double threshold) {
    if (CControlSurfaceLayerData* data = layerAt(layer)) data->freeformDistanceThreshold = threshold;
}

void CControlSurfaceBase::setFreeformPointCount(int32_t layer, int32_t count) {
    if (CControlSurfaceLayerData* data = layerAt(layer)) data->freeformPointCount = count;
}

void CControlSurfaceBase::setLayerDragSegments(int32_t layer, bool value) {
    CControlSurfaceLayerData* data = layerAt(layer);
    // Each of these setters acts only on a change of value.
    if (!data || data->isDragSegments == value) return;
    data->isDragSegments = value;
    queueRelayout();
}

void CControlSurfaceBase::setLayerEditable(int32_t layer, bool value) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data || data->isEditable == value) return;
    data->isEditable = value;
    queueRelayout();
}

void CControlSurfaceBase::setLayerSorted(int32_t layer, bool value) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data || data->isSorted == value) return;
    data->isSorted = value;
    // Turning sorting off leaves pointOrder as it was until the next sortLayerPoints.
    if (value) sortLayerPoints(layer);
}

void CControlSurfaceBase::setLayerVertical(int32_t layer, bool value) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data || data->isVertical == value) return;
    data->isVertical = value;
    // The sort key axis follows the orientation, so a sorted layer is sorted again.
    if (data->isSorted) sortLayerPoints(layer);
}

void CControlSurfaceBase::setLayerVisible(int32_t layer, bool value) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data || data->isVisible == value) return;
    data->isVisible = value;
    queueRelayout();
}

// ---------------------------------------------------------------------------------------------------
// Hooks.

// ---------------------------------------------------------------------------------------------------
// Updates.

CError* CControlSurfaceBase::onBandModeChanged(int32_t layer, CUIParam* p, int32_t first, int32_t count) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data || !p) return nullptr;
    // The dyn parameter changes nothing here; the freeform and hide flags are on when the first
    // value exceeds 0.5.
    if (p == data->uiParamDyn) return nullptr;
    if (p == data->uiParamFreeformDrawing) {
        data->isFreeformDrawing = p->getValue(0, -1).v[0] > 0.5;
        queueRelayout();
        return nullptr;
    }
    if (p == data->uiParamHidePoints) {
        data->isPointsHidden = p->getValue(0, -1).v[0] > 0.5;
        // Hidden points cannot stay selected.
        if (data->isPointsHidden) clearSelection(true);
        queueRelayout();
        return nullptr;
    }
    // For the current editable layer the selection key is remembered, as "Group=2,Bridge=eq" for
    // group 2 on a bridge named "eq".
    if (data->isEditable && layer == currentLayer) {
        CUIParam* keyParam = isSimpleXyParamMode ? data->uiParamXy : data->uiParamX;
        if (keyParam && keyParam->getBridge()) {
            CString key("Group=");
            key.append(CString::fromInt(keyParam->groupIndex));
            key.append(CString(",Bridge="));
            key.append(keyParam->getBridge()->getAttrString(CString("name")));
            pendingSelectionKey = key;
        }
    }
    if (p == data->uiParamCount) {
        int32_t n = 0, maxCount = 0;
        if (CError* error = getPointCount(layer, n, maxCount, -1)) return passError(error, fullName);
        if (CError* error = setPointCount(layer, clampPointCount(n, maxCount)))
            return passError(error, fullName);
        return nullptr;
    }
    // In simple-xy mode any other parameter also recounts the points before its elements load.
    if (isSimpleXyParamMode) {
        int32_t n = 0, maxCount = 0;
        if (CError* error = getPointCount(layer, n, maxCount, -1)) return passError(error, fullName);
        if (CError* error = setPointCount(layer, clampPointCount(n, maxCount)))
            return passError(error, fullName);
    }
    if (p == data->uiParamSel) {
        // A point number counted from 1; the lowest number has no point before it.
        const int32_t n = roundToInt32(p->getValue(0, -1).v[0]);
        if (n != 0) {
            pendingSelectedPoint = CControlSurfaceSelectionEntry{layer, n > INT32_MIN ? n - 1 : INT32_MIN};
            return nullptr;
        }
        if (CError* error = setCurrentPoint(CControlSurfaceSelectionEntry{layer, -1}))
            return passError(error, fullName);
        return nullptr;
    }
    // The elements to load, never beyond the points a layer may hold.
    int32_t last = -1;
    // count 0 loads all elements up to the larger of the parameter's elements and pointCount; with
    // pointCount 8, first 3 and count 2 load 3..4, while first 7 and count 4 run past and load
    // 0..7. The int64 sum cannot overflow.
    if (count <= 0) {
        first = 0;
        const int32_t elements = p->getElementCount(-1);
        last = (elements > data->pointCount ? elements : data->pointCount) - 1;
    } else if (first < 0 || int64_t(first) + count > data->pointCount) {
        first = 0;
        last = data->pointCount - 1;
    } else {
        last = first + count - 1;
    }
    if (last > kMaxLayerPoints - 1) last = kMaxLayerPoints - 1;

    if (p == data->uiParamFilterMode) {
        if (CError* error = updateCurrentGraphPoint(false)) return passError(error, fullName);
        // The graph point is updated once, then one "band-mode-changed" notification per element
        // carries its "index".
        for (int32_t e = first; e <= last; ++e) {
            CAttrMap params;
            params.findOrInsertText("index").setInt(e);
            if (CError* error = notify(CString("band-mode-changed"), &params, false))
                return passError(error, fullName);
        }
    }
    // Nothing to load into a simple-xy layer without points: its points come from the xy parameter's
    // first default row that holds a pair.
    if (isSimpleXyParamMode && first == 0 && last == -1 && data->uiParamXy && data->uiParamXy->getBridge())
        return loadDefaultXyRow(layer);
    for (int32_t e = first; e <= last; ++e) {
        // Cleared for each element; loadDefaultXyRow sets it.
        isWholeXyUpdate = false;
        if (p == data->uiParamXy) {
            const CUIParamValue v = p->getNormalisedValue(e, -1);
            CControlSurfacePoint& point = data->getPoint(e);
            // Normalised xy values are mapped onto axes 0 and 1; bandwidth is stored unmapped.
            point.x = mapAxisValue(layer, 0, v.v[0], false);
            point.y = mapAxisValue(layer, 1, v.v[1], false);
        } else if (p == data->uiParamX) {
            data->getPoint(e).x = mapAxisValue(layer, 0, p->getNormalisedValue(e, -1).v[0], false);
        } else if (p == data->uiParamY) {
            data->getPoint(e).y = mapAxisValue(layer, 1, p->getNormalisedValue(e, -1).v[0], false);
        } else if (p == data->uiParamBw) {
            data->getPoint(e).bw = p->getNormalisedValue(e, -1).v[0];
        }
    }
    // After loading: read-outs, slider redraws, sorting, then a content update and the scroller
    // offsets.
    if (CError* error = updateCursorReadouts()) return passError(error, fullName);
    refreshSliders();
    sortLayerPoints(layer);
    // New values move points: their new screen places at the next layout pass, and a redraw of what moved.
    queueContentUpdate();
    updateScrollerOffsets();
    return nullptr;
}

CError* CControlSurfaceBase::loadDefaultXyRow(int32_t layer) {
    CControlSurfaceLayerData* data = layerAt(layer);
    // No null tests here: the caller checked the xy parameter and its bridge.
    CParamBridge* bridge = data->uiParamXy->getBridge();
    isWholeXyUpdate = true;
    const CAudioParamDefaultRow* row = nullptr;
    for (const CAudioParamDefaultRow* candidate : bridge->info.defaultRows)
        if (candidate->count() >= 2) {
            row = candidate;
            break;
        }
    if (!row) return nullptr;
    // Values pair as x,y: a row of 7 gives 3 points and its last value goes unused, within
    // kSimpleXyMaxPoints.
    const int32_t n = clampPointCount(row->count() / 2, kSimpleXyMaxPoints);
    data->pointCount = n;
    for (int32_t i = 0; i < n; ++i) {
        CControlSurfacePoint& point = data->getPoint(i);
        // Plain values are normalised per axis and clamped to the unit range.
        point.x = clampUnit(bridge->plainToNormalised((*row)[2 * i], 0));
        point.y = clampUnit(bridge->plainToNormalised((*row)[2 * i + 1], 1));
    }
    sortLayerPoints(layer);
    queueRelayout();
    return nullptr;
}

void CControlSurfaceBase::reloadLayer(int32_t layer) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return;
    // Sorted first, then each role's parameter is loaded whole (count 0).
    sortLayerPoints(layer);
    CUIParam* const roles[] = {data->uiParamCount,  data->uiParamXy,         data->uiParamX,
                               data->uiParamY,      data->uiParamBw,         data->uiParamDyn,
                               data->uiParamFilterMode, data->uiParamPrevFilterMode};
    for (CUIParam* p : roles)
        if (p) logError(onBandModeChanged(layer, p, 0, 0));
    queueRelayout();
}

CError* CControlSurfaceBase::setPointCount(int32_t layer, int32_t count) {
    CControlSurfaceLayerData* data = layerAt(layer);
    // Clamped before the comparison, so an over-large request equal to the current clamped count
    // changes nothing.
    count = clampPointCount(count, kMaxLayerPoints);
    if (!data || count == data->pointCount) return nullptr;
    const int32_t old = data->pointCount;
    data->pointCount = count;
    // Growing loads only the new elements old..count-1 of each position parameter; shrinking just
    // lowers pointCount.
    if (count > old) {
        for (CUIParam* p : {data->uiParamXy, data->uiParamX, data->uiParamY, data->uiParamBw, data->uiParamDyn}) {
            if (!p) continue;
            if (CError* error = onBandModeChanged(layer, p, old, count - old))
                return passError(error, fullName);
        }
    }
    sortLayerPoints(layer);
    queueRelayout();
    return nullptr;
}

void CControlSurfaceBase::sortLayerPoints(int32_t layer) {
    CControlSurfaceLayerData* data = layerAt(layer);
    if (!data) return;
    // Unsorted layers get index order; sorted ones are keyed by y when vertical, else by x.
    data->pointOrder.setCount(0);
    if (!data->isSorted) {
        for (int32_t i = 0; i < data->pointCount; ++i)
            data->pointOrder.append(i);
        return;
    }
    CMap<double, CArray<int32_t>> byKey;
    for (int32_t i = 0; i < data->pointCount; ++i) {
        const CControlSurfacePoint& point = data->getPoint(i);
        const double key = data->isVertical ? point.y : point.x;
        // key == key is false only for NaN, which is filed under 0; points sharing a key keep
        // index order within it.
        byKey[key == key ? key : 0.0].append(i); // NaN would break the ordering

    }
    // Read back in the map's iteration order.
    for (auto& node : byKey)
        for (int32_t i : node.value)
            data->pointOrder.append(i);
}

CError* CControlSurfaceBase::setCurrentPoint(const CControlSurfaceSelectionEntry& p) {
    const CControlSurfaceSelectionEntry old = currentPoint;
    if (isValidPoint(p)) {
        currentPoint = p;
        // The point index goes to "curpos-band-sel"; an invalid point writes -1 and clears the
        // current point.
        if (CError* error = setAttrInt(CString("curpos-band-sel"), p.point, true))
            return passError(error, fullName);
        selectPoint(p, false);
    } else {
        if (CError* error = setAttrInt(CString("curpos-band-sel"), -1, true))
            return passError(error, fullName);
        currentPoint = CControlSurfaceSelectionEntry{};
    }
    // A relayout is queued only when the current point actually changed.
    if (currentPoint != old) queueRelayout();
    return nullptr;
}

} // namespace qor
