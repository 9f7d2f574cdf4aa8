#include "UI/CGlobalSettings.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Platform/UrlOpen.h"

namespace qor {

namespace {

double precisionOf(CAttrValue* value) {
    const double p = value ? value->getReal(std::nan("")) : std::nan("");
    if (!std::isfinite(p)) return 0.0;
    return std::clamp(p, 0.0, 1.0);
}

double factor(double p, double a, double b) {
    if (!std::isfinite(p)) p = 0.0;
    p = std::clamp(p, 0.0, 1.0);
    return std::exp(p * std::log(a) + std::log(b));
}

template <CError* (CGlobalSettings::*Handler)(CAttrValue*), int Line>
CError* settingsThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CGlobalSettings*>(object)->*Handler)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

CError* openUrlThunk(CObject* object) {
    return passOnError(static_cast<CURLOpener*>(object)->onOpenUrl());
}

} // namespace

double CGlobalSettings::dragFactorOf(double p) {
    return factor(p, 0.02, 0.05);
}

double CGlobalSettings::wheelFactorOf(double p) {
    return factor(p, 0.025, 0.2);
}

double CGlobalSettings::shiftFactorOf(double p) {
    return 1.0 / factor(p, 20.0 / 3.0, 1.5);
}

CError* CGlobalSettings::attrBuiltinRefresh(CAttrValue* value) {
    isBuiltinRefresh = value ? value->getBool(false) : false;
    return nullptr;
}

CError* CGlobalSettings::attrDragPrecision(CAttrValue* value) {
    dragFactor = dragFactorOf(precisionOf(value));
    return nullptr;
}

CError* CGlobalSettings::attrMouseWheelPrecision(CAttrValue* value) {
    wheelFactor = wheelFactorOf(precisionOf(value));
    return nullptr;
}

CError* CGlobalSettings::attrOversamplingLevel(CAttrValue* value) {
    oversamplingLevel = value ? value->getInt(0) : 0;
    return nullptr;
}

CError* CGlobalSettings::attrRadialKnobMode(CAttrValue* value) {
    isRadialKnobMode = value ? value->getBool(false) : false;
    return nullptr;
}

CError* CGlobalSettings::attrShiftKeyPrecision(CAttrValue* value) {
    shiftFactor = shiftFactorOf(precisionOf(value));
    return nullptr;
}

CError* CGlobalSettings::attrShowKnobLabels(CAttrValue* value) {
    isShowKnobLabels = value ? value->getBool(false) : false;
    return nullptr;
}

CError* CGlobalSettings::attrShowVirtualKeyboard(CAttrValue* value) {
    isShowVirtualKeyboard = value ? value->getBool(false) : false;
    return nullptr;
}

CError* CGlobalSettings::attrTabletMode(CAttrValue* value) {
    isTabletMode = value ? value->getBool(false) : false;
    return nullptr;
}

CObject* CGlobalSettings::create(CClassDescriptor* descriptor) {
    return createObjectOf<CGlobalSettings>(descriptor);
}

void CGlobalSettings::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    using C = CGlobalSettings;
    descriptor->setAttributeHandler(CString("builtin-refresh"),
                                    &settingsThunk<&C::attrBuiltinRefresh, __LINE__>);
    descriptor->setAttributeHandler(CString("drag-precision"),
                                    &settingsThunk<&C::attrDragPrecision, __LINE__>);
    descriptor->setAttributeHandler(CString("mouse-wheel-precision"),
                                    &settingsThunk<&C::attrMouseWheelPrecision, __LINE__>);
    descriptor->setAttributeHandler(CString("oversampling-level"),
                                    &settingsThunk<&C::attrOversamplingLevel, __LINE__>);
    descriptor->setAttributeHandler(CString("radial-knob-mode"),
                                    &settingsThunk<&C::attrRadialKnobMode, __LINE__>);
    descriptor->setAttributeHandler(CString("shift-key-precision"),
                                    &settingsThunk<&C::attrShiftKeyPrecision, __LINE__>);
    descriptor->setAttributeHandler(CString("show-knob-labels"),
                                    &settingsThunk<&C::attrShowKnobLabels, __LINE__>);
    descriptor->setAttributeHandler(CString("show-virtual-keyboard"),
                                    &settingsThunk<&C::attrShowVirtualKeyboard, __LINE__>);
    descriptor->setAttributeHandler(CString("tablet-mode"), &settingsThunk<&C::attrTabletMode, __LINE__>);
}

// ---------------------------------------------------------------------------------------------------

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

const CCreatorEntry* uiSettingsCreatorTable() {
    static const CCreatorEntry table[] = {
        {"ui:global-settings", &CGlobalSettings::create, &CGlobalSettings::registerHandlers},
        {"ui:url-opener", &CURLOpener::create, &CURLOpener::registerHandlers},
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor
