// The text view's in-place edit box and tab ring. A read-only label, list or read-out is edited in a
// temporary child view made from the "editbox-popup-tag" template, whose inner text view "readout" takes
// the key focus; when that view loses it, it reports its text, the box goes and the text is stored in
// the paragraph. Text views of one "tab-group" form a ring that Tab and Shift+Tab walk.
#include "UI/CTextView.h"

#include <cmath>

#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

CString readoutOf(const CString& boxName) {
    CString name(boxName);
    name.appendText(".readout");
    return name;
}

} // namespace

// When consent is asked and "editbox-can-rename-event" is set, no box is opened here: only that
// event runs on the target. A target path that is empty or finds nothing ends the call quietly.
// Only a call without consent, or one on a view with no such event, records the paragraph below.
CError* CTextView::beginEdit(int32_t paragraph, bool askConsent) {
    const CString event = getAttrString(CString("editbox-can-rename-event"));
    if (askConsent && !event.isEmpty()) {
        const CString targetPath = getAttrString(CString("editbox-can-rename-target"));
        CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath);
        if (!target) return nullptr;
        // The name is copied before the event runs, so the error path does not read the view again
        // after the event.
        const CString name = fullName;
        if (CError* error = target->runEvent(event)) return passError(error, name);
        return nullptr;
    }
    // A negative paragraph stands for the wrapper's selected one; createEditBox resolves it
    // (onEditboxTimer passes -1).
    paragraphToEdit = paragraph;
    editBoxPending = true;
    // Only the request is recorded here: finishAreaUpdate creates the box when it finds
    // editBoxPending set. Without an area or a network nothing is queued, and the flag waits for
    // the next update that runs.
    if (area && area->network) queueAreaRelayout(area->network, area);
    return nullptr;
}

CError* CTextView::finishAreaUpdate() {
    if (!wrapper || !area) return nullptr;
    const CString name = fullName;
    // A maxTextHeight above 1 makes the height follow the wrapped text, in layout units.
    if (maxTextHeight > 1.0) {
        double w = 0.0, h = 0.0;
        wrapper->getTextSize(w, h);
        // The height is set only when the text height moved by more than kEpsilon. An unchanged
        // height therefore neither sets the attribute nor queues another area update.
        if (std::fabs(h - lastTextHeight) > kEpsilon) {
            lastTextHeight = h;
            const double units = h / uiScaleFactor();
            // The comparison is (8.0 + maxTextHeight) > units. With scale 2 and h = 40 px, units
            // is 20; with maxTextHeight 30, 38 > 20 gives a height of 20.3. With units 50, 38 > 50
            // fails and the height is 30.
            const double height = 8.0 + maxTextHeight > units ? 0.3 + units : maxTextHeight;
            if (CError* error = setAttrReal(CString("height"), height, true)) return passError(error, name);
            if (area->network) queueAreaUpdate(area->network, area);
        }
    }
    // The flag is cleared before the box is made, so a failing createEditBox is not retried on
    // every update. This branch returns early, so a pending keyboard stays pending until a later
    // update.
    if (editBoxPending) {
        editBoxPending = false;
        if (CError* error = createEditBox()) return passError(error, name);
        return nullptr;
    }
    if (keyboardPending) {
        if (CError* error = openVirtualKeyboard()) return passError(error, name);
    }
    return nullptr;
}

CError* CTextView::createEditBox() {
    // A view has at most one box. The old one is released first, which also resets
    // editedParagraph, so editedParagraph is set after this call.
    removeEditBox();
    int32_t index = paragraphToEdit;
    // A negative request means the selected paragraph, or -1 when there is no wrapper.
    if (index < 0) index = wrapper ? wrapper->selectedParagraph : -1;
    editedParagraph = index;
    if (!wrapper) return nullptr;
    const CTextParagraph& paragraph = wrapper->getParagraph(index);
    // The title is what the user typed before: it is given to the box and its text view as it stands,
    // after they exist, so that no part of it is read as an expression or a number.
    const CString title = paragraph.text.isEmpty() ? CString(" ") : paragraph.text;
    const double scale = uiScaleFactor();
    const bool full = getAttrBool(CString("is-editbox-full"));

    CAttrMap map;
    // Texts as the description gives them; an empty one leaves the attribute out.
    auto text = [&map](const char* key, const CString& value) {
        if (!value.isEmpty()) map.findOrInsertText(key).setString(value);
    };
    text("accept-chars", getAttrString(CString("accept-chars")));
    const CString keyboard = getAttrString(CString("virtual-keyboard-tag"));
    text("virtual-keyboard-tag", keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
    // maxParagraphLength and zIndex are written even when zero. Only the texts go through the
    // helper that leaves empty ones out.
    map.findOrInsertText("max-paragraph-length").setInt(maxParagraphLength);
    text("placement", getAttrString(CString("editbox-placement")));
    // The owner's full name goes into the description. tabToNext, run in the box's views, reads
    // "temp-editbox-owner" to find the ring this view belongs to.
    text("placement-match", fullName);
    text("readout-placement", getAttrString(CString("editbox-readout-placement")));
    text("readout-placement-match", fullName);
    text("tab-group", getAttrString(CString("tab-group")));
    text("text-alignment", getAttrString(CString("text-alignment")));
    text("temp-editbox-owner", fullName);
    // A title with '{' goes into the description as a single space, e.g. "a{b}" gives " ". The
    // real text reaches the box only after it exists.
    map.findOrInsertText("title").setPlainString(title.find('{') < 0 ? title : CString(" "));
    // The box is placed 10000 above the view's own z-index.
    map.findOrInsertText("z-index").setInt(zIndex + 10000);
    text("width", CString(full ? "100%" : "compact"));
    text("height", CString(full ? "100%" : "compact"));
    // Example: insetLeft 12 px, paragraph.y 40 px and scale 2 give "L" with 6 and " T" with 20,
    // placing a compact box at the paragraph's top-left inside the view.
    if (!full) {
        // Both offsets are in layout units: the inset and the top are pixels, divided by the scale.
        CString border("L");
        border.append(CString::fromReal(wrapper->insetLeft / scale, 4));
        border.appendText(" T");
        border.append(CString::fromReal(paragraph.y / scale, 4));
        text("outer-border", border);
        const CString inner = getAttrString(CString("editbox-inner-border"));
        if (!inner.isEmpty()) text("inner-border", inner);
    }

    const CString name = fullName;
    CObject* box = nullptr;
    if (CError* error = createChild(box, getAttrString(CString("editbox-popup-tag")), CString("temp-editbox"), true,
                                    &map, nullptr))
        return passError(error, name);
    // A child created without an error but without an object leaves editBoxName empty, so
    // removeEditBox later has nothing to release.
    if (!box) return nullptr;
    editBoxName = box->fullName;
    const CString readout = readoutOf(editBoxName);
    // The readout's "editbox-text-changed" notification, sent from its onBlur, comes back to this
    // view's handler of the same name, registered as onEditboxTextChanged.
    listenObject(readout, CString("editbox-text-changed"), CString("editbox-text-changed"));
    if (CError* error = box->setAttributePlain(CString("title"), title, true)) return passError(error, name);
    // The readout may not be found. The box still has its title, and the focus change below is
    // still attempted.
    if (CObject* inner = findObject(readout)) {
        if (CError* error = inner->setAttributePlain(CString("title"), title, true))
            return passError(error, name);
    }
    if (CError* error = changeKeyFocus(readout, true)) return passError(error, name);
    // Moves the tracked pointer off the text, as onMouseExit does, so no paragraph stays hovered
    // under the box.
    wrapper->trackPointer(-1.0, -1.0, false);
    invalidate();
    return nullptr;
}

void CTextView::removeEditBox() {
    if (!editBoxName.isEmpty()) {
        if (CObject* box = findObject(editBoxName)) {
            // The listener is keyed on the readout path derived from the same stored name as in
            // createEditBox, so both paths match.
            unlistenObject(readoutOf(editBoxName), CString("editbox-text-changed"));
            box->releaseBridged();
        }
    }
    // The name and the paragraph are reset, and the view redrawn, whether or not a box was found.
    editBoxName = CString();
    editedParagraph = -1;
    invalidate();
}

CError* CTextView::onEditboxTextChanged(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    // Set first, so the mouse release that follows the box closing clears this flag in
    // onMouseRelease instead of starting another delayed edit.
    suppressClickEdit = true;
    removeEditBox();
    // A cancelled edit only removes the box: the paragraph keeps its text and nothing is notified.
    if (p.findOrInsertText("is-cancelled").getBool(false) || !wrapper) return nullptr;
    CString text = p.findOrInsertText("text").getString().trim();
    if (text.isEmpty()) text = getAttrString(CString("editbox-empty-value")).trim();
    // Click-edited views always edit paragraph 0; the others edit the selected paragraph.
    const int32_t index = isEditboxOnDblclick || isEditboxOnSingleclick ? 0 : wrapper->selectedParagraph;
    // Comparison is after trimming both sides. "  abc " against a stored "abc" counts as unchanged
    // and notifies nothing.
    if (wrapper->getParagraph(index).text.trim() == text) return nullptr;
    const CString name = fullName;
    // The guard is set before notifyTextChanged, whose listeners may destroy the view; the view is
    // touched again only if it is still alive.
    CViewRunGuardScope scope(this);
    wrapper->updateParagraphText(index, text);
    if (CError* error = updateCompactSize()) return passError(error, name);
    if (CError* error = notifyTextChanged()) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    invalidate();
    updateScroller();
    if (CError* error = notify(CString("paragraph-text-changed"), false)) return passError(error, name);
    return nullptr;
}

// The timer fires once: it is unlistened and released on its first tick. Only then is the edit
// begun, for the selected paragraph and with consent asked.
CError* CTextView::onEditboxTimer() {
    if (editBoxTimer) {
        unlistenObject(editBoxTimer->fullName, CString("tick"));
        editBoxTimer->releaseBridged();
        editBoxTimer = nullptr;
    }
    const CString name = fullName;
    if (CError* error = beginEdit(-1, true)) return passError(error, name);
    return nullptr;
}

// A 0.5 s timer is created, and its ticks reach onEditboxTimer under "editbox-timer".
// onMouseRelease releases any waiting timer before it decides on a new one. So only the timer of
// the last qualifying click can fire.
CError* CTextView::startDelayedEdit() {
    CAttrMap map;
    map.findOrInsertText("interval").setReal(0.5);
    CObject* timer = nullptr;
    const CString name = fullName;
    if (CError* error = createChild(timer, getAttrString(CString("timer-tag")), CString("editbox-timer"), true, &map,
                                    nullptr))
        return passError(error, name);
    editBoxTimer = timer;
    if (timer) listenObject(timer->fullName, CString("tick"), CString("editbox-timer"));
    return nullptr;
}

CError* CTextView::tabToNext(bool backwards) {
    // Called in the box's readout, this finds the owning text view, so Tab walks the owner's ring;
    // otherwise the view is its own owner.
    const CString ownerName = getAttrString(CString("temp-editbox-owner"));
    CTextView* owner = ownerName.isEmpty() ? nullptr : dynamic_cast<CTextView*>(findObject(ownerName));
    if (!owner) owner = this;
    if (owner->tabGroupPath.isEmpty()) return nullptr;
    CObject* root = owner->rootCView ? static_cast<CObject*>(owner->rootCView) : owner;
    auto* list = dynamic_cast<CValueList*>(root->findObject(owner->tabGroupPath));
    if (!list) return nullptr;
    const CStringArray members(list->items);
    const int n = members.count();
    // A ring of fewer than two members, or one without the owner in it, leaves the focus where it
    // is.
    if (n < 2) return nullptr;
    int k = -1;
    for (int i = 0; i < n && k < 0; ++i) {
        if (members[i] && *members[i] == owner->fullName) k = i;
    }
    if (k < 0) return nullptr;
    CTextView* next = nullptr;
    // The ring is walked with wrap-around, skipping hidden or disabled views, the owner and this
    // view. Example: members A, B, C with owner B; forward checks C, then A if C is hidden.
    // Backward from index 0 goes to n - 1. No match leaves next null.
    for (int step = 0; step < 2 * n && !next; ++step) {
        k = backwards ? (k == 0 ? n - 1 : k - 1) : (k == n - 1 ? 0 : k + 1);
        const CString* member = members[k];
        auto* candidate = member && !member->isEmpty() ? dynamic_cast<CTextView*>(findObject(*member)) : nullptr;
        if (candidate && candidate->area && candidate->area->isShown && !isDisabledInChain(candidate) &&
            candidate != owner && candidate != this)
            next = candidate;
    }
    if (!next) return nullptr;
    const CString name = fullName;
    // A click-edited member gets its own edit box on paragraph 0; any other member just takes the
    // key focus.
    if (next->isEditboxOnDblclick || next->isEditboxOnSingleclick) {
        if (CError* error = next->beginEdit(0, true)) return passError(error, name);
    } else {
        if (CError* error = changeKeyFocus(next->fullName, true)) return passError(error, name);
    }
    return nullptr;
}

void CTextView::removeFromParent() {
    if (!tabGroupPath.isEmpty()) {
        CObject* root = rootCView ? static_cast<CObject*>(rootCView) : nullptr;
        // The ring list is looked up only from a root other than this view.
        auto* list = root && root != this ? dynamic_cast<CValueList*>(root->findObject(tabGroupPath)) : nullptr;
        if (list) {
            // The view's own name is taken out of the ring, and both items and titles get the new
            // array, so Tab no longer lands on a removed view.
            CStringArray members(list->items);
            for (int i = 0; i < members.count(); ++i) {
                if (members[i] && *members[i] == fullName) {
                    CString* gone = members[i];
                    members.removeAt(i);
                    delete gone;
                    break;
                }
            }
            list->items = members;
            list->titles = members;
            // This function returns nothing, so a failing notification is logged and freed, and
            // the removal goes on.
            if (CError* error = list->notify(CString("values-changed"), false)) logAndFree(error);
        }
    }
    CView::removeFromParent();
}

} // namespace qor
