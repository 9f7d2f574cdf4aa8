/*
 * Client side of one plug-in instance's parameter interface. Each request is built by a
 * CParamInterfaceWriter under a message name and handed to the client connector that init found.
 * The base's answers come back as events registered in registerHandlers; they are read from
 * m_reader and passed to the listener stored under the id the message carries. m_paramListeners
 * and m_registryListeners map each id this client made to a name and an optional listener. init
 * must run first: until then there is no connector, sendRequest returns false, and ids are made
 * with client index 0.
 */
#include "Audio/CParamInterfaceClient.h"

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CParamInterface.h"
#include "Core/CError.h"

namespace qor {

namespace {

// Wraps a handler in a lambda with no captures, so it converts to the plain function pointer that
// setEventHandler takes. It casts the CObject back to the client and passes any error on through
// passOnError.
#define QOR_CLIENT_THUNK(method)                                                                             \
    [](CObject* object) -> CError* {                                                                         \
        return passOnError(static_cast<CParamInterfaceClient*>(object)->method());                           \
    }

// The next id of a kind whose ids are keys of `table`: ids still in use are skipped (only possible once
// the counter has gone round).
template <class Table>
uint32_t nextId(int32_t clientIndex, uint32_t& counter, const Table& table) {
    // Example: counter 5, with the ids made from 5 and 6 already keys of the table. The candidate
    // from 5 is taken, so 6 is tried, then 7; 7 is free and is returned, and the counter ends at
    // 8.
    uint32_t id = CParamInterfaceClient::makeId(clientIndex, counter++);
    // Makes at most kIdsPerClient candidates in all, so a table that holds every id of the client
    // cannot make this loop run forever.
    for (uint32_t tries = 1; table.contains(int32_t(id)) && tries < CParamInterfaceClient::kIdsPerClient;
         ++tries)
        id = CParamInterfaceClient::makeId(clientIndex, counter++);
    return id;
}

} // namespace

CParamInterfaceClient::CParamInterfaceClient() {
    // Gives the message lock its rank in the lock order used by sys::CriticalSection.
    m_messageLock.setRank(sys::kRankClientMessage);
}

CParamInterfaceClient::~CParamInterfaceClient() = default;

void CParamInterfaceClient::registerHandlers(CClassDescriptor* d) {
    CObject::registerHandlers(d);
    d->setEventHandler(CString("update-undo-history"), QOR_CLIENT_THUNK(onUpdateUndoHistory));
    d->setEventHandler(CString("update-param-info"), QOR_CLIENT_THUNK(onUpdateParamInfo));
    d->setEventHandler(CString("update-param"), QOR_CLIENT_THUNK(onUpdateParam));
    d->setEventHandler(CString("update-registry"), QOR_CLIENT_THUNK(onUpdateRegistry));
    d->setEventHandler(CString("registry-data"), QOR_CLIENT_THUNK(onRegistryData));
}

// ---------------------------------------------------------------------------------------------------
// Set-up.

CError* CParamInterfaceClient::init() {
    // The base object is initialised first; its error is passed on before the connector is looked
    // up.
    if (CError* error = CObject::init()) return passError(error, fullName);
    CParamInterfaceClientConnector* connector = nullptr;
    // On failure m_connector is cleared, so later requests see no connector and sendRequest drops
    // them.
    if (CError* error = findObjectByAttr(connector, CString("client-connector"), true)) {
        m_connector = nullptr;
        return passError(error, fullName);
    }
    m_connector = connector;
    // Registers this object with the connector, so the base's notifications reach it as events.
    connector->setClient(this);
    m_clientIndex = connector->clientIndex();
    CParamInterfaceWriter writer("request-undo-history");
    // The base sends the history to the client index in the request, so this client's undo names
    // and position are filled without waiting for a change.
    writer.writeUInt(uint32_t(m_clientIndex));
    sendRequest(writer);
    return nullptr;
}

CError* CParamInterfaceClient::deinit() {
    if (m_connector) {
        // Only the base's side is released here; both tables keep their entries.
        for (auto it = m_paramListeners.begin(); it; ++it) {
            CParamInterfaceWriter writer("unlisten-param");
            writer.writeUInt(uint32_t(it->key));
            sendRequest(writer);
        }
        for (auto it = m_registryListeners.begin(); it; ++it)
            sendUnlistenRegistry(uint32_t(it->key));
        // Cleared last, so the unlisten requests above can still go out through the connector.
        m_connector->setClient(nullptr);
    }
    return CObject::deinit();
}

bool CParamInterfaceClient::sendRequest(CParamInterfaceWriter& writer) {
    CByteBuffer message;
    // Fails when init found no connector or when the writer cannot hand over its message;
    // otherwise the connector's own result is returned.
    if (!m_connector || !writer.take(message)) return false;
    return m_connector->sendClientData(message);
}

// ---------------------------------------------------------------------------------------------------
// Requests.

uint32_t CParamInterfaceClient::listenParam(const CString& fullName, CParamInterfaceParamListener* listener) {
    const uint32_t id = nextId(m_clientIndex, m_paramCounter, m_paramListeners);
    // The entry is stored before the request goes out, so the "update-param-info" sent in answer
    // finds its listener. The id is returned even when sending fails.
    CParamEntry& entry = m_paramListeners[int32_t(id)];
    entry.name = fullName;
    entry.listener = listener;
    CParamInterfaceWriter writer("listen-param");
    writer.writeString(fullName);
    writer.writeUInt(id);
    sendRequest(writer);
    return id;
}

void CParamInterfaceClient::unlistenParam(uint32_t id) {
    // Unknown ids are ignored. The request is sent before the entry is erased.
    if (!m_paramListeners.contains(int32_t(id))) return;
    CParamInterfaceWriter writer("unlisten-param");
    writer.writeUInt(id);
    sendRequest(writer);
    m_paramListeners.erase(int32_t(id));
}

void CParamInterfaceClient::changeParam(uint32_t id, const CAudioParamValueChange& change, uint32_t undoId) {
    CParamInterfaceWriter writer("change-param");
    writer.writeUInt(id);
    // The undo-data id made by createUndoData, naming the pending step that takes this change.
    writer.writeUInt(undoId);
    writer.check(CAudioParamStorage::saveValueChange(change, writer.stream()));
    sendRequest(writer);
}

void CParamInterfaceClient::resetParam(uint32_t id, int32_t group, int32_t element, uint32_t undoId,
                                       bool useFirstElement) {
    CParamInterfaceWriter writer("reset-param");
    writer.writeUInt(id);
    writer.writeInt(group);
    writer.writeInt(element);
    writer.writeUInt(undoId);
    // Flags travel as unsigned 1 or 0, like the other booleans of this protocol.
    writer.writeUInt(useFirstElement ? 1u : 0u);
    sendRequest(writer);
}

uint32_t CParamInterfaceClient::createUndoData(const CString& name, bool mergeable, int32_t mergeId) {
    // Made directly from the undo counter; undo data has no local table, so no id is skipped. The
    // id is later passed to changeParam or resetParam, and then to submitUndoData or
    // removeUndoData.
    const uint32_t id = makeId(m_clientIndex, m_undoCounter++);
    CParamInterfaceWriter writer("create-undo-data");
    writer.writeUInt(id);
    writer.writeString(name);
    writer.writeUInt(mergeable ? 1u : 0u);
    writer.writeInt(mergeId);
    sendRequest(writer);
    return id;
}

void CParamInterfaceClient::removeUndoData(uint32_t id) {
    CParamInterfaceWriter writer("remove-undo-data");
    writer.writeUInt(id);
    sendRequest(writer);
}

void CParamInterfaceClient::submitUndoData(uint32_t id, const CString& name) {
    CParamInterfaceWriter writer("submit-undo-data");
    writer.writeUInt(id);
    writer.writeString(name);
    sendRequest(writer);
}

void CParamInterfaceClient::setUndoHistoryPos(int32_t position) {
    CParamInterfaceWriter writer("set-undo-history-pos");
    writer.writeInt(position);
    sendRequest(writer);
}

void CParamInterfaceClient::listenRegistry(const CString& name, CParamInterfaceRegistryListener* listener,
                                           uint32_t& id) {
    // Shares the listener id scheme with listenParam but uses its own counter and its own table.
    const uint32_t made = nextId(m_clientIndex, m_registryCounter, m_registryListeners);
    CRegistryEntry& entry = m_registryListeners[int32_t(made)];
    entry.name = name;
    entry.listener = listener;
    // The out argument is set before anything is sent, so the caller holds the id even if
    // listenStarted calls back into this client.
    id = made;
    CParamInterfaceWriter writer("listen-registry");
    writer.writeString(name);
    writer.writeUInt(made);
    sendRequest(writer);
    // A null listener is allowed; its entry still exists, but notifications for it are skipped.
    if (listener) listener->listenStarted();
}

void CParamInterfaceClient::unlistenRegistry(uint32_t id) {
    if (!m_registryListeners.contains(int32_t(id))) return;
    sendUnlistenRegistry(id);
    m_registryListeners.erase(int32_t(id));
}

// Shared by unlistenRegistry and deinit; it only sends the request and leaves the table alone.
void CParamInterfaceClient::sendUnlistenRegistry(uint32_t id) {
    CParamInterfaceWriter writer("unlisten-registry");
    writer.writeUInt(id);
    sendRequest(writer);
}

void CParamInterfaceClient::setCurrentProgram(uint32_t id, int32_t index) {
    CParamInterfaceWriter writer("set-current-program");
    writer.writeUInt(id);
    writer.writeInt(index);
    sendRequest(writer);
}

void CParamInterfaceClient::renamePreset(uint32_t id, int32_t index, const CString& name) {
    CParamInterfaceWriter writer("rename-preset");
    writer.writeUInt(id);
    writer.writeInt(index);
    writer.writeString(name);
    sendRequest(writer);
}

void CParamInterfaceClient::activateFactoryPreset(uint32_t id, int32_t index) {
    CParamInterfaceWriter writer("activate-factory-preset");
    writer.writeUInt(id);
    writer.writeInt(index);
    sendRequest(writer);
}

bool CParamInterfaceClient::activatePreset(uint32_t id, const CAudioPreset& preset, int32_t group) {
    CParamInterfaceWriter writer("activate-preset");
    writer.writeUInt(id);
    writer.writeInt(group);
    writer.check(preset.save(writer.stream()));
    // The result only says whether the message reached the connector. Whether the base accepts the
    // preset is not reported here.
    return sendRequest(writer);
}

bool CParamInterfaceClient::checkPreset(uint32_t id, const CAudioPreset& preset) {
    CParamInterfaceWriter writer("check-preset");
    writer.writeUInt(id);
    writer.check(preset.save(writer.stream()));
    // As with activatePreset, the base's verdict on the preset is not part of this return value.
    return sendRequest(writer);
}

void CParamInterfaceClient::requestPreset(uint32_t id, uint32_t requestId, bool factory, int32_t index,
                                          int32_t group) {
    CParamInterfaceWriter writer("request-preset");
    writer.writeUInt(id);
    // Sent back unchanged in "registry-data", so receivePreset and receiveBank can match the
    // answer to this request.
    writer.writeUInt(requestId);
    writer.writeUInt(factory ? 1u : 0u);
    writer.writeInt(index);
    writer.writeInt(group);
    sendRequest(writer);
}

void CParamInterfaceClient::requestBank(uint32_t id, uint32_t requestId, bool factory) {
    CParamInterfaceWriter writer("request-bank");
    writer.writeUInt(id);
    writer.writeUInt(requestId);
    writer.writeUInt(factory ? 1u : 0u);
    sendRequest(writer);
}

void CParamInterfaceClient::exchangeShadowPreset(uint32_t id) {
    CParamInterfaceWriter writer("exchange-shadow-preset");
    writer.writeUInt(id);
    sendRequest(writer);
}

void CParamInterfaceClient::updateShadowPreset(uint32_t id) {
    CParamInterfaceWriter writer("update-shadow-preset");
    writer.writeUInt(id);
    sendRequest(writer);
}

void CParamInterfaceClient::activateDefaultPreset(uint32_t id) {
    CParamInterfaceWriter writer("activate-default-preset");
    writer.writeUInt(id);
    sendRequest(writer);
}

void CParamInterfaceClient::setDefaultPreset(uint32_t id, const CAudioPreset& preset) {
    CParamInterfaceWriter writer("set-default-preset");
    writer.writeUInt(id);
    writer.check(preset.save(writer.stream()));
    sendRequest(writer);
}

// ---------------------------------------------------------------------------------------------------
// Notifications.

CError* CParamInterfaceClient::readInt(int32_t& value, CSourcePlace where) {
    // m_reader is set only while a message is being handled; reading at any other time is an
    // error, not a crash.
    if (!m_reader)
        return raiseError(
            fullName,
            CErrorMessage("@qorstr_CParamInterfaceClient_read_NoMessage No message to read.", where));
    // `where` defaults to the caller's source place, so read errors point at the handler that
    // read, not at this helper.
    if (CError* error = m_reader->readInt(value)) return passError(error, fullName, where);
    return nullptr;
}

CError* CParamInterfaceClient::readString(CString& value, CSourcePlace where) {
    if (!m_reader)
        return raiseError(
            fullName,
            CErrorMessage("@qorstr_CParamInterfaceClient_read_NoMessage No message to read.", where));
    if (CError* error = m_reader->readString(value)) return passError(error, fullName, where);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateUndoHistory() {
    // Cleared before reading. A failed read leaves a partial list and no "undo-history-changed"
    // notification.
    m_undoNames.clearOwned();
    if (CError* e = readInt(m_undoPosition)) return e;
    // Layout: position, name count, then that many names. A count of zero or less reads no names.
    int32_t count = 0;
    if (CError* e = readInt(count)) return e;
    for (int32_t i = 0; i < count; ++i) {
        CString* name = m_undoNames.appendNew();
        if (CError* e = readString(*name)) return e;
    }
    if (CError* e = notify(CString("undo-history-changed"), false)) return passError(e, fullName);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo() {
    int32_t id = 0;
    if (CError* e = readInt(id)) return e;
    auto it = m_paramListeners.find(id);
    // An unknown id, or an entry with no listener, ends the handler without reading the rest of
    // the message.
    if (!it || !it->value.listener) return nullptr;
    CParamInterfaceParamListener* listener = it->value.listener;
    // The listener reads the info part of the message itself, so the flag below must follow what
    // it consumes.
    if (CError* e = listener->updateParamInfo(*m_reader)) return passError(e, fullName);
    int32_t hasValues = 0;
    if (CError* e = readInt(hasValues)) return e;
    // Zero means the info came with no values, as in a plain info update.
    if (hasValues == 0) return nullptr;
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange change;
    if (CError* e = CAudioParamStorage::loadValueChange(holder, *m_reader, change))
        return passError(e, fullName);
    listener->updateParam(change);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParam() {
    int32_t id = 0;
    if (CError* e = readInt(id)) return e;
    auto it = m_paramListeners.find(id);
    if (!it || !it->value.listener) return nullptr;
    // The holder is declared in the same scope as the change, so it stays alive until updateParam
    // has returned.
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange change;
    if (CError* e = CAudioParamStorage::loadValueChange(holder, *m_reader, change))
        return passError(e, fullName);
    it->value.listener->updateParam(change);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateRegistry() {
    int32_t id = 0;
    if (CError* e = readInt(id)) return e;
    auto it = m_registryListeners.find(id);
    if (!it || !it->value.listener) return nullptr;
    int32_t factory = 0, current = 0, count = 0;
    CString registryId;
    // Layout after the id: factory flag, registry id, current program, name count, names.
    if (CError* e = readInt(factory)) return e;
    if (CError* e = readString(registryId)) return e;
    if (CError* e = readInt(current)) return e;
    if (CError* e = readInt(count)) return e;
    CStringArray names;
    // A count beyond what the message can hold fails at the first missing name; a negative count
    // (above 2^31 as uint32) is refused.
    if (count < 0)
        return raiseError(fullName,
                          "@qorstr_CParamInterfaceClient_onUpdateRegistry_BadCount Invalid name count %1.",
                          CString::fromInt(count));
    for (int32_t i = 0; i < count; ++i) {
        CString* name = names.appendNew();
        if (CError* e = readString(*name)) return e;
    }
    // A factory flag other than zero counts as true.
    it->value.listener->updateRegistry(factory != 0, registryId, names, current);
    return nullptr;
}

CError* CParamInterfaceClient::onRegistryData() {
    int32_t id = 0, requestId = 0, isPreset = 0;
    // All three fields are read before the lookup, in the order sendRegistryData writes them. An
    // unknown id then returns before the payload is read.
    if (CError* e = readInt(id)) return e;
    if (CError* e = readInt(requestId)) return e;
    if (CError* e = readInt(isPreset)) return e;
    auto it = m_registryListeners.find(id);
    if (!it || !it->value.listener) return nullptr;
    // Any value other than zero selects a single preset; zero selects a whole bank.
    if (isPreset != 0) {
        CAudioPreset preset;
        if (CError* e = preset.load(*m_reader)) return passError(e, fullName);
        it->value.listener->receivePreset(uint32_t(requestId), preset);
    } else {
        CAudioPresetBank bank;
        if (CError* e = bank.load(*m_reader)) return passError(e, fullName);
        it->value.listener->receiveBank(uint32_t(requestId), bank);
    }
    return nullptr;
}

} // namespace qor
