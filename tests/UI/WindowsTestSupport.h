// What the window host's tests (and its benchmark) build windows with: a recording native-window
// system that needs no display, test views that implement the window's view services, a recording
// window renderer, and a builder of the user interface's top objects and of windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CObject.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSystem.h"
#include "UI/CWindowViewServices.h"

namespace wintest {

// The log of what the test views and renderers did, "<name>:<what>" where <name> is the last part of
// the object's full name (the whole name when it has no dots).
std::vector<std::string>& log();
void logLine(const qor::CObject* object, const std::string& what);
// The log's lines that contain `part`, in order.
std::vector<std::string> logWith(const std::string& part);

// ---------------------------------------------------------------------------------------------------
// A native-window system in memory: windows are rectangles with a stacking order, every call is
// recorded.

class FakeWindowSystem : public qor::CWindowSystem {
public:
    struct Window {
        qor::sys::WindowHandle handle = 0;
        uint64_t nativeId = 0;
        qor::CNativeWindowSpec spec;
        qor::CIntRect rect;
        bool shown = false;
        bool activated = false;
    };

    int createNativeWindow(qor::sys::WindowHandle window, const qor::CNativeWindowSpec& spec) override;
    void destroyNativeWindow(qor::sys::WindowHandle window) override;
    uint64_t nativeIdOf(qor::sys::WindowHandle window) override;
    void showWindow(qor::sys::WindowHandle window, bool activate) override;
    void setWindowBounds(qor::sys::WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setWindowSize(qor::sys::WindowHandle window, int32_t width, int32_t height) override;
    bool windowRect(uint64_t nativeId, qor::CIntRect& rect) override;
    bool desktopRect(qor::CIntRect& rect) override;
    bool monitors(qor::CArray<qor::CMonitorArea>& areas) override;
    int compareStacking(uint64_t a, uint64_t b) override;
    void invalidate(qor::sys::WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void putBitmap(qor::sys::WindowHandle window, const qor::CLinearBitmapDC& bitmap, int32_t x, int32_t y) override;
    qor::CPixelStore* pixelStore(qor::sys::WindowHandle) override { return nullptr; }
    void setFocus(qor::sys::WindowHandle window) override;
    void setCapture(qor::sys::WindowHandle window) override;
    void releaseCapture() override;
    void postQuit(int code) override;

    // The window of a pump window or of a native id; null when none.
    Window* find(qor::sys::WindowHandle window);
    Window* findNative(uint64_t nativeId);
    // Moves a window (as the user or a host would): its rectangle changes, nothing is recorded.
    void place(qor::sys::WindowHandle window, int32_t x, int32_t y);
    // Raises a native window to the top of the stacking order.
    void raise(uint64_t nativeId);

    std::vector<Window> windows;         // live windows, in creation order
    std::vector<uint64_t> stacking;      // native ids, bottom first
    std::map<uint64_t, qor::CIntRect> foreign; // rectangles of windows that are not ours (a host's)
    std::vector<std::string> calls;      // "create ...", "bounds ...", "size ...", "show ...", "destroy ...",
                                         // "focus ...", "quit ...", "invalidate ..." (one line each)
    std::vector<std::string> captures;  // "capture <native id>", "release" (kept apart from calls)
    uint64_t captureHolder = 0;         // the native id that holds the mouse capture, 0 for none
    std::vector<qor::CMonitorArea> monitorList{{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}}};
    qor::CIntRect desktop{0, 0, 1280, 1024};
    bool recordInvalidations = true;
    int puts = 0;
    int refuseCreation = 0; // an error code the next creation fails with (then 0 again)
    uint64_t nextNativeId = 0x100;
};

// ---------------------------------------------------------------------------------------------------
// Test views.
//
// Attributes read at init: "rect" ("x y width height" in window pixels; clip, total and laid-out
// rectangle alike), "z", "is-dynamic", "is-decorative", "is-disabled", "is-focusable", "is-hidden",
// "hint", "color" (0xRRGGBB, drawn over the clip rectangle), "draws" (prepareDraw's answer, default
// true), "close-answer" ("confirm" by default, "deny", "none": no answer, "fail": the handler fails),
// "fail-event" (the name of an event whose handler fails: "mouse-enter", "focus", "popup-closed" ...),
// "inner-border" (one inset on all four sides), "is-text-view" (the view counts as a text view).
// Events handled (each logged as "<name>:<event>"): "mouse-enter", "mouse-exit", "mouse-top-exit",
// "focus" (logged with "is-tab"), "blur", "pre-close-window", "popup-created" (with its parameters),
// "popup-closed", "close-window" (passed to the view's window as CView does), "mouse-press" and the other
// control events (logged). A handler that also runs a hook: see hooks().

class TestView : public qor::CObject, public qor::CWindowView {
public:
    qor::CError* init() override;
    void removeFromParent() override;

    // CSectorView
    qor::CRealRect sectorClipRect() const override { return rect; }
    bool sectorVisible() const override { return visible; }
    int32_t sectorZKey() const override { return z; }
    bool sectorIsDynamic() const override { return dynamic; }
    bool sectorIsDecorative() const override { return decorative; }
    bool sectorHasHint() const override { return !hint.isEmpty(); }
    qor::CSectorView* sectorParent() const override { return viewParentView(); }
    int32_t sectorChildCount() const override { return children.count(); }
    qor::CSectorView* sectorChild(int32_t index) const override;
    qor::CSectorView* sectorRedirect() const override { return nullptr; }

    // CWindowView
    qor::CObject* viewObject() override { return this; }
    qor::CWindowView* viewParentView() const override;
    qor::CWindowView* viewRootView() const override;
    qor::CSectorMap* viewSectorMap() override { return nullptr; }
    qor::CRealRect viewTotalRect() const override { return rect; }
    qor::CRealRect viewLayoutRect() const override { return rect; }
    qor::CViewInsets viewInnerBorder() const override { return {border, border, border, border}; }
    qor::CError* viewUpdateLayout() override;
    void viewTakeRedrawList(qor::CArray<qor::CWindowView*>& views) override;
    qor::CViewRedrawRequest& viewRedrawRequest() override { return request; }
    void viewInvalidate() override;
    bool viewIsDisabledInChain() const override;
    bool viewIsFocusable() const override { return focusable; }
    qor::CString viewHint() const override { return hint; }
    bool viewIsTextView() const override { return textView; }
    bool viewPrepareDrawOnce(uint32_t frame) override;
    void viewRenderSector(qor::CLinearBitmap& sector, int32_t column, int32_t row, const qor::CIntRect& r) override;
    bool viewShowErrorMessage(qor::CError* error) override;

    // Moves the view (the sector map learns the new clip rectangle).
    void setRect(const qor::CRealRect& r);
    // Asks for a redraw: of the rectangle, or of the whole view.
    void requestRedraw(const qor::CRealRect* r = nullptr);
    // The root view of this view's window as a TestView.
    class TestRootView* root() const;

    static void registerHandlers(qor::CClassDescriptor* descriptor);

    qor::CRealRect rect;
    int32_t z = 0;
    bool dynamic = false, decorative = false, disabled = false, focusable = false, visible = true;
    bool textView = false; // "is-text-view": stands in for a text view
    qor::CString hint;
    uint32_t color = 0x808080;
    bool draws = true;
    double border = 0.0;
    qor::CViewRedrawRequest request;
    uint32_t preparedFrame = 0;
    bool prepared = false;
    int prepareCalls = 0;
    int drawCalls = 0;
    bool logDraws = true;
    std::vector<std::string> shownErrors;
};

// A root view: owns its window's sector map and redraw list, and raises "content-ready" on its window at
// the end of initChilds (unless "no-content-ready" is set).
class TestRootView : public TestView {
public:
    qor::CError* initChilds() override;
    qor::CWindowView* viewParentView() const override { return nullptr; }
    qor::CWindowView* viewRootView() const override { return const_cast<TestRootView*>(this); }
    qor::CSectorMap* viewSectorMap() override { return &map; }
    void viewTakeRedrawList(qor::CArray<qor::CWindowView*>& views) override;
    qor::CError* viewUpdateLayout() override;

    // Queues the view's area for the next pass (once).
    void queueRedraw(qor::CWindowView* view);
    // A new size: the area changes and "update-window-bounds" is raised on the window.
    qor::CError* setSize(double width, double height);
    qor::CWindowRenderer* renderer();

    qor::CSectorMap map;
    qor::CArray<qor::CWindowView*> redrawList;
    int layoutUpdates = 0;
};

// A window renderer that logs the events the window procedure raises on it, with their parameters
// ("<renderer's root view name>:<event> <name>=<value>..." in the order of the map), then does what
// the renderer does.
class RecordingRenderer : public qor::CWindowRenderer {
public:
    qor::CError* onActivateWindow() override;
    qor::CError* onDeactivateWindow() override;
    qor::CError* onFocusLost() override;
    qor::CError* onCloseApp() override;
    qor::CError* onCloseWindow() override;
    qor::CError* onKeyPress(qor::CAttrMap* params) override;
    qor::CError* onKeyRelease(qor::CAttrMap* params) override;
    qor::CError* onMouseButton(qor::CAttrMap* params) override;
    qor::CError* onMouseExit() override;
    qor::CError* onMouseMove(qor::CAttrMap* params) override;
    qor::CError* onMouseWheel(qor::CAttrMap* params) override;
    qor::CError* onMouseXbutton(qor::CAttrMap* params) override;
    qor::CError* onPaint(qor::CAttrMap* params) override;
    qor::CError* onPerformCloseWindow() override;
    qor::CError* onMouseButtonReset() override;

    // Only records the mouse and key events, without routing them on (the translation's own tests).
    bool recordOnly = false;
};

// The creator rows of "test:view", "test:root-view" and "test:window-renderer".
const qor::CCreatorEntry* testViewCreatorTable();

// Functions the tests hang onto view events: run after the event is logged; their error is the
// handler's. Keyed "<full name>:<event>".
std::map<std::string, std::function<qor::CError*(qor::CObject*, qor::CAttrMap*)>>& hooks();

// ---------------------------------------------------------------------------------------------------
// Building.

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The user interface's top objects below the tree root: "ui" (the thread owner), "ui.window-shared-data"
// with "window-closer" and "window-opener" ("timer-tag" core:timer, "update-fps" 15, "wait-timeout" 5),
// "ui.global-settings" and "ui.style". Returns "ui".
qor::CObject* makeUi(qor::CObject* treeRoot);

struct WindowSpec {
    std::string name;
    Attributes root;              // the root view's attributes ("rect" defaults to "0 0 300 200", "window-alignment" to "bottom", "constrain-y" to "-1")
    Attributes renderer;          // the renderer's
    std::string rendererTag = "ui:window-renderer";
    bool deactivateTimer = false; // a popup's
    bool winposTimer = false;
    bool autoClickTimer = false;
    std::vector<std::pair<std::string, Attributes>> views; // child views of the root (name, attributes)
};

// A spec with a name, the root view's and the renderer's attributes.
inline WindowSpec windowSpec(const std::string& name, Attributes root, Attributes renderer = {}) {
    WindowSpec spec;
    spec.name = name;
    spec.root = std::move(root);
    spec.renderer = std::move(renderer);
    return spec;
}

// A window under `parent` built as a description would build it: the root view, its renderer with its
// timers, then its child views, then the root's initChilds (which raises "content-ready"). Returns the
// root view, or null with the error in `error` (when given).
TestRootView* makeWindow(qor::CObject* parent, const WindowSpec& spec, qor::CError** error = nullptr);

// Adds a view to a window at run time (as a view's own children do), registered with the window's
// sector map and queued for the next pass.
TestView* addView(qor::CObject* parent, const std::string& name, const Attributes& attributes);

// The colour's pixel as the bitmaps hold it (blue, green, red, 0).
uint32_t pixelOf(uint32_t rgb);
// The pixel at (x, y) (window pixels) of a window's sectors.
uint32_t sectorPixel(qor::CSectorMap& map, int32_t x, int32_t y);

} // namespace wintest
