// The plug-in side of the VST 2.4 interface: the effect base classes a plug-in derives from, the
// dispatcher that turns the host's opcodes into virtual calls, and the editor base.
//
// Every entry from the host (dispatcher, both process entries, setParameter, getParameter and the
// library's VSTPluginMain through startEffect) runs under the floating-point guard and catches every
// exception; an exception answers 0 (and silence from a process call). The entries check what the host
// hands over before a virtual operation sees it:
// - parameter indexes outside [0, numParams) are ignored (getParameter answers 0); a value that is not
//   finite is ignored, any other is clamped to [0, 1];
// - program numbers outside [0, numPrograms) are ignored;
// - texts from the host are read up to kHostTextLimit bytes; texts to the host are cut to the interface
//   limits and always terminated; a null text pointer is never written or read;
// - a chunk with a null pointer, a negative size or a size above kMaxChunkBytes is refused with 0
//   before setChunk sees it; getChunk's pointer is cleared when the plug-in hands out nothing;
// - sample rates that are not finite or not positive and block sizes below 1 are ignored;
// - speaker arrangements with a null pointer or a channel count outside [0, kMaxArrangementChannels]
//   are refused; event lists with a null pointer or a negative count are ignored.
// Time information from the host is copied; a tempo that is not finite or not positive clears the
// tempo-valid flag of the copy.
#pragma once

#include "Platform/Vst/VstAbi.h"

#include <cstddef>
#include <cstdint>

namespace qor::vst {

constexpr intptr_t kMaxChunkBytes = 256 * 1024 * 1024;
constexpr size_t kHostTextLimit = 255;
constexpr int32_t kMaxArrangementChannels = 64;
// The buffer a text getter writes into: it holds this many bytes, zeroed.
constexpr size_t kTextScratchBytes = kHostTextLimit + 1;

// A text the host hands over, read up to kHostTextLimit bytes into buffer (kTextScratchBytes bytes) and
// terminated: the host's text need not be.
void readHostText(char* buffer, const void* ptr);

// Copies at most maxChars characters of src into dest and terminates it (dest holds maxChars + 1 bytes).
// A null dest is left alone; a null src gives the empty text.
void copyText(char* dest, const char* src, size_t maxChars);

// A heap copy of a speaker arrangement with room for all its channels; null when the arrangement is
// null or its channel count lies outside [0, kMaxArrangementChannels]. Free it with freeArrangement.
SpeakerArrangement* copyArrangement(const SpeakerArrangement* from);
void freeArrangement(SpeakerArrangement* arrangement);

class CEffectBase;

// The editor a plug-in hands to the host with CEffectBase::setEditor.
class CEditorBase {
public:
    explicit CEditorBase(CEffectBase* effect) : m_effect(effect) {}
    virtual ~CEditorBase() = default;
    CEditorBase(const CEditorBase&) = delete;
    CEditorBase& operator=(const CEditorBase&) = delete;

    CEffectBase* getEffect() const { return m_effect; }
    // Hands out the editor's size; *rect is null before the call.
    virtual bool getRect(Rect** rect) {
        *rect = nullptr;
        return false;
    }
    // Opens the editor inside the host's window.
    virtual bool open(void* window) {
        m_systemWindow = window;
        return false;
    }
    virtual void close() { m_systemWindow = nullptr; }
    bool isOpen() const { return m_systemWindow != nullptr; }
    void* systemWindow() const { return m_systemWindow; }
    virtual void idle() {}
    virtual bool onKeyDown(KeyCode& /*key*/) { return false; }
    virtual bool onKeyUp(KeyCode& /*key*/) { return false; }
    virtual bool onWheel(float /*distance*/) { return false; }
    virtual bool setKnobMode(int32_t /*mode*/) { return false; }

protected:
    CEffectBase* m_effect;
    void* m_systemWindow = nullptr;
};

// The effect: owns the effect record handed to the host, the host callback, the editor, the sample
// rate, the block size and the current program number.
class CEffectBase {
public:
    CEffectBase(HostCallback host, int32_t numPrograms, int32_t numParams);
    virtual ~CEffectBase();
    CEffectBase(const CEffectBase&) = delete;
    CEffectBase& operator=(const CEffectBase&) = delete;

    EffectRecord* record() { return &m_record; }
    static CEffectBase* fromRecord(EffectRecord* record);

    // The host's opcodes, routed to the operations below. Runs inside the entry's guard; a derived
    // class that overrides it calls this one for the opcodes it does not answer itself. The close
    // opcode deletes the effect: an override returns at once after passing it on.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // Host to plug-in.
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { m_sampleRate = rate; }
    virtual void setBlockSize(int32_t size) { m_blockSize = size; }
    // The process entries; the defaults write silence.
    virtual void processReplacing(float** inputs, float** outputs, int32_t frames);
    virtual void processDoubleReplacing(double** inputs, double** outputs, int32_t frames);
    // index inside [0, numParams), value inside [0, 1].
    virtual void setParameter(int32_t /*index*/, float /*value*/) {}
    virtual float getParameter(int32_t /*index*/) { return 0.0f; }
    virtual int32_t getProgram() { return m_currentProgram; }
    // program inside [0, numPrograms).
    virtual void setProgram(int32_t program) { m_currentProgram = program; }
    virtual void setProgramName(const char* /*name*/) {}
    // The text getters write into a zeroed buffer of kTextScratchBytes; the dispatcher cuts the text to
    // the interface's limit.
    virtual void getProgramName(char* /*name*/) {}
    virtual void getParameterLabel(int32_t /*index*/, char* /*text*/) {}
    virtual void getParameterDisplay(int32_t /*index*/, char* /*text*/) {}
    virtual void getParameterName(int32_t /*index*/, char* /*text*/) {}
    // Hands out the state; *data stays valid until the next call or the effect's end. Answers the size.
    virtual int32_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    // data holds size bytes (size inside [0, kMaxChunkBytes]). Answers 1 when applied, else 0.
    virtual int32_t setChunk(void* /*data*/, int32_t /*size*/, bool /*isPreset*/) { return 0; }

    // Set-up by the plug-in.
    void setUniqueID(int32_t id) { m_record.uniqueId = id; }
    void setVersion(int32_t version) { m_record.version = version; }
    void setNumInputs(int32_t count) { m_record.numInputs = count < 0 ? 0 : count; }
    void setNumOutputs(int32_t count) { m_record.numOutputs = count < 0 ? 0 : count; }
    void setNumPrograms(int32_t count) { m_record.numPrograms = count < 0 ? 0 : count; }
    void setNumParams(int32_t count) { m_record.numParams = count < 0 ? 0 : count; }
    void canProcessReplacing(bool state = true) { setFlag(kFlagCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(kFlagCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(kFlagProgramChunks, state); }
    void isSynth(bool state = true) { setFlag(kFlagIsSynth, state); }
    void noTail(bool state = true) { setFlag(kFlagNoSoundInStop, state); }
    void setInitialDelay(int32_t frames) { m_record.initialDelay = frames; }
    // Takes the editor over (deleting an earlier one) and announces it to the host; null removes it.
    void setEditor(CEditorBase* editor);
    CEditorBase* getEditor() const { return m_editor; }

    float getSampleRate() const { return m_sampleRate; }
    int32_t getBlockSize() const { return m_blockSize; }
    int32_t numInputs() const { return m_record.numInputs; }
    int32_t numOutputs() const { return m_record.numOutputs; }
    int32_t numPrograms() const { return m_record.numPrograms; }
    int32_t numParams() const { return m_record.numParams; }

    // Plug-in to host. Without a host callback every call answers 0.
    intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    HostCallback hostCallback() const { return m_host; }
    // The host's interface version; 1 when the host does not say.
    int32_t getMasterVersion();
    int32_t getCurrentUniqueId() { return static_cast<int32_t>(callHost(kHostCurrentId)); }
    void masterIdle() { callHost(kHostIdle); }
    // Sets the parameter and tells the host that it changed.
    void setParameterAutomated(int32_t index, float value);

protected:
    void setFlag(int32_t flag, bool state);

    EffectRecord m_record;
    HostCallback m_host;
    CEditorBase* m_editor = nullptr;
    float m_sampleRate = 44100.0f;
    int32_t m_blockSize = 1024;
    int32_t m_currentProgram = 0;
};

// The effect with the operations of interface version 2: events, speaker arrangements, precision,
// names, vendor queries, capabilities and the calls back into the host.
class CEffectX : public CEffectBase {
public:
    CEffectX(HostCallback host, int32_t numPrograms, int32_t numParams);
    ~CEffectX() override;

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    // Host to plug-in. events is not null and its count not negative; entries may still be null.
    virtual int32_t processEvents(Events* /*events*/) { return 0; }
    virtual bool canParameterBeAutomated(int32_t /*index*/) { return true; }
    // text is the host's buffer as given (null asks whether the conversion is supported).
    virtual bool string2parameter(int32_t /*index*/, char* /*text*/) { return false; }
    virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) {
        return false;
    }
    // Both arrangements are not null, with channel counts inside [0, kMaxArrangementChannels].
    virtual bool setSpeakerArrangement(SpeakerArrangement* /*input*/, SpeakerArrangement* /*output*/) {
        return false;
    }
    // Both out-pointers are not null and cleared before the call.
    virtual bool getSpeakerArrangement(SpeakerArrangement** /*input*/, SpeakerArrangement** /*output*/) {
        return false;
    }
    virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }
    virtual bool setBypass(bool /*on*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    // The host's buffers are as given: the plug-in checks ptr before it reads or writes.
    virtual intptr_t vendorSpecific(int32_t /*index*/, intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
        return 0;
    }
    // text is not null: 1 yes, -1 no, 0 unknown.
    virtual intptr_t canDo(const char* /*text*/) { return 0; }
    virtual int32_t getPlugCategory() { return kCategoryUnknown; }
    virtual int32_t getTailSize() { return 0; }
    virtual int32_t getVstVersion() { return kInterfaceVersion; }
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }

    // Plug-in to host.
    // The host's time information for the request mask, copied and checked; null when the host gives
    // none. The copy stays valid until the next call.
    const TimeInfo* getTimeInfo(int32_t filter);
    int32_t getCurrentProcessLevel() { return static_cast<int32_t>(callHost(kHostGetCurrentProcessLevel)); }
    int32_t getAutomationState() { return static_cast<int32_t>(callHost(kHostGetAutomationState)); }
    bool ioChanged() { return callHost(kHostIOChanged) != 0; }
    bool updateDisplay() { return callHost(kHostUpdateDisplay) != 0; }
    bool beginEdit(int32_t index) { return callHost(kHostBeginEdit, index) != 0; }
    bool endEdit(int32_t index) { return callHost(kHostEndEdit, index) != 0; }
    bool sizeWindow(int32_t width, int32_t height) { return callHost(kHostSizeWindow, width, height) != 0; }
    // True when the host answers yes.
    bool canHostDo(const char* text);
    // The host's strings into text (capacity bytes, terminated); false when the host does not answer.
    bool getHostProductString(char* text, size_t capacity);
    bool getHostVendorString(char* text, size_t capacity);
    int32_t getHostVendorVersion() { return static_cast<int32_t>(callHost(kHostGetVendorVersion)); }
    // Replaces *to with a copy of from; false (and *to unchanged) when from cannot be copied.
    bool matchArrangement(SpeakerArrangement** to, const SpeakerArrangement* from);

private:
    TimeInfo m_timeInfo{};
};

// The body of a plug-in library's VSTPluginMain: asks the host for its interface version (a host that
// answers 0 gets no instance), then creates the effect with create under the floating-point guard.
// create answers the new effect or null; an exception counts as null. Answers the effect record.
EffectRecord* startEffect(HostCallback host, CEffectBase* (*create)(HostCallback host));

} // namespace qor::vst

// The library's export; every other symbol stays hidden (see qor_add_vst_plugin).
#define QOR_VST_EXPORT extern "C" __attribute__((visibility("default")))
