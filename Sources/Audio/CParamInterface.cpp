/*
 * Carries parameter-interface messages between a base object and client connectors. A writer
 * serialises an event name and its arguments into a buffer, failing as a whole if any write fails.
 * The base connector reads the name from incoming client data and runs that event on the base,
 * with the reader installed as the base's message reader. A client connector queues messages from
 * any thread and drops queued updates that a newer one fully replaces, using keys parsed from the
 * message headers. It announces once through its owner thread's event bridge, and
 * onProcessBaseData runs the whole batch on the client. On the owner thread, a thread-local
 * delivery scope postpones deliveries until the outermost scope closes and no interface lock is
 * held.
 */
#include "Audio/CParamInterface.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamFormat.h"
#include "Audio/CParamInterfaceBase.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CError.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/LockRank.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

#include <string_view>

namespace qor {

namespace {

// The deliveries deferred to the thread's outermost delivery scope.
struct ScopeState {
    // Nesting depth of delivery scopes on this thread; the deferred list is allocated on first
    // defer and freed after delivery.
    int32_t depth = 0;
    CArray<CParamInterfaceClientConnector*>* deferred = nullptr;
};

QOR_THREAD_LOCAL ScopeState t_scope;

// True for a step that succeeded; a failed step's error is freed.
bool readOk(CError* error) {
    if (!error) return true;
    delete error;
    return false;
}

// Reads past a parameter description record (CAudioParamInfo::save) without resolving anything it names:
// the senders' threads do not walk the object tree. False when the record is not whole.
bool skipParamInfo(CMemoryReader& reader) {
    int32_t version = 0;
    if (!readOk(reader.readInt(version))) return false;
    // Only a record with version 0 is this short; any other version has the full layout below.
    if (version == 0) return true; // not defined: the version alone
    int32_t value = 0;
    CString text;
    for (int32_t i = 0; i < 5; ++i) // the flags
        if (!readOk(reader.readInt(value))) return false;
    for (int32_t i = 0; i < 3; ++i) // visual name, name, registry name
        if (!readOk(reader.readString(text))) return false;
    int32_t shape[5] = {}; // esize, dtype, single group, single element, info serial
    for (int32_t& v : shape)
        if (!readOk(reader.readInt(v))) return false;
    const int32_t esize = shape[0];
    const bool numbers = shape[1] == CAudioParamFormat::kNumbers;
    // A negative element size means the record is malformed.
    if (esize < 0) return false;
    double number = 0.0;
    for (int32_t j = 0; j < esize; ++j) { // converter name, minimum, maximum
        if (!readOk(reader.readString(text)) || !readOk(reader.readDouble(number)) ||
            !readOk(reader.readDouble(number)))
            return false;
    }
    int32_t rowCount = 0;
    if (!readOk(reader.readCount(rowCount, 4))) return false;
    // Formats other than numbers carry an items block before the rows, read through in full here.
    if (!numbers) {
        CAudioParamData items; // the items the rows name come first
        if (!readOk(items.load(reader))) return false;
    }
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t n = 0;
        if (!readOk(reader.readCount(n, numbers ? 8 : 4))) return false;
        // Row contents are skipped by seeking n elements of 8 bytes (numbers) or 4 bytes, without
        // parsing them.
        if (!readOk(reader.setPosition(int64_t(reader.position()) + int64_t(n) * (numbers ? 8 : 4)))) return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Writer.

CParamInterfaceWriter::CParamInterfaceWriter(const char* event) {
    // Every message starts with the event name; the receiving side reads it first and runs that
    // event.
    writeString(CString(event));
}

CParamInterfaceWriter::CParamInterfaceWriter(const CString& event) {
    writeString(event);
}

// After the first failure every later write is skipped, and take() refuses the message.
void CParamInterfaceWriter::check(CError* error) {
    if (!error) return;
    logError(error);
    delete error;
    m_failed = true;
}

void CParamInterfaceWriter::writeInt(int32_t value) {
    if (!m_failed) check(m_buffer.writeInt(value));
}

void CParamInterfaceWriter::writeReal(double value) {
    // The double is written as its raw bytes, in machine byte order.
    if (!m_failed) check(m_buffer.write(&value, int32_t(sizeof value)));
}

void CParamInterfaceWriter::writeString(const CString& value) {
    if (!m_failed) check(m_buffer.writeString(value));
}

bool CParamInterfaceWriter::take(CByteBuffer& out) {
    out.clear();
    if (m_failed) {
        debugLog(CString("Parameter interface message not sent: a write step failed"));
        return false;
    }
    m_buffer.getData(out, false);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Delivery scope.

CParamInterfaceDeliveryScope::CParamInterfaceDeliveryScope() {
    ++t_scope.depth;
}

CParamInterfaceDeliveryScope::~CParamInterfaceDeliveryScope() {
    // Only the outermost scope delivers, so no inner caller's locks are held during delivery.
    if (--t_scope.depth > 0) return;
    // Outermost: no lock of the interface is held any more on this thread. Deliveries may open nested
    // scopes (a client handler that sends a request); those run their own deliveries before returning.
    while (t_scope.deferred && t_scope.deferred->count() > 0) {
        CArray<CParamInterfaceClientConnector*>* taken = t_scope.deferred;
        t_scope.deferred = nullptr;
        for (int32_t i = 0; i < taken->count(); ++i) {
            CParamInterfaceClientConnector* connector = (*taken)[i];
            if (!connector) continue; // destroyed meanwhile
            (*taken)[i] = nullptr;
            if (CError* error = connector->onProcessBaseData()) {
                logError(error);
                delete error;
            }
        }
        delete taken;
    }
}

bool CParamInterfaceDeliveryScope::isOpen() {
    return t_scope.depth > 0;
}

bool CParamInterfaceDeliveryScope::defer(CParamInterfaceClientConnector* connector) {
    // Returning false tells the caller to announce through the bridge instead.
    if (t_scope.depth <= 0) return false;
    if (!t_scope.deferred) t_scope.deferred = new CArray<CParamInterfaceClientConnector*>();
    // A connector is deferred once per list, however many messages it queued.
    for (CParamInterfaceClientConnector* c : *t_scope.deferred)
        if (c == connector) return true;
    t_scope.deferred->append(connector);
    return true;
}

void CParamInterfaceDeliveryScope::forget(CParamInterfaceClientConnector* connector) {
    if (!t_scope.deferred) return;
    for (int32_t i = 0; i < t_scope.deferred->count(); ++i)
        if ((*t_scope.deferred)[i] == connector) (*t_scope.deferred)[i] = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Base connector.

CParamInterfaceBaseConnector::CParamInterfaceBaseConnector() {
    m_lock.setRank(sys::kRankBaseConnector);
}

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector() = default;

void CParamInterfaceBaseConnector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
}

void CParamInterfaceBaseConnector::setBase(CParamInterfaceBase* base) {
    sys::ScopedLock hold(m_lock);
    m_base = base;
}

CParamInterfaceBase* CParamInterfaceBaseConnector::base() {
    sys::ScopedLock hold(m_lock);
    return m_base;
}

CError* CParamInterfaceBaseConnector::processClientData(CMemoryReader& reader) {
    // Declared first so it is destroyed last, after the locks below are released, which lets
    // deferred deliveries run lock-free.
    CParamInterfaceDeliveryScope delivery;
    // Host calls of the request (edit gestures, automation) wait here until every lock is left.
    CAudioParamLockScope hostCalls;
    sys::ScopedLock hold(m_lock);
    if (!m_base)
        return raiseError(
            fullName, "@qorstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object "
                      "defined.");
    sys::ScopedLock message(m_base->messageLock());
    // The base's previous reader is saved and put back after the event, so the reader a caller had
    // installed survives.
    CMemoryReader* previous = m_base->messageReader();
    m_base->setMessageReader(&reader);
    CError* error = nullptr;
    CString name;
    if (CError* e = reader.readString(name)) {
        error = passError(e, fullName);
    } else if (CError* e2 = m_base->runEvent(name)) {
        error = passError(e2, fullName);
    }
    m_base->setMessageReader(previous);
    return error;
}

void CParamInterfaceBaseConnector::onClientRemoved(int32_t clientIndex) {
    CParamInterfaceDeliveryScope delivery;
    CAudioParamLockScope hostCalls;
    sys::ScopedLock hold(m_lock);
    if (m_base) m_base->endClientSteps(clientIndex);
}

// ---------------------------------------------------------------------------------------------------
// Client connector.

CParamInterfaceClientConnector::CParamInterfaceClientConnector() {
    m_lock.setRank(sys::kRankClientConnector);
    m_queueLock.setRank(sys::kRankClientQueue);
}

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() {
    // Removed from any deferred list before the object goes, so a scope never delivers to it.
    CParamInterfaceDeliveryScope::forget(this);
    if (m_pending) {
        m_pending->clearOwned();
        delete m_pending;
    }
}

void CParamInterfaceClientConnector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    // The name matches the listener-proc that queueBaseData posts, which is how a bridge event
    // reaches onProcessBaseData.
    descriptor->setEventHandler(CString("process-base-data"), &thunkProcessBaseData);
}

CError* CParamInterfaceClientConnector::thunkProcessBaseData(CObject* object) {
    return passOnError(static_cast<CParamInterfaceClientConnector*>(object)->onProcessBaseData());
}

CError* CParamInterfaceClientConnector::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    // The connector is made on its thread and announces deliveries through that thread's bridge; both
    // are read here once so that senders on other threads never walk the tree.
    m_ownerThread = sys::currentThreadId();
    uint32_t threadId = 0;
    CObjectEventBridge* bridge = nullptr;
    if (findThreadOwner(this, threadId, bridge)) {
        m_ownerThread = threadId;
        m_ownerBridge = bridge;
    }
    return nullptr;
}

void CParamInterfaceClientConnector::setClient(CParamInterfaceClient* client) {
    sys::ScopedLock hold(m_lock);
    m_client = client;
}

CParamInterfaceClient* CParamInterfaceClientConnector::client() {
    sys::ScopedLock hold(m_lock);
    return m_client;
}

int32_t CParamInterfaceClientConnector::pendingCount() {
    sys::ScopedLock hold(m_queueLock);
    return m_pending ? m_pending->count() : 0;
}

int64_t CParamInterfaceClientConnector::mergedCount() {
    sys::ScopedLock hold(m_queueLock);
    return m_merged;
}

// Parses only the header: a 4-byte little-endian name length, the name, then the listener. Input
// it cannot parse leaves the key at its default kind.
CParamInterfaceClientConnector::MessageKey CParamInterfaceClientConnector::messageKey(const CByteBuffer& message) {
    MessageKey key;
    const uint8_t* const bytes = message.data();
    const int32_t size = message.size();
    int32_t at = 0;
    auto readInt = [&](int32_t& value) {
        if (!bytes || size - at < 4) return false;
        value = int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                        uint32_t(bytes[at + 3]) << 24);
        at += 4;
        return true;
    };
    int32_t nameLength = 0;
    // Rejects negative lengths and lengths running past the buffer before the name is viewed.
    if (!readInt(nameLength) || nameLength < 0 || nameLength > size - at) return key;
    const std::string_view name(reinterpret_cast<const char*>(bytes + at), size_t(nameLength));
    at += nameLength;
    if (name == "update-undo-history") {
        key.kind = MessageKey::kUndoHistory;
        return key;
    }
    int32_t listener = 0;
    if (!readInt(listener)) return key;
    if (name == "update-param") {
        // Nine header ints: row, first element, count, truncate flag, and five format values.
        int32_t header[9] = {};
        for (int32_t& value : header)
            if (!readInt(value)) return key;
        key.kind = MessageKey::kParam;
        key.listener = listener;
        key.row = header[0];
        key.first = header[1];
        key.count = header[2];
        key.truncate = header[3] != 0 ? 1 : 0;
        for (int32_t i = 0; i < 5; ++i)
            key.format[i] = header[4 + i];
        return key;
    }
    if (name == "update-registry") {
        int32_t factory = 0;
        if (!readInt(factory)) return key;
        key.kind = MessageKey::kRegistry;
        key.listener = listener;
        key.row = factory != 0 ? 1 : 0;
        return key;
    }
    if (name == "update-param-info") {
        // Whether values follow the description: read past the description to its flag.
        CMemoryReader reader(bytes + at, size - at);
        // One that cannot be read still parts the listener's updates (as one without values).
        int32_t hasValues = 0;
        // A description that cannot be read is keyed as one without values.
        if (!skipParamInfo(reader) || !readOk(reader.readInt(hasValues))) hasValues = 0;
        key.kind = hasValues != 0 ? MessageKey::kParamInfoWithValues : MessageKey::kParamInfo;
        key.listener = listener;
        return key;
    }
    return key;
}

bool CParamInterfaceClientConnector::supersedes(const MessageKey& later, const MessageKey& earlier) {
    switch (later.kind) {
    case MessageKey::kUndoHistory:
        // A newer undo history replaces every queued one.
        return earlier.kind == MessageKey::kUndoHistory;
    case MessageKey::kRegistry:
        // Registry updates replace only the same listener's update with the same factory flag.
        return earlier.kind == MessageKey::kRegistry && earlier.listener == later.listener &&
               earlier.row == later.row;
    case MessageKey::kParamInfoWithValues:
        // The whole storage is replaced, with the description.
        return earlier.listener == later.listener &&
               (earlier.kind == MessageKey::kParam || earlier.kind == MessageKey::kParamInfo ||
                earlier.kind == MessageKey::kParamInfoWithValues);
    case MessageKey::kParam: {
        if (earlier.kind != MessageKey::kParam || earlier.listener != later.listener || earlier.row != later.row)
            return false;
        for (int32_t i = 0; i < 5; ++i)
            if (earlier.format[i] != later.format[i]) return false;
        // The later run writes every element the earlier wrote, and ends the row where the earlier
        // ended it (or the earlier left the length alone).
        const int64_t earlierEnd = int64_t(earlier.first) + earlier.count;
        const int64_t laterEnd = int64_t(later.first) + later.count;
        // Example: earlier first 10, count 5 (end 15); later first 8, count 10 (end 18). The later
        // one covers the earlier, so it supersedes it unless the earlier truncates and the later
        // does not.
        return later.first <= earlier.first && laterEnd >= earlierEnd && (later.truncate || !earlier.truncate);
    }
    default:
        return false;
    }
}

void CParamInterfaceClientConnector::queueBaseData(CByteBuffer& message) {
    const MessageKey key = messageKey(message);
    bool announce = false;
    {
        sys::ScopedLock hold(m_queueLock);
        if (!m_pending) {
            m_pending = new CPtrArray<CByteBuffer>();
            m_pendingKeys.setCount(0);
        }
        if (key.kind != MessageKey::kOther) {
            // Newest first; an update of values stops at its listener's last description.
            for (int32_t i = m_pending->count() - 1; i >= 0; --i) {
                const MessageKey& earlier = m_pendingKeys[i];
                // A value update never drops entries older than its listener's latest queued
                // description, so updates stay ordered around that description.
                if (key.kind == MessageKey::kParam && earlier.listener == key.listener &&
                    (earlier.kind == MessageKey::kParamInfo || earlier.kind == MessageKey::kParamInfoWithValues))
                    break;
                if (!supersedes(key, earlier)) continue;
                delete (*m_pending)[i];
                m_pending->removeAt(i);
                m_pendingKeys.removeAt(i);
                ++m_merged;
            }
        }
        // The buffer is moved into heap ownership, and the caller's message is left empty.
        CByteBuffer* copy = new CByteBuffer(static_cast<CByteBuffer&&>(message));
        m_pending->append(copy);
        m_pendingKeys.append(key);
        message.clear();
        // On the owner thread inside an open scope, delivery waits for the scope to end and no
        // announcement is posted.
        if (sys::currentThreadId() == m_ownerThread && CParamInterfaceDeliveryScope::defer(this)) return;
        // One announcement until a delivery takes the list: the messages appended meanwhile go with it.
        announce = !m_announced;
        m_announced = true;
    }
    if (!announce) return;
    if (!m_ownerBridge) {
        CString line("Parameter interface connector without event bridge: ");
        line.append(fullName);
        debugLog(line);
        return;
    }
    // Announced through the bridge of the connector's thread; the bridge drops the event when the
    // connector no longer exists by then.
    CAttrMap params;
    params.findOrInsertText("sender").setString(fullName);
    params.findOrInsertText("listener").setString(fullName);
    params.findOrInsertText("listener-id").setInt(objectId);
    params.findOrInsertText("listener-proc").setText("process-base-data");
    if (CError* error = m_ownerBridge->post(&params)) {
        logError(error);
        delete error;
        // The messages stay for the next delivery; the next message asks again.
        sys::ScopedLock hold(m_queueLock);
        // Clearing the flag makes the next queued message post again; the messages already queued
        // stay for that delivery.
        m_announced = false;
    }
}

CError* CParamInterfaceClientConnector::onProcessBaseData() {
    CPtrArray<CByteBuffer>* taken = nullptr;
    {
        // The whole list is taken under the queue lock, so senders can keep queueing while this
        // batch runs.
        sys::ScopedLock hold(m_queueLock);
        taken = m_pending;
        m_pending = nullptr;
        m_pendingKeys.setCount(0);
        m_announced = false;
    }
    if (!taken) return nullptr;
    CError* error = nullptr;
    {
        // m_lock is held through the batch, so setClient waits until it ends.
        sys::ScopedLock hold(m_lock);
        if (!m_client) {
            error = raiseError(fullName,
                               "@qorstr_CParamInterfaceClientConnector_onProcessBaseData_NoClientObject No "
                               "client object defined.");
        } else {
            CParamInterfaceClient* client = m_client;
            sys::ScopedLock message(client->messageLock());
            for (const CByteBuffer* block : *taken) {
                CMemoryReader reader(block->data(), block->size());
                CMemoryReader* previous = client->messageReader();
                client->setMessageReader(&reader);
                CString name;
                if (CError* e = reader.readString(name)) {
                    error = passError(e, fullName);
                } else if (CError* e2 = client->runEvent(name)) {
                    error = passError(e2, fullName);
                }
                client->setMessageReader(previous);
                // The first error stops the batch; the rest of the taken messages are discarded
                // with the list.
                if (error) break;
            }
        }
    }
    taken->clearOwned();
    delete taken;
    return error;
}

} // namespace qor
