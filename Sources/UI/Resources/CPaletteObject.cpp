#include "UI/Resources/CPaletteObject.h"

namespace qor {

namespace {
const char kPath[] = "UI/Resources/CPaletteObject";
}

CPaletteObject::~CPaletteObject() {
    delete palette;
    palette = nullptr;
}

CError* CPaletteObject::attrFile(CAttrValue* value) {
    if (isReadOnly) return nullptr;
    const CString name = value ? value->getString() : CString::empty();
    if (name.isEmpty()) return nullptr;
    auto* loaded = new CPalette;
    if (CError* error = loaded->load(name)) {
        delete loaded;
        return addError(error, kPath, __LINE__, fullName);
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
    return thunkResult(static_cast<CPaletteObject*>(object)->attrFile(value), kPath, __LINE__);
}

} // namespace qor
