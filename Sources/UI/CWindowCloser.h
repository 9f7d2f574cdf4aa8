// "ui:window-closer" (the child "window-closer" of the shared window state): the negotiated closing of
// windows. One close queue per request: the root views of the windows that would go are asked
// ("pre-close-window") in order; once every one of them has confirmed, the performer gets
// "perform-close-window". A denial after all earlier windows answered cancels the queue.
//
// User-interface thread only; the answers arrive through the events "confirm-close-window" and
// "deny-close-window", usually while "pre-close-window" runs.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"

namespace qor {

// One close request.
class CCloseQueue : public CCheckedObject {
public:
    int32_t id = 0;
    CStringArray windows;    // full names of the root views to ask, in the order added
    CArray<uint8_t> answered; // one flag per window: an answer came
    CArray<uint8_t> confirmed; // one flag per window: the latest answer confirmed
    CString performer;       // receives "perform-close-window"
};

class CWindowCloser : public CObject {
public:
    ~CWindowCloser() override;

    // A new queue for the performer; its id (1, 2, ... never reused).
    int32_t createQueue(const CString& performer);
    // Adds a window (a root view's full name) to the queue, made empty when no queue has the id. A name
    // already in the queue is kept once: answers mark only its first entry.
    void addQueueWindow(int32_t queueId, const CString& window);
    // Asks every window of the queue; performs it when every window has confirmed.
    CError* startQueue(int32_t queueId);

    virtual CError* onConfirmCloseWindow(CAttrMap* params);
    virtual CError* onDenyCloseWindow(CAttrMap* params);

    // The queue of the id, or null.
    CCloseQueue* findQueue(int32_t queueId);

    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Data, in this order.
    int32_t nextQueueId = 1;
    CMap<int32_t, CCloseQueue*> queues; // owned

private:
    CCloseQueue& findOrMakeQueue(int32_t queueId);
    void removeQueue(int32_t queueId);
    void setAnswer(int32_t queueId, const CString& window, bool confirm);
    bool isDenied(int32_t queueId);
    CError* performIfConfirmed(int32_t queueId);
};

} // namespace qor
