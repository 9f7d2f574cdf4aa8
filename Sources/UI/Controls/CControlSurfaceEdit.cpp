// Writing edited points back to the layers' UI parameters in runs, the x order of simple-xy layers,
// adding and removing points.
#include <cmath>

#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// A point's x and y with its index before sorting, or -1 for an added point.
struct CKeyedXY {
    int32_t index = -1;
    double x = 0.0;
    double y = 0.0;
};

// The key of an x: x * 10000 rounded half away from zero, probed upward while taken.
void insertByX(CMap<int64_t, CKeyedXY>& map, CMap<int64_t, int64_t>& taken, const CKeyedXY& entry) {
    // Example: two points at x 0.5 both round to 5000. The second one inserted gets 5001, so
    // neither is lost and insertion order settles ties.
    map[CControlSurfaceBase::takeFreeKey(taken, roundToInt32(entry.x * 10000.0))] = entry;
}

} // namespace

// Example: a count of 40 with maximum 32 gives 32; a negative count gives 0.
int32_t CControlSurfaceBase::clampPointCount(int32_t count, int32_t maximum) {
    if (count > maximum) count = maximum;
    if (count > kMaxLayerPoints) count = kMaxLayerPoints;
    return count < 0 ? 0 : count;
}

// Example: with 5000 mapped to 5001 and 5001 to 5002, asking for 5000 walks to 5002. It then
// points 5000 and 5001 straight at 5002, marks 5002 taken with 5003 next, and returns 5002.
int64_t CControlSurfaceBase::takeFreeKey(CMap<int64_t, int64_t>& taken, int64_t key) {
    // Each taken key points at a key above it that was free when it was looked at; the walk is
    // shortened on the way back.
    int64_t free = key;
    for (auto it = taken.find(free); it; it = taken.find(free))
        free = it->value;
    for (int64_t k = key; k != free;) {
        auto it = taken.find(k);
        k = it->value;
        it->value = free;
    }
    taken[free] = free + 1;
    return free;
}

double CControlSurfaceBase::clampUnit(double value) {
    if (!(value > 0.0)) return 0.0; // NaN too
    return value > 1.0 ? 1.0 : value;
}

// ---------------------------------------------------------------------------------------------------
// Marking and committing.

void CControlSurfaceBase::markPointChanged(const CControlSurfaceSelectionEntry& p) {
    // In a whole-xy update a change rewrites the whole layer, so the layer's single-point marks
    // are dropped.
    if (isSimpleXyParamMode && isWholeXyUpdate) {
        layersToRewrite[p.layer] = 1;
        pointsToRewrite.erase(p.layer);
        return;
    }
    // A layer already marked whole absorbs point marks; repeated marks of one point collapse in
    // the map.
    if (layersToRewrite.contains(p.layer)) return;
    pointsToRewrite[p.layer][p.point] = 1;
}

// Maps the point's view positions back to parameter values and stores them under the point's
// index. Bandwidth is written unmapped.
void CControlSurfaceBase::writePointToUIParams(int32_t layer, int32_t point, CPendingValues& pendingValues,
                                               CMap<int32_t, uint8_t>& touchedLayers) {
    CControlSurfaceLayerData* r = layerAt(layer);
    // Indices outside 0..kMaxLayerPoints - 1 are dropped.
    if (!r || point < 0 || point >= kMaxLayerPoints) return;
    const CControlSurfacePoint& p = r->getPoint(point);
    const double x = mapAxisValue(layer, 0, p.x, true);
    const double y = mapAxisValue(layer, 1, p.y, true);
    const double b = p.bw;
    if (r->uiParamXy) {
        CUIParamValue& v = pendingValues[r->uiParamXy][point];
        v.v[0] = x;
        v.v[1] = y;
        // touchedLayers records only layers whose x-carrying parameter got a value;
        // commitPointChanges re-sorts just those.
        touchedLayers[layer] = 1;
    }
    if (r->uiParamX) {
        pendingValues[r->uiParamX][point].v[0] = x;
        touchedLayers[layer] = 1;
    }
    if (r->uiParamY) pendingValues[r->uiParamY][point].v[0] = y;
    if (r->uiParamBw) pendingValues[r->uiParamBw][point].v[0] = b;

    // The temporary point of a sweep has the same values in every group it was added to.
    if (sweep.tempPoint != CControlSurfaceSelectionEntry{layer, point}) return;
    const int32_t own = getLayerGroup(layer);
    const CMap<int32_t, CControlSurfaceSelectionEntry> elements = sweep.tempPointElements;
    // The sweep's other groups are written at once with setNormalisedValue, each at its own
    // element index. The layer's own group goes through the batched write instead.
    for (const auto& node : elements) {
        if (node.key == own) continue;
        const int32_t g = node.key, e = node.value.point;
        if (r->uiParamXy) {
            CUIParamValue v;
            v.v[0] = x;
            v.v[1] = y;
            r->uiParamXy->setNormalisedValue(e, v, g);
            touchedLayers[layer] = 1;
        }
        if (r->uiParamX) {
            r->uiParamX->setNormalisedValue(e, firstComponent(x), g);
            touchedLayers[layer] = 1;
        }
        if (r->uiParamY) r->uiParamY->setNormalisedValue(e, firstComponent(y), g);
        if (r->uiParamBw) r->uiParamBw->setNormalisedValue(e, firstComponent(b), g);
    }
}

CError* CControlSurfaceBase::commitPointChanges() {
    CPendingValues pendingValues;
    CMap<int32_t, uint8_t> touchedLayers;

    // Moves of linked layers, straight on the parameter values.
    const CArray<CControlSurfacePendingMove> moves = pendingMoves;
    pendingMoves.setCount(0);
    for (const CControlSurfacePendingMove& m : moves) {
        CControlSurfaceLayerData* r = layerAt(m.layer);
        // Moves with a bad index or no free axis are dropped.
        if (!r || m.point < 0 || m.point >= r->pointCount || (!m.moveX && !m.moveY)) continue;
        if (r->uiParamXy) {
            // The xy parameter shifts both components from their current values, each held to
            // 0..1.
            CUIParamValue v = r->uiParamXy->getNormalisedValue(m.point, -1);
            v.v[0] = clampUnit(v.v[0] + m.dx);
            v.v[1] = clampUnit(v.v[1] + m.dy);
            pendingValues[r->uiParamXy][m.point] = v;
        }
        if (m.moveX && r->uiParamX)
            pendingValues[r->uiParamX][m.point].v[0] = clampUnit(r->uiParamX->getNormalisedValue(m.point, -1).v[0] + m.dx);
        if (m.moveY && r->uiParamY)
            pendingValues[r->uiParamY][m.point].v[0] = clampUnit(r->uiParamY->getNormalisedValue(m.point, -1).v[0] + m.dy);
    }

    // The marks are copied and cleared before the writes. They are written after the linked moves,
    // so a marked point overrides a move on the same parameter element.
    const CMap<int32_t, uint8_t> wholeLayers = layersToRewrite;
    const CMap<int32_t, CMap<int32_t, uint8_t>> singlePoints = pointsToRewrite;
    layersToRewrite.clear();
    pointsToRewrite.clear();
    for (const auto& node : wholeLayers) {
        const CControlSurfaceLayerData* r = layerAt(node.key);
        if (!r) continue;
        for (int32_t i = 0; i < r->pointCount; ++i)
            writePointToUIParams(node.key, i, pendingValues, touchedLayers);
    }
    for (const auto& node : singlePoints) {
        if (!layerAt(node.key)) continue;
        for (const auto& point : node.value)
            writePointToUIParams(node.key, point.key, pendingValues, touchedLayers);
    }

    // One write per run of consecutive elements.
    CArray<CUIParamValue, 8 * sizeof(CUIParamValue)> run;
    for (auto& param : pendingValues) {
        int32_t first = 0;
        run.setCount(0);
        auto flush = [&]() {
            if (run.isEmpty()) return;
            // Each written parameter joins the undo group before its write.
            undoGroup.addUIParam(param.key);
            param.key->setNormalisedValues(first, run.count(), run.data(), false, -1);
            run.setCount(0);
        };
        for (const auto& element : param.value) {
            if (!run.isEmpty() && element.key != first + run.count()) flush();
            if (run.isEmpty()) first = element.key;
            run.append(element.value);
        }
        flush();
    }

    // Writing x values can break the x order of a simple-xy layer, so each touched layer is
    // re-sorted; the first error stops the rest.
    if (isSimpleXyParamMode) {
        for (const auto& node : touchedLayers) {
            if (!node.value) continue;
            if (CError* error = sortSimpleXYPoints(node.key, true, -1, nullptr))
                return passError(error, fullName);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The x order of simple-xy layers.

void CControlSurfaceBase::orderSimpleXY(const CUIParamValue* values, int32_t count, const CUIParamValue* extra,
                                        CArray<int32_t>& order, CArray<CUIParamValue>& out) {
    // order[i] gives the original index of the i-th output value, or -1 for the extra one.
    CMap<int64_t, CKeyedXY> map;
    CMap<int64_t, int64_t> taken;
    for (int32_t k = 0; k < count; ++k)
        insertByX(map, taken, CKeyedXY{k, values[k].v[0], values[k].v[1]});
    // Inserted last, so an extra point at an existing x takes the higher key and comes after the
    // existing point.
    if (extra) insertByX(map, taken, CKeyedXY{-1, extra->v[0], extra->v[1]});
    order.setCount(0);
    out.setCount(0);
    for (const auto& node : map) {
        CUIParamValue v;
        v.v[0] = node.value.x;
        v.v[1] = node.value.y;
        out.append(v);
        order.append(node.value.index);
    }
}

CError* CControlSurfaceBase::sortSimpleXYPoints(int32_t layer, bool sort, int32_t group, const CUIParamValue* extra) {
    CControlSurfaceLayerData* r = layerAt(layer);
    // Returns without an error when sorting is off or the layer has no xy parameter.
    if (!isSimpleXyParamMode || !r || !r->uiParamXy || !sort) return nullptr;
    int32_t n = 0, maxCount = 0;
    if (CError* error = getPointCount(layer, n, maxCount, group)) return passError(error, fullName);
    n = clampPointCount(n, maxCount);
    if (extra && n >= clampPointCount(maxCount, maxCount)) extra = nullptr; // no room for another point

    CArray<CUIParamValue> values;
    values.setCount(n);
    for (int32_t k = 0; k < n; ++k) {
        // Normalised values: whatever arrives is held to 0..1 before it is written back.
        values[k] = r->uiParamXy->getNormalisedValue(k, group);
        values[k].v[0] = clampUnit(values[k].v[0]);
        values[k].v[1] = clampUnit(values[k].v[1]);
    }
    CArray<int32_t> order;
    CArray<CUIParamValue> sorted;
    orderSimpleXY(values.data(), n, extra, order, sorted);

    // The copies are remapped while the originals are searched, so an entry moved from 2 to 3 is
    // not moved again by the 3-to-4 step.
    CArray<CControlSurfaceSelectionEntry> hovered = hoveredPoints, selected = selection, ends = dragSegmentEnds;
    CControlSurfaceSelectionEntry drag = dragPoint, hover = hoverPoint;
    auto remap = [layer](const CArray<CControlSurfaceSelectionEntry>& before, CArray<CControlSurfaceSelectionEntry>& after,
                         int32_t from, int32_t to) {
        for (int32_t j = 0; j < before.count(); ++j)
            if (before[j] == CControlSurfaceSelectionEntry{layer, from}) {
                after[j] = CControlSurfaceSelectionEntry{layer, to};
                return;
            }
    };
    bool changed = false;
    for (int32_t i = 0; i < sorted.count(); ++i) {
        CControlSurfacePoint& point = r->getPoint(i);
        point.x = mapAxisValue(layer, 0, sorted[i].v[0], false);
        point.y = mapAxisValue(layer, 1, sorted[i].v[1], false);
        // c is the index the point now at i came from.
        const int32_t c = order[i];
        if (c == i) continue;
        changed = true;
        // The extra point marks a change but has no entry to remap.
        if (c == -1) continue;
        // Drag and hover points are remapped only during an active drag.
        if (dragInfo.isActive) {
            if (dragPoint == CControlSurfaceSelectionEntry{layer, c}) drag = CControlSurfaceSelectionEntry{layer, i};
            if (hoverPoint == CControlSurfaceSelectionEntry{layer, c}) hover = CControlSurfaceSelectionEntry{layer, i};
        }
        remap(hoveredPoints, hovered, c, i);
        remap(selection, selected, c, i);
        remap(dragSegmentEnds, ends, c, i);
    }
    if (!changed) return nullptr;
    hoveredPoints = hovered;
    selection = selected;
    dragSegmentEnds = ends;
    dragPoint = drag;
    hoverPoint = hover;
    // The grabbed segment counts as broken once its ends no longer match the remapped ends.
    if (grabbedSegment >= 0 && grabbedSegment < segments.count() && dragSegmentEnds.count() == 2) {
        const CControlSurfaceSegment& s = *segments[grabbedSegment];
        isGrabbedSegmentBroken = !(s.from == dragSegmentEnds[0] && s.to == dragSegmentEnds[1]);
    }
    // Only a changed order is written back. An extra point always changes it, since its order
    // entry is -1.
    r->uiParamXy->setNormalisedValues(0, sorted.count(), sorted.data(), true, group);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Adding points.

void CControlSurfaceBase::forgetHover() {
    hoveredPoints.setCount(0);
    hoverPoint = CControlSurfaceSelectionEntry{};
    // Marked dirty so the next prepareDraw updates the current graph point.
    isDirty = true;
    invalidate();
}

CError* CControlSurfaceBase::startPointEdit(int32_t layer) {
    forgetHover();
    clearSelection(true);
    // In a whole-xy update, the layer's pending values are committed before the point count
    // changes.
    if (!isSimpleXyParamMode || !isWholeXyUpdate) return nullptr;
    markPointChanged(CControlSurfaceSelectionEntry{layer, 0}); // the whole layer, in this state
    if (CError* error = commitPointChanges()) return passError(error, fullName);
    return nullptr;
}

int32_t CControlSurfaceBase::autoFilterType(int32_t layer, double parameterX) {
    const CControlSurfaceLayerData* r = layerAt(layer);
    CUIParam* p = r ? (isSimpleXyParamMode ? r->uiParamXy : r->uiParamX) : nullptr;
    if (!p) return 0;
    // The display value is rounded, and the first range holding it gives the type; with no such
    // range the result is 0. Example: 250 with a range 200..400 gives that range's type.
    const int32_t t = roundToInt32(p->normalisedToDisplayValue(parameterX, 0));
    for (const CControlSurfaceAutoType& a : autoTypes)
        if (a.lower <= t && t <= a.upper) return a.type;
    return 0;
}

CError* CControlSurfaceBase::addPoint(int32_t layer, double x, double y, bool isTemporary, int32_t group) {
    // Early returns leave lastAddedPoint at the selected point.
    lastAddedPoint = selectedPoint;
    CControlSurfaceLayerData* r = layerAt(layer);
    if (!r) return nullptr;
    if (!r->uiParamCount && !isSimpleXyParamMode) return nullptr;
    if (CError* error = startPointEdit(layer)) return passError(error, fullName);
    // Fractions of the graph with y flipped: a click on the top edge gives ny 1.
    const double nx = (x - graphRect.x) / graphRect.width;
    const double ny = 1.0 - (y - graphRect.y) / graphRect.height;

    int32_t n = 0;
    if (isSimpleXyParamMode && !isTemporary) {
        // A new point lies strictly between the first and the last one: a layer of under two points has
        // no such place.
        if (r->pointCount < 2) return nullptr;
        // Read first, since getPoint may grow the point array before points[] is indexed.
        r->getPoint(r->pointCount - 1);
        // Example: ends at 0.1 and 0.9 reject an nx of 0.1005. The negated tests also reject NaN.
        if (!(nx >= r->points[0].x + 0.001) || !(nx <= r->points[r->pointCount - 1].x - 0.001)) return nullptr;
        int32_t maxCount = 0;
        if (CError* error = getPointCount(layer, n, maxCount, group)) return passError(error, fullName);
        if (n >= clampPointCount(maxCount, maxCount)) return nullptr; // full
        CUIParamValue v;
        v.v[0] = clampUnit(mapAxisValue(layer, 0, nx, true));
        v.v[1] = clampUnit(mapAxisValue(layer, 1, ny, true));
        if (r->uiParamXy) undoGroup.addUIParam(r->uiParamXy);
        // The new value goes in as the extra point, which the sort inserts at its x place.
        if (CError* error = sortSimpleXYPoints(layer, true, group, &v)) return passError(error, fullName);
    } else {
        if (!r->uiParamCount) return nullptr;
        n = roundToInt32(r->uiParamCount->getValue(0, group).v[0]);
        const int32_t maxCount = roundToInt32(r->uiParamCount->getMaxValue(0));
        if (n < 0 || n >= clampPointCount(maxCount, maxCount)) return nullptr; // full, or no valid count
        const double px = clampUnit(mapAxisValue(layer, 0, nx, true));
        // The count parameter comes last, so element n is filled before the count takes it in.
        CUIParam* const order[] = {r->uiParamX,          r->uiParamY,         r->uiParamBw,  r->uiParamDyn,
                                   r->uiParamFilterMode, r->uiParamPrevFilterMode, r->uiParamCount};
        for (CUIParam* p : order) {
            if (!p) continue;
            if (!isTemporary) undoGroup.addUIParam(p);
            if (p == r->uiParamCount) {
                p->setValue(0, firstComponent(p->getValue(0, group).v[0] + 1.0), group);
            } else if (p == r->uiParamX) {
                p->setNormalisedValue(n, firstComponent(px), group);
            } else if (p == r->uiParamY) {
                p->setNormalisedValue(n, firstComponent(clampUnit(mapAxisValue(layer, 1, ny, true))), group);
            } else if (p == r->uiParamFilterMode && r->uiParamX) {
                // Real points, and sweeps without a given mode, take the automatic type for their
                // x; otherwise the sweep's mode is used.
                const int32_t type = (!isTemporary || sweep.tempPointFilterMode == -1) ? autoFilterType(layer, px)
                                                                                      : sweep.tempPointFilterMode;
                p->setValue(n, firstComponent(double(type)), group);
            } else if (p == r->uiParamBw && isTemporary) {
                p->setValue(n, firstComponent(sweep.tempPointBw), group);
            } else {
                // The remaining parameters copy the global normalised value at element n.
                p->setNormalisedValue(n, firstComponent(p->getGlobalNormalisedValue(n, 0)), group);
            }
        }
        // Temporary points are kept out of undo.
        if (!isTemporary) undoGroup.commitNamed(CString("Control point add"));
        // Real points get the default bandwidth after the commit; dyn is reset for every point.
        if (!isTemporary && r->uiParamBw) r->uiParamBw->resetToDefault(n, false, true, -1, -1);
        if (r->uiParamDyn) r->uiParamDyn->resetToDefault(n, false, true, -1, -1);
    }
    reloadLayer(layer);
    // Outside simple-xy mode, the new point's index is the old count n.
    if (!isSimpleXyParamMode) publishSelectedPoint(CControlSurfaceSelectionEntry{layer, n});
    if (CError* error = updatePointPositions()) return passError(error, fullName);
    lastAddedPoint = CControlSurfaceSelectionEntry{layer, n};
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Removing points.

CError* CControlSurfaceBase::removePoint(const CControlSurfaceSelectionEntry& point, bool isTemporaryPoint,
                                         int32_t group) {
    const int32_t layer = point.layer, p = point.point;
    CControlSurfaceLayerData* r = layerAt(layer);
    if (!r) return nullptr;
    if (CError* error = startPointEdit(layer)) return passError(error, fullName);
    // Count-based removal applies outside simple-xy mode and on the sweep's temporary layer.
    const bool ordinary = !isSimpleXyParamMode || layer == sweep.tempPointLayer;
    int32_t n = 0;
    if (ordinary) {
        if (!r->uiParamCount) return nullptr;
        n = roundToInt32(r->uiParamCount->getValue(0, group).v[0]);
    } else {
        // The end points of a simple-xy layer are never removed; their level is reset instead.
        if (p == 0 || p == r->pointCount - 1) {
            if (CError* error = resetEndPointLevel(point)) return passError(error, fullName);
            return nullptr;
        }
        int32_t maxCount = 0;
        if (CError* error = getPointCount(layer, n, maxCount, group)) return passError(error, fullName);
    }
    // Nothing to remove, or no such point: no element may be read or written outside the layer.
    if (n < 1 || p < 0 || p >= n) return nullptr;
    if (n > kMaxLayerPoints) n = kMaxLayerPoints;

    CArray<CUIParam*> params;
    for (CUIParam* q : {r->uiParamXy, r->uiParamX, r->uiParamY, r->uiParamBw, r->uiParamDyn, r->uiParamFilterMode,
                        r->uiParamPrevFilterMode, r->uiParamCount})
        if (q) params.append(q);
    // A temporary point whose filter mode differs from the sweep's is left in place.
    if (r->uiParamFilterMode && isTemporaryPoint && sweep.tempPointFilterMode != -1 &&
        roundToInt32(r->uiParamFilterMode->getValue(p, group).v[0]) != sweep.tempPointFilterMode)
        return nullptr;

    CArray<CUIParamValue> rest;
    for (CUIParam* q : params) {
        if (!isTemporaryPoint) undoGroup.addUIParam(q);
        if (q == r->uiParamCount) {
            // The count drops by one in both methods.
            const double c = q->getValue(0, group).v[0] - 1.0;
            // Example: 5 gives 4, and 0 stays 0.
            q->setValue(0, firstComponent(c > 0.0 ? c : 0.0), group);
        } else if (ordinary) {
            // The last element fills the removed slot, so the order is not kept. Example: removing
            // element 1 of 4 moves element 3 to index 1.
            q->setNormalisedValue(p, q->getNormalisedValue(n - 1, group), group);
        } else {
            // In simple-xy mode the remaining elements are written from 0 in their order, one
            // fewer than before.
            rest.setCount(0);
            for (int32_t e = 0; e < n; ++e)
                if (e != p) rest.append(q->getNormalisedValue(e, group));
            q->setNormalisedValues(0, rest.count(), rest.data(), true, group);
        }
    }
    if (!isTemporaryPoint) undoGroup.commitNamed(CString("Control point remove"));
    reloadLayer(layer);
    return nullptr;
}

CError* CControlSurfaceBase::resetEndPointLevel(const CControlSurfaceSelectionEntry& point) {
    CControlSurfaceLayerData* r = layerAt(point.layer);
    if (!isSimpleXyParamMode || !r || point.point < 0 || point.point >= r->pointCount) return nullptr;
    CControlSurfacePoint& p = r->getPoint(point.point);
    if (!r->uiParamXy) return nullptr;
    // A bridged layer returns to its global normalised value; any other goes to 0.5, the middle.
    const double v = r->uiParamXy->getBridge() ? r->uiParamXy->getGlobalNormalisedValue(point.point, 1) : 0.5;
    // After the commit, the selection and hover are cleared and a relayout is queued.
    p.y = clampUnit(mapAxisValue(point.layer, 1, v, false));
    markPointChanged(point);
    if (CError* error = commitPointChanges()) return passError(error, fullName);
    clearSelection(true);
    forgetHover();
    queueRelayout();
    return nullptr;
}

} // namespace qor
