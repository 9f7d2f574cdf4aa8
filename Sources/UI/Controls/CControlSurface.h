// The curve editor (tag "ui:control-surface"): the model side (CControlSurfaceBase) with the handler
// part (CControlSurfaceEvents) and the drawing part (CControlSurfaceVisual) on top. The handler slots
// bound to the surface's own attributes and events are entered here; the mouse, wheel, command and
// drawing behaviour belongs to the interaction side.
#pragma once

#include "Core/CClassRegistry.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor {

class CControlSurfaceEvents : public CControlSurfaceBase {
public:
    CDragInfo secondDragInfo;
};

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
    CArray<int32_t> visualListA;
    CArray<int32_t> visualListB;
    bool visualFlagA = false;
    bool visualFlagB = false;
};

class CControlSurface : public CControlSurfaceVisual {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CControlSurface();
    ~CControlSurface() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Slots bound to attributes.
    virtual CError* attrIsCrosshairShown(CAttrValue* value);
    virtual CError* attrIsSliderMode(CAttrValue* value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue* value);
    virtual CError* attrUpdateFps(CAttrValue* value);
    // ---- Slots bound to events.
    virtual CError* onAutoScrollTimer();
    virtual CError* onCopyGroup(CAttrMap* params);
    virtual CError* onCsvLoad();
    virtual CError* onCsvSave();
    virtual CError* onDisableFreeformDrawing();
    virtual CError* onMinMaxUpdate(CAttrMap* params);
    virtual CError* onPerformCsvLoad(CAttrMap* params);
    virtual CError* onPerformCsvSave(CAttrMap* params);
    virtual CError* onReset(CAttrMap* params);
    virtual CError* onSelNext();
    virtual CError* onSelPrev();
    virtual CError* onToggleFreeformDrawing(CAttrMap* params);
    virtual CError* onUnholdTimer();
    virtual CError* onUpdateTimer();

    // The last value of "update-fps".
    double updateFps = 0.0;
};

// The creator table of the control surface's classes.
const CCreatorEntry* controlSurfaceCreatorTable();

} // namespace qor
