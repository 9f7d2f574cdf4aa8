/*
 * Feeds visualisation data to UI listeners. init binds the interface client, becomes its
 * visualisation processor, starts a timer at the clamped rate and asks for export slot names. Each
 * tick ages registrations and requests data. readVizData releases held-back records up to the
 * reported audio position and routes each record through deliver by data name. Because delivery
 * resets a registration's age, a registration that stops getting data is cleared after m_ageLimit
 * ticks.
 */
#include "Audio/CVizExchange.h"

#include <cmath>

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"

namespace qor {

CVizExchange::CVizExchange() = default;

// Held-back records belong to the exchange and are freed here.
CVizExchange::~CVizExchange() {
    clearPending();
}

void CVizExchange::registerHandlers(CClassDescriptor* d) {
    CObject::registerHandlers(d);
    d->setEventHandler(CString("on-timer"), [](CObject* object) -> CError* {
        return passOnError(static_cast<CVizExchange*>(object)->onTimer());
    });
}

CError* CVizExchange::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    m_client.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    CAudioInterfaceClient* client = m_client.resolve();
    // When the "interface-client" attribute resolves to nothing, init fails and names that
    // attribute's text.
    if (!client)
        return raiseError(fullName, "@qorstr_CVizExchange_init_NoClient No interface client found at '%1'.",
                          getAttrString(CString("interface-client")));
    isRunning = true;
    const double fps = getAttrReal(CString("viz-fps"));
    // Rates up to 1 become 1, so 0 gives 1 and 60 stays 60.
    vizFps = fps > 1.0 ? fps : 1.0;
    client->setVizProcessor(this);
    // A quarter second of ticks, rounded: 30 fps gives floor(7.5 + 0.5) = 8, and 1 fps gives
    // floor(0.75) = 0.
    m_ageLimit = int32_t(std::floor(0.25 * vizFps + 0.5));
    CAttrMap attributes;
    attributes.findOrInsertText("fps").setReal(vizFps);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, getAttrString(CString("timer-tag")), CString("timer"), false, nullptr,
                                &attributes))
        return passError(e, fullName);
    // The timer's tick reaches onTimer through the "on-timer" handler set in registerHandlers.
    listenObject(timer->fullName, CString("tick"), CString("on-timer"));
    client->requestExportSlotNames();
    return nullptr;
}

CError* CVizExchange::deinit() {
    if (CAudioInterfaceClient* client = m_client.resolve()) {
        // The client is detached only while it still points at this exchange.
        if (client->vizProcessor() == this) client->setVizProcessor(nullptr);
        for (auto it = m_registrations.begin(); it; ++it)
            for (const CVizRegistration& r : it->value)
                client->unlistenViz(r.listenId);
    }
    return CObject::deinit();
}

void CVizExchange::addRegistration(const CString& dataName, const CVizRegistration& registration) {
    m_registrations[dataName].append(registration);
}

int32_t CVizExchange::pendingCount() const {
    int32_t n = 0;
    for (auto it = m_pending.begin(); it; ++it)
        n += it->value.count();
    return n;
}

void CVizExchange::clearPending() {
    for (auto it = m_pending.begin(); it; ++it) {
        for (PendingItem* item : it->value) {
            delete item->record;
            delete item;
        }
    }
    m_pending.clear();
}

CError* CVizExchange::onTimer() {
    if (isRunning) {
        for (auto it = m_registrations.begin(); it; ++it) {
            for (CVizRegistration& r : it->value) {
                // At the limit a registration stops aging and its listener is cleared only once.
                // deliver sets age back to 0 and isCleared back to false.
                if (r.age == m_ageLimit) {
                    if (!r.isCleared && r.listener) r.listener->clear();
                    r.isCleared = true;
                } else {
                    ++r.age;
                }
            }
        }
    }
    // Data is requested on every tick. Only the aging depends on isRunning.
    if (CAudioInterfaceClient* client = m_client.resolve()) client->requestVizData();
    return nullptr;
}

void CVizExchange::clearClient() {
    clearPending();
    for (auto it = m_registrations.begin(); it; ++it) {
        for (CVizRegistration& r : it->value) {
            if (r.listener) r.listener->clear();
            r.isCleared = true;
        }
    }
}

void CVizExchange::deliver(const CString& dataName, const CAudioVizData& record) {
    auto it = m_registrations.find(dataName);
    if (!it) return;
    for (CVizRegistration& r : it->value) {
        if (record.dataId != r.dataId) continue;
        // The sub-id filter applies only to records with a negative dataId, and -1 turns it off.
        if (r.subIdFilter != -1 && r.subIdFilter != record.subId && record.dataId < 0) continue;
        // A filter of -1, or a record scope of -1, lets the record through.
        if (r.scopeFilter != -1 && r.scopeFilter != record.scopeId && record.scopeId != -1) continue;
        r.age = 0;
        r.isCleared = false;
        if (r.listener) r.listener->deliver(dataName, record);
    }
}

// The stream holds the audio position, then groups of count, data name and records. A count of 0
// ends it.
CError* CVizExchange::readVizData(CInputStream& reader) {
    double position = 0.0;
    if (CError* e = reader.readDouble(position)) return passError(e, fullName);
    // Held-back entries are released from the map's first key until a time lies beyond the
    // position. Each entry is erased after its records are delivered and freed.
    while (m_pending.count() > 0) {
        auto first = m_pending.begin();
        if (first->key > position) break;
        const double key = first->key;
        for (PendingItem* item : first->value) {
            deliver(item->dataName, *item->record);
            delete item->record;
            delete item;
        }
        m_pending.erase(key);
    }
    for (;;) {
        int32_t count = 0;
        // A read error returns at once, and records already delivered or held back stay that way.
        if (CError* e = reader.readInt(count)) return passError(e, fullName);
        if (count == 0) return nullptr;
        CString name;
        if (CError* e = reader.readString(name)) return passError(e, fullName);
        for (int32_t i = 0; i < count; ++i) {
            CAudioVizData* record = nullptr;
            if (CError* e = CAudioVizData::readFromStream(reader, record)) return passError(e, fullName);
            if (!record) continue;
            // Records at or before the position go out now. Later ones wait under their time for a
            // later position.
            if (record->time <= position) {
                deliver(name, *record);
                delete record;
            } else {
                m_pending[record->time].append(new PendingItem{name, record});
            }
        }
    }
}

CError* CVizExchange::readExportSlotNames(CInputStream& reader) {
    int32_t count = 0;
    if (CError* e = reader.readInt(count)) return passError(e, fullName);
    // The old names are cleared first, so an index missing from this message disappears.
    m_exportSlotNames.clear();
    for (int32_t i = 0; i < count; ++i) {
        int32_t index = 0;
        if (CError* e = reader.readInt(index)) return passError(e, fullName);
        CString& name = m_exportSlotNames[index];
        if (CError* e = reader.readString(name)) return passError(e, fullName);
    }
    // The notification is sent only after every pair is read. A read error leaves a partial map
    // and sends no notification.
    if (CError* e = notify(CString("export-slot-names-changed"), false)) return passError(e, fullName);
    return nullptr;
}

} // namespace qor
