// The "palette" object: puts one palette into the object tree, loaded from the resource named by its
// attribute "file" (the shared tree holds one per palette under "pal").
#pragma once

#include "Core/CObject.h"
#include "Other/CPalette.h"

namespace qor {

class CPaletteObject : public CObject {
public:
    CPaletteObject() = default;
    // Deletes the palette, then the object part.
    ~CPaletteObject() override;

    // Handler of "file": loads a new palette by resource name and replaces the old one once it has
    // loaded. Nothing happens on an unbound object or for an empty name; on an error the old palette
    // stays.
    virtual CError* attrFile(CAttrValue* value);

    // Creator row parts: create and registerHandlers ("release-child-bridged" and "file").
    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkFile(CObject* object, CAttrValue* value);

    CPalette* palette = nullptr; // owned; null until a file is loaded
};

} // namespace qor
