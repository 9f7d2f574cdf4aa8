// The audio-side interface object of a plug-in instance (tag "audio:interface-base"): the parameter
// interface base extended by visualisation listens and data, the host format (channel counts, sample
// rate), the processing state pushed by the host wrapper, and the way back to the host for edit
// gestures and the import of channel labels (through CAudioInterfaceDataProvider).
//
// Sample-rate messages carry the base's message counter: every "update-sample-rate" of one base carries
// a larger counter than the one before, because the counter is raised and the message handed to the
// connector under the message lock; clients drop a message whose counter is below the largest seen.
#pragma once

#include <cstdint>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CParamInterfaceBase.h"
#include "Core/CBridge.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CAudioParam;

// What the interface base reads of the host format and calls on the host; the host wrapper
// implements it and does its own locking.
class CAudioInterfaceDataProvider {
public:
    virtual ~CAudioInterfaceDataProvider() = default;
    virtual int32_t getInternalChannelCount() = 0;
    virtual int32_t getGroupCount() = 0;
    virtual int32_t getInputChannelCount() = 0;
    virtual int32_t getOutputChannelCount() = 0;
    virtual int32_t getSideChainInputCount() = 0;
    virtual double getSampleRate() = 0;
    virtual void beginParamEdit(CAudioParam* param, int32_t row, int32_t element) = 0;
    virtual void endParamEdit(CAudioParam* param, int32_t row, int32_t element) = 0;
    virtual void importChannelLabels() = 0;
};

class CAudioInterfaceBase : public CParamInterfaceBase {
public:
    // The number of export slots of the process (indexes 0 to 47).
    static constexpr int32_t kExportSlotCount = 48;

    class CExportSlotNameListener : public COwnedBridge<CAudioInterfaceBase> {
    public:
        explicit CExportSlotNameListener(CAudioInterfaceBase* owner)
            : COwnedBridge<CAudioInterfaceBase>(owner) {}
        ~CExportSlotNameListener() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override;
    };

    struct VizListen {
        int32_t exportSlot = -1;
        CString dataName;
        CAudioVizCollector::VizSlotEntry* slot = nullptr;
    };

    CAudioInterfaceBase();
    ~CAudioInterfaceBase() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* deinit() override;

    // Host wrapper: once, before any push; connects the base to its connector.
    void setDataProvider(CAudioInterfaceDataProvider* provider);
    void sendClearClient();
    void sendStartViz(int32_t client);
    void sendStopViz(int32_t client);
    void sendUpdateIoChannelCounts(int32_t client);
    void sendUpdateSampleRate(int32_t client);

    // Edit gestures go to the host (after every lock of the request is left).
    void beginParamEdit(CAudioParam* param, int32_t row, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t row, int32_t element) override;

    virtual CError* onListenViz();
    virtual CError* onUnlistenViz();
    virtual CError* onRequestVizData();
    virtual CError* onRequestExportSlotNames();
    virtual CError* onRequestInternalChannelCount();
    virtual CError* onRequestGroupCount();
    virtual CError* onRequestIoChannelCounts();
    virtual CError* onRequestSampleRate();
    virtual CError* onImportChannelLabels();

    // Sends "export-slot-names" to a client (-1: every client).
    void sendExportSlotNames(int32_t client);

    CAudioVizCollector* vizCollector() const { return m_vizCollector; }
    int32_t vizListenCount();

private:
    void sendCount(const char* event, int32_t client, int32_t value);
    void releaseListen(VizListen& listen);

    CAudioInterfaceDataProvider* m_provider = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    CMap<int32_t, VizListen> m_vizListens; // undo lock
    CExportSlotNameListener* m_exportNames = nullptr;
};

} // namespace qor
