// The left button on the control surface: the press chooses the gesture (zoom reset, double-click
// actions, freeform stroke, selection, sweep, point drag, selection or zoom rectangle) and the release
// ends it with one undo step, the pointer put back on the dragged point and the held updates released.
#include <cmath>

#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"
#include "Core/CError.h"

namespace qor {

using namespace surfaceinput;

namespace {

// A selection area narrower or lower than this counts as a plain click rather than a rectangle.
constexpr double kNoWidth = 0.00001;

} // namespace

// Each scroller view that resolves gets offset 0 and ratio 1, the full range. Missing views are
// skipped, and the first failing attribute stops the method with its error.
CError* CControlSurface::resetZoom() {
    if (CView* v = scrollerBaseViewX.resolve()) {
        if (CError* error = v->setAttrReal(CString("offset-x"), 0.0, true))
            return passOnError(error, fullName);
        if (CError* error = v->setAttrReal(CString("ratio-x"), 1.0, true))
            return passOnError(error, fullName);
    }
    if (CView* v = scrollerBaseViewYAlt.resolve()) {
        if (CError* error = v->setAttrReal(CString("offset-y"), 0.0, true))
            return passOnError(error, fullName);
        if (CError* error = v->setAttrReal(CString("ratio-y"), 1.0, true))
            return passOnError(error, fullName);
    }
    return nullptr;
}

CError* CControlSurface::zoomToRect(double endX, double endY) {
    // The start and end are fractions of the graph, scaled here to pixels. A drag shorter than 10
    // pixels along its diagonal changes nothing: 0.02 of a 300-pixel-wide graph with no vertical
    // travel is 6 pixels and is ignored.
    const double w = (endX - zoomStartX) * graphRect.width;
    const double h = (endY - zoomStartY) * graphRect.height;
    if (std::sqrt(w * w + h * h) < 10.0) return nullptr;
    const struct {
        CView* view;
        double start, end;
        bool isX;
        const char *ratio, *offset;
    } axes[] = {{scrollerBaseViewX.resolve(), zoomStartX, endX, true, "ratio-x", "offset-x"},
                {scrollerBaseViewYAlt.resolve(), zoomStartY, endY, false, "ratio-y", "offset-y"}};
    for (const auto& a : axes) {
        if (!a.view) continue;
        // The span is the dragged extent, raised to the view's minimum ratio when a view area is
        // present. The offset keeps lo + span within 1: lo 0.9 with span 0.2 gives offset 0.8.
        const double lo = std::min(a.start, a.end);
        double span = std::max(a.start, a.end) - lo;
        const double minimum = a.view->area ? (a.isX ? a.view->area->minRatioX : a.view->area->minRatioY) : 0.0;
        if (minimum > span) span = minimum;
        if (CError* error = a.view->setAttrReal(CString(a.ratio), span, true))
            return passOnError(error, fullName);
        const double offset = span + lo > 1.0 ? 1.0 - span : lo;
        if (CError* error = a.view->setAttrReal(CString(a.offset), offset, true))
            return passOnError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Press.

CError* CControlSurface::onMousePress(CAttrMap* params) {
    // The mouse-press command runs first, and its error ends the press before any gesture starts.
    if (CError* error = runCommand(CString("mouse-press"), params)) return passOnError(error, fullName);
    const bool dbl = eventBool(params, "is-double-click");
    const bool alt = eventBool(params, "is-alt");
    const bool ctrl = eventBool(params, "is-ctrl");
    const bool shift = eventBool(params, "is-shift");
    const double x = eventReal(params, "x");
    const double y = eventReal(params, "y");

    // Alt with a double press resets the zoom when zooming is enabled, and nothing else happens.
    if (alt && isZoomingEnabled && dbl) {
        isZoomAreaActive = false;
        return passOnError(resetZoom(), fullName);
    }

    const CControlSurfaceLayerData* current = layerAt(currentLayer);
    // Freeform drawing in simple XY mode without ctrl or shift starts a stroke at the press and
    // listens to the timer's ticks. It skips the selection and drag setup entirely.
    if (isSimpleXyParamMode && current && current->isFreeformDrawing && !ctrl && !shift) {
        freeformTravel = 0.0;
        freeformLastX = x;
        freeformLastY = y;
        forgetHover();
        hoverSlider = CControlSurfaceSelectionEntry{};
        isFreeformActive = true;
        gestureUIParams.setCount(0);
        drawFreeform(x, y, false);
        if (CObject* timer = updateTimer.resolve())
            listenObject(timer->fullName, CString("tick"), CString("update-timer"));
        return nullptr;
    }

    // In slider mode a double press resets the slider under the pointer, and ctrl also resets the
    // linked layer.
    if (isSliderMode && dbl) {
        resetSliderAt(x, y, ctrl);
        return nullptr;
    }

    if (!isSliderMode && dbl) {
        // Ctrl with a double press resets levels. In simple XY mode with one selected point it
        // resets the end level; otherwise it resets the Y parameter of each selected point.
        // isReleaseSuppressed then makes the next release return at once.
        if (ctrl) {
            if (isSimpleXyParamMode && selection.count() == 1)
                return passOnError(resetEndPointLevel(selection[0]), fullName);
            const CArray<CControlSurfaceSelectionEntry> selected = selection;
            for (const CControlSurfaceSelectionEntry& e : selected) {
                const CControlSurfaceLayerData* r = layerAt(e.layer);
                if (r && r->uiParamY) r->uiParamY->resetToDefault(e.point, true, false, -1, -1);
            }
            isReleaseSuppressed = true;
            return nullptr;
        }
        // A double press on a point removes it in simple XY mode, and otherwise switches its band
        // on or off as one committed undo step.
        const int32_t hit = hitTestPoint(x, y, true, false);
        if (hit >= 0) {
            const CControlSurfaceSelectionEntry p{screenPoints[hit]->layer, screenPoints[hit]->point};
            if (isSimpleXyParamMode) return passOnError((removePoint(p, false, -1)), fullName);
            changeFilterType(p, false, true);
            return nullptr;
        }
        // A double press on empty space adds a point there while the layer is below its maximum.
        // The press goes on into selection only when the new point became selectedPoint.
        if (isDblclickAddPoint && !layers.isEmpty()) {
            int32_t count = 0, maximum = 0;
            if (CError* error = getPointCount(currentLayer, count, maximum, -1))
                return passOnError(error, fullName);
            if (count >= maximum) return nullptr;
            if (CError* error = addPoint(currentLayer, x, y, false, -1)) return passOnError(error, fullName);
            if (lastAddedPoint != selectedPoint) return nullptr;
        }
    }

    // The selection step.
    savedCurrentPoint = currentPoint;
    // Snapshots restored at release when a sweep ends.
    selectionAtPress = selection;
    hadSelectionAtPress = !selection.isEmpty();
    isAreaSelectActive = false;
    // On a selected point, a plain press with at most one point selected clears and reselects it,
    // while shift toggles the point.
    if (isOverSelectedPoint(x, y)) {
        if (!shift && selection.count() <= 1) clearSelection(true);
        if (CError* error = pickAt(x, y, shift)) return passOnError(error, fullName);
    } else {
        // n is compared after picking: a shift press that adds nothing starts an area selection
        // instead.
        const int32_t n = selection.count();
        const bool onSegment = hitTestSegment(x, y, true) >= 0;
        if (!shift) {
            // Kept for a segment grab: the release restores this selection once hitSegment is set.
            selectionBeforePress = selection;
            if (!onSegment) clearSelection(true);
        }
        // A segment press with a single point selected clears it, so only the segment's ends end
        // up selected.
        if (onSegment && selection.count() == 1) clearSelection(true);
        if (CError* error = pickAt(x, y, shift)) return passOnError(error, fullName);
        if (shift && selection.count() == n) isAreaSelectActive = true;
    }
    deferLayerUpdates();
    isPointGesture = true;
    isShiftPress = shift;

    if (selection.isEmpty()) {
        // Nothing selected: a ctrl press outside slider mode starts a sweep. In simple XY mode the
        // sweep also needs tempPointFilterMode other than -1. Every other case selects by area.
        if (!ctrl || isSliderMode || (isSimpleXyParamMode && sweep.tempPointFilterMode == -1)) {
            isAreaSelectActive = true;
        } else {
            isAreaSelectActive = false;
            if (CError* error = startSweep(x, y)) return passOnError(error, fullName);
        }
    }

    selectionArea = CControlSurfaceRect{};
    selectionStartX = x;
    selectionStartY = y;
    clearClipArea(drawingAreas[0]);
    // Area selection needs isSelectionAreaEnabled, unless an alt zoom is possible. Without either,
    // the press ends here before any drag starts.
    if (isAreaSelectActive && !isSelectionAreaEnabled && !(alt && isZoomingEnabled)) {
        isAreaSelectActive = false;
        return nullptr;
    }

    if (CError* error = dragInfo.start(this, nullptr, isPrimaryAxisVertical(), true, false))
        return passOnError(error, fullName);
    isDragStarted = false;
    isGrabbedSegmentBroken = false;

    // The drag target is chosen in order: the sweep's temporary point, then the point under the
    // pointer, then a segment.
    if (!sweep.tempPointElements.isEmpty()) {
        dragPoint = sweep.tempPoint;
        grabbedSegment = -1;
    } else if (const int32_t hit = hitTestPoint(x, y, true, false); hit >= 0) {
        dragPoint = CControlSurfaceSelectionEntry{screenPoints[hit]->layer, screenPoints[hit]->point};
        grabbedSegment = -1;
    } else {
        dragPoint = CControlSurfaceSelectionEntry{};
        const int32_t s = hitTestSegment(x, y, true);
        if (s >= 0) {
            grabbedSegment = s;
            double fx = x, fy = y;
            // Fraction along the segment where it was grabbed.
            dragSegmentPosition = projectOnSegment(x, y, *segments[s], fx, fy);
        } else {
            dragSegmentPosition = 0.0;
            grabbedSegment = -1;
        }
    }

    double px = 0.0, py = 0.0;
    // Offset from the dragged item to the pointer. The release adds it back to put the pointer at
    // the same place relative to the item.
    if (getDragPosition(px, py)) {
        dragOffsetX = x - px;
        dragOffsetY = y - py;
    } else {
        dragOffsetX = dragOffsetY = 0.0;
    }

    startPositions.setCount(0);
    // Bounds of the selected points in unit coordinates, with y turned into 1 - y for the rect.
    // For example, points at x 0.2 and 0.5 on a 400-pixel graph starting at 0 give a rect from 80
    // with width 120.
    double minX = 1.0, maxX = 0.0, minV = 1.0, maxV = 0.0;
    for (const CControlSurfaceSelectionEntry& e : selection) {
        CDoublePoint start{0.0, 0.0};
        if (const CControlSurfacePoint* p = getPointByEntry(e)) {
            start = CDoublePoint{CControlSurfaceBase::clampUnit(p->x), CControlSurfaceBase::clampUnit(p->y)};
            minX = std::min(minX, start.x);
            maxX = std::max(maxX, start.x);
            minV = std::min(minV, 1.0 - start.y);
            maxV = std::max(maxV, 1.0 - start.y);
        }
        startPositions.append(start);
    }
    dragInfo.setRangeFromRects(CRealRect{graphRect.x, graphRect.y, graphRect.width, graphRect.height},
                               CRealRect{minX * graphRect.width + graphRect.x, minV * graphRect.height + graphRect.y,
                                         (maxX - minX) * graphRect.width, (maxV - minV) * graphRect.height});
    hoveredPoints = selection;
    // Only point and segment drags put the pointer back on release.
    isPointerReturnPending = !isAreaSelectActive;
    if (isAreaSelectActive && alt && isZoomingEnabled) {
        isZoomAreaActive = true;
        // The zoom start is kept as a clamped fraction of the graph, matching what zoomToRect
        // expects.
        zoomStartX = CControlSurfaceBase::clampUnit(x / graphRect.width);
        zoomStartY = CControlSurfaceBase::clampUnit(y / graphRect.height);
    }
    if (CObject* timer = updateTimer.resolve())
        listenObject(timer->fullName, CString("tick"), CString("update-timer"));
    return passOnError(updateCursorReadouts(), fullName);
}

// ---------------------------------------------------------------------------------------------------
// Release.

CError* CControlSurface::onMouseCancel() {
    // The release went to another view: without it the drag would keep the pointer hidden and the
    // gesture armed. The gesture ends as at a release where the pointer is.
    CAttrMap params;
    double x = 0.0, y = 0.0;
    // The pointer's current spot stands in for the release position; isCancel skips the
    // mouse-release command.
    readPointer(x, y, false);
    params.findOrInsertText("x").setReal(x);
    params.findOrInsertText("y").setReal(y);
    if (CError* error = endLeftPress(&params, true)) return passOnError(error, fullName);
    return passOnError(CView::onMouseCancel(), fullName);
}

CError* CControlSurface::onMouseRelease(CAttrMap* params) {
    return endLeftPress(params, false);
}

CError* CControlSurface::endLeftPress(CAttrMap* params, bool isCancel) {
    const double x = eventReal(params, "x");
    const double y = eventReal(params, "y");
    const bool alt = eventBool(params, "is-alt");
    // A freeform stroke ends on every release, including a suppressed one.
    isFreeformActive = false;
    // A suppressed release skips everything below, including the cleanup.
    if (isReleaseSuppressed) {
        isReleaseSuppressed = false;
        return nullptr;
    }

    // The steps that act on the gesture stop at the first error; the cleanup after them always runs,
    // so that no drag, hidden pointer, listened timer or flag outlives the gesture.
    CError* firstError = nullptr;
    // Records the first error with the caller's source place, then logs and frees any later ones.
    // Its return value tells whether the step failed.
    auto fail = [&](CError* error, CSourcePlace where = CSourcePlace::current()) {
        if (!error) return false;
        if (!firstError)
            firstError = passOnError(error, fullName, where);
        else
            logAndFree(error);
        return true;
    };

    double returnX = 0.0, returnY = 0.0;
    bool hasReturn = false;
    // Tablet mode never moves the pointer back.
    if (!isTabletMode()) {
        double px = 0.0, py = 0.0;
        if (getDragPosition(px, py)) {
            returnX = px + dragOffsetX;
            returnY = py + dragOffsetY;
            hasReturn = true;
        }
    }

    bool sweepEnded = false;
    // A sweep is ended here, and its undo step is cancelled further down rather than committed.
    if (!sweep.tempPointElements.isEmpty()) {
        sweepEnded = true;
        const CControlSurfaceSelectionEntry temporary = sweep.tempPoint;
        fail(endSweep());
        // The removed temporary point has nothing left to write.
        if (auto changed = pointsToRewrite.find(temporary.layer)) changed->value.erase(temporary.point);
    }

    // A press moved less than 1 unit without shift, outside a bandwidth drag, is a click. Off the
    // selection it clears, then picks under the pointer.
    if (!firstError && !isShiftPress && std::hypot(dragInfo.posX, dragInfo.posY) < 1.0 && !isBandwidthDragActive) {
        const int32_t hit = hitTestPoint(x, y, true, false);
        const bool onSelected =
            hit >= 0 && contains(selection, CControlSurfaceSelectionEntry{screenPoints[hit]->layer, screenPoints[hit]->point});
        if (!onSelected) clearSelection(true);
        // In simple XY mode the pick is skipped while lastAddedPoint differs from selectedPoint.
        if (!(isSimpleXyParamMode && lastAddedPoint != selectedPoint)) fail(pickAt(x, y, false));
        // A non-alt click on empty space, with nothing selected before or after, clears the
        // current layer's reset parameter and refreshes the spectra.
        if (!alt && !hadSelectionAtPress && (selectionArea.width < kNoWidth || selectionArea.height < kNoWidth) &&
            selection.isEmpty() && !layers.isEmpty()) {
            if (CControlSurfaceLayerData* r = layerAt(currentLayer); r && r->uiParamReset)
                r->uiParamReset->setValue(0, CUIParamValue(), -1);
            if (CSpectrumContainer* container = spectrumContainer.resolve()) fail(updateSpectra(container));
        }
    }
    hadSelectionAtPress = false;

    if (!firstError) {
        // An area release zooms when it is a zoom area. Otherwise it selects every editable point
        // inside the widened area, publishing a lone pick when no valid current point exists.
        if (isAreaSelectActive && isZoomAreaActive) {
            fail(zoomToRect(CControlSurfaceBase::clampUnit(x / graphRect.width),
                            CControlSurfaceBase::clampUnit(y / graphRect.height)));
        } else if (isAreaSelectActive) {
            selection.setCount(0);
            for (const CControlSurfaceScreenPoint* e : screenPoints) {
                const CControlSurfaceLayerData* r = layerAt(e->layer);
                if (r && r->isEditable && isInSelectionArea(e->x, e->y))
                    selectPoint(CControlSurfaceSelectionEntry{e->layer, e->point}, true);
            }
            if (selection.count() == 1 && !isValidPoint(currentPoint)) publishSelectedPoint(selection[0]);
        } else if (hitSegment != -1) {
            selection = selectionBeforePress;
            hitSegment = -1;
            dragSegmentEnds.setCount(0);
        }
    }

    // n is counted before slider mode clears the selection, so the undo step is named by the
    // dragged count.
    const int32_t n = selection.count();
    if (!firstError && isSliderMode) clearSelection(true);
    // The points changed since the last update tick belong to this gesture's step: they are written
    // before the step is closed, not after (where they would fall into the next gesture's step).
    if (!firstError && !sweepEnded) fail(commitPointChanges());
    // A sweep's step is cancelled and its point changes are not committed. Other gestures commit
    // one named step unless an error occurred.
    if (sweepEnded) undoGroup.cancel();
    else if (!firstError)
        undoGroup.commitNamed(CString(n > 1 ? "Control points group position change" : "Control point position change"));

    // Cleanup.
    gestureUIParams.setCount(0);
    // Cleanup runs even after an error.
    dragInfo.stop();
    endBandwidthDrag();
    isPointGesture = isShiftPress = isAreaSelectActive = isGrabbedSegmentBroken = false;
    if (isZoomAreaActive) {
        isZoomAreaActive = false;
        if (CObject* label = zoomInLabel.resolve()) fail(label->setAttrInt(CString("is-hidden"), 1, true));
    }
    fail(releaseFocus());
    if (!firstError) fail(commitPointChanges());
    if (isPointerReturnPending) {
        isPointerReturnPending = false;
        // The pointer goes back only for point or segment drags that ended without error, outside
        // tablet mode.
        if (hasReturn && !firstError) setPointerPosInView(returnX, returnY, true);
        dragPoint = CControlSurfaceSelectionEntry{};
        grabbedSegment = -1;
    }
    // Stops the tick listening that the press started.
    if (CObject* timer = updateTimer.resolve()) unlistenObject(timer->fullName, CString("tick"));
    fail(startUnholdTimer());
    if (!firstError) {
        fail(updateCursorReadouts());
        refreshSliders();
    }
    if (!firstError && isSimpleXyParamMode) {
        // Simple XY layers are re-sorted one by one, stopping at the first failure.
        for (int32_t l = 0; l < layers.count() && !firstError; ++l)
            fail(sortSimpleXYPoints(l, true, -1, nullptr));
    }
    // Reset here so that the next press can detect an added point by comparing against
    // selectedPoint.
    lastAddedPoint = selectedPoint;
    // After a sweep, the selection and current point from the press come back.
    if (sweepEnded && !firstError) {
        selection = selectionAtPress;
        selectionAtPress.setCount(0);
        publishSelectedPoint(savedCurrentPoint);
    }
    // The mouse-release command runs only for real releases that ended without error.
    if (firstError || isCancel) return firstError;
    return passOnError((runCommand(CString("mouse-release"), params)), fullName);
}

} // namespace qor
