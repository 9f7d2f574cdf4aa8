/*
 * Checks and decodes run-length pixel blocks. A block starts with a 16-bit little-endian row
 * count, followed by per-row offsets read through rowOffset. Each non-zero offset starts a
 * sequence of runs, and each run header gives a state and a length. isValidRunLengthBlock and
 * decodeRunLengthBlock share validHeader and walkRow, so they apply the same bounds checks.
 * representativeAlpha looks only at the start of the first row.
 */
#include "Other/RunLength.h"

#include <cstring>

namespace qor {

using namespace runlength;

namespace {

bool validBytesPerPixel(int32_t bytesPerPixel) {
    return bytesPerPixel == 1 || bytesPerPixel == 2 || bytesPerPixel == 4;
}

// The checks shared by validation and decoding: geometry, row count and row table.
bool validHeader(const uint8_t* block, int32_t size, int32_t width, int32_t height, int32_t bytesPerPixel) {
    // Height is capped at 65535 because the stored row count has two bytes, and it must equal the
    // given height.
    if (!block || size < 2 || width < 0 || height < 0 || height > 0xFFFF) return false;
    if (!validBytesPerPixel(bytesPerPixel)) return false;
    const int32_t rows = int32_t(block[0]) | int32_t(block[1]) << 8;
    if (rows != height) return false;
    // The row table must fit inside the block before any rowOffset read is made.
    return headerBytes(height) <= size;
}

// Walks the runs of one row starting at `offset`. For each run calls emit(state, length, pixelBytes).
// False when a header or pixel bytes lie outside the block, a header names state 3 or the runs pass the
// width; the runs must reach the width exactly.
template <class Emit>
bool walkRow(const uint8_t* block, int32_t size, int64_t offset, int32_t width, int32_t bytesPerPixel,
             Emit&& emit) {
    int64_t pos = offset;
    int64_t done = 0;
    while (done < width) {
        // pos and done are 64-bit, so adding a header or a run length cannot overflow before these
        // comparisons.
        if (pos >= size) return false;
        int32_t length = 0;
        int32_t state = 0;
        const int header = readRunHeader(block + pos, size - pos, length, state);
        if (header == 0) return false;
        pos += header;
        // A run that crosses the row end is rejected, so emit never receives more than width
        // pixels in a row.
        if (done + length > width) return false;
        const int64_t bytes = runPixelBytes(state, length, bytesPerPixel);
        // The run's pixel bytes must lie inside the block before emit is given a pointer to them.
        if (bytes > size - pos) return false;
        emit(state, length, block + pos);
        pos += bytes;
        done += length;
    }
    return true;
}

} // namespace

bool isValidRunLengthBlock(const uint8_t* block, int32_t size, int32_t width, int32_t height,
                           int32_t bytesPerPixel) {
    if (!validHeader(block, size, width, height, bytesPerPixel)) return false;
    const int64_t firstRunByte = headerBytes(height);
    for (int32_t row = 0; row < height; ++row) {
        const uint32_t offset = rowOffset(block, row);
        // A zero offset marks a row without runs; it is accepted without a walk.
        if (offset == 0) continue;
        // An offset that points into the row table or past the block cannot start a row.
        if (offset < firstRunByte || offset > uint32_t(size)) return false;
        // The empty callback turns the walk into a pure bounds check.
        if (!walkRow(block, size, offset, width, bytesPerPixel, [](int32_t, int32_t, const uint8_t*) {}))
            return false;
    }
    return true;
}

bool decodeRunLengthBlock(const uint8_t* block, int32_t size, int32_t width, int32_t height,
                          int32_t bytesPerPixel, uint8_t* out) {
    if (!validHeader(block, size, width, height, bytesPerPixel)) return false;
    const int64_t firstRunByte = headerBytes(height);
    // Example: width 100 with B = 4 gives 400 bytes per row, so out must hold height times 400
    // bytes.
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    const int32_t B = bytesPerPixel;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* target = out + row * rowBytes;
        const uint32_t offset = rowOffset(block, row);
        // A row without runs decodes as all zero bytes.
        if (offset == 0) {
            std::memset(target, 0, size_t(rowBytes));
            continue;
        }
        if (offset < firstRunByte || offset > uint32_t(size)) return false;
        const bool ok =
            walkRow(block, size, offset, width, B, [&](int32_t state, int32_t n, const uint8_t* p) {
                const size_t bytes = size_t(n) * size_t(B);
                // Transparent runs zero the pixels. Partial runs copy B bytes per pixel. Opaque
                // runs read B - 1 bytes per pixel (none when B is 1) and store 255 as each pixel's
                // last byte.
                if (state == kTransparent) {
                    std::memset(target, 0, bytes);
                } else if (state == kPartial) {
                    std::memcpy(target, p, bytes);
                } else if (B == 1) {
                    std::memset(target, 255, bytes);
                } else if (B == 2) {
                    for (int32_t i = 0; i < n; ++i) {
                        target[2 * i] = p[i];
                        target[2 * i + 1] = 255;
                    }
                } else {
                    for (int32_t i = 0; i < n; ++i) {
                        target[4 * i] = p[3 * i];
                        target[4 * i + 1] = p[3 * i + 1];
                        target[4 * i + 2] = p[3 * i + 2];
                        target[4 * i + 3] = 255;
                    }
                }
                // target advances by n times B after every run, so the runs fill the row from left
                // to right.
                target += bytes;
            });
        if (!ok) return false;
    }
    return true;
}

int32_t representativeAlpha(const uint8_t* block, int32_t size) {
    if (!block || size < 2) return 128;
    const int32_t rows = int32_t(block[0]) | int32_t(block[1]) << 8;
    // A block with no rows counts as opaque.
    if (rows == 0) return 255;
    if (size < 6) return 128;
    const int64_t start = rowOffset(block, 0);
    // Example: with row 0 at offset 10, the bytes at 10, 12, and so on up to 28 are tested. Each
    // byte's low two bits give the state, and the byte two past it is returned. The loop stops
    // once pos + 2 would reach the block end, so block[pos + 2] always lies inside the block.
    for (int64_t k = 0; k <= 18; k += 2) {
        const int64_t pos = start + k;
        if (pos + 2 >= size) break;
        const int32_t state = block[pos] & 3;
        if (state == kPartial || state == kOpaque) return block[pos + 2];
    }
    // When no partial or opaque state is found, 128 is returned, the same value used for a missing
    // or too-short block.
    return 128;
}

} // namespace qor
