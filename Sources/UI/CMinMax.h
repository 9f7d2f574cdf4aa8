// A min-max range (tag "ui:min-max"): a displayed value range with a linear or logarithmic scale bent
// by a power. Fixed limits come from "min" and "max"; or the two child UI parameters "ui-param-min" and
// "ui-param-max" give them as the values their texts show. "min-max-update" tells the users.
//
// Degenerate ranges never give NaN: a scale power that is not a finite number above 0 counts as 1; a
// zero span, or a logarithmic limit at or below 0, places every value at position 0 and every
// position at the minimum.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qor {

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CMinMax();
    ~CMinMax() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkMin(CObject* object, CAttrValue* value);
    static CError* thunkMax(CObject* object, CAttrValue* value);

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrMin(CAttrValue* value);
    virtual CError* attrMax(CAttrValue* value);

    void uiParamRegistered(CUIParam* uiParam) override;
    void uiParamActivated(CUIParam* uiParam) override;
    void uiParamDeactivated(CUIParam* uiParam) override;
    CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;

    CError* update();
    // Position (0 at the minimum, 1 at the maximum) to value, and back.
    double normalisedToValue(double position) const;
    double valueToNormalised(double value) const;
    // The scale power in use: scalePower, or 1 when that is not a finite number above 0.
    double effectivePower() const;

    // ---- Members, in order.
    bool isLog = false;
    bool isMinActive = false;
    bool isMaxActive = false;
    double minValue = 0.0;
    double maxValue = 0.0;
    double scalePower = 0.0;
    CUIParam* minUIParam = nullptr;
    CUIParam* maxUIParam = nullptr;

private:
    bool isDegenerate() const;
    static double displayedValue(CUIParam* uiParam);
};

// A UI parameter converter (tag "ui:ui-param-converter"): copies its UI parameter's value, optionally
// rounded to an integer and shifted by "incr", into the attribute "attr" of the object "target".
class CUIParamConverter : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CUIParamConverter();
    ~CUIParamConverter() override;

    CError* init() override;
    CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;

    // The integer mode's result: the value rounded half away from zero plus the increment, saturating.
    static int32_t integerSum(double value, int32_t increment);

    bool isIgnoreNegative = false;
    bool isInteger = false;
};

} // namespace qor
