/*
 * Maps an integer setting to a button index by subtracting the increment, and maps a button back
 * to its value by adding it. initChilds reads "value-incr" once into valueIncr. attrValue and
 * selectButton both use that copy.
 */
#include "UI/Controls/CSelectorSharedAttr.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace qor {

namespace {

// The button of a value: the value minus the increment (-1 beyond the 32-bit range).
int32_t buttonOf(int32_t value, int32_t increment) {
    // The subtraction is done in 64 bits, so it cannot overflow. Value 3 with an increment of 1
    // gives button 2, and INT32_MIN with an increment of 1 falls outside the range and gives -1.
    const int64_t index = int64_t(value) - increment;
    return index < INT32_MIN || index > INT32_MAX ? -1 : int32_t(index);
}

CError* thunkValue(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CSelectorSharedAttr*>(object)->attrValue(value));
}

} // namespace

CSelectorSharedAttr::~CSelectorSharedAttr() = default;

void CSelectorSharedAttr::registerHandlers(CClassDescriptor* d) {
    registerSelectorHandlers(d);
    d->setAttributeHandler(CString("value"), &thunkValue);
}

CError* CSelectorSharedAttr::initChilds() {
    if (CError* error = initSelector()) return passError(error, fullName);
    sharedAttribute.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
    valueIncr = getAttrInt(CString("value-incr"));
    // The initial "value" selects its button here. A value without a button leaves none active.
    if (CError* error = setAttrInt(CString("active-button"), buttonOf(getAttrInt(CString("value")), valueIncr), true))
        return passError(error, fullName);
    return nullptr;
}

CError* CSelectorSharedAttr::attrValue(CAttrValue* value) {
    // A null value counts as 0, which selects button -increment.
    if (CError* error = setAttrInt(CString("active-button"), buttonOf(value ? value->getInt(0) : 0, valueIncr), true))
        return passError(error, fullName);
    return nullptr;
}

CError* CSelectorSharedAttr::selectButton(int32_t index, bool store) {
    const int32_t before = activeIndex;
    if (CError* error = selectCommon(index)) return passError(error, fullName);
    // Only a button's value is stored (a selection beyond the row stores nothing).
    if (activeIndex == before || !store || index < 0 || index >= buttons.count()) return nullptr;
    if (CSharedAttribute* shared = sharedAttribute.resolve())
        shared->storeValue(CString::fromInt(int32_t(int64_t(index) + valueIncr)));
    return nullptr;
}

} // namespace qor
