// The gestures that move values while a button is held on the control surface: the point drag with
// its axis locks, layer constraints and linked layers, the bandwidth drag, the pan of the scroller
// views and the freeform stroke across points.
#include <cmath>

#include "UI/CGlobalSettings.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"
#include "Core/CError.h"
#include "UI/UINumbers.h"

namespace qor {

using namespace surfaceinput;

namespace {

// Starting value of the minimum searches below. It is larger than any unit or pixel distance they
// compare, so the first real distance always replaces it.
constexpr double kFar = 1e10;
// Margin, in unit x, that a dragged inner point of a simple-xy layer keeps from the layer's first
// and last points.
constexpr double kSimpleXyGap = 0.001;
// Overshoot allowed before the bandwidth travel is cut back, so a drag resting exactly at an end
// does not rewrite the pointer position on every step.
constexpr double kBandwidthSlack = 0.0001;

// Holds v between the view positions of a parameter's two ends; the lower end is tested first.
double clampBetween(double v, double lower, double upper) {
    if (v < lower) return lower;
    if (v > upper) return upper;
    return v;
}

} // namespace

// False when the settings object does not resolve or is not a CGlobalSettings.
bool CControlSurface::isTabletMode() {
    auto* settings = dynamic_cast<CGlobalSettings*>(globalSettings.resolve());
    return settings && settings->isTabletMode;
}

// Walks the layers from the last one down, and the first visible layer with points decides. A
// surface without such a layer counts as horizontal.
bool CControlSurface::isPrimaryAxisVertical() const {
    for (int32_t l = layers.count() - 1; l >= 0; --l)
        if (layers[l]->isVisible && layers[l]->pointCount > 0) return layers[l]->isVertical;
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Axis locks.

void CControlSurface::applyDragLocks(bool ctrl, bool alt) {
    // Outside slider mode and outside a sweep, the locks follow the modifiers: Ctrl alone locks x
    // and Ctrl with Alt locks y, each at the current drag offset.
    if (!isSliderMode && sweep.tempPointElements.isEmpty()) {
        dragInfo.isLockedX = ctrl && !alt;
        dragInfo.isLockedY = ctrl && alt;
        dragInfo.lockValueX = dragInfo.posX;
        dragInfo.lockValueY = dragInfo.posY;
    }
    // The segment and simple-xy rules below override the modifier locks, and only while a drag is
    // active.
    if (!dragInfo.isActive) return;
    if (grabbedSegment >= 0) {
        // A segment moves only vertically unless Ctrl frees it.
        dragInfo.isLockedX = !ctrl;
        // A lock value of zero holds the offset from the drag start at nothing, so the segment
        // keeps its start x.
        dragInfo.lockValueX = 0.0;
    } else if (isSimpleXyParamMode && isDrawSegments && selection.count() >= 2) {
        // Counts the screen points on the first selected point's layer. With more than two shown,
        // a multi-point simple-xy drag moves only in x unless Ctrl is held; with two it moves
        // freely.
        int32_t shown = 0;
        for (const CControlSurfaceScreenPoint* e : screenPoints)
            if (e->layer == selection[0].layer) ++shown;
        if (shown > 2) {
            dragInfo.isLockedY = !ctrl;
            dragInfo.lockValueY = 0.0;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The point drag.

void CControlSurface::dragPoints(bool linkMode, bool finePrecision, bool pointerOutside) {
    // Positions below are fractions of the graph size, which a graph under one pixel in either
    // direction cannot give.
    if (graphRect.width < 1.0 || graphRect.height < 1.0) return;
    // On a tablet a pointer outside the surface stops the drag step; otherwise it is wrapped
    // below.
    if (isTabletMode() && pointerOutside) return;
    dragInfo.update(finePrecision);
    // A move of less than one pixel from the start changes nothing, so a click without movement
    // leaves the points and filter types as they were.
    if (dragInfo.getDistanceFromStart() < 1.0) return;
    if (pointerOutside) dragInfo.wrapPointer(false);

    // Runs once per gesture, at its first real move. It switches the selected points' filter types
    // and puts the gesture layer's parameters into the undo group.
    if (!isDragStarted && (isSet(dragPoint) || grabbedSegment >= 0)) {
        isDragStarted = true;
        // Index of the last valid entry, so only the final changeFilterType call gets true as its
        // third argument.
        int32_t last = -1;
        for (int32_t i = 0; i < selection.count(); ++i)
            if (selection[i].layer != -1 && selection[i].point != -1) last = i;
        // A sweep's temporary point keeps the filter mode it was given: switched on here it would no
        // longer count as temporary, and the release would leave it in the curve.
        const CArray<CControlSurfaceSelectionEntry> selected = selection;
        for (int32_t i = 0; i < selected.count(); ++i) {
            if (selected[i].layer == -1 || selected[i].point == -1) continue;
            if (!sweep.tempPointElements.isEmpty() && selected[i] == sweep.tempPoint) continue;
            changeFilterType(selected[i], true, i == last);
        }
        // The grabbed segment's start layer wins over the drag point's layer; an index out of
        // range leaves -1.
        int32_t gestureLayer = -1;
        if (grabbedSegment >= 0 && grabbedSegment < segments.count())
            gestureLayer = segments[grabbedSegment]->from.layer;
        else if (dragPoint.layer >= 0 && dragPoint.layer < layers.count())
            gestureLayer = dragPoint.layer;
        CControlSurfaceLayerData* g = layerAt(gestureLayer);
        // isDragStarted is already set, so after this return no later move records the parameters
        // either.
        if (!g) return;
        // drawFreeform records a parameter of its own only while this list is empty.
        gestureUIParams.setCount(0);
        for (CUIParam* p : {g->uiParamXy, g->uiParamX, g->uiParamY, g->uiParamBw, g->uiParamDyn}) {
            if (!p) continue;
            gestureUIParams.append(p);
            undoGroup.addUIParam(p);
        }
    }

    // Pointer offset from the drag start as a fraction of the graph. y is subtracted below since
    // screen y grows downward. Example: posY 50 on a 200-high graph gives 0.25, so a point
    // starting at 0.5 goes to 0.25.
    const double dx = dragInfo.posX / graphRect.width;
    const double dy = dragInfo.posY / graphRect.height;
    const bool sweeping = !sweep.tempPointElements.isEmpty();
    bool flushNow = false;
    const CArray<CControlSurfaceSelectionEntry> selected = selection;
    for (int32_t i = 0; i < selected.count(); ++i) {
        const CControlSurfaceSelectionEntry e = selected[i];
        CControlSurfacePoint* p = getPointByEntry(e);
        if (!p) continue;
        CControlSurfaceLayerData* r = layers[e.layer];
        const int32_t k = e.point;
        const int32_t n = r->pointCount;
        bool fixedX = p->isFixedX;
        // In simple-xy mode a layer's first and last points keep their x, except on the sweep's
        // temporary layer.
        if (isSimpleXyParamMode && e.layer != sweep.tempPointLayer && (k == 0 || k == n - 1)) fixedX = true;
        if (!fixedX) {
            double x = p->x;
            // Entries without a recorded start position keep their current x.
            if (i < startPositions.count()) x = startPositions[i].x + dx;
            if (isSimpleXyParamMode && !sweeping) {
                const double first = r->getPoint(0).x, lastX = r->getPoint(n - 1).x;
                // Example with the ends at 0.0 and 1.0: x 1.2 becomes 0.999. The upper bound is
                // applied last, so it wins when the ends are closer together than two gaps.
                x = std::min(lastX - kSimpleXyGap, std::max(first + kSimpleXyGap, x));
            }
            // Horizontal layers keep minDistance between neighbouring x values. Example:
            // neighbours at 0.3 and 0.5 with minDistance 0.05 hold an x of 0.48 at 0.45.
            if (!r->isVertical && r->minDistance > 0.0) {
                if (k > 0) x = std::max(x, r->getPoint(k - 1).x + r->minDistance);
                if (k + 1 < n) x = std::min(x, r->getPoint(k + 1).x - r->minDistance);
            }
            x = CControlSurfaceBase::clampUnit(x);
            // The unit clamp comes first, then the limits of the layer's x range mapped into view
            // positions.
            x = clampBetween(x, mapAxisValue(e.layer, 0, 0.0, false), mapAxisValue(e.layer, 0, 1.0, false));
            p = getPointByEntry(e); // the neighbours' reads may have grown the array
            p->x = x;
            markPointChanged(e);
        }
        if (!p->isFixedY) {
            double y = p->y;
            if (i < startPositions.count()) y = startPositions[i].y - dy;
            // Vertical layers keep the same spacing in y instead.
            if (r->isVertical && r->minDistance > 0.0) {
                if (k > 0) y = std::max(y, r->getPoint(k - 1).y + r->minDistance);
                if (k + 1 < n) y = std::min(y, r->getPoint(k + 1).y - r->minDistance);
            }
            y = CControlSurfaceBase::clampUnit(y);
            y = clampBetween(y, mapAxisValue(e.layer, 1, 0.0, false), mapAxisValue(e.layer, 1, 1.0, false));
            p = getPointByEntry(e);
            p->y = y;
            markPointChanged(e);
        }
        // There is one pending move per linked layer and point index. Each step adds its own
        // pointer delta, with the sign reversed, and commitPointChanges applies the moves and
        // clears them.
        if (linkMode) {
            // A linked layer that does not exist, or lacks this point, takes no motion.
            const int32_t linked = findLayerByName(r->linkedLayer);
            const CControlSurfaceLayerData* target = layerAt(linked);
            if (target && k < target->pointCount) {
                CControlSurfacePendingMove* move = nullptr;
                for (CControlSurfacePendingMove& m : pendingMoves)
                    if (m.layer == linked && m.point == k) move = &m;
                if (!move) {
                    CControlSurfacePendingMove fresh;
                    fresh.layer = linked;
                    fresh.point = k;
                    pendingMoves.append(fresh);
                    // The pointer is taken after the append, which may move the array's storage.
                    move = &pendingMoves[pendingMoves.count() - 1];
                }
                // The flags follow the dragged point's own fixed flags, not the simple-xy end rule
                // above.
                if (!p->isFixedX) move->moveX = 1;
                if (!p->isFixedY) move->moveY = 1;
                move->dx -= dragInfo.deltaX / graphRect.width;
                move->dy -= dragInfo.deltaY / graphRect.height;
            }
        }
        // In simple-xy mode, a layer that drags segments commits at the end of this step instead
        // of waiting.
        if (r->isDragSegments) flushNow = true;
    }

    // Every layer with marked changes is re-sorted. markPointChanged keeps a layer out of one map
    // while it is in the other.
    for (const auto& node : layersToRewrite)
        sortLayerPoints(node.key);
    for (const auto& node : pointsToRewrite)
        sortLayerPoints(node.key);
    updateScrollerOffsets();
    // Without this flush the marks wait for a later commitPointChanges. Errors are only logged,
    // since this method returns none.
    if (isSimpleXyParamMode && flushNow) logAndFree(commitPointChanges());
}

// ---------------------------------------------------------------------------------------------------
// The bandwidth drag.

CError* CControlSurface::startBandwidthDrag() {
    // Set before the start, so endBandwidthDrag also stops a drag whose start failed.
    isBandwidthDragActive = true;
    if (CError* error = secondDragInfo.start(this, nullptr, false, true, true))
        return passOnError(error, fullName);
    // One start value per selection entry, 0.0 for an unresolved one, so the indices stay parallel
    // to the selection.
    startBandwidths.setCount(0);
    for (const CControlSurfaceSelectionEntry& e : selection) {
        const CControlSurfacePoint* p = getPointByEntry(e);
        startBandwidths.append(p ? p->bw : 0.0);
    }
    return nullptr;
}

void CControlSurface::bandwidthStep(bool precise) {
    secondDragInfo.update(precise);
    secondDragInfo.wrapPointer(false);
    if (graphRect.width < 1.0) return;
    double d = secondDragInfo.posX / graphRect.width;
    // The travel stops where the first point reaches an end, so a reversal acts at once.
    double room = kFar;
    bool any = false;
    for (int32_t i = 0; i < selection.count() && i < startBandwidths.count(); ++i) {
        if (!getPointByEntry(selection[i])) continue;
        any = true;
        room = std::min(room, d >= 0.0 ? 1.0 - startBandwidths[i] : startBandwidths[i]);
    }
    // The max with zero covers a start value outside 0..1, which would give negative room.
    if (any && std::fabs(d) > std::max(room, 0.0) + kBandwidthSlack) {
        d = d >= 0.0 ? std::max(room, 0.0) : -std::max(room, 0.0);
        secondDragInfo.posX = d * graphRect.width;
        secondDragInfo.setRangeFromPosition();
    }
    const CArray<CControlSurfaceSelectionEntry> selected = selection;
    for (int32_t i = 0; i < selected.count() && i < startBandwidths.count(); ++i) {
        CControlSurfacePoint* p = getPointByEntry(selected[i]);
        if (!p) continue;
        // The unit clamp still holds each value when no resolved entry limited the travel.
        p->bw = CControlSurfaceBase::clampUnit(startBandwidths[i] + d);
        markPointChanged(selected[i]);
    }
}

void CControlSurface::endBandwidthDrag() {
    // A second call does nothing.
    if (!isBandwidthDragActive) return;
    isBandwidthDragActive = false;
    secondDragInfo.stop();
    dragInfo.wrapPointer(true);
}

// ---------------------------------------------------------------------------------------------------
// The pan.

CError* CControlSurface::panView(double dx, double dy) {
    for (int32_t axis = 0; axis < 2; ++axis) {
        // x pans scrollerBaseViewX and y pans scrollerBaseViewYAlt; an unresolved view is passed
        // over.
        CView* view = axis == 0 ? scrollerBaseViewX.resolve() : scrollerBaseViewYAlt.resolve();
        if (!view) continue;
        // A view without a scrollable area counts as fully shown, with ratio 1 and offset 0, so
        // its offset is always written as 0.
        double s = 1.0, o = 0.0;
        if (view->area && view->area->isScrollable) {
            o = view->area->value(axis == 0 ? CViewArea::offsetX : CViewArea::offsetY);
            s = view->area->value(axis == 0 ? CViewArea::ratioX : CViewArea::ratioY);
        }
        // The offset stays between 0 and 1 - ratio. Example: ratio 0.25, offset 0.7 and dx 0.1
        // give 0.8, which is cut to 0.75.
        double offset = std::max(0.0, o + (axis == 0 ? dx : dy));
        if (s + offset > 1.0) offset = 1.0 - s;
        // An error on x returns before y is panned.
        if (CError* error = view->setAttrReal(CString(axis == 0 ? "offset-x" : "offset-y"), offset, true))
            return passOnError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The freeform stroke.

void CControlSurface::drawFreeform(double x, double y, bool ctrl) {
    // The last position is updated before the travel test, so the first applied step starts from
    // the sample just before it.
    const double lastX = freeformLastX, lastY = freeformLastY;
    freeformTravel += std::hypot(x - lastX, y - lastY);
    freeformLastX = x;
    freeformLastY = y;
    // Outside slider mode nothing changes until the stroke has travelled freehandRightButtonDelta
    // in total.
    if (!isSliderMode && freeformTravel < freehandRightButtonDelta) return;

    struct Candidate {
        CControlSurfaceSelectionEntry entry;
        double viewX = 0.0, viewY = 0.0;
        bool vertical = false;
    };
    CArray<Candidate> candidates;
    // Candidates are the shown points of editable, active layers that still resolve to a point.
    for (const CControlSurfaceScreenPoint* e : screenPoints) {
        const CControlSurfaceLayerData* r = layerAt(e->layer);
        if (!r || !r->isEditable || r->isInactive) continue;
        if (!getPointByEntry(CControlSurfaceSelectionEntry{e->layer, e->point})) continue;
        candidates.append(Candidate{CControlSurfaceSelectionEntry{e->layer, e->point}, e->x, e->y, r->isVertical});
    }
    for (int32_t c = 0; c < candidates.count(); ++c) {
        const Candidate& me = candidates[c];
        // Sweep axis: x for a vertical layer (sliders side by side), y otherwise.
        const double u = me.vertical ? me.viewX : me.viewY;
        const double a = me.vertical ? x : y;
        const double w = me.vertical ? lastX : lastY;
        // Gaps to the nearest candidate on each side along the sweep axis. Candidates at exactly
        // the same position count on neither side.
        double below = kFar, above = kFar;
        for (int32_t o = 0; o < candidates.count(); ++o) {
            if (o == c) continue;
            const double v = me.vertical ? candidates[o].viewX : candidates[o].viewY;
            if (v < u) below = std::min(below, u - v);
            if (v > u) above = std::min(above, v - u);
        }
        double h = -1.0;
        // h is 1 while the pointer lies within halfway to either neighbour. Otherwise, when the
        // stroke's last step crossed the point, h is the fraction of the step at the crossing.
        // Example: w 100, a 140 and u 110 give 0.25.
        if (a > u - below / 2.0 && a < u + above / 2.0)
            h = 1.0;
        else if (u > std::min(w, a) && u < std::max(w, a))
            h = std::fabs(a - w) <= kEpsilon ? 1.0 : std::fabs((u - w) / (a - w));
        // Also drops a NaN h.
        if (!(h > 0.0)) continue;

        const CControlSurfaceSelectionEntry e = me.entry;
        CControlSurfaceLayerData* r = layers[e.layer];
        const double wPrev = me.vertical ? lastY : lastX;
        const double wNow = me.vertical ? y : x;
        // The value-axis position interpolated at h. Example: from 200 to 240 at h 0.25 gives 210;
        // on a vertical layer with graph y 0 and height 400, that is 1 - 210/400 = 0.475.
        const double at = wPrev + h * (wNow - wPrev);
        const double value = me.vertical
                                 ? CControlSurfaceBase::clampUnit(1.0 - (at - graphRect.y) / graphRect.height)
                                 : CControlSurfaceBase::clampUnit((at - graphRect.x) / graphRect.width);
        CControlSurfacePoint* p = getPointByEntry(e);
        if (!p) continue;
        if (me.vertical) p->y = value;
        else p->x = value;
        // The filter type is switched on every step for each point the stroke reaches.
        changeFilterType(e, true, true);
        // Re-read, since changeFilterType may change the layer's point storage.
        p = getPointByEntry(e);
        if (!p) continue;
        if (ctrl && r->uiParamY) {
            // The stroke copies the all-groups value instead of the pointer's.
            const double all = r->uiParamY->getGlobalNormalisedValue(e.point, 0);
            if (me.vertical) p->y = all;
            else p->x = all;
        }
        markPointChanged(e);
        // Only the first point a stroke changes records a parameter: the xy parameter, or else the
        // one for the changed axis.
        if (gestureUIParams.isEmpty()) {
            CUIParam* record = r->uiParamXy ? r->uiParamXy : (me.vertical ? r->uiParamY : r->uiParamX);
            if (record) {
                undoGroup.addUIParam(record);
                gestureUIParams.append(record);
            }
        }
    }
}

} // namespace qor
