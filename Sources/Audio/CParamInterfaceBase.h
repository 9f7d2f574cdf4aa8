// The audio-side server of the parameter interface of one plug-in instance.
//
// The base owns the instance's undo history (its base class), the undo steps that clients opened and
// not yet submitted, and one listener per listener id that a client registered for a parameter or a
// parameter registry. Clients reach it only through request messages that the base connector runs as
// events of the base; it answers with notifications sent through the same connector.
//
// Ids: a client makes every listener id and undo-data id as (client index << 16) + 1 + n; the base
// sends a listener's notifications to the client index id >> 16.
//
// Locks (docs/locking.md): the connector lock and the message lock are held while a request runs; the
// undo lock guards the pending steps and the parameter-listener table; the registry-listener table has
// a small lock of its own, so that a registry's notification (which holds the registry's bridge-base
// lock) never waits for the undo lock. Edit gestures reach the host (beginParamEdit, endParamEdit)
// only after every lock is left.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Core/CError.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CBridge.h"
#include "Core/CMap.h"
#include "Core/CMemoryReader.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistry;
class COutputStream;
class CParamInterfaceBaseConnector;
struct CAudioParamValueChange;

class CParamInterfaceBase : public CAudioParamUndo {
public:
    // Follows one parameter on the collector's hub.
    class CParamListener : public CBridge {
    public:
        CParamListener(CParamInterfaceBase* base, CAudioParam* param, int32_t id)
            : base(base), param(param), listenerId(id) {}
        ~CParamListener() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override;

        CParamInterfaceBase* base;
        CAudioParam* param;
        int32_t listenerId;
    };

    // Follows one registry's session bank and current program.
    class CRegistryListener : public CBridge {
    public:
        CRegistryListener(CParamInterfaceBase* base, CAudioParamRegistry* registry, int32_t id)
            : base(base), registry(registry), listenerId(id) {}
        ~CRegistryListener() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override;

        CParamInterfaceBase* base;
        CAudioParamRegistry* registry;
        int32_t listenerId;
    };

    // The largest element an edited-element key can hold (the row takes the low 8 bits).
    static constexpr int32_t kMaxKeyElement = 0x7FFFFF;
    static constexpr int32_t kMaxKeyRow = 0xFF;

    CParamInterfaceBase();
    // Deletes the listeners, then the pending steps (without ending their edits), then the history.
    ~CParamInterfaceBase() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // The undo history's init, then "base-connector" and "param-collector".
    CError* init() override;
    // Detaches every listener and disconnects the connector.
    CError* deinit() override;
    // Sends "update-undo-history" to every client once the locks are left (called with the undo lock
    // held).
    void onHistoryChanged() override;

    // Edit gestures of an element of a pending step; empty here. They are called after every lock of
    // the request has been left.
    virtual void beginParamEdit(CAudioParam* param, int32_t row, int32_t element);
    virtual void endParamEdit(CAudioParam* param, int32_t row, int32_t element);

    // ---- Request handlers (read their arguments from the message reader).
    virtual CError* onCreateUndoData();
    virtual CError* onRemoveUndoData();
    virtual CError* onSubmitUndoData();
    virtual CError* onRequestUndoHistory();
    virtual CError* onSetUndoHistoryPos();
    virtual CError* onListenParam();
    virtual CError* onUnlistenParam();
    virtual CError* onChangeParam();
    virtual CError* onResetParam();
    virtual CError* onListenRegistry();
    virtual CError* onUnlistenRegistry();
    virtual CError* onSetCurrentProgram();
    virtual CError* onRenamePreset();
    virtual CError* onActivateFactoryPreset();
    virtual CError* onActivatePreset();
    virtual CError* onRequestPreset();
    virtual CError* onRequestBank();
    virtual CError* onSetDefaultPreset();
    virtual CError* onActivateDefaultPreset();
    virtual CError* onExchangeShadowPreset();
    virtual CError* onUpdateShadowPreset();
    // "check-preset": reads the preset against the registry's parameters, as an activation would,
    // changing nothing; the refusal is the result.
    virtual CError* onCheckPreset();

    // ---- Notifications.
    void sendParamInfo(int32_t listenerId, const CAudioParamInfo& info, const CAudioParamValueChange* change);
    // The parameter's info, then its values (a change of all rows and one "update-param" per row), read
    // under its lock.
    void sendParamState(int32_t listenerId, CAudioParam& param);
    void sendUndoHistory(int32_t clientIndex);
    void sendRegistryUpdate(int32_t listenerId, bool factory);
    // Hands a composed message to the connector (dropped without one).
    void send(int32_t clientIndex, CByteBuffer& message);

    // The client index a listener or undo-data id belongs to.
    static int32_t clientOf(int32_t id) { return id >> 16; }

    // Ends the edits of every pending step that the client opened and deletes those steps; called
    // when a client connector leaves.
    void endClientSteps(int32_t clientIndex);

    // ---- State used by the connector and by tests.
    sys::CriticalSection& messageLock() { return m_messageLock; }
    CMemoryReader* messageReader() const { return m_reader; }
    void setMessageReader(CMemoryReader* reader) { m_reader = reader; }
    CParamInterfaceBaseConnector* baseConnector() const { return m_connector; }
    CAudioParamCollector* paramCollector() const { return m_paramCollector; }
    int32_t pendingStepCount();
    int32_t paramListenerCount();
    int32_t registryListenerCount();
    int32_t messageCounter = 0; // the sample-rate messages of the audio interface base

protected:
    // Reads from the message reader; errors get the handler's location.
    CError* readInt(int32_t& value, CSourcePlace where = CSourcePlace::current());
    // Reads the integers in order; the first failure stops.
    CError* readInts(std::initializer_list<int32_t*> values,
                     CSourcePlace where = CSourcePlace::current());
    CError* readString(CString& value, CSourcePlace where = CSourcePlace::current());
    CError* getRegistry(int32_t listenerId, CAudioParamRegistry*& registry);
    // Answers "request-preset" (preset) or "request-bank": "registry-data" with the listener id, the
    // request id, the kind and what `write` writes of the listener's registry.
    using CRegistryWrite = CError* (*)(CAudioParamRegistry& registry, COutputStream& out,
                                       const int32_t* arguments);
    CError* sendRegistryData(int32_t listenerId, int32_t requestId, bool preset, CRegistryWrite write,
                             const int32_t* arguments);
    // Takes the pending step out of the table and ends its edits (under the undo lock); null when
    // there is none. The caller deletes it or enters it into the history.
    CAudioParamUndoEntry* takePendingStep(int32_t id);
    // Calls endParamEdit for every edited element of the step, after the locks are left.
    void endEntryEdits(CAudioParamUndoEntry* entry);
    // Queues one edit gesture until the thread's locks are left.
    void deferEdit(CAudioParam* param, int32_t row, int32_t element, bool begin);

    CAudioParamCollector* m_paramCollector = nullptr;
    CParamInterfaceBaseConnector* m_connector = nullptr;
    CMap<int32_t, CAudioParamUndoEntry*> m_pendingSteps; // owned; undo lock
    sys::CriticalSection m_messageLock{4000};
    CMemoryReader* m_reader = nullptr;
    CMap<int32_t, CParamListener*> m_paramListeners; // owned; undo lock
    sys::CriticalSection m_registryTableLock{4000};
    CMap<int32_t, CRegistryListener*> m_registryListeners; // owned; m_registryTableLock
};

} // namespace qor
