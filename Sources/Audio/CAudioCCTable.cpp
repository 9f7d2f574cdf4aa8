/*
 * Implements the MIDI-controller table. At child initialisation it attaches to the local store's
 * "ccmap" item and loads its payload. Each entry's path is resolved to a parameter held by the
 * nearest ancestor's "param-collector". loadMap clears all 128 slots under m_tableLock before
 * reading, and keeps the slots set before any read error. entry reads one slot under the same
 * lock.
 */
#include "Audio/CAudioCCTable.h"

#include "Audio/CAudioParamCollector.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace qor {

namespace {

const CString& itemName() {
    static const CString name("ccmap");
    return name;
}

} // namespace

CAudioCCTable::CAudioCCTable() : CApplicationDataBridge<CObject>(this) {}

CAudioCCTable::~CAudioCCTable() {
    detach();
}

CError* CAudioCCTable::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    attachItem(&CLocalData::instance(), itemName());
    CByteBuffer payload;
    CLocalData::instance().load(itemName(), payload, CApplicationData::kTypeData, false);
    // A load error is logged and freed, never returned. So a damaged item leaves the table partly
    // filled, yet initialisation still succeeds.
    if (CError* error = loadMap(payload)) {
        error = passError(error, fullName);
        logError(error);
        delete error;
    }
    return nullptr;
}

CError* CAudioCCTable::deinit() {
    detach();
    return CObject::deinit();
}

CAudioParam* CAudioCCTable::entry(int32_t controller) {
    // The range check runs before the lock is taken: for example, controller 128 or -1 returns
    // null without touching the array.
    if (controller < 0 || controller >= kControllerCount) return nullptr;
    sys::ScopedLock locked(m_tableLock);
    return m_entries[controller];
}

CError* CAudioCCTable::loadMap(const CByteBuffer& payload) {
    sys::ScopedLock locked(m_tableLock);
    for (CAudioParam*& entry : m_entries)
        entry = nullptr;
    if (payload.size() == 0) return nullptr;

    CMemoryReader reader(payload.data(), payload.size());
    uint32_t count = 0;
    if (CError* error = reader.readInt(count)) return passError(error, fullName);
    // A count of 2^31 or more is not an error; it is taken as "no entries", so every slot stays
    // null.
    if (count >= 0x80000000u) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t controller = 0;
        CString path;
        if (CError* error = reader.readInt(controller)) return passError(error, fullName);
        if (CError* error = reader.readString(path)) return passError(error, fullName);
        // The table has 128 entries: a larger controller number maps nothing.
        if (controller >= uint32_t(kControllerCount)) continue;
        m_entries[controller] = resolveParam(path);
    }
    return nullptr;
}

CAudioParamCollector* CAudioCCTable::findCollector() {
    static const CString name("param-collector");
    // Walks up from the parent, nearest ancestor first, asking each one for a child named
    // "param-collector". The first child that is a collector wins.
    for (CObject* at = parent; at; at = at->parent) {
        if (auto* collector = dynamic_cast<CAudioParamCollector*>(at->findChild(name))) return collector;
    }
    return nullptr;
}

CAudioParam* CAudioCCTable::resolveParam(const CString& path) {
    if (path.isEmpty()) return nullptr;
    const CString full = resolvePath(path);
    if (full.isEmpty()) return nullptr;
    CAudioParamCollector* collector = findCollector();
    return collector ? collector->findParam(full) : nullptr;
}

} // namespace qor
