// Event bridges: how an event reaches the thread that owns its receiver.
//
// A thread owner (an object whose inheritsOwnerThread is 0) keeps the event bridge of its thread in
// ownerEventBridge. Posting hands the bridge a parameter map; the bridge keeps a copy and later gives it
// to its handler's dispatchEvent on the thread that created the bridge.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CObject.h"

namespace qor {

class CError;

class CObjectEventBridge : public CCheckedObject {
public:
    virtual ~CObjectEventBridge();
    // Keeps a copy of the map (the caller keeps its own) and arranges for the copy to be handed to the
    // bridge's handler on the bridge's thread, after post has returned; each copy at most once.
    virtual CError* post(CAttrMap* params) = 0;
};

// The receiver of the events a bridge carries to its thread.
class CObjectEventBridgeHandler : public CObject {
public:
    virtual CError* dispatchEvent(CAttrMap* params) = 0;
};

} // namespace qor
