/*
 * Implements the button: a frame view that turns mouse press, release, cancel, enter and exit into
 * view states and runs the view commands of each event, or draws one image of an image set when
 * "is-picture" is set. Handlers are registered through thunks that cast the object back to CButton
 * and tag errors with the registration line. init reads the style flags, binds the shared
 * attribute, activity parameter and item list, then derives the list flags. Later handlers keep
 * "is-shadow-hidden", the list flags and the disabled state in step with isActive, isMouseDown and
 * the list.
 */
#include "UI/Controls/CButton.h"

#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "Other/UIScale.h"
#include "UI/CDynListObject.h"
#include "UI/CDynListValueList.h"
#include "UI/CUIParam.h"

namespace qor {

namespace {

// The separator item of lists.
bool isSeparator(const CString& title) {
    return title.equalsText("---");
}

// Each thunk casts the registered object back to CButton, calls the member handler and passes any
// error on with the line where registerHandlers instantiated it, so each handler and line pair is
// its own function.
template <CError* (CButton::*Op)(CAttrValue*), int Line>
CError* attrThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CButton*>(object)->*Op)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// Same as attrThunk for handlers without arguments; paramThunk below is for handlers that take the
// event's parameter map.
template <CError* (CButton::*Op)(), int Line>
CError* plainThunk(CObject* object) {
    return passOnError((static_cast<CButton*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CButton::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CButton*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

} // namespace

CButton::CButton() = default;
CButton::~CButton() = default;

void CButton::registerHandlers(CClassDescriptor* d) {
    using B = CButton;
    // The base view's handlers are registered first, then the button's own names.
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("image-set-index"), &attrThunk<&B::attrImageSetIndex, __LINE__>);
    d->setAttributeHandler(CString("is-active"), &attrThunk<&B::attrIsActive, __LINE__>);
    d->setAttributeHandler(CString("is-item-list-empty"), &attrThunk<&B::attrIsItemListEmpty, __LINE__>);
    d->setAttributeHandler(CString("is-temp-pushed"), &attrThunk<&B::attrIsTempPushed, __LINE__>);
    d->setAttributeHandler(CString("selected-item"), &attrThunk<&B::attrSelectedItem, __LINE__>);
    d->setAttributeHandler(CString("title"), &attrThunk<&B::attrTitle, __LINE__>);
    d->setAttributeHandler(CString("ui-style-shadow-hidden"),
                           &attrThunk<&B::attrUiStyleShadowHidden, __LINE__>);
    d->setEventHandler(CString("item-list-updated"), &plainThunk<&B::onItemListUpdated, __LINE__>);
    d->setParamEventHandler(CString("popup-toggle-check-press"),
                            &paramThunk<&B::onPopupToggleCheckPress, __LINE__>);
    d->setEventHandler(CString("popup-toggle-check-release"),
                       &plainThunk<&B::onPopupToggleCheckRelease, __LINE__>);
    d->setEventHandler(CString("shared-attr-toggle"), &plainThunk<&B::onSharedAttrToggle, __LINE__>);
}

// ---------------------------------------------------------------------------------------------------
// Initialisation.

CError* CButton::init() {
    if (CError* error = CFrame::init()) return passError(error, fullName);
    sharedAttribute.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
    // The index is kept so updateRegisteredUIParam can tell this parameter's updates from others,
    // and updateDisabled and usableActivityParam can look it up.
    activityParamIndex = declareUIParam(CString(".ui-param-activity"), true);
    isPicture = getAttrBool(CString("is-picture"));
    isXButtonAllowed = getAttrBool(CString("is-x-button-allowed"));
    if (isPicture) {
        const CString& alignH = getAttrString(CString("pic-alignment-h"));
        // "center" gives 0, "right" gives 1 and any other text gives -1; "bottom" takes the place
        // of "right" for the vertical alignment.
        picAlignH = alignH.equalsText("center") ? 0 : alignH.equalsText("right") ? 1 : -1;
        const CString& alignV = getAttrString(CString("pic-alignment-v"));
        picAlignV = alignV.equalsText("center") ? 0 : alignV.equalsText("bottom") ? 1 : -1;
    }
    isInverse = getAttrBool(CString("is-inverse"));
    isCheckbox = getAttrBool(CString("is-checkbox"));
    isRightClickAllowed = getAttrBool(CString("is-right-click-allowed"));
    // The list is bound before updateItemList, which resolves itemList to derive the list flags.
    if (CError* error = bindItemList()) return passError(error, fullName);
    if (CError* error = updateItemList()) return passError(error, fullName);
    return nullptr;
}

CError* CButton::bindItemList() {
    // A dynamic list is bound directly, a value list through a dynamic-list child that wraps it; the
    // list's changes reach the button as "item-list-updated".
    return CDynListValueList::bindDynList(this, itemList, CString("item-list"), CString("item-list-updated"), false);
}

// ---------------------------------------------------------------------------------------------------
// Attributes.

CError* CButton::attrImageSetIndex(CAttrValue* value) {
    // A missing value resets to image 0; only picture buttons draw the image, so only they need a
    // repaint.
    imageSetIndex = value ? value->getInt(0) : 0;
    if (isPicture) invalidate();
    return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttrValue*) {
    // updateDisabled reads "is-item-list-empty" itself, so a change of that flag recomputes the
    // disabled state with the current "is-disabled".
    if (CError* error = updateDisabled(getAttrBool(CString("is-disabled"))))
        return passError(error, fullName);
    return nullptr;
}

CError* CButton::attrIsActive(CAttrValue* value) {
    // A null value counts as off; writeParam is true so a usable activity parameter follows the
    // attribute.
    if (CError* error = setActive(value && value->getBool(false), true)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::attrIsTempPushed(CAttrValue* value) {
    const bool pushed = value && value->getBool(false);
    // Unchanged values return early so "temp-pushed" is not set or cleared twice.
    if (pushed == isTempPushed) return nullptr;
    isTempPushed = pushed;
    CError* error = pushed ? setState(CString("temp-pushed"), false) : unsetState(CString("temp-pushed"), false);
    if (error) return passError(error, fullName);
    return nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue*) {
    // A new selection or title can make the shown value undefined, so both handlers re-derive the
    // list flags.
    if (CError* error = updateItemList()) return passError(error, fullName);
    return nullptr;
}

CError* CButton::attrTitle(CAttrValue*) {
    if (CError* error = updateItemList()) return passError(error, fullName);
    return nullptr;
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue*) {
    // The current press is passed on, so a held button stays shadowless whatever the style says.
    if (CError* error = updateShadow(isMouseDown)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::attrIsDisabled(CAttrValue* value) {
    if (CError* error = updateDisabled(value && value->getBool(false))) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// State.

CUIParam* CButton::usableActivityParam() {
    // Writing is allowed only in declared mode with every relevant parameter active; otherwise
    // callers skip the write.
    if (!isDeclaredMode || !isAllActive) return nullptr;
    return declaredUIParam(activityParamIndex);
}

CError* CButton::setActive(bool active, bool writeParam) {
    // Returning early on no change keeps repeated "is-active" writes from rewriting the parameter
    // or restyling the button.
    if (active == isActive) return nullptr;
    isActive = active;
    // The shadow depends on isActive, so it is recomputed after the field changes.
    if (CError* error = updateShadow(isMouseDown)) return passError(error, fullName);
    if (writeParam) {
        if (CUIParam* param = usableActivityParam()) {
            CUIParamValue value;
            // The parameter holds 1.0 for on and 0.0 for off, which updateRegisteredUIParam reads
            // back as not 0 meaning on.
            value.v[0] = isActive ? 1.0 : 0.0;
            // beginChange and endChange bracket the single setValue so the write forms one change
            // of the parameter.
            param->beginChange(false, -1, nullptr);
            param->setValue(0, value, -1);
            param->endChange();
        }
    }
    // isInverse flips the look: with isInverse true, an inactive button carries the "active" state
    // and an active one does not.
    CError* error = isActive != isInverse ? setState(CString("active"), false) : unsetState(CString("active"), false);
    if (error) return passError(error, fullName);
    return nullptr;
}

CError* CButton::updateShadow(bool pushed) {
    // Example: an active checkbox that is not pushed keeps its shadow, while an active push button
    // in the same case hides it.
    const bool hidden = getAttrBool(CString("ui-style-shadow-hidden")) || pushed || (isActive && !isCheckbox);
    if (CError* error = setAttrInt(CString("is-shadow-hidden"), hidden ? 1 : 0, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CButton::updateDisabled(bool disabled) {
    bool result = disabled || getAttrBool(CString("is-item-list-empty"));
    // A bound activity parameter that is inactive disables the button, whatever the last activity
    // check found for the other declarations.
    if (!result) {
        if (CUIParam* param = declaredUIParam(activityParamIndex)) result = !param->refreshActivity();
    }
    if (CError* error = setDisabled(result)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::updateRegisteredUIParam(const CUIParamUpdate& update) {
    // Updates of other declared parameters, or updates without a parameter, are ignored here;
    // CButtonAB handles its own index after this.
    if (update.index != activityParamIndex || !update.uiParam) return nullptr;
    const double value = roundHalfAway(update.uiParam->getValue(0, -1).v[0]);
    const bool on = value != 0.0;
    // isActive is set before setActive writes the parameter, so the parameter's echo of that write
    // ends here without another change.
    if (on == isActive) return nullptr;
    // A value from the parameter is shown, never written back.
    if (CError* error = setAttrInt(CString("is-active"), on ? 1 : 0, false))
        return passError(error, fullName);
    // setActive runs after the attribute write so the shadow and the "active" state follow the
    // parameter too.
    if (CError* error = setActive(on, false)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Mouse.

CError* CButton::showPushed(bool pushed, const char* states) {
    // `states` goes to setState and unsetState as one string; the enter and exit handlers pass
    // "hover pushed" through it.
    CError* error = pushed ? setState(CString(states), false) : unsetState(CString(states), false);
    if (error) return passError(error, fullName);
    // Subclasses react before the shadow is updated; CButtonAB changes its labels' border here.
    if (CError* e = onPushedChanged(pushed)) return passError(e, fullName);
    if (CError* e = updateShadow(pushed)) return passError(e, fullName);
    return nullptr;
}

CError* CButton::press(const char* event) {
    // The guard tells, after the command runs, whether the button still exists.
    CViewRunGuardScope scope(this);
    const CString name = fullName; // what runs may destroy the button
    // Set before the command so that a command opening the popup, whose onPopupToggle clears
    // isMouseDown, is detected afterwards and the pushed look is skipped.
    isMouseDown = true;
    if (CError* error = runCommand(CString(event), nullptr)) return passError(error, name);
    if (!scope.guard.isViewAlive || !isMouseDown) return nullptr; // a command opened the popup
    if (CError* error = showPushed(true, "pushed")) return passError(error, fullName);
    return nullptr;
}

CError* CButton::release(const char* event) {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    // Cleared before the command so handlers it triggers already see the press as over.
    isMouseDown = false;
    if (CError* error = runCommand(CString(event), nullptr)) return passError(error, name);
    // Unlike press, the pushed look is cleared even when popup handling changed isMouseDown.
    if (!scope.guard.isViewAlive) return nullptr;
    if (CError* error = showPushed(false, "pushed")) return passError(error, fullName);
    return nullptr;
}

// The button's commands run without the event's parameters.
CError* CButton::onMousePress(CAttrMap*) {
    return press("mouse-press");
}

CError* CButton::onMousePressR(CAttrMap*) {
    // Right-button events are ignored unless "is-right-click-allowed" was set at init.
    if (!isRightClickAllowed) return nullptr;
    return press("mouse-press-r");
}

CError* CButton::onMouseRelease(CAttrMap*) {
    return release("mouse-release");
}

CError* CButton::onMouseReleaseR(CAttrMap*) {
    if (!isRightClickAllowed) return nullptr;
    return release("mouse-release-r");
}

CError* CButton::onMouseCancel() {
    return release("mouse-cancel");
}

CError* CButton::onMouseCancelR() {
    if (!isRightClickAllowed) return nullptr;
    return release("mouse-cancel-r");
}

CError* CButton::onMouseEnter() {
    // When isDisabledInChain reports true, no state changes and no command runs.
    if (isDisabledInChain(this)) return nullptr;
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    // With the mouse still held, re-entering shows both hover and pushed; otherwise only hover.
    if (isMouseDown) {
        if (CError* error = showPushed(true, "hover pushed")) return passError(error, fullName);
    } else if (CError* error = setState(CString("hover"), false)) {
        return passError(error, fullName);
    }
    // The state changes above can destroy the button, so the command runs only while it is alive.
    if (!scope.guard.isViewAlive) return nullptr;
    if (CError* error = runCommand(CString("mouse-enter"), nullptr)) return passError(error, name);
    return nullptr;
}

CError* CButton::onMouseExit() {
    if (isDisabledInChain(this)) return nullptr;
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (isMouseDown) {
        // The press goes on: coming back in shows the button pushed again.
        if (CError* error = showPushed(false, "hover pushed")) return passError(error, fullName);
    } else if (CError* error = unsetState(CString("hover"), false)) {
        return passError(error, fullName);
    }
    if (!scope.guard.isViewAlive) return nullptr;
    if (CError* error = runCommand(CString("mouse-exit"), nullptr)) return passError(error, name);
    return nullptr;
}

CError* CButton::onMouseWheel(CAttrMap* params) {
    double delta = 0.0;
    if (params) {
        // A missing map or missing "delta" leaves 0.
        if (auto it = params->find(CString("delta"))) delta = it->value.getReal(0.0);
    }
    CAttrMap step;
    // The wheel is mapped onto the side buttons: a positive delta acts as xbutton 1 (next item),
    // zero or negative as xbutton 2 (previous item).
    step.findOrInsert(CString("xbutton")).setInt(delta > 0.0 ? 1 : 2);
    if (CError* error = onMouseXbuttonRelease(&step)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::onMouseXbuttonRelease(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = runCommand(CString("mouse-xbutton-release"), params)) return passError(error, name);
    // The commands run for every side-button release; stepping through the list also needs
    // "is-x-button-allowed", a live view and parameters.
    if (!scope.guard.isViewAlive || !isXButtonAllowed || !params) return nullptr;
    auto it = params->find(CString("xbutton"));
    if (!it) return nullptr;
    bool ok = false;
    // The value is read as text and parsed; an unparsable value does nothing, as do values other
    // than 1 and 2.
    const int32_t xbutton = it->value.getString().toInt(0, &ok);
    if (!ok) return nullptr;
    CError* error = nullptr;
    if (xbutton == 1) {
        error = stepSelectedItem(1, true);
    } else if (xbutton == 2) {
        error = stepSelectedItem(-1, true);
    }
    if (error) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Popups and the item list.

int32_t CButton::itemCount() {
    CDynListObject* list = itemList.resolve();
    // -1 marks an unresolved list, so callers can tell it from an empty one.
    if (!list) return -1;
    CStringArray titles;
    list->getList(0, titles, false);
    return titles.count();
}

CError* CButton::updateItemList() {
    bool isEmpty = false;
    if (CDynListObject* list = itemList.resolve()) {
        CStringArray titles;
        list->getList(0, titles, false);
        const int32_t n = titles.count();
        // A list holding only a separator counts as empty: ["---"] gives true, ["---", "x"] does
        // not.
        isEmpty = n == 0 || (n == 1 && titles[0] && isSeparator(*titles[0]));
    }
    const CString& title = getAttrString(CString("title"));
    // A title of "---" or "?" marks the shown value as undefined even when the list has items.
    const bool isUndefined = isSeparator(title) || title.equalsText("?");
    if (CError* error = setAttrInt(CString("is-value-undefined"), isEmpty || isUndefined ? 1 : 0, true))
        return passError(error, fullName);
    if (CError* error = setAttrInt(CString("is-item-list-empty"), isEmpty ? 1 : 0, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CButton::onItemListUpdated() {
    if (CError* error = updateItemList()) return passError(error, fullName);
    return nullptr;
}

CError* CButton::onPopupToggleCheckPress(CAttrMap* params) {
    const int32_t n = itemCount();
    // Counts 0 to 2 do nothing on press; a missing list (-1) or more than two items open the popup
    // through "popup-toggle".
    if (n >= 0 && n <= 2) return nullptr; // toggled on release instead
    if (CError* error = runEvent(CString("popup-toggle"), params)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::onPopupToggleCheckRelease() {
    CDynListObject* list = itemList.resolve();
    if (!list) return nullptr;
    CStringArray titles;
    list->getList(0, titles, false);
    const int32_t n = titles.count();
    // Lists of more than two items open the popup on press; an empty one has nothing to toggle to.
    if (n < 1 || n > 2) return nullptr;
    // Example: with two items and "selected-item" 1, next is 2, which wraps to 0; a negative
    // selection also restarts at 0.
    int32_t next = getAttrInt(CString("selected-item")) + 1;
    if (next < 0 || next >= n) next = 0;
    // An unavailable next item stops the toggle instead of skipping on to a further item.
    if (titles[next] && hasTitleNA(*titles[next])) return nullptr;
    CAttrMap result;
    result.findOrInsert(CString("index")).setInt(next);
    if (CError* error = runEvent(CString("popup-result"), &result)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::stepSelectedItem(int32_t step, bool combineChanges) {
    CDynListObject* list = itemList.resolve();
    if (!list) return nullptr;
    CStringArray titles;
    list->getList(0, titles, false);
    const int32_t count = titles.count();
    if (count < 1) return nullptr;
    const int32_t current = getAttrInt(CString("selected-item"));
    int32_t i = current;
    int32_t found = -1;
    // At most count candidates are tried, so a list with no usable item ends with found -1.
    // Example: count 4, current 3, step 1: i becomes 4 and wraps to 0.
    for (int32_t tries = 0; tries < count; ++tries) {
        i += step;
        if (i < 0) i = count - 1;
        if (i >= count) i = 0;
        // Items that open a sub-list are passed over, as are unavailable ones.
        const bool hasSubList = list->getChildListId(0, i) != -1;
        if (!hasSubList && !(titles[i] && hasTitleNA(*titles[i]))) {
            found = i;
            break;
        }
    }
    // When the only usable item is the current one the walk comes back to it and nothing is
    // raised.
    if (found < 0 || found == current) return nullptr;
    CAttrMap result;
    result.findOrInsert(CString("index")).setInt(found);
    // combineChanges is passed on as "combine-changes" 1 or 0 next to the chosen index.
    result.findOrInsert(CString("combine-changes")).setInt(combineChanges ? 1 : 0);
    if (CError* error = runEvent(CString("popup-result"), &result)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::onPopupToggle(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    if (CError* error = CView::onPopupToggle(params)) return passError(error, fullName);
    // Nothing more happens when the base call destroyed the button or isPopupWindow is false
    // afterwards.
    if (!scope.guard.isViewAlive || !isPopupWindow) return nullptr;
    // The popup ends the press and shows the button active while it is open.
    if (CError* error = setAttrInt(CString("is-active"), 1, true)) return passError(error, fullName);
    // Clearing isMouseDown here is what press checks to skip its own pushed look.
    isMouseDown = false;
    if (CError* error = showPushed(false, "pushed")) return passError(error, fullName);
    return nullptr;
}

CError* CButton::onPopupClosed() {
    if (CError* error = CView::onPopupClosed()) return passError(error, fullName);
    // The active look set by onPopupToggle is removed once the popup closes.
    if (CError* error = setAttrInt(CString("is-active"), 0, true)) return passError(error, fullName);
    return nullptr;
}

CError* CButton::onSharedAttrToggle() {
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (!shared) return nullptr;
    // "attribute" names which attribute of the shared object holds the truth value; its negation
    // is stored as the text "true" or "false".
    const CString name = shared->getAttrString(CString("attribute"));
    const bool value = shared->getAttrBool(name);
    shared->storeValue(CString(value ? "false" : "true"));
    return nullptr;
}

CError* CButton::onPushedChanged(bool) {
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Drawing.

bool CButton::prepareDraw(int32_t frame) {
    // Picture buttons skip the frame's preparation and always return true.
    if (isPicture) return true;
    return CFrame::prepareDraw(frame);
}

void CButton::draw() {
    if (!isPicture) {
        CFrame::draw();
        return;
    }
    // picturePos comes from handleViewAreaUpdate, so the image is placed where the last area
    // update aligned it.
    drawImage(imageSetIndex, true, picturePos[0], picturePos[1], totalClipArea, 1.0, false, false, false);
}

CError* CButton::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CFrame::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    if (isPicture)
        getAlignedImageCoords(imageSetIndex, true, picAlignH, picAlignV, totalClipArea, picturePos[0], picturePos[1]);
    return nullptr;
}

CError* CButton::updateCompactSize() {
    if (!isPicture) return nullptr;
    double w = 0.0, h = 0.0;
    getImageSize(imageSetIndex, true, w, h);
    // The image size is divided by the UI scale to give the compact size: a width of 48 at scale 2
    // gives 24; a scale of 0 or less is treated as 1.
    const double scale = uiScaleFactor() > 0.0 ? uiScaleFactor() : 1.0;
    if (CError* error = setAttrReal(CString("compact-width"), w / scale, true))
        return passError(error, fullName);
    if (CError* error = setAttrReal(CString("compact-height"), h / scale, true))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor
