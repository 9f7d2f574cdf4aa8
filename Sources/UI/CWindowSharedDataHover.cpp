// Hover tracking, the hint line and the key focus across the windows of one user interface.
#include "Core/CError.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qor {

namespace {

// Sets a flag for the life of a scope and clears it on every way out.
class CBusyScope {
public:
    explicit CBusyScope(bool& flag) : flag(flag) { flag = true; }
    ~CBusyScope() { flag = false; }
    CBusyScope(const CBusyScope&) = delete;
    CBusyScope& operator=(const CBusyScope&) = delete;

private:
    bool& flag;
};

} // namespace

// While a hover change is running, its mouse events may call here again: such a request is only
// stored by full name and replayed once the running change ends. Each new one overwrites the last,
// so only the latest survives.
CError* CWindowSharedData::setHoverView(CWindowView* view) {
    if (isHoverUpdating) {
        pendingHoverView = view ? view->viewObject()->fullName : CString();
        isHoverPending = true;
        return nullptr;
    }
    CError* error = changeHover(view);
    if (error) {
        // The update stopped: a request made meanwhile is dropped with it.
        isHoverPending = false;
        pendingHoverView = CString();
        return error;
    }
    // The stored name is resolved again here, so a view destroyed meanwhile turns into a null
    // request. The replay goes through setHoverView, so anything it queues is handled in turn.
    if (isHoverPending) {
        isHoverPending = false;
        CObject* pending = pendingHoverView.isEmpty() ? nullptr : findObject(pendingHoverView);
        pendingHoverView = CString();
        if (CError* failed = setHoverView(windowViewOf(pending))) return passError(failed, fullName);
    }
    return nullptr;
}

// hoverChain holds the full names from the hovered view up to its root, innermost first. Nothing
// happens when the new view already heads the chain, or when both the chain and the new view are
// empty.
CError* CWindowSharedData::changeHover(CWindowView* view) {
    if (hoverChain.count() > 0) {
        CObject* first = hoverChain[0] ? findObject(*hoverChain[0]) : nullptr;
        if (view && first == view->viewObject()) return nullptr;
    } else if (!view) {
        return nullptr;
    }
    CBusyScope busy(isHoverUpdating);
    CStringArray chain;
    CArray<CWindowView*> entering;
    CArray<CObject*> leaving;
    // The walk builds the new chain and takes each of its names out of the old one, so what is
    // left of the old chain is what the pointer leaves. Example: old [B, A, R], new view C under A
    // under R; new chain [C, A, R], old leftover [B], C enters, B exits. Views disabled in their
    // chain never get mouse-enter.
    for (CWindowView* v = view; v; v = v->viewParentView()) {
        const CString& name = v->viewObject()->fullName;
        chain.append(name);
        bool found = false;
        for (int i = 0; i < hoverChain.count(); ++i) {
            if (hoverChain[i] && *hoverChain[i] == name) {
                delete hoverChain[i];
                hoverChain.removeAt(i);
                found = true;
                break;
            }
        }
        if (!found && !v->viewIsDisabledInChain()) entering.append(v);
        // Stops at the root view, so the chain never runs past one window.
        if (v == v->viewRootView()) break;
    }
    // A leftover object that still resolves exits, unless it also appears among the entering
    // views; then it gets neither event.
    for (CString* name : hoverChain) {
        CObject* object = name ? findObject(*name) : nullptr;
        if (!object) continue;
        bool wasEntering = false;
        for (int i = 0; i < entering.count(); ++i) {
            if (entering[i]->viewObject() == object) {
                entering.removeAt(i);
                wasEntering = true;
                break;
            }
        }
        if (!wasEntering) leaving.append(object);
    }
    // The new chain is in place before any handler runs, so a handler that moves the hover again
    // sees the current chain. Each old string is deleted before the array is emptied.
    hoverChain.deleteElements();
    hoverChain.setCount(0);
    for (CString* name : chain)
        hoverChain.append(*name);

    // Events run in this order: mouse-exit, then mouse-enter, then mouse-top-exit for every
    // ancestor of the new view (chain index 1 on). The first error stops the rest, but the chain
    // stays updated.
    for (CObject* object : leaving) {
        if (CError* error = object->runEvent(CString("mouse-exit"))) return passError(error, fullName);
    }
    for (CWindowView* v : entering) {
        if (CError* error = v->viewObject()->runEvent(CString("mouse-enter")))
            return passError(error, fullName);
    }
    for (int i = 1; i < chain.count(); ++i) {
        CObject* object = findObject(*chain[i]);
        if (!object) continue;
        if (CError* error = object->runEvent(CString("mouse-top-exit"))) return passError(error, fullName);
    }
    return nullptr;
}

// Picks the target window in this order: the given one, then the one named by the root view's
// "window" attribute, then the last hint window. The choice is stored by name and resolved again
// before writing.
CError* CWindowSharedData::setHintView(CWindowView* view, CWindowRenderer* window) {
    if (!isShowHints) return nullptr;
    CObject* current = hintView.isEmpty() ? nullptr : findObject(hintView);
    if ((view ? view->viewObject() : nullptr) == current) return nullptr;
    hintView = view ? view->viewObject()->fullName : CString();
    if (!window && view) {
        CWindowView* root = view->viewRootView();
        if (root) {
            const CString path = root->viewObject()->getAttrString(CString("window"));
            window = windowNamed(path);
        }
    }
    if (!window) window = windowNamed(hintWindow);
    if (!window) return nullptr;
    hintWindow = window->fullName;
    window = windowNamed(hintWindow);
    if (!window) return nullptr;
    if (CError* error = writeHintText(window)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowSharedData::updateHintText() {
    CWindowRenderer* window = windowNamed(hintWindow);
    if (!window) return nullptr;
    return writeHintText(window);
}

// The status object is looked up from the root at "." plus its "window-status-path". Its title
// becomes the first non-empty hint found walking from the hint view up to the root. With no hint
// view or no hint, the title is cleared.
CError* CWindowSharedData::writeHintText(CWindowRenderer* window) {
    CObject* root = window->rootObject();
    if (!root) return nullptr;
    CString path(".");
    path.append(root->getAttrString(CString("window-status-path")));
    CObject* status = root->findObject(path);
    if (!status) {
        return raiseError(fullName,
                          "@qorstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status "
                          "object.");
    }
    CString text;
    CObject* hinted = hintView.isEmpty() ? nullptr : findObject(hintView);
    for (CWindowView* v = windowViewOf(hinted); v; v = v->viewParentView()) {
        const CString hint = v->viewHint();
        if (!hint.isEmpty()) {
            text = hint;
            break;
        }
        if (v == v->viewRootView()) break;
    }
    if (CError* error = status->setAttribute(CString("title"), text, true)) return passError(error, fullName);
    return nullptr;
}

// Reentry is ignored, since blur and focus handlers may move the focus again. Views are compared
// as objects, so a request for the view that already has focus, or null when nothing has it, does
// nothing.
CError* CWindowSharedData::setKeyFocus(CWindowRenderer* window, CWindowView* view, bool isTab) {
    if (isKeyFocusUpdating) return nullptr;
    CBusyScope busy(isKeyFocusUpdating);
    CWindowRenderer* oldWindow = windowNamed(keyFocusWindow);
    CObject* oldObject = keyFocusView.isEmpty() ? nullptr : findObject(keyFocusView);
    CWindowView* oldView = windowViewOf(oldObject);
    if ((view ? view->viewObject() : nullptr) == (oldView ? oldView->viewObject() : nullptr)) return nullptr;
    const CString newWindowName = window ? window->fullName : CString();
    bool listed = false;
    if (oldWindow) {
        for (CString* name : windows)
            listed = listed || (name && *name == oldWindow->fullName);
    }
    // The old view is only blurred, and its window's keyboard hook only removed, while its window
    // is still in the windows list.
    if (oldView && oldWindow && listed) {
        if (!oldView->viewIsDisabledInChain()) {
            if (CError* error = oldView->viewObject()->runEvent(CString("blur")))
                return passError(error, fullName);
        }
        CKeyboardHook::library().remove(oldWindow->windowHandle);
    }
    keyFocusView = CString();
    // A view that is not focusable, or is disabled in its chain, leaves the key focus empty. The
    // focus event gets "is-tab" as 1 or 0.
    if (view && view->viewIsFocusable() && !view->viewIsDisabledInChain()) {
        keyFocusView = view->viewObject()->fullName;
        if (window && window->windowHandle) CKeyboardHook::library().install(window->windowHandle);
        CAttrMap params;
        params.findOrInsertText("is-tab").setInt(isTab ? 1 : 0);
        if (CError* error = view->viewObject()->runEvent(CString("focus"), &params)) {
            // keyFocusWindow is recorded even when the focus handler fails, so it matches the
            // keyFocusView already set.
            keyFocusWindow = newWindowName;
            return passError(error, fullName);
        }
    }
    keyFocusWindow = newWindowName;
    return nullptr;
}

} // namespace qor
