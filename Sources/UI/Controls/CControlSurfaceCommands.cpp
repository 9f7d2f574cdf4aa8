// The control surface's own attributes, its timers (auto-scroll, update, unhold), the gliding scroll
// towards the points being edited, the selection rectangle, and the commands "copy-group", "reset",
// "sel-next", "sel-prev", the freeform switches and "min-max-update".
#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "Other/UIScale.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"
#include "Core/CError.h"

namespace qor {

using namespace surfaceinput;

namespace {

// Distance, in area units, that aimScroll keeps between an aimed point and the visible edge it is
// nearest to.
constexpr double kScrollMargin = 20.0;
constexpr double kGlide = 0.15;
// Offsets are kept as 32-bit floats by the layout: a step below their resolution has arrived (a finer
// test would glide for ever, re-setting the offset at every tick).
constexpr double kArrived = 1e-6;
// The zoom-in label is hidden while the selection rectangle's diagonal is shorter than this.
constexpr double kZoomLabelDiagonal = 10.0;
constexpr int32_t kEdgeImageH = 50;
constexpr int32_t kEdgeImageV = 60;

// A scroller view's offset and visible ratio on one axis (0 and 1 when it does not scroll).
void scrollState(const CView* view, int32_t axis, double& offset, double& ratio) {
    // The neutral values are set first, so a view without a scrollable area reads as offset 0
    // showing everything.
    offset = 0.0;
    ratio = 1.0;
    if (!view || !view->area || !view->area->isScrollable) return;
    offset = view->area->value(axis == 0 ? CViewArea::offsetX : CViewArea::offsetY);
    ratio = view->area->value(axis == 0 ? CViewArea::ratioX : CViewArea::ratioY);
}

// The area's total extent on the axis, or 0 without a view or area, which aimScroll treats as
// nothing to scroll.
double areaSize(const CView* view, int32_t axis) {
    if (!view || !view->area) return 0.0;
    return axis == 0 ? view->area->totalRect.width : view->area->totalRect.height;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Attributes.

CError* CControlSurface::attrIsCrosshairShown(CAttrValue* value) {
    // A null value reads as false; an unchanged value returns before invalidate, so there is no
    // redraw.
    const bool shown = value ? value->getBool(false) : false;
    if (shown == isCrosshairShown) return nullptr;
    isCrosshairShown = shown;
    invalidate();
    return nullptr;
}

// Switching slider mode re-sorts the points and queues a relayout instead of only redrawing.
CError* CControlSurface::attrIsSliderMode(CAttrValue* value) {
    const bool on = value ? value->getBool(false) : false;
    if (on == isSliderMode) return nullptr;
    isSliderMode = on;
    needsSort = true; // the points take their slider places
    queueRelayout();
    return nullptr;
}

CError* CControlSurface::attrUiStyleShadowHidden(CAttrValue* value) {
    // Unlike the other flags, a null or unreadable value means true, and the surface is
    // invalidated even when nothing changed.
    isShadowHidden = value ? value->getBool(true) : true;
    invalidate();
    return nullptr;
}

CError* CControlSurface::attrUpdateFps(CAttrValue* value) {
    int32_t n = 0;
    if (value) {
        // A whole number from 1 to 1e6 keeps or creates the timer; 30 gives 30 fps, while 29.5, 0
        // or NaN remove it.
        const double v = value->getReal(0.0);
        // Only a whole number counts; anything else removes the timer.
        if (std::isfinite(v) && v == std::floor(v) && v >= 1.0 && v <= 1e6) n = int32_t(v);
    }
    CObject* timer = updateTimer.resolve();
    if (n <= 0) {
        // Before it is dropped, the timer stops being listened to and is released, so no tick
        // arrives afterwards.
        if (timer) {
            unlistenObject(timer->fullName, CString("tick"));
            timer->releaseBridged();
            updateTimer.reset();
        }
        return nullptr;
    }
    // An existing timer only has its fps changed; otherwise a child timer is made with the
    // "timer-tag" tag under the name "update-timer", and the target is bound by its full name.
    if (timer) return passOnError((timer->setAttrInt(CString("fps"), n, true)), fullName);
    CAttrMap attributes;
    attributes.findOrInsertText("fps").setInt(n);
    if (CError* error =
            createChild(timer, getAttrString(CString("timer-tag")), CString("update-timer"), true, nullptr, &attributes))
        return passOnError(error, fullName);
    updateTimer.bind(this, timer->fullName, CString(), nullptr, CString());
    updateTimer.isRequired = true;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Scrolling towards the pointer or the edited points.

void CControlSurface::updateScrollerOffsets() {
    if (state < 4) return; // not completely built
    // The ratios are read and dropped: only the current offsets become the scroll targets, and the
    // pending flag lets the auto-scroll timer glide towards them.
    double ratio = 1.0;
    scrollState(scrollerBaseViewX.resolve(), 0, scrollOffset[0], ratio);
    scrollState(scrollerBaseViewY.resolve(), 1, scrollOffset[1], ratio);
    isScrollPending = true;
}

// r is a position as a fraction of the area size on the axis. Example: f=1000, h=0.2, g=0.3 shows
// 200..500; r=0.49 gives p=490 > 480, newStart=490+20-300=210, offset=0.2+10/1000=0.21.
void CControlSurface::aimScroll(int32_t axis, double r, bool fromTarget) {
    CView* view = axis == 0 ? scrollerBaseViewX.resolve() : scrollerBaseViewY.resolve();
    if (!view) return;
    double h = 0.0, g = 1.0;
    scrollState(view, axis, h, g);
    // With fromTarget, the offset that earlier calls aimed at is the starting point instead of the
    // view's own, so several points adjust one target in turn.
    if (fromTarget) h = scrollOffset[axis];
    const double f = areaSize(view, axis);
    if (f < 0.1) return;
    const double p = r * f;
    const double start = f * h;
    const double end = f * h + f * g;
    double newStart = 0.0;
    // A point already inside both margins leaves the target untouched.
    if (p > end - kScrollMargin)
        newStart = p + kScrollMargin - f * g;
    else if (p < start + kScrollMargin)
        newStart = p - kScrollMargin;
    else
        return;
    double offset = h + (newStart - start) / f;
    // The target is clamped so the visible window stays within 0..1.
    if (offset < 0.0) offset = 0.0;
    if (offset + g > 1.0) offset = 1.0 - g;
    scrollOffset[axis] = offset;
}

CError* CControlSurface::applyScrollOffsets() {
    bool changed = false;
    for (int32_t axis = 0; axis < 2; ++axis) {
        CView* view = axis == 0 ? scrollerBaseViewX.resolve() : scrollerBaseViewY.resolve();
        if (!view) continue;
        double current = 0.0, ratio = 1.0;
        scrollState(view, axis, current, ratio);
        // Each call moves the view only kGlide of the way towards the target, which gives the
        // gliding scroll over successive timer ticks.
        const double b = kGlide * scrollOffset[axis] + (1.0 - kGlide) * current;
        const CString name(axis == 0 ? "offset-x" : "offset-y");
        // An axis whose offset is already within kArrived of the next step is skipped and does not
        // count as changed.
        if (std::fabs(view->getAttrReal(name) - b) <= kArrived) continue;
        if (CError* error = view->setAttrReal(name, b, true)) return passOnError(error, fullName);
        changed = true;
    }
    // The pending flag is cleared only when neither axis moved, so gliding goes on until both have
    // arrived.
    if (!changed) isScrollPending = false;
    return nullptr;
}

// Nothing scrolls while slider mode, a bandwidth drag or freeform drawing is active.
CError* CControlSurface::onAutoScrollTimer() {
    if (isSliderMode || isBandwidthDragActive || isFreeformActive) return nullptr;
    if (!area || area->totalRect.width < 0.1 || area->totalRect.height < 0.1) return nullptr;
    const double w = area->totalRect.width, h = area->totalRect.height;
    // While an area is being selected, the view follows the pointer each tick and the rectangle is
    // updated afterwards with the same pointer position.
    if (isAreaSelectActive) {
        double x = 0.0, y = 0.0;
        readPointer(x, y, false);
        updateScrollerOffsets();
        // The pointer position divided by the area size gives the 0..1 fractions that aimScroll
        // expects.
        aimScroll(0, x / w, false);
        aimScroll(1, y / h, false);
        if (CError* error = applyScrollOffsets()) return passOnError(error, fullName);
        return passOnError((updateSelectionArea(x, y)), fullName);
    }
    if (!isScrollPending) return nullptr;
    // The first point aims from the view's current offset; later ones chain on scrollOffset, so
    // when the points do not all fit, the last one aimed decides.
    bool first = true;
    auto aimAt = [&](const CControlSurfaceSelectionEntry& entry) {
        const CControlSurfacePoint* p = getPointByEntry(entry);
        if (!p) return;
        aimScroll(0, p->x, !first);
        // A point's y runs opposite to the area's vertical axis, so it is flipped.
        aimScroll(1, 1.0 - p->y, !first);
        first = false;
    };
    const CArray<CControlSurfaceSelectionEntry> selected = selection;
    for (const CControlSurfaceSelectionEntry& e : selected)
        aimAt(e);
    // The current point is aimed after the selection, so it has the final say.
    aimAt(currentPoint);
    return passOnError(applyScrollOffsets(), fullName);
}

// ---------------------------------------------------------------------------------------------------
// The selection rectangle.

CError* CControlSurface::updateSelectionArea(double x, double y) {
    // The end is pushed one unit past the pointer when the pointer is beyond the start. Start 10
    // and pointer 15 give end 16 and width 6; pointer 5 gives x 5 and width 5.
    selectionEndX = x > selectionStartX ? x + 1.0 : x;
    selectionEndY = y > selectionStartY ? y + 1.0 : y;
    selectionArea.x = std::min(selectionStartX, selectionEndX);
    selectionArea.y = std::min(selectionStartY, selectionEndY);
    selectionArea.width = std::fabs(selectionEndX - selectionStartX);
    selectionArea.height = std::fabs(selectionEndY - selectionStartY);
    // The rectangle becomes the clip of the first drawing area, and the four edge image positions
    // are aligned against that clip at its -1,-1 and 1,1 sides.
    const int32_t clip = drawingAreas[0];
    setClipArea(clip, CRealRect{selectionArea.x, selectionArea.y, selectionArea.width, selectionArea.height});
    getAlignedImageCoords(kEdgeImageH, true, -1, -1, clip, selectionEdgePositions[0][0], selectionEdgePositions[0][1]);
    getAlignedImageCoords(kEdgeImageV, true, -1, -1, clip, selectionEdgePositions[1][0], selectionEdgePositions[1][1]);
    getAlignedImageCoords(kEdgeImageH, true, 1, 1, clip, selectionEdgePositions[2][0], selectionEdgePositions[2][1]);
    getAlignedImageCoords(kEdgeImageV, true, 1, 1, clip, selectionEdgePositions[3][0], selectionEdgePositions[3][1]);
    if (!isZoomAreaActive) return nullptr;
    CObject* label = zoomInLabel.resolve();
    if (!label) return nullptr;
    // Example: a 6 by 8 rectangle has diagonal 10 and shows the label; a 5 by 5 one (about 7.07)
    // hides it.
    const bool hidden = std::hypot(selectionArea.width, selectionArea.height) < kZoomLabelDiagonal;
    if (CError* error = label->setAttrInt(CString("is-hidden"), hidden ? 1 : 0, true))
        return passOnError(error, fullName);
    CView* view = dynamic_cast<CView*>(label);
    if (!hidden && view && view->area) {
        // The label sits inside the rectangle's top-left corner, offset by 4 and 1 units scaled by
        // the UI factor.
        const double scale = uiScaleFactor();
        view->area->setOuterBorderLeft(selectionArea.x + 4.0 * scale);
        view->area->setOuterBorderTop(selectionArea.y + 1.0 * scale);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Commands.

CError* CControlSurface::onCopyGroup(CAttrMap* params) {
    // "text" carries a 1-based group number, which is passed to copyToGroup as n-1.
    const int32_t n = eventInt(params, "text");
    // A group number the client does not have names no group to copy to.
    auto* client = dynamic_cast<CAudioInterfaceClient*>(interfaceClient.resolve());
    if (!client || n < 1 || n > client->groupCount) return nullptr;
    // For each editable, active layer, only the first non-null parameter in this list is copied,
    // because of the break.
    for (CControlSurfaceLayerData* r : layers) {
        if (!r->isEditable || r->isInactive) continue;
        for (CUIParam* p : {r->uiParamCount, r->uiParamXy, r->uiParamX, r->uiParamY, r->uiParamBw, r->uiParamDyn,
                            r->uiParamFilterMode, r->uiParamPrevFilterMode}) {
            if (!p) continue;
            p->copyToGroup(n - 1);
            break;
        }
    }
    return nullptr;
}

CError* CControlSurface::onReset(CAttrMap* params) {
    // The undo name is the default, or "title (group) reset" when a title is given; the group's
    // name comes from the client, or is the group number plus one without a client.
    const CString title = paramText(params, "title");
    auto* client = dynamic_cast<CAudioInterfaceClient*>(interfaceClient.resolve());
    CString name("Control surface reset");
    if (!title.isEmpty()) {
        CString group;
        if (client) client->getGroupName(group, eventInt(params, "group"));
        else group = CString::fromInt(eventInt(params, "group") + 1);
        name = title;
        name.append(CString(" ("));
        name.append(group);
        name.append(CString(") reset"));
    }
    // Without a client the id stays -1: the parameters are reset with -1 and nothing is submitted.
    const int32_t id = client ? int32_t(client->createUndoData(name, false, -1)) : -1;
    for (CControlSurfaceLayerData* r : layers) {
        if (r->isInactive) continue;
        // The freeform drawing resets with 0 as its first argument, the other parameters with -1.
        if (r->uiParamFreeformDrawing) r->uiParamFreeformDrawing->resetToDefault(0, true, false, -1, id);
        for (CUIParam* p : {r->uiParamXy, r->uiParamX, r->uiParamY, r->uiParamBw, r->uiParamDyn, r->uiParamFilterMode,
                            r->uiParamPrevFilterMode, r->uiParamCount})
            if (p) p->resetToDefault(-1, true, false, -1, id);
    }
    if (client && id != -1) client->submitUndoData(uint32_t(id), CString());
    return nullptr;
}

CError* CControlSurface::onSelNext() {
    // In simple XY parameter mode, stepping the selection does nothing.
    if (isSimpleXyParamMode) return nullptr;
    return passOnError(stepSelection(1), fullName);
}

CError* CControlSurface::onSelPrev() {
    if (isSimpleXyParamMode) return nullptr;
    return passOnError(stepSelection(-1), fullName);
}

CError* CControlSurface::onToggleFreeformDrawing(CAttrMap*) {
    // The current layer's freeform drawing is switched to the opposite of its present flag; with
    // no such layer nothing happens.
    const CControlSurfaceLayerData* r = layerAt(currentLayer);
    if (!r) return nullptr;
    return passOnError((toggleFreeformDrawing(currentLayer, !r->isFreeformDrawing)), fullName);
}

CError* CControlSurface::onDisableFreeformDrawing() {
    if (!layerAt(currentLayer)) return nullptr;
    return passOnError((toggleFreeformDrawing(currentLayer, false)), fullName);
}

CError* CControlSurface::onMinMaxUpdate(CAttrMap* params) {
    // "sender" names the min/max object and is resolved relative to this surface; an empty sender
    // skips the lookup and reports it as not found.
    const CString sender = paramText(params, "sender");
    CTarget<CMinMax> range;
    range.bind(this, sender, CString(), nullptr, CString());
    CMinMax* found = sender.isEmpty() ? nullptr : range.resolve();
    if (!found) {
        if (fullName.isEmpty())
            debugPrint("Unable to find min/max object: %s", sender.toNarrow().c_str());
        else
            debugPrint("Unable to find min/max object: %s // %s", sender.toNarrow().c_str(), fullName.toNarrow().c_str());
        return nullptr;
    }
    for (int32_t l = 0; l < layers.count(); ++l) {
        CControlSurfaceLayerData* r = layers[l];
        // Layers are matched by comparing their resolved X and Y min/max targets with the found
        // object. The XY parameter refreshes for either axis, the X and Y parameters only for
        // their own; the first error stops the loop and leaves later layers unrefreshed.
        const bool onX = r->minMaxX.resolve() == found;
        const bool onY = r->minMaxY.resolve() == found;
        if (r->uiParamXy && (onX || onY)) {
            if (CError* error = onBandModeChanged(l, r->uiParamXy, 0, 0)) return passOnError(error, fullName);
        }
        if (onX && r->uiParamX) {
            if (CError* error = onBandModeChanged(l, r->uiParamX, 0, 0)) return passOnError(error, fullName);
        }
        if (onY && r->uiParamY) {
            if (CError* error = onBandModeChanged(l, r->uiParamY, 0, 0)) return passOnError(error, fullName);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Timers.

CError* CControlSurface::onUnholdTimer() {
    // stopUnholdTimer releases the one-shot timer and delivers the updates that deferLayerUpdates
    // held.
    return passOnError(stopUnholdTimer(), fullName);
}

CError* CControlSurface::onUpdateTimer() {
    // Point changes are committed on each tick of the update timer.
    return passOnError(commitPointChanges(), fullName);
}

} // namespace qor
