/*
 * Handles "open-url": onOpenUrl runs openUrl and passes any error to showFailure, so the event
 * itself never fails. openUrl escapes blanks in "url", checks the address, starts the system
 * opener and turns its error code into a message. showFailure climbs the parent chain to the first
 * view that names an error window.
 */
#include "UI/CURLOpener.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Platform/UrlOpen.h"
#include "UI/CView.h"

#include <cerrno>

namespace qor {

namespace {

// The cast relies on this handler being registered on the descriptor that registerHandlers fills.
CError* openUrlThunk(CObject* object) {
    return passOnError(static_cast<CURLOpener*>(object)->onOpenUrl());
}

} // namespace

CString CURLOpener::encodeBlanks(const CString& url) {
    CString out(url);
    int i = 0;
    // replace lengthens the text, so the length is read again on each pass. Stepping past the
    // three inserted characters turns "a b" into "a%20b".
    while (i < out.length()) {
        if (out.charAt(i) == ' ') {
            out.replace(i, 1, "%20");
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

bool CURLOpener::isOpenableUrl(const CString& url) {
    for (int i = 0; i < url.length(); ++i) {
        const uint32_t ch = url.charAt(i);
        if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;
    }
    auto startsWith = [&](const char* scheme) {
        int n = 0;
        for (; scheme[n]; ++n) {
            if (n >= url.length()) return false;
            uint32_t ch = url.charAt(n);
            if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
            if (ch != static_cast<unsigned char>(scheme[n])) return false;
        }
        return url.length() > n; // something after the scheme
    };
    return startsWith("http://") || startsWith("https://");
}

CError* CURLOpener::openUrl() {
    const CString url = encodeBlanks(getAttrString(CString("url")));
    if (!isOpenableUrl(url))
        return raiseError(fullName, "@qorstr_CURLOpener_openUrl_Address Not opened: \"%1\" is not a web (http or https) address.",
                          url);
    if (const int code = sys::openUrlExternally(url.toUtf8())) {
        // The address stays out of the user's line (a long one would be cut); the log has it.
        debugPrint("URL opener: xdg-open could not be started for \"%s\" (error %d)", url.toUtf8().c_str(), code);
        // ENOENT gets its own message because the opener program itself is missing.
        if (code == ENOENT)
            return raiseError(fullName, "@qorstr_CURLOpener_openUrl_NoOpener The web browser could not be opened: the "
                                        "program xdg-open was not found.");
        return raiseError(fullName, "@qorstr_CURLOpener_openUrl_Start The web browser could not be opened: the program "
                                    "xdg-open could not be started (error %1).",
                          CString::fromInt(code));
    }
    return nullptr;
}

void CURLOpener::showFailure(CObject* from, CError* error) {
    if (!error) return;
    logError(error);
    // The first view upwards with a non-empty "win-error-message-tag" shows the error, and the
    // function returns without deleting it. When no such view is found, the error is deleted here
    // after logging.
    for (CObject* at = from; at; at = at->parent) {
        auto* view = dynamic_cast<CView*>(at);
        if (!view || view->getAttrString(CString("win-error-message-tag")).isEmpty()) continue;
        view->showErrorMessage(error, CString(), true);
        return;
    }
    delete error;
}

CError* CURLOpener::onOpenUrl() {
    // This returns null even on failure, so the event succeeds and the user sees the error through
    // showFailure.
    showFailure(parent, openUrl());
    return nullptr;
}

CObject* CURLOpener::create(CClassDescriptor* descriptor) {
    return createObjectOf<CURLOpener>(descriptor);
}

void CURLOpener::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("open-url"), &openUrlThunk);
}

} // namespace qor
