// What a window asks of the views it shows and of their layout: the narrow seam between the window host
// (renderer, shared window state, opener, closer, style) and the view and layout classes.
//
// A view of a window is an object of the tree (its events run through CObject::runEvent, its attributes
// are read with the object's getters) that also implements CWindowView. The window host never holds a
// view by address across calls: it stores full names and resolves them again (windowViewOf gives the
// view of a resolved object, or null for an object that is not a view).
//
// The root view of a window is the view whose child is the window's renderer; it owns the window's
// sector map and its layout network. Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"

namespace qor {

class CError;
class CObject;

// The inner-border insets of a view: children other than window overlays are placed inside them.
struct CViewInsets {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
};

// What a view asks to have redrawn by the next render pass: the whole view, or rectangles in window
// pixels. The render pass reads the request and clears it.
struct CViewRedrawRequest {
    bool isWhole = false;
    CArray<CRealRect> rects;

    void clear() {
        isWhole = false;
        rects = CArray<CRealRect>();
    }
};

class CWindowView : public CSectorView {
public:
    ~CWindowView() override;

    // ---- The view as an object of the tree.
    virtual CObject* viewObject() = 0;
    // The view that contains this one (null for a root view).
    virtual CWindowView* viewParentView() const = 0;
    // The root view of the window that holds the view (a root view is its own).
    virtual CWindowView* viewRootView() const = 0;
    // A root view's sector map (null for other views).
    virtual CSectorMap* viewSectorMap() = 0;

    // ---- The laid-out area (window pixels). The clip rectangle is CSectorView::sectorClipRect.
    // The whole view.
    virtual CRealRect viewTotalRect() const = 0;
    // The laid-out left and top edge inside the window, and the laid-out width and height (a window's
    // size is its root view's).
    virtual CRealRect viewLayoutRect() const = 0;
    virtual CViewInsets viewInnerBorder() const = 0;
    // Runs the pending layout update of the view's layout network now; an error carries the view's own
    // location and full name.
    virtual CError* viewUpdateLayout() = 0;
    // A root view: hands over the layout network's redraw list (the views whose areas asked to be
    // redrawn, each once), leaving the network without one.
    virtual void viewTakeRedrawList(CArray<CWindowView*>& views) = 0;
    virtual CViewRedrawRequest& viewRedrawRequest() = 0;
    // Marks the whole view for redraw: its cached drawing dropped, its area queued once for the next
    // render pass. Cannot fail.
    virtual void viewInvalidate() = 0;

    // ---- Flags and texts.
    // The view or one of its parent views has "is-disabled".
    virtual bool viewIsDisabledInChain() const = 0;
    // "is-focusable".
    virtual bool viewIsFocusable() const = 0;
    // "hint" (empty when none).
    virtual CString viewHint() const = 0;
    // Whether the view is a text view (key focus on right presses, auto-click targets). False here.
    virtual bool viewIsTextView() const { return false; }
    // Whether a left press at this point of the window (window pixels) passes through the view to its
    // parent, as through a click-through view: a list's area where it has no item. False here.
    virtual bool viewPassesPressAt(double windowX, double windowY) {
        (void)windowX;
        (void)windowY;
        return false;
    }

    // ---- Drawing.
    // Whether the view draws in the render pass of this frame number (asked of the view once per frame).
    virtual bool viewPrepareDrawOnce(uint32_t frame) = 0;
    // Draws the view into the bitmap of sector (column, row), within `rect` (sector pixels).
    virtual void viewRenderSector(CLinearBitmap& sector, int32_t column, int32_t row, const CIntRect& rect) = 0;

    // ---- Errors shown to the user.
    // Turns the error (consumed; may be null) into text shown in an error window opened from this view;
    // true when there was any text.
    virtual bool viewShowErrorMessage(CError* error) = 0;
};

// The view an object of the tree is, or null.
CWindowView* windowViewOf(CObject* object);
// The object a view of the sector map is, or null.
CObject* objectOfSectorView(CSectorView* view);

} // namespace qor
