/*
 * Wraps one owned brush set as a tree object. Each "file" write loads a fresh set and swaps it in,
 * and the destructor frees the last one.
 */
#include "UI/Resources/CBrushSetObject.h"
#include "Core/CError.h"

namespace qor {

namespace {}

CBrushSetObject::~CBrushSetObject() {
    delete brushSet;
    brushSet = nullptr;
}

CError* CBrushSetObject::attrFile(CAttrValue* value) {
    // A read-only object ignores "file" and reports success.
    if (isReadOnly) return nullptr;
    const CString name = value ? value->getString() : CString::empty();
    if (name.isEmpty()) return nullptr;
    // The new set loads before the old one is touched, so a failed load leaves brushSet as it was.
    auto* loaded = new CBrushSet;
    if (CError* error = loaded->load(name)) {
        delete loaded;
        return passError(error, fullName);
    }
    // The old set is freed only after the load succeeds, then replaced.
    delete brushSet;
    brushSet = loaded;
    return nullptr;
}

CObject* CBrushSetObject::create(CClassDescriptor* descriptor) {
    return createObjectOf<CBrushSetObject>(descriptor);
}

void CBrushSetObject::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("file"), &CBrushSetObject::thunkFile);
}

CError* CBrushSetObject::thunkFile(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CBrushSetObject*>(object)->attrFile(value));
}

} // namespace qor
