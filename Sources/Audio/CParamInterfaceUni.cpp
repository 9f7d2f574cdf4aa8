/*
 * Connects parameter-interface clients to a base in the same process. A client connector's init
 * finds the base connector and registers under a new index. The base keeps index-to-client entries
 * under its map lock and queues base messages to one client or to all of them. Client requests go
 * straight into the base's processClientData. removeFromParent unregisters the client, which
 * reaches onClientRemoved.
 */
#include "Audio/CParamInterfaceUni.h"

#include "Core/CError.h"
#include "Platform/LockRank.h"

namespace qor {

CParamInterfaceBaseConnectorUni::CParamInterfaceBaseConnectorUni() {
    m_mapLock.setRank(sys::kRankClientMap);
}

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni() = default;

void CParamInterfaceBaseConnectorUni::sendBaseData(int32_t clientIndex, CByteBuffer& message) {
    sys::ScopedLock hold(m_mapLock);
    if (clientIndex == -1) {
        // Every client but the last gets a copy and the last gets the message itself. With 3
        // clients, left runs 2, 1, 0, so two copies are queued before the original.
        int32_t left = m_clients.count();
        for (auto& node : m_clients) {
            if (--left > 0) {
                CByteBuffer copy(message);
                node.value->queueBaseData(copy);
            } else {
                node.value->queueBaseData(message);
            }
        }
        return;
    }
    auto node = m_clients.find(clientIndex);
    if (node) node->value->queueBaseData(message);
}

int32_t CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnectorUni* client) {
    sys::ScopedLock hold(m_mapLock);
    // m_lastIndex only grows, so an index is never handed out twice.
    const int32_t index = ++m_lastIndex;
    m_clients.findOrInsert(index)->value = client;
    return index;
}

void CParamInterfaceBaseConnectorUni::unregisterClient(int32_t clientIndex) {
    {
        sys::ScopedLock hold(m_mapLock);
        // An index that is not in the map returns here without calling onClientRemoved. Otherwise
        // the callback runs after the map lock is released.
        if (!m_clients.erase(clientIndex)) return;
    }
    onClientRemoved(clientIndex);
}

int32_t CParamInterfaceBaseConnectorUni::clientCount() {
    sys::ScopedLock hold(m_mapLock);
    return m_clients.count();
}

int32_t CParamInterfaceBaseConnectorUni::lastClientIndex() {
    sys::ScopedLock hold(m_mapLock);
    return m_lastIndex;
}

CError* CParamInterfaceClientConnectorUni::init() {
    if (CError* error = CParamInterfaceClientConnector::init()) return passError(error, fullName);
    // The search starts at the tree root, or at this object when there is no root. An object named
    // by the root's "BaseConnectorRootPtr" replaces it.
    CObject* searchRoot = root ? root : this;
    if (auto node = searchRoot->attributes.find(CString("BaseConnectorRootPtr"))) {
        if (auto* instanceRoot = static_cast<CObject*>(node->value.getPointer(nullptr)))
            searchRoot = instanceRoot;
    }
    CParamInterfaceBaseConnectorUni* found = nullptr;
    if (CError* error = searchRoot->findObjectChecked(found, getAttrString(CString("base-connector"))))
        return passError(error, fullName);
    m_baseConnector = found;
    m_clientIndex = found->registerClient(this);
    return nullptr;
}

void CParamInterfaceClientConnectorUni::removeFromParent() {
    if (m_baseConnector) {
        CParamInterfaceBaseConnectorUni* base = m_baseConnector;
        // The pointer is cleared before unregistering, so the client unregisters only once and
        // later sends return false.
        m_baseConnector = nullptr;
        base->unregisterClient(m_clientIndex);
    }
    CParamInterfaceClientConnector::removeFromParent();
}

bool CParamInterfaceClientConnectorUni::sendClientData(const CByteBuffer& message) {
    if (!m_baseConnector) return false;
    CMemoryReader reader(message.data(), message.size());
    // The base runs the request before this returns. Its error is deleted here, so the caller sees
    // only false.
    if (CError* error = m_baseConnector->processClientData(reader)) {
        delete error;
        return false;
    }
    return true;
}

} // namespace qor
