// The control array's events and value editing: the two attributes, the title and value list updates,
// a value given as text, the default toggle and the popup result of an item.
#include "UI/CControlArray.h"

#include <cmath>

#include "UI/CDynList.h"
#include "UI/CDynListObject.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Two values are the same value within this distance (2^-52).
constexpr double kSameValue = 2.220446049250313e-16;

} // namespace

CError* CControlArray::attrElement(CAttrValue* value) {
    // A null value means element 0. The element index picks the row of savedValues that
    // onToggleDefaultValue uses.
    elementIndex = value ? value->getInt(0) : 0;
    return nullptr;
}

CError* CControlArray::attrSelectedObject(CAttrValue* value) {
    // While a selected-object ui-param exists, this attribute is ignored.
    if (selectedObjectParam) return nullptr;
    selectedObject = value ? value->getInt(0) : 0;
    return nullptr;
}

CError* CControlArray::onObjectTitleListUpdate() {
    // Without a title list nothing changes. Otherwise the count follows the number of labels, and
    // every listed child gets its title again, old ones included.
    if (!titleList.resolve()) return nullptr;
    CStringArray labels;
    titleLabels(labels);
    if (CError* error = changeObjectCount(labels.count())) return passError(error, fullName);
    const CString titleKey("object-title");
    const CString unknown("?");
    for (int32_t i = 0; i < childViews.count(); ++i) {
        CView* child = childViews[i];
        if (!child) continue;
        // Labels are the user's or the audio side's texts: stored as they stand.
        const CString& title = i < labels.count() && labels[i] ? *labels[i] : unknown;
        if (CError* error = child->setAttributePlain(titleKey, title, true))
            return passError(error, fullName);
    }
    return nullptr;
}

CError* CControlArray::onObjectValueListUpdate() {
    // In attribute mode the values come from the array's own attribute. Otherwise the values
    // ui-param is pushed again through updateUIParam.
    if (isAttrMode) {
        if (CError* error = updateValues()) return passError(error, fullName);
    } else if (valuesParam) {
        if (CError* error = updateUIParam(valuesParam, 0, 0)) return passError(error, fullName);
    }
    return nullptr;
}

CError* CControlArray::onSetObjectValueByString(CAttrMap* params) {
    CAttrMap none;
    // A null params map is replaced by an empty local one, so the lookups below still work and
    // "string" reads as empty.
    CAttrMap& p = params ? *params : none;
    const CString text = p.findOrInsertText("string").getString();
    if (!valueList.resolve()) {
        if (CError* error = bindValueList()) return passError(error, fullName);
    }
    CDynListObject* list = valueList.resolve();
    if (!list) return nullptr;
    CStringArray titles;
    list->getList(0, titles, false);
    // The first title equal to the text sets "object-value" to its position. Without a match the
    // value stays as it was, but the children are still updated.
    for (int32_t j = 0; j < titles.count(); ++j) {
        if (titles[j] && *titles[j] == text) {
            if (CError* error = setAttrInt(CString("object-value"), j, true))
                return passError(error, fullName);
            break;
        }
    }
    if (CError* error = updateValues()) return passError(error, fullName);
    return nullptr;
}

CError* CControlArray::onToggleDefaultValue(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    const int32_t k = p.findOrInsertText("object-index").getInt(0);
    if (!valuesParam) return nullptr;
    // Only the array's objects have saved values: an index outside them would grow the row without
    // bound.
    if (k < 0 || k >= childViews.count()) return nullptr;
    const double current = valuesParam->getValue(k, -1).v[0];
    CMap<int32_t, double>& row = savedValues[elementIndex];
    // The row is filled with global values up to index k, for k 2 on an empty row, entries 0, 1
    // and 2. This expects the row's keys to be exactly 0 to count - 1.
    for (int32_t n = row.count(); n <= k; n = row.count())
        row[n] = valuesParam->getGlobalValue(n, 0);
    const double defaultValue = valuesParam->getGlobalValue(k, 0);
    // At the default, the saved value comes back. Otherwise the current value is saved and the
    // default set, so two toggles return to the start.
    if (std::fabs(current - defaultValue) <= kSameValue) {
        valuesParam->setValue(k, firstComponent(row[k]), -1);
    } else {
        row[k] = current;
        valuesParam->setValue(k, firstComponent(defaultValue), -1);
    }
    return nullptr;
}

CError* CControlArray::onPopupResult(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    const bool combine = p.findOrInsertText("combine-changes").getBool(false);
    int32_t k = 0;
    // Without a source object the change goes to object 0. A source with a negative "object-index"
    // ends the handler.
    if (CObject* source = findObject(p.findOrInsertText("source").getString())) {
        k = source->getAttrInt(CString("object-index"));
        if (k < 0) return nullptr;
    }
    const int32_t position = p.findOrInsertText("index").getInt(0);
    CDynListObject* list = valueList.resolve();
    // The item id at the chosen position is used. When there is no list or no id (-1), the
    // position itself is used.
    int32_t v = list ? list->getItemId(0, position) : -1;
    if (v == -1) v = position;

    if (isAttrMode) {
        if (CError* error = setAttrInt(CString("object-value"), v, true)) return passError(error, fullName);
        if (CError* error = updateValues()) return passError(error, fullName);
        p.findOrInsertText("object-value").setInt(v);
        list = valueList.resolve();
        const CString title = list ? list->getItemTitle(0, v, false) : CString();
        p.findOrInsertText("object-value-string").setString(title);
        if (CError* error = runCommand(CString("popup-result"), &p)) return passError(error, fullName);
    }
    if (!valuesParam || isDisableValuesUpdate) return nullptr;

    // The ui-param's rounded minimum is added in 64 bits and then held to the int32 range. An id
    // of 3 with a minimum of 1 stores 4.
    const int64_t sum = int64_t(v) + roundToInt32(valuesParam->getMinValue(0));
    const int32_t value = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
    // A combined change commits the group's pending step and joins the ui-param to a new one,
    // which is committed below. Otherwise the change is one begin/end pair on the ui-param.
    if (combine) {
        undoGroup.commit();
        undoGroup.addUIParam(valuesParam);
    } else {
        valuesParam->beginChange(false, -1, nullptr);
    }
    valuesParam->setValue(k, firstComponent(value), -1);
    if (isUniqueValuesOnly) {
        // valuesParam is checked on every pass and again before endChange, because onRemoveChild
        // clears it when the ui-param leaves the tree.
        for (int32_t i = 0; i < childViews.count() && valuesParam; ++i) {
            if (i == k) continue;
            // Any other object that holds the same value is cleared to an empty value, so each
            // value appears only once.
            if (std::fabs(valuesParam->getValue(i, -1).v[0] - value) <= kSameValue)
                valuesParam->setValue(i, CUIParamValue(), -1);
        }
    }
    if (combine) {
        undoGroup.commitNamed(CString());
    } else if (valuesParam) {
        valuesParam->endChange();
    }
    return nullptr;
}

} // namespace qor
