// Settings read by the application start: the UI scale and stored texts with a default.
#include <cmath>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "plugin/Application.h"

namespace qor {

namespace {

// Reads the stream string of a stored text item. False when the store has no such item (the result is
// then untouched). A damaged item is written to the debug log; the text read before the damage stays.
bool readStoredText(CApplicationData& store, const CString& name, CString& text) {
    CByteBuffer bytes;
    store.load(name, bytes, CApplicationData::kTypeString, false);
    if (bytes.size() == 0) return false;
    CMemoryReader reader(bytes.data(), bytes.size());
    CString read;
    if (CError* error = reader.readString(read)) {
        logError(error);
        delete error;
    }
    text.assign(read);
    return true;
}

} // namespace

double parseUIScale(const CString& text) {
    const int length = text.length();
    int i = 0;
    bool negative = false;
    if (i < length && text.charAt(i) == '-') {
        negative = true;
        ++i;
    }
    double value = 0.0;
    for (; i < length; ++i) {
        const uint32_t c = text.charAt(i);
        if (c < '0' || c > '9') break;
        value = value * 10.0 + double(c - '0');
    }
    if (i < length) {
        const uint32_t separator = text.charAt(i);
        if (separator != '.' && separator != ',') return 1.0;
        ++i;
        double weight = 0.1;
        for (; i < length; ++i) {
            const uint32_t c = text.charAt(i);
            if (c < '0' || c > '9') return 1.0;
            value += double(c - '0') * weight;
            weight /= 10.0;
        }
    }
    if (negative) value = -value;
    // An empty or unreadable text parses as 0; no window can be drawn at a scale of 0, below 0 or at an
    // infinite one, so those count as the unscaled factor, and the rest stays in a drawable range.
    if (!std::isfinite(value) || value <= 0.0) return 1.0;
    if (value < kMinUIScale) return kMinUIScale;
    if (value > kMaxUIScale) return kMaxUIScale;
    return value;
}

void readUIScale(double& factor) {
    CString text("1.0");
    readStoredText(CLocalData::instance(), CString("ui-scale"), text);
    factor = parseUIScale(text);
}

CString& readSettingString(CApplicationData& store, CString& result, const CString& name,
                           const CString& defaultValue) {
    if (!readStoredText(store, name, result)) result.assign(defaultValue);
    return result;
}

} // namespace qor
