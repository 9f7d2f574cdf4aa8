// The "imageset" object: puts one image set into the object tree, loaded from the resource named by its
// attribute "file" (views reach it by path, e.g. "shared::is.shadow"; the text mark-up through
// findImageRange).
#pragma once

#include "Core/CObject.h"
#include "Other/CImageSet.h"

namespace qor {

class CImage;

class CImageSetObject : public CObject {
public:
    CImageSetObject() = default;
    // Deletes the image set, then the object part.
    ~CImageSetObject() override;

    // Handler of "file": loads a new image set by resource name and replaces the old one once it has
    // loaded. Nothing happens on an unbound object or for an empty name; on an error the old set stays.
    virtual CError* attrFile(CAttrValue* value);

    // Creator row parts: create and registerHandlers ("release-child-bridged" and "file").
    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkFile(CObject* object, CAttrValue* value);

    CImageSet* imageSet = nullptr; // owned; null until a file is loaded
};

// The first image of a named range of the image set at `path` (resolved from the shared root):
// - null when the path leads nowhere, not to an image-set object, or to one without an image set;
// - a name not among the ranges logs "Range not found <name>" (not for the empty name) and stands for
//   index 0;
// - the image at the range's first index when that index is not negative and holds an image;
// - otherwise, with fallbackToFirst, the image at index 0 (null when that slot is empty), else null.
CImage* findImageRange(const CString& path, const CString& name, bool fallbackToFirst);

} // namespace qor
