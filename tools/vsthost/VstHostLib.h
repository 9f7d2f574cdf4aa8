// A small VST 2.4 host: loads a plug-in library, answers the plug-in's host calls and drives the
// plug-in (names, parameters, programs, chunks, processing in 32 or 64 bit, gain measurement). Used by
// the vsthost command and by the tests of plug-ins.
#pragma once

#include "Platform/Vst/VstAbi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vsthost {

namespace vst = qor::vst;

// What the host says about itself.
struct HostOptions {
    int32_t version = vst::kInterfaceVersion;
    std::string vendor = "Tessarin";
    std::string product = "vsthost";
    int32_t vendorVersion = 1;
    int32_t processLevel = vst::kProcessLevelRealtime;
    double tempo = 120.0;
};

// One of the plug-in's automation calls: a parameter's new value, or the start or the end of a user's
// gesture on a parameter (begin-edit, end-edit).
struct HostEdit {
    enum class Kind { Automate, BeginEdit, EndEdit };
    Kind kind = Kind::Automate;
    int32_t index = 0;
    float value = 0.0f; // the normalised value of an automate call; 0 for the others
    bool operator==(const HostEdit&) const = default;
};

// One line of text per call: "automate INDEX VALUE" (the value with 9 significant digits, so that it
// reads back as the same float), "begin-edit INDEX" or "end-edit INDEX".
std::string formatHostEdit(const HostEdit& edit);

// What the plug-in told the host.
struct HostLog {
    int automateCount = 0;
    int32_t lastAutomateIndex = -1;
    float lastAutomateValue = 0.0f;
    int ioChangedCount = 0;
    int updateDisplayCount = 0;
    int beginEditCount = 0;
    int endEditCount = 0;
    int sizeWindowCount = 0;
    int timeQueries = 0;
    // The automate, begin-edit and end-edit calls in the order they came (read them with
    // CPlugin::edits() while the plug-in may still call).
    std::vector<HostEdit> edits;
};

class CPlugin {
public:
    // Loads the library, creates the instance and opens it. Null with a message in error on failure.
    static std::unique_ptr<CPlugin> load(const std::string& path, std::string& error,
                                         const HostOptions& options = HostOptions());
    ~CPlugin(); // suspends, closes the instance, unloads the library
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    vst::EffectRecord* effect() const { return m_effect; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    std::string effectName();
    std::string vendorString();
    std::string productString();
    int32_t vendorVersion();
    int32_t uniqueId() const { return m_effect->uniqueId; }
    int32_t numInputs() const { return m_effect->numInputs; }
    int32_t numOutputs() const { return m_effect->numOutputs; }
    int32_t numParams() const { return m_effect->numParams; }
    int32_t numPrograms() const { return m_effect->numPrograms; }
    int32_t initialDelay() const { return m_effect->initialDelay; }
    bool hasFlag(int32_t flag) const { return (m_effect->flags & flag) != 0; }

    std::string paramName(int32_t index);
    std::string paramLabel(int32_t index);
    std::string paramDisplay(int32_t index);
    float getParameter(int32_t index);
    void setParameter(int32_t index, float value);
    // The parameter with this name (exact, then ignoring case) or this decimal index; -1 when none.
    int32_t findParameter(const std::string& nameOrIndex);

    int32_t program();
    void setProgram(int32_t program);
    std::string programName();
    std::string programNameIndexed(int32_t index);

    // The plug-in's state; empty when it hands out nothing.
    std::vector<uint8_t> getChunk(bool preset);
    bool setChunk(const std::vector<uint8_t>& bytes, bool preset);

    // Set-up, before resume.
    void setSampleRate(double rate);
    void setBlockSize(int32_t frames);
    // 64-bit processing; false when the plug-in refuses it.
    bool setDoublePrecision(bool on);
    bool doublePrecision() const { return m_double; }
    void resume();
    void suspend();
    bool resumed() const { return m_resumed; }

    // One block through the plug-in in the current precision. in holds numInputs channels and out
    // numOutputs channels of at least frames samples (missing input channels are silent).
    void process(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out,
                 int32_t frames);

    double sampleRate() const { return m_sampleRate; }
    int32_t blockSize() const { return m_blockSize; }
    HostOptions& options() { return m_options; }
    HostLog& log() { return m_log; }

    // The automate, begin-edit and end-edit calls so far, in order (a copy: the plug-in may call from
    // its audio thread meanwhile); clearEdits forgets them.
    std::vector<HostEdit> edits();
    void clearEdits();

    // The host side of the plug-in's calls.
    intptr_t hostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // Called with each automate, begin-edit and end-edit call as it is recorded, in order, on the thread
    // that made it (under the log's lock: it must not call the plug-in).
    std::function<void(const HostEdit&)> onEdit;

    // Answers the plug-in's size-window request (width, height) when set: true when the editor's
    // window took the new size. Without it the host has no editor window and answers 0.
    std::function<bool(int32_t, int32_t)> onSizeWindow;

private:
    CPlugin() = default;
    std::string text(int32_t opcode, int32_t index, intptr_t value = 0);
    void recordEdit(HostEdit::Kind kind, int32_t index, float value);

    void* m_library = nullptr;
    vst::EffectRecord* m_effect = nullptr;
    HostOptions m_options;
    HostLog m_log;
    std::mutex m_editLock; // guards m_log.edits and the calls of onEdit
    vst::TimeInfo m_time{};
    double m_sampleRate = 44100.0;
    int32_t m_blockSize = 512;
    bool m_double = false;
    bool m_resumed = false;
    std::vector<float> m_floatIn, m_floatOut;
    std::vector<float*> m_floatInPtr, m_floatOutPtr;
    std::vector<double*> m_doubleInPtr, m_doubleOutPtr;
    std::vector<double> m_silence;
};

// The gain in dB of every output channel at the frequency: a sine of amplitude 0.25 goes into every
// input from a fresh resume; after the plug-in's delay and a settling time the output's sine at that
// frequency is fitted by least squares over a whole measuring span. -inf for a silent channel.
std::vector<double> measureGain(CPlugin& plugin, double frequency);

} // namespace vsthost
