// "ui:url-opener": on "open-url", opens its attribute "url" in the user's browser. Blanks become
// "%20"; only http and https addresses without control characters are opened. The event succeeds in
// every case: an address that is refused, or a browser opener that cannot be started (no "xdg-open"),
// is logged and shown to the user in an error window, opened through the nearest view above the opener
// that names one ("win-error-message-tag").
#pragma once

#include "Core/CObject.h"

namespace qor {

class CURLOpener : public CObject {
public:
    virtual CError* onOpenUrl();

    // Hands the address of "url" to the browser opener: null when it was started, else an error whose
    // first line tells the user what went wrong (the address refused, or the opener not started).
    virtual CError* openUrl();
    // Shows the error (consumed) through the nearest view from `from` upwards that names an error window;
    // it is logged first, and only logged when there is no such view.
    static void showFailure(CObject* from, CError* error);

    // The address as it is handed to the opener: every blank replaced by "%20".
    static CString encodeBlanks(const CString& url);
    // http:// or https:// (any case), no control characters (below 0x20, 0x7F..0x9F).
    static bool isOpenableUrl(const CString& url);

    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);
};

} // namespace qor
