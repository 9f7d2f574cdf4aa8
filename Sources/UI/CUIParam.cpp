/*
 * Ties one control value either to an element of a parameter bridge, located by element offset and
 * group, or to a text value held by a shared attribute or by the object's own attribute. init
 * requires the parent to be the update handler. It picks the bridge and group selector, registers
 * with the handler, and reports whether the value is active. initChilds starts listening to the
 * bridge and makes the first delivery. The param-change and group-change events, and the attribute
 * handlers, reach the owner through deliver. Between holdUpdates and flushUpdates, changes are
 * only recorded. Between beginChange and endChange, the first set opens one bridge change and
 * endChange closes it.
 */
#include "UI/CUIParam.h"

#include "Core/CSharedAttribute.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParamUpdateHandler.h"
#include "Core/CError.h"

namespace qor {

namespace {

// Kept as function statics because registration, listen and unlisten must use the same names.
const CString& paramChangeEvent() {
    static const CString name("param-change");
    return name;
}
const CString& groupChangeEvent() {
    static const CString name("group-change");
    return name;
}

} // namespace

CUIParam::CUIParam() = default;

// Detaching drops the listeners and the user and follower entries on both sides, so neither object
// keeps a pointer to this one.
CUIParam::~CUIParam() {
    setBridge(nullptr);
    setSelector(nullptr);
    if (updateHandler) updateHandler->forgetUIParam(this);
}

void CUIParam::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("bridge"), &CUIParam::thunkBridge);
    descriptor->setAttributeHandler(CString("element"), &CUIParam::thunkElement);
    descriptor->setAttributeHandler(CString("shared-attribute-value"), &CUIParam::thunkSharedAttributeValue);
    descriptor->setParamEventHandler(groupChangeEvent(), &CUIParam::thunkGroupChange);
    descriptor->setParamEventHandler(paramChangeEvent(), &CUIParam::thunkParamChange);
}

// Each thunk casts the object back to CUIParam, so it may only be reached through the descriptor
// that registerHandlers fills in.
CError* CUIParam::thunkBridge(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CUIParam*>(object)->attrBridge(value));
}
CError* CUIParam::thunkElement(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CUIParam*>(object)->attrElement(value));
}
CError* CUIParam::thunkSharedAttributeValue(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CUIParam*>(object)->attrSharedAttributeValue(value));
}
CError* CUIParam::thunkGroupChange(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CUIParam*>(object)->onGroupChange(params));
}
CError* CUIParam::thunkParamChange(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CUIParam*>(object)->onParamChange(params));
}

// ---------------------------------------------------------------------------------------------------
// References.

void CUIParam::setBridge(CParamBridge* newBridge) {
    // Only the user entry is added here. Listening to a new bridge starts in initChilds or
    // attrBridge.
    if (bridge == newBridge) return;
    if (bridge) {
        unlistenObject(bridge->fullName, paramChangeEvent());
        bridge->removeUser(this);
    }
    bridge = newBridge;
    if (bridge) bridge->addUser(this);
}

void CUIParam::setSelector(CParamGroupSelector* selector) {
    if (groupSelector == selector) return;
    if (groupSelector) {
        unlistenObject(groupSelector->fullName, groupChangeEvent());
        groupSelector->removeFollower(this);
    }
    groupSelector = selector;
    if (groupSelector) groupSelector->addFollower(this);
}

// Called for a bridge that is going away: there is no removeUser call and no endChange on it. An
// open step is just forgotten, and refreshActivity reports the loss of activity to the owner.
void CUIParam::bridgeGone(CParamBridge* gone) {
    if (bridge != gone) return;
    unlistenObject(gone->fullName, paramChangeEvent());
    bridge = nullptr;
    isUndoStepOpen = false;
    refreshActivity();
}

void CUIParam::selectorGone(CParamGroupSelector* gone) {
    if (groupSelector != gone) return;
    unlistenObject(gone->fullName, groupChangeEvent());
    groupSelector = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Stages.

CError* CUIParam::init() {
    // The value source is chosen in this order: a "shared-attribute" path, then a shared attribute
    // already set, then a bridge with an optional group selector. The isActive set here is revised
    // once the handler knows the object.
    if (CError* error = CObject::init()) return passError(error, fullName);
    isUpdateOnAnyGroup = getAttrBool(CString("is-update-on-any-group"));
    isSimpleAttr = getAttrBool(CString("is-simple-attr"));
    updateHandler = parent ? dynamic_cast<CUIParamUpdateHandler*>(parent) : nullptr;
    if (!updateHandler)
        return raiseError(fullName,
                          "@qorstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");
    const CString sharedPath = getAttrString(CString("shared-attribute"));
    if (!sharedPath.isEmpty()) {
        sharedAttribute = dynamic_cast<CSharedAttribute*>(findObject(sharedPath));
        if (!sharedAttribute)
            return raiseError(
                fullName, "@qorstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                sharedPath);
        isActive = true;
    } else if (sharedAttribute) {
        isActive = true;
    } else {
        CParamBridge* found = nullptr;
        if (CError* error = findObjectByAttr(found, CString("bridge"), false))
            return passError(error, fullName);
        setBridge(found);
        elementOffset = getAttrInt(CString("element"));
        isActive = bridge != nullptr;
        CParamGroupSelector* selector = nullptr;
        if (CError* error = findObjectByAttr(selector, CString("group-selector"), false))
            return passError(error, fullName);
        setSelector(selector);
        if (groupSelector) {
            // The group starts at the selector's current group; later changes come through
            // onGroupChange.
            groupIndex = groupSelector->currentGroup;
            listenObject(groupSelector->fullName, groupChangeEvent(), groupChangeEvent());
        } else {
            groupIndex = 0;
        }
    }
    // Registration must come first, since the active and inactive notifications name an object the
    // handler already knows. A single-group bridge makes every group's change count.
    if (CError* error = updateHandler->registerUIParam(this)) return passError(error, fullName);
    CError* error = nullptr;
    if (bridge) {
        isActive = bridge->isConnected();
        if (bridge->isSingleGroup()) isUpdateOnAnyGroup = true;
        error = isActive ? updateHandler->notifyUIParamActive(this) : updateHandler->notifyUIParamInactive(this);
    } else if (sharedAttribute) {
        error = updateHandler->notifyUIParamActive(this);
    }
    if (error) return passError(error, fullName);
    return nullptr;
}

// Children are set up before the bridge is listened to. deliver(0, 0) is the form this code uses
// for the whole value. "ui-param-ready" comes after that first delivery.
CError* CUIParam::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    if (bridge) listenObject(bridge->fullName, paramChangeEvent(), paramChangeEvent());
    if (CError* error = deliver(0, 0)) return passError(error, fullName);
    if (CError* error = notify(CString("ui-param-ready"), false)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Activity and notifications.

void CUIParam::notifyOwner(bool active) {
    // Errors from the owner are logged and freed, not passed up.
    if (!updateHandler) return;
    CError* error = active ? updateHandler->notifyUIParamActive(this) : updateHandler->notifyUIParamInactive(this);
    logAndFree(error);
}

// A shared or simple attribute is always active. A bridge is active only while connected and with
// a non-negative element offset. The owner hears only of changes, and the result is the current
// state.
bool CUIParam::refreshActivity() {
    bool active = false;
    if (sharedAttribute || isSimpleAttr) {
        active = true;
    } else {
        active = bridge && elementOffset >= 0 && bridge->isConnected();
    }
    if (active != isActive) {
        isActive = active;
        notifyOwner(active);
    }
    return isActive;
}

CError* CUIParam::deliver(int32_t first, int32_t count) {
    if (!updateHandler) return nullptr;
    return updateHandler->handleUIParam(this, first, count);
}

CError* CUIParam::onParamChange(CAttrMap* params) {
    CAttrMap empty;
    // A missing map is read as an empty one. findOrInsertText may add the keys it looks for to the
    // map it is given.
    CAttrMap& p = params ? *params : empty;
    const int32_t g = p.findOrInsertText("group").getInt(0);
    const bool anyGroup = isUpdateOnAnyGroup || (bridge && bridge->isSingleGroup());
    // Changes from another group are ignored, unless every group counts or the change names
    // kAllGroupsRow.
    if (g != groupIndex && !anyGroup && g != kAllGroupsRow) return nullptr;
    refreshActivity();
    const int32_t first = p.findOrInsertText("element-offset").getInt(0);
    const bool replacing = p.findOrInsertText("is-replacing").getBool(false);
    const int32_t count = replacing ? 0 : p.findOrInsertText("element-count").getInt(0);
    if (isHoldingUpdates) {
        // A replacing change may have moved the row's end: the whole value counts as changed.
        if (replacing) changedElements[-1] = 0;
        // Key -1 marks the whole value. Example: offset 3 with count 2 records elements 3 and 4.
        for (int32_t i = 0; i < count; ++i)
            changedElements[first + i] = 0;
        return nullptr;
    }
    if (CError* error = deliver(first, count)) return passError(error, fullName);
    return nullptr;
}

CError* CUIParam::onGroupChange(CAttrMap* params) {
    CAttrMap empty;
    CAttrMap& p = params ? *params : empty;
    bool ok = false;
    // An index that does not parse becomes -1.
    const int32_t parsed = p.findOrInsertText("index").getString().toInt(-1, &ok);
    const int32_t index = ok ? parsed : -1;
    if (index == groupIndex) return nullptr;
    groupIndex = index;
    refreshActivity();
    if (isHoldingUpdates) {
        changedElements[-1] = 0;
        return nullptr;
    }
    if (CError* error = deliver(0, 0)) return passError(error, fullName);
    return nullptr;
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue* value) {
    // The text is stored even while updates are held; only the delivery waits.
    valueText = value ? value->getString() : CString();
    if (isHoldingUpdates) {
        changedElements[-1] = 0;
        return nullptr;
    }
    if (CError* error = deliver(0, 0)) return passError(error, fullName);
    return nullptr;
}

CError* CUIParam::attrElement(CAttrValue* value) {
    const int32_t offset = value ? value->getInt(0) : 0;
    if (offset == elementOffset) return nullptr;
    elementOffset = offset;
    if (CError* error = deliver(0, 0)) return passError(error, fullName);
    return nullptr;
}

CError* CUIParam::attrBridge(CAttrValue*) {
    // Ignored before state 3, because init looks up the bridge itself. On a lookup error the old
    // bridge is still dropped, which leaves none.
    if (state < 3) return nullptr;
    CParamBridge* found = nullptr;
    CError* lookupError = findObjectByAttr(found, CString("bridge"), false);
    setBridge(nullptr);
    if (lookupError) return passError(lookupError, fullName);
    setBridge(found);
    isActive = bridge && bridge->isConnected();
    if (updateHandler) {
        CError* error =
            isActive ? updateHandler->notifyUIParamActive(this) : updateHandler->notifyUIParamInactive(this);
        if (error) return passError(error, fullName);
        if (CError* e = deliver(0, 0)) return passError(e, fullName);
    }
    // Listening starts after the delivery, for the new bridge only.
    if (bridge) listenObject(bridge->fullName, paramChangeEvent(), paramChangeEvent());
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Values.

double CUIParam::readValueText(const CString& text) {
    bool ok = false;
    // Text that does not parse reads as 0.
    const double value = text.toReal(&ok);
    return ok ? value : 0.0;
}

CUIParamValue CUIParam::getValue(int32_t element, int32_t group) {
    CUIParamValue out;
    // Without activity the default-constructed value is returned. Only component 0 is filled from
    // text.
    if (!refreshActivity()) return out;
    if (bridge) {
        bridge->getValues(groupOf(group), element + elementOffset, &out);
    } else {
        out.v[0] = readValueText(valueText);
    }
    return out;
}

CUIParamValue CUIParam::getNormalisedValue(int32_t element, int32_t group) {
    CUIParamValue out;
    if (!refreshActivity()) return out;
    if (bridge) {
        bridge->getNormalisedValues(groupOf(group), element + elementOffset, out.v);
    } else {
        out.v[0] = readValueText(valueText);
    }
    return out;
}

// Opens the bridge change only for the first set inside a beginChange bracket. The pending options
// are cleared either way, so later sets in the bracket open nothing. An inactive or missing bridge
// drops the pending step.
void CUIParam::openPendingStep() {
    if (hasPendingChange && bridge && refreshActivity()) {
        bridge->beginChange(groupIndex, pendingMergeable, pendingMergeId, &pendingGroups);
        isUndoStepOpen = true;
    }
    hasPendingChange = false;
    pendingMergeable = false;
    pendingMergeId = -1;
    pendingGroups.setCount(0);
}

void CUIParam::writeText(const CUIParamValue& value) {
    // Only the first component is written as text.
    logAndFree(setSharedAttributeValue(CString::fromReal(value.v[0], 4), false));
}

void CUIParam::setValue(int32_t element, const CUIParamValue& value, int32_t group) {
    openPendingStep();
    if (!refreshActivity()) return;
    if (bridge) {
        bridge->setElementValues(groupOf(group), element + elementOffset, value.v);
    } else {
        writeText(value);
    }
}

void CUIParam::setNormalisedValue(int32_t element, const CUIParamValue& value, int32_t group) {
    openPendingStep();
    if (!refreshActivity()) return;
    if (bridge) {
        bridge->setNormalisedElementValues(groupOf(group), element + elementOffset, value.v);
    } else {
        writeText(value);
    }
}

void CUIParam::setNormalisedValues(int32_t first, int32_t count, const CUIParamValue* values, int32_t isReplacing,
                                   int32_t group) {
    openPendingStep();
    if (!refreshActivity()) return;
    if (bridge) {
        bridge->setNormalisedValues(groupOf(group), first + elementOffset, count, values, isReplacing != 0);
    } else if (count >= 1 && values) {
        writeText(values[0]);
    }
}

void CUIParam::setValueText(int32_t element, const CString& text, int32_t component) {
    openPendingStep();
    if (!refreshActivity()) return;
    if (bridge) {
        bridge->setValueFromText(groupIndex, element + elementOffset, component, text);
    } else {
        logAndFree(setSharedAttributeValue(text, false));
    }
}

void CUIParam::getValueText(int32_t element, CString& out, int32_t formatType, int32_t group, int32_t component) {
    out = CString();
    if (!refreshActivity()) return;
    if (bridge) {
        // A formatType below 1 is passed on as 0.
        bridge->getValueText(groupOf(group), element + elementOffset, component, out,
                             formatType < 1 ? 0 : formatType);
    } else {
        out = valueText;
    }
}

double CUIParam::getMinValue(int32_t component) {
    // Limits come from the "simple-min-value" and "simple-max-value" attributes, or from the
    // active bridge's info; otherwise 0.
    if (isSimpleAttr) return getAttrReal(CString("simple-min-value"));
    if (bridge && refreshActivity()) return bridge->info.minValue(component);
    return 0.0;
}

double CUIParam::getMaxValue(int32_t component) {
    if (isSimpleAttr) return getAttrReal(CString("simple-max-value"));
    if (bridge && refreshActivity()) return bridge->info.maxValue(component);
    return 0.0;
}

int32_t CUIParam::getElementCount(int32_t group) {
    // A text value counts as one element of one component. An inactive bridge counts as 0.
    if (sharedAttribute || isSimpleAttr) return 1;
    if (!bridge || !refreshActivity()) return 0;
    return bridge->getElementCount(groupOf(group));
}

int32_t CUIParam::getComponentCount() {
    if (sharedAttribute || isSimpleAttr) return 1;
    if (!bridge || !refreshActivity()) return 0;
    return bridge->elementSize();
}

double CUIParam::getGlobalValue(int32_t element, int32_t component) {
    return bridge ? bridge->getGlobalValue(element + elementOffset, component) : 0.0;
}

double CUIParam::getGlobalNormalisedValue(int32_t element, int32_t component) {
    return bridge ? bridge->getGlobalNormalisedValue(element + elementOffset, component) : 0.0;
}

double CUIParam::normalisedToDisplayValue(double normalised, int32_t component) {
    if (!bridge) return 0.0;
    CString text;
    bridge->normalisedToText(text, normalised, component, 0);
    const int32_t n = text.length();
    // A trailing k or K multiplies by 1000: "2.5k" gives 2500. A lone "k" does not pass the length
    // check and reads as 0.
    if (n >= 2 && (text.charAt(n - 1) == 'k' || text.charAt(n - 1) == 'K'))
        return readValueText(text.mid(0, n - 1)) * 1000.0;
    return readValueText(text);
}

void CUIParam::resetToDefault(int32_t element, bool doCreateUndo, bool useFirstElement, int32_t group,
                              int32_t undoId) {
    if (bridge && refreshActivity()) {
        bridge->resetElements(groupOf(group), element + elementOffset, undoId, doCreateUndo, useFirstElement);
        return;
    }
    // Without an active bridge, the default text comes from the shared attribute's "def-value" or
    // from this object's "simple-def-value", and is written at once.
    const CString text = sharedAttribute ? CString(sharedAttribute->getAttrString(CString("def-value")))
                                         : CString(getAttrString(CString("simple-def-value")));
    logAndFree(setSharedAttributeValue(text, true));
}

void CUIParam::copyToGroup(int32_t targetGroup) {
    if (targetGroup == groupIndex || !bridge) return;
    if (!refreshActivity()) return;
    // The current group's normalised values replace the target group's inside one change of their
    // own.
    bridge->beginChange(targetGroup, false, -1, nullptr);
    const int32_t n = bridge->getElementCount(groupIndex);
    CArray<CUIParamValue, 8 * sizeof(CUIParamValue)> records;
    records.setCount(n);
    for (int32_t e = 0; e < n; ++e) {
        records[e] = CUIParamValue();
        bridge->getNormalisedValues(groupIndex, e, records[e].v);
    }
    bridge->setNormalisedValues(targetGroup, 0, n, records.data(), true);
    bridge->endChange();
}

void CUIParam::beginChange(bool mergeable, int32_t mergeId, const CArray<int32_t>* groups) {
    // Only the outermost call records the options; nested calls only count.
    if (changeNesting == 0) {
        hasPendingChange = true;
        pendingMergeable = mergeable;
        pendingMergeId = mergeId;
        pendingGroups.setCount(0);
        if (groups)
            for (int32_t g : *groups)
                pendingGroups.append(g);
    }
    ++changeNesting;
}

void CUIParam::endChange() {
    // Extra calls at nesting 0 do not push it negative. The bridge change is closed only if a set
    // opened it.
    if (changeNesting > 0) --changeNesting;
    if (changeNesting != 0) return;
    // The bracket is over: options that no set used are dropped with it.
    hasPendingChange = false;
    pendingMergeable = false;
    pendingMergeId = -1;
    pendingGroups.setCount(0);
    if (!bridge) return;
    if (!refreshActivity() || !isUndoStepOpen) return;
    bridge->endChange();
    isUndoStepOpen = false;
}

CError* CUIParam::setSharedAttributeValue(const CString& text, bool immediate) {
    // A shared attribute just stores the text. A simple attribute also sets its own attribute and
    // sends "value-changed". With neither, nothing happens.
    if (sharedAttribute) {
        sharedAttribute->storeValue(text);
        return nullptr;
    }
    if (!isSimpleAttr) return nullptr;
    if (CError* error = setAttribute(CString("shared-attribute-value"), text, immediate))
        return passError(error, fullName);
    valueText = text;
    if (CError* error = notify(CString("value-changed"), false)) return passError(error, fullName);
    return nullptr;
}

void CUIParam::holdUpdates() {
    // A second hold keeps the recorded elements; a new one starts an empty record.
    if (isHoldingUpdates) return;
    isHoldingUpdates = true;
    changedElements.clear();
}

CError* CUIParam::flushUpdates() {
    if (!isHoldingUpdates) return nullptr;
    isHoldingUpdates = false;
    // A whole-value mark makes a single full delivery instead of the separate runs.
    if (changedElements.contains(-1)) {
        changedElements.clear();
        if (CError* error = deliver(0, 0)) return passError(error, fullName);
        return nullptr;
    }
    // Runs of consecutive elements, in ascending order; an owner's error leaves the rest recorded.
    while (!changedElements.isEmpty()) {
        auto it = changedElements.begin();
        const int32_t first = it->key;
        int32_t count = 0;
        // Example: recorded 3, 4, 5 and 9 give deliver(3, 3), then deliver(9, 1). Holding has
        // already ended, so leftovers after an error wait until the next holdUpdates clears them.
        while (it && it->key == first + count) {
            ++count;
            ++it;
        }
        if (CError* error = deliver(first, count)) return passError(error, fullName);
        for (int32_t i = 0; i < count; ++i)
            changedElements.erase(first + i);
    }
    return nullptr;
}

} // namespace qor
