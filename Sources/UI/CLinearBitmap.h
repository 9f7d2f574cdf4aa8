// 32-bit bitmaps in memory and the software drawing every view paints with.
//
// Pixel format: 4 bytes per pixel, rows top to bottom, pixels left to right, each pixel the bytes blue,
// green, red and a fourth byte the display ignores. fillRect, drawImage and drawPolyline write blue,
// green and red only; xorRect, blendRect and the copies touch all four bytes.
//
// All drawing is integer and fixed-point arithmetic on the pixel bytes, with one weighted product:
//     mix(d, s, w, k) = d + (((s - d) * w) >> k)          (signed, flooring shift)
// applied to every colour byte d of the destination with the matching source byte s.
//
// Robustness rules that every primitive keeps, whatever its caller passes:
// - each rectangle and clip is first cut to the bitmap (and to the source bitmap for the copies), so no
//   primitive writes or reads outside the pixel memory;
// - opacities (the caller's and the colour's) are clamped to 0..1 before use, a NaN counting as 0;
// - a colour without a ramp table draws nothing; a ramp index is clamped to 0..255;
// - drawPolyline keeps its positions in 64-bit fixed point (2^22 steps per pixel), skips a segment with
//   a non-finite end, and draws nothing with a brush that has no stamps, a stamp block shorter than its
//   bits and size need, or a width that is not positive and finite.
//
// Everything runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Core/CCheckedObject.h"

namespace qor {

class CBrush;
class CColor;
class CError;
class CImageLayer;

// An integer rectangle in a bitmap's pixel coordinates.
struct CIntRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A point of a polyline.
struct CDoublePoint {
    double x = 0.0;
    double y = 0.0;
};

class CCoverageBuffer;

class CLinearBitmap : public CCheckedObject {
public:
    CLinearBitmap() = default;
    // Frees the pixel data and the coverage buffer.
    virtual ~CLinearBitmap();
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;

    // Same size as now: nothing happens. Otherwise the pixels are freed; with both sizes above zero a new
    // block of width x height x 4 bytes is allocated (content undefined) and stride = width x 4; with
    // either size zero or negative the bitmap becomes empty (no data, width, height and stride 0).
    // Always returns null for this class; a block that cannot be allocated leaves the bitmap empty.
    virtual CError* resize(int32_t width, int32_t height);

    // Makes this bitmap equal to the source (resized through resize when the sizes differ; a failed
    // resize is discarded and nothing is copied).
    void copyFrom(const CLinearBitmap& source);
    // As copyFrom, but only the rectangle, copied to the same position here.
    void copyRect(const CLinearBitmap& source, const CIntRect& rect);
    // Fills the rectangle with entry `index` of the colour at the opacity.
    void fillRect(const CIntRect& rect, const CColor& color, int32_t index, double opacity);
    // Draws the layer's current variant with its top-left corner at (x + x offset, y + y offset), cut to
    // the clip; 1- and 2-byte layers are tinted by the colour. forceOpaque ignores both opacities. The
    // layer's block must have passed isValidRunLengthBlock for its size and bytes per pixel (image
    // reading guarantees it).
    void drawImage(const CImageLayer& layer, int32_t x, int32_t y, const CIntRect& clip, const CColor& color,
                   double opacity, bool forceOpaque);
    // XORs every pixel of the rectangle: the fourth byte with a3, red with a2, green with a1, blue with a0.
    void xorRect(const CIntRect& rect, uint8_t a3, uint8_t a2, uint8_t a1, uint8_t a0);
    // Anti-aliased polyline through `count` points, each moved by (offsetX, offsetY), stamped with the
    // brush in entry `index` of the colour, cut to the clip.
    void drawPolyline(const CDoublePoint* points, int32_t count, int32_t offsetX, int32_t offsetY,
                      const CBrush& brush, const CIntRect& clip, const CColor& color, int32_t index,
                      double opacity);
    // Moves the rectangle's pixels toward the source's by the opacity (all four bytes, halves up).
    // Nothing happens unless the source has this bitmap's width and height.
    void blendRect(const CLinearBitmap& source, double opacity, const CIntRect& rect);

    uint8_t* pixelRow(int32_t y) { return pixels + ptrdiff_t(y) * stride; }
    const uint8_t* pixelRow(int32_t y) const { return pixels + ptrdiff_t(y) * stride; }
    bool isEmpty() const { return pixels == nullptr; }

    // The rectangle cut to this bitmap (width or height 0 when nothing remains).
    CIntRect clipToBitmap(const CIntRect& rect) const;

    // Fields, in this order.
    uint8_t* pixels = nullptr;  // height x stride bytes; owned by this class unless a derived class says so
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;         // bytes from one row to the next
    CCoverageBuffer* coverage = nullptr; // polyline scratch, made by the first drawPolyline

protected:
    // The block of this class: 64-byte aligned, freed with freePixels.
    static uint8_t* allocatePixels(int32_t width, int32_t height);
    static void freePixels(uint8_t* block);
};

// The anti-aliasing scratch of drawPolyline, owned by its bitmap and reused from call to call. Rows of
// L + 24 bytes: start and end (int32; start -1 marks an empty row) and L + 16 coverage bytes, M + 16
// rows, where L and M are the smallest powers of two above the bitmap's width and height. Coverage
// column k lies over pixel column k - 8 and row r over pixel row r - 8: a margin of 8 pixels on every
// side, which holds every stamp the clip box admits.
class CCoverageBuffer : public CCheckedObject {
public:
    CCoverageBuffer() = default;
    ~CCoverageBuffer();
    CCoverageBuffer(const CCoverageBuffer&) = delete;
    CCoverageBuffer& operator=(const CCoverageBuffer&) = delete;

    // Sizes the buffer for a bitmap (kept when the size class is unchanged); false when it cannot be
    // allocated.
    bool prepare(int32_t bitmapWidth, int32_t bitmapHeight);
    // Stamps the polyline into the buffer. The clip lies inside the bitmap; the brush has been checked.
    void rasterise(const CDoublePoint* points, int32_t count, int32_t offsetX, int32_t offsetY,
                   const CBrush& brush, const CIntRect& clip);
    // Blends the coverage into the bitmap's pixels inside the clip: colour blue, green, red; alpha15 is the
    // opacity in 15-bit fixed point (32768 = 1).
    void blend(CLinearBitmap& bitmap, const CIntRect& clip, const uint8_t bgr[3], int32_t alpha15);

    // A row's start and end (rows of a 2-pixel buffer are not 4-byte aligned, hence the copies).
    int32_t rowStart(int32_t row) const { return readInt(buffer + size_t(row) * pitch); }
    int32_t rowEnd(int32_t row) const { return readInt(buffer + size_t(row) * pitch + 4); }
    void setRowStart(int32_t row, int32_t v) { std::memcpy(buffer + size_t(row) * pitch, &v, 4); }
    void setRowEnd(int32_t row, int32_t v) { std::memcpy(buffer + size_t(row) * pitch + 4, &v, 4); }
    uint8_t* rowBytes(int32_t row) { return buffer + size_t(row) * pitch + 8; }

    // Fields, in this order.
    double clipMinX = 0.0, clipMinY = 0.0, clipMaxX = 0.0, clipMaxY = 0.0; // stamp origins, coverage coords
    const uint8_t* stamps = nullptr;
    double step = 0.0;
    int32_t stampSize = 0;
    int32_t stampBytes = 0;
    int32_t subpixelBits = 0;
    int32_t subpixelMask = 0;
    int32_t positionShift = 0;
    int32_t widthBits = 0;
    int32_t bufferWidth = 0;
    int32_t heightBits = 0;
    int32_t bufferHeight = 0;
    uint8_t* buffer = nullptr;
    size_t bufferSize = 0;
    int32_t pitch = 0;

private:
    static int32_t readInt(const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    void stampSegment(double x0, double y0, double x1, double y1);
    void mergeRow(int32_t row, int32_t column, const uint8_t* bytes);
};

} // namespace qor
