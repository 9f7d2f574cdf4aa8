// Draws image layers whose pixel blocks pass the run-length check at places and clips the input picks,
// onto small bitmaps. Nothing may read or write outside the block or the bitmap: every pixel outside
// the clip (cut to the bitmap) and outside the layer's placed rectangle must keep its bytes, and the
// fourth byte of every pixel must stay. Opaque pixels of a 4-byte layer drawn at full opacity must show
// their stored colour.
//
// Bytes 0-11 choose: 0 bytes per pixel and the block's origin (bit 2: the input's tail taken as the
// block itself, with bit 3 drawn even when it fails the check; otherwise a block encoded from the
// tail's pixels, then XOR-mutated by the rest), 1-2
// the layer size, 3-4 the bitmap size, 5-6 the place, 7-10 the clip, 11 the opacities and the
// force-opaque flag. The layer's offsets come from bytes 0 and 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/RunLength.h"
#include "UI/CLinearBitmap.h"

using namespace qor;

namespace {

const CColor& rampColor(double opacity) {
    static CColor* color = [] {
        auto* c = new CColor;
        uint8_t* t = c->makeOwnTable();
        for (int i = 0; i < 768; ++i)
            t[i] = uint8_t(i * 7 + 3);
        return c;
    }();
    color->opacity = opacity;
    return *color;
}

// `encoded`: the block comes straight from the encoder, so a decoded alpha of 255 is an opaque run (a
// mutated block may hold translucent pixels of alpha 255, which blend instead).
// `anyBlock`: draw a block that fails the check too (the drawing walks runs it was promised are valid;
// it must still keep inside the block and the bitmap).
void drawAndCheck(const std::vector<uint8_t>& block, int32_t w, int32_t h, int32_t D, const uint8_t* c,
                  bool encoded, bool anyBlock = false) {
    if (block.empty()) return;
    const bool valid = isValidRunLengthBlock(block.data(), int32_t(block.size()), w, h, D);
    if (!valid && !anyBlock) return;
    CImageLayer layer;
    std::memcpy(layer.ownPixels.setSize(int32_t(block.size())), block.data(), block.size());
    layer.bytesPerPixel = D;
    layer.current.pixelWidth = w;
    layer.current.pixelHeight = h;
    layer.current.xOffset = int8_t(c[0]) / 8;
    layer.current.yOffset = int8_t(c[1]) / 8;

    const int32_t bw = c[3] % 64 + 1, bh = c[4] % 48 + 1;
    CLinearBitmap bitmap;
    delete bitmap.resize(bw, bh);
    for (int32_t i = 0; i < bw * bh * 4; ++i)
        bitmap.pixels[i] = uint8_t(i * 31 + 17);
    std::vector<uint8_t> before(bitmap.pixels, bitmap.pixels + bw * bh * 4);

    const int32_t x = int8_t(c[5]), y = int8_t(c[6]);
    const CIntRect clip{int8_t(c[7]), int8_t(c[8]), c[9] % 4 == 0 ? INT32_MAX : c[9] - 40, c[10] - 40};
    static const double opacities[] = {1.0, 0.5, 0.997, 0.0, 0.25, 1.5, -1.0, 0.9};
    const double opacity = opacities[c[11] & 7];
    const double colorOpacity = opacities[(c[11] >> 3) & 7];
    const bool force = (c[11] & 0x40) != 0;
    bitmap.drawImage(layer, x, y, clip, rampColor(colorOpacity), opacity, force);

    const int64_t px = int64_t(x) + layer.current.xOffset, py = int64_t(y) + layer.current.yOffset;
    const int64_t cx1 = int64_t(clip.x) + clip.width, cy1 = int64_t(clip.y) + clip.height;
    auto clamp01 = [](double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; };
    const bool full = force || std::floor(32768.0 * clamp01(opacity) * clamp01(colorOpacity)) >= 32640;
    std::vector<uint8_t> decoded(size_t(w) * h * D);
    if (valid && !decodeRunLengthBlock(block.data(), int32_t(block.size()), w, h, D, decoded.data())) std::abort();
    for (int32_t yy = 0; yy < bh; ++yy) {
        for (int32_t xx = 0; xx < bw; ++xx) {
            const uint8_t* now = bitmap.pixels + (yy * bw + xx) * 4;
            const uint8_t* was = before.data() + (yy * bw + xx) * 4;
            if (now[3] != was[3]) std::abort();
            const bool inClip = xx >= clip.x && xx < cx1 && yy >= clip.y && yy < cy1;
            const bool inLayer = xx >= px && xx < px + w && yy >= py && yy < py + h;
            if (!(inClip && inLayer)) {
                if (std::memcmp(now, was, 4) != 0) std::abort();
                continue;
            }
            if (D == 4 && full && encoded && valid) {
                const uint8_t* s = decoded.data() + ((yy - py) * w + (xx - px)) * 4;
                if (s[3] == 255 && (now[0] != s[0] || now[1] != s[1] || now[2] != s[2])) std::abort();
                if (s[3] == 0 && std::memcmp(now, was, 4) != 0) std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const int32_t D = data[0] % 3 == 0 ? 1 : (data[0] % 3 == 1 ? 2 : 4);
    const int32_t w = data[1] % 80 + 1, h = data[2] % 40 + 1;
    const uint8_t* tail = data + 12;
    const size_t tailSize = size - 12;
    if (data[0] & 4) {
        drawAndCheck(std::vector<uint8_t>(tail, tail + tailSize), w, h, D, data, false, (data[0] & 8) != 0);
        return 0;
    }
    // Pixels from the tail (repeated), alphas spread over transparent, partial and opaque.
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = tailSize ? tail[i % tailSize] : uint8_t(i);
    CImageLayer encoded;
    CImage::setLayerPixels(&encoded, 1.0, 0, pixels.data(), w, h, 32, 0, 0, 0, 0, 0.0, D, false);
    std::vector<uint8_t> block(encoded.ownPixels.data(), encoded.ownPixels.data() + encoded.ownPixels.size());
    if (block.empty()) return 0;
    drawAndCheck(block, w, h, D, data, true);
    // XOR mutations from the second half of the tail: (position low, position high, value).
    for (size_t i = tailSize / 2; i + 2 < tailSize; i += 3) {
        const size_t at = (size_t(tail[i]) | size_t(tail[i + 1]) << 8) % block.size();
        block[at] ^= tail[i + 2];
    }
    drawAndCheck(block, w, h, D, data, false);
    return 0;
}
