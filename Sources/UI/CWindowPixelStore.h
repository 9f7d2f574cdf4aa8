// The pixel store of a native window: sector bitmaps whose pixels are the window service's pixel
// buffers (X images, in shared memory when the display offers it), put on screen without a copy.
//
// One store serves one pump window with a native window. It is the three things the sector map asks of
// a window: the store its sectors take their pixel memory from (CPixelStore), the target their bitmaps
// are put to while the window paints (CBlitTarget), and the window areas are invalidated in
// (CSectorWindow).
//
// With shared memory a put completes after the call returns: the server reads the pixels later. Until
// then the bitmap must not be drawn into; waitForPut (of the store for a block, or the bitmap's own)
// waits for it, and flush waits for every block of the store. Bitmaps of other stores are put through
// an ordinary copy.
//
// Blocks outlive the window's connection: when the native window goes (and with it the connection) the
// blocks stay valid memory; puts then do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/MessagePump.h"
#include "UI/CSectorMap.h"

namespace qor {

class CWindowPixelStore final : public CPixelStore, public CBlitTarget, public CSectorWindow {
public:
    // For a pump window of the calling thread that has (or will have, before the first acquire) a
    // native window.
    explicit CWindowPixelStore(sys::WindowHandle window);
    // Every block must have been released (the bitmaps and maps using the store go first).
    ~CWindowPixelStore() override;
    CWindowPixelStore(const CWindowPixelStore&) = delete;
    CWindowPixelStore& operator=(const CWindowPixelStore&) = delete;

    CError* acquire(int32_t width, int32_t height, CPixelBlock& block) override;
    void release(CPixelBlock& block) override;
    void flush() override;
    void waitForPut(const CPixelBlock& block) override;

    void putBitmap(const CLinearBitmapDC& bitmap, int32_t x, int32_t y) override;
    void invalidateArea(int32_t left, int32_t top, int32_t right, int32_t bottom) override;

    sys::WindowHandle window() const { return target; }
    // How many blocks the store has handed out and not got back.
    int32_t blockCount() const { return int32_t(buffers.size()); }
    // Whether the block is in shared memory, and whether a put of it has not completed yet.
    static bool isShared(const CPixelBlock& block);
    static bool isPutPending(const CPixelBlock& block);
    // The same for a bitmap of this store (false for others and empty bitmaps).
    bool isShared(const CLinearBitmapDC& bitmap) const;
    bool isPutPending(const CLinearBitmapDC& bitmap) const;
    // Puts that failed (no native window any more, the connection gone): counted, never fatal.
    uint32_t failedPutCount() const { return failedPuts; }

private:
    bool owns(const CLinearBitmapDC& bitmap) const;

    sys::WindowHandle target;
    std::vector<void*> buffers; // the window service's pixel buffers handed out
    uint32_t failedPuts = 0;
};

} // namespace qor
