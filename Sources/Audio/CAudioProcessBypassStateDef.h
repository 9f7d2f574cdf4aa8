// A bypass-state definition ("audio:process-bypass-state"): a condition on one or two audio
// parameters. While the state is on, the container that holds it leaves out every child and link
// definition that names its id.
//
// Attributes: "id"; "param" (required); "range" or else "value"; "and-param" with "and-range" or else
// "and-value"; "is-multiband", "is-inverted", "is-group0", "is-and-group0".
//
// Range text: "[" or "(", lower bound, ";", upper bound, optionally ";" and a step (default 0.01), "]" or
// ")", at least five characters. A bound "*" is unbounded; numbers are decimal with "." or "," as the
// separator. Bounds are held as counts of steps. A step of 0 or less, an upper bound below the lower
// one, or anything else malformed makes the range invalid.
#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

struct CBypassStateRange {
    bool isValid = false;
    int low = 0;
    bool isLowUnbounded = false;
    bool isLowInclusive = false;
    int high = 0;
    bool isHighUnbounded = false;
    bool isHighInclusive = false;
    double step = 0.01;

    // Whether round(value / step) lies in the range.
    bool contains(double value) const;
};

// Fills `out` from a range text; false when the text is not a valid range.
bool parseBypassStateRange(const CString& text, CBypassStateRange& out);

class CAudioProcessBypassStateDef : public CObject {
public:
    CAudioProcessBypassStateDef() = default;
    ~CAudioProcessBypassStateDef() override = default;

    CError* init() override;

    // The state for the parameter values (the second is ignored without "and-param").
    bool isOn(double first, double second) const;

    int id = 0;
    CString param;
    double value = 0.0;
    CBypassStateRange range;
    CString andParam;
    double andValue = 0.0;
    CBypassStateRange andRange;
    bool isMultiband = false;
    bool isInverted = false;
    bool isGroup0 = false;
    bool isAndGroup0 = false;
};

} // namespace qor
