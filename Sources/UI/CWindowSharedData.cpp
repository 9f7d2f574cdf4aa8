// The shared window state: the window list, the roles, modal blocking, the view under a point across
// windows and the close requests. Hover, hints and the key focus: CWindowSharedDataHover.cpp.
#include "UI/CWindowSharedData.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSystem.h"

namespace qor {

namespace {

// Keeps the state that the open windows share: the names of the listed windows in the order they
// were added, the names of the main, popup and last-pressed windows and of the intercepting and
// pressed views, and which windows a modal one blocks. Everything is held by full name and looked
// up when asked for, so a name that no longer names a window renderer gives null instead of a
// stale pointer. Adding or removing a window recomputes blocking, which writes each root's
// is-blocked attribute. Closing and opening are handed to the closer and opener child objects that
// initChilds binds.
CError* thunkShowHints(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CWindowSharedData*>(object)->attrIsShowHints(value));
}

// The root view of a window renderer (its parent) as an object, or null.
CObject* rootObjectOf(CWindowRenderer* window) {
    // A null window gives null without being asked for its root.
    return window ? window->rootObject() : nullptr;
}

} // namespace

CWindowSharedData::CWindowSharedData() = default;

CWindowSharedData::~CWindowSharedData() {
    // Both bound references are released in the body, before the members themselves are destroyed.
    windowCloser.reset();
    windowOpener.reset();
}

CError* CWindowSharedData::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    // These are bound only after the base initialisation succeeds, so an error there leaves both
    // unbound; requestCloseWindow and openPopup reach them through get().
    windowCloser.bind(this, CString(".window-closer"), CString(), nullptr, CString());
    windowCloser.isRequired = true;
    windowOpener.bind(this, CString(".window-opener"), CString(), nullptr, CString());
    windowOpener.isRequired = true;
    return nullptr;
}

CError* CWindowSharedData::attrIsShowHints(CAttrValue* value) {
    // A missing value reads as off.
    isShowHints = value ? value->getBool(false) : false;
    return nullptr;
}

CWindowRenderer* CWindowSharedData::windowNamed(const CString& name) {
    // An empty name returns null without a lookup. The dynamic_cast also gives null for an object
    // that is not a window renderer.
    if (name.isEmpty()) return nullptr;
    return dynamic_cast<CWindowRenderer*>(findObject(name));
}

// ---------------------------------------------------------------------------------------------------
// Window list and blocking.

CError* CWindowSharedData::addWindow(CWindowRenderer* window) {
    // Appending keeps the order of addition, which getModalWindow, updateBlocking and
    // requestCloseWindow depend on.
    windows.append(window->fullName);
    if (CError* error = updateBlocking()) return passError(error, fullName);
    return nullptr;
}

CError* CWindowSharedData::removeWindow(CWindowRenderer* window) {
    // Only the first matching entry is removed and its string freed, so a name added twice stays
    // listed once.
    for (int i = 0; i < windows.count(); ++i) {
        if (windows[i] && *windows[i] == window->fullName) {
            delete windows[i];
            windows.removeAt(i);
            break;
        }
    }
    // Blocking is recomputed before the main-window check, so the remaining windows are unblocked
    // even when a quit follows.
    if (CError* error = updateBlocking()) return passError(error, fullName);
    CWindowRenderer* main = windowNamed(mainWindow);
    // Removing the main window clears the role. A top-level main window also posts quit with code
    // 0, while a child main window leaves the message loop running.
    if (main && main == window) {
        mainWindow = CString();
        if (!main->isChildWindow) windowSystem().postQuit(0);
    }
    return nullptr;
}

CError* CWindowSharedData::updateBlocking() {
    // All names are resolved first, so a failed checked lookup returns its error before any
    // is-blocked attribute is written.
    CArray<CWindowRenderer*> resolved;
    for (CString* name : windows) {
        CWindowRenderer* window = nullptr;
        if (CError* error = findObjectChecked(window, *name)) return passError(error, fullName);
        resolved.append(window);
    }
    // The last listed modal window wins, so with two modal windows open the one added later
    // decides.
    CWindowRenderer* modal = nullptr;
    for (CWindowRenderer* window : resolved) {
        CObject* root = rootObjectOf(window);
        if (root && root->getAttrBool(CString("is-modal-window"))) modal = window;
    }
    if (!modal) {
        for (CWindowRenderer* window : resolved) {
            if (CObject* root = rootObjectOf(window)) {
                if (CError* error = root->setAttrInt(CString("is-blocked"), 0, true))
                    return passError(error, fullName);
            }
        }
        return nullptr;
    }
    const CString modalRoot = rootObjectOf(modal) ? rootObjectOf(modal)->fullName : CString();
    for (CWindowRenderer* window : resolved) {
        CObject* root = rootObjectOf(window);
        if (!root) continue;
        // The modal window and every window whose root is a descendant of the modal root stay
        // free; every other root gets is-blocked 1.
        const bool free = (window == modal && root->getAttrBool(CString("is-modal-window"))) ||
                          root->isDescendantOf(modalRoot);
        if (CError* error = root->setAttrInt(CString("is-blocked"), free ? 0 : 1, true))
            return passError(error, fullName);
    }
    // This runs only while a modal window is open: hint and hover are dropped so that neither
    // stays on a view in a window that was just blocked.
    if (CError* error = setHintView(nullptr, nullptr)) return passError(error, fullName);
    if (CError* error = setHoverView(nullptr)) return passError(error, fullName);
    return nullptr;
}

CWindowRenderer* CWindowSharedData::getModalWindow() {
    // This uses the same rule as updateBlocking: the last listed window whose root is modal.
    CWindowRenderer* modal = nullptr;
    for (CString* name : windows) {
        CWindowRenderer* window = name ? windowNamed(*name) : nullptr;
        CObject* root = window ? rootObjectOf(window) : nullptr;
        if (root && root->getAttrBool(CString("is-modal-window"))) modal = window;
    }
    return modal;
}

CWindowView* CWindowSharedData::getViewAtPoint(double x, double y, bool forHint) {
    CWindowRenderer* candidate = nullptr;
    for (CString* name : windows) {
        // A listed name that does not resolve (a window on its way out) is skipped.
        CWindowRenderer* window = name ? windowNamed(*name) : nullptr;
        // Blocked windows never receive points.
        if (!window || window->getAttrBool(CString("is-blocked"))) continue;
        // The origin is refreshed first so that actualX and actualY match the screen. On failure
        // the error is logged and the old origin is used.
        if (CError* error = window->updateWindowOrigin()) {
            logError(error);
            delete error;
        }
        double w = 0, h = 0;
        window->getRootSize(w, h);
        const double ox = window->actualX, oy = window->actualY;
        // The test is half-open: a window at x 100 with width 200 holds x from 100 up to but not
        // including 300, so a point on a shared edge belongs to one window only.
        if (!(x >= ox && x < ox + w && y >= oy && y < oy + h)) continue;
        // Of the windows under the point, the one in front wins, judged pairwise through isBehind.
        if (!candidate || candidate->isBehind(window)) candidate = window;
    }
    if (!candidate || !candidate->rootView || !candidate->sectorMap) return nullptr;
    double w = 0, h = 0;
    candidate->getRootSize(w, h);
    const double lx = x - candidate->actualX, ly = y - candidate->actualY;
    // The border ring of a window gives no view, unless the window moves with a drag of its background:
    // then the ring is background too.
    const CViewInsets in = candidate->rootView->viewInnerBorder();
    const bool isRingBackground = candidate->rootView->viewObject()->getAttrBool(CString("is-window-draggable"));
    // For example, with an inner border of 2 on each side and a width of 100, lx below 3 or above
    // 97 gives null.
    if (!isRingBackground && (lx < in.left + 1 || ly < in.top + 1 || lx > w - 1 - in.right || ly > h - 1 - in.bottom))
        return nullptr;
    // The sector map is asked with window-local coordinates.
    CSectorView* hit = candidate->sectorMap->getViewAt(lx, ly, forHint);
    return hit ? static_cast<CWindowView*>(hit) : nullptr;
}

CError* CWindowSharedData::requestCloseWindow(CWindowRenderer* window) {
    CWindowCloser* closer = windowCloser.get();
    // Without a closer nothing would ever close the window: the caller hears so, the window stays.
    if (!closer || !window)
        return raiseError(
            fullName,
            "@qorstr_CWindowSharedData_requestCloseWindow_NoCloser No window closer: unable to close "
            "window '%1'.",
            window ? window->fullName : CString());
    // The queue collects every root to close before startQueue runs.
    const int32_t id = closer->createQueue(window->fullName);
    CObject* closingRoot = rootObjectOf(window);
    const CString rootName = closingRoot ? closingRoot->fullName : CString();
    // There are two passes from the newest entry down: modal windows first, then the others, each
    // limited to the closing root and its descendants. For the list [W, its child C, its modal
    // question Q], the order is Q, then C, then W.
    for (int pass = 0; pass < 2; ++pass) {
        const bool modalPass = pass == 0;
        for (int i = windows.count() - 1; i >= 0; --i) {
            CWindowRenderer* listed = nullptr;
            if (CError* error = findObjectChecked(listed, *windows[i])) return passError(error, fullName);
            CObject* root = rootObjectOf(listed);
            if (!root || rootName.isEmpty() || !root->isSelfOrDescendantOf(rootName)) continue;
            if (root->getAttrBool(CString("is-modal-window")) == modalPass) closer->addQueueWindow(id, root->fullName);
        }
    }
    if (CError* error = closer->startQueue(id)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowSharedData::openPopup(const CString& opener, const CString& tag, const CString& name,
                                     CAttrMap& attributes, const CString& waitFor, bool doShowError) {
    CWindowOpener* windowOpenerObject = windowOpener.get();
    // Without an opener object, the request is dropped and no error is reported, unlike
    // requestCloseWindow.
    if (!windowOpenerObject) return nullptr;
    if (CError* error = windowOpenerObject->requestOpen(opener, tag, name, attributes, waitFor, doShowError))
        return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Roles.

void CWindowSharedData::setMainWindow(CWindowRenderer* window) {
    // Roles are held as names, and a null window clears the role.
    mainWindow = window ? window->fullName : CString();
}

CWindowRenderer* CWindowSharedData::getMainWindow() {
    return windowNamed(mainWindow);
}

void CWindowSharedData::setPopup(CObject* opener, CWindowRenderer* window) {
    // Opener and window are set together, so null arguments clear both.
    popupOpener = opener ? opener->fullName : CString();
    popupWindow = window ? window->fullName : CString();
}

CWindowRenderer* CWindowSharedData::getPopupWindow() {
    return windowNamed(popupWindow);
}

CWindowView* CWindowSharedData::getPopupRootView() {
    CWindowRenderer* popup = getPopupWindow();
    // This is null when no popup resolves or the popup has no root view.
    return popup ? popup->rootView : nullptr;
}

void CWindowSharedData::setLastPressWindow(CWindowRenderer* window) {
    lastPressWindow = window ? window->fullName : CString();
}

void CWindowSharedData::setInterceptingView(CWindowView* view) {
    // Views are stored by the full name of their object.
    interceptingView = view ? view->viewObject()->fullName : CString();
}

void CWindowSharedData::setPressedView(CWindowView* view) {
    pressedView = view ? view->viewObject()->fullName : CString();
}

CWindowRenderer* CWindowSharedData::getLastPressWindow() {
    return windowNamed(lastPressWindow);
}

// ---------------------------------------------------------------------------------------------------

CObject* CWindowSharedData::create(CClassDescriptor* descriptor) {
    return createObjectOf<CWindowSharedData>(descriptor);
}

void CWindowSharedData::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    // The base handlers are registered first, then is-show-hints is routed through thunkShowHints
    // to attrIsShowHints.
    descriptor->setAttributeHandler(CString("is-show-hints"), &thunkShowHints);
}

} // namespace qor
