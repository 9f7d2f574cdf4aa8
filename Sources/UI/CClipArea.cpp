/*
 * Clips a view area's rectangle against its parent's clipped rectangle, rounds the edges to whole
 * pixels and splits the result into one piece per 128-pixel sector. The pieces are stored row by
 * row in sectorRects, and sectorPiece reads them back by sector column and row. A columnCount of 0
 * marks an empty area. update reads parent->clippedRect, so parents must be updated before their
 * children.
 */
#include "UI/CClipArea.h"

#include <algorithm>
#include <cmath>

#include "Core/CString.h"

namespace qor {

namespace {

constexpr double kLimit = 1073741824.0; // 2^30 pixels
// Rounded edges stay within the largest window a sector map holds (32767 pixels) plus a sector, so the
// piece array stays small whatever rectangle a layout hands over.
constexpr int32_t kEdgeLimit = 32768 + 128;

// NaN becomes 0 and infinities become the nearest limit, so the sums of edges below cannot
// overflow or turn into NaN.
double finite(double v) {
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -kLimit, kLimit);
}

// Rounds an edge to tenths and then to a whole pixel, halves away from zero both times.
int32_t roundEdge(double edge) {
    // Rounding to tenths first lets an edge just under a half round up. For 12.46, times 10 is
    // 124.6, which rounds to 125, which is 12.5, which rounds to 13. Rounding 12.46 directly would
    // give 12.
    const double tenths = roundHalfAway(edge * 10.0) * 0.1;
    return std::clamp(clampToInt32(roundHalfAway(tenths)), -kEdgeLimit, kEdgeLimit);
}

} // namespace

// The range checks come before the cast, because casting a double outside the int32 range is
// undefined behaviour.
int32_t clampToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return int32_t(-2147483647 - 1);
    return int32_t(value);
}

void CClipArea::update() {
    CRealRect r{finite(rect.x), finite(rect.y), finite(rect.width), finite(rect.height)};
    clippedRect = r;
    // A zero or negative width ends the update here even with a parent; clippedRect then keeps the
    // unclipped values.
    if (r.width < kEmpty) {
        columnCount = 0;
        return;
    }
    // Without a parent the rectangle stays unclipped. An empty height skips the clipping and is
    // caught by the check below.
    if (parent && !(r.height < kEmpty)) {
        const CRealRect& p = parent->clippedRect;
        if (p.width < kEmpty || p.height < kEmpty) {
            clippedRect = CRealRect();
        } else {
            // Each edge is pulled into the parent's span. For a parent from 0 to 100, x 80 and
            // width 50 give 80..100, a width of 20. For x 150 both edges become 100, a width of 0,
            // so the area is empty.
            const double left = std::clamp(r.x, p.x, p.x + p.width);
            const double right = std::clamp(r.x + r.width, p.x, p.x + p.width);
            const double top = std::clamp(r.y, p.y, p.y + p.height);
            const double bottom = std::clamp(r.y + r.height, p.y, p.y + p.height);
            clippedRect = CRealRect{left, top, right - left, bottom - top};
        }
    }
    if (clippedRect.width < kEmpty || clippedRect.height < kEmpty) {
        columnCount = 0;
        return;
    }
    const int32_t left = roundEdge(clippedRect.x);
    const int32_t top = roundEdge(clippedRect.y);
    const int32_t right = roundEdge(clippedRect.x + clippedRect.width);
    const int32_t bottom = roundEdge(clippedRect.y + clippedRect.height);
    // A shift by 7 divides by 128 to give the sector index. Edges left of or above 0 count as
    // sector 0. Left 130 and right 300 give columns 1 to 2. A right edge of exactly 256 would add
    // column 2 with a zero-width piece, which sectorPiece reports as null.
    firstColumn = std::max(left, 0) >> 7;
    firstRow = std::max(top, 0) >> 7;
    const int32_t lastColumn = std::max(right, 0) >> 7;
    const int32_t lastRow = std::max(bottom, 0) >> 7;
    columnCount = lastColumn - firstColumn + 1;
    rowCount = lastRow - firstRow + 1;
    // There is one piece per sector in the range, indexed as (row - firstRow) * columnCount +
    // (column - firstColumn).
    sectorRects.setCount(columnCount * rowCount);
    // The real size was not empty, but rounding made it zero pixels wide or high (x 10.2 with
    // width 0.2 gives left == right). Every piece then keeps that zero size, so sectorPiece
    // returns null for all of them.
    const bool isEmptyPixels = left == right || top == bottom;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        for (int32_t column = firstColumn; column <= lastColumn; ++column) {
            const int32_t sx = column * 128, sy = row * 128;
            CIntRect& piece = sectorRects[(row - firstRow) * columnCount + (column - firstColumn)];
            if (isEmptyPixels) {
                piece = CIntRect{left - sx, top - sy, right - left, bottom - top};
                continue;
            }
            // Each edge is pulled into the sector and made relative to it. With left 130 and right
            // 300, column 1 (128..256) gets x 2 and width 126, and column 2 (256..384) gets x 0
            // and width 44.
            const int32_t pl = std::clamp(left, sx, sx + 128), pr = std::clamp(right, sx, sx + 128);
            const int32_t pt = std::clamp(top, sy, sy + 128), pb = std::clamp(bottom, sy, sy + 128);
            piece = CIntRect{pl - sx, pt - sy, pr - pl, pb - pt};
        }
    }
}

// The returned pointer points into sectorRects, so it is only good until the next update resizes
// or refills the array.
const CIntRect* CClipArea::sectorPiece(int32_t column, int32_t row) const {
    if (columnCount == 0) return nullptr;
    if (column < firstColumn || column >= firstColumn + columnCount) return nullptr;
    if (row < firstRow || row >= firstRow + rowCount) return nullptr;
    const CIntRect& piece = sectorRects[(row - firstRow) * columnCount + (column - firstColumn)];
    if (piece.width == 0 || piece.height == 0) return nullptr;
    return &piece;
}

} // namespace qor
