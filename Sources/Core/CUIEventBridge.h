// The event bridge on the platform message pump, and the thread-owner object that owns one.
//
// A CUIEventBridge belongs to the thread that created it: its hidden window is that thread's, so the
// message that post sends is handled when that thread pumps its queue. The parameter maps wait in the
// bridge's queue under their event number until then; the message carries only the number.
//
// A CStdEventBridge (tag "ui:ui-event-bridge") is the thread owner of the objects beneath it: it keeps
// the id of the thread that created it and its bridge, and runs the handlers of the events posted to
// its objects when the bridge hands them over on that thread.
#pragma once

#include <cstdint>
#include <string>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/CriticalSection.h"
#include "Platform/MessagePump.h"

namespace qor {

class CError;

class CUIEventBridge : public CObjectEventBridge {
public:
    // The message that announces a queued event; its lparam is the event number.
    static constexpr uint32_t kEventMessage = 0x1400;

    // Creates the hidden window on the calling thread; the bridge's events are delivered there. When
    // the window cannot be made, every post fails.
    explicit CUIEventBridge(CObjectEventBridgeHandler* owner);
    // Destroys the window (queued messages with it) and frees the queue.
    ~CUIEventBridge() override;
    CUIEventBridge(const CUIEventBridge&) = delete;
    CUIEventBridge& operator=(const CUIEventBridge&) = delete;

    // Any thread. Queues a copy of the map under the next event number and posts the number to the
    // window. When the post is refused the copy is taken out of the queue again and "Post message
    // error N." is returned.
    CError* post(CAttrMap* params) override;
    // The window's thread. Takes the map of the number out of the queue and hands it to the owner's
    // dispatchEvent; an unknown number (already delivered, or withdrawn) succeeds and does nothing.
    // The bridge is not touched after dispatchEvent: the handler may destroy the owner and with it the
    // bridge.
    CError* deliverEvent(int32_t number);

    // The window class the bridges make their windows from (the bridge class of the window classes,
    // set when they are registered); while it is empty or cannot be used, a window with
    // eventBridgeWindowProc of its own is made instead.
    static void setWindowClassName(const std::u16string& name);
    static std::u16string windowClassName();

    CObjectEventBridgeHandler* owner; // not owned
    sys::WindowHandle window = 0;
    sys::CriticalSection lock{4000}; // guards queue and nextEventNumber
    CMap<int32_t, CAttrMap> queue;
    int32_t nextEventNumber = 0;
};

// The procedure of the bridges' hidden windows: kEventMessage delivers the event of that number with
// the framework's floating-point mode, writing an error to the debug log; other messages go to the
// default procedure.
intptr_t eventBridgeWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);

class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    // Deletes the bridge (and its window) before the object part.
    ~CStdEventBridge() override;

    // Runs the handler named by "listener-proc" on the object named by "listener", when that object
    // still has the id "listener-id"; otherwise the event is dropped without error.
    CError* dispatchEvent(CAttrMap* params) override;

    // The create function of "ui:ui-event-bridge": the object part, then the bridge on the calling
    // thread, which the object owns from then on.
    static CObject* create(CClassDescriptor* descriptor);

    CUIEventBridge* uiEventBridge = nullptr; // owned
};

// The creator row of the thread-owner object ("ui:ui-event-bridge"), closed by an empty row.
const CCreatorEntry* eventBridgeCreatorTable();

} // namespace qor
