// The "brushset" object: puts one brush set into the object tree, loaded from the resource named by
// its attribute "file" (views reach it by path, e.g. "shared::bs.brushes").
#pragma once

#include "Core/CObject.h"
#include "Other/CBrushSet.h"

namespace qor {

class CBrushSetObject : public CObject {
public:
    CBrushSetObject() = default;
    // Deletes the brush set, then the object part.
    ~CBrushSetObject() override;

    // Handler of "file": loads a new brush set by resource name and replaces the old one once it has
    // loaded. Nothing happens on an unbound object or for an empty name; on an error the old set stays.
    virtual CError* attrFile(CAttrValue* value);

    // Creator row parts: create and registerHandlers ("release-child-bridged" and "file").
    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkFile(CObject* object, CAttrValue* value);

    CBrushSet* brushSet = nullptr; // owned; null until a file is loaded
};

} // namespace qor
