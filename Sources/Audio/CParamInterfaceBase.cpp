/*
 * Runs the base side of the parameter interface. Each request event is registered by name and read
 * field by field from m_reader, then acts on pending undo steps, parameter listeners or preset
 * registries. Parameter listeners (keyed by listener id, under the undo lock) and registry
 * listeners (under the registry table lock) turn bridge events into "update-param",
 * "update-param-info" and "update-registry" messages. These are built with CParamInterfaceWriter
 * and sent through the base connector to the client that clientOf gives for the id. Edit gestures
 * of pending steps are deferred through CAudioParamLockScope so the host sees them only after the
 * locks are left, and every way a step leaves the table ends the gestures it began.
 */
#include "Audio/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CParamInterface.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/LockRank.h"

namespace qor {

namespace {

// Wraps a member handler in the capture-less function the class descriptor takes: the object is
// cast back to CParamInterfaceBase and the handler's error is passed on unchanged.
#define QOR_BASE_THUNK(method)                                                                               \
    [](CObject* object) -> CError* {                                                                         \
        return passOnError(static_cast<CParamInterfaceBase*>(object)->method());                             \
    }

// One edit gesture waiting for the locks to be left.
struct EditCall {
    CParamInterfaceBase* base;
    CAudioParam* param;
    int32_t row;
    // Row and element are the two halves of an edited-element key, as endEntryEdits and
    // onChangeParam pack them.
    int32_t element;
    bool begin;
};

// Callback of a deferred call made by deferEdit. The argument is the EditCall that deferEdit
// allocated, and this function owns it, so it is deleted after the single gesture it describes has
// run.
void runEditCall(void* object, void* argument) {
    (void)object;
    auto* call = static_cast<EditCall*>(argument);
    if (call->begin)
        call->base->beginParamEdit(call->param, call->row, call->element);
    else
        call->base->endParamEdit(call->param, call->row, call->element);
    delete call;
}

// The value change that describes one row of a storage (row 9999: the first row standing for all).
CAudioParamValueChange rowChange(const CAudioParamStorage& storage, int32_t row, int32_t sourceRow) {
    // Starting at element 0 and marked truncating, the change describes the whole row rather than
    // a run inside it.
    CAudioParamValueChange change;
    change.row = row;
    change.firstElement = 0;
    change.truncate = true;
    change.format = storage.format();
    // Values are taken only when the storage has a format and a positive element size. A row whose
    // length is 0, or that yields no value pointer, is sent with a count of 0, so a count never
    // comes with a null pointer.
    if (storage.isFormatSet() && storage.esize() > 0) {
        change.elementCount = storage.rowLength(sourceRow);
        change.values = change.elementCount > 0 ? storage.rowValues(sourceRow) : nullptr;
        if (!change.values) change.elementCount = 0;
    }
    // The change points into the storage (its values and items), so it is only usable while the
    // storage stays as it is; sendParamState builds and sends these under the parameter's lock.
    change.items = &storage.items();
    return change;
}

} // namespace

// Gives the three locks their places in the lock order. lock() is the undo lock that also guards
// the pending steps and the parameter listener table.
CParamInterfaceBase::CParamInterfaceBase() {
    lock().setRank(sys::kRankUndo);
    m_messageLock.setRank(sys::kRankBaseMessage);
    m_registryTableLock.setRank(sys::kRankListenerTable);
}

CParamInterfaceBase::~CParamInterfaceBase() {
    // The registry table is moved out under its lock and its listeners are deleted after the lock
    // is left, since deleting a listener detaches it and a running notification takes the table
    // lock.
    CMap<int32_t, CRegistryListener*> registries;
    {
        sys::ScopedLock hold(m_registryTableLock);
        registries = static_cast<CMap<int32_t, CRegistryListener*>&&>(m_registryListeners);
        m_registryListeners.clear();
    }
    for (auto it = registries.begin(); it; ++it)
        delete it->value;
    // The parameter listeners and pending steps are deleted without a lock.
    for (auto it = m_paramListeners.begin(); it; ++it)
        delete it->value;
    m_paramListeners.clear();
    for (auto it = m_pendingSteps.begin(); it; ++it)
        delete it->value;
    m_pendingSteps.clear();
}

// The undo handlers of the base class are registered first, then each request name is bound to its
// handler; the name is the first field of every request message.
void CParamInterfaceBase::registerHandlers(CClassDescriptor* d) {
    CAudioParamUndo::registerHandlers(d);
    d->setEventHandler(CString("create-undo-data"), QOR_BASE_THUNK(onCreateUndoData));
    d->setEventHandler(CString("remove-undo-data"), QOR_BASE_THUNK(onRemoveUndoData));
    d->setEventHandler(CString("submit-undo-data"), QOR_BASE_THUNK(onSubmitUndoData));
    d->setEventHandler(CString("request-undo-history"), QOR_BASE_THUNK(onRequestUndoHistory));
    d->setEventHandler(CString("set-undo-history-pos"), QOR_BASE_THUNK(onSetUndoHistoryPos));
    d->setEventHandler(CString("listen-param"), QOR_BASE_THUNK(onListenParam));
    d->setEventHandler(CString("unlisten-param"), QOR_BASE_THUNK(onUnlistenParam));
    d->setEventHandler(CString("change-param"), QOR_BASE_THUNK(onChangeParam));
    d->setEventHandler(CString("reset-param"), QOR_BASE_THUNK(onResetParam));
    d->setEventHandler(CString("listen-registry"), QOR_BASE_THUNK(onListenRegistry));
    d->setEventHandler(CString("unlisten-registry"), QOR_BASE_THUNK(onUnlistenRegistry));
    d->setEventHandler(CString("set-current-program"), QOR_BASE_THUNK(onSetCurrentProgram));
    d->setEventHandler(CString("rename-preset"), QOR_BASE_THUNK(onRenamePreset));
    d->setEventHandler(CString("activate-factory-preset"), QOR_BASE_THUNK(onActivateFactoryPreset));
    d->setEventHandler(CString("activate-preset"), QOR_BASE_THUNK(onActivatePreset));
    d->setEventHandler(CString("request-preset"), QOR_BASE_THUNK(onRequestPreset));
    d->setEventHandler(CString("request-bank"), QOR_BASE_THUNK(onRequestBank));
    d->setEventHandler(CString("set-default-preset"), QOR_BASE_THUNK(onSetDefaultPreset));
    d->setEventHandler(CString("activate-default-preset"), QOR_BASE_THUNK(onActivateDefaultPreset));
    d->setEventHandler(CString("exchange-shadow-preset"), QOR_BASE_THUNK(onExchangeShadowPreset));
    d->setEventHandler(CString("update-shadow-preset"), QOR_BASE_THUNK(onUpdateShadowPreset));
    d->setEventHandler(CString("check-preset"), QOR_BASE_THUNK(onCheckPreset));
}

// ---------------------------------------------------------------------------------------------------
// Set-up and tear-down.

CError* CParamInterfaceBase::init() {
    // The undo base is initialised before the connector and the parameter collector are looked up
    // by attribute; any failure is passed on with this object's name.
    if (CError* error = CAudioParamUndo::init()) return passError(error, fullName);
    if (CError* error = findObjectByAttr(m_connector, CString("base-connector"), true))
        return passError(error, fullName);
    if (CError* error = findObjectByAttr(m_paramCollector, CString("param-collector"), true))
        return passError(error, fullName);
    // The undo side uses the parameter collector only when no collector was set before.
    if (!collector()) setCollector(m_paramCollector);
    return nullptr;
}

CError* CParamInterfaceBase::deinit() {
    // Disconnected first (waiting for a request that runs), so that no request adds or deletes a
    // listener while they are detached. Detached outside the table locks: a bridge's locks come first.
    if (m_connector) m_connector->setBase(nullptr);
    CArray<CParamListener*> params;
    {
        sys::ScopedLock hold(lock());
        for (auto it = m_paramListeners.begin(); it; ++it)
            params.append(it->value);
    }
    for (CParamListener* listener : params)
        listener->detach();
    CArray<CRegistryListener*> registries;
    {
        sys::ScopedLock hold(m_registryTableLock);
        for (auto it = m_registryListeners.begin(); it; ++it)
            registries.append(it->value);
    }
    // Detached outside the table lock: a registry's notification holds its bridge-base lock and then
    // takes the table lock.
    for (CRegistryListener* listener : registries)
        listener->detach();
    // The undo base is shut down last, once no listener can send anything more.
    return CAudioParamUndo::deinit();
}

// ---------------------------------------------------------------------------------------------------
// Sending.

void CParamInterfaceBase::send(int32_t clientIndex, CByteBuffer& message) {
    // Without a connector the message is dropped and no error is raised.
    if (m_connector) m_connector->sendBaseData(clientIndex, message);
}

void CParamInterfaceBase::onHistoryChanged() {
    // Sent once the request's locks are left, after the change events of the step's parameters, so
    // that clients see the values before the history that moved them. The history is read then.
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    // The lambda captures nothing: the base comes back as the call's object, and -1 addresses
    // every client connector.
    call.callback = [](void* base, void*) { static_cast<CParamInterfaceBase*>(base)->sendUndoHistory(-1); };
    call.object = this;
    CAudioParamLockScope::deferOrRun(call);
}

// Layout: position, name count, then each name. Example: position 1 with names "A" and "B" gives
// 23 bytes of event name, 8 bytes of integers and 5 bytes for each name, 41 bytes in all.
void CParamInterfaceBase::sendUndoHistory(int32_t clientIndex) {
    CParamInterfaceWriter writer("update-undo-history");
    CStringArray names;
    int32_t position = 0;
    getHistory(names, position);
    writer.writeInt(position);
    writer.writeInt(names.count());
    for (const CString* name : names)
        writer.writeString(*name);
    CByteBuffer message;
    // A write step that failed makes take() refuse the message, so nothing is sent.
    if (writer.take(message)) send(clientIndex, message);
}

// Layout: listener id, info record, a 0 or 1 flag, then the value change when the flag is 1. A
// header-only info (no change) is what sendParamState sends for an undefined parameter.
void CParamInterfaceBase::sendParamInfo(int32_t listenerId, const CAudioParamInfo& info,
                                        const CAudioParamValueChange* change) {
    CParamInterfaceWriter writer("update-param-info");
    writer.writeUInt(uint32_t(listenerId));
    writer.check(info.save(writer.stream()));
    writer.writeUInt(change ? 1u : 0u);
    if (change) writer.check(CAudioParamStorage::saveValueChange(*change, writer.stream()));
    CByteBuffer message;
    if (writer.take(message)) send(clientOf(listenerId), message);
}

void CParamInterfaceBase::CParamListener::onBridgeEvent(const CBridgeEvent* event) {
    const auto* e = static_cast<const CAudioParamChangeEvent*>(event);
    // Events without a change, or arriving after the listener lost its parameter, are ignored.
    if (!e || !e->change || !param) return;
    if (e->change->isAllRows()) {
        // Raised after the parameter's lock was left: the info is read under it now. When the info was
        // replaced meanwhile, the change no longer fits it and the client gets the current state.
        sys::ScopedLock hold(param->lock());
        if (e->change->format.infoSerial == param->info().format.infoSerial)
            base->sendParamInfo(listenerId, param->info(), e->change);
        else
            base->sendParamState(listenerId, *param);
        return;
    }
    // A change of a single row goes out as an "update-param" carrying only that change, which the
    // client connector may merge with earlier ones of the same row.
    CParamInterfaceWriter writer("update-param");
    writer.writeUInt(uint32_t(listenerId));
    writer.check(CAudioParamStorage::saveValueChange(*e->change, writer.stream()));
    CByteBuffer message;
    if (writer.take(message)) base->send(clientOf(listenerId), message);
}

// Every registry notification resends only the user preset list; the factory list is sent once,
// when the listener is added.
void CParamInterfaceBase::CRegistryListener::onBridgeEvent(const CBridgeEvent*) {
    base->sendRegistryUpdate(listenerId, false);
}

// The registry is looked up under the table lock but read after the lock is left, following the
// order where a notification holds the registry's bridge-base lock before it takes the table lock.
void CParamInterfaceBase::sendRegistryUpdate(int32_t listenerId, bool factory) {
    CAudioParamRegistry* registry = nullptr;
    {
        sys::ScopedLock hold(m_registryTableLock);
        auto node = m_registryListeners.find(listenerId);
        // A listener whose registry was not found when it was added sends nothing.
        if (!node || !node->value->registry) return;
        registry = node->value->registry;
    }
    // Factory lists are sent only for a master registry, so a factory request for any other
    // registry sends no message.
    if (factory && !registry->isMaster()) return;
    CStringArray names;
    // Starts at -1, the value sent if getPresetNames leaves it as it is.
    int32_t current = -1;
    registry->getPresetNames(factory, names, current);
    CParamInterfaceWriter writer("update-registry");
    // Layout: listener id, factory flag, registry id, current index, name count, then the names.
    writer.writeUInt(uint32_t(listenerId));
    writer.writeUInt(factory ? 1u : 0u);
    writer.writeString(registry->id());
    writer.writeInt(current);
    writer.writeUInt(uint32_t(names.count()));
    for (const CString* name : names)
        writer.writeString(*name);
    CByteBuffer message;
    if (writer.take(message)) send(clientOf(listenerId), message);
}

// ---------------------------------------------------------------------------------------------------
// Reading and helpers.

CError* CParamInterfaceBase::readInt(int32_t& value, CSourcePlace where) {
    // m_reader is null when no request is being read, which is reported as an error rather than
    // dereferenced.
    if (!m_reader)
        return raiseError(
            fullName, CErrorMessage("@qorstr_CParamInterfaceBase_read_NoMessage No message to read.", where));
    if (CError* error = m_reader->readInt(value)) return passError(error, fullName, where);
    return nullptr;
}

// Fields are read in the order listed, and reading stops at the first error, leaving the later
// variables at the values the caller gave them.
CError* CParamInterfaceBase::readInts(std::initializer_list<int32_t*> values, CSourcePlace where) {
    for (int32_t* value : values) {
        if (CError* error = readInt(*value, where)) return error;
    }
    return nullptr;
}

CError* CParamInterfaceBase::readString(CString& value, CSourcePlace where) {
    if (!m_reader)
        return raiseError(
            fullName, CErrorMessage("@qorstr_CParamInterfaceBase_read_NoMessage No message to read.", where));
    if (CError* error = m_reader->readString(value)) return passError(error, fullName, where);
    return nullptr;
}

// The EditCall is allocated here and freed by runEditCall. deferOrRun either holds the call for
// the open parameter lock scope or runs it now.
void CParamInterfaceBase::deferEdit(CAudioParam* param, int32_t row, int32_t element, bool begin) {
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    call.callback = &runEditCall;
    call.object = this;
    call.argument = new EditCall{this, param, row, element, begin};
    CAudioParamLockScope::deferOrRun(call);
}

// Ends every gesture the step began. The map value is the parameter and the key packs the row in
// its low 8 bits and the element above them: key 773 gives row 773 & 0xFF = 5 and element 773 >> 8
// = 3.
void CParamInterfaceBase::endEntryEdits(CAudioParamUndoEntry* entry) {
    for (auto it = entry->params.begin(); it; ++it) {
        if (!it->value) continue;
        for (auto key = it->value->editedElements.begin(); key; ++key)
            deferEdit(key->value, key->key & 0xFF, key->key >> 8, false);
    }
}

// Both gesture hooks do nothing in this class, so the deferred gestures have no visible effect
// here.
void CParamInterfaceBase::beginParamEdit(CAudioParam*, int32_t, int32_t) {}
void CParamInterfaceBase::endParamEdit(CAudioParam*, int32_t, int32_t) {}

// Each count is read under the lock that guards its table.
int32_t CParamInterfaceBase::pendingStepCount() {
    sys::ScopedLock hold(lock());
    return m_pendingSteps.count();
}

int32_t CParamInterfaceBase::paramListenerCount() {
    sys::ScopedLock hold(lock());
    return m_paramListeners.count();
}

int32_t CParamInterfaceBase::registryListenerCount() {
    sys::ScopedLock hold(m_registryTableLock);
    return m_registryListeners.count();
}

void CParamInterfaceBase::endClientSteps(int32_t clientIndex) {
    // The lock scope is declared before the undo lock, so it is destroyed after the lock is
    // released and the end gestures of the dropped steps reach the host only then.
    CAudioParamLockScope hostCalls;
    sys::ScopedLock hold(lock());
    // Ids are collected first because takePendingStep erases from the map that the loop would
    // otherwise be walking.
    CArray<int32_t> ids;
    for (auto it = m_pendingSteps.begin(); it; ++it)
        if (clientOf(it->key) == clientIndex) ids.append(it->key);
    for (int32_t id : ids)
        delete takePendingStep(id);
}

// Caller holds the undo lock. Returns the removed step (null for an unknown id) with its gestures
// already ended, and the caller decides whether it is deleted or kept.
CAudioParamUndoEntry* CParamInterfaceBase::takePendingStep(int32_t id) {
    auto node = m_pendingSteps.find(id);
    if (!node) return nullptr;
    CAudioParamUndoEntry* entry = node->value;
    m_pendingSteps.erase(id);
    endEntryEdits(entry);
    return entry;
}

// ---------------------------------------------------------------------------------------------------
// Undo steps.

CError* CParamInterfaceBase::onCreateUndoData() {
    // Layout: id, name, mergeable flag, merge id.
    int32_t id = 0, mergeable = 0, mergeId = 0;
    CString name;
    if (CError* e = readInt(id)) return e;
    if (CError* e = readString(name)) return e;
    if (CError* e = readInts({&mergeable, &mergeId})) return e;
    sys::ScopedLock hold(lock());
    auto* node = m_pendingSteps.findOrInsert(id);
    // Reusing an id replaces the waiting step instead of adding a second one.
    if (node->value) {
        // A replaced step still ends the gestures it began, so that the host sees them balanced.
        endEntryEdits(node->value);
        delete node->value;
    }
    node->value = new CAudioParamUndoEntry(name, mergeable != 0, mergeId);
    return nullptr;
}

CError* CParamInterfaceBase::onRemoveUndoData() {
    int32_t id = 0;
    if (CError* e = readInt(id)) return e;
    sys::ScopedLock hold(lock());
    // An unknown id yields null, so deleting it does nothing.
    delete takePendingStep(id);
    return nullptr;
}

// Layout: id, then a name that replaces the step's name unless it is empty.
CError* CParamInterfaceBase::onSubmitUndoData() {
    int32_t id = 0;
    CString name;
    if (CError* e = readInt(id)) return e;
    if (CError* e = readString(name)) return e;
    sys::ScopedLock hold(lock());
    CAudioParamUndoEntry* entry = takePendingStep(id);
    // Submitting an unknown or already removed step is ignored without an error.
    if (!entry) return nullptr;
    if (!name.isEmpty()) entry->name = name;
    addEntry(entry, true);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestUndoHistory() {
    int32_t clientIndex = 0;
    // Only the client named in the request gets the history, unlike the broadcast of
    // onHistoryChanged.
    if (CError* e = readInt(clientIndex)) return e;
    sendUndoHistory(clientIndex);
    return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos() {
    int32_t position = 0;
    if (CError* e = readInt(position)) return e;
    setHistoryPosition(position, true);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Parameters.

void CParamInterfaceBase::sendParamState(int32_t listenerId, CAudioParam& param) {
    // Everything is read under the parameter's lock, so the info and rows sent belong to the same
    // state. A parameter that is not defined gets its info alone, with no values.
    sys::ScopedLock hold(param.lock());
    if (!param.info().defined) {
        sendParamInfo(listenerId, param.info(), nullptr);
        return;
    }
    const CAudioParamStorage& storage = param.currentValues();
    // The whole-storage change carries the default row (a row the parameter does not have reads it),
    // then every row follows.
    CAudioParamValueChange all = rowChange(storage, CAudioParamValueChange::kAllRows, 0);
    if (storage.isFormatSet() && storage.esize() > 0) {
        // The default length is divided by the element size: a default length of 32 with an
        // element size of 8 gives 4 elements.
        all.elementCount = storage.defaultLength() / storage.esize();
        all.values = all.elementCount > 0 ? storage.defaultValues() : nullptr;
        if (!all.values) all.elementCount = 0;
    }
    sendParamInfo(listenerId, param.info(), &all);
    for (int32_t row = 0; row < storage.rowCount(); ++row) {
        const CAudioParamValueChange change = rowChange(storage, row, row);
        CParamInterfaceWriter writer("update-param");
        writer.writeUInt(uint32_t(listenerId));
        writer.check(CAudioParamStorage::saveValueChange(change, writer.stream()));
        CByteBuffer message;
        if (writer.take(message)) send(clientOf(listenerId), message);
    }
}

// Layout: parameter name, listener id. A request that arrives without a collector, or that reuses
// an id already listening, is ignored.
CError* CParamInterfaceBase::onListenParam() {
    CString name;
    int32_t id = 0;
    if (CError* e = readString(name)) return e;
    if (CError* e = readInt(id)) return e;
    if (!m_paramCollector) return nullptr;
    // Requests run one at a time (under the connector lock), so the id stays free until it is added.
    {
        sys::ScopedLock hold(lock());
        if (m_paramListeners.contains(id)) return nullptr;
    }
    CAudioParam* param = m_paramCollector->getParam(name);
    // Attached before the state is read, and outside the undo and parameter locks (a bridge's locks
    // come first): the client hears of every change whose event is raised after the state was sent.
    auto* listener = new CParamListener(this, param, id);
    listener->attach(m_paramCollector, reinterpret_cast<intptr_t>(param));
    {
        sys::ScopedLock hold(lock());
        m_paramListeners.findOrInsert(id)->value = listener;
    }
    // The state is sent after the listener is in the table, so a change raised in between reaches
    // the client as well, after the state.
    sendParamState(id, *param);
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenParam() {
    int32_t id = 0;
    // The listener leaves the table under the lock and is deleted after it is left; an unknown id
    // is ignored.
    if (CError* e = readInt(id)) return e;
    CParamListener* listener = nullptr;
    {
        sys::ScopedLock hold(lock());
        auto node = m_paramListeners.find(id);
        if (!node) return nullptr;
        listener = node->value;
        m_paramListeners.erase(id);
    }
    delete listener; // detaches outside the undo lock, waiting for an event that is being raised
    return nullptr;
}

CError* CParamInterfaceBase::onChangeParam() {
    int32_t id = 0, undoId = 0;
    // Layout: listener id, undo step id, then a value change record. The holder keeps what the
    // loaded change points into for the rest of the handler.
    if (CError* e = readInts({&id, &undoId})) return e;
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange change;
    if (!m_reader)
        return raiseError(fullName, "@qorstr_CParamInterfaceBase_read_NoMessage No message to read.");
    if (CError* e = CAudioParamStorage::loadValueChange(holder, *m_reader, change))
        return passError(e, fullName);
    // The change is marked as coming from this base.
    change.source = this;

    sys::ScopedLock hold(lock());
    auto node = m_paramListeners.find(id);
    if (!node) return nullptr;
    CAudioParam* param = node->value->param;
    CAudioParamLockScope scope(*param, nullptr);
    const CAudioParamInfo& info = param->info();
    // A change for an undefined parameter, or in a format other than the parameter's current one,
    // is dropped without an error.
    if (!info.defined || !(change.format == info.format)) return nullptr;
    // A change may only address what a record from outside may: one row of a channel group, or all
    // rows, and the elements a row of the parameter can hold.
    if (!change.isAllRows() && (change.row < 0 || change.row >= CAudioParamRegistry::kMaxPresetRows))
        return nullptr;
    // The sum is taken in 64 bits so that large values cannot wrap past the limit. Example: first
    // element 10 and count 5 reach 15, which is refused when the parameter holds 12.
    if (change.firstElement < 0 || change.elementCount < 0 ||
        int64_t(change.firstElement) + change.elementCount > CAudioParamRegistry::maxElementsOf(info))
        return nullptr;
    auto stepNode = m_pendingSteps.find(undoId);
    CAudioParamUndoEntry* step = stepNode ? stepNode->value : nullptr;
    // Gestures are recorded only inside a pending step, and each element gets one begin per step:
    // a key already in the step is skipped.
    if (step) {
        CAudioParamUndoParam*& record = step->params[param->name()];
        if (!record) record = new CAudioParamUndoParam();
        // Rows the change touches: its own, or every row the parameter has for a change of all rows.
        const CAudioParamStorage& storage = param->currentValues();
        int32_t firstRow = change.row, lastRow = change.row;
        if (change.isAllRows()) {
            firstRow = 0;
            lastRow = storage.rowCount() - 1;
            // A key holds the row in 8 bits, so rows past kMaxKeyRow get no gesture.
            if (lastRow > kMaxKeyRow) lastRow = kMaxKeyRow;
        }
        // Elements: bounded by what the change carries, by what a key can hold and by the parameter's
        // element count (its shared row, or the row's length when that is longer), so that a message
        // never makes more gestures than the parameter has elements.
        const int32_t esize = storage.esize() > 0 ? storage.esize() : 1;
        // The default row's element count, so a parameter whose rows are empty still gets gestures
        // for its shared elements.
        const int64_t shared = storage.isFormatSet() ? storage.defaultLength() / esize : 0;
        const int64_t first = change.firstElement < 0 ? 0 : change.firstElement;
        int64_t end = int64_t(change.firstElement) + change.elementCount;
        if (end > int64_t(kMaxKeyElement) + 1) end = int64_t(kMaxKeyElement) + 1;
        for (int32_t row = firstRow; row <= lastRow; ++row) {
            const int64_t length =
                storage.isFormatSet() && row < storage.rowCount() ? storage.rowLength(row) : 0;
            const int64_t count = length > shared ? length : shared;
            // Example: a row of 3 elements, a shared count of 4, and a change of elements 2 to 9
            // make gestures for elements 2 and 3 only.
            for (int64_t e = first; e < end && e < count; ++e) {
                // Packs the element above the low 8 bits and the row below, the form endEntryEdits
                // unpacks.
                const int32_t key = int32_t((e << 8) | row);
                auto* keyNode = record->editedElements.findOrInsert(key);
                if (keyNode->value) continue;
                keyNode->value = param;
                deferEdit(param, row, int32_t(e), true);
            }
        }
    }
    // Only a single-row change of a storable parameter updates the row's preset name, together
    // with the step it belongs to.
    if (info.isStorable && !change.isAllRows()) param->setPresetNameUser(change.row, step);
    CAudioParamSetContext context;
    context.undo = step;
    param->setValues(change, &scope, context);
    return nullptr;
}

CError* CParamInterfaceBase::onResetParam() {
    // Layout: listener id, group, element, undo step id, then a flag passed on as the last
    // argument of resetValues.
    int32_t id = 0, group = 0, element = 0, undoId = 0, firstElement = 0;
    if (CError* e = readInts({&id, &group, &element, &undoId, &firstElement})) return e;
    sys::ScopedLock hold(lock());
    auto node = m_paramListeners.find(id);
    if (!node) return nullptr;
    CAudioParam* param = node->value->param;
    CAudioParamLockScope scope(*param, nullptr);
    const CAudioParamInfo& info = param->info();
    if (!info.defined) return nullptr;
    // As for a change: a channel group a record from outside may address, and an element a row of the
    // parameter can hold (a reset grows the row up to the element, one change per element).
    if (group >= CAudioParamRegistry::kMaxPresetRows || element >= CAudioParamRegistry::maxElementsOf(info))
        return nullptr;
    auto stepNode = m_pendingSteps.find(undoId);
    CAudioParamSetContext context;
    // An unknown undo id resets without a step.
    context.undo = stepNode ? stepNode->value : nullptr;
    param->resetValues(group, element, &scope, context, firstElement != 0);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Registries.

CError* CParamInterfaceBase::getRegistry(int32_t listenerId, CAudioParamRegistry*& registry) {
    // Returns an error naming the listener id when the id is unknown or its registry was not
    // found.
    registry = nullptr;
    {
        sys::ScopedLock hold(m_registryTableLock);
        auto node = m_registryListeners.find(listenerId);
        if (node) registry = node->value->registry;
    }
    if (registry) return nullptr;
    return raiseError(fullName,
                      "@qorstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' "
                      "found.",
                      CString::fromInt(listenerId));
}

CError* CParamInterfaceBase::onListenRegistry() {
    CString name;
    int32_t id = 0;
    if (CError* e = readString(name)) return e;
    if (CError* e = readInt(id)) return e;
    // Layout: registry name, listener id.
    CAudioParamRegistry* registry = m_paramCollector ? m_paramCollector->findRegistry(name) : nullptr;
    CRegistryListener* listener = nullptr;
    {
        sys::ScopedLock hold(m_registryTableLock);
        if (m_registryListeners.contains(id)) return nullptr;
        // The listener is stored even when no registry has the name, so the id stays taken and
        // later requests on it report the missing registry through getRegistry.
        listener = new CRegistryListener(this, registry, id);
        m_registryListeners.findOrInsert(id)->value = listener;
    }
    if (!registry) return nullptr;
    // Attached outside the table lock (a notification holds the registry's bridge-base lock and then
    // takes the table lock). The listener is deleted only on this thread, so it is still alive here.
    listener->attach(registry, 0);
    sendRegistryUpdate(id, false);
    // The factory list follows the user list and is sent only for a master registry.
    sendRegistryUpdate(id, true);
    return nullptr;
}

// The listener leaves the table under its lock and is deleted after it is left, so a notification
// that takes the table lock cannot block its detach.
CError* CParamInterfaceBase::onUnlistenRegistry() {
    int32_t id = 0;
    if (CError* e = readInt(id)) return e;
    CRegistryListener* listener = nullptr;
    {
        sys::ScopedLock hold(m_registryTableLock);
        auto node = m_registryListeners.find(id);
        if (!node) return nullptr;
        listener = node->value;
        m_registryListeners.erase(id);
    }
    delete listener; // detaches, waiting for a notification that is running
    return nullptr;
}

// Reads the listener id as the first field after the event name and declares the registry in the
// handler's own scope; on an error the handler returns at once.
#define QOR_GET_REGISTRY(registry)                                                                           \
    CAudioParamRegistry* registry = nullptr;                                                                 \
    {                                                                                                        \
        int32_t listenerId = 0;                                                                              \
        if (CError* e = readInt(listenerId)) return e;                                                       \
        if (CError* e = getRegistry(listenerId, registry)) return passError(e);                              \
    }

CError* CParamInterfaceBase::onSetCurrentProgram() {
    QOR_GET_REGISTRY(registry);
    int32_t index = 0;
    if (CError* e = readInt(index)) return e;
    // The base is passed on, as with renamePreset.
    registry->setProgram(index, this);
    return nullptr;
}

CError* CParamInterfaceBase::onRenamePreset() {
    QOR_GET_REGISTRY(registry);
    int32_t index = 0;
    CString name;
    if (CError* e = readInt(index)) return e;
    if (CError* e = readString(name)) return e;
    registry->renamePreset(index, name, this);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateFactoryPreset() {
    QOR_GET_REGISTRY(registry);
    int32_t index = 0;
    if (CError* e = readInt(index)) return e;
    registry->activateFactoryPreset(index);
    return nullptr;
}

CError* CParamInterfaceBase::onActivatePreset() {
    QOR_GET_REGISTRY(registry);
    int32_t group = 0;
    if (CError* e = readInt(group)) return e;
    // The preset record follows the group in the message and is read by the registry from the same
    // reader.
    if (CError* e = registry->activatePreset(*m_reader, false, group)) return passError(e, fullName);
    return nullptr;
}

CError* CParamInterfaceBase::onCheckPreset() {
    QOR_GET_REGISTRY(registry);
    CAudioPreset preset;
    // The preset is read with the entry count bounded by kMaxPresetEntries and then only checked
    // against the registry.
    if (CError* e = preset.load(*m_reader, CAudioParamRegistry::kMaxPresetEntries))
        return passError(e, fullName);
    if (CError* e = registry->checkPreset(preset, false)) return passError(e, fullName);
    return nullptr;
}

// Layout: listener id, request id, preset flag, then whatever the write function puts out. The
// request id is sent back unchanged.
CError* CParamInterfaceBase::sendRegistryData(int32_t listenerId, int32_t requestId, bool preset,
                                              CRegistryWrite write, const int32_t* arguments) {
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = getRegistry(listenerId, registry)) return passError(e);
    CParamInterfaceWriter writer("registry-data");
    writer.writeUInt(uint32_t(listenerId));
    writer.writeUInt(uint32_t(requestId));
    writer.writeUInt(preset ? 1u : 0u);
    if (CError* e = write(*registry, writer.stream(), arguments)) return passError(e, fullName);
    CByteBuffer message;
    // A failed write step is reported as a preset or bank error, depending on what was asked for,
    // and nothing is sent.
    if (!writer.take(message)) {
        return preset
                   ? raiseError(fullName,
                                "@qorstr_CParamInterfaceBase_onRequestPreset_WriteError Unable to write the "
                                "preset.")
                   : raiseError(
                         fullName,
                         "@qorstr_CParamInterfaceBase_onRequestBank_WriteError Unable to write the bank.");
    }
    send(clientOf(listenerId), message);
    return nullptr;
}

CError* CParamInterfaceBase::onRequestPreset() {
    // Layout: listener id, request id, then factory flag, index and group as the write function's
    // three arguments.
    int32_t id = 0, requestId = 0, args[3] = {}; // factory, index, group
    if (CError* e = readInts({&id, &requestId, &args[0], &args[1], &args[2]})) return e;
    return sendRegistryData(
        id, requestId, true,
        [](CAudioParamRegistry& r, COutputStream& out, const int32_t* a) {
            return r.acquirePreset(a[0] != 0, a[1], a[2], out);
        },
        args);
}

CError* CParamInterfaceBase::onRequestBank() {
    int32_t id = 0, requestId = 0, factory = 0;
    if (CError* e = readInts({&id, &requestId, &factory})) return e;
    return sendRegistryData(
        id, requestId, false,
        [](CAudioParamRegistry& r, COutputStream& out, const int32_t* a) {
            // The factory flag is the only argument and is passed as a one-element array.
            return r.acquireBank(a[0] != 0, out);
        },
        &factory);
}

CError* CParamInterfaceBase::onSetDefaultPreset() {
    QOR_GET_REGISTRY(registry);
    // The rest of the message is the default preset, read by the registry from the reader.
    registry->setDefaultPreset(*m_reader);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateDefaultPreset() {
    QOR_GET_REGISTRY(registry);
    // The registry acts without reading any further fields from the message.
    registry->activateDefaultPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onExchangeShadowPreset() {
    QOR_GET_REGISTRY(registry);
    registry->exchangeShadowPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onUpdateShadowPreset() {
    QOR_GET_REGISTRY(registry);
    registry->updateShadowPreset();
    return nullptr;
}

} // namespace qor
