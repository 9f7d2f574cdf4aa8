/*
 * Builds and runs the band network of a multiband container. init binds the crossover and
 * band-count parameters into two member bindings and looks up the filter definitions. update takes
 * the due changes for those two bindings, rebuilds the port map from the ports, brings every
 * band's per-port sub-processes in line with it, resizes the band list and rebuilds runList.
 * process then runs runList once per pass. Each band keeps its sub-processes in lists indexed by
 * port number, so slot p of lp, hp and pre all serve input port p.
 */
#include "Audio/CAudioProcessMB.h"

#include <cmath>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/GraphMath.h"
#include "Core/CError.h"
#include "Platform/CriticalSection.h"

namespace qor {

namespace {

// Gives the largest band count the count parameter allows: the floor of its first maximum, clamped
// to 1..hardMax, or hardMax when there is no parameter or no maximum. E.g. a maximum of 8.7 gives
// 8, and 100 gives kMaxBands. The info is read under the parameter's lock.
int upperBound(CAudioParam* param, int hardMax) {
    if (!param) return hardMax;
    sys::ScopedLock hold(param->lock());
    const CAudioParamInfo& info = param->info();
    if (info.maxValues.count() == 0) return hardMax;
    return graphClampToInt(std::floor(info.maxValue(0)), 1, hardMax);
}

} // namespace

// A band owns its module and every sub-process left in its per-port lists; delete on a null slot
// does nothing.
CAudioBand::~CAudioBand() {
    delete module;
    for (int i = hp.count() - 1; i >= 0; --i)
        delete hp[i];
    for (int i = lp.count() - 1; i >= 0; --i)
        delete lp[i];
    for (int i = pre.count() - 1; i >= 0; --i)
        delete pre[i];
}

CAudioProcessMB::CAudioProcessMB() {
    // Marked as a non-leaf, since it makes and runs child processes.
    isLeaf = false;
}

CAudioProcessMB::~CAudioProcessMB() {
    // Bands go first: their destructors delete the sub-processes and modules that runList points
    // at.
    bands.clearOwned();
    portMap.setCount(0);
    runList.setCount(0);
    bandCount.storage.clear();
    crossovers.storage.clear();
}

CError* CAudioProcessMB::init() {
    // Without a definition there is nothing to bind, and init succeeds doing nothing.
    if (!definition) return nullptr;
    if (definition->multibandFreqParam.length() == 0)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' attribute "
            "defined.");
    if (definition->multibandCountParam.length() == 0)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' attribute "
            "defined.");
    // Parameter names in the definition resolve relative to this process's full name; a process
    // without a name resolves against an empty base.
    const CString base = name ? *name : CString();
    // Both bindings are filtered to this process's group and element unless the definition is
    // group0 or element0.
    CAudioParam* freq =
        bindNamedParam(CAudioProcessDefBase::resolveParamName(definition->multibandFreqParam, base),
                       &crossovers, false, false);
    crossoverParam = freq;
    CAudioParam* count =
        bindNamedParam(CAudioProcessDefBase::resolveParamName(definition->multibandCountParam, base),
                       &bandCount, false, false);
    bandCountParam = count;
    // bandCap limits every later band count; e.g. a count parameter with maximum 4 caps the bands
    // at 4 whatever value is stored.
    bandCap = upperBound(count, kMaxBands);
    runList.setCapacity(1);
    const CString preText = definition->getAttrString("multiband-pre");
    // A missing pre or high-pass definition, or an object that is not a process definition, leaves
    // the pointer null. Only the low-pass lookup can fail init, and its error is passed on.
    if (preText.length() > 0) preDef = dynamic_cast<CAudioProcessDefBase*>(definition->findObject(preText));
    if (CError* e = definition->findObjectByAttr(lpDef, CString("multiband-lp"), true)) return passError(e);
    const CString hpText = definition->getAttrString("multiband-hp");
    if (hpText.length() > 0) hpDef = dynamic_cast<CAudioProcessDefBase*>(definition->findObject(hpText));
    // Sub-process names share this process's name as base with a fixed suffix, e.g. base mix gives
    // mix.lp, mix.hp, mix.pre and mix.mod.
    for (CString* n : {&lpName, &hpName, &preName, &modName})
        *n = base;
    lpName.appendText(".lp");
    hpName.appendText(".hp");
    preName.appendText(".pre");
    modName.appendText(".mod");
    return nullptr;
}

void CAudioProcessMB::reset() {
    // Resets only what runList holds, which update fills with every sub-process and module that
    // was made.
    CAudioProcessBase::reset();
    for (CAudioProcessBase* p : runList)
        if (p) p->reset();
}

void CAudioProcessMB::unlinkAll() {
    // Children are unlinked before the container's own links.
    for (CAudioProcessBase* p : runList)
        if (p) p->unlinkAll();
    CAudioProcessBase::unlinkAll();
}

void CAudioProcessMB::unhook() {
    CAudioProcessBase::unhook();
    for (CAudioBand* band : bands) {
        for (CAudioProcessBase* p : band->pre)
            if (p) p->unhook();
        for (CAudioProcessBase* p : band->lp)
            if (p) p->unhook();
        for (CAudioProcessBase* p : band->hp)
            if (p) p->unhook();
        if (band->module) band->module->unhook();
    }
}

void CAudioProcessMB::process() {
    // Each pass advances time by passCount samples, consumes the inputs and runs runList in order.
    // runList puts every source before the processes it feeds (a band's lp, pre, hp, then its
    // module, bands first to last), so one pass carries the data through the whole cascade.
    if (!pullInput()) return;
    for (;;) {
        advanceTime(passCount);
        const bool exhausted = consumeInputs();
        for (CAudioProcessBase* p : runList)
            if (p) p->process();
        // Returns after running the children on the pass that exhausted the inputs, or when no
        // more input can be pulled.
        if (exhausted) return;
        if (!pullInput()) return;
    }
}

// ---------------------------------------------------------------------------------------------------
// Bands.

CAudioProcessBase*& CAudioProcessMB::at(CArray<CAudioProcessBase*>& list, int port) {
    if (port >= list.count()) list.setCount(port + 1); // new pointer entries start null
    // Returning the reference lets callers store a new sub-process straight into the slot.
    return list[port];
}

void CAudioProcessMB::destroy(CAudioProcessBase*& p) {
    // The slot is nulled, so destroying it again does nothing.
    if (!p) return;
    p->unlinkAll();
    delete p;
    p = nullptr;
}

CAudioProcessBase* CAudioProcessMB::make(CAudioProcessDefBase* def, const CString& n, int element) {
    // Returns null when there is no definition or environment, or when createProcess fails; the
    // error is logged and freed, and callers leave the missing process out of the wiring.
    if (!def || !environment) return nullptr;
    CAudioProcessBase* p = nullptr;
    if (CError* e =
            def->createProcess(p, n, *environment, time, groupIndex, element, true, isGroupBound, true)) {
        logError(e);
        delete e;
    }
    return p;
}

void CAudioProcessMB::addBandPort(CAudioBand* band, int p, bool isLast) {
    // Wires input port p through band k. prevHp is band k-1's high-pass on the same port, or null
    // when there is none.
    const int k = band->index;
    CAudioProcessBase* module = band->module;
    CAudioProcessBase* prevHp = nullptr;
    if (k >= 1 && k - 1 < bands.count() && p < bands[k - 1]->hp.count()) prevHp = bands[k - 1]->hp[p];
    // A single band has no filters: input port p goes straight to module port p.
    if (isLast && k == 0) {
        if (module) addPortForward(p, module, p);
        return;
    }
    // In the cascade the last band has no filter of its own and takes band k-1's high-pass output,
    // what remains above the last crossover.
    if (hpDef && isLast) {
        if (prevHp && module) prevHp->addLink(module, p, 0);
        return;
    }
    CAudioProcessBase*& lp = at(band->lp, p);
    lp = make(lpDef, lpName, k);
    // Without a high-pass every band, the last one included, low-passes the container input
    // directly; pre is not used in this layout.
    if (!hpDef) {
        if (lp) {
            addPortForward(p, lp, 0);
            if (module) lp->addLink(module, p, 0);
        }
        return;
    }
    CAudioProcessBase*& hp = at(band->hp, p);
    hp = make(hpDef, hpName, k);
    // Band 0 splits the container input, and later bands split band k-1's high-pass output. If
    // that high-pass was not made, this band's filters get no input.
    if (k == 0) {
        if (lp) addPortForward(p, lp, 0);
        if (hp) addPortForward(p, hp, 0);
    } else if (prevHp) {
        if (lp) prevHp->addLink(lp, 0, 0);
        if (hp) prevHp->addLink(hp, 0, 0);
    }
    CAudioProcessBase* source = lp;
    // pre sits between lp and the module. If pre could not be made, the module gets no link on
    // this port even when lp exists.
    if (preDef) {
        CAudioProcessBase*& pre = at(band->pre, p);
        pre = make(preDef, preName, k);
        if (lp && pre) lp->addLink(pre, 0, 0);
        source = pre;
    }
    if (source && module) source->addLink(module, p, 0);
}

void CAudioProcessMB::removeBandPort(CAudioBand* band, int p, bool isLast) {
    // Undoes addBandPort for the same band, port and isLast, reading the processes from the slots,
    // so the same hpDef, preDef and band position must hold as when the port was built.
    const int k = band->index;
    CAudioProcessBase* module = band->module;
    CAudioProcessBase* prevHp = nullptr;
    if (k >= 1 && k - 1 < bands.count() && p < bands[k - 1]->hp.count()) prevHp = bands[k - 1]->hp[p];
    auto slot = [p](CArray<CAudioProcessBase*>& list) -> CAudioProcessBase* {
        return p < list.count() ? list[p] : nullptr;
    };
    // The two unfiltered layouts (a single band forwarded directly, or a cascade's last band
    // linked from prevHp) own nothing on this port, so nothing is destroyed.
    if ((isLast && k == 0) || (hpDef && isLast)) {
        if (k == 0) {
            if (module) removePortForward(p, module, p);
        } else if (prevHp && module) {
            prevHp->removeLink(module, p, 0);
        }
        return;
    }
    CAudioProcessBase* lp = slot(band->lp);
    if (hpDef) {
        CAudioProcessBase* hp = slot(band->hp);
        if (k == 0) {
            if (lp) removePortForward(p, lp, 0);
            if (hp) removePortForward(p, hp, 0);
        } else if (prevHp) {
            if (lp) prevHp->removeLink(lp, 0, 0);
            if (hp) prevHp->removeLink(hp, 0, 0);
        }
        if (preDef) {
            CAudioProcessBase* pre = slot(band->pre);
            if (lp && pre) lp->removeLink(pre, 0, 0);
            if (pre && module) pre->removeLink(module, p, 0);
            // destroy also unlinks the process and nulls its slot.
            if (p < band->pre.count()) destroy(band->pre[p]);
        } else if (lp && module) {
            lp->removeLink(module, p, 0);
        }
        if (p < band->hp.count()) destroy(band->hp[p]);
        if (p < band->lp.count()) destroy(band->lp[p]);
        return;
    }
    // Non-cascade layout: the low-pass is fed by the forward from input port p.
    if (lp) {
        removePortForward(p, lp, 0);
        if (module) lp->removeLink(module, p, 0);
    }
    if (p < band->lp.count()) destroy(band->lp[p]);
}

void CAudioProcessMB::syncBandPorts(CAudioBand* band, bool isLast, const CArray<uint8_t, 32>& map,
                                    bool additions) {
    // Walks the longer of the wanted map and the band's own map, and ports past the end of either
    // count as 0. A removal pass only clears ports and an addition pass only sets them, so update
    // can run all removals before any additions.
    const int length = map.count() > band->portMap.count() ? map.count() : band->portMap.count();
    for (int p = 0; p < length; ++p) {
        const uint8_t wanted = p < map.count() ? map[p] : 0;
        if (p >= band->portMap.count()) {
            // Ports past the band's map are recorded only during additions; a removal pass has
            // nothing built there.
            if (!additions) continue;
            band->portMap.append(wanted);
            if (wanted) addBandPort(band, p, isLast);
            continue;
        }
        if (band->portMap[p] == wanted) continue;
        if (wanted && additions) {
            band->portMap[p] = 1;
            addBandPort(band, p, isLast);
        } else if (!wanted && !additions) {
            band->portMap[p] = 0;
            removeBandPort(band, p, isLast);
        }
    }
    // Trailing unused ports are trimmed, and slots at or past the new length are destroyed; e.g. a
    // band map 1,0,1,0,0 trims to 1,0,1 and its lists to three slots.
    int trimmed = band->portMap.count();
    while (trimmed > 0 && band->portMap[trimmed - 1] == 0)
        --trimmed;
    band->portMap.setCount(trimmed);
    for (CArray<CAudioProcessBase*>* list : {&band->pre, &band->lp, &band->hp}) {
        if (list->isEmpty()) continue;
        for (int i = list->count() - 1; i >= trimmed; --i)
            destroy((*list)[i]);
        list->setCount(trimmed);
    }
}

void CAudioProcessMB::tearDown(CAudioBand* band, bool isLast) {
    // An empty map removes every port and empties the band's lists. The module stays in the band
    // and is deleted with it.
    CArray<uint8_t, 32> none;
    syncBandPorts(band, isLast, none, false);
    if (band->module) {
        removeOutputProcess(band->module);
        band->module->unlinkAll();
    }
}

void CAudioProcessMB::appendBand(bool isLast) {
    auto* band = new CAudioBand;
    // The band's position is its index, used as the element index of its module and of its
    // sub-processes.
    band->index = bands.count();
    band->module = make(definition, modName, band->index);
    bands.append(band);
    // The band is wired against the container's current portMap. The module is made first so that
    // port links reach it, and it becomes an output process only after wiring.
    syncBandPorts(band, isLast, portMap, true);
    if (band->module) addOutputProcess(band->module);
}

void CAudioProcessMB::setBandCount(int n) {
    const int m = bands.count();
    if (n == m) return;
    if (n < m) {
        // Shrinking keeps bands 0..n-1 as built, unless band n-1 must change to the last-band
        // layout, as in the cascade or when one band remains. E.g. with a high-pass, 4 to 2 tears
        // down bands 3, 2 and 1 and appends a new last band 1; without one, 4 to 2 only removes
        // bands 3 and 2.
        const int first = (hpDef || n <= 1) ? n - 1 : n;
        const int keep = first < 0 ? 0 : first;
        for (int i = m - 1; i >= keep; --i)
            tearDown(bands[i], i == m - 1);
        while (bands.count() > keep) {
            delete bands[bands.count() - 1];
            bands.setCount(bands.count() - 1);
        }
        if (hpDef || n == 1)
            while (bands.count() < n)
                appendBand(bands.count() == n - 1);
        return;
    }
    // Growing rebuilds the old last band when it was wired as last (a single band, or a cascade
    // end). E.g. with a high-pass, 2 to 4 removes band 1 and appends bands 1, 2 and 3, with band 3
    // as last.
    if (m == 1 || (hpDef && m >= 1)) {
        tearDown(bands[m - 1], true);
        delete bands[m - 1];
        bands.setCount(m - 1);
    }
    while (bands.count() < n)
        appendBand(bands.count() == n - 1);
}

int CAudioProcessMB::wantedBands() const {
    // Reads this process's group row, or row 0 when the definition is group0 or the group is
    // outside 0..7.
    const int row =
        (definition && definition->isGroup0) || groupIndex < 0 || groupIndex >= 8 ? 0 : groupIndex;
    int c = 1;
    // The count defaults to 1; a stored count is clamped to 0..bandCap.
    if (bandCountParam && bandCount.storage.isFormatSet())
        if (const double* v = bandCount.storage.elementValues(row, 0)) c = graphClampToInt(v[0], 0, bandCap);
    const double* list = nullptr;
    int length = 0;
    if (crossoverParam && crossovers.storage.isFormatSet()) {
        const CAudioParamStorage& s = crossovers.storage;
        // A missing or empty row falls back to the default values.
        if (row < s.rowCount() && s.rowLength(row) > 0) {
            list = s.rowValues(row);
            length = s.rowLength(row);
        } else if (s.defaultValues()) {
            list = s.defaultValues();
            length = s.defaultElementCount();
        }
    }
    int i = 0;
    double previous = 0.0;
    // Each crossover is the first value of an element, esize values apart.
    const int esize = crossovers.storage.esize() > 0 ? crossovers.storage.esize() : 1;
    // Accepts up to count-1 crossovers and stops at the first one at or above half the sample
    // rate, not a number, or below the one before it (so a negative first one stops at once). E.g.
    // count 4 at 48000 Hz with 200, 2000, 30000 stops at 30000 and gives 3 bands; a count of 0
    // still gives 1.
    while (i + 1 < c && i < length) {
        const double f = list[i * esize];
        if (!(f < sampleRate * 0.5) || previous > f) break;
        previous = f;
        ++i;
    }
    return i + 1;
}

void CAudioProcessMB::update() {
    bool changed = false;
    CAudioParamQueueNode* before = nullptr;
    // changeHorizon is set by applyParamChanges just before it calls update. Changes not yet due
    // stay queued; every due change is unlinked, including those for other parameters.
    for (CAudioParamQueueNode* node = changeQueue.first(); node;) {
        CAudioParamQueueNode* next = node->next;
        CAudioParamQueuedChange* c = node->change;
        if (!(c->time < changeHorizon)) {
            before = node;
            node = next;
            continue;
        }
        if (crossoverParam && c->param == crossoverParam) {
            crossovers.storage.setValues(c->change);
            changed = true;
        }
        if (bandCountParam && c->param == bandCountParam) {
            bandCount.storage.setValues(c->change);
            changed = true;
        }
        changeQueue.unlink(node, before);
        node = next;
    }
    // Ports and bands are rebuilt only when a band parameter or the format changed.
    if (!changed && !formatChanged) return;
    const int b = wantedBands();
    portMap.setCount(0);
    // portMap gets 1 for each port number present and 0 for gaps; duplicate numbers collapse into
    // one entry.
    for (CAudioProcessPort* port : ports) {
        if (port->number < 0 || port->number >= kMaxPorts) {
            graphLimitLog("multiband port refused: port number out of range", name);
            continue;
        }
        while (portMap.count() <= port->number)
            portMap.append(0);
        portMap[port->number] = 1;
    }
    // Removals from the last band to the first, additions from the first to the last, so that a band
    // links from its predecessor's processes only once they exist.
    for (int i = bands.count() - 1; i >= 0; --i)
        syncBandPorts(bands[i], i == bands.count() - 1, portMap, false);
    for (int i = 0; i < bands.count(); ++i)
        syncBandPorts(bands[i], i == bands.count() - 1, portMap, true);
    // This runs after both passes, so bands it appends are wired directly against the new portMap.
    setBandCount(b);
    // runList is rebuilt from the bands in data-flow order, skipping slots whose processes were
    // not made.
    runList.setCount(0);
    for (CAudioBand* band : bands) {
        for (CAudioProcessBase* p : band->lp)
            if (p) runList.append(p);
        for (CAudioProcessBase* p : band->pre)
            if (p) runList.append(p);
        for (CAudioProcessBase* p : band->hp)
            if (p) runList.append(p);
        if (band->module) runList.append(band->module);
    }
}

} // namespace qor
