// Image sets: the data set of type 'imgs', images addressed by small non-negative indexes plus named
// ranges of indexes through which views pick the images of a state or purpose.
//
// Record: version (1), range count R, R x {name string, first int32, last int32} in ascending name
// order, image count N (images present), N x {index int32, image record} in ascending index order.
// A record of another version reads as an empty set, with success.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CImage;

// The first and last image index of a named range (both included). Nothing ties a range to the
// images present.
struct CImageRange {
    int32_t first = 0;
    int32_t last = 0;
};

class CImageSet : public CDataSet {
public:
    // 'imgs' as a little-endian tag.
    static constexpr uint32_t kType = 0x73676D69;
    // The highest image index a set may hold: indexes are character codes in fonts (16-bit), and a
    // larger one in a file would only make the reader allocate a huge index array.
    static constexpr int32_t kMaxImageIndex = 0xFFFF;

    CImageSet() = default;
    ~CImageSet() override;
    CImageSet(const CImageSet&) = delete;
    CImageSet& operator=(const CImageSet&) = delete;

    uint32_t getType() const override { return kType; }
    // Clears the set, then reads an image-set record. A first failure ends the read with its error; the
    // ranges and images read before stay, the image being read is not stored. An image index below 0
    // or above kMaxImageIndex is refused as malformed.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;
    // Deletes every image (from the highest index down) and every range.
    void clear();

    // The length of the index array (one past the highest index read); a glyph or image index at or
    // beyond it has no image.
    int32_t imageCount() const { return images.count(); }
    // The image at the index, or null (no image there, or the index outside the array).
    CImage* image(int32_t index) const {
        return index >= 0 && index < images.count() ? images[index] : nullptr;
    }
    // The named range, or null.
    const CImageRange* findRange(const CString& name) const {
        auto it = ranges.find(name);
        return it ? &it->value : nullptr;
    }
    // Stores an image at the index (growing the array; a previous image there is deleted). The set
    // takes ownership. The index must be 0 to kMaxImageIndex.
    void setImage(int32_t index, CImage* image);

    // Fields, in this order.
    CArray<CImage*> images; // owned; null entries where the set has no image
    CMap<CString, CImageRange> ranges;
};

} // namespace qor
