// Images and image layers.
//
// An image is an ordered stack of layers that the drawing code paints one after the other. A layer is a
// rectangular run-length-encoded pixel block (Other/RunLength.h) of 1, 2 or 4 bytes per pixel, coloured
// through the view colour slot it names. A layer is stored with one variant per UI scale; reading keeps
// only the variant nearest the process-wide UI scale factor (Other/UIScale.h).
//
// Records on streams (integers int32 little-endian, reals 8-byte doubles):
//   image:   layer count L, L layer records in drawing order
//   layer:   colour slot, bytes per pixel B, variant count V, V scales (ascending), V variant records
//   variant: nominal width, nominal height, reserved real, x offset, y offset, pixel width W,
//            pixel height H, pixel block (uint32 byte count, the bytes)
//
// Reading trusts nothing: the chosen variant's block is checked (isValidRunLengthBlock) before the
// layer keeps it, so the drawing code can walk it without checks; a malformed block fails the read.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"

namespace qor {

class CError;
class CInputStream;
class COutputStream;

// The geometry of one layer variant. The nominal size is what layout and alignment use; the pixel block
// (pixel width x pixel height) is drawn with its top-left corner at the nominal origin plus the offsets,
// so it may reach outside the nominal box. The reserved real is a whole number: 0 in image layers, the
// glyph's advance in pixels in the layers of a font.
struct CImageLayerMetrics {
    int32_t nominalWidth = 0;
    int32_t nominalHeight = 0;
    double reserved = 0.0;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
};

// One stored variant of a layer: its pixel block and geometry.
struct CImageLayerVariant {
    CByteBuffer pixels;
    CImageLayerMetrics metrics;
};

class CImageLayer : public CCheckedObject {
public:
    CImageLayer() = default;
    // Clears the layer; the variants map frees its pixel blocks.
    ~CImageLayer();
    CImageLayer(const CImageLayer&) = delete;
    CImageLayer& operator=(const CImageLayer&) = delete;

    // Reads a layer record, keeping the variant nearest the UI scale as the current variant (the
    // earlier one on a tie). Its pixel block is referenced in place when the stream offers its bytes
    // directly, else copied into ownPixels. A malformed block fails the read and leaves no pixel data.
    CError* read(CInputStream& stream);
    // Writes a layer record from the variants map (zero variants for a layer that was read).
    CError* write(COutputStream& stream) const;
    // Releases the own block, drops the external data and zeroes the current variant; colour slot,
    // bytes per pixel, representative alpha and variants stay.
    void clear();

    // The current variant's pixel block (external when set, else the own block); null when none.
    const uint8_t* pixelData() const { return externalPixels ? externalPixels : ownPixels.data(); }
    int32_t pixelDataSize() const { return externalPixels ? externalSize : ownPixels.size(); }
    // The advance of a glyph layer in pixels (the current variant's reserved real).
    double advance() const { return current.reserved; }

    // Fields, in this order.
    int32_t colorSlot = 0;
    CByteBuffer ownPixels;
    const uint8_t* externalPixels = nullptr; // inside the memory of the stream read from; not owned
    int32_t externalSize = 0;                // bytes of the external block
    CMap<double, CImageLayerVariant> variants;
    int32_t representativeAlpha = 128;
    int32_t bytesPerPixel = 0;
    CImageLayerMetrics current;
};

class CImage : public CCheckedObject {
public:
    CImage() = default;
    virtual ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Deletes every layer, then reads an image record. A failing layer ends the read; the image then
    // holds the layers read so far, the failing one included.
    CError* read(CInputStream& stream);
    // Writes the layer count and each layer.
    CError* write(COutputStream& stream) const;
    // Deletes every layer.
    void clear();

    int layerCount() const { return layers.count(); }
    CImageLayer* layer(int index) const {
        return index >= 0 && index < layers.count() ? layers[index] : nullptr;
    }

    // The run-length encoder. Encodes `height` rows of `width` source pixels (packed, bitsPerPixel / 8
    // bytes each) into a block of B (1, 2 or 4) bytes per pixel. With 32 bits per pixel byte 3 is the
    // alpha (0-3 transparent, 4-248 partial, 249-255 opaque); any other depth is opaque. With asVariant
    // the block goes into the variant of that scale (found or inserted) and the current variant stays;
    // otherwise it becomes the current variant's own block. The target's geometry becomes: nominal size
    // = size + margins, reserved real rounded half away from zero, the offsets, pixel size = size. The
    // colour slot and B are set; the representative alpha is not changed. Arguments no block can describe
    // (no layer, a negative size, a height above 65535, B other than 1, 2 or 4, no source for a
    // non-empty picture, a picture whose block could pass 2^31 bytes) leave the layer unchanged.
    static void setLayerPixels(CImageLayer* layer, double scale, int colorSlot, const uint8_t* source,
                               int width, int height, int bitsPerPixel, int xOffset, int yOffset,
                               int widthMargin, int heightMargin, double reserved, int bytesPerPixel,
                               bool asVariant);

    // Fields.
    CPtrArray<CImageLayer> layers; // owned, in drawing order
};

} // namespace qor
