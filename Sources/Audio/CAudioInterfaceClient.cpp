/*
 * Keeps the editor's copy of the host format and routes visualisation messages. init sets defaults
 * and sends requests tagged with this client's index. Each update handler stores the values it
 * reads and then notifies this client's listeners under the same event name. Viz messages go to
 * the registered viz processor and are dropped while none is set. Group names come from a private
 * copy of the parameter named by the "group-names-param" attribute: a nested listener fills that
 * copy, and the parameter's converter turns its values into text.
 */
#include "Audio/CAudioInterfaceClient.h"

#include "Audio/CAudioParamValueChange.h"
#include "Audio/CParamInterface.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CError.h"

namespace qor {

namespace {

// The same pattern as on the base: cast back to the client and run the named method.
#define QOR_AUDIO_CLIENT_THUNK(method)                                                                       \
    [](CObject* object) -> CError* {                                                                         \
        return passOnError(static_cast<CAudioInterfaceClient*>(object)->method());                           \
    }

} // namespace

CAudioInterfaceClient::CAudioInterfaceClient() = default;
CAudioInterfaceClient::~CAudioInterfaceClient() = default;

void CAudioInterfaceClient::registerHandlers(CClassDescriptor* d) {
    // The parameter-client handlers are registered first.
    CParamInterfaceClient::registerHandlers(d);
    d->setEventHandler(CString("clear-client"), QOR_AUDIO_CLIENT_THUNK(onClearClient));
    d->setEventHandler(CString("start-viz"), QOR_AUDIO_CLIENT_THUNK(onStartViz));
    d->setEventHandler(CString("stop-viz"), QOR_AUDIO_CLIENT_THUNK(onStopViz));
    d->setEventHandler(CString("update-internal-channel-count"),
                       QOR_AUDIO_CLIENT_THUNK(onUpdateInternalChannelCount));
    d->setEventHandler(CString("update-group-count"), QOR_AUDIO_CLIENT_THUNK(onUpdateGroupCount));
    d->setEventHandler(CString("update-io-channel-counts"), QOR_AUDIO_CLIENT_THUNK(onUpdateIoChannelCounts));
    d->setEventHandler(CString("update-sample-rate"), QOR_AUDIO_CLIENT_THUNK(onUpdateSampleRate));
    d->setEventHandler(CString("viz-data"), QOR_AUDIO_CLIENT_THUNK(onVizData));
    d->setEventHandler(CString("export-slot-names"), QOR_AUDIO_CLIENT_THUNK(onExportSlotNames));
    d->setEventHandler(CString("import-channel-labels"), QOR_AUDIO_CLIENT_THUNK(onImportChannelLabels));
}

CError* CAudioInterfaceClient::init() {
    if (CError* e = CParamInterfaceClient::init()) return passError(e, fullName);
    // These defaults hold until the base answers the requests below through the update handlers.
    internalChannelCount = 2;
    groupCount = 2;
    inputChannelCount = 2;
    outputChannelCount = 2;
    sideChainInputCount = 0;
    sampleRate = 44100.0;
    // Each request carries this client's index, so the base sends its answer to this client alone.
    sendIndexRequest("request-internal-channel-count");
    sendIndexRequest("request-group-count");
    sendIndexRequest("request-io-channel-counts");
    sendIndexRequest("request-sample-rate");
    const CString& groupNames = getAttrString(CString("group-names-param"));
    // Without the attribute no listener is attached, and getGroupName keeps returning plain
    // numbers.
    if (!groupNames.isEmpty()) {
        m_groupNamesListener.owner = this;
        listenParam(groupNames, &m_groupNamesListener);
    }
    return nullptr;
}

CError* CAudioInterfaceClient::deinit() {
    // Each listen still recorded is released on the base before the parameter client's deinit
    // runs.
    for (auto it = m_vizListens.begin(); it; ++it) {
        CParamInterfaceWriter writer("unlisten-viz");
        writer.writeInt(it->key);
        sendRequest(writer);
    }
    return CParamInterfaceClient::deinit();
}

void CAudioInterfaceClient::sendIndexRequest(const char* event) {
    CParamInterfaceWriter writer(event);
    writer.writeUInt(uint32_t(clientIndex()));
    sendRequest(writer);
}

void CAudioInterfaceClient::requestVizData() {
    sendIndexRequest("request-viz-data");
}

void CAudioInterfaceClient::requestExportSlotNames() {
    sendIndexRequest("request-export-slot-names");
}

void CAudioInterfaceClient::unlistenViz(int32_t listenId) {
    // An unknown id sends nothing; the record is erased only after its request has gone.
    if (!m_vizListens.contains(listenId)) return;
    CParamInterfaceWriter writer("unlisten-viz");
    writer.writeInt(listenId);
    sendRequest(writer);
    m_vizListens.erase(listenId);
}

CError* CAudioInterfaceClient::raise(const char* event) {
    // Runs after the new value is stored, so listeners notified here read the updated fields.
    if (CError* e = notify(CString(event), false)) return passError(e, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Notifications.

CError* CAudioInterfaceClient::onClearClient() {
    if (m_vizProcessor) m_vizProcessor->clearClient();
    return nullptr;
}

CError* CAudioInterfaceClient::onStartViz() {
    if (m_vizProcessor) m_vizProcessor->startViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz() {
    if (m_vizProcessor) m_vizProcessor->stopViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount() {
    int32_t value = 0;
    if (CError* e = readInt(value)) return e;
    internalChannelCount = value;
    return raise("update-internal-channel-count");
}

CError* CAudioInterfaceClient::onUpdateGroupCount() {
    int32_t value = 0;
    if (CError* e = readInt(value)) return e;
    groupCount = value;
    return raise("update-group-count");
}

CError* CAudioInterfaceClient::onUpdateIoChannelCounts() {
    // Nothing is stored unless all three values are read, in the order the base writes them.
    int32_t in = 0, out = 0, side = 0;
    if (CError* e = readInt(in)) return e;
    if (CError* e = readInt(out)) return e;
    if (CError* e = readInt(side)) return e;
    inputChannelCount = in;
    outputChannelCount = out;
    sideChainInputCount = side;
    return raise("update-io-channel-counts");
}

CError* CAudioInterfaceClient::onUpdateSampleRate() {
    int32_t counter = 0;
    double rate = 0.0;
    if (CError* e = readInt(counter)) return e;
    // Both fields are read before the check, so a dropped message is still consumed from the
    // stream.
    if (CError* e = m_reader->readDouble(rate)) return passError(e, fullName);
    // An equal counter is accepted. For example, after 8 a message with 8 is taken, but one with 7
    // is dropped.
    if (counter < sampleRateCounter) return nullptr; // an older message than one already taken
    sampleRateCounter = counter;
    sampleRate = rate;
    return raise("update-sample-rate");
}

CError* CAudioInterfaceClient::onVizData() {
    // Without a processor the payload is left unread.
    if (!m_vizProcessor) return nullptr;
    if (CError* e = m_vizProcessor->readVizData(*m_reader)) return passError(e, fullName);
    return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames() {
    if (!m_vizProcessor) return nullptr;
    if (CError* e = m_vizProcessor->readExportSlotNames(*m_reader)) return passError(e, fullName);
    return nullptr;
}

CError* CAudioInterfaceClient::onImportChannelLabels() {
    // Forwarded with no payload as client data; the base registers a handler under the same event
    // name, which calls its provider.
    CParamInterfaceWriter writer("import-channel-labels");
    CByteBuffer message;
    if (!writer.take(message))
        return raiseError(
            fullName,
            "@qorstr_CAudioInterfaceClient_onImportChannelLabels_WriteError Unable to write the request.");
    if (connector()) connector()->sendClientData(message);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Group names.

CError* CAudioInterfaceClient::CGroupNamesParamListener::updateParamInfo(CInputStream& reader) {
    if (!owner) return nullptr;
    // The loaded info decides which changes updateParam accepts.
    if (CError* e = owner->m_groupNamesInfo.load(reader)) return passError(e);
    return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::updateParam(const CAudioParamValueChange& change) {
    // Changes are ignored until the info is loaded and whenever their format differs from the
    // loaded one.
    if (!owner || !owner->m_groupNamesInfo.defined || !(change.format == owner->m_groupNamesInfo.format))
        return;
    CAudioParamStorage& values = owner->m_groupNames;
    // A change to all rows first resets the storage to the change's format, then writes.
    if (change.isAllRows()) values.resetFormat(change.format);
    values.setValues(change);
}

CString& CAudioInterfaceClient::getGroupName(CString& out, int32_t group) {
    // The fallback is the one-based number: group 0 gives "1" and group 3 gives "4". A negative
    // group or unloaded names return it as is.
    out = CString::fromInt(group + 1);
    if (!m_groupNamesInfo.defined || group < 0) return out;
    const double* value = nullptr;
    // Names are elements of row 0. The lookup falls back to the group's default element, then to
    // default element 0. For example, if row 0 holds 2 elements and group is 2, default element 2
    // is used when the defaults have 3 elements; otherwise default element 0 is used.
    if (m_groupNames.rowCount() > 0 && m_groupNames.rowLength(0) > group) {
        value = m_groupNames.elementValues(0, group);
    } else if (m_groupNames.defaultElementCount() > group) {
        value = m_groupNames.defaultElement(group);
    } else {
        value = m_groupNames.defaultElement(0);
    }
    CAudioParamConverter* converter = m_groupNamesInfo.converter(0);
    // Without a value or a converter for component 0, the number text stays.
    if (!value || !converter) return out;
    // The storage's items are passed so that string values can resolve their item indexes.
    out = converter->valueToText(m_groupNamesInfo, 0, *value, &m_groupNames.items(), 0);
    return out;
}

} // namespace qor
