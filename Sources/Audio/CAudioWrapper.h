// The host-neutral plug-in instance: one object per instance a host creates.
//
// The wrapper builds the per-instance object tree "plugin" from the run-time template that the shared
// description names ("shared::audio" attribute "plugin-tag"), finds the objects the host layer needs
// (audio environment, parameter collector and registry, visualisation collector, interface base,
// external parameters, controller table, processing context), creates the main and the output process
// of the audio graph, and keeps the host parameters through which host state (offline rendering,
// oversampling mode, latency change, tempo, recording) reaches the graph. It binds global settings to
// parameters in both directions, saves and restores the instance's state as a host chunk, runs host
// blocks through the graph in chunks of at most 512 frames, and serves the interface base as its data
// provider.
//
// A host layer derives from it (the VST 2.4 plug-in, Sources/Audio/VST) and implements the host-facing
// operations (automateParam, updateDisplay, beginEdit, endEdit, sizeWindow). Nothing is sent toward the
// host before start() has completed (`started`).
//
// Threads: construction, init, start, suspend, resume and destruction run on the host's main thread
// while no audio call is in progress (resume and suspend under the host layer's processing lock when it
// uses one). processBlock and the host-state feeds run on the audio thread. The audio environment's
// lock guards `active`, the sample rate and the host channel counts, which other threads read through
// the data-provider operations. A parameter's lock is taken before the wrapper's `lock`.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioRunPlan.h"
#include "Audio/CAudioSwitchFade.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CApplicationData;
class CAudioCCTable;
class CAudioEnv;
class CAudioExtParamList;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioProcessBase;
class CAudioProcessDefBase;
class CAudioLinkBufferSet;
class CAudioProcessLink;
class CAudioVizCollector;
class CError;
class CModOutput;
class CObject;
class CZEPRAContext;
class CZEPRAContextObject;
struct CAudioProcessEnv;

class CAudioWrapper : public CAudioExtParamHostBridge, public CAudioInterfaceDataProvider {
public:
    // Frames per pass through the graph.
    static constexpr int32_t kChunkFrames = 512;
    // Host channels a block may carry (the internal channel count's limit).
    static constexpr int32_t kMaxHostChannels = 32;

    // Ties a parameter of the instance to a text item of an application-data store, both ways: a change
    // of the parameter is saved as the item, a save of the item by anybody else sets the parameter.
    class CGlobalParam : public CBridge {
    public:
        // Observes the store item.
        class CDataBridge : public CApplicationDataBridge<CGlobalParam> {
        public:
            explicit CDataBridge(CGlobalParam* owner) : CApplicationDataBridge<CGlobalParam>(owner) {}
            ~CDataBridge() override { detach(); }
            void onBridgeEvent(const CBridgeEvent* event) override;
        };

        CGlobalParam() : dataBridge(this) {}
        ~CGlobalParam() override;

        // Binds to the collector's parameter of that full name (created when absent) and to the store's
        // item: the stored text (or the parameter's default text) sets the parameter once.
        void bind(CAudioParamCollector* collector, const CString& paramName, CApplicationData* dataStore,
                  const CString& item);
        // The parameter changed: its text is saved as the item (not for its own changes).
        void onBridgeEvent(const CBridgeEvent* event) override;

        // The item's text: the stored text, or `defaultText` while there is no item.
        CString loadText();
        // Sets element 0 of group 0 of a numeric parameter to the value of the text (under its lock).
        void applyText(const CString& text);

        CDataBridge dataBridge;
        CAudioParam* param = nullptr;
        CApplicationData* store = nullptr;
        CString itemName;
        CString defaultText;
    };

    // A host parameter the wrapper writes (offline state, oversampling mode, tempo, recording, latency
    // change). Off the audio thread a write is an ordinary value change. On the audio thread it takes no
    // lock and allocates nothing: the change goes to the audio side through the collector's hand-over
    // (it reaches the graph at the next flush at the latest), and the value waits in this object's slot
    // until a non-audio thread applies it to the parameter's current values, raising its events there.
    class CHostStateParam : public CAudioParamHandOver {
    public:
        void bind(CAudioParam* p, CAudioParamCollector* c) {
            param = p;
            collector = c;
        }
        void write(double value, bool immediate, double time, const void* source);
        void applyHandOver() override;

        CAudioParam* param = nullptr;
        CAudioParamCollector* collector = nullptr;

    private:
        CAudioParamHandOverSlot m_slot;
        uint32_t m_appliedSequence = 0; // the applying thread's
    };

    // Follows "plugin.modMain.main-window-size".
    class CWinSizeParamListener : public COwnedBridge<CAudioWrapper> {
    public:
        explicit CWinSizeParamListener(CAudioWrapper* owner) : COwnedBridge<CAudioWrapper>(owner) {}
        ~CWinSizeParamListener() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override;
    };

    // Hears the registry's program changes, renames and bank replacements.
    class CProgramChangeBridge : public COwnedBridge<CAudioWrapper> {
    public:
        explicit CProgramChangeBridge(CAudioWrapper* owner) : COwnedBridge<CAudioWrapper>(owner) {}
        ~CProgramChangeBridge() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override;
    };

    CAudioWrapper();
    ~CAudioWrapper() override;
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // ---- Host-facing operations (the host layer implements them).

    // Builds the instance. Called once; after an error the wrapper is only destroyed.
    virtual CError* init();
    // The host re-reads program names and parameter texts.
    virtual void updateDisplay() {}
    // The host resizes the editor; answers the host's result.
    virtual int32_t sizeWindow(int32_t width, int32_t height);
    // The graph's latency changed: reported to the host at the end of the audio call.
    virtual void latencyChanged();

    // ---- Parts of init, public for the tests.

    CError* acquirePluginCode();
    CError* parseVersion();
    // The version text's pieces as init reads them: 2 or 3 pieces separated by '.', empty pieces
    // dropped, each a decimal or hexadecimal integer that is not negative. False otherwise.
    static bool parseVersionText(const CString& text, int32_t& major, int32_t& minor, int32_t& build);
    // A switch setting's text: "1" and "true" are on, every other text off (exact, case-sensitive).
    static bool isSettingOn(const CString& text);
    // The oversampling mode for an offline state at a sample rate (setHostOffline's rule).
    int32_t oversamplingModeFor(bool offline, double sampleRate) const;

    // ---- Start, suspend, resume and host-state feeds.

    void start();
    void resume();
    void suspend();
    void reconfigure();
    // Destroys what the audio thread retired (the change records and queues the collector keeps,
    // CZEPRAContext::freeRetired) and gives back the slots that frees; while no block is processed
    // (suspend, destruction).
    void releaseRetired();
    void clearLatencyChange();
    void setSampleRate(double rate);
    void setHostTempo(double bpm);
    void setHostRecording(bool recording);
    void setHostOffline(bool offline);

    // ---- Audio.

    // One host block on the audio thread: the parameter changes queued since the last block take
    // effect, then the block runs through the graph in chunks of at most kChunkFrames frames. Inputs
    // and outputs are planar, doubles or floats as `inputIsDouble`/`outputIsDouble` say; a null channel
    // pointer reads as silence (input) or is skipped (output). Host output channels the graph leaves
    // without samples get silence. Advances the running time and calls latencyChanged when the graph's
    // latency changed during the block.
    void processBlock(const void* const* inputs, void* const* outputs, int32_t frames);

    // ---- Chunks.

    // The current program (isPreset) or the session bank as a host chunk: with the header, 16 zero
    // bytes, then the compressed block 'aprs' or 'abnk' holding the record.
    CError* getChunk(CByteBuffer& out, bool isPreset, bool withHeader);
    // Applies a host chunk. With the header, 16 bytes or fewer are accepted and ignored.
    CError* setChunk(const void* data, int32_t size, bool isPreset, bool withHeader);

    // ---- Window size.

    // The window-size rule: result 0 when not used, else 1 or the host's answer to sizeWindow.
    int32_t updateWindowSize();

    // ---- Data provider (the interface base asks about the host side).

    int32_t getInternalChannelCount() override { return internalChannelCount; }
    int32_t getGroupCount() override { return groupCount; }
    int32_t getInputChannelCount() override;
    int32_t getOutputChannelCount() override;
    int32_t getSideChainInputCount() override;
    double getSampleRate() override;
    void beginParamEdit(CAudioParam* param, int32_t row, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t row, int32_t element) override;
    void importChannelLabels() override;

    // The external index of a parameter element, or -1.
    int32_t externalIndexOf(CAudioParam* param, int32_t group, int32_t element);
    // The wrapper as the source of its own changes.
    void* sourceId() { return static_cast<CAudioWrapper*>(this); }

    // ---- Fields.

    CObject* rootObject = nullptr; // owned
    CObject* projectObject = nullptr;
    CObject* pluginObject = nullptr;
    CAudioExtParamList* extParamList = nullptr;
    CAudioParamRegistry* paramRegistry = nullptr;
    uint32_t pluginCode = 0;
    int32_t internalChannelCount = 0;
    int32_t groupCount = 0;
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    int32_t versionBuild = 0;
    bool force2ch = false;
    bool latencyReportPending = true;
    bool sidechain = false;
    bool vizAlwaysActive = false;
    CZEPRAContext* zepraContext = nullptr;
    CAudioProcessLink* hostInputLink = nullptr;
    CAudioLinkBufferSet* hostInputFormat = nullptr;
    int32_t inputChannelCount = 0;
    int32_t outputChannelCount = 0;
    // Channel counts or the sample rate changed since the last reconfiguration.
    bool ioFormatChanged = false;
    int32_t sidechainInputCount = 0;
    CPtrArray<CString> channelLabels;
    sys::CriticalSection lock{4000}; // guards channelLabels
    bool started = false;
    CAudioEnv* audioEnv = nullptr;
    CAudioInterfaceBase* interfaceBase = nullptr;
    CZEPRAContextObject* zepraContextObject = nullptr;
    CAudioProcessEnv* processEnvironment = nullptr; // owned
    CAudioParamCollector* paramCollector = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CString appName;
    CString appVendor;
    CAudioProcessDefBase* mainDef = nullptr;
    CString mainName;
    CAudioProcessBase* mainProcess = nullptr; // owned
    CAudioProcessDefBase* outputDef = nullptr;
    CString outputName;
    CAudioProcessBase* outputProcess = nullptr; // owned
    CModOutput* output = nullptr;
    CAudioCCTable* ccTable = nullptr;
    // Parameter -> ((element << 8) | group) -> external index.
    CMap<CAudioParam*, CMap<int32_t, int32_t>> extParamMap;
    bool inputIsDouble = false;
    bool inputIsInterleaved = false;
    bool outputIsDouble = false;
    bool outputIsInterleaved = false;
    bool sidechainIsDouble = false;
    bool sidechainIsInterleaved = false;
    bool latencyParamCleared = false;
    int32_t autoOversamplingRtMode = 0;
    int32_t oversamplingLevel = 1;
    int32_t hostOversamplingMode = 0;
    double hostTempo = -1.0;
    bool hostRecording = false;
    bool useHostBpm = false;
    bool useHostRecording = false;
    bool hostOffline = false;
    CAudioParam* hostOversamplingModeParam = nullptr;
    CAudioParam* hostOfflineParam = nullptr;
    CAudioParam* hostLatencyChangeParam = nullptr;
    CAudioParam* hostBpmParam = nullptr;
    CAudioParam* hostRecParam = nullptr;
    CAudioParam* bypassParam = nullptr;
    CAudioParam* windowSizeParam = nullptr;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    bool useWindowResizing = false;
    CWinSizeParamListener* winSizeListener = nullptr; // owned
    // The host parameters above, as the wrapper writes them (hostStateOf finds one's).
    static constexpr int32_t kHostStates = 5;
    CHostStateParam hostStates[kHostStates];
    CPtrArray<CGlobalParam> globalParams;
    CProgramChangeBridge programChangeBridge;
    // The steady-state plan of the chunks (CAudioRunPlan.h); off, every chunk runs through the graph.
    CAudioRunPlan runPlan;
    // The output's fade around a change of the oversampling chain (CAudioSwitchFade.h).
    CAudioSwitchFade switchFade;
    bool useRunPlan = true;

protected:
    // Writes element 0 of a numeric host parameter as a change made on the audio thread, stamped with
    // the running time.
    void timedChange(CAudioParam* param, double value);
    // Writes element 0 of a numeric host parameter as an ordinary change.
    void plainChange(CAudioParam* param, double value);
    // The writer of a host parameter, or null for another parameter.
    CHostStateParam* hostStateOf(CAudioParam* param);

private:
    void createGlobalParams();
    // Queues one chunk of host input on every host input channel.
    void queueInput(const void* const* inputs, int32_t offset, int32_t frames);
    // One chunk of host input channel `channel` (from frame `offset` on), cleaned, into `samples`.
    void writeInput(double* samples, const void* const* inputs, int32_t channel, int32_t offset, int32_t frames);
    // Runs the graph once and copies the output of one chunk.
    void runChunk(void* const* outputs, int32_t offset, int32_t frames);
    // The same chunk through the ready run plan.
    void replayChunk(const void* const* inputs, void* const* outputs, int32_t offset, int32_t frames);
    // The host output channels at `offset` in `shifted`, silenced for `frames` frames.
    void silenceOutputs(void* const* outputs, void** shifted, int32_t offset, int32_t frames);
};

} // namespace qor
