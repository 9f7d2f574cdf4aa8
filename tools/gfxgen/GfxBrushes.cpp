// The brush set: every stamp is the coverage of a disc of diameter width x scale, sampled on a 16 x 16
// grid per pixel.
#include <cmath>

#include "GfxGen.h"
#include "Other/CBrush.h"
#include "Other/CBrushSet.h"

namespace gfxgen {

namespace {

// Fills the stamps of one variant: stamp fx + (fy << bits) has the disc's middle at
// (centre + fx / 2^bits, centre + fy / 2^bits).
void drawStamps(qor::CBrushVariant& variant, double diameter, int bits) {
    // Each axis has 1 << bits sub-pixel offsets, so bits 0 to 6 give 1 to 64 positions per axis
    // and steps * steps stamps in all.
    const int steps = 1 << bits;
    const int size = variant.size;
    // The buffer holds the stamps back to back, fy outer, then fx, then rows, each stamp size *
    // size bytes; out walks it in exactly the loop order below. Example: bits 2, size 8 give 16
    // stamps of 64 bytes, 1024 bytes.
    uint8_t* out = variant.stamps.setSize(int32_t(steps * steps * size * size));
    const double radius = diameter / 2.0;
    const int samples = 16;
    for (int fy = 0; fy < steps; ++fy) {
        for (int fx = 0; fx < steps; ++fx) {
            const double cx = variant.centre + double(fx) / steps;
            const double cy = variant.centre + double(fy) / steps;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    int inside = 0;
                    for (int sy = 0; sy < samples; ++sy) {
                        // Each sample sits at the middle of its 1/16 sub-cell, so a pixel's 256
                        // samples cover it evenly.
                        const double dy = y + (sy + 0.5) / samples - cy;
                        for (int sx = 0; sx < samples; ++sx) {
                            const double dx = x + (sx + 0.5) / samples - cx;
                            // The test is strict, so a sample lying exactly on the rim does not
                            // count as inside.
                            if (dx * dx + dy * dy < radius * radius) ++inside;
                        }
                    }
                    *out++ = uint8_t((inside * 255 + samples * samples / 2) / (samples * samples));
                }
            }
        }
    }
}

} // namespace

bool generateBrushes(const std::string& sourceDir, const std::string& outputDir, std::string& message) {
    const std::string table = sourceDir + "/Brushes/brushes.txt";
    std::vector<TableLine> lines;
    if (!readTable(table, lines, message)) return false;
    qor::CBrushSet set;
    for (const TableLine& line : lines) {
        const auto& w = line.words;
        double width = 0.0;
        int bits = 0;
        // Keeping bits at most 6 and size at most 64 bounds the stamp buffer at 64^4 bytes, which
        // fits the int32_t size.
        if (w[0] != "brush" || w.size() < 4 || !parseDouble(w[1], width) || !parseInt(w[2], bits) ||
            width < 0.0 || bits < 0 || bits > 6) {
            message = where(table, line.number, "expected: brush <width> <bits> <scale>:<size>:<centre>...");
            return false;
        }
        auto* brush = new qor::CBrush();
        set.brushes.append(brush);
        brush->width = width;
        brush->subpixelBits = bits;
        for (size_t i = 3; i < w.size(); ++i) {
            const size_t a = w[i].find(':');
            // b stays npos when the first colon is missing, so the single npos test below rejects
            // both missing colons.
            const size_t b = a == std::string::npos ? a : w[i].find(':', a + 1);
            double scale = 0.0, centre = 0.0;
            int size = 0;
            if (b == std::string::npos || !parseDouble(w[i].substr(0, a), scale) ||
                !parseInt(w[i].substr(a + 1, b - a - 1), size) || !parseDouble(w[i].substr(b + 1), centre) ||
                scale <= 0.0 || size < 1 || size > 64 || centre < 0.0) {
                message = where(table, line.number, "bad variant '" + w[i] + "'");
                return false;
            }
            // Variants are keyed by scale: a repeated scale on one line reuses the same variant
            // and sets it again, so the later word wins.
            qor::CBrushVariant& variant = brush->variants.findOrInsert(scale)->value;
            variant.size = size;
            variant.centre = centre;
            // The disc's diameter in pixels is width times scale; width 3 at scale 2 gives a disc
            // 6 pixels across.
            drawStamps(variant, width * scale, bits);
        }
    }
    // Nothing is written unless every line parsed.
    return writeDataSet(set, outputDir + "/Brushes/brushes.bs", message);
}

} // namespace gfxgen
