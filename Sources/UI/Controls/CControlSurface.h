// The curve editor (tag "ui:control-surface"): the model side (CControlSurfaceBase) with the handler
// part (CControlSurfaceEvents) and the drawing part (CControlSurfaceVisual) on top. The handler slots
// bound to the surface's own attributes and events are entered here; the mouse, wheel, command and
// drawing behaviour belongs to the interaction side.
#pragma once

#include <vector>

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

// One piece of what the drawing puts on screen for the points, the segments and the sliders: where
// (window pixels) and how it looks. A content update compares them before and after and redraws only
// the pieces that differ.
struct CControlSurfaceMark {
    CIntRect rect;
    int32_t image = -1; // -1: a line or a fill
    int32_t x = 0;
    int32_t y = 0;
    double opacity = 0.0;
    double line[4] = {0.0, 0.0, 0.0, 0.0}; // a line's ends, or a fill's rectangle
    CString color;
    bool operator==(const CControlSurfaceMark& o) const;
};

class CControlSurfaceVisual : public CControlSurfaceEvents {
public:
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
    // What draw() puts on screen for the points, segments and sliders, in drawing order.
    void collectMarks(std::vector<CControlSurfaceMark>& out);
    // Invalidates, inside the view, the pieces that differ between two collections (both places).
    void invalidateChangedMarks(const std::vector<CControlSurfaceMark>& before,
                                const std::vector<CControlSurfaceMark>& after);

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

    // ---- Interaction part: the pointer gestures (hover, press, drag, release, right button, wheel,
    // extra buttons, popup result), the scroll and selection-rectangle steps and the sweep.
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;
    CError* onMouseXbuttonRelease(CAttrMap* params) override;
    CError* onPopupResult(CAttrMap* params) override;
    // A press whose release went to another view ends as a release at the pointer.
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;

    // Scroll targets from the scroller views' present offsets (once the surface is built).
    void updateScrollerOffsets() override;
    // One gliding step of the scroller views towards the targets.
    CError* applyScrollOffsets();
    // Moves the selection rectangle's end corner to the pointer (view pixels).
    CError* updateSelectionArea(double x, double y);

    // One step of the point drag; linkMode moves the points of linked layers too.
    void dragPoints(bool linkMode, bool finePrecision, bool pointerOutside);
    CError* startBandwidthDrag();
    void bandwidthStep(bool precise);
    // Ends a running bandwidth drag: the pointer goes back to where the main drag began.
    void endBandwidthDrag();
    CError* panView(double dx, double dy);
    // One step of a freeform stroke to the pointer (view pixels).
    void drawFreeform(double x, double y, bool ctrl);
    CError* resetZoom();
    CError* zoomToRect(double endX, double endY);

    CError* startSweep(double px, double py);
    void collectSweepGroups();
    CError* endSweep();
    // Refreshes the shown spectra of a spectrum display.
    static CError* updateSpectra(CSpectrumContainer* container);

    // The drag's primary axis: the orientation of the last visible layer that has points.
    bool isPrimaryAxisVertical() const;
    bool isTabletMode();

    // The channel groups the sweep adds temporary points to, each once, in the order found.
    CArray<int32_t> sweepGroups;
    // The sweep changed the unit labels, and restores them when it ends.
    bool sweepLabelsSet = false;

private:
    // The left and the right release; a cancel runs no commands bound to the release.
    CError* endLeftPress(CAttrMap* params, bool isCancel);
    CError* endRightPress(CAttrMap* params, bool isCancel);
    // The lock step of a move (axis locks of the point drag from the modifiers).
    void applyDragLocks(bool ctrl, bool alt);
    // The auto-scroll rule of one axis for a relative position r (0..1 of the surface's size).
    void aimScroll(int32_t axis, double r, bool fromTarget);
};

// The creator table of the control surface's classes.
const CCreatorEntry* controlSurfaceCreatorTable();

} // namespace qor
