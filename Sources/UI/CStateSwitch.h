// The state switch (tag "ui:state-switch") and its condition language.
//
// Each "ui:state-data" node below the switch is one state: a condition ("if"), an attribute set for
// target objects ("state-target", "state-attrs" and the listed attributes) and optionally a run-time
// template ("state-tag") that replaces the switch's "target" objects. Whenever a parameter that the
// conditions read changes, the switch applies every state whose condition holds, else its default state
// (the nodes without "if").
//
// Conditions: '|' separates groups (any holds), '&' conditions (all hold), '=' the bridge path from
// the value list, '!' inverts, "[n]" after the path gives an element offset, blanks separate values.
// "ui.host-offline-bridge=0" holds while that bridge's value rounds to 0. A condition without '='
// reads the switch's default bridge ("bridge"). The switch creates one UI parameter per bridge that the
// conditions name, keyed by the bridge's full name (a relative path works as well as a full one).
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qor {

class CUIParam;

struct CStateSwitchCondition {
    CString name;
    int32_t element = 0;
    bool negated = false;
    CArray<int32_t> values;
};

struct CStateSwitchCondGroup {
    CPtrArray<CStateSwitchCondition> conditions;
    CStateSwitchCondition* addCondition() { return conditions.appendNew(); }
};

struct CStateSwitchState {
    CPtrArray<CStateSwitchCondGroup> condGroups;
    CMap<CString, CAttrMap> targetAttrs;
    CString tag;
    CStateSwitchCondGroup* addCondGroup() { return condGroups.appendNew(); }
};

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    // Finishes a parsed condition: the switch creates its UI parameter here.
    using CConditionSink = std::function<CError*(CStateSwitchCondition&)>;
    // The value of a condition's parameter element, or false when there is no UI parameter for it.
    using CValueLookup = std::function<bool(const CStateSwitchCondition&, double& value)>;

    CStateSwitch();
    ~CStateSwitch() override;

    CError* initChilds() override;
    void uiParamRegistered(CUIParam* uiParam) override;
    CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;

    // Parses the "if" text into the state; each finished condition goes to `sink`. `context` names the
    // switch in the errors.
    static CError* parseExpression(const CString& text, const CString& defaultBridge, CStateSwitchState& state,
                                   const CString& context, const CConditionSink& sink);
    // Whether the state's condition holds; a condition without a value counts as holding.
    static bool evaluateState(const CStateSwitchState& state, const CValueLookup& lookup);

    CError* buildExpression(const CString& text, CStateSwitchState& state);
    CError* registerState(CObject* object);
    CError* createConditionParams(CStateSwitchCondition& condition);
    CError* evaluate(bool force);
    CError* applyState(CStateSwitchState& state);
    CError* applyStateTag(const CString& tag);
    CStateSwitchState* addState() { return states.appendNew(); }

    // ---- Members, in order.
    CString defaultBridge;
    CStateSwitchState defaultState;
    CString currentTag;
    CPtrArray<CStateSwitchState> states;
    CPtrArray<CTarget<CObject>> targets;
    CMap<CString, CUIParam*> conditionParams;
};

} // namespace qor
