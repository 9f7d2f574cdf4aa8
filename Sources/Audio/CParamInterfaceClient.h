// The user-interface end of the parameter interface: one per open editor (the base part of the audio
// interface client). Controls call it; it writes each call as one request and hands it to its client
// connector, which runs it on the interface base at once. The notifications that come back are routed
// by listener id to the listener objects registered in its two tables; the undo history it keeps
// itself and announces with "undo-history-changed".
//
// Ids: (client index << 16) + 1 + n, with one counter n per kind (undo data, parameter listeners,
// registry listeners). n runs through 0 to 65534 and then starts again at 0, so an id never carries
// into the client index; a listener id still in use is skipped.
//
// Everything here runs on the editor's user-interface thread; the connector holds the message lock
// while a notification runs.
#pragma once

#include <cstdint>

#include "Core/CError.h"
#include "Core/CMap.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"
#include "Platform/LockRank.h"

namespace qor {

class CAudioParamInfo;
class CAudioPreset;
class CAudioPresetBank;
class CByteBuffer;
class CParamInterfaceClientConnector;
class CParamInterfaceWriter;
struct CAudioParamValueChange;

// An object that listens to one parameter.
class CParamInterfaceParamListener : public CCheckedObject {
public:
    virtual ~CParamInterfaceParamListener() = default;
    // The reader stands on a parameter info record; read exactly that record.
    virtual CError* updateParamInfo(CInputStream& reader) = 0;
    // New values (row 9999: every group); the change lives only during the call.
    virtual void updateParam(const CAudioParamValueChange& change) = 0;
};

// An object that listens to one parameter registry.
class CParamInterfaceRegistryListener : public CCheckedObject {
public:
    virtual ~CParamInterfaceRegistryListener() = default;
    virtual void listenStarted() = 0;
    virtual void updateRegistry(bool /*factory*/, const CString& /*registryId*/,
                                const CStringArray& /*names*/, int32_t /*current*/) {}
    virtual void receivePreset(uint32_t /*requestId*/, const CAudioPreset& /*preset*/) {}
    virtual void receiveBank(uint32_t /*requestId*/, const CAudioPresetBank& /*bank*/) {}
};

class CParamInterfaceClient : public CObject {
public:
    static constexpr uint32_t kIdsPerClient = 65535;

    struct CParamEntry {
        CString name;
        CParamInterfaceParamListener* listener = nullptr;
    };
    struct CRegistryEntry {
        CString name;
        CParamInterfaceRegistryListener* listener = nullptr;
    };

    CParamInterfaceClient();
    ~CParamInterfaceClient() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // Binds "client-connector", takes its client index and asks for the undo history.
    CError* init() override;
    // Unregisters every listener at the base and leaves the connector.
    CError* deinit() override;

    // ---- Notifications (read from the message reader).
    virtual CError* onUpdateUndoHistory();
    virtual CError* onUpdateParamInfo();
    virtual CError* onUpdateParam();
    virtual CError* onUpdateRegistry();
    virtual CError* onRegistryData();

    // ---- Parameter requests.
    uint32_t listenParam(const CString& fullName, CParamInterfaceParamListener* listener);
    void unlistenParam(uint32_t id);
    void changeParam(uint32_t id, const CAudioParamValueChange& change, uint32_t undoId);
    void resetParam(uint32_t id, int32_t group, int32_t element, uint32_t undoId, bool useFirstElement);

    // ---- Undo requests.
    uint32_t createUndoData(const CString& name, bool mergeable, int32_t mergeId);
    void removeUndoData(uint32_t id);
    void submitUndoData(uint32_t id, const CString& name);
    void setUndoHistoryPos(int32_t position);

    // ---- Registry, preset and bank requests.
    void listenRegistry(const CString& name, CParamInterfaceRegistryListener* listener, uint32_t& id);
    void unlistenRegistry(uint32_t id);
    void sendUnlistenRegistry(uint32_t id);
    void setCurrentProgram(uint32_t id, int32_t index);
    void renamePreset(uint32_t id, int32_t index, const CString& name);
    void activateFactoryPreset(uint32_t id, int32_t index);
    bool activatePreset(uint32_t id, const CAudioPreset& preset, int32_t group);
    // True when the registry's parameters can take the preset (the check of an activation, changing
    // nothing): an entry with more rows or elements than its parameter holds is refused.
    bool checkPreset(uint32_t id, const CAudioPreset& preset);
    void requestPreset(uint32_t id, uint32_t requestId, bool factory, int32_t index, int32_t group);
    void requestBank(uint32_t id, uint32_t requestId, bool factory);
    void exchangeShadowPreset(uint32_t id);
    void updateShadowPreset(uint32_t id);
    void activateDefaultPreset(uint32_t id);
    void setDefaultPreset(uint32_t id, const CAudioPreset& preset);

    // Sends a composed request; false when it was not composed whole or the base refused it.
    bool sendRequest(CParamInterfaceWriter& writer);

    // ---- State.
    sys::CriticalSection& messageLock() { return m_messageLock; }
    CMemoryReader* messageReader() const { return m_reader; }
    void setMessageReader(CMemoryReader* reader) { m_reader = reader; }
    int32_t clientIndex() const { return m_clientIndex; }
    CParamInterfaceClientConnector* connector() const { return m_connector; }
    const CStringArray& undoHistoryNames() const { return m_undoNames; }
    int32_t undoHistoryPosition() const { return m_undoPosition; }
    int32_t paramListenerCount() const { return m_paramListeners.count(); }
    int32_t registryListenerCount() const { return m_registryListeners.count(); }
    // The next id of a kind for this client (exposed for the tests of the id rule).
    static uint32_t makeId(int32_t clientIndex, uint32_t n) {
        return uint32_t(clientIndex) * 65536u + 1u + (n % kIdsPerClient);
    }

    int32_t sampleRateCounter = 0; // the audio client's

protected:
    CError* readInt(int32_t& value, CSourcePlace where = CSourcePlace::current());
    CError* readString(CString& value, CSourcePlace where = CSourcePlace::current());

    int32_t m_clientIndex = 0;
    CParamInterfaceClientConnector* m_connector = nullptr;
    CStringArray m_undoNames;
    int32_t m_undoPosition = 0;
    sys::CriticalSection m_messageLock{4000};
    CMemoryReader* m_reader = nullptr;
    uint32_t m_undoCounter = 0;
    uint32_t m_paramCounter = 0;
    CMap<int32_t, CParamEntry> m_paramListeners;
    uint32_t m_registryCounter = 0;
    CMap<int32_t, CRegistryEntry> m_registryListeners;
};

} // namespace qor
