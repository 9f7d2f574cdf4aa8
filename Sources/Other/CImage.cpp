/*
 * Reads, writes and builds image layers and images. A layer record lists its variants' scales
 * first. Reading keeps the variant nearest the UI scale, skips the other blocks, points into the
 * stream's memory or copies the kept block, and refuses any block the run-length walker could not
 * handle. setLayerPixels goes the other way: it encodes raw pixels row by row into transparent,
 * opaque and partial runs, behind a header of the height and one offset per row. Images are lists
 * of owned layers, read and written in order.
 */
#include "Other/CImage.h"

#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CSmallBlockAllocator.h"
#include "Core/CString.h"
#include "Other/RunLength.h"
#include "Other/UIScale.h"

namespace qor {

namespace {

// Least stream bytes of the records whose counts are read: a layer record without variants (colour
// slot, bytes per pixel, variant count) and one variant (its scale and a variant record with an empty
// block).
constexpr int32_t kMinLayerBytes = 12;
// 8 bytes for the scale, 32 for the metrics in readMetrics' order and 4 for the block's byte
// count: 44 bytes.
constexpr int32_t kMinVariantBytes = 8 + 4 + 4 + 8 + 4 + 4 + 4 + 4 + 4;

CError* readMetrics(CInputStream& stream, CImageLayerMetrics& m) {
    CError* error = nullptr;
    // The fields follow one fixed order, the same as in writeMetrics, and reading stops at the
    // first error.
    if ((error = stream.readInt(m.nominalWidth)) || (error = stream.readInt(m.nominalHeight)) ||
        (error = stream.readDouble(m.reserved)) || (error = stream.readInt(m.xOffset)) ||
        (error = stream.readInt(m.yOffset)) || (error = stream.readInt(m.pixelWidth)) ||
        (error = stream.readInt(m.pixelHeight)))
        return error;
    return nullptr;
}

CError* writeMetrics(COutputStream& stream, const CImageLayerMetrics& m) {
    CError* error = nullptr;
    if ((error = stream.writeInt(m.nominalWidth)) || (error = stream.writeInt(m.nominalHeight)) ||
        (error = stream.writeDouble(m.reserved)) || (error = stream.writeInt(m.xOffset)) ||
        (error = stream.writeInt(m.yOffset)) || (error = stream.writeInt(m.pixelWidth)) ||
        (error = stream.writeInt(m.pixelHeight)))
        return error;
    return nullptr;
}

// The growing output block of the encoder.
class BlockWriter {
public:
    static constexpr int64_t kStep = 8192;

    BlockWriter() : m_data(static_cast<uint8_t*>(CSmallBlockAllocator::allocate(kStep))), m_capacity(kStep) {}
    ~BlockWriter() {
        if (m_data) CSmallBlockAllocator::release(m_data);
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Room for `bytes` more bytes behind the current end; returns where they go.
    uint8_t* reserve(int64_t bytes) {
        const int64_t needed = m_used + bytes;
        if (needed > m_capacity) {
            // Growth overshoots by one step, so many small runs cause few reallocations. A pointer
            // returned by an earlier reserve may be moved by this.
            m_capacity = needed + kStep;
            m_data = static_cast<uint8_t*>(CSmallBlockAllocator::reallocate(m_data, uint64_t(m_capacity)));
        }
        uint8_t* where = m_data + m_used;
        m_used = needed;
        return where;
    }
    int64_t used() const { return m_used; }
    void truncate(int64_t used) { m_used = used; }
    uint8_t* data() { return m_data; }

    // Hands the bytes to the buffer, trimmed to what was written.
    void moveInto(CByteBuffer& buffer) {
        // This fits int32 because setLayerPixels refuses any worst case above INT32_MAX.
        const int32_t size = int32_t(m_used);
        // A small block is copied into the buffer's inline storage and the heap block freed; a
        // larger one is shrunk to its size and handed over.
        if (size <= CByteBuffer::kInlineBytes) {
            buffer.assign(m_data, size);
            CSmallBlockAllocator::release(m_data);
        } else {
            buffer.adopt(static_cast<uint8_t*>(CSmallBlockAllocator::reallocate(m_data, uint64_t(size))),
                         size);
        }
        // Emptied so the destructor releases nothing a second time.
        m_data = nullptr;
        m_capacity = 0;
        m_used = 0;
    }

private:
    uint8_t* m_data;
    int64_t m_capacity;
    int64_t m_used = 0;
};

void putRowOffset(uint8_t* block, int32_t row, uint32_t offset) {
    // Row offsets follow the 2-byte height: row r's 4 bytes start at 2 + 4r, low byte first, so
    // row 3 starts at byte 14.
    uint8_t* p = block + 2 + 4 * int64_t(row);
    p[0] = uint8_t(offset);
    p[1] = uint8_t(offset >> 8);
    p[2] = uint8_t(offset >> 16);
    p[3] = uint8_t(offset >> 24);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CImageLayer

CImageLayer::~CImageLayer() {
    clear();
}

void CImageLayer::clear() {
    ownPixels.clear();
    externalPixels = nullptr;
    externalSize = 0;
    current = CImageLayerMetrics();
}

CError* CImageLayer::read(CInputStream& stream) {
    // Starting from a cleared layer means no pixels from an earlier read outlive this one.
    clear();
    int32_t variantCount = 0;
    if (CError* error = stream.readInt(colorSlot)) return passError(error);
    if (CError* error = stream.readInt(bytesPerPixel)) return passError(error);
    if (CError* error = stream.readCount(variantCount, kMinVariantBytes)) return passError(error);

    // The variant nearest the UI scale; the earlier one wins a tie.
    const double uiScale = uiScaleFactor();
    // Only distances below 99999 count, and a NaN scale never wins.
    double best = 99999.0;
    int32_t chosen = -1;
    for (int32_t i = 0; i < variantCount; ++i) {
        double scale = 0.0;
        if (CError* error = stream.readDouble(scale)) return passError(error);
        const double distance = std::fabs(scale - uiScale);
        if (best > distance) {
            best = distance;
            chosen = i;
        }
    }

    CImageLayerMetrics scratch;
    for (int32_t i = 0; i < variantCount; ++i) {
        if (i != chosen) {
            // A skipped variant still has its metrics read so the stream lands on the next
            // variant; scratch takes them and is thrown away.
            if (CError* error = readMetrics(stream, scratch)) return passError(error);
            if (CError* error = stream.skipBlock()) return passError(error);
            continue;
        }
        if (CError* error = readMetrics(stream, current)) return passError(error);
        // Point into the stream only once its block has been skipped successfully.
        if (const uint8_t* direct = stream.getDirectData()) {
            int32_t count = 0;
            if (CError* error = stream.readCount(count, 1)) return passError(error);
            if (CError* error = stream.consume(count)) return passError(error);
            // direct was taken before the 4-byte count, so the pixels begin 4 bytes after it.
            externalPixels = direct + 4;
            externalSize = count;
        } else {
            if (CError* error = stream.readBuffer(ownPixels)) return passError(error);
        }
        // The drawing code walks the block without checks: refuse one it could not walk safely.
        if (!isValidRunLengthBlock(pixelData(), pixelDataSize(), current.pixelWidth, current.pixelHeight,
                                   bytesPerPixel)) {
            // The texts are made before clear resets the values they report.
            const CString width = CString::fromInt(current.pixelWidth);
            const CString height = CString::fromInt(current.pixelHeight);
            const CString bytes = CString::fromInt(pixelDataSize());
            clear();
            return raiseError(CString::empty(),
                              "@qorstr_CImageLayer_read_MalformedPixels Malformed pixel block of a %1 x %2 "
                              "layer with %3 bytes per pixel (%4 bytes).",
                              width, height, CString::fromInt(bytesPerPixel), bytes);
        }
    }

    // With no kept variant there are no pixels to sample, so 128 is used. The qualified name
    // reaches the free function that this member's name hides.
    representativeAlpha = chosen >= 0 ? qor::representativeAlpha(pixelData(), pixelDataSize()) : 128;
    return nullptr;
}

CError* CImageLayer::write(COutputStream& stream) const {
    if (CError* error = stream.writeInt(colorSlot)) return passError(error);
    if (CError* error = stream.writeInt(bytesPerPixel)) return passError(error);
    // The scales come first, then each variant's metrics and block in the same map order, as read
    // expects.
    if (CError* error = stream.writeInt(int32_t(variants.count()))) return passError(error);
    for (const auto& node : variants) {
        if (CError* error = stream.writeDouble(node.key)) return passError(error);
    }
    for (const auto& node : variants) {
        if (CError* error = writeMetrics(stream, node.value.metrics)) return passError(error);
        if (CError* error = stream.writeBuffer(node.value.pixels)) return passError(error);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// CImage

CImage::~CImage() = default;

void CImage::clear() {
    layers.deleteElements();
}

CError* CImage::read(CInputStream& stream) {
    clear();
    int32_t count = 0;
    if (CError* error = stream.readCount(count, kMinLayerBytes)) return passError(error);
    for (int32_t i = 0; i < count; ++i) {
        CImageLayer* layer = new CImageLayer;
        // The layer is appended before it is read, so a layer that fails stays in the list and is
        // freed with the others; the layers before it stay too.
        layers.append(layer);
        if (CError* error = layer->read(stream)) return passError(error);
    }
    return nullptr;
}

CError* CImage::write(COutputStream& stream) const {
    if (CError* error = stream.writeInt(int32_t(layers.count()))) return passError(error);
    for (const CImageLayer* layer : layers) {
        if (CError* error = layer->write(stream)) return passError(error);
    }
    return nullptr;
}

void CImage::setLayerPixels(CImageLayer* layer, double scale, int colorSlot, const uint8_t* source, int width,
                            int height, int bitsPerPixel, int xOffset, int yOffset, int widthMargin,
                            int heightMargin, double reserved, int bytesPerPixel, bool asVariant) {
    using namespace runlength;
    // Bad input returns with the layer untouched. The height must fit the block's two-byte header.
    if (!layer || width < 0 || height < 0 || height > 0xFFFF) return;
    if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4) return;
    // A null source is accepted only for an image with no pixels.
    if (!source && width > 0 && height > 0) return;
    // The block's offsets are 32-bit: refuse sizes whose worst case could not be addressed.
    if (runlength::headerBytes(height) + int64_t(height) * width * (bytesPerPixel + 2) > INT32_MAX) return;

    const int32_t B = bytesPerPixel;
    // A bitsPerPixel below 8 gives 0 source bytes: then no colour byte is read and all colours are
    // 0.
    const int64_t sourceBytes = bitsPerPixel > 0 ? bitsPerPixel / 8 : 0;
    // Only a 32-bit source has alpha, in its fourth byte; with any other source every pixel is
    // opaque.
    const bool hasAlpha = bitsPerPixel == 32;
    // The colour bytes taken from each source pixel (bytes past the source pixel read as 0).
    const int64_t colourBytes = B == 4 ? 3 : (B == 2 ? 1 : 0);
    // A 24-bit source encoded at 2 bytes per pixel gives only its first byte. A 16-bit source
    // encoded at 4 bytes per pixel gets 0 as its third colour byte.
    const int64_t copied = colourBytes < sourceBytes ? colourBytes : sourceBytes;

    BlockWriter out;
    uint8_t* head = out.reserve(headerBytes(height));
    // Written at once because head may move when the block grows; later offsets go through
    // out.data().
    head[0] = uint8_t(height);
    head[1] = uint8_t(height >> 8);

    // A run holds at most kMaxRun pixels of at most colourBytes + 1 bytes each, which never
    // exceeds B: 3 + 1 for 4, 1 + 1 for 2, 0 + 1 for 1.
    uint8_t* scratch = static_cast<uint8_t*>(CSmallBlockAllocator::allocate(uint64_t(kMaxRun) * B));
    int32_t runLength = 0;
    int32_t runState = kTransparent;
    int64_t scratchUsed = 0;

    auto closeRun = [&]() {
        if (runLength > 0) {
            // A run of 31 pixels takes one byte, 248 + state. A run of 40 takes two bytes, 40 x 8
            // + 4 + state = 324 + state, low byte first.
            const int64_t headerSize = runLength < 32 ? 1 : 2;
            uint8_t* p = out.reserve(headerSize + scratchUsed);
            if (headerSize == 1) {
                p[0] = uint8_t(runLength * 8 + runState);
            } else {
                const uint32_t value = uint32_t(runLength) * 8 + 4 + uint32_t(runState);
                p[0] = uint8_t(value);
                p[1] = uint8_t(value >> 8);
            }
            // Transparent runs carry no pixel bytes, only their header.
            if (scratchUsed > 0) std::memcpy(p + headerSize, scratch, size_t(scratchUsed));
        }
        runLength = 0;
        scratchUsed = 0;
    };

    for (int32_t row = 0; row < height; ++row) {
        // The offset is counted from the block start. Real rows begin after the header, so 0 can
        // mark an empty row.
        const int64_t rowStart = out.used();
        // Every row starts with an empty transparent run; empty runs are never written.
        runLength = 0;
        runState = kTransparent;
        scratchUsed = 0;
        bool visible = false;
        const uint8_t* pixel = source + int64_t(row) * width * sourceBytes;
        for (int32_t x = 0; x < width; ++x, pixel += sourceBytes) {
            int32_t alpha = 255;
            int32_t state = kOpaque;
            if (hasAlpha) {
                alpha = pixel[3];
                state = alpha <= kMaxTransparentAlpha ? kTransparent
                                                      : (alpha >= kMinOpaqueAlpha ? kOpaque : kPartial);
            }
            // A new run begins at each change of state and after kMaxRun pixels, so a run never
            // outgrows the scratch.
            if (state != runState || runLength == kMaxRun) {
                closeRun();
                runState = state;
            }
            ++runLength;
            if (state == kTransparent) continue;
            visible = true;
            uint8_t* p = scratch + scratchUsed;
            for (int64_t i = 0; i < colourBytes; ++i)
                p[i] = i < copied ? pixel[i] : 0;
            scratchUsed += colourBytes;
            // A partial pixel stores its alpha after the colour bytes; an opaque pixel needs none.
            if (state == kPartial) scratch[scratchUsed++] = uint8_t(alpha);
        }
        if (visible) {
            closeRun();
            putRowOffset(out.data(), row, uint32_t(rowStart));
        } else {
            // A row transparent from end to end has no runs.
            runLength = 0;
            // A transparent run that reached kMaxRun was already written by closeRun; truncating
            // drops it, so the row takes no bytes.
            out.truncate(rowStart);
            putRowOffset(out.data(), row, 0);
        }
    }
    CSmallBlockAllocator::release(scratch);

    CImageLayerMetrics* target;
    if (asVariant) {
        // The variant stored under this scale takes the new block.
        CImageLayerVariant& variant = layer->variants[scale];
        out.moveInto(variant.pixels);
        target = &variant.metrics;
    } else {
        out.moveInto(layer->ownPixels);
        // The new active block replaces any pixels borrowed from a stream.
        layer->externalPixels = nullptr;
        layer->externalSize = 0;
        target = &layer->current;
    }
    // Margins widen only the nominal size; the pixel sizes stay those of the encoded block. The
    // colour slot and bytes per pixel are set on the layer for either target.
    target->nominalWidth = width + widthMargin;
    target->nominalHeight = height + heightMargin;
    // Rounded to a whole number, halves away from zero.
    target->reserved = roundHalfAway(reserved);
    target->xOffset = xOffset;
    target->yOffset = yOffset;
    target->pixelWidth = width;
    target->pixelHeight = height;
    layer->colorSlot = colorSlot;
    layer->bytesPerPixel = B;
}

} // namespace qor
