/*
 * Maps between a numeric UI scale and buttons titled with percentages. initChilds runs
 * initSelector, binds the shared attribute and selects from "scale". attrScale does the same when
 * "scale" changes. selectScale picks the nearest title and keeps "is-scale-pending" current, and
 * selectButton stores the clicked title's scale.
 */
#include "UI/Controls/CSelectorScale.h"

#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "Other/UIScale.h"

namespace qor {

namespace {

CError* thunkScale(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CSelectorScale*>(object)->attrScale(value));
}

} // namespace

CSelectorScale::~CSelectorScale() = default;

void CSelectorScale::registerHandlers(CClassDescriptor* d) {
    registerSelectorHandlers(d);
    d->setAttributeHandler(CString("scale"), &thunkScale);
}

// Every '%' is dropped wherever it stands. "125%" reads as 125 and gives 1.25, while "Auto" reads
// as no number and gives 0.
double CSelectorScale::titleScale(const CString& title) {
    CString digits;
    for (int i = 0; i < title.length(); ++i) {
        if (title.charAt(i) == '%') continue;
        digits.append(title.mid(i, 1));
    }
    bool ok = false;
    const double value = digits.toReal(&ok);
    return ok ? value / 100.0 : 0.0;
}

CError* CSelectorScale::initChilds() {
    if (CError* error = initSelector()) return passError(error, fullName);
    sharedAttribute.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
    if (CError* error = selectScale(getAttrReal(CString("scale")))) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorScale::attrScale(CAttrValue* value) {
    if (CError* error = selectScale(value ? value->getReal(0.0) : 0.0)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorScale::selectScale(double scale) {
    int32_t index = -1;
    double best = 999.0;
    for (int32_t i = 0; i < buttons.count(); ++i) {
        const double distance = std::fabs(titleScale(buttons[i]->getAttrString(CString("title"))) - scale);
        // The strict '<' keeps the earlier button on a tie. For a scale of 1.1 with buttons 100%
        // and 125%, the distances are 0.1 and 0.15, so 100% is chosen.
        if (distance < best) {
            best = distance;
            index = i;
        }
    }
    if (CError* error = setAttrInt(CString("active-button"), index, true)) return passError(error, fullName);
    // The scale is stored with four decimals; the editor keeps the one it started with.
    const bool pending = !(std::fabs(scale - uiScaleFactor()) < 0.00005);
    // The attribute is written only when its value flips, so repeated selections leave it alone.
    if (getAttrBool(CString("is-scale-pending")) != pending) {
        if (CError* error = setAttrInt(CString("is-scale-pending"), pending ? 1 : 0, true))
            return passError(error, fullName);
    }
    return nullptr;
}

CError* CSelectorScale::selectButton(int32_t index, bool store) {
    const int32_t before = activeIndex;
    if (CError* error = selectCommon(index)) return passError(error, fullName);
    // Nothing is stored unless the selection really changed, storing was asked for and the index
    // names a button.
    if (activeIndex == before || !store || index < 0 || index >= buttons.count()) return nullptr;
    const double scale = titleScale(buttons[index]->getAttrString(CString("title")));
    // A scale of 0 or less would leave the next start without a usable window.
    if (!(scale > 0.0)) return nullptr;
    // For example, "125%" is stored as "1.2500".
    if (CSharedAttribute* shared = sharedAttribute.resolve()) shared->storeValue(CString::fromReal(scale, 4));
    return nullptr;
}

} // namespace qor
