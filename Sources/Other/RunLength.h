// Run-length pixel blocks of image layers.
//
// A block is a uint16 row count (the layer's pixel height), one uint32 offset per row (from the start of
// the block; 0 marks a row that is transparent from end to end and has no runs), then the runs of every
// row with a non-zero offset, left to right, their lengths adding up to the pixel width.
//
// A run is a header and its pixel bytes. The header is one byte N*8 + state for N below 32, else the
// little-endian 16-bit value N*8 + 4 + state (bit 2 of the first byte marks the two-byte form); N is at
// most 8191. State 0 (transparent) has no pixel bytes, state 1 (partial) N*B bytes, state 2 (opaque)
// N*(B-1) bytes, the alpha left out; state 3 does not occur. A pixel of a B-byte layer is: B = 1 the
// alpha; B = 2 a value byte, then the alpha; B = 4 three colour bytes, then the alpha.
//
// Blocks from files are checked once when they are read (isValidRunLengthBlock); the drawing code then
// walks them without further checks. The walkers here never read outside the block they are given.
#pragma once

#include <cstdint>

namespace qor {

namespace runlength {

constexpr int32_t kTransparent = 0;
constexpr int32_t kPartial = 1;
constexpr int32_t kOpaque = 2;
// The longest run one header can describe.
constexpr int32_t kMaxRun = 8191;
// The alpha thresholds of 32-bit sources: up to kMaxTransparentAlpha a pixel is transparent, from
// kMinOpaqueAlpha on it is opaque, partial in between.
constexpr int32_t kMaxTransparentAlpha = 3;
constexpr int32_t kMinOpaqueAlpha = 249;

// The bytes of the row count and the row-offset table of a block of `height` rows.
inline int64_t headerBytes(int32_t height) {
    return 2 + 4 * int64_t(height);
}

// Offset of row `row`'s runs (0: transparent row); the block must hold the row table.
inline uint32_t rowOffset(const uint8_t* block, int32_t row) {
    const uint8_t* p = block + 2 + 4 * int64_t(row);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads one run header at `p`, which has `left` bytes behind it (at least 1). Returns the header's byte
// count (1 or 2), or 0 when the header does not fit or names state 3.
inline int readRunHeader(const uint8_t* p, int64_t left, int32_t& length, int32_t& state) {
    const uint8_t first = p[0];
    if (first & 4) {
        if (left < 2) return 0;
        const uint32_t value = uint32_t(first) | uint32_t(p[1]) << 8;
        length = int32_t(value >> 3);
        state = int32_t(value & 3);
        return state == 3 ? 0 : 2;
    }
    length = first >> 3;
    state = first & 3;
    return state == 3 ? 0 : 1;
}

// Pixel bytes of a run of `length` pixels in `state` for a layer of B bytes per pixel.
inline int64_t runPixelBytes(int32_t state, int32_t length, int32_t bytesPerPixel) {
    if (state == kPartial) return int64_t(length) * bytesPerPixel;
    if (state == kOpaque) return int64_t(length) * (bytesPerPixel - 1);
    return 0;
}

} // namespace runlength

// Whether the block can be drawn as a layer of width x height pixels of B bytes each (B 1, 2 or 4):
// the row count equals the height, the row table and every non-zero row offset lie inside the block
// behind the row table, every row's runs lie inside the block with their pixel bytes and add up to the
// width exactly, and no header names state 3. Bytes no row leads to are not looked at.
bool isValidRunLengthBlock(const uint8_t* block, int32_t size, int32_t width, int32_t height,
                           int32_t bytesPerPixel);

// Expands a block into `out`, width x height pixels of B bytes each, rows packed: a transparent pixel
// becomes B zero bytes, an opaque pixel its stored bytes with alpha 255 (a 1-byte pixel only the alpha),
// a partial pixel its stored bytes. Checks as it goes and returns false (`out` partly written) for a
// block that isValidRunLengthBlock refuses; never reads outside the block.
bool decodeRunLengthBlock(const uint8_t* block, int32_t size, int32_t width, int32_t height,
                          int32_t bytesPerPixel, uint8_t* out);

// The representative alpha of a layer's pixel block (the alpha that the user interface reports for an
// image): 255 for a block with no rows; otherwise, beginning at the first row's offset, the first of the
// bytes at +0, +2, ... +18 whose low two bits are 1 or 2 gives the byte two places after it; 128 when
// none does. Only bytes inside the block are looked at: a candidate whose answer byte would lie past
// the end stops the probe (128). An empty or header-less block gives 128.
int32_t representativeAlpha(const uint8_t* block, int32_t size);

} // namespace qor
