// Shared parts of the graphics-format fuzz targets: seeded records, the mutation scheme, and the checks
// that stand in for the drawing code (every block a read layer keeps must decode inside its bounds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../Other/GraphicsTestSupport.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/RunLength.h"
#include "Other/UIScale.h"

namespace gfxfuzz {

using gfxtest::Bytes;

// An image set built with the encoder: images 1, 2 and 40 with one or two layers of 1, 2 and 4 bytes
// per pixel and variants for 0.8, 1.0 and 1.25, plus three ranges.
inline qor::CImageSet* makeSeedSet(qor::CImageSet* set) {
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return uint8_t(state >> 16);
    };
    const int indexes[] = {1, 2, 40};
    for (int i = 0; i < 3; ++i) {
        auto* image = new qor::CImage;
        for (int l = 0; l <= i % 2; ++l) {
            auto* layer = new qor::CImageLayer;
            image->layers.append(layer);
            for (double scale : {0.8, 1.0, 1.25}) {
                const int w = int(6 * scale) + i;
                const int h = int(4 * scale);
                Bytes px(size_t(w) * h * 4);
                for (size_t k = 0; k < px.size(); ++k)
                    px[k] = next();
                for (size_t k = 3; k < px.size(); k += 4)
                    px[k] = (k / 4) % 3 == 0 ? 0 : ((k / 4) % 3 == 1 ? 255 : px[k]);
                const int B = i == 0 ? 1 : (i == 1 ? 2 : 4);
                qor::CImage::setLayerPixels(layer, scale, l, px.data(), w, h, 32, -1, -2, 1, 1, 3.0, B, true);
            }
        }
        set->setImage(indexes[i], image);
    }
    set->ranges[qor::CString("")] = qor::CImageRange{1, 2};
    set->ranges[qor::CString("Active")] = qor::CImageRange{40, 40};
    set->ranges[qor::CString("Neg")] = qor::CImageRange{-1, 5};
    return set;
}

// The input's bytes from `from` on as (position low, position high, value) triples XORed into the
// seed; the byte at `cutAt`, when present, cuts the result short.
inline Bytes mutate(const Bytes& seed, const uint8_t* data, size_t size, size_t from) {
    Bytes out = seed;
    for (size_t i = from; i + 2 < size; i += 3) {
        const size_t position = (size_t(data[i]) | size_t(data[i + 1]) << 8) % out.size();
        out[position] ^= data[i + 2];
    }
    return out;
}

inline double scaleOf(uint8_t selector) {
    static const double scales[] = {0.8, 1.0, 1.25, 0.9};
    return scales[selector % 4];
}

// What the drawing code will do with a layer that was read: walk its block. Blocks a reader kept must
// be valid and must decode; a large layer is only validated.
inline void exerciseLayer(const qor::CImageLayer* layer) {
    const uint8_t* data = layer->pixelData();
    const int32_t size = layer->pixelDataSize();
    (void)qor::representativeAlpha(data, size);
    if (!data || size == 0) return;
    const qor::CImageLayerMetrics& m = layer->current;
    if (!qor::isValidRunLengthBlock(data, size, m.pixelWidth, m.pixelHeight, layer->bytesPerPixel))
        std::abort();
    const int64_t bytes = int64_t(m.pixelWidth) * m.pixelHeight * layer->bytesPerPixel;
    if (bytes > (int64_t(1) << 18)) return;
    std::vector<uint8_t> out(size_t(bytes) + 1);
    if (!qor::decodeRunLengthBlock(data, size, m.pixelWidth, m.pixelHeight, layer->bytesPerPixel, out.data()))
        std::abort();
}

inline void exerciseSet(qor::CImageSet& set) {
    for (int32_t i = 0; i < set.imageCount(); ++i) {
        const qor::CImage* image = set.image(i);
        if (!image) continue;
        for (int l = 0; l < image->layerCount(); ++l)
            exerciseLayer(image->layer(l));
    }
    qor::CMemoryWriteBuffer out;
    delete set.write(out);
}

// Reads with the reader the mode selects: in place (memory reader) or copied.
template <class T>
qor::CError* readWith(T& dataSet, const Bytes& bytes, bool direct) {
    if (direct) {
        qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        return dataSet.read(reader);
    }
    gfxtest::CopyingReader reader(bytes.data(), int32_t(bytes.size()));
    return dataSet.read(reader);
}

} // namespace gfxfuzz
