// The window host under a display (cases named X11; Xvfb): a tree of windows on screen with the sector
// bitmaps' pixels and nothing left once it goes, the native properties of each kind of window, the
// monitor fit and the stacking order against the display's, X input through XTest as the renderer's
// events, and the fatal-error window.
#include "WindowsX11Support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/X11/X11ErrorWindow.h"
#include "Platform/X11/X11Window.h"
#include "UI/CErrorWindowPresenter.h"

using namespace qor;
using namespace wintest;
namespace x11 = qor::sys::x11;

namespace {

TEST(WindowsErrorWindow, NoticeTextWrapsAtBlanksToTheWidth) {
    const auto measure = [](const std::string& s) { return int(s.size()); };
    EXPECT_EQ(x11::wrapText("aaa bbb ccc", 7, measure), (std::vector<std::string>{"aaa bbb", "ccc"}));
    EXPECT_EQ(x11::wrapText("a\n\nb", 7, measure), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(x11::wrapText("averyveryverylongword x", 5, measure),
              (std::vector<std::string>{"averyveryverylongword", "x"}));
    EXPECT_EQ(x11::wrapText("  two  blanks  ", 20, measure), (std::vector<std::string>{"two blanks"}));
}

class WindowsX11 : public WindowsX11Test {
protected:
    // Pumps, with the manual clock moving on, until the condition holds (or a generous bound passes).
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            XSync(display, False);
            x11::syncDisplay();
            sys::advanceManualClock(34);
            sys::waitAndPump(10);
        }
        return done();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) {
            XSync(display, False);
            x11::syncDisplay();
            sys::advanceManualClock(34);
            sys::waitAndPump(10);
        }
    }
    // A property of a window as 32-bit items (empty when missing).
    std::vector<long> property(Window w, const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> items;
        if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            if (format == 32) items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
            if (format == 8) items.assign(data, data + count);
            XFree(data);
        }
        return items;
    }
    long atom(const char* name) { return long(XInternAtom(display, name, False)); }
};

TEST_F(WindowsX11, ATreeOfWindowsOpensTheScreenEqualsTheSectorsAndNothingIsLeft) {
    const int pumpWindowsBefore = sys::threadWindowCount();
    WindowSpec spec = windowSpec("main", {{"rect", "0 0 300 200"}, {"color", "1056816"}}, {{"is-main-window", "true"}});
    spec.views = {{"a", {{"rect", "10 10 100 50"}, {"z", "1"}, {"color", "4214880"}}},
                  {"b", {{"rect", "120 100 170 90"}, {"z", "2"}, {"color", "16711935"}, {"is-dynamic", "true"}}},
                  {"button", {{"rect", "250 5 40 20"}, {"z", "3"}, {"color", "65280"}}}};
    TestRootView* main = window(spec);
    ASSERT_NE(main, nullptr);
    auto* button = dynamic_cast<TestView*>(main->findChild(S("button")));
    // Apart from each other (the display keeps no picture of a covered part of a window).
    TestRootView* dialog = window(button, windowSpec("dialog", {{"rect", "0 0 140 130"}, {"color", "255"},
                                                                {"window-x", "200"}, {"window-y", "10"}}));
    WindowSpec popupSpec = windowSpec("list", {{"rect", "0 0 90 60"}, {"is-popup-window", "true"}, {"color", "16776960"},
                                               {"window-x", "10"}, {"window-y", "300"}});
    popupSpec.deactivateTimer = true;
    TestRootView* list = window(button, popupSpec);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(list, nullptr);
    settle();
    EXPECT_EQ(main->renderer()->actualX, (DisplayWidth(display, DefaultScreen(display)) - 300) / 2) << "centred";
    for (TestRootView* w : {main, dialog, list}) {
        CWindowRenderer* r = w->renderer();
        ASSERT_TRUE(r->isWindowCreated);
        const int width = int(w->rect.width), height = int(w->rect.height);
        std::vector<uint8_t> screen;
        ASSERT_TRUE(pumpUntil([&] {
            if (!x11::readWindowPixels(r->windowHandle, 0, 0, width, height, screen)) return false;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = screen.data() + (size_t(y) * width + x) * 4;
                    const uint32_t value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                    if (value != sectorPixel(w->map, x, y)) return false;
                }
            return true;
        })) << w->fullName.toUtf8();
        // With QOR_X11_SHOTS set to a folder, the window as it is on screen (PPM) for a look by eye.
        if (const char* folder = std::getenv("QOR_X11_SHOTS")) {
            const std::string file = std::string(folder) + "/windows-" + w->fullName.toUtf8() + ".ppm";
            if (FILE* f = std::fopen(file.c_str(), "wb")) {
                std::fprintf(f, "P6\n%d %d\n255\n", width, height);
                for (size_t i = 0; i < screen.size(); i += 4) {
                    const uint8_t rgb[3] = {screen[i + 2], screen[i + 1], screen[i]};
                    std::fwrite(rgb, 1, 3, f);
                }
                std::fclose(f);
            }
        }
    }
    // The screen also follows a partial redraw.
    auto* b = dynamic_cast<TestView*>(main->findChild(S("b")));
    b->color = 0x336699;
    const CRealRect r{130, 110, 30, 30};
    b->requestRedraw(&r);
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<uint8_t> px;
        return x11::readWindowPixels(main->renderer()->windowHandle, 140, 120, 1, 1, px) && px[0] == 0x99 &&
               px[1] == 0x66 && px[2] == 0x33;
    }));
    // Everything goes with the tree: no native window (the connection closes with the last one), no pump
    // window of ours.
    CObject::destroyObject(main);
    sys::pumpMessages();
    EXPECT_FALSE(x11::hasConnection());
    EXPECT_EQ(sys::threadWindowCount(), pumpWindowsBefore);
}

TEST_F(WindowsX11, EachKindOfWindowCarriesItsNativeProperties) {
    Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 30, 500, 400, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);
    ASSERT_EQ(errorText(tree->setAttrInt(S("ParentWindow"), int32_t(host), true)), "");
    TestRootView* main = mainWindow("main", "0 0 300 200");
    CWindowRenderer* m = main->renderer();
    ASSERT_TRUE(m->isChildWindow);
    const Window child = Window(x11::nativeWindowId(m->windowHandle));
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, child, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, host);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(display, child, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 300);
    // A secondary window: top-level, transient for the host's top-level, a dialog, undecorated, where it
    // asked to be, out of the task bar, shown without activation, with its title.
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    TestRootView* settingsWindow = window(button, windowSpec("settings", {{"rect", "0 0 120 80"}, {"window-x", "60"},
                                                                          {"window-y", "70"}},
                                                                         {{"title", "Réglages"}}));
    ASSERT_NE(settingsWindow, nullptr);
    const Window secondary = Window(settingsWindow->renderer()->parentWindowHandle);
    Window transientFor = 0;
    ASSERT_TRUE(XGetTransientForHint(display, secondary, &transientFor));
    EXPECT_EQ(transientFor, host);
    EXPECT_EQ(property(secondary, "_NET_WM_WINDOW_TYPE"), std::vector<long>{atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    EXPECT_EQ(property(secondary, "_MOTIF_WM_HINTS"), (std::vector<long>{2, 0, 0, 0, 0}));
    EXPECT_EQ(property(secondary, "_NET_WM_STATE"),
              (std::vector<long>{atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")}));
    EXPECT_EQ(property(secondary, "_NET_WM_USER_TIME"), std::vector<long>{0});
    const std::vector<long> name = property(secondary, "_NET_WM_NAME");
    EXPECT_EQ(std::string(name.begin(), name.end()), "R\xc3\xa9glages");
    EXPECT_FALSE(property(secondary, "WM_PROTOCOLS").empty());
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, secondary, &hints, &supplied));
    EXPECT_TRUE(hints.flags & USPosition);
    ASSERT_TRUE(XGetWindowAttributes(display, secondary, &a));
    EXPECT_FALSE(a.override_redirect);
    // A popup: override-redirect, taking the input focus when shown.
    WindowSpec popupSpec = windowSpec("list", {{"rect", "0 0 90 60"}, {"is-popup-window", "true"}});
    popupSpec.deactivateTimer = true;
    TestRootView* list = window(button, popupSpec);
    ASSERT_NE(list, nullptr);
    const Window popup = Window(list->renderer()->parentWindowHandle);
    ASSERT_TRUE(XGetWindowAttributes(display, popup, &a));
    EXPECT_TRUE(a.override_redirect);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, popup);
    CObject::destroyObject(main);
    sys::pumpMessages();
    XDestroyWindow(display, host);
    XSync(display, False);
}

TEST_F(WindowsX11, MonitorFitAndStackingAgainstTheDisplays) {
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    TestRootView* main = mainWindow("main", "0 0 300 200");
    CWindowRenderer* m = main->renderer();
    ASSERT_EQ(errorText(m->setAttrReal(S("x"), screenWidth - 100, false)), "");
    ASSERT_EQ(errorText(m->setAttrReal(S("y"), 20, true)), "");
    ASSERT_EQ(errorText(m->fitToMonitor()), "");
    EXPECT_EQ(m->x, screenWidth - 300);
    settle();
    ASSERT_EQ(errorText(m->updateWindowOrigin()), "");
    EXPECT_EQ(m->actualX, screenWidth - 300);
    // A window manager's work area (a panel along the top) cuts the monitor.
    const Window root = DefaultRootWindow(display);
    const Atom workArea = XInternAtom(display, "_NET_WORKAREA", False);
    const long area[4] = {0, 25, screenWidth, DisplayHeight(display, DefaultScreen(display)) - 25};
    XChangeProperty(display, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    XSync(display, False);
    ASSERT_EQ(errorText(m->setAttrReal(S("y"), 0, true)), "");
    ASSERT_EQ(errorText(m->fitToMonitor()), "");
    XDeleteProperty(display, root, workArea);
    XSync(display, False);
    EXPECT_EQ(m->y, 25);
    // A window shown later lies above: the earlier one is behind it, not the other way round.
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    TestRootView* later = window(button, windowSpec("later", {{"rect", "0 0 50 50"}}));
    settle();
    EXPECT_TRUE(m->isBehind(later->renderer()));
    EXPECT_FALSE(later->renderer()->isBehind(m));
    XRaiseWindow(display, Window(m->parentWindowHandle));
    XSync(display, False);
    settle();
    EXPECT_FALSE(m->isBehind(later->renderer()));
}

TEST_F(WindowsX11, InputThroughXTestBecomesTheRenderersEvents) {
    WindowSpec spec = windowSpec("main", {{"rect", "0 0 300 200"}}, {{"is-main-window", "true"}});
    spec.rendererTag = "test:window-renderer";
    spec.views = {{"edit", {{"rect", "10 10 100 20"}, {"is-focusable", "true"}}}};
    TestRootView* main = window(spec);
    CWindowRenderer* r = main->renderer();
    settle();
    ASSERT_EQ(errorText(r->updateWindowOrigin()), "");
    const int px = int(r->actualX) + 50, py = int(r->actualY) + 60;
    log().clear();
    XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XTestFakeButtonEvent(display, 4, True, CurrentTime);
    XTestFakeButtonEvent(display, 4, False, CurrentTime);
    XSync(display, False);
    const std::string at = "x=" + std::to_string(px) + " y=" + std::to_string(py);
    ASSERT_TRUE(pumpUntil([&] { return !logWith("mouse-wheel").empty(); }));
    EXPECT_FALSE(logWith("main:mouse-move is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=0 " + at).empty());
    EXPECT_FALSE(logWith("main:mouse-button button=76 is-alt=0 is-button-down=1 is-button-l=1").empty());
    EXPECT_FALSE(logWith("main:mouse-button button=76 is-alt=0 is-button-down=0 is-button-l=0").empty());
    EXPECT_FALSE(logWith("main:mouse-wheel delta=1 ").empty());
    // Keys go to the window of the view with the key focus.
    auto* edit = dynamic_cast<TestView*>(main->findChild(S("edit")));
    ASSERT_EQ(errorText(shared->setKeyFocus(r, edit, false)), "");
    settle();
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_a), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_a), False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !logWith("key-release").empty(); }));
    EXPECT_FALSE(logWith("main:key-press is-alt=0 is-ctrl=0 is-shift=0 keycode=97").empty());
    EXPECT_FALSE(logWith("main:key-release is-alt=0 is-ctrl=0 is-shift=0 keycode=97").empty());
    // Leaving the window.
    XTestFakeMotionEvent(display, -1, int(r->actualX) + 600, int(r->actualY) + 600, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil([&] { return !logWith("main:mouse-exit").empty(); }));
    ASSERT_EQ(errorText(shared->setKeyFocus(nullptr, nullptr, false)), "");
}

// The fatal-error window: shown from a thread of its own (it blocks it), found by its title, closed by
// the window manager's request.
TEST_F(WindowsX11, TheFatalErrorWindowShowsItsTextAndClosesOnDeleteWindow) {
    std::atomic<bool> done{false};
    std::thread shower([&] {
        CErrorWindowPresenter::library().presentError(S("Brimsel Application Message"), CSystem::errorNoticeText(),
                                                      S("First line of the error\r\nCore/Where( 12 )\r\n"));
        done = true;
    });
    Window found = 0;
    // Windows of other clients come and go between the query and the name read: their errors on this
    // connection mean nothing here (Xlib's default handler would end the process).
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (int i = 0; i < 400 && !found; ++i) {
        found = findViewableWindow(display, DefaultRootWindow(display), "Brimsel Application Message", 1);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    ASSERT_NE(found, 0u);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(display, found, &a));
    EXPECT_EQ(a.width, 600);
    EXPECT_EQ(a.height, 600);
    EXPECT_EQ(property(found, "_NET_WM_STATE"), std::vector<long>{atom("_NET_WM_STATE_ABOVE")});
    // Text in the notice's third and in the details' box: dark pixels on the white ground.
    auto darkPixels = [&](int x, int y, int w, int h) {
        int dark = 0;
        for (int attempt = 0; attempt < 100 && dark == 0; ++attempt) {
            XImage* image = XGetImage(display, found, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
            if (image) {
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx)
                        dark += (XGetPixel(image, xx, yy) & 0xFFFFFF) == 0;
                XDestroyImage(image);
            }
            if (dark == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return dark;
    };
    EXPECT_GT(darkPixels(10, 10, 580, 170), 100) << "the notice";
    EXPECT_GT(darkPixels(12, 212, 560, 40), 50) << "the details";
    EXPECT_FALSE(done.load());
    requestWindowManagerClose(display, found);
    for (int i = 0; i < 400 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load());
    if (done) {
        shower.join();
    } else {
        shower.detach();
    }
}

} // namespace
