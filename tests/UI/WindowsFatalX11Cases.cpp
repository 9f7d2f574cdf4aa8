// The fatal-error window under a display without a window manager (cases named X11; Xvfb): it ends by
// its own button and by Escape or Enter, its details are selected and copied to the PRIMARY and CLIPBOARD
// selections (read back by this program's own connection, another client), a copy outlives the window
// through a clipboard manager, and text beyond Latin-1 is drawn as itself. Also the WM_CLASS of every
// kind of top-level window.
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

#include "Platform/X11/X11Window.h"
#include "UI/CErrorWindowPresenter.h"

using namespace qor;
using namespace wintest;
namespace x11 = qor::sys::x11;

namespace {

const char* const kTitle = "Brimsel Application Message";
// Cyrillic, guillemets, a dash and CJK: beyond Latin-1, all in the fixed Unicode font's repertoire.
const char* const kWideLine = "\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0: \xc2\xab" "x.dat\xc2\xbb \xe2\x80\x94 \xe5\xa4\xb1\xe6\x95\x97";

class FatalWindowX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        display = x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
        // Windows of other clients come and go between a query and a read: their errors mean nothing here.
        previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    void TearDown() override {
        if (shower.joinable()) {
            if (!done) closeByWindowManagerRequest();
            waitDone();
            if (done) shower.join();
            else shower.detach();
        }
        if (!display) return;
        XSetErrorHandler(previousHandler);
        XCloseDisplay(display);
    }

    // Shows the window on a thread of its own (it blocks it) and finds it, mapped.
    Window show(const std::string& details) {
        done = false;
        shower = std::thread([this, details] {
            CString text;
            text.assignUtf8(details.c_str());
            CErrorWindowPresenter::library().presentError(S(kTitle), CSystem::errorNoticeText(), text);
            done = true;
        });
        for (int i = 0; i < 400; ++i) {
            const Window found = findViewableWindow(display, DefaultRootWindow(display), kTitle, 2);
            if (found) {
                window = found;
                return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    bool waitDone(int ms = 3000) {
        for (int i = 0; i < ms / 10 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }
    // What a window manager's close does (the only way out of the window as it was).
    void closeByWindowManagerRequest() {
        if (window) requestWindowManagerClose(display, window);
    }
    // The window's focus, as the keys need it (the window takes it when mapped).
    bool waitForFocus() {
        for (int i = 0; i < 200; ++i) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            if (focus == window) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void key(KeySym sym, bool ctrl = false) {
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        if (ctrl) XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
        if (ctrl) XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
    }
    // A point of the window (client coordinates) on the screen.
    void moveTo(int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, CurrentTime);
        XSync(display, False);
    }
    void press(bool down) {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    }
    // The text of a selection as UTF8_STRING, asked for by this program (another client): "<none>" when
    // nobody owns it (after waiting up to waitMs for an owner: the window takes it on its own thread) or
    // the owner refused.
    std::string selectionText(const char* selectionName, const char* target = "UTF8_STRING", int waitMs = 2000) {
        const Atom selection = XInternAtom(display, selectionName, False);
        for (int i = 0; i < waitMs / 10 && XGetSelectionOwner(display, selection) != window; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (XGetSelectionOwner(display, selection) == None) return "<none>";
        Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(display, "QOR_TEST_SELECTION", False);
        XConvertSelection(display, selection, XInternAtom(display, target, False), property, requestor, CurrentTime);
        XFlush(display);
        std::string out = "<none>";
        for (int i = 0; i < 300; ++i) {
            XEvent ev;
            if (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &ev)) {
                if (ev.xselection.property != None) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(display, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                           &count, &after, &data) == Success &&
                        data) {
                        out.assign(reinterpret_cast<char*>(data), count);
                        XFree(data);
                    }
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDestroyWindow(display, requestor);
        XSync(display, False);
        return out;
    }
    // The rectangle of the window as pixels (0xRRGGBB each), taken again until something was drawn.
    std::vector<uint32_t> pixels(int x, int y, int w, int h) {
        std::vector<uint32_t> out;
        for (int attempt = 0; attempt < 100; ++attempt) {
            out.clear();
            bool dark = false;
            if (XImage* image = XGetImage(display, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap)) {
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx) {
                        out.push_back(uint32_t(XGetPixel(image, xx, yy) & 0xFFFFFF));
                        dark = dark || out.back() == 0;
                    }
                XDestroyImage(image);
            }
            if (dark) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }
    // With QOR_X11_SHOTS naming a folder, the whole window as a PPM there, for a look by eye.
    void shot(const char* name) {
        const char* folder = std::getenv("QOR_X11_SHOTS");
        if (!folder) return;
        const std::vector<uint32_t> all = pixels(0, 0, 600, 600);
        if (FILE* f = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb")) {
            std::fprintf(f, "P6\n600 600\n255\n");
            for (uint32_t p : all) {
                const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
    }

    Display* display = nullptr;
    XErrorHandler previousHandler = nullptr;
    std::thread shower;
    std::atomic<bool> done{false};
    Window window = 0;
};

// Without a window manager nothing sends WM_DELETE_WINDOW: the window's own button and the keys end it.
TEST_F(FatalWindowX11, ItsButtonEscapeAndEnterEndItWithoutAWindowManager) {
    struct Case {
        const char* how;
        KeySym key; // NoSymbol: the button, clicked
    };
    const Case cases[] = {{"the Close button", NoSymbol}, {"Escape", XK_Escape}, {"Return", XK_Return}, {"keypad Enter", XK_KP_Enter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_NE(show("First line of the error\r\nCore/Where( 12 )\r\n"), 0u);
        if (c.key == NoSymbol) {
            // Bottom right, below the details: 90 x 26 pixels, 10 from the edges.
            moveTo(600 - 10 - 45, 600 - 10 - 13);
            press(true);
            press(false);
        } else {
            EXPECT_TRUE(waitForFocus()) << "the window takes the focus when it shows";
            key(c.key);
        }
        EXPECT_TRUE(waitDone()) << "the window is still open";
        if (!done) closeByWindowManagerRequest();
        ASSERT_TRUE(waitDone());
        shower.join();
    }
}

// A press outside the button and a release on it, or a press on it released elsewhere, is no click.
TEST_F(FatalWindowX11, APressThatLeavesTheButtonDoesNotCloseIt) {
    ASSERT_NE(show("A line\r\n"), 0u);
    moveTo(600 - 10 - 45, 600 - 10 - 13);
    press(true);
    moveTo(300, 100);
    press(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    moveTo(600 - 10 - 45, 600 - 10 - 13);
    press(true);
    press(false);
    EXPECT_TRUE(waitDone());
}

// Selecting the details offers them as PRIMARY; Ctrl+Insert (and Ctrl+C) as CLIPBOARD; the text is the
// UTF-8 given, lines joined by line feeds, whatever its characters.
TEST_F(FatalWindowX11, SelectedDetailsAreOfferedAsPrimaryAndCopiedToTheClipboard) {
    const std::string second = "Core/Where( 12 ) // ui.main-window";
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), None, CurrentTime);
    ASSERT_NE(show(std::string(kWideLine) + "\r\n" + second + "\r\n"), 0u);
    ASSERT_TRUE(waitForFocus());
    // A drag over the first line, from its start to beyond its end (the details box starts at 10, 210).
    moveTo(10, 214);
    press(true);
    moveTo(400, 215);
    moveTo(580, 216);
    press(false);
    EXPECT_EQ(selectionText("PRIMARY"), kWideLine);
    EXPECT_EQ(selectionText("CLIPBOARD", "UTF8_STRING", 0), "<none>") << "selecting alone copies nothing";
    key(XK_Insert, true);
    EXPECT_EQ(selectionText("CLIPBOARD"), kWideLine);
    // Everything, copied with Ctrl+C; a Latin-1 reader gets '?' for what it cannot hold.
    key(XK_a, true);
    EXPECT_EQ(selectionText("PRIMARY"), std::string(kWideLine) + "\n" + second);
    key(XK_c, true);
    EXPECT_EQ(selectionText("CLIPBOARD"), std::string(kWideLine) + "\n" + second);
    EXPECT_EQ(selectionText("CLIPBOARD", "STRING"), "??????: \xabx.dat\xbb ? ??\n" + second);
    shot("fatal-error-selected");
    key(XK_Escape);
    EXPECT_TRUE(waitDone());
}

// A copy outlives the window: on closing, the window hands its clipboard text to the clipboard manager
// (SAVE_TARGETS), played here by this program.
TEST_F(FatalWindowX11, TheCopyOutlivesTheWindowThroughTheClipboardManager) {
    const Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    const Atom saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom saved = XInternAtom(display, "QOR_TEST_SAVED", False);
    Window managerWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, manager, managerWindow, CurrentTime);
    ASSERT_EQ(XGetSelectionOwner(display, manager), managerWindow);
    ASSERT_NE(show(std::string(kWideLine) + "\r\n"), 0u);
    ASSERT_TRUE(waitForFocus());
    key(XK_a, true);
    key(XK_Insert, true);
    key(XK_Escape);
    // The manager's part: asked to save, it takes the clipboard's text, then answers.
    std::string kept;
    bool asked = false;
    for (int i = 0; i < 300 && !done; ++i) {
        XEvent ev;
        if (XCheckTypedWindowEvent(display, managerWindow, SelectionRequest, &ev)) {
            const XSelectionRequestEvent request = ev.xselectionrequest;
            asked = request.selection == manager && request.target == saveTargets;
            XConvertSelection(display, clipboard, utf8, saved, managerWindow, CurrentTime);
            XFlush(display);
            for (int k = 0; k < 300; ++k) {
                XEvent notify;
                if (XCheckTypedWindowEvent(display, managerWindow, SelectionNotify, &notify)) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (notify.xselection.property != None &&
                        XGetWindowProperty(display, managerWindow, saved, 0, 1 << 20, True, AnyPropertyType, &type,
                                           &format, &count, &after, &data) == Success &&
                        data) {
                        kept.assign(reinterpret_cast<char*>(data), count);
                        XFree(data);
                    }
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.property = request.property != None ? request.property : request.target;
            reply.time = request.time;
            XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(display);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waitDone());
    EXPECT_TRUE(asked) << "the manager was asked to save the clipboard";
    EXPECT_EQ(kept, kWideLine);
    XSetSelectionOwner(display, manager, None, CurrentTime);
    XDestroyWindow(display, managerWindow);
    XSync(display, False);
}

// Characters beyond Latin-1 are drawn as themselves: a line of them differs from a line of '?'; each
// window also carries the product's WM_CLASS.
TEST_F(FatalWindowX11, TextBeyondLatin1IsDrawnAsItself) {
    std::vector<std::vector<uint32_t>> drawn;
    for (const char* details : {"\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96\r\n", "??????\r\n"}) {
        ASSERT_NE(show(details), 0u);
        XClassHint hint{};
        const bool hasClass = XGetClassHint(display, window, &hint) != 0;
        EXPECT_TRUE(hasClass);
        if (hasClass) {
            EXPECT_STREQ(hint.res_name, "tessarin-geq");
            EXPECT_STREQ(hint.res_class, "TessarinGEQ");
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        drawn.push_back(pixels(10, 210, 120, 20));
        if (drawn.size() == 1) shot("fatal-error-wide");
        closeByWindowManagerRequest();
        ASSERT_TRUE(waitDone());
        shower.join();
    }
    EXPECT_NE(drawn[0], drawn[1]);
}

// Every top-level window of the window service names the product in WM_CLASS: the main window, a
// secondary (dialog) window and a popup; a title's WM_NAME is Latin-1, its _NET_WM_NAME UTF-8.
class WindowClassX11 : public WindowsX11Test {};

TEST_F(WindowClassX11, EveryTopLevelWindowCarriesTheProductsClass) {
    TestRootView* main = mainWindow("main", "0 0 300 200");
    ASSERT_NE(main, nullptr);
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    TestRootView* dialog = window(button, windowSpec("settings", {{"rect", "0 0 120 80"}, {"window-x", "60"}, {"window-y", "70"}},
                                                     {{"title", "R\xc3\xa9glages \xe2\x80\x94 1"}}));
    WindowSpec popupSpec = windowSpec("list", {{"rect", "0 0 90 60"}, {"is-popup-window", "true"}});
    popupSpec.deactivateTimer = true;
    TestRootView* list = window(button, popupSpec);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(list, nullptr);
    for (TestRootView* w : {main, dialog, list}) {
        SCOPED_TRACE(w->fullName.toUtf8());
        // The window the renderer draws in, or the top-level window that holds it: the root's child.
        Window xid = Window(x11::nativeWindowId(w->renderer()->windowHandle));
        ASSERT_NE(xid, 0u);
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            ASSERT_TRUE(XQueryTree(display, xid, &root, &parent, &children, &count));
            if (children) XFree(children);
            if (parent == root) break;
            xid = parent;
        }
        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(display, xid, &hint));
        EXPECT_STREQ(hint.res_name, "tessarin-geq");
        EXPECT_STREQ(hint.res_class, "TessarinGEQ");
        XFree(hint.res_name);
        XFree(hint.res_class);
        // Its names too, for a window that has a title: WM_NAME in Latin-1 ('?' for what it cannot hold),
        // _NET_WM_NAME in UTF-8.
        char* name = nullptr;
        if (w == dialog) {
            ASSERT_TRUE(XFetchName(display, xid, &name));
            EXPECT_STREQ(name, "R\xe9glages ? 1");
            XFree(name);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ASSERT_EQ(XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_NAME", False), 0, 64, False,
                                         AnyPropertyType, &type, &format, &count, &after, &data),
                      Success);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "R\xc3\xa9glages \xe2\x80\x94 1");
            XFree(data);
        }
    }
    CObject::destroyObject(main);
    sys::pumpMessages();
}

} // namespace
