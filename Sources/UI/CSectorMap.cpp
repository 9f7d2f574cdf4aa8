/*
 * Splits the content area into a grid of square sectors, each with its own pixel cache, and
 * records for each sector the views that touch it (bucketed by z key), the part that needs
 * redrawing and whether its cache is wholly invalid. resize builds or rebuilds the grid and
 * registers the view tree into it. The invalidate calls and updateViewRect mark sectors and queue
 * each one at most once in dirtyList, getViewAt hit-tests through one sector's views, and paint
 * blits the sectors a rect covers. While busy is set, which a failed resize leaves set, paint
 * draws nothing and the next resize rebuilds even at unchanged counts.
 */
#include "UI/CSectorMap.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CString.h"

namespace qor {

namespace {

// A width or height below this counts as zero.
constexpr double kSectorEpsilon = 0.00001;

bool isEmptyRect(const CRealRect& r) {
    // NaN sizes count as empty too.
    return !(r.width >= kSectorEpsilon) || !(r.height >= kSectorEpsilon);
}

// nearest(v) (halves away from zero) for a sector index: below 0 (and NaN) 0, very large values capped
// far beyond any grid.
int64_t nearestIndex(double v) {
    // NaN fails both tests, so it gives 0, as does -0.4; -0.5 and below give -1.
    if (!(v > 0.0)) return v <= -0.5 ? -1 : 0;
    if (v > 1e12) return int64_t(1e12);
    return int64_t(std::floor(v + 0.5));
}

// Turns a pixel coordinate into a sector index: it rounds, clamps below at 0, shifts right by 7
// and clamps above at count - 1. For example 300 rounds to 300, and 300 >> 7 = 2, which becomes 1
// when count is 2.
int32_t sectorOf(double v, int32_t count) {
    int64_t n = nearestIndex(v);
    if (n < 0) n = 0;
    n >>= 7;
    return int32_t(n > count - 1 ? count - 1 : n);
}

// Both bounds are inclusive.
bool inRange(const CSectorRange& r, int32_t column, int32_t row) {
    return column >= r.firstColumn && column <= r.lastColumn && row >= r.firstRow && row <= r.lastRow;
}

// Keeps a view at most once per bucket, using a linear scan.
void appendUnique(CArray<CSectorView*>& list, CSectorView* view) {
    for (CSectorView* v : list)
        if (v == view) return;
    list.append(view);
}

void removeView(CArray<CSectorView*>& list, CSectorView* view) {
    for (int i = 0; i < list.count(); ++i) {
        if (list[i] == view) {
            list.removeAt(i);
            return;
        }
    }
}

} // namespace

CSectorView::~CSectorView() = default;
CSectorWindow::~CSectorWindow() = default;

// Drops the view pointers without deleting the views.
CSector::~CSector() {
    drawList = CArray<CSectorView*>();
    views.clear();
}

// An empty dirty rect, NaN included, is simply replaced by r; otherwise the bounding box of both
// is kept. For example, dirty {0,0,10,10} grown by {20,5,10,10} becomes {0,0,30,15}, and an empty
// r changes nothing.
void CSector::growDirty(const CRealRect& r) {
    if (!(dirty.width >= kSectorEpsilon) || !(dirty.height >= kSectorEpsilon)) {
        dirty = r;
        return;
    }
    if (isEmptyRect(r)) return;
    const double left = std::fmin(dirty.x, r.x);
    const double top = std::fmin(dirty.y, r.y);
    const double right = std::fmax(dirty.x + dirty.width, r.x + r.width);
    const double bottom = std::fmax(dirty.y + dirty.height, r.y + r.height);
    dirty = CRealRect{left, top, right - left, bottom - top};
}

CSectorMap::CSectorMap(CPixelStore* store) : pixelStore(store) {}

CSectorMap::~CSectorMap() {
    destroy();
}

// Zeroing the counts makes sector() return null until the next resize.
void CSectorMap::destroy() {
    for (int i = sectors.count() - 1; i >= 0; --i) {
        delete sectors[i];
        sectors[i] = nullptr;
    }
    sectors = CArray<CSector*>();
    drawn = CArray<CSectorIndex>();
    dirtyList = CArray<CSectorIndex>();
    columns = rows = 0;
}

// Also returns null for an index past the array and for slots that a failed rebuild left null.
CSector* CSectorMap::sector(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= columns || row >= rows) return nullptr;
    const int64_t index = int64_t(column) + int64_t(row) * columns;
    return index < sectors.count() ? sectors[int(index)] : nullptr;
}

// Linear duplicate check, so a sector is queued once however often it is invalidated.
void CSectorMap::queue(int32_t column, int32_t row) {
    for (const CSectorIndex& s : dirtyList)
        if (s.column == column && s.row == row) return;
    dirtyList.append(CSectorIndex{column, row});
}

// The last index uses x - 1 + width, so a rect ending exactly on a boundary stays out of the next
// sector. For example, x 0 and width 128 give 127 >> 7 = 0. An empty rect or grid returns the
// default range.
CSectorRange CSectorMap::getSectorRange(const CRealRect& r) const {
    CSectorRange range;
    if (isEmptyRect(r) || sectors.count() == 0 || columns <= 0 || rows <= 0) return range;
    range.firstColumn = sectorOf(r.x, columns);
    range.lastColumn = sectorOf(r.x - 1.0 + r.width, columns);
    range.firstRow = sectorOf(r.y, rows);
    range.lastRow = sectorOf(r.y - 1.0 + r.height, rows);
    return range;
}

// Non-finite or negative sizes are treated as 0; a size over kMaxContentSize raises an error and
// leaves the grid as it was.
CError* CSectorMap::resize(CSectorView* root, double width, double height) {
    if (!std::isfinite(width) || width < 0.0) width = 0.0;
    if (!std::isfinite(height) || height < 0.0) height = 0.0;
    if (width > kMaxContentSize || height > kMaxContentSize) {
        return raiseError(CString::empty(),
                          "@qorstr_CSectorMap_resize_TooLarge Content size %1 x %2 is too large.",
                          CString::fromReal(width, 0), CString::fromReal(height, 0));
    }
    // The +1 means there is always at least one column. Width 0 gives 1, and a width of exactly m
    // sectors gives m + 1.
    const int32_t newColumns = int32_t(std::floor(width + 0.5)) / CSector::kSize + 1;
    const int32_t newRows = int32_t(std::floor(height + 0.5)) / CSector::kSize + 1;
    // A map left busy by a failed rebuild is rebuilt even at the same counts.
    if (newColumns == columns && newRows == rows && !busy) return nullptr;

    busy = true;
    // old holds the old pointers because sectors is resized and indexed with the new column count,
    // while old slots are read with oldColumns.
    CArray<CSector*> old;
    old.setCount(sectors.count());
    for (int i = 0; i < sectors.count(); ++i)
        old[i] = sectors[i];
    const int32_t oldColumns = columns, oldRows = rows;
    sectors.setCount(newColumns * newRows);
    for (int i = 0; i < sectors.count(); ++i)
        sectors[i] = nullptr;
    columns = newColumns;
    rows = newRows;

    CError* failure = nullptr;
    for (int32_t i = 0; i < rows && !failure; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            // A slot left empty by a failed rebuild gets a new sector.
            if (j < oldColumns && i < oldRows && old[j + i * oldColumns]) {
                // Nulling the old slot hands the sector over, so the deletion loop below skips it.
                CSector*& kept = old[j + i * oldColumns];
                sectors[j + i * columns] = kept;
                kept = nullptr;
                continue;
            }
            auto* fresh = new CSector(pixelStore);
            CError* error = fresh->resize(CSector::kSize, CSector::kSize);
            if (!error) error = fresh->cache.resize(CSector::kSize, CSector::kSize);
            if (!error && fresh->cache.isEmpty()) {
                error = raiseError(CString::empty(),
                                   "@qorstr_CSectorMap_resize_Cache Sector cache could not be allocated.");
            }
            // The remaining slots stay null and busy stays set. The outer loop ends through its
            // !failure test.
            if (error) {
                delete fresh;
                failure = passError(error);
                break;
            }
            sectors[j + i * columns] = fresh;
        }
    }
    // Sectors of the old grid that were not kept.
    for (int i = old.count() - 1; i >= 0; --i)
        delete old[i];
    // Queued and drawn entries must name sectors of the grid.
    for (CArray<CSectorIndex>* list : {&dirtyList, &drawn}) {
        // Compacts the list in place and keeps its order.
        int kept = 0;
        for (int i = 0; i < list->count(); ++i) {
            const CSectorIndex s = (*list)[i];
            if (s.column < columns && s.row < rows) (*list)[kept++] = s;
        }
        list->setCount(kept);
    }
    if (failure) return passError(failure);

    // Reached only on success: every sector, kept or new, loses its cache validity and its
    // buckets, and is refilled from root and queued.
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            CSector* s = sectors[j + i * columns];
            s->valid = false;
            s->views.clear();
            if (root) registerViewTree(j, i, root);
            queue(j, i);
        }
    }
    busy = false;
    return nullptr;
}

// Children are visited even when their parent is invisible or outside this sector.
void CSectorMap::registerViewTree(int32_t column, int32_t row, CSectorView* view) {
    CSector* s = sector(column, row);
    if (!s || !view) return;
    if (view->sectorVisible() && inRange(getSectorRange(view->sectorClipRect()), column, row))
        appendUnique(s->views[view->sectorZKey()], view);
    const int32_t n = view->sectorChildCount();
    for (int32_t i = 0; i < n; ++i) {
        CSectorView* child = view->sectorChild(i);
        if (child) registerViewTree(column, row, child);
    }
}

// True only if the view is static and is reached before any visible dynamic view in the sector's
// bucket order. Such a view can't be redrawn over a cached background, so callers invalidate the
// whole sector instead of growing its dirty rect.
bool CSectorMap::isStaticBackground(int32_t column, int32_t row, CSectorView* view) const {
    if (!view || view->sectorIsDynamic()) return false;
    const CSector* s = sector(column, row);
    if (!s) return false;
    for (auto it = s->views.begin(); it != s->views.end(); ++it) {
        for (CSectorView* v : it->value) {
            if (!v->sectorVisible()) continue;
            if (v->sectorIsDynamic()) return false;
            if (v == view) return true;
        }
    }
    return false;
}

// Marks every existing sector under rect wholly invalid and queues it.
void CSectorMap::invalidateRect(const CRealRect& rect) {
    if (isEmptyRect(rect)) return;
    const CSectorRange r = getSectorRange(rect);
    for (int32_t c = r.firstColumn; c <= r.lastColumn; ++c) {
        for (int32_t w = r.firstRow; w <= r.lastRow; ++w) {
            CSector* s = sector(c, w);
            if (!s) continue;
            s->valid = false;
            queue(c, w);
        }
    }
}

// Does nothing if the sector has no bucket for z. The sector is still marked or grown and queued
// before the view is removed.
void CSectorMap::dropView(int32_t column, int32_t row, CSectorView* view, int32_t z, const CRealRect& rect) {
    CSector* s = sector(column, row);
    if (!s) return;
    auto entry = s->views.find(z);
    if (!entry) return;
    if (isStaticBackground(column, row, view))
        s->valid = false;
    else
        s->growDirty(rect);
    queue(column, row);
    removeView(entry->value, view);
}

// Drops the view from every sector under rect and marks those sectors for redraw.
void CSectorMap::invalidateView(CSectorView* view, const CRealRect& rect) {
    if (!view) return;
    const CSectorRange r = getSectorRange(rect);
    const int32_t z = view->sectorZKey();
    for (int32_t c = r.firstColumn; c <= r.lastColumn; ++c) {
        for (int32_t w = r.firstRow; w <= r.lastRow; ++w) {
            dropView(c, w, view, z, rect);
        }
    }
}

// Old sectors get oldRect as dirty area. When the range changes, the view is added to sectors that
// only the new range covers and dropped from sectors that only the old one covers.
void CSectorMap::updateViewRect(CSectorView* view, const CRealRect& oldRect, const CRealRect& newRect) {
    if (!view) return;
    const CSectorRange oldRange = getSectorRange(oldRect);
    const CSectorRange newRange = getSectorRange(newRect);
    for (int32_t c = oldRange.firstColumn; c <= oldRange.lastColumn; ++c) {
        for (int32_t w = oldRange.firstRow; w <= oldRange.lastRow; ++w) {
            CSector* s = sector(c, w);
            if (!s) continue;
            s->growDirty(oldRect);
            queue(c, w);
        }
    }
    // An unchanged range keeps the registrations as they are.
    if (oldRange.firstColumn == newRange.firstColumn && oldRange.lastColumn == newRange.lastColumn &&
        oldRange.firstRow == newRange.firstRow && oldRange.lastRow == newRange.lastRow)
        return;
    const int32_t z = view->sectorZKey();
    for (int32_t c = newRange.firstColumn; c <= newRange.lastColumn; ++c) {
        for (int32_t w = newRange.firstRow; w <= newRange.lastRow; ++w) {
            if (inRange(oldRange, c, w)) continue;
            CSector* s = sector(c, w);
            if (s) appendUnique(s->views[z], view);
        }
    }
    for (int32_t c = oldRange.firstColumn; c <= oldRange.lastColumn; ++c) {
        for (int32_t w = oldRange.firstRow; w <= oldRange.lastRow; ++w) {
            if (!inRange(newRange, c, w)) dropView(c, w, view, z, oldRect);
        }
    }
}

// Grows the dirty rect of every sector under rect, and also invalidates a sector wholly when the
// view is its static background.
void CSectorMap::invalidateViewRect(const CRealRect& rect, CSectorView* view) {
    if (isEmptyRect(rect)) return;
    const CSectorRange r = getSectorRange(rect);
    for (int32_t c = r.firstColumn; c <= r.lastColumn; ++c) {
        for (int32_t w = r.firstRow; w <= r.lastRow; ++w) {
            CSector* s = sector(c, w);
            if (!s) continue;
            if (isStaticBackground(c, w, view)) s->valid = false;
            s->growDirty(rect);
            queue(c, w);
        }
    }
}

// Coordinates are rounded like sector indices, so x -0.5 and below gives null.
CSectorView* CSectorMap::getViewAt(double x, double y, bool hintMode) const {
    const int64_t column = nearestIndex(x);
    const int64_t row = nearestIndex(y);
    if (column < 0 || row < 0) return nullptr;
    // Unlike sectorOf, nothing is clamped here: a point past the grid gives null.
    if ((column >> 7) >= columns || (row >> 7) >= rows) return nullptr;
    const CSector* s = sector(int32_t(column >> 7), int32_t(row >> 7));
    if (!s) return nullptr;
    // Walked upward, the last view that holds the point is the topmost one.
    CSectorView* hit = nullptr;
    for (auto it = s->views.begin(); it != s->views.end(); ++it) {
        for (CSectorView* v : it->value) {
            if (!v->sectorVisible()) continue;
            // Decorative views are hit only in hint mode and only when they have a hint.
            if (v->sectorIsDecorative() && !(hintMode && v->sectorHasHint())) continue;
            const CRealRect r = v->sectorClipRect();
            if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) hit = v;
        }
    }
    if (!hit) return nullptr;
    // In hint mode the answer is the nearest view up the parent chain that has a hint, or null if
    // there is none.
    if (hintMode) {
        CSectorView* v = hit;
        while (v && !v->sectorHasHint())
            v = v->sectorParent();
        hit = v;
        if (!hit) return nullptr;
    }
    // A redirect target replaces the hit view.
    if (CSectorView* redirect = hit->sectorRedirect()) return redirect;
    return hit;
}

// Asks the window to repaint each drawn sector's pixel square, then forgets both the drawn and the
// queued sectors.
void CSectorMap::invalidateDrawn(CSectorWindow& window) {
    for (const CSectorIndex& s : drawn) {
        const int32_t left = s.column * CSector::kSize;
        const int32_t top = s.row * CSector::kSize;
        window.invalidateArea(left, top, left + CSector::kSize, top + CSector::kSize);
    }
    drawn.setCount(0);
    dirtyList.setCount(0);
}

// Each sector is blitted at its pixel origin, column times kSize; slots left null are skipped.
void CSectorMap::paint(CBlitTarget& target, const CRealRect& rect) const {
    if (busy) return;
    const CSectorRange r = getSectorRange(rect);
    for (int32_t c = r.firstColumn; c <= r.lastColumn; ++c) {
        for (int32_t w = r.firstRow; w <= r.lastRow; ++w) {
            const CSector* s = sector(c, w);
            if (s) s->blit(target, c * CSector::kSize, w * CSector::kSize);
        }
    }
}

} // namespace qor
