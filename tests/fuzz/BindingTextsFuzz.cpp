// Feeds bytes to the texts the UI parameter binding parses: the state switch's "if" language (parsed,
// then evaluated against values taken from the input), the item value of a value-list text, a value
// list's title split and the "audio-min-max" format check with its formatting. Nothing may crash; a
// refused "if" text gives one of the language's seven messages; an accepted one has at least one group
// of at least one condition, each with at least one value; a format that passes the check formats to
// at most 63 characters.
//
// The first byte chooses the part: 0 - "if" language, 1 - item value and title, 2 - format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/CParamBridge.h"
#include "UI/CStateSwitch.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"

using namespace qor;

namespace {

const char* const kMessages[] = {
    "Condition group list cannot be empty: '",
    "Condition list cannot be empty: '",
    "Default bridge name is not set.",
    "Invalid 'if' attribute syntax.",
    "Value list cannot be empty: '",
    "The '!' sign is only allowed before the list of values: '",
    "Invalid integer value '",
};

void checkRefusal(CError* error) {
    CString text;
    CError::takeText(error, text, false);
    const std::string line = text.toUtf8();
    for (const char* m : kMessages)
        if (line.compare(0, std::strlen(m), m) == 0) return;
    std::abort();
}

void fuzzCondition(const std::string& text, uint8_t salt) {
    CString ifText;
    ifText.assignUtf8(text.c_str());
    if (ifText.isEmpty()) return;
    CStateSwitchState state;
    const CString defaultBridge(salt & 1 ? "ui.default[1]" : "");
    if (CError* error = CStateSwitch::parseExpression(ifText, defaultBridge, state, CString(), nullptr)) {
        checkRefusal(error);
        return;
    }
    if (state.condGroups.isEmpty()) std::abort();
    for (const CStateSwitchCondGroup* g : state.condGroups) {
        if (g->conditions.isEmpty()) std::abort();
        for (const CStateSwitchCondition* c : g->conditions)
            if (c->values.isEmpty()) std::abort();
    }
    int n = 0;
    CStateSwitch::evaluateState(state, [&](const CStateSwitchCondition& c, double& v) {
        ++n;
        if ((salt >> (n % 8)) & 1) return false;
        v = double(c.values.count()) * 0.5 - double(salt % 7) + (c.negated ? 0.49 : 0.5);
        return true;
    });
}

void fuzzItem(const std::string& text) {
    CString item;
    item.assignUtf8(text.c_str());
    const int32_t value = parseValueListItemValue(item);
    bool hasSemicolon = false;
    for (int32_t i = 0; i < item.length(); ++i)
        if (item.charAt(i) == ';') hasSemicolon = true;
    if (!hasSemicolon && value != 0) std::abort();
    for (const char* separator : {";", "", "ab", ";;"}) {
        const CString title = CValueList::titleOf(item, CString(separator));
        if (title.length() > item.length()) std::abort();
    }
}

void fuzzFormat(const std::string& text, uint8_t salt) {
    CString format(text.c_str());
    if (!CValueListAudio::isValidFormat(format)) return;
    const double values[] = {0.0, -12.5, 1e300, -1e-300, 123456789.0};
    const CString out = CValueListAudio::formatValue(format, values[salt % 5]);
    if (out.length() > CValueListAudio::kFormatBytes - 1) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t part = data[0] % 3;
    const uint8_t salt = data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    switch (part) {
    case 0:
        fuzzCondition(text, salt);
        break;
    case 1:
        fuzzItem(text);
        break;
    default:
        fuzzFormat(text, salt);
        break;
    }
    return 0;
}
