// "ui:window-shared-data" ("ui.window-shared-data"): the state every window of one user interface
// shares: the window list, the roles (main window, popup and its opener, window of the last press),
// modal blocking, the view under a screen point across windows, the entries to the window closer and
// opener, the input state, the hover chain, the hint line and the key focus, and the scratch bitmaps the
// views draw with.
//
// Windows and views are kept by full name and resolved again at each use: a name that no longer
// resolves counts as absent, never as an error. User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CHIDInfo.h"
#include "UI/CLinearBitmap.h"

namespace qor {

class CWindowCloser;
class CWindowOpener;
class CWindowRenderer;
class CWindowView;

class CWindowSharedData : public CObject {
public:
    CWindowSharedData();
    ~CWindowSharedData() override;

    CError* initChilds() override;
    // Handler of "is-show-hints".
    virtual CError* attrIsShowHints(CAttrValue* value);

    // ---- Window list and blocking.
    CError* addWindow(CWindowRenderer* window);
    CError* removeWindow(CWindowRenderer* window);
    CError* updateBlocking();
    // The modal window that blocks the others (the most recently registered one), or null.
    CWindowRenderer* getModalWindow();
    // The view under a screen point across all windows (for-hint: the nearest view with a hint), or null.
    CWindowView* getViewAtPoint(double x, double y, bool forHint);
    // Asks the window closer to close the window and every window below its root view (modal ones
    // first, the most recently registered first within each group). Fails when there is no closer (or
    // no window): nothing would close it.
    CError* requestCloseWindow(CWindowRenderer* window);
    // Hands a popup request to the window opener.
    CError* openPopup(const CString& opener, const CString& tag, const CString& name, CAttrMap& attributes,
                      const CString& waitFor, bool doShowError);

    // ---- Roles.
    void setMainWindow(CWindowRenderer* window);
    CWindowRenderer* getMainWindow();
    void setPopup(CObject* opener, CWindowRenderer* window);
    CWindowRenderer* getPopupWindow();
    CWindowView* getPopupRootView();
    void setLastPressWindow(CWindowRenderer* window);
    CWindowRenderer* getLastPressWindow();
    // The view's full name (empty for null) as the intercepting or the pressed view.
    void setInterceptingView(CWindowView* view);
    void setPressedView(CWindowView* view);

    // ---- Hover, hints and key focus (CWindowSharedDataHover.cpp).
    CError* setHoverView(CWindowView* view);
    CError* setHintView(CWindowView* view, CWindowRenderer* window);
    CError* updateHintText();
    CError* setKeyFocus(CWindowRenderer* window, CWindowView* view, bool isTab);

    // ---- Class registry.
    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Data, in this order.
    CString pressedView;
    CString keyFocusView;
    CString keyFocusWindow;
    CHIDInfo hidInfo;
    CString hintView;
    CString hintWindow;
    CStringArray hoverChain;
    CString interceptingView;
    bool isHoverUpdating = false;
    bool isHoverPending = false;
    bool isKeyFocusUpdating = false;
    bool isShowHints = true;
    uint32_t capturedButton = '?';
    CString mainWindow;
    uint32_t popupCounter = 0;
    CString popupOpener;
    CString popupWindow;
    CString pendingHoverView;
    CString lastPressWindow;
    CLinearBitmap scratchBitmaps[3];
    CTarget<CWindowCloser> windowCloser;
    CTarget<CWindowOpener> windowOpener;
    CStringArray windows;

private:
    // The object of the name when it is a window renderer (plain lookup), else null.
    CWindowRenderer* windowNamed(const CString& name);
    // The hint text update of setHintView and updateHintText, with the given error line of a missing
    // status object.
    CError* writeHintText(CWindowRenderer* window);
    // setHoverView without the busy flag's bookkeeping.
    CError* changeHover(CWindowView* view);
};

} // namespace qor
