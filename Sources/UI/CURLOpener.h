// "ui:url-opener": on "open-url", opens its attribute "url" in the user's browser. Blanks become
// "%20"; only http and https addresses without control characters are opened, others are logged and
// dropped. The event succeeds in every case.
#pragma once

#include "Core/CObject.h"

namespace qor {

class CURLOpener : public CObject {
public:
    virtual CError* onOpenUrl();

    // The address as it is handed to the opener: every blank replaced by "%20".
    static CString encodeBlanks(const CString& url);
    // http:// or https:// (any case), no control characters (below 0x20, 0x7F..0x9F).
    static bool isOpenableUrl(const CString& url);

    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);
};

} // namespace qor
