// The routing and channel labels of the audio value list (mode "audio-routing-labels").
#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CMap.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CValueListAudio.h"

namespace qor {

namespace {

using CIntList = CArray<int32_t>;

// Channel 0 gives "A", 1 gives "B" and so on; the index is not range-checked, so it only reads as
// a letter for small channel numbers.
CString channelLetter(int32_t channel) {
    const char letter[2] = {char(65 + channel), 0};
    return CString(letter);
}

// The names of the inputs joined by "+"; "?" for an input beyond the names.
CString joinInputs(const CIntList& inputs, const CStringArray& names) {
    // Example: inputs {0, 2} with names {"L", "R"} give "L+?"; an empty input list gives an empty
    // string, which callers treat as no label.
    CString out;
    for (int32_t i = 0; i < inputs.count(); ++i) {
        if (i > 0) out.appendText("+");
        const int32_t input = inputs[i];
        out.append(input >= 0 && input < names.count() ? *names[input] : CString("?"));
    }
    return out;
}

} // namespace

// Gathers the role parameters into maps keyed by channel (mutes, routed inputs, mid/side pairs,
// side-chain sources), then appends items to out according to routingLabelMode. Out is only
// appended to, never cleared.
CError* CValueListAudio::buildRoutingLabels(CStringArray& out) {
    CAudioInterfaceClient* client = interfaceClient.resolve();
    // Used as a set: only the keys matter.
    CMap<int32_t, int32_t> mutedChannels;
    CMap<int32_t, CIntList> channelInputs;
    CMap<int32_t, CIntList> msPairs;
    CMap<int32_t, int32_t> msRole;
    CMap<int32_t, int32_t> sidechainSource;
    CMap<int32_t, int32_t> groupChannelCount;

    // 1. Muted channels.
    if (roleUsable(kRoleChannelMute)) {
        CUIParam* p = roleParam(kRoleChannelMute);
        const int32_t n = p->getElementCount(-1);
        // A channel counts as muted when its mute value is at least 0.5.
        for (int32_t c = 0; c < n; ++c)
            if (roleValue(kRoleChannelMute, c) >= 0.5) mutedChannels[c] = 0;
    }
    // 2. Input names.
    CStringArray inNames;
    const int32_t inputCount = client ? client->inputChannelCount : 0;
    for (int32_t i = 0; i < inputCount; ++i) {
        // roleText is empty while the names role is inactive, so every input then reads "?".
        const CString text = roleText(kRoleInChannelNames, i);
        inNames.append(text.isEmpty() ? CString("?") : text);
    }
    // 3. Routing.
    if (CUIParam* routing = roleParam(kRoleInRouting)) {
        // Only inputs that have a name slot are routed, so routing elements beyond the client's
        // input count are ignored.
        const int32_t n = std::min(inNames.count(), routing->getElementCount(-1));
        for (int32_t k = 0; k < n; ++k) {
            // The routing value is a 1-based channel and 0 leaves the input unrouted; for example,
            // value 3 for input 1 adds input 1 to channel 2.
            const int32_t ch = roundToInt32(roleValue(kRoleInRouting, k)) - 1;
            if (ch >= 0) channelInputs[ch].append(k);
        }
    }
    // 4. Mid/side pairs.
    if (roleUsable(kRoleMsPairs)) {
        const int32_t n = roleParam(kRoleMsPairs)->getElementCount(-1);
        for (int32_t c = 0; c < n; ++c) {
            // Pair numbers are 1-based as well, and only channels with routed inputs join a pair.
            const int32_t pair = roundToInt32(roleValue(kRoleMsPairs, c)) - 1;
            if (pair >= 0 && channelInputs.contains(c)) msPairs[pair].append(c);
        }
        for (auto& node : msPairs) {
            // Only pairs of exactly two channels get roles. For pair 0 with channels {2, 3},
            // msRole[2] = 0 marks the mid and msRole[3] = 1000 marks the side; the 1000 offset is
            // removed again when labelling.
            if (node.value.count() != 2) continue;
            msRole[node.value[0]] = node.key;
            msRole[node.value[1]] = node.key + 1000;
        }
    }
    // 5. Side chains.
    if (roleUsable(kRoleSidechain)) {
        const int32_t n = roleParam(kRoleSidechain)->getElementCount(-1);
        for (int32_t c = 0; c < n; ++c) {
            // Unlike routing and pairs, the side-chain value is used unshifted as a channel index,
            // and a channel naming itself is ignored.
            const int32_t s = roundToInt32(roleValue(kRoleSidechain, c));
            if (s >= 0 && s != c && channelInputs.contains(c)) sidechainSource[c] = s;
        }
    }
    // 6. The labelled channels.
    CUIParam* grouping = roleParam(kRoleGrouping);
    // Without the grouping role there are no channels, so nothing is labelled.
    const int32_t n = grouping ? grouping->getElementCount(-1) : 0;
    auto hasInputs = [&](int32_t c) {
        auto it = channelInputs.find(c);
        return it && !it->value.isEmpty();
    };
    auto isShown = [&](int32_t g) { return g == currentGroup || isShowAllGroups; };
    // 7. One group index per channel.
    if (routingLabelMode == kActiveGroupPerChannel) {
        // Emits one item per channel: its group index when labelled, or "-1" when it is muted, in
        // a hidden group or without inputs.
        for (int32_t c = 0; c < n; ++c) {
            const int32_t g = roundToInt32(roleValue(kRoleGrouping, c));
            const bool labelled = !mutedChannels.contains(c) && isShown(g) && hasInputs(c);
            out.append(CString::fromInt(labelled ? g : -1));
        }
        return nullptr;
    }
    // 8. The other kinds.
    const bool groupsKind = routingLabelMode == kActiveGroups || routingLabelMode == kActiveGroupsWithChannels;
    for (int32_t c = 0; c < n; ++c) {
        if (mutedChannels.contains(c)) continue;
        const int32_t g = roundToInt32(roleValue(kRoleGrouping, c));
        if (groupsKind) {
            groupChannelCount.findOrInsert(g);
        } else if (!isShown(g)) {
            continue;
        }
        CString label;
        bool plus = false;
        // Both channels of a pair get the same inputs in pair order, for example "m(L & R)" on the
        // mid and "s(L & R)" on the side.
        if (auto role = msRole.find(c)) {
            int32_t r = role->value;
            label = CString(r >= 1000 ? "s(" : "m(");
            if (r >= 1000) r -= 1000;
            const CIntList& pair = msPairs[r];
            label.append(joinInputs(channelInputs[pair[0]], inNames));
            label.appendText(" & ");
            label.append(joinInputs(channelInputs[pair[1]], inNames));
            label.appendText(")");
        } else if (auto inputs = channelInputs.find(c)) {
            label = joinInputs(inputs->value, inNames);
            plus = inputs->value.count() >= 2;
            // This mode appends each input name as its own item; the label is only used to decide
            // whether to continue.
            if (routingLabelMode == kActiveChannelNames) {
                for (int32_t input : inputs->value)
                    out.append(input < inNames.count() ? *inNames[input] : CString("?"));
            }
        }
        // In the group kinds the group was already registered above, so an unlabelled channel
        // still keeps its group listed for kActiveGroups.
        if (label.isEmpty()) continue;
        switch (routingLabelMode) {
        // Example: channel 1 with inputs {0, 1} named "L" and "R", side-chained from a channel
        // whose input is "X", gives "(L+R):sc(X)[SUP]B[/SUP]".
        case kFull: {
            CString item;
            if (plus) {
                item = CString("(");
                item.append(label);
                item.appendText(")");
            } else {
                item = label;
            }
            if (auto source = sidechainSource.find(c)) {
                if (hasInputs(source->value)) {
                    item.appendText(":sc(");
                    item.append(joinInputs(channelInputs[source->value], inNames));
                    item.appendText(")");
                }
            }
            item.appendText("[SUP]");
            item.append(channelLetter(c));
            item.appendText("[/SUP]");
            out.append(item);
            break;
        }
        case kActiveChannels:
            out.append(channelLetter(c));
            break;
        case kActiveGroupsWithChannels:
            // Counts only channels that produced a label, so kActiveGroupsWithChannels drops
            // groups whose channels are all unlabelled.
            groupChannelCount[g] += 1;
            break;
        default:
            break;
        }
    }
    if (!groupsKind) return nullptr;
    // 9. One item per group in use.
    if (getAttrBool(CString("routing-label-disable-current")) && !groupSelector.resolve()) bindGroupSelector();
    CStringArray colours;
    if (roleUsable(kRoleGroupColor)) {
        CDynListColorSwatch* swatch = nullptr;
        // The colour swatch is required only while the group colour role is usable.
        if (CError* error = findObjectByAttr(swatch, CString("group-color-swatch"), true))
            return passError(error, fullName);
        swatch->getList(0, colours, 0);
    }
    for (auto& node : groupChannelCount) {
        const int32_t g = node.key;
        // kActiveGroups keeps every registered group; kActiveGroupsWithChannels keeps only the
        // groups that have at least one labelled channel.
        if (routingLabelMode == kActiveGroupsWithChannels && node.value == 0) continue;
        CString text = roleText(kRoleGroupNames, g);
        if (text.isEmpty()) text = CString("?");
        if (!colours.isEmpty()) {
            // The colour index is element 0 of the colour role, read in group g rather than in the
            // role's own group.
            const int32_t index = roundToInt32(roleValue(kRoleGroupColor, 0, g));
            // A colour index outside the swatch gives no colour.
            if (index >= 0 && index < colours.count()) {
                CString coloured = *colours[index];
                coloured.appendText(" ");
                coloured.append(text);
                text = coloured;
            }
        }
        // The group number after ";" is 1-based; group 2 named "Drums" gives "Drums;3", with the
        // swatch entry and a space in front when it has a colour.
        text.appendText(";");
        text.append(CString::fromInt(g + 1));
        if (g == currentGroup) text = markTitleNA(text, false);
        out.append(text);
    }
    return nullptr;
}

} // namespace qor
