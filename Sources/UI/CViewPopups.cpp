// Popups of a view, results passed back from them, error popups and the view's side of closing windows.
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CView.h"
#include "UI/CWindowSharedData.h"

namespace qor {

namespace {

// The longest chain of "popup-result" forwards; a longer one is taken for a loop.
constexpr int32_t kMaxPopupResultHops = 16;

} // namespace

// Toggles the view's popup. An open popup is closed and, unless is-popup-toggle-always-create is
// set, that ends the toggle. Otherwise, when popup-tag is set, a request is built from params and
// the view's screen position and handed to the shared window data, which opens a popup named
// popup- followed by a counter.
CError* CView::onPopupToggle(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    const CString name = fullName;
    CString closedPopup;
    // A stored popup name that no longer resolves is simply forgotten.
    if (!popupWindowName.isEmpty()) {
        if (CObject* popup = findObject(popupWindowName)) {
            closedPopup = popup->fullName;
            if (CError* error = popup->runEvent(CString("close-window"))) return passError(error, name);
            if (!p.findOrInsert(CString("is-popup-toggle-always-create")).getBool(false)) {
                popupWindowName = CString();
                isPopupWindow = false;
                return nullptr;
            }
        } else {
            popupWindowName = CString();
            isPopupWindow = false;
        }
    }
    const CString tag = p.findOrInsert(CString("popup-tag")).getString();
    if (tag.isEmpty()) return nullptr;
    CObject* window = findWindowObject();
    if (!window || !area) return nullptr;
    const double actualX = window->getAttrReal(CString("actual-x"));
    const double actualY = window->getAttrReal(CString("actual-y"));
    const double scale = uiScaleFactor();
    const CRealRect rect = area->totalRect;
    const bool doShowError = p.findOrInsert(CString("do-showerror")).getBool(false);

    // The request is a copy of params without the keys used for placement here, plus the opener's
    // name.
    CAttrMap request(p);
    for (const char* key : {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag",
                            "width-modif"})
        request.erase(CString(key));
    request.findOrInsert(CString("opener")).setString(name);

    const double shiftX = p.findOrInsert(CString("shift-x")).getReal(0.0);
    const double shiftY = p.findOrInsert(CString("shift-y")).getReal(0.0);
    // Positions are on screen: the window origin plus the shift alone with manual coordinates, or
    // by default the view's bottom-left corner plus the shift; shifts are unscaled and multiplied
    // by the UI scale.
    if (p.findOrInsert(CString("is-manual-coords")).getBool(false)) {
        request.findOrInsert(CString("window-x")).setReal(actualX + shiftX * scale);
        request.findOrInsert(CString("window-y")).setReal(actualY + shiftY * scale);
    } else {
        request.findOrInsert(CString("window-x")).setReal(actualX + rect.x + shiftX * scale);
        request.findOrInsert(CString("window-y")).setReal(actualY + rect.y + rect.height + shiftY * scale);
        // When the view's center lies in the lower half of the root view, a constrain-y value
        // based on the view's top edge is added.
        const double rootHeight = rootCView && rootCView->area ? rootCView->area->totalRect.height : 0.0;
        if (rect.y + rect.height * 0.5 > rootHeight * 0.5)
            request.findOrInsert(CString("constrain-y")).setReal(actualY + rect.y - shiftY * scale - shiftY * scale);
    }
    // The popup width is the view's width plus width-modif, divided back to unscaled units.
    // Example: width 300, modif -20, scale 2 give (300 - 40) / 2 = 130.
    if (p.findOrInsert(CString("is-same-width")).getBool(false)) {
        const double modif = p.findOrInsert(CString("width-modif")).getReal(0.0);
        request.findOrInsert(CString("popup-width")).setReal((rect.width + modif * scale) / scale);
    } else {
        request.findOrInsert(CString("popup-width")).setString(CString("compact"));
    }

    CWindowSharedData* shared = windowSharedData.resolve();
    if (!shared) return nullptr;
    // The counter only grows, so each popup name is distinct within the shared data.
    ++shared->popupCounter;
    CString popupName("popup-");
    popupName.append(CString::fromInt(int(shared->popupCounter)));
    if (CError* error = shared->openPopup(name, tag, popupName, request, closedPopup, doShowError))
        return passError(error, name);
    return nullptr;
}

CError* CView::onPopupCreated(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    // Records the popup window made for this view, so the next toggle can close it.
    popupWindowName = p.findOrInsert(CString("window")).getString();
    isPopupWindow = p.findOrInsert(CString("is-popup")).getBool(false);
    return nullptr;
}

CError* CView::onPopupClosed() {
    return nullptr;
}

// Runs the popup-result command, then forwards a copy to popup-result-target stamped with this
// view as source and one more hop. A result arriving back at its source, or after 16 hops, is
// dropped as a loop.
CError* CView::onPopupResult(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    const CString name = fullName;
    auto source = p.find(CString("source"));
    auto hops = p.find(CString("popup-result-hops"));
    const int32_t hopCount = hops ? hops->value.getInt(0) : 0;
    if ((source && source->value.getString() == name) || hopCount >= kMaxPopupResultHops) {
        debugPrintCtx(name, "Infinite loop caused by popup-result-target");
        return nullptr;
    }
    // The guard tells whether the view survived the command or the forwarded event; members are
    // only read after it confirms the view is alive.
    CViewRunGuardScope scope(this);
    const CViewRunGuard& guard = scope.guard;

    if (CError* error = runCommand(CString("popup-result"), &p)) return passError(error, name);
    if (!guard.isViewAlive) return nullptr;
    if (CObject* target = findObject(CString(getAttrString(CString("popup-result-target"))))) {
        CAttrMap forward(p);
        forward.findOrInsert(CString("source")).setString(name);
        forward.findOrInsert(CString("popup-result-hops")).setInt(hopCount + 1);
        if (CError* error = target->runEvent(CString("popup-result"), &forward))
            return passError(error, name);
        if (!guard.isViewAlive) return nullptr;
    }
    // Last, the window is asked to close the popup.
    if (CObject* window = findWindowObject()) {
        if (CError* error = window->runEvent(CString("popup-close"))) return passError(error, name);
    }
    return nullptr;
}

CError* CView::onCloseWindow() {
    CObject* window = findWindowObject();
    if (!window) return nullptr;
    if (CError* error = window->runEvent(CString("close-window"))) return passError(error, fullName);
    return nullptr;
}

CError* CView::onPreCloseWindow(CAttrMap* params) {
    // The pre-close step always consents.
    if (CError* error = answerCloseWindow(params, true)) return passError(error, fullName);
    return nullptr;
}

// Replies to the closer named by window-closer with confirm-close-window or deny-close-window,
// echoing queue-id and naming this view; a failed closer lookup is passed on as an error.
CError* CView::answerCloseWindow(CAttrMap* params, bool consent) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    const int32_t queueId = p.findOrInsert(CString("queue-id")).getInt(0);
    const CString closerPath = p.findOrInsert(CString("window-closer")).getString();
    CObject* closer = nullptr;
    if (CError* error = findObjectChecked(closer, closerPath)) return passError(error, fullName);
    CAttrMap answer;
    answer.findOrInsert(CString("queue-id")).setInt(queueId);
    answer.findOrInsert(CString("window")).setString(fullName);
    const CString event(consent ? "confirm-close-window" : "deny-close-window");
    if (CError* error = closer->runEvent(event, &answer)) return passError(error, fullName);
    return nullptr;
}

// Returns false when the error yields no text or only whitespace. Otherwise the message is shown
// through the view's own popup-toggle with always-create set and the tag from
// win-error-message-tag; a failure there is logged and true is still returned.
bool CView::showErrorMessage(CError* error, const CString& title, bool allowCopy) {
    CString text;
    if (!CError::takeText(error, text, !debugLogPath().isEmpty())) return false;
    const CString message = text.trim();
    if (message.isEmpty()) return false;
    CAttrMap params;
    params.findOrInsert(CString("do-showerror")).setInt(0);
    params.findOrInsert(CString("is-popup-toggle-always-create")).setInt(1);
    params.findOrInsert(CString("popup-tag")).setString(CString(getAttrString(CString("win-error-message-tag"))));
    const CString trimmedTitle = title.trim();
    if (!trimmedTitle.isEmpty()) params.findOrInsert(CString("title")).setString(trimmedTitle);
    params.findOrInsert(CString("is-copy-to-clipboard-hidden")).setInt(allowCopy ? 0 : 1);
    params.findOrInsert(CString("title-message")).setString(message);
    params.findOrInsert(CString("owner-window")).setString(rootCView ? rootCView->fullName : CString());
    if (CError* failure = runEvent(CString("popup-toggle"), &params)) logAndFree(failure);
    return true;
}

} // namespace qor
