// Painting: the damage gathered per window, and pixels put on screen (MIT-SHM where the display offers
// it, converted for visuals other than B,G,R,X) or read back.

#include "Platform/X11/X11WindowInternal.h"

#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace qor::sys::x11 {

namespace {

// This flag is process-wide and may be set from any thread. Only PixelBuffer::create reads it, so
// existing buffers keep the kind they were made with.
std::atomic<bool> sharedMemoryAllowed{true};

// The rows can go to the server unchanged only for TrueColor with 8-bit red, green and blue masks
// and 32 bits per pixel at the default depth.
bool visualIsBgrx(Connection* c) {
    Visual* v = DefaultVisual(c->display, c->screen);
    if (v->c_class != TrueColor || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(c->display, &count);
    bool ok = false;
    const int depth = DefaultDepth(c->display, c->screen);
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return ok;
}

// Moves an 8-bit channel into the mask's bit field. The mask is nonzero here, so the shift loop
// ends. For example, mask 0xF800 gives shift 11 and width 5, so 200 becomes (200 >> 3) << 11.
unsigned long toPixel(unsigned long mask, uint8_t value) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    int width = 0;
    while ((bits >> width) & 1) ++width;
    const unsigned long scaled = width >= 8 ? static_cast<unsigned long>(value) << (width - 8)
                                            : static_cast<unsigned long>(value) >> (8 - width);
    return (scaled << shift) & mask;
}

// Reads a mask's field back as 8 bits. A narrow field is scaled with rounding: for width 5, v 31
// gives (31*255+15)/31 = 255 and v 16 gives 132. A wider field keeps its top 8 bits.
uint8_t fromPixel(unsigned long mask, unsigned long pixel) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    int width = 0;
    while ((bits >> width) & 1) ++width;
    const unsigned long v = (pixel & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
    return static_cast<uint8_t>((v * 255 + ((1ul << width) - 1) / 2) / ((1ul << width) - 1));
}

// Sets the clip of the shared GC for a put to `xid`: the damage region while that window paints.
void prepareGc(Connection* c, Window xid) {
    // The GC is shared by all windows, so the damage clip applies only to puts into the window
    // being painted; every other put clears it.
    if (c->paintRegion && c->paintWindow == xid) {
        XSetRegion(c->display, c->gc, c->paintRegion);
    } else {
        XSetClipMask(c->display, c->gc, None);
    }
}

// Puts an image with the visual's own layout built over (or converted from) B,G,R,X rows.
bool putConverted(Connection* c, Window xid, const uint8_t* pixels, int32_t stride, int32_t sx, int32_t sy,
                  int32_t w, int32_t h, int32_t dx, int32_t dy) {
    Visual* visual = DefaultVisual(c->display, c->screen);
    const int depth = DefaultDepth(c->display, c->screen);
    prepareGc(c, xid);
    if (visualIsBgrx(c)) {
        // The image points straight into the caller's rows at (sx, sy), with the caller's stride
        // as bytes per line, so nothing is copied.
        XImage* image = XCreateImage(c->display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                     const_cast<char*>(reinterpret_cast<const char*>(pixels + sy * stride + sx * 4)),
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, stride);
        if (!image) return false;
        // With LSBFirst, the 32-bit pixel 0x00RRGGBB reads as the bytes B,G,R,X that the caller's
        // memory holds.
        image->byte_order = LSBFirst;
        Trap trap(*c); // the window may have gone with its parent
        XPutImage(c->display, xid, c->gc, image, 0, 0, dx, dy, static_cast<unsigned>(w), static_cast<unsigned>(h));
        // The data pointer is detached first so that XDestroyImage does not free the caller's
        // pixels.
        image->data = nullptr;
        XDestroyImage(image);
        return trap.end() == 0;
    }
    // A bytes-per-line of 0 lets Xlib compute the row size for the visual.
    XImage* image = XCreateImage(c->display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!image) return false;
    // calloc is used because XDestroyImage frees this buffer with free.
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), static_cast<size_t>(h)));
    if (!image->data) {
        XDestroyImage(image);
        return false;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels + (sy + y) * stride + sx * 4;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + x * 4;
            // Each pixel is built from the three channel bytes; the fourth byte is ignored.
            XPutPixel(image, x, y,
                      toPixel(visual->blue_mask, p[0]) | toPixel(visual->green_mask, p[1]) |
                          toPixel(visual->red_mask, p[2]));
        }
    }
    Trap trap(*c);
    XPutImage(c->display, xid, c->gc, image, 0, 0, dx, dy, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XDestroyImage(image); // frees the data
    return trap.end() == 0;
}

} // namespace

void invalidateNativeWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e || width <= 0 || height <= 0) return;
    // XRectangle holds 16-bit values, so the origin is clamped and the size capped. For example, x
    // = 40000 becomes 32767.
    const int32_t x0 = std::clamp(x, -32768, 32767), y0 = std::clamp(y, -32768, 32767);
    XRectangle r{static_cast<short>(x0), static_cast<short>(y0),
                 static_cast<unsigned short>(std::min(width, 65535)), static_cast<unsigned short>(std::min(height, 65535))};
    // Rectangles accumulate in the entry's region until paintDamagedWindows takes it.
    XUnionRectWithRegion(&r, e->damage, e->damage);
    wakePump();
}

int paintDamagedWindows() {
    Connection* c = threadConnection;
    if (!c || c->lost) return 0;
    int painted = 0;
    std::vector<WindowHandle> damaged;
    // Handles are gathered first because paint handlers may create or destroy windows, which
    // changes byNative during the loop.
    for (auto& [xid, e] : c->byNative)
        if (!XEmptyRegion(e.damage)) damaged.push_back(e.window);
    for (WindowHandle w : damaged) {
        // The connection is read again before each paint, since the previous handler may have
        // closed it.
        c = threadConnection;
        if (!c || c->lost) return painted;
        NativeEntry* e = entryOf(c, w);
        if (!e) continue;
        XRectangle box;
        XClipBox(e->damage, &box);
        Region region = e->damage;
        // A fresh region replaces the damage, so invalidations made during this paint wait for the
        // next round.
        e->damage = XCreateRegion();
        c->paintWindow = e->xid;
        c->paintRegion = region;
        // x fills the low 32 bits and y the high 32 bits, as two's-complement 32-bit values. For
        // example, x = -5 gives 0xFFFFFFFB in the low half.
        const uint64_t wparam = static_cast<uint32_t>(box.x) | (static_cast<uint64_t>(static_cast<uint32_t>(box.y)) << 32);
        // The width goes in the low half and the height in the high half. For example, 100 by 50
        // gives (50 << 32) | 100.
        const int64_t lparam = static_cast<int64_t>(box.width | (static_cast<uint64_t>(box.height) << 32));
        sendMessage(w, kMsgPaint, wparam, lparam);
        ++painted;
        // The paint state is reset only when the connection is still the same one, because c may
        // be gone otherwise.
        if (Connection* now = threadConnection; now == c) {
            c->paintWindow = 0;
            c->paintRegion = nullptr;
            if (!c->lost) XSetClipMask(c->display, c->gc, None);
        }
        XDestroyRegion(region);
    }
    // The flush sends all the puts the handlers made without waiting for the server.
    if (threadConnection && !threadConnection->lost) XFlush(threadConnection->display);
    return painted;
}

bool putPixels(WindowHandle window, const uint8_t* pixels, int32_t stride, int32_t sx, int32_t sy, int32_t w,
               int32_t h, int32_t dx, int32_t dy) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    // The stride must cover sx + w pixels of four bytes each. For example, sx 10 and w 100 need a
    // stride of at least 440.
    if (!e || c->lost || !pixels || w <= 0 || h <= 0 || sx < 0 || sy < 0 || stride < (sx + w) * 4) return false;
    return putConverted(c, e->xid, pixels, stride, sx, sy, w, h, dx, dy);
}

void setSharedMemoryAllowed(bool allowed) {
    sharedMemoryAllowed = allowed;
}

PixelBuffer::~PixelBuffer() {
    release();
}

bool PixelBuffer::create(WindowHandle target, int32_t width, int32_t height) {
    // Any earlier buffer is released first, so create can be called again to resize.
    release();
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, target);
    if (!e || c->lost || width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
    Visual* visual = DefaultVisual(c->display, c->screen);
    const unsigned depth = static_cast<unsigned>(DefaultDepth(c->display, c->screen));
    const bool bgrx = visualIsBgrx(c);
    window = target;
    w = width;
    h = height;
    // The shared image is put unconverted, so shared memory is only used for a B,G,R,X visual and
    // only when the display has MIT-SHM and it is allowed.
    if (bgrx && c->hasShm && sharedMemoryAllowed) {
        auto* info = new XShmSegmentInfo{};
        XImage* img = XShmCreateImage(c->display, visual, depth, ZPixmap, nullptr, info, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height));
        if (img) {
            // The segment is sized from the row length Xlib chose for the image.
            info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height),
                                 IPC_CREAT | 0600);
            if (info->shmid >= 0) {
                info->shmaddr = static_cast<char*>(shmat(info->shmid, nullptr, 0));
                // shmat signals failure with (void*)-1, not with a null pointer.
                if (info->shmaddr != reinterpret_cast<char*>(-1)) {
                    img->data = info->shmaddr;
                    info->readOnly = False;
                    Trap trap(*c);
                    XShmAttach(c->display, info);
                    // The trap's end waits for the server, so its error code shows whether the
                    // attach actually succeeded.
                    const bool attached = trap.end() == 0;
                    // The segment is marked for removal now, so the system frees it once both the
                    // server and this process have detached.
                    shmctl(info->shmid, IPC_RMID, nullptr); // freed once both sides detach
                    if (attached) {
                        image = img;
                        shmInfo = info;
                        data = reinterpret_cast<uint8_t*>(img->data);
                        rowBytes = img->bytes_per_line;
                        shared = true;
                        connection = c;
                        c->buffers.push_back(this);
                        return true;
                    }
                    shmdt(info->shmaddr);
                } else {
                    shmctl(info->shmid, IPC_RMID, nullptr);
                }
            }
            // The shared-memory pointer is cleared before XDestroyImage, which would otherwise
            // free it.
            img->data = nullptr;
            XDestroyImage(img);
        }
        delete info;
    }
    // Ordinary memory, put with XPutImage (converted when the visual is not B,G,R,X).
    rowBytes = width * 4;
    data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rowBytes), static_cast<size_t>(height)));
    if (!data) {
        window = 0;
        w = h = rowBytes = 0;
        return false;
    }
    connection = c;
    // The buffer is listed with the connection; disconnect and release take it off that list.
    c->buffers.push_back(this);
    return true;
}

void PixelBuffer::disconnect() {
    // Cuts the buffer's tie to its connection but keeps its memory. A later release then frees the
    // memory without sending requests.
    auto* c = static_cast<Connection*>(connection);
    if (!c) return;
    if (shared && !c->lost) {
        // Any put still in flight is awaited first, so the server is no longer reading the segment
        // when it detaches.
        waitForPut();
        Trap trap(*c);
        XShmDetach(c->display, static_cast<XShmSegmentInfo*>(shmInfo));
        trap.end();
    }
    std::erase(c->buffers, this);
    connection = nullptr;
    putPending = false;
}

void PixelBuffer::release() {
    Connection* c = static_cast<Connection*>(connection);
    // Requests are sent only when the buffer belongs to this thread's connection and is still
    // listed there; otherwise only local memory is freed.
    const bool live = c && c == threadConnection &&
                      std::find(c->buffers.begin(), c->buffers.end(), this) != c->buffers.end();
    if (shared) {
        auto* info = static_cast<XShmSegmentInfo*>(shmInfo);
        auto* img = static_cast<XImage*>(image);
        if (live && !c->lost) {
            waitForPut();
            XShmDetach(c->display, info);
            // The sync makes the server detach before this process detaches and the segment goes
            // away.
            XSync(c->display, False);
        }
        shmdt(info->shmaddr);
        // The image's data is the shared segment, so it is cleared before XDestroyImage.
        img->data = nullptr;
        XDestroyImage(img);
        delete info;
    } else {
        std::free(data);
    }
    if (live) std::erase(c->buffers, this);
    image = shmInfo = nullptr;
    connection = nullptr;
    data = nullptr;
    window = 0;
    rowBytes = w = h = 0;
    shared = putPending = false;
}

bool PixelBuffer::put(int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy) {
    Connection* c = threadConnection;
    if (!connection || connection != c) return false; // cut off: its segment is unknown to any other connection
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost || !data) return false;
    // Clip the source rectangle to the buffer.
    if (sx < 0) width += sx, dx -= sx, sx = 0;
    if (sy < 0) height += sy, dy -= sy, sy = 0;
    // The right and bottom edges are clipped to the buffer's size.
    width = std::min(width, w - sx);
    height = std::min(height, h - sy);
    // A rectangle clipped to nothing counts as done.
    if (width <= 0 || height <= 0) return true;
    if (!shared) return putConverted(c, e->xid, data, rowBytes, sx, sy, width, height, dx, dy);
    waitForPut(); // one put in flight per buffer
    prepareGc(c, e->xid);
    // No round trip here: the server reads the memory later and reports completion (waitForPut). An
    // error of the put (our window gone with a host's parent) reaches our handler, which drops it;
    // waitForPut traps it.
    installHandlers();
    XShmPutImage(c->display, e->xid, c->gc, static_cast<XImage*>(image), sx, sy, dx, dy, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), True);
    putPending = true;
    return true;
}

void PixelBuffer::putCompleted(uint64_t segment) {
    // Only the completion for this buffer's segment clears the pending put.
    if (shared && putPending && static_cast<XShmSegmentInfo*>(shmInfo)->shmseg == segment) putPending = false;
}

void PixelBuffer::waitForPut() {
    if (!putPending) return;
    Connection* c = static_cast<Connection*>(connection);
    // A buffer cut off from this thread's connection cannot receive its completion here, so the
    // pending put is simply dropped.
    if (!c || c != threadConnection || c->lost || !shared) {
        putPending = false;
        return;
    }
    auto* info = static_cast<XShmSegmentInfo*>(shmInfo);
    struct Match {
        int type;
        ShmSeg seg;
    } match{c->shmCompletion, info->shmseg};
    auto predicate = [](Display*, XEvent* ev, XPointer arg) -> Bool {
        const Match* m = reinterpret_cast<const Match*>(arg);
        return ev->type == m->type && reinterpret_cast<XShmCompletionEvent*>(ev)->shmseg == m->seg;
    };
    // The server sends the completion when it has done the put, so after a round trip it is here (a put
    // that failed sends none; its error is trapped by the round trip).
    XEvent ev;
    // The queue is checked first without a round trip. Only when the event is missing does the
    // sync in the trap fetch it.
    if (!XCheckIfEvent(c->display, &ev, predicate, reinterpret_cast<XPointer>(&match))) {
        Trap trap(*c);
        trap.end();
        XCheckIfEvent(c->display, &ev, predicate, reinterpret_cast<XPointer>(&match));
    }
    putPending = false;
}

bool readWindowPixels(WindowHandle window, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>& out) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost || w <= 0 || h <= 0) return false;
    Trap trap(*c);
    // An area outside the window, or a window that is not viewable, gives an X error here that the
    // trap catches.
    XImage* image = XGetImage(c->display, e->xid, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                              ZPixmap);
    if (trap.end() != 0 || !image) {
        if (image) XDestroyImage(image);
        return false;
    }
    Visual* visual = DefaultVisual(c->display, c->screen);
    // The output is packed as B,G,R,0 with w*4 bytes per row, regardless of the visual's layout.
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            uint8_t* d = out.data() + (static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 4;
            d[0] = fromPixel(visual->blue_mask, p);
            d[1] = fromPixel(visual->green_mask, p);
            d[2] = fromPixel(visual->red_mask, p);
            d[3] = 0;
        }
    }
    XDestroyImage(image);
    return true;
}

} // namespace qor::sys::x11
