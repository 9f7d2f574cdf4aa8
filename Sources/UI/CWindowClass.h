// The window classes of the user interface: "<prefix>UIWindow" for every window of the editor and its
// popups, and "<prefix>Bridge" for the hidden windows of the cross-thread event bridges. Registered once
// per process by the application start; unregistered at unload, only when this holder registered them.
#pragma once

#include <cstdint>
#include <string>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Platform/MessagePump.h"

namespace qor {

// What a UI window's user-data slot points at: the object that turns its messages into events. The
// result starts at 0; the translation leaves it as the message's result.
class CWindowMessageReceiver {
public:
    virtual ~CWindowMessageReceiver();
    virtual CError* translateWindowMessage(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam,
                                           int64_t& result) = 0;
};

// The private messages of the user interface.
constexpr uint32_t kBridgeEventMessage = 0x1400;
constexpr uint32_t kHookKeyDownMessage = 0x1401;
constexpr uint32_t kHookKeyUpMessage = 0x1402;
constexpr uint32_t kFileDialogMessage = 0x1403;
constexpr uint32_t kEraseBackgroundMessage = 0x0014;

class CWindowClass {
public:
    CWindowClass() = default;
    // Unregisters the UI class, then the bridge class, each only when this holder registered it.
    ~CWindowClass();
    CWindowClass(const CWindowClass&) = delete;
    CWindowClass& operator=(const CWindowClass&) = delete;

    // Registers the UI class, then the bridge class. A class of that name that already exists counts as
    // registered (its flag stays clear). When the UI class fails, the bridge class is not attempted.
    // The bridge class, once it is there, is the one the event bridges make their windows from.
    CError* init(const CString& prefix);

    // The library's holder (unregistered at exit).
    static CWindowClass& library();

    // The registration used (tests put a failing one in).
    int (*registerClass)(const std::u16string& name, sys::WindowProc proc) = &sys::registerWindowClass;

    bool isBridgeClassRegistered = false;
    bool isUIClassRegistered = false;
    CString bridgeClassName;
    CString uiClassName;
};

// The procedure of the UI class: the background is never erased; other messages go, with the
// framework's floating-point mode, to the window's CWindowMessageReceiver (the default procedure until
// one is attached); its errors are logged and freed.
intptr_t uiWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);
// The procedure of the bridge class: kBridgeEventMessage delivers the event of that number to the
// window's CUIEventBridge; everything else goes to the default procedure.
intptr_t bridgeWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);

} // namespace qor
