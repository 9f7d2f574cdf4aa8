// The pointer over the control surface: entering and leaving, and every move, which either steps the
// running gesture (pan, bandwidth drag, freeform stroke, selection rectangle, point drag) or, without
// one, finds what lies under the pointer; the cursor read-outs follow in both cases.
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"
#include "Core/CError.h"

namespace qor {

using namespace surfaceinput;

// The outside flag is cleared before the read-outs so they treat the pointer as in the view.
CError* CControlSurface::onMouseEnter() {
    isPointerOutside = false;
    return passOnError(updateCursorReadouts(), fullName);
}

// Hover state is dropped and the outside flag set before the read-outs and the slider refresh, so
// both see no hovered point.
CError* CControlSurface::onMouseExit() {
    hoveredPoints.setCount(0);
    hoverPoint = CControlSurfaceSelectionEntry{};
    isDirty = true;
    invalidate();
    hoverSegment = -1;
    isPointerOutside = true;
    if (CError* error = updateCursorReadouts()) return passOnError(error, fullName);
    refreshSliders();
    return nullptr;
}

CError* CControlSurface::onMouseMove(CAttrMap* params) {
    // The "mouse-move" command runs first; its error ends the move.
    if (CError* error = runCommand(CString("mouse-move"), params)) return passOnError(error, fullName);
    const bool pressedLeft = eventInt(params, "button") == kLeftButton;
    const bool buttonL = eventBool(params, "is-button-l");
    const bool buttonR = eventBool(params, "is-button-r");
    const bool alt = eventBool(params, "is-alt");
    const bool ctrl = eventBool(params, "is-ctrl");
    const bool shift = eventBool(params, "is-shift");
    const double x = eventReal(params, "x");
    const double y = eventReal(params, "y");
    // Fine movement: shift, or in slider mode the left button with the right one also held.
    const bool precise = shift || (isSliderMode && pressedLeft && buttonR);
    const bool linkMode = isSliderMode && ctrl;

    // A running pan takes precedence over every other gesture. The pan is the drag delta as a
    // fraction of the graph: a delta of 50 on a width of 500 pans by 0.1.
    if (isPanActive) {
        dragInfo.update(precise);
        double px = 0.0, py = 0.0;
        if (!readPointer(px, py, true)) dragInfo.wrapPointer(false);
        return passOnError((panView(dragInfo.deltaX / graphRect.width, dragInfo.deltaY / graphRect.height)),
                           fullName);
    }

    applyDragLocks(ctrl, alt);

    const bool simpleXyNoSweep = isSimpleXyParamMode && sweep.tempPointElements.isEmpty();
    const bool bandwidthButtons = !simpleXyNoSweep && pressedLeft && buttonL && (buttonR || (alt && !ctrl));
    // Letting go of the button combination ends a bandwidth drag before the branches below.
    if (isBandwidthDragActive && !bandwidthButtons) endBandwidthDrag();

    // Point gestures redraw the sliders by default and freeform always does; plain hovering does
    // not.
    bool redraw = isPointGesture;
    // The branch order is the gestures' precedence: starting or stepping a bandwidth drag (only
    // outside slider mode with a hovered point), a held bandwidth drag, freeform, area selection,
    // point drag, and else hovering.
    if (!isSliderMode && bandwidthButtons && !hoveredPoints.isEmpty()) {
        if (!isBandwidthDragActive) {
            if (CError* error = startBandwidthDrag()) return passOnError(error, fullName);
        }
        bandwidthStep(shift);
    } else if (isBandwidthDragActive) {
        // The bandwidth drag holds the other gestures.
    } else if (isFreeformActive) {
        drawFreeform(x, y, ctrl);
        redraw = true;
    } else if (isAreaSelectActive) {
        if (CError* error = updateSelectionArea(x, y)) return passOnError(error, fullName);
    } else if (isPointGesture) {
        double px = 0.0, py = 0.0;
        const bool inside = readPointer(px, py, true);
        // The third argument is true when the pointer lies outside.
        dragPoints(linkMode, precise, !inside);
    } else {
        updateHover(x, y);
        redraw = false;
    }
    if (redraw) refreshSliders();
    return passOnError(updateCursorReadouts(), fullName);
}

} // namespace qor
