/*
 * Reads and writes font records on top of the image-set record, and derives the line metrics of
 * text that mixes fonts. Glyph lookups go through the image set. Metric scaling rounds first and
 * then clamps, so values taken from a file cannot overflow int32.
 */
#include "Other/CFont.h"

#include <cstdint>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Other/CImage.h"

namespace qor {

CFont::~CFont() = default;

CError* CFont::read(CInputStream& stream) {
    int32_t version = 0;
    if (CError* error = stream.readInt(version)) return passError(error);
    // Only the version int is consumed here, so a record of another version leaves the rest of it
    // unread.
    if (version != 1) return nullptr;
    if (CError* error = CImageSet::read(stream)) return passError(error);
    int32_t a = 0;
    int32_t d = 0;
    int32_t inset = 0;
    // The metrics go to locals first, so a failing read leaves all three fields as they were.
    if (CError* error = stream.readInt(a)) return passError(error);
    if (CError* error = stream.readInt(d)) return passError(error);
    if (CError* error = stream.readInt(inset)) return passError(error);
    ascent = a;
    descent = d;
    bodyInset = inset;
    return nullptr;
}

CError* CFont::write(COutputStream& stream) {
    if (CError* error = stream.writeInt(int32_t(1))) return passError(error);
    if (CError* error = CImageSet::write(stream)) return passError(error);
    if (CError* error = stream.writeInt(ascent)) return passError(error);
    if (CError* error = stream.writeInt(descent)) return passError(error);
    if (CError* error = stream.writeInt(bodyInset)) return passError(error);
    return nullptr;
}

CImageLayer* CFont::glyphLayer(int32_t code) const {
    const CImage* image = glyph(code);
    return image ? image->layer(0) : nullptr;
}

double CFont::glyphAdvance(int32_t code) const {
    const CImageLayer* layer = glyphLayer(code);
    return layer ? layer->advance() : 0.0;
}

namespace {

// Metrics come from files: scaled values and their sums saturate instead of overflowing.
int32_t saturate(double value) {
    // NaN is the only value that is not equal to itself, and it gives 0.
    if (!(value == value)) return 0;
    if (value >= double(INT32_MAX)) return INT32_MAX;
    if (value <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(value);
}

} // namespace

int32_t CFont::scaleMetric(int32_t value, double scale) {
    // For 7 at scale 1.5, 10.5 rounds to 11; for -7 it rounds to -11.
    return saturate(roundHalfAway(double(value) * scale));
}

CFontLineMetrics fontLineMetrics(const CFont* const* fonts, int count, double scale) {
    CFontLineMetrics m;
    bool any = false;
    int32_t inset = 0;
    for (int i = 0; i < count; ++i) {
        const CFont* font = fonts[i];
        if (!font) continue;
        const int32_t a = CFont::scaleMetric(font->ascent, scale);
        const int32_t d = CFont::scaleMetric(font->descent, scale);
        // The first font sets both values whatever their size. Later fonts replace the ascent only
        // when it is strictly larger, so with scaled ascents 10, 12, 12 the inset comes from the
        // second font.
        if (!any || a > m.ascent) {
            m.ascent = a;
            inset = CFont::scaleMetric(font->bodyInset, scale);
        }
        if (!any || d > m.descent) m.descent = d;
        any = true;
    }
    // The sum is taken in double, so INT32_MAX + 5 saturates to INT32_MAX instead of wrapping.
    // With no fonts, every field is 0.
    m.lineHeight = saturate(double(m.ascent) + double(m.descent));
    m.bodyHeight = saturate(double(m.ascent) - double(inset));
    return m;
}

} // namespace qor
