// Rendering a view into sectors, its clip areas, its drawing operations and its image queries.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CView.h"

namespace qor {

namespace {

// A double to an int: NaN is 0, values beyond the range the nearest limit.
int32_t toInt(double v) {
    return clampToInt32(v);
}

// Rounds half away from zero before saturating; NaN becomes 0.0 here, so roundHalfAway never sees
// it.
int32_t roundToInt(double v) {
    return clampToInt32(std::isnan(v) ? 0.0 : roundHalfAway(v));
}

} // namespace

// Finds the first and last tile origins, point + k * step, that cover the pixels start to start +
// size - 1, so tiles repeat from point in both directions. Without tiling, or with a step of 0 or
// less, both are point. Example: point 10, step 32, start 128, size 128 gives k = 118 / 32 = 3 and
// origin 106, then m = 245 / 32 = 7 and origin 234, so tiles are drawn at 106 through 234.
void tileSpan(bool isTiled, int64_t point, int64_t step, int64_t start, int64_t size, int64_t& from, int64_t& to) {
    if (!isTiled || step <= 0) {
        from = to = point;
        return;
    }
    // Integer division truncates toward zero, so when start lies left of point the quotient is one
    // too high. Stepping k back makes from the last origin at or before start: point 10, step 32,
    // start 0 gives k = -1 and from = -22.
    int64_t k = (start - point) / step;
    if (point + k * step > start) --k;
    from = point + k * step;
    int64_t m = (start + size - 1 - point) / step;
    if (point + m * step > start + size - 1) --m;
    // The last origin is never below point.
    to = std::max(point + m * step, point);
}

// Trims a run of points, taken as one per x pixel from firstX, to those that can touch the clip
// part of the sector. The margin is half the brush width plus one pixel on the left and two on the
// right. first is how many leading points are skipped and remaining how many follow; both stay 0
// when no point is near the part.
void clippedColumnPoints(double firstX, int64_t count, const CIntRect& part, int32_t sectorX, double brushWidth,
                         int64_t& first, int64_t& remaining) {
    first = 0;
    remaining = 0;
    // Half the brush width, with NaN as 0 and capped at 1e6, so the margin stays finite.
    const double halfWidth = std::isnan(brushWidth) ? 0.0 : std::clamp(brushWidth * 0.5, 0.0, 1e6);
    const int64_t half = int64_t(std::ceil(halfWidth));
    // firstX is clamped to ±1e15 before the cast, so the conversion to int64_t cannot overflow;
    // NaN starts at 0.
    const int64_t x0 = std::isnan(firstX) ? 0 : int64_t(std::floor(std::clamp(firstX, -1e15, 1e15)));
    // part is relative to the sector while firstX is in view pixels, so sectorX is added back.
    // Example: part.x 0, width 128, sectorX 256 and brush width 3 (half 2) give rightLimit 388 and
    // leftLimit 253.
    const int64_t rightLimit = int64_t(part.x) + part.width + sectorX + half + 2;
    if (x0 >= rightLimit) return;
    const int64_t leftLimit = int64_t(part.x) + sectorX - (half + 1);
    // With x0 200 and leftLimit 253, the first 53 points are skipped; if that is all of them,
    // remaining stays 0.
    if (x0 < leftLimit) {
        first = leftLimit - x0;
        if (first >= count) return;
    }
    remaining = count - first;
    // Caps the run so the last kept point lies before rightLimit.
    if (x0 + first + remaining > rightLimit) remaining = rightLimit - x0 - first;
    if (remaining < 0) remaining = 0;
}

// ---------------------------------------------------------------------------------------------------
// Rendering.

void CView::renderSector(CLinearBitmap& bitmap, int32_t column, int32_t row, const CIntRect& rect) {
    // Nothing is drawn for a missing area, a clip width or height of 0.1 or less, or an opacity
    // below 0.001; the negated comparisons also reject NaN.
    if (!area || !(area->clipRect.width > 0.1) || !(area->clipRect.height > 0.1) || !(opacity >= 0.001)) return;
    targetBitmap = &bitmap;
    sectorColumn = column;
    sectorRow = row;
    // Sectors are 128 pixels square; sectorX and sectorY are the sector's origin in view pixels,
    // limited to the int32 maximum.
    sectorX = int32_t(int64_t(column) * 128 > 0x7FFFFFFF ? 0x7FFFFFFF : column * 128);
    sectorY = int32_t(int64_t(row) * 128 > 0x7FFFFFFF ? 0x7FFFFFFF : row * 128);
    sectorRect = rect;

    // Without the window's scratch bitmaps the view draws straight into the sector, without opacity
    // or morph.
    const bool hasScratch = opacityBitmap && morphFromBitmap && morphToBitmap;
    const bool isTranslucent = hasScratch && opacity < 0.999;
    // A translucent view draws onto a copy of the sector's current pixels, which is blended back
    // at the view's opacity at the end.
    if (isTranslucent) {
        opacityBitmap->copyRect(bitmap, rect);
        targetBitmap = opacityBitmap;
    }
    // The bitmap the morph passes blend into: the opacity copy or the sector itself.
    CLinearBitmap* base = targetBitmap;
    // Computed once per sector and read by drawColor and layerColor during draw.
    isDrawnDisabled = isDisabledInChain(this);

    if (!isLookMorphRunning || !hasScratch) {
        drawImageSetRange = currentLook.imageSetRange;
        if (!isSharedColors && colors) colors->selectState(currentLook.colorState);
        draw();
    } else {
        const double p = blend;
        morphFromBitmap->copyRect(*base, rect);
        targetBitmap = morphFromBitmap;
        drawImageSetRange = currentLook.imageSetRange;
        if (1.0 - p > 0.01) {
            if (!isSharedColors && colors) colors->selectState(currentLook.colorState);
            draw();
            base->blendRect(*morphFromBitmap, 1.0 - p, rect);
        }
        morphToBitmap->copyRect(*base, rect);
        targetBitmap = morphToBitmap;
        drawImageSetRange = nextLook.imageSetRange;
        if (p > 0.01) {
            if (!isSharedColors && colors) colors->selectState(nextLook.colorState);
            draw();
            base->blendRect(*morphToBitmap, p, rect);
        }
        // Restored so the debug area below is drawn into base.
        targetBitmap = base;
    }

    if (isDebugArea) drawDebugArea(totalClipArea);
    // The opacity copy, now holding the whole drawing and the debug area, is blended onto the
    // sector.
    if (isTranslucent) bitmap.blendRect(*opacityBitmap, opacity, rect);
}

// prepareDraw runs at most once per frame number; later calls for the same or an older frame
// return the cached result.
bool CView::prepareDrawOnce(int32_t frame) {
    if (frame > lastPrepareFrame) {
        lastPrepareFrame = frame;
        isPrepared = prepareDraw(frame);
    }
    return isPrepared;
}

// ---------------------------------------------------------------------------------------------------
// Clip areas.

int32_t CView::addClipArea() {
    // Every clip area after the first gets the first as its parent; the returned value is the new
    // area's index.
    CClipArea* made = appendClipArea();
    if (clipAreas.count() > 1) made->parent = clipAreas[0];
    return clipAreas.count() - 1;
}

CClipArea* CView::appendClipArea() {
    return clipAreas.appendNew();
}

void CView::setClipArea(int32_t index, const CRealRect& rect) {
    // Indices up to totalClipArea are set by handleViewAreaUpdate and are ignored here.
    if (index <= totalClipArea) return;
    if (index >= clipAreas.count()) {
        debugPrint("WRONG CLIP AREA %i", int(index));
        return;
    }
    const CRealRect total = area ? area->totalRect : CRealRect();
    CClipArea* a = clipAreas[index];
    // rect is relative to the view's total rect and is stored shifted by it; without an area the
    // shift is zero. With total at (40, 10), a rect (5, 5, 20, 8) is stored as (45, 15, 20, 8).
    a->rect = CRealRect{rect.x + total.x, rect.y + total.y, rect.width, rect.height};
    a->update();
}

void CView::clearClipArea(int32_t index) {
    // Same index rules as setClipArea; the area becomes an empty rect.
    if (index <= totalClipArea) return;
    if (index >= clipAreas.count()) {
        debugPrint("WRONG CLIP AREA %i", int(index));
        return;
    }
    clipAreas[index]->rect = CRealRect();
    clipAreas[index]->update();
}

// Gives the clip area's piece in the current sector, clamped to sectorRect. Returns false for a
// bad index, an empty sector rect or an area with no piece in this sector; a piece wholly outside
// the rect yields a zero-size part but still returns true.
bool CView::sectorPart(int32_t clipArea, CIntRect& part) const {
    if (clipArea < 0 || clipArea >= clipAreas.count()) {
        debugPrint("WRONG CLIP AREA %i", int(clipArea));
        return false;
    }
    const CIntRect& R = sectorRect;
    if (R.width == 0 || R.height == 0) return false;
    const CIntRect* S = clipAreas[clipArea]->sectorPiece(sectorColumn, sectorRow);
    if (!S) return false;
    // Edges are computed in 64 bits so x + width cannot overflow before clamping.
    const int64_t rl = R.x, rr = int64_t(R.x) + R.width, rt = R.y, rb = int64_t(R.y) + R.height;
    const int64_t left = std::clamp<int64_t>(S->x, rl, rr);
    const int64_t right = std::clamp<int64_t>(int64_t(S->x) + S->width, rl, rr);
    const int64_t top = std::clamp<int64_t>(S->y, rt, rb);
    const int64_t bottom = std::clamp<int64_t>(int64_t(S->y) + S->height, rt, rb);
    part = CIntRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Drawing.

CColor* CView::drawColor(CColor* color, bool isText) {
    // The color is only replaced when a disabled view is drawn and has colors; then the disabled
    // text or fill color is returned after update, and may be null, which callers check.
    if (!isDrawnDisabled || !colors) return color;
    colors->update();
    return isText ? colors->disabledTextColor : colors->disabledColor;
}

void CView::fillClipArea(int32_t clipArea, CColor* color, int32_t colorIndex) {
    CIntRect part;
    if (!targetBitmap || !sectorPart(clipArea, part)) return;
    color = drawColor(color, false);
    if (!color) return;
    // An out-of-range index is reported and clamped to 0..255 rather than rejected.
    if (colorIndex < 0 || colorIndex > 255) {
        debugPrint("WRONG COLOR INDEX %i", int(colorIndex));
        colorIndex = std::clamp(colorIndex, 0, 255);
    }
    targetBitmap->fillRect(part, *color, colorIndex, drawOpacity);
}

// A relative index is offset by the first image of a range: the range set for the current draw
// pass, else the view's own. With a range starting at 12, index 3 resolves to 15. An unknown
// non-empty range is reported and the index is used unshifted. Returns null for an index outside
// the set or an image without layers, so callers can read layer 0.
CImage* CView::resolveImage(int32_t imageIndex, bool isRangeRelative) {
    if (!imageSet) return nullptr;
    int64_t index = imageIndex;
    if (isRangeRelative) {
        const CString& range = drawImageSetRange.isEmpty() ? imageSetRange : drawImageSetRange;
        if (const CImageRange* found = imageSet->findRange(range)) {
            index += found->first;
        } else if (!range.isEmpty()) {
            debugPrint("Range not found <%s>", range.toNarrow().c_str());
        }
    }
    if (index < 0 || index >= imageSet->imageCount()) return nullptr;
    CImage* image = imageSet->image(int32_t(index));
    if (!image || image->layerCount() < 1) return nullptr;
    return image;
}

// Disabled drawing paints every layer in the disabled color; otherwise each layer takes the color
// of its slot.
CColor* CView::layerColor(const CImageLayer& layer) {
    if (!colors) return nullptr;
    if (isDrawnDisabled) {
        colors->update();
        return colors->disabledColor;
    }
    return colors->getSlotColor(layer.colorSlot);
}

void CView::drawImage(int32_t imageIndex, bool isRangeRelative, int32_t x, int32_t y, int32_t clipArea,
                      double opacity, bool isTiledH, bool isTiledV, bool isOpaque) {
    CImage* image = resolveImage(imageIndex, isRangeRelative);
    if (!image || !targetBitmap) return;
    CIntRect part;
    if (!sectorPart(clipArea, part) || part.width <= 0 || part.height <= 0) return;
    // The call's opacity is multiplied by the view's drawOpacity.
    const double alpha = opacity * drawOpacity;
    if (!isTiledH && !isTiledV) {
        // Positions are in view pixels; subtracting the sector origin places them in the sector
        // bitmap.
        const int32_t px = toInt(double(x) - sectorX), py = toInt(double(y) - sectorY);
        for (int i = 0; i < image->layerCount(); ++i) {
            const CImageLayer* layer = image->layer(i);
            if (!layer) continue;
            CColor* color = layerColor(*layer);
            if (color) targetBitmap->drawImage(*layer, px, py, part, *color, alpha, isOpaque);
        }
        return;
    }
    // Every layer is tiled by layer 0's nominal size. With width 32, x 10 and sectorX 128, columns
    // start at 106 and repeat every 32 pixels through x1, inclusive.
    const CImageLayer* first = image->layer(0);
    const int64_t w = first->current.nominalWidth, h = first->current.nominalHeight;
    if (w <= 0 || h <= 0) return;
    int64_t x0, x1, y0, y1;
    tileSpan(isTiledH, x, w, sectorX, sectorWidth, x0, x1);
    tileSpan(isTiledV, y, h, sectorY, sectorHeight, y0, y1);
    for (int i = 0; i < image->layerCount(); ++i) {
        const CImageLayer* layer = image->layer(i);
        if (!layer) continue;
        CColor* color = layerColor(*layer);
        if (!color) continue;
        for (int64_t cy = y0; cy <= y1; cy += h) {
            for (int64_t cx = x0; cx <= x1; cx += w) {
                targetBitmap->drawImage(*layer, toInt(double(cx - sectorX)), toInt(double(cy - sectorY)), part,
                                        *color, alpha, isOpaque);
            }
        }
    }
}

// Draws a single layer in the given color, with the disabled substitute applied; isText selects
// the disabled text color.
void CView::drawBitmap(const CImageLayer& layer, int32_t x, int32_t y, int32_t clipArea, CColor* color,
                       double opacity, bool isText, bool isOpaque) {
    CIntRect part;
    if (!targetBitmap || !sectorPart(clipArea, part)) return;
    color = drawColor(color, isText);
    if (!color) return;
    targetBitmap->drawImage(layer, toInt(double(x) - sectorX), toInt(double(y) - sectorY), part, *color,
                            opacity * drawOpacity, isOpaque);
}

// Drawn within the total clip area only; the offsets -sectorX and -sectorY move the points into
// the sector bitmap.
void CView::drawPolyline(const CArray<CDoublePoint>& points, double opacity, CColor* color, int32_t colorIndex,
                         bool isClippedX) {
    if (!brush || points.count() == 0 || !color || !targetBitmap) return;
    CIntRect P;
    if (!sectorPart(totalClipArea, P)) return;
    int64_t first = 0, count = points.count();
    if (isClippedX) {
        // count is both the input length and the remaining output, and drawing starts at
        // points[first].
        clippedColumnPoints(points[0].x, count, P, sectorX, brush->width, first, count);
        if (count <= 0) return;
    }
    targetBitmap->drawPolyline(&points[int(first)], int32_t(count), -sectorX, -sectorY, *brush, P, *color,
                               std::clamp(colorIndex, 0, 255), opacity * drawOpacity);
}

// Called by renderSector for the total clip area when isDebugArea is set.
void CView::drawDebugArea(int32_t clipArea) {
    CIntRect part;
    if (!targetBitmap || !sectorPart(clipArea, part)) return;
    targetBitmap->xorRect(part, 255, 255, 255, 64);
}

// ---------------------------------------------------------------------------------------------------
// Image queries.

void CView::getAlignedImageCoords(int32_t imageIndex, bool isRangeRelative, int32_t alignH, int32_t alignV,
                                  int32_t clipArea, int32_t& outX, int32_t& outY) {
    // Clip area 0 is reported but still served; the view's full name is added when it has one.
    if (clipArea == 0) {
        if (fullName.isEmpty()) {
            debugPrint("getAlignedImageCoords CLIP 0");
        } else {
            debugPrint("getAlignedImageCoords CLIP 0 // %s", fullName.toNarrow().c_str());
        }
    }
    // On a bad index or an unresolved image, outX and outY are left unchanged.
    if (clipArea < 0 || clipArea >= clipAreas.count()) {
        debugPrint("WRONG CLIP AREA %i", int(clipArea));
        return;
    }
    CImage* image = resolveImage(imageIndex, isRangeRelative);
    if (!image) return;
    const CImageLayer* first = image->layer(0);
    // Aligns layer 0's nominal size within the clip area's stored rect: align 0 centers, 1 puts
    // the image at the right or bottom, any other value keeps the left or top edge. Example: width
    // 100, image 30, alignH 0 gives x = r.x + 35.
    const CRealRect& r = clipAreas[clipArea]->rect;
    double x = r.x, y = r.y;
    const double w = first->current.nominalWidth, h = first->current.nominalHeight;
    if (alignH == 0) x += (r.width - w) * 0.5;
    if (alignH == 1) x += r.width - w;
    if (alignV == 0) y += (r.height - h) * 0.5;
    if (alignV == 1) y += r.height - h;
    outX = roundToInt(x);
    outY = roundToInt(y);
}

CColor* CView::getImageColor(int32_t imageIndex, bool isRangeRelative, int32_t& colorIndex) {
    // colorIndex is 0 unless both an image and colors exist; then it is layer 0's representative
    // alpha clamped to 0..255.
    colorIndex = 0;
    CImage* image = resolveImage(imageIndex, isRangeRelative);
    if (!image || !colors) return nullptr;
    const CImageLayer* first = image->layer(0);
    colorIndex = std::clamp(first->representativeAlpha, 0, 255);
    return colors->getColor(first->colorSlot);
}

void CView::getImageSize(int32_t imageIndex, bool isRangeRelative, double& width, double& height) {
    // Both sizes are 0 when the image does not resolve.
    width = height = 0.0;
    CImage* image = resolveImage(imageIndex, isRangeRelative);
    if (!image) return;
    width = image->layer(0)->current.nominalWidth;
    height = image->layer(0)->current.nominalHeight;
}

// Union of the pixel rects of all layers with positive size, each placed at (x, y) plus its
// offset; an unresolved image or one with no sized layer gives an empty rect. Layers 10 by 10 at
// (0, 0) and 5 by 20 at (-2, 4) give (-2, 0, 12, 24).
CIntRect CView::imageBounds(int32_t imageIndex, bool isRangeRelative, int32_t x, int32_t y) {
    CImage* image = resolveImage(imageIndex, isRangeRelative);
    if (!image) return CIntRect{};
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int i = 0; i < image->layerCount(); ++i) {
        const CImageLayer* layer = image->layer(i);
        if (!layer || layer->current.pixelWidth <= 0 || layer->current.pixelHeight <= 0) continue;
        const int64_t l = int64_t(x) + layer->current.xOffset, t = int64_t(y) + layer->current.yOffset;
        const int64_t r = l + layer->current.pixelWidth, b = t + layer->current.pixelHeight;
        left = any ? std::min(left, l) : l;
        top = any ? std::min(top, t) : t;
        right = any ? std::max(right, r) : r;
        bottom = any ? std::max(bottom, b) : b;
        any = true;
    }
    if (!any) return CIntRect{};
    // Edges are clamped to ±2^30 so the differences for width and height fit in int32.
    const auto held = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
    return CIntRect{held(left), held(top), held(right) - held(left), held(bottom) - held(top)};
}

} // namespace qor
