// A pre-rendered anti-aliasing pen for polylines: one coverage stamp per sub-pixel offset.
//
// A brush record carries one variant per user-interface scale; reading keeps only the variant nearest
// the process-wide UI scale factor (ties keep the earlier variant) and skips the others unread. The
// stamps of the kept variant are referenced in place when the stream has direct memory, else copied.
//
// Stamp layout: 2^(2 * subpixelBits) stamps of size x size coverage bytes (0 none, 255 full), each row
// by row; the stamp of sub-pixel offset (fx, fy) is number fx + (fy << subpixelBits). A stamp drawn for
// the point p has its top-left corner at p - centre.
//
// Everything the drawing code trusts is checked while reading: subpixelBits lies in 0..kMaxSubpixelBits,
// every variant's size is not negative and its stamp block holds exactly 2^(2 * subpixelBits) * size^2
// bytes. A brush that breaks one of these is refused with an error.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"

namespace qor {

class CError;
class CInputStream;
class COutputStream;

// One variant of a brush as the writer keeps it.
struct CBrushVariant {
    CByteBuffer stamps;
    int32_t size = 0;
    double centre = 0.0;
};

class CBrush : public CCheckedObject {
public:
    // The most sub-pixel bits a brush may have: 256 x 256 stamps.
    static constexpr int32_t kMaxSubpixelBits = 8;
    // The fewest bytes a brush record and a variant (with its scale) take on a stream.
    static constexpr int32_t kMinRecordBytes = 8 + 4 + 4;
    static constexpr int32_t kMinVariantBytes = 8 + 4 + 8 + 4;

    CBrush() = default;
    CBrush(const CBrush&) = delete;
    CBrush& operator=(const CBrush&) = delete;
    ~CBrush() = default;

    // Resets the active variant and the common fields, then reads one brush record. The variants map is
    // not touched.
    CError* read(CInputStream& stream);
    // Writes the common fields and every entry of the variants map (ascending scale). A brush that was
    // only read writes a variant count of 0.
    CError* write(COutputStream& stream) const;

    // The byte count of a stamp block for the given bits and size; -1 when the bits or the size are out
    // of range or the count does not fit 32 bits.
    static int64_t stampBlockBytes(int32_t subpixelBits, int32_t size);

    // The active stamps (null when the brush has none) and their byte count.
    const uint8_t* stamps() const { return externalStamps ? externalStamps : stampBuffer.data(); }
    int32_t stampBytes() const { return externalStamps ? externalStampBytes : stampBuffer.size(); }
    // The stamp for the sub-pixel offset (fx, fy), each 0 .. 2^subpixelBits - 1; null without stamps or
    // for an offset out of range.
    const uint8_t* stampAt(int32_t fx, int32_t fy) const;

    CByteBuffer stampBuffer;                 // owned copy of the active stamps
    const uint8_t* externalStamps = nullptr; // the active stamps inside a stream's memory; not owned
    int32_t size = 0;                        // side of every active stamp, in pixels
    double centre = 0.0;                     // from a stamp's top-left corner to its point, both axes
    double width = 0.0;                      // nominal line width in pixels
    int32_t subpixelBits = 0;                // 2^subpixelBits sub-pixel positions per axis
    CMap<double, CBrushVariant> variants;    // filled only by whoever builds brushes for writing
    int32_t externalStampBytes = 0;          // byte count of externalStamps
};

} // namespace qor
