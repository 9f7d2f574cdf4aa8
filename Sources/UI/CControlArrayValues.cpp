// The control array's values, value titles and states: its ui-params, their activity and updates, and
// the push of object values and value titles into the children.
#include "UI/CControlArray.h"

#include "UI/CDynList.h"
#include "UI/CDynListObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace qor {

namespace {

// The value of element 0 of a ui-param in its current group, rounded.
int32_t elementZero(CUIParam* uiParam) {
    return roundToInt32(uiParam->getValue(0, -1).v[0]);
}

int32_t saturated(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Ui-params.

void CControlArray::uiParamRegistered(CUIParam* uiParam) {
    const CString& name = uiParam->getAttrString(CString("name"));
    if (name.equalsText("ui-param-count")) {
        countParam = uiParam;
    } else if (name.equalsText("ui-param-selected-object")) {
        selectedObjectParam = uiParam;
    } else if (name.equalsText("ui-param-values")) {
        valuesParam = uiParam;
    }
}

void CControlArray::uiParamActivated(CUIParam* uiParam) {
    uiParamActivityChanged(uiParam);
}

void CControlArray::uiParamDeactivated(CUIParam* uiParam) {
    uiParamActivityChanged(uiParam);
}

void CControlArray::uiParamActivityChanged(CUIParam*) {
    if (CError* error = applyDisabled(getAttrBool(CString("is-disabled")))) {
        logError(error);
        delete error;
    }
}

CError* CControlArray::attrIsDisabled(CAttrValue* value) {
    if (CError* error = applyDisabled(value ? value->getBool(false) : false))
        return passError(error, fullName);
    return nullptr;
}

CError* CControlArray::applyDisabled(bool isDisabledAttr) {
    bool disabled = isDisabledAttr;
    if (!disabled) {
        // The first present ui-param that is inactive decides.
        for (CUIParam* uiParam : {countParam, selectedObjectParam, valuesParam}) {
            if (uiParam && !uiParam->refreshActivity()) {
                disabled = true;
                break;
            }
        }
    }
    return setDisabled(disabled);
}

CError* CControlArray::updateUIParam(CUIParam* uiParam, int32_t, int32_t) {
    if (!uiParam) return nullptr;
    if (uiParam == countParam) {
        if (CError* error = changeObjectCount(elementZero(uiParam))) return passError(error, fullName);
    } else if (uiParam == selectedObjectParam) {
        selectedObject = elementZero(uiParam);
    } else if (uiParam == valuesParam) {
        if (CError* error = updateValues()) return passError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Values.

int32_t CControlArray::objectValue(int32_t index) {
    if (isAttrMode) return getAttrInt(CString("object-value"));
    if (!valuesParam) return -1;
    const int64_t value = roundToInt32(valuesParam->getValue(index, -1).v[0]);
    const int64_t minimum = roundToInt32(valuesParam->getMinValue(0));
    const int32_t id = saturated(value - minimum);
    if (CDynListObject* list = valueList.resolve()) return list->findItemById(0, id);
    return id;
}

CError* CControlArray::updateValues() {
    // Only a built array, and never an update inside an update (the value list's binding leads back
    // here through "object-value-list-update").
    if (state < 4 || isUpdatingValues) return nullptr;
    isUpdatingValues = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{isUpdatingValues};

    if (CError* error = bindValueList()) return passError(error, fullName);
    if (isIgnoreInactiveValues && (!valuesParam || !valuesParam->refreshActivity())) return nullptr;

    // The list's texts once for the whole update.
    CStringArray texts;
    CDynListObject* list = valueTexts(texts);

    const CString valueKey("object-value");
    const CString valueTitleKey("object-value-title");
    const CString errorState("error");
    for (int32_t i = 0; i < childViews.count(); ++i) {
        CView* child = childViews[i];
        if (!child) continue;
        const int32_t value = objectValue(i);
        if (CError* error = child->setAttrInt(valueKey, value, true)) return passError(error, fullName);
        if (i >= childViews.count() || childViews[i] != child) continue; // the handler removed it

        CString title("?");
        if (list && value >= 0 && value < texts.count() && texts[value]) {
            title = markTitleNA(*texts[value], true);
            if (!valueSeparator.isEmpty()) title = CValueList::titleOf(title, valueSeparator);
        }
        // The state changes only when it differs: states already as wanted are left alone.
        CView* stateView = stateViewOf(child);
        const bool isError = title.equalsText("?");
        if (stateView && stateView->isStateActive(errorState) != isError) {
            CError* error = isError ? stateView->setState(errorState, false) : stateView->unsetState(errorState, false);
            if (error) return passError(error, fullName);
        }
        // Value titles come from the audio side or from users: stored as they stand.
        if (CError* error = child->setAttributePlain(valueTitleKey, title, true))
            return passError(error, fullName);
    }
    return nullptr;
}

} // namespace qor
