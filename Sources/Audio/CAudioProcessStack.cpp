#include "Audio/CAudioProcessStack.h"

#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessPreparer.h"
#include "Audio/GraphMath.h"
#include "Core/CError.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

QOR_THREAD_LOCAL int64_t t_levelWaits = 0;

} // namespace

int64_t CAudioProcessStack::levelWaitsOnThisThread() {
    return t_levelWaits;
}

CAudioProcessStack::CAudioProcessStack() {
    isLeaf = false;
    replaySafe = true;
    for (int& g : groupMap)
        g = -1;
}

CAudioStackGroup::~CAudioStackGroup() {
    for (CAudioStackLevel* level : spareLevels)
        delete level;
    for (CAudioStackInstance* inst : spareInstances)
        delete inst;
}

CAudioProcessStack::~CAudioProcessStack() {
    routes.setCount(0);
    runList.setCount(0);
    groups.clearOwned(); // instances' processes go without unlinking: their links die with them
    for (CAudioStackGroup*& spare : spareGroups) {
        delete spare;
        spare = nullptr;
    }
    binding.storage.clear();
    if (preparer) preparer->retire();
    preparer = nullptr;
}

CError* CAudioProcessStack::init() {
    if (definition && definition->stackParam.length() > 0 && name) {
        CAudioParam* param = bindNamedParam(
            CAudioProcessDefBase::resolveParamName(definition->stackParam, *name), &binding, false, false);
        boundParam = param;
        if (param) {
            // The parameter's upper bound caps the level count.
            sys::ScopedLock hold(param->lock());
            const CAudioParamInfo& info = param->info();
            if (info.maxValues.count() > 0) {
                const double top = info.maxValue(0);
                levelCap = graphClampToInt(std::floor(top), 0, kMaxLevels);
            }
        }
    }
    runList.setCapacity(1);
    // The last level of every lane of every group sends out of the stack.
    outputProcesses.setCapacity(2 * CAudioProcessPort::kTableSize);
    // A route per channel of each port: room for two ports' tables, so that a routing that brings
    // channels does not grow it on the audio thread.
    routes.setCapacity(2 * CAudioProcessPort::kTableSize);
    // Levels are made off the audio thread once the groups are known (prepareLevels says how many),
    // for every group a channel can be routed to (the stack's whole group range: a routing parameter
    // may name any of them, whatever the product shows).
    groupLimit = kMaxGroups;
    if (definition && name && environment && environment->collector && levelCap > 0) {
        preparer = new CProcessPreparer(environment);
        for (int g = 0; g < kMaxGroups; ++g)
            for (int k = 0; k < levelCap; ++k)
                preparer->addKind(definition, *name, g, k, true, true, 0);
    }
    return nullptr;
}

void CAudioProcessStack::reset() {
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : runList)
        if (p) p->reset();
}

void CAudioProcessStack::unlinkAll() {
    for (CAudioStackGroup* g : groups)
        for (CAudioStackLevel* level : g->levels)
            for (CAudioStackInstance* inst : level->lanes)
                if (inst->process) inst->process->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

void CAudioProcessStack::unhook() {
    CAudioProcessBase::unhook();
    for (CAudioStackGroup* g : groups)
        for (CAudioStackLevel* level : g->levels)
            for (CAudioStackInstance* inst : level->lanes)
                if (inst->process) inst->process->unhook();
}

int CAudioProcessStack::targetLevels(const CAudioStackGroup& g) const {
    return targetLevels(g.group);
}

int CAudioProcessStack::targetLevels(int group) const {
    if (!boundParam || !binding.storage.isFormatSet()) return 1;
    const bool group0 = definition && definition->isGroup0;
    const double* v = binding.storage.elementValues(group0 ? 0 : group, 0);
    if (!v) return 1;
    const int cap = levelCap < 0 ? 0 : (levelCap > kMaxLevels ? kMaxLevels : levelCap);
    return graphClampToInt(v[0], 0, cap);
}

// ---------------------------------------------------------------------------------------------------
// Instances and links.

CAudioStackInstance* CAudioProcessStack::newInstance(CAudioStackGroup& g, int level) {
    CAudioStackInstance* inst = nullptr;
    if (g.spareInstances.count() > 0) {
        inst = g.spareInstances[g.spareInstances.count() - 1];
        g.spareInstances.setCount(g.spareInstances.count() - 1);
    } else {
        inst = new CAudioStackInstance;
    }
    if (preparer && level >= 0 && level < levelCap) {
        if (CProcessSeqItem* item = preparer->take(g.group * levelCap + level)) {
            inst->process = item->process;
            item->process = nullptr;
            preparer->giveBack(item);
            inst->process->name = name;
            adoptTaken(inst->process);
            return inst;
        }
    }
    if (definition && name && environment) {
        if (CError* e = definition->createProcess(inst->process, *name, *environment, time, g.group, level,
                                                  true, true, false)) {
            logError(e);
            delete e;
        }
        // Made here, it gets the room a prepared one has, for the changes after this one.
        if (inst->process) inst->process->prepareRoom();
    }
    return inst;
}

CAudioProcessLink* CAudioProcessStack::inputLink(CAudioStackInstance* instance, int port) {
    if (!instance->process) return nullptr;
    return newLinkInto(instance->process, port, 0, time);
}

void CAudioProcessStack::endSlotLink(CAudioStackInstance* instance, int slot, int port) {
    if (slot < 0 || slot >= instance->slots.count()) return;
    CAudioProcessLink* link = instance->slots[slot];
    if (link && instance->process) {
        if (CAudioProcessPort* p = instance->process->findPort(port))
            for (CAudioProcessLink* l : p->links)
                if (l == link) l->active = false;
    }
    instance->slots[slot] = nullptr;
}

void CAudioProcessStack::destroyGroup(CAudioStackGroup* g) {
    if (g->levels.count() > 0) {
        CAudioStackLevel* last = g->levels[g->levels.count() - 1];
        for (CAudioStackInstance* inst : last->lanes) {
            if (!inst->process) continue;
            removeOutputProcess(inst->process);
            inst->process->unlinkAll();
        }
    }
    // The record of a group that may come again waits as its spare: its processes go, its level and
    // instance records wait in its own spares.
    const int gi = g->group;
    if (gi < 0 || gi >= groupLimit || gi >= kMaxGroups || spareGroups[gi]) {
        for (CAudioStackLevel* level : g->levels)
            for (CAudioStackInstance* inst : level->lanes) {
                retire(inst->process);
                inst->process = nullptr;
            }
        delete g;
        return;
    }
    for (int k = g->levels.count() - 1; k >= 0; --k) {
        CAudioStackLevel* level = g->levels[k];
        for (CAudioStackInstance* inst : level->lanes) {
            retire(inst->process);
            inst->process = nullptr;
            inst->slots.setCount(0);
            inst->prepared = 0;
            if (g->spareInstances.count() < g->spareInstances.capacity())
                g->spareInstances.append(inst);
            else
                delete inst;
        }
        level->lanes.setCount(0);
        if (g->spareLevels.count() < g->spareLevels.capacity())
            g->spareLevels.append(level);
        else
            delete level;
    }
    g->levels.setCount(0);
    g->inputs.setCount(0);
    g->portMap.setCount(0);
    g->totalRefs = 0;
    g->laneCount = 0;
    for (int c = 0; c < 32; ++c) {
        g->channelToLane[c] = 0;
        g->channelRefs[c] = 0;
        g->laneToChannel[c] = 0;
    }
    spareGroups[gi] = g;
}

void CAudioProcessStack::removeLane(CAudioStackGroup& g, int lane) {
    for (int l = lane + 1; l < g.laneCount; ++l) {
        --g.channelToLane[g.laneToChannel[l]];
        g.laneToChannel[l - 1] = g.laneToChannel[l];
    }
    --g.laneCount;
    for (int k = 0; k < g.levels.count(); ++k) {
        CAudioStackLevel* level = g.levels[k];
        if (lane >= level->lanes.count()) continue;
        CAudioStackInstance* inst = level->lanes[lane];
        if (inst->process) {
            if (k == g.levels.count() - 1) removeOutputProcess(inst->process);
            inst->process->unlinkAll();
            retire(inst->process);
            inst->process = nullptr;
        }
        delete inst;
        level->lanes.removeAt(lane);
    }
}

void CAudioProcessStack::addGroupChannel(CAudioStackGroup& g, int c) {
    ++g.totalRefs;
    ++g.channelRefs[c];
    const bool channelStack = definition && definition->isChannelStack;
    if (g.channelRefs[c] > 1 || (!channelStack && g.totalRefs > 1)) return;
    if (g.laneCount >= 32) return;
    const int lane = g.laneCount;
    g.channelToLane[c] = lane;
    g.laneToChannel[lane] = c;
    ++g.laneCount;
    const int levels = g.levels.count();
    for (int k = 0; k < levels; ++k) {
        CAudioStackInstance* inst = newInstance(g, k);
        g.levels[k]->lanes.append(inst);
        if (k > 0) {
            CAudioStackInstance* prev =
                lane < g.levels[k - 1]->lanes.count() ? g.levels[k - 1]->lanes[lane] : nullptr;
            if (prev && prev->process && inst->process) prev->process->addLink(inst->process, 0, 0);
        } else {
            for (const CAudioStackInput& in : g.inputs)
                inst->slots.append(in.channelCount > 0 ? inputLink(inst, in.port) : nullptr);
        }
        if (k == levels - 1 && inst->process) addOutputProcess(inst->process);
    }
}

void CAudioProcessStack::syncGroupInput(CAudioStackGroup& g, CAudioProcessPort* port) {
    int index = -1;
    for (int i = 0; i < g.inputs.count(); ++i)
        if (g.inputs[i].port == port->number) index = i;
    if (index < 0) {
        CAudioStackInput in{};
        in.port = port->number;
        g.inputs.append(in);
        index = g.inputs.count() - 1;
        if (g.levels.count() > 0)
            for (CAudioStackInstance* inst : g.levels[0]->lanes)
                inst->slots.append(nullptr);
    }
    g.inputs[index].seen = true;
    uint32_t mask = 0;
    for (int c = 0; c < port->channelCount; ++c)
        if (port->channels[c].streamTag == g.group) mask |= 1u << (port->channels[c].channelId & 31);
    const bool channelStack = definition && definition->isChannelStack;
    // The channels that come are counted before those that go: a group whose channels are replaced
    // keeps its lane (and the processes of its levels) instead of making it again.
    int gone[32];
    int goneCount = 0;
    {
        CAudioStackInput& in = g.inputs[index];
        int kept = 0;
        for (int i = 0; i < in.channelCount; ++i) {
            const int c = in.channels[i];
            if (mask & (1u << c)) {
                mask &= ~(1u << c);
                in.channels[kept++] = c;
                continue;
            }
            gone[goneCount++] = c;
        }
        in.channelCount = kept;
    }
    for (int c = 0; c < 32; ++c) {
        if (!(mask & (1u << c))) continue;
        CAudioStackInput& in = g.inputs[index];
        if (in.channelCount >= 32) break;
        in.channels[in.channelCount++] = c;
        addGroupChannel(g, c);
    }
    for (int i = 0; i < goneCount; ++i) {
        const int c = gone[i];
        --g.totalRefs;
        --g.channelRefs[c];
        if (g.channelRefs[c] == 0 && (channelStack || g.totalRefs == 0) && g.laneCount > 0)
            removeLane(g, g.channelToLane[c]);
    }
    if (g.levels.count() == 0) return;
    const CAudioStackInput& in = g.inputs[index];
    for (CAudioStackInstance* inst : g.levels[0]->lanes) {
        if (index >= inst->slots.count()) continue;
        if (in.channelCount == 0 && inst->slots[index])
            endSlotLink(inst, index, in.port);
        else if (in.channelCount > 0 && !inst->slots[index])
            inst->slots[index] = inputLink(inst, in.port);
    }
}

bool CAudioProcessStack::levelsReady(const CAudioStackGroup& g, int m, int n) const {
    if (!preparer) return true;
    for (int k = m; k < n && k < levelCap; ++k) {
        const int kind = g.group * levelCap + k;
        if (kind < 0 || kind >= preparer->kindCount()) return true;
        if (preparer->kindAt(kind).readyCount.load(std::memory_order_acquire) < g.laneCount) return false;
    }
    return true;
}

bool CAudioProcessStack::waitingLevelsReady() const {
    for (const CAudioStackGroup* g : groups)
        if (!levelsReady(*g, g->levels.count(), targetLevels(*g))) return false;
    return true;
}

bool CAudioProcessStack::setLevelCount(CAudioStackGroup& g, bool mayWait) {
    const int n = targetLevels(g);
    const int m = g.levels.count();
    if (n == m) return false;
    // A count asked for off the audio thread whose levels are not made yet: the chain stays as it is
    // until the preparation that thread (or the next one) runs has made them.
    if (n > m && mayWait && !levelsReady(g, m, n)) return true;
    if (m > 0)
        for (CAudioStackInstance* inst : g.levels[m - 1]->lanes)
            if (inst->process) removeOutputProcess(inst->process);
    if (n < m) {
        if (n >= 1) {
            CAudioStackLevel* a = g.levels[n - 1];
            CAudioStackLevel* b = g.levels[n];
            for (int l = 0; l < a->lanes.count() && l < b->lanes.count(); ++l)
                if (a->lanes[l]->process && b->lanes[l]->process)
                    a->lanes[l]->process->removeLink(b->lanes[l]->process, 0, 0);
        }
        // The records of the levels that go wait for the next level count that comes up (their
        // processes go; the preparer makes new ones off the audio thread).
        for (int k = m - 1; k >= n; --k) {
            CAudioStackLevel* level = g.levels[k];
            g.levels.removeAt(k);
            for (CAudioStackInstance* inst : level->lanes) {
                retire(inst->process);
                inst->process = nullptr;
                inst->slots.setCount(0);
                inst->prepared = 0;
                if (g.spareInstances.count() < g.spareInstances.capacity())
                    g.spareInstances.append(inst);
                else
                    delete inst;
            }
            level->lanes.setCount(0);
            if (g.spareLevels.count() < g.spareLevels.capacity())
                g.spareLevels.append(level);
            else
                delete level;
        }
    } else {
        for (int k = m; k < n; ++k) {
            CAudioStackLevel* level = nullptr;
            if (g.spareLevels.count() > 0) {
                level = g.spareLevels[g.spareLevels.count() - 1];
                g.spareLevels.setCount(g.spareLevels.count() - 1);
            } else {
                level = new CAudioStackLevel;
            }
            g.levels.append(level);
            for (int l = 0; l < g.laneCount; ++l) {
                CAudioStackInstance* inst = newInstance(g, k);
                level->lanes.append(inst);
                if (k > 0) {
                    CAudioStackInstance* prev =
                        l < g.levels[k - 1]->lanes.count() ? g.levels[k - 1]->lanes[l] : nullptr;
                    if (prev && prev->process && inst->process) prev->process->addLink(inst->process, 0, 0);
                } else {
                    for (int i = 0; i < g.inputs.count(); ++i)
                        inst->slots.append(nullptr);
                }
            }
        }
    }
    if (n > 0) {
        if (m == 0)
            for (CAudioStackInstance* inst : g.levels[0]->lanes)
                for (int i = 0; i < g.inputs.count() && i < inst->slots.count(); ++i)
                    if (g.inputs[i].channelCount > 0) inst->slots[i] = inputLink(inst, g.inputs[i].port);
        for (CAudioStackInstance* inst : g.levels[n - 1]->lanes)
            if (inst->process) addOutputProcess(inst->process);
    }
    return false;
}

CAudioStackGroup* CAudioProcessStack::takeGroup(int group) {
    CAudioStackGroup* g = group >= 0 && group < kMaxGroups ? spareGroups[group] : nullptr;
    if (g) {
        spareGroups[group] = nullptr;
        return g;
    }
    g = new CAudioStackGroup;
    g->group = group;
    return g;
}

void CAudioProcessStack::prepareLevels(CAudioStackGroup& g) {
    const int cap = levelCap < 0 ? 0 : (levelCap > kMaxLevels ? kMaxLevels : levelCap);
    if (formatChanged) {
        // Made with the format (which makes the first levels anyway): the level records a count up to
        // the cap takes, and the room its lists need.
        const int lanes = g.laneCount > 0 ? g.laneCount : 1;
        const int missing = cap - g.levels.count();
        if (g.levels.capacity() < cap) g.levels.setCapacity(cap);
        if (missing > 0) {
            if (g.spareLevels.capacity() < cap) g.spareLevels.setCapacity(cap);
            if (g.spareInstances.capacity() < cap * lanes) g.spareInstances.setCapacity(cap * lanes);
            while (g.spareLevels.count() < missing) {
                auto* level = new CAudioStackLevel;
                level->lanes.setCapacity(lanes);
                g.spareLevels.append(level);
            }
            while (g.spareInstances.count() < missing * lanes) {
                auto* inst = new CAudioStackInstance;
                inst->slots.setCapacity(g.inputs.count() > 0 ? g.inputs.count() : 1);
                g.spareInstances.append(inst);
            }
        }
        // Every group channels may be routed to: the present ones with their lanes, the others one.
        int room = 0;
        for (CAudioStackGroup* each : groups)
            room += cap * (each->laneCount > 0 ? each->laneCount : 1);
        room += cap * (groupLimit > groups.count() ? groupLimit - groups.count() : 0);
        // A routing may spread every internal channel over lanes of their own, beside the groups.
        if (room < cap * (CAudioProcessLink::kPreparedQueues + groupLimit))
            room = cap * (CAudioProcessLink::kPreparedQueues + groupLimit);
        if (runList.capacity() < room) runList.setCapacity(room);
    }
    if (!preparer) return;
    for (int k = 0; k < cap; ++k)
        preparer->want(g.group * levelCap + k, k >= g.levels.count() ? g.laneCount : 0);
}

void CAudioProcessStack::buildRoutes() {
    routes.setCount(0);
    for (int j = 0; j < ports.count(); ++j) {
        CAudioProcessPort* port = ports[j];
        for (int c = 0; c < port->channelCount; ++c) {
            const CAudioPortChannel& entry = port->channels[c];
            if (entry.streamTag < 0 || entry.streamTag >= kMaxGroups) continue;
            const int position = groupMap[entry.streamTag];
            if (position < 0) continue;
            CAudioStackGroup* g = groups[position];
            if (g->levels.count() == 0 || j >= g->portMap.count()) continue;
            const int lane = g->channelToLane[entry.channelId & 31];
            if (lane >= g->levels[0]->lanes.count()) continue;
            CAudioStackInstance* inst = g->levels[0]->lanes[lane];
            const int slot = g->portMap[j];
            if (slot < 0 || slot >= inst->slots.count() || slot >= 32) continue;
            CAudioProcessLink* link = inst->slots[slot];
            if (!link) continue;
            if (!(inst->prepared & (1 << slot))) {
                link->openBufferSet(sampleRate);
                inst->prepared |= 1 << slot;
            }
            link->writeSet->addChannel(entry.channelId, entry.streamTag, maxInputLatency);
            routes.append({link->writeSet, &port->current[c], entry.channelId});
        }
    }
}

void CAudioProcessStack::update() {
    bool changed = false;
    bool offAudio = false;
    const uint32_t self = sys::currentThreadId();
    CAudioParamQueueNode* before = nullptr;
    for (CAudioParamQueueNode* node = changeQueue.first(); node;) {
        CAudioParamQueueNode* next = node->next;
        CAudioParamQueuedChange* c = node->change;
        if (!(c->time < changeHorizon)) {
            before = node;
            node = next;
            continue;
        }
        if (boundParam && c->param == boundParam) {
            binding.storage.setValues(c->change);
            changed = true;
            offAudio = offAudio || c->thread != self;
        }
        changeQueue.unlink(node, before);
        node = next;
    }
    // A count made off the audio thread waits for its prepared levels (the worker makes them; every
    // count up to the cap waits made beforehand, so only a count that comes back before the worker made
    // its levels again waits, and keeps the chain it has meanwhile). A count made here (host
    // automation, offline rendering on one thread) and a format change (a rate, a routing) are built
    // at once when nothing waits, so that the sound never depends on the worker's pace.
    if (!changed && !formatChanged) {
        if (!m_levelsWaiting) return;
        if (!waitingLevelsReady()) {
            preparer->request();
            return;
        }
    }
    const bool mayWait = preparer && m_built && (offAudio || m_levelsWaiting);
    bool waiting = false;

    uint32_t present = 0;
    if (CAudioProcessPort* p0 = findPort(0))
        for (int c = 0; c < p0->channelCount; ++c) {
            const int tag = p0->channels[c].streamTag;
            if (tag >= 0 && tag < kMaxGroups) present |= 1u << tag;
        }
    for (int i = 0; i < groups.count();) {
        CAudioStackGroup* g = groups[i];
        if (present & (1u << g->group)) {
            present &= ~(1u << g->group);
            ++i;
            continue;
        }
        groups.removeAt(i);
        destroyGroup(g);
    }
    for (int gi = 0; gi < kMaxGroups; ++gi) {
        if (!(present & (1u << gi))) continue;
        groups.append(takeGroup(gi));
    }
    for (int& m : groupMap)
        m = -1;
    for (int i = 0; i < groups.count(); ++i)
        groupMap[groups[i]->group] = i;

    runList.setCount(0);
    for (CAudioStackGroup* g : groups) {
        for (CAudioStackInput& in : g->inputs)
            in.seen = false;
        for (CAudioProcessPort* port : ports)
            syncGroupInput(*g, port);
        for (int i = 0; i < g->inputs.count();) {
            if (g->inputs[i].seen) {
                ++i;
                continue;
            }
            if (g->levels.count() > 0)
                for (CAudioStackInstance* inst : g->levels[0]->lanes) {
                    endSlotLink(inst, i, g->inputs[i].port);
                    if (i < inst->slots.count()) inst->slots.removeAt(i);
                }
            g->inputs.removeAt(i);
        }
        if (setLevelCount(*g, mayWait)) waiting = true;
        if (formatChanged || preparer) prepareLevels(*g);
        if (g->levels.count() > 0)
            for (CAudioStackInstance* inst : g->levels[0]->lanes)
                inst->prepared = 0;
        for (CAudioStackLevel* level : g->levels)
            for (CAudioStackInstance* inst : level->lanes)
                if (inst->process) runList.append(inst->process);
        g->portMap.setCount(ports.count());
        for (int j = 0; j < ports.count(); ++j) {
            g->portMap[j] = -1;
            for (int i = 0; i < g->inputs.count(); ++i)
                if (g->inputs[i].port == ports[j]->number) g->portMap[j] = i;
        }
    }
    // A group that may come (its channels routed to it) finds its record and its levels made too.
    if (formatChanged) {
        const int cap = levelCap < 0 ? 0 : (levelCap > kMaxLevels ? kMaxLevels : levelCap);
        if (groups.capacity() < groupLimit) groups.setCapacity(groupLimit);
        for (int gi = 0; gi < groupLimit && gi < kMaxGroups; ++gi) {
            if (groupMap[gi] >= 0 || spareGroups[gi]) continue;
            auto* g = new CAudioStackGroup;
            g->group = gi;
            g->inputs.setCapacity(ports.count() > 0 ? ports.count() : 1);
            g->portMap.setCapacity(ports.count() > 0 ? ports.count() : 1);
            g->levels.setCapacity(cap);
            g->spareLevels.setCapacity(cap);
            g->spareInstances.setCapacity(cap);
            for (int k = 0; k < cap; ++k) {
                auto* level = new CAudioStackLevel;
                level->lanes.setCapacity(1);
                g->spareLevels.append(level);
                auto* inst = new CAudioStackInstance;
                inst->slots.setCapacity(ports.count() > 0 ? ports.count() : 1);
                g->spareInstances.append(inst);
            }
            spareGroups[gi] = g;
        }
    }
    if (preparer) {
        // A group that is not here may come with any count of levels: one change (a program) can route
        // channels to it and raise its count at once. Its levels wait made up to the cap, so that the
        // block that brings it never waits for them (the group would be silent meanwhile).
        const int cap = levelCap < 0 ? 0 : (levelCap > kMaxLevels ? kMaxLevels : levelCap);
        for (int gi = 0; gi < kMaxGroups; ++gi) {
            if (groupMap[gi] >= 0) continue;
            const int n = gi < groupLimit ? cap : 0;
            for (int k = 0; k < cap; ++k)
                preparer->want(gi * levelCap + k, k < n ? 1 : 0);
        }
        preparer->request();
    }
    m_levelsWaiting = waiting;
    m_built = true;
    buildRoutes();
}

void CAudioProcessStack::process() {
    // A count that waits for its levels looks again in each block's first pass (update runs only for
    // a pass with changes).
    if (m_levelsWaiting) {
        changesPending = true;
        ++t_levelWaits;
    }
    if (!pullInput()) return;
    for (;;) {
        for (const CAudioStackRoute& r : routes) {
            CAudioLinkBlock* b = *r.current;
            if (!b || b->slot < 0) continue;
            context->retainSlot(CZEPRAContext::slotOf(b->slot));
            r.set->push(r.channelIndex, b->slot, passCount);
        }
        for (CAudioProcessBase* p : runList)
            p->process();
        advanceTime(passCount);
        if (consumeInputs()) return;
        if (!pullInput()) return;
    }
}

} // namespace qor
