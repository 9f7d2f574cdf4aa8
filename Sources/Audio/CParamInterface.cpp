#include "Audio/CParamInterface.h"

#include "Audio/CAudioParam.h"
#include "Audio/CParamInterfaceBase.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CError.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/LockRank.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

constexpr const char* kPath = "Audio/CParamInterface";

// The deliveries deferred to the thread's outermost delivery scope.
struct ScopeState {
    int32_t depth = 0;
    CArray<CParamInterfaceClientConnector*>* deferred = nullptr;
};

QOR_THREAD_LOCAL ScopeState t_scope;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Writer.

CParamInterfaceWriter::CParamInterfaceWriter(const char* event) {
    writeString(CString(event));
}

CParamInterfaceWriter::CParamInterfaceWriter(const CString& event) {
    writeString(event);
}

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
    if (t_scope.depth <= 0) return false;
    if (!t_scope.deferred) t_scope.deferred = new CArray<CParamInterfaceClientConnector*>();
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
    CParamInterfaceDeliveryScope delivery;
    // Host calls of the request (edit gestures, automation) wait here until every lock is left.
    CAudioParamLockScope hostCalls;
    sys::ScopedLock hold(m_lock);
    if (!m_base)
        return addError(nullptr, CString(kPath), __LINE__, fullName,
                        "@qorstr_CParamInterfaceBaseConnector_processClientData_NoBaseObject No base object "
                        "defined.");
    sys::ScopedLock message(m_base->messageLock());
    CMemoryReader* previous = m_base->messageReader();
    m_base->setMessageReader(&reader);
    CError* error = nullptr;
    CString name;
    if (CError* e = reader.readString(name)) {
        error = addError(e, CString(kPath), __LINE__, fullName);
    } else if (CError* e2 = m_base->runEvent(name)) {
        error = addError(e2, CString(kPath), __LINE__, fullName);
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
    CParamInterfaceDeliveryScope::forget(this);
    if (m_pending) {
        m_pending->clearOwned();
        delete m_pending;
    }
}

void CParamInterfaceClientConnector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("process-base-data"), &thunkProcessBaseData);
}

CError* CParamInterfaceClientConnector::thunkProcessBaseData(CObject* object) {
    return thunkResult(static_cast<CParamInterfaceClientConnector*>(object)->onProcessBaseData(), kPath,
                       __LINE__);
}

CError* CParamInterfaceClientConnector::init() {
    if (CError* error = CObject::init()) return addError(error, CString(kPath), __LINE__, fullName);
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

void CParamInterfaceClientConnector::queueBaseData(CByteBuffer& message) {
    {
        sys::ScopedLock hold(m_queueLock);
        if (!m_pending) m_pending = new CPtrArray<CByteBuffer>();
        CByteBuffer* copy = new CByteBuffer(static_cast<CByteBuffer&&>(message));
        m_pending->append(copy);
        message.clear();
    }
    if (sys::currentThreadId() == m_ownerThread && CParamInterfaceDeliveryScope::defer(this)) return;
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
    }
}

CError* CParamInterfaceClientConnector::onProcessBaseData() {
    CPtrArray<CByteBuffer>* taken = nullptr;
    {
        sys::ScopedLock hold(m_queueLock);
        taken = m_pending;
        m_pending = nullptr;
    }
    if (!taken) return nullptr;
    CError* error = nullptr;
    {
        sys::ScopedLock hold(m_lock);
        if (!m_client) {
            error = addError(nullptr, CString(kPath), __LINE__, fullName,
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
                    error = addError(e, CString(kPath), __LINE__, fullName);
                } else if (CError* e2 = client->runEvent(name)) {
                    error = addError(e2, CString(kPath), __LINE__, fullName);
                }
                client->setMessageReader(previous);
                if (error) break;
            }
        }
    }
    taken->clearOwned();
    delete taken;
    return error;
}

} // namespace qor
