// The UI parameter (tag "ui:ui-param"): the object through which a control reads and changes one
// value. A child of an object that implements CUIParamUpdateHandler; it reports registration, activity
// changes and value updates to that owner.
//
// Value sources, fixed at init:
// - bridge mode ("shared-attribute" empty): the elements of one audio parameter through the bridge
//   named by "bridge", in the channel group of the selector named by "group-selector";
// - shared-attribute mode: the text of "shared-attribute-value", live-linked to a stored setting;
// - simple-attribute mode ("is-simple-attr"): the text of its own "shared-attribute-value".
//
// Changes are bracketed (beginChange / endChange) into one lazily opened, named undo step; updates can
// be held during a multi-step edit and delivered as runs of consecutive elements (holdUpdates /
// flushUpdates). Bridge and selector are referred to, not owned: when either goes away first, the UI
// parameter forgets it (a UI parameter without its bridge is inactive).
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "UI/CParamBridge.h"

namespace qor {

class CParamGroupSelector;
class CSharedAttribute;
class CUIParamUpdateHandler;

class CUIParam : public CObject {
public:
    static constexpr int32_t kAllGroupsRow = 9999;

    CUIParam();
    ~CUIParam() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkBridge(CObject* object, CAttrValue* value);
    static CError* thunkElement(CObject* object, CAttrValue* value);
    static CError* thunkSharedAttributeValue(CObject* object, CAttrValue* value);
    static CError* thunkGroupChange(CObject* object, CAttrMap* params);
    static CError* thunkParamChange(CObject* object, CAttrMap* params);

    CError* init() override;
    CError* initChilds() override;

    // ---- Own slots.
    virtual CError* attrBridge(CAttrValue* value);
    virtual CError* attrElement(CAttrValue* value);
    virtual CError* attrSharedAttributeValue(CAttrValue* value);
    virtual CError* onGroupChange(CAttrMap* params);
    virtual CError* onParamChange(CAttrMap* params);

    // ---- Value API (element relative to the element offset; a negative group is groupIndex).
    CUIParamValue getValue(int32_t element, int32_t group);
    CUIParamValue getNormalisedValue(int32_t element, int32_t group);
    void setValue(int32_t element, const CUIParamValue& value, int32_t group);
    void setNormalisedValue(int32_t element, const CUIParamValue& value, int32_t group);
    void setNormalisedValues(int32_t first, int32_t count, const CUIParamValue* values, int32_t isReplacing,
                             int32_t group);
    void setValueText(int32_t element, const CString& text, int32_t component);
    void getValueText(int32_t element, CString& out, int32_t formatType, int32_t group, int32_t component);
    double getMinValue(int32_t component);
    double getMaxValue(int32_t component);
    int32_t getElementCount(int32_t group);
    int32_t getComponentCount();
    double getGlobalValue(int32_t element, int32_t component);
    double getGlobalNormalisedValue(int32_t element, int32_t component);
    double normalisedToDisplayValue(double normalised, int32_t component);
    void resetToDefault(int32_t element, bool doCreateUndo, bool useFirstElement, int32_t group, int32_t undoId);
    void copyToGroup(int32_t targetGroup);
    void beginChange(bool mergeable, int32_t mergeId, const CArray<int32_t>* groups);
    void endChange();
    CError* setSharedAttributeValue(const CString& text, bool immediate);
    bool refreshActivity();
    void holdUpdates();
    CError* flushUpdates();

    // ---- References.
    CParamBridge* getBridge() const { return bridge; }
    CParamGroupSelector* getGroupSelector() const { return groupSelector; }
    // Called by a bridge or selector that goes away while this UI parameter still refers to it.
    void bridgeGone(CParamBridge* gone);
    void selectorGone(CParamGroupSelector* gone);

    // The attribute modes' reading of a value text: a plain decimal number ('.' or ','), else 0.
    static double readValueText(const CString& text);

    // ---- Fields, in order.
    CParamBridge* bridge = nullptr;
    int32_t elementOffset = 0;
    int32_t groupIndex = 0;
    CParamGroupSelector* groupSelector = nullptr;
    CMap<int32_t, int32_t> changedElements; // a set: element -> 0; -1 is the whole value
    bool isActive = false;
    bool isUndoStepOpen = false;
    bool isHoldingUpdates = false;
    bool isSimpleAttr = false;
    bool isUpdateOnAnyGroup = false;
    bool hasPendingChange = false;
    bool pendingMergeable = false;
    int32_t pendingMergeId = -1;
    CArray<int32_t> pendingGroups;
    CUIParamUpdateHandler* updateHandler = nullptr;
    CSharedAttribute* sharedAttribute = nullptr;
    CString valueText;
    int32_t changeNesting = 0;

private:
    int32_t groupOf(int32_t group) const { return group < 0 ? groupIndex : group; }
    bool bridgeActive() { return bridge && refreshActivity(); }
    // Opens the bridge's undo step when a bracket recorded options; clears them in any case.
    void openPendingStep();
    void setBridge(CParamBridge* newBridge);
    void setSelector(CParamGroupSelector* selector);
    CError* deliver(int32_t first, int32_t count);
    void writeText(const CUIParamValue& value);
    void notifyOwner(bool active);
};

} // namespace qor
