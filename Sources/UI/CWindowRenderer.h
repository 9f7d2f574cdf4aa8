// "ui:window-renderer": the window object of every user-interface window (the editor's window inside the
// host's window as well as every popup, settings or helper window). It is the child "window-renderer" of
// the window's root view and owns the native window, the window's timers (as children), the position and
// origin of the window and the flags that say what kind of window it is.
//
// Window messages become named events raised on the renderer (translateWindowMessage); each event and
// attribute has one handler slot. Rendering draws the dirty sectors of the root view's sector map and
// paints them; creation makes the native window once the root view has a size; closing goes through the
// window closer of the shared window state and ends in "perform-close-window".
//
// Everything runs on the user-interface thread (init refuses any other).
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CTarget.h"
#include "Core/CTimer.h"
#include "UI/CGlobalSettings.h"
#include "UI/CLinearBitmapDC.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowViewServices.h"

// Whether a mouse press gives the pressed window the keyboard focus (the plug-in clears it for hosts
// that take it amiss). Set at load.
extern std::atomic<bool> focusOnMousePress;

namespace qor {

// Render time: seconds since the first render pass of any window of the process, read from the pump's
// clock (which the manual clock of the tests drives) at the start of every pass. It never goes back.
double renderTime();

// The key code a key event passes on with Ctrl and Shift as given: the editing shortcuts become the edit
// command codes 0x7F14..0x7F19; any other key with Ctrl gives 0 (the key is dropped).
int32_t translateShortcut(int32_t code, bool isCtrl, bool isShift);

class CWindowRenderer : public CObject, public CWindowMessageReceiver {
public:
    CWindowRenderer();
    ~CWindowRenderer() override;

    // ---- The object model's stages.
    CError* init() override;
    CError* postInit() override;
    CError* initChilds() override;
    void removeFromParent() override;

    // ---- Handler slots, in this order.
    virtual CError* attrXY(CAttrValue* value);
    virtual CError* onActivateWindow();
    virtual CError* onAutoClickTimer();
    virtual CError* onChangeKeyFocus(CAttrMap* params);
    virtual CError* onCloseApp();
    virtual CError* onCloseWindow();
    virtual CError* onConstrainWindow();
    virtual CError* onContentReady();
    virtual CError* onDeactivateTimer();
    virtual CError* onDeactivateWindow();
    virtual CError* onFocusLost();
    virtual CError* onKeyPress(CAttrMap* params);
    virtual CError* onKeyRelease(CAttrMap* params);
    virtual CError* onMouseButton(CAttrMap* params);
    virtual CError* onMouseButtonReset();
    virtual CError* onMouseExit();
    virtual CError* onMouseMove(CAttrMap* params);
    virtual CError* onMouseWheel(CAttrMap* params);
    virtual CError* onMouseXbutton(CAttrMap* params);
    virtual CError* onPaint(CAttrMap* params);
    virtual CError* onPerformCloseWindow();
    virtual CError* onPopupChanged(CAttrMap* params);
    virtual CError* onPopupClose();
    virtual CError* onPopupPositionTimer();
    virtual CError* onRenderTimer();
    virtual CError* onResetAutoClick();
    virtual CError* onUpdateWindowBounds(CAttrMap* params);
    virtual CError* onUpdateWindowOrigin();
    virtual CError* onWinposStoreTimer();
    // Notes the place the window was just moved to by this renderer (see `hasRequestedOrigin`).
    void requestOrigin();

    // ---- Message translation (CWindowProc.cpp): window messages become the renderer's events.
    CError* translateWindowMessage(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam,
                                   int64_t& result) override;

    // ---- Mouse routing (CWindowRendererMouse.cpp).
    // The host's wheel: one "mouse-wheel" step down (isNegative) or up at the last known pointer
    // position. Always true.
    bool sendMouseWheel(bool isNegative);
    // The system ended this window's mouse capture: no button holds it any more.
    void onCaptureLost();

    // ---- Keyboard routing (CWindowRendererKeys.cpp).
    // Translates the editing shortcuts and runs the key event on the view with the key focus.
    CError* dispatchKeyEvent(CAttrMap* params, bool isPress);

    // ---- Render pass and paint (CWindowRendererRender.cpp).
    // One render pass of this window.
    CError* render();
    // The host's idle call: renders the VST plug-in's main window while "builtin-refresh" is on.
    void renderIdle();
    // The width and height of the root view's clip rectangle.
    void getRootSize(double& width, double& height) const;

    // ---- Bounds and alignment (CWindowRendererBounds.cpp).
    CError* applyWindowBounds(bool now);
    CError* alignWindow();

    // ---- Creation, origin and monitor fit (CWindowRendererCreate.cpp).
    CError* updateWindow();
    CError* createWindow(double width, double height);
    CError* updateWindowOrigin();
    CError* fitToMonitor();
    // Stored positions.
    CError* restoreWindowPosition();
    // A window opened without a stored place is put where it hides neither the window it was opened
    // from nor the title rows of the windows opened from the same window (CWindowRendererPlaces.cpp).
    CError* placeApartFromOthers();

    // ---- Closing (CWindowRendererLife.cpp).
    void destroyWindow(bool releaseTimers);

    // ---- Queries.
    // The window this one was opened from, or null.
    CWindowRenderer* getOwnerWindow();
    // Whether `other` does not lie below this window in the stacking order.
    bool isBehind(CWindowRenderer* other);
    // The shared window state, or null.
    CWindowSharedData* sharedData() { return windowSharedData.resolve(); }
    CObject* rootObject() const { return rootView ? rootView->viewObject() : nullptr; }

    // ---- Class registry.
    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Data, in this order.
    uint64_t parentWindowHandle = 0;  // native id: the host's window of a child main window, else our own
    bool isPainting = false;          // a paint is in progress (the native paint context)
    bool isMouseLeaveTracked = false;
    sys::WindowHandle windowHandle = 0; // the pump window of the UI class; its native window hangs off it
    double autoClickTime = 0.0;
    CTimer* autoClickTimer = nullptr;
    CObjectEventBridge* eventBridge = nullptr;
    double constrainY = -1.0;
    CTimer* deactivateTimer = nullptr;
    CTarget<CGlobalSettings> globalSettings;
    double focusLostGraceUntil = 0.0;
    bool isHelperWindow = false;
    bool isChildWindow = false;
    bool isMainWindow = false;
    bool isMouseInside = false;
    bool isPluginVst = false;
    bool isPopupWindow = false;
    bool isWindowCreated = false;
    bool isBoundsPending = false;
    bool isPositionStored = false;
    bool isPositionStoredGlobally = false;
    bool isPositionChanged = false;
    // Where this renderer last put its window (a move of its own; cleared once a store tick found the
    // window there), and the store ticks in a row that read it elsewhere (a window manager that has not
    // moved it yet): the place is read again at the next tick, a few times at most.
    bool hasRequestedOrigin = false;
    int32_t requestedX = 0, requestedY = 0;
    int32_t winposUnsettledTicks = 0;
    uint32_t frameCount = 0;
    CTimer* renderTimer = nullptr;
    CWindowView* rootView = nullptr;
    CSectorMap* sectorMap = nullptr;
    CString uniqueName;
    double actualX = 0.0;
    double actualY = 0.0;
    double windowX = 0.0;
    double windowY = 0.0;
    double x = 0.0;
    double y = 0.0;
    CTarget<CWindowSharedData> windowSharedData;
    CTarget<CTimer> winposStoreTimer;
    // How the native window was made: as a popup (override-redirect on X), and the window it is owned
    // by. A window opened from a popup (a cascaded list) is made as a popup owned by the first popup's
    // owner, so that every popup of an editor is the same kind of window, above the editor.
    bool isNativePopup = false;
    uint64_t nativeOwnerHandle = 0;

private:
    // The renderer's native window as the sector map sees it (invalidation after a pass).
    class CSectorWindowOf : public CSectorWindow {
    public:
        explicit CSectorWindowOf(CWindowRenderer& r) : renderer(r) {}
        void invalidateArea(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
        CWindowRenderer& renderer;
    };
    // The paint in progress as the sector map sees it.
    class CPaintTarget : public CBlitTarget {
    public:
        explicit CPaintTarget(CWindowRenderer& r) : renderer(r) {}
        void putBitmap(const CLinearBitmapDC& bitmap, int32_t x, int32_t y) override;
        CWindowRenderer& renderer;
    };
    // The view a full name stands for now, or null.
    CWindowView* viewNamed(const CString& name);
    // A press or release delivered to its target view (bookkeeping, control event, hover and hint).
    CError* deliverButton(CWindowView* target, CAttrMap* in, uint32_t button, bool isPress);
    // "key-press" and "key-release": the input state follows, then the key goes on unless the window is
    // blocked.
    CError* routeKeyEvent(CAttrMap* params, bool isPress);
    // The root view's "auto-click-timeout" (0 when missing).
    double autoClickTimeout();

    // Gives the sector bitmaps back to the native window's store (the map is left empty).
    void releaseSectorStore();
    // Moves the sector map onto the native window's store.
    CError* adoptSectorStore(double width, double height);
    // Listens or stops listening to a timer's "tick" with a handler of this class.
    void listenTimer(CTimer* timer, const char* handler);
    // The name of a stored position ("winpos-" ...); false when the window stores none.
    bool positionItemName(CWindowRenderer* owner, CString& name, bool forRestore);

    CSectorWindowOf sectorWindow{*this};
    CPaintTarget paintTarget{*this};
    bool usesNativeStore = false;
    CPixelStore* previousStore = nullptr; // the map's store before the native window's
};

// The creator row of the window renderer ("ui:window-renderer"), and the rows of every class of the
// window host ("ui:window-renderer", "ui:window-shared-data", "ui:window-closer", "ui:window-opener",
// "ui:style"), each closed by an empty row.
const CCreatorEntry* windowCreatorTable();

} // namespace qor
