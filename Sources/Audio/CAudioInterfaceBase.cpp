/*
 * Serves the audio side of the interface: registered event handlers read client requests for
 * visualisation listens, viz data, channel counts and the sample rate, and answer with messages
 * sent to one client or to every client (-1). The host wrapper calls the push methods to send
 * format and viz-state messages. Counts and the sample rate come from the data provider set by
 * setDataProvider, and without one those requests send nothing. Listens are kept per id in
 * m_vizListens under the base's lock and registered with the viz collector found in init, and
 * deinit releases them. A listener attached to that collector rebroadcasts the export slot names
 * each time it fires.
 */
#include "Audio/CAudioInterfaceBase.h"

#include "Audio/CParamInterface.h"
#include "Core/CError.h"

namespace qor {

namespace {

// Each handler is a captureless lambda on the generic object: it casts back to the base and runs
// the named method, so that method must be a member of CAudioInterfaceBase returning CError*.
#define QOR_AUDIO_BASE_THUNK(method)                                                                         \
    [](CObject* object) -> CError* {                                                                         \
        return passOnError(static_cast<CAudioInterfaceBase*>(object)->method());                             \
    }

} // namespace

CAudioInterfaceBase::CAudioInterfaceBase() = default;

CAudioInterfaceBase::~CAudioInterfaceBase() {
    // The listener's own destructor detaches it from the collector.
    delete m_exportNames;
}

void CAudioInterfaceBase::registerHandlers(CClassDescriptor* d) {
    // The parameter-interface handlers go into the descriptor first; the audio events are added
    // beside them.
    CParamInterfaceBase::registerHandlers(d);
    d->setEventHandler(CString("listen-viz"), QOR_AUDIO_BASE_THUNK(onListenViz));
    d->setEventHandler(CString("unlisten-viz"), QOR_AUDIO_BASE_THUNK(onUnlistenViz));
    d->setEventHandler(CString("request-viz-data"), QOR_AUDIO_BASE_THUNK(onRequestVizData));
    d->setEventHandler(CString("request-export-slot-names"), QOR_AUDIO_BASE_THUNK(onRequestExportSlotNames));
    d->setEventHandler(CString("request-internal-channel-count"),
                       QOR_AUDIO_BASE_THUNK(onRequestInternalChannelCount));
    d->setEventHandler(CString("request-group-count"), QOR_AUDIO_BASE_THUNK(onRequestGroupCount));
    d->setEventHandler(CString("request-io-channel-counts"), QOR_AUDIO_BASE_THUNK(onRequestIoChannelCounts));
    d->setEventHandler(CString("request-sample-rate"), QOR_AUDIO_BASE_THUNK(onRequestSampleRate));
    d->setEventHandler(CString("import-channel-labels"), QOR_AUDIO_BASE_THUNK(onImportChannelLabels));
}

CError* CAudioInterfaceBase::init() {
    if (CError* e = CParamInterfaceBase::init()) return passError(e, fullName);
    // A failed lookup ends init before the export-name listener is made.
    if (CError* e = findObjectByAttr(m_vizCollector, CString("viz-collector"), true))
        return passError(e, fullName);
    // A second init replaces the earlier listener rather than attaching another one beside it.
    delete m_exportNames;
    m_exportNames = new CExportSlotNameListener(this);
    m_exportNames->attach(m_vizCollector, 0);
    return nullptr;
}

CError* CAudioInterfaceBase::deinit() {
    // Detaching first stops the collector from calling back into sendExportSlotNames during
    // shutdown.
    if (m_exportNames) m_exportNames->detach();
    {
        // Listens are released under the same lock that onListenViz and onUnlistenViz take.
        sys::ScopedLock hold(lock());
        for (auto it = m_vizListens.begin(); it; ++it)
            releaseListen(it->value);
    }
    return CParamInterfaceBase::deinit();
}

void CAudioInterfaceBase::setDataProvider(CAudioInterfaceDataProvider* provider) {
    m_provider = provider;
    // The connector is told its base only once a provider is in place.
    if (baseConnector()) baseConnector()->setBase(this);
}

void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, int32_t row, int32_t element) {
    if (m_provider) m_provider->beginParamEdit(param, row, element);
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, int32_t row, int32_t element) {
    if (m_provider) m_provider->endParamEdit(param, row, element);
}

int32_t CAudioInterfaceBase::vizListenCount() {
    sys::ScopedLock hold(lock());
    return m_vizListens.count();
}

// ---------------------------------------------------------------------------------------------------
// Pushes.

void CAudioInterfaceBase::sendClearClient() {
    // If the writer cannot hand over its bytes, the message is dropped without an error; -1 sends
    // to every client.
    CParamInterfaceWriter writer("clear-client");
    CByteBuffer message;
    if (writer.take(message)) send(-1, message);
}

void CAudioInterfaceBase::sendStartViz(int32_t client) {
    CParamInterfaceWriter writer("start-viz");
    CByteBuffer message;
    if (writer.take(message)) send(client, message);
}

void CAudioInterfaceBase::sendStopViz(int32_t client) {
    CParamInterfaceWriter writer("stop-viz");
    CByteBuffer message;
    if (writer.take(message)) send(client, message);
}

// Shared by the two count answers: the event name, then one integer.
void CAudioInterfaceBase::sendCount(const char* event, int32_t client, int32_t value) {
    CParamInterfaceWriter writer(event);
    writer.writeInt(value);
    CByteBuffer message;
    if (writer.take(message)) send(client, message);
}

void CAudioInterfaceBase::sendUpdateIoChannelCounts(int32_t client) {
    if (!m_provider) return;
    CParamInterfaceWriter writer("update-io-channel-counts");
    // The client reads these three in the same order: input, output, side-chain.
    writer.writeInt(m_provider->getInputChannelCount());
    writer.writeInt(m_provider->getOutputChannelCount());
    writer.writeInt(m_provider->getSideChainInputCount());
    CByteBuffer message;
    if (writer.take(message)) send(client, message);
}

void CAudioInterfaceBase::sendUpdateSampleRate(int32_t client) {
    if (!m_provider) return;
    // Counter and sending stay together: messages leave in counter order.
    sys::ScopedLock hold(messageLock());
    // For example, with two threads sending at once, the one that takes counter 8 also sends
    // second, so a client that has taken 8 never receives 7 afterwards.
    ++messageCounter;
    CParamInterfaceWriter writer("update-sample-rate");
    writer.writeInt(messageCounter);
    writer.writeReal(m_provider->getSampleRate());
    CByteBuffer message;
    if (writer.take(message)) send(client, message);
}

void CAudioInterfaceBase::sendExportSlotNames(int32_t client) {
    CParamInterfaceWriter writer("export-slot-names");
    // writer.check records a collector failure; without a collector the message carries no names.
    if (m_vizCollector) writer.check(m_vizCollector->writeExportSlotNames(writer.stream()));
    CByteBuffer message;
    if (writer.take(message)) send(client, message);
}

void CAudioInterfaceBase::CExportSlotNameListener::onBridgeEvent(const CBridgeEvent*) {
    // Fired by the collector; the names go to every client.
    if (owner()) owner()->sendExportSlotNames(-1);
}

// ---------------------------------------------------------------------------------------------------
// Requests.

void CAudioInterfaceBase::releaseListen(VizListen& listen) {
    if (!m_vizCollector) return;
    // exportSlot -1 is a listen on a named viz slot and 0 to 47 a listen on an export slot; -2
    // matches neither branch, so a second release of the same listen does nothing.
    if (listen.exportSlot == -1) {
        if (listen.slot) m_vizCollector->removeListen(listen.slot);
    } else if (listen.exportSlot >= 0) {
        m_vizCollector->unlistenExport(listen.exportSlot, listen.dataName);
    }
    listen.slot = nullptr;
    listen.exportSlot = -2; // released
}

CError* CAudioInterfaceBase::onListenViz() {
    int32_t exportSlot = 0, id = 0;
    CString name;
    // The payload order is export slot, data name, listen id.
    if (CError* e = readInt(exportSlot)) return e;
    if (CError* e = readString(name)) return e;
    if (CError* e = readInt(id)) return e;
    // An export slot outside the manager's range names no slot: the listen is ignored.
    if (exportSlot < -1 || exportSlot >= kExportSlotCount || !m_vizCollector) return nullptr;
    sys::ScopedLock hold(lock());
    // A listen id already in use keeps its first registration, so the collector never counts the
    // repeat.
    if (m_vizListens.contains(id)) return nullptr;
    VizListen& listen = m_vizListens[id];
    listen.exportSlot = exportSlot;
    if (exportSlot == -1) {
        listen.slot = m_vizCollector->getVizSlot(name);
        m_vizCollector->addListen(listen.slot);
    } else {
        listen.dataName = name;
        m_vizCollector->listenExport(exportSlot, name);
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz() {
    int32_t id = 0;
    if (CError* e = readInt(id)) return e;
    sys::ScopedLock hold(lock());
    auto it = m_vizListens.find(id);
    if (!it) return nullptr;
    releaseListen(it->value);
    // The listen is released with the collector before its record is erased.
    m_vizListens.erase(id);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestVizData() {
    int32_t client = 0;
    // The request names the client that receives the answer.
    if (CError* e = readInt(client)) return e;
    CParamInterfaceWriter writer("viz-data");
    if (m_vizCollector) {
        if (CError* e = m_vizCollector->writeVizData(writer.stream())) return passError(e, fullName);
    }
    CByteBuffer message;
    // Unlike the pushes, a failed write is reported as an error.
    if (!writer.take(message))
        return raiseError(
            fullName, "@qorstr_CAudioInterfaceBase_onRequestVizData_WriteError Unable to write the data.");
    send(client, message);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestExportSlotNames() {
    int32_t client = 0;
    if (CError* e = readInt(client)) return e;
    sendExportSlotNames(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestInternalChannelCount() {
    int32_t client = 0;
    if (CError* e = readInt(client)) return e;
    // Without a provider no answer is sent, and the client keeps its defaults.
    if (m_provider) sendCount("update-internal-channel-count", client, m_provider->getInternalChannelCount());
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestGroupCount() {
    int32_t client = 0;
    if (CError* e = readInt(client)) return e;
    if (m_provider) sendCount("update-group-count", client, m_provider->getGroupCount());
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestIoChannelCounts() {
    int32_t client = 0;
    if (CError* e = readInt(client)) return e;
    sendUpdateIoChannelCounts(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestSampleRate() {
    int32_t client = 0;
    if (CError* e = readInt(client)) return e;
    sendUpdateSampleRate(client);
    return nullptr;
}

CError* CAudioInterfaceBase::onImportChannelLabels() {
    // No payload is read; the provider performs the import.
    if (m_provider) m_provider->importChannelLabels();
    return nullptr;
}

} // namespace qor
