// Bitmap fonts: an image set whose image at index c is the glyph of character code c, plus three
// vertical metrics at UI scale 1.0.
//
// Record: version (1), the complete image-set record, ascent, descent, body inset (int32 each). A
// record of another version reads with success and leaves the font as it was.
//
// A glyph image has one layer; its current variant's reserved real is the glyph's advance in pixels and
// its offsets place the glyph cell relative to the pen position on the baseline.
#pragma once

#include <cstdint>

#include "Other/CImageSet.h"

namespace qor {

class CImageLayer;

class CFont : public CImageSet {
public:
    // 'font' as a little-endian tag.
    static constexpr uint32_t kType = 0x746E6F66;

    CFont() = default;
    ~CFont() override;

    uint32_t getType() const override { return kType; }
    // Reads the version, then the glyphs with the image-set reader, then the metrics. A failure inside
    // the glyphs leaves the metrics unchanged.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The glyph of a character code: null below 32, at or beyond imageCount(), or for an empty slot.
    CImage* glyph(int32_t code) const { return code < 32 ? nullptr : image(code); }
    // The first layer of the glyph, or null.
    CImageLayer* glyphLayer(int32_t code) const;
    // The advance of the glyph in pixels (0 when there is no glyph).
    double glyphAdvance(int32_t code) const;

    // A metric scaled for the UI scale: round(value x scale), halves away from zero, limited to the
    // int32 range (a NaN scale gives 0).
    static int32_t scaleMetric(int32_t value, double scale);

    // Fields, behind the image set's.
    int32_t ascent = 0;    // pixels above the baseline
    int32_t descent = 0;   // pixels below the baseline
    int32_t bodyInset = 0; // pixels from the ascent line down to the top of the text body
};

// The vertical metrics of a line that uses several fonts (styles), scaled by the UI scale.
struct CFontLineMetrics {
    int32_t ascent = 0;     // the largest scaled ascent
    int32_t descent = 0;    // the largest scaled descent
    int32_t lineHeight = 0; // ascent + descent, before the text view's own spacing
    int32_t bodyHeight = 0; // ascent - the scaled body inset of the font that gives the ascent
};

// The line metrics of the given fonts at the scale; null entries (styles not loaded) are skipped. The
// body inset is taken from the first font with the largest scaled ascent. Sums saturate at the int32
// limits.
CFontLineMetrics fontLineMetrics(const CFont* const* fonts, int count, double scale);

} // namespace qor
