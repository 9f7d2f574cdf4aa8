#include "UI/CURLOpener.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Platform/UrlOpen.h"

namespace qor {

namespace {

CError* openUrlThunk(CObject* object) {
    return passOnError(static_cast<CURLOpener*>(object)->onOpenUrl());
}

} // namespace

CString CURLOpener::encodeBlanks(const CString& url) {
    CString out(url);
    int i = 0;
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

CError* CURLOpener::onOpenUrl() {
    const CString url = encodeBlanks(getAttrString(CString("url")));
    if (!isOpenableUrl(url)) {
        debugPrint("URL opener: not opened (only http and https addresses): \"%s\"", url.toUtf8().c_str());
        return nullptr;
    }
    if (const int code = sys::openUrlExternally(url.toUtf8()))
        debugPrint("URL opener: xdg-open could not be started (error %d)", code);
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
