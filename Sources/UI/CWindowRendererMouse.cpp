// The mouse routing of a window: which view receives a press, a release, a move or a wheel step, across
// all windows of the user interface. The capture, the pressed and the intercepting view live in the
// shared window state; the popup's drop-down behaviour, the key focus of a press, the view's control
// event with view-local coordinates, then the hover and the hint follow.
//
// Views are held by full name between the steps: an event a view runs may remove views, so every name is
// resolved again after each event (a name that no longer resolves counts as no view).
#include "Core/CError.h"
#include "UI/CHIDInfo.h"
#include "UI/CView.h"
#include "UI/CWindowEventParams.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"

namespace qor {

namespace {

// Marks that no button holds the capture; it is compared against button codes such as 'L' and 'R'.
constexpr uint32_t kNoButton = '?';

// A null view gives the empty name, which viewNamed turns back into null.
const CString& nameOf(CWindowView* view) {
    return view ? view->viewObject()->fullName : CString::empty();
}

// A lies inside B: A's full name begins with B's followed by ".".
bool liesInside(CWindowView* a, CWindowView* b) {
    if (!a || !b) return false;
    const CString& inner = a->viewObject()->fullName;
    const CString& outer = b->viewObject()->fullName;
    // The inner name must be at least two characters longer, so the "." and one more character
    // fit. For example, "a.b" lies inside "a", but "ab" and "a" do not.
    if (inner.length() <= outer.length() + 1) return false;
    for (int i = 0; i < outer.length(); ++i)
        if (inner.charAt(i) != outer.charAt(i)) return false;
    return inner.charAt(outer.length()) == '.';
}

bool isOrInside(CWindowView* a, CWindowView* b) {
    return a && b && (a == b || liesInside(a, b));
}

bool viewFlag(CWindowView* view, const char* name) {
    return view && view->viewObject()->getAttrBool(CString(name));
}

// The window renderer named by the "window" of the view's root view, or null.
CWindowRenderer* windowOfView(CWindowView* view) {
    CWindowView* root = view ? view->viewRootView() : nullptr;
    if (!root) return nullptr;
    CObject* rootObject = root->viewObject();
    const CString& path = rootObject->getAttrString(CString("window"));
    return path.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(rootObject->findObject(path));
}

// Whether the view lets a left press at the screen point through to its parent.
bool passesPress(CWindowView* view, double x, double y) {
    CWindowRenderer* r = windowOfView(view);
    // The screen point is made window-relative with the window's actual origin before the view is
    // asked.
    return r && view->viewPassesPressAt(x - r->actualX, y - r->actualY);
}

// The view-local position of a screen point for a view of window R.
void viewLocal(CWindowRenderer* r, CWindowView* view, double x, double y, CAttrMap& out) {
    const CRealRect laid = view->viewLayoutRect();
    out.findOrInsertText("x").setReal(x - r->actualX - laid.x);
    out.findOrInsertText("y").setReal(y - r->actualY - laid.y);
}

} // namespace

// The view a name stands for now, or null.
CWindowView* CWindowRenderer::viewNamed(const CString& name) {
    return name.isEmpty() ? nullptr : windowViewOf(findObject(name));
}

// First it does the capture bookkeeping. Then it chooses the target, which is the intercepting
// view or the view under the point. A press outside the popup closes it, and a release reaches a
// view only under the pressed-view and opener rules below.
CError* CWindowRenderer::onMouseButton(CAttrMap* params) {
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    if (params) updateHIDInfoFromMouseEvent(shared->hidInfo, *params);
    const uint32_t button = uint32_t(eventInt(params, "button"));
    const bool isDown = eventBool(params, "is-button-down");
    if (CError* error = updateWindowOrigin()) return passError(error, fullName);
    const double px = eventReal(params, "x"), py = eventReal(params, "y");

    // The capture check.
    if (isDown) {
        // A press of the button that already holds the capture releases it first, so it is taken
        // again below.
        if (button == shared->capturedButton) {
            shared->capturedButton = kNoButton;
            windowSystem().releaseCapture();
        }
        if (shared->capturedButton != kNoButton) return nullptr; // another button holds the capture
        shared->capturedButton = button;
        if (windowHandle) windowSystem().setCapture(windowHandle);
    } else {
        // A release of a button that does not hold the capture is dropped. When no button holds
        // the capture at all, a leftover intercepting view is cleared.
        if (button != shared->capturedButton) {
            if (shared->capturedButton == kNoButton) shared->interceptingView = CString();
            return nullptr;
        }
        shared->capturedButton = kNoButton;
        windowSystem().releaseCapture();
    }

    CWindowView* v = shared->getViewAtPoint(px, py, false);
    CWindowView* i = viewNamed(shared->interceptingView);
    CWindowView* p = viewNamed(shared->pressedView);
    CObject* o = shared->popupOpener.isEmpty() ? nullptr : findObject(shared->popupOpener);
    CWindowView* w = shared->getPopupRootView();
    CWindowView* t = nullptr;
    // With allow-childs set, a view inside the intercepting one gets the event itself, and any
    // other view's event goes to the interceptor. Over no view the target stays null.
    if (i) {
        if (!viewFlag(i, "is-intercepting-allow-childs")) {
            t = i;
        } else if (v) {
            t = isOrInside(v, i) ? v : i;
        }
    } else {
        // A left press also passes through a view that lets it through at the point (a list's empty
        // area), so that it reaches the window's background.
        t = v;
        while (t && (viewFlag(t, "is-click-through") || (isDown && button == 'L' && passesPress(t, px, py))))
            t = t->viewParentView();
    }
    // Interception ends with the release, after the release's target has been chosen.
    if (!isDown && i) shared->interceptingView = CString();

    const CString targetName = nameOf(t);
    const CString popupRootName = nameOf(w);
    if (isDown) {
        // A press on no view closes the open popup and goes no further.
        if (!t) {
            if (w) {
                if (CError* error = w->viewObject()->runEvent(CString("close-window")))
                    return passError(error, fullName);
            }
            return nullptr;
        }
        // A press outside the popup, with an opener known, closes the popup. The press still
        // reaches its target if that view survives the close.
        if (w && o && !isOrInside(t, w)) {
            if (CError* error = w->viewObject()->runEvent(CString("close-window")))
                return passError(error, fullName);
        }
        CWindowView* target = viewNamed(targetName);
        if (!target) return nullptr;
        return deliverButton(target, params, button, true);
    }

    // A release.
    CWindowView* opener = windowViewOf(o);
    const CString pressedName = nameOf(p);
    // Worked out before the cancel below can change the tree.
    const bool pressedOnOpener = o && p && (p->viewObject() == o || liesInside(p, opener));
    if (p && p == t) {
        shared->pressedView = CString();
    } else if (p) {
        // A release inside the popup after a press on its opener counts as a drop-down selection,
        // so the opener gets no cancel.
        const bool dropDownRelease = o == p->viewObject() && t && isOrInside(t, w);
        if (!dropDownRelease && !p->viewIsDisabledInChain()) {
            // A pressed view released elsewhere gets "mouse-cancel" for the left button, or
            // "mouse-cancel-r" for others, instead of a release.
            if (CError* error = p->viewObject()->runEvent(CString(button == 'L' ? "mouse-cancel" : "mouse-cancel-r")))
                return passError(error, fullName);
        }
        shared->pressedView = CString();
        // The cancel may have changed the tree: everything is looked up again.
        t = viewNamed(targetName);
        w = viewNamed(popupRootName);
        o = shared->popupOpener.isEmpty() ? nullptr : findObject(shared->popupOpener);
        p = viewNamed(pressedName);
    }
    if (w && o && t && t->viewObject() == o) {
        // A release on the opener itself keeps the popup open unless the opener disables drop-down
        // behaviour.
        if (!o->getAttrBool(CString("is-drop-down-behavior-disabled"))) return nullptr; // the popup stays open
    }
    if (!t) return nullptr;
    if (w) {
        // With a popup open, a release reaches only the pressed view, or a popup view when the
        // press was on the opener.
        if (!(pressedOnOpener && isOrInside(t, w)) && t != p) return nullptr;
    } else {
        // Without a popup, a release on a view inside the pressed view, in the same window, goes
        // to the pressed view. Any other release that does not match the pressed view is dropped.
        if (p && t != p && liesInside(t, p)) {
            CWindowView* tRoot = t->viewRootView();
            CWindowView* pRoot = p->viewRootView();
            if (tRoot && pRoot &&
                tRoot->viewObject()->getAttrString(CString("window")) ==
                    pRoot->viewObject()->getAttrString(CString("window")))
                t = p;
        }
        if (!p || t != p) return nullptr;
    }
    return deliverButton(t, params, button, false);
}

// Runs the view's button event with coordinates local to the view in its own window. Before that
// come the press bookkeeping for the pressed view, key focus and interception; after it, hover and
// hint are refreshed when the pointer now rests elsewhere.
CError* CWindowRenderer::deliverButton(CWindowView* target, CAttrMap* in, uint32_t button, bool isPress) {
    CWindowSharedData* shared = sharedData();
    CWindowRenderer* r = windowOfView(target);
    // Views of a blocked window get nothing.
    if (!shared || !r || r->getAttrBool(CString("is-blocked"))) return nullptr;
    logAndFree(r->updateWindowOrigin());
    const CString targetName = target->viewObject()->fullName;
    const CString rName = r->fullName;
    CAttrMap out;
    viewLocal(r, target, eventReal(in, "x"), eventReal(in, "y"), out);
    copyEventParam(out, in, "is-alt");
    copyEventParam(out, in, "is-ctrl");
    copyEventParam(out, in, "is-shift");
    if (isPress) {
        shared->setPressedView(target);
        // Left presses take the key focus; right presses do too, except on text views.
        const bool isFocusing = button == 'L' || (button == 'R' && !target->viewIsTextView());
        if (isFocusing) {
            if (!isHelperWindow) {
                if (CError* error = shared->setKeyFocus(this, target, false))
                    return passError(error, fullName);
            }
            shared->setLastPressWindow(this);
            // Setting the focus may run events that remove the target, so it is looked up again.
            target = viewNamed(targetName);
            if (!target) return nullptr;
        }
        if (viewFlag(target, "is-intercepting")) shared->setInterceptingView(target);
        copyEventParam(out, in, "is-double-click");
    }
    const char* name = button == 'L' ? (isPress ? "mouse-press" : "mouse-release")
                                     : (isPress ? "mouse-press-r" : "mouse-release-r");
    const int32_t xbutton = eventInt(in, "xbutton");
    // An extra button replaces the event name, which then follows "is-button-down" rather than
    // isPress.
    if (xbutton > 0) {
        out.findOrInsertText("xbutton").setInt(xbutton);
        copyEventParam(out, in, "is-xbutton1");
        copyEventParam(out, in, "is-xbutton2");
        name = eventBool(in, "is-button-down") ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }
    if (target->viewIsDisabledInChain()) return nullptr;
    if (CError* error = target->viewObject()->runEvent(CString(name), &out))
        return passError(error, fullName);
    target = viewNamed(targetName);
    if (target) {
        if (CError* error = target->viewUpdateLayout()) return passError(error, fullName);
    }
    const CHIDInfo& input = shared->hidInfo;
    CWindowView* hover = shared->getViewAtPoint(input.x, input.y, false);
    // The hover changes only when the pointer is over another view or the target went away.
    if (nameOf(hover) != targetName || !target) {
        if (CError* error = shared->setHoverView(hover)) return passError(error, fullName);
    }
    CWindowView* hint = shared->getViewAtPoint(input.x, input.y, true);
    if (nameOf(hint) != targetName || !target) {
        if (CError* error = shared->setHintView(hint, nullptr)) return passError(error, fullName);
        // The window is found by name again, since it may be gone.
        if (auto* window = dynamic_cast<CWindowRenderer*>(findObject(rName))) window->isMouseInside = false;
    }
    return nullptr;
}

CError* CWindowRenderer::onMouseButtonReset() {
    return nullptr;
}

// Clears hover and hint when the pointer leaves, except while a view intercepts the mouse or the
// window is blocked.
CError* CWindowRenderer::onMouseExit() {
    if (!isMouseInside || getAttrBool(CString("is-blocked"))) return nullptr;
    CWindowSharedData* shared = sharedData();
    if (!shared || viewNamed(shared->interceptingView)) return nullptr;
    isMouseInside = false;
    if (CError* error = shared->setHoverView(nullptr)) return passError(error, fullName);
    if (CError* error = shared->setHintView(nullptr, this)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onMouseMove(CAttrMap* params) {
    // One move is dropped while skipNextMouseMove is set, and the flag clears itself.
    if (skipNextMouseMove) {
        skipNextMouseMove = false;
        return nullptr;
    }
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    if (params) updateHIDInfoFromMouseEvent(shared->hidInfo, *params);
    if (CError* error = updateWindowOrigin()) return passError(error, fullName);
    const double px = eventReal(params, "x"), py = eventReal(params, "y");
    CWindowView* i = viewNamed(shared->interceptingView);
    CWindowView* v = shared->getViewAtPoint(px, py, false);
    CWindowView* h = shared->getViewAtPoint(px, py, true);
    CWindowView* t = v;
    // The intercepting view takes the move unless it allows children and the point is over one of
    // its own views or over none. With the pointer hidden, it is also the hint view.
    if (i && (!viewFlag(i, "is-intercepting-allow-childs") || (v && !isOrInside(v, i)))) {
        t = i;
        if (!shared->hidInfo.isPointerShown) h = i;
    }
    // No target counts as leaving the window.
    if (!t) {
        if (CError* error = onMouseExit()) return passError(error, fullName);
        return nullptr;
    }
    // Decorative views hand the move to their first non-decorative ancestor; with none, the move
    // is dropped.
    while (viewFlag(t, "is-decorative")) {
        t = t->viewParentView();
        if (!t) return nullptr;
    }
    CWindowRenderer* r = windowOfView(t);
    if (r && r->getAttrBool(CString("is-blocked"))) return nullptr;
    const CString targetName = nameOf(t);
    const CString hintName = nameOf(h);
    CWindowRenderer* popup = shared->getPopupWindow();
    // While a popup is open, a move over another window, except over the opener, first sets hover
    // and hint there. The target is then looked up again.
    if (popup && r != popup) {
        CObject* o = shared->popupOpener.isEmpty() ? nullptr : findObject(shared->popupOpener);
        if (!(o && (t->viewObject() == o || liesInside(t, windowViewOf(o))))) {
            if (CError* error = shared->setHoverView(t)) return passError(error, fullName);
            if (CError* error = shared->setHintView(viewNamed(hintName), nullptr))
                return passError(error, fullName);
            t = viewNamed(targetName);
            if (!t) return nullptr;
            r = windowOfView(t);
        }
    }
    if (!r) return nullptr;
    r->isMouseInside = true;
    if (!t->viewIsDisabledInChain()) {
        logAndFree(r->updateWindowOrigin());
        CAttrMap out;
        // The captured button, or the no-button marker, goes with every move.
        out.findOrInsertText("button").setInt(int32_t(shared->capturedButton));
        copyEventParam(out, params, "is-button-l");
        copyEventParam(out, params, "is-button-r");
        copyEventParam(out, params, "is-alt");
        copyEventParam(out, params, "is-ctrl");
        copyEventParam(out, params, "is-shift");
        viewLocal(r, t, px, py, out);
        const int32_t delta = eventInt(params, "delta");
        if (delta != 0) {
            // Wheel steps are reduced to their sign, so a delta of -120 arrives as -1.
            out.findOrInsertText("delta").setInt(delta < 0 ? -1 : 1);
            if (CError* error = t->viewObject()->runEvent(CString("mouse-wheel"), &out))
                return passError(error, fullName);
        } else if (CError* error = t->viewObject()->runEvent(CString("mouse-move"), &out)) {
            return passError(error, fullName);
        }
    }
    if (CError* error = shared->setHoverView(viewNamed(targetName))) return passError(error, fullName);
    if (CError* error = shared->setHintView(viewNamed(hintName), nullptr)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onMouseWheel(CAttrMap* params) {
    if (CError* error = onMouseMove(params)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onMouseXbutton(CAttrMap* params) {
    if (CError* error = onMouseButton(params)) return passError(error, fullName);
    return nullptr;
}

// Builds a wheel step from the current input state and runs it on this renderer, then always
// returns true.
bool CWindowRenderer::sendMouseWheel(bool isNegative) {
    CWindowSharedData* shared = sharedData();
    CAttrMap params;
    params.findOrInsertText("delta").setInt(isNegative ? -1 : 1);
    if (shared) {
        CHIDInfo& input = shared->hidInfo;
        captureHIDInfo(input, false, false);
        params.findOrInsertText("x").setReal(input.x);
        params.findOrInsertText("y").setReal(input.y);
        params.findOrInsertText("is-button-l").setInt(input.isButtonL ? 1 : 0);
        params.findOrInsertText("is-button-r").setInt(input.isButtonR ? 1 : 0);
        params.findOrInsertText("is-alt").setInt(input.isAlt ? 1 : 0);
        params.findOrInsertText("is-ctrl").setInt(input.isCtrl ? 1 : 0);
        params.findOrInsertText("is-shift").setInt(input.isShift ? 1 : 0);
    }
    logAndFree(runEvent(CString("mouse-wheel"), &params));
    return true;
}

// The window's capture ended without a release of ours: no button holds it any more.
void CWindowRenderer::onCaptureLost() {
    // The shared capture is reset, so the next press takes it again.
    if (CWindowSharedData* shared = sharedData()) shared->capturedButton = kNoButton;
}

} // namespace qor
