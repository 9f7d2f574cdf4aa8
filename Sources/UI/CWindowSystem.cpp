/*
 * Puts the platform's X11 layer behind CWindowSystem and keeps one pixel store per native window
 * it creates, dropping it when that window is destroyed. windowSystem returns the system set
 * through setWindowSystem, or else an X11 instance made on first use. workAreaNearest picks a
 * monitor's work area by largest overlap, then by smallest edge gap.
 */
#include "UI/CWindowSystem.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "Platform/X11/X11Window.h"
#include "UI/CWindowPixelStore.h"

namespace qor {

namespace {

namespace x11 = sys::x11;

CIntRect fromScreen(const x11::ScreenRect& r) {
    return CIntRect{r.x, r.y, r.width, r.height};
}

// The platform's X11 service.
class CX11WindowSystem final : public CWindowSystem {
public:
    // Every native window is made hidden and shown later by showWindow. A child sits at (0, 0) in
    // its parent. Main is an unowned dialog, Popup an owned popup, and Secondary an owned dialog
    // that does not take the activation.
    int createNativeWindow(sys::WindowHandle window, const CNativeWindowSpec& spec) override {
        x11::NativeWindowOptions o;
        o.x = spec.x;
        o.y = spec.y;
        o.width = spec.width;
        o.height = spec.height;
        o.title = spec.title.toUtf8();
        o.visible = false;
        switch (spec.kind) {
        case CNativeWindowKind::Child:
            o.parent = spec.parent;
            o.x = o.y = 0;
            break;
        case CNativeWindowKind::Main:
            o.dialog = true;
            o.taskbar = spec.isTaskbar;
            break;
        case CNativeWindowKind::Popup:
            o.owner = spec.parent;
            o.popup = true;
            o.taskbar = spec.isTaskbar;
            break;
        case CNativeWindowKind::Secondary:
            o.owner = spec.parent;
            o.dialog = true;
            o.taskbar = spec.isTaskbar;
            o.activate = false;
            break;
        }
        // On a non-zero code no pixel store is made. On success any earlier store of the same
        // handle is replaced.
        if (const int code = x11::createNativeWindow(window, o)) return code;
        stores[window] = std::make_unique<CWindowPixelStore>(window);
        return 0;
    }
    void destroyNativeWindow(sys::WindowHandle window) override {
        x11::destroyNativeWindow(window);
        // Erasing destroys the store, so pointers from pixelStore for this window are no longer
        // valid.
        stores.erase(window);
    }
    uint64_t nativeIdOf(sys::WindowHandle window) override { return x11::nativeWindowId(window); }
    void showWindow(sys::WindowHandle window, bool) override {
        // Whether the window takes the activation was settled when it was made.
        x11::showNativeWindow(window, true);
    }
    void setWindowBounds(sys::WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) override {
        x11::setNativeWindowBounds(window, x, y, width, height);
    }
    void setWindowSize(sys::WindowHandle window, int32_t width, int32_t height) override {
        x11::setNativeWindowSize(window, width, height);
    }
    bool windowRect(uint64_t nativeId, CIntRect& rect) override {
        x11::ScreenRect r;
        if (!x11::nativeWindowRect(nativeId, r)) return false;
        rect = fromScreen(r);
        return true;
    }
    bool desktopRect(CIntRect& rect) override {
        x11::ScreenRect r;
        if (!x11::desktopRect(r)) return false;
        rect = fromScreen(r);
        return true;
    }
    bool monitors(CArray<CMonitorArea>& areas) override {
        // The list is emptied first, so on failure it stays empty.
        areas.setCount(0);
        std::vector<x11::MonitorArea> found;
        if (!x11::monitorAreas(found)) return false;
        for (const x11::MonitorArea& a : found)
            areas.append(CMonitorArea{fromScreen(a.monitor), fromScreen(a.work)});
        return true;
    }
    int compareStacking(uint64_t a, uint64_t b) override { return x11::compareStacking(a, b); }
    // Right and bottom are exclusive and turned into a size (left 10, right 30 gives width 20).
    // Empty or inverted areas are dropped.
    void invalidate(sys::WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom) override {
        if (right > left && bottom > top) x11::invalidateNativeWindow(window, left, top, right - left, bottom - top);
    }
    // A window with a store draws through it. Otherwise the whole non-empty bitmap is copied
    // straight to (x, y).
    void putBitmap(sys::WindowHandle window, const CLinearBitmapDC& bitmap, int32_t x, int32_t y) override {
        auto it = stores.find(window);
        if (it != stores.end()) {
            it->second->putBitmap(bitmap, x, y);
        } else if (!bitmap.isEmpty()) {
            x11::putPixels(window, bitmap.pixels, bitmap.stride, 0, 0, bitmap.width, bitmap.height, x, y);
        }
    }
    CPixelStore* pixelStore(sys::WindowHandle window) override {
        auto it = stores.find(window);
        return it == stores.end() ? nullptr : it->second.get();
    }
    void setFocus(sys::WindowHandle window) override { x11::setInputFocus(window); }
    void setCapture(sys::WindowHandle window) override { x11::grabPointer(window); }
    void releaseCapture() override { x11::ungrabPointer(); }
    void postQuit(int code) override { sys::postQuitMessage(code); }

private:
    // The pixel stores of the native windows of the user-interface thread.
    std::map<sys::WindowHandle, std::unique_ptr<CWindowPixelStore>> stores;
};

// Null means the X11 instance is in use. It is atomic so a system set on one thread is seen whole
// by readers.
std::atomic<CWindowSystem*> currentSystem{nullptr};

CWindowSystem& x11System() {
    // Never destroyed: windows may still go after the statics.
    static CX11WindowSystem* system = new CX11WindowSystem();
    return *system;
}

// The distance between two rectangles (0 when they touch or overlap), squared.
int64_t distanceSquared(const CIntRect& a, const CIntRect& b) {
    // The gap on one axis, 0 when the intervals touch or overlap: [0, 10] and [15, 20] give 5.
    // Edges are widened to 64 bits so x + width cannot overflow.
    auto gap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) -> int64_t {
        if (a1 < b0) return b0 - a1;
        if (b1 < a0) return a0 - b1;
        return 0;
    };
    // Gaps of 3 and 4 give 25.
    const int64_t dx = gap(a.x, int64_t(a.x) + a.width, b.x, int64_t(b.x) + b.width);
    const int64_t dy = gap(a.y, int64_t(a.y) + a.height, b.y, int64_t(b.y) + b.height);
    return dx * dx + dy * dy;
}

// The intersection area: (0, 0, 10, 10) and (5, 5, 10, 10) give 5 × 5 = 25, or 0 when they are
// disjoint.
int64_t overlapArea(const CIntRect& a, const CIntRect& b) {
    const int64_t left = std::max<int64_t>(a.x, b.x), top = std::max<int64_t>(a.y, b.y);
    const int64_t right = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t bottom = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

} // namespace

CWindowSystem::~CWindowSystem() = default;

CWindowSystem& windowSystem() {
    // The acquire load pairs with the release store in setWindowSystem.
    if (CWindowSystem* system = currentSystem.load(std::memory_order_acquire)) return *system;
    return x11System();
}

void setWindowSystem(CWindowSystem* system) {
    currentSystem.store(system, std::memory_order_release);
}

bool workAreaNearest(const CArray<CMonitorArea>& monitors, const CIntRect& rect, CIntRect& work) {
    int best = -1;
    int64_t bestOverlap = 0, bestDistance = 0;
    for (int i = 0; i < monitors.count(); ++i) {
        const int64_t overlap = overlapArea(rect, monitors[i].monitor);
        const int64_t distance = distanceSquared(rect, monitors[i].monitor);
        // The first monitor is always taken. A later one replaces it only on a strictly larger
        // overlap, or an equal overlap and a strictly smaller gap, so ties keep the earlier one.
        // Example: a rectangle overlapping none, with gaps 100 and 50, takes the second monitor.
        const bool better = best < 0 || overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance);
        if (better) {
            best = i;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    if (best < 0) return false;
    work = monitors[best].work;
    return true;
}

} // namespace qor
