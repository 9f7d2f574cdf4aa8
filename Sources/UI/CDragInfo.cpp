/*
 * Tracks one pointer drag. start fixes the start point and adds the tracker to the view's
 * input-state handlers, each update turns the pointer's new position into a delta and a position
 * per axis, and stop removes the handler and puts the pointer back. A tracker started with a
 * leader does not read the input on update; it copies the leader's last point and delta, so it
 * gets whatever the leader computed in its most recent update. The range setters choose between
 * two limit modes, bounded and unbounded, which update applies in different ways.
 */
#include "UI/CDragInfo.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CView.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {}

// Stops first, while the settings binding can still resolve tablet mode, so the pointer is
// restored and shown before the binding is dropped.
CDragInfo::~CDragInfo() {
    if (isActive) stop();
    globalSettings.reset();
}

bool CDragInfo::isTabletMode() {
    CGlobalSettings* settings = view ? globalSettings.resolve() : nullptr;
    return settings && settings->isTabletMode;
}

double CDragInfo::precisionFactor() {
    CGlobalSettings* settings = view ? globalSettings.resolve() : nullptr;
    return settings ? settings->shiftFactor : 1.0;
}

// Removes only the first entry for this tracker; start never appends a second one to the same
// view's list.
void CDragInfo::removeListener() {
    if (!view) return;
    CArray<CHIDInfoUpdateHandler*>& handlers = view->getInputState().handlers;
    for (int i = 0; i < handlers.count(); ++i) {
        if (handlers[i] == this) {
            handlers.removeAt(i);
            return;
        }
    }
}

// Every call starts clean: limits, locks, deltas, totals and position are reset, so range setters
// and locks must be applied after start.
CError* CDragInfo::start(CView* newView, CDragInfo* newLeader, bool vertical, bool hides, bool restores) {
    leader = newLeader;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    deltaX = deltaY = posX = posY = totalX = totalY = 0.0;
    // A tracker moving to another view leaves the old view's handler list; for the same view its
    // entry stays, and the check below keeps it from being added twice.
    if (view && view != newView) removeListener();
    view = newView;
    isBounded = isLockedX = isLockedY = false;
    hidesPointer = hides;
    restoresPointer = restores;
    isVertical = vertical;
    if (!view) return nullptr;
    globalSettings.bind(view, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.isRequired = true;
    CHIDInfo& input = view->getInputState();
    // A follower shares its leader's start point so both measure from the same place; otherwise
    // the start is the pointer's current input position.
    if (leader) {
        startX = leader->startX;
        startY = leader->startY;
    } else {
        startX = input.previousX;
        startY = input.previousY;
    }
    bool listed = false;
    for (CHIDInfoUpdateHandler* handler : input.handlers)
        listed = listed || handler == this;
    if (!listed) input.handlers.append(this);
    lastX = startX;
    lastY = startY;
    isActive = true;
    return nullptr;
}

void CDragInfo::update(bool isPrecise) {
    if (!isActive || !view) return;
    if (leader) {
        lastX = leader->lastX;
        lastY = leader->lastY;
        deltaX = leader->deltaX;
        deltaY = leader->deltaY;
    } else {
        // The factor scales only the delta while lastX keeps the raw position: last 100, pointer
        // 110 and factor 0.1 give deltaX 1.0 and lastX 110.
        const double factor = isPrecise ? precisionFactor() : 1.0;
        const CHIDInfo& input = view->getInputState();
        deltaX = (input.previousX - lastX) * factor;
        deltaY = (input.previousY - lastY) * factor;
        lastX = input.previousX;
        lastY = input.previousY;
    }
    // Totals keep the unclamped sum of deltas; in bounded mode they decide when a limit holds.
    totalX += deltaX;
    totalY += deltaY;
    // Bounded mode remembers overshoot: with maxX 50, posX 48 and totalX reaching 53, deltaX
    // becomes 2 and posX 50; while totalX stays above 50 the delta is 0, so at totalX 51 posX
    // stays 50 and at 49 it drops to 48.
    if (isBounded) {
        bool firedX = false, firedY = false;
        double oldX = posX, oldY = posY;
        if (hasMaxX && totalX > maxX) {
            deltaX = std::max(0.0, maxX - oldX);
            posX = oldX = maxX;
            firedX = true;
        }
        if (hasMaxY && totalY > maxY) {
            deltaY = std::max(0.0, maxY - oldY);
            posY = oldY = maxY;
            firedY = true;
        }
        if (hasMinX && totalX < minX) {
            deltaX = std::min(0.0, minX - oldX);
            posX = minX;
            firedX = true;
        }
        if (hasMinY && totalY < minY) {
            deltaY = std::min(0.0, minY - oldY);
            posY = minY;
            firedY = true;
        }
        if (!firedX) posX += deltaX;
        if (!firedY) posY += deltaY;
    }
    // Locks win over limits: the axis reports no movement and sits at its lock value.
    if (isLockedX) {
        deltaX = 0.0;
        posX = lockValueX;
    }
    if (isLockedY) {
        deltaY = 0.0;
        posY = lockValueY;
    }
    // Unbounded mode clamps the position itself and keeps no overshoot: at maxX 30 a drag past it
    // holds posX at 30, and a move of -2 gives 28 at once. deltaX is reported unclamped.
    if (!isBounded) {
        double vx = isLockedX ? lockValueX : posX + deltaX;
        double vy = isLockedY ? lockValueY : posY + deltaY;
        if (hasMinX) vx = std::max(minX, vx);
        if (hasMaxX) vx = std::min(maxX, vx);
        if (hasMinY) vy = std::max(minY, vy);
        if (hasMaxY) vy = std::min(maxY, vy);
        posX = vx;
        posY = vy;
    }
    // The pointer is hidden again on every update, not only once.
    if (hidesPointer && !isTabletMode()) view->showPointer(false);
}

void CDragInfo::stop() {
    if (!isActive) return;
    removeListener();
    leader = nullptr;
    deltaX = deltaY = posX = posY = 0.0;
    if (view) {
        const bool tablet = isTabletMode();
        // The pointer goes back to the start point, in the same input coordinates start read it
        // from; totals are left for the next start to reset.
        if (restoresPointer && !tablet) view->setPointerPos(startX, startY, true);
        if (hidesPointer && !tablet) view->showPointer(true);
    }
    isActive = false;
}

// Measures from the start point again, so the next delta is taken from there rather than from the
// position before the move, as after wrapPointer(true) or a restore.
void CDragInfo::onHIDInfoUpdate() {
    lastX = startX;
    lastY = startY;
}

// Works in screen coordinates: the clip rectangle is offset by the window's actual position,
// refreshed first through "update-window-origin". A point past one edge goes to the opposite edge:
// left 110, right 310 and lastX 105 give px 310.
void CDragInfo::wrapPointer(bool toStart) {
    if (!isActive || !view || isTabletMode()) return;
    if (toStart) {
        view->setPointerPos(startX, startY, true);
        return;
    }
    double px = lastX, py = lastY;
    CObject* window = view->findWindowObject();
    if (!window || !view->area) return;
    if (CError* error = window->runEvent(CString("update-window-origin"))) logAndFree(error);
    const double ax = window->getAttrReal(CString("actual-x"));
    const double ay = window->getAttrReal(CString("actual-y"));
    const CRealRect& clip = view->area->clipRect;
    const double left = clip.x + ax, right = left + clip.width;
    const double top = clip.y + ay, bottom = top + clip.height;
    if (left > px) {
        px = right;
    } else if (px > right) {
        px = left;
    }
    if (top > py) {
        py = bottom;
    } else if (py > bottom) {
        py = top;
    }
    // Within kEpsilon on both axes the pointer is not moved.
    if (std::fabs(px - lastX) <= kEpsilon && std::fabs(py - lastY) <= kEpsilon) return;
    view->setPointerPos(px, py, true);
    // lastX follows the jump, so the next update does not count the wrap as a delta.
    lastX = px;
    lastY = py;
}

// The start is read back from the input state after the move, so later distances and restores use
// the centre in input coordinates.
void CDragInfo::centerPointer(const CRealRect& rect) {
    if (!view || isTabletMode()) return;
    view->setPointerPosInView(rect.x + rect.width * 0.5, rect.y + rect.height * 0.5, true);
    const CHIDInfo& input = view->getInputState();
    startX = input.previousX;
    startY = input.previousY;
}

// Straight-line distance from the start to the current pointer, e.g. 3 and 4 apart give 5; the
// precision factor, locks and limits play no part.
double CDragInfo::getDistanceFromStart() {
    if (!view) return 0.0;
    const CHIDInfo& input = view->getInputState();
    const double dx = startX - input.previousX, dy = startY - input.previousY;
    return std::sqrt(dx * dx + dy * dy);
}

// Bounded limits on the drag axis only; the other axis is left unlimited.
void CDragInfo::setRange(double min, double max) {
    isBounded = true;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    if (isVertical) {
        hasMinY = hasMaxY = true;
        minY = min;
        maxY = max;
    } else {
        hasMinX = hasMaxX = true;
        minX = min;
        maxX = max;
    }
}

// A one-sided unbounded limit at the current position: posX 30 sets maxX 30, so the drag can go
// lower but not past 30; a position of 0 or less sets a minimum instead.
void CDragInfo::setRangeFromPosition() {
    const double v = isVertical ? posY : posX;
    isBounded = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = false;
    if (v > 0) {
        (isVertical ? hasMaxY : hasMaxX) = true;
        (isVertical ? maxY : maxX) = v;
    } else {
        (isVertical ? hasMinY : hasMinX) = true;
        (isVertical ? minY : minX) = v;
    }
}

// Offsets at which the inner rectangle still touches the outer one: outer x 0 width 100 and inner
// x 40 width 20 give minX -60 (inner's right edge on outer's left) and maxX 60 (inner's left edge
// on outer's right).
void CDragInfo::setRangeFromRects(const CRealRect& outer, const CRealRect& inner) {
    isBounded = false;
    hasMinX = hasMinY = hasMaxX = hasMaxY = true;
    minX = outer.x - inner.x - inner.width;
    minY = outer.y - inner.y - inner.height;
    maxX = outer.x + outer.width - inner.x;
    maxY = outer.y + outer.height - inner.y;
}

} // namespace qor
