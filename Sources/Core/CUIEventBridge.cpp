// The event bridge on the platform message pump and the thread-owner object "ui:ui-event-bridge".
#include "Core/CUIEventBridge.h"

#include "Platform/LockRank.h"

#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Platform/FloatingPoint.h"
#include "Platform/Thread.h"

#include <mutex>

namespace qor {

namespace {

// Allocated and never deleted, so the mutex stays usable during static destruction at exit.
std::mutex& classNameMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::u16string& className() {
    static std::u16string* name = new std::u16string;
    return *name;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The bridge.

void CUIEventBridge::setWindowClassName(const std::u16string& name) {
    // The name is set while classes are registered and read by every bridge constructor, possibly
    // on other threads.
    std::lock_guard<std::mutex> guard(classNameMutex());
    className() = name;
}

std::u16string CUIEventBridge::windowClassName() {
    std::lock_guard<std::mutex> guard(classNameMutex());
    return className();
}

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* owner) : owner(owner) {
    lock.setRank(sys::kRankEventQueue);
    // The name is read once. A named class is tried first; if it is empty or the window fails, a
    // hidden window with eventBridgeWindowProc is made.
    const std::u16string name = windowClassName();
    if (!name.empty()) window = sys::createWindow(name);
    if (!window) window = sys::createHiddenWindow(&eventBridgeWindowProc);
    // Links the window to this bridge so eventBridgeWindowProc can find it.
    if (window) sys::setWindowUserData(window, this);
}

CUIEventBridge::~CUIEventBridge() {
    if (window) {
        // The user data is cleared before destroying, so any message handled meanwhile finds no
        // bridge and goes to the default procedure.
        sys::setWindowUserData(window, nullptr);
        sys::destroyWindow(window);
        window = 0;
    }
    // Taken under the lock because post may still be running on another thread.
    sys::ScopedLock guard(lock);
    queue.clear();
}

CError* CUIEventBridge::post(CAttrMap* params) {
    int32_t number = 0;
    {
        sys::ScopedLock guard(lock);
        number = nextEventNumber;
        // The map is stored before the message is sent, so delivery always finds it; a null map
        // leaves an empty slot.
        CAttrMap& slot = queue[number];
        if (params) {
            slot = *params;
        } else {
            slot.clear();
        }
        // Counts through uint32_t, so after 2147483647 the number wraps to -2147483648 rather than
        // overflowing a signed int.
        nextEventNumber = static_cast<int32_t>(static_cast<uint32_t>(nextEventNumber) + 1u);
    }
    // The lock is released before sending, so deliverEvent can take it while the message is
    // handled.
    if (CError* error = CSystem::sendEvent(window, kEventMessage, number)) {
        // The message will never come: the copy must not stay behind in the queue.
        {
            sys::ScopedLock guard(lock);
            queue.erase(number);
        }
        return passError(error);
    }
    return nullptr;
}

CError* CUIEventBridge::deliverEvent(int32_t number) {
    CAttrMap params;
    {
        sys::ScopedLock guard(lock);
        auto it = queue.find(number);
        if (!it) return nullptr;
        // Copied and removed under the lock: each number is delivered at most once, and the
        // handler runs without the lock held.
        params = it->value;
        queue.remove(it.node);
    }
    // From here on the bridge may be gone: only locals are used.
    CObjectEventBridgeHandler* const handler = owner;
    if (CError* error = handler->dispatchEvent(&params)) return passError(error);
    return nullptr;
}

intptr_t eventBridgeWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    sys::FpGuard floatingPointMode;
    CUIEventBridge* bridge = static_cast<CUIEventBridge*>(sys::windowUserData(window));
    if (!bridge || msg != CUIEventBridge::kEventMessage)
        return sys::defaultWindowProc(window, msg, wparam, lparam);
    // The lparam is narrowed back to the 32-bit event number that post sent.
    if (CError* error = bridge->deliverEvent(static_cast<int32_t>(lparam))) {
        logError(error);
        delete error;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// The thread-owner object.

CStdEventBridge::~CStdEventBridge() {
    delete uiEventBridge;
    uiEventBridge = nullptr;
    // ownerEventBridge pointed at the bridge just deleted, so it is cleared too.
    ownerEventBridge = nullptr;
}

CError* CStdEventBridge::dispatchEvent(CAttrMap* params) {
    const CString listenerName = params->findOrInsertText("listener").getString();
    CObject* listener = findObject(listenerName);
    if (!listener) return nullptr;
    // The name may designate another object by now (the listener was destroyed and a new one took its
    // name): that one is not the receiver.
    if (params->findOrInsertText("listener-id").getInt(0) != listener->objectId) return nullptr;
    const CString handlerName = params->findOrInsertText("listener-proc").getString();
    if (CError* error = listener->runEvent(handlerName, params)) return passError(error, fullName);
    return nullptr;
}

CObject* CStdEventBridge::create(CClassDescriptor* descriptor) {
    CStdEventBridge* object = new CStdEventBridge();
    // The bridge is made on the calling thread with this object as its owner, before the
    // descriptor is bound.
    object->uiEventBridge = new CUIEventBridge(object);
    object->ownerThreadId = sys::currentThreadId();
    object->ownerEventBridge = object->uiEventBridge;
    object->inheritsOwnerThread = false;
    object->bindDescriptor(descriptor);
    return object;
}

const CCreatorEntry* eventBridgeCreatorTable() {
    static const CCreatorEntry table[] = {
        {"ui:ui-event-bridge", &CStdEventBridge::create, &CStdEventBridge::registerHandlers},
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor
