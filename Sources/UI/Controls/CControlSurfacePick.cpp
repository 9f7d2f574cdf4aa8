// Picking points and segments under a press, the selection area, stepping the selection, resetting a
// slider, the selection kept per channel group, the filter-type popup and switching bands on and off.
#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Margin added on each side of the selection area before hit testing. For example, an area with x
// = 10 and width = 20 becomes x = 3 and width = 34, so it accepts 3 <= x < 37.
constexpr double kAreaMargin = 7.0;

// Linear search using the entry's operator==. It returns the first matching index, or -1 when the
// entry is absent, so callers use it both to test membership and to find the index to remove.
int32_t indexOf(const CArray<CControlSurfaceSelectionEntry>& list, const CControlSurfaceSelectionEntry& p) {
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i] == p) return i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Picking.

CError* CControlSurfaceBase::pickAt(double x, double y, bool toggle) {
    // The view is marked dirty and redrawn before any test, so even a press that hits nothing
    // repaints.
    isDirty = true;
    invalidate();
    // With no points on screen, the selection, hitSegment and the drag lock are left exactly as
    // they were.
    if (screenPoints.isEmpty()) return nullptr;
    const int32_t hit = hitTestPoint(x, y, true, false);
    if (hit >= 0) {
        const CControlSurfaceSelectionEntry p{screenPoints[hit]->layer, screenPoints[hit]->point};
        // A toggle press on an already selected point deselects it from both lists. When that
        // point is the current one, publishSelectedPoint(selectedPoint) is called before the
        // removal.
        if (toggle && indexOf(selection, p) >= 0) {
            if (p == currentPoint) publishSelectedPoint(selectedPoint);
            selection.removeAt(indexOf(selection, p));
            if (indexOf(clickedPoints, p) >= 0) clickedPoints.removeAt(indexOf(clickedPoints, p));
            refreshSliders();
            return nullptr;
        }
        publishSelectedPoint(p);
        selectPoint(p, true);
        refreshSliders();
        return nullptr;
    }
    // Kept in the member so that endLeftPress can see a segment was grabbed and restore
    // selectionBeforePress.
    hitSegment = hitTestSegment(x, y, true);
    if (hitSegment >= 0) {
        const CControlSurfaceSegment& s = *segments[hitSegment];
        // Grabbing a segment locks horizontal dragging at the current posX. Both ends are selected
        // and recorded afresh in dragSegmentEnds.
        dragInfo.isLockedX = true;
        dragInfo.lockValueX = dragInfo.posX;
        selectPoint(s.from, false);
        selectPoint(s.to, false);
        dragSegmentEnds.setCount(0);
        dragSegmentEnds.append(s.from);
        dragSegmentEnds.append(s.to);
    }
    refreshSliders();
    return nullptr;
}

bool CControlSurfaceBase::isInSelectionArea(double x, double y) const {
    CControlSurfaceRect r = selectionArea;
    // The margin applies only to an area with real size. A zero-width or zero-height area keeps
    // its raw rect, and then no x (or y) can satisfy both bounds.
    if (r.width >= 1e-5 && r.height >= 1e-5) {
        r.x -= kAreaMargin;
        r.y -= kAreaMargin;
        r.width += 2 * kAreaMargin;
        r.height += 2 * kAreaMargin;
    }
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

CError* CControlSurfaceBase::stepSelection(int32_t step) {
    // With no layers there is nothing to step to.
    if (layers.isEmpty()) return nullptr;
    // Fallback target, point 0 of the current layer, used when there is no current point.
    CControlSurfaceSelectionEntry target{currentLayer, 0};
    if (currentPoint.layer != -1 && currentPoint.point != -1) {
        // Screen order: by window x; points on one pixel column keep their order in screenPoints.
        CMap<int64_t, CControlSurfaceSelectionEntry> byKey;
        CMap<int64_t, int64_t> taken;
        for (const CControlSurfaceScreenPoint* e : screenPoints)
            byKey[takeFreeKey(taken, int64_t(e->sortKey) * 1000)] = CControlSurfaceSelectionEntry{e->layer, e->point};
        CArray<CControlSurfaceSelectionEntry> list;
        for (const auto& node : byKey)
            list.append(node.value);
        target = currentPoint;
        if (!list.isEmpty()) {
            // A current point missing from the list gives indexOf = -1. A step of +1 then lands on
            // 0, and a step of -1 gives -2, which wraps to the last entry. Going past either end
            // wraps too: with 5 entries, index 4 plus 1 becomes 0.
            int32_t e = indexOf(list, currentPoint) + step;
            if (e < 0) e = list.count() - 1;
            if (e >= list.count()) e = 0;
            target = list[e];
        }
    }
    // An invalid target is replaced by the first point when stepping forward. Stepping back picks
    // the current layer's last point, or -1 when that layer does not exist.
    if (!isValidPoint(target)) {
        const CControlSurfaceLayerData* current = layerAt(currentLayer);
        target.point = step > 0 ? 0 : (current ? current->pointCount - 1 : -1);
    }
    // Stepping always leaves exactly this one point selected, and the clicked points are dropped.
    selection.setCount(0);
    clickedPoints.setCount(0);
    isDirty = true;
    invalidate();
    selectPoint(target, false);
    publishSelectedPoint(target);
    return nullptr;
}

void CControlSurfaceBase::resetSliderAt(double x, double y, bool alsoLinked) {
    // Only slider mode resets on a double press. Elsewhere even the hover state is kept.
    if (!isSliderMode) return;
    // Resets the parameter bound to every role of layer r at point index i.
    auto resetPoint = [](CControlSurfaceLayerData* r, int32_t i) {
        for (int32_t k = 0; k < CControlSurfaceLayerData::kBoundRoles; ++k)
            if (CUIParam* p = r->boundParam(k)) p->resetToDefault(i, true, false, -1, -1);
    };
    // Hit testing is skipped when no points are on screen.
    const int32_t hit = screenPoints.isEmpty() ? -1 : hitTestPoint(x, y, true, false);
    if (hit >= 0) {
        const CControlSurfaceSelectionEntry p{screenPoints[hit]->layer, screenPoints[hit]->point};
        if (isValidPoint(p)) {
            resetPoint(layers[p.layer], p.point);
            if (alsoLinked) {
                // Also resets the same point index on the layer named by linkedLayer, but only
                // when that layer exists and has at least that many points.
                const int32_t linked = findLayerByName(layers[p.layer]->linkedLayer);
                if (linked >= 0 && p.point < layers[linked]->pointCount) resetPoint(layers[linked], p.point);
            }
        }
    }
    // The hover is dropped whether or not a point was hit.
    forgetHover();
    hoverSlider = CControlSurfaceSelectionEntry{};
}

// ---------------------------------------------------------------------------------------------------
// The selection per channel group.

void CControlSurfaceBase::switchSelectionKey() {
    // The switch is a no-op for an unchanged key. Otherwise the current lists are stored under the
    // old key before the new key's lists are loaded.
    if (pendingSelectionKey == selectionKey) return;
    savedSelections[selectionKey] = selection;
    savedClickedPoints[selectionKey] = clickedPoints;
    selectionKey = pendingSelectionKey;
    selection = savedSelections[selectionKey];
    clickedPoints = savedClickedPoints[selectionKey];
    // Restored entries may name points that no longer exist, and those are dropped. The scan runs
    // backwards so that removeAt never shifts an entry not yet visited.
    for (CArray<CControlSurfaceSelectionEntry>* list : {&selection, &clickedPoints})
        for (int32_t i = list->count() - 1; i >= 0; --i)
            if (!isValidPoint((*list)[i])) list->removeAt(i);
}

// ---------------------------------------------------------------------------------------------------
// Filter types.

CError* CControlSurfaceBase::showFilterTypePopup(double x, double y) {
    // No popup in slider or simple XY mode, on a miss, or when the hit layer has no value list
    // path.
    if (isSliderMode || isSimpleXyParamMode) return nullptr;
    const int32_t hit = hitTestPoint(x, y, true, false);
    if (hit < 0) return nullptr;
    const CControlSurfaceLayerData* r = layerAt(screenPoints[hit]->layer);
    if (!r || r->filterModeValueList.isEmpty()) return nullptr;
    // The path is copied before the selection is rebuilt below.
    const CString listPath = r->filterModeValueList;
    // After clearing, pickAt selects only the pressed point, so the single-selection branch below
    // normally applies.
    selection.setCount(0);
    clickedPoints.setCount(0);
    publishSelectedPoint(selectedPoint);
    isDirty = true;
    invalidate();
    pickAt(x, y, false);
    isFilterPopupOpening = true;

    double left = 0.0, top = 0.0;
    viewOrigin(left, top);
    // Popup coordinates are the press shifted by the view origin and divided by the UI scale,
    // which falls back to 1 when not positive. For example, x = 100, left = 20 and scale 2 give
    // shift-x 60.
    const double scale = uiScaleFactor() > 0.0 ? uiScaleFactor() : 1.0;
    CAttrMap params;
    params.findOrInsertText("popup-tag").setString(getAttrString(CString("popup-list-tag")));
    params.findOrInsertText("is-manual-coords").setInt(1);
    params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
    params.findOrInsertText("shift-x").setReal((x + left) / scale);
    params.findOrInsertText("shift-y").setReal((y + top) / scale);
    params.findOrInsertText("popup-inner-border").setString(CString("LR6"));
    params.findOrInsertText("popup-text-source").setString(listPath);
    // Preselects the point's current type. The item index skips the list's fixed items: type 3
    // with fixedItemCount 2 selects item 5.
    if (selection.count() == 1) {
        const CControlSurfaceSelectionEntry only = selection[0];
        const CControlSurfaceLayerData* s = layerAt(only.layer);
        CValueList* list = s ? dynamic_cast<CValueList*>(findObject(s->filterModeValueList)) : nullptr;
        if (s && s->uiParamFilterMode && list) {
            const int32_t type = roundToInt32(s->uiParamFilterMode->getValue(only.point, -1).v[0]);
            params.findOrInsertText("selected-item").setInt(type + list->fixedItemCount);
        }
    }
    if (CError* error = runEvent(CString("popup-toggle"), &params)) return passError(error, fullName);
    return nullptr;
}

void CControlSurfaceBase::changeFilterType(const CControlSurfaceSelectionEntry& point, bool enableOnly, bool commit) {
    CControlSurfaceLayerData* r = layerAt(point.layer);
    // The point index must lie in [0, kMaxLayerPoints), and both filter parameters must exist.
    if (!r || point.point < 0 || point.point >= kMaxLayerPoints) return;
    CUIParam* f = r->uiParamFilterMode;
    CUIParam* prevParam = r->uiParamPrevFilterMode;
    if (!f || !prevParam) return;
    const int32_t i = point.point;
    const int32_t cur = roundToInt32(f->getValue(i, -1).v[0]);
    const int32_t prev = roundToInt32(prevParam->getValue(i, -1).v[0]);
    // f joins the undo group even when enableOnly returns early without changing it.
    undoGroup.addUIParam(f);
    // A nonzero type means the band is on. Switching it off stores the type in the previous-type
    // parameter and writes 0. With enableOnly, a band that is already on is left alone.
    if (cur != 0) {
        if (enableOnly) return;
        const double type = f->getValue(i, -1).v[0];
        undoGroup.addUIParam(prevParam);
        prevParam->setValue(i, firstComponent(type), -1);
        f->setValue(i, firstComponent(0.0), -1);
    } else {
        // Switching a band on restores the remembered type. When none is remembered (0), the type
        // comes from autoFilterType at the point's mapped x position.
        if (prev != 0) {
            f->setValue(i, firstComponent(prevParam->getValue(i, -1).v[0]), -1);
        } else {
            const double x = r->getPoint(i).x;
            f->setValue(
                i, firstComponent(double(autoFilterType(point.layer, mapAxisValue(point.layer, 0, x, true)))),
                -1);
        }
        // The graph point is refreshed only after a band is switched on.
        logError(updateCurrentGraphPoint(true));
    }
    // With commit false the change stays open, so a caller can join several changes into one step.
    if (commit) undoGroup.commitNamed(CString("Filter type change"));
}

} // namespace qor
