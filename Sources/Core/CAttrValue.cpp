// Attribute values: classification of assigned text, the converter table, cached reads and copies.
#include "Core/CAttrValue.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace qor {

namespace {

// Exact powers of ten for the fraction of a real read from text (every one is a double exactly).
constexpr double kFractionPowersOfTen[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
// Digits a signed 64-bit accumulator takes without overflow.
constexpr int kExactDigits = 18;

const CString& textOf(const CAttrValue& value) {
    return value.text != nullptr ? *value.text : CString::empty();
}

// True when the string holds no NUL code unit before its end; the number and word tests below read
// up to a terminator, so a text with an embedded NUL is never one of their texts.
bool hasNoInnerNul(const CString& text) {
    for (int i = 0; i < text.length(); ++i)
        if (text.charAt(i) == 0) return false;
    return true;
}

// Integer text: optional "-", then "0" alone, or a decimal run, or hexadecimal after "0x", "0X", "#"
// or "$"; wraps modulo 2^32.
bool parseIntegerText(const CString& text, int32_t& out) {
    bool ok = false;
    const int value = text.toInt(0, &ok);
    if (!ok || !hasNoInnerNul(text)) return false;
    out = value;
    return true;
}

// Exactly the word, by length and characters.
bool isWord(const CString& text, const char* word, int length) {
    return text.length() == length && text.equalsText(word);
}

bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

// Real text: [ "-" ] digits [ ("," or ".") digits ], either run possibly empty; nothing else (no "+",
// blank, exponent or second separator). The value is the integer part plus the fraction digits over
// 10^(their number), negated after a leading "-". Runs longer than a signed 64-bit integer holds do
// not overflow: integer digits past the 18th go on in double arithmetic, fraction digits past the
// 18th are checked but dropped (they are below 10^-18).
bool parseRealText(const CString& text, double& out) {
    const int length = text.length();
    int i = 0;
    const bool negative = length > 0 && text.charAt(0) == '-';
    if (negative) i = 1;

    int64_t intDigits = 0;
    int intCount = 0;
    double intBeyond = 0.0; // the integer part, once it has more than 18 digits
    for (; i < length && isDigit(text.charAt(i)); ++i) {
        const int digit = static_cast<int>(text.charAt(i) - '0');
        if (intCount < kExactDigits) {
            intDigits = intDigits * 10 + digit;
        } else {
            if (intCount == kExactDigits) intBeyond = static_cast<double>(intDigits);
            intBeyond = intBeyond * 10.0 + digit;
        }
        ++intCount;
    }

    int64_t fracDigits = 0;
    int fracCount = 0;
    if (i < length && (text.charAt(i) == '.' || text.charAt(i) == ',')) {
        for (++i; i < length && isDigit(text.charAt(i)); ++i) {
            if (fracCount < kExactDigits) {
                fracDigits = fracDigits * 10 + static_cast<int>(text.charAt(i) - '0');
                ++fracCount;
            }
        }
    }
    if (i != length) {
        out = 0.0;
        return false;
    }

    const double whole = intCount > kExactDigits ? intBeyond : static_cast<double>(intDigits);
    double value = whole + static_cast<double>(fracDigits) / kFractionPowersOfTen[fracCount];
    if (negative) value = -value;
    out = value;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Converters

bool CAttrValue::boolToInt(const CAttrValue& source, void* target) {
    *static_cast<int32_t*>(target) = source.boolValue != 0 ? 1 : 0;
    return true;
}

bool CAttrValue::boolToString(const CAttrValue& source, void* target) {
    static_cast<CString*>(target)->assignText(source.boolValue != 0 ? "true" : "false");
    return true;
}

// Rounded half away from zero, then taken as 32 bits; whatever falls outside the int32 range (NaN
// and the infinities included) gives the most negative integer. The range is checked on the double,
// so the conversion itself never sees a value it cannot hold.
bool CAttrValue::realToInt(const CAttrValue& source, void* target) {
    const double rounded = roundHalfAway(source.realValue);
    int32_t result = INT32_MIN;
    if (rounded >= -2147483648.0 && rounded <= 2147483647.0) result = static_cast<int32_t>(rounded);
    *static_cast<int32_t*>(target) = result;
    return true;
}

bool CAttrValue::realToString(const CAttrValue& source, void* target) {
    *static_cast<CString*>(target) = CString::fromReal(source.realValue, 4);
    return true;
}

bool CAttrValue::intToBool(const CAttrValue& source, void* target) {
    *static_cast<uint8_t*>(target) = source.intValue != 0 ? 1 : 0;
    return true;
}

bool CAttrValue::intToReal(const CAttrValue& source, void* target) {
    *static_cast<double*>(target) = static_cast<double>(source.intValue);
    return true;
}

bool CAttrValue::intToString(const CAttrValue& source, void* target) {
    *static_cast<CString*>(target) = CString::fromInt(source.intValue, 0, 10);
    return true;
}

// Exactly "0", "1", "false" or "true" (case-sensitive); any other text has no bool form.
bool CAttrValue::stringToBool(const CAttrValue& source, void* target) {
    const CString& text = textOf(source);
    uint8_t result;
    if (isWord(text, "0", 1) || isWord(text, "false", 5))
        result = 0;
    else if (isWord(text, "1", 1) || isWord(text, "true", 4))
        result = 1;
    else
        return false;
    *static_cast<uint8_t*>(target) = result;
    return true;
}

// On failure the real form written is 0.0.
bool CAttrValue::stringToReal(const CAttrValue& source, void* target) {
    return parseRealText(textOf(source), *static_cast<double*>(target));
}

bool CAttrValue::stringToInt(const CAttrValue& source, void* target) {
    return parseIntegerText(textOf(source), *static_cast<int32_t*>(target));
}

bool CAttrValue::noneToBool(const CAttrValue&, void* target) {
    *static_cast<uint8_t*>(target) = 0;
    return true;
}

bool CAttrValue::noneToReal(const CAttrValue&, void* target) {
    *static_cast<double*>(target) = 0.0;
    return true;
}

bool CAttrValue::noneToInt(const CAttrValue&, void* target) {
    *static_cast<int32_t*>(target) = 0;
    return true;
}

bool CAttrValue::noneToString(const CAttrValue&, void* target) {
    static_cast<CString*>(target)->assignText("");
    return true;
}

bool CAttrValue::convertFails(const CAttrValue&, void*) {
    return false;
}

// Rows: the value's type; columns: bool, real, int, string, pointer, none. The entries on the
// diagonal and in the none column are never called (a value's own form is always present, and
// nothing converts to none).
const CAttrValue::Converter CAttrValue::converters[kTypeCount][kTypeCount] = {
    {convertFails, convertFails, boolToInt, boolToString, convertFails, convertFails},
    {convertFails, convertFails, realToInt, realToString, convertFails, convertFails},
    {intToBool, intToReal, convertFails, intToString, convertFails, convertFails},
    {stringToBool, stringToReal, stringToInt, convertFails, convertFails, convertFails},
    {convertFails, convertFails, convertFails, convertFails, convertFails, convertFails},
    {noneToBool, noneToReal, noneToInt, noneToString, convertFails, convertFails},
};

// ---------------------------------------------------------------------------------------------
// Life and assignment

CAttrValue::CAttrValue(const CAttrValue& other) : CCheckedObject() {
    copyContent(other);
}

CAttrValue::~CAttrValue() {
    delete text;
}

void CAttrValue::dropText() {
    delete text;
    text = nullptr;
}

void CAttrValue::copyContent(const CAttrValue& source) {
    uint32_t content = source.flags & kContentBits;
    type = source.type;
    if (source.type == kTypeString) {
        CString* copy = new CString(textOf(source));
        delete text;
        text = copy;
        content |= kHasText;
    } else {
        // A cached text form is not copied; an old text object stays until the next text conversion.
        content &= ~kHasText;
    }
    if (content & kHasBool) boolValue = source.boolValue;
    if (content & kHasReal) realValue = source.realValue;
    if (content & kHasInt) intValue = source.intValue;
    if (content & kHasPointer) pointer = source.pointer;
    flags = (flags & kPlaceBits) | content;
}

void CAttrValue::assign(const CAttrValue& source) {
    if (&source == this) return;
    copyContent(source);
}

void CAttrValue::setString(const CString& source) {
    const uint32_t place = flags & kPlaceBits;
    int32_t number = 0;
    if (parseIntegerText(source, number)) {
        dropText();
        type = kTypeInt;
        intValue = number;
        flags = place | kHasInt;
    } else if (source.isEmpty()) {
        dropText();
        type = kTypeNone;
        flags = place;
    } else if (isWord(source, "true", 4) || isWord(source, "false", 5)) {
        const uint8_t value = source.charAt(0) == 't' ? 1 : 0;
        dropText();
        type = kTypeBool;
        boolValue = value;
        flags = place | kHasBool;
    } else {
        // The copy is made before the old text goes: the source may be this value's own text.
        CString* copy = new CString(source);
        delete text;
        text = copy;
        type = kTypeString;
        flags = place | kHasText;
    }
}

void CAttrValue::setPlainString(const CString& source) {
    const uint32_t place = flags & kPlaceBits;
    if (source.isEmpty()) {
        dropText();
        type = kTypeNone;
        flags = place;
        return;
    }
    CString* copy = new CString(source);
    delete text;
    text = copy;
    type = kTypeString;
    flags = place | kHasText;
}

void CAttrValue::setText(const char* source) {
    setString(CString(source));
}

void CAttrValue::setInt(int32_t value) {
    dropText();
    intValue = value;
    type = kTypeInt;
    flags = (flags & kPlaceBits) | kHasInt;
}

void CAttrValue::setReal(double value) {
    dropText();
    realValue = value;
    type = kTypeReal;
    flags = (flags & kPlaceBits) | kHasReal;
}

void CAttrValue::setPointer(void* value) {
    dropText();
    pointer = value;
    type = kTypePointer;
    flags = (flags & kPlaceBits) | kHasPointer;
}

// ---------------------------------------------------------------------------------------------
// Reading

bool CAttrValue::getBool(bool def) {
    if (!(flags & kHasBool)) {
        if (!converters[type][kTypeBool](*this, &boolValue)) return def;
        flags |= kHasBool;
    }
    return boolValue != 0;
}

int32_t CAttrValue::getInt(int32_t def) {
    if (!(flags & kHasInt)) {
        if (!converters[type][kTypeInt](*this, &intValue)) return def;
        flags |= kHasInt;
    }
    return intValue;
}

double CAttrValue::getReal(double def) {
    if (!(flags & kHasReal)) {
        if (!converters[type][kTypeReal](*this, &realValue)) return def;
        flags |= kHasReal;
    }
    return realValue;
}

void* CAttrValue::getPointer(void* def) {
    if (!(flags & kHasPointer)) {
        if (!converters[type][kTypePointer](*this, &pointer)) return def;
        flags |= kHasPointer;
    }
    return pointer;
}

const CString& CAttrValue::getString() {
    if (flags & kHasText) return *text;
    CString converted;
    if (!converters[type][kTypeString](*this, &converted)) return CString::empty();
    CString* copy = new CString(std::move(converted));
    delete text;
    text = copy;
    flags |= kHasText;
    return *text;
}

// ---------------------------------------------------------------------------------------------
// Map

CAttrValue& CAttrMap::findOrInsert(const CString& name) {
    return CMap<CString, CAttrValue>::findOrInsert(name)->value;
}

CAttrValue& CAttrMap::findOrInsertText(const char* name) {
    return CMap<CString, CAttrValue>::findOrInsert(CString(name))->value;
}

} // namespace qor
