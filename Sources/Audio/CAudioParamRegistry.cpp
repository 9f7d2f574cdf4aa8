// Configuration, claiming, preset application and capture, and the enumerated selection of a parameter
// registry. Programs, activation, acquisition and the shadow and default presets live in
// CAudioParamRegistryPrograms.cpp.
#include "Audio/CAudioParamRegistry.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Platform/LockRank.h"

namespace qor {

namespace {

// Compares character by character from the start. An empty prefix matches any text, so the pair
// that init adds for def-name-prefix (its `from` is left empty) applies to every name in
// findDefinition.
bool beginsWith(const CString& text, const CString& prefix) {
    if (text.length() < prefix.length()) return false;
    for (int32_t i = 0; i < prefix.length(); ++i)
        if (text.charAt(i) != prefix.charAt(i)) return false;
    return true;
}

// Whether a parameter takes part in an application.
bool takesPart(const CAudioParam& param, bool withPersistent) {
    const CAudioParamInfo& info = param.info();
    // Storable parameters always take part, and persistent ones only when withPersistent is set.
    // Neither takes part until its info is defined.
    return info.defined && (info.isStorable || (withPersistent && info.isPersistent));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and configuration

CAudioParamRegistry::CAudioParamRegistry() : m_presetNaming(&CString::empty()), m_nameBridge(this) {
    // Ranks registryLock so it sits in the lock order described with the class.
    m_registryLock.setRank(sys::kRankRegistry);
}

CAudioParamRegistry::~CAudioParamRegistry() {
    delete m_storeBank;
    delete m_pendingParams;
    // Each program's undo history is owned here. The array is then emptied so it holds no freed
    // pointers.
    for (CAudioParamUndoHistory* history : m_programHistories)
        delete history;
    m_programHistories.setCount(0);
    // The map holds parameter pointers only; clearing it drops the pointers and nothing more.
    m_paramMap.clear();
    m_nameBridge.detach();
    delete m_shadowHistory;
    delete m_shadowPreset;
    delete m_sessionBank;
    delete m_factoryBank;
    m_remapList.clearOwned();
}

void CAudioParamRegistry::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
}

// Takes ownership of the error. A null error is ignored; any other is logged and then deleted, so
// callers can pass a call's result straight in.
void CAudioParamRegistry::logAndDrop(CError* error) {
    if (!error) return;
    logError(error);
    delete error;
}

CError* CAudioParamRegistry::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);

    // The prefix always ends with '.'. With hierarchy "synth", the full name "synth.osc.gain" is
    // kept under "osc.gain". An empty attribute leaves the prefix as "." alone.
    m_hierarchyPrefix = getAttrString(CString("hierarchy"));
    m_hierarchyPrefix.appendText(".");

    // The list is cleared first so a repeated init starts from an empty list.
    m_remapList.clearOwned();
    const CString& defPrefix = getAttrString(CString("def-name-prefix"));
    m_defNamePrefix = defPrefix;
    // A non-empty def-name-prefix becomes a pair with an empty `from`, which matches every name.
    // It is appended first, so findDefinition tries it before the explicit remappings.
    if (!defPrefix.isEmpty()) {
        CAudioParamRemapPair* pair = m_remapList.appendNew();
        pair->to = defPrefix;
        // Only the length of this dotted prefix is used later, as the cut passed to
        // savePresetEntry when entries are stored.
        m_defNamePrefix.appendText(".");
    }
    const CString& remap = getAttrString(CString("def-name-remap"));
    if (!remap.isEmpty()) {
        CStringArray pieces;
        // The attribute holds space-separated from=to pieces. For example, "osc=defs.osc
        // lfo=defs.lfo" gives two pairs, kept in that order.
        remap.split(pieces, ' ', true);
        for (CString* piece : pieces) {
            CStringArray parts;
            piece->split(parts, '=', true);
            // A piece that does not split into exactly two parts fails init. Pairs appended before
            // it stay in the list.
            if (parts.count() != 2)
                return raiseError(fullName,
                                  "@qorstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string "
                                  "'%1' defined.",
                                  remap);
            CAudioParamRemapPair* pair = m_remapList.appendNew();
            pair->from = *parts[0];
            pair->to = *parts[1];
        }
    }

    m_isMaster = getAttrBool(CString("is-master"));
    m_isEnumerated = getAttrBool(CString("is-enumerated"));
    m_isElementEnum = getAttrBool(CString("is-element-enum"));
    m_id = getAttrString(CString("id"));

    CAudioParamCollector* collector = nullptr;
    // A failing lookup ends init with the error, before any lock is taken or any bank is made.
    if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
        return passError(error, fullName);
    m_collector = collector;
    // The address of the attribute's string is kept, not a copy. It stays valid only as long as
    // that string does.
    m_presetNaming = &getAttrString(CString("preset-naming"));

    // The stores are made at first use, and making one enters the live-subject registry, whose locks
    // come before the registry's: make sure they exist before the registry's lock is taken.
    CLocalData::instance();
    CGlobalData::instance();
    sys::ScopedLock locked(m_registryLock);
    // The registry starts at program 0 with no undo object. A missing path, or an object of
    // another type, leaves m_undo null because dynamic_cast yields null.
    m_currentProgram = 0;
    m_undo = nullptr;
    const CString& undoPath = getAttrString(CString("param-undo"));
    if (!undoPath.isEmpty()) m_undo = dynamic_cast<CAudioParamUndo*>(findObject(undoPath));

    const CString& presetNameParam = getAttrString(CString("preset-name-param"));
    // Both lookups go through the collector's getParam. An empty attribute means the registry has
    // no such parameter.
    m_presetNameParam = presetNameParam.isEmpty() ? nullptr : m_collector->getParam(presetNameParam);
    const CString& groupNamesParam = getAttrString(CString("group-names-param"));
    m_groupNamesParam = groupNamesParam.isEmpty() ? nullptr : m_collector->getParam(groupNamesParam);

    // Both banks are deleted and made anew, so a repeated init drops the earlier banks.
    if (m_isMaster) {
        delete m_factoryBank;
        delete m_sessionBank;
        m_factoryBank = new CAudioPresetBank();
        m_sessionBank = new CAudioPresetBank();
        const CString& file = getAttrString(CString("file"));
        if (!file.isEmpty()) {
            if (CError* error = m_factoryBank->loadFromResource(file)) {
                // Without a factory bank the session starts from one empty program.
                delete error;
                // The new session bank is still empty here, so the factory bank also ends up
                // empty. The count check below then gives the session its one program.
                m_factoryBank->assign(*m_sessionBank);
            } else {
                // On success the session bank starts as a copy of the factory bank, which keeps
                // the two the same size.
                m_sessionBank->assign(*m_factoryBank);
            }
        }
        m_factoryBank->name = CString("Factory ROM");
        m_sessionBank->name = CString("Session Bank");
        // With id "synth", the lone program is named "synth:Default", in the id:name form that
        // splitPresetName cuts.
        if (m_sessionBank->count() == 0) {
            m_sessionBank->resize(1);
            m_sessionBank->preset(0)->name = m_id;
            m_sessionBank->preset(0)->name.appendText(":Default");
        }
        // Histories beyond the new program count are deleted before the array shrinks. Slots added
        // by growing start null.
        for (int32_t i = m_sessionBank->count(); i < m_programHistories.count(); ++i)
            delete m_programHistories[i];
        const int32_t old = m_programHistories.count();
        m_programHistories.setCount(m_sessionBank->count());
        for (int32_t i = old; i < m_programHistories.count(); ++i)
            m_programHistories[i] = nullptr;

        CByteBuffer item;
        // A stored default preset replaces program 0 only when it loads. A damaged item is dropped
        // without a log, and the bank's own first program stays.
        CLocalData::instance().load(CString("default-preset"), item, CApplicationData::kTypePreset, false);
        if (!item.isEmpty()) {
            CAudioPreset preset;
            CMemoryReader reader(item.data(), item.size());
            if (CError* error = preset.load(reader, kMaxPresetEntries)) {
                delete error;
            } else {
                m_sessionBank->preset(0)->assign(preset);
            }
        }
    } else if (m_isEnumerated) {
        const CString& storeName = getAttrString(CString("store-name"));
        if (!storeName.isEmpty()) {
            CByteBuffer item;
            // A leading '/' picks the global store and is cut off. So "/drums" loads "drums" from
            // CGlobalData, while "drums" loads from CLocalData.
            if (storeName.charAt(0) == '/') {
                CGlobalData::instance().load(storeName.mid(1), item, CApplicationData::kTypePresetList,
                                             false);
            } else {
                CLocalData::instance().load(storeName, item, CApplicationData::kTypePresetList, false);
            }
            if (!item.isEmpty()) {
                // A stored list that cannot be read (a damaged or foreign file) leaves the registry
                // without one, as if nothing were stored; the instance still starts, and the stored
                // item is left as it is.
                CMemoryReader reader(item.data(), item.size());
                // The list starts with a version integer. A version of 0 or less, read without
                // error, leaves the store bank as it was and reports nothing.
                int32_t version = 0;
                CError* error = reader.readInt(version);
                if (!error && version > 0) {
                    delete m_storeBank;
                    m_storeBank = new CAudioPresetBank();
                    error = m_storeBank->load(reader, INT32_MAX, kMaxPresetEntries);
                }
                if (error) {
                    logAndFree(passError(error, fullName));
                    delete m_storeBank;
                    m_storeBank = nullptr;
                }
            }
        }
    }
    return nullptr;
}

CError* CAudioParamRegistry::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    // The preset-name parameter's address serves as the key the bridge attaches with.
    if (m_presetNameParam && m_collector)
        m_nameBridge.attach(m_collector, reinterpret_cast<intptr_t>(m_presetNameParam));
    if (m_collector) {
        m_collector->addRegistry(this);
        // The flag lets deinit remove the registry from the collector only when initChilds added
        // it.
        m_attachedToCollector = true;
    }
    return nullptr;
}

CError* CAudioParamRegistry::deinit() {
    // Only plain registries link each claimed parameter to the preset-name parameter (in
    // claimParam), so only they remove that link. The map is updated first, so parameters still
    // pending are unlinked too.
    if (m_presetNameParam && !m_isEnumerated && !m_isMaster) {
        sys::ScopedLock mapLocked(m_mapLock);
        updateParamMap();
        for (auto it = m_paramMap.begin(); it; ++it) {
            if (it->value != m_presetNameParam) it->value->removePresetNameParam(m_presetNameParam);
        }
    }
    if (m_presetNameParam) m_nameBridge.detach();
    if (m_collector && m_attachedToCollector) {
        m_collector->removeRegistry(this);
        m_attachedToCollector = false;
    }
    return CObject::deinit();
}

// ---------------------------------------------------------------------------------------------------
// Claiming

bool CAudioParamRegistry::claimParam(const CString& fullName, CAudioParam* param) {
    // With prefix "synth.", the name "synth." is refused because it is not longer than the prefix,
    // and "synth.gain" is accepted. A null parameter is never claimed.
    if (!param || fullName.length() <= m_hierarchyPrefix.length() || !beginsWith(fullName, m_hierarchyPrefix))
        return false;
    {
        sys::ScopedLock pendingLocked(m_pendingLock);
        if (!m_pendingParams) {
            // The list is made on demand because updateParamMap takes it whole and leaves the
            // pointer null.
            m_pendingParams = new CArray<CPending>();
            m_pendingParams->setCapacity(3);
        }
        // Only the name's address is stored. The string must still exist when updateParamMap reads
        // it.
        m_pendingParams->append({param, &fullName});
    }
    if (m_presetNameParam && !m_isEnumerated && !m_isMaster && param != m_presetNameParam)
        param->addPresetNameParam(m_presetNameParam);
    return true;
}

void CAudioParamRegistry::updateParamMap() {
    CArray<CPending>* taken = nullptr;
    {
        sys::ScopedLock pendingLocked(m_pendingLock);
        // The list is taken under pendingLock alone, and that lock is released before mapLock is
        // taken. Claims can then start a new list while the map is filled, and the order
        // mapLock-before-pendingLock is never reversed.
        taken = m_pendingParams;
        m_pendingParams = nullptr;
    }
    if (!taken) return;
    sys::ScopedLock mapLocked(m_mapLock);
    const int32_t cut = m_hierarchyPrefix.length();
    // Walks from the last claim to the first. When two claims share a name, the earliest is
    // written last and stays in the map.
    for (int32_t i = taken->count() - 1; i >= 0; --i) {
        const CPending& pending = (*taken)[i];
        // A name no longer than the prefix would map to the empty key; claimParam already refuses
        // such names.
        const CString key = pending.name->length() > cut ? pending.name->mid(cut) : CString();
        m_paramMap[key] = pending.param;
    }
    delete taken;
}

CAudioParam* CAudioParamRegistry::findParam(const CString& relativeName) {
    sys::ScopedLock mapLocked(m_mapLock);
    // mapLock is held here and taken again inside updateParamMap, which relies on the lock being
    // re-entrant.
    updateParamMap();
    auto it = m_paramMap.find(relativeName);
    return it ? it->value : nullptr;
}

int32_t CAudioParamRegistry::paramCount() {
    sys::ScopedLock mapLocked(m_mapLock);
    updateParamMap();
    return m_paramMap.count();
}

void CAudioParamRegistry::onParamsBound() {
    // Only a master registry has a session bank to apply.
    if (!m_isMaster) return;
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(m_registryLock);
    if (!m_sessionBank || m_sessionBank->count() == 0) return;
    const CAudioPreset& first = *m_sessionBank->preset(0);
    // Program 0 is applied first as values, persistent parameters included, then as defaults of
    // storable parameters only. Errors are logged and dropped so binding goes on.
    logAndDrop(applyPreset(first, false, true, CAudioParamSetContext(), -1, -1, false));
    logAndDrop(applyPreset(first, true, false, CAudioParamSetContext(), -1, -1, false));
}

void CAudioParamRegistry::splitPresetName(const CString& fullName, CString& id, CString& name) {
    // Only the first ':' cuts. "a:b:c" gives id "a" and name "b:c", and "synth:" gives id "synth"
    // with an empty name.
    const int32_t colon = fullName.isEmpty() ? -1 : fullName.find(':');
    if (colon < 0) {
        id = fullName.mid(0, 0);
        name = fullName;
        return;
    }
    id = fullName.mid(0, colon);
    name = fullName.mid(colon + 1);
}

bool CAudioParamRegistry::isValidPresetKey(const CString& key) {
    if (key.isEmpty()) return false;
    // "osc.gain" passes. ".gain", "osc..gain" and "osc." fail on an empty segment, and "osc/gain"
    // fails on '/'.
    bool segmentEmpty = true;
    for (int32_t i = 0; i < key.length(); ++i) {
        const uint32_t c = key.charAt(i);
        if (c == '.') {
            if (segmentEmpty) return false;
            segmentEmpty = true;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return false;
        segmentEmpty = false;
    }
    return !segmentEmpty;
}

// ---------------------------------------------------------------------------------------------------
// Change notices

void CAudioParamRegistry::runNotice(void* registry, void* sender) {
    CBridgeEvent event;
    // The sender becomes the event's source, so a listener can tell the changes it caused itself.
    event.source = sender;
    event.id = 0;
    static_cast<CAudioParamRegistry*>(registry)->notifyBridges(&event);
}

void CAudioParamRegistry::notifyListeners(void* sender) {
    // The registry and sender travel as the call's object and argument and come back as
    // runNotice's two parameters. deferOrRun queues the call in an open lock scope or runs it at
    // once.
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    call.callback = &CAudioParamRegistry::runNotice;
    call.object = this;
    call.argument = sender;
    CAudioParamLockScope::deferOrRun(call);
}

void CAudioParamRegistryNameBridge::onBridgeEvent(const CBridgeEvent* event) {
    CAudioParamRegistry* registry = owner();
    const auto* e = static_cast<const CAudioParamChangeEvent*>(event);
    // Events whose source is the registry are ignored, so a rename the registry makes does not
    // come back as another rename. Only row 0 of the parameter is followed.
    if (!registry || !e || e->source == registry || !e->change || e->change->row != 0 ||
        !registry->m_presetNameParam)
        return;
    // The program is renamed once the parameter's lock is left: the registry's lock comes first.
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    // The lambda has no captures, so it converts to the plain callback pointer. The registry
    // reaches it as `object`.
    call.callback = [](void* object, void*) {
        auto* r = static_cast<CAudioParamRegistry*>(object);
        CAudioParamLockScope deferred;
        CString name = r->m_id;
        name.appendText(":");
        CAudioParam* param = r->m_presetNameParam;
        {
            sys::ScopedLock paramLocked(param->lock());
            // The parameter's lock is held only to check that its info is resolved. It is released
            // before registryLock is taken, because registryLock comes first in the lock order.
            if (!param->info().defined) return;
        }
        // With id "synth" and parameter text "Pad", the program is renamed "synth:Pad".
        name.append(param->getStringValue(0, 0));
        sys::ScopedLock locked(r->m_registryLock);
        // setParam is false, so the rename does not write the parameter back. The registry itself
        // is the sender.
        r->setProgramName(name, false, true, false, r, nullptr, 0);
    };
    call.object = registry;
    // When the event carries a lock scope, the rename joins that scope and runs when it closes.
    if (e->scope) {
        e->scope->addDeferredCall(call);
    } else {
        CAudioParamLockScope::deferOrRun(call);
    }
}

// ---------------------------------------------------------------------------------------------------
// Application and capture

bool CAudioParamRegistry::hasDefinition(const CString& fullName) {
    return findDefinition(fullName) != nullptr;
}

CAudioParam* CAudioParamRegistry::paramForKey(const CString& key) {
    // Runs with mapLock held by checkEntries. A key already in the map is returned directly.
    auto it = m_paramMap.find(key);
    if (it) return it->value;
    // A key from a record names a parameter only when it is a plain relative name that a definition
    // declares: outside input never creates parameters of its own choosing.
    if (!isValidPresetKey(key)) {
        debugPrintCtx(fullName, "Preset entry '%s' skipped: not a parameter name.", key.toNarrow().c_str());
        return nullptr;
    }
    CString full = m_hierarchyPrefix;
    full.append(key);
    if (!m_collector) return nullptr;
    // With prefix "synth.", key "osc.gain" is looked up as "synth.osc.gain". It is accepted when
    // the collector already has that parameter or a definition exists for it.
    if (!m_collector->findParam(full) && !hasDefinition(full)) {
        debugPrintCtx(fullName, "Preset entry '%s' skipped: no such parameter.", key.toNarrow().c_str());
        return nullptr;
    }
    // The result is taken from the map afterwards rather than from getParam. It is found only once
    // this registry has claimed the parameter and updateParamMap has moved it in.
    m_collector->getParam(full);
    updateParamMap();
    it = m_paramMap.find(key);
    return it ? it->value : nullptr;
}

const CAudioParamDef* CAudioParamRegistry::findDefinition(const CString& fullName) {
    // Tries the pairs in order and returns the first CAudioParamDef found. Pair "synth." to
    // "defs." turns "synth.osc.gain" into "defs.osc.gain". A path naming another kind of object is
    // passed over, and the next pair is tried.
    CObject* root = CObject::sharedRoot();
    if (!root) return nullptr;
    for (const CAudioParamRemapPair* pair : m_remapList) {
        if (!beginsWith(fullName, pair->from)) continue;
        CString path = pair->to;
        // When the name equals `from` exactly, the path is `to` alone.
        if (fullName.length() > pair->from.length()) path.append(fullName.mid(pair->from.length()));
        if (auto* def = dynamic_cast<CAudioParamDef*>(root->findObject(path))) return def;
    }
    return nullptr;
}

int32_t CAudioParamRegistry::maxElementsOf(const CAudioParamInfo& info) {
    int32_t most = kMaxPresetElements;
    // An esize below 1 counts as 1, so the divisions below stay defined.
    const int32_t esize = info.format.esize >= 1 ? info.format.esize : 1;
    for (const CAudioParamDefaultRow* row : info.defaultRows)
        if (row && row->count() / esize > most) most = row->count() / esize;
    return most;
}

CError* CAudioParamRegistry::checkEntry(const CAudioParamInfo& info, const CByteBuffer& bytes,
                                        const CString& paramName) {
    CAudioParamStorage::LoadLimits limits;
    limits.maxRows = kMaxPresetRows;
    limits.maxElements = maxElementsOf(info);
    CAudioParamStorage check;
    // The entry is read into a scratch storage with the parameter's format, so a malformed entry
    // fails here without touching the parameter. A leading string is read and discarded before the
    // values.
    check.resetFormat(info.format);
    CMemoryReader reader(bytes.data(), bytes.size());
    CString name;
    CError* failure = reader.readString(name);
    if (!failure) failure = check.load(reader, limits);
    if (!failure) return nullptr;
    // The error is wrapped with the parameter's name and then the registry's, so both appear in
    // the log.
    failure = passError(failure, paramName);
    return passError(failure, fullName);
}

CError* CAudioParamRegistry::checkEntries(const CAudioPreset& preset, bool withPersistent,
                                          const CAudioParamSetContext& context, CArray<CLoad>* loads,
                                          CSet<CAudioParam*>* toReset) {
    for (auto it = preset.entries.begin(); it; ++it) {
        if (!loads) {
            // A check alone creates no parameter and installs no info: an entry whose parameter does not
            // exist yet is read against its definition.
            CAudioParam* param = nullptr;
            auto found = m_paramMap.find(it->key);
            if (found) param = found->value;
            CString full = m_hierarchyPrefix;
            full.append(it->key);
            if (!param && isValidPresetKey(it->key) && m_collector) param = m_collector->findParam(full);
            if (param) {
                // The scope holds this parameter's lock while its info is read, one parameter at a
                // time.
                CAudioParamLockScope scope(*param, nullptr);
                if (param->info().defined) {
                    if (!takesPart(*param, withPersistent)) continue;
                    if (CError* error = checkEntry(param->info(), it->value, param->name())) return error;
                    continue;
                }
            }
            // A parameter whose info is not yet defined falls through to its definition, like a
            // parameter not yet created.
            if (!isValidPresetKey(it->key)) continue;
            const CAudioParamDef* def = findDefinition(full);
            if (!def) continue; // a definition's info is marked defined once a parameter takes it
            const CAudioParamInfo& info = def->info();
            // This is the rule of takesPart, applied to a definition's info, which is not marked
            // defined.
            if (!(info.isStorable || (withPersistent && info.isPersistent))) continue;
            if (CError* error = checkEntry(info, it->value, full)) return error;
            continue;
        }
        CAudioParam* param = paramForKey(it->key);
        if (!param) continue;
        // Each parameter the preset names leaves toReset. After the loads, only the parameters the
        // preset does not mention are reset to defaults.
        if (toReset) toReset->erase(param);
        CAudioParamLockScope scope(*param, nullptr);
        // The info is resolved with the caller's context, so a parameter just created by
        // paramForKey gets its info before it is checked.
        if (!param->resolveInfo(m_remapList, &scope, context) || !takesPart(*param, withPersistent)) continue;
        if (CError* error = checkEntry(param->info(), it->value, param->name())) return error;
        // The bytes pointer refers into the preset, which must stay unchanged until applyPreset
        // has applied the loads.
        loads->append({param, &it->value});
    }
    return nullptr;
}

CError* CAudioParamRegistry::checkPreset(const CAudioPreset& preset, bool withPersistent) {
    CAudioParamLockScope deferred;
    sys::ScopedLock mapLocked(m_mapLock);
    updateParamMap();
    // An empty context is passed because nothing is set during a check.
    return checkEntries(preset, withPersistent, CAudioParamSetContext(), nullptr, nullptr);
}

CError* CAudioParamRegistry::applyPreset(const CAudioPreset& preset, bool asDefaults, bool withPersistent,
                                         const CAudioParamSetContext& context, int32_t group, int32_t element,
                                         bool truncate) {
    CAudioParamLockScope deferred;
    sys::ScopedLock mapLocked(m_mapLock);
    updateParamMap();

    CAudioParamSetContext own = context;
    CAudioParamChangeQueue* batch = nullptr;
    // When the caller brings no batch and does not ask for immediate changes, they are gathered in
    // a queue of this call's own. The queue is handed to the collector at the end, so the audio
    // side receives them together.
    if (!own.batch && !own.immediate) {
        batch = new CAudioParamChangeQueue();
        own.batch = batch;
    }
    // Every exit calls handOver. An empty queue is not handed over, and the queue is deleted in
    // every case.
    auto handOver = [&]() {
        if (!batch) return;
        if (!batch->isEmpty() && m_collector) m_collector->takeBatch(batch);
        delete batch;
        batch = nullptr;
    };

    CSet<CAudioParam*> toReset;
    // As values, every mapped parameter starts in toReset. As defaults, nothing is reset.
    if (!asDefaults) {
        for (auto it = m_paramMap.begin(); it; ++it)
            toReset.findOrInsert(it->value);
    }

    // Every entry is found and read before any value changes.
    CArray<CLoad> loads;
    if (CError* failure =
            checkEntries(preset, withPersistent, own, &loads, asDefaults ? nullptr : &toReset)) {
        handOver();
        return failure;
    }

    for (const CLoad& load : loads) {
        CAudioParamLockScope scope(*load.param, nullptr);
        if (CError* error =
                load.param->loadPresetEntry(*load.bytes, &scope, asDefaults, own, group, element, truncate)) {
            // What was applied so far reaches the audio side with the rest of this block's changes.
            handOver();
            return passError(error, fullName);
        }
    }

    if (!asDefaults) {
        for (auto it = toReset.begin(); it; ++it) {
            CAudioParam* param = it->key;
            CAudioParamLockScope scope(*param, nullptr);
            // Only parameters that take part are reset, with the same group, element and truncate
            // as the loads.
            if (!param->resolveInfo(m_remapList, &scope, own) || !takesPart(*param, withPersistent)) continue;
            param->resetToDefault(group, element, truncate, &scope, own);
        }
    }

    handOver();
    // The map is updated again because creating parameters during the apply may have left claims
    // pending.
    updateParamMap();
    return nullptr;
}

CError* CAudioParamRegistry::storePreset(CAudioPreset& preset, bool copyName, int32_t group) {
    // The preset is emptied first, so it holds only this registry's captures. The name is copied
    // only for a master registry whose current program is a valid index.
    preset.clearEntries();
    if (copyName && m_isMaster && m_sessionBank && m_currentProgram >= 0 &&
        m_currentProgram < m_sessionBank->count())
        preset.name = m_sessionBank->preset(m_currentProgram)->name;
    sys::ScopedLock mapLocked(m_mapLock);
    updateParamMap();
    // For def-name-prefix "synth", the dotted prefix "synth." gives a cut of 6.
    const int32_t cut = m_defNamePrefix.length();
    CError* failed = nullptr;
    for (auto it = m_paramMap.begin(); it; ++it) {
        CAudioParam* param = it->value;
        CAudioParamLockScope scope(*param, nullptr);
        const CAudioParamInfo& info = param->info();
        // Persistent parameters are stored alongside storable ones whatever the apply side's
        // withPersistent.
        if (!info.defined || !(info.isStorable || info.isPersistent)) continue;
        const CAudioParamStorage& values = param->currentValues();
        // With a group, only parameters whose current values have a non-empty row at that index
        // are stored. For example, group 1 needs at least two rows, with row 1 holding elements.
        if (group != -1 &&
            !(values.isFormatSet() && values.rowCount() > group && values.rowLength(group) > 0))
            continue;
        // A half-written entry would make the whole preset unloadable: it is left out instead.
        if (CError* error = param->savePresetEntry(preset.entries[it->key], &scope, group, cut)) {
            preset.entries.erase(it->key);
            // Only the first failure is returned; later ones are deleted.
            if (failed) delete error;
            else failed = error;
        }
    }
    return failed ? passError(failed, fullName) : nullptr;
}

CError* CAudioParamRegistry::storeBankPreset(CAudioPreset& preset, bool copyName) {
    // After capturing into the caller's preset, each persistent parameter's entry is copied into
    // every other program of the session bank, so persistent values are shared across programs.
    CError* failed = storePreset(preset, copyName, -1);
    if (!m_sessionBank) return failed;
    // storePreset has already updated the map, so it is read as it stands.
    sys::ScopedLock mapLocked(m_mapLock);
    const int32_t cut = m_defNamePrefix.length();
    for (auto it = m_paramMap.begin(); it; ++it) {
        CAudioParam* param = it->value;
        CAudioParamLockScope scope(*param, nullptr);
        if (!param->info().defined || !param->info().isPersistent) continue;
        CByteBuffer bytes;
        // The other programs keep the entry they hold when this one cannot be written.
        if (CError* error = param->savePresetEntry(bytes, &scope, -1, cut)) {
            if (failed) delete error;
            else failed = passError(error, fullName);
            continue;
        }
        for (int32_t i = 0; i < m_sessionBank->count(); ++i) {
            // The current program is skipped; its entry is the one captured into the caller's
            // preset.
            if (i == m_currentProgram) continue;
            m_sessionBank->preset(i)->entries[it->key] = bytes;
        }
    }
    return failed;
}

// ---------------------------------------------------------------------------------------------------
// Enumerated selection

void CAudioParamRegistry::applyDefaults(const CAudioParamSetContext& context, int32_t row, int32_t element,
                                        bool truncate) {
    CAudioParamLockScope deferred;
    sys::ScopedLock mapLocked(m_mapLock);
    updateParamMap();
    CAudioParamSetContext own = context;
    CAudioParamChangeQueue* batch = nullptr;
    if (!own.batch && !own.immediate) {
        batch = new CAudioParamChangeQueue();
        own.batch = batch;
    }
    for (auto it = m_paramMap.begin(); it; ++it) {
        CAudioParam* param = it->value;
        CAudioParamLockScope scope(*param, nullptr);
        // Only storable parameters are reset; persistent ones keep their values.
        if (!param->resolveInfo(m_remapList, &scope, own) || !param->info().isStorable) continue;
        param->resetToDefault(row, element, truncate, &scope, own);
    }
    // Unlike applyPreset, the queue goes to the collector even when empty.
    if (batch && m_collector) m_collector->takeBatch(batch);
    updateParamMap();
    delete batch;
}

void CAudioParamRegistry::selectEnumeratedPreset(const CAudioParamValueChange& change,
                                                 const CAudioParamSetContext& context) {
    // Without a loaded preset list, the selector's changes have no effect.
    if (!m_storeBank) return;
    // The fresh context keeps only the caller's batch, immediacy and time.
    CAudioParamSetContext own;
    own.batch = context.batch;
    own.immediate = context.immediate;
    own.time = context.time;
    const int32_t presets = m_storeBank->count();

    // Each element of the change selects a preset for its own element. With three presets, values
    // [2, 7] starting at element 3 apply preset 2 to element 3 and reset element 4 to defaults,
    // because 7 is out of range.
    if (m_isElementEnum) {
        // A truncation to zero elements resets the whole row to defaults.
        if (change.truncate && change.firstElement == 0 && change.elementCount == 0) {
            applyDefaults(own, change.row, -1, false);
            return;
        }
        if (change.elementCount <= 0 || !change.values) return;
        // Only the first value of each element, at a step of esize, is read as the index.
        const int32_t esize = change.format.esize >= 1 ? change.format.esize : 1;
        for (int32_t i = 0; i < change.elementCount; ++i) {
            const double index = roundHalfAway(change.values[int64_t(i) * esize]);
            // Only the last element passes on the change's truncate, so earlier elements do not
            // cut the row short.
            const bool truncate = i == change.elementCount - 1 && change.truncate;
            const int32_t element = change.firstElement + i;
            if (index >= 0.0 && index < double(presets)) {
                logAndDrop(applyPreset(*m_storeBank->preset(int32_t(index)), false, false, own, change.row,
                                       element, truncate));
            } else {
                applyDefaults(own, change.row, element, truncate);
            }
        }
        return;
    }

    // A whole-row selector looks only at element 0, so a change that starts later is ignored.
    if (change.firstElement > 0) return;
    if (change.elementCount > 0 && change.values) {
        const double index = roundHalfAway(change.values[0]);
        // With four presets, 3.4 rounds to 3 and selects preset 3, while 3.5 rounds to 4 and the
        // row falls back to defaults.
        if (index >= 0.0 && index < double(presets)) {
            logAndDrop(
                applyPreset(*m_storeBank->preset(int32_t(index)), false, false, own, change.row, -1, false));
            return;
        }
    }
    // Also reached when the change carries no values.
    applyDefaults(own, change.row, -1, false);
}

} // namespace qor
