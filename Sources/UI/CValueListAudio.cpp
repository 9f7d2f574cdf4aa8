/*
 * Extends the value list with computed modes chosen by "mode". The items come from an audio
 * interface client's counts, from child UI parameters bound to named bridges, from a group
 * selector or from a min/max number format. init binds the client and selector, records the roles
 * each mode needs and creates the role parameters. Their registrations and activity changes arrive
 * through the handler slots and fill uiParams, keyed by role. activityChanged sets isReady, and
 * collectValues adds nothing while it is false; count, selector and parameter updates all end in
 * setValues, which calls collectValues.
 */
#include "UI/CValueListAudio.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "Core/CError.h"

namespace qor {

namespace {

struct NamedValue {
    const char* text;
    int32_t value;
};

// Maps the texts of "mode" to mode constants. lookupText returns -1 for a text that matches no
// entry of its table, and init reports that as an error.
const NamedValue kModes[] = {
    {"manual", CValueListAudio::kManual},           {"audio-groups", CValueListAudio::kGroups},
    {"audio-curgroup", CValueListAudio::kCurrentGroup}, {"audio-channels", CValueListAudio::kChannels},
    {"audio-ins", CValueListAudio::kIns},           {"audio-min-max", CValueListAudio::kMinMax},
    {"audio-outs", CValueListAudio::kOuts},         {"audio-routing-labels", CValueListAudio::kRoutingLabels},
    {"audio-enum-value", CValueListAudio::kEnumValue}, {"audio-param-values", CValueListAudio::kParamValues},
};

const NamedValue kLabelModes[] = {
    {"full", CValueListAudio::kFull},
    {"active-channels", CValueListAudio::kActiveChannels},
    {"active-channel-names", CValueListAudio::kActiveChannelNames},
    {"active-groups", CValueListAudio::kActiveGroups},
    {"active-groups-with-channels", CValueListAudio::kActiveGroupsWithChannels},
    {"active-group-per-channel", CValueListAudio::kActiveGroupPerChannel},
};

// Role names double as the "name" of the created role parameters, which is how uiParamRegistered
// recovers a role.
const NamedValue kRoles[] = {
    {"ui-param-grouping", CValueListAudio::kRoleGrouping},
    {"ui-param-group-names", CValueListAudio::kRoleGroupNames},
    {"ui-param-in-channel-names", CValueListAudio::kRoleInChannelNames},
    {"ui-param-in-routing", CValueListAudio::kRoleInRouting},
    {"ui-param-ms-pairs", CValueListAudio::kRoleMsPairs},
    {"ui-param-sidechain", CValueListAudio::kRoleSidechain},
    {"ui-param-channel-mute", CValueListAudio::kRoleChannelMute},
    {"ui-param-value", CValueListAudio::kRoleValue},
    {"ui-param-group-color", CValueListAudio::kRoleGroupColor},
};

template <size_t N>
int32_t lookupText(const NamedValue (&table)[N], const CString& text) {
    for (const NamedValue& entry : table)
        if (text.equalsText(entry.text)) return entry.value;
    return -1;
}

const char* const kNotAvailable = "[N/A]";

} // namespace

CValueListAudio::CValueListAudio() = default;

CValueListAudio::~CValueListAudio() {
    groupSelector.reset();
    interfaceClient.reset();
}

void CValueListAudio::registerHandlers(CClassDescriptor* descriptor) {
    CValueList::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("routing-label-show-all-groups"),
                                    &CValueListAudio::thunkRoutingLabelShowAllGroups);
    descriptor->setAttributeHandler(CString("value-count"), &CValueListAudio::thunkValueCount);
    descriptor->setParamEventHandler(CString("group-change"), &CValueListAudio::thunkGroupChange);
}

CError* CValueListAudio::thunkRoutingLabelShowAllGroups(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CValueListAudio*>(object)->attrRoutingLabelShowAllGroups(value));
}
CError* CValueListAudio::thunkValueCount(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CValueListAudio*>(object)->attrValueCount(value));
}
CError* CValueListAudio::thunkGroupChange(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CValueListAudio*>(object)->onGroupChange(params));
}

int32_t CValueListAudio::roleOfName(const CString& name) {
    return lookupText(kRoles, name);
}
int32_t CValueListAudio::modeOfText(const CString& text) {
    return lookupText(kModes, text);
}
int32_t CValueListAudio::routingLabelModeOfText(const CString& text) {
    return lookupText(kLabelModes, text);
}

// The mark is a prefix. Adding it is idempotent and removing strips only a leading mark: "Bus"
// gives "[N/A]Bus" both times, and removal gives back "Bus".
CString CValueListAudio::markTitleNA(const CString& title, bool remove) {
    const CString mark(kNotAvailable);
    const bool marked = title.length() >= mark.length() && title.mid(0, mark.length()) == mark;
    if (remove) return marked ? title.mid(mark.length()) : title;
    if (marked) return title;
    CString out = mark;
    out.append(title);
    return out;
}

// ---------------------------------------------------------------------------------------------------
// The format of "audio-min-max".

namespace {

// Finds the one floating-point conversion: its start and end (exclusive). False when the format holds
// none, more than one, or any other conversion.
bool findConversion(const std::string& f, size_t& start, size_t& end) {
    int found = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        // A "%%" pair is literal text and is skipped whole.
        if (i + 1 < f.size() && f[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Flags are accepted, then at most three width digits and, after '.', at most two
        // precision digits. A longer number, '*' or any other character leaves no float letter in
        // place and fails. "%.2f dB" gives start 0 and end 4, while "%d" and "%f %f" fail.
        while (j < f.size() && std::strchr("-+ #0", f[j]))
            ++j;
        int digits = 0;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9' && digits < 3) {
            ++j;
            ++digits;
        }
        if (j < f.size() && f[j] == '.') {
            ++j;
            digits = 0;
            while (j < f.size() && f[j] >= '0' && f[j] <= '9' && digits < 2) {
                ++j;
                ++digits;
            }
        }
        if (j < f.size() && f[j] == 'l') ++j;
        if (j >= f.size() || !std::strchr("eEfFgG", f[j])) return false;
        if (++found > 1) return false;
        start = i;
        end = j + 1;
        // Scanning resumes after the conversion so its characters are not read again.
        i = j;
    }
    return found == 1;
}

// The literal text of a piece of the format ("%%" becomes "%").
std::string literal(const std::string& piece) {
    std::string out;
    for (size_t i = 0; i < piece.size(); ++i) {
        out += piece[i];
        // The pieces around the conversion never pass through snprintf, so their "%%" is undone
        // here: "%.1f%%" with 50 gives "50.0%".
        if (piece[i] == '%' && i + 1 < piece.size() && piece[i + 1] == '%') ++i;
    }
    return out;
}

} // namespace

bool CValueListAudio::isValidFormat(const CString& text) {
    size_t start = 0;
    size_t end = 0;
    return findConversion(text.toNarrow(), start, end);
}

CString CValueListAudio::formatValue(const CString& text, double value) {
    const std::string f = text.toNarrow();
    size_t start = 0;
    size_t end = 0;
    // An invalid format gives an empty text before any formatting is done.
    if (!findConversion(f, start, end)) return CString();
    char buffer[512];
    // Only the conversion itself goes to snprintf; the literal parts are joined to the number
    // afterwards.
    std::snprintf(buffer, sizeof buffer, f.substr(start, end - start).c_str(), value);
    std::string number(buffer);
    // The host's locale may have another decimal point: the list always shows '.'.
    const char* point = std::localeconv()->decimal_point;
    if (point && *point && std::strcmp(point, ".") != 0) {
        // Only the first decimal point in the number is replaced.
        const size_t at = number.find(point);
        if (at != std::string::npos) number.replace(at, std::strlen(point), ".");
    }
    std::string out = literal(f.substr(0, start)) + number + literal(f.substr(end));
    if (out.size() > size_t(kFormatBytes - 1)) out.resize(size_t(kFormatBytes - 1));
    return CString(out.c_str());
}

// ---------------------------------------------------------------------------------------------------
// Set-up.

void CValueListAudio::addRequiredRole(int32_t role) {
    requiredRoles.append(role);
}

void CValueListAudio::bindGroupSelector() {
    // Binds through the "group-selector" attribute and forwards the selector's "group-change" to
    // this list's handler. The current group is read at once so the first build already uses it.
    groupSelector.bind(this, CString(), CString(), nullptr, CString("group-selector"));
    groupSelector.isRequired = true;
    groupSelector.listen(CString("group-change"), CString("group-change"));
    currentGroup = selectorGroup();
}

int32_t CValueListAudio::selectorGroup() {
    // Without a selector there is no current group.
    CParamGroupSelector* s = groupSelector.resolve();
    return s ? s->currentGroup : -1;
}

CError* CValueListAudio::createRoleParam(const char* name, const CString& bridge, const CString& selector) {
    // The pending attributes point the new child at its bridge and, when one is given, at its own
    // group selector. The child's tag comes from "ui-param-tag", and its name is the role name,
    // which roleOfName maps back on registration.
    CAttrMap pending;
    pending.findOrInsertText("bridge").setString(bridge);
    if (!selector.isEmpty()) pending.findOrInsertText("group-selector").setString(selector);
    CUIParam* child = nullptr;
    if (CError* error = createChild(child, getAttrString(CString("ui-param-tag")), CString(name), true, &pending,
                                    nullptr))
        return passError(error, fullName);
    return nullptr;
}

CError* CValueListAudio::init() {
    if (CError* error = CValueList::init()) return passError(error, fullName);
    const CString modeText = getAttrString(CString("mode"));
    const int32_t m = modeOfText(modeText);
    if (m < 0)
        return raiseError(fullName,
                          "@qorstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1",
                          modeText);
    mode = m;
    isHideReserve = getAttrBool(CString("is-hide-reserve"));
    const CString bridgePath = getAttrString(CString("bridge"));
    switch (mode) {
    case kCurrentGroup:
        addRequiredRole(kRoleGroupNames);
        bindGroupSelector();
        break;
    case kMinMax:
        format = getAttrString(CString("format"));
        format.narrow();
        maxValue = getAttrReal(CString("max-value"));
        minValue = getAttrReal(CString("min-value"));
        {
            const CString id = getAttrString(CString("format-id"));
            // formatCode is handed to the bridge's normalisedToText. The value -1 makes
            // collectValues use the role parameter's own element texts instead.
            formatCode = id.equalsText("knob-circle") ? 1
                         : (id.equalsText("automation-string") || id.equalsText("normal")) ? 2
                                                                                            : -1;
        }
        // The format is checked only when there is no bridge, since with one the texts come from
        // the role parameter.
        if (bridgePath.isEmpty() && !isValidFormat(format))
            return raiseError(fullName,
                              "@qorstr_CValueListAudio_init_InvalidFormat Invalid value format specified: %1",
                              format);
        break;
    case kEnumValue:
    case kParamValues:
        addRequiredRole(kRoleValue);
        break;
    case kGroups:
    case kChannels:
    case kIns:
    case kOuts:
    case kRoutingLabels: {
        // The client is looked up at "ui.interface-client" and must resolve now. Each mode then
        // listens for the count it shows and rebuilds through "update-values".
        interfaceClient.bind(this, CString("ui.interface-client"), CString(), nullptr, CString());
        interfaceClient.isRequired = true;
        if (!interfaceClient.resolve())
            return raiseError(
                fullName,
                "@qorstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface client.");
        if (mode == kGroups) {
            addRequiredRole(kRoleGroupNames);
            interfaceClient.listen(CString("update-group-count"), CString("update-values"));
        } else if (mode == kChannels) {
            interfaceClient.listen(CString("update-internal-channel-count"), CString("update-values"));
        } else if (mode == kIns || mode == kOuts) {
            interfaceClient.listen(CString("update-io-channel-counts"), CString("update-values"));
        } else {
            addRequiredRole(kRoleInRouting);
            addRequiredRole(kRoleGroupNames);
            addRequiredRole(kRoleInChannelNames);
            addRequiredRole(kRoleGrouping);
            const CString labelText = getAttrString(CString("routing-label-mode"));
            const int32_t lm = routingLabelModeOfText(labelText);
            if (lm < 0)
                return raiseError(fullName,
                                  "@qorstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing "
                                  "label mode specified: %1",
                                  labelText);
            routingLabelMode = lm;
            // kActiveGroups and kActiveGroupsWithChannels bind no group selector.
            if (lm == kFull || lm == kActiveChannels || lm == kActiveChannelNames || lm == kActiveGroupPerChannel)
                bindGroupSelector();
            interfaceClient.listen(CString("update-io-channel-counts"), CString("update-values"));
        }
        break;
    }
    default:
        break;
    }
    CError* error = nullptr;
    // A second pass creates the role parameters once the mode is set up; the first error stops it.
    switch (mode) {
    case kGroups:
    case kCurrentGroup:
        error = createRoleParam("ui-param-group-names", CString("ui.group-names-bridge"), CString());
        break;
    case kIns:
        error = createRoleParam("ui-param-in-channel-names", CString("ui.in-channel-names-bridge"), CString());
        break;
    case kMinMax:
    case kEnumValue:
    case kParamValues:
        // Without a bridge path no value parameter is created. kMinMax then formats min..max
        // itself, while the enum and parameter-value modes add items only once a parameter named
        // "ui-param-value" has registered.
        if (!bridgePath.isEmpty())
            error = createRoleParam("ui-param-value", bridgePath, getAttrString(CString("group-selector")));
        break;
    case kRoutingLabels: {
        const struct {
            const char* name;
            const char* bridge;
            bool optional;
        } params[] = {
            {"ui-param-in-channel-names", "ui.in-channel-names-bridge", false},
            {"ui-param-group-names", "ui.group-names-bridge", false},
            {"ui-param-grouping", "ui.grouping-bridge", false},
            {"ui-param-in-routing", "ui.in-routing-bridge", false},
            {"ui-param-ms-pairs", "ui.ms-pairs-bridge", true},
            {"ui-param-sidechain", "ui.sidechain-bridge", true},
            {"ui-param-channel-mute", "ui.sidechain-mute-bridge", true},
        };
        for (const auto& p : params) {
            // The last three bridges are optional and are skipped when no object is found at their
            // path. The first four are attempted without that check.
            if (p.optional && !findObject(CString(p.bridge))) continue;
            if ((error = createRoleParam(p.name, CString(p.bridge), CString()))) break;
        }
        break;
    }
    default:
        break;
    }
    if (error) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Handlers.

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue* value) {
    // A missing value counts as false, and an unchanged setting skips the rebuild.
    const bool show = value ? value->getBool(false) : false;
    if (show == isShowAllGroups) return nullptr;
    isShowAllGroups = show;
    if (CError* error = setValues()) return passError(error, fullName);
    return nullptr;
}

CError* CValueListAudio::attrValueCount(CAttrValue* value) {
    // valueCount is how many evenly spaced kMinMax items are made; 0 makes none.
    const int32_t count = value ? value->getInt(0) : 0;
    if (count == valueCount) return nullptr;
    valueCount = count;
    if (CError* error = setValues()) return passError(error, fullName);
    return nullptr;
}

CError* CValueListAudio::onGroupChange(CAttrMap* params) {
    CAttrMap empty;
    CAttrMap& p = params ? *params : empty;
    bool ok = false;
    // A missing or unparsable "index" means no current group (-1). An unchanged group skips the
    // rebuild.
    const int32_t parsed = p.findOrInsertText("index").getString().toInt(-1, &ok);
    const int32_t index = ok ? parsed : -1;
    if (index == currentGroup) return nullptr;
    currentGroup = index;
    if (CError* error = setValues()) return passError(error, fullName);
    return nullptr;
}

void CValueListAudio::uiParamRegistered(CUIParam* uiParam) {
    // Parameters whose "name" is not a role name are ignored. A second registration under the same
    // role replaces the first.
    const int32_t role = roleOfName(uiParam->getAttrString(CString("name")));
    if (role < 0) return;
    CRoleEntry& entry = uiParams[role];
    entry.uiParam = uiParam;
    // The activity is refreshed before it is copied so the stored flag starts out current.
    uiParam->refreshActivity();
    uiParams[role].isActive = uiParam->isActive;
}

void CValueListAudio::activityChanged(CUIParam* uiParam, bool active) {
    // Until every required role has registered, the list stays not ready and nothing is rebuilt.
    for (int32_t role : requiredRoles)
        if (!uiParams.contains(role)) {
            isReady = false;
            return;
        }
    // before is the readiness the stored flags gave prior to this change, and the list rebuilds
    // only when readiness flips. For example, with A active and B inactive, B activating makes
    // isReady true and triggers setValues; a second activation of B changes nothing.
    bool before = true;
    for (auto& node : uiParams)
        if (!node.value.isActive) {
            before = false;
            break;
        }
    for (auto& node : uiParams)
        if (node.value.uiParam == uiParam) node.value.isActive = active;
    isReady = true;
    // Every registered role counts here, required or not, so an inactive optional one keeps the
    // list not ready.
    for (auto& node : uiParams)
        if (!node.value.isActive) isReady = false;
    if (isReady == before) return;
    // The slot returns nothing, so a rebuild error can only be logged.
    if (CError* error = setValues()) logAndFree(passError(error, fullName));
}

void CValueListAudio::uiParamActivated(CUIParam* uiParam) {
    activityChanged(uiParam, true);
}

void CValueListAudio::uiParamDeactivated(CUIParam* uiParam) {
    activityChanged(uiParam, false);
}

CError* CValueListAudio::updateUIParam(CUIParam*, int32_t, int32_t) {
    // Any element change of any role parameter rebuilds the whole list; the range is not used.
    if (CError* error = setValues()) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Items.

CUIParam* CValueListAudio::roleParam(int32_t role) {
    auto it = uiParams.find(role);
    // Null for a role that has not registered.
    return it ? it->value.uiParam : nullptr;
}

bool CValueListAudio::roleUsable(int32_t role) {
    auto it = uiParams.find(role);
    return it && it->value.uiParam && it->value.isActive;
}

CString CValueListAudio::roleText(int32_t role, int32_t element) {
    CString out;
    // The text is empty when the role has no parameter.
    if (CUIParam* p = roleParam(role)) p->getValueText(element, out, 0, -1, 0);
    return out;
}

double CValueListAudio::roleValue(int32_t role, int32_t element, int32_t group) {
    CUIParam* p = roleParam(role);
    // Gives 0.0 without a parameter, and uses only the first component of the value.
    return p ? p->getValue(element, group).v[0] : 0.0;
}

void CValueListAudio::collectEnum(CStringArray& work) {
    CUIParam* p = roleParam(kRoleValue);
    if (!p) return;
    // Index mode takes elements enum-min-index..enum-max-index of the parameter and uses their
    // texts. Otherwise the range is the parameter's rounded minimum and maximum, and the texts
    // come from its bridge.
    const bool indexMode = getAttrBool(CString("is-enum-index-mode"));
    int32_t lo = getAttrInt(CString("enum-min-index"));
    int32_t hi = getAttrInt(CString("enum-max-index"));
    if (!indexMode) {
        lo = roundToInt32(p->getMinValue(0));
        hi = roundToInt32(p->getMaxValue(0));
    }
    // A range of fewer than two values, or the maximum tested here, gives no items. The difference
    // is taken in 64 bits so extreme bounds cannot overflow.
    if (hi == 8388608 || int64_t(hi) - int64_t(lo) < 1) return;
    CParamBridge* bridge = p->getBridge();
    bool numbering = false;
    int32_t produced = 0;
    // At most kMaxEnumItems items are made, counting only the appended ones.
    for (int64_t i = lo; i <= hi && produced < kMaxEnumItems; ++i) {
        if (indexMode) {
            work.append(roleText(kRoleValue, int32_t(i)));
            ++produced;
            continue;
        }
        if (!numbering) {
            CString text;
            if (bridge) bridge->plainToText(text, double(i), 0, 0);
            // A "Reserve" text at the low end switches to numbering, and --i makes the loop retry
            // lo as a number. For example, lo 0 and hi 3 give "0".."3". When the empty item is
            // added, they give "1".."3", and with separator ";" these become "1;1" and so on.
            if (i == lo && text.equalsText("Reserve")) {
                numbering = true;
                --i;
                continue;
            }
            // Otherwise, with isHideReserve, the first later "Reserve" ends the list there,
            // dropping it and every value after it.
            if (isHideReserve && text.equalsText("Reserve")) return;
            work.append(text);
            ++produced;
            continue;
        }
        if (i == 0 && isAddEmptyValue) continue;
        CString text = CString::fromInt(int32_t(i));
        if (!separator.isEmpty() && isAddEmptyValue) {
            text.append(separator);
            text.append(CString::fromInt(int32_t(i)));
        }
        work.append(text);
        ++produced;
    }
}

CError* CValueListAudio::collectValues(CStringArray& work) {
    // Nothing is added until activityChanged has made the list ready.
    if (!isReady) return nullptr;
    CAudioInterfaceClient* client = nullptr;
    // The client is resolved only for the modes that read its counts.
    if (mode == kGroups || mode == kChannels || mode == kIns || mode == kOuts) client = interfaceClient.resolve();
    switch (mode) {
    case kManual:
        // setValues already added the manual items when isAddManualItems is set; this check keeps
        // them from being added twice.
        if (!isAddManualItems) collectManualItems(this, work);
        break;
    case kGroups:
        for (int32_t g = 0; client && g < client->groupCount; ++g) {
            const CString text = roleText(kRoleGroupNames, g);
            // An empty group name shows as "?".
            work.append(text.isEmpty() ? CString("?") : text);
        }
        break;
    case kCurrentGroup: {
        // This adds one item: the current group's name, or "?" when there is no current group or
        // its name is empty.
        const CString text = currentGroup == -1 ? CString() : roleText(kRoleGroupNames, currentGroup);
        work.append(text.isEmpty() ? CString("?") : text);
        break;
    }
    case kChannels:
        for (int32_t k = 0; client && k < client->internalChannelCount; ++k) {
            // Channels are lettered from 'A', so three channels give "A", "B" and "C".
            const char letter[2] = {char(65 + k), 0};
            work.append(CString(letter));
        }
        break;
    case kIns:
        if (client) {
            const int32_t n = client->inputChannelCount;
            const int32_t x = client->sideChainInputCount;
            for (int32_t i = 0; i < n; ++i) {
                CString text = roleText(kRoleInChannelNames, i);
                if (text.isEmpty()) text = CString("?");
                // The last x inputs are side-chain inputs and are shown in parentheses. With n 4
                // and x 1, the fourth name becomes "(name)".
                if (i >= n - x) {
                    CString enclosed("(");
                    enclosed.append(text);
                    enclosed.appendText(")");
                    text = enclosed;
                }
                work.append(text);
            }
        }
        break;
    case kMinMax: {
        CUIParam* p = roleParam(kRoleValue);
        for (int32_t m = 0; m < valueCount; ++m) {
            // Items sit at even positions from 0 to 1: valueCount 5 gives 0, 0.25, 0.5, 0.75 and
            // 1, and a single item sits at 0.5.
            const double t = valueCount == 1 ? 0.5 : double(m) / double(valueCount - 1);
            if (p) {
                // With a parameter, formatCode -1 takes the texts of its elements 0..valueCount-1.
                // Other codes let its bridge format the position t.
                if (formatCode == -1) {
                    work.append(roleText(kRoleValue, m));
                } else {
                    CString text;
                    if (CParamBridge* b = p->getBridge()) b->normalisedToText(text, t, 0, formatCode);
                    work.append(text);
                }
            } else {
                // Without a parameter the position maps into min..max. For example, min -10, max
                // 10 and three items give -10, 0 and 10 through format.
                work.append(formatValue(format, minValue + t * (maxValue - minValue)));
            }
        }
        break;
    }
    case kOuts:
        for (int32_t j = 1; client && j <= client->outputChannelCount; ++j) {
            // Outputs are numbered from 1, giving "OUT1" to "OUTn".
            CString text("OUT");
            text.append(CString::fromInt(j));
            work.append(text);
        }
        break;
    case kRoutingLabels:
        if (CError* error = buildRoutingLabels(work)) return passError(error, fullName);
        break;
    case kEnumValue:
        collectEnum(work);
        break;
    case kParamValues:
        if (CUIParam* p = roleParam(kRoleValue)) {
            // This adds one item per element of the value parameter, each being that element's
            // text.
            const int32_t n = p->getElementCount(-1);
            for (int32_t e = 0; e < n; ++e)
                work.append(roleText(kRoleValue, e));
        }
        break;
    default:
        break;
    }
    return nullptr;
}

} // namespace qor
