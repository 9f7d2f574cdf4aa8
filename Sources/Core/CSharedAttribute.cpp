// The shared attribute and the attribute doubler.
#include "Core/CSharedAttribute.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

namespace qor {

// ---------------------------------------------------------------------------------------------------
// The bridge.

CSharedAttributeBridge::~CSharedAttributeBridge() {
    detach();
}

// Every bridge event, whatever its content, becomes an "update" event posted to the owner by its
// full name, with empty parameters; that event runs onUpdate.
void CSharedAttributeBridge::onBridgeEvent(const CBridgeEvent* event) {
    (void)event;
    CSharedAttribute* object = owner();
    CAttrMap params;
    object->postEvent(object->fullName, CString("update"), &params);
}

// ---------------------------------------------------------------------------------------------------
// The shared attribute.

CSharedAttribute::CSharedAttribute() : bridge(this) {}

CSharedAttribute::~CSharedAttribute() {
    // No notification may reach the object while it is being torn down.
    bridge.detach();
}

void CSharedAttribute::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("update"), &CSharedAttribute::thunkUpdate);
}

CError* CSharedAttribute::thunkUpdate(CObject* object) {
    // The cast is valid only because this thunk is registered on CSharedAttribute's own
    // descriptor.
    return passOnError(static_cast<CSharedAttribute*>(object)->onUpdate());
}

CError* CSharedAttribute::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    // "is-global" chooses between the global and the local application-data singleton; either way,
    // the store is not owned.
    store = getAttrBool(CString("is-global")) ? static_cast<CApplicationData*>(&CGlobalData::instance())
                                              : static_cast<CApplicationData*>(&CLocalData::instance());
    attributeName = getAttrString(CString("attribute"));
    if (attributeName.isEmpty()) {
        return raiseError(
            fullName,
            CString("@qorstr_CSharedAttribute_init_NoAttribute No attached attribute name specified."));
    }
    dataName = getAttrString(CString("data-name"));
    // When no "data-name" is given, the item is named after the object's "name" attribute.
    if (dataName.isEmpty()) dataName = getAttrString(CString("name"));
    defValue = getAttrString(CString("def-value"));
    // The bridge is attached before the first onUpdate, and that call copies the stored value (or
    // the default) into the attribute during init.
    bridge.attachItem(store, dataName);
    if (CError* error = onUpdate()) return passError(error, fullName);
    return nullptr;
}

CError* CSharedAttribute::deinit() {
    bridge.detach();
    return CObject::deinit();
}

CError* CSharedAttribute::onUpdate() {
    if (!store) return nullptr; // init has not chosen a store yet
    CByteBuffer bytes;
    // Empty bytes are treated as "nothing stored" and lead to the default value below.
    store->load(dataName, bytes, CApplicationData::kTypeString, false);
    CError* error = nullptr;
    if (!bytes.isEmpty()) {
        CString text;
        CMemoryReader reader(bytes.data(), bytes.size());
        // An unreadable stored value is logged and discarded, and the attribute is still set, to
        // empty text.
        if (CError* readError = reader.readString(text)) {
            logError(readError);
            delete readError;
            text = CString();
        }
        // Stored text is data: it is set as it stands, never expanded.
        error = setAttributeLiterally(attributeName, text);
    } else {
        // Unlike stored text, the default value goes through setAttribute with the flag set.
        error = setAttribute(attributeName, defValue, true);
    }
    if (error) return passError(error, fullName);
    return nullptr;
}

void CSharedAttribute::storeValue(const CString& text) {
    if (!store) return; // not attached: there is no item to write
    CMemoryWriteBuffer buffer(2048);
    // If encoding fails, the error is only logged; whatever the buffer then holds, possibly
    // nothing, is still saved.
    if (CError* error = buffer.writeString(text)) {
        logError(error);
        delete error;
    }
    CByteBuffer bytes;
    // The bytes hold the length-prefixed form that onUpdate reads back with readString.
    buffer.getData(bytes, false);
    store->save(dataName, bytes, this, CApplicationData::kTypeString);
}

// ---------------------------------------------------------------------------------------------------
// The attribute doubler.

CAttrDoubler::~CAttrDoubler() {
    // The target list is released through clearOwned when the doubler is destroyed.
    targets.clearOwned();
}

void CAttrDoubler::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("value"), &CAttrDoubler::thunkValue);
}

CError* CAttrDoubler::thunkValue(CObject* object, CAttrValue* value) {
    (void)value;
    return passOnError(static_cast<CAttrDoubler*>(object)->attrValue());
}

CError* CAttrDoubler::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    CStringArray pieces;
    getAttrString(CString("target")).split(pieces, ' ', true);
    if (pieces.isEmpty()) {
        return raiseError(fullName,
                          CString("@qorstr_CAttrDoubler_init_NoTargets No target objects specified."));
    }
    for (const CString* piece : pieces) {
        // Each target must exist at init, but only its path is kept, and the path is resolved
        // again on every value change.
        if (!findObject(*piece)) {
            return raiseError(
                fullName, CString("@qorstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found."),
                *piece);
        }
        targets.append(*piece);
    }
    targetAttribute = getAttrString(CString("attr"));
    return nullptr;
}

CError* CAttrDoubler::attrValue() {
    for (const CString* path : targets) {
        // Looked up afresh: a target destroyed since init is never touched.
        CObject* target = findObject(*path);
        if (!target) {
            debugPrintCtx(fullName, "Target object '%s' not found.", path->toNarrow().c_str());
            continue;
        }
        // The value attribute is read anew for each target, inside the loop.
        const CString text = getAttrString(CString("value"));
        // The first target that fails stops the loop, so the later targets are left unchanged.
        if (CError* error = target->setAttribute(targetAttribute, text, true))
            return passError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------

const CCreatorEntry* sharedAttributeCreatorTable() {
    // The table maps each type name to its class and ends with QOR_CREATOR_END; being static, it
    // lives for the whole process, so returning its address is valid.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("core:shared-attribute", CSharedAttribute),
        QOR_CREATOR("core:attr-doubler", CAttrDoubler),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor
