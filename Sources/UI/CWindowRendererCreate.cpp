// Making a window's native window once its root view has a size, keeping the native position in step
// with "x" and "y", reading the real position back, fitting a top-level window into its monitor's work
// area, and the stored positions of secondary windows.
#include <cmath>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/UIScale.h"
#include "Platform/SystemError.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// The host's window the tree root carries in "ParentWindow" (a pointer-sized value); 0 when none.
uint64_t parentWindowOf(CObject* treeRoot) {
    if (!treeRoot) return 0;
    auto it = treeRoot->attributes.find(CString("ParentWindow"));
    if (!it) return 0;
    CAttrValue& value = it->value;
    if (value.type == CAttrValue::kTypePointer) return uint64_t(reinterpret_cast<uintptr_t>(value.getPointer(nullptr)));
    const double number = value.getReal(0.0);
    // Only a positive number below 2^64 converts to a handle, because a negative or too large
    // double cannot be cast to uint64_t, and NaN fails both tests. For example, -1 or NaN gives 0.
    return number > 0.0 && number < 18446744073709551616.0 ? uint64_t(number) : 0;
}

// The text of a stored text item; empty when there is none.
CString readStoredText(CApplicationData& store, const CString& name) {
    CByteBuffer bytes;
    // The item is loaded as a string item. When the load leaves the buffer empty, the text stays
    // empty.
    store.load(name, bytes, CApplicationData::kTypeString, false);
    CString text;
    if (bytes.size() == 0) return text;
    CMemoryReader reader(bytes.data(), bytes.size());
    // A read failure is logged and freed instead of passed up, so the caller gets the text as the
    // reader left it.
    if (CError* error = reader.readString(text)) {
        logError(error);
        delete error;
    }
    return text;
}

// Saving and restoring pick the same store through isPositionStoredGlobally, so a position is read
// back from the store it went to.
CApplicationData& positionStore(bool globally) {
    if (globally) return CGlobalData::instance();
    return CLocalData::instance();
}

} // namespace

// Brings the native window in line with the root view's laid-out size. Before creation it runs the
// placement steps and creates the window; after creation it only applies the bounds. Until state
// reaches 3 and a root view exists it does nothing and returns null.
CError* CWindowRenderer::updateWindow() {
    if (state < 3 || !rootView) return nullptr;
    const CRealRect size = rootView->viewLayoutRect();
    // The negated comparisons also reject NaN. A size below one pixel in either direction waits
    // for a later call such as the one from onContentReady.
    if (!(size.width >= 1.0) || !(size.height >= 1.0)) return nullptr;
    if (isWindowCreated) {
        if (CError* error = applyWindowBounds(false)) return passError(error, fullName);
        return nullptr;
    }
    // A popup being created clears the shared key focus, so no view of another window keeps taking
    // keys while it opens.
    if (isPopupWindow) {
        if (CWindowSharedData* shared = sharedData()) {
            if (CError* error = shared->setKeyFocus(nullptr, nullptr, false))
                return passError(error, fullName);
        }
    }
    // The stored position is restored after the other two placement steps, so it has the last word
    // on the x and y attributes before createWindow reads the position.
    if (CError* error = alignWindow()) return passError(error, fullName);
    if (CError* error = placeApartFromOthers()) return passError(error, fullName);
    if (CError* error = restoreWindowPosition()) return passError(error, fullName);
    // The sectors are sized before the native window exists; adoptSectorStore sizes them again
    // once the native pixel store is known.
    if (CError* error = sectorMap->resize(rootView, size.width, size.height))
        return passError(error, fullName);
    if (CError* error = createWindow(size.width, size.height)) return passError(error, fullName);
    // Timers are listened to only after creation succeeded, so a failed creation leaves no tick
    // handlers attached.
    listenTimer(autoClickTimer, "auto-click-timer");
    listenTimer(deactivateTimer, "deactivate-timer");
    listenTimer(renderTimer, "render-timer");
    // Set last: on any earlier error the flag stays false and the next call tries the whole
    // creation again.
    isWindowCreated = true;
    return nullptr;
}

void CWindowRenderer::listenTimer(CTimer* timer, const char* handler) {
    if (timer) listenObject(timer->fullName, CString("tick"), CString(handler));
}

// Chooses the native window kind, makes a pump window, hands it the spec, then reads the origin
// back and moves the sectors onto the native pixel store. Each failure after the pump window
// exists destroys what was made and resets windowHandle to 0.
CError* CWindowRenderer::createWindow(double width, double height) {
    const CString title = getAttrString(CString("title"));
    const bool isTaskbar = getAttrBool(CString("is-taskbar"));
    isChildWindow = false;
    CNativeWindowSpec spec;
    // Secondary and popup windows hang off their owner's native window, and a window without an
    // owner is an error.
    if (!isMainWindow) {
        parentWindowHandle = 0;
        CWindowRenderer* owner = getOwnerWindow();
        if (!owner) {
            return raiseError(fullName,
                              "@qorstr_CWindow_createWindow_NoParentWindow Unable to locate parent window.");
        }
        // A window opened from a popup goes with it: a popup of the same owner.
        isNativePopup = isPopupWindow || owner->isNativePopup;
        spec.kind = isNativePopup ? CNativeWindowKind::Popup : CNativeWindowKind::Secondary;
        // A popup owned by a popup takes that popup's own parent, so nested popups share one
        // parent. For example, a main window M has its own id as parentWindowHandle. Its popup P
        // gets M's id, and a list opened from P gets M's id again, not P's.
        spec.parent = owner->isNativePopup && owner->nativeOwnerHandle != 0 ? owner->nativeOwnerHandle
                                                                              : owner->parentWindowHandle;
        // Remembered so that a window opened from this one can find the same parent.
        nativeOwnerHandle = spec.parent;
    } else {
        // A main window whose tree root carries a host window becomes a child embedded in that
        // host.
        parentWindowHandle = parentWindowOf(root);
        if (parentWindowHandle != 0) {
            isChildWindow = true;
            spec.kind = CNativeWindowKind::Child;
            spec.parent = parentWindowHandle;
        } else {
            spec.kind = CNativeWindowKind::Main;
        }
    }
    // A child window is never put on the taskbar, and it is placed at 0,0 inside its host rather
    // than at x, y.
    spec.isTaskbar = isTaskbar && !isChildWindow;
    spec.x = isChildWindow ? 0 : nearest(x);
    spec.y = isChildWindow ? 0 : nearest(y);
    // Whatever nearest gives, the native size never falls below 1.
    spec.width = std::max(1, nearest(width));
    spec.height = std::max(1, nearest(height));
    spec.title = title;

    // The pump window of the UI class (a window procedure of its own while the class is not there).
    const CString& className = CWindowClass::library().uiClassName;
    // With an empty UI class name no class window is tried. When the class window cannot be made,
    // a hidden window with uiWindowProc takes its place.
    sys::WindowHandle window = className.isEmpty() ? 0 : sys::createWindow(className.toUtf16());
    if (!window) window = sys::createHiddenWindow(&uiWindowProc);
    // When neither window could be made, the system's last error becomes the reported code.
    int code = window ? windowSystem().createNativeWindow(window, spec) : sys::lastError();
    if (code != 0) {
        // Only the pump window exists at this point, so only it is destroyed.
        if (window) sys::destroyWindow(window);
        return raiseError(fullName,
                          "@qorstr_CWindow_createWindow_CreateError Unable to create window (error %1).",
                          CString::fromInt(code));
    }
    windowHandle = window;
    // The native position may differ from the one asked for, so x, y and the actual-x and actual-y
    // attributes are read back before anything uses them. On failure the native window goes before
    // the pump window.
    if (CError* error = updateWindowOrigin()) {
        windowSystem().destroyNativeWindow(window);
        sys::destroyWindow(window);
        windowHandle = 0;
        return passError(error, fullName);
    }
    // Except for a child window, parentWindowHandle becomes the window's own native id. Owned
    // windows take that id as their parent, and fitToMonitor reads the window's own rectangle
    // through it.
    if (parentWindowHandle == 0) parentWindowHandle = windowSystem().nativeIdOf(windowHandle);
    // releaseSectorStore puts the earlier pixel store back before the native window, whose memory
    // the sectors used, is destroyed.
    if (CError* error = adoptSectorStore(width, height)) {
        releaseSectorStore();
        windowSystem().destroyNativeWindow(window);
        sys::destroyWindow(window);
        windowHandle = 0;
        return passError(error, fullName);
    }
    // The receiver is set only after every step that can fail, so a failed creation never leaves a
    // native window pointing at this renderer.
    sys::setWindowUserData(windowHandle, static_cast<CWindowMessageReceiver*>(this));
    // Only a top-level main window or a popup takes activation when shown; secondary and child
    // windows appear without it.
    const bool activate = (isMainWindow && !isChildWindow) || isPopupWindow;
    windowSystem().showWindow(windowHandle, activate);
    return nullptr;
}

// Moves the sector map onto the native window's pixel store and keeps the old store in
// previousStore for releaseSectorStore. Without a native store or a sector map it does nothing and
// returns null.
CError* CWindowRenderer::adoptSectorStore(double width, double height) {
    CPixelStore* store = windowSystem().pixelStore(windowHandle);
    if (!store || !sectorMap) return nullptr;
    // The sectors are made again from the window's own memory, which the screen is fed from directly.
    sectorMap->destroy();
    previousStore = sectorMap->pixelStore;
    sectorMap->pixelStore = store;
    usesNativeStore = true;
    // The resize rebuilds the sectors at the given size on the new store. On error, createWindow
    // undoes the swap.
    return sectorMap->resize(rootView, width, height);
}

void CWindowRenderer::releaseSectorStore() {
    // usesNativeStore is cleared below, so a second call, or one without a prior swap, does
    // nothing.
    if (!usesNativeStore || !sectorMap) return;
    // Every sector goes back to the native window's store before the store goes; the map stays empty
    // (a later change of bounds rebuilds it from the store it had before).
    sectorMap->destroy();
    sectorMap->pixelStore = previousStore;
    previousStore = nullptr;
    usesNativeStore = false;
}

CError* CWindowRenderer::attrXY(CAttrValue*) {
    // Both x and y are read again whichever one changed. The native window is moved, and the
    // position is marked for the next store tick.
    x = getAttrInt(CString("x"));
    y = getAttrInt(CString("y"));
    if (CError* error = applyWindowBounds(true)) return passError(error, fullName);
    isPositionChanged = true;
    return nullptr;
}

// Copies the native window's screen origin into x, y, actualX and actualY and into their
// attributes.
CError* CWindowRenderer::updateWindowOrigin() {
    // Without a native window there is nothing to read: everything stays as it is.
    const uint64_t native = windowHandle ? windowSystem().nativeIdOf(windowHandle) : 0;
    CIntRect rect;
    if (native == 0 || !windowSystem().windowRect(native, rect)) return nullptr;
    // x and y are overwritten as well, so a position that the window system changed is the one the
    // next bounds update uses.
    x = actualX = rect.x;
    y = actualY = rect.y;
    if (CError* error = setAttrReal(CString("actual-x"), actualX, false)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("actual-y"), actualY, false)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("x"), x, false)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("y"), y, false)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onUpdateWindowOrigin() {
    if (CError* error = updateWindowOrigin()) return passError(error, fullName);
    return nullptr;
}

// Applies the bounds. For a window-size update ("is-winsize") it also renders, sizes the native
// window from the root view's layout if the flag is still pending, and fits the window to its
// monitor.
CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap* params) {
    if (CError* error = applyWindowBounds(false)) return passError(error, fullName);
    bool isWinsize = false;
    if (params) {
        auto it = params->find(CString("is-winsize"));
        isWinsize = it ? it->value.getBool(false) : false;
    }
    if (!isWinsize) return nullptr;
    // Set before render and checked after it: a flag still set means the native size is applied
    // here.
    isBoundsPending = true;
    if (CError* error = render()) return passError(error, fullName);
    if (isBoundsPending) {
        isBoundsPending = false;
        if (windowHandle && rootView) {
            const CRealRect size = rootView->viewLayoutRect();
            // A child window only resizes and stays at its place in the host. Other windows also
            // move to x, y and ask for their origin.
            if (isChildWindow) {
                windowSystem().setWindowSize(windowHandle, nearest(size.width), nearest(size.height));
            } else {
                windowSystem().setWindowBounds(windowHandle, nearest(x), nearest(y), nearest(size.width),
                                               nearest(size.height));
                requestOrigin();
            }
        }
    }
    // Reached only for window-size updates; other calls return once the bounds are applied.
    if (CError* error = fitToMonitor()) return passError(error, fullName);
    return nullptr;
}

// Keeps a top-level window inside the work area of its nearest monitor. It clamps the left and top
// edges and writes them to x and y only when they move.
CError* CWindowRenderer::fitToMonitor() {
    if (isChildWindow) return nullptr;
    CIntRect r;
    if (parentWindowHandle == 0 || !windowSystem().windowRect(parentWindowHandle, r)) return nullptr;
    CArray<CMonitorArea> monitors;
    CIntRect work;
    if (!windowSystem().monitors(monitors) || !workAreaNearest(monitors, r, work)) return nullptr;
    // The sums are done as int64_t so that x plus width cannot overflow the rectangle's integer
    // type.
    const int64_t workRight = int64_t(work.x) + work.width, workBottom = int64_t(work.y) + work.height;
    // The edge is first pulled back so the right side fits, then pushed to the work area's left
    // edge, so a window wider than the area ends at the left. For example, with a work area at 0
    // of width 1920 and a window at 1800 of width 400, min(1800, 1520) = 1520 and max(0, 1520) =
    // 1520.
    const int64_t left = std::max<int64_t>(work.x, std::min<int64_t>(r.x, workRight - r.width));
    const int64_t top = std::max<int64_t>(work.y, std::min<int64_t>(r.y, workBottom - r.height));
    constexpr double kTolerance = 2.220446049250313e-16; // 2^-52
    if (std::fabs(double(left) - r.x) > kTolerance) {
        // Only an edge that moved is written, so a window already inside gets no attribute change.
        if (CError* error = setAttrReal(CString("x"), double(left), true)) return passError(error, fullName);
    }
    if (std::fabs(double(top) - r.y) > kTolerance) {
        if (CError* error = setAttrReal(CString("y"), double(top), true)) return passError(error, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Stored positions.

bool CWindowRenderer::positionItemName(CWindowRenderer* owner, CString& name, bool forRestore) {
    // The prefix is written before the checks, so on a false return the name holds only "winpos-".
    name.assignText("winpos-");
    // A window without an owner has no origin to keep its position against: nothing is stored for it.
    if (!owner || !owner->rootObject()) return false;
    // The name is "winpos-", the owner's id, "-" and this window's id. For example, ids "main" and
    // "find" give "winpos-main-find".
    const CString ownerId = owner->rootObject()->getAttrString(CString("window-position-id"));
    // Only a restore insists on the owner id; a save goes on with an empty one.
    if (forRestore && ownerId.isEmpty()) {
        if (fullName.isEmpty()) {
            debugPrint("%s", "Parent window position ID is empty.");
        } else {
            debugPrint("%s // %s", "Parent window position ID is empty.", fullName.toUtf8().c_str());
        }
        return false;
    }
    name.append(ownerId);
    name.appendText("-");
    name.append(rootObject()->getAttrString(CString("window-position-id")));
    return true;
}

// Sets x and y to the owner's actual origin plus the stored offset, scaled by the UI scale.
CError* CWindowRenderer::restoreWindowPosition() {
    CObject* root = rootObject();
    // Runs only when the renderer stores positions and the root enables storing.
    if (!isPositionStored || !root || !root->getAttrBool(CString("is-window-position-storing-enabled"))) return nullptr;
    CWindowRenderer* owner = getOwnerWindow();
    CString name;
    if (!positionItemName(owner, name, true)) return nullptr;
    // An empty id for this window is an error, while an empty owner id only skips the restore.
    if (root->getAttrString(CString("window-position-id")).isEmpty()) {
        return raiseError(
            fullName,
            "@qorstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
    }
    const CString text = readStoredText(positionStore(isPositionStoredGlobally), name);
    // When nothing is stored, or the text is not exactly two space-separated parts, the position
    // stays as placed.
    if (text.isEmpty()) return nullptr;
    CStringArray pieces;
    text.split(pieces, ' ', true);
    if (pieces.count() != 2) return nullptr;
    // The owner's origin is refreshed first. A failure is logged, and the old actualX and actualY
    // are used.
    if (CError* error = owner->updateWindowOrigin()) {
        logError(error);
        delete error;
    }
    const double scale = uiScaleFactor();
    // Offsets are stored in unscaled units. For example, at scale 1.5 an owner at 100 with a
    // stored 40 gives x = 160.
    const double nx = owner->actualX + pieces[0]->toInt(0) * scale;
    const double ny = owner->actualY + pieces[1]->toInt(0) * scale;
    if (CError* error = setAttrReal(CString("x"), nx, false)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("y"), ny, true)) return passError(error, fullName);
    return nullptr;
}

// On a tick after a move, saves this window's offset from its owner as "dx dy" in unscaled units.
CError* CWindowRenderer::onWinposStoreTimer() {
    if (!isPositionChanged) return nullptr;
    // Cleared first, so one move leads to one save unless the retry below sets the flag again.
    isPositionChanged = false;
    if (!isPositionStored || !rootObject()) return nullptr;
    CWindowRenderer* owner = getOwnerWindow();
    CString name;
    if (!positionItemName(owner, name, false)) return nullptr;
    // Both origins are read fresh, so the offset uses the current native positions.
    for (CWindowRenderer* w : {owner, this}) {
        if (CError* error = w->updateWindowOrigin()) {
            logError(error);
            delete error;
        }
    }
    // A window manager may move the window where it was put only after this tick: the place is read
    // again at the next ones, until it is there or a few ticks have passed.
    constexpr int32_t kUnsettledTicks = 6;
    // While a requested origin is not reached yet, the flag is set again so later ticks save
    // again, at most six more times. Once the origin is reached, or the ticks run out, the request
    // is dropped. The current place is saved either way.
    if (hasRequestedOrigin && (nearest(actualX) != requestedX || nearest(actualY) != requestedY) &&
        winposUnsettledTicks < kUnsettledTicks) {
        ++winposUnsettledTicks;
        isPositionChanged = true;
    } else {
        hasRequestedOrigin = false;
        winposUnsettledTicks = 0;
    }
    const double scale = uiScaleFactor();
    // For example, a window at 460 and an owner at 100 at scale 1.5 store 240, which a restore
    // turns back into 100 + 240 * 1.5 = 460.
    CString text = CString::fromReal((actualX - owner->actualX) / scale, 0);
    text.appendText(" ");
    text.append(CString::fromReal((actualY - owner->actualY) / scale, 0));
    CMemoryWriteBuffer buffer(64);
    // A write failure is logged, and nothing is saved on this tick.
    if (CError* error = buffer.writeString(text)) {
        logError(error);
        delete error;
        return nullptr;
    }
    CByteBuffer bytes;
    buffer.getData(bytes, true);
    positionStore(isPositionStoredGlobally).save(name, bytes, this, CApplicationData::kTypeString);
    return nullptr;
}

} // namespace qor
