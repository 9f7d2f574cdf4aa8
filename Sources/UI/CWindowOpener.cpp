/*
 * Serves queued requests to open windows. requestOpen stores or replaces a request keyed by opener
 * and tag, then runs onUpdateTimer at once. onUpdateTimer opens, through openWindow, each request
 * whose awaited object is gone and drops those that waited past their timeout. It then calls
 * syncTimer, which creates or releases the poll timer child so that "update-timer" ticks come only
 * while requests remain. openWindow creates the new child under the requesting view, announces
 * popups to the opener's window with "popup-changed" and tells the opener with "popup-created".
 */
#include "UI/CWindowOpener.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CTimer.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowViewServices.h"

namespace qor {

namespace {

CError* thunkUpdateTimer(CObject* object) {
    return passOnError(static_cast<CWindowOpener*>(object)->onUpdateTimer());
}

} // namespace

CWindowOpener::~CWindowOpener() {
    // Requests are owned raw pointers, deleted back to front before the array is emptied.
    for (int i = requests.count() - 1; i >= 0; --i)
        delete requests[i];
    requests.setCount(0);
}

CError* CWindowOpener::requestOpen(const CString& opener, const CString& tag, const CString& name,
                                   CAttrMap& attributes, const CString& waitFor, bool doShowError) {
    COpenRequest* request = nullptr;
    // A matching request is reused rather than appended, so at most one request exists per opener
    // and tag.
    for (COpenRequest* r : requests) {
        if (r->opener == opener && r->tag == tag) {
            request = r;
            break;
        }
    }
    if (!request) {
        request = new COpenRequest();
        requests.append(request);
    }
    request->opener = opener;
    request->tag = tag;
    request->name = name;
    request->attributes.clear();
    request->attributes = attributes;
    request->doShowError = doShowError;
    request->waitFor = waitFor;
    // A replaced request restarts its wait: its time is taken afresh, and its timeout is read from
    // this object's "wait-timeout" attribute at this moment.
    request->requestTime = renderTime();
    request->waitTimeout = getAttrReal(CString("wait-timeout"));
    // Serving at once means a request with an empty waitFor, or whose object is already gone,
    // opens within this call.
    if (CError* error = onUpdateTimer()) return passError(error, fullName);
    return nullptr;
}

CError* CWindowOpener::onUpdateTimer() {
    for (int i = 0; i < requests.count();) {
        COpenRequest* request = requests[i];
        // An empty waitFor counts as nothing to wait for, the same as an object that no longer
        // resolves.
        CObject* waited = request->waitFor.isEmpty() ? nullptr : findObject(request->waitFor);
        if (!waited) {
            // Served or failed, the request leaves the queue before its window is made (handlers that
            // run meanwhile may queue requests again): a failure is reported once, and the requests
            // behind it are not held up by it.
            requests.removeAt(i);
            CError* error = openWindow(*request);
            delete request;
            if (error) {
                // The timer is still brought in line with the remaining queue before the error
                // leaves; its own error is dropped so that the open error is the one returned.
                // Requests behind the failing one wait for the next tick.
                if (CError* timerError = syncTimer()) delete timerError;
                return passError(error, fullName);
            }
            continue;
        }
        // Example: with requestTime 10.0 and waitTimeout 2.0, at render time 12.5 the elapsed 2.5
        // exceeds the timeout and the request is dropped without a report; at exactly 12.0 it
        // stays.
        if (request->waitTimeout < renderTime() - request->requestTime) {
            requests.removeAt(i);
            delete request;
            continue;
        }
        // Only a kept request advances the index; a removal shifts the next request into slot i.
        ++i;
    }
    if (CError* error = syncTimer()) return passError(error, fullName);
    return nullptr;
}

CError* CWindowOpener::openWindow(COpenRequest& request) {
    CObject* openerObject = request.opener.isEmpty() ? nullptr : findObject(request.opener);
    CWindowView* opener = windowViewOf(openerObject);
    if (!opener) return nullptr; // the view that asked has gone: nothing to open
    // The request's strings and attributes are copied: handlers that run inside may change the queue.
    const CString tag = request.tag, name = request.name;
    CAttrMap attributes(request.attributes);
    const bool doShowError = request.doShowError;
    CObject* made = nullptr;
    // The child is made under the opener with the copied attributes; made can be set even when an
    // error comes back.
    CError* error = openerObject->createChild(made, tag, name, true, &attributes, nullptr);
    if (error && made) {
        // A half-made window is taken out again rather than left in the tree.
        CObject::destroyObject(made);
        made = nullptr;
    }
    // With doShowError the error goes to the opener's viewShowErrorMessage instead of the caller,
    // and a true result ends the open there; without it, an error returns to onUpdateTimer.
    if (doShowError) {
        if (opener->viewShowErrorMessage(error)) return nullptr;
    } else if (error) {
        return passError(error, fullName);
    }
    if (!made) return nullptr;
    const bool isPopup = made->getAttrBool(CString("is-popup-window"));
    if (isPopup) {
        CWindowView* openerRoot = opener->viewRootView();
        // The popup is announced to the object named by the "window" attribute of the opener's
        // root view; a missing root, an empty path or an unresolved object skips the announcement.
        const CString windowPath = openerRoot ? openerRoot->viewObject()->getAttrString(CString("window")) : CString();
        CObject* window = windowPath.isEmpty() ? nullptr : findObject(windowPath);
        if (window) {
            CAttrMap params;
            params.findOrInsertText("opener").setString(openerObject->fullName);
            params.findOrInsertText("popup").setString(made->fullName);
            if (CError* failed = window->runEvent(CString("popup-changed"), &params))
                return passError(failed, fullName);
        }
    }
    CAttrMap created;
    created.findOrInsertText("is-popup").setInt(isPopup ? 1 : 0);
    // The opener learns whether a popup was made and the new object's "window" attribute.
    created.findOrInsertText("window").setString(made->getAttrString(CString("window")));
    if (CError* failed = openerObject->runEvent(CString("popup-created"), &created))
        return passError(failed, fullName);
    return nullptr;
}

CError* CWindowOpener::syncTimer() {
    if (requests.isEmpty()) {
        if (timer) {
            // With no requests left, listening to the timer ends before the bridged timer is
            // released and the pointer cleared.
            unlistenObject(timer->fullName, CString("tick"));
            timer->releaseBridged();
            timer = nullptr;
        }
        return nullptr;
    }
    // A running timer is kept, so repeated calls while requests wait make only one.
    if (timer) return nullptr;
    CAttrMap attributes;
    // Ticks per second come from "update-fps", and the timer's creation tag from "timer-tag".
    attributes.findOrInsertText("fps").setInt(getAttrInt(CString("update-fps")));
    CTimer* made = nullptr;
    if (CError* error = createChild(made, getAttrString(CString("timer-tag")), CString("update-timer"), false,
                                    &attributes, nullptr)) {
        // A partly created timer is destroyed rather than left as a child that nobody listens to.
        if (made) CObject::destroyObject(made);
        return passError(error, fullName);
    }
    timer = made;
    // Each "tick" of the timer runs this object's "update-timer" event, which registerHandlers
    // maps to onUpdateTimer.
    listenObject(timer->fullName, CString("tick"), CString("update-timer"));
    return nullptr;
}

CObject* CWindowOpener::create(CClassDescriptor* descriptor) {
    return createObjectOf<CWindowOpener>(descriptor);
}

void CWindowOpener::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("update-timer"), &thunkUpdateTimer);
}

} // namespace qor
