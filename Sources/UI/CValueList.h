// A value list (tag "ui:value-list-manual"): an ordered list of item texts ("label;value") for popups,
// selectors, rulers and dynamic lists. `items` holds the whole texts, `titles` each text cut before the
// last separator. The list rebuilds at start, when "max-capacity" changes and on "update-values";
// it raises "values-changed" only when a rebuild changed something, and "value-list-ready" once.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CValueList : public CObject {
public:
    // The empty item.
    static const char* const kEmptyItem;

    CValueList();
    ~CValueList() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkMaxCapacity(CObject* object, CAttrValue* value);
    static CError* thunkUpdateValues(CObject* object);

    CError* init() override;
    CError* initChilds() override;

    // ---- Own slots.
    virtual CError* attrMaxCapacity(CAttrValue* value);
    virtual CError* onUpdateValues();
    // Appends the list's computed items; the plain list gathers its manual items.
    virtual CError* collectValues(CStringArray& work);

    // Rebuilds the lists.
    CError* setValues();
    // Appends the item texts gathered from the object's children ("content", "ui:textview-br",
    // "ui:textview-p").
    static void collectManualItems(CObject* object, CStringArray& out);
    // The text before the last occurrence of the separator, or the whole text.
    static CString titleOf(const CString& item, const CString& separator);

    // ---- Members, in order.
    int32_t fixedItemCount = 0;
    bool isAddEmptyValue = false;
    bool isAddManualItems = false;
    int32_t maxCapacity = 0;
    CString separator;
    CStringArray titles;
    CStringArray items;
};

} // namespace qor
