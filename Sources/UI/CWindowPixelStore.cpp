/*
 * Backs sector bitmaps with the X11 pixel buffers of one window. acquire creates a buffer of the
 * asked size, records it in buffers and hands out its pixels and handle in a CPixelBlock; release
 * takes it off the record and deletes it. putBitmap sends a bitmap to the window, through its own
 * buffer when it came from this store and as a pixel copy otherwise, and counts failures instead
 * of reporting them. flush and waitForPut block until pending puts finish.
 */
#include "UI/CWindowPixelStore.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/X11/X11Window.h"

namespace qor {

namespace {

sys::x11::PixelBuffer* bufferOf(const CPixelBlock& block) {
    return static_cast<sys::x11::PixelBuffer*>(block.handle);
}

} // namespace

CWindowPixelStore::CWindowPixelStore(sys::WindowHandle window) : target(window) {}

CWindowPixelStore::~CWindowPixelStore() {
    // Blocks still out would leave bitmaps pointing at freed memory: they are kept (and leak) instead.
    buffers.clear();
}

CError* CWindowPixelStore::acquire(int32_t width, int32_t height, CPixelBlock& block) {
    // The block is reset first, so a failure leaves it empty.
    block = CPixelBlock();
    auto* buffer = new (std::nothrow) sys::x11::PixelBuffer;
    // ENOMEM remains the code when the allocation itself fails; a zero or negative size gives
    // EINVAL, and a failed create gives ENOMEM or the no-native-window code.
    int code = ENOMEM;
    if (buffer && width > 0 && height > 0) {
        if (!buffer->create(target, width, height)) {
            code = sys::x11::nativeWindowId(target) ? ENOMEM : sys::x11::kErrorNoNativeWindow;
        } else if (buffer->stride() != width * 4) {
            // Rows padded beyond the bitmap's stride cannot be drawn into directly.
            code = EINVAL;
            // A buffer of width 100 must have a stride of 400 bytes; one with padded rows, say
            // 416, is released here and deleted below.
            buffer->release();
        } else {
            code = 0;
        }
    } else if (buffer) {
        code = EINVAL;
    }
    if (code != 0) {
        delete buffer;
        return raiseError(CString::empty(),
                          "@qorstr_CLinearBitmapDC_resize_CreateDIBSection CreateDIBSection() error %1 "
                          "(width=%2, height=%3).",
                          CString::fromInt(code), CString::fromInt(width), CString::fromInt(height));
    }
    // Recorded so that flush waits on it and blockCount counts it until release.
    buffers.push_back(buffer);
    block.pixels = buffer->pixels();
    block.handle = buffer;
    return nullptr;
}

void CWindowPixelStore::release(CPixelBlock& block) {
    sys::x11::PixelBuffer* buffer = bufferOf(block);
    block = CPixelBlock();
    if (!buffer) return;
    // The buffer leaves the record before it is deleted, so flush never reaches it afterwards.
    std::erase(buffers, static_cast<void*>(buffer));
    delete buffer; // waits for its last put, then frees the memory
}

void CWindowPixelStore::flush() {
    for (void* b : buffers)
        static_cast<sys::x11::PixelBuffer*>(b)->waitForPut();
}

void CWindowPixelStore::waitForPut(const CPixelBlock& block) {
    if (sys::x11::PixelBuffer* buffer = bufferOf(block)) buffer->waitForPut();
}

bool CWindowPixelStore::owns(const CLinearBitmapDC& bitmap) const {
    // A bitmap counts as this store's only when its store pointer is this store, it has a handle
    // and it is not empty.
    return bitmap.pixelStore() == this && bitmap.pixelHandle() && !bitmap.isEmpty();
}

void CWindowPixelStore::putBitmap(const CLinearBitmapDC& bitmap, int32_t x, int32_t y) {
    if (bitmap.isEmpty()) return;
    bool ok;
    if (owns(bitmap)) {
        auto* buffer = static_cast<sys::x11::PixelBuffer*>(bitmap.pixelHandle());
        ok = buffer->put(0, 0, bitmap.width, bitmap.height, x, y);
    } else {
        ok = sys::x11::putPixels(target, bitmap.pixels, bitmap.stride, 0, 0, bitmap.width, bitmap.height, x, y);
    }
    // A failed put only raises the counter; painting goes on.
    if (!ok) ++failedPuts;
}

void CWindowPixelStore::invalidateArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Empty or inverted rectangles are ignored; the rest goes from edges to origin and size, e.g.
    // 10, 20, 110, 70 gives width 100 and height 50.
    if (right <= left || bottom <= top) return;
    sys::x11::invalidateNativeWindow(target, left, top, right - left, bottom - top);
}

bool CWindowPixelStore::isShared(const CPixelBlock& block) {
    const sys::x11::PixelBuffer* buffer = bufferOf(block);
    return buffer && buffer->isShared();
}

bool CWindowPixelStore::isPutPending(const CPixelBlock& block) {
    const sys::x11::PixelBuffer* buffer = bufferOf(block);
    return buffer && buffer->isPutPending();
}

bool CWindowPixelStore::isShared(const CLinearBitmapDC& bitmap) const {
    return owns(bitmap) && static_cast<const sys::x11::PixelBuffer*>(bitmap.pixelHandle())->isShared();
}

bool CWindowPixelStore::isPutPending(const CLinearBitmapDC& bitmap) const {
    return owns(bitmap) && static_cast<const sys::x11::PixelBuffer*>(bitmap.pixelHandle())->isPutPending();
}

} // namespace qor
