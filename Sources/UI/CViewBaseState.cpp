/*
 * Keeps a view's named states and its per-event command lists, and applies both. `runCommand`
 * walks the commands of one event in order and, for each, runs events on target objects, changes
 * their states, sets or toggles attributes and resets shared attributes. The state side keeps
 * three tables: `activeStates` holds the names that are on, `states` holds the registered
 * `CViewState` objects, and `baseValues` holds the view's own values of every attribute those
 * states touch. `applyStates` rebuilds the result from these tables. A run guard, linked into
 * `runGuards` for the length of a run, lets a loop notice when a callback destroyed the view or
 * removed the running command, so it stops touching either.
 */
#include "UI/CViewBaseState.h"

#include "Core/CError.h"
#include "Core/CSharedAttribute.h"
#include "UI/CViewCommand.h"

namespace qor {

namespace {

// `addViewState` rejects these names in "state-attrs". The state object itself uses them, and it
// copies duration and morph-duration into the map on its own.
bool isReservedStateAttr(const CString& name) {
    return name.equalsText("full-name") || name.equalsText("state-attrs") || name.equalsText("state-name") ||
           name.equalsText("duration") || name.equalsText("morph-duration");
}

} // namespace

// Pushes the guard at the head of the view's list, so nested runs stack and the innermost guard
// comes first.
CViewRunGuardScope::CViewRunGuardScope(CViewBaseState* view) : m_view(view) {
    guard.next = view->runGuards;
    view->runGuards = &guard;
}

// A destroyed view has already emptied its list, and `m_view` no longer points at a live object,
// so only a living view is searched. The guard may sit anywhere in the list, not only at its head.
CViewRunGuardScope::~CViewRunGuardScope() {
    if (!guard.isViewAlive) return;
    for (CViewRunGuard** link = &m_view->runGuards; *link; link = &(*link)->next) {
        if (*link == &guard) {
            *link = guard.next;
            break;
        }
    }
}

// Every guard of a run in progress learns that the view is gone, so its loop returns instead of
// using the view after the callback returns.
CViewBaseState::~CViewBaseState() {
    for (CViewRunGuard* guard = runGuards; guard; guard = guard->next)
        guard->isViewAlive = false;
    runGuards = nullptr;
}

CError* CViewBaseState::init() {
    // The three looks start equal, taken from the view's "color-state" and "image-set-range"
    // attributes, after the placement layer has set up the area.
    if (CError* error = CViewBasePlacement::init()) return passError(error, fullName);
    CViewStateLook look;
    look.colorState = getAttrString(CString("color-state"));
    look.imageSetRange = getAttrString(CString("image-set-range"));
    currentLook = nextLook = pendingLook = look;
    return nullptr;
}

CError* CViewBaseState::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    const CString name = fullName; // what runs may destroy the view
    // States are first applied once the child views exist, and not immediately, so their durations
    // take effect.
    if (CError* error = applyStates(false)) return passError(error, name);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Commands.

void CViewBaseState::addCommand(const CString& event, CViewCommand* command) {
    // `findOrInsert` creates an empty list for a new event. A command already listed is not
    // appended again, so it runs at most once per event.
    CArray<CViewCommand*>& list = commands.findOrInsert(event)->value;
    for (CViewCommand* present : list)
        if (present == command) return;
    list.append(command);
}

void CViewBaseState::removeCommand(const CString& event, CViewCommand* command) {
    // Every run currently executing this command is flagged, so that loop stops after its current
    // step. An event whose last command goes is erased, so `commands.contains` stays true only for
    // events that have commands.
    for (CViewRunGuard* guard = runGuards; guard; guard = guard->next)
        if (guard->command == command) guard->isCommandAlive = false;
    auto it = commands.find(event);
    if (!it) return;
    CArray<CViewCommand*>& list = it->value;
    for (int i = 0; i < list.count(); ++i) {
        if (list[i] == command) {
            list.removeAt(i);
            break;
        }
    }
    if (list.isEmpty()) commands.erase(event);
}

namespace {

// Builds the parameters of one target of "run-event" (container children, its "popup-tag", the
// forwarded names).
CError* buildRunEventParams(CViewCommand* command, CAttrMap* params, CAttrMap& map) {
    // The container is the object at the command's "run-event-params" path. Each child must have
    // the "ui:param-data" tag and gives one attr-to-value string. A later child with the same attr
    // overwrites an earlier one.
    CObject* container = command->findObject(CString(command->getAttrString(CString("run-event-params"))));
    if (container) {
        for (CObject* child : container->children) {
            if (!child->tag.equalsText("ui:param-data"))
                return raiseError(CString::empty(),
                                  "@qorstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', "
                                  "expected <param>.",
                                  child->tag);
            map.findOrInsert(CString(child->getAttrString(CString("attr"))))
                .setString(CString(child->getAttrString(CString("value"))));
        }
        const CString popupTag = container->getAttrString(CString("popup-tag"));
        if (!popupTag.isEmpty()) map.findOrInsert(CString("popup-tag")).setString(popupTag);
    }
    // Names in "run-event-forward-params" copy the caller's values. A name absent from params is
    // skipped, and nothing is forwarded when params is null.
    const CString forward = command->getAttrString(CString("run-event-forward-params"));
    if (!forward.isEmpty() && params) {
        CStringArray names;
        forward.split(names, ' ', true);
        for (CString* name : names) {
            auto found = params->find(*name);
            if (found) map.findOrInsert(*name).assign(found->value);
        }
    }
    return nullptr;
}

// A target path of a command: its attribute, or "." (the template's default) when the command has none.
CString commandTarget(CViewCommand* command, const char* name) {
    // An attribute that is present but empty gives an empty path, not ".".
    auto it = command->attributes.find(CString(name));
    return it ? CString(it->value.getString()) : CString(".");
}

} // namespace

CError* CViewBaseState::runCommand(const CString& event, CAttrMap* params) {
    // Nothing runs, and no guard is linked, for an event without commands.
    if (!commands.contains(event)) return nullptr;
    CViewRunGuardScope scope(this);
    CViewRunGuard& guard = scope.guard;
    const CString name = fullName; // for frames after the view has gone
    // True once a nested call destroyed the view or removed the current command. It is checked
    // after each synchronous step, never after a posted event.
    auto stopped = [&guard]() { return !guard.isViewAlive || !guard.isCommandAlive; };
    auto failed = [&name](CError* error) { return passError(error, name); };

    // The entry is looked up again on every pass, because a command may add or remove commands of
    // this event or erase the whole entry. The loop ends when the entry is gone or k reaches its
    // count.
    for (int k = 0;; ++k) {
        auto entry = commands.find(event);
        if (!entry || k >= entry->value.count()) break;
        CViewCommand* command = entry->value[k];
        guard.command = command;
        guard.isCommandAlive = true;

        // While a look or attribute morph runs, every conditioned command is skipped whether its
        // state is on or not. Unconditioned commands still run.
        const bool isMorphing = isLookMorphRunning || isAttrMorphRunning;
        const CString ifSet = command->getAttrString(CString("condition-state-set"));
        if (!ifSet.isEmpty() && (!activeStates.contains(ifSet) || isMorphing)) continue;
        const CString ifUnset = command->getAttrString(CString("condition-state-unset"));
        if (!ifUnset.isEmpty() && (activeStates.contains(ifUnset) || isMorphing)) continue;

        const CString runEventName = command->getAttrString(CString("run-event"));
        if (!runEventName.isEmpty()) {
            CStringArray targets;
            // Blank-separated paths, "." when the command has no "run-event-target". The params
            // map is built anew for each target.
            commandTarget(command, "run-event-target").split(targets, ' ', true);
            for (int t = 0; t < targets.count(); ++t) {
                const CString path = *targets[t];
                CObject* target = findObject(path);
                CAttrMap map;
                // The params are built before the target is checked, so a bad param container
                // fails the command even when the target is missing.
                if (CError* error = buildRunEventParams(command, params, map)) return failed(error);
                if (!target) {
                    debugPrintCtx(name, "Target not found: '%s' (command %s)", path.toNarrow().c_str(),
                                  event.toNarrow().c_str());
                    continue;
                }
                // A bridged event goes through `postEvent` under the view's name and is not
                // followed by a stop check. Any other event runs at once through `runEvent`.
                if (command->getAttrBool(CString("is-run-event-bridged"))) {
                    target->postEvent(name, runEventName, &map);
                } else {
                    CError* error = target->runEvent(runEventName, &map);
                    if (error) return failed(error);
                    if (stopped()) return nullptr;
                }
            }
        }

        // Steps run in the order set, unset, toggle. Each looks up "state-target" again, since the
        // step before may have changed the tree. A target that is not a `CViewBaseState` is
        // skipped.
        struct StateStep {
            const char* attr;
            int kind; // 0 set, 1 unset, 2 toggle
        };
        for (const StateStep& step : {StateStep{"set-state", 0}, StateStep{"unset-state", 1},
                                      StateStep{"toggle-state", 2}}) {
            const CString names = command->getAttrString(CString(step.attr));
            if (names.isEmpty()) continue;
            auto* target = dynamic_cast<CViewBaseState*>(findObject(commandTarget(command, "state-target")));
            if (!target) continue;
            CError* error = step.kind == 0   ? target->setState(names, false)
                            : step.kind == 1 ? target->unsetState(names, false)
                                             : target->toggleState(names, false);
            if (error) return failed(error);
            if (stopped()) return nullptr;
        }

        // The path comes straight from "set-attr-target", with no "." default. A missing target
        // means this view.
        const CString setAttr = command->getAttrString(CString("set-attr"));
        if (!setAttr.isEmpty()) {
            CObject* target = findObject(CString(command->getAttrString(CString("set-attr-target"))));
            if (!target) target = this;
            const CString value = command->getAttrString(CString("set-attr-value"));
            if (CError* error = target->setAttribute(setAttr, value, true)) return failed(error);
            if (stopped()) return nullptr;
        }

        const CString toggleAttr = command->getAttrString(CString("toggle-attr"));
        if (!toggleAttr.isEmpty()) {
            CObject* target = findObject(commandTarget(command, "toggle-attr-target"));
            if (!target) target = this;
            // Toggling reads the attribute as a bool and writes 0 when it was on, 1 otherwise.
            const bool on = target->getAttrBool(toggleAttr);
            if (CError* error = target->setAttrInt(toggleAttr, on ? 0 : 1, true)) return failed(error);
            if (stopped()) return nullptr;
        }

        const CString resetPath = command->getAttrString(CString("reset-shared-attr"));
        if (!resetPath.isEmpty()) {
            // The shared attribute gets back its "def-value". A path naming any other kind of
            // object does nothing, and the stop check runs only after a reset.
            if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(resetPath))) {
                shared->storeValue(CString(shared->getAttrString(CString("def-value"))));
                if (stopped()) return nullptr;
            }
        }
    }
    return nullptr;
}

CError* CViewBaseState::onSetState(CAttrMap* params) {
    // With null params the map is empty, so the "state" name reads as an empty string and
    // `setState` returns without applying anything.
    CAttrMap empty;
    CAttrMap& map = params ? *params : empty;
    const CString names = map.findOrInsert(CString("state")).getString();
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = setState(names, false)) return passError(error, name);
    return nullptr;
}

CError* CViewBaseState::onUnsetState(CAttrMap* params) {
    CAttrMap empty;
    CAttrMap& map = params ? *params : empty;
    const CString names = map.findOrInsert(CString("state")).getString();
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = unsetState(names, false)) return passError(error, name);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// States.

CError* CViewBaseState::changeStates(const CString& names, bool add, bool immediate) {
    // An empty list changes nothing and skips `applyStates`. Only the key's presence matters;
    // adding a name twice keeps one entry.
    if (names.isEmpty()) return nullptr;
    CStringArray list;
    names.split(list, ' ', true);
    for (CString* stateName : list) {
        if (add)
            activeStates.findOrInsert(*stateName)->value = 1;
        else
            activeStates.erase(*stateName);
    }
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = applyStates(immediate)) return passError(error, name);
    return nullptr;
}

CError* CViewBaseState::setState(const CString& names, bool immediate) {
    return changeStates(names, true, immediate);
}

CError* CViewBaseState::unsetState(const CString& names, bool immediate) {
    return changeStates(names, false, immediate);
}

CError* CViewBaseState::toggleState(const CString& name, bool immediate) {
    if (name.isEmpty()) return nullptr;
    // The whole text is looked up as one state name.
    return activeStates.contains(name) ? unsetState(name, immediate) : setState(name, immediate);
}

CError* CViewBaseState::addViewState(CViewState* state, CAttrMap& map) {
    // The map is cleared, so it holds only this state's entries: duration and morph-duration
    // always, then one string per listed name.
    map.clear();
    const CString list = state->getAttrString(CString("state-attrs"));
    if (list.isEmpty())
        return raiseError(fullName,
                          "@qorstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is "
                          "empty in %1",
                          state->fullName);
    CStringArray names;
    list.split(names, ' ', false);
    map.findOrInsert(CString("duration")).setReal(state->getAttrReal(CString("duration")));
    map.findOrInsert(CString("morph-duration")).setReal(state->getAttrReal(CString("morph-duration")));
    for (CString* name : names) {
        if (isReservedStateAttr(*name))
            return raiseError(fullName,
                              "@qorstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name "
                              "specified in state-attrs in %1",
                              state->fullName);
        map.findOrInsert(*name).setString(CString(state->getAttrString(*name)));
    }
    return nullptr;
}

CError* CViewBaseState::registerViewState(const CString& name, CViewState* state) {
    // Registering a name again replaces the earlier state. The view's present value of each
    // attribute the state touches becomes its base value, which `applyStates` falls back to once
    // no active state sets it.
    states.findOrInsert(name)->value = state;
    CAttrMap map;
    if (CError* error = addViewState(state, map)) return passError(error, fullName);
    for (auto it = map.begin(); it; ++it)
        baseValues.findOrInsert(it->key).setString(CString(getAttrString(it->key)));
    return nullptr;
}

void CViewBaseState::removeViewState(const CString& name) {
    // `baseValues` and `activeStates` keep their entries. `applyStates` later skips an active name
    // that has no registered state.
    states.erase(name);
}

CError* CViewBaseState::applyStates(bool immediate) {
    // Does nothing while state is below 3, so states set earlier wait for the call from
    // `initChilds`.
    if (state < 3) return nullptr;
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    auto failed = [&name](CError* error) { return passError(error, name); };
    const CString kDuration("duration");
    const CString kMorphDuration("morph-duration");
    // Both keys are made to exist, so working always holds them and the durations default to 0.
    baseValues.findOrInsert(kDuration);
    baseValues.findOrInsert(kMorphDuration);

    // Starts from the base values and lets each active state, in `activeStates` order, override
    // them. For the same attribute, the later state wins.
    CAttrMap working(baseValues);
    double d = working.findOrInsert(kDuration).getReal(0.0);
    double md = working.findOrInsert(kMorphDuration).getReal(0.0);
    CString names;
    CAttrMap stateMap;
    for (auto it = activeStates.begin(); it; ++it) {
        // The look's name list includes active names without a registered state.
        if (!names.isEmpty()) names.appendText(" ");
        names.append(it->key);
        auto registered = states.find(it->key);
        if (!registered || !registered->value) continue;
        CViewState* object = registered->value;
        if (CError* error = addViewState(object, stateMap)) return failed(error);
        // The durations are those of the last registered active state, even when it leaves them 0.
        d = object->getAttrReal(kDuration);
        md = object->getAttrReal(kMorphDuration);
        for (auto entry = stateMap.begin(); entry; ++entry) {
            if (entry->key == kDuration || entry->key == kMorphDuration) continue;
            CAttrValue& slot = working.findOrInsert(entry->key);
            // A state's color-state is appended to what is there, unless it starts with '/', which
            // replaces it. Base "a" with state "b" gives "ab"; with state "/x" it gives "x".
            if (entry->key.equalsText("color-state")) {
                const CString v = entry->value.getString();
                if (v.length() > 0 && v.charAt(0) == '/') {
                    slot.setString(v.mid(1));
                } else {
                    CString joined = slot.getString();
                    joined.append(v);
                    slot.setString(joined);
                }
            } else {
                slot.assign(entry->value);
            }
        }
    }
    if (immediate) d = md = 0.0;

    CViewStateLook look = currentLook;
    look.stateNames = names;
    bool isLookChanged = false;
    // Every working entry is applied, changed or not. Opacity, width and height morph over d;
    // other attributes are set at once. The two look keys are only gathered here.
    for (auto it = working.begin(); it; ++it) {
        const CString text = it->value.getString();
        const CString& key = it->key;
        CError* error = nullptr;
        if (key.equalsText("color-state")) {
            look.colorState = text;
            isLookChanged = true;
            continue;
        }
        if (key.equalsText("image-set-range")) {
            look.imageSetRange = text;
            isLookChanged = true;
            continue;
        }
        if (key.equalsText("opacity"))
            error = startMorph(morphOpacity, key, text, d);
        else if (key.equalsText("width"))
            error = startMorph(morphWidth, key, text, d);
        else if (key.equalsText("height"))
            error = startMorph(morphHeight, key, text, d);
        else
            error = setAttribute(key, text, true);
        if (error) return failed(error);
        // The view was destroyed by the setter or morph; nothing more may touch it.
        if (!scope.guard.isViewAlive) return nullptr;
    }
    if (isLookChanged) {
        // Starts the look morph once, after all attributes, over the morph duration.
        if (CError* error = startLookMorph(look, md)) return failed(error);
    }
    return nullptr;
}

} // namespace qor
