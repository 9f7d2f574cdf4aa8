/*
 * Registers two window classes named from a prefix: one whose procedure hands messages to the
 * CWindowMessageReceiver kept in each window's user data, and one for the event bridge, whose name
 * is given to CUIEventBridge. A class that already exists is accepted but not marked as owned, so
 * the destructor leaves it registered. The shared library instance lives in static storage and is
 * torn down through an atexit handler that init registers.
 */
#include "UI/CWindowClass.h"

#include <cstdlib>
#include <new>

#include "Core/CUIEventBridge.h"
#include "Platform/FloatingPoint.h"
#include "Platform/SystemError.h"

namespace qor {

namespace {

void tearDownLibraryWindowClass() {
    CWindowClass::library().~CWindowClass();
}

} // namespace

CWindowMessageReceiver::~CWindowMessageReceiver() = default;

CWindowClass::~CWindowClass() {
    // Only classes this object registered are unregistered; the bridge's class name is cleared if
    // it still names this class.
    if (isUIClassRegistered) {
        sys::unregisterWindowClass(uiClassName.toUtf16());
        isUIClassRegistered = false;
    }
    if (isBridgeClassRegistered) {
        if (CUIEventBridge::windowClassName() == bridgeClassName.toUtf16()) CUIEventBridge::setWindowClassName({});
        sys::unregisterWindowClass(bridgeClassName.toUtf16());
        isBridgeClassRegistered = false;
    }
    uiClassName = CString();
    bridgeClassName = CString();
}

CError* CWindowClass::init(const CString& prefix) {
    uiClassName.assign(prefix);
    if (!uiClassName.isWide()) uiClassName.widen();
    uiClassName.appendText("UIWindow");
    int code = registerClass(uiClassName.toUtf16(), &uiWindowProc);
    if (code == 0) {
        isUIClassRegistered = true;
    } else if (code != sys::kErrorClassExists) {
        return raiseError(
            CString::empty(),
            "@qorstr_CWindowClass_init_RegClassError Unable to register window class '%1' (error %2).",
            uiClassName, CString::fromInt(code));
    }
    bridgeClassName.assign(prefix);
    if (!bridgeClassName.isWide()) bridgeClassName.widen();
    bridgeClassName.appendText("Bridge");
    code = registerClass(bridgeClassName.toUtf16(), &bridgeWindowProc);
    if (code == 0) {
        isBridgeClassRegistered = true;
    } else if (code != sys::kErrorClassExists) {
        return raiseError(
            CString::empty(),
            "@qorstr_CWindowClass_init_RegBridgeClassError Unable to register bridge window class '%1' "
            "(error %2).",
            bridgeClassName, CString::fromInt(code));
    }
    CUIEventBridge::setWindowClassName(bridgeClassName.toUtf16());
    // Registered once, only for the library instance and only when it owns a class; the static
    // keeps later calls from adding it again.
    if (this == &library() && (isUIClassRegistered || isBridgeClassRegistered)) {
        static const bool teardownRegistered = std::atexit(&tearDownLibraryWindowClass) == 0;
        (void)teardownRegistered;
    }
    return nullptr;
}

CWindowClass& CWindowClass::library() {
    // Never destroyed by the run-time: the teardown registered by init unregisters and frees.
    alignas(CWindowClass) static unsigned char storage[sizeof(CWindowClass)];
    // Placement new into static storage means no destructor runs at exit except through
    // tearDownLibraryWindowClass.
    static CWindowClass* holder = new (storage) CWindowClass();
    return *holder;
}

intptr_t uiWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    // Erase-background messages are answered with 0 and go no further.
    if (msg == kEraseBackgroundMessage) return 0;
    sys::FpGuard floatingPointMode;
    auto* receiver = static_cast<CWindowMessageReceiver*>(sys::windowUserData(window));
    // Windows without a receiver get default handling; otherwise a translation error is logged and
    // the receiver's result is returned.
    if (!receiver) return sys::defaultWindowProc(window, msg, wparam, lparam);
    int64_t result = 0;
    if (CError* error = receiver->translateWindowMessage(window, msg, wparam, lparam, result)) logAndFree(error);
    return static_cast<intptr_t>(result);
}

intptr_t bridgeWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    return eventBridgeWindowProc(window, msg, wparam, lparam);
}

} // namespace qor
