// The user-interface end of the audio interface (tag "audio:interface-client"), one per open editor:
// the parameter interface client extended by the host format as last reported by the base, the
// hand-off of visualisation messages to the registered visualisation processor (the exchange), a
// private copy of the group-names parameter for group names, and the import of channel labels.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CMap.h"

namespace qor {

// The one object that processes visualisation for a client (the visualisation exchange).
class CAudioInterfaceVizProcessor {
public:
    virtual ~CAudioInterfaceVizProcessor() = default;
    virtual void startViz() = 0;
    virtual void stopViz() = 0;
    virtual void clearClient() = 0;
    virtual CError* readVizData(CInputStream& reader) = 0;
    virtual CError* readExportSlotNames(CInputStream& reader) = 0;
    virtual double getVizFps() = 0;
};

class CAudioInterfaceClient : public CParamInterfaceClient {
public:
    class CGroupNamesParamListener : public CParamInterfaceParamListener {
    public:
        CError* updateParamInfo(CInputStream& reader) override;
        void updateParam(const CAudioParamValueChange& change) override;
        CAudioInterfaceClient* owner = nullptr;
    };

    CAudioInterfaceClient();
    ~CAudioInterfaceClient() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* deinit() override;

    virtual CError* onClearClient();
    virtual CError* onStartViz();
    virtual CError* onStopViz();
    virtual CError* onUpdateInternalChannelCount();
    virtual CError* onUpdateGroupCount();
    virtual CError* onUpdateIoChannelCounts();
    virtual CError* onUpdateSampleRate();
    virtual CError* onVizData();
    virtual CError* onExportSlotNames();
    virtual CError* onImportChannelLabels();

    void requestVizData();
    void requestExportSlotNames();
    void unlistenViz(int32_t listenId);
    // The display name of a channel group ("1" for group 0 while the names are unknown).
    CString& getGroupName(CString& out, int32_t group);

    void setVizProcessor(CAudioInterfaceVizProcessor* processor) { m_vizProcessor = processor; }
    CAudioInterfaceVizProcessor* vizProcessor() const { return m_vizProcessor; }

    int32_t internalChannelCount = 2;
    int32_t groupCount = 2;
    int32_t inputChannelCount = 2;
    int32_t outputChannelCount = 2;
    int32_t sideChainInputCount = 0;
    double sampleRate = 44100.0;

private:
    void sendIndexRequest(const char* event);
    CError* raise(const char* event);

    CMap<int32_t, CString> m_vizListens;
    CAudioInterfaceVizProcessor* m_vizProcessor = nullptr;
    CAudioParamInfo m_groupNamesInfo;
    CAudioParamStorage m_groupNames;
    CGroupNamesParamListener m_groupNamesListener;
};

} // namespace qor
