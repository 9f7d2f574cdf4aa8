// The editor's host window on X, and PNG files.
#include "VstHostEditor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace vsthost {

namespace {

// X errors of the host's own requests (a window that went) are not fatal here.
int ignoreErrors(Display*, XErrorEvent*) {
    // Returning 0 tells Xlib the error is handled, so a BadWindow or BadMatch does not end the
    // process. Callers install this only around their own requests and then restore the previous
    // handler.
    return 0;
}

// Appends v as four big-endian bytes, the byte order of PNG lengths, sizes and CRCs: 13 becomes 00
// 00 00 0D.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Reads four big-endian bytes from p, which must have at least four readable bytes.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Writes a PNG chunk as data length, 4-byte type, data, then CRC-32. start marks where the type
// begins, so the CRC covers type and data but not the length field.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Returns whichever neighbour (left a, above b, upper-left c) is closest to a + b - c, with ties
// going to a, then b. With a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so it returns c.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

} // namespace

bool Picture::isUniform() const {
    // A picture without a single full pixel counts as uniform. Only the B, G and R bytes of each
    // pixel are compared with the first pixel; the X byte is ignored.
    if (bgrx.size() < 4) return true;
    for (size_t i = 0; i + 3 < bgrx.size(); i += 4)
        if (std::memcmp(&bgrx[i], &bgrx[0], 3) != 0) return false;
    return true;
}

std::unique_ptr<CEditorHost> CEditorHost::create(CPlugin& plugin, std::string& error, int32_t x, int32_t y,
                                                 bool managed) {
    if (!plugin.hasFlag(vst::kFlagHasEditor)) {
        error = "the plug-in has no editor";
        return nullptr;
    }
    vst::Rect* rect = nullptr;
    // Fails unless getRect yields a rectangle with positive width and height, before any display
    // is opened.
    if (!plugin.dispatch(vst::kEffEditGetRect, 0, 0, &rect) || !rect || rect->right <= rect->left ||
        rect->bottom <= rect->top) {
        error = "the editor gives no size";
        return nullptr;
    }
    // If the display cannot be opened, returning null destroys the host. Since dpy is null and no
    // editor is open, the destructor only clears onSizeWindow.
    std::unique_ptr<CEditorHost> host(new CEditorHost());
    host->plugin = &plugin;
    host->w = rect->right - rect->left;
    host->h = rect->bottom - rect->top;
    // The connection belongs to the host and is named by $DISPLAY.
    host->dpy = XOpenDisplay(nullptr);
    if (!host->dpy) {
        error = "no display (is DISPLAY set?)";
        return nullptr;
    }
    Display* d = host->dpy;
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(d, DefaultScreen(d));
    a.override_redirect = managed ? False : True; // unmanaged: placed exactly where asked, never framed
    // Only structure events are selected. idle reads and discards them.
    a.event_mask = StructureNotifyMask;
    host->top = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(host->w), unsigned(host->h), 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XStoreName(d, host->top, "vsthost editor");
    host->win = host->top;
    if (managed) {
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            // Marking position and size as user-specified asks the window manager to honour (x, y)
            // and the editor's size rather than choosing its own.
            hints->flags = USPosition | USSize;
            hints->x = x;
            hints->y = y;
            hints->width = host->w;
            hints->height = host->h;
            XSetWMNormalHints(d, host->top, hints);
            XFree(hints);
        }
        XWMHints* wm = XAllocWMHints();
        if (wm) {
            wm->flags = InputHint | StateHint;
            wm->input = True;
            wm->initial_state = NormalState;
            XSetWMHints(d, host->top, wm);
            XFree(wm);
        }
        // The child fills the top-level window and is mapped first, so it appears together with
        // its parent. The editor opens in this child.
        XSetWindowAttributes inner{};
        inner.background_pixel = BlackPixel(d, DefaultScreen(d));
        host->win = XCreateWindow(d, host->top, 0, 0, unsigned(host->w), unsigned(host->h), 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel, &inner);
        XMapWindow(d, host->win);
    }
    XMapWindow(d, host->top);
    // The sync makes the windows exist on the server before the plug-in is given the window id.
    XSync(d, False);
    // The plug-in asks for a new size: the window follows.
    plugin.onSizeWindow = [raw = host.get()](int32_t width, int32_t height) {
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
        if (raw->top != raw->win) XResizeWindow(raw->dpy, raw->top, unsigned(width), unsigned(height));
        XResizeWindow(raw->dpy, raw->win, unsigned(width), unsigned(height));
        XSync(raw->dpy, False);
        raw->w = width;
        raw->h = height;
        ++raw->resizeCount;
        return true;
    };
    return host;
}

CEditorHost::~CEditorHost() {
    // The editor closes while its window still exists. The top-level window (and the child with
    // it) is then destroyed under ignoreErrors in case it is already gone. The sync delivers any
    // error before the old handler returns.
    closeEditor();
    if (plugin) plugin->onSizeWindow = nullptr;
    if (dpy) {
        XErrorHandler previous = XSetErrorHandler(&ignoreErrors);
        XDestroyWindow(dpy, top);
        XSync(dpy, False);
        XSetErrorHandler(previous);
        XCloseDisplay(dpy);
    }
}

bool CEditorHost::openEditor() {
    if (editorOpen) return true;
    // The window id travels as a pointer-sized value in ptr. A nonzero answer means the editor
    // opened.
    editorOpen = plugin->dispatch(vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(win))) != 0;
    XSync(dpy, False);
    return editorOpen;
}

void CEditorHost::hideWindow() {
    // Withdrawing unmaps the window and tells the window manager it is gone, while the editor
    // stays open inside it.
    XWithdrawWindow(dpy, top, DefaultScreen(dpy));
    XSync(dpy, False);
}

void CEditorHost::showWindow() {
    XMapWindow(dpy, top);
    XSync(dpy, False);
}

void CEditorHost::closeEditor() {
    if (!editorOpen) return;
    plugin->dispatch(vst::kEffEditClose);
    editorOpen = false;
    XSync(dpy, False);
}

void CEditorHost::idle() {
    plugin->dispatch(vst::kEffEditIdle);
    // Events are discarded, since resizes are already applied in onSizeWindow. Draining them keeps
    // the queue from growing.
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}

void CEditorHost::run(int frames, int frameMs) {
    for (int i = 0; i < frames; ++i) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
}

bool CEditorHost::settle(Picture& picture, int maxFrames, int frameMs) {
    Picture previous;
    idle();
    // Each pass waits a frame, idles, captures, and compares with the previous picture through the
    // defaulted ==, which checks width, height and bytes. At the defaults of 300 frames and 33 ms,
    // settling gives up after about 10 s.
    if (!capture(previous)) return false;
    for (int i = 0; i < maxFrames; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
        idle();
        if (!capture(picture)) return false;
        if (picture == previous) return true;
        previous = std::move(picture);
    }
    // After the loop, previous holds the last capture, and it is handed back in picture.
    picture = std::move(previous);
    return false;
}

bool CEditorHost::capture(Picture& picture) {
    return captureWindow(dpy, win, 0, 0, w, h, picture);
}

bool captureWindow(Display* display, uint64_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                   Picture& picture) {
    // An empty rectangle is rejected before any X request.
    if (width <= 0 || height <= 0) return false;
    XSync(display, False);
    // XGetImage on an unviewable window or an area outside it raises an X error and returns null.
    // The sync before restoring the handler makes sure that error arrives while it is still
    // ignored.
    XErrorHandler previous = XSetErrorHandler(&ignoreErrors);
    XImage* image = XGetImage(display, Window(window), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return false;
    picture.width = width;
    picture.height = height;
    picture.bgrx.assign(size_t(width) * size_t(height) * 4, 0);
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            // The pixel's low three bytes are stored as B, G and R. The X byte stays 0 from
            // assign, so captures of equal content compare equal.
            const unsigned long pixel = XGetPixel(image, px, py);
            uint8_t* p = &picture.bgrx[(size_t(py) * size_t(width) + size_t(px)) * 4];
            p[0] = uint8_t(pixel & 0xFF);
            p[1] = uint8_t((pixel >> 8) & 0xFF);
            p[2] = uint8_t((pixel >> 16) & 0xFF);
        }
    }
    XDestroyImage(image);
    return true;
}

bool writePng(const std::string& path, const Picture& picture, std::string& error) {
    const size_t w = size_t(picture.width), h = size_t(picture.height);
    // The buffer must hold exactly width × height × 4 bytes.
    if (w == 0 || h == 0 || picture.bgrx.size() != w * h * 4) {
        error = "no picture";
        return false;
    }
    std::vector<uint8_t> raw;
    raw.reserve(h * (w * 3 + 1));
    for (size_t y = 0; y < h; ++y) {
        // Each row starts with filter type 0 (none), then the pixels reordered from BGRX to RGB. A
        // row of width 2 takes 1 + 6 = 7 bytes.
        raw.push_back(0);
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = &picture.bgrx[(y * w + x) * 4];
            raw.insert(raw.end(), {p[2], p[1], p[0]});
        }
    }
    // compressBound gives the worst-case output size. compress2 replaces packedSize with the
    // actual size.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        error = "compression failed";
        return false;
    }
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(w));
    put32(header, uint32_t(h));
    // Bit depth 8, colour type 2 (truecolour RGB), then compression, filter and interlace methods
    // 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    // The file appears only when complete.
    const std::string partial = path + ".partial";
    {
        // The stream is scoped so it is closed before the rename. Testing it after write catches
        // both a failed open and a failed write.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        if (!out) {
            error = "cannot write " + partial;
            std::remove(partial.c_str());
            return false;
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path;
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

bool readPng(const std::string& path, Picture& picture, std::string& error) {
    // A missing file gives an empty vector, which decodePng rejects as not a PNG. The path is then
    // appended to the message.
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!decodePng(file, picture, error)) {
        error += ": " + path;
        return false;
    }
    return true;
}

bool decodePng(const std::vector<uint8_t>& file, Picture& picture, std::string& error) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    uint32_t w = 0, h = 0;
    int channels = 0;
    std::vector<uint8_t> packed;
    // Each chunk takes its length plus 12 bytes. The walk stops at a chunk whose length runs past
    // the end of the file rather than failing.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = get32(&file[at]);
        if (length > file.size() - at - 12) break;
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        // IHDR is accepted only with bit depth 8, interlace 0, and colour type 2 (RGB, 3 channels)
        // or 6 (RGBA, 4 channels).
        if (type == "IHDR" && length >= 13) {
            w = get32(data);
            h = get32(data + 4);
            if (data[8] != 8 || data[12] != 0 || (data[9] != 2 && data[9] != 6)) {
                error = "unsupported PNG format";
                return false;
            }
            channels = data[9] == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            // IDAT chunks are joined, since together they form one zlib stream.
            packed.insert(packed.end(), data, data + length);
        }
        at += size_t(length) + 12;
    }
    // Each side is limited to 16384 and the area to 2^24 pixels: 4096×4096 passes, while 8192×4096
    // is rejected.
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || uint64_t(w) * h > (uint64_t(1) << 24) || channels == 0) {
        error = "bad PNG header";
        return false;
    }
    const size_t stride = size_t(w) * size_t(channels);
    // Each unfiltered row holds one filter byte plus stride bytes. Decompression must fill this
    // buffer exactly.
    std::vector<uint8_t> raw(size_t(h) * (stride + 1));
    uLongf rawSize = uLongf(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size())) != Z_OK || rawSize != raw.size()) {
        error = "bad PNG data";
        return false;
    }
    picture.width = int32_t(w);
    picture.height = int32_t(h);
    picture.bgrx.assign(size_t(w) * size_t(h) * 4, 0);
    // prior starts as zeros, which is the row above the first one. a and c are 0 for the bytes of
    // a row's first pixel.
    std::vector<uint8_t> prior(stride, 0), row(stride);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* src = &raw[y * (stride + 1) + 1];
        for (size_t i = 0; i < stride; ++i) {
            // a is the same channel of the previous pixel, already decoded in this row. b is the
            // byte above, and c the byte above-left.
            const int a = i >= size_t(channels) ? row[i - size_t(channels)] : 0;
            const int b = prior[i];
            const int c = i >= size_t(channels) ? prior[i - size_t(channels)] : 0;
            int v = src[i];
            switch (filter) {
            case 0: break;
            case 1: v += a; break;
            case 2: v += b; break;
            // The average rounds down, as integer division does for these non-negative values.
            case 3: v += (a + b) / 2; break;
            case 4: v += paeth(a, b, c); break;
            default: error = "bad PNG filter"; return false;
            }
            // Storing into uint8_t wraps the sum modulo 256, as PNG filters require.
            row[i] = uint8_t(v);
        }
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &picture.bgrx[(y * w + x) * 4];
            // Channels are reordered from RGB to BGR and any alpha is dropped. The X byte stays 0.
            p[0] = row[x * size_t(channels) + 2];
            p[1] = row[x * size_t(channels) + 1];
            p[2] = row[x * size_t(channels)];
        }
        prior = row;
    }
    return true;
}

} // namespace vsthost
