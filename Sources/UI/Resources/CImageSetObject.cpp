/*
 * Puts one image set into the object tree through the "file" attribute handler, and resolves named
 * image ranges for callers through findImageRange. The handler loads into a fresh set and swaps it
 * in only after a successful load. thunkFile is the static entry that registerHandlers binds to
 * "file", and it forwards to the virtual attrFile.
 */
#include "UI/Resources/CImageSetObject.h"

#include "Other/CImage.h"
#include "Core/CError.h"

namespace qor {

namespace {}

CImageSetObject::~CImageSetObject() {
    delete imageSet;
    imageSet = nullptr;
}

CError* CImageSetObject::attrFile(CAttrValue* value) {
    if (isReadOnly) return nullptr;
    const CString name = value ? value->getString() : CString::empty();
    if (name.isEmpty()) return nullptr;
    // Loading into a separate object keeps the current set usable if the load fails; the failed
    // set is deleted and the error carries this object's full name.
    auto* loaded = new CImageSet;
    if (CError* error = loaded->load(name)) {
        delete loaded;
        return passError(error, fullName);
    }
    delete imageSet;
    imageSet = loaded;
    return nullptr;
}

CObject* CImageSetObject::create(CClassDescriptor* descriptor) {
    return createObjectOf<CImageSetObject>(descriptor);
}

void CImageSetObject::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("file"), &CImageSetObject::thunkFile);
}

CError* CImageSetObject::thunkFile(CObject* object, CAttrValue* value) {
    // The cast relies on this thunk being registered only on descriptors of this class, through
    // registerHandlers.
    return passOnError(static_cast<CImageSetObject*>(object)->attrFile(value));
}

CImage* findImageRange(const CString& path, const CString& name, bool fallbackToFirst) {
    CObject* root = CObject::sharedRoot();
    if (!root) return nullptr;
    // The dynamic_cast rejects any object at the path that is not an image-set object, including a
    // null result from findObject.
    auto* object = dynamic_cast<CImageSetObject*>(root->findObject(path));
    if (!object || !object->imageSet) return nullptr;
    const CImageSet* set = object->imageSet;

    // Index 0 stands for any name without a range. For an empty name it is used silently, and for
    // an unknown name after the log line.
    int32_t index = 0;
    if (const CImageRange* range = set->findRange(name)) {
        index = range->first;
    } else if (!name.isEmpty()) {
        debugPrint("Range not found <%s>", name.toNarrow().c_str());
    }
    // A range whose first index is negative skips straight to the fallback.
    if (index >= 0) {
        if (CImage* image = set->image(index)) return image;
    }
    if (fallbackToFirst && set->imageCount() > 0) return set->image(0);
    return nullptr;
}

} // namespace qor
