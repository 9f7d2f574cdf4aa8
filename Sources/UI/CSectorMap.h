// The sector grid of a window: its content split into sectors of 128 x 128 pixels, each with a bitmap
// the views are drawn into, a cache of its static background, a dirty rectangle, a valid flag and the
// views that touch it by z-order. The map decides which sectors to redraw and how much of each, finds
// the view under a point, and hands the sector bitmaps to painting.
//
// What the map reads of a view goes through CSectorView, which the view classes implement; what it
// asks of a window (invalidating an area after a render pass, putting sector bitmaps on screen while
// painting) goes through CSectorWindow and CBlitTarget. Sector bitmaps take their pixel memory from the
// map's pixel store (CLinearBitmapDC.h).
//
// Rectangles are doubles in window pixels. Everything runs on the user-interface thread.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "UI/CLinearBitmapDC.h"

namespace qor {

class CError;

struct CRealRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// What the sector map reads of a view.
class CSectorView {
public:
    virtual ~CSectorView();
    // The visible part of the view in window pixels.
    virtual CRealRect sectorClipRect() const = 0;
    // The area's visible flag.
    virtual bool sectorVisible() const = 0;
    // The z-key ("z-index" placement).
    virtual int32_t sectorZKey() const = 0;
    virtual bool sectorIsDynamic() const = 0;
    virtual bool sectorIsDecorative() const = 0;
    // Whether the hint text is not empty.
    virtual bool sectorHasHint() const = 0;
    // The parent view (null for the root view).
    virtual CSectorView* sectorParent() const = 0;
    // The child objects: their count, and the child at an index when it is a view with a parent view
    // (null otherwise).
    virtual int32_t sectorChildCount() const = 0;
    virtual CSectorView* sectorChild(int32_t index) const = 0;
    // The view "redirect-get-view-at" resolves to, or null.
    virtual CSectorView* sectorRedirect() const = 0;
};

// What the map asks of the native window.
class CSectorWindow {
public:
    virtual ~CSectorWindow();
    // Marks the area (left, top inclusive; right, bottom exclusive) for painting.
    virtual void invalidateArea(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
};

struct CSectorIndex {
    int32_t column = 0;
    int32_t row = 0;
};

struct CSectorRange {
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;
};

class CSector : public CLinearBitmapDC {
public:
    static constexpr int32_t kSize = 128;

    explicit CSector(CPixelStore* store = nullptr) : CLinearBitmapDC(store) {}
    ~CSector() override;

    // Grows the dirty rectangle by r (rectangles below 0.00001 in width or height do not count).
    void growDirty(const CRealRect& r);

    // Fields after the bitmap's, in this order.
    CRealRect dirty;
    bool valid = false;
    CLinearBitmap cache;
    CMap<int32_t, CArray<CSectorView*>> views; // z-key ascending, registration order inside one key
    CArray<CSectorView*> drawList;
};

class CSectorMap : public CCheckedObject {
public:
    // Above this width or height (pixels) a content size is refused.
    static constexpr double kMaxContentSize = 32767.0;

    // Sectors made by this map take their pixel memory from the store (null: the heap store).
    explicit CSectorMap(CPixelStore* store = nullptr);
    ~CSectorMap();
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // Rebuilds the grid for a content size: nearest(size) / 128 + 1 sectors per axis. A size that is not
    // finite or is negative counts as 0; a size above 32767 pixels fails and leaves the map unchanged.
    // Unchanged counts change nothing. Otherwise sectors inside the old grid are kept, new ones made,
    // each is emptied, invalidated, given the views of the root view's tree and queued (row by row);
    // dirty and drawn entries outside the new grid are dropped. A sector that cannot be made fails the
    // rebuild and leaves the map busy.
    CError* resize(CSectorView* root, double width, double height);
    // Every sector of the rectangle: full redraw, queued.
    void invalidateRect(const CRealRect& rect);
    // The view leaves the map; `rect` is its clip rectangle.
    void invalidateView(CSectorView* view, const CRealRect& rect);
    // The view's clip rectangle changed from `oldRect` to `newRect`.
    void updateViewRect(CSectorView* view, const CRealRect& oldRect, const CRealRect& newRect);
    // The view asks to be redrawn in the rectangle.
    void invalidateViewRect(const CRealRect& rect, CSectorView* view);
    // The topmost view under a window point, or null.
    CSectorView* getViewAt(double x, double y, bool hintMode) const;
    // The sectors a rectangle touches (empty: 0, -1, 0, -1).
    CSectorRange getSectorRange(const CRealRect& rect) const;
    // Deletes every sector (last first) and frees the arrays.
    void destroy();

    // Whether a change of the view in the sector needs a full redraw (the view is part of the cache).
    bool isStaticBackground(int32_t column, int32_t row, CSectorView* view) const;
    // Registers the visible views of the tree that touch the sector.
    void registerViewTree(int32_t column, int32_t row, CSectorView* view);

    // After a render pass: invalidates each drawn sector's area in the window, then empties the drawn
    // list and the dirty list.
    void invalidateDrawn(CSectorWindow& window);
    // Painting: puts every sector of the rectangle's range (columns outer) at its window position.
    void paint(CBlitTarget& target, const CRealRect& rect) const;

    // The sector at (column, row), or null outside the grid.
    CSector* sector(int32_t column, int32_t row) const;
    // Appends (column, row) to the dirty list unless it is there.
    void queue(int32_t column, int32_t row);
    // Takes the view (z-key z) out of the sector's list when it is there: the sector is redrawn whole
    // when the view is part of its cached background, else in `rect`.
    void dropView(int32_t column, int32_t row, CSectorView* view, int32_t z, const CRealRect& rect);

    // Fields, in this order.
    CArray<CSectorIndex> drawn;
    bool busy = false;
    int32_t columns = 0;
    int32_t rows = 0;
    CArray<CSectorIndex> dirtyList;
    CArray<CSector*> sectors; // owned; column + row x columns
    CPixelStore* pixelStore;  // not owned
};

} // namespace qor
