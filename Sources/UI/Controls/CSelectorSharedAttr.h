// "ui:selector-shared-attr": a row that chooses an integer setting. Button i stands for the value i
// plus "value-incr"; "value" selects its button, and a click stores the clicked button's value as
// decimal text in "shared-attribute".
//
// User-interface thread only.
#pragma once

#include "UI/Controls/CSelector.h"

namespace qor {

class CSharedAttribute;

class CSelectorSharedAttr : public CSelector {
public:
    CSelectorSharedAttr() = default;
    ~CSelectorSharedAttr() override;

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool store) override;
    // "value": selects the button of the value.
    virtual CError* attrValue(CAttrValue* value);

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CTarget<CSharedAttribute> sharedAttribute;
    int32_t valueIncr = 0;
};

} // namespace qor
