// The enumeration converter.
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Core/CError.h"

#include <cmath>

namespace qor {

namespace {

// The cut applies to both the "Long|Short" form and the fallback form of short names.
constexpr int kShortNameLength = 7;

} // namespace

void CAudioParamConverterEnum::registerHandlers(CClassDescriptor* descriptor) {
    // The base registration runs first so that the inherited handlers stay in place, and then
    // "state-names" is added.
    CAudioParamConverter::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("state-names"), &thunkStateNames);
}

CError* CAudioParamConverterEnum::thunkStateNames(CObject* object, CAttrValue* value) {
    // This static thunk casts the generic object back to this class, and passOnError forwards
    // whatever setStateNames returns.
    return passOnError(static_cast<CAudioParamConverterEnum*>(object)->setStateNames(*value));
}

CError* CAudioParamConverterEnum::setStateNames(CAttrValue& value) {
    const CString text = value.getString();
    // The split writes straight into stateNames, and empty pieces are dropped, so "Off;;On" gives
    // two states. Each entry is then rewritten in place below.
    text.split(stateNames, ';', true);
    // shortNames is rebuilt in step with the loop, so index i of both lists always names the same
    // state.
    shortNames.clearOwned();
    CStringArray pieces;
    for (CString* name : stateNames) {
        // Only the first two pieces are used: "Lo-shelf|Lo-shlf" gives the name "Lo-shelf" and the
        // short name "Lo-shlf". Text after a second "|" is ignored.
        name->split(pieces, '|', true);
        if (pieces.count() >= 2) {
            const CString shortName = pieces[1]->mid(0, kShortNameLength);
            name->assign(*pieces[0]);
            shortNames.append(shortName);
        } else {
            // With no "|", the name is kept whole and its first 7 characters become the short
            // name, so "Highpass" gets the short name "Highpas".
            shortNames.append(name->mid(0, kShortNameLength));
        }
    }
    return nullptr;
}

double CAudioParamConverterEnum::textToValue(const CAudioParamInfo& info, int32_t component,
                                             const CString& text, bool* ok) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    bool accepted = false;
    // Only integers are read, so typing a state's name such as "On" is rejected.
    const int32_t number = text.toInt(0, &accepted);
    if (ok) *ok = accepted;
    // A rejected text is also clamped. On a -0.5..3 range, the fallback roundHalfAway(-0.5) = -1
    // is clamped to -0.5. An accepted 7 becomes 3.
    return clampToRange(accepted ? double(number) : roundHalfAway(minimum), minimum, maximum);
}

double CAudioParamConverterEnum::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    bool accepted = false;
    const int32_t number = text.toInt(0, &accepted);
    if (ok) *ok = accepted;
    // The result is not clamped, and 0 is returned on rejection.
    return accepted ? double(number) : 0.0;
}

CString CAudioParamConverterEnum::valueToText(const CAudioParamInfo& info, int32_t component, double value,
                                              const CAudioParamData*, int32_t format) {
    // Kept in double: values far outside the states (or NaN) are never turned into integers.
    const double state = roundHalfAway(value) - roundHalfAway(componentMinimum(info, component));
    // Without names the state number is printed: with minimum 1, the value 3 prints "2".
    if (stateNames.isEmpty()) return CString::fromReal(state, 0);
    // The negated test also sends NaN to "Reserve".
    if (!(state >= 0.0 && state < double(stateNames.count()))) return CString("Reserve");
    const int index = int(state);
    // Indexing shortNames relies on its length matching stateNames, which setStateNames maintains.
    return format == Automation ? *shortNames[index] : *stateNames[index];
}

double CAudioParamConverterEnum::normToValue(const CAudioParamInfo& info, int32_t component,
                                             double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // Rounding makes every result a whole value: position 0.5 on 0..3 gives 1.5, which rounds to
    // 2.
    return notNaN(roundHalfAway(linearNormToValue(position, minimum, maximum)), minimum);
}

} // namespace qor
