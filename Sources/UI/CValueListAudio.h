// The audio value list (tag "ui:value-list"): a value list whose items come from the audio side, chosen
// by "mode": group names, the current group's name, channel letters, input names, value texts across a
// range, output names, routing labels, an enumeration's names or a parameter's element texts. It owns
// UI parameters for the audio parameters it reads (manual mode of its update handler) and rebuilds on
// their changes, on the interface client's count events, on "group-change" and on its attributes.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueList.h"

namespace qor {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CUIParam;

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    enum Mode : int32_t {
        kManual = 0,
        kGroups = 1,
        kCurrentGroup = 2,
        kChannels = 3,
        kIns = 4,
        kMinMax = 5,
        kOuts = 6,
        kRoutingLabels = 7,
        kEnumValue = 8,
        kParamValues = 9,
    };
    enum Role : int32_t {
        kRoleGrouping = 0,
        kRoleGroupNames = 1,
        kRoleInChannelNames = 2,
        kRoleInRouting = 3,
        kRoleMsPairs = 6,
        kRoleSidechain = 7,
        kRoleChannelMute = 8,
        kRoleValue = 9,
        kRoleGroupColor = 10,
    };
    enum RoutingLabelMode : int32_t {
        kFull = 0,
        kActiveChannels = 1,
        kActiveChannelNames = 2,
        kActiveGroups = 3,
        kActiveGroupsWithChannels = 4,
        kActiveGroupPerChannel = 5,
    };
    // Enumerations list at most this many values.
    static constexpr int32_t kMaxEnumItems = 4096;
    // The formatted item of the "audio-min-max" mode without a bridge: at most 63 characters.
    static constexpr int32_t kFormatBytes = 64;

    struct CRoleEntry {
        bool isActive = false;
        CUIParam* uiParam = nullptr; // not owned
    };

    CValueListAudio();
    ~CValueListAudio() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkRoutingLabelShowAllGroups(CObject* object, CAttrValue* value);
    static CError* thunkValueCount(CObject* object, CAttrValue* value);
    static CError* thunkGroupChange(CObject* object, CAttrMap* params);

    CError* init() override;
    CError* collectValues(CStringArray& work) override;

    virtual CError* attrRoutingLabelShowAllGroups(CAttrValue* value);
    virtual CError* attrValueCount(CAttrValue* value);
    virtual CError* onGroupChange(CAttrMap* params);

    void uiParamRegistered(CUIParam* uiParam) override;
    void uiParamActivated(CUIParam* uiParam) override;
    void uiParamDeactivated(CUIParam* uiParam) override;
    CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;

    void addRequiredRole(int32_t role);
    void bindGroupSelector();
    // The routing and channel labels (mode "audio-routing-labels").
    CError* buildRoutingLabels(CStringArray& out);

    // ---- Helpers shared with tests and fuzzing.
    // The role of a UI parameter name, or -1.
    static int32_t roleOfName(const CString& name);
    static int32_t modeOfText(const CString& text);
    static int32_t routingLabelModeOfText(const CString& text);
    // The format holds exactly one floating-point conversion ("%%" allowed besides).
    static bool isValidFormat(const CString& format);
    // The format applied to one value, locale-independent, at most kFormatBytes - 1 characters.
    static CString formatValue(const CString& format, double value);
    // The title with the not-available mark in front (remove false) or without it (remove true).
    static CString markTitleNA(const CString& title, bool remove);

    // ---- Members, in order.
    int32_t currentGroup = -1;
    CString format;
    int32_t formatCode = -1;
    CTarget<CParamGroupSelector> groupSelector;
    CTarget<CAudioInterfaceClient> interfaceClient;
    bool isReady = true;
    bool isHideReserve = false;
    bool isShowAllGroups = false;
    int32_t mode = kManual;
    CMap<int32_t, CRoleEntry> uiParams;
    CArray<int32_t> requiredRoles;
    int32_t routingLabelMode = kFull;
    int32_t valueCount = 0;
    double minValue = 0.0;
    double maxValue = 0.0;

private:
    CUIParam* roleParam(int32_t role);
    bool roleUsable(int32_t role);
    // The text of element e of a role's UI parameter in its own group (empty while inactive).
    CString roleText(int32_t role, int32_t element);
    double roleValue(int32_t role, int32_t element, int32_t group = -1);
    void activityChanged(CUIParam* uiParam, bool active);
    CError* createRoleParam(const char* name, const CString& bridge, const CString& selector);
    void collectEnum(CStringArray& work);
    int32_t selectorGroup();
};

} // namespace qor
