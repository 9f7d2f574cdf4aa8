// "ui:window-opener" (the child "window-opener" of the shared window state): the queued opening of
// popup and secondary windows. A request waits until the object it waits for (usually the popup that is
// closing) has gone, then its window is created as a child of the requesting view; a request whose
// object is still there after "wait-timeout" seconds of render time is dropped. While requests wait, a
// poll timer child ("update-timer", "update-fps" ticks a second) serves the queue.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qor {

class CTimer;

// One queued open.
class COpenRequest : public CCheckedObject {
public:
    CString opener;    // full name of the requesting view; the new window is made as its child
    CString tag;       // creation tag or template of the new object
    CString name;      // name of the new child
    CAttrMap attributes;
    bool doShowError = false;
    CString waitFor;   // full name of the object to wait for; empty: none
    double requestTime = 0.0; // render time of the (last) request
    double waitTimeout = 0.0;
};

class CWindowOpener : public CObject {
public:
    ~CWindowOpener() override;

    // Queues the request (a request of the same opener and tag waiting already is replaced in place)
    // and serves the queue at once.
    CError* requestOpen(const CString& opener, const CString& tag, const CString& name, CAttrMap& attributes,
                        const CString& waitFor, bool doShowError);
    // One pass over the queue: creates the windows whose wait is over, drops the timed-out requests. A
    // request whose creation fails leaves the queue with its error (returned once).
    virtual CError* onUpdateTimer();

    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Data, in this order.
    CPtrArray<COpenRequest> requests; // owned, in the order of arrival
    CTimer* timer = nullptr;          // the poll timer child while requests wait

private:
    CError* openWindow(COpenRequest& request);
    CError* syncTimer();
};

} // namespace qor
