/*
 * A text view that shows, and lets the user type, the value text of one element of a UI parameter.
 * init creates the parameter child from the "bridge", "group-selector" and "shared-attribute"
 * attributes, and optionally a controller child for drags and wheel steps. The parameter reports
 * itself through uiParamRegistered; initChilds then applies "element". Every parameter update
 * rewrites "title" from the element's value text, or from "default-value". Pointer handlers let
 * the controller act first and return its error ahead of the text view's.
 */
#include "UI/Controls/CReadOut.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CTextWrapper.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CUIParamController.h"

namespace qor {

namespace {

// The entry of the event's parameter map (added when absent, so the map gains it).
CAttrValue* paramOf(CAttrMap* params, const char* name) {
    // Inserting means that a mere read adds the name to the caller's map; the result is null only
    // without a map.
    return params ? &params->findOrInsertText(name) : nullptr;
}

// The first error of two (the controller's located at the read-out); the other is logged and freed.
CError* firstOf(CError* first, CError* second, const CObject* view,
                CSourcePlace where = CSourcePlace::current()) {
    // When both fail, the controller's error is returned and located at the read-out, with the
    // place where firstOf was called, and the text view's error is logged.
    if (!first) return second;
    logAndFree(second);
    return passError(first, view->fullName, where);
}

} // namespace

CReadOut::~CReadOut() = default;

void CReadOut::registerHandlers(CClassDescriptor* d) {
    CTextView::registerHandlers(d);
    d->setAttributeHandler(CString("element"), &CReadOut::thunkElement);
}

CError* CReadOut::thunkElement(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CReadOut*>(object)->attrElement(value));
}

const CCreatorEntry* CReadOut::creatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:readout", CReadOut),
        QOR_CREATOR_END,
    };
    return table;
}

// ---------------------------------------------------------------------------------------------------
// Stages.

CError* CReadOut::init() {
    if (CError* error = CTextView::init()) return passError(error, fullName);
    // Reset to -1 so that the setElement call in initChilds sees a change for any "element" other
    // than -1.
    element = -1;
    const CString bridgeText = getAttrString(CString("bridge"));
    const CString selectorText = getAttrString(CString("group-selector"));
    const CString sharedText = getAttrString(CString("shared-attribute"));
    hasSharedAttribute = !sharedText.isEmpty();
    // With neither a bridge nor a shared attribute, no parameter is made and the view stays plain
    // text.
    if (bridgeText.isEmpty() && sharedText.isEmpty()) return nullptr;

    CAttrMap map;
    map.findOrInsertText("bridge").setString(bridgeText);
    map.findOrInsertText("group-selector").setString(selectorText);
    map.findOrInsertText("shared-attribute").setString(sharedText);
    const CString sharedName = getAttrString(CString("shared-attribute-name"));
    if (!sharedName.isEmpty()) {
        CString link("{*/");
        link.append(sharedText);
        link.appendText(" ");
        link.append(sharedName);
        link.appendText("}");
        map.findOrInsertText("shared-attribute-value").setString(link);
    }
    CUIParam* made = nullptr;
    if (CError* error = createChild(made, getAttrString(CString("ui-param-tag")), CString("ui-param"), false,
                                    &map, nullptr))
        return passError(error, fullName);

    // The controller is told the parameter by its full name, so it is only made when the parameter
    // was.
    if (made && getAttrBool(CString("needs-ui-param-controller"))) {
        CAttrMap controllerMap;
        controllerMap.findOrInsertText("ui-param").setString(made->fullName);
        CObject* child = nullptr;
        if (CError* error = createChild(child, getAttrString(CString("ui-param-controller-tag")),
                                        CString("ui-param-controller"), false, &controllerMap, nullptr)) {
            // The read-out then works without drags and wheel steps; a half-made child is not kept.
            logAndFree(passError(error, fullName));
            if (child) destroyObject(child);
            child = nullptr;
        }
        // A child of another class leaves the controller null; the read-out then only shows and
        // edits text.
        controller = dynamic_cast<CUIParamController*>(child);
    }
    return nullptr;
}

CError* CReadOut::initChilds() {
    if (CError* error = CTextView::initChilds()) return passError(error, fullName);
    // Runs after the children's init, when the parameter may have registered through
    // uiParamRegistered; without one setElement does nothing.
    if (CError* error = setElement(getAttrInt(CString("element")))) return passError(error, fullName);
    return nullptr;
}

void CReadOut::onRemoveChild(CObject* child) {
    // Dropping the pointers stops later updates and gestures from reaching a removed child; losing
    // the controller also ends any drag.
    if (uiParam && child == static_cast<CObject*>(uiParam)) uiParam = nullptr;
    if (controller && child == static_cast<CObject*>(controller)) {
        controller = nullptr;
        isDragging = false;
    }
    CTextView::onRemoveChild(child);
}

CError* CReadOut::attrElement(CAttrValue* value) {
    // A null value selects element 0.
    const int32_t e = value ? value->getInt(0) : 0;
    if (CError* error = setElement(e)) return passError(error, fullName);
    return nullptr;
}

CError* CReadOut::setElement(int32_t newElement) {
    // An unchanged element, or no parameter, skips the refresh.
    if (!uiParam || newElement == element) return nullptr;
    element = newElement;
    const bool active = uiParam->refreshActivity();
    // Disabled when no element is chosen or the parameter is inactive.
    if (CError* error = setDisabled(element < 0 || !active)) return passError(error, fullName);
    if (CError* error = updateUIParam(uiParam, 0, 0)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The UI parameter.

void CReadOut::uiParamRegistered(CUIParam* p) {
    uiParam = p;
}

void CReadOut::uiParamActivityChanged(CUIParam* p) {
    if (!p || p != uiParam) return;
    const bool active = uiParam->refreshActivity();
    logAndFree(setDisabled(!active || element < 0));
}

CString CReadOut::currentText(CUIParam* p) {
    CString text;
    // Only an element that exists is asked for: -1 means none, and other negative values are no index.
    if (p && element >= 0) p->getValueText(element, text, 0, -1, 0);
    return text;
}

CError* CReadOut::setTitle(const CString& text) {
    // Value texts are data: the title shows them as they stand.
    return setAttributePlain(CString("title"), text, true);
}

CError* CReadOut::updateUIParam(CUIParam* p, int32_t, int32_t) {
    valueText = currentText(p);
    // An empty value text, including when no element is chosen, shows "default-value" instead.
    if (valueText.isEmpty()) valueText = getAttrString(CString("default-value"));
    if (CError* error = setTitle(valueText)) return passError(error, fullName);
    return nullptr;
}

CError* CReadOut::notifyTextChanged() {
    // Only the first paragraph counts, trimmed.
    const CString typedText = wrapper ? wrapper->getParagraph(0).text.trim() : CString();
    if (uiParam) {
        const CString old = currentText(uiParam).trim();
        CString typed = typedText;
        // Clearing the field types the default value.
        if (typed.isEmpty()) typed = getAttrString(CString("default-value"));
        // The title keeps the current value text; a change reaches it through the parameter's update.
        if (CError* error = setTitle(old)) return passError(error, fullName);
        // Equal text starts no change, so retyping the shown value adds no step; without an
        // element the typed text is dropped.
        if (typed != old && element >= 0) {
            uiParam->beginChange(false, -1, nullptr);
            uiParam->setValueText(element, typed, 0);
            uiParam->endChange();
        }
    } else if (!hasSharedAttribute) {
        if (CError* error = setTitle(typedText)) return passError(error, fullName);
    }
    if (CError* error = CTextView::notifyTextChanged()) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Pointer gestures: the controller first, then the text view's own handling.

CError* CReadOut::onMousePress(CAttrMap* params) {
    CError* first = nullptr;
    if (controller && element >= 0) {
        first = controller->beginDrag(1, element, 1, nullptr);
        // The drag counts as started even when beginDrag returned an error.
        isDragging = true;
    }
    return firstOf(first, CTextView::onMousePress(params), this);
}

CError* CReadOut::onMouseMove(CAttrMap* params) {
    CError* first = nullptr;
    if (controller && element >= 0) {
        CAttrValue* shift = paramOf(params, "is-shift");
        // A missing "is-shift" counts as not held.
        first = controller->applyScale(shift && shift->getBool(false), false, true);
    }
    return firstOf(first, CTextView::onMouseMove(params), this);
}

CError* CReadOut::onMouseRelease(CAttrMap* params) {
    // The drag ends whatever happens after.
    CError* first = nullptr;
    // Release ends the drag whenever there is a controller, even without a recorded press; cancel
    // below only does so while a drag is recorded.
    if (controller) first = controller->endDrag();
    isDragging = false;
    return firstOf(first, CTextView::onMouseRelease(params), this);
}

CError* CReadOut::onMouseCancel() {
    CError* first = nullptr;
    if (controller && isDragging) first = controller->endDrag();
    isDragging = false;
    return firstOf(first, CTextView::onMouseCancel(), this);
}

CError* CReadOut::onMouseWheel(CAttrMap* params) {
    CError* first = nullptr;
    if (controller && element >= 0) {
        CAttrValue* delta = paramOf(params, "delta");
        CAttrValue* shift = paramOf(params, "is-shift");
        // A missing "delta" gives a step of 0.0.
        first = controller->applyWheel(delta ? delta->getReal(0.0) : 0.0, element, 1,
                                       shift && shift->getBool(false));
    }
    return firstOf(first, CTextView::onMouseWheel(params), this);
}

} // namespace qor
