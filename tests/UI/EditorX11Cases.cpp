// The routing under a display (cases named X11; Xvfb): a fixed window of test views opened inside a host's
// window, driven with XTest. The picture on screen equals the sector bitmaps and the golden picture;
// clicks, drags that leave the window, wheel buttons and keys after a click reach the views.
#include "EditorSupport.h"
#include "WindowsX11Support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "Platform/X11/X11Window.h"
#include "VstHostEditor.h"

using namespace qor;
using namespace edtest;
namespace x11 = qor::sys::x11;

namespace {

// The host window's place on screen and the window's size. The main view's rect "0 0 300 200"
// matches kWidth by kHeight. sx and sy add kHostX and kHostY, so the window point (30, 25) becomes
// the screen point (230, 175).
constexpr int kHostX = 200, kHostY = 150, kWidth = 300, kHeight = 200;

// SetUp opens the host window, hands its id to the tree as "ParentWindow", builds the fixed
// description and settles it. The tests then press XTest input onto the screen and read what the
// views logged. TearDown releases any held button, drops key focus and runs the base teardown
// before it destroys the host and closes the connection.
class EditorX11 : public WindowsX11Test {
protected:
    void SetUp() override {
        WindowsX11Test::SetUp();
        // Every later step needs the connection, so SetUp stops here, and TearDown checks the same
        // condition.
        if (!display) return; // skipped, or no connection
        // The host's window, on a connection of the host's own.
        XSetWindowAttributes a{};
        // With override_redirect no window manager moves or frames the host, so it stays at
        // (kHostX, kHostY) and the screen points from sx and sy hit the intended views.
        a.override_redirect = True;
        a.background_pixel = BlackPixel(display, DefaultScreen(display));
        host = XCreateWindow(display, DefaultRootWindow(display), kHostX, kHostY, kWidth, kHeight, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(display, host);
        // The sync makes the window exist and be mapped on the server before its id is handed to
        // the tree.
        XSync(display, False);
        // The window id travels as a pointer-sized integer. An empty error text means the
        // attribute was accepted.
        ASSERT_EQ(errorText(tree->setAttrPointer(S("ParentWindow"), reinterpret_cast<void*>(uintptr_t(host)), true)),
                  "");
        // The fixed test description: a main window of four views.
        WindowSpec spec = windowSpec("main", {{"rect", "0 0 300 200"}, {"color", "1056816"}},
                                     {{"is-main-window", "true"}, {"is-plugin-vst", "true"}});
        // The points the tests use each fall inside one view: (30, 25) in the button, (170, 30) in
        // the knob, (50, 190) in the strip and (40, 110) in the text view. Only the knob is
        // intercepting.
        spec.views = {
            {"button", {{"rect", "10 10 100 40"}, {"z", "1"}, {"color", "16711680"}, {"is-focusable", "true"}}},
            {"knob",
             {{"rect", "150 10 60 60"}, {"z", "1"}, {"color", "65280"}, {"is-intercepting", "true"}, {"is-focusable", "true"}}},
            {"text",
             {{"rect", "10 100 120 30"}, {"z", "1"}, {"color", "255"}, {"is-text-view", "true"}, {"is-focusable", "true"}}},
            {"strip", {{"rect", "0 180 300 20"}, {"z", "1"}, {"color", "16776960"}}},
        };
        main = window(spec);
        ASSERT_NE(main, nullptr);
        renderer = main->renderer();
        // The server and the event loop process the new window before its origin is read back.
        settle();
        ASSERT_EQ(errorText(renderer->updateWindowOrigin()), "");
        // Each test then starts with a log that holds only the events its own input causes.
        log().clear();
    }
    void TearDown() override {
        if (!display) return;
        // A test that fails in the middle of a drag would otherwise leave button 1 held on the
        // server for the next test.
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        if (shared) (void)shared->setKeyFocus(nullptr, nullptr, false);
        WindowsTest::TearDown();
        XDestroyWindow(display, host);
        XCloseDisplay(display);
    }
    // There are six fixed rounds. Each syncs the test's connection and the library's connection,
    // advances the manual clock by 34 and pumps events for 10.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            XSync(display, False);
            x11::syncDisplay();
            sys::advanceManualClock(34);
            sys::waitAndPump(10);
        }
    }
    // The condition is checked before each of at most 400 rounds and once more at the end. A
    // condition that never holds returns false, which fails the ASSERT instead of hanging the
    // test.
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
    // Screen point of a window point.
    int sx(int x) const { return kHostX + x; }
    int sy(int y) const { return kHostY + y; }
    // A screen number of -1 moves the pointer on its current screen.
    void moveTo(int x, int y) { XTestFakeMotionEvent(display, -1, sx(x), sy(y), CurrentTime); }
    void button(unsigned b, bool down) { XTestFakeButtonEvent(display, b, down ? True : False, CurrentTime); }
    // The view events so far that contain `part`.
    Lines with(const std::string& part) {
        Lines found;
        for (const std::string& line : controls())
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    Window host = 0;
    TestRootView* main = nullptr;
    CWindowRenderer* renderer = nullptr;
};

TEST_F(EditorX11, X11TheScreenEqualsTheSectorsAndTheGoldenPicture) {
    EXPECT_EQ(renderer->actualX, double(kHostX)); // a child at (0, 0) of the host's window
    EXPECT_EQ(renderer->actualY, double(kHostY));
    vsthost::Picture shot;
    shot.width = kWidth;
    shot.height = kHeight;
    // The child covers the host exactly from (0, 0), so this image of the host is the editor's
    // picture.
    XImage* image = XGetImage(display, host, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    shot.bgrx.resize(size_t(kWidth) * kHeight * 4);
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Only the low 24 bits carry colour. They are stored low byte first into bgrx, the
            // fourth byte stays 0 from the resize, and each pixel is also compared with the sector
            // map's colour at that point.
            const uint32_t pixel = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
            uint8_t* p = &shot.bgrx[(size_t(y) * kWidth + size_t(x)) * 4];
            p[0] = uint8_t(pixel), p[1] = uint8_t(pixel >> 8), p[2] = uint8_t(pixel >> 16);
            if (pixel != sectorPixel(main->map, x, y)) ++mismatches;
        }
    }
    XDestroyImage(image);
    EXPECT_EQ(mismatches, 0);
    const std::string golden = std::string(QOR_EDITOR_DATA) + "/editor-test-window.png";
    // When the variable is set, the golden file is rewritten from this shot first. The read below
    // then checks what was written.
    if (std::getenv("QOR_WRITE_GOLDEN")) {
        std::string error;
        ASSERT_TRUE(vsthost::writePng(golden, shot, error)) << error;
    }
    vsthost::Picture expected;
    std::string error;
    ASSERT_TRUE(vsthost::readPng(golden, expected, error)) << error;
    EXPECT_TRUE(expected == shot) << "the window differs from " << golden;
    // This guards against a shot and a golden file that are both one flat colour.
    EXPECT_FALSE(shot.isUniform());
}

TEST_F(EditorX11, X11ClickDragWheelAndKeysReachTheViews) {
    // A click on the button: view-local coordinates.
    moveTo(30, 25);
    button(1, true);
    button(1, false);
    XSync(display, False);
    // The release is the last event of the click, so waiting for it means the press has been
    // logged too. The button's origin is (10, 10), so (30, 25) arrives as the local point (20,
    // 15).
    ASSERT_TRUE(pumpUntil([&] { return !with("button:mouse-release").empty(); }));
    EXPECT_EQ(with("button:mouse-press"),
              (Lines{"button:mouse-press is-alt=0 is-ctrl=0 is-double-click=0 is-shift=0 x=20.0000 y=15.0000"}));
    EXPECT_EQ(with("button:mouse-release"), (Lines{"button:mouse-release is-alt=0 is-ctrl=0 is-shift=0 x=20.0000 y=15.0000"}));

    // A drag from the knob out of the window keeps reaching the knob until the release.
    log().clear();
    moveTo(170, 30);
    button(1, true);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !with("knob:mouse-press").empty(); }));
    // While the knob holds the capture, the server's pointer grab belongs to the editor's own
    // native window.
    EXPECT_EQ(x11::pointerGrabWindow(), x11::nativeWindowId(renderer->windowHandle)) << "the capture is a grab";
    moveTo(400, 350); // outside the window (and the host's)
    XSync(display, False);
    // The knob's origin is (150, 10), so the window point (400, 350) arrives as (250, 340) even
    // though it lies outside both windows.
    ASSERT_TRUE(pumpUntil([&] { return !with("x=250.0000 y=340.0000").empty(); }));
    button(1, false);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !with("knob:mouse-release").empty(); }));
    EXPECT_EQ(with("knob:mouse-release"), (Lines{"knob:mouse-release is-alt=0 is-ctrl=0 is-shift=0 x=250.0000 y=340.0000"}));
    EXPECT_EQ(x11::pointerGrabWindow(), 0u);
    // Every move during the drag goes to the knob, even the moves outside the knob's rect.
    for (const std::string& line : with("mouse-move"))
        EXPECT_EQ(line.rfind("knob:", 0), 0u) << line;

    // Wheel buttons: single steps.
    log().clear();
    moveTo(50, 190);
    button(4, true), button(4, false);
    button(5, true), button(5, false);
    XSync(display, False);
    // The wait needs only two wheel lines, and the exact count is checked next, so an extra event
    // from either button press is caught.
    ASSERT_TRUE(pumpUntil([&] { return with("mouse-wheel").size() >= 2; }));
    const Lines wheels = with("mouse-wheel");
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_NE(wheels[0].find("strip:mouse-wheel button=63 delta=1 "), std::string::npos) << wheels[0];
    EXPECT_NE(wheels[1].find("strip:mouse-wheel button=63 delta=-1 "), std::string::npos) << wheels[1];

    // Keys typed after a click reach the clicked view.
    log().clear();
    moveTo(40, 110);
    button(1, true), button(1, false);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !with("text:mouse-release").empty(); }));
    // The click on the text view makes that view the key focus.
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.text");
    settle();
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_q), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_q), False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !with("text:key-release").empty(); }));
    // Both the press and the release of the key reach the focused view, in that order.
    EXPECT_EQ(with("text:key-"), (Lines{"text:key-press is-alt=0 is-ctrl=0 is-shift=0 keycode=113",
                                        "text:key-release is-alt=0 is-ctrl=0 is-shift=0 keycode=113"}));
}

TEST_F(EditorX11, X11ACaptureTheServerEndsFreesTheButton) {
    moveTo(170, 30);
    button(1, true);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !with("knob:mouse-press").empty(); }));
    // A press on the knob records the capture as 'L'. '?' is the state with no captured button.
    ASSERT_EQ(shared->capturedButton, uint32_t('L'));
    // The host hides its window (and with it ours): the server ends the grab.
    XUnmapWindow(display, host);
    XSync(display, False);
    EXPECT_TRUE(pumpUntil([&] { return shared->capturedButton == uint32_t('?'); }));
    EXPECT_EQ(x11::pointerGrabWindow(), 0u);
    // Mapping the host again leaves it in the same state SetUp left it in.
    XMapWindow(display, host);
    XSync(display, False);
}

} // namespace
