// "ui:dynlist-value-list": one value list shown as a one-level dynamic list. List 0 holds one item per
// entry of the value list named by "value-list"; an entry "label;value" gives the title "label" and,
// when the value text is an integer, that integer as its item id (else the entry's index). Whenever the
// value list raises "values-changed", the item caches are dropped and "dynamic-list-updated" is raised.
//
// bindDynList is the one way a view binds the dynamic list named by one of its attributes: a dynamic-list
// object is bound as it is, a value list through a child "dynlist-value-list" of the view that wraps it;
// an object of another kind is refused.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDynListObject.h"

namespace qor {

class CValueList;

class CDynListValueList : public CDynListObject {
public:
    CDynListValueList();
    ~CDynListValueList() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkValuesChanged(CObject* object);

    // Binds "value-list" (required), follows its "values-changed"; the binding runs the list-changed
    // step once.
    CError* init() override;

    // ---- Own slot.
    virtual CError* onValuesChanged();

    // ---- CDynList.
    void getItems(int32_t listId, CStringArray& titles) override;

    // The item of one value-list entry: its title and its id (`index` when the value text after the
    // last separator is not an integer, or when there is no separator in the entry).
    static void splitEntry(const CString& entry, const CString& separator, int32_t index, CString& title,
                           int32_t& itemId);

    // Binds `target` of `owner` to the list named by the owner's attribute `attributeName`: a value list
    // gets a wrapping child "dynlist-value-list" made from the template named by the owner's
    // "dynlist-value-list-tag" and is bound by that child's full name; a dynamic list, or no object yet,
    // is bound to the attribute. An object of another kind is refused ("invalid dynamic/value list"),
    // the target untouched. `handlerEvent` (when not empty) runs on the owner at the binding and
    // whenever the list raises "dynamic-list-updated". With `required`, a list that does not resolve is
    // an error.
    static CError* bindDynList(CObject* owner, CTarget<CDynListObject>& target, const CString& attributeName,
                               const CString& handlerEvent, bool required);

    // ---- Members.
    CTarget<CValueList> valueList;
};

} // namespace qor
