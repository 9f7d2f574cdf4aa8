// "ui:control-array": a view that builds a run of child views from one run-time template ("object-tag"),
// one child per object index (object0, object1 ...), and tells every child its index ("object-index",
// "object-index-incr"), its title ("object-title"), its value ("object-value") and the value's title
// ("object-value-title"). The routing grids, the channel-label and group-name editors, the oversampling
// quality selector and the group value selector are control arrays.
//
// Sources: the title list ("object-title-list", a value list: its labels are the titles and their
// number the object count; without one the count comes from the ui-param "ui-param-count" or from
// "object-count"); the values (the elements of the ui-param "ui-param-values", or in attribute mode the
// array's own "object-value"); the value list ("object-value-list", a dynamic list or a value list: the
// choices with their titles and item ids).
//
// Children whose value has no title ("?") carry the state "error" on their state view (the view named by
// their "object-state-path", else the child itself). The array is disabled while one of its ui-params is
// inactive.
//
// Sources: CControlArray.cpp (set-up, children), CControlArrayValues.cpp (values, titles, states),
// CControlArrayEvents.cpp (events, value editing). User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qor {

class CAudioInterfaceClient;
class CDynListObject;
class CUIParam;
class CValueList;

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;

    CControlArray();
    ~CControlArray() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Object stages.
    // The view's init, the interface client and the undo group, the flags, the separator and the tag
    // ("Object tag not defined." without one).
    CError* init() override;
    // The view's stage, the title list, the first children; raises "control-array-ready".
    CError* initChilds() override;
    // A ui-param or a child view that leaves the tree is forgotten.
    void onRemoveChild(CObject* child) override;

    // ---- View slots.
    CError* attrIsDisabled(CAttrValue* value) override;
    CError* onPopupResult(CAttrMap* params) override;

    // ---- Own slots (CControlArrayEvents.cpp).
    virtual CError* attrElement(CAttrValue* value);
    virtual CError* attrSelectedObject(CAttrValue* value);
    virtual CError* onObjectTitleListUpdate();
    virtual CError* onObjectValueListUpdate();
    virtual CError* onSetObjectValueByString(CAttrMap* params);
    virtual CError* onToggleDefaultValue(CAttrMap* params);

    // ---- CUIParamUpdateHandler (CControlArrayValues.cpp).
    void uiParamRegistered(CUIParam* uiParam) override;
    void uiParamActivated(CUIParam* uiParam) override;
    void uiParamDeactivated(CUIParam* uiParam) override;
    CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;
    // The disabled state again after a ui-param's activity changed; errors are logged.
    void uiParamActivityChanged(CUIParam* uiParam);

    // ---- Children and values.
    // Creates or removes child views until there are `count` (a negative count means none).
    CError* changeObjectCount(int32_t count);
    // Binds the value list when its target does not resolve yet.
    CError* bindValueList();
    // Pushes values, value titles and the "error" state into every child (once the array is built).
    CError* updateValues();
    // The object value of index i: the position of its value in list 0 of the value list, the id itself
    // without a value list, the array's "object-value" in attribute mode, -1 without a value source.
    int32_t objectValue(int32_t index);
    // The view that shows a child's states: the one at its "object-state-path", else the child.
    static CView* stateViewOf(CView* child);
    // The number of child views.
    int32_t objectCount() const { return childViews.count(); }

    // ---- Fields, in order.
    int32_t elementIndex = 0;
    CTarget<CAudioInterfaceClient> interfaceClient;
    bool isAttrMode = false;
    bool isDisableValuesUpdate = false;
    bool isIgnoreInactiveValues = false;
    bool isUniqueValuesOnly = false;
    CArray<CView*> childViews; // position = object index; not owned (children in the tree)
    CString objectTag;
    CTarget<CValueList> titleList;
    CTarget<CDynListObject> valueList;
    CUIParamUndoGroup undoGroup;
    CMap<int32_t, CMap<int32_t, double>> savedValues; // element index -> object index -> saved value
    int32_t selectedObject = -1;
    CUIParam* countParam = nullptr;          // not owned
    CUIParam* selectedObjectParam = nullptr; // not owned
    CUIParam* valuesParam = nullptr;         // not owned
    CString valueSeparator;
    // An update of the values is running: a nested request (through the value list's binding) is not
    // started again.
    bool isUpdatingValues = false;

private:
    // The disabled state from "is-disabled" and the activity of the three ui-params.
    CError* applyDisabled(bool isDisabledAttr);
    CError* growTo(int32_t count);
    CError* shrinkTo(int32_t count);
    // The labels of the title list (none when it does not resolve).
    void titleLabels(CStringArray& labels);
    // The item texts of list 0 of the value list as it gives them; null (and no texts) without one.
    CDynListObject* valueTexts(CStringArray& texts);
};

} // namespace qor
