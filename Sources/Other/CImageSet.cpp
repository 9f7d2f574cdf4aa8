/*
 * Reads, writes and owns the images of an image set. read clears the set, reads the version, the
 * named ranges and then each image, and hands every fully read image to setImage. setImage grows
 * the index array and deletes any image it displaces. write emits only the non-null array entries,
 * each with its array position as its index. clear and the destructor delete the images from the
 * highest index down.
 */
#include "Other/CImageSet.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Other/CImage.h"

namespace qor {

namespace {

// Least stream bytes of a range (an empty name, first, last) and of an image (index, layer count).
constexpr int32_t kMinRangeBytes = 12;
// These are the per-item minimums passed to readCount for the range list and the image list.
constexpr int32_t kMinImageBytes = 8;

} // namespace

CImageSet::~CImageSet() {
    clear();
}

void CImageSet::clear() {
    // The array is shortened before each delete, so at every step it holds only images that are
    // not yet deleted.
    for (int32_t i = images.count() - 1; i >= 0; --i) {
        CImage* image = images[i];
        images.setCount(i);
        delete image;
    }
    ranges.clear();
}

void CImageSet::setImage(int32_t index, CImage* image) {
    // Growing to index + 1 makes images[index] addressable; a negative index is not checked here.
    if (index >= images.count()) images.setCount(index + 1);
    CImage* previous = images[index];
    images[index] = image;
    // Storing the pointer that is already there must not delete it, hence the identity check.
    if (previous && previous != image) delete previous;
}

CError* CImageSet::read(CInputStream& stream) {
    clear();
    int32_t version = 0;
    if (CError* error = stream.readInt(version)) return passError(error);
    // Another version is not an error: the set stays empty and the caller sees success.
    if (version != 1) return nullptr;

    int32_t rangeCount = 0;
    if (CError* error = stream.readCount(rangeCount, kMinRangeBytes)) return passError(error);
    CString name;
    for (int32_t i = 0; i < rangeCount; ++i) {
        CImageRange range;
        if (CError* error = stream.readString(name)) return passError(error);
        if (CError* error = stream.readInt(range.first)) return passError(error);
        if (CError* error = stream.readInt(range.last)) return passError(error);
        // A repeated name overwrites the earlier range.
        ranges[name] = range;
    }

    int32_t imageCount = 0;
    if (CError* error = stream.readCount(imageCount, kMinImageBytes)) return passError(error);
    for (int32_t i = 0; i < imageCount; ++i) {
        int32_t index = 0;
        if (CError* error = stream.readInt(index)) return passError(error);
        // This is checked before setImage grows the array, so an index read from the stream can
        // ask for at most 65536 entries.
        if (index < 0 || index > kMaxImageIndex)
            return raiseError(CString::empty(),
                              "@qorstr_CImageSet_read_BadIndex Image index %1 out of range (0 to %2).",
                              CString::fromInt(index), CString::fromInt(kMaxImageIndex));
        CImage* image = new CImage;
        // A failed image is deleted here rather than stored, so a partly read image never enters
        // the set.
        if (CError* error = image->read(stream)) {
            delete image;
            return passError(error);
        }
        // A repeated index replaces the earlier image, which setImage deletes.
        setImage(index, image);
    }
    return nullptr;
}

CError* CImageSet::write(COutputStream& stream) {
    if (CError* error = stream.writeInt(int32_t(1))) return passError(error);
    if (CError* error = stream.writeInt(int32_t(ranges.count()))) return passError(error);
    for (const auto& node : ranges) {
        if (CError* error = stream.writeString(node.key)) return passError(error);
        if (CError* error = stream.writeInt(node.value.first)) return passError(error);
        if (CError* error = stream.writeInt(node.value.last)) return passError(error);
    }
    // The record's image count is the number of entries that follow, so only present images are
    // counted, not the array length.
    int32_t present = 0;
    for (const CImage* image : images) {
        if (image) ++present;
    }
    if (CError* error = stream.writeInt(present)) return passError(error);
    for (int32_t i = 0; i < images.count(); ++i) {
        const CImage* image = images[i];
        if (!image) continue;
        if (CError* error = stream.writeInt(i)) return passError(error);
        if (CError* error = image->write(stream)) return passError(error);
    }
    return nullptr;
}

} // namespace qor
