/*
 * Runs a container of child processes. Child and bypass-state records are made at init, and a
 * pending rebuild turns their wanted links into real ones. A rebuild first gathers the wanted
 * inputs of every child and of the output: the automatic chain, then link definitions, with node
 * children expanded into the non-node sources behind them. It then drops the inputs of children
 * not fed from the container input, and applies only the entries whose counts changed since the
 * last rebuild. The reference counts in linkCounts decide when a child's process is taken, made or
 * retired, and the sweep at the end orders the linked processes.
 */
#include "Audio/CAudioProcess.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CAudioProcessPreparer.h"
#include "Core/CError.h"

namespace qor {

namespace {

// Null-safe: a null source stands for the container input, which is never a node.
bool isNodeChild(const CAudioProcessChild* c) {
    return c && c->isNode;
}

} // namespace

CAudioProcessChild::~CAudioProcessChild() {
    delete process;
}

// ---------------------------------------------------------------------------------------------------
// Bypass-state records.

CAudioProcessBypassState::CAudioProcessBypassState(int row, const CAudioProcessBypassStateDef* def)
    : groupRow(row), definition(def) {}

bool CAudioProcessBypassState::applyChange(const CAudioParamValueChange& change, bool useSecond) {
    const int r = change.row;
    // A record's own group row, kAllRows, or row 0 when either group-0 flag is set. For example,
    // with groupRow 2 a change on row 0 is taken only if isGroup0 or isAndGroup0 is set, whichever
    // binding it is for.
    const bool taken = r == groupRow || r == CAudioParamValueChange::kAllRows ||
                       (r == 0 && (definition->isGroup0 || definition->isAndGroup0));
    if (!taken) return false;
    (useSecond ? second : first).storage.setValues(change);
    return true;
}

namespace {

// The value a record reads: its row (or row 0) and element, falling back to the default row; 0 while
// the storage has no values.
double bypassValue(const CAudioParamStorage& s, int row, int element) {
    // elementValues gives null while the storage holds nothing, so the state reads 0 until a value
    // arrives.
    const double* v = s.elementValues(row, element);
    return v ? v[0] : 0.0;
}

} // namespace

bool CAudioProcessBypassState::isOn(int element) const {
    // A non-multiband state has one value, read at element 0 whatever element is asked for; the
    // second value stays 0 without an andParam.
    const int e = definition->isMultiband ? element : 0;
    const double a = bypassValue(first.storage, definition->isGroup0 ? 0 : groupRow, e);
    double b = 0.0;
    if (definition->andParam.length() > 0)
        b = bypassValue(second.storage, definition->isAndGroup0 ? 0 : groupRow, e);
    return definition->isOn(a, b);
}

// ---------------------------------------------------------------------------------------------------
// Container.

CAudioProcess::CAudioProcess() {
    isLeaf = false;
    replaySafe = true;
}

// The run order, link counts and bypass tables point into the child records and their processes,
// so they are emptied before the children (which delete their own processes) go. The preparer is
// handed to retire rather than deleted here.
CAudioProcess::~CAudioProcess() {
    processOrder.setCount(0);
    linkCounts.clear();
    bypassStateMap.clear();
    bypassStates.clearOwned();
    creationOrder.setCount(0);
    for (auto it = children.begin(); it; ++it)
        delete it->value;
    children.clear();
    if (preparer) preparer->retire();
    preparer = nullptr;
}

CError* CAudioProcess::init() {
    auto* def = dynamic_cast<CAudioProcessDef*>(definition);
    if (!def)
        return raiseError(
            name ? *name : CString::empty(),
            "@qorstr_CAudioProcess_init_ProcessDefClassInvalid Audio process def of invalid class "
            "supplied.");
    for (CAudioProcessDefBase* childDef : def->childDefs) {
        // Prototype definitions get no child record, so they are never linked or run.
        if (childDef->isPrototype) continue;
        if (CError* e = addProcess(childDef, childDef->getAttrString("name")))
            return passError(e, name ? *name : CString::empty());
    }
    for (CAudioProcessBypassStateDef* b : def->bypassStateDefs)
        addBypassState(b);
    // The run order's tables hold every child and the output: a rebuild on the audio thread (a bypass
    // state that changed) fills them without growing them.
    orderList.setCapacity(creationOrder.count() + 1);
    orderPlaced.setCapacity(creationOrder.count() + 1);
    autoList.setCapacity(creationOrder.count());
    // A link count for every child and the output, 0 until linked (a count that goes back to 0 keeps
    // its entry), and room for a few inputs per child: linking a child for the first time on the audio
    // thread makes no entry.
    linkCounts.findOrInsert(nullptr)->value = 0;
    for (CAudioProcessChild* c : creationOrder) {
        linkCounts.findOrInsert(c)->value = 0;
        if (c->inputs.capacity() < kInputRoom) c->inputs.setCapacity(kInputRoom);
    }
    if (outputInputs.capacity() < kInputRoom) outputInputs.setCapacity(kInputRoom);
    // One process of each child waits, made off the audio thread: the first rebuild takes them, and
    // later ones take those of the children that get their first link.
    if (environment && environment->collector) {
        // Only with a collector: otherwise every child process is made synchronously in countUp.
        // Node children keep preparedKind -1, so updateWanted skips them.
        preparer = new CProcessPreparer(environment);
        for (CAudioProcessChild* c : creationOrder)
            if (!c->isNode)
                c->preparedKind = preparer->addKind(c->definition, c->fullName, groupIndex, elementIndex, false,
                                                    isGroupBound, 1);
        preparer->request();
    }
    return nullptr;
}

void CAudioProcess::adoptPrepared(double atTime) {
    // Each child with a process is forwarded the call, so waiting prepared state reaches the whole
    // tree.
    CAudioProcessBase::adoptPrepared(atTime);
    for (CAudioProcessChild* c : creationOrder)
        if (c->process) c->process->adoptPrepared(atTime);
}

void CAudioProcess::unhook() {
    CAudioProcessBase::unhook();
    for (auto it = children.begin(); it; ++it)
        if (it->value && it->value->process) it->value->process->unhook();
}

void CAudioProcess::prepareRoom() {
    CAudioProcessBase::prepareRoom();
    for (CAudioProcessChild* c : creationOrder)
        if (c->process) c->process->prepareRoom();
}

void CAudioProcess::buildPrepared() {
    // The pending rebuild runs first, so processes it makes for newly linked children are built in
    // the same call.
    if (rebuild) {
        rebuild = false;
        rebuildLinks();
    }
    for (CAudioProcessChild* c : creationOrder)
        if (c->process) c->process->buildPrepared();
}

void CAudioProcess::updateWanted() {
    if (!preparer) return;
    for (CAudioProcessChild* c : creationOrder)
        if (c->preparedKind >= 0) preparer->want(c->preparedKind, c->process ? 0 : 1);
    preparer->request();
}

CError* CAudioProcess::addProcess(CAudioProcessDefBase* childDef, const CString& childName) {
    // findOrInsert leaves an entry for the name, so a duplicate is detected by the entry already
    // holding a record. The first record stays.
    auto* node = children.findOrInsert(childName);
    if (node->value)
        return raiseError(name ? *name : CString::empty(),
                          "@qorstr_CAudioProcess_addProcess_DupeName Duplicate audio process name '%1'.",
                          childName);
    auto* child = new CAudioProcessChild;
    // For example, container "amp" and child "eq" give "amp.eq"; an unnamed container gives ".eq".
    if (name) child->fullName = *name;
    child->fullName.appendText(".");
    child->fullName.append(childName);
    child->isNode = childDef->tag.equalsText("audio:modNode");
    child->definition = childDef;
    node->value = child;
    creationOrder.append(child);
    // Recording is all addProcess does: the child gets no process until a rebuild links it.
    rebuild = true;
    return nullptr;
}

void CAudioProcess::addBypassState(const CAudioProcessBypassStateDef* def) {
    // The record reads the container's own group row. Its first binding is per element only for a
    // multiband state. Another definition with the same id replaces the map entry, while both
    // records stay in bypassStates.
    auto* record = new CAudioProcessBypassState(groupIndex, def);
    const CString base = name ? *name : CString();
    record->firstParam = bindNamedParam(CAudioProcessDefBase::resolveParamName(def->param, base),
                                        &record->first, !def->isMultiband, def->isGroup0);
    if (def->andParam.length() > 0)
        record->secondParam = bindNamedParam(CAudioProcessDefBase::resolveParamName(def->andParam, base),
                                             &record->second, !def->isMultiband, def->isAndGroup0);
    bypassStateMap.findOrInsert(def->id)->value = record;
    bypassStates.append(record);
    rebuild = true;
}

bool CAudioProcess::isChildBypassed(const CAudioProcessDefBase* childDef) const {
    auto it = bypassStateMap.find(childDef->bypassStateId);
    // An id with no state record never bypasses a child.
    return it && it->value->isOn(elementIndex);
}

bool CAudioProcess::isLinkBypassed(const CAudioProcessLinkDef* linkDef) const {
    for (int id : linkDef->bypassStateIds) {
        auto it = bypassStateMap.find(id);
        if (it && it->value->isOn(elementIndex)) return true;
    }
    return false;
}

CAudioProcessChild* CAudioProcess::findChild(const CString& childName) {
    // Null both for an unknown name and for a bypassed child, so collectChildInputs skips any link
    // touching either.
    auto it = children.find(childName);
    if (!it) return nullptr;
    CAudioProcessChild* c = it->value;
    return isChildBypassed(c->definition) ? nullptr : c;
}

void CAudioProcess::reset() {
    CAudioProcessBase::reset();
    // Only processes in the run order are reset: children with no process are skipped, and so are
    // unplaced ones.
    for (CAudioProcessBase* p : processOrder)
        p->reset();
}

void CAudioProcess::update() {
    CAudioParamQueueNode* before = nullptr;
    // Changes due before changeHorizon are applied and spliced out. `before` tracks the last kept
    // node so unlink can bridge over the removed one, and later changes stay queued. A due change
    // is removed even when no bypass record matched it.
    for (CAudioParamQueueNode* node = changeQueue.first(); node;) {
        CAudioParamQueueNode* next = node->next;
        CAudioParamQueuedChange* c = node->change;
        if (!(c->time < changeHorizon)) {
            before = node;
            node = next;
            continue;
        }
        for (CAudioProcessBypassState* b : bypassStates) {
            if (b->firstParam && c->param == b->firstParam && b->applyChange(c->change, false))
                rebuild = true;
            if (b->secondParam && c->param == b->secondParam && b->applyChange(c->change, true))
                rebuild = true;
        }
        changeQueue.unlink(node, before);
        node = next;
    }
}

void CAudioProcess::process() {
    if (!pullInput()) return;
    for (;;) {
        // The rebuild runs before the time advance and the child passes, so a bypass change taken
        // in update already shapes this pass's routing.
        if (rebuild) {
            context->spoilRecording();
            rebuild = false;
            rebuildLinks();
        }
        advanceTime(passCount);
        // consumeInputs reports whether this was the last input pass. Otherwise the loop pulls
        // again and runs another pass at the next time.
        const bool exhausted = consumeInputs();
        for (CAudioProcessBase* p : processOrder)
            p->process();
        if (exhausted) return;
        if (!pullInput()) return;
    }
}

void CAudioProcess::unlinkAll() {
    // linkCounts also holds the null output key and children at 0 without processes, both skipped
    // here. Child processes are unlinked before the container's own links.
    for (auto it = linkCounts.begin(); it; ++it) {
        CAudioProcessChild* c = it->key;
        if (c && c->process) c->process->unlinkAll();
    }
    CAudioProcessBase::unlinkAll();
}

// ---------------------------------------------------------------------------------------------------
// Wanted inputs.

void CAudioProcess::addChildInput(CAudioProcessChild* source, int sourcePort, CAudioProcessChild* destination,
                                  int destinationPort) {
    CAudioProcessChildInputs& list = inputsOf(destination);
    // The same source, ports and destination wanted twice only raises the count. A new entry
    // starts with previousCount 0, which applyChildInputs reads as a link to make. An entry kept
    // from the last rebuild (count zeroed, previousCount 1) that is wanted again gets count 1 and
    // is left linked as it is.
    for (CAudioProcessChildInput& r : list) {
        if (r.source == source && r.sourcePort == sourcePort && r.destinationPort == destinationPort) {
            ++r.count;
            return;
        }
    }
    list.append({source, sourcePort, destinationPort, 1, 0});
}

void CAudioProcess::addNodeInputs(CAudioProcessChild* node, CAudioProcessChild* destination,
                                  int destinationPort, int depth) {
    // Stops node recursion at 64 levels, so a loop of nodes routing to each other ends with a log
    // entry instead of unbounded recursion.
    if (depth > kMaxNodeDepth) {
        graphLimitLog("node routing too deep (a cycle of nodes?)", name);
        return;
    }
    CAudioProcessChildInputs& list = node->inputs;
    for (int i = 0; i < list.count(); ++i) {
        const CAudioProcessChildInput r = list[i];
        if (r.count == 0) continue;
        // Every expanded input uses source port 0, whatever port the node was fed from. The
        // container input is not routed straight to the output.
        if (isNodeChild(r.source)) {
            if (r.source != node) addNodeInputs(r.source, destination, destinationPort, depth + 1);
        } else if (!r.source) {
            if (destination) addChildInput(nullptr, 0, destination, destinationPort);
        } else {
            addChildInput(r.source, 0, destination, destinationPort);
        }
    }
}

void CAudioProcess::collectChildInputs() {
    auto* def = dynamic_cast<CAudioProcessDef*>(definition);
    if (!def) return;
    // The chain is every non-bypassed child not marked out-of-order, in creation order.
    if (def->isAutoLinks) {
        CArray<CAudioProcessChild*>& m = autoList;
        m.setCount(0);
        for (CAudioProcessChild* c : creationOrder)
            if (!c->definition->isOutOfOrder && !isChildBypassed(c->definition)) m.append(c);
        const int n = m.count();
        if (n > 0) {
            // Node entries are filled before any non-node reads them. For chain A, N, B with N a
            // node: N gets A; B then takes A through N's inputs; the output gets B.
            if (m[0]->isNode) addChildInput(nullptr, 0, m[0], 0);
            for (int k = 1; k < n; ++k)
                if (m[k]->isNode) addChildInput(m[k - 1], 0, m[k], 0);
            if (!m[0]->isNode) addChildInput(nullptr, 0, m[0], 0);
            for (int k = 1; k < n; ++k) {
                if (m[k]->isNode) continue;
                if (m[k - 1]->isNode) {
                    CAudioProcessChildInputs& prev = m[k - 1]->inputs;
                    for (int i = 0; i < prev.count(); ++i) {
                        const CAudioProcessChildInput r = prev[i];
                        if (r.count == 0) continue;
                        if (isNodeChild(r.source))
                            addNodeInputs(r.source, m[k], 0);
                        else
                            addChildInput(r.source, 0, m[k], 0);
                    }
                } else {
                    addChildInput(m[k - 1], 0, m[k], 0);
                }
            }
            // A trailing node forwards its non-node sources to the output, but not the container
            // input.
            CAudioProcessChild* last = m[n - 1];
            if (!last->isNode) {
                addChildInput(last, 0, nullptr, 0);
            } else {
                for (int i = 0; i < last->inputs.count(); ++i) {
                    const CAudioProcessChildInput r = last->inputs[i];
                    if (r.count == 0 || !r.source) continue;
                    if (r.source->isNode)
                        addNodeInputs(r.source, nullptr, 0);
                    else
                        addChildInput(r.source, 0, nullptr, 0);
                }
            }
        }
    }
    const CArray<CAudioProcessLinkDef*>* group = def->linkDefsOf(-1);
    if (!group) return;
    // Pass 0 records only links into nodes, so every node's inputs are complete before pass 1
    // expands them for non-node and output destinations. A link from "*" to "*" is ignored in both
    // passes.
    for (int pass = 0; pass < 2; ++pass) {
        for (CAudioProcessLinkDef* ld : *group) {
            if (isLinkBypassed(ld)) continue;
            CAudioProcessChild* src = nullptr;
            const bool fromInput = ld->srcProcess.equalsText("*");
            if (!fromInput) {
                src = findChild(ld->srcProcess);
                if (!src) continue;
            }
            CAudioProcessChild* dst = nullptr;
            const bool toOutput = ld->dstProcess.equalsText("*");
            if (toOutput) {
                if (fromInput || pass == 0) continue;
            } else {
                dst = findChild(ld->dstProcess);
                if (!dst) continue;
            }
            if (pass == 0) {
                // In pass 0 dst is non-null, since links to the output were skipped.
                if (dst->isNode) addChildInput(src, ld->srcPort, dst, ld->dstPort);
                continue;
            }
            if (dst && dst->isNode) continue;
            // A node source is replaced by what feeds it, with source port 0 instead of the link's
            // srcPort. A non-node source keeps its ports.
            if (src && src->isNode) {
                for (int i = 0; i < src->inputs.count(); ++i) {
                    const CAudioProcessChildInput r = src->inputs[i];
                    if (r.count == 0) continue;
                    if (isNodeChild(r.source))
                        addNodeInputs(r.source, dst, ld->dstPort);
                    else if (!r.source) {
                        if (!toOutput) addChildInput(nullptr, 0, dst, ld->dstPort);
                    } else
                        addChildInput(r.source, 0, dst, ld->dstPort);
                }
            } else {
                addChildInput(src, ld->srcPort, dst, ld->dstPort);
            }
        }
    }
}

bool CAudioProcess::isFedFromInput(CAudioProcessChild* child) const {
    // A loop of first port-0 inputs ends after as many steps as there are children.
    for (int steps = 0; child && steps <= creationOrder.count(); ++steps) {
        const CAudioProcessChildInput* first = nullptr;
        for (const CAudioProcessChildInput& r : child->inputs) {
            if (r.destinationPort == 0 && r.count > 0) {
                first = &r;
                break;
            }
        }
        if (!first) return false;
        if (!first->source) return true;
        child = first->source;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Applying the differences.

void CAudioProcess::countUp(CAudioProcessChild* child) {
    auto* node = linkCounts.findOrInsert(child);
    // Only the 0 to 1 step gets a process, and only for a non-node child: a prepared one when the
    // preparer holds one, else one made now. The null output key and nodes are only counted.
    if (node->value == 0 && child && !child->isNode && !child->process && preparer) {
        if (CProcessSeqItem* item = preparer->take(child->preparedKind)) {
            child->process = item->process;
            item->process = nullptr;
            preparer->giveBack(item);
            child->process->name = &child->fullName;
            adoptTaken(child->process);
        }
    }
    if (node->value == 0 && child && !child->isNode && !child->process) {
        if (CError* e =
                child->definition->createProcess(child->process, child->fullName, *environment, time,
                                                 groupIndex, elementIndex, false, isGroupBound, false)) {
            logError(e);
            delete e;
        }
        // Made here, it gets the room a prepared one has, for the changes after this one.
        if (child->process) child->process->prepareRoom();
    }
    ++node->value;
}

void CAudioProcess::countDown(CAudioProcessChild* child) {
    auto it = linkCounts.find(child);
    // An unknown key or one already at 0 is left alone, so extra countDowns cannot go negative.
    // The key stays in the map at 0, which init relies on so the audio thread makes no entry.
    if (!it || it->value <= 0) return;
    if (--it->value > 0) return;
    if (child && child->process) {
        child->process->unlinkAll();
        // Destroyed by the next preparation when this is the audio thread.
        retire(child->process);
        child->process = nullptr;
        // The request lets the preparer ready a new process for the child's next first link.
        if (preparer && onAudioThread()) preparer->request();
    }
}

void CAudioProcess::applyChildInputs(CAudioProcessChild* destination, CAudioProcessChildInputs& list) {
    CAudioProcessBase* dst = destination ? destination->process : nullptr;
    int kept = 0;
    // Pass one removes entries no longer wanted and compacts the list. Only an entry that was
    // linked before (previousCount above 0) is undone and counted down. One that was never applied
    // is dropped silently.
    for (int i = 0; i < list.count(); ++i) {
        const CAudioProcessChildInput r = list[i];
        if (r.count > 0) {
            list[kept++] = r;
            continue;
        }
        if (r.previousCount == 0) continue;
        if (r.source) {
            CAudioProcessBase* src = r.source->process;
            if (destination) {
                // The link is removed with the destination's port before the source's, the same
                // order addLink takes.
                if (src && dst) src->removeLink(dst, r.destinationPort, r.sourcePort);
            } else if (src) {
                removeOutputProcess(src);
            }
            countDown(r.source);
        } else if (dst) {
            removePortForward(r.sourcePort, dst, r.destinationPort);
        }
        countDown(destination);
        // dst is read again because the countDown may have retired the destination's process.
        dst = destination ? destination->process : nullptr;
    }
    list.setCount(kept);
    // Pass two links only entries new in this rebuild. Entries linked before and still wanted are
    // left untouched.
    for (int i = 0; i < list.count(); ++i) {
        const CAudioProcessChildInput r = list[i];
        if (r.previousCount != 0) continue;
        // The destination is counted up first, so its process exists before the source is linked
        // to it.
        countUp(destination);
        dst = destination ? destination->process : nullptr;
        if (r.source) {
            countUp(r.source);
            CAudioProcessBase* src = r.source->process;
            if (!src) continue; // its process could not be made
            if (destination) {
                if (dst) src->addLink(dst, r.destinationPort, r.sourcePort);
            } else {
                addOutputProcess(src);
            }
        } else if (dst) {
            addPortForward(r.sourcePort, dst, r.destinationPort);
        }
    }
}

void CAudioProcess::rebuildLinks() {
    // The last rebuild's counts become previousCount, and every count starts again at 0 before
    // collecting. The difference between the two is what applyChildInputs acts on.
    for (auto it = children.begin(); it; ++it)
        for (CAudioProcessChildInput& r : it->value->inputs) {
            r.previousCount = r.count;
            r.count = 0;
        }
    for (CAudioProcessChildInput& r : outputInputs) {
        r.previousCount = r.count;
        r.count = 0;
    }
    collectChildInputs();
    for (CAudioProcessChild* c : creationOrder) {
        if (c->inputs.isEmpty()) continue;
        const CAudioProcessChildInput* first = nullptr;
        for (const CAudioProcessChildInput& r : c->inputs) {
            if (r.destinationPort == 0 && r.count > 0) {
                first = &r;
                break;
            }
        }
        // A child counts as fed when its first active port-0 input comes from the container input,
        // or from a child traced back to it. A child with inputs only on other ports, or fed from
        // a loop, has all its inputs zeroed and so gets unlinked.
        const bool fed = first && (!first->source || isFedFromInput(first->source));
        if (!fed)
            for (CAudioProcessChildInput& r : c->inputs)
                r.count = 0;
    }
    // Node children's entries are never applied. They exist only to be expanded into the inputs of
    // others.
    for (auto it = children.begin(); it; ++it)
        if (!it->value->isNode) applyChildInputs(it->value, it->value->inputs);
    applyChildInputs(nullptr, outputInputs);

    // Run order: sweeps over the linked children until one places nothing.
    CArray<CAudioProcessChild*>& list = orderList;
    list.setCount(0);
    // The list may hold the null output key. It gets no orderIndex and no process, but is placed
    // after its sources like any other entry.
    for (auto it = linkCounts.begin(); it; ++it)
        if (it->value > 0) list.append(it->key);
    CArray<char>& placed = orderPlaced;
    placed.setCount(list.count());
    for (int i = 0; i < list.count(); ++i) {
        placed[i] = 0;
        if (list[i]) list[i]->orderIndex = i;
    }
    processOrder.setCount(0);
    int placedCount = 0;
    for (bool progress = true; progress;) {
        progress = false;
        for (int i = 0; i < list.count(); ++i) {
            if (placed[i]) continue;
            // An entry is ready once every child source is linked and already placed;
            // container-input sources do not count. Each sweep places what is ready, so entries on
            // a cycle never are.
            const CAudioProcessChildInputs& inputs = inputsOf(list[i]);
            bool ready = true;
            for (const CAudioProcessChildInput& r : inputs) {
                if (!r.source) continue;
                auto src = linkCounts.find(r.source);
                if (!src || src->value <= 0 || !placed[r.source->orderIndex]) {
                    ready = false;
                    break;
                }
            }
            if (!ready) continue;
            placed[i] = 1;
            ++placedCount;
            progress = true;
            if (list[i] && list[i]->process) processOrder.append(list[i]->process);
        }
    }
    if (placedCount < list.count()) debugLog(CString("process seq err"));
    updateWanted();
}

} // namespace qor
