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

// What the drawing needs of an on-screen point beside its CControlSurfaceScreenPoint (same index).
struct CControlSurfaceDrawPoint {
    int32_t screenX = 0; // whole window pixels
    int32_t screenY = 0;
    int32_t imageIndex = 0;
    bool isAnchor = false;
    bool isInRange = false;
};

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
    CArray<int32_t> visualListA;
    CArray<int32_t> visualListB;
    bool visualFlagA = false;
    bool visualFlagB = false;

    // ---- Drawing and files part: the plot rectangle, the on-screen points, segments and sliders, the
    // rulers' pixel ranges, the hairlines and point numbers, and the drawing itself.
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    CError* updatePointPositions() override;
    // Slider mode: one "hairlines" child per slider with its two rulers, placed on the knob.
    CError* setupRulers();
    // Tells every resolvable ruler the plot's pixel span on its axis.
    void applyRulerRanges();
    bool prepareDraw(int32_t frame) override;
    void draw() override;

    // The drawing operations the surface uses, one place each (a test may watch them).
    virtual void drawSurfaceImage(int32_t image, int32_t x, int32_t y, int32_t clipArea, double opacity,
                                  bool isTiledH, bool isTiledV);
    virtual void fillSurfaceArea(int32_t clipArea, int32_t colorSlot);
    virtual void drawSurfacePolyline(const CArray<CDoublePoint>& points, int32_t colorSlot);
    // Switches the colour table's base name, only when it differs (a switch rebuilds the table).
    void switchColorBase(const CString& name);

    // Parallel to screenPoints.
    CArray<CControlSurfaceDrawPoint> drawPoints;
    // The hairlines children of the sliders, in slider order (sliderViews holds their targets).
    // Point-number labels (pointNumberLabels) are created on demand; see updatePointPositions.

private:
    CError* placeSlider(int32_t layer, int32_t point, bool isVertical, double dx, double dy, int32_t screenX,
                        int32_t screenY);
    CError* updatePointNumbers();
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
