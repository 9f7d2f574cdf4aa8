// The enumeration converter (tag "audio:cvt-enum"): whole-number values (switches, filter types, modes,
// counts, indexes). State i stands for the value min + i (min rounded half away from zero) and is
// named from "state-names" ("Off;On", "Off;Peaking;Lo-shelf|Lo-shlf;..."), with a short name of at most
// 7 characters for hosts; without state names the number of the state is printed. The normalised
// mapping rounds to whole values.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

class CAudioParamConverterEnum : public CAudioParamConverter {
public:
    // An integer text (CString::toInt), clamped between the range ends; rejected (names included): the
    // minimum rounded half away from zero, clamped the same way.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // An integer text; rejected: 0.
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // The state's short name for Automation and its name otherwise; "Reserve" outside the states; the
    // state's number counted from the minimum without state names.
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
    // roundHalfAway(min + x (max - min)); valueToNorm is the base's linear mapping.
    double normToValue(const CAudioParamInfo& info, int32_t component, double position) override;

    // Slot 16: the handler of "state-names". Splits the text at ";" (empty pieces dropped); a name
    // "Long|Short" becomes the name Long with the short name Short (cut to 7 characters); any other name
    // keeps its text and its first 7 characters are its short name. Replaces both lists; never fails.
    virtual CError* setStateNames(CAttrValue& value);

    // CObject's registration plus the attribute "state-names".
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkStateNames(CObject* object, CAttrValue* value);

    CStringArray stateNames; // the name of state i at position i
    CStringArray shortNames; // the short name of state i; always as long as stateNames
};

} // namespace qor
