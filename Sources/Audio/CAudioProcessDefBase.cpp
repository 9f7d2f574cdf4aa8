#include "Audio/CAudioProcessDefBase.h"

#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessStack.h"
#include "Core/CError.h"

namespace qor {

namespace {

const char* const kPath = "Sources/Audio/CAudioProcessDefBase";

CString nameOf(CObject* object) { return object->getAttrString("name"); }

} // namespace

CError* CAudioProcessDefBase::init() {
    if (CError* e = CObject::init()) return addError(e, kPath, __LINE__, fullName);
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
    if (stackIndexShift < 0)
        return addError(nullptr, kPath, __LINE__, fullName,
                        "@qorstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift value "
                        "'%1' specified.",
                        CString::fromInt(stackIndexShift));
    return nullptr;
}

CError* CAudioProcessDefBase::initChilds() {
    if (CError* e = CObject::initChilds()) return addError(e, kPath, __LINE__, fullName);
    for (CObject* child : children) {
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
    return nullptr;
}

CString CAudioProcessDefBase::resolveParamName(const CString& name, const CString& base) {
    if (name.length() > 0 && name.charAt(0) == '/') return name.mid(1);
    CString current = base;
    int i = 0;
    while (i < name.length() && name.charAt(i) == '^') {
        int cut = -1;
        for (int k = current.length() - 1; k >= 0; --k) {
            if (current.charAt(k) == '.') {
                cut = k;
                break;
            }
        }
        current = cut >= 0 ? current.mid(0, cut) : CString();
        ++i;
    }
    const CString rest = name.mid(i);
    if (rest.length() == 0) return current;
    if (rest.charAt(0) == '.') {
        current.append(rest);
        return current;
    }
    current.appendText(".");
    current.append(rest);
    return current;
}

CError* CAudioProcessDefBase::createProcess(CAudioProcessBase*& slot, const CString& name, CAudioProcessEnv& env,
                                           double time, int group, int element, bool inStack, bool groupBound,
                                           bool inMultiband) {
    CAudioProcessBase* p;
    if (isStacked && !inStack)
        p = new CAudioProcessStack;
    else
        p = newProcess();
    if (!p)
        return addError(nullptr, kPath, __LINE__, fullName,
                        "@qorstr_CAudioProcessDefBase_createProcess_NoProcess No process could be made.");
    p->name = &name;
    p->definition = this;
    p->environment = &env;
    p->time = time;
    p->groupIndex = group;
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
    (void)inMultiband;
    p->bindParams();
    if (slot) {
        slot->unlinkAll();
        delete slot;
    }
    slot = p;
    if (CError* e = p->init()) {
        slot = nullptr;
        p->unlinkAll();
        delete p;
        return addError(e, kPath, __LINE__, fullName);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Container definition.

CAudioProcessDef::~CAudioProcessDef() {
    for (auto it = linkDefs.begin(); it; ++it)
        delete it->value;
    linkDefs.clear();
}

CError* CAudioProcessDef::initChilds() {
    if (CError* e = CAudioProcessDefBase::initChilds())
        return addError(e, "Sources/Audio/CAudioProcessDef", __LINE__, fullName);
    isAutoLinks = getAttrBool("is-auto-links");
    for (CObject* child : children) {
        if (auto* d = dynamic_cast<CAudioProcessDefBase*>(child)) {
            childDefs.append(d);
        } else if (auto* l = dynamic_cast<CAudioProcessLinkDef*>(child)) {
            auto* node = linkDefs.findOrInsert(l->stateId);
            if (!node->value) node->value = new CArray<CAudioProcessLinkDef*>;
            node->value->append(l);
        } else if (auto* b = dynamic_cast<CAudioProcessBypassStateDef*>(child)) {
            bypassStateDefs.append(b);
        }
    }
    return nullptr;
}

const CArray<CAudioProcessLinkDef*>* CAudioProcessDef::linkDefsOf(int stateId) const {
    auto it = linkDefs.find(stateId);
    return it ? it->value : nullptr;
}

CAudioProcessBase* CAudioProcessDef::newProcess() { return new CAudioProcess; }

} // namespace qor
