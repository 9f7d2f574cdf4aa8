// "ui:style" ("ui.style"): turns the four look switches of the global settings ("ui-flat-panels",
// "ui-shadows", "ui-spotlight", "ui-textures") into the derived attributes that views all over the
// description link to, and redraws every window after each change.
#pragma once

#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qor {

class CWindowSharedData;

class CStyle : public CObject {
public:
    CError* init() override;

    virtual CError* attrUiFlatPanels(CAttrValue* value);
    virtual CError* attrUiShadows(CAttrValue* value);
    virtual CError* attrUiSpotlight(CAttrValue* value);
    virtual CError* attrUiTextures(CAttrValue* value);

    // Sets the nine derived attributes from the four switches, then marks the root view of every window
    // for a full redraw.
    CError* applyStyle();

    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);

    CTarget<CWindowSharedData> windowSharedData;
};

} // namespace qor
