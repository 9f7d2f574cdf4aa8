// The text view as a list of items: a click on an item selects it and reports it to the result target
// (an index attribute, or "popup-result" to the control that opened the popup list), opens a cascaded
// popup list for an item with a sub-list, closes the popup on a second click, or starts the delayed
// in-place edit. An item that the resting pointer selected (the auto-click) is chosen by the click that
// follows: that click is the first on it.
//
// The result and "close-window" may close the window that holds this view, and with it the view: after
// each of them the handler checks that the view still exists before it goes on.
#include "UI/CTextView.h"

#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CDynList.h"
#include "UI/CTextWrapper.h"

namespace qor {

CError* CTextView::onMouseRelease(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    double x = p.findOrInsertText("x").getReal(0.0);
    double y = p.findOrInsertText("y").getReal(0.0);
    pointerInText(x, y);
    if (!wrapper || wrapper->isDisabledAt(x, y)) return nullptr;
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    const CViewRunGuard& guard = scope.guard;

    const int32_t old = wrapper->selectedParagraph;
    wrapper->selectParagraphAt(x, y);
    const int32_t selected = wrapper->selectedParagraph;
    // An item without a sub-list that the resting pointer selected is chosen by this click: the click
    // is the user's first on it, not a second one that cancels.
    bool chosenAtRest = false;
    if (selected == old && selected >= 0 && selected == restSelectedParagraph) {
        CDynList* list = textSourceList.resolve();
        chosenAtRest = !list || list->getChildListId(listId, selected) == -1;
    }
    restSelectedParagraph = -1;
    bool again = false;
    if (selected == old && selected >= 0 && !chosenAtRest) {
        wrapper->update();
        if (wrapper->hoveredParagraph >= wrapper->paragraphCount()) wrapper->hoveredParagraph = -1;
        const int32_t hovered = wrapper->hoveredParagraph;
        again = hovered >= 0 && !wrapper->getParagraph(hovered).isDisabled;
        if (again && getAttrBool(CString("is-selected-paragraph-click-cancels"))) {
            CDynList* list = textSourceList.resolve();
            if (!list || list->getChildListId(listId, selected) == -1) {
                if (CError* error = runEvent(CString("close-window"))) return passError(error, name);
                if (!guard.isViewAlive) return nullptr;
            }
        }
    } else {
        if (selected != old || chosenAtRest) {
            if (CError* error = notify(CString("selected-paragraph-changed"), false))
                return passError(error, name);
            if (!guard.isViewAlive) return nullptr;
        }
        bool opened = false;
        if (CError* error = openPopupList(selected, opened)) return passError(error, name);
        if (!guard.isViewAlive) return nullptr;
        const CString targetPath = getAttrString(CString("result-target"));
        CObject* target = opened || targetPath.isEmpty() ? nullptr : findObject(targetPath);
        if (target) {
            const CString indexAttr = getAttrString(CString("result-target-index-attr"));
            if (!indexAttr.isEmpty()) {
                if (CError* error = target->setAttrInt(indexAttr, selected, true))
                    return passError(error, name);
                if (!guard.isViewAlive) return nullptr;
                target = findObject(targetPath);
            }
        }
        const CString redirectAttr = getAttrString(CString("result-target-redirect-attr"));
        if (target && !redirectAttr.isEmpty()) {
            const CString receiverPath = target->getAttrString(redirectAttr);
            CObject* receiver = receiverPath.isEmpty() ? nullptr : findObject(receiverPath);
            if (receiver) {
                CAttrMap result;
                CDynList* list = textSourceList.resolve();
                if (list) {
                    if (CError* error = list->getItemAttributes(listId, selected, result))
                        return passError(error, name);
                }
                result.findOrInsertText("list-id").setInt(list ? listId : -1);
                result.findOrInsertText("index").setInt(selected);
                // Item texts are names as users gave them: they go on as they stand.
                const CString* item = list && selected >= 0 && selected < itemTexts.count() ? itemTexts[selected]
                                                                                          : nullptr;
                result.findOrInsertText("text").setPlainString(item ? *item : wrapper->getParagraph(selected).text);
                // The receiver usually closes the popup, and this view with it.
                if (CError* error = receiver->runEvent(CString("popup-result"), &result))
                    return passError(error, name);
                if (!guard.isViewAlive) return nullptr;
            }
        }
    }
    if (editBoxTimer) {
        unlistenObject(editBoxTimer->fullName, CString("tick"));
        editBoxTimer->releaseBridged();
        editBoxTimer = nullptr;
    }
    if (suppressClickEdit) {
        suppressClickEdit = false;
    } else if (again && isEditboxOnClick) {
        if (CError* error = startDelayedEdit()) return passError(error, name);
    }
    if (CError* error = runCommand(CString("mouse-release"), &p)) return passError(error, name);
    return nullptr;
}

bool CTextView::hasOpenSubPopup() {
    return !popupWindowName.isEmpty() && findObject(popupWindowName) != nullptr;
}

CError* CTextView::openPopupList(int32_t index, bool& opened) {
    opened = false;
    CDynList* list = textSourceList.resolve();
    if (!list || !wrapper) return nullptr;
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    if (CError* error = runEvent(CString("popup-toggle"))) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    list = textSourceList.resolve();
    if (!list || list->getChildListId(listId, wrapper->selectedParagraph) == -1) return nullptr;
    opened = true;
    CAttrMap request;
    auto text = [&request](const char* key, const char* value) {
        request.findOrInsertText(key).setString(CString(value));
    };
    text("popup-tag", "ui:window-app-popup-list");
    request.findOrInsertText("is-popup-window").setInt(0);
    request.findOrInsertText("is-same-width").setInt(0);
    text("original-opener", "{original-opener}");
    request.findOrInsertText("popup-dynamic-list-parent-id").setInt(listId);
    request.findOrInsertText("popup-dynamic-list-parent-item").setInt(index);
    text("popup-inner-border", "LR6");
    text("popup-result-target-redirect-attr", "original-opener");
    text("popup-text-alignment", "left");
    request.findOrInsertText("shift-x").setInt(-5);
    request.findOrInsertText("shift-y").setReal(wrapper->getParagraph(index).y / uiScaleFactor());
    text("window-alignment", "right");
    if (CError* error = runEvent(CString("popup-toggle"), &request)) return passError(error, name);
    return nullptr;
}

} // namespace qor
