// "ui:selector-scale": the UI-scale chooser. Its button titles are percentages ("80%", "100%",
// "125%"); "scale" selects the button whose percentage is nearest (ties keep the earlier button), and a
// click stores the clicked button's scale with four decimals ("1.2500") in "shared-attribute". A title
// that reads as 0 or less stores nothing. The stored scale takes effect at the library's next start;
// meanwhile "is-scale-pending" is true (the stored scale is not the one the editor runs with), so that
// the description can say so.
//
// User-interface thread only.
#pragma once

#include "UI/Controls/CSelector.h"

namespace qor {

class CSharedAttribute;

class CSelectorScale : public CSelector {
public:
    CSelectorScale() = default;
    ~CSelectorScale() override;

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool store) override;
    // "scale": selects the nearest button.
    virtual CError* attrScale(CAttrValue* value);

    // Sets "active-button" to the button nearest the scale (-1 when none lies within 999) and
    // "is-scale-pending" to whether the scale differs from the running one.
    CError* selectScale(double scale);
    // The scale a title stands for: the text without '%' read as a decimal number, divided by 100; 0
    // when it reads as no number.
    static double titleScale(const CString& title);

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CTarget<CSharedAttribute> sharedAttribute;
};

} // namespace qor
