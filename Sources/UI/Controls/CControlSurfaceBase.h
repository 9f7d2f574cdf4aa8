// The model side of the equaliser's curve editor: the layer, point and selection records, the members
// the handlers share, and the operations that tie a layer to its UI parameters (point count, channel
// group, activity), reach its points, convert between graph and parameter values and keep the
// selection.
//
// A layer's points are the editor's working copy of the layer's UI parameters; the layer objects
// (CControlSurfaceLayer) fill the records. Point references are (layer, point) pairs; -1, -1 is none.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CColorSwatch.h"
#include "UI/CDragInfo.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/Controls/CSurfaceContainer.h"

namespace qor {


// The record types of the surface.
class CControlSurfaceStructs {};

// One point of a layer. x and y are graph coordinates: 0, 0 the lower left, 1, 1 the upper right corner.
struct CControlSurfacePoint {
    double bw = 0.0;
    int32_t numberBase = 49; // '1'
    int32_t color = 0;
    int32_t kind = 0; // 0 point, 3 anchor
    bool isEnabled = true;
    bool isFixedX = false;
    bool isFixedY = false;
    double x = 0.0;
    double y = 0.0;
};

// A layer's point records: inline room for one point; grows c -> 2c + 1.
using CControlSurfacePointArray = CArray<CControlSurfacePoint, sizeof(CControlSurfacePoint)>;

struct CControlSurfaceSelectionEntry {
    int32_t layer = -1;
    int32_t point = -1;
    bool operator==(const CControlSurfaceSelectionEntry& o) const { return layer == o.layer && point == o.point; }
    bool operator!=(const CControlSurfaceSelectionEntry& o) const { return !(*this == o); }
};
using CControlSurfacePointRef = CControlSurfaceSelectionEntry;

struct CControlSurfacePendingMove {
    double dx = 0.0;
    double dy = 0.0;
    uint8_t moveX = 0;
    uint8_t moveY = 0;
    int32_t layer = -1;
    int32_t point = -1;
};

struct CControlSurfaceSliderState {
    double x = 0.0;
    double y = 0.0;
    int32_t layer = -1;
    int32_t point = -1;
    uint8_t isHovered = 0;
    uint8_t isSelected = 0;
};

// One "add-band-auto-types" triple: the type chosen for positions from lower to upper.
struct CControlSurfaceAutoType {
    int32_t type = 0;
    int32_t lower = 0;
    int32_t upper = 0;
};

// One layer; owned by the surface, never removed or reordered while the surface lives.
struct CControlSurfaceLayerData {
    CControlSurfaceLayerData() = default;
    CControlSurfaceLayerData(const CControlSurfaceLayerData&) = delete;
    CControlSurfaceLayerData& operator=(const CControlSurfaceLayerData&) = delete;

    // Point i, the array first grown to i + 1 records (copies of templatePoint). i must not be negative.
    CControlSurfacePoint& getPoint(int32_t i);

    CTarget<CColorSwatch> colorSwatch; // a colour swatch
    CControlSurfacePoint templatePoint;
    CString filterModeValueList;
    double freeformDistanceThreshold = 0.05;
    int32_t freeformPointCount = 60;
    bool isInactive = false;
    bool isDragSegments = false;
    bool isEditable = false;
    bool isFreeformDrawing = false;
    bool isPointsHidden = false;
    bool isSorted = false;
    bool isVertical = false;
    bool isVisible = true;
    CString linkedLayer;
    double minDistance = -1.0;
    CTarget<CMinMax> minMaxX;
    CTarget<CMinMax> minMaxY;
    CTarget<CMinMax> minMaxYAlt;
    CString name;
    int32_t pointCount = 0;
    CArray<int32_t> pointOrder;
    CUIParam* uiParamCount = nullptr; // the UI parameters by role; not owned
    CUIParam* uiParamXy = nullptr;
    CUIParam* uiParamX = nullptr;
    CUIParam* uiParamY = nullptr;
    CUIParam* uiParamBw = nullptr;
    CUIParam* uiParamDyn = nullptr;
    CUIParam* uiParamFilterMode = nullptr;
    CUIParam* uiParamPrevFilterMode = nullptr;
    CUIParam* uiParamSel = nullptr;
    CUIParam* uiParamReset = nullptr;
    CUIParam* uiParamFreeformDrawing = nullptr;
    CUIParam* uiParamHidePoints = nullptr;
    CControlSurfacePointArray points;

    // The per-point parameters in the order the layer's operations visit them.
    static constexpr int32_t kBoundRoles = 7;
    CUIParam* boundParam(int32_t i) const;
};

struct CControlSurfaceRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

struct CControlSurfaceScreenPoint {
    double x = 0.0;
    double y = 0.0;
    CString colorName;
    int32_t sortKey = 0;
    int32_t layer = -1;
    int32_t point = -1;
    CControlSurfaceRect hitRect;
};

struct CControlSurfaceSegment {
    CControlSurfaceSelectionEntry from;
    CControlSurfaceSelectionEntry to;
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
};

class CControlSurfaceBase : public CView, public CControlSurfaceStructs {
public:
    static constexpr int32_t kSliderBars = 30;
    static constexpr int32_t kSimpleXyMaxPoints = 999;

    CControlSurfaceBase();
    ~CControlSurfaceBase() override;

    // ---- Set-up from the description.
    CError* init() override;
    CError* initChilds() override;
    // The sweep's settings: its layer, filter mode and channel-group list.
    CError* initSweep();
    // The "add-band-auto-types" triples (lower, upper, type); one or two pieces left over are ignored.
    static void parseAutoTypes(const CString& text, CArray<CControlSurfaceAutoType>& out);

    // ---- Added slots.
    virtual void updateScrollerOffsets();
    virtual CError* updatePointPositions();

    // ---- Layers and points.
    int32_t addLayer(const CString& layerName);
    int32_t findLayerByName(const CString& text) const;
    CControlSurfacePoint* getPointByEntry(const CControlSurfaceSelectionEntry& entry);
    bool isValidPoint(const CControlSurfaceSelectionEntry& p) const;
    CControlSurfaceLayerData* layerAt(int32_t layer) const;
    void refreshLayerActivity(int32_t layer);
    void deactivateLayer(int32_t layer);
    CError* getPointCount(int32_t layer, int32_t& count, int32_t& maxCount, int32_t group);
    int32_t getLayerGroup(int32_t layer) const;
    bool isPointSelected(CUIParam* uiParam, int32_t element) const;

    // ---- Coordinates: graph position <-> parameter-normalised value of one axis.
    double mapAxisValue(int32_t layer, int32_t axis, double value, bool toParameter);

    // ---- Selection.
    void publishSelectedPoint(const CControlSurfaceSelectionEntry& p);
    void selectPoint(const CControlSurfaceSelectionEntry& p, bool clicked);
    void clearSelection(bool updateParams);

    // ---- Layer records from the layer objects.
    // The layer's new points; points that existed keep x and y on their free axes. Then the layer is
    // re-read from its UI parameters.
    void setLayerPoints(int32_t layer, const CControlSurfacePointArray& newPoints);
    // Null (an empty "color-swatch") unbinds the reference.
    void setLayerColorSwatch(int32_t layer, CColorSwatch* swatch);
    void setFreeformDistanceThreshold(int32_t layer, double threshold);
    void setFreeformPointCount(int32_t layer, int32_t count);
    void setLayerDragSegments(int32_t layer, bool value);
    void setLayerEditable(int32_t layer, bool value);
    void setLayerSorted(int32_t layer, bool value);
    void setLayerVertical(int32_t layer, bool value);
    void setLayerVisible(int32_t layer, bool value);

    // ---- Layer updates from the UI parameters.
    CError* onBandModeChanged(int32_t layer, CUIParam* uiParam, int32_t firstElement, int32_t elementCount);
    void reloadLayer(int32_t layer);
    CError* setPointCount(int32_t layer, int32_t count);
    void sortLayerPoints(int32_t layer);
    CError* setCurrentPoint(const CControlSurfaceSelectionEntry& p);
    // An empty simple-xy layer's points from the first default row of its xy parameter with a pair.
    CError* loadDefaultXyRow(int32_t layer);
    // Points a layer may hold at most, whatever its parameters say.
    static constexpr int32_t kMaxLayerPoints = 1024;
    // A count held to 0 .. maximum and to kMaxLayerPoints.
    static int32_t clampPointCount(int32_t count, int32_t maximum);
    // A value held to 0 .. 1; NaN gives 0.
    static double clampUnit(double value);
    // The first key from `key` upward that `taken` does not hold, which it then holds: keys probed
    // upward one by one, in near-constant time per key however many share a start.
    static int64_t takeFreeKey(CMap<int64_t, int64_t>& taken, int64_t key);

    // ---- Writing point changes to the UI parameters.
    using CPendingValues = CMap<CUIParam*, CMap<int32_t, CUIParamValue>>;
    void markPointChanged(const CControlSurfaceSelectionEntry& p);
    CError* commitPointChanges();
    void writePointToUIParams(int32_t layer, int32_t point, CPendingValues& pendingValues,
                              CMap<int32_t, uint8_t>& touchedLayers);
    // Re-orders a simple-xy layer's elements by x (inserting `extra` at its place) and writes them whole.
    CError* sortSimpleXYPoints(int32_t layer, bool sort, int32_t group, const CUIParamValue* extra);
    // The x order of simple-xy elements: `order` receives the old index of each new element (-1 for the
    // extra value), `out` the values in that order.
    static void orderSimpleXY(const CUIParamValue* values, int32_t count, const CUIParamValue* extra,
                              CArray<int32_t>& order, CArray<CUIParamValue>& out);

    // ---- Adding and removing points.
    // Forgets the hovered points (the view is redrawn).
    void forgetHover();
    // What an addition or removal does first: the hover and the selection go, and a simple-xy layer
    // loaded as a whole is written back as a whole.
    CError* startPointEdit(int32_t layer);
    CError* addPoint(int32_t layer, double x, double y, bool isTemporary, int32_t group);
    // The "add-band-auto-types" type for a parameter-normalised x (0 when no range holds it).
    int32_t autoFilterType(int32_t layer, double parameterX);
    CError* removePoint(const CControlSurfaceSelectionEntry& p, bool isTemporaryPoint, int32_t group);
    CError* resetEndPointLevel(const CControlSurfaceSelectionEntry& p);

    // ---- Picking and selection (view pixels).
    CError* pickAt(double x, double y, bool toggle);
    bool isInSelectionArea(double x, double y) const;
    CError* stepSelection(int32_t step);
    void resetSliderAt(double x, double y, bool alsoLinked);
    // Puts the selection aside under the shown group's key and brings back the one of the new key.
    void switchSelectionKey();

    // ---- Filter types.
    CError* showFilterTypePopup(double x, double y);
    void changeFilterType(const CControlSurfaceSelectionEntry& p, bool enableOnly, bool commit);

    // ---- Freeform drawing.
    CError* toggleFreeformDrawing(int32_t layer, bool on);
    // `m` evenly spaced points (x, y in components 0 and 1) on the spline through the points whose x and
    // y are finite; y held to 0 .. 1. m is held to 2 .. kMaxLayerPoints.
    static void resampleFreeform(const double* xs, const double* ys, int32_t count, int32_t m,
                                 CArray<CUIParamValue>& out);
    // Drops every point nearer than `threshold` to the line through its neighbours.
    static void thinFreeform(CArray<CUIParamValue>& points, double threshold);

    // ---- Hit tests and hover (view pixels).
    int32_t hitTestPoint(double px, double py, bool eligibleOnly, bool byXOnly) const;
    int32_t hitTestSegment(double px, double py, bool eligibleOnly) const;
    double projectOnSegment(double px, double py, const CControlSurfaceSegment& segment, double& footX,
                            double& footY) const;
    bool isOverSelectedPoint(double px, double py) const;
    void updateHover(double px, double py);
    void refreshSliders();
    CString& getPointLabel(CString& out, const CControlSurfaceSelectionEntry& p);
    // A layer whose points the editing hit tests consider.
    bool isLayerEligible(int32_t layer) const;
    // The view area's origin in window pixels (0, 0 without an area).
    void viewOrigin(double& x, double& y) const;

    // ---- Cursor read-outs ("curpos-" attributes) and the crosshair.
    CError* updateCursorReadouts();
    bool isCursorAway();
    bool getDragPosition(double& x, double& y);
    // The note nearest to a frequency ("A4", "G#5") and the deviation in cents; both empty for a
    // frequency that is not a positive finite number.
    static void noteOfFrequency(double frequency, CString& note, CString& detune);
    // The pointer relative to the view (visible rectangle when clipRelative); false when outside.
    virtual bool readPointer(double& x, double& y, bool clipRelative);
    // Whether the Ctrl key is down.
    virtual bool isCtrlDown();

    // ---- Current graph point, held updates during gestures, the dB-delta read-out.
    CError* updateCurrentGraphPoint(bool force);
    void deferLayerUpdates();
    CError* startUnholdTimer();
    CError* stopUnholdTimer();
    CError* updateDbDeltaReadout();

    // ---- Drawing and files part: what the geometry keeps beside the on-screen points.
    // isVertical of the layer whose point was placed last: the primary axis of a drag.
    int32_t lastLayerVertical = 0;
    // The drawing also reads the gesture flags and the selection rectangle's edge images (window pixels:
    // top, left, bottom, right) that the interaction part below keeps.

    // ---- Layers.
    CPtrArray<CControlSurfaceLayerData> layers;
    int32_t currentLayer = 0;

    // ---- Point references.
    CControlSurfaceSelectionEntry currentPoint;
    CControlSurfaceSelectionEntry pendingSelectedPoint;
    CControlSurfaceSelectionEntry selectedPoint;
    CControlSurfaceSelectionEntry savedCurrentPoint;
    CControlSurfaceSelectionEntry hoverPoint;
    CArray<CControlSurfaceSelectionEntry> hoveredPoints;
    CControlSurfaceSelectionEntry hoverSlider;
    CControlSurfaceSelectionEntry lastAddedPoint;
    CControlSurfaceSelectionEntry dragPoint;

    // ---- Selection.
    CArray<CControlSurfaceSelectionEntry> selection;
    CArray<CControlSurfaceSelectionEntry> clickedPoints;
    CControlSurfaceRect selectionArea;
    CString selectionKey;
    CString pendingSelectionKey;
    CMap<CString, CArray<CControlSurfaceSelectionEntry>> savedSelections;
    CMap<CString, CArray<CControlSurfaceSelectionEntry>> savedClickedPoints;

    // ---- Geometry and hit testing.
    CControlSurfaceRect graphRect;
    double scrollOffset[2] = {0.0, 0.0};
    int32_t drawingAreas[4] = {0, 0, 0, 0};
    CPtrArray<CControlSurfaceScreenPoint> screenPoints;
    CPtrArray<CControlSurfaceSegment> segments;
    int32_t hoverSegment = -1;
    int32_t grabbedSegment = -1;
    double dragSegmentPosition = 0.0;
    CArray<CControlSurfaceSelectionEntry> dragSegmentEnds;
    int32_t hitSegment = -1;
    int32_t sliderCount = 0;
    CControlSurfaceRect sliderRects[kSliderBars];
    CControlSurfaceSelectionEntry sliderPoints[kSliderBars];
    int32_t sliderPositions[kSliderBars][2] = {};
    int32_t sliderDrawing[kSliderBars][6] = {};
    CPtrArray<CControlSurfaceSliderState> sliderCache;
    CPtrArray<CTarget<CView>> sliderViews;
    CPtrArray<CTarget<CView>> pointNumberLabels;

    // ---- Attribute switches.
    bool isCrosshairShown = false;
    bool isDblclickAddPoint = false;
    bool isDrawSegments = false;
    bool isExportX = false;
    bool isExportY = false;
    bool isExportBw = false;
    bool isFreehandModeAllowed = false;
    bool isGainShown = false;
    bool isSelectionAreaEnabled = false;
    bool isShadowHidden = true;
    bool isShowHairlines = false;
    bool isSimpleXyIgnoreMinmax = false;
    bool isSimpleXyParamMode = false;
    bool isSliderMode = false;
    bool isZoomingEnabled = false;
    double freehandRightButtonDelta = 0.0;
    int32_t maxPointNumberShown = 0;
    int32_t maxPointNumberShownGroups = 0;
    CArray<CControlSurfaceAutoType> autoTypes;

    // ---- References.
    CTarget<CObject> autoScrollTimer;
    CTarget<CObject> globalSettings;
    CTarget<CObject> interfaceClient;
    CTarget<CColorSwatch> colorSwatch; // a colour swatch
    CPtrArray<CTarget<CObject>> rulers;
    CTarget<CView> scrollerBaseViewX;
    CTarget<CView> scrollerBaseViewY;
    CTarget<CView> scrollerBaseViewYAlt;
    CTarget<CSpectrumContainer> spectrumContainer;
    CTarget<CObject> unholdTimer;
    CTarget<CObject> updateTimer;
    CTarget<CObject> zoomInLabel;

    // ---- Edit and drawing bookkeeping.
    CUIParamUndoGroup undoGroup;
    CArray<CControlSurfacePendingMove> pendingMoves;
    CMap<int32_t, uint8_t> layersToRewrite;
    CMap<int32_t, CMap<int32_t, uint8_t>> pointsToRewrite;
    bool isWholeXyUpdate = false;
    bool isGrabbedSegmentBroken = false;
    bool isDirty = false;
    bool needsSort = false;
    bool isFilterPopupOpening = false;
    bool isPointerOutside = true;
    bool isRightButtonHeld = false;

    // ---- Sweep: temporary points of a press on an empty part of the graph.
    struct CSweep {
        double tempPointBw = 0.5;
        int32_t tempPointFilterMode = -1;
        int32_t tempPointLayer = 0;
        CMap<int32_t, CControlSurfaceSelectionEntry> tempPointElements; // group -> temporary point
        CControlSurfaceSelectionEntry tempPoint;
        CTarget<CValueList> audioGroups;
        int32_t savedCurrentLayer = -1;
        CString savedUnitsX;
        CString savedUnitsY;
        CControlSurfaceBase* surface = nullptr;
    } sweep;

    // ---- Gesture state of the handlers.
    CDragInfo dragInfo;

    // The queue of the view's area for relayout (none without an area): the whole view is redrawn.
    void queueRelayout();
    // The queue of the view's area for a content update: the points take their new screen places at the
    // next layout pass and only what moved or changed its look is redrawn.
    void queueContentUpdate();

    // ---- Interaction part: the state of the pointer gestures, the scroll targets and the selection
    // rectangle (kept by CControlSurface's handlers).
    CArray<double> startBandwidths;                      // per selection entry, at the bandwidth drag's start
    bool isBandwidthDragActive = false;
    bool isDragStarted = false;                          // the point drag passed its 1-pixel threshold
    bool isPanActive = false;                            // a right-button pan runs
    bool isFreeformActive = false;                       // a freeform stroke runs
    double freeformLastX = 0.0, freeformLastY = 0.0;     // pointer at the previous stroke step
    double freeformTravel = 0.0;                         // pointer path since the stroke began
    bool isAreaSelectActive = false;                     // a selection or zoom rectangle is dragged
    bool isZoomAreaActive = false;                       // ... and it is a zoom rectangle
    double zoomStartX = 0.0, zoomStartY = 0.0;           // its start, fractions of the plot
    CArray<CUIParam*> gestureUIParams;                   // joined the undo group in this gesture; not owned
    bool isShiftPress = false;
    bool isPointGesture = false;                         // the left press armed a point gesture
    bool isPointerReturnPending = false;                 // the release puts the pointer back on the point
    bool isReleaseSuppressed = false;                    // the next left release only clears this
    bool hadSelectionAtPress = false;
    CArray<CControlSurfaceSelectionEntry> selectionAtPress;
    CArray<CControlSurfaceSelectionEntry> selectionBeforePress;
    double dragOffsetX = 0.0, dragOffsetY = 0.0;         // pressed point minus the press position
    CArray<CDoublePoint> startPositions;                 // per selection entry, at the press
    bool isScrollPending = false;                        // the scroller views have not reached scrollOffset
    double selectionStartX = 0.0, selectionStartY = 0.0; // the selection rectangle's corners (view pixels)
    double selectionEndX = 0.0, selectionEndY = 0.0;
    int32_t selectionEdgePositions[4][2] = {};           // edge images: top, left, bottom, right
};

} // namespace qor
