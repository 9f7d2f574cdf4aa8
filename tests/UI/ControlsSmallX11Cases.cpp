// Under a display (cases named X11, label x11): a window whose root is a window-drag view follows a
// pointer dragged through XTest, and its release brings it back onto the screen; the error window's
// "Copy to clipboard" is read by another X client.
#include "Platform/X11/X11Window.h"
#include "ViewsSupport.h"
// After the test framework's headers: Xlib's macros (None) would clash with its names.
#include "TextClipboardSupport.h"

#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <functional>

#include "Platform/Clipboard.h"
#include "Platform/MessagePump.h"
#include "Platform/X11/X11Clipboard.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

using namespace viewstest;
using qor::CString;

namespace {

// Fixture for the cases that need a live X display: it skips without DISPLAY, registers the button
// classes and opens its own display connection, which the cases use to inject XTest input and to
// flush requests.
class ControlsSmallX11 : public ViewsTest {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp here, so neither the base SetUp nor openOwnDisplay runs and
        // display stays null.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        ViewsTest::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry(qor::buttonCreatorTable())), "");
        display = qor::sys::x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        // A null display means SetUp skipped or failed before opening it, so the base TearDown is
        // not run either.
        if (!display) return;
        ViewsTest::TearDown();
        XCloseDisplay(display);
    }
    // Polls up to 300 rounds; each flushes queued X requests, advances the manual clock by 34 and
    // pumps messages for 10, and a final check follows the last round. A predicate that is always
    // false just lets queued events settle for all 300 rounds.
    bool pumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            if (done()) return true;
            XSync(display, False);
            qor::sys::advanceManualClock(34);
            qor::sys::waitAndPump(10);
        }
        return done();
    }
    Display* display = nullptr;
};

} // namespace

TEST_F(ControlsSmallX11, X11APopupDraggedOffTheScreenComesBackOnRelease) {
    qor::setWindowSystem(nullptr); // the platform's X11 service
    qor::setPointerService(nullptr);
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    auto* r = make<qor::CWinDrag>(ui, "ui:window-drag", "popup",
                                  {{"is-root-view", "true"}, {"is-window-draggable", "true"}}, false);
    ASSERT_EQ(lastError, "");
    auto* renderer = make<qor::CWindowRenderer>(r, "ui:window-renderer", "window-renderer",
                                                {{"is-main-window", "true"}, {"x", "100"}, {"y", "100"}}, false);
    ASSERT_NE(renderer, nullptr);
    make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
    // The renderer's children, including its timer, are initialised before the root gets the
    // renderer as its window and is initialised itself.
    ASSERT_EQ(errorText(renderer->initChilds()), "");
    ASSERT_EQ(errorText(r->setAttribute(S("window"), renderer->fullName, true)), "");
    ASSERT_EQ(errorText(r->initChilds()), "");
    place(r, {0, 0, 200, 100});
    ASSERT_EQ(errorText(renderer->createWindow(200, 100)), "");
    // Lets the new window get mapped so that updateWindowOrigin reads its placed origin.
    pumpUntil([] { return false; });
    ASSERT_EQ(errorText(renderer->updateWindowOrigin()), "");
    const double startX = renderer->actualX, startY = renderer->actualY;

    // Press inside, drag to the right edge of the screen (the window then reaches beyond it), release.
    const int px = int(startX) + 50, py = int(startY) + 50;
    // Puts the pointer 50 in from the window's corner and lets the view see it before the press.
    XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
    XSync(display, False);
    pumpUntil([] { return false; });
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    // The press starts the drag only once the pump delivers it, so this waits for isDragging.
    ASSERT_TRUE(pumpUntil([&] { return r->isDragging; }));
    double farthest = startX;
    // Steps of 50 toward the right screen edge, for example 200, 250, 300 and on for a start of
    // 150; each step waits until the window moves past the farthest x so far.
    for (int x = px + 50; x <= screenWidth - 1; x += 50) {
        XTestFakeMotionEvent(display, -1, std::min(x, screenWidth - 1), py + 10, CurrentTime);
        XSync(display, False);
        pumpUntil([&] {
            renderer->updateWindowOrigin();
            return renderer->actualX > farthest;
        });
        farthest = std::max(farthest, renderer->actualX);
    }
    // The window is 200 wide, so farthest + 200 above the screen width means its right edge went
    // past the screen.
    EXPECT_GT(farthest + 200, screenWidth) << "the window reached beyond the screen while dragged";
    // The pointer moved 10 down from py, so the window's y follows by 10.
    EXPECT_EQ(renderer->getAttrInt(S("y")), int(startY) + 10);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return !r->isDragging; }));
    // The release constrains the window, and its right edge must come back within the screen.
    ASSERT_TRUE(pumpUntil([&] {
        renderer->updateWindowOrigin();
        return renderer->actualX + 200 <= screenWidth;
    })) << renderer->actualX;
    EXPECT_GE(renderer->actualX, 0.0);
}

TEST_F(ControlsSmallX11, X11CopyToClipboardIsReadByAnotherClient) {
    ASSERT_TRUE(qor::sys::x11::openClipboardUser());
    auto* message = make<qor::CWinErrorMessage>(ui, "ui:win-error-message", "error-window",
                                                {{"is-root-view", "true"}});
    ASSERT_NE(message, nullptr);
    // The UTF-8 bytes of the same text as the UTF-16 literal below, which the foreign reader must
    // receive unchanged.
    const std::string text = "Unable to open file '/tmp/\xc3\xa9t\xc3\xa9.cpf' for reading (error 2, flags 0).";
    ASSERT_EQ(errorText(message->setAttributePlain(S("title-message"), CString::fromUtf16(u"Unable to open file "
                                                                                            u"'/tmp/\u00e9t\u00e9.cpf' for "
                                                                                            u"reading (error 2, flags 0)."),
                                                   true)),
              "");
    ASSERT_EQ(errorText(message->runEvent(S("copy-to-clipboard"))), "");
    cliptest::ForeignReader reader;
    ASSERT_TRUE(reader.open());
    // A separate X client asks for UTF8_STRING, and refused would mean the owner declined that
    // conversion.
    const cliptest::Converted utf8 = reader.convert("UTF8_STRING");
    ASSERT_FALSE(utf8.refused);
    EXPECT_EQ(utf8.bytes, text);
    // Closes every clipboard user still open, however many the calls above left.
    while (qor::sys::x11::clipboardUserCount() > 0)
        qor::sys::x11::closeClipboardUser();
}
