/*
 * Reads a process definition's attributes and child definitions, then builds live processes from
 * them. initChilds sorts the children into parameter allocations, scopes, remaps, filters and
 * module parameter entries, and connects them by parameter name. createProcess picks a wrapper or
 * concrete process, sets it up from these fields and the environment, and registers remaps and
 * global parameters only at the outer level. CAudioProcessDef adds child process definitions, link
 * definitions grouped by state id, and bypass states.
 */
#include "Audio/CAudioProcessDefBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessMB.h"
#include "Audio/CAudioProcessStack.h"
#include "Core/CError.h"

namespace qor {

namespace {

CString nameOf(CObject* object) {
    return object->getAttrString("name");
}

} // namespace

CError* CAudioProcessDefBase::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    multibandFreqParam = getAttrString("multiband-freq-param");
    multibandCountParam = getAttrString("multiband-count-param");
    stackParam = getAttrString("stack-param");
    isStacked = getAttrBool("is-stacked");
    isSmoothUpdate = getAttrBool("is-smooth-update");
    stackIndexShift = getAttrInt("stack-index-shift");
    isMultiband = getAttrBool("is-multiband");
    isTerminalWhole = getAttrBool("is-terminal-whole");
    isChannelStack = getAttrBool("is-channel-stack");
    isPrototype = getAttrBool("is-prototype");
    isOutOfOrder = getAttrBool("is-outoforder");
    isGroup0 = getAttrBool("is-group0");
    isElement0 = getAttrBool("is-element0");
    bypassStateId = getAttrInt("bypass-state-id");
    useAllParamGroups = getAttrBool("use-all-param-groups");
    useAllParamElements = getAttrBool("use-all-param-elements");
    useTimeShift = getAttrBool("use-time-shift");
    isWeightedInput = getAttrBool("is-weighted-input");
    // A negative shift is rejected because createProcess adds it to the element index.
    if (stackIndexShift < 0)
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift value "
            "'%1' specified.",
            CString::fromInt(stackIndexShift));
    return nullptr;
}

CError* CAudioProcessDefBase::initChilds() {
    if (CError* e = CObject::initChilds()) return passError(e, fullName);
    // Keyed by parameter name so that scopes, the smooth-update list and module parameters can
    // find their allocation. A later allocation with the same name or index replaces the earlier
    // one.
    CMap<CString, CAudioParamAllocDef*> byName;
    CArray<CAudioParamScopeDef*> scopes;
    for (CObject* child : children) {
        if (auto* a = dynamic_cast<CAudioParamAllocDef*>(child)) {
            paramAllocs.findOrInsert(a->index())->value = a;
            byName.findOrInsert(a->paramName())->value = a;
            continue;
        }
        if (auto* sc = dynamic_cast<CAudioParamScopeDef*>(child)) {
            scopes.append(sc);
            continue;
        }
        if (auto* r = dynamic_cast<CAudioParamRemapDef*>(child)) {
            remapDefs.append(r);
            continue;
        }
        if (auto* f = dynamic_cast<CAudioParamFilterDef*>(child)) {
            filterDefs.append(f);
            continue;
        }
        // There is no continue here, so a "core:object" child is still tested as a parameter
        // definition below. Its inner parameters get the suffix ".<object name>.<param name>".
        if (child->tag.equalsText("core:object")) {
            for (CObject* inner : child->children) {
                if (auto* p = dynamic_cast<CAudioParamDef*>(inner)) {
                    auto* entry = new CModuleParamEntry;
                    entry->paramDef = p;
                    entry->suffix = CString(".");
                    entry->suffix.append(nameOf(child));
                    entry->suffix.appendText(".");
                    entry->suffix.append(nameOf(p));
                    moduleParams.append(entry);
                }
            }
        }
        if (auto* p = dynamic_cast<CAudioParamDef*>(child)) {
            auto* entry = new CModuleParamEntry;
            entry->paramDef = p;
            entry->suffix = CString(".");
            entry->suffix.append(nameOf(p));
            moduleParams.append(entry);
        }
    }
    CStringArray pieces;
    getAttrString("smooth-update-params").split(pieces, ',', true);
    // Names listed in "smooth-update-params" that match no allocation are silently skipped.
    for (const CString* piece : pieces) {
        auto it = byName.find(*piece);
        if (it) smoothUpdateIndexes.append(it->value->index());
    }
    // Scopes are attached after the loop, so a scope works whether it appears before or after its
    // allocation.
    for (CAudioParamScopeDef* sc : scopes) {
        auto it = byName.find(sc->paramName());
        if (it) it->value->setScope(sc);
    }
    for (CModuleParamEntry* entry : moduleParams) {
        auto it = byName.find(nameOf(entry->paramDef));
        if (it) it->value->setParamDef(entry->paramDef);
    }
    return nullptr;
}

CString CAudioProcessDefBase::resolveParamName(const CString& name, const CString& base) {
    return CAudioParamRemapDef::resolveName(base, name);
}

// A global parameter's full name is the process name followed by the entry's suffix. For example,
// "eq" with ".band.gain" gives "eq.band.gain". Names already remapped are left alone, and the rest
// get their info set immediately at the given time.
void CAudioProcessDefBase::declareGlobalParams(const CString& processName, CAudioParamCollector* collector,
                                               double time) {
    if (!collector) return;
    for (CModuleParamEntry* entry : moduleParams) {
        if (!entry->paramDef || !entry->paramDef->info().isGlobal) continue;
        CString full = processName;
        full.append(entry->suffix);
        if (collector->isRemapped(full)) continue;
        CAudioParam* param = collector->getParam(full);
        CAudioParamSetContext context;
        context.immediate = true;
        context.time = time;
        param->setInfo(entry->paramDef->info(), nullptr, context);
    }
}

CError* CAudioProcessDefBase::createProcess(CAudioProcessBase*& slot, const CString& name,
                                            CAudioProcessEnv& env, double time, int group, int element,
                                            bool inStack, bool groupBound, bool inMultiband) {
    // A multiband or stacked definition first yields its wrapper. A call made with inMultiband or
    // inStack set builds the definition's own process through newProcess.
    CAudioProcessBase* p;
    if (isMultiband && !inMultiband)
        p = new CAudioProcessMB;
    else if (isStacked && !inStack)
        p = new CAudioProcessStack;
    else
        p = newProcess();
    if (!p)
        return raiseError(fullName,
                          "@qorstr_CAudioProcessDefBase_createProcess_NoProcess No process could be made.");
    // Only the address of name is stored, so the caller's string must outlive the process.
    p->name = &name;
    p->definition = this;
    p->environment = &env;
    p->time = time;
    p->groupIndex = group;
    // Element indexes are offset by the definition's shift. Element 2 with a shift of 1 becomes 3.
    p->elementIndex = element + stackIndexShift;
    p->isGroupBound = groupBound;
    p->useAllGroups = useAllParamGroups;
    p->useAllElements = useAllParamElements;
    p->useTimeShift = useTimeShift;
    p->isWeightedInput = isWeightedInput;
    p->audioEnv = env.audioEnv;
    p->context = env.context;
    p->sampleRate = 44100.0;
    p->sampleRateInv = 1.0 / 44100.0;
    p->defaultPort = p->getPort(0);
    // Remaps, global parameters and filters are set up only for an outer process, not for one
    // built inside a stack or multiband wrapper.
    if (!inStack && !inMultiband) {
        CAudioParamCollector* collector = env.collector;
        if (collector) {
            for (CAudioParamRemapDef* r : remapDefs) {
                for (int i = 0; i < r->pairCount(); ++i) {
                    const CString source = resolveParamName(r->pair(i).orig, name);
                    const CString target = resolveParamName(r->pair(i).target, name);
                    p->remapNames.append(new CString(source));
                    collector->addRemap(source, target);
                }
            }
        }
        declareGlobalParams(name, collector, time);
        for (CAudioParamFilterDef* f : filterDefs) {
            // If a filter fails, the new process is discarded before slot is touched, so the
            // existing process in slot survives.
            if (CError* e = p->addParamFilter(f)) {
                p->unlinkAll();
                delete p;
                return passError(e, fullName);
            }
        }
    }
    p->bindParams();
    // The old process is unlinked and deleted before the new one is initialized. If init then
    // fails, slot is left null rather than restored.
    if (slot) {
        slot->unlinkAll();
        delete slot;
    }
    slot = p;
    if (CError* e = p->init()) {
        slot = nullptr;
        p->unlinkAll();
        delete p;
        return passError(e, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Container definition.

CAudioProcessDef::~CAudioProcessDef() {
    // Frees the per-state arrays that initChilds allocated.
    for (auto it = linkDefs.begin(); it; ++it)
        delete it->value;
    linkDefs.clear();
}

CError* CAudioProcessDef::initChilds() {
    if (CError* e = CAudioProcessDefBase::initChilds()) return passError(e, fullName);
    isAutoLinks = getAttrBool("is-auto-links");
    for (CObject* child : children) {
        if (auto* d = dynamic_cast<CAudioProcessDefBase*>(child)) {
            childDefs.append(d);
        } else if (auto* l = dynamic_cast<CAudioProcessLinkDef*>(child)) {
            // Link definitions are grouped by stateId, and each state's array is created on first
            // use.
            auto* node = linkDefs.findOrInsert(l->stateId);
            if (!node->value) node->value = new CArray<CAudioProcessLinkDef*>;
            node->value->append(l);
        } else if (auto* b = dynamic_cast<CAudioProcessBypassStateDef*>(child)) {
            bypassStateDefs.append(b);
        }
    }
    return nullptr;
}

// Returns null for a state id that has no link definitions.
const CArray<CAudioProcessLinkDef*>* CAudioProcessDef::linkDefsOf(int stateId) const {
    auto it = linkDefs.find(stateId);
    return it ? it->value : nullptr;
}

CAudioProcessBase* CAudioProcessDef::newProcess() {
    return new CAudioProcess;
}

} // namespace qor
