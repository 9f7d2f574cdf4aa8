// Two small object classes that move attribute values around.
//
// CSharedAttribute ("core:shared-attribute") mirrors a text item of an application-data store in one of
// its own attributes: at init and after every save of the item by any object of the process it loads
// the stored text and sets it as that attribute (literally: stored text is never expanded as an
// expression). Controls that change the setting call storeValue; the new value reaches every shared
// attribute of the item, the saving one included, through a posted "update".
//
// CAttrDoubler ("core:attr-doubler") copies its "value", whenever that is set, to a named attribute of
// each of a list of target objects. The targets are kept by path and looked up at every copy, so a
// target that was destroyed is never touched and one made again under its path is served.
#pragma once

#include "Core/CBridge.h"
#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CApplicationData;
class CSharedAttribute;

// The shared attribute's link to its store: every save of the item posts "update" to the owner.
class CSharedAttributeBridge : public CApplicationDataBridge<CSharedAttribute> {
public:
    explicit CSharedAttributeBridge(CSharedAttribute* owner)
        : CApplicationDataBridge<CSharedAttribute>(owner) {}
    // Detached before anything of the owner is torn down.
    ~CSharedAttributeBridge() override;
    void onBridgeEvent(const CBridgeEvent* event) override;
};

class CSharedAttribute : public CObject {
public:
    CSharedAttribute();
    ~CSharedAttribute() override;

    // Reads "is-global", "attribute" (required), "data-name" (default: the object's "name") and
    // "def-value", attaches to the store and applies the stored value.
    CError* init() override;
    // Detaches from the store, then the object part.
    CError* deinit() override;
    // Handler of "update": loads the item and sets the attribute to its text, or to the default text when
    // the store has no such item.
    virtual CError* onUpdate();
    // Saves the text as the item; the store notifies every shared attribute of the item. Reports nothing.
    void storeValue(const CString& text);

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkUpdate(CObject* object);

    CSharedAttributeBridge bridge;
    CApplicationData* store = nullptr; // not owned; set by init
    CString attributeName;
    CString dataName;
    CString defValue;
};

class CAttrDoubler : public CObject {
public:
    CAttrDoubler() = default;
    ~CAttrDoubler() override;

    // Reads "target" (paths separated by blanks; every one must designate an object now) and "attr".
    CError* init() override;
    // Handler of "value": sets the attribute `targetAttribute` of every target, in the order of the
    // paths, to the text of "value". A target that is gone is skipped with a debug line.
    virtual CError* attrValue();

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkValue(CObject* object, CAttrValue* value);

    CStringArray targets; // the target paths, resolved from this object at every copy
    CString targetAttribute;
};

// The creator rows of the two classes, closed by an empty row.
const CCreatorEntry* sharedAttributeCreatorTable();

} // namespace qor
