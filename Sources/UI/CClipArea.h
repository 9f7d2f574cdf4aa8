// The drawing areas of a view: rectangles in window pixels, each clipped by a parent area, rounded to
// whole pixels and cut into the part that falls into each 128 x 128 pixel sector of the window, in that
// sector's own coordinates. Drawing looks the current sector's piece up instead of intersecting
// rectangles while it draws. User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSectorMap.h"

namespace qor {

class CClipArea {
public:
    // Width or height below this (pixels) counts as empty.
    static constexpr double kEmpty = 1e-5;

    // Recomputes the clipped rectangle, the sector range and the pieces from `rect` and the parent's
    // clipped rectangle (the parent must be up to date). Non-finite values count as 0 and edges are
    // kept within +-2^30 pixels; rounded edges
    // stay within +-(32768 + 128).
    void update();

    // The piece of sector (column, row), or null when the area is empty there.
    const CIntRect* sectorPiece(int32_t column, int32_t row) const;

    // Fields.
    CClipArea* parent = nullptr; // not owned
    CRealRect rect;
    CRealRect clippedRect;
    int32_t firstColumn = 0;
    int32_t firstRow = 0;
    int32_t columnCount = 0; // 0: the area is empty
    int32_t rowCount = 0;
    CArray<CIntRect> sectorRects; // two pieces held inside the array
};

// A double to int: NaN gives 0, values beyond the int range the nearest limit.
int32_t clampToInt32(double value);

} // namespace qor
