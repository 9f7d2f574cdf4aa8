// A window's native bounds and its sector map in step with its content, and the position that its
// alignment gives it.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

const char* const kAlignments[] = {"bottom", "bottom-center", "bottom-local-center", "center",
                                   "center-overlay", "left", "right", "cursor"};

// Where a window of the given size, hung below a view that spans viewTop..viewBottom on the screen with
// its left edge at x, lies inside the work area of the monitor nearest to it: moved sideways into it, and
// above the view when the work area ends below the view and there is room above (a window that fits
// neither below nor above stays below; the monitor fit moves it once it is shown). False when the
// monitors cannot be read.
bool besideView(double x, double viewTop, double viewBottom, double width, double height, double& nx, double& ny) {
    CArray<CMonitorArea> monitors;
    CIntRect work;
    const CIntRect rect{nearest(x), nearest(viewBottom), nearest(width), nearest(height)};
    if (!windowSystem().monitors(monitors) || !workAreaNearest(monitors, rect, work)) return false;
    const double left = work.x, top = work.y;
    const double right = double(int64_t(work.x) + work.width), bottom = double(int64_t(work.y) + work.height);
    nx = std::max(left, std::min(x, right - rect.width));
    ny = viewBottom;
    if (viewBottom + rect.height > bottom && viewTop - rect.height >= top) ny = viewTop - rect.height;
    return true;
}

} // namespace

CError* CWindowRenderer::applyWindowBounds(bool now) {
    if (state < 3 || !rootView || !sectorMap) return nullptr;
    const CRealRect clip = rootView->sectorClipRect();
    if (!(clip.width >= 1.0) || !(clip.height >= 1.0)) return nullptr;
    if (CError* error = sectorMap->resize(rootView, clip.width, clip.height))
        return passError(error, fullName);
    if (isChildWindow) return nullptr;
    CObject* root = rootObject();
    if (isPopupWindow && constrainY >= 0.0) y = constrainY - clip.height;
    if (root->getAttrBool(CString("is-window-alignment-auto"))) {
        if (CError* error = alignWindow()) return passError(error, fullName);
    }
    if (!now) {
        isBoundsPending = true;
        return nullptr;
    }
    isBoundsPending = false;
    if (windowHandle)
        windowSystem().setWindowBounds(windowHandle, nearest(x), nearest(y), nearest(clip.width), nearest(clip.height));
    requestOrigin();
    return nullptr;
}

void CWindowRenderer::requestOrigin() {
    hasRequestedOrigin = true;
    requestedX = nearest(x);
    requestedY = nearest(y);
    winposUnsettledTicks = 0;
}

CError* CWindowRenderer::alignWindow() {
    if (!rootView) return nullptr;
    const CRealRect clip = rootView->sectorClipRect();
    if (!(clip.width >= 1.0) || !(clip.height >= 1.0)) return nullptr;
    CObject* root = rootObject();
    const CString alignment = root->getAttrString(CString("window-alignment"));
    bool known = false;
    for (const char* value : kAlignments)
        known = known || alignment.equalsText(value);
    if (!known) {
        return raiseError(fullName,
                          "@qorstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'",
                          alignment);
    }
    // Each value is stored as the attribute (its handler deferred) and as the position the window is
    // moved to.
    auto setX = [this](double value) -> CError* {
        x = nearest(value);
        if (CError* error = setAttrReal(CString("x"), value, false)) return passError(error, fullName);
        return nullptr;
    };
    auto setY = [this](double value) -> CError* {
        y = nearest(value);
        if (CError* error = setAttrReal(CString("y"), value, false)) return passError(error, fullName);
        return nullptr;
    };
    double ax = windowX, ay = windowY;
    if (alignment.equalsText("cursor")) {
        CWindowSharedData* shared = sharedData();
        const double px = shared ? shared->hidInfo.x : 0.0, py = shared ? shared->hidInfo.y : 0.0;
        if (CError* error = setX(px + 5.0)) return error;
        return setY(py + 3.0);
    }
    if (!alignment.equalsText("bottom")) {
        const CString openerPath = root->getAttrString(CString("opener"));
        CWindowView* opener = openerPath.isEmpty() ? nullptr : windowViewOf(findObject(openerPath));
        CWindowView* openerRoot = opener ? opener->viewRootView() : nullptr;
        if (opener && openerRoot) {
            const CRealRect o = opener->viewTotalRect();
            const CRealRect openerWindow = openerRoot->viewTotalRect();
            const CRealRect own = rootView->viewTotalRect();
            const double wo = openerWindow.width, ho = openerWindow.height, w = own.width, h = own.height;
            double nx = ax, ny = ay;
            bool setsY = true;
            if (alignment.equalsText("center")) {
                nx = ax - o.x + (wo - w) / 2.0;
                ny = ay - o.y - o.height + (ho - h) / 2.0;
            } else if (alignment.equalsText("bottom-center")) {
                nx = ax - o.x + (wo - w) / 2.0;
                setsY = false;
            } else if (alignment.equalsText("bottom-local-center")) {
                nx = ax + (o.width - w) / 2.0;
                setsY = false;
            } else if (alignment.equalsText("center-overlay")) {
                nx = ax + (o.width - w) / 2.0;
                ny = ay + (o.height - h) / 2.0;
            } else if (alignment.equalsText("left")) {
                nx = ax - w - o.x;
                ny = ay - o.y - o.height;
            } else if (alignment.equalsText("right")) {
                nx = ax + wo - o.x;
                ny = ay - o.y - o.height;
            }
            if (CError* error = setX(nx)) return error;
            if (setsY) {
                if (CError* error = setY(ny)) return error;
            }
            // A helper window hung below the view that opened it (an on-screen keyboard) stays beside
            // that view and inside the work area of its monitor: never over the view being typed into.
            if (!isPopupWindow && !isMainWindow && alignment.equalsText("bottom-local-center")) {
                const double viewTop = constrainY >= 0.0 ? constrainY : ay - o.height;
                double bx = x, by = y;
                if (besideView(x, viewTop, ay, clip.width, clip.height, bx, by)) {
                    if (bx != x) {
                        if (CError* error = setX(bx)) return error;
                    }
                    if (by != y) {
                        if (CError* error = setY(by)) return error;
                    }
                }
            }
        }
    }
    if (isPopupWindow && constrainY >= 0.0 &&
        (alignment.equalsText("bottom") || alignment.equalsText("bottom-local-center"))) {
        if (CError* error = setY(constrainY - clip.height)) return error;
    }
    if (isMainWindow && !isChildWindow) {
        CIntRect desktop;
        if (windowSystem().desktopRect(desktop)) {
            const int64_t right = int64_t(desktop.x) + desktop.width, bottom = int64_t(desktop.y) + desktop.height;
            if (CError* error = setX(double((right - nearest(clip.width)) / 2))) return error;
            if (CError* error = setY(double((bottom - nearest(clip.height)) / 2))) return error;
        }
    }
    return nullptr;
}

} // namespace qor
