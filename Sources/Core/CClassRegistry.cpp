// The class registry, the class descriptors and the base descriptor.
#include "Core/CClassRegistry.h"

#include "Core/CError.h"
#include "Core/CObject.h"

namespace qor {

CEventHandlerRecord& CClassDescriptor::findOrInsertEventHandler(const CString& name) {
    // Indexing supplies the find-or-insert: a new name gets a default record with both handlers
    // null and takesParams false.
    return eventHandlers[name];
}

void CClassDescriptor::setAttributeHandler(const CString& name, CAttrHandlerThunk thunk) {
    attributeHandlers[name] = thunk;
}

void CClassDescriptor::setEventHandler(const CString& name, CEventThunk handler) {
    CEventHandlerRecord& record = findOrInsertEventHandler(name);
    // Both slots are reset so a record holds one kind of handler; a later registration of either
    // kind replaces an earlier one of the other kind.
    record.handler = handler;
    record.paramHandler = nullptr;
    record.takesParams = false;
}

void CClassDescriptor::setParamEventHandler(const CString& name, CEventParamThunk handler) {
    CEventHandlerRecord& record = findOrInsertEventHandler(name);
    record.handler = nullptr;
    record.paramHandler = handler;
    record.takesParams = true;
}

CAttrHandlerThunk CClassDescriptor::findAttributeHandler(const CString& name) const {
    auto it = attributeHandlers.find(name);
    // A missing name gives an iterator that tests false, and so null here.
    return it ? it->value : nullptr;
}

CClassRegistryEntry& CClassRegistry::findOrInsert(const CString& tag) {
    return entries[tag];
}

const CClassRegistryEntry* CClassRegistry::find(const CString& tag) const {
    auto it = entries.find(tag);
    return it ? &it->value : nullptr;
}

CClassRegistry& classRegistry() {
    // Built at the first call; C++ runs this initialisation once even when first calls come from
    // several threads.
    static CClassRegistry registry;
    return registry;
}

CPtrArray<CClassDescriptor>& classDescriptors() {
    static CPtrArray<CClassDescriptor> descriptors;
    return descriptors;
}

CClassDescriptor& baseDescriptor() {
    static CClassDescriptor descriptor;
    return descriptor;
}

CError* buildClassRegistry(std::initializer_list<const CCreatorEntry*> tables) {
    // Step 1: the base descriptor answers "release-child-bridged".
    CObject::registerHandlers(&baseDescriptor());
    // Step 2: the rows in order, up to the first row without a create function.
    for (const CCreatorEntry* table : tables) {
        // A null table ends the whole list, and later tables are skipped too.
        if (!table) break;
        // Each table ends at its first row whose create is null, as QOR_CREATOR_END supplies.
        for (const CCreatorEntry* row = table; row->create; ++row) {
            CClassDescriptor* descriptor = new CClassDescriptor();
            // Appended before registration, so the list still owns the descriptor when
            // registerCreator fails and the loop returns early.
            classDescriptors().append(descriptor);
            // A row without a registration function keeps an empty descriptor.
            if (row->registerHandlers) row->registerHandlers(descriptor);
            if (CError* error = CObject::registerCreator(CString(row->tag), row->create, descriptor))
                return error;
        }
    }
    return nullptr;
}

CError* buildClassRegistry(const CCreatorEntry* table) {
    return buildClassRegistry({table});
}

void clearClassRegistry() {
    // Registry entries point at the descriptors, so the registry is emptied before the descriptors
    // are deleted.
    classRegistry().clear();
    classDescriptors().clearOwned();
    // The base descriptor is a static object, so it is only emptied and never deleted.
    baseDescriptor().attributeHandlers.clear();
    baseDescriptor().eventHandlers.clear();
}

const CCreatorEntry* coreCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("core:object", CObject),
        QOR_CREATOR_END,
    };
    // The table is static, so the returned pointer stays valid for the rest of the process.
    return table;
}

} // namespace qor
