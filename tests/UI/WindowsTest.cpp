// The window renderer against test views and a recording native-window system: the render pass and
// paint, bounds and alignment, creation and the monitor fit, stored positions, and the translation of
// window messages into the renderer's events. (Shared state, hover, hints and focus:
// WindowsStateCases.cpp; closer, opener, activation and style: WindowsCloseOpenCases.cpp; under a
// display: WindowsX11Cases.cpp.)
#include "WindowsFixture.h"

#include <algorithm>
#include <cmath>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/UIScale.h"
#include "Platform/X11/X11Window.h"
#include "ErrorLocationSupport.h"

using namespace qor;
using namespace wintest;

namespace {

// Exercises the window renderer through fixtures derived from WindowsTest, which build windows
// from a WindowSpec and observe them two ways. The recording native-window system keeps each call
// it receives in system.calls, read with callsWith(). The test views append their events and draws
// to log(), read with logWith(). Tests drive work directly with render(), runEvent(), tick() and
// the manual clock, so nothing runs between the steps a test takes. Fixtures clear the log and the
// recorded calls after creating their windows, so each test sees only what its own steps caused.
constexpr uint32_t kBackground = 0x102030, kStatic = 0x405060, kDynamic = 0xA0B0C0, kTop = 0x0000FF;

// A window of 300 x 200 (3 x 2 sectors): a background, a static view, a dynamic view and a view above it.
class RenderTest : public WindowsTest {
protected:
    // Builds a 300 x 200 main window with three child views stacked at z 1 to 3, of which only
    // "dyn" is dynamic. Creating it raises content-ready, which already runs a first pass, so
    // tests start from a fully drawn map.
    void SetUp() override {
        WindowsTest::SetUp();
        WindowSpec spec;
        spec.name = "w";
        // With 128-pixel sectors, as poke's division shows, 300 x 200 gives ceil(300 / 128) = 3
        // columns and ceil(200 / 128) = 2 rows.
        spec.root = {{"rect", "0 0 300 200"}, {"color", std::to_string(kBackground)}};
        spec.renderer = {{"is-main-window", "true"}};
        spec.views = {
            {"plain", {{"rect", "10 10 100 50"}, {"z", "1"}, {"color", std::to_string(kStatic)}}},
            {"dyn", {{"rect", "20 20 40 40"}, {"z", "2"}, {"color", std::to_string(kDynamic)}, {"is-dynamic", "true"}}},
            {"top", {{"rect", "30 30 10 10"}, {"z", "3"}, {"color", std::to_string(kTop)}}},
        };
        root = window(spec);
        ASSERT_NE(root, nullptr);
        renderer = root->renderer();
        ASSERT_NE(renderer, nullptr);
        plain = view("plain"), dyn = view("dyn"), top = view("top");
        // Cleared after creation so the tests see only the draws and native calls their own steps
        // cause.
        log().clear();
        system.calls.clear();
    }
    // The dynamic_cast yields nullptr for a missing child or one that is not a TestView, and the
    // ASSERTs elsewhere catch that.
    TestView* view(const char* name) { return dynamic_cast<TestView*>(root->findChild(S(name))); }
    uint32_t pixel(int x, int y) { return sectorPixel(root->map, x, y); }
    // Writes a raw value straight into the sector's pixel buffer, bypassing every view, so a test
    // can tell which pixels a pass overwrites. Example: (100, 100) lies in sector (0, 0), row 100,
    // column 100; (260, 5) would be sector (2, 0), column 4.
    void poke(int x, int y, uint32_t value) {
        CSector* s = root->map.sector(x / 128, y / 128);
        reinterpret_cast<uint32_t*>(s->pixelRow(y % 128))[x % 128] = value;
    }
    TestRootView* root = nullptr;
    CWindowRenderer* renderer = nullptr;
    TestView *plain = nullptr, *dyn = nullptr, *top = nullptr;
};

TEST_F(RenderTest, TheFirstPassDrawsEverySectorWholeAndInvalidatesIt) {
    // content-ready created the window and drew it: every view in z order, every sector valid.
    EXPECT_EQ(root->map.columns, 3);
    EXPECT_EQ(root->map.rows, 2);
    EXPECT_EQ(pixel(5, 5), pixelOf(kBackground));
    EXPECT_EQ(pixel(12, 12), pixelOf(kStatic));
    EXPECT_EQ(pixel(25, 25), pixelOf(kDynamic));
    EXPECT_EQ(pixel(35, 35), pixelOf(kTop));
    EXPECT_EQ(pixel(299, 199), pixelOf(kBackground));
    for (CSector* s : root->map.sectors) {
        EXPECT_TRUE(s->valid);
        EXPECT_EQ(s->dirty.width, 0.0);
        EXPECT_TRUE(s->drawList.isEmpty());
    }
    EXPECT_TRUE(root->map.dirtyList.isEmpty());
    EXPECT_TRUE(root->map.drawn.isEmpty());
    // The cache holds what lies below the first dynamic view: the static view, not the dynamic one.
    const uint32_t cached = reinterpret_cast<const uint32_t*>(root->map.sector(0, 0)->cache.pixelRow(25))[25];
    // Only the low 24 bits of the cached pixel are compared.
    EXPECT_EQ(cached & 0xFFFFFF, pixelOf(kStatic));

    // A whole redraw again: six sectors drawn and invalidated, in the order queued.
    root->requestRedraw();
    ASSERT_EQ(errorText(renderer->render()), "");
    const std::vector<std::string> invalidated = callsWith("invalidate");
    ASSERT_EQ(invalidated.size(), 6u);
    // Invalidated rectangles are whole sectors even past the content: the last one, sector (2, 1),
    // spans 256..384 by 128..256 although the window ends at 300 x 200.
    EXPECT_NE(invalidated[0].find(" 0,0,128,128"), std::string::npos) << invalidated[0];
    EXPECT_NE(invalidated[5].find(" 256,128,384,256"), std::string::npos) << invalidated[5];
}

TEST_F(RenderTest, APartialRedrawRestoresTheCacheAndDrawsFromTheFirstDynamicViewUp) {
    // (65, 65) is outside "plain" (its y ends at 60) and outside "dyn", so after the restore only
    // the background should show there.
    poke(65, 65, 0x111111);   // inside the redrawn rectangle, over the background
    poke(100, 100, 0x222222); // outside it
    dyn->color = 0x00FF00;
    const CRealRect r{50, 50, 20, 20};
    // The rectangle covers 50..70 on both axes, entirely inside sector (0, 0).
    dyn->requestRedraw(&r);
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_EQ(pixel(55, 55), pixelOf(0x00FF00)) << "the dynamic view is drawn in the rectangle";
    EXPECT_EQ(pixel(65, 65), pixelOf(kBackground)) << "the rectangle is restored from the cache";
    EXPECT_EQ(pixel(100, 100), 0x222222u) << "pixels outside the rectangle stay untouched";
    // "dyn" now has a new colour, yet (25, 25) keeps the old one. This proves that the view's
    // pixels outside the rectangle were neither drawn nor restored.
    EXPECT_EQ(pixel(25, 25), pixelOf(kDynamic)) << "the dynamic view outside the rectangle is not drawn";
    // Only the dynamic view and the one above it draw, and only the rectangle (floor + 1 at the far edges).
    EXPECT_EQ(logWith(":draw"),
              (std::vector<std::string>{"dyn:draw 0,0 50,50,21x21", "top:draw 0,0 50,50,21x21"}));
    // One invalidation, because the rectangle touches only sector (0, 0).
    EXPECT_EQ(callsWith("invalidate").size(), 1u);
}

TEST_F(RenderTest, AStaticViewBelowTheDynamicOneRedrawsItsSectorsWhole) {
    plain->color = 0x0F0F0F;
    // A redraw request from a view below the first dynamic view cannot use the cache, so every
    // sector it touches is redrawn whole.
    plain->requestRedraw();
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_EQ(pixel(12, 12), pixelOf(0x0F0F0F));
    // Every view of sector (0, 0) drew it whole; the cache was refreshed before the dynamic view.
    EXPECT_EQ(logWith("draw 0,0").size(), 4u);
    // (12, 12) lies in "plain" but not in "dyn", so the cache there shows the new static colour.
    const uint32_t cached = reinterpret_cast<const uint32_t*>(root->map.sector(0, 0)->cache.pixelRow(12))[12];
    EXPECT_EQ(cached & 0xFFFFFF, pixelOf(0x0F0F0F));
}

// A whole redraw starts from black where no view draws: nothing an earlier pass left stays (a view
// since hidden, translucent edges drawn again over themselves).
TEST_F(RenderTest, AWholeRedrawStartsFromBlackWhereNoViewDraws) {
    // With draws false the root view declines to draw, so nothing covers (100, 100) once the
    // sector is cleared.
    root->draws = false;
    poke(100, 100, 0x222222); // sector (0, 0), where only the root view lies, and it declines
    plain->requestRedraw();   // below the dynamic view: sector (0, 0) is redrawn whole
    ASSERT_EQ(errorText(renderer->render()), "");
    // Black (0), not the poked value: the whole redraw cleared the sector before the views drew.
    EXPECT_EQ(pixel(100, 100), 0u);
    EXPECT_EQ(pixel(12, 12), pixelOf(kStatic));
    EXPECT_EQ(pixel(35, 35), pixelOf(kTop));
    // The hidden view's pixels go with the next whole redraw.
    top->visible = false;
    plain->requestRedraw();
    ASSERT_EQ(errorText(renderer->render()), "");
    // With "top" hidden, the whole redraw shows "dyn" at (35, 35), the next view down.
    EXPECT_EQ(pixel(35, 35), pixelOf(kDynamic));
    dyn->visible = false;
    plain->requestRedraw();
    ASSERT_EQ(errorText(renderer->render()), "");
    // With "dyn" hidden too, (25, 25) falls through to "plain".
    EXPECT_EQ(pixel(25, 25), pixelOf(kStatic));
}

TEST_F(RenderTest, ASectorWhoseViewsAllDeclineIsNeitherDrawnNorInvalidated) {
    root->draws = false;
    // Queues all six sectors, since the root view covers the whole window.
    root->requestRedraw();
    ASSERT_EQ(errorText(renderer->render()), "");
    // Sector (0, 0) holds the other views and is drawn (partially: it is valid); the five others hold
    // only the root view, which declines.
    const std::vector<std::string> invalidated = callsWith("invalidate");
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_NE(invalidated[0].find(" 0,0,128,128"), std::string::npos);
    // The declined sectors keep what the request left: not valid, their dirty rectangle grown.
    EXPECT_FALSE(root->map.sector(2, 1)->valid);
    // The dirty width equals the root view's full 300 pixels, not the sector's 128.
    EXPECT_EQ(root->map.sector(2, 1)->dirty.width, 300.0);
    EXPECT_TRUE(root->map.dirtyList.isEmpty());
    // The view was asked once in the pass, although it lies in six sectors.
    EXPECT_EQ(root->prepareCalls, 2);
}

TEST_F(RenderTest, APassWithNothingQueuedStillRaisesRenderAndMovesTheClock) {
    // Subscribes "plain" to the renderer's "render" event, so each pass leaves a "plain:render"
    // entry in the log.
    plain->listenObject(renderer->fullName, S("render"), S("render"));
    const double before = renderTime();
    const uint32_t frame = renderer->frameCount;
    const int layouts = root->layoutUpdates;
    // The clock is in milliseconds while renderTime() is in seconds: 1000 ms becomes the 1.0
    // checked below.
    sys::advanceManualClock(1000); // not pumped: no timer renders meanwhile
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_EQ(renderer->frameCount, frame + 1);
    // Layout is updated on every pass, even one with nothing queued.
    EXPECT_EQ(root->layoutUpdates, layouts + 1);
    EXPECT_NEAR(renderTime() - before, 1.0, 1e-9);
    EXPECT_EQ(logWith("plain:render").size(), 1u) << "listeners of \"render\" hear every pass";
    EXPECT_TRUE(callsWith("invalidate").empty());
    EXPECT_TRUE(logWith(":draw").empty());
}

TEST_F(RenderTest, ABusyMapStopsRenderAndPaint) {
    root->requestRedraw();
    // While the map is busy, render leaves the queued redraw in place and paint copies nothing to
    // the system.
    root->map.busy = true;
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_TRUE(logWith(":draw").empty());
    CAttrMap paint;
    paint.findOrInsertText("width").setInt(300);
    paint.findOrInsertText("height").setInt(200);
    // The paint event takes its rectangle from these attributes; x and y are left unset here.
    ASSERT_EQ(errorText(renderer->runEvent(S("paint"), &paint)), "");
    EXPECT_EQ(system.puts, 0);
    root->map.busy = false;
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_FALSE(logWith(":draw").empty()) << "the queued work waited";
}

// Paint copies each sector under the requested rectangle to the native window with one put per
// sector, clipped to the content.
TEST_F(RenderTest, PaintCopiesTheSectorsUnderTheRectangle) {
    CAttrMap paint;
    paint.findOrInsertText("x").setInt(260);
    paint.findOrInsertText("y").setInt(0);
    // x = 260 lies in column 2 (256..383). The width runs past 300 but is clipped, and y 0..10
    // lies in row 0, so one sector is put.
    paint.findOrInsertText("width").setInt(500); // beyond the content: the last column
    paint.findOrInsertText("height").setInt(10);
    ASSERT_EQ(errorText(renderer->runEvent(S("paint"), &paint)), "");
    EXPECT_EQ(system.puts, 1);
    paint.findOrInsertText("x").setInt(0);
    paint.findOrInsertText("height").setInt(200);
    // From x = 0 with height 200 the rectangle covers columns 0..2 and rows 0..1: six more puts,
    // seven in all.
    ASSERT_EQ(errorText(renderer->runEvent(S("paint"), &paint)), "");
    EXPECT_EQ(system.puts, 1 + 6);
}

TEST_F(RenderTest, ALayoutErrorEndsThePassBeforeDrawing) {
    // "fail-layout" makes the test root's layout step fail, which render must report with its
    // whole location trail.
    ASSERT_EQ(errorText(root->setAttribute(S("fail-layout"), S("true"), true)), "");
    root->requestRedraw();
    const std::string text = errorText(renderer->render());
    EXPECT_NE(errorlocation::find(text, "layout failed\nSources/UI/CViewBasePlacement( # ) // ui.w\n"
                                        "Sources/UI/CWindowRendererRender( # ) // ui.w.window-renderer\n"
                                        "Sources/UI/CWindowRendererRender( # ) // ui.w.window-renderer"),
              std::string::npos)
        << text;
    EXPECT_TRUE(logWith(":draw").empty());
    // The queued work is still held, either in the map's dirty list or in the root's redraw list,
    // for a later pass.
    EXPECT_FALSE(root->map.dirtyList.isEmpty() && root->redrawList.isEmpty()) << "the work waits";
}

TEST_F(RenderTest, APendingMoveIsAppliedAfterDrawingBeforeInvalidation) {
    // Resizing the root only marks the bounds as pending; no native "bounds" call is made until a
    // pass.
    ASSERT_EQ(errorText(root->setSize(300, 180)), ""); // "update-window-bounds": pending only
    EXPECT_TRUE(renderer->isBoundsPending);
    EXPECT_TRUE(callsWith("bounds").empty());
    root->requestRedraw();
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_FALSE(renderer->isBoundsPending);
    ASSERT_FALSE(system.calls.empty());
    const auto bounds = std::find_if(system.calls.begin(), system.calls.end(),
                                     [](const std::string& c) { return c.rfind("bounds", 0) == 0; });
    const auto firstInvalidate = std::find_if(system.calls.begin(), system.calls.end(),
                                              [](const std::string& c) { return c.rfind("invalidate", 0) == 0; });
    ASSERT_NE(bounds, system.calls.end());
    // The pending bounds are applied after the views have drawn but before any sector is
    // invalidated, so the native window already has its new size when the invalidated sectors are
    // repainted.
    EXPECT_LT(bounds - system.calls.begin(), firstInvalidate - system.calls.begin());
    EXPECT_NE(bounds->find(" 300x180"), std::string::npos) << *bounds;
}

// ---------------------------------------------------------------------------------------------------
// The pump's clock and message loop.

TEST_F(WindowsTest, ThePumpClockFollowsTheManualClockAndTheLoopEndsOnAPostedQuit) {
    // The pump clock follows the manual clock to the millisecond, so timer-driven behaviour stays
    // deterministic.
    const uint64_t before = sys::pumpClockMs();
    sys::advanceManualClock(1234);
    EXPECT_EQ(sys::pumpClockMs(), before + 1234);
    const double time = renderTime();
    TestRootView* main = mainWindow();
    sys::advanceManualClock(500);
    ASSERT_EQ(errorText(main->renderer()->render()), "");
    // At least 0.5 s: render time is in seconds and took in the 500 ms just advanced.
    EXPECT_GE(renderTime() - time, 0.5);
    // A quit posted from a window's handler ends the loop with its code; one posted before ends the next.
    EXPECT_FALSE(sys::isQuitPosted());
    // A hidden pump window whose procedure posts quit code 7 when it receives the message the test
    // posts next.
    sys::WindowHandle w = sys::createHiddenWindow([](sys::WindowHandle, uint32_t msg, uint64_t, int64_t) -> intptr_t {
        if (msg == 0x4242) sys::postQuitMessage(7);
        return 0;
    });
    ASSERT_TRUE(sys::postMessage(w, 0x4242, 0, 0));
    EXPECT_EQ(sys::runMessageLoop(), 7);
    // The loop consumed the quit it returned with, so none is pending afterwards.
    EXPECT_FALSE(sys::isQuitPosted());
    sys::postQuitMessage(3);
    int code = 0;
    // A quit posted outside the loop is reported with its code and ends the next loop at once.
    EXPECT_TRUE(sys::isQuitPosted(&code));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(sys::runMessageLoop(), 3);
    const int windows = sys::threadWindowCount();
    sys::destroyWindow(w);
    // Destroying the helper window lowers the thread's window count by exactly one.
    EXPECT_EQ(sys::threadWindowCount(), windows - 1);
}

// ---------------------------------------------------------------------------------------------------
// Who drives the passes: the host's idle for the VST main window while "builtin-refresh" is on.

TEST_F(WindowsTest, BuiltinRefreshDrivesTheMainWindowFromIdleAndPopupsFromTheirTimers) {
    TestRootView* main = mainWindow();
    WindowSpec popupSpec;
    popupSpec.name = "popup";
    popupSpec.root = {{"is-popup-window", "true"}, {"rect", "0 0 50 50"}};
    popupSpec.deactivateTimer = true;
    TestRootView* popup = window(main, popupSpec);
    ASSERT_NE(popup, nullptr);
    CWindowRenderer* m = main->renderer();
    CWindowRenderer* p = popup->renderer();
    struct Row {
        const char* refresh;
        uint32_t mainByIdle, mainByTimer, popupByTimer;
    } rows[] = {{"true", 1, 0, 1}, {"false", 0, 1, 1}};
    for (const Row& row : rows) {
        ASSERT_EQ(errorText(settings->setAttribute(S("builtin-refresh"), S(row.refresh), true)), "");
        uint32_t mainFrames = m->frameCount, popupFrames = p->frameCount;
        m->renderIdle();
        EXPECT_EQ(m->frameCount - mainFrames, row.mainByIdle) << row.refresh;
        mainFrames = m->frameCount;
        ASSERT_EQ(errorText(m->runEvent(S("render-timer"))), "");
        ASSERT_EQ(errorText(p->runEvent(S("render-timer"))), "");
        EXPECT_EQ(m->frameCount - mainFrames, row.mainByTimer) << row.refresh;
        EXPECT_EQ(p->frameCount - popupFrames, row.popupByTimer) << row.refresh;
    }
    // The render timer's tick reaches the window once it is created.
    const uint32_t frames = p->frameCount;
    // Advancing 40 ms lets the popup's render timer fire through the pump, adding at least one
    // frame.
    tick(40);
    EXPECT_GE(p->frameCount, frames + 1);
}

// ---------------------------------------------------------------------------------------------------
// Alignment.

class AlignTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // One monitor spanning -5000..5000 on both axes, so the monitor fit never moves these
        // popups and the alignment results can be checked raw.
        system.monitorList = {{{-5000, -5000, 10000, 10000}, {-5000, -5000, 10000, 10000}}};
        main = mainWindow("main", "0 0 400 300");
        button = addView(main, "button", {{"rect", "50 60 80 20"}});
        // The pointer position that the "cursor" alignment reads.
        shared->hidInfo.x = 500;
        shared->hidInfo.y = 400;
    }
    // A popup opened from the button with the alignment; its renderer.
    CWindowRenderer* popup(const char* alignment, Attributes more = {}) {
        WindowSpec spec;
        spec.name = std::string("popup-") + alignment;
        // Every popup is 120 x 90, anchored at window-x 1000 and window-y 700, and opened from the
        // button at 50, 60 with size 80 x 20. is-window-alignment-auto makes creation apply the
        // alignment.
        spec.root = {{"rect", "0 0 120 90"},     {"window-x", "1000"},          {"window-y", "700"},
                     {"opener", "ui.main.button"}, {"window-alignment", alignment}, {"is-window-alignment-auto", "true"}};
        for (const auto& a : more)
            spec.root.push_back(a);
        TestRootView* made = window(button, spec);
        return made ? made->renderer() : nullptr;
    }
    TestRootView* main = nullptr;
    TestView* button = nullptr;
};

TEST_F(AlignTest, TheEightAlignments) {
    struct Row {
        const char* alignment;
        double x, y;
    } rows[] = {
        {"center", 1090, 725},         {"bottom-center", 1090, 700}, {"bottom-local-center", 980, 700},
        {"center-overlay", 980, 665},  {"left", 830, 620},           {"right", 1350, 620},
        {"cursor", 505, 403},          {"bottom", 1000, 700},
    };
    for (const Row& row : rows) {
        CWindowRenderer* r = popup(row.alignment);
        ASSERT_NE(r, nullptr) << row.alignment;
        // Each alignment's result is stored in the renderer's x and y.
        EXPECT_EQ(r->x, row.x) << row.alignment;
        EXPECT_EQ(r->y, row.y) << row.alignment;
        // The window was made there.
        FakeWindowSystem::Window* w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        // The native window is created at the aligned position, truncated to int32.
        EXPECT_EQ(w->spec.x, int32_t(row.x)) << row.alignment;
        EXPECT_EQ(w->spec.y, int32_t(row.y)) << row.alignment;
    }
}

TEST_F(AlignTest, BottomWithAConstraintPutsTheBottomEdgeThere) {
    WindowSpec spec;
    spec.name = "list";
    spec.root = {{"rect", "0 0 120 100"}, {"window-x", "300"},       {"window-y", "500"},
                 {"constrain-y", "480"},  {"is-popup-window", "true"}, {"window-alignment", "bottom"}};
    spec.deactivateTimer = true;
    TestRootView* made = window(button, spec);
    ASSERT_NE(made, nullptr);
    CWindowRenderer* r = made->renderer();
    ASSERT_EQ(errorText(r->alignWindow()), "");
    EXPECT_EQ(r->x, 300);
    EXPECT_EQ(r->y, 380);
}

TEST_F(AlignTest, AnUnknownAlignmentIsAnErrorThatChangesNothing) {
    CWindowRenderer* r = popup("center");
    ASSERT_NE(r, nullptr);
    // The attribute itself is accepted; the failure comes only when the alignment is applied.
    ASSERT_EQ(errorText(r->rootObject()->setAttribute(S("window-alignment"), S("diagonal"), true)), "");
    const double x = r->x, y = r->y;
    const std::string text = errorText(r->alignWindow());
    EXPECT_TRUE(errorlocation::matches(
        text, "Invalid window alignment 'diagonal'\nSources/UI/CWindowRendererBounds( # ) "
              "// ui.main.button.popup-center.window-renderer"))
        << text;
    // A failed alignment leaves the previous position untouched.
    EXPECT_EQ(r->x, x);
    EXPECT_EQ(r->y, y);
    // The failing alignment fails the bounds of an auto-aligned window too.
    EXPECT_NE(errorText(r->applyWindowBounds(true)).find("Invalid window alignment"), std::string::npos);
}

TEST_F(WindowsTest, AStandaloneMainWindowIsCentredOnTheDesktop) {
    TestRootView* main = mainWindow("main", "0 0 301 200", {{"window-alignment", "center"}});
    CWindowRenderer* r = main->renderer();
    // Centred on the fake 1280 x 1024 desktop: (1280 - 301) / 2 = 489.5, and the test expects 489,
    // the integer quotient.
    EXPECT_EQ(r->x, (1280 - 301) / 2);
    EXPECT_EQ(r->y, (1024 - 200) / 2);
    EXPECT_EQ(system.find(r->windowHandle)->spec.x, 489);
}

TEST_F(WindowsTest, AChildWindowIsNeverMovedOnlyItsMapFollows) {
    system.foreign[0x7777] = CIntRect{100, 100, 800, 600};
    // ParentWindow given in decimal makes the main window a child of the foreign window at 0x7777.
    ASSERT_EQ(errorText(tree->setAttribute(S("ParentWindow"), S("30583"), true)), ""); // 0x7777
    TestRootView* main = mainWindow();
    CWindowRenderer* r = main->renderer();
    ASSERT_TRUE(r->isChildWindow);
    EXPECT_EQ(r->parentWindowHandle, 0x7777u);
    ASSERT_EQ(callsWith("create").size(), 1u);
    // A child window is created at 0, 0 inside its parent, whatever its own position.
    EXPECT_EQ(callsWith("create")[0].find("create child parent=30583 0,0 300x200"), 0u) << callsWith("create")[0];
    // " no-activate" has 12 characters, so finding it at size() - 12 means the show call ends with
    // it.
    EXPECT_EQ(callsWith("show")[0].find(" no-activate"), callsWith("show")[0].size() - 12);
    system.calls.clear();
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 55, true)), "");
    ASSERT_EQ(errorText(main->setSize(500, 300)), "");
    ASSERT_EQ(errorText(r->render()), "");
    ASSERT_EQ(errorText(r->runEvent(S("constrain-window"))), "");
    // Neither a new x, a resize, a pass nor constrain-window issues a bounds call for a child
    // window.
    EXPECT_TRUE(callsWith("bounds").empty());
    // The map still follows the new 500-pixel width: ceil(500 / 128) = 4 columns.
    EXPECT_EQ(main->map.columns, 4);
    // "is-winsize" sizes the child window (only its size) after a pass.
    CAttrMap winsize;
    winsize.findOrInsertText("is-winsize").setInt(1);
    // With is-winsize, update-window-bounds sends only a size call carrying the new 500 x 300.
    ASSERT_EQ(errorText(r->runEvent(S("update-window-bounds"), &winsize)), "");
    EXPECT_EQ(callsWith("size"), (std::vector<std::string>{"size 256 500x300"}));
}

// ---------------------------------------------------------------------------------------------------
// Creation.

TEST_F(WindowsTest, EachKindOfWindowIsMadeAndShownAsItsKindWants) {
    TestRootView* main = mainWindow("main", "0 0 300 200");
    // Set after the main window exists, so its create call below still records taskbar=0.
    ASSERT_EQ(errorText(main->renderer()->setAttribute(S("is-taskbar"), S("true"), true)), "");
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    WindowSpec popupSpec = windowSpec("list", {{"is-popup-window", "true"}, {"rect", "0 0 80 60"}, {"opener", "ui.main.button"}});
    popupSpec.deactivateTimer = true;
    // Set on the popup's renderer before creation, so its create call records taskbar=1.
    popupSpec.renderer = {{"is-taskbar", "true"}};
    TestRootView* popup = window(button, popupSpec);
    TestRootView* settingsWindow = window(button, windowSpec("settings", {{"rect", "0 0 80 60"}}, {{"title", "Settings"}}));
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(settingsWindow, nullptr);
    const uint64_t mainId = main->renderer()->parentWindowHandle;
    const std::vector<std::string> creates = callsWith("create");
    ASSERT_EQ(creates.size(), 3u);
    EXPECT_EQ(creates[0].rfind("create main parent=0 ", 0), 0u) << creates[0];
    EXPECT_NE(creates[0].find("title=main taskbar=0"), std::string::npos) << creates[0]; // set after creation
    // The popup and the secondary window are created with the main window's handle as their
    // parent.
    EXPECT_EQ(creates[1].rfind("create popup parent=" + std::to_string(mainId) + " ", 0), 0u) << creates[1];
    EXPECT_NE(creates[1].find("taskbar=1"), std::string::npos);
    EXPECT_EQ(creates[2].rfind("create secondary parent=" + std::to_string(mainId) + " ", 0), 0u) << creates[2];
    EXPECT_NE(creates[2].find("title=Settings"), std::string::npos);
    EXPECT_TRUE(system.find(main->renderer()->windowHandle)->activated);
    EXPECT_TRUE(system.find(popup->renderer()->windowHandle)->activated);
    // The main window and the popup are activated when shown; the secondary window is not.
    EXPECT_FALSE(system.find(settingsWindow->renderer()->windowHandle)->activated);
    EXPECT_EQ(settingsWindow->renderer()->getOwnerWindow(), main->renderer());
    EXPECT_EQ(main->renderer()->getOwnerWindow(), nullptr);
    // The window procedure reaches the renderer; the timers tick once the window exists.
    EXPECT_EQ(sys::windowUserData(main->renderer()->windowHandle),
              static_cast<CWindowMessageReceiver*>(main->renderer()));
}

TEST_F(WindowsTest, ARootViewBelowOnePixelWaitsForItsSize) {
    // A width of 0.5 is below one pixel, so content-ready does not create the window yet.
    TestRootView* main = mainWindow("main", "0 0 0.5 100");
    CWindowRenderer* r = main->renderer();
    EXPECT_FALSE(r->isWindowCreated);
    EXPECT_TRUE(callsWith("create").empty());
    main->rect.width = 300;
    // With a real width, a fresh content-ready creates the window.
    ASSERT_EQ(errorText(r->runEvent(S("content-ready"))), "");
    EXPECT_TRUE(r->isWindowCreated);
    EXPECT_EQ(callsWith("create").size(), 1u);
    // A second "content-ready" creates nothing; a top-level window's bounds wait for the next pass.
    system.calls.clear();
    // Cleared by hand so the next check shows whether the second content-ready pass applied the
    // bounds itself.
    r->isBoundsPending = false;
    ASSERT_EQ(errorText(r->runEvent(S("content-ready"))), "");
    EXPECT_TRUE(callsWith("create").empty());
    EXPECT_FALSE(r->isBoundsPending) << "the content-ready pass applied them";
}

TEST_F(WindowsTest, CreationFailures) {
    TestRootView* main = mainWindow();
    // A secondary window whose opening view's window cannot be found.
    WindowSpec orphan = windowSpec("orphan", {{"rect", "0 0 50 50"}});
    CError* error = nullptr;
    // Made under the tree root rather than under a view, so there is no opening view whose window
    // could be the parent.
    makeWindow(ui, orphan, &error);
    std::string text = errorText(error);
    // The renderer's "content-ready" handler passes the error on at its entry of the renderer's table.
    const std::string contentReadyAt =
        errorlocation::sourceLocation("Sources/UI/CWindowRenderer.cpp", "::onContentReady, __LINE__>");
    EXPECT_NE(errorlocation::find(text, "Unable to locate parent window.\nSources/UI/CWindowRendererCreate( "
                                        "# ) // ui.orphan.window-renderer\n"
                                        "Sources/UI/CWindowRendererCreate( # ) // ui.orphan.window-renderer\n"
                                        "Sources/UI/CWindowRendererLife( # ) // ui.orphan.window-renderer\n" +
                                            contentReadyAt + "\n"),
              std::string::npos)
        << text;
    // The system refuses the window.
    system.refuseCreation = 13;
    const int windowsBefore = sys::threadWindowCount();
    TestRootView* refused = makeWindow(main, windowSpec("refused", {{"rect", "0 0 50 50"}}), &error);
    text = errorText(error);
    EXPECT_NE(errorlocation::find(
                  text, "Unable to create window (error 13).\nSources/UI/CWindowRendererCreate( # ) // "
                        "ui.main.refused.window-renderer\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(refused->renderer()->windowHandle, 0u);
    EXPECT_FALSE(refused->renderer()->isWindowCreated);
    // Destroying the refused window must not leave its pump window behind, which the thread window
    // count checks.
    CObject::destroyObject(refused);
    EXPECT_EQ(sys::threadWindowCount(), windowsBefore) << "the pump window of a refused window is not kept";
}

TEST_F(WindowsTest, PositionsRoundHalfAwayAndOnlyYReadsXToo) {
    TestRootView* main = mainWindow();
    CWindowRenderer* r = main->renderer();
    system.calls.clear();
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 10.5, true)), "");
    // Halves round away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    EXPECT_EQ(r->x, 11);
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), -10.5, true)), "");
    EXPECT_EQ(r->x, -11);
    ASSERT_EQ(errorText(r->setAttrReal(S("y"), 20, true)), "");
    // Applying y sends bounds with the already rounded x of -11, so it reads x as well.
    EXPECT_EQ(callsWith("bounds").back(), "bounds " + std::to_string(r->parentWindowHandle) + " -11,20 300x200");
    EXPECT_TRUE(r->isPositionChanged);
}

TEST_F(WindowsTest, TheMonitorFitAgainstAStubbedMonitorList) {
    // Each monitor is given as its full rectangle followed by its work area. The work areas are
    // 0..1000 by 0..760 and 2000..3000 by 30..800.
    system.monitorList = {{{0, 0, 1000, 800}, {0, 0, 1000, 760}}, {{2000, 0, 1000, 800}, {2000, 30, 1000, 770}}};
    TestRootView* main = mainWindow();
    CWindowRenderer* r = main->renderer();
    struct Row {
        const char* name;
        int32_t x, y, width;
        double expectedX, expectedY;
    } rows[] = {
        {"inside", 100, 100, 300, 100, 100},
        {"right edge beyond the work area", 900, 100, 300, 700, 100},
        {"below the work area", 100, 700, 300, 100, 560},
        {"wider than the work area", 50, 10, 1200, 0, 10},
        {"across both: the one it overlaps most", 1800, 0, 300, 2000, 30},
        {"on the second monitor, above its work area", 2500, 0, 300, 2500, 30},
        {"off every monitor: the nearest", 3500, 100, 300, 2700, 100},
        {"between the monitors: the nearest", 1300, 100, 300, 700, 100},
    };
    for (const Row& row : rows) {
        main->rect.width = row.width;
        // x is set without applying; setting y with apply true then moves the window once with
        // both values.
        ASSERT_EQ(errorText(r->setAttrReal(S("x"), row.x, false)), "");
        ASSERT_EQ(errorText(r->setAttrReal(S("y"), row.y, true)), "");
        ASSERT_EQ(errorText(r->fitToMonitor()), "");
        EXPECT_EQ(r->x, row.expectedX) << row.name;
        EXPECT_EQ(r->y, row.expectedY) << row.name;
    }
    // Without monitors nothing moves.
    system.monitorList.clear();
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 5000, true)), "");
    ASSERT_EQ(errorText(r->fitToMonitor()), "");
    // With an empty monitor list fitToMonitor returns without error and changes nothing.
    EXPECT_EQ(r->x, 5000);
}

TEST_F(WindowsTest, UpdateWindowOriginFollowsTheSystemAndWithoutAWindowChangesNothing) {
    // no-content-ready keeps the window from being created, so there is no native window to read.
    TestRootView* main = mainWindow("main", "0 0 300 200", {{"no-content-ready", "true"}});
    CWindowRenderer* r = main->renderer();
    r->x = 7;
    ASSERT_EQ(errorText(r->runEvent(S("update-window-origin"))), "");
    // Without a window, update-window-origin leaves both x and actualX as they were.
    EXPECT_EQ(r->x, 7);
    EXPECT_EQ(r->actualX, 0);
    ASSERT_EQ(errorText(r->runEvent(S("content-ready"))), "");
    // Moves the fake native window as a user or window manager would, without the renderer
    // knowing.
    system.place(r->windowHandle, 333, 444);
    ASSERT_EQ(errorText(r->runEvent(S("update-window-origin"))), "");
    EXPECT_EQ(r->actualX, 333);
    EXPECT_EQ(r->actualY, 444);
    // The origin read from the system goes into actualX/actualY and into x, and the attributes
    // report the same values.
    EXPECT_EQ(r->x, 333);
    EXPECT_EQ(r->getAttrReal(S("actual-y")), 444);
    EXPECT_EQ(r->getAttrInt(S("x")), 333);
}

// ---------------------------------------------------------------------------------------------------
// Stored positions.

class PositionTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // Resets both stores so a position saved by one test cannot be restored by another.
        CGlobalData::instance().resetForTesting();
        CLocalData::instance().resetForTesting();
        main = mainWindow();
        button = addView(main, "button", {{"rect", "10 10 50 20"}});
        // The owner's origin, 100, 50, against which stored offsets are measured.
        system.place(main->renderer()->windowHandle, 100, 50);
    }
    void TearDown() override {
        // Tests change the UI scale, which would otherwise carry into later tests.
        setUIScaleFactor(1.0);
        WindowsTest::TearDown();
    }
    TestRootView* secondary(const char* name = "settings", Attributes more = {}) {
        WindowSpec spec;
        spec.name = name;
        spec.root = {{"rect", "0 0 200 100"},
                     {"window-position-id", name},
                     {"is-window-position-stored", "true"},
                     {"is-window-position-storing-enabled", "true"}};
        for (const auto& a : more)
            spec.root.push_back(a);
        // Turns on the timer whose ticks store the window position.
        spec.winposTimer = true;
        return window(button, spec);
    }
    static std::string stored(const char* name, bool globally = false) {
        CApplicationData& store = globally ? static_cast<CApplicationData&>(CGlobalData::instance())
                                           : static_cast<CApplicationData&>(CLocalData::instance());
        CByteBuffer bytes;
        store.load(S(name), bytes, CApplicationData::kTypeString, false);
        if (bytes.size() == 0) return "<none>";
        CMemoryReader reader(bytes.data(), bytes.size());
        CString text;
        delete reader.readString(text);
        return text.toUtf8();
    }
    // Saves text into the local store as a string, in the same form stored() reads back.
    static void store(const char* name, const char* text) {
        CMemoryWriteBuffer buffer(64);
        delete buffer.writeString(S(text));
        CByteBuffer bytes;
        buffer.getData(bytes, true);
        CLocalData::instance().save(S(name), bytes, nullptr, CApplicationData::kTypeString);
    }
    TestRootView* main = nullptr;
    TestView* button = nullptr;
};

TEST_F(PositionTest, TheOffsetFromTheOwnerIsStoredOncePerTickInUnscaledPixels) {
    TestRootView* w = secondary();
    CWindowRenderer* r = w->renderer();
    struct Row {
        double scale;
        const char* text;
    } rows[] = {{1.0, "150 350"}, {1.5, "100 233"}};
    for (const Row& row : rows) {
        setUIScaleFactor(row.scale);
        system.place(r->windowHandle, 250, 400);
        r->isPositionChanged = true;
        // 334 ms is enough for one store tick, which writes and then clears isPositionChanged.
        tick(334);
        EXPECT_EQ(stored("winpos-plugin-settings"), row.text) << row.scale;
        EXPECT_FALSE(r->isPositionChanged);
    }
    // A window that did not move writes nothing.
    store("winpos-plugin-settings", "1 1");
    tick(334);
    // Without a move since the last tick, the tick leaves the hand-written "1 1" alone.
    EXPECT_EQ(stored("winpos-plugin-settings"), "1 1");
    // Left of the owner: a negative offset; several moves between ticks write the last one.
    setUIScaleFactor(1.0);
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 500, true)), "");
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 80, true)), "");
    ASSERT_EQ(errorText(r->setAttrReal(S("y"), 60, true)), "");
    tick(334);
    // The last move wins: 80 - 100 = -20 and 60 - 50 = 10. The earlier x of 500 is never stored.
    EXPECT_EQ(stored("winpos-plugin-settings"), "-20 10");
}

// A window manager may move a window where the renderer put it only after a store tick has read it: the
// next ticks read it again and store where it ended; a window that stays elsewhere (the manager kept it
// there) is read a few ticks more, then left alone; a move made by others alone sets nothing going.
TEST_F(PositionTest, AMoveTheWindowManagerMakesLateIsStoredWhereItEnds) {
    TestRootView* w = secondary();
    CWindowRenderer* r = w->renderer();
    system.place(r->windowHandle, 250, 400);
    r->isPositionChanged = true;
    tick(334);
    ASSERT_EQ(stored("winpos-plugin-settings"), "150 350");
    // Put at (80, 60); the manager has not moved it yet when the tick reads it.
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 80, true)), "");
    ASSERT_EQ(errorText(r->setAttrReal(S("y"), 60, true)), "");
    // The fake window still reports the old place, so this tick can only store the old offset.
    system.place(r->windowHandle, 250, 400);
    tick(334);
    EXPECT_EQ(stored("winpos-plugin-settings"), "150 350");
    system.place(r->windowHandle, 80, 60);
    tick(334);
    // Once the window reaches 80, 60 a later tick stores -20, 10 even though no new move was
    // requested.
    EXPECT_EQ(stored("winpos-plugin-settings"), "-20 10");
    // Put again, but the manager keeps it where it was: a few more reads, then the ticks write nothing.
    ASSERT_EQ(errorText(r->setAttrReal(S("x"), 300, true)), "");
    system.place(r->windowHandle, 80, 60);
    for (int i = 0; i < 10; ++i)
        tick(334);
    // After a few more reads with the window staying elsewhere, the renderer stops watching.
    EXPECT_FALSE(r->isPositionChanged);
    store("winpos-plugin-settings", "1 1");
    tick(334);
    // Once the watching has stopped, later ticks write nothing.
    EXPECT_EQ(stored("winpos-plugin-settings"), "1 1");
}

TEST_F(PositionTest, RestoringReadsTheOffsetAgainstTheOwnersOrigin) {
    struct Row {
        const char* text;
        double scale;
        double x, y; // expected; NAN: not restored (the aligned position, the anchor 0, 0)
    } rows[] = {
        {"100 233", 2.0, 100 + 200, 50 + 466},
        {"  100   233 ", 1.0, 200, 283},
        {"100", 1.0, NAN, NAN},
        {"1 2 3", 1.0, NAN, NAN},
        {"abc 200", 1.0, 100, 250},
        {"0x10 -5", 1.0, 116, 45},
    };
    int n = 0;
    for (const Row& row : rows) {
        setUIScaleFactor(row.scale);
        const std::string name = "w" + std::to_string(n++);
        store(("winpos-plugin-" + name).c_str(), row.text);
        TestRootView* w = secondary(name.c_str());
        ASSERT_NE(w, nullptr);
        CWindowRenderer* r = w->renderer();
        const FakeWindowSystem::Window* made = system.find(r->windowHandle);
        // An unrestored window opens at the aligned position, 0, 0 here.
        const double x = std::isnan(row.x) ? 0 : row.x, y = std::isnan(row.y) ? 0 : row.y;
        EXPECT_EQ(made->spec.x, int32_t(x)) << row.text;
        EXPECT_EQ(made->spec.y, int32_t(y)) << row.text;
    }
}

TEST_F(PositionTest, RestoringOffKeepsTheAlignedPositionButStoringGoesOn) {
    store("winpos-plugin-settings", "150 350");
    // With storing disabled the stored offset is not applied at creation, yet the timer still
    // saves moves.
    TestRootView* w = secondary("settings", {{"is-window-position-storing-enabled", "false"}});
    CWindowRenderer* r = w->renderer();
    EXPECT_EQ(system.find(r->windowHandle)->spec.x, 0);
    system.place(r->windowHandle, 120, 70);
    r->isPositionChanged = true;
    tick(334);
    // 120 - 100 = 20 and 70 - 50 = 20.
    EXPECT_EQ(stored("winpos-plugin-settings"), "20 20");
}

TEST_F(PositionTest, AStoredPositionFarOffScreenOpensInsideTheWorkArea) {
    store("winpos-plugin-settings", "5000 -3000");
    TestRootView* w = secondary();
    CWindowRenderer* r = w->renderer();
    // Created first at the stored place, 100 + 5000 = 5100.
    EXPECT_EQ(system.find(r->windowHandle)->spec.x, 5100) << "made where it was stored";
    // Content-ready then fits the 200-pixel-wide window into the 1280-wide desktop, so x = 1080
    // and y = 0.
    EXPECT_EQ(r->x, 1280 - 200) << "then fitted by content-ready";
    EXPECT_EQ(r->y, 0);
    EXPECT_EQ(system.find(r->windowHandle)->rect.x, 1080);
}

TEST_F(PositionTest, EmptyIdsAndWindowsWithoutOwner) {
    // The own id empty: the window cannot be made.
    WindowSpec spec;
    spec.name = "noid";
    spec.root = {{"rect", "0 0 20 20"}, {"is-window-position-stored", "true"}, {"is-window-position-storing-enabled", "true"}};
    spec.winposTimer = true;
    CError* error = nullptr;
    // Without window-position-id the renderer cannot build its key and creation fails with the
    // trail below.
    makeWindow(button, spec, &error);
    const std::string text = errorText(error);
    EXPECT_NE(errorlocation::find(
                  text, "Window position ID is empty.\nSources/UI/CWindowRendererCreate( # ) // "
                        "ui.main.button.noid.window-renderer\n"
                        "Sources/UI/CWindowRendererCreate( # ) // ui.main.button.noid.window-renderer\n"
                        "Sources/UI/CWindowRendererLife( # ) // ui.main.button.noid.window-renderer\n" +
                            errorlocation::sourceLocation("Sources/UI/CWindowRenderer.cpp",
                                                          "::onContentReady, __LINE__>") +
                            "\n"),
              std::string::npos)
        << text;
    // The owner's id empty: nothing restored, the window opens.
    ASSERT_EQ(errorText(main->setAttribute(S("window-position-id"), S(""), true)), "");
    // This value sits under the key an empty owner id would form, yet it is not restored and the
    // window opens at 0.
    store("winpos--settings", "10 10");
    TestRootView* w = secondary();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(system.find(w->renderer()->windowHandle)->spec.x, 0);
    // A window without an owner neither restores nor stores.
    WindowSpec top;
    top.name = "top";
    top.root = {{"rect", "0 0 20 20"},
                {"window-position-id", "top"},
                {"is-window-position-stored", "true"},
                {"is-window-position-storing-enabled", "true"}};
    top.renderer = {{"is-main-window", "true"}};
    top.winposTimer = true;
    TestRootView* lone = window(top);
    ASSERT_NE(lone, nullptr);
    lone->renderer()->isPositionChanged = true;
    tick(334);
    // A window with no owner stores nothing even when marked as moved, under either key form.
    EXPECT_EQ(stored("winpos-top"), "<none>");
    EXPECT_EQ(stored("winpos--top"), "<none>");
}

// ---------------------------------------------------------------------------------------------------
// Message translation.

class TranslateTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // The editor's window inside a host's window.
        system.foreign[0x5000] = CIntRect{0, 0, 800, 600};
        ASSERT_EQ(errorText(tree->setAttrInt(S("ParentWindow"), 0x5000, true)), "");
        WindowSpec spec;
        spec.name = "main";
        spec.root = {{"rect", "0 0 300 200"}};
        spec.renderer = {{"is-main-window", "true"}};
        // Selects the recording renderer, whose recordOnly flag below logs the translated events
        // without routing them further.
        spec.rendererTag = "test:window-renderer";
        main = window(spec);
        renderer = main->renderer();
        handle = renderer->windowHandle;
        // The translation alone: the routing of the events has cases of its own.
        static_cast<RecordingRenderer*>(renderer)->recordOnly = true;
        log().clear();
        system.calls.clear();
    }
    // Sends the message to the window's procedure; the events logged for it.
    std::vector<std::string> send(uint32_t msg, uint64_t wparam, int64_t lparam, intptr_t* result = nullptr) {
        log().clear();
        const intptr_t r = uiWindowProc(handle, msg, wparam, lparam);
        if (result) *result = r;
        return log();
    }
    // Packs x into the low 32 bits and y into the high 32, each as an unsigned 32-bit value so
    // negatives keep their bits. Example: point(-5, 10) gives (10 << 32) | 0xFFFFFFFB.
    static int64_t point(int32_t x, int32_t y) {
        return int64_t((uint64_t(uint32_t(y)) << 32) | uint32_t(x));
    }
    TestRootView* main = nullptr;
    CWindowRenderer* renderer = nullptr;
    sys::WindowHandle handle = 0;
};

namespace x11 = sys::x11;

TEST_F(TranslateTest, TheTable) {
    struct Row {
        const char* name;
        uint32_t msg;
        uint64_t wparam;
        int64_t lparam;
        std::vector<std::string> events;
    } rows[] = {
        {"left press", x11::kMsgLButtonDown, x11::kFlagLeft | x11::kFlagShift, point(95, 210),
         {"main:mouse-button button=76 is-alt=0 is-button-down=1 is-button-l=1 is-button-r=0 is-ctrl=0 "
          "is-double-click=0 is-shift=1 x=95 y=210"}},
        {"left release", x11::kMsgLButtonUp, 0, point(95, 210),
         {"main:mouse-button button=76 is-alt=0 is-button-down=0 is-button-l=0 is-button-r=0 is-ctrl=0 "
          "is-double-click=0 is-shift=0 x=95 y=210"}},
        {"left double click", x11::kMsgLButtonDouble, x11::kFlagLeft, point(1, 2),
         {"main:mouse-button button=76 is-alt=0 is-button-down=1 is-button-l=1 is-button-r=0 is-ctrl=0 "
          "is-double-click=1 is-shift=0 x=1 y=2"}},
        {"right press with Alt and Ctrl", x11::kMsgRButtonDown, x11::kFlagRight | x11::kFlagAlt | x11::kFlagCtrl,
         point(-5, 10),
         {"main:mouse-button button=82 is-alt=1 is-button-down=1 is-button-l=0 is-button-r=1 is-ctrl=1 "
          "is-double-click=0 is-shift=0 x=-5 y=10"}},
        {"middle release", x11::kMsgMButtonUp, 0, point(3, 4),
         {"main:mouse-button button=77 is-alt=0 is-button-down=0 is-button-l=0 is-button-r=0 is-ctrl=0 "
          "is-double-click=0 is-shift=0 x=3 y=4"}},
        {"first extra button", x11::kMsgXButtonDown, x11::kFlagX1 | (1u << 16), point(7, 8),
         {"main:mouse-xbutton button=88 is-button-down=1 is-ctrl=0 is-double-click=0 is-shift=0 is-xbutton1=0 "
          "is-xbutton2=1 x=7 xbutton=2 y=8"}},
        {"second extra button released", x11::kMsgXButtonUp, 2u << 16, point(7, 8),
         {"main:mouse-xbutton button=88 is-button-down=0 is-ctrl=0 is-double-click=0 is-shift=0 is-xbutton1=0 "
          "is-xbutton2=0 x=7 xbutton=1 y=8"}},
        {"wheel away", x11::kMsgMouseWheel, uint64_t(uint16_t(120)) << 16, point(-300, 40),
         {"main:mouse-wheel delta=1 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=0 x=-300 y=40"}},
        {"wheel towards", x11::kMsgMouseWheel, uint64_t(uint16_t(-120)) << 16, point(1, 1),
         {"main:mouse-wheel delta=-1 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=0 x=1 y=1"}},
        {"wheel of 0", x11::kMsgMouseWheel, 0, point(1, 1),
         {"main:mouse-wheel delta=-1 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=0 x=1 y=1"}},
        {"move", x11::kMsgMouseMove, x11::kFlagLeft, point(20, 30),
         {"main:mouse-move is-alt=0 is-button-l=1 is-button-r=0 is-ctrl=0 is-shift=0 x=20 y=30"}},
        {"leave", x11::kMsgMouseLeave, 0, 0, {"main:mouse-exit"}},
        {"Ctrl+C", kHookKeyDownMessage, 67, x11::kKeyFlagCtrl,
         {"main:key-press is-alt=0 is-ctrl=1 is-shift=0 keycode=67"}},
        {"Page Down released", kHookKeyUpMessage, 0x7F0A, 0,
         {"main:key-release is-alt=0 is-ctrl=0 is-shift=0 keycode=32522"}},
        {"Shift alone", kHookKeyDownMessage, 0x7F13, x11::kKeyFlagShift,
         {"main:key-press is-alt=0 is-ctrl=0 is-shift=1 keycode=32531"}},
        {"activation", x11::kMsgActivate, 1, 0, {"main:activate-window"}},
        {"deactivation", x11::kMsgActivate, 0, 0, {"main:deactivate-window"}},
        {"focus lost", x11::kMsgKillFocus, 0, 0, {"main:focus-lost", "main:mouse-button-reset"}},
        {"close", x11::kMsgClose, 0, 0, {"main:close-app"}},
        {"paint", x11::kMsgPaint, 5 | (uint64_t(6) << 32), point(30, 40), {"main:paint height=40 width=30 x=5 y=6"}},
        {"empty paint", x11::kMsgPaint, 0, point(0, 40), {}},
        {"another application active, no popup", x11::kMsgActivateApp, 0, 0, {}},
        {"this application active", x11::kMsgActivateApp, 1, 0, {}},
        {"a message of no interest", 0x0401, 1, 2, {}},
    };
    for (const Row& row : rows) {
        intptr_t result = -1;
        EXPECT_EQ(send(row.msg, row.wparam, row.lparam, &result), row.events) << row.name;
        // Every message returns 0, whether it raised events or not.
        EXPECT_EQ(result, 0) << row.name;
    }
    // Presses of the left, right and middle buttons give the window the keyboard focus; extra buttons do not.
    EXPECT_EQ(callsWith("focus").size(), 3u);
    focusOnMousePress = false;
    send(x11::kMsgLButtonDown, 0, 0);
    focusOnMousePress = true;
    // With focusOnMousePress off, a left press no longer calls for focus.
    EXPECT_EQ(callsWith("focus").size(), 3u);
    // "close-app" of a window in a host window does nothing, and WM_CLOSE never destroys it.
    EXPECT_TRUE(renderer->isWindowCreated);
}

TEST_F(TranslateTest, AnEventThatFailsCarriesItsLineAndTheMessageStillReturnsZero) {
    // The "edit" view fails its blur event, so losing the window focus produces an error.
    TestView* edit = addView(main, "edit", {{"rect", "10 10 50 20"}, {"is-focusable", "true"}, {"fail-event", "blur"}});
    ASSERT_EQ(errorText(shared->setKeyFocus(renderer, edit, false)), "");
    tick(10);
    // The pass moves render time past the grace time, so the kill-focus below is acted on.
    ASSERT_EQ(errorText(renderer->render()), ""); // the render time moves past the grace time (0)
    int64_t result = 7;
    // Called directly to get the error back. The result is still set to 0.
    const std::string text = errorText(renderer->translateWindowMessage(handle, x11::kMsgKillFocus, 0, 0, result));
    EXPECT_EQ(result, 0);
    size_t at = 0;
    // The renderer's "focus-lost" handler passes the error on at its entry of the renderer's table.
    const std::string focusLostAt =
        errorlocation::sourceLocation("Sources/UI/CWindowRenderer.cpp", "::onFocusLost, __LINE__>");
    for (const std::string& line :
         {std::string("blur failed\nTest/View( 1 ) // ui.main.edit\n"),
          std::string("Sources/UI/CWindowSharedDataHover( # ) // ui.window-shared-data\n"),
          std::string("Sources/UI/CWindowRendererLife( # ) // ui.main.window-renderer\n"), focusLostAt + "\n",
          std::string("Sources/UI/CWindowProc( # )")}) {
        // Each expected trail line must appear after the previous one, so the order of the trail
        // is checked too.
        at = errorlocation::find(text, line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    // Through the window procedure the error is logged and freed; the message returns 0.
    EXPECT_EQ(uiWindowProc(handle, x11::kMsgKillFocus, 0, 0), 0);
}

TEST_F(TranslateTest, FocusGoingToAHelperWindowRaisesNothing) {
    TestView* button = addView(main, "button", {{"rect", "10 10 20 20"}});
    TestRootView* keyboard = window(button, windowSpec("keyboard", {{"rect", "0 0 90 40"}, {"is-helper-window", "true"}}));
    ASSERT_NE(keyboard, nullptr);
    // Focus going to the helper window (its handle in wparam) raises no focus-lost.
    EXPECT_TRUE(send(x11::kMsgKillFocus, keyboard->renderer()->parentWindowHandle, 0).empty());
    // The last press was in a helper window: nothing either.
    shared->setLastPressWindow(keyboard->renderer());
    // Nor does losing focus while the last press was in a helper window.
    EXPECT_TRUE(send(x11::kMsgKillFocus, 0, 0).empty());
    shared->setLastPressWindow(renderer);
    // With the last press back in the main window, focus-lost is raised again.
    EXPECT_EQ(send(x11::kMsgKillFocus, 0, 0).front(), "main:focus-lost");
}

TEST_F(TranslateTest, AnotherApplicationBecomingActiveClosesTheOpenPopup) {
    TestView* button = addView(main, "button", {{"rect", "10 10 20 20"}});
    WindowSpec spec = windowSpec("list", {{"rect", "0 0 90 40"}, {"is-popup-window", "true"}, {"opener", "ui.main.button"}});
    spec.deactivateTimer = true;
    spec.rendererTag = "test:window-renderer";
    TestRootView* list = window(button, spec);
    ASSERT_NE(list, nullptr);
    // The opened popup is recorded as the shared data's popup window.
    EXPECT_EQ(shared->getPopupWindow(), list->renderer());
    // wparam 0: another application became active.
    const std::vector<std::string> events = send(x11::kMsgActivateApp, 0, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "list:close-window");
    // The close request reached the popup's close path exactly once.
    EXPECT_EQ(logWith("perform-close-window").size(), 1u);
}

} // namespace
