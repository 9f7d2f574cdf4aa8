/*
 * Moves a whole window by dragging this frame. init binds the "window" target, looked up from the
 * root view, or from this view when there is none, and copies the draggable flag. A press records
 * the window's actual position and starts dragInfo. Each move places the window at that start plus
 * the drag's totals. A release or a cancel during a drag ends it and runs "constrain-window" on
 * the window.
 */
#include "UI/Controls/CWinDrag.h"

#include "Core/CError.h"

namespace qor {

CWinDrag::CWinDrag() = default;
CWinDrag::~CWinDrag() = default;

CError* CWinDrag::init() {
    if (CError* error = CFrame::init()) return passError(error, fullName);
    // Without a root view, the lookup of "window" starts from this view itself.
    CObject* root = rootView ? static_cast<CObject*>(rootView) : this;
    window.bind(root, CString(), CString(), nullptr, CString("window"));
    window.isRequired = true;
    // The flag is read once here, so a later change to the root's isWindowDraggable has no effect
    // on a view that is already initialised.
    isDragEnabled = rootCView ? rootCView->isWindowDraggable : isWindowDraggable;
    return nullptr;
}

CError* CWinDrag::onMousePress(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    // The name is copied before the base handler runs, so an error can still be tagged if the view
    // is destroyed meanwhile; scope.guard reports whether it survived.
    const CString name = fullName;
    if (CError* error = CFrame::onMousePress(params)) return passError(error, name);
    if (!scope.guard.isViewAlive || !isDragEnabled) return nullptr;
    CObject* target = window.resolve();
    // Without a resolvable window, the press starts no drag and isDragging stays false, so later
    // moves do nothing.
    if (!target) return nullptr;
    isDragging = true;
    // The window's actual position is the origin. For example, a start of 100,50 with totals of
    // 30,-10 places the window at 130,40.
    startX = target->getAttrReal(CString("actual-x"));
    startY = target->getAttrReal(CString("actual-y"));
    if (CError* error = dragInfo.start(this, nullptr, false, false, false)) return passError(error, fullName);
    return nullptr;
}

CError* CWinDrag::onMouseMove(CAttrMap* params) {
    // This is checked before the guard and the base handler, so moves outside a drag skip both.
    if (!isDragging || !isDragEnabled) return nullptr;
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = CFrame::onMouseMove(params)) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    // Refreshes totalX and totalY, the offsets that are added to the start below.
    dragInfo.update(false);
    CObject* target = window.resolve();
    if (!target) return nullptr;
    // "x" waits while "y" moves the window, so it goes to both new coordinates at once.
    if (CError* error = target->setAttrReal(CString("x"), startX + dragInfo.totalX, false))
        return passError(error, fullName);
    if (CError* error = target->setAttrReal(CString("y"), startY + dragInfo.totalY, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CWinDrag::endDrag() {
    // A disabled view never starts a drag, so it neither clears isDragging nor constrains the
    // window.
    if (!isDragEnabled) return nullptr;
    isDragging = false;
    if (CObject* target = window.resolve()) {
        if (CError* error = target->runEvent(CString("constrain-window"))) return passError(error, fullName);
    }
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = CFrame::onMouseRelease(params)) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    return endDrag();
}

CError* CWinDrag::onMouseCancel() {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = CFrame::onMouseCancel()) return passError(error, name);
    // A cancel with no drag running only reaches the base handler.
    if (!scope.guard.isViewAlive || !isDragging) return nullptr;
    // The button went up over another view: the drag ends as on a release.
    return endDrag();
}

} // namespace qor
