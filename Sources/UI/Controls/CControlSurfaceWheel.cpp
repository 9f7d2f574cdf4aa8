// The right button (pan, right-button freeform stroke, the filter-type popup, selecting the current
// layer), the wheel (bandwidth, or the slider's or nearest point's position), the extra buttons
// (stepping the filter type) and the popup's answer (filter type or removal).
#include "UI/CGlobalSettings.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"
#include "Core/CError.h"

namespace qor {

using namespace surfaceinput;

namespace {

// Builds a parameter value that carries filter type t in its first component as a double; the
// other components keep their defaults.
CUIParamValue typeValue(int32_t t) {
    CUIParamValue v;
    v.v[0] = double(t);
    return v;
}

} // namespace

CError* CControlSurface::updateSpectra(CSpectrumContainer* container) {
    // A null container is a no-op, and this path never returns an error.
    if (!container) return nullptr;
    // Walks the 2×2 grid of spectrum views (pair, index) and refreshes only those that are shown.
    for (int32_t pair = 0; pair < 2; ++pair)
        for (int32_t index = 0; index < 2; ++index)
            if (isSpectrumShown(container->spectrumView(pair, index))) container->refreshSpectrum(pair, index);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Right button.

CError* CControlSurface::onMousePressR(CAttrMap* params) {
    const double x = eventReal(params, "x");
    const double y = eventReal(params, "y");
    const bool alt = eventBool(params, "is-alt");
    const bool ctrl = eventBool(params, "is-ctrl");
    // The "mouse-press-r" command runs first; if it fails, neither the pan nor the stroke nor the
    // popup starts.
    if (CError* error = runCommand(CString("mouse-press-r"), params)) return passOnError(error, fullName);
    // Alt with zooming enabled starts a pan and returns early, so layer updates are not deferred
    // and the update timer is not listened to.
    if (alt && isZoomingEnabled) {
        if (CError* error = dragInfo.start(this, nullptr, isPrimaryAxisVertical(), true, true))
            return passOnError(error, fullName);
        isPanActive = isRightButtonHeld = true; // the read-outs hide while the view pans
        return nullptr;
    }
    // Layer updates are held for the gesture; endRightPress starts the unhold timer that lets them
    // go.
    deferLayerUpdates();
    if (isFreehandModeAllowed) {
        // The stroke starts from the press point with zero travel; endRightPress compares
        // freeformTravel with freehandRightButtonDelta to tell a stroke from a click.
        freeformLastX = x;
        freeformLastY = y;
        freeformTravel = 0.0;
        forgetHover();
        hoverSlider = CControlSurfaceSelectionEntry{};
        isFreeformActive = true;
        gestureUIParams.setCount(0);
        drawFreeform(x, y, ctrl);
    } else {
        // Without freehand the press opens the filter-type popup at the pointer, after clearing
        // the window's pressed view and starting the unhold timer.
        if (CWindowSharedData* shared = windowSharedData.resolve()) shared->pressedView = CString();
        if (CError* error = startUnholdTimer()) return passOnError(error, fullName);
        if (CError* error = showFilterTypePopup(x, y)) return passOnError(error, fullName);
    }
    // Tick events arrive as "update-timer" while the button is held; endRightPress stops
    // listening.
    if (CObject* timer = updateTimer.resolve()) listenObject(timer->fullName, CString("tick"), CString("update-timer"));
    invalidate();
    return nullptr;
}

CError* CControlSurface::onMouseCancelR() {
    // The gesture ends as at a release where the pointer is: the pan stops, the stroke is committed
    // and the held updates are released.
    CAttrMap params;
    // The pointer is read now because a cancel brings no event position. endRightPress is then
    // called with isCancel set, so "mouse-release-r" is not run.
    double x = 0.0, y = 0.0;
    readPointer(x, y, false);
    params.findOrInsertText("x").setReal(x);
    params.findOrInsertText("y").setReal(y);
    if (CError* error = endRightPress(&params, true)) return passOnError(error, fullName);
    return passOnError(CView::onMouseCancelR(), fullName);
}

CError* CControlSurface::onMouseReleaseR(CAttrMap* params) {
    return endRightPress(params, false);
}

CError* CControlSurface::endRightPress(CAttrMap* params, bool isCancel) {
    const double x = eventReal(params, "x");
    const double y = eventReal(params, "y");
    // A pan only stops the drag. It commits nothing, selects nothing and runs no release command.
    if (isPanActive) {
        dragInfo.stop();
        isPanActive = isRightButtonHeld = false;
        return nullptr;
    }
    // The moved points are committed and closed as one named undo step for the whole gesture.
    if (CError* error = commitPointChanges()) return passOnError(error, fullName);
    undoGroup.commitNamed(CString("Control point position change"));
    gestureUIParams.setCount(0);
    isFreeformActive = false;
    invalidate();
    if (CObject* timer = updateTimer.resolve()) unlistenObject(timer->fullName, CString("tick"));
    if (CError* error = startUnholdTimer()) return passOnError(error, fullName);
    endBandwidthDrag();
    // A release that counts as a click selects every point of the current layer, if that layer is
    // editable. It must not be over a selected point, not in slider mode, and either without
    // freehand or after less travel than the delta. Example: a travel of 3 with a delta of 5
    // counts as a click.
    if (!isOverSelectedPoint(x, y) && !isSliderMode &&
        (!isFreehandModeAllowed || freeformTravel < freehandRightButtonDelta)) {
        selection.setCount(0);
        for (const CControlSurfaceScreenPoint* e : screenPoints) {
            const CControlSurfaceLayerData* r = layerAt(e->layer);
            if (e->layer == currentLayer && r && r->isEditable)
                selectPoint(CControlSurfaceSelectionEntry{e->layer, e->point}, false);
        }
        invalidate();
    }
    // A cancel ends here, so the release command runs only for a real release.
    if (isCancel) return nullptr;
    return passOnError((runCommand(CString("mouse-release-r"), params)), fullName);
}

// ---------------------------------------------------------------------------------------------------
// Wheel.

CError* CControlSurface::onMouseWheel(CAttrMap* params) {
    auto* settings = dynamic_cast<CGlobalSettings*>(globalSettings.resolve());
    // With no global settings, both factors are 1.
    const double shiftFactor = settings ? settings->shiftFactor : 1.0;
    const double wheelFactor = settings ? settings->wheelFactor : 1.0;
    const double factor = eventBool(params, "is-shift") ? shiftFactor : 1.0;
    // Example: delta 0.02, Shift held with shiftFactor 0.1, wheelFactor 1, gives a step of 0.002.
    const double step = factor * eventReal(params, "delta") * wheelFactor;

    CControlSurfaceSelectionEntry target;
    bool bandwidthMode = false;
    // There are three modes. A non-XY slider mode moves the hovered slider. Simple XY mode, when
    // it is in slider mode or has no temporary sweep points, moves the point under the pointer.
    // Every other case changes bandwidth.
    if (isSliderMode && !isSimpleXyParamMode) {
        // During a point gesture the position modes do nothing.
        if (!isSet(hoverSlider) || isPointGesture) return nullptr;
        target = hoverSlider;
    } else if (isSimpleXyParamMode && (isSliderMode || sweep.tempPointElements.isEmpty())) {
        if (isPointGesture) return nullptr;
        const int32_t hit = hitTestPoint(eventReal(params, "x"), eventReal(params, "y"), true, true);
        if (hit < 0) return nullptr;
        target = CControlSurfaceSelectionEntry{screenPoints[hit]->layer, screenPoints[hit]->point};
    } else {
        bandwidthMode = true;
    }

    if (!bandwidthMode) {
        const CControlSurfaceLayerData* r = layerAt(target.layer);
        // The target is used only if its layer exists, its index is below pointCount and the layer
        // is eligible.
        CControlSurfacePoint* p = (r && target.point >= 0 && target.point < r->pointCount && isLayerEligible(target.layer))
                                      ? getPointByEntry(target)
                                      : nullptr;
        if (p) {
            // Outside a gesture the step is enclosed by a commit and a named commit, so it forms
            // its own undo step. Inside a gesture it joins the open one.
            if (!isPointGesture) undoGroup.commit();
            // x moves unless the point is fixed in x or the surface is in simple XY mode; then y
            // moves instead.
            if (!p->isFixedX && !isSimpleXyParamMode)
                p->x = CControlSurfaceBase::clampUnit(p->x + step);
            else
                p->y = CControlSurfaceBase::clampUnit(p->y + step);
            markPointChanged(target);
            if (CError* error = commitPointChanges()) return passOnError(error, fullName);
            refreshSliders();
            if (!isPointGesture) undoGroup.commitNamed(CString());
        }
    } else {
        if (!isPointGesture) undoGroup.commit();
        CArray<CControlSurfaceSelectionEntry> entries;
        // During a gesture every selected point's bandwidth changes; otherwise only the hovered
        // point's does. Entries without a point are skipped.
        if (isPointGesture) entries = selection;
        else entries.append(hoverPoint);
        bool first = true;
        for (const CControlSurfaceSelectionEntry& e : entries) {
            CControlSurfacePoint* p = getPointByEntry(e);
            if (!p) continue;
            p->bw = CControlSurfaceBase::clampUnit(p->bw + step);
            markPointChanged(e);
            if (CError* error = commitPointChanges()) return passOnError(error, fullName);
            // Outside a gesture, the first changed point becomes the only published selection.
            if (first && !isPointGesture) {
                clearSelection(true);
                publishSelectedPoint(e);
            }
            first = false;
        }
        if (!isPointGesture) undoGroup.commitNamed(CString());
    }
    // The cursor read-outs are refreshed only while a point is hovered.
    if (isSet(hoverPoint)) return passOnError(updateCursorReadouts(), fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Extra buttons.

CError* CControlSurface::onMouseXbuttonRelease(CAttrMap* params) {
    if (!isSet(hoverPoint)) return nullptr;
    const int32_t b = eventInt(params, "xbutton");
    const CControlSurfaceLayerData* r = layerAt(hoverPoint.layer);
    // Stepping needs a hovered point, a filter-mode parameter and its value list.
    if (!r || !r->uiParamFilterMode || hoverPoint.point < 0) return nullptr;
    auto* list = dynamic_cast<CValueList*>(findObject(r->filterModeValueList));
    if (!list) return nullptr;
    CUIParam* mode = r->uiParamFilterMode;
    int32_t t = roundToInt32(mode->getValue(hoverPoint.point, -1).v[0]);
    // last is the highest type index, with the fixed popup items left out. Example: 10 items with
    // 2 fixed give last = 7.
    const int32_t last = list->items.count() - list->fixedItemCount - 1;
    // Button 1 steps up and button 2 steps down, both wrapping. With last = 7, 7 becomes 0 and 0
    // becomes 7. Any other button keeps t, but still pulls an out-of-range t into the list.
    if (b == 1) ++t;
    else if (b == 2) --t;
    if (t > last) t = 0;
    if (t < 0) t = last;
    // The change is its own undo step: pending edits are committed before it and the parameter is
    // recorded.
    undoGroup.commit();
    undoGroup.addUIParam(mode);
    mode->setValue(hoverPoint.point, typeValue(t), -1);
    undoGroup.commitNamed(CString());
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The popup's answer.

CError* CControlSurface::onPopupResult(CAttrMap* params) {
    // The view's own popup handling runs first.
    if (CError* error = CView::onPopupResult(params)) return passOnError(error, fullName);
    // No popup of this surface answers without a selected point: nothing to apply then.
    if (selection.isEmpty()) return nullptr;
    const int32_t index = eventInt(params, "index");
    // The loop runs over a copy of the selection, taken as it was when the answer came.
    const CArray<CControlSurfaceSelectionEntry> selected = selection;
    for (const CControlSurfaceSelectionEntry& e : selected) {
        // layers[e.layer] is read only once getPointByEntry has found the point.
        if (!getPointByEntry(e)) continue;
        const CControlSurfaceLayerData* r = layers[e.layer];
        auto* list = dynamic_cast<CValueList*>(findObject(r->filterModeValueList));
        if (!list) continue;
        // Popup indexes count the fixed items first. Example: with 2 fixed items, index 0 gives t
        // = -2 and index 1 gives t = -1.
        const int32_t t = index - list->fixedItemCount;
        // The removal item is t = -1 in simple XY mode and t = -2 otherwise. It removes the first
        // point found and ends the loop.
        if (t == (isSimpleXyParamMode ? -1 : -2)) return passOnError((removePoint(e, false, -1)), fullName);
        const int32_t last = list->items.count() - list->fixedItemCount - 1;
        if (t < 0 || t > last) continue; // other manual items, and indexes past the list
        // Each point's new type is its own named undo step.
        if (CUIParam* mode = r->uiParamFilterMode) {
            undoGroup.addUIParam(mode);
            mode->setValue(e.point, typeValue(t), -1);
            undoGroup.commitNamed(CString());
        }
    }
    return nullptr;
}

} // namespace qor
