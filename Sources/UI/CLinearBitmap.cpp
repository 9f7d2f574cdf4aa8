/*
 * Draws into a bitmap of four bytes per pixel held in one 64-byte-aligned block: copies, solid and
 * translucent fills, exclusive-or, whole-bitmap blending, run-length image layers and
 * brush-stamped polylines. Colours come from a table of three 256-entry ramps, and opacities
 * become integer weights, so each pixel moves toward the source colour by a multiply and a shift
 * rather than a division. Rectangle and clip arguments are first cut to the bitmap by
 * clipToBitmap, and an empty result draws nothing. Polylines go through a CCoverageBuffer that the
 * bitmap makes on first use and keeps: prepare sizes it, rasterise clips each segment and stamps
 * the brush's coverage into it, and blend mixes the colour in by that coverage. Fills, images and
 * polylines write only blue, green and red, keeping each pixel's fourth byte.
 */
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Core/CError.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/RunLength.h"

namespace qor {

namespace {

// Opacities: 0..1, NaN as 0.
double clampOpacity(double value) {
    return value > 0.0 ? (value < 1.0 ? value : 1.0) : 0.0;
}

// The integer nearestInt64 to v, halves away from zero (v finite and in range).
int64_t nearestInt64(double v) {
    // Example: 2.5 gives 3 and -2.5 gives -3.
    return int64_t(v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// Ramp indexes are held to 0..255, the length of each ramp.
int32_t clampIndex(int32_t index) {
    return index < 0 ? 0 : (index > 255 ? 255 : index);
}

// The ramp entry `index` of a colour table as blue, green, red.
void rampEntry(const uint8_t* table, int32_t index, uint8_t bgr[3]) {
    // The table holds red at 0..255, green at 256..511 and blue at 512..767; the result is in the
    // order of the pixel bytes.
    bgr[0] = table[512 + index];
    bgr[1] = table[256 + index];
    bgr[2] = table[index];
}

// Moves d toward s by the fraction w / 2^k, rounding down; with w at most 2^k the result lies
// between d and s. Example: d 100, s 200, w 128, k 8 gives 100 + (12800 >> 8) = 150.
inline uint8_t mix(int32_t d, int32_t s, int32_t w, int k) {
    return uint8_t(d + (((s - d) * w) >> k));
}

// Blue, green and red of one pixel moved toward s by w >> k.
inline void mix3(uint8_t* d, const uint8_t* s, int32_t w, int k) {
    d[0] = mix(d[0], s[0], w, k);
    d[1] = mix(d[1], s[1], w, k);
    d[2] = mix(d[2], s[2], w, k);
}

// The bits needed to write v (1 for 0 and 1).
int32_t bitsFor(int32_t v) {
    // Example: 480 gives 9 (512 > 480), 640 gives 10, and 1024 gives 11, so 2^bits is always more
    // than v.
    int32_t bits = 1;
    while (bits < 31 && (int64_t(1) << bits) <= v)
        ++bits;
    return bits;
}

// The shortest stamping step: a brush narrower than 1/64 pixel stamps as one of that width, so that a
// segment's stamp count stays bounded by its length.
constexpr double kMinStep = 1.0 / 256.0;
// Stamp positions in stampSegment are fixed-point numbers with 22 fraction bits.
constexpr double kFixedOne = 4194304.0; // 2^22
constexpr double kClipEpsilon = 0.00001;

} // namespace

CLinearBitmap::~CLinearBitmap() {
    freePixels(pixels);
    pixels = nullptr;
    delete coverage;
}

uint8_t* CLinearBitmap::allocatePixels(int32_t width, int32_t height) {
    // aligned_alloc needs a size that is a multiple of the alignment, so the byte count is rounded
    // up: a 10 by 3 bitmap needs 120 bytes and gets 128.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    const size_t rounded = (bytes + 63) & ~size_t(63);
    return static_cast<uint8_t*>(std::aligned_alloc(64, rounded));
}

void CLinearBitmap::freePixels(uint8_t* block) {
    std::free(block);
}

CError* CLinearBitmap::resize(int32_t newWidth, int32_t newHeight) {
    // Negative sizes count as zero; an unchanged size keeps the pixels as they are.
    if (newWidth < 0) newWidth = 0;
    if (newHeight < 0) newHeight = 0;
    if (newWidth == width && newHeight == height) return nullptr;
    // The old block goes before the new one is asked for, so a failed allocation leaves an empty 0
    // by 0 bitmap; every path returns null, and callers see failure as a size that differs from
    // the one asked for.
    freePixels(pixels);
    pixels = nullptr;
    width = height = stride = 0;
    // Rows are addressed with an int32 stride.
    if (newWidth == 0 || newHeight == 0 || newWidth > (INT32_MAX >> 2)) return nullptr;
    // The new block's contents are not cleared.
    uint8_t* block = allocatePixels(newWidth, newHeight);
    if (!block) return nullptr;
    pixels = block;
    width = newWidth;
    height = newHeight;
    stride = newWidth * 4;
    return nullptr;
}

CIntRect CLinearBitmap::clipToBitmap(const CIntRect& rect) const {
    // Bounds are worked in 64 bits so that x + width cannot overflow; a negative width or height
    // counts as zero. An empty result, also given when there are no pixels, is a default CIntRect,
    // which callers test through its width.
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(rect.x) + std::max(rect.width, 0), width);
    const int64_t y1 = std::min<int64_t>(int64_t(rect.y) + std::max(rect.height, 0), height);
    CIntRect out;
    if (x1 <= x0 || y1 <= y0 || !pixels) return out;
    out.x = int32_t(x0);
    out.y = int32_t(y0);
    out.width = int32_t(x1 - x0);
    out.height = int32_t(y1 - y0);
    return out;
}

void CLinearBitmap::copyFrom(const CLinearBitmap& source) {
    if (&source == this) return;
    // The bitmap takes the source's size first; a failed resize shows only as sizes still unequal,
    // tested just below.
    if (source.width != width || source.height != height) {
        if (CError* error = resize(source.width, source.height)) {
            logAndFree(error);
            return;
        }
        if (source.width != width || source.height != height) return;
    }
    // An empty source or target leaves nothing to copy.
    if (!pixels || !source.pixels) return;
    if (stride == source.stride) {
        std::memcpy(pixels, source.pixels, size_t(height) * size_t(stride));
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixelRow(y), source.pixelRow(y), size_t(width) * 4);
}

// Only the rectangle, cut to the bitmap, is copied, from the same place in the source; the sizes
// are matched first as in copyFrom.
void CLinearBitmap::copyRect(const CLinearBitmap& source, const CIntRect& rectIn) {
    if (&source == this) return;
    if (source.width != width || source.height != height) {
        if (CError* error = resize(source.width, source.height)) {
            logAndFree(error);
            return;
        }
        if (source.width != width || source.height != height) return;
    }
    const CIntRect rect = clipToBitmap(rectIn);
    if (rect.width <= 0 || !source.pixels) return;
    if (rect.x == 0 && rect.width == width && stride == width * 4 && source.stride == stride) {
        // Whole rows of packed bitmaps: one block.
        std::memcpy(pixelRow(rect.y), source.pixelRow(rect.y), size_t(rect.height) * size_t(stride));
        return;
    }
    const size_t bytes = size_t(rect.width) * 4;
    for (int32_t y = rect.y; y < rect.y + rect.height; ++y)
        std::memcpy(pixelRow(y) + size_t(rect.x) * 4, source.pixelRow(y) + size_t(rect.x) * 4, bytes);
}

void CLinearBitmap::fillRect(const CIntRect& rectIn, const CColor& color, int32_t index, double opacity) {
    const uint8_t* table = color.table();
    if (!table) return;
    const CIntRect rect = clipToBitmap(rectIn);
    if (rect.width <= 0) return;
    // The combined opacity as a weight out of 255, rounded: opacities 0.5 and 1 give 128. A weight
    // of 0 draws nothing.
    const int32_t a = int32_t(nearestInt64(255.0 * clampOpacity(opacity) * clampOpacity(color.opacity)));
    if (a <= 0) return;
    uint8_t s[3];
    rampEntry(table, clampIndex(index), s);
    // At full weight the colour replaces blue, green and red outright, since the blend below
    // weighs out of 256 and would leave 1/256 of the old colour.
    if (a >= 255) {
        // The fourth byte is kept: the colour goes in under a mask.
        const uint32_t colour = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
        for (int32_t y = rect.y; y < rect.y + rect.height; ++y) {
            uint8_t* p = pixelRow(y) + size_t(rect.x) * 4;
            for (int32_t i = 0; i < rect.width; ++i, p += 4) {
                uint32_t v;
                std::memcpy(&v, p, 4);
                v = (v & 0xFF000000u) | colour;
                std::memcpy(p, &v, 4);
            }
        }
        return;
    }
    // mix(d, s, a, 8) = (a s + (256 - a) d) >> 8, whose terms are never negative and stay below 2^16:
    // blue and red are worked out side by side in one 32-bit word, green (and the fourth byte, kept)
    // in another.
    const uint32_t sBlueRed = (uint32_t(s[0]) | uint32_t(s[2]) << 16) * uint32_t(a);
    const uint32_t sGreen = uint32_t(s[1]) * uint32_t(a);
    const uint32_t keep = uint32_t(256 - a);
    uint8_t* const first = pixels + ptrdiff_t(rect.y) * stride + size_t(rect.x) * 4;
    const ptrdiff_t rowBytes = stride;
    const int32_t count = rect.width;
    for (int32_t row = 0; row < rect.height; ++row) {
        uint8_t* p = first + row * rowBytes;
        for (int32_t i = 0; i < count; ++i, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            const uint32_t blueRed = (((v & 0x00FF00FFu) * keep + sBlueRed) >> 8) & 0x00FF00FFu;
            // Masking with 0xFF00 keeps the sum's high byte in bits 8 to 15, where green belongs,
            // without shifting it down and back.
            const uint32_t green = (((v >> 8) & 0xFFu) * keep + sGreen) & 0xFF00u;
            v = (v & 0xFF000000u) | blueRed | green;
            std::memcpy(p, &v, 4);
        }
    }
}

namespace {

// The pixels of one run between layer columns `from` and `to` (from < to) into `dst` (the output pixel
// of column `from`). `src` is the run's first pixel byte for column `from`.
template <int D>
void drawRunPixels(uint8_t* dst, const uint8_t* src, int64_t count, int32_t kind, bool scaled, int32_t q,
                   const uint8_t* table) {
    // D is the layer's bytes per pixel: 1 is an alpha over the ramp entry 255, 2 a ramp index and
    // an alpha, 4 blue, green, red and alpha. Opaque runs store no alpha, so an opaque pixel takes
    // D - 1 bytes and a one-byte layer's opaque run has none.
    uint8_t s[3];
    if (D == 1) rampEntry(table, 255, s);
    if (kind == runlength::kPartial) {
        for (int64_t i = 0; i < count; ++i, dst += 4, src += D) {
            int32_t alpha;
            if (D == 1) {
                alpha = src[0];
            } else if (D == 2) {
                rampEntry(table, src[0], s);
                alpha = src[1];
            } else {
                s[0] = src[0];
                s[1] = src[1];
                s[2] = src[2];
                alpha = src[3];
            }
            // Scaled, the weight q x alpha is out of 2^15 x 2^8 = 2^23; unscaled, alpha alone is
            // out of 2^8.
            if (scaled)
                mix3(dst, s, q * alpha, 23);
            else
                mix3(dst, s, alpha, 8);
        }
        return;
    }
    // Opaque.
    for (int64_t i = 0; i < count; ++i, dst += 4) {
        if (D == 2) {
            rampEntry(table, src[0], s);
            src += 1;
        } else if (D == 4) {
            s[0] = src[0];
            s[1] = src[1];
            s[2] = src[2];
            src += 3;
        }
        // Scaled opaque pixels are weighted by q out of 2^15; unscaled ones are copied.
        if (scaled) {
            mix3(dst, s, q, 15);
        } else {
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
        }
    }
}

} // namespace

void CLinearBitmap::drawImage(const CImageLayer& layer, int32_t x, int32_t y, const CIntRect& clipIn,
                              const CColor& color, double opacity, bool forceOpaque) {
    const CIntRect clip = clipToBitmap(clipIn);
    if (clip.width <= 0 || clip.height <= 0) return;
    const uint8_t* data = layer.pixelData();
    const int64_t size = layer.pixelDataSize();
    const int32_t D = layer.bytesPerPixel;
    const int64_t layerWidth = layer.current.pixelWidth;
    const int64_t layerHeight = layer.current.pixelHeight;
    if (!data || size <= 0 || layerWidth <= 0 || layerHeight <= 0) return;
    if (D != 1 && D != 2 && D != 4) return;
    // The row offsets lie in the header, so a block shorter than the header for all rows is
    // refused before any offset is read.
    if (runlength::headerBytes(int32_t(layerHeight)) > size) return;
    const uint8_t* table = color.table();
    // Only four-byte layers carry their own colours; the others need the colour table.
    if (D != 4 && !table) return;

    // Where the layer's column 0 and row 0 land in the bitmap, in 64 bits so that the offsets
    // cannot overflow.
    const int64_t px = int64_t(x) + layer.current.xOffset;
    const int64_t py = int64_t(y) + layer.current.yOffset;
    // Layer columns skip..limit (limit exclusive) lie inside the clip. Example: a clip from 0, 100
    // wide, and a 20-column layer at px -5 give skip 5 and limit 20; at px 90 they give skip 0 and
    // limit 10.
    const int64_t skip = px < clip.x ? clip.x - px : 0;
    if (skip >= layerWidth) return;
    const int64_t over = px + layerWidth - (int64_t(clip.x) + clip.width);
    const int64_t limit = over > 0 ? layerWidth - over : layerWidth;
    if (limit < 1) return;
    // Rows top..bottom are found the same way.
    const int64_t top = py < clip.y ? clip.y - py : 0;
    if (top >= layerHeight) return;
    const int64_t below = py + layerHeight - (int64_t(clip.y) + clip.height);
    const int64_t bottom = below > 0 ? layerHeight - below : layerHeight;
    if (bottom < 1 || bottom <= top) return;

    // q is the opacity weight out of 2^15; forceOpaque keeps it full and ignores both opacities. A
    // weight of 32640 or more draws unscaled, as fully opaque.
    int32_t q = 32768;
    bool scaled = false;
    if (!forceOpaque) {
        q = int32_t(std::floor(32768.0 * clampOpacity(color.opacity) * clampOpacity(opacity)));
        if (q > 32768) q = 32768;
        scaled = q < 32640;
        if (q <= 0) return; // every weighted product is zero
    }

    const uint8_t* end = data + size;
    for (int64_t row = top; row < bottom; ++row) {
        // A row whose offset is 0 or points outside the block is not drawn.
        const uint32_t offset = runlength::rowOffset(data, int32_t(row));
        if (offset == 0 || offset >= size) continue;
        uint8_t* rowBase = pixelRow(int32_t(py + row));
        const uint8_t* p = data + offset;
        int64_t column = 0;
        while (column < limit && p < end) {
            int32_t length = 0, kind = 0;
            // A header length of 0, or pixel bytes running past the block, ends the row; pixels
            // already drawn stay.
            const int header = runlength::readRunHeader(p, end - p, length, kind);
            if (header == 0) break;
            p += header;
            const int64_t bytes = runlength::runPixelBytes(kind, length, D);
            if (bytes > end - p) break;
            // The run covers layer columns column..column + length; only its overlap with
            // skip..limit is drawn, and transparent runs are stepped over. Example: a run at
            // column 3 of length 4 with skip 5 draws columns 5 and 6, starting two pixels into its
            // bytes.
            const int64_t from = std::max(column, skip);
            const int64_t to = std::min(column + length, limit);
            if (from < to && kind != runlength::kTransparent) {
                const int32_t pixelBytes = kind == runlength::kPartial ? D : D - 1;
                const uint8_t* src = p + (from - column) * pixelBytes;
                // px + from is never left of the clip, since from is at least skip.
                uint8_t* dst = rowBase + (px + from) * 4;
                if (D == 1)
                    drawRunPixels<1>(dst, src, to - from, kind, scaled, q, table);
                else if (D == 2)
                    drawRunPixels<2>(dst, src, to - from, kind, scaled, q, table);
                else
                    drawRunPixels<4>(dst, src, to - from, kind, scaled, q, table);
            }
            p += bytes;
            column += length;
        }
    }
}

void CLinearBitmap::xorRect(const CIntRect& rectIn, uint8_t a3, uint8_t a2, uint8_t a1, uint8_t a0) {
    const CIntRect rect = clipToBitmap(rectIn);
    if (rect.width <= 0) return;
    // a0 is the low-order byte of the 32-bit pixel word and a3 the high-order one; xoring the same
    // rectangle twice with the same bytes restores it.
    const uint32_t mask = uint32_t(a0) | uint32_t(a1) << 8 | uint32_t(a2) << 16 | uint32_t(a3) << 24;
    for (int32_t y = rect.y; y < rect.y + rect.height; ++y) {
        uint8_t* p = pixelRow(y) + size_t(rect.x) * 4;
        for (int32_t i = 0; i < rect.width; ++i, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            v ^= mask;
            std::memcpy(p, &v, 4);
        }
    }
}

void CLinearBitmap::blendRect(const CLinearBitmap& source, double opacity, const CIntRect& rectIn) {
    // Blending a bitmap with itself leaves every byte as it is.
    if (&source == this || source.width != width || source.height != height || !source.pixels) return;
    const CIntRect rect = clipToBitmap(rectIn);
    if (rect.width <= 0) return;
    // The opacity as a weight out of 65536. Every byte, the fourth included, moves toward the
    // source, rounded to nearest: at 0.5, 200 over 100 gives (6553600 + 3276800 + 32768) >> 16 =
    // 150.
    const int32_t l = int32_t(nearestInt64(clampOpacity(opacity) * 65536.0));
    // Locals, so that the byte stores cannot be taken to change the bitmaps' fields.
    const size_t n = size_t(rect.width) * 4;
    uint8_t* const target = pixels + ptrdiff_t(rect.y) * stride + size_t(rect.x) * 4;
    const uint8_t* const from = source.pixels + ptrdiff_t(rect.y) * source.stride + size_t(rect.x) * 4;
    const ptrdiff_t targetStride = stride, fromStride = source.stride;
    for (int32_t row = 0; row < rect.height; ++row) {
        uint8_t* __restrict d = target + row * targetStride;
        const uint8_t* __restrict s = from + row * fromStride;
        for (size_t i = 0; i < n; ++i)
            d[i] = uint8_t((int32_t(d[i]) * 65536 + l * (int32_t(s[i]) - int32_t(d[i])) + 32768) >> 16);
    }
}

void CLinearBitmap::drawPolyline(const CDoublePoint* points, int32_t count, int32_t offsetX, int32_t offsetY,
                                 const CBrush& brush, const CIntRect& clipIn, const CColor& color,
                                 int32_t index, double opacity) {
    if (!points || count < 2) return;
    const uint8_t* table = color.table();
    if (!table) return;
    const CIntRect clip = clipToBitmap(clipIn);
    if (clip.width <= 0 || clip.height <= 0) return;
    // The brush: stamps, a block as long as its bits and size need, a positive finite width.
    const int64_t needed = CBrush::stampBlockBytes(brush.subpixelBits, brush.size);
    if (!brush.stamps() || brush.size < 1 || needed <= 0 || brush.stampBytes() < needed) return;
    if (!(brush.width > 0.0) || !std::isfinite(brush.width) || !std::isfinite(brush.centre)) return;

    // The coverage buffer is made on the first polyline and kept; prepare reallocates it only when
    // the bitmap's size calls for other power-of-two dimensions.
    if (!coverage) coverage = new CCoverageBuffer;
    if (!coverage->prepare(width, height)) return;
    coverage->rasterise(points, count, offsetX, offsetY, brush, clip);
    // The colour weight is out of 2^15; blend draws nothing at 0 and treats 32768 as full.
    const int32_t alpha =
        int32_t(nearestInt64(32768.0 * clampOpacity(opacity) * clampOpacity(color.opacity)));
    uint8_t bgr[3];
    rampEntry(table, clampIndex(index), bgr);
    coverage->blend(*this, clip, bgr, alpha);
}

CCoverageBuffer::~CCoverageBuffer() {
    std::free(buffer);
}

bool CCoverageBuffer::prepare(int32_t bitmapWidth, int32_t bitmapHeight) {
    // Each dimension is the next power of two above the bitmap's (640 by 480 gets 1024 by 512),
    // plus 24 bytes more per row and 16 rows more. Buffer coordinates are bitmap ones plus 8, so
    // the margins hold stamps reaching 8 pixels past the clip on either side.
    const int32_t bx = bitsFor(bitmapWidth);
    const int32_t by = bitsFor(bitmapHeight);
    // Equal sizes keep the block; rasterise resets its rows.
    if (buffer && bx == widthBits && by == heightBits) return true;
    std::free(buffer);
    buffer = nullptr;
    bufferSize = 0;
    widthBits = bx;
    heightBits = by;
    bufferWidth = int32_t(1) << bx;
    bufferHeight = int32_t(1) << by;
    pitch = bufferWidth + 24;
    const size_t bytes = size_t(pitch) * size_t(bufferHeight + 16);
    buffer = static_cast<uint8_t*>(std::malloc(bytes));
    // On failure drawPolyline draws nothing, and the next call tries again.
    if (!buffer) {
        widthBits = heightBits = 0;
        return false;
    }
    bufferSize = bytes;
    return true;
}

void CCoverageBuffer::rasterise(const CDoublePoint* points, int32_t count, int32_t offsetX, int32_t offsetY,
                                const CBrush& brush, const CIntRect& clip) {
    // Stamps are a quarter of the brush width apart, never closer than kMinStep.
    step = std::max(0.25 * brush.width, kMinStep);
    // Every row starts empty (start -1), even when the box check below returns early, so no
    // coverage from an earlier polyline reaches blend.
    for (int32_t row = 0; row < bufferHeight + 16; ++row)
        setRowStart(row, -1);
    // The brush holds one stampSize x stampSize stamp for each of the 2^subpixelBits x
    // 2^subpixelBits sub-pixel positions; positionShift picks a position's top subpixelBits of its
    // 22 fraction bits.
    stamps = brush.stamps();
    stampSize = brush.size;
    stampBytes = stampSize * stampSize;
    subpixelBits = brush.subpixelBits;
    subpixelMask = (int32_t(1) << subpixelBits) - 1;
    positionShift = 22 - subpixelBits;

    // The box bounds a stamp's top-left corner in buffer coordinates, from clip.x to clip.x +
    // clip.width + 16 - stampSize (less the epsilon), so the stamp stays within the clip widened
    // by 8 pixels on each side.
    clipMinX = clip.x + kClipEpsilon;
    clipMaxX = double(clip.x) + clip.width - stampSize + 16 - kClipEpsilon;
    clipMinY = clip.y + kClipEpsilon;
    clipMaxY = double(clip.y) + clip.height - stampSize + 16 - kClipEpsilon;
    // A stamp wider than the clip and its margins has no place to go.
    if (clipMaxX < clipMinX || clipMaxY < clipMinY) return;

    // A point maps to its stamp's corner: moved by the offset, 8 into the buffer's margin, and
    // back by the brush centre.
    const double shiftX = double(offsetX) + 8.0 - brush.centre;
    const double shiftY = double(offsetY) + 8.0 - brush.centre;
    // Cohen-Sutherland outcodes: 8 left of the box, 4 right, 2 above, 1 below.
    auto outcode = [this](double x, double y) {
        int code = 0;
        if (x < clipMinX)
            code |= 8;
        else if (x > clipMaxX)
            code |= 4;
        if (y < clipMinY)
            code |= 2;
        else if (y > clipMaxY)
            code |= 1;
        return code;
    };
    for (int32_t i = 0; i + 1 < count; ++i) {
        double x0 = points[i].x + shiftX, y0 = points[i].y + shiftY;
        double x1 = points[i + 1].x + shiftX, y1 = points[i + 1].y + shiftY;
        // A segment with a non-finite end is skipped; the rest of the polyline is still drawn.
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;
        int c0 = outcode(x0, y0), c1 = outcode(x1, y1);
        bool accepted = false;
        // Each pass puts one end on a box edge; rounding can make an end miss its edge by a hair, so the
        // passes are bounded and a segment still outside after them is dropped.
        for (int pass = 0; pass < 8; ++pass) {
            if ((c0 | c1) == 0) {
                accepted = true;
                break;
            }
            // Both ends beyond the same edge: no part of the segment is in the box.
            if (c0 & c1) break;
            // An outside end moves along the segment onto the edge its code names.
            const int code = c0 ? c0 : c1;
            double x, y;
            if (code & 8) {
                y = y0 + (y1 - y0) * (clipMinX - x0) / (x1 - x0);
                x = clipMinX;
            } else if (code & 4) {
                y = y0 + (y1 - y0) * (clipMaxX - x0) / (x1 - x0);
                x = clipMaxX;
            } else if (code & 2) {
                x = x0 + (x1 - x0) * (clipMinY - y0) / (y1 - y0);
                y = clipMinY;
            } else {
                x = x0 + (x1 - x0) * (clipMaxY - y0) / (y1 - y0);
                y = clipMaxY;
            }
            if (!std::isfinite(x) || !std::isfinite(y)) break;
            if (code == c0) {
                x0 = x;
                y0 = y;
                c0 = outcode(x0, y0);
            } else {
                x1 = x;
                y1 = y;
                c1 = outcode(x1, y1);
            }
        }
        if (accepted) stampSegment(x0, y0, x1, y1);
    }
}

void CCoverageBuffer::stampSegment(double x0, double y0, double x1, double y1) {
    const double length = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
    // k = floor(length / step) stamps are placed length / (k + 1) apart from the start, so the end
    // point is not stamped and a segment shorter than one step, or NaN, gets none. Example: length
    // 10 with step 1 gives 10 stamps, 10/11 pixel apart.
    const double steps = std::floor(length / step);
    if (!(steps >= 1.0)) return;
    // Inside the box a segment is shorter than 2^17 pixels, so the count fits easily.
    const int64_t k = int64_t(steps);
    const int64_t dx = nearestInt64((x1 - x0) / double(k + 1) * kFixedOne);
    const int64_t dy = nearestInt64((y1 - y0) / double(k + 1) * kFixedOne);
    int64_t X = int64_t(std::floor(x0 * kFixedOne));
    int64_t Y = int64_t(std::floor(y0 * kFixedOne));
    const int64_t maxColumn = int64_t(bufferWidth) + 16 - stampSize;
    const int64_t maxRow = int64_t(bufferHeight) + 16 - stampSize;
    for (int64_t j = 0; j < k; ++j, X += dx, Y += dy) {
        // The integer parts choose the buffer pixel; the top sub-pixel bits choose the stamp
        // variant.
        const int64_t column = X >> 22;
        const int64_t row = Y >> 22;
        // The box keeps stamps inside the margins; this only guards against rounding at its edges.
        if (column < 0 || column > maxColumn || row < 0 || row > maxRow) continue;
        const int64_t sx = (X >> positionShift) & subpixelMask;
        const int64_t sy = (Y >> positionShift) & subpixelMask;
        const uint8_t* stamp = stamps + size_t(sx + (sy << subpixelBits)) * size_t(stampBytes);
        for (int32_t r = 0; r < stampSize; ++r)
            mergeRow(int32_t(row) + r, int32_t(column), stamp + size_t(r) * stampSize);
    }
}

void CCoverageBuffer::mergeRow(int32_t row, int32_t column, const uint8_t* bytes) {
    // Each row keeps one span [start, end) of written bytes; bytes outside it are stale. Merging
    // keeps the larger coverage where the stamp overlaps the span, copies where it does not, and
    // zero-fills any gap, so the span stays one piece with every byte set.
    uint8_t* cover = rowBytes(row);
    const int32_t n = stampSize;
    const int32_t start = rowStart(row);
    const int32_t end = rowEnd(row);
    const int32_t stop = column + n;
    // An empty row takes the stamp row as its span.
    if (start < 0) {
        setRowStart(row, column);
        setRowEnd(row, stop);
        std::memcpy(cover + column, bytes, size_t(n));
        return;
    }
    // A stamp beginning left of the span extends it leftward.
    if (column < start) {
        const int32_t left = std::min(stop, start) - column;
        std::memcpy(cover + column, bytes, size_t(left));
        for (int32_t c = start; c < std::min(stop, end); ++c)
            cover[c] = std::max(cover[c], bytes[c - column]);
        if (stop < start) std::memset(cover + stop, 0, size_t(start - stop));
        // A row is never narrower than one stamp, so the stamp cannot reach past its end; kept safe anyway.
        if (stop > end) {
            std::memcpy(cover + end, bytes + (end - column), size_t(stop - end));
            setRowEnd(row, stop);
        }
        setRowStart(row, column);
        return;
    }
    // A stamp wholly inside the span only merges.
    if (stop <= end) {
        for (int32_t c = column; c < stop; ++c)
            cover[c] = std::max(cover[c], bytes[c - column]);
        return;
    }
    // A stamp overlapping the span's right end merges and copies the rest; one beyond it
    // zero-fills the gap first.
    if (column < end) {
        for (int32_t c = column; c < end; ++c)
            cover[c] = std::max(cover[c], bytes[c - column]);
        std::memcpy(cover + end, bytes + (end - column), size_t(stop - end));
    } else {
        std::memset(cover + end, 0, size_t(column - end));
        std::memcpy(cover + column, bytes, size_t(n));
    }
    setRowEnd(row, stop);
}

void CCoverageBuffer::blend(CLinearBitmap& bitmap, const CIntRect& clip, const uint8_t bgr[3], int32_t alpha15) {
    if (alpha15 <= 0) return;
    const uint8_t* s = bgr;
    // A weight of 32768 or more blends by coverage alone out of 2^8; a lower one multiplies it,
    // out of 2^23: weight 16384 with coverage 255 moves a pixel about 0.498 of the way.
    const bool full = alpha15 > 32767;
    for (int32_t y = clip.y; y < clip.y + clip.height; ++y) {
        // Buffer rows and columns are bitmap ones plus 8; only the row's span, cut to the clip, is
        // read, and rows never stamped are skipped.
        const int32_t start = rowStart(y + 8);
        if (start < 0) continue;
        const int32_t x0 = std::max(start - 8, clip.x);
        const int32_t x1 = std::min(rowEnd(y + 8) - 8, clip.x + clip.width);
        const uint8_t* cover = rowBytes(y + 8) + 8;
        uint8_t* p = bitmap.pixelRow(y);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t w = cover[x];
            if (w == 0) continue;
            if (full)
                mix3(p + size_t(x) * 4, s, w, 8);
            else
                mix3(p + size_t(x) * 4, s, alpha15 * w, 23);
        }
    }
}

} // namespace qor
