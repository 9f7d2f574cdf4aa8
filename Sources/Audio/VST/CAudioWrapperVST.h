// The VST 2.4 plug-in instance: the host-neutral audio wrapper joined to the VST effect.
//
// A host creates an instance through the library's VSTPluginMain (create()), which initialises the
// wrapper with the host's identification and the host-specific adjustments and starts it. The instance
// answers the host's queries (capabilities, vendor-specific queries, names, version, category), its
// suspend and resume, sample format, speaker arrangements and events, runs host blocks through the
// audio graph, and exposes the external parameters, the programs of the session bank and the state
// chunk, and hands the host its editor (CAudioWrapperVSTEditor).
//
// Every host entry runs under the floating-point guard and catches every exception (the VST layer);
// the entries below also check what the host hands over (null buffers, parameter numbers, texts).
//
// Threads: the host's main thread creates, initialises, queries and destroys the instance and calls
// suspend, resume, parameters, programs and chunks; its audio thread calls the process entries and
// usually setParameter and getParameter. The optional processing lock makes suspend, resume and the
// process calls exclusive; no other call takes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioWrapper.h"
#include "Core/CByteBuffer.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"
#include "Platform/Vst/VstEffect.h"

namespace qor {
class CAudioExtParam;
}

// Whether a mouse press in the editor gives the pressed window the keyboard focus: off for hosts of the
// vendor "Steinberg". The last instance initialised decides.
extern std::atomic<bool> focusOnMousePress;

class CAudioWrapperVST : public qor::vst::CEffectX, public qor::CAudioWrapper {
public:
    // Host version from which instances may use more than two channels.
    static constexpr int32_t kMultiChannelHostVersion = 2300;
    // Bytes offered to the host for its product and vendor strings.
    static constexpr size_t kHostStringBytes = 65;

    explicit CAudioWrapperVST(qor::vst::HostCallback host);
    ~CAudioWrapperVST() override;

    // A new, initialised and started instance; null when the initialisation failed (the error is shown
    // and freed). The body of VSTPluginMain once the application runs.
    static qor::vst::CEffectBase* create(qor::vst::HostCallback host);

    // ---- CAudioWrapper.
    qor::CError* init() override;
    void automateParam(uint32_t index, double value) override;
    void updateDisplay() override;
    void beginEdit(uint32_t index) override;
    void endEdit(uint32_t index) override;
    int32_t sizeWindow(int32_t width, int32_t height) override;

    // ---- Instance queries.
    intptr_t canDo(const char* text) override;
    intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override;
    int32_t getPlugCategory() override;

    // ---- Audio.
    void suspend() override;
    void resume() override;
    void processReplacing(float** inputs, float** outputs, int32_t frames) override;
    void processDoubleReplacing(double** inputs, double** outputs, int32_t frames) override;
    bool setProcessPrecision(int32_t precision) override;
    bool setSpeakerArrangement(qor::vst::SpeakerArrangement* input,
                               qor::vst::SpeakerArrangement* output) override;
    bool getSpeakerArrangement(qor::vst::SpeakerArrangement** input,
                               qor::vst::SpeakerArrangement** output) override;
    int32_t processEvents(qor::vst::Events* events) override;

    // ---- Parameters, programs, chunks.
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    void getParameterName(int32_t index, char* text) override;
    void getParameterLabel(int32_t index, char* text) override;
    void getParameterDisplay(int32_t index, char* text) override;
    int32_t getProgram() override;
    void setProgram(int32_t program) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t size, bool isPreset) override;

    // The channel labels: the input arrangement's speaker names, or "IN1", "IN2" ...
    void refreshChannelLabels();
    // A MIDI message (type, channel, two data bytes, time offset in seconds): accepted and ignored.
    virtual void onMidiMessage(int32_t type, int32_t channel, int32_t data1, int32_t data2, double offset);

    // ---- Fields.

    qor::sys::CriticalSection* processLock = nullptr; // owned; null when not used
    qor::CByteBuffer chunkBuffer;                     // the bytes of the last chunk handed to the host
    qor::vst::SpeakerArrangement* inputArrangement = nullptr;  // owned copy
    qor::vst::SpeakerArrangement* outputArrangement = nullptr; // owned copy
    bool isDoublePrecision = false;
    qor::CString hostProduct;
    qor::CString hostVendor;
    bool isOffline = false;
    int32_t hostInputChannels = 0;  // input channels reported to the host
    int32_t hostOutputChannels = 0; // output channels reported to the host

private:
    // One body for both process entries; `wide` tells which entry the host used.
    void processHost(const void* const* inputs, void* const* outputs, int32_t frames, bool wide);
    // Asks the host for its process level and feeds a change of the offline state to the wrapper.
    void updateProcessLevel();
    // Copies the output format into the output process.
    void publishOutputFormat();
    // The external parameter of a host parameter number, or null.
    qor::CAudioExtParam* extParam(int32_t index);
};
