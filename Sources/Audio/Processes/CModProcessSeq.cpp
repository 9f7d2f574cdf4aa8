#include "Audio/Processes/CModProcessSeq.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CModRate.h"
#include "Core/CError.h"

namespace qor {

namespace {}

// ---- Sequence.

CModProcessSeq::CModProcessSeq() {
    isLeaf = false;
    replaySafe = true;
}

CModProcessSeq::~CModProcessSeq() {
    while (children.count() > 0) {
        delete children[children.count() - 1];
        children.setCount(children.count() - 1);
    }
}

void CModProcessSeq::reset() {
    CAudioProcessBase::reset();
    for (int i = 0; i < children.count(); ++i)
        children[i]->process->reset();
}

void CModProcessSeq::unlinkAll() {
    for (int i = 0; i < children.count(); ++i)
        children[i]->process->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

void CModProcessSeq::unhook() {
    CAudioProcessBase::unhook();
    for (int i = 0; i < children.count(); ++i)
        if (children[i]->process) children[i]->process->unhook();
}

void CModProcessSeq::retireChild(CProcessSeqItem* item) {
    if (!item) return;
    // The item goes with its process: the process's name points into it.
    if (item->process && context && onAudioThread()) item->process->unhook();
    retireObject(item);
}

void CModProcessSeq::adoptPrepared(double atTime) {
    CAudioProcessBase::adoptPrepared(atTime);
    for (int i = 0; i < children.count(); ++i)
        children[i]->process->adoptPrepared(atTime);
}

void CModProcessSeq::prepareRoom() {
    CAudioProcessBase::prepareRoom();
    for (int i = 0; i < children.count(); ++i)
        children[i]->process->prepareRoom();
}

void CModProcessSeq::buildPrepared() {
    for (int i = 0; i < children.count(); ++i)
        children[i]->process->buildPrepared();
}

void CModProcessSeq::process() {
    if (!pullInput()) return;
    for (;;) {
        advanceTime(passCount);
        const bool exhausted = consumeInputs();
        for (int i = 0; i < children.count(); ++i)
            children[i]->process->process();
        if (exhausted) return;
        if (!pullInput()) return;
    }
}

CProcessSeqItem* CModProcessSeq::makeChild(const char* childName, CAudioProcessDefBase* def, int element) {
    if (!def || !environment) return nullptr;
    auto* item = new CProcessSeqItem();
    if (name) item->name = *name;
    item->name.appendText(".");
    item->name.appendText(childName);
    if (numbering) item->name.append(CString::fromInt(nextNameNumber()));
    CAudioProcessBase* p = nullptr;
    CError* e = def->createProcess(p, item->name, *environment, time, groupIndex,
                                   element < 0 ? elementIndex : element, false, false, false);
    if (e || !p) {
        if (e) {
            logError(e);
            delete e;
        }
        delete p;
        item->process = nullptr;
        delete item;
        return nullptr;
    }
    item->process = p;
    return item;
}

bool CModProcessSeq::insertProcess(int position, const char* childName, CAudioProcessDefBase* def,
                                   int element) {
    if (!def || !environment || position < 0 || position > children.count()) return false;
    CProcessSeqItem* item = makeChild(childName, def, element);
    if (!item) return false;
    CPtrArray<CProcessSeqItem> run;
    run.append(item);
    insertRun(position, run);
    return true;
}

void CModProcessSeq::insertRun(int position, CPtrArray<CProcessSeqItem>& run) {
    const int added = run.count();
    const int count = children.count();
    if (added == 0 || position < 0 || position > count) return;
    CAudioProcessBase* prev = position > 0 ? children[position - 1]->process : nullptr;
    CAudioProcessBase* next = position < count ? children[position]->process : nullptr;
    // Unhook the place of insertion.
    if (count > 0) {
        if (!prev)
            removePortForward(0, next, 0);
        else if (next)
            prev->removeLink(next, 0, 0);
        else
            removeOutputProcess(prev);
    }
    for (int i = 0; i < added; ++i)
        children.insertAt(position + i, run[i]);
    run.setCount(0); // the children own them now
    CAudioProcessBase* first = children[position]->process;
    CAudioProcessBase* last = children[position + added - 1]->process;
    // The run is linked within itself, then hooked in once at each end.
    if (prev)
        prev->addLink(first, 0, 0);
    else
        addPortForward(0, first, 0);
    for (int i = position + 1; i < position + added; ++i)
        children[i - 1]->process->addLink(children[i]->process, 0, 0);
    if (next)
        last->addLink(next, 0, 0);
    else
        addOutputProcess(last);
}

void CModProcessSeq::replaceChildren(CPtrArray<CProcessSeqItem>& run) {
    const int count = children.count();
    if (count == 0 || run.count() == 0) {
        removeProcesses(0, count);
        insertRun(0, run);
        return;
    }
    replaceChildren(run.data(), run.count());
    run.setCount(0); // the children own them now
}

void CModProcessSeq::replaceChildren(CProcessSeqItem* const* run, int runCount) {
    const int count = children.count();
    if (runCount <= 0) {
        removeProcesses(0, count);
        return;
    }
    if (count == 0) {
        CAudioProcessBase* prev = nullptr;
        for (int i = 0; i < runCount; ++i) {
            children.append(run[i]);
            if (prev) prev->addLink(run[i]->process, 0, 0);
            prev = run[i]->process;
        }
        addPortForward(0, run[0]->process, 0);
        addOutputProcess(prev);
        return;
    }
    CAudioProcessBase* oldFirst = children[0]->process;
    CAudioProcessBase* oldLast = children[count - 1]->process;
    CAudioProcessBase* first = run[0]->process;
    CAudioProcessBase* last = run[runCount - 1]->process;
    for (int i = 1; i < runCount; ++i)
        run[i - 1]->process->addLink(run[i]->process, 0, 0);
    // The new run is hooked in before the old one is unhooked: the container never passes its input
    // straight through meanwhile (which would link it to its destinations for nothing).
    addPortForward(0, first, 0);
    addOutputProcess(last);
    removePortForward(0, oldFirst, 0);
    removeOutputProcess(oldLast);
    // Every old child is unlinked before any is destroyed: they link to each other.
    for (int i = 0; i < count; ++i)
        children[i]->process->unlinkAll();
    for (int i = count - 1; i >= 0; --i)
        retireChild(children[i]);
    children.setCount(0);
    for (int i = 0; i < runCount; ++i)
        children.append(run[i]);
}

void CModProcessSeq::removeProcess(int position) {
    removeProcesses(position, 1);
}

void CModProcessSeq::removeProcesses(int position, int count) {
    const int total = children.count();
    if (position < 0 || count <= 0 || position >= total) return;
    if (count > total - position) count = total - position;
    const int last = position + count - 1;
    CAudioProcessBase* first = children[position]->process;
    CAudioProcessBase* end = children[last]->process;
    CAudioProcessBase* prev = position > 0 ? children[position - 1]->process : nullptr;
    CAudioProcessBase* next = last + 1 < total ? children[last + 1]->process : nullptr;
    // The run is unhooked at both ends and its neighbours are linked once, whatever its length.
    if (prev)
        prev->removeLink(first, 0, 0);
    else
        removePortForward(0, first, 0);
    if (next)
        end->removeLink(next, 0, 0);
    else
        removeOutputProcess(end);
    if (next) {
        if (prev)
            prev->addLink(next, 0, 0);
        else
            addPortForward(0, next, 0);
    } else if (prev) {
        addOutputProcess(prev);
    }
    // Every child of the run is unlinked before any is destroyed: they link to each other.
    for (int i = position; i <= last; ++i)
        children[i]->process->unlinkAll();
    for (int i = last; i >= position; --i) {
        retireChild(children[i]);
        children.removeAt(i);
    }
}

// ---- Switch definition.

CModProcessSwitchDef::~CModProcessSwitchDef() {
    for (auto it = processList.begin(); it; ++it)
        delete it->value;
    processList.clear();
}

CError* CModProcessSwitchDef::initChilds() {
    if (CError* e = CAudioProcessDefBase::initChilds()) return passError(e, fullName);
    const CString defChildName = getAttrString(CString("def-child-name"));
    defIndex = getAttrInt(CString("def-index"));
    isAllpassBank = getAttrBool(CString("is-allpass-bank"));
    for (auto it = processList.begin(); it; ++it)
        delete it->value;
    processList.clear();
    CStringArray items;
    getAttrString(CString("process-list")).split(items, ';', true);
    for (int k = 0; k < items.count(); ++k) {
        const std::string item = items[k]->toUtf8();
        const size_t colon = item.find(':');
        const CString number = CString::fromInt(k);
        if (colon == std::string::npos)
            return raiseError(
                fullName,
                CString(
                    "@qorstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item #%1."),
                number);
        const CString indexText(item.substr(0, colon).c_str());
        int index = 0;
        if (!parseModuleInt(indexText, index) || index < 0)
            return raiseError(
                fullName,
                CString("@qorstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item #%2."),
                indexText, number);
        if (processList.find(index))
            return raiseError(
                fullName,
                CString("@qorstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value "
                        "'%1' used in item #%2."),
                indexText, number);
        // The entry joins the list only with its definition, so no entry ever lacks one.
        auto* entry = new CProcessSwitchEntry();
        std::string path = item.substr(colon + 1);
        const size_t eq = path.find('=');
        if (eq != std::string::npos) {
            entry->childName = CString(path.substr(eq + 1).c_str());
            path = path.substr(0, eq);
        }
        if (entry->childName.isEmpty()) entry->childName = defChildName;
        if (CError* e = findObjectChecked(entry->definition, CString(path.c_str()))) {
            delete entry;
            return passError(e, fullName);
        }
        processList.findOrInsert(index)->value = entry;
    }
    return nullptr;
}

const CProcessSwitchEntry* CModProcessSwitchDef::entryOf(int index) const {
    if (auto it = processList.find(index)) return it->value;
    if (auto it = processList.find(defIndex)) return it->value;
    return nullptr;
}

CAudioProcessBase* CModProcessSwitchDef::newProcess() {
    auto* p = new CModProcessSwitch();
    p->numbering = false;
    return p;
}

// ---- Switch.

CModProcessSwitch::~CModProcessSwitch() {
    // The children go first: the preparer's items named the processes it made.
    while (children.count() > 0) {
        delete children[children.count() - 1];
        children.setCount(children.count() - 1);
    }
    if (preparer) preparer->retire();
    preparer = nullptr;
}

CError* CModProcessSwitch::init() {
    auto* def = static_cast<CModProcessSwitchDef*>(definition);
    if (!def || def->isAllpassBank || !environment || !environment->collector) return nullptr;
    // An alternative that holds the switch itself is refused in update; it is not prepared either.
    preparer = new CProcessPreparer(environment);
    for (auto it = def->processList.begin(); it; ++it) {
        const CProcessSwitchEntry* entry = it->value;
        bool selfHolding = false;
        for (CObject* o = definition; o; o = o->parent)
            if (o == entry->definition) selfHolding = true;
        if (selfHolding || !entry->definition) continue;
        CString childName;
        if (name) childName = *name;
        if (!entry->childName.isEmpty()) {
            childName.appendText(".");
            childName.append(entry->childName);
        }
        kinds.findOrInsert(it->key)->value =
            preparer->addKind(entry->definition, childName, groupIndex, elementIndex, false, false, 1);
    }
    children.setCapacity(1);
    preparer->request();
    return nullptr;
}

void CModProcessSwitch::bindParams() {
    bindParam(0, &indexBinding, &indexMask);
    bindParam(1, &countBinding, &countMask);
}

void CModProcessSwitch::process() {
    CModProcessSeq::process();
    // Asked once per rate: the hand-over runs on the next non-audio thread that opens a lock scope.
    if (preparer && sampleRate > 0.0 && sampleRate != preparedRate) {
        preparedRate = sampleRate;
        preparer->setRate(sampleRate);
        preparer->request();
    }
}

void CModProcessSwitch::buildPrepared() {
    update();
    CModProcessSeq::buildPrepared();
}

void CModProcessSwitch::update() {
    if (!environment || (indexMask == 0 && countMask == 0 && currentIndex != -99999)) return;
    const int index = int(roundHalfAway(getParamValue(indexBinding, 0.0)));
    const int count = int(roundHalfAway(getParamValue(countBinding, 0.0)));
    if (index == currentIndex && count == currentCount) return;
    currentIndex = index;
    currentCount = count;
    auto* def = static_cast<CModProcessSwitchDef*>(definition);
    const CProcessSwitchEntry* entry = def ? def->entryOf(index) : nullptr;
    const int n = def && def->isAllpassBank ? count - elementIndex - 1 : 1;
    // An alternative that is the switch itself or holds it would build switches without end.
    for (CObject* o = definition; entry && o; o = o->parent) {
        if (o == entry->definition) {
            CString line("The process switch alternative contains the switch itself: ");
            if (name) line.append(*name);
            debugLog(line);
            entry = nullptr;
        }
    }
    // The alternative prepared off the audio thread, when one waits; the one left is asked for.
    if (preparer && entry && entry->definition) {
        auto found = kinds.find(index);
        if (!found) found = kinds.find(def->defIndex);
        const int kind = found ? found->value : -1;
        if (CProcessSeqItem* item = preparer->take(kind)) {
            adoptTaken(item->process);
            CProcessSeqItem* run[1] = {item};
            replaceChildren(run, 1);
            for (auto it = kinds.begin(); it; ++it)
                preparer->want(it->value, it->value == kind ? 0 : 1);
            preparer->request();
            return;
        }
    }
    // The new children are made first: when one cannot be made the switch keeps its chain.
    CPtrArray<CProcessSeqItem> made;
    if (entry && entry->definition && n > 0) {
        for (int k = 0; k < n; ++k) {
            auto* item = made.appendNew();
            if (name) item->name = *name;
            if (!entry->childName.isEmpty()) {
                item->name.appendText(".");
                item->name.append(entry->childName);
            }
            const int element = elementIndex + k + (def->isAllpassBank ? 1 : 0);
            CError* e = entry->definition->createProcess(item->process, item->name, *environment, time,
                                                         groupIndex, element, false, false, false);
            if (e || !item->process) {
                if (e) {
                    logError(e);
                    delete e;
                }
                return; // `made` deletes what was made
            }
        }
    }
    // Made here, they get the room prepared ones have, for the changes after this one.
    for (int i = 0; i < made.count(); ++i)
        made[i]->process->prepareRoom();
    replaceChildren(made);
}

// ---- Resampler.

CAudioProcessBase* CModResamplerDef::newProcess() {
    return new CModResampler();
}

CResamplerStageSet::~CResamplerStageSet() {
    for (CProcessSeqItem*& item : items) {
        delete item;
        item = nullptr;
    }
}

CResamplerPreparer::~CResamplerPreparer() {
    freeSets();
}

void CResamplerPreparer::freeSets() {
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
    for (sys::ListEntry* e = given.flush(); e;) {
        sys::ListEntry* next = e->next;
        delete static_cast<CResamplerStageSet*>(e);
        e = next;
    }
}

void CResamplerPreparer::release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CResamplerPreparer::request() {
    if (!environment || !environment->collector || isJobQueued()) return;
    // Outside a process call the caller prepares itself (see CProcessPreparer::request).
    if (!environment->collector->isProcessingHere()) {
        prepare();
        return;
    }
    // The queue's hold on the preparer; the job drops it (a preparation made meanwhile finds the job
    // queued and leaves it).
    refs.fetch_add(1, std::memory_order_acq_rel);
    if (!CAudioWorker::queue(this)) release();
}

void CResamplerPreparer::retire() {
    {
        sys::ScopedLock hold(prepareLock);
        alive.store(false, std::memory_order_release);
        freeSets();
    }
    release();
}

CProcessSeqItem* CResamplerPreparer::makeItem(const char* childName, CAudioProcessDefBase* def) {
    if (!def || !environment) return nullptr;
    CString itemName = name;
    itemName.appendText(".");
    itemName.appendText(childName);
    itemName.append(CString::fromInt(nameCounter.fetch_add(1, std::memory_order_relaxed)));
    return makePreparedItem(def, itemName, *environment, groupIndex, elementIndex, false, false);
}

CResamplerStageSet* CResamplerPreparer::makeSet() {
    auto* set = new CResamplerStageSet();
    CAudioProcessPreparation preparation;
    for (int k = 0; k < CResamplerStageSet::kMaxStages; ++k) {
        CProcessSeqItem* changer = makeItem("modInterpDecim", rateChangerDef);
        if (!changer) break;
        CProcessSeqItem* filter = makeItem("modFilter", k == 0 ? steepDef : softDef);
        if (!filter) {
            delete changer;
            break;
        }
        set->items[2 * k] = changer;
        set->items[2 * k + 1] = filter;
        set->stages = k + 1;
    }
    return set;
}

void CResamplerPreparer::prepare() {
    sys::ScopedLock hold(prepareLock);
    // Retired: the sets went with the resampler, and the environment may be gone.
    if (!alive.load(std::memory_order_acquire)) return;
    for (sys::ListEntry* e = given.flush(); e;) {
        sys::ListEntry* next = e->next;
        delete static_cast<CResamplerStageSet*>(e);
        e = next;
    }
    // The stages the audio thread took out of the chain (and anything else it retired) go here.
    if (environment && environment->context) environment->context->freeRetired();
    // The buffers slots gave up are freed and the reserve made full again (the audio thread took some
    // when the factor went up).
    if (alive.load(std::memory_order_acquire) && environment && environment->context) {
        environment->context->bufferReserve().topUp();
        environment->context->topUpLinks();
    }
    if (alive.load(std::memory_order_acquire) && !slot.load(std::memory_order_acquire)) {
        CResamplerStageSet* set = makeSet();
        // Another preparation may have filled the slot meanwhile: the set it held was never seen by
        // the audio thread (which empties the slot by exchange).
        delete slot.exchange(set, std::memory_order_acq_rel);
    }
}

CModResampler::~CModResampler() {
    if (!preparer) return;
    preparer->retire();
    preparer = nullptr;
}

int CModResampler::nextNameNumber() {
    return preparer ? preparer->nameCounter.fetch_add(1, std::memory_order_relaxed) : nameCounter++;
}

CError* CModResampler::init() {
    isUpsampler = definition && definition->getAttrBool(CString("is-upsampler"));
    if (!definition) return nullptr;
    const char* changer =
        isUpsampler ? "shared::audio.modUpsamplerInterpolator" : "shared::audio.modDownsamplerDecimator";
    if (CError* e = definition->findObjectChecked(rateChangerDef, CString(changer)))
        return passError(e, name ? *name : CString());
    if (CError* e = definition->findObjectChecked(steepDef, CString("shared::audio.modResamplerFilterSteep")))
        return passError(e, name ? *name : CString());
    if (CError* e = definition->findObjectChecked(softDef, CString("shared::audio.modResamplerFilterSoft")))
        return passError(e, name ? *name : CString());
    children.setCapacity(2 * CResamplerStageSet::kMaxStages);
    run.setCapacity(2 * CResamplerStageSet::kMaxStages);
    if (environment && environment->collector) {
        preparer = new CResamplerPreparer();
        if (name) preparer->name = *name;
        preparer->environment = environment;
        preparer->groupIndex = groupIndex;
        preparer->elementIndex = elementIndex;
        preparer->rateChangerDef = rateChangerDef;
        preparer->steepDef = steepDef;
        preparer->softDef = softDef;
        // The blocks of every factor the chain can reach (a chunk of samples times the factor, 1x
        // included): buffers for the slots that grow into them when the graph changes wait in the
        // context's reserve.
        if (context)
            for (int k = 0; k <= CResamplerStageSet::kMaxStages; ++k)
                context->bufferReserve().want(CZEPRABufferReserve::classOf(CZEPRAContext::kMinimumSlotBytes << k),
                                              kReservedBlocks[k]);
        // The first set is made with the resampler, unless the audio thread makes it.
        if (environment->collector->isAudioThread())
            preparer->request();
        else
            preparer->prepare();
    }
    return nullptr;
}

void CModResampler::bindParams() {
    bindParam(0, &modeBinding, &modeMask);
    bindParam(1, &hostModeBinding, &hostModeMask);
}

int CModResampler::stageCount() const {
    auto read = [](const CAudioParamStorage* s, double fallback) {
        if (!s || !s->isFormatSet()) return fallback;
        if (const double* row = s->rowValues(0)) return row[0];
        if (const double* def = s->defaultValues()) return def[0];
        return fallback;
    };
    const int mode = int(roundHalfAway(read(modeBinding, 1.0)));
    const int host = int(roundHalfAway(read(hostModeBinding, 0.0)));
    int stages = mode == 0 ? host : mode - 1;
    if (stages < 0) stages = 0;
    if (stages > CResamplerStageSet::kMaxStages) stages = CResamplerStageSet::kMaxStages; // 8x at most
    return stages;
}

bool CModResampler::adoptStages(int stages) {
    if (!preparer) return false;
    CResamplerStageSet* set = preparer->slot.exchange(nullptr, std::memory_order_acq_rel);
    if (!set) return false;
    const int have = children.count() / 2;
    const bool enough = set->stages >= stages;
    if (enough) {
        // The stages in the order in which the chain adds them one by one: the upsampler's at its end,
        // the downsampler's at its start.
        run.setCount(0);
        for (int k = have; k < stages; ++k) {
            CProcessSeqItem* changer = set->items[2 * k];
            CProcessSeqItem* filter = set->items[2 * k + 1];
            set->items[2 * k] = nullptr;
            set->items[2 * k + 1] = nullptr;
            changer->process->adoptPrepared(time);
            filter->process->adoptPrepared(time);
            addStage(run, changer, filter);
        }
        insertRun(isUpsampler ? children.count() : 0, run);
    }
    // The set goes back with what it still holds, and a new one is asked for.
    preparer->given.push(set);
    preparer->request();
    return enough;
}

void CModResampler::addStage(CPtrArray<CProcessSeqItem>& into, CProcessSeqItem* changer,
                             CProcessSeqItem* filter) const {
    // The upsampler's stages go after the ones before them (rate changer, then filter); the
    // downsampler's before them (filter, then rate changer).
    if (isUpsampler) {
        into.append(changer);
        into.append(filter);
    } else {
        into.insertAt(0, changer);
        into.insertAt(0, filter);
    }
}

void CModResampler::update() {
    const int target = 2 * stageCount();
    // The stages beyond the target go at once (the upsampler's from its end, the downsampler's from its
    // start), so that the chain is linked anew only once.
    if (children.count() > target) {
        removeProcesses(isUpsampler ? target : 0, children.count() - target);
        // The stages removed wait in the context's retired list for the preparation.
        if (preparer && onAudioThread()) preparer->request();
    }
    if (children.count() >= target) return;
    if (children.count() % 2 == 0 && adoptStages(target / 2)) return;
    // No prepared set (or one too small): the missing stages are made here (each a rate changer and a
    // filter; a stage whose filter cannot be made is dropped, and no later one is made) and go into the
    // chain as one run, so that the chain is linked anew only once: the upsampler's at its end, the
    // downsampler's at its start, in the order in which stages were added one by one before.
    CPtrArray<CProcessSeqItem> made;
    while (children.count() + made.count() < target) {
        CAudioProcessDefBase* filter = children.count() + made.count() == 0 ? steepDef : softDef;
        CProcessSeqItem* changer = makeChild("modInterpDecim", rateChangerDef, -1);
        if (!changer) break;
        CProcessSeqItem* stageFilter = makeChild("modFilter", filter, -1);
        if (!stageFilter) {
            delete changer;
            break;
        }
        addStage(made, changer, stageFilter);
    }
    for (int i = 0; i < made.count(); ++i)
        made[i]->process->prepareRoom();
    insertRun(isUpsampler ? children.count() : 0, made);
}

} // namespace qor
