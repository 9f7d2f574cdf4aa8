// A view's new area, and the pointer operations of a view.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Platform/PointerService.h"
#include "Platform/X11/X11Pointer.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"
#include "UI/UINumbers.h"

namespace qor {

// Set by setPointerPos from its skipNextMove argument; shared by every view.
bool skipNextMouseMove = false;

namespace {

// When set, replaces the X11 pointer service returned by pointerService.
sys::CPointerService* placedPointerService = nullptr;

// Two rects differ when any field differs by more than kEpsilon.
bool differs(const CRealRect& a, const CRealRect& b) {
    // NaN compares as changed.
    return !(std::fabs(a.x - b.x) <= kEpsilon) || !(std::fabs(a.y - b.y) <= kEpsilon) ||
           !(std::fabs(a.width - b.width) <= kEpsilon) || !(std::fabs(a.height - b.height) <= kEpsilon);
}

// Half away from zero to a whole pixel, within the int range (NaN: 0).
int32_t pointerPixel(double v) {
    if (std::isnan(v)) return 0;
    // Example: 2.5 gives 3 and -2.5 gives -3.
    const double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    return clampToInt32(r);
}

} // namespace

sys::CPointerService& pointerService() {
    // A placed service is used when set; passing null to setPointerService restores the X11
    // default.
    return placedPointerService ? *placedPointerService : sys::x11::pointerService();
}

void setPointerService(sys::CPointerService* service) {
    placedPointerService = service;
}

// ---------------------------------------------------------------------------------------------------
// The new area.

CError* CView::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    // The base handler runs first; its error stops the update and is passed on with the view's
    // name.
    if (CError* error = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
        return passError(error, fullName);
    // Clip area 0 follows the clip rect and the totalClipArea entry the total rect; areas from 2
    // on are then recomputed, while area 1 is only updated when it is totalClipArea.
    if (clipAreas.count() > 0) {
        clipAreas[0]->rect = clip;
        clipAreas[0]->update();
    }
    if (totalClipArea > 0 && totalClipArea < clipAreas.count()) {
        clipAreas[totalClipArea]->rect = total;
        clipAreas[totalClipArea]->update();
    }
    for (int i = 2; i < clipAreas.count(); ++i) {
        if (i != totalClipArea) clipAreas[i]->update();
    }
    // A content update leaves the area where it was: the view invalidates what it changes itself.
    const bool isContentUpdate = area && area->isContentUpdate;
    // The sector map is given the old clip rect and the new one, so this must run before
    // lastClipRect is replaced.
    if (rootCView && rootCView->sectorMap && !isContentUpdate)
        rootCView->sectorMap->updateViewRect(this, lastClipRect, clip);
    // Taken before the last rects are overwritten, or every update would compare equal.
    const bool changed = differs(clip, lastClipRect) || differs(total, lastTotalRect);
    lastClipRect = clip;
    lastTotalRect = total;

    // A view without a parent asks its window to refresh its bounds on every update, changed or
    // not.
    if (!parentView) {
        if (CWindowRenderer* window = dynamic_cast<CWindowRenderer*>(findWindowObject())) {
            if (CError* error = window->runEvent(CString("update-window-bounds"), nullptr))
                return passError(error, fullName);
        }
    }
    if (changed && raisesViewAreaUpdate) {
        if (CError* error = notify(CString("view-area-update"), false)) return passError(error, fullName);
    }
    if (isScrollable && area) {
        // Each ratio is visible size over compact content size: content under 1 gives 1, a
        // negative or NaN ratio gives 0, and above 0.99 snaps to 1. Offsets are then pulled back
        // so offset plus ratio stays within 1. Example: 200 visible of 800 gives ratio 0.25, and
        // an offset of 0.9 becomes 0.75.
        if (isAutoRatio) {
            const double offsetX = getAttrReal(CString("offset-x"));
            const double offsetY = getAttrReal(CString("offset-y"));
            auto ratioOf = [](double visible, double content) {
                if (!(content >= 1.0)) return 1.0;
                double ratio = visible / content;
                if (!(ratio >= 0.0)) ratio = 0.0;
                if (ratio > 0.99) ratio = 1.0;
                return ratio;
            };
            const double ratioX = ratioOf(area->clipRect.width, area->value(CViewArea::compactWidth));
            const double ratioY = ratioOf(area->clipRect.height, area->value(CViewArea::compactHeight));
            if (CError* error = setAttrReal(CString("ratio-x"), ratioX, true))
                return passError(error, fullName);
            if (CError* error = setAttrReal(CString("ratio-y"), ratioY, true))
                return passError(error, fullName);
            if (offsetX > 1.0 - ratioX) {
                if (CError* error = setAttrReal(CString("offset-x"), 1.0 - ratioX, true))
                    return passError(error, fullName);
            }
            if (offsetY > 1.0 - ratioY) {
                if (CError* error = setAttrReal(CString("offset-y"), 1.0 - ratioY, true))
                    return passError(error, fullName);
            }
        }
        // The scroller is told for every scrollable view with an area, with or without auto ratio.
        updateScroller();
    }
    return nullptr;
}

void CView::updateScroller() {
    // Errors are logged here rather than returned.
    if (CError* error = notify(CString("update-scroller"), false)) logAndFree(error);
}

CError* CView::forwardMouseWheel(CAttrMap* params) {
    // Wheel events go to the vertical scroller only; without one they are dropped.
    CView* bar = scrollerV.resolve();
    if (!bar) return nullptr;
    if (CError* error = bar->runEvent(CString("mouse-wheel"), params)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Pointer.

CObject* CView::findWindowObject() {
    // The window is looked up by the path in the root view's window attribute; no root view or an
    // empty path gives null.
    if (!rootCView) return nullptr;
    const CString path = rootCView->getAttrString(CString("window"));
    if (path.isEmpty()) return nullptr;
    return findObject(path);
}

uint64_t CView::nativeWindowOfView() {
    CWindowRenderer* window = dynamic_cast<CWindowRenderer*>(findWindowObject());
    // 0 when there is no window or it has no handle yet.
    if (!window || !window->windowHandle) return 0;
    return windowSystem().nativeIdOf(window->windowHandle);
}

uint64_t CView::getWindowHandle() {
    CWindowRenderer* window = dynamic_cast<CWindowRenderer*>(findWindowObject());
    // Returns the window's parent handle, or 0 without a window.
    return window ? window->parentWindowHandle : 0;
}

// Pointer position relative to the clip or total rect; when it cannot be found both are -1 and
// false is returned. Otherwise the result tells whether the pointer lies within the rect, with a
// 0.01 tolerance on each side.
bool CView::getPointerPos(double& x, double& y, bool isClipRelative) {
    CWindowRenderer* window = dynamic_cast<CWindowRenderer*>(findWindowObject());
    if (!window || !window->isWindowCreated || !area) {
        x = y = -1.0;
        return false;
    }
    // The origin is refreshed first so actualX and actualY match the window's position; an error
    // is only logged.
    if (CError* error = window->updateWindowOrigin()) logAndFree(error);
    const CRealRect& r = isClipRelative ? area->clipRect : area->totalRect;
    const CHIDInfo& input = getInputState();
    x = input.x - window->actualX - r.x;
    y = input.y - window->actualY - r.y;
    return x > -0.01 && y > -0.01 && x < r.width + 0.01 && y < r.height + 0.01;
}

CHIDInfo& CView::getInputState() {
    if (CWindowSharedData* shared = windowSharedData.resolve()) return shared->hidInfo;
    // Without a window there is no input: an empty state, reset at every call.
    static CHIDInfo none;
    // Reset at each call so a caller's writes to it do not carry over.
    none = CHIDInfo();
    return none;
}

void CView::setPointerPos(double x, double y, bool skipNextMove) {
    if (!(x >= 0.0) || !(y >= 0.0)) return; // negative or NaN
    CWindowSharedData* shared = windowSharedData.resolve();
    if (!shared) return;
    CHIDInfo& input = shared->hidInfo;
    // Previous equals current, and every handler is told of the change before the pointer is
    // moved.
    input.x = input.previousX = x;
    input.y = input.previousY = y;
    for (int i = 0; i < input.handlers.count(); ++i) {
        if (CHIDInfoUpdateHandler* handler = input.handlers[i]) handler->onHIDInfoUpdate();
    }
    skipNextMouseMove = skipNextMove;
    // The system pointer is warped to the rounded whole pixel.
    pointerService().warpPointer(pointerPixel(x), pointerPixel(y));
}

// x and y are relative to the view's total rect; the window origin is refreshed by event and read
// back from actual-x and actual-y, and a negative or NaN screen position is dropped.
void CView::setPointerPosInView(double x, double y, bool skipNextMove) {
    CObject* window = findWindowObject();
    if (!window || !area) return;
    if (CError* error = window->runEvent(CString("update-window-origin"))) logAndFree(error);
    const double ax = window->getAttrReal(CString("actual-x"));
    const double ay = window->getAttrReal(CString("actual-y"));
    const double sx = ax + x + area->totalRect.x, sy = ay + y + area->totalRect.y;
    if (!(sx >= 0.0) || !(sy >= 0.0)) return;
    setPointerPos(sx, sy, skipNextMove);
}

void CView::showPointer(bool show) {
    CWindowSharedData* shared = windowSharedData.resolve();
    // Nothing is sent when the state already matches, so the service only sees changes.
    if (!shared || shared->hidInfo.isPointerShown == show) return;
    shared->hidInfo.isPointerShown = show;
    pointerService().showPointer(nativeWindowOfView(), show);
}

} // namespace qor
