// The layout area of a view and the update pass of a window's layout.
//
// Every view owns one CViewArea: its layout variables in the window's CLayoutNetwork (25, or 31 when
// the view is scrollable), its place in the tree of areas (which follows the tree of views), the codes
// and flags its placement, border and size attributes store, and the total and clip rectangles of its
// last notification. The root view's area creates and owns the network.
//
// Geometry is declarative: a container gives its children's position variables and offered box
// expressions once per rebuild of its arrangement (docked children, inline rows, overlays), the size
// rules give each area's width and height expressions, and the network keeps every value current.
// The update pass (updateLayout) rebuilds the arrangement of every queued container, tells each view
// whose rectangles changed where it now lies (handleViewAreaUpdate of its CViewAreaUpdateHandler),
// lets views measure their compact sizes, and repeats while handlers queue new work, at most 64 runs.
//
// An area destroyed while a pass runs is cleared from the lists the pass holds; an area matched by
// others ("placement" "match") clears their matchArea when it goes. Everything runs on the window's
// user-interface thread; nothing is locked.
//
// The arrangement is spread over CViewArea.cpp (construction, setters), CViewAreaArrange.cpp (free box,
// docked and overlay children, inline rows, compact sizes) and CViewAreaUpdate.cpp (notification and
// the update pass).
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CSectorMap.h"

namespace qor {

class CViewArea;

// The view's side of its area: told where the area now lies, and asked for its compact size.
class CViewAreaUpdateHandler : public CCheckedObject {
public:
    CViewAreaUpdateHandler() = default;
    virtual ~CViewAreaUpdateHandler();
    CViewAreaUpdateHandler(const CViewAreaUpdateHandler&) = delete;
    CViewAreaUpdateHandler& operator=(const CViewAreaUpdateHandler&) = delete;

    // total: the whole area (for a scrolling area the whole scrolled content); clip: its visible part;
    // both in window pixels. This version writes the debug line when isDebug is set; views call it
    // first from theirs.
    virtual CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip);
    // Recomputes the view's compact size; this version does nothing.
    virtual CError* updateCompactSize();

    bool isDebug = false;
    CString debugName;
};

// How an area's width or height is defined.
enum SizeMode : int32_t {
    sizeModeNone = 0,
    sizeModeBalanced = 1,
    sizeModeCompact = 2,
    sizeModeFullCompact = 3,
    sizeModeFixed = 4,
    sizeModeRelative = 5,
};

// Placement codes ("placement").
enum CViewPlacement : int32_t {
    placementNone = 0,
    placementInline = 1,
    placementFull = 2,
    placementTop = 3,
    placementBottom = 4,
    placementLeft = 5,
    placementRight = 6,
    placementOverlay = 7,
    placementWindowOverlay = 8,
    placementMatch = 9,
    placementScrollerH = 10,
    placementScrollerV = 11,
    placementScrollerP = 12,
};

// One inline row (or column): its first and last shown inline child and its two nodes.
struct CInlineRow {
    int32_t firstChild = 0;
    int32_t lastChild = 0;
    uint32_t rowLength = CLayoutNetwork::kNoNode;    // extent along the flow
    uint32_t rowThickness = CLayoutNetwork::kNoNode; // extent across the flow
};

class CViewArea : public CCheckedObject {
public:
    // Layout variables: positions in nodes and values.
    enum Var : int32_t {
        x = 0,
        y = 1,
        width = 2,
        height = 3,
        innerBorderBottom = 4,
        innerBorderLeft = 5,
        innerBorderRight = 6,
        innerBorderTop = 7,
        outerBorderBottom = 8,
        outerBorderLeft = 9,
        outerBorderRight = 10,
        outerBorderTop = 11,
        flowChildCount = 12,
        compactWidth = 13,
        compactHeight = 14,
        minWidth = 15,
        minHeight = 16,
        maxWidth = 17,
        maxHeight = 18,
        availX = 19,
        availY = 20,
        availWidth = 21,
        availHeight = 22,
        fullWidth = 23,
        fullHeight = 24,
        offsetX = 25,
        offsetY = 26,
        ratioX = 27,
        ratioY = 28,
        scrollerWidth = 29,
        scrollerHeight = 30,
    };
    static constexpr int32_t kPlainVars = 25;
    static constexpr int32_t kScrollVars = 31;
    // Runs of the update pass before it gives up with "layout did not settle"; nested passes allowed.
    static constexpr int32_t kMaxPassRuns = 64;
    static constexpr int32_t kMaxNestedPasses = 16;

    // Joins the parent (queued for relayout) and its network, or makes a new network without parent.
    CViewArea(CViewAreaUpdateHandler* handler, CViewArea* parent, bool isScrollable);
    // Leaves the lists, the parent (queued for relayout) and the network; a root area deletes the
    // network (or, inside a running pass, leaves that to the pass). Child areas go first.
    virtual ~CViewArea();
    CViewArea(const CViewArea&) = delete;
    CViewArea& operator=(const CViewArea&) = delete;

    // ---- Variables.
    int32_t varCount() const { return isScrollable ? kScrollVars : kPlainVars; }
    float value(Var v) const { return *values[v]; }
    uint32_t node(Var v) const { return nodes[v]; }

    // ---- The update pass (CViewAreaUpdate.cpp).
    // Runs every pending piece of layout work of the window's network.
    CError* updateLayout();
    CError* runUpdatePass();
    CError* notifyAreaChange();
    CError* clipByAncestors(CViewArea* area, CRealRect& r, int32_t level, bool& repeat, CViewArea*& watched);
    CError* clipByScrollableAncestors(CViewArea* area, CRealRect& r, bool& repeat, CViewArea*& watched);
    static CError* notifyFirst(CViewArea* ancestor, bool& repeat);
    // Cuts to the root area's clip rectangle (window overlays, unclip level -2).
    CError* clipToWindow(CViewArea* area, CRealRect& r, bool& repeat, CViewArea*& watched);
    // One clip step of child k in parent p.
    static void clipStep(const CViewArea* k, const CViewArea* p, CRealRect& r);
    // A rectangle is empty when its width or height is below 1e-5 (or not a number).
    static bool isEmptyRect(const CRealRect& r) { return !(r.width >= 1e-5) || !(r.height >= 1e-5); }
    // r clipped by bound: the result lies inside bound and may be empty.
    static CRealRect clipToBound(const CRealRect& r, const CRealRect& bound);
    // Rebuilds the arrangement of this container (phase 1 of the pass).
    void relayout();
    // Sets unclipLevel, forces the next notification and queues the area.
    void setUnclipLevel(int32_t level);

    // ---- Arrangement (CViewAreaArrange.cpp).
    void buildFreeBox(bool withInnerBorders);
    void offerFreeBox(CViewArea* child, const CLayoutExpression& fw, const CLayoutExpression& fh);
    void clearChildPlacement();
    void arrangeDockedChildren();
    void buildInlineRows();
    void buildInlineRow(int32_t first, int32_t last);
    void freeInlineRows();
    void alignInlineBlock();
    void arrangeInlineRows();
    void arrangeOverlayChildren();
    void buildCompactWidth();
    void buildCompactHeight();
    bool appendLongestRow(CLayoutExpression& e);
    bool appendRowThicknessSum(CLayoutExpression& e);

    // ---- Placement (CViewArea.cpp).
    void setAlignmentH(int32_t code);
    void setAlignmentV(int32_t code);
    void setInlineAlignmentH(int32_t code);
    void setInlineAlignmentV(int32_t code);
    void setInlineVertical(bool vertical);
    void setNewInlineRow(bool newRow);
    void setPlacement(int32_t code);
    void setShown(bool shown);
    void updateEffectivelyShown();
    // The area whose box a "match" area takes; the matched area clears it when it goes.
    void setMatchArea(CViewArea* matched);

    // ---- Borders, spread, scrolling.
    void setInnerBorderLeft(double v) { setVariable(innerBorderLeft, v); }
    void setInnerBorderTop(double v) { setVariable(innerBorderTop, v); }
    void setInnerBorderRight(double v) { setVariable(innerBorderRight, v); }
    void setInnerBorderBottom(double v) { setVariable(innerBorderBottom, v); }
    void setOuterBorderLeft(double v) { setVariable(outerBorderLeft, v); }
    void setOuterBorderTop(double v) { setVariable(outerBorderTop, v); }
    void setOuterBorderRight(double v) { setVariable(outerBorderRight, v); }
    void setOuterBorderBottom(double v) { setVariable(outerBorderBottom, v); }
    void setOffsetX(double v);
    void setOffsetY(double v);
    void setScrollerWidth(double v);
    void setScrollerHeight(double v);
    void setRatioX(double v);
    void setRatioY(double v);
    double setMinRatioX(double v);
    double setMinRatioY(double v);
    void setSpreadLeft(double v);
    void setSpreadTop(double v);
    void setSpreadRight(double v);
    void setSpreadBottom(double v);

    // ---- Size rules (the vertical twins follow the same rules on the other axis).
    void setCompactWidth(double w);
    void setCompactHeight(double h);
    void setMinWidth(double w);
    void setMinHeight(double h);
    void setMaxWidth(double w);
    void setMaxHeight(double h);
    void setMinWidthRelative(double f);
    void setMinHeightRelative(double f);
    void setMaxWidthRelative(double f);
    void setMaxHeightRelative(double f);
    void setMinWidthBalanced();
    void setMinHeightBalanced();
    void setMinWidthCompact();
    void setMinHeightCompact();
    void setWidth(double w);
    void setHeight(double h);
    void setWidthRelative(double f);
    void setHeightRelative(double f);
    void setWidthBalanced();
    void setHeightBalanced();
    void setWidthCompact();
    void setHeightCompact();
    void setWidthFullCompact();
    void setHeightFullCompact();

    // ---- Fields, in the order of the data model, then the bookkeeping of the work lists.
    int32_t alignmentH = 0;
    int32_t alignmentV = 0;
    CArray<CViewArea*> children;
    CLayoutExpression freeX;
    CLayoutExpression freeY;
    CLayoutExpression freeWidth;
    CLayoutExpression freeHeight;
    CLayoutNetwork* network = nullptr;
    CRealRect clipRect;
    bool isScrollable = false;
    int32_t inlineAlignmentH = 0;
    int32_t inlineAlignmentV = 0;
    CArray<CInlineRow, sizeof(CInlineRow)> inlineRows;
    bool isCompactWidthAuto = true;
    bool isCompactHeightAuto = true;
    bool isInlineVertical = false;
    bool isNewInlineRow = false;
    bool isScrollerPart = false;
    bool isUpdateForced = false;
    // A content update was queued (queueAreaContentUpdate); true while the handler is told of one.
    bool isContentUpdatePending = false;
    bool isContentUpdate = false;
    bool isNotifyPending = false;
    bool isShown = true;
    bool isEffectivelyShown = true;
    CViewArea* matchArea = nullptr;
    double minRatioX = 1e-4;
    double minRatioY = 1e-4;
    CViewAreaUpdateHandler* handler = nullptr;
    CViewArea* parent = nullptr;
    int32_t placement = placementNone;
    CViewArea* root = nullptr;
    int32_t widthSizeMode = sizeModeNone;
    int32_t heightSizeMode = sizeModeNone;
    float spreadBottom = 0.0f;
    float spreadLeft = 0.0f;
    float spreadRight = 0.0f;
    float spreadTop = 0.0f;
    CRealRect totalRect;
    int32_t unclipLevel = 0;
    uint32_t nodes[kScrollVars] = {};
    const float* values[kScrollVars] = {};

    // The serial of the network's list of each kind that holds the area (CLayoutNetwork::queue).
    uint32_t listSerials[CLayoutNetwork::kListKinds] = {};
    // The areas whose matchArea is this one.
    CArray<CViewArea*> matchedBy;

private:
    void setVariable(Var v, double value);
    void queueParentRelayout();
    void queueSelfRelayout();
    // The value parts of the size rules (one axis: horizontal when `h`).
    void appendRelative(CLayoutExpression& e, bool h, double f);
    void appendBalanced(CLayoutExpression& e, bool h);
    void appendCompact(CLayoutExpression& e, bool h);
    void appendFullCompact(CLayoutExpression& e, bool h);
    void appendConstant(CLayoutExpression& e, double value);
    // The width or height rule of a size mode (argument: the fixed size or the fraction).
    void installSizeRule(bool h, int32_t mode, double argument);
    // A minimum or maximum rule: relative, balanced or compact (the size modes' codes).
    void installBound(Var v, bool h, int32_t kind, double fraction);
    void buildCompact(bool h);
};

} // namespace qor
