// The text view's pointer, wheel and focus handlers: the hovered paragraph follows the pointer, a press
// places the caret, opens an edit box or reports a double click, a resting pointer selects a paragraph,
// the wheel scrolls and keeps the hover right, and the key focus starts and ends an edit.
//
// A handler that runs commands, notifications or events of other objects may see the view destroyed
// (a popup list that closes its window, a listener that removes the view): it then returns without
// touching the view again.
#include "UI/CTextView.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CDynList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qor {

namespace {

// A path relative to the root view. onFocus listens to its "tick" as "cursor-timer" and onBlur
// stops listening.
const char* const kCursorTimer = ".window-renderer.cursor-timer";


// Adapts a member handler to the registry's CObject* form. Line is the __LINE__ of the
// registration, so an error is located at the place the handler was registered.
template <CError* (CTextView::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CTextView*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CTextView::*Op)(), int Line>
CError* plainThunk(CObject* object) {
    return passOnError((static_cast<CTextView*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// An event parameter; a missing one is inserted without a value and reads as 0 or false.
CAttrValue& param(CAttrMap* params, CAttrMap& none, const char* name) {
    // When params is given, a missing name is inserted into the caller's own map, which the
    // handlers then pass on to runCommand.
    return (params ? *params : none).findOrInsertText(name);
}

// Both the view's permission and the global "show-virtual-keyboard" setting are needed; settings
// that do not resolve count as off.
bool keyboardWanted(CTextView& view) {
    if (!view.isVirtualKeyboardAllowed) return false;
    CGlobalSettings* settings = view.globalSettings.resolve();
    return settings && settings->getAttrBool(CString("show-virtual-keyboard"));
}

} // namespace

// "editbox-text-changed" and "editbox-timer" are the handler names that createEditBox and
// startDelayedEdit listen with. A handler that is not registered here never runs for these events.
void CTextView::registerInputHandlers(CClassDescriptor* d) {
    d->setParamEventHandler(CString("auto-click"), &paramThunk<&CTextView::onAutoClick, __LINE__>);
    d->setParamEventHandler(CString("editbox-text-changed"),
                            &paramThunk<&CTextView::onEditboxTextChanged, __LINE__>);
    d->setEventHandler(CString("editbox-timer"), &plainThunk<&CTextView::onEditboxTimer, __LINE__>);
    d->setParamEventHandler(CString("virtual-keyboard-press"),
                            &paramThunk<&CTextView::onVirtualKeyboardPress, __LINE__>);
}

CError* CTextView::onMouseEnter() {
    const CString name = fullName;
    if (CError* error = setState(CString("hover"), false)) return passError(error, name);
    if (CError* error = runCommand(CString("mouse-enter"), nullptr)) return passError(error, name);
    return nullptr;
}

CError* CTextView::onMouseExit() {
    // The "mouse-exit" command may destroy the view, so the pointer is cleared only if the view is
    // still alive.
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = unsetState(CString("hover"), false)) return passError(error, name);
    if (CError* error = runCommand(CString("mouse-exit"), nullptr)) return passError(error, name);
    if (scope.guard.isViewAlive && wrapper) wrapper->trackPointer(-1.0, -1.0, false);
    return nullptr;
}

CError* CTextView::onMouseTopExit() {
    if (wrapper) wrapper->trackPointer(-1.0, -1.0, false);
    return nullptr;
}

// Only scrollable views shift the point, by the offset between the layout rect and the area's
// total rect. Example: laid.y 100 and totalRect.y 40 add 60 to y.
void CTextView::pointerInText(double& x, double& y) const {
    if (!isScrollable || !area) return;
    const CRealRect laid = viewLayoutRect();
    x += laid.x - area->totalRect.x;
    y += laid.y - area->totalRect.y;
}

bool CTextView::viewPassesPressAt(double windowX, double windowY) {
    // Only read-only, selectable views can let a press pass. With the no-items title shown or no
    // paragraphs, the press always passes.
    if (!wrapper || !area || !wrapper->isReadOnly || !wrapper->isSelectable) return false;
    if (showsNoItemsTitle) return true;
    const CRealRect laid = viewLayoutRect();
    double x = windowX - laid.x, y = windowY - laid.y;
    pointerInText(x, y);
    // The wrapper is updated first, so the last line's position is current.
    wrapper->update();
    const int count = wrapper->paragraphCount();
    if (count == 0) return true;
    const CTextParagraph& last = wrapper->getParagraph(count - 1);
    if (last.lines.count() == 0) return false;
    const CTextLine* line = last.lines[last.lines.count() - 1];
    // The press passes only below the last line. Example: a last line at y 80, 20 high, passes y
    // >= 100. A last paragraph without lines lets nothing pass.
    return line && y >= line->y + line->height;
}

// This view holds the press of its window's pointer (the shared window state names it).
bool CTextView::isPressedView() {
    auto* window = dynamic_cast<CWindowRenderer*>(findWindowObject());
    CWindowSharedData* shared = window ? window->sharedData() : nullptr;
    return shared && shared->pressedView == fullName;
}

CError* CTextView::onMouseMove(CAttrMap* params) {
    CAttrMap none;
    double x = param(params, none, "x").getReal(0.0);
    double y = param(params, none, "y").getReal(0.0);
    pointerInText(x, y);
    // A held button extends a selection only in the view it was pressed in: a press that began elsewhere
    // and passes over the text selects nothing on it.
    const bool drag = param(params, none, "is-button-l").getBool(false) && isPressedView();
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    if (wrapper) {
        // After the update, a hover index beyond the paragraphs reads as -1, e.g. 5 with three
        // paragraphs.
        auto hovered = [this] {
            wrapper->update();
            if (wrapper->hoveredParagraph >= wrapper->paragraphCount()) wrapper->hoveredParagraph = -1;
            return wrapper->hoveredParagraph;
        };
        const int32_t old = hovered();
        wrapper->trackPointer(x, y, drag);
        // A new hovered paragraph makes the window run "reset-auto-click". That window event may
        // destroy the view, so the view is checked before it is used again.
        if (hovered() != old) {
            if (CObject* window = findWindowObject()) {
                if (CError* error = window->runEvent(CString("reset-auto-click")))
                    return passError(error, name);
                if (!scope.guard.isViewAlive) return nullptr;
            }
        }
    }
    if (CError* error = runCommand(CString("mouse-move"), params ? params : &none))
        return passError(error, name);
    return nullptr;
}

CError* CTextView::onMousePress(CAttrMap* params) {
    CAttrMap none;
    const bool dbl = param(params, none, "is-double-click").getBool(false);
    double x = param(params, none, "x").getReal(0.0);
    double y = param(params, none, "y").getReal(0.0);
    pointerInText(x, y);
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    if (!wrapper) return nullptr;
    // Read-only views open an edit on a single click when single-click edit is set. A double click
    // on an enabled point opens an edit with double-click edit set; otherwise it reports
    // "paragraph-dbl-clicked".
    if (wrapper->isReadOnly && (isEditboxOnSingleclick || dbl)) {
        if (!dbl) {
            if (CError* error = beginEdit(0, true)) return passError(error, name);
        } else if (!wrapper->isDisabledAt(x, y)) {
            if (isEditboxOnDblclick) {
                if (CError* error = beginEdit(0, true)) return passError(error, name);
            } else {
                // The double click already did its work, so the release that follows must not
                // start a delayed edit.
                suppressClickEdit = true;
                if (CError* error = notify(CString("paragraph-dbl-clicked"), false))
                    return passError(error, name);
            }
        }
        if (!scope.guard.isViewAlive) return nullptr;
    }
    // The caret is placed in every case, after any edit request.
    wrapper->placeCaretAt(x, y, dbl);
    if (CError* error = runCommand(CString("mouse-press"), params ? params : &none))
        return passError(error, name);
    return nullptr;
}

CError* CTextView::onMouseReleaseR(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& map = params ? *params : none;
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    // With "is-right-click-selects", a right release first does everything a left release does,
    // including choosing the item.
    if (getAttrBool(CString("is-right-click-selects"))) {
        if (CError* error = onMouseRelease(&map)) return passError(error, name);
        if (!scope.guard.isViewAlive) return nullptr;
    }
    if (CError* error = runCommand(CString("mouse-release-r"), &map)) return passError(error, name);
    return nullptr;
}

CError* CTextView::onMouseWheel(CAttrMap* params) {
    // The wheel acts only on scrollable views with a wrapper and a state of at least 3.
    if (!isScrollable || state < 3 || !wrapper) return nullptr;
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    if (CError* error = forwardMouseWheel(params)) return passError(error, name);
    if (!scope.guard.isViewAlive || !area) return nullptr;
    if (CError* error = area->updateLayout()) {
        error = passError(error, name);
        return passError(error, name);
    }
    // The pointer is re-tracked at its current position, when that lies inside the area, so the
    // hover follows content that scrolled under a still pointer.
    double x = -1.0, y = -1.0;
    getPointerPos(x, y, false);
    if (x >= 0.0 && x < area->totalRect.width && y >= 0.0 && y < area->totalRect.height)
        wrapper->trackPointer(x, y, false);
    return nullptr;
}

CError* CTextView::onAutoClick(CAttrMap* params) {
    if (!wrapper) return nullptr;
    CAttrMap none;
    const int32_t old = wrapper->selectedParagraph;
    double x = param(params, none, "x").getReal(0.0);
    double y = param(params, none, "y").getReal(0.0);
    pointerInText(x, y);
    wrapper->selectParagraphAt(x, y);
    const int32_t selected = wrapper->selectedParagraph;
    // A new selection under the resting pointer is remembered in restSelectedParagraph, so the
    // click that follows chooses it in onMouseRelease.
    bool open = selected != old;
    if (open) {
        restSelectedParagraph = selected;
    } else if (selected >= 0 && !hasOpenSubPopup()) {
        // The pointer rests on the selected item whose sub-list was closed meanwhile (a choice in it
        // cancelled, say): it opens again, as it did the first time.
        const CTextLine* line = wrapper->lineAt(y, false);
        CDynList* list = textSourceList.resolve();
        // The list reopens only if the line under the pointer belongs to the selected item and
        // that item has a child list.
        open = line && line->paragraphIndex == selected && list && list->getChildListId(listId, selected) != -1;
    }
    if (open) {
        const CString name = fullName;
        bool opened = false;
        if (CError* error = openPopupList(selected, opened)) return passError(error, name);
    }
    return nullptr;
}

CError* CTextView::onFocus(CAttrMap* params) {
    CAttrMap none;
    const CString name = fullName;
    hasFocus = true;
    if (!wrapper) return nullptr;
    // Paragraph 0's text is kept, so onBlur can restore it when the edit is cancelled.
    textAtFocus = wrapper->getParagraph(0).text;
    CObject* root = rootCView ? static_cast<CObject*>(rootCView) : this;
    const CString timer = root->resolvePath(CString(kCursorTimer));
    if (!timer.isEmpty()) listenObject(timer, CString("tick"), CString("cursor-timer"));
    if (area) {
        if (CError* error = area->updateLayout()) {
            error = passError(error, name);
            return passError(error, name);
        }
    }
    // A focus that came by Tab also selects all the text.
    const bool selectAll = isSelectAllOnFocus || param(params, none, "is-tab").getBool(false);
    wrapper->showCaret(selectAll, isSelectAllOnFocus);
    if (keyboardWanted(*this)) {
        // Only the request is recorded: finishAreaUpdate opens the keyboard when it finds
        // keyboardPending set. The window gets a 0.2 s grace period past the current render time
        // in focusLostGraceUntil.
        keyboardPending = true;
        if (auto* window = dynamic_cast<CWindowRenderer*>(findWindowObject()))
            window->focusLostGraceUntil = renderTime() + 0.2;
        if (area && area->network) queueAreaRelayout(area->network, area);
    }
    if (CError* error = runCommand(CString("focus"), nullptr)) return passError(error, name);
    return nullptr;
}

CError* CTextView::onBlur() {
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    if (keyboardWanted(*this)) {
        // "popup-toggle" runs here without a request; openVirtualKeyboard ran the same event with
        // one to open the keyboard.
        if (CError* error = runEvent(CString("popup-toggle"))) return passError(error, name);
        if (!scope.guard.isViewAlive) return nullptr;
    }
    hasFocus = false;
    if (!wrapper) return nullptr;
    wrapper->hideCaret();
    CObject* root = rootCView ? static_cast<CObject*>(rootCView) : this;
    const CString timer = root->resolvePath(CString(kCursorTimer));
    if (!timer.isEmpty()) unlistenObject(timer, CString("tick"));
    // Read before the "blur" command runs, which may destroy the view.
    const bool cancelled = wrapper->isCancelled;
    if (CError* error = runCommand(CString("blur"), nullptr)) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    if (cancelled) {
        // What the user typed comes back as typed: never read as an expression or a number.
        if (CError* error = setAttributePlain(CString("title"), textAtFocus, true))
            return passError(error, name);
    } else {
        if (CError* error = notifyTextChanged()) return passError(error, name);
    }
    if (!scope.guard.isViewAlive) return nullptr;
    CAttrMap changed;
    // This notification is what the owning view's onEditboxTextChanged receives when this view is
    // a box's readout. "is-cancelled" travels as the text "true" or "false".
    changed.findOrInsertText("text").setPlainString(wrapper->getParagraph(0).text);
    changed.findOrInsertText("is-cancelled").setString(CString(cancelled ? "true" : "false"));
    if (CError* error = notify(CString("editbox-text-changed"), &changed, false))
        return passError(error, name);
    return nullptr;
}

} // namespace qor
