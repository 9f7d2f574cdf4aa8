/*
 * Turns attribute values into the settings fields. Flag attributes become bools, with a null value
 * giving false. oversampling-level becomes an int. The three precision attributes become a
 * multiplication factor: 0.05·0.02^p, 0.2·0.025^p or 1/(1.5·(20/3)^p). registerHandlers binds each
 * attribute name to a thunk instance. The thunk casts the object back to CGlobalSettings, calls
 * the member handler and hands the result to passOnError with the registering line. The creator
 * table pairs this class and CURLOpener with their create and registerHandlers functions.
 */
#include "UI/CGlobalSettings.h"

#include <algorithm>
#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CURLOpener.h"

namespace qor {

namespace {

// A null value, one getReal cannot convert (the NaN default comes back) or an infinite one reads
// as 0. Others are clamped, so 1.7 becomes 1 and -0.3 becomes 0.
double precisionOf(CAttrValue* value) {
    const double p = value ? value->getReal(std::nan("")) : std::nan("");
    if (!std::isfinite(p)) return 0.0;
    return std::clamp(p, 0.0, 1.0);
}

// exp(p ln a + ln b) equals b·a^p. p is sanitised again because the static *FactorOf functions
// accept any double. For a = 0.02, b = 0.05: p = 0 gives 0.05, p = 0.5 about 0.0071, p = 1 gives
// 0.001.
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

} // namespace

double CGlobalSettings::dragFactorOf(double p) {
    return factor(p, 0.02, 0.05);
}

// From 0.2 at p = 0 down to 0.005 at p = 1.
double CGlobalSettings::wheelFactorOf(double p) {
    return factor(p, 0.025, 0.2);
}

// The reciprocal: p = 0 gives 1/1.5 ≈ 0.667, p = 1 gives 1/(1.5·20/3) = 0.1.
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

// A null value clears the flag, even though the field starts as true.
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

// A function-local static built once, so the returned pointer stays valid for the program's life.
const CCreatorEntry* uiSettingsCreatorTable() {
    static const CCreatorEntry table[] = {
        {"ui:global-settings", &CGlobalSettings::create, &CGlobalSettings::registerHandlers},
        {"ui:url-opener", &CURLOpener::create, &CURLOpener::registerHandlers},
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor
