/*
 * Runs the negotiated closing of windows. createQueue and addQueueWindow build a queue of
 * root-view names. startQueue sends each view "pre-close-window" with the queue id and this
 * object's full name. The views answer with "confirm-close-window" or "deny-close-window", which
 * the thunks route to onConfirmCloseWindow and onDenyCloseWindow; setAnswer records each answer.
 * Once every window has confirmed, performIfConfirmed removes the queue and sends
 * "perform-close-window" to the performer. isDenied cancels the queue on a denial that follows
 * only answered windows. The queues map owns the queues, and each step looks its queue up again
 * because an answer can remove it meanwhile.
 */
#include "UI/CWindowCloser.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CWindowViewServices.h"

namespace qor {

namespace {

// These adapt the descriptor's parameter-event signature to the member handlers; the cast relies
// on registerHandlers installing them for this class.
CError* thunkConfirm(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CWindowCloser*>(object)->onConfirmCloseWindow(params));
}

CError* thunkDeny(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CWindowCloser*>(object)->onDenyCloseWindow(params));
}

// "queue-id" and "window" of an answer.
void readAnswer(CAttrMap* params, int32_t& queueId, CString& window) {
    // The defaults are reset first, so a missing map or key gives queue id 0, which createQueue
    // never hands out because ids start at 1.
    queueId = 0;
    window = CString();
    if (!params) return;
    if (auto it = params->find(CString("queue-id"))) queueId = it->value.getInt(0);
    if (auto it = params->find(CString("window"))) window = it->value.getString();
}

} // namespace

CWindowCloser::~CWindowCloser() {
    // The map holds raw owned pointers, so each queue is deleted before the map is emptied.
    for (auto& node : queues)
        delete node.value;
    queues.clear();
}

CCloseQueue* CWindowCloser::findQueue(int32_t queueId) {
    auto it = queues.find(queueId);
    return it ? it->value : nullptr;
}

// An unknown id gets an empty queue with an empty performer rather than an error.
CCloseQueue& CWindowCloser::findOrMakeQueue(int32_t queueId) {
    if (CCloseQueue* queue = findQueue(queueId)) return *queue;
    auto* queue = new CCloseQueue();
    queue->id = queueId;
    queues.findOrInsert(queueId)->value = queue;
    return *queue;
}

void CWindowCloser::removeQueue(int32_t queueId) {
    auto it = queues.find(queueId);
    if (!it) return;
    // The pointer is read before its node leaves the map and deleted only after the map no longer
    // holds it.
    CCloseQueue* queue = it->value;
    queues.remove(it.node);
    delete queue;
}

int32_t CWindowCloser::createQueue(const CString& performer) {
    // Post-increment: the first call returns 1 and leaves nextQueueId at 2.
    const int32_t id = nextQueueId++;
    CCloseQueue& queue = findOrMakeQueue(id);
    queue.performer = performer;
    return id;
}

void CWindowCloser::addQueueWindow(int32_t queueId, const CString& window) {
    CCloseQueue& queue = findOrMakeQueue(queueId);
    // A second entry of one name could never count as answered: the queue would wait for ever.
    for (CString* name : queue.windows)
        if (name && *name == window) return;
    // The three arrays grow together here, so index i of answered and confirmed belongs to
    // windows[i].
    queue.windows.append(window);
    queue.answered.append(0);
    queue.confirmed.append(0);
}

CError* CWindowCloser::startQueue(int32_t queueId) {
    findOrMakeQueue(queueId);
    for (int i = 0;; ++i) {
        // The queue is looked up again on every pass because runEvent below can deliver an answer
        // that performs or cancels it; its count is re-read for the same reason.
        CCloseQueue* queue = findQueue(queueId);
        if (!queue) return nullptr; // an answer meanwhile completed or cancelled it
        if (i >= queue->windows.count()) break;
        // The name is copied because the windows array may change while the event runs.
        const CString name = *queue->windows[i];
        CWindowView* view = nullptr;
        // A name that no longer resolves to a view fails the whole start and leaves the queue in
        // place.
        if (CError* error = findObjectChecked(view, name)) return passError(error, fullName);
        CAttrMap params;
        params.findOrInsertText("queue-id").setInt(queueId);
        params.findOrInsertText("window-closer").setString(fullName);
        // A view whose "pre-close-window" fails counts as a denial for the whole queue.
        if (CError* error = view->viewObject()->runEvent(CString("pre-close-window"), &params)) {
            delete error; // the window stays open
            removeQueue(queueId);
            return nullptr;
        }
    }
    // This covers views that answered inside their own pre-close event: if all of them confirmed
    // there, the close is performed now; otherwise a later confirm handler performs it.
    if (CError* error = performIfConfirmed(queueId)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowCloser::onConfirmCloseWindow(CAttrMap* params) {
    int32_t queueId = 0;
    CString window;
    readAnswer(params, queueId, window);
    setAnswer(queueId, window, true);
    if (CError* error = performIfConfirmed(queueId)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CAttrMap* params) {
    int32_t queueId = 0;
    CString window;
    readAnswer(params, queueId, window);
    setAnswer(queueId, window, false);
    // Cancels only when the answers, read in order, reach a denial. Example: with windows A and B,
    // B denies while A is unanswered, so the queue stays; a later confirm from A still does not
    // perform, because B stays unconfirmed.
    if (isDenied(queueId)) {
        removeQueue(queueId);
        return nullptr;
    }
    if (CError* error = performIfConfirmed(queueId)) return passError(error, fullName);
    return nullptr;
}

void CWindowCloser::setAnswer(int32_t queueId, const CString& window, bool confirm) {
    CCloseQueue* queue = findQueue(queueId);
    if (!queue) return;
    // Only the first entry of the name is marked; a name not in the queue changes nothing.
    for (int i = 0; i < queue->windows.count(); ++i) {
        if (queue->windows[i] && *queue->windows[i] == window) {
            queue->answered[i] = 1;
            queue->confirmed[i] = confirm ? 1 : 0;
            return;
        }
    }
}

bool CWindowCloser::isDenied(int32_t queueId) {
    CCloseQueue* queue = findQueue(queueId);
    if (!queue) return false;
    for (int i = 0; i < queue->windows.count(); ++i) {
        // An unanswered window met before any denial leaves the outcome open, so the answer is
        // false.
        if (!queue->answered[i]) return false;
        if (!queue->confirmed[i]) return true;
    }
    return false;
}

CError* CWindowCloser::performIfConfirmed(int32_t queueId) {
    CCloseQueue* queue = findQueue(queueId);
    if (!queue) return nullptr;
    for (int i = 0; i < queue->windows.count(); ++i) {
        // Any unanswered or unconfirmed window postpones the close; an empty window list passes
        // straight through.
        if (!queue->answered[i] || !queue->confirmed[i]) return nullptr;
    }
    CObject* performer = nullptr;
    // When the performer cannot be found, the error is returned and the queue stays.
    if (CError* error = findObjectChecked(performer, queue->performer)) return passError(error, fullName);
    // The queue goes before the performer runs, so answers arriving during "perform-close-window"
    // find no queue and cannot perform it twice.
    removeQueue(queueId);
    if (CError* error = performer->runEvent(CString("perform-close-window")))
        return passError(error, fullName);
    return nullptr;
}

CObject* CWindowCloser::create(CClassDescriptor* descriptor) {
    return createObjectOf<CWindowCloser>(descriptor);
}

void CWindowCloser::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setParamEventHandler(CString("confirm-close-window"), &thunkConfirm);
    descriptor->setParamEventHandler(CString("deny-close-window"), &thunkDeny);
}

} // namespace qor
