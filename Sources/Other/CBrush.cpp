/*
 * Reads and writes brush records and finds single stamps. Reading takes the width and sub-pixel
 * bits, then every variant's scale, so the variant to keep is known before any stamp block
 * arrives. Each block is then checked against stampBlockBytes and either skipped, referenced in
 * the stream's memory or copied into stampBuffer. Writing produces the same layout from the
 * variants map, which reading never fills.
 */
#include "Other/CBrush.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Other/RecordCounts.h"
#include "Other/UIScale.h"

namespace qor {

int64_t CBrush::stampBlockBytes(int32_t subpixelBits, int32_t size) {
    // Bad bit counts and negative sizes are refused before the shift, so the shift below is at
    // most 16 bits.
    if (subpixelBits < 0 || subpixelBits > kMaxSubpixelBits || size < 0) return -1;
    // 46340^2 is the largest square below 2^31; anything bigger cannot give a 32-bit block.
    if (size > 46340) return -1;
    // For 2 bits and size 5 this is 16 stamps of 25 bytes, 400 bytes. With 8 bits the largest
    // accepted size is 181: 65536 x 32761 = 2147024896 fits, while 182 gives 2170814464, which
    // does not.
    const int64_t bytes = (int64_t(1) << (2 * subpixelBits)) * int64_t(size) * int64_t(size);
    return bytes > INT32_MAX ? -1 : bytes;
}

const uint8_t* CBrush::stampAt(int32_t fx, int32_t fy) const {
    if (subpixelBits < 0 || subpixelBits > kMaxSubpixelBits) return nullptr;
    // For 2 bits there are 4 positions per axis, so fx and fy lie in 0..3.
    const int32_t positions = int32_t(1) << subpixelBits;
    if (fx < 0 || fy < 0 || fx >= positions || fy >= positions) return nullptr;
    const uint8_t* all = stamps();
    const int64_t stampSize = int64_t(size) * size;
    // For 2 bits and size 5, the offset (1, 2) is stamp 1 + (2 << 2) = 9, which starts at byte 9 x
    // 25 = 225.
    const int64_t offset = (int64_t(fx) + (int64_t(fy) << subpixelBits)) * stampSize;
    // The end of the stamp is checked against the active byte count, so a brush without stamps, or
    // with size 0, gives null.
    if (!all || size <= 0 || offset + stampSize > stampBytes()) return nullptr;
    return all + offset;
}

CError* CBrush::read(CInputStream& stream) {
    // Everything active is reset first, so nothing from an earlier record survives a new read,
    // even a read that fails.
    stampBuffer.clear();
    externalStamps = nullptr;
    externalStampBytes = 0;
    size = 0;
    centre = 0.0;
    width = 0.0;
    subpixelBits = 0;

    int32_t bits = 0;
    if (CError* error = stream.readDouble(width)) return passError(error);
    // The bit count is kept in a local until it passes the range check, so a refused record leaves
    // subpixelBits at 0.
    if (CError* error = stream.readInt(bits)) return passError(error);
    if (bits < 0 || bits > kMaxSubpixelBits)
        return raiseError(CString::empty(),
                          "@qorstr_CBrush_read_BadSubpixelBits Invalid sub-pixel bit count %1 in brush (0 to "
                          "%2 allowed).",
                          CString::fromInt(bits), CString::fromInt(kMaxSubpixelBits));
    subpixelBits = bits;

    int32_t variantCount = 0;
    if (CError* error = readListCount(stream, variantCount, kMinVariantBytes)) return passError(error);

    // The variant nearest the UI scale; the earlier one wins a tie, and one 99999 or more away never.
    const double uiScale = uiScaleFactor();
    int32_t chosen = -1;
    // A NaN scale never compares below best, so it is never chosen. With no variants, chosen stays
    // -1 and the brush ends with no stamps.
    double best = 99999.0;
    for (int32_t i = 0; i < variantCount; ++i) {
        double scale = 0.0;
        if (CError* error = stream.readDouble(scale)) return passError(error);
        const double distance = std::fabs(scale - uiScale);
        if (best > distance) {
            best = distance;
            chosen = i;
        }
    }

    for (int32_t i = 0; i < variantCount; ++i) {
        int32_t variantSize = 0;
        double variantCentre = 0.0;
        int32_t bytes = 0;
        if (CError* error = stream.readInt(variantSize)) return passError(error);
        if (CError* error = stream.readDouble(variantCentre)) return passError(error);
        if (CError* error = stream.readCount(bytes, 1)) return passError(error);
        // Every variant is checked, the skipped ones too, so a file is accepted or refused whatever the
        // UI scale.
        const int64_t expected = stampBlockBytes(bits, variantSize);
        if (expected < 0 || expected != bytes)
            return raiseError(
                CString::empty(),
                "@qorstr_CBrush_read_BadStamps Stamp block of %1 bytes does not hold the stamps "
                "of size %2 for %3 sub-pixel bits.",
                CString::fromInt(bytes), CString::fromInt(variantSize), CString::fromInt(bits));
        if (i != chosen) {
            // Skipped blocks are passed over with consume, so their bytes are never copied.
            if (CError* error = stream.consume(bytes)) return passError(error);
            continue;
        }
        // A zero-byte block occurs only with size 0, so nothing is referenced or copied.
        const uint8_t* direct = bytes > 0 ? stream.getDirectData() : nullptr;
        if (direct) {
            // Referenced in place once the stream has shown that the whole block is there.
            if (CError* error = stream.consume(bytes)) return passError(error);
            // The pointer was taken before consume moved past the block, so it addresses the
            // block's first byte.
            externalStamps = direct;
            externalStampBytes = bytes;
        } else if (bytes > 0) {
            stampBuffer.setSize(bytes);
            if (CError* error = stream.read(stampBuffer.data(), bytes)) {
                // A failed copy empties the buffer, so no half-read stamps become active.
                stampBuffer.clear();
                return passError(error);
            }
        }
        // Size and centre are set only for the kept variant, after its stamps are in place.
        size = variantSize;
        centre = variantCentre;
    }
    return nullptr;
}

CError* CBrush::write(COutputStream& stream) const {
    if (CError* error = stream.writeDouble(width)) return passError(error);
    if (CError* error = stream.writeInt(subpixelBits)) return passError(error);
    // All the scales come first, then the bodies in the same map order, which matches the reader's
    // two passes.
    if (CError* error = stream.writeInt(uint32_t(variants.count()))) return passError(error);
    for (const auto& node : variants) {
        if (CError* error = stream.writeDouble(node.key)) return passError(error);
    }
    for (const auto& node : variants) {
        if (CError* error = stream.writeInt(node.value.size)) return passError(error);
        if (CError* error = stream.writeDouble(node.value.centre)) return passError(error);
        if (CError* error = stream.writeBuffer(node.value.stamps)) return passError(error);
    }
    return nullptr;
}

} // namespace qor
