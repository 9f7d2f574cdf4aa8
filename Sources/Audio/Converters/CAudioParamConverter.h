// Value converters: the shared, configured objects that give one component of an audio parameter its
// meaning for people and hosts. A converter turns a stored value into text and typed text back into a
// value, maps a value to and from the normalised range 0..1 of hosts, knobs and sliders, and carries the
// unit label. Converters hold configuration only (no per-parameter state) and are read from any thread
// after start-up without a lock.
//
// A component's range is the pair (value at normalised 0, value at normalised 1) read from the
// parameter's info record; either end may be the larger, and clamping works between the two ends.
// Conversions never fail with an error: a rejected text gives the converter's fallback value and a
// false ok flag. NaN never leaves a converter as a value for the audio side: clamping maps NaN to the
// component's minimum, and normToValue answers the minimum where its result would be NaN.
#pragma once

#include <cstdint>

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CAudioParamInfo;
class CAudioParamData;

class CAudioParamConverter : public CObject {
public:
    // What a text is for; the last argument of valueToText. Callers pass negative formats as Display;
    // the converters treat every format they do not name as Display.
    enum TextFormat : int32_t {
        Display = 0,    // read-outs, rulers, value lists
        Compact = 1,    // short texts such as the value inside a knob circle
        Automation = 2, // the host's automation display (the enumeration converter's short names)
        Precise = 3,    // texts that keep precision, such as curve exports
    };

    CAudioParamConverter() = default;

    // ---- Slots 11 to 15 (after the eleven of CObject).

    // A typed or supplied text as a value of the component's range: an accepted text gives its value
    // clamped between the range ends, a rejected one the converter's fallback; *ok (when given) tells
    // whether the text was accepted.
    virtual double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                               bool* ok) = 0;
    // A text of the parameter definition (minimum, maximum, default) as a value, without clamping;
    // info and component are not read. A rejected text gives the converter's fixed fallback.
    virtual double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                              bool* ok) = 0;
    // The text of a value, without the unit. `data` is the parameter's data items (read by the text
    // converter only; may be null).
    virtual CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                                const CAudioParamData* data, int32_t format) = 0;
    // Normalised position -> value; positions outside 0..1 extrapolate. Default: linear.
    virtual double normToValue(const CAudioParamInfo& info, int32_t component, double position);
    // Value -> normalised position; values outside the range map outside 0..1. Default: linear.
    virtual double valueToNorm(const CAudioParamInfo& info, int32_t component, double value);

    // ---- Stages.

    // CObject's initChilds, then `label` from "label" and `isDiscrete` from "is-discrete".
    CError* initChilds() override;

    // ---- Helpers shared by the converters (and the parameter side).

    // The component's minimum (value at normalised 0) and maximum (value at normalised 1), as the info
    // gives them (0 and 0 for a component it does not describe).
    static void componentRange(const CAudioParamInfo& info, int32_t component, double& minimum,
                               double& maximum);
    static double componentMinimum(const CAudioParamInfo& info, int32_t component);
    // v clamped between the range ends a (minimum) and b (maximum), whichever is larger; NaN gives a.
    static double clampToRange(double v, double a, double b);
    // The base mapping: min + x (max - min) and (v - min) / (max - min).
    static double linearNormToValue(double x, double minimum, double maximum);
    static double linearValueToNorm(double v, double minimum, double maximum);
    // The logarithmic mapping shared by the gain and frequency converters.
    static double logNormToValue(double x, double minimum, double maximum);
    static double logValueToNorm(double v, double minimum, double maximum);
    // A number that is NaN becomes the fallback; any other number stays as it is.
    static double notNaN(double v, double fallback);

    // ---- Data.

    CString label;           // the unit ("dB", "Hz", "ms", "Oct"); the host's parameter label
    bool isDiscrete = false; // kept with the converter; no conversion depends on it

protected:
    // The plain decimal reading shared by the real and bandwidth converters: CString::toReal, clamped
    // between the range ends; a rejected text gives the minimum.
    static double readRealClamped(const CAudioParamInfo& info, int32_t component, const CString& text,
                                  bool* ok);
};

} // namespace qor
