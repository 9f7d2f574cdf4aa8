// The in-process connector pair: the client end calls the base end directly; the base end keeps its
// client connectors by index ("other:param-interface-base-connector-uni" and
// "other:param-interface-client-connector-uni").
#pragma once

#include <cstdint>

#include "Audio/CParamInterface.h"
#include "Core/CMap.h"

namespace qor {

class CParamInterfaceClientConnectorUni;

class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
    CParamInterfaceBaseConnectorUni();
    ~CParamInterfaceBaseConnectorUni() override;

    // One client, or every client with -1 (the last one takes the block, the others copies). Only the
    // lookup and the queue append happen under the client-map lock; deliveries run after it (at the end
    // of the thread's delivery scope, or on the client's thread).
    void sendBaseData(int32_t clientIndex, CByteBuffer& message) override;

    // Registers a client connector under the next index (0, 1, 2 ...; never reused) and returns it.
    int32_t registerClient(CParamInterfaceClientConnectorUni* client);
    // Removes the index from the map (nothing when absent).
    void unregisterClient(int32_t clientIndex);
    int32_t clientCount();
    int32_t lastClientIndex();

private:
    sys::CriticalSection m_mapLock{4000};
    int32_t m_lastIndex = -1;
    CMap<int32_t, CParamInterfaceClientConnectorUni*> m_clients;
};

class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
    // Finds the base connector named by "base-connector" (from the instance root that the tree's root
    // names in "BaseConnectorRootPtr", else from the own root) and registers with it.
    CError* init() override;
    // Leaves the base connector's map (ending the pending undo steps of this client), then the tree.
    void removeFromParent() override;
    // Runs the request on the base now; an error is dropped and gives false.
    bool sendClientData(const CByteBuffer& message) override;

    CParamInterfaceBaseConnectorUni* baseConnector() const { return m_baseConnector; }

private:
    CParamInterfaceBaseConnectorUni* m_baseConnector = nullptr;
};

} // namespace qor
