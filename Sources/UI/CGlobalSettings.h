// "ui:global-settings": the user-interface preferences shared by every plug-in of the maker, read
// through linked attributes and kept in the form their readers use (flags and multiplication factors).
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace qor {

class CGlobalSettings : public CObject {
public:
    // The factor of a precision p: exp(p ln a + ln b). A p that is not a finite number counts as
    // unconvertible (p = 0); others are clamped to 0..1.
    static double dragFactorOf(double p);  // a 0.02, b 0.05
    static double wheelFactorOf(double p); // a 0.025, b 0.2
    static double shiftFactorOf(double p); // 1 / that of a 20/3, b 1.5

    virtual CError* attrBuiltinRefresh(CAttrValue* value);
    virtual CError* attrDragPrecision(CAttrValue* value);
    virtual CError* attrMouseWheelPrecision(CAttrValue* value);
    virtual CError* attrOversamplingLevel(CAttrValue* value);
    virtual CError* attrRadialKnobMode(CAttrValue* value);
    virtual CError* attrShiftKeyPrecision(CAttrValue* value);
    virtual CError* attrShowKnobLabels(CAttrValue* value);
    virtual CError* attrShowVirtualKeyboard(CAttrValue* value);
    virtual CError* attrTabletMode(CAttrValue* value);

    static CObject* create(CClassDescriptor* descriptor);
    static void registerHandlers(CClassDescriptor* descriptor);

    double dragFactor = 0;
    bool isBuiltinRefresh = false;
    bool isRadialKnobMode = false;
    bool isShowKnobLabels = true;
    bool isShowVirtualKeyboard = true;
    bool isTabletMode = false;
    double wheelFactor = 0;
    int32_t oversamplingLevel = 0;
    double shiftFactor = 0;
};

// The creator rows of this part of the user interface ("ui:global-settings", "ui:url-opener").
const CCreatorEntry* uiSettingsCreatorTable();

} // namespace qor
