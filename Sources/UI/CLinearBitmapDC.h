// The bitmap of a window sector: a CLinearBitmap whose pixel memory comes from a pixel store, so that
// the display side can hand out memory it can put on screen directly, and that can be copied to a
// window (blit).
//
// The seam to the display: CPixelStore. The drawing code never allocates a sector's pixels itself; it
// asks the store of its bitmap for a block of width x height pixels with rows of width x 4 bytes, and
// gives the block back to the same store. The default store (defaultPixelStore) takes 64-byte aligned
// blocks from the heap; the X11 service supplies a store whose blocks are the data of XImages (in
// MIT-SHM when the display offers it) and keeps whatever it needs to put them in the block's handle.
// Before a block is released or replaced the bitmap calls the store's flush, which waits until no
// transfer to the display still reads the memory; before a sector is drawn again its renderer calls
// waitForPut, which waits until the block's last put (an MIT-SHM put in flight) has completed. The
// drawing code does not change with the store.
//
// Copying to a window goes through CBlitTarget: the paint code of a window passes a target that puts a
// bitmap's pixels (and the store's handle) at a window position.
#pragma once

#include <cstdint>

#include "UI/CLinearBitmap.h"

namespace qor {

class CError;
class CLinearBitmapDC;

// One block of pixel memory handed out by a store.
struct CPixelBlock {
    uint8_t* pixels = nullptr; // height rows of width x 4 bytes
    void* handle = nullptr;    // the store's own record of the block (an XImage, a shared segment, ...)
};

class CPixelStore {
public:
    virtual ~CPixelStore();
    // A block for width x height pixels (both above zero) with rows of width x 4 bytes, or an error
    // (the block then stays empty).
    virtual CError* acquire(int32_t width, int32_t height, CPixelBlock& block) = 0;
    // Gives a block back; the block becomes empty.
    virtual void release(CPixelBlock& block) = 0;
    // Waits until no pending transfer reads memory of this store. The default does nothing.
    virtual void flush();
    // Waits until no pending transfer reads this block. The default does nothing.
    virtual void waitForPut(const CPixelBlock& block);
};

// The heap store every bitmap uses unless it is given another one. Lives as long as the process.
CPixelStore& defaultPixelStore();

// Where blit puts a bitmap: a window's paint in progress.
class CBlitTarget {
public:
    virtual ~CBlitTarget();
    // Copies the whole bitmap (not empty) with its top-left corner at (x, y) of the target.
    virtual void putBitmap(const CLinearBitmapDC& bitmap, int32_t x, int32_t y) = 0;
};

class CLinearBitmapDC : public CLinearBitmap {
public:
    // The store gives the pixel memory; null means defaultPixelStore(). It must outlive the bitmap.
    explicit CLinearBitmapDC(CPixelStore* store = nullptr);
    // Releases the block to its store (after a flush), then the base destructor runs with no pixels.
    ~CLinearBitmapDC() override;

    // Same size as now: success, everything kept. Otherwise the block is given back (after the store's
    // flush) and, for both sizes above zero, a new block of the store is taken, stride = width x 4.
    // A negative size counts as 0. A store failure returns the store's error with this class's location
    // and leaves the bitmap empty.
    CError* resize(int32_t width, int32_t height) override;

    // Copies the whole bitmap to the target at (x, y); an empty bitmap does nothing.
    void blit(CBlitTarget& target, int32_t x, int32_t y) const;
    // Before drawing into pixels that a put may still be reading: waits for it (empty: nothing).
    void waitForPut() const;

    CPixelStore* pixelStore() const { return store; }
    // The store's handle of the current block (null when empty).
    void* pixelHandle() const { return block.handle; }

private:
    void releaseBlock();

    CPixelStore* store;
    CPixelBlock block;
};

} // namespace qor
