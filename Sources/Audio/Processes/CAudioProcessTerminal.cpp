/*
 * Runs a terminal process whose per-channel units are kept in slots, each slot holding a current
 * unit and, during a crossfade, the previous one. init builds the parameter table from the
 * definition. prepareRoom and rebuildUnits fill the unit pool, slot spares, lists and wake-ups
 * ahead of time so that update can start fades on the audio thread without allocating. update
 * reacts to format or parameter changes by updating units in place or by starting crossfades, and
 * it rebuilds the output and active lists. process then runs the active units, mixes fading slots,
 * writes the listed output blocks and releases every block it took.
 */
#include "Audio/Processes/CAudioProcessTerminal.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "kernels/ZepraKernels.h"

namespace qor {

// ---------------------------------------------------------------------------------------------------
// Noise seeds.

// The audio environment's process-wide seed counter, seen as the noise state's int32.
int32_t takeNoiseSeed() {
    // The unsigned seed is reinterpreted as int32, so seeds from 2^31 upward come out negative.
    return int32_t(takeAudioSeed());
}

void setNoiseSeed(int32_t seed) {
    setAudioSeed(uint32_t(seed));
}

int32_t peekNoiseSeed() {
    return int32_t(peekAudioSeed());
}

int32_t acquireNoiseState(CZEPRAContext* context) {
    // The four-byte slot holds one int32 noise state. When no slot is available the function
    // returns -1 and no seed is consumed.
    const int32_t ref = context->acquireSlot(4);
    if (ref < 0) return -1;
    *reinterpret_cast<int32_t*>(context->samples(ref)) = takeNoiseSeed();
    return ref;
}

// ---------------------------------------------------------------------------------------------------
// Units.

double CAudioModule::paramValue(const CModuleParamSlot& slot, double fallback) const {
    // Without a binding, or before its storage has a format, the fallback is returned. A format
    // with no values for this element gives 0.
    const CProcessParamBinding* b = slot.binding;
    if (!b || !b->storage.isFormatSet()) return fallback;
    // Group-0 and element-0 bindings read row 0 and element 0 whatever the unit's own group and
    // element are. Only the first value of the element is used.
    const int row = b->isGroup0 ? 0 : group;
    const int element = b->isElement0 ? 0 : elementIndex;
    const double* v = b->storage.elementValues(row, element);
    return v ? v[0] : 0.0;
}

void CAudioModule::registerParam(int index, CModuleParamSlot& slot) {
    // Out-of-range indexes are ignored. changed[index] lets the terminal raise this slot's flag by
    // parameter index, and without a terminal the binding is left as it was.
    if (index < 0 || index >= kMaxParams) return;
    changed[index] = &slot.changed;
    if (terminal) terminal->regModuleParam(index, &slot.binding);
}

void CAudioModule::passThrough(int k) {
    const int in = inputBlock(k);
    // The output shares the input's block, so the slot gets one more hold to match the release
    // that process or runCrossfade makes for each output block.
    if (in >= 0) context->retainSlot(CZEPRAContext::slotOf(in));
    outputs[k].block = in;
}

void CAudioModule::releaseSlots() {
    for (int k = 0; k < outputCount; ++k) {
        // Each block is marked -1 after release, so a second call releases nothing.
        if (outputs[k].block >= 0 && context) context->releaseSlot(CZEPRAContext::slotOf(outputs[k].block));
        outputs[k].block = -1;
    }
}

CAudioModuleSlot::~CAudioModuleSlot() {
    releaseStates();
    delete previous;
    delete current;
}

void CAudioModuleSlot::releaseStates() {
    // States are released only when a context was recorded for them. The list is emptied either
    // way.
    for (int i = xfadeStates.count() - 1; i >= 0; --i)
        if (stateContext && xfadeStates[i] >= 0)
            stateContext->releaseSlot(CZEPRAContext::slotOf(xfadeStates[i]));
    xfadeStates.setCount(0);
}

// ---------------------------------------------------------------------------------------------------
// The terminal.

void CAudioProcessTerminalBase::unhook() {
    // Slots held by current units, fading units, spare slots and pooled units are all given back,
    // so the process holds no context slot once it is unhooked.
    CAudioProcessBase::unhook();
    for (CAudioModuleSlot* slot : slots) {
        slot->releaseStates();
        if (slot->current) slot->current->releaseSlots();
        if (slot->previous) slot->previous->releaseSlots();
    }
    for (CAudioModuleSlot* slot : spareSlots)
        slot->releaseStates();
    for (CAudioModule* unit : pool)
        unit->releaseSlots();
}

CAudioProcessTerminalBase::~CAudioProcessTerminalBase() {
    paramTable.setCount(0);
    fadeList.setCount(0);
    // Pooled units are deleted here; slots are deleted with clearOwned, and each slot deletes the
    // units it still holds.
    for (int i = pool.count() - 1; i >= 0; --i)
        delete pool[i];
    pool.setCount(0);
    slots.clearOwned();
    for (CAudioModuleSlot* slot : spareSlots)
        delete slot;
    spareSlots.setCount(0);
}

CError* CAudioProcessTerminalBase::init() {
    if (CError* e = CAudioProcessBase::init()) return e;
    CAudioProcessDefBase* def = definition;
    paramTable.setCount(0);
    if (def) {
        paramTable.setCapacity(def->paramAllocs.count());
        for (auto it = def->paramAllocs.begin(); it; ++it) {
            // Only allocations with a value get a row. A row is smooth when its index appears
            // among the definition's smooth-update indexes.
            if (!it->value) continue;
            CTerminalParamEntry entry;
            entry.index = it->key;
            for (int i = 0; i < def->smoothUpdateIndexes.count(); ++i)
                if (def->smoothUpdateIndexes[i] == it->key) entry.isSmooth = true;
            paramTable.append(entry);
        }
        // The table does not move any more: the masks' addresses are handed to the bindings.
        for (int i = 0; i < paramTable.count(); ++i) {
            CTerminalParamEntry& entry = paramTable[i];
            CAudioParamStorage* storage = nullptr;
            // bindParam returns the storage and takes the address of the row's change mask. The
            // row's binding is then found as the one whose storage is that same storage.
            bindParam(entry.index, &storage, &entry.changeMask);
            for (auto b = bindings.begin(); storage && b; ++b)
                if (&b->value->storage == storage) entry.binding = b->value;
        }
        xfadeSeconds = def->getAttrReal(CString("xfade-length"));
    }
    activeUnits.setCount(0);
    // The active list starts out empty but null-terminated, with activeCount 0, so process runs no
    // unit until update builds it.
    activeUnits.append(nullptr);
    activeCount = 0;
    activeListDirty = false;
    // The negated comparison also replaces a NaN length with the minimum.
    if (!(xfadeSeconds >= kMinXfadeSeconds)) xfadeSeconds = kMinXfadeSeconds;
    return nullptr;
}

void CAudioProcessTerminalBase::regModuleParam(int index, CProcessParamBinding** out) {
    // Linear lookup by parameter index. An index with no row is logged and leaves *out untouched.
    for (int i = 0; i < paramTable.count(); ++i) {
        if (paramTable[i].index == index) {
            *out = paramTable[i].binding;
            return;
        }
    }
    CString line("regModuleParam error ");
    line.append(CString::fromInt(index));
    line.appendText(" ");
    if (name) line.append(*name);
    debugLog(line);
}

void CAudioProcessTerminalBase::getInputLinks(CAudioLinkBlock*** out, CAudioLinkBlock** const* channels,
                                              int count, int portId) {
    CAudioProcessPort* port = findPort(portId);
    for (int i = 0; i < count; ++i)
        out[i] = nullptr;
    if (!port || count <= 0) return;
    auto idOf = [&](CAudioLinkBlock** ch, int& number, int& grp) {
        // The unit's entry points into port 0's current table; its channel entry tells number and group.
        CAudioProcessPort* p0 = findPort(0);
        number = -1;
        grp = 0;
        if (!p0 || !ch) return;
        // The pointer's distance from port 0's current table gives the channel index; a pointer
        // outside the table leaves number at -1.
        const int c = int(ch - p0->current);
        if (c < 0 || c >= p0->channelCount) return;
        number = p0->channels[c].channelId;
        grp = p0->channels[c].streamTag;
    };
    // For a single link, the link in the same group with the same channel id is chosen. Failing
    // that, out[0] ends up as the last link of the group, because each same-group link overwrites
    // it. For example, links with ids 3 and 5 and a wanted id of 7 give the id-5 link. A group
    // with no link leaves out[0] null.
    if (count == 1) {
        int number, grp;
        idOf(channels[0], number, grp);
        for (int c = 0; c < port->channelCount; ++c) {
            if (port->channels[c].streamTag != grp) continue;
            if (port->channels[c].channelId == number) {
                out[0] = &port->current[c];
                return;
            }
            out[0] = &port->current[c];
        }
        return;
    }
    // For several links, each gets the link matching both id and group, with a later match
    // winning. No match leaves the entry null.
    for (int i = 0; i < count; ++i) {
        int number, grp;
        idOf(channels[i], number, grp);
        for (int c = 0; c < port->channelCount; ++c)
            if (port->channels[c].channelId == number && port->channels[c].streamTag == grp)
                out[i] = &port->current[c];
    }
}

void CAudioProcessTerminalBase::prepareRoom() {
    CAudioProcessBase::prepareRoom();
    // Every channel a routing can bring here (the graph's internal channels), each with a unit for its
    // slot and one for a fade.
    constexpr int kChannels = CAudioModule::kRoomChannels;
    // Two units per channel (current and fading) plus the null that closes activeUnits.
    const int fadeRoom = 2 * kChannels + 1;
    if (slots.capacity() < kChannels) slots.setCapacity(kChannels);
    if (fadeList.capacity() < kChannels) fadeList.setCapacity(kChannels);
    if (pool.capacity() < fadeRoom) pool.setCapacity(fadeRoom);
    if (activeUnits.capacity() < fadeRoom) activeUnits.setCapacity(fadeRoom);
    // The pooled units are identified and prepared here, off the audio thread, so that placeUnit
    // can hand them out ready.
    while (pool.count() < 2 * kChannels) {
        CAudioModule* unit = newUnit();
        setIdentity(unit);
        unit->prepareOnce();
        pool.append(unit);
    }
    if (spareSlots.capacity() < kChannels) spareSlots.setCapacity(kChannels);
    while (spareSlots.count() < kChannels)
        spareSlots.append(new CAudioModuleSlot);
    reserveWakeups(kChannels);
}

void CAudioProcessTerminalBase::prepareFormat(double rate) {
    // Non-positive and NaN rates are ignored.
    if (!(rate > 0.0)) return;
    constexpr int kChannels = 2;
    // Only the last two pooled units get a design, because placeUnit takes units from the end of
    // the pool. For example, with 10 units, indexes 9 and 8 are prepared.
    for (int i = pool.count() - 1; i >= 0 && i >= pool.count() - kChannels; --i) {
        CAudioModule* unit = pool[i];
        unit->inputRate = rate;
        unit->outputRate = rate;
        unit->group = groupIndex;
        unit->prepareDesign();
    }
}

CAudioModuleSlot* CAudioProcessTerminalBase::newSlot() {
    // The last spare slot is reused; a new slot is made only when none is left.
    if (spareSlots.count() == 0) return new CAudioModuleSlot;
    CAudioModuleSlot* slot = spareSlots[spareSlots.count() - 1];
    spareSlots.setCount(spareSlots.count() - 1);
    return slot;
}

void CAudioProcessTerminalBase::recycleSlot(CAudioModuleSlot* slot) {
    // A slot that still holds a unit, or that finds the spare list full, is deleted instead, so
    // append never grows the spare array.
    if (slot->current || slot->previous || spareSlots.count() >= spareSlots.capacity()) {
        delete slot;
        return;
    }
    slot->releaseStates();
    slot->fading = false;
    slot->fadeDone = 0;
    slot->restartPending = false;
    slot->hold = 0;
    slot->fade = 0;
    slot->stateContext = nullptr;
    spareSlots.append(slot);
}

void CAudioProcessTerminalBase::setIdentity(CAudioModule* unit) {
    unit->terminal = this;
    unit->processName = name;
    unit->context = context;
    unit->definition = definition;
    unit->environment = environment;
    unit->elementIndex = elementIndex;
    // regParams registers the unit's parameter slots through registerParam, which needs the
    // terminal set above.
    unit->regParams();
}

CAudioModule* CAudioProcessTerminalBase::placeUnit() {
    CAudioModule* unit = nullptr;
    if (pool.count() > 0) {
        // Units are taken from the end, which is where prepareRoom and prepareFormat left the
        // prepared ones.
        unit = pool[pool.count() - 1];
        pool.setCount(pool.count() - 1);
    } else {
        unit = newUnit();
    }
    setIdentity(unit);
    return unit;
}

void CAudioProcessTerminalBase::setFormatFields(CAudioModule* unit) {
    unit->inputRate = sampleRate;
    unit->outputRate = sampleRate;
    unit->inputLatency = maxInputLatency;
    // Each input gives one output. The output carries the channel id and stream tag of the input's
    // entry in port 0, or channel 0 and the unit's group when the input is not in port 0's table.
    unit->outputCount = unit->inputCount;
    CAudioProcessPort* p0 = findPort(0);
    for (int k = 0; k < unit->inputCount; ++k) {
        CAudioModuleOutput& o = unit->outputs[k];
        o.latency = maxInputLatency;
        o.channel = 0;
        o.group = unit->group;
        if (p0 && unit->inputs[k]) {
            const int c = int(unit->inputs[k] - p0->current);
            if (c >= 0 && c < p0->channelCount) {
                o.channel = p0->channels[c].channelId;
                o.group = p0->channels[c].streamTag;
            }
        }
    }
}

void CAudioProcessTerminalBase::endFade(CAudioModuleSlot* slot) {
    slot->fading = false;
    slot->releaseStates();
    // The fading unit goes back to the pool, and the active list is rebuilt on the next update.
    if (slot->previous) pool.append(slot->previous);
    slot->previous = nullptr;
    activeListDirty = true;
}

void CAudioProcessTerminalBase::cancelFades() {
    for (int i = 0; i < fadeList.count(); ++i)
        endFade(fadeList[i]);
    fadeList.setCount(0);
}

void CAudioProcessTerminalBase::dropWakeups() {
    // Pending wake-ups are moved to the free list rather than freed, so addWakeup can reuse them
    // without allocating.
    while (CProcessWakeup* w = wakeupHead) {
        wakeupHead = w->next;
        w->next = wakeupFree;
        wakeupFree = w;
    }
    wakeupTail = nullptr;
}

void CAudioProcessTerminalBase::rebuildUnits() {
    CAudioProcessPort* p0 = getPort(0);
    CArray<CAudioModule*, CAudioModule::kMaxChannels * sizeof(CAudioModule*)> placed; // no allocation
    // A whole terminal has one slot whose unit takes every port-0 channel, up to kMaxChannels.
    if (definition && definition->isTerminalWhole) {
        if (slots.count() == 0) {
            CAudioModuleSlot* s = newSlot();
            slots.append(s);
            s->stateContext = context;
            s->current = placeUnit();
            s->current->group = groupIndex;
            s->current->channel = -1;
            placed.append(s->current);
            activeListDirty = true;
        }
        for (int i = 0; i < slots.count(); ++i) {
            CAudioModule* u = slots[i]->current;
            const int n =
                p0->channelCount < CAudioModule::kMaxChannels ? p0->channelCount : CAudioModule::kMaxChannels;
            for (int c = 0; c < n; ++c)
                u->inputs[c] = &p0->current[c];
            u->inputCount = n;
        }
    } else {
        // position maps a channel id to its index in port 0's table. Ids outside [0, kMaxChannels)
        // are skipped, and for duplicate ids the later entry wins.
        int position[CAudioModule::kMaxChannels];
        for (int& p : position)
            p = -1;
        for (int c = 0; c < p0->channelCount; ++c) {
            const int id = p0->channels[c].channelId;
            if (id >= 0 && id < CAudioModule::kMaxChannels) position[id] = c;
        }
        bool claimed[CAudioModule::kMaxChannels] = {};
        for (int i = 0; i < slots.count();) {
            CAudioModule* u = slots[i]->current;
            const int ch = u->channel;
            // A slot is dropped when its channel is out of range, no longer present, or already
            // claimed by an earlier slot. Its unit goes back to the pool.
            if (ch < 0 || ch >= CAudioModule::kMaxChannels || position[ch] < 0 || claimed[ch]) {
                pool.append(u);
                CAudioModuleSlot* gone = slots[i];
                slots.removeAt(i);
                gone->current = nullptr;
                recycleSlot(gone);
                activeListDirty = true;
                continue;
            }
            claimed[ch] = true;
            u->group = p0->channels[position[ch]].streamTag;
            ++i;
        }
        // Each present channel that no slot kept gets a new slot and unit.
        for (int ch = 0; ch < CAudioModule::kMaxChannels; ++ch) {
            if (claimed[ch] || position[ch] < 0) continue;
            CAudioModuleSlot* s = newSlot();
            slots.append(s);
            s->stateContext = context;
            s->current = placeUnit();
            s->current->group = p0->channels[position[ch]].streamTag;
            s->current->channel = ch;
            placed.append(s->current);
            activeListDirty = true;
        }
        for (int i = 0; i < slots.count(); ++i) {
            CAudioModule* u = slots[i]->current;
            u->inputCount = 1;
            // position[u->channel] is valid here, because every remaining slot's channel was
            // claimed only when its position was at least 0.
            u->inputs[0] = &p0->current[position[u->channel]];
        }
    }
    for (int i = 0; i < slots.count(); ++i)
        setFormatFields(slots[i]->current);
    // Only newly placed units are prepared; kept units keep their state and are updated later.
    for (int i = 0; i < placed.count(); ++i)
        placed[i]->prepareUnit();
    // Room for every slot's crossfade, made with the slots: a unit waiting in the pool for each slot,
    // lists long enough for a fade in every slot at once and a wake-up for the end of each fade, so that a
    // change that starts fades on the audio thread takes units and list entries without allocating.
    const int fadeRoom = 2 * slots.count() + 1;
    if (pool.capacity() < fadeRoom) pool.setCapacity(fadeRoom);
    if (activeUnits.capacity() < fadeRoom) activeUnits.setCapacity(fadeRoom);
    // These pool units get no identity or preparation here; placeUnit gives them their identity
    // when it takes them.
    while (pool.count() < slots.count())
        pool.append(newUnit());
    reserveWakeups(slots.count());
}

bool CAudioProcessTerminalBase::startCrossfade(CAudioModuleSlot* slot) {
    // A fade still running is cut short: its fading unit goes back to the pool.
    if (slot->previous) pool.append(slot->previous);
    CAudioModule* prev = slot->current;
    slot->previous = prev;
    CAudioModule* u = placeUnit();
    slot->current = u;
    outputListDirty = true;
    activeListDirty = true;
    // The new unit takes the same inputs, channel, group and rates as the unit it replaces.
    u->inputCount = prev->inputCount;
    for (int k = 0; k < prev->inputCount; ++k)
        u->inputs[k] = prev->inputs[k];
    u->channel = prev->channel;
    u->group = prev->group;
    u->inputRate = prev->inputRate;
    u->inputLatency = prev->inputLatency;
    u->outputCount = u->inputCount;
    for (int k = 0; k < u->inputCount; ++k) {
        u->outputs[k].channel = prev->outputs[k].channel;
        u->outputs[k].group = prev->outputs[k].group;
        u->outputs[k].latency = prev->inputLatency;
        u->outputs[k].block = -1;
    }
    // The records of a unit built for a different layout carry the input's channel and group.
    if (prev->outputCount != prev->inputCount) setFormatFields(u);
    u->outputRate = sampleRate;
    u->prepareUnit();
    // Every parameter flag is raised so that updateUnit treats all parameters as changed. The
    // flags are cleared again right after.
    for (const CTerminalParamEntry& e : paramTable)
        if (e.index >= 0 && e.index < CAudioModule::kMaxParams && u->changed[e.index])
            *u->changed[e.index] = true;
    u->linksChanged = true;
    u->updateUnit();
    u->needsUpdate = false;
    u->linksChanged = false;
    for (const CTerminalParamEntry& e : paramTable)
        if (e.index >= 0 && e.index < CAudioModule::kMaxParams && u->changed[e.index])
            *u->changed[e.index] = false;

    // A change in output count, channel or group cannot be crossfaded. The new unit is kept, the
    // old one returns to the pool, and false is returned.
    bool differs = u->outputCount != prev->outputCount;
    for (int k = 0; !differs && k < u->outputCount; ++k)
        differs = u->outputs[k].channel != prev->outputs[k].channel ||
                  u->outputs[k].group != prev->outputs[k].group;
    // With the same layout, a changed latency still has to be published.
    if (!differs)
        for (int k = 0; k < u->outputCount; ++k)
            if (u->outputs[k].latency != prev->outputs[k].latency) latencyDirty = true;
    slot->releaseStates();
    if (differs) {
        pool.append(prev);
        slot->previous = nullptr;
        slot->fading = false;
        // The links must learn the new layout.
        latencyDirty = true;
        return false;
    }
    slot->fading = true;
    slot->fadeDone = 0;
    slot->restartPending = false;
    slot->stateContext = context;
    // One fade state per output, stored even when it is -1 so that state k matches output k.
    // xfadei sets the state up for xfadeSamples samples.
    for (int k = 0; k < u->outputCount; ++k) {
        const int st = context->acquireSlot(int(sizeof(CZEPRAXfadeState)));
        slot->xfadeStates.append(st);
        if (st >= 0) context->run(zepra::xfadei, xfadeSamples, 0.0, {st});
    }
    int hold = 0;
    for (int k = 0; k < u->outputCount; ++k)
        if (u->outputs[k].latency > hold) hold = u->outputs[k].latency;
    // hold is how far the new unit's output lags beyond the input latency; runCrossfade copies the
    // old unit's output for that long before fading. For example, an output latency of 512 with a
    // maximum input latency of 0 gives a hold of 512.
    hold -= maxInputLatency;
    slot->hold = hold > 0 ? hold : 0;
    slot->fade = xfadeSamples;
    // The wake-up sets fadeDone once the hold and the fade have both passed.
    addWakeup(time + double(slot->hold + slot->fade) / sampleRate, &slot->fadeDone);
    changesPending = true;
    return true;
}

void CAudioProcessTerminalBase::update() {
    bool any = false;
    bool crossfade = false;
    if (formatChanged) {
        // A format change ends all fades, rebuilds the slots, marks every parameter of every unit
        // as changed and updates the units in place.
        cancelFades();
        rebuildUnits();
        latencyDirty = true;
        dropWakeups();
        // For example, 0.01 s at 48000 Hz gives 480 samples.
        xfadeSamples = int(roundHalfAway(xfadeSeconds * sampleRate));
        changesPending = !changeQueue.isEmpty();
        for (int i = 0; i < slots.count(); ++i) {
            CAudioModule* u = slots[i]->current;
            for (const CTerminalParamEntry& e : paramTable)
                if (e.index >= 0 && e.index < CAudioModule::kMaxParams && u->changed[e.index])
                    *u->changed[e.index] = true;
            u->needsUpdate = true;
            u->linksChanged = true;
        }
        any = true;
    } else {
        // Outside a format change, a crossfade is used when the definition asks for smooth updates
        // or any changed parameter is smooth.
        crossfade = definition && definition->isSmoothUpdate;
        for (const CTerminalParamEntry& e : paramTable) {
            if (e.changeMask == 0) continue;
            any = true;
            if (e.isSmooth) crossfade = true;
            // A change reaches every unit when the binding is group 0, when the definition is
            // group 0 and bit 0 of the mask is set, or when the definition uses all parameter
            // groups.
            const bool all = (e.binding && e.binding->isGroup0) ||
                             (definition && definition->isGroup0 && (e.changeMask & 1)) ||
                             (definition && definition->useAllParamGroups);
            for (int i = 0; i < slots.count(); ++i) {
                CAudioModule* u = slots[i]->current;
                // Otherwise a unit is updated only if the mask has the bit of its group, taken
                // modulo 32. For example, a unit in group 2 is reached by a mask of 0b100.
                if (!all && !((unsigned(e.changeMask) >> (unsigned(u->group) & 31u)) & 1u)) continue;
                if (e.index >= 0 && e.index < CAudioModule::kMaxParams && u->changed[e.index])
                    *u->changed[e.index] = true;
                u->needsUpdate = true;
            }
        }
    }
    if (any) {
        for (int i = 0; i < slots.count(); ++i) {
            CAudioModuleSlot* s = slots[i];
            CAudioModule* u = s->current;
            if (!u->needsUpdate) continue;
            if (!crossfade) {
                u->updateUnit();
                u->needsUpdate = false;
                u->linksChanged = false;
            } else if (!s->fading) {
                // A slot whose fade could not start already has its new unit updated, so it is not
                // listed as fading.
                if (startCrossfade(s)) fadeList.append(s);
            } else {
                // A slot already fading is redone once its fade ends. needsUpdate is cleared
                // because startCrossfade will update the new unit then.
                s->restartPending = true;
                u->needsUpdate = false;
            }
        }
        for (int i = 0; i < slots.count(); ++i) {
            CAudioModule* u = slots[i]->current;
            for (const CTerminalParamEntry& e : paramTable)
                if (e.index >= 0 && e.index < CAudioModule::kMaxParams && u->changed[e.index])
                    *u->changed[e.index] = false;
        }
    }
    // Slots whose fade has ended either finish or, when a change came in during the fade, start a
    // fresh fade; startCrossfade returns the old previous unit to the pool. A slot whose new fade
    // is refused leaves the list.
    for (int i = 0; i < fadeList.count();) {
        CAudioModuleSlot* s = fadeList[i];
        if (!s->fadeDone) {
            ++i;
        } else if (!s->restartPending) {
            endFade(s);
            fadeList.removeAt(i);
        } else if (startCrossfade(s)) {
            ++i;
        } else {
            fadeList.removeAt(i);
        }
    }
    if (latencyDirty) {
        latencyDirty = false;
        // publishOutputFormat rebuilds the output list as well, so the list flag is cleared with
        // it.
        outputListDirty = false;
        publishOutputFormat();
    } else if (outputListDirty) {
        outputListDirty = false;
        outputListCount = 0;
        outputsUnlisted = false;
        for (int i = 0; i < slots.count(); ++i) {
            CAudioModule* u = slots[i]->current;
            for (int k = 0; k < u->outputCount && outputListCount < CAudioModule::kMaxChannels; ++k)
                outputList[outputListCount++] = &u->outputs[k];
            // Once the list reaches kMaxChannels, later outputs may be left out, and process must
            // release their blocks separately.
            outputsUnlisted = outputsUnlisted || outputListCount == CAudioModule::kMaxChannels;
        }
    }
    if (activeListDirty) {
        activeListDirty = false;
        rebuildActiveUnits();
    }
}

void CAudioProcessTerminalBase::rebuildActiveUnits() {
    activeUnits.setCount(0);
    for (int i = 0; i < slots.count(); ++i) {
        activeUnits.append(slots[i]->current);
        // A fading slot lists its current unit and then its previous one. The closing null is not
        // counted in activeCount.
        if (slots[i]->fading && slots[i]->previous) activeUnits.append(slots[i]->previous);
    }
    activeCount = activeUnits.count();
    activeUnits.append(nullptr);
}

void CAudioProcessTerminalBase::publishOutputFormat() {
    // The output rate is taken from the first slot's unit, or from the input rate when there are
    // no slots.
    outputSampleRate = slots.count() > 0 ? slots[0]->current->outputRate : sampleRate;
    outputChannelCount = 0;
    outputListCount = 0;
    outputsUnlisted = false;
    for (int i = 0; i < slots.count(); ++i) {
        CAudioModule* u = slots[i]->current;
        for (int k = 0; k < u->outputCount && outputListCount < CAudioModule::kMaxChannels; ++k) {
            addOutputChannel(u->outputs[k].channel, u->outputs[k].group, u->outputs[k].latency);
            outputList[outputListCount++] = &u->outputs[k];
        }
        outputsUnlisted = outputsUnlisted || outputListCount == CAudioModule::kMaxChannels;
    }
    openOutputSets();
}

void CAudioProcessTerminalBase::runCrossfade(CAudioModuleSlot* slot) {
    CAudioModule* cur = slot->current;
    CAudioModule* prev = slot->previous;
    if (!prev) return;
    const int n = cur->passCount;
    for (int k = 0; k < cur->outputCount; ++k) {
        const int a = cur->outputs[k].block;
        const int b = prev->outputs[k].block;
        // The mixed block holds n doubles.
        const int mixed = context->acquireSlot(n * 8);
        // When the mix slot or either block is missing, the old unit's block is released and the
        // new unit's block becomes the output unmixed.
        if (mixed < 0 || a < 0 || b < 0) {
            // Without a slot the new unit's block goes on unmixed.
            if (mixed >= 0) context->releaseSlot(CZEPRAContext::slotOf(mixed));
            if (b >= 0) context->releaseSlot(CZEPRAContext::slotOf(b));
            prev->outputs[k].block = -1;
            continue;
        }
        const int state = k < slot->xfadeStates.count() ? slot->xfadeStates[k] : -1;
        int hold = slot->hold;
        int fade = slot->fade;
        int p = 0;
        int r = n;
        // The pass is split into a hold part (a copy of the old unit's block), a fade part and a
        // rest (a copy of the new block). For example, n 256, hold 100 and fade 480 give 100
        // copied, 156 faded and 324 of fade left. The local counters restart from the slot's
        // values for each channel.
        while (r >= 1) {
            int m;
            if (hold >= 1) {
                m = hold < r ? hold : r;
                hold -= m;
                context->run(zepra::copy, m, 0.0,
                             {CZEPRAContext::advance(mixed, p), CZEPRAContext::advance(b, p)});
            } else if (fade >= 1 && state >= 0) {
                m = fade < r ? fade : r;
                fade -= m;
                context->run(zepra::xfade, m, 0.0,
                             {CZEPRAContext::advance(mixed, p), state, CZEPRAContext::advance(a, p),
                              CZEPRAContext::advance(b, p)});
            } else {
                context->run(zepra::copy, r, 0.0,
                             {CZEPRAContext::advance(mixed, p), CZEPRAContext::advance(a, p)});
                break;
            }
            p += m;
            r -= m;
        }
        context->releaseSlot(CZEPRAContext::slotOf(a));
        context->releaseSlot(CZEPRAContext::slotOf(b));
        prev->outputs[k].block = -1;
        cur->outputs[k].block = mixed;
    }
    // Every channel ran the same hold and fade; the counters move on once per pass.
    const int h = slot->hold < n ? slot->hold : n;
    slot->hold -= h;
    const int f = slot->fade < n - h ? slot->fade : n - h;
    slot->fade -= f;
}

void CAudioProcessTerminalBase::process() {
    for (;;) {
        // One loop round per pass that pullInput provides; the function returns as soon as no pass
        // is ready.
        if (!pullInput()) return;
        const int n = passCount;
        if (activeCount > 0) {
            for (int i = 0; i < activeCount; ++i) {
                CAudioModule* u = activeUnits[i];
                u->passCount = n;
                u->processUnit();
            }
            if (!fadeList.isEmpty()) context->spoilRecording();
            for (int i = 0; i < fadeList.count(); ++i)
                runCrossfade(fadeList[i]);
            for (int i = 0; i < outputListCount; ++i) {
                CAudioModuleOutput* o = outputList[i];
                // Each listed block is written and released, then marked -1 so that the clean-up
                // loop below skips it.
                if (o->block < 0) continue;
                writeOutput(o->channel, o->block, n);
                context->releaseSlot(CZEPRAContext::slotOf(o->block));
                o->block = -1;
            }
            // Blocks of units whose records are not listed (a fading-out unit whose layout was kept, or
            // records past the list's end). Without fades the active units are the slots' current
            // units, whose records are all listed.
            for (int i = 0; (outputsUnlisted || !fadeList.isEmpty()) && i < activeCount; ++i) {
                CAudioModule* u = activeUnits[i];
                for (int k = 0; k < u->outputCount; ++k) {
                    if (u->outputs[k].block >= 0) {
                        context->releaseSlot(CZEPRAContext::slotOf(u->outputs[k].block));
                        u->outputs[k].block = -1;
                    }
                }
            }
        }
        advanceTime(n);
        // The loop also ends when consumeInputs reports true.
        if (consumeInputs()) return;
    }
}

void CAudioProcessTerminalBase::reset() {
    CAudioProcessBase::reset();
    // Wake-ups and fades are dropped. The active list is rebuilt at once so that fading-out units
    // are no longer run by the next process.
    dropWakeups();
    changesPending = !changeQueue.isEmpty();
    resetUnits();
    cancelFades();
    if (activeListDirty) {
        activeListDirty = false;
        rebuildActiveUnits();
    }
}

} // namespace qor
