/*
 * Heap pixel store and the bitmap that gets its pixel memory from a store. Resizing releases the
 * old block to the store (after the store's flush) before acquiring a new one, and fails with a
 * raised error when the width is too large or the store gives no memory. The bitmap's pixels,
 * width, height and stride always mirror the held block, or all are zero.
 */
#include "UI/CLinearBitmapDC.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Core/CError.h"
#include "Core/CString.h"

namespace qor {

namespace {

// Pixel blocks from the heap, 64-byte aligned.
class CHeapPixelStore final : public CPixelStore {
public:
    CError* acquire(int32_t width, int32_t height, CPixelBlock& block) override {
        block = CPixelBlock();
        // resize caps width at INT32_MAX >> 2, and size_t keeps width x height x 4 from wrapping
        // in 32 bits.
        const size_t bytes = size_t(width) * size_t(height) * 4;
        // std::aligned_alloc needs a size that is a multiple of the alignment, so the size is
        // rounded up: 3 x 1 pixels is 12 bytes, allocated as 64.
        void* memory = std::aligned_alloc(64, (bytes + 63) & ~size_t(63));
        if (!memory) {
            return raiseError(CString::empty(),
                              "@qorstr_CLinearBitmapDC_resize_CreateDIBSection CreateDIBSection() error %1 "
                              "(width=%2, height=%3).",
                              CString::fromInt(ENOMEM), CString::fromInt(width), CString::fromInt(height));
        }
        // Black, as the window stores' memory comes: views that leave pixels undrawn show the same
        // headless as on screen, never what the heap held before.
        std::memset(memory, 0, bytes);
        block.pixels = static_cast<uint8_t*>(memory);
        return nullptr;
    }
    void release(CPixelBlock& block) override {
        std::free(block.pixels);
        block = CPixelBlock();
    }
};

} // namespace

CPixelStore::~CPixelStore() = default;
// The heap store has no transfers in flight, so the default flush and waitForPut have nothing to
// wait for.
void CPixelStore::flush() {}
void CPixelStore::waitForPut(const CPixelBlock&) {}
CBlitTarget::~CBlitTarget() = default;

CPixelStore& defaultPixelStore() {
    static CHeapPixelStore* store = new CHeapPixelStore; // never destroyed: bitmaps may outlive statics
    return *store;
}

// A null store selects the process-wide heap store, so store is never null afterwards.
CLinearBitmapDC::CLinearBitmapDC(CPixelStore* pixelStore) : store(pixelStore ? pixelStore : &defaultPixelStore()) {}

CLinearBitmapDC::~CLinearBitmapDC() {
    releaseBlock();
}

// The fields are cleared first so that the base destructor, run after this one, finds no pixels to
// free. The store's flush comes before release so that no transfer still reads the memory being
// given back.
void CLinearBitmapDC::releaseBlock() {
    width = height = stride = 0;
    pixels = nullptr;
    if (block.pixels || block.handle) {
        store->flush();
        store->release(block);
    }
    block = CPixelBlock();
}

// Both sizes are clamped at zero before the comparison, so resize(-5, 3) on a 0 x 3 bitmap changes
// nothing and succeeds.
CError* CLinearBitmapDC::resize(int32_t newWidth, int32_t newHeight) {
    if (newWidth < 0) newWidth = 0;
    if (newHeight < 0) newHeight = 0;
    if (newWidth == width && newHeight == height) return nullptr;
    releaseBlock();
    // A zero size leaves the bitmap empty and counts as success.
    if (newWidth == 0 || newHeight == 0) return nullptr;
    // stride = width x 4 must fit in int32_t: 536870912 pixels (2^29) would need 2^31 bytes per
    // row and is refused.
    if (newWidth > (INT32_MAX >> 2)) {
        return raiseError(CString::empty(),
                          "@qorstr_CLinearBitmapDC_resize_CreateDIBSection CreateDIBSection() error %1 "
                          "(width=%2, height=%3).",
                          CString::fromInt(EINVAL), CString::fromInt(newWidth), CString::fromInt(newHeight));
    }
    CPixelBlock fresh;
    if (CError* error = store->acquire(newWidth, newHeight, fresh)) return passError(error);
    // The store reported success but gave no memory; whatever handle it filled in goes back before
    // the error is raised.
    if (!fresh.pixels) {
        store->release(fresh);
        return raiseError(CString::empty(),
                          "@qorstr_CLinearBitmapDC_resize_CreateDIBSection CreateDIBSection() error %1 "
                          "(width=%2, height=%3).",
                          CString::fromInt(ENOMEM), CString::fromInt(newWidth), CString::fromInt(newHeight));
    }
    store->flush();
    block = fresh;
    pixels = block.pixels;
    stride = newWidth * 4;
    width = newWidth;
    height = newHeight;
    return nullptr;
}

void CLinearBitmapDC::blit(CBlitTarget& target, int32_t x, int32_t y) const {
    if (!pixels) return;
    target.putBitmap(*this, x, y);
}

void CLinearBitmapDC::waitForPut() const {
    if (pixels) store->waitForPut(block);
}

} // namespace qor
