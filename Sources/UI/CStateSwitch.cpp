/*
 * Chooses among states described by ui:state-data descendants and applies the states that hold to
 * target objects. initChilds binds the required targets named by "target" and reads the default
 * bridge. It then walks the subtree, filing each state-data node's attributes under the state its
 * "if" expression defines, or under the default state, and finally forces one evaluation. An
 * expression is a set of groups joined by '|'; each group holds conditions joined by '&'. Each
 * condition names a parameter bridge, with an optional [element] and '!', and lists integer
 * values. Each newly seen bridge gets a dynamic ui-param child, and its registration fills
 * conditionParams. Each ui-param update reevaluates every state, then applies the holding ones, or
 * the default state when none hold.
 */
#include "UI/CStateSwitch.h"

#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"

namespace qor {

namespace {

CError* parseError(const CString& context, const char* message, const CString& arg = CString::empty()) {
    return raiseError(context, CString(message), arg);
}

// The first occurrence of the character at or after `start`, or -1.
int32_t findChar(const CString& text, uint32_t c, int32_t start) {
    // A negative start is clamped to 0.
    for (int32_t i = start < 0 ? 0 : start; i < text.length(); ++i)
        if (text.charAt(i) == c) return i;
    return -1;
}

// These are the state-data node's own control attributes, so state-attrs may not list them as
// attributes to copy.
bool isReservedName(const CString& name) {
    return name.equalsText("full-name") || name.equalsText("if") || name.equalsText("state-attrs") ||
           name.equalsText("state-tag") || name.equalsText("state-target");
}

} // namespace

CStateSwitch::CStateSwitch() = default;
CStateSwitch::~CStateSwitch() = default;

// ---------------------------------------------------------------------------------------------------
// The condition language.

CError* CStateSwitch::parseExpression(const CString& text, const CString& defaultBridge, CStateSwitchState& state,
                                      const CString& context, const CConditionSink& sink) {
    CStringArray groups;
    text.split(groups, '|', true);
    if (groups.isEmpty())
        return parseError(context,
                          "@qorstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be empty: '%1'",
                          text);
    for (const CString* groupText : groups) {
        // A group, and each condition in it, is added to the state before it is checked. A failed
        // parse therefore leaves partial entries in the state.
        CStateSwitchCondGroup* group = state.addCondGroup();
        CStringArray conditions;
        groupText->split(conditions, '&', true);
        if (conditions.isEmpty())
            return parseError(context,
                              "@qorstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                              *groupText);
        for (const CString* conditionText : conditions) {
            CStateSwitchCondition* condition = group->addCondition();
            CStringArray pieces;
            conditionText->split(pieces, '=', true);
            CString bridgeName;
            CString valueText;
            // Without '=', the whole text is the value list for the default bridge. For example,
            // "1 2" becomes the default bridge with values 1 and 2.
            if (pieces.count() <= 1) {
                if (defaultBridge.isEmpty())
                    return parseError(context,
                                      "@qorstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.");
                bridgeName = defaultBridge;
                valueText = pieces.isEmpty() ? CString() : pieces[0]->trim();
            } else if (pieces.count() == 2) {
                bridgeName = pieces[0]->trim();
                valueText = pieces[1]->trim();
            } else {
                return parseError(context, "@qorstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
            }
            // A trailing '!' on the bridge name negates the condition. "mode!=3" splits into
            // "mode!" and "3", giving bridge "mode", negated, value 3.
            if (!bridgeName.isEmpty() && bridgeName.charAt(bridgeName.length() - 1) == '!') {
                condition->negated = true;
                bridgeName = bridgeName.mid(0, bridgeName.length() - 1).trim();
            }
            // "eq[2]=1" yields element 2 and bridge "eq". Without a closing ']', the brackets stay
            // in the name.
            const int32_t open = findChar(bridgeName, '[', 0);
            const int32_t close = open < 0 ? -1 : findChar(bridgeName, ']', open + 1);
            if (open >= 0 && close >= 0) {
                condition->element = bridgeName.mid(open + 1, close - open - 1).toInt(0);
                bridgeName = bridgeName.mid(0, open).trim();
            }
            // A leading '!' on the values also negates. Writing both forms still leaves the
            // condition negated once, not cancelled.
            if (!valueText.isEmpty() && valueText.charAt(0) == '!') {
                condition->negated = true;
                valueText = valueText.mid(1).trim();
            }
            condition->name = bridgeName;
            CStringArray values;
            valueText.split(values, ' ', true);
            if (values.isEmpty())
                return parseError(context,
                                  "@qorstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'",
                                  *conditionText);
            for (const CString* value : values) {
                // '!' is refused on any single value, so it may appear only before the whole list.
                if (value->charAt(0) == '!')
                    return parseError(
                        context,
                        "@qorstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is only allowed before the list of values: '%1'",
                        valueText);
                bool ok = false;
                const int32_t v = value->toInt(0, &ok);
                if (!ok)
                    return parseError(context,
                                      "@qorstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'",
                                      *value);
                condition->values.append(v);
            }
            // The sink sees each condition once its values are parsed. The sink used by
            // buildExpression resolves the bridge and may rewrite condition->name.
            if (sink) {
                if (CError* error = sink(*condition)) return passError(error, context);
            }
        }
    }
    return nullptr;
}

// Groups are OR'ed and the conditions inside a group are AND'ed. A condition whose value cannot be
// looked up is skipped and so counts as holding. A state with no groups never holds.
bool CStateSwitch::evaluateState(const CStateSwitchState& state, const CValueLookup& lookup) {
    for (const CStateSwitchCondGroup* group : state.condGroups) {
        bool holds = true;
        for (const CStateSwitchCondition* condition : group->conditions) {
            double value = 0.0;
            if (!lookup(*condition, value)) continue;
            const int32_t v = roundToInt32(value);
            bool listed = false;
            for (int32_t accepted : condition->values)
                if (accepted == v) listed = true;
            // A condition holds when "listed" differs from "negated". With values {1, 2} and a
            // value of 2.4 (rounded to 2), a plain condition holds, while a negated one fails its
            // group.
            if (listed == condition->negated) {
                holds = false;
                break;
            }
        }
        if (holds) return true;
    }
    return false;
}

CError* CStateSwitch::buildExpression(const CString& text, CStateSwitchState& state) {
    return parseExpression(text, defaultBridge, state, fullName,
                           [this](CStateSwitchCondition& c) { return createConditionParams(c); });
}

// ---------------------------------------------------------------------------------------------------
// The switch.

CError* CStateSwitch::initChilds() {
    // defaultBridge has to be read before registerState, because the expressions parsed there fall
    // back to it.
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    CStringArray paths;
    getAttrString(CString("target")).split(paths, ' ', true);
    for (const CString* path : paths) {
        CTarget<CObject>* target = targets.appendNew();
        target->bind(this, *path, CString(), nullptr, CString());
        target->isRequired = true;
    }
    defaultBridge = getAttrString(CString("bridge"));
    if (CError* error = registerState(this)) return passError(error, fullName);
    // Forced, because evaluate otherwise does nothing while `state` is below 3.
    if (CError* error = evaluate(true)) return passError(error, fullName);
    return nullptr;
}

CError* CStateSwitch::registerState(CObject* object) {
    // The walk starts at the switch itself and recurses into every descendant, so nested
    // state-data nodes register as well.
    if (object->tag.equalsText("ui:state-data")) {
        const CString ifText = object->getAttrString(CString("if"));
        const CString tagText = object->getAttrString(CString("state-tag"));
        const CString targetText = object->getAttrString(CString("state-target"));
        CStringArray names;
        object->getAttrString(CString("state-attrs")).split(names, ' ', false);
        if (names.isEmpty() && tagText.isEmpty())
            return raiseError(fullName,
                              "@qorstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and "
                              "state-tag are empty in %1",
                              object->fullName);
        CAttrMap set;
        for (const CString* name : names) {
            if (isReservedName(*name))
                return raiseError(fullName,
                                  "@qorstr_CStateSwitch_registerState_ReservedStateName Reserved attribute "
                                  "name specified in state-attrs in %1",
                                  object->fullName);
            set.findOrInsert(*name).setString(object->getAttrString(*name));
        }
        // A node without "if" merges into the default state. Each node with "if" gets a state of
        // its own, and a later state-tag replaces an earlier one.
        CStateSwitchState* chosen = &defaultState;
        if (!ifText.isEmpty()) {
            chosen = addState();
            if (CError* error = buildExpression(ifText, *chosen)) return passError(error, fullName);
        }
        if (!tagText.isEmpty()) chosen->tag = tagText;
        // The key is the raw state-target text, which can name several space-separated paths;
        // applyState splits it. Later nodes overwrite same-named attributes under the same key.
        CAttrMap& stored = chosen->targetAttrs[targetText];
        for (auto& node : set)
            stored.findOrInsert(node.key).assign(node.value);
    }
    for (int32_t i = 0; i < object->children.count(); ++i) {
        if (CError* error = registerState(object->children[i])) return passError(error, fullName);
    }
    return nullptr;
}

CError* CStateSwitch::createConditionParams(CStateSwitchCondition& condition) {
    CParamBridge* bridge = nullptr;
    if (CError* error = findObjectChecked(bridge, condition.name)) return passError(error, fullName);
    // The condition reads its parameter under the bridge's full name, however its path was written.
    condition.name = bridge->fullName;
    // A bridge already in conditionParams gets no second ui-param child.
    if (conditionParams.contains(condition.name)) return nullptr;
    CAttrMap pending;
    pending.findOrInsertText("bridge").setString(bridge->fullName);
    pending.findOrInsertText("element").setString(CString("{*/^ element}"));
    pending.findOrInsertText("group-selector").setString(getAttrString(CString("group-selector")));
    CUIParam* child = nullptr;
    if (CError* error = createChild(child, CString("ui:ui-param"), CString("ui-param-dynamic"), true, &pending, nullptr))
        return passError(error, fullName);
    return nullptr;
}

void CStateSwitch::uiParamRegistered(CUIParam* uiParam) {
    if (CParamBridge* bridge = uiParam->getBridge()) conditionParams[bridge->fullName] = uiParam;
}

// Any parameter change reevaluates every state; the arguments are ignored.
CError* CStateSwitch::updateUIParam(CUIParam*, int32_t, int32_t) {
    if (CError* error = evaluate(false)) return passError(error, fullName);
    return nullptr;
}

CError* CStateSwitch::evaluate(bool force) {
    if (!force && state < 3) return nullptr;
    const CValueLookup lookup = [this](const CStateSwitchCondition& c, double& value) {
        auto it = conditionParams.find(c.name);
        // A missing ui-param only prints a debug line. The condition is then skipped and counts as
        // holding.
        if (!it || !it->value) {
            if (fullName.isEmpty()) {
                debugPrint("No UIParam for %s", c.name.toNarrow().c_str());
            } else {
                debugPrint("No UIParam for %s // %s", c.name.toNarrow().c_str(), fullName.toNarrow().c_str());
            }
            return false;
        }
        value = it->value->getValue(c.element, -1).v[0];
        return true;
    };
    CArray<CStateSwitchState*> holding;
    for (CStateSwitchState* s : states)
        if (evaluateState(*s, lookup)) holding.append(s);
    // Holding states are applied in `states` order, so a later state's attributes overwrite an
    // earlier one's on the same target. The default state is applied only when no other state
    // holds.
    if (holding.isEmpty()) holding.append(&defaultState);
    for (CStateSwitchState* s : holding)
        if (CError* error = applyState(*s)) return passError(error, fullName);
    return nullptr;
}

CError* CStateSwitch::applyState(CStateSwitchState& s) {
    // The tag goes first, so attribute paths resolve to the objects that the template made in
    // place of the old targets.
    if (!s.tag.isEmpty()) {
        if (CError* error = applyStateTag(s.tag)) return passError(error, fullName);
    }
    for (auto& entry : s.targetAttrs) {
        CStringArray paths;
        entry.key.split(paths, ' ', true);
        for (const CString* path : paths) {
            CObject* target = nullptr;
            if (CError* error = findObjectChecked(target, *path)) return passError(error, fullName);
            // Each target gets its own copy of the stored attributes; the stored map itself is
            // never passed to setAttributes.
            CAttrMap copy;
            for (auto& node : entry.value)
                copy.findOrInsert(node.key).assign(node.value);
            if (CError* error = target->setAttributes(copy, true)) return passError(error, fullName);
        }
    }
    return nullptr;
}

CError* CStateSwitch::applyStateTag(const CString& tag) {
    // currentTag is updated only after every target has been replaced, so a failure midway leaves
    // the old tag and a later apply tries again.
    if (tag == currentTag) return nullptr;
    for (CTarget<CObject>* target : targets) {
        CObject* object = target->get();
        if (!object) continue;
        CObject* parentObject = object->parent;
        if (!parentObject) continue;
        // The template is looked up first: a missing one leaves the target in place.
        if (!parentObject->templateExists(tag))
            return raiseError(fullName,
                              "@qorstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.",
                              tag);
        // The name is taken before destruction, so the replacement is created under the same
        // parent with the same name. The target is then rebound, as required, to the replacement's
        // full name.
        const CString name = object->getAttrString(CString("name"));
        CObject::destroyObject(object);
        CObject* made = nullptr;
        if (CError* error = parentObject->createChild(made, tag, name, true, nullptr, nullptr))
            return passError(error, fullName);
        target->bind(this, made->fullName, CString(), nullptr, CString());
        target->isRequired = true;
    }
    currentTag = tag;
    return nullptr;
}

} // namespace qor
