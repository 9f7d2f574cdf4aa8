/*
 * Puts one palette into the object tree through the "file" attribute handler. The handler loads
 * into a new palette and replaces the current one only on success. thunkFile is the static entry
 * bound to "file" by registerHandlers.
 */
#include "UI/Resources/CPaletteObject.h"
#include "Core/CError.h"

namespace qor {

namespace {}

CPaletteObject::~CPaletteObject() {
    delete palette;
    palette = nullptr;
}

CError* CPaletteObject::attrFile(CAttrValue* value) {
    if (isReadOnly) return nullptr;
    const CString name = value ? value->getString() : CString::empty();
    if (name.isEmpty()) return nullptr;
    // The old palette survives a failed load; only the new one is deleted.
    auto* loaded = new CPalette;
    if (CError* error = loaded->load(name)) {
        delete loaded;
        return passError(error, fullName);
    }
    delete palette;
    palette = loaded;
    return nullptr;
}

CObject* CPaletteObject::create(CClassDescriptor* descriptor) {
    return createObjectOf<CPaletteObject>(descriptor);
}

void CPaletteObject::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("file"), &CPaletteObject::thunkFile);
}

CError* CPaletteObject::thunkFile(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CPaletteObject*>(object)->attrFile(value));
}

} // namespace qor
