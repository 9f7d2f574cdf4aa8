// The window renderer object: construction, the object model's stages, the handler table and the small
// queries. Rendering, bounds, creation and closing live in the CWindowRenderer*.cpp files beside it.
#include "UI/CWindowRenderer.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Platform/Thread.h"
#include "UI/CStyle.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"

// Starts true, so a mouse press gives the pressed window the keyboard focus until this flag is
// cleared.
std::atomic<bool> focusOnMousePress{true};

namespace qor {

namespace {

using R = CWindowRenderer;

// Adapts a no-argument member handler to the registry's free-function event signature. The
// static_cast assumes the registry only calls it with a CWindowRenderer. Line is the
// registration's __LINE__, so each registration gets its own instantiation, and an error passed
// back records the place where that handler was registered.
template <CError* (R::*Handler)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<R*>(object)->*Handler)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// The same adapter as eventThunk, for handlers that take the event's parameter map.
template <CError* (R::*Handler)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<R*>(object)->*Handler)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// Shared by the "x" and "y" attributes: both go to attrXY, and no source place is attached to its
// error.
CError* thunkXY(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<R*>(object)->attrXY(value));
}

} // namespace

CWindowRenderer::CWindowRenderer() = default;

// Releases the bound targets and clears the unique name before the members' own destructors run.
CWindowRenderer::~CWindowRenderer() {
    winposStoreTimer.reset();
    windowSharedData.reset();
    uniqueName = CString();
    globalSettings.reset();
}

// Runs the base init first, then binds the required shared targets. Its own flags are read from
// this object's attributes, while window placement and kind come from the root view's object. It
// fails if there is no root view, no sector map, or no event bridge owned by the calling thread.
CError* CWindowRenderer::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    frameCount = 0;
    globalSettings.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
    globalSettings.isRequired = true;
    windowSharedData.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    windowSharedData.isRequired = true;
    isMouseInside = false;
    isPluginVst = getAttrBool(CString("is-plugin-vst"));
    isBoundsPending = false;
    isMainWindow = getAttrBool(CString("is-main-window"));

    // The renderer's parent must itself be the window view. Any other parent leaves rootView null
    // and init fails.
    rootView = windowViewOf(parent);
    if (!rootView) {
        return raiseError(fullName, "@qorstr_CWindow_init_NoRootView Unable to find root view.");
    }
    CObject* root = rootView->viewObject();
    // Publishes this renderer's full name on the root object; getOwnerWindow reads this "window"
    // attribute back to find the renderer of another window.
    if (CError* error = root->setAttribute(CString("window"), fullName, true))
        return passError(error, fullName);
    // When the attribute is missing this may still be negative, and the alignment code applies
    // constrainY only when it is >= 0.
    constrainY = root->getAttrReal(CString("constrain-y"));
    sectorMap = rootView->viewSectorMap();
    if (!sectorMap) {
        return raiseError(fullName, "@qorstr_CWindow_init_NoSectorMap Unable to find sector map.");
    }
    uniqueName.assign(root->getAttrString(CString("unique-name")));
    // sharedData() can return null, so registration with the shared state is simply skipped in
    // that case rather than failing.
    if (CWindowSharedData* shared = sharedData()) {
        if (CError* error = shared->addWindow(this)) return passError(error, fullName);
    }
    uint32_t ownerThread = 0;
    CObjectEventBridge* bridge = nullptr;
    // Succeeds only when an owner is found and it runs on the current thread, so every handler of
    // this renderer runs on the thread that initialised it.
    if (!findThreadOwner(this, ownerThread, bridge) || ownerThread != sys::currentThreadId()) {
        return raiseError(fullName,
                          "@qorstr_CWindow_init_NoEventBridge Unable to locate a suitable event bridge.");
    }
    eventBridge = bridge;
    // The root's integer position is kept in windowX/windowY and mirrored into this object's x/y
    // attributes with false, as alignWindow does.
    windowX = root->getAttrInt(CString("window-x"));
    windowY = root->getAttrInt(CString("window-y"));
    if (CError* error = setAttrReal(CString("x"), windowX, false)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("y"), windowY, false)) return passError(error, fullName);
    isHelperWindow = root->getAttrBool(CString("is-helper-window"));
    isPopupWindow = root->getAttrBool(CString("is-popup-window"));
    if (isPopupWindow) {
        const CString openerPath = root->getAttrString(CString("opener"));
        // An empty "opener" path yields a null opener, which setPopup still receives.
        CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
        if (CWindowSharedData* shared = sharedData()) shared->setPopup(opener, this);
    }
    // These flags must be set here, before initChilds, which decides from isPositionStored whether
    // to bind the position-store timer.
    isPositionStored = root->getAttrBool(CString("is-window-position-stored"));
    isPositionStoredGlobally = root->getAttrBool(CString("is-window-position-stored-globally"));
    return nullptr;
}

// Registers the main window with the shared state only after every object's init has run.
CError* CWindowRenderer::postInit() {
    if (CError* error = CObject::postInit()) return passError(error, fullName);
    if (isMainWindow) {
        if (CWindowSharedData* shared = sharedData()) shared->setMainWindow(this);
    }
    return nullptr;
}

// Looks up the timer children after the base class has initialised them, and the first lookup
// error fails the stage. The auto-click timer is needed only for a positive timeout, the
// deactivate timer only for popups, and the render timer always.
CError* CWindowRenderer::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    CObject* root = rootObject();
    if (root && root->getAttrReal(CString("auto-click-timeout")) > 0.0) {
        if (CError* error = findObjectChecked(autoClickTimer, CString(".auto-click-timer")))
            return passError(error, fullName);
    }
    if (isPopupWindow) {
        if (CError* error = findObjectChecked(deactivateTimer, CString(".deactivate-timer")))
            return passError(error, fullName);
    }
    if (CError* error = findObjectChecked(renderTimer, CString(".render-timer")))
        return passError(error, fullName);
    if (isPositionStored) {
        winposStoreTimer.bind(this, CString(".winpos-store-timer"), CString(), nullptr, CString());
        winposStoreTimer.isRequired = true;
        // Routes the timer's "tick" to this class's "winpos-store-timer" event, whose handler is
        // registered in registerHandlers.
        winposStoreTimer.listen(CString("tick"), CString("winpos-store-timer"));
    }
    return nullptr;
}

// Unregisters from the shared state first. An error there cannot be returned from a void method,
// so it is logged and deleted. The native window is then destroyed with false for releaseTimers,
// and the base removal runs last.
void CWindowRenderer::removeFromParent() {
    if (CWindowSharedData* shared = windowSharedData.resolve()) {
        if (CError* error = shared->removeWindow(this)) {
            logError(error);
            delete error;
        }
    }
    destroyWindow(false);
    CObject::removeFromParent();
}

// ---------------------------------------------------------------------------------------------------
// Handlers of other duties; they accept their events.

CError* CWindowRenderer::onPopupPositionTimer() {
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Queries.

CWindowRenderer* CWindowRenderer::getOwnerWindow() {
    // Walks from this window's view to its root, then to the view that root hangs under, then to
    // that view's root. That root's "window" attribute names its renderer. Any missing link, an
    // empty name, or a found object that is not a renderer gives null.
    CWindowView* own = windowViewOf(parent);
    if (!own) return nullptr;
    CWindowView* ownRoot = own->viewRootView();
    if (!ownRoot) return nullptr;
    CWindowView* under = windowViewOf(ownRoot->viewObject()->parent);
    if (!under) return nullptr;
    CWindowView* underRoot = under->viewRootView();
    if (!underRoot) return nullptr;
    const CString path = underRoot->viewObject()->getAttrString(CString("window"));
    if (path.isEmpty()) return nullptr;
    return dynamic_cast<CWindowRenderer*>(findObject(path));
}

bool CWindowRenderer::isBehind(CWindowRenderer* other) {
    // Unknown stacking (no other window, or either handle still 0) counts as not below, so the
    // result is true.
    if (!other || parentWindowHandle == 0 || other->parentWindowHandle == 0) return true;
    // False exactly when the other window lies below this one.
    return windowSystem().compareStacking(other->parentWindowHandle, parentWindowHandle) != -1;
}

// ---------------------------------------------------------------------------------------------------
// Class registry.

CObject* CWindowRenderer::create(CClassDescriptor* descriptor) {
    return createObjectOf<CWindowRenderer>(descriptor);
}

// Registers the base class's handlers first, then gives each event and attribute name of this
// class its single handler slot.
void CWindowRenderer::registerHandlers(CClassDescriptor* d) {
    CObject::registerHandlers(d);
    d->setAttributeHandler(CString("x"), &thunkXY);
    d->setAttributeHandler(CString("y"), &thunkXY);
    // Each thunk instantiation carries the line of its own registration, so an error from one
    // handler points at the entry that bound it.
    d->setEventHandler(CString("activate-window"), &eventThunk<&R::onActivateWindow, __LINE__>);
    d->setEventHandler(CString("auto-click-timer"), &eventThunk<&R::onAutoClickTimer, __LINE__>);
    d->setParamEventHandler(CString("change-key-focus"), &paramThunk<&R::onChangeKeyFocus, __LINE__>);
    d->setEventHandler(CString("close-app"), &eventThunk<&R::onCloseApp, __LINE__>);
    d->setEventHandler(CString("close-window"), &eventThunk<&R::onCloseWindow, __LINE__>);
    d->setEventHandler(CString("constrain-window"), &eventThunk<&R::onConstrainWindow, __LINE__>);
    d->setEventHandler(CString("content-ready"), &eventThunk<&R::onContentReady, __LINE__>);
    d->setEventHandler(CString("deactivate-timer"), &eventThunk<&R::onDeactivateTimer, __LINE__>);
    d->setEventHandler(CString("deactivate-window"), &eventThunk<&R::onDeactivateWindow, __LINE__>);
    d->setEventHandler(CString("focus-lost"), &eventThunk<&R::onFocusLost, __LINE__>);
    d->setParamEventHandler(CString("key-press"), &paramThunk<&R::onKeyPress, __LINE__>);
    d->setParamEventHandler(CString("key-release"), &paramThunk<&R::onKeyRelease, __LINE__>);
    d->setParamEventHandler(CString("mouse-button"), &paramThunk<&R::onMouseButton, __LINE__>);
    d->setEventHandler(CString("mouse-button-reset"), &eventThunk<&R::onMouseButtonReset, __LINE__>);
    d->setEventHandler(CString("mouse-exit"), &eventThunk<&R::onMouseExit, __LINE__>);
    d->setParamEventHandler(CString("mouse-move"), &paramThunk<&R::onMouseMove, __LINE__>);
    d->setParamEventHandler(CString("mouse-wheel"), &paramThunk<&R::onMouseWheel, __LINE__>);
    d->setParamEventHandler(CString("mouse-xbutton"), &paramThunk<&R::onMouseXbutton, __LINE__>);
    d->setParamEventHandler(CString("paint"), &paramThunk<&R::onPaint, __LINE__>);
    d->setEventHandler(CString("perform-close-window"), &eventThunk<&R::onPerformCloseWindow, __LINE__>);
    d->setParamEventHandler(CString("popup-changed"), &paramThunk<&R::onPopupChanged, __LINE__>);
    d->setEventHandler(CString("popup-close"), &eventThunk<&R::onPopupClose, __LINE__>);
    d->setEventHandler(CString("popup-position-timer"), &eventThunk<&R::onPopupPositionTimer, __LINE__>);
    d->setEventHandler(CString("render-timer"), &eventThunk<&R::onRenderTimer, __LINE__>);
    d->setEventHandler(CString("reset-auto-click"), &eventThunk<&R::onResetAutoClick, __LINE__>);
    d->setParamEventHandler(CString("update-window-bounds"), &paramThunk<&R::onUpdateWindowBounds, __LINE__>);
    d->setEventHandler(CString("update-window-origin"), &eventThunk<&R::onUpdateWindowOrigin, __LINE__>);
    d->setEventHandler(CString("winpos-store-timer"), &eventThunk<&R::onWinposStoreTimer, __LINE__>);
}

const CCreatorEntry* windowCreatorTable() {
    // A function-local static is built once, on the first call, and the returned pointer stays
    // valid for the rest of the program. QOR_CREATOR_END closes the table.
    static const CCreatorEntry table[] = {
        {"ui:window-renderer", &CWindowRenderer::create, &CWindowRenderer::registerHandlers},
        {"ui:window-shared-data", &CWindowSharedData::create, &CWindowSharedData::registerHandlers},
        {"ui:window-closer", &CWindowCloser::create, &CWindowCloser::registerHandlers},
        {"ui:window-opener", &CWindowOpener::create, &CWindowOpener::registerHandlers},
        {"ui:style", &CStyle::create, &CStyle::registerHandlers},
        QOR_CREATOR_END,
    };
    return table;
}

// ---------------------------------------------------------------------------------------------------

CWindowView::~CWindowView() = default;

// Gives null for a null object or for any object that is not a CWindowView.
CWindowView* windowViewOf(CObject* object) {
    return object ? dynamic_cast<CWindowView*>(object) : nullptr;
}

CObject* objectOfSectorView(CSectorView* view) {
    // A cross-cast from the sector view to the window view. It is null when the view is null or is
    // not a window view, and then no object is returned.
    CWindowView* windowView = view ? dynamic_cast<CWindowView*>(view) : nullptr;
    return windowView ? windowView->viewObject() : nullptr;
}

} // namespace qor
