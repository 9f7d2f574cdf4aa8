// Feeds bytes to the image-set reader (in place and copied, at several UI scales), then does with every
// layer it kept what the drawing code will do: validate and decode its pixel block. A malformed record
// must come back as an error; nothing may crash or read outside the input.
//
// Byte 0 selects: bit 0 raw input (1) or mutations of a valid encoded set (0); bits 1-2 the UI scale;
// bit 3 a copying reader; bit 4 also runs the encoder over the input as pixels and checks that what it
// writes validates and decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "GraphicsFuzzSupport.h"

using namespace qor;
using namespace gfxfuzz;

namespace {

const Bytes& seedRecord() {
    static const Bytes bytes = [] {
        CImageSet set;
        makeSeedSet(&set);
        CMemoryWriteBuffer out;
        delete set.write(out);
        return gfxtest::contentOf(out);
    }();
    return bytes;
}

// Encodes the input as pixels and checks the block against the source.
void fuzzEncoder(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const int bits = data[1] & 1 ? 32 : 24;
    const int B = (data[1] >> 1) % 3 == 0 ? 1 : ((data[1] >> 1) % 3 == 1 ? 2 : 4);
    const int width = data[2] % 64 + 1;
    const size_t pixelBytes = size_t(bits / 8);
    const int height = int((size - 3) / (pixelBytes * size_t(width)));
    if (height == 0) return;
    const uint8_t* px = data + 3;
    CImageLayer layer;
    CImage::setLayerPixels(&layer, 1.0, 0, px, width, height, bits, 0, 0, 0, 0, 0.0, B, false);
    const uint8_t* block = layer.ownPixels.data();
    const int32_t blockSize = layer.ownPixels.size();
    if (!isValidRunLengthBlock(block, blockSize, width, height, B)) std::abort();
    std::vector<uint8_t> out(size_t(width) * height * B);
    if (!decodeRunLengthBlock(block, blockSize, width, height, B, out.data())) std::abort();
    for (int64_t i = 0; i < int64_t(width) * height; ++i) {
        const uint8_t* s = px + i * int64_t(pixelBytes);
        const int alpha = bits == 32 ? s[3] : 255;
        const int state = alpha <= 3 ? 0 : (alpha >= 249 ? 2 : 1);
        const uint8_t* d = out.data() + i * B;
        const uint8_t a = state == 0 ? 0 : (state == 2 ? 255 : uint8_t(alpha));
        if (d[B - 1] != a) std::abort();
        if (state != 0 && B > 1 && d[0] != s[0]) std::abort();
        if (state != 0 && B == 4 && (d[1] != s[1] || d[2] != s[2])) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const Bytes bytes = mode & 1 ? Bytes(data + 1, data + size) : mutate(seedRecord(), data, size, 1);
    const double previous = uiScaleFactor();
    setUIScaleFactor(scaleOf(uint8_t(mode >> 1)));
    {
        CImageSet set;
        delete readWith(set, bytes, (mode & 8) == 0);
        exerciseSet(set);
    }
    setUIScaleFactor(previous);
    if (mode & 16) fuzzEncoder(data, size);
    return 0;
}
