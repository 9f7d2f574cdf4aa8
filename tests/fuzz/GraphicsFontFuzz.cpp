// Feeds bytes to the font reader (in place and copied, at several UI scales), then looks glyphs up,
// walks every glyph block as the text drawing will, computes line metrics and writes the font back. A
// malformed record must come back as an error; nothing may crash or read outside the input.
//
// Byte 0 selects: bit 0 raw input (1) or mutations of a valid font (0); bits 1-2 the UI scale; bit 3 a
// copying reader.
#include <cstddef>
#include <cstdint>

#include "GraphicsFuzzSupport.h"
#include "Other/CFont.h"

using namespace qor;
using namespace gfxfuzz;

namespace {

const Bytes& seedRecord() {
    static const Bytes bytes = [] {
        CFont font;
        makeSeedSet(&font);
        // Glyph-like images at character codes with advances in the reserved real.
        for (int code : {32, 65, 255, 402}) {
            auto* glyph = new CImage;
            glyph->layers.append(new CImageLayer);
            for (double scale : {0.8, 1.0, 1.25}) {
                const int w = int(5 * scale);
                Bytes px(size_t(w) * 7 * 4, 0);
                for (size_t k = 3; k < px.size(); k += 8)
                    px[k] = uint8_t(k * 13);
                CImage::setLayerPixels(glyph->layers[0], scale, 0, px.data(), w, 7, 32, 0, -7, 1, 0, w + 1.0,
                                       1, true);
            }
            font.setImage(code, glyph);
        }
        font.ascent = 14;
        font.descent = 3;
        font.bodyInset = 3;
        CMemoryWriteBuffer out;
        delete font.write(out);
        return gfxtest::contentOf(out);
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const Bytes bytes = mode & 1 ? Bytes(data + 1, data + size) : mutate(seedRecord(), data, size, 1);
    const double scale = scaleOf(uint8_t(mode >> 1));
    const double previous = uiScaleFactor();
    setUIScaleFactor(scale);
    {
        CFont font;
        delete readWith(font, bytes, (mode & 8) == 0);
        volatile double advance = 0;
        for (int32_t code : {-1, 0, 31, 32, 65, 127, 255, 8710, font.imageCount() - 1, font.imageCount()}) {
            if (const CImageLayer* layer = font.glyphLayer(code)) exerciseLayer(layer);
            advance = advance + font.glyphAdvance(code);
        }
        const CFont* fonts[] = {&font, nullptr};
        volatile int32_t height = fontLineMetrics(fonts, 2, scale).lineHeight;
        (void)height;
        exerciseSet(font);
    }
    setUIScaleFactor(previous);
    return 0;
}
