#include "Audio/CAudioVizCollector.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/LockRank.h"

namespace qor {

namespace {

constexpr const char* kPath = "Audio/CAudioVizCollector";

} // namespace

CAudioVizCollector::CAudioVizCollector() : CBridgeBase(CDeferOpen()) {
    m_listenLock.setRank(sys::kRankVizCollector);
    m_slotLock.setRank(sys::kRankVizCollector);
    m_dataLock.setRank(sys::kRankVizCollector);
    openSubject();
}

CAudioVizCollector::~CAudioVizCollector() {
    closeSubject();
    delete m_pendingListens;
    if (m_pendingData) {
        for (auto it = m_pendingData->begin(); it; ++it)
            delete it->value;
        delete m_pendingData;
    }
}

void CAudioVizCollector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
}

CError* CAudioVizCollector::init() {
    if (CError* e = CObject::init()) return addError(e, CString(kPath), __LINE__, fullName);
    CObject* shared = sharedRoot() ? sharedRoot() : root;
    if (!shared) shared = this;
    if (CError* e = shared->findObjectChecked(m_enableDef, CString("audio.param-enable-viz")))
        return addError(e, CString(kPath), __LINE__, fullName);
    if (CError* e = findObjectByAttr(m_env, CString("env"), true))
        return addError(e, CString(kPath), __LINE__, fullName);
    if (CError* e = findObjectByAttr(m_paramCollector, CString("param-collector"), true))
        return addError(e, CString(kPath), __LINE__, fullName);
    if (!getAttrString(CString("export-slot-param")).isEmpty())
        debugLog(CString("Visualisation export between instances is not available; export-slot-param ignored"));
    return nullptr;
}

CAudioVizCollector::VizSlotEntry* CAudioVizCollector::getVizSlot(const CString& dataName) {
    sys::ScopedLock hold(m_slotLock);
    auto* node = m_slots.findOrInsert(dataName);
    if (!node->value.owner) {
        node->value.owner = this;
        node->value.name = &node->key;
    }
    return &node->value;
}

void CAudioVizCollector::addListen(VizSlotEntry* slot) {
    sys::ScopedLock hold(m_listenLock);
    if (!m_pendingListens) m_pendingListens = new CArray<VizListenChange>();
    for (VizListenChange& c : *m_pendingListens)
        if (c.slot == slot) {
            ++c.delta;
            return;
        }
    m_pendingListens->append({slot, 1});
}

void CAudioVizCollector::removeListen(VizSlotEntry* slot) {
    sys::ScopedLock hold(m_listenLock);
    if (!m_pendingListens) m_pendingListens = new CArray<VizListenChange>();
    for (VizListenChange& c : *m_pendingListens)
        if (c.slot == slot) {
            --c.delta;
            return;
        }
    m_pendingListens->append({slot, -1});
}

int32_t CAudioVizCollector::pendingListenChanges() {
    sys::ScopedLock hold(m_listenLock);
    return m_pendingListens ? m_pendingListens->count() : 0;
}

int32_t CAudioVizCollector::listenerCount(const CString& dataName) {
    sys::ScopedLock hold(m_slotLock);
    auto it = m_slots.find(dataName);
    return it ? it->value.listenerCount : 0;
}

void CAudioVizCollector::applyDelta(VizSlotEntry* slot, int32_t delta) {
    const int32_t old = slot->listenerCount;
    int32_t value = -1;
    if (old == 0 && delta >= 1) {
        value = 1;
    } else if (delta != 0 && old + delta == 0) {
        value = 0;
    }
    slot->listenerCount = old + delta < 0 ? 0 : old + delta;
    if (value < 0 || !m_paramCollector) return;
    CString name(*slot->name);
    name.append(CString("-enable"));
    CAudioParam* param = m_paramCollector->getParam(name);
    CAudioParamSetContext context;
    CAudioParamLockScope scope(*param, nullptr);
    if (!param->info().defined && m_enableDef) param->setInfo(m_enableDef->info(), &scope, context);
    const CAudioParamInfo& info = param->info();
    if (!info.defined) return;
    const double number = double(value);
    CAudioParamValueChange change;
    change.row = 0;
    change.firstElement = 0;
    change.elementCount = 1;
    change.truncate = true;
    change.source = this;
    change.format = info.format;
    change.values = &number;
    change.items = &info.items;
    param->setValues(change, &scope, context);
}

void CAudioVizCollector::applyListenChanges() {
    CArray<VizListenChange>* taken = nullptr;
    // The audio thread never waits here: a request that holds the lock only appends, and its change
    // is applied by the next block.
    if (!m_listenLock.tryEnter()) return;
    taken = m_pendingListens;
    m_pendingListens = nullptr;
    m_listenLock.leave();
    if (!taken) return;
    for (const VizListenChange& c : *taken)
        applyDelta(c.slot, c.delta);
    delete taken;
}

void CAudioVizCollector::queueData(const CString& dataName, CAudioVizData* record) {
    if (!record) return;
    sys::ScopedLock hold(m_dataLock);
    if (!m_pendingData) m_pendingData = new CMap<CString, Records*>();
    Records*& list = (*m_pendingData)[dataName];
    if (!list) list = new Records();
    list->append(record);
}

CError* CAudioVizCollector::writeVizGroup(COutputStream& stream, const CString& dataName, const Records& records) {
    if (CError* e = stream.writeInt(records.count())) return addError(e, CString(kPath), __LINE__, fullName);
    if (CError* e = stream.writeString(dataName)) return addError(e, CString(kPath), __LINE__, fullName);
    for (const CAudioVizData* record : records)
        if (CError* e = record->writeToStream(stream)) return addError(e, CString(kPath), __LINE__, fullName);
    return nullptr;
}

CError* CAudioVizCollector::writeVizData(COutputStream& stream) {
    CMap<CString, Records*>* taken = nullptr;
    {
        sys::ScopedLock hold(m_dataLock);
        taken = m_pendingData;
        m_pendingData = nullptr;
    }
    CError* error = stream.writeDouble(m_env ? m_env->runningTime() : 0.0);
    if (error) error = addError(error, CString(kPath), __LINE__, fullName);
    if (taken) {
        for (auto it = taken->begin(); it && !error; ++it)
            if (it->value && it->value->count() > 0) error = writeVizGroup(stream, it->key, *it->value);
    }
    if (!error) {
        if (CError* e = stream.writeInt(0)) error = addError(e, CString(kPath), __LINE__, fullName);
    }
    if (taken) {
        for (auto it = taken->begin(); it; ++it)
            delete it->value;
        delete taken;
    }
    return error;
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& stream) {
    if (CError* e = stream.writeInt(0)) return addError(e, CString(kPath), __LINE__, fullName);
    return nullptr;
}

void CAudioVizCollector::clearData() {
    CMap<CString, Records*>* taken = nullptr;
    {
        sys::ScopedLock hold(m_dataLock);
        taken = m_pendingData;
        m_pendingData = nullptr;
    }
    if (!taken) return;
    for (auto it = taken->begin(); it; ++it)
        delete it->value;
    delete taken;
}

} // namespace qor
