/*
 * Joins the host-neutral audio wrapper to the VST 2 effect entries: create builds and initialises
 * an instance, and init reads the host's identity and settings to choose the channel count, the
 * optional processing lock and the editor's focus behaviour, then starts the wrapper and attaches
 * the editor. resume and setProcessPrecision write the sample format and channel counts into the
 * wrapper's fields, taking the audio environment's lock only when a count changes, and
 * publishOutputFormat copies the format to the output process. Both process entries share
 * processHost, which runs under the processing lock when there is one. Parameters, programs and
 * chunks turn host numbers and fixed-size host text buffers into wrapper calls through textToHost
 * and textFromHost.
 */
#include "Audio/VST/CAudioWrapperVST.h"
#include "Audio/VST/CAudioWrapperVSTEditor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/Application.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/Processes/CModRouting.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"

using namespace qor;
using namespace qor::vst;

// focusOnMousePress is the window host's (UI/CWindowRenderer.h); the instances set it.

namespace {

// Four-character codes of the vendor-specific queries.
constexpr int32_t kQueryFormatParam = 7; // the display text of a normalised value
constexpr int32_t kQueryParseParam = 27; // the normalised value of a text
// Returned for both text queries whenever the host gave a buffer, even when the parameter number
// is out of range.
constexpr intptr_t kQueryAnswered = 0xbeef;
// canDo returns this value, not 1, for the "hasCockosExtensions" capability string.
constexpr intptr_t kCockosExtensions = 0xbeef0000;
// The two codes differ only in the case of their last letter; vendorSpecific accepts either one as
// the index.
constexpr int32_t kSteinbergQuery = fourCC('s', 't', 'C', 'A');
constexpr int32_t kSteinbergQueryAlt = fourCC('s', 't', 'C', 'a');
// Both of these codes are compared with the query's value argument, not with its index.
constexpr int32_t kWheelQuery = fourCC('W', 'h', 'e', 'e');
constexpr int32_t kUniqueIdQuery = fourCC('F', 'U', 'I', 'D');
// Characters written for kQueryParseParam: "%f" of a value in [0, 1] is exactly 8.
constexpr size_t kParsedValueChars = 8;

// The 8-bit form of a text, cut to maxChars and terminated, into the host's buffer.
void textToHost(char* dest, const CString& text, size_t maxChars) {
    // A null buffer gets nothing written to it.
    if (!dest) return;
    // n is the smaller of the text length and maxChars; a 40-character text with maxChars 23 gives
    // 23 characters and a terminator at dest[23], so the buffer needs maxChars + 1 bytes, which is
    // why callers pass their size minus one.
    const int32_t n = text.length() < int32_t(maxChars) ? text.length() : int32_t(maxChars);
    for (int32_t i = 0; i < n; ++i)
        dest[i] = static_cast<char>(text.charAt(i) & 0xFF);
    dest[n] = 0;
}

// The text in a host buffer, read up to kHostTextLimit bytes.
CString textFromHost(const void* ptr) {
    char buffer[kTextScratchBytes];
    readHostText(buffer, ptr);
    return CString(buffer);
}

// Pairs a category name, as the project attribute writes it, with the host's category constant.
struct CategoryName {
    const char* name;
    int32_t category;
};

// getPlugCategory searches these in order; a name that is not listed gives the unknown category.
constexpr CategoryName kCategories[] = {
    {"kPlugCategUnknown", kCategoryUnknown},
    {"kPlugCategEffect", kCategoryEffect},
    {"kPlugCategSynth", kCategorySynth},
    {"kPlugCategAnalysis", kCategoryAnalysis},
    {"kPlugCategMastering", kCategoryMastering},
    {"kPlugCategSpacializer", kCategorySpacializer},
    {"kPlugCategRoomFx", kCategoryRoomFx},
    {"kPlugSurroundFx", kCategorySurroundFx},
    {"kPlugCategRestoration", kCategoryRestoration},
    {"kPlugCategOfflineProcess", kCategoryOfflineProcess},
    {"kPlugCategShell", kCategoryShell},
    {"kPlugCategGenerator", kCategoryGenerator},
};

// Takes the optional processing lock for a scope.
class ProcessLockScope {
public:
    // A null lock makes the scope do nothing, so callers need no branch for hosts that run without
    // the lock.
    explicit ProcessLockScope(sys::CriticalSection* lock) : m_lock(lock) {
        if (m_lock) m_lock->enter();
    }
    // Leaving in the destructor releases the lock on every path out of the scope, exceptions
    // included.
    ~ProcessLockScope() {
        if (m_lock) m_lock->leave();
    }
    // Copying is deleted so that a lock entered once cannot be left twice.
    ProcessLockScope(const ProcessLockScope&) = delete;
    ProcessLockScope& operator=(const ProcessLockScope&) = delete;

private:
    sys::CriticalSection* m_lock;
};

} // namespace

CAudioWrapperVST::CAudioWrapperVST(HostCallback host) : CEffectX(host, 1, 1) {}

// The editor's user-interface tree is closed before the arrangements and the lock it might reach
// are freed; the pointers are nulled after each free.
CAudioWrapperVST::~CAudioWrapperVST() {
    if (CEditorBase* editor = getEditor()) editor->close();
    freeArrangement(inputArrangement);
    freeArrangement(outputArrangement);
    inputArrangement = nullptr;
    outputArrangement = nullptr;
    delete processLock;
    processLock = nullptr;
}

// If init fails, the error is shown, the half-built instance is deleted and the host receives
// null.
CEffectBase* CAudioWrapperVST::create(HostCallback host) {
    auto* effect = new CAudioWrapperVST(host);
    if (CError* error = effect->init()) {
        CSystem::showErrorWindow(error);
        delete effect;
        return nullptr;
    }
    return effect;
}

// ---------------------------------------------------------------------------------------------------
// Initialisation.

CError* CAudioWrapperVST::init() {
    // When the base initialisation fails, its error is passed on and none of the host-specific
    // setup below runs.
    if (CError* error = CAudioWrapper::init()) return passError(error);

    const int32_t hostVersion = getMasterVersion();
    // Zero-filling leaves an empty string if the host writes nothing; a field is assigned only
    // when its query succeeds, so text left over from the product query never becomes the vendor.
    char text[kHostStringBytes] = {};
    if (getHostProductString(text, sizeof text)) hostProduct = CString(text);
    if (getHostVendorString(text, sizeof text)) hostVendor = CString(text);
    // The instance starts in single precision until the host calls setProcessPrecision.
    isDoublePrecision = false;

    // More than two channels are allowed only when the host version is at least
    // kMultiChannelHostVersion, force2ch is off and the host product is not the one named here;
    // for example, version 2400 with force2ch off gives true for any other product.
    const bool multiChannel =
        hostVersion >= kMultiChannelHostVersion && !force2ch && !hostProduct.equalsText("Sony ACID Pro");

    CString sync;
    // The setting defaults to "0"; the lock is used when the setting is on or the host product
    // matches any of the three wildcard patterns.
    readSettingString(CGlobalData::instance(), sync, CString("vst-func-sync"), CString("0"));
    bool useLock = isSettingOn(sync);
    for (const char* pattern : {"*WaveLab*", "*Samplitude*", "*Tracktion*"})
        useLock = useLock || hostProduct.matchWildcard(CString(pattern));
    if (useLock) {
        // Any earlier lock is deleted first, so a repeated init replaces it instead of leaking it.
        delete processLock;
        processLock = new sys::CriticalSection(4000);
    }

    focusOnMousePress.store(!hostVendor.equalsText("Steinberg"));

    setUniqueID(static_cast<int32_t>(pluginCode));
    setVersion(getVendorVersion());
    setNumPrograms(paramRegistry->getProgramCount());
    setNumParams(extParamList->count());
    // Program state is exchanged with the host as chunks, which go through getChunk and setChunk.
    programsAreChunks(true);
    canProcessReplacing(true);
    canDoubleReplacing(true);

    // The internal count is forced to 2 before the host counts are copied from it, so the host and
    // the wrapper agree on the channel count.
    if (!multiChannel) internalChannelCount = 2;
    hostInputChannels = internalChannelCount;
    hostOutputChannels = internalChannelCount;
    setNumInputs(hostInputChannels);
    setNumOutputs(hostOutputChannels);
    // Labels depend on the channel counts, so they are rebuilt only after those counts are set.
    refreshChannelLabels();

    start();
    // The editor gets the wrapper's root object and window size; it also gets the parameter
    // collector, so its idle can apply values that the host handed over on the processing thread.
    auto* editor = new CAudioWrapperVSTEditor(this, rootObject, windowWidth, windowHeight);
    editor->paramCollector = paramCollector;
    setEditor(editor);
    return nullptr;
}

void CAudioWrapperVST::refreshChannelLabels() {
    // Rebuilding under the lock keeps anyone who reads the labels under the same lock from seeing
    // a half-built list.
    sys::ScopedLock locked(lock);
    const int32_t n = inputArrangement ? inputArrangement->numChannels : hostInputChannels;
    channelLabels.clearOwned();
    for (int32_t i = 0; i < n; ++i) {
        CString* label = channelLabels.appendNew();
        if (inputArrangement) {
            // The arrangement copy holds numChannels entries with terminated names.
            const SpeakerProperties* speakers = inputArrangement->speakers;
            *label = CString(speakers[i].name);
        } else {
            *label = CString("IN");
            // For example, i = 0 gives "IN1".
            label->append(CString::fromInt(i + 1));
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Host notifications.

void CAudioWrapperVST::automateParam(uint32_t index, double value) {
    // Before the wrapper has started, automation is not reported to the host; the value is
    // narrowed to float for the host call.
    if (!started) return;
    callHost(kHostAutomate, static_cast<int32_t>(index), 0, nullptr, static_cast<float>(value));
}

void CAudioWrapperVST::updateDisplay() {
    CEffectX::updateDisplay();
}

void CAudioWrapperVST::beginEdit(uint32_t index) {
    CEffectX::beginEdit(static_cast<int32_t>(index));
}

void CAudioWrapperVST::endEdit(uint32_t index) {
    CEffectX::endEdit(static_cast<int32_t>(index));
}

// Without an editor the call reports success and nothing is resized; the editor's own rectangle is
// updated before the host is asked, so getRect already reports the new size.
int32_t CAudioWrapperVST::sizeWindow(int32_t width, int32_t height) {
    CEditorBase* editor = getEditor();
    if (!editor) return 1;
    if (auto* own = dynamic_cast<CAudioWrapperVSTEditor*>(editor)) own->setSize(width, height);
    return CEffectX::sizeWindow(width, height) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// Queries.

intptr_t CAudioWrapperVST::canDo(const char* text) {
    // A null capability text counts as unsupported.
    if (!text) return 0;
    if (std::strcmp(text, "hasCockosExtensions") == 0) return kCockosExtensions;
    // MIDI events and time info are advertised; processEvents and processHost consume them.
    if (std::strcmp(text, "receiveVstMidiEvent") == 0) return 1;
    if (std::strcmp(text, "receiveVstTimeInfo") == 0) return 1;
    return 0;
}

intptr_t CAudioWrapperVST::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
    // Both text queries use ptr as the text buffer; an out-of-range parameter number gets an empty
    // string but is still answered.
    if (index == kQueryFormatParam || index == kQueryParseParam) {
        if (!ptr) return 0;
        char* buffer = static_cast<char*>(ptr);
        // The range is checked on the full intptr_t value before it is narrowed to int32_t.
        const bool inside = value >= 0 && value < extParamList->count();
        CAudioExtParam* ext = inside ? extParamList->item(static_cast<int32_t>(value)) : nullptr;
        if (!ext) {
            buffer[0] = 0;
            return kQueryAnswered;
        }
        if (index == kQueryFormatParam) {
            // The value is clamped to [0, 1] and a non-finite one becomes 0; for example, 1.7
            // gives 1.0 and NaN gives 0.0.
            const double x = std::isfinite(opt) ? (opt < 0.0f ? 0.0 : (opt > 1.0f ? 1.0 : double(opt))) : 0.0;
            textToHost(buffer, ext->normalizedToText(x), kParamTextBytes - 1);
        } else {
            // The host buffer is read as the input text and is then overwritten with the answer;
            // the parsed value is clamped in the same way, so 0.25 becomes "0.250000", which is
            // eight characters.
            double x = ext->textToNormalized(textFromHost(ptr));
            x = std::isfinite(x) ? (x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x)) : 0.0;
            char formatted[32];
            std::snprintf(formatted, sizeof formatted, "%f", x);
            copyText(buffer, formatted, kParsedValueChars);
        }
        return kQueryAnswered;
    }
    // A wheel query returns 1 only when an editor exists and reports that it handled the wheel.
    if (index == kSteinbergQuery || index == kSteinbergQueryAlt) {
        if (value == kWheelQuery) {
            CEditorBase* editor = getEditor();
            return editor && editor->onWheel(opt) ? 1 : 0;
        }
        // The project's "plugin-uuid" attribute is parsed into 16 bytes; if parsing fails, 0 is
        // returned and the host buffer is left untouched.
        if (value == kUniqueIdQuery) {
            if (!ptr) return 0;
            const CString& text = projectObject->getAttrString(CString("plugin-uuid"));
            uint8_t guid[16];
            if (!CSystem::parseGuid(text, guid)) return 0;
            std::memcpy(ptr, guid, sizeof guid);
            return 1;
        }
    }
    return 0;
}

bool CAudioWrapperVST::getEffectName(char* name) {
    textToHost(name, appName, kEffectNameBytes - 1);
    return true;
}

bool CAudioWrapperVST::getVendorString(char* text) {
    textToHost(text, appVendor, kVendorTextBytes - 1);
    return true;
}

bool CAudioWrapperVST::getProductString(char* text) {
    // The product text is the vendor name, a space and the application name.
    CString product = appVendor;
    product.appendText(" ");
    product.append(appName);
    textToHost(text, product, kProductTextBytes - 1);
    return true;
}

int32_t CAudioWrapperVST::getVendorVersion() {
    // Major, minor and build are packed into 8-bit fields; for example, version 1.2.3 gives
    // 0x010203.
    return (versionMajor << 16) | (versionMinor << 8) | versionBuild;
}

int32_t CAudioWrapperVST::getPlugCategory() {
    const CString& name = projectObject->getAttrString(CString("plugin-category-vst"));
    for (const CategoryName& c : kCategories)
        if (name.equalsText(c.name)) return c.category;
    return kCategoryUnknown;
}

// ---------------------------------------------------------------------------------------------------
// Audio.

void CAudioWrapperVST::updateProcessLevel() {
    // The wrapper is told only when the offline state actually changes.
    const bool offline = getCurrentProcessLevel() == kProcessLevelOffline;
    if (offline != isOffline) {
        isOffline = offline;
        setHostOffline(offline);
    }
}

void CAudioWrapperVST::publishOutputFormat() {
    // Each field goes into its own atomic in the output process, so the processing side can read
    // it without a lock; relaxed order gives no ordering between the three stores.
    output->doublePrecision.store(outputIsDouble, std::memory_order_relaxed);
    output->interleaved.store(outputIsInterleaved, std::memory_order_relaxed);
    output->outputChannels.store(outputChannelCount, std::memory_order_relaxed);
}

// Under the processing lock, a suspend cannot overlap a process call.
void CAudioWrapperVST::suspend() {
    ProcessLockScope locked(processLock);
    CAudioWrapper::suspend();
}

void CAudioWrapperVST::resume() {
    ProcessLockScope locked(processLock);
    // Block size, sample rate and process level are taken from the host before the channel counts
    // and the base resume.
    audioEnv->blockSize = getBlockSize();
    CAudioWrapper::setSampleRate(double(CEffectX::getSampleRate()));
    updateProcessLevel();

    // Once the host has set an arrangement, its channel count replaces the count reported to the
    // host.
    const int32_t inputs = inputArrangement ? inputArrangement->numChannels : hostInputChannels;
    const int32_t outputs = outputArrangement ? outputArrangement->numChannels : hostOutputChannels;
    inputIsDouble = isDoublePrecision;
    inputIsInterleaved = false;
    sidechainIsDouble = false;
    sidechainIsInterleaved = false;
    // The VST entry has no sidechain, so its count is forced to 0; a change is written under the
    // environment's lock and marked in ioFormatChanged.
    if (inputs != inputChannelCount || sidechainInputCount != 0) {
        sys::ScopedLock envLocked(audioEnv->lock());
        inputChannelCount = inputs;
        sidechainInputCount = 0;
        ioFormatChanged = true;
    }
    outputIsDouble = isDoublePrecision;
    outputIsInterleaved = false;
    if (outputs != outputChannelCount) {
        sys::ScopedLock envLocked(audioEnv->lock());
        outputChannelCount = outputs;
        ioFormatChanged = true;
    }
    // The format is published before the base resume, so the output process already has it when
    // the wrapper resumes.
    publishOutputFormat();
    CAudioWrapper::resume();
    // The latency is read after the base resume and reported as the initial delay; the pending
    // latency change is then cleared.
    setInitialDelay(audioEnv->latency.load(std::memory_order_relaxed));
    clearLatencyChange();
}

void CAudioWrapperVST::processReplacing(float** inputs, float** outputs, int32_t frames) {
    processHost(reinterpret_cast<const void* const*>(inputs), reinterpret_cast<void* const*>(outputs), frames,
                false);
}

void CAudioWrapperVST::processDoubleReplacing(double** inputs, double** outputs, int32_t frames) {
    processHost(reinterpret_cast<const void* const*>(inputs), reinterpret_cast<void* const*>(outputs), frames,
                true);
}

void CAudioWrapperVST::processHost(const void* const* inputs, void* const* outputs, int32_t frames,
                                   bool wide) {
    // The lock is held for the whole call, including the block and the latency report.
    ProcessLockScope locked(processLock);
    // Whatever thread calls is the processing thread for the whole call, from its first parameter
    // change (the host's process level) on.
    CAudioParamThreadRole::Processing processing(paramCollector);
    updateProcessLevel();
    // Time info is requested only when the host's tempo or recording state is used; the mask asks
    // only for the fields those need.
    if (useHostBpm || useHostRecording) {
        int32_t mask = 0;
        if (useHostBpm) mask |= kTempoValid;
        if (useHostRecording) mask |= 0xE;
        if (const TimeInfo* info = getTimeInfo(mask)) {
            // getTimeInfo clears the tempo flag of a tempo that is not finite or not positive.
            if (info->flags & kTempoValid) setHostTempo(info->tempo);
            if (useHostRecording) setHostRecording((info->flags & kTransportRecording) != 0);
        }
    }
    // The buffers are of the type of the entry the host called: a float entry after 64-bit precision
    // still hands over floats, and reading or writing doubles there would run past its buffers.
    if (inputIsDouble != wide || outputIsDouble != wide) {
        // The output process is told as well, so it writes samples of the type the host buffers
        // hold.
        inputIsDouble = wide;
        outputIsDouble = wide;
        output->doublePrecision.store(wide, std::memory_order_relaxed);
    }
    processBlock(inputs, outputs, frames);
    // A latency change found during the block is reported in the same call, after processing.
    if (latencyReportPending) {
        latencyReportPending = false;
        // The host asks for the delay when it hears of the change: it is the new one already.
        setInitialDelay(audioEnv->latency.load(std::memory_order_relaxed));
        ioChanged();
    }
}

bool CAudioWrapperVST::setProcessPrecision(int32_t precision) {
    // Only 0 (single) and 1 (double) are accepted; any other value returns false and changes
    // nothing.
    if (precision != 0 && precision != 1) return false;
    isDoublePrecision = precision == 1;
    inputIsDouble = isDoublePrecision;
    inputIsInterleaved = false;
    sidechainIsDouble = false;
    sidechainIsInterleaved = false;
    // As in resume, the sidechain count is forced to 0 under the environment's lock; the channel
    // counts are not touched here.
    if (sidechainInputCount != 0) {
        sys::ScopedLock envLocked(audioEnv->lock());
        sidechainInputCount = 0;
        ioFormatChanged = true;
    }
    outputIsDouble = isDoublePrecision;
    outputIsInterleaved = false;
    publishOutputFormat();
    return true;
}

bool CAudioWrapperVST::setSpeakerArrangement(SpeakerArrangement* inputs, SpeakerArrangement* outputs) {
    // Null arrangements are refused.
    if (!inputs || !outputs) return false;
    const int32_t in = inputs->numChannels;
    const int32_t out = outputs->numChannels;
    // An arrangement can never have more channels than were reported to the host at init.
    if (in > hostInputChannels || out > hostOutputChannels) return false;
    // Inputs and outputs must match, unless the output is mono or stereo; for example, 6 in and 2
    // out is accepted, while 6 in and 4 out is refused.
    if (in != out && out != 1 && out != 2) return false;
    // Both copies are made before the old ones are freed, so a failed copy leaves the current
    // arrangements in place.
    SpeakerArrangement* inCopy = copyArrangement(inputs);
    SpeakerArrangement* outCopy = copyArrangement(outputs);
    if (!inCopy || !outCopy) {
        freeArrangement(inCopy);
        freeArrangement(outCopy);
        return false;
    }
    freeArrangement(inputArrangement);
    freeArrangement(outputArrangement);
    inputArrangement = inCopy;
    outputArrangement = outCopy;
    // Only the labels follow at once; the new channel counts take effect at the next resume, which
    // reads the arrangements.
    refreshChannelLabels();
    return true;
}

bool CAudioWrapperVST::getSpeakerArrangement(SpeakerArrangement** inputs, SpeakerArrangement** outputs) {
    if (!inputs || !outputs) return false;
    // Both arrangements are needed; otherwise both outputs are nulled and false is returned.
    if (!inputArrangement || !outputArrangement) {
        *inputs = nullptr;
        *outputs = nullptr;
        return false;
    }
    *inputs = inputArrangement;
    *outputs = outputArrangement;
    return true;
}

int32_t CAudioWrapperVST::processEvents(Events* events) {
    if (!events) return 1;
    // When the environment's rate is not positive, the default rate is used, so the division below
    // never divides by zero.
    const double rate = audioEnv->sampleRate > 0.0 ? audioEnv->sampleRate : CAudioEnv::kDefaultSampleRate;
    // The event array runs past its declared two entries: index it through a plain pointer.
    Event* const* list = events->events;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const Event* event = list[i];
        // Null entries and events that are not MIDI are skipped.
        if (!event || event->type != kEventMidi) continue;
        const auto* midi = reinterpret_cast<const MidiEvent*>(event);
        const auto status = static_cast<uint8_t>(midi->midiData[0]);
        // The high nibble of the status byte is the message type and the low nibble the channel;
        // both data bytes are masked to 7 bits, and the delta in frames becomes seconds, so 441
        // frames at 44100 Hz give 0.01 s.
        onMidiMessage(status >> 4, status & 0x0F, midi->midiData[1] & 0x7F, midi->midiData[2] & 0x7F,
                      midi->deltaFrames / rate);
    }
    return 1;
}

void CAudioWrapperVST::onMidiMessage(int32_t, int32_t, int32_t, int32_t, double) {}

// ---------------------------------------------------------------------------------------------------
// Parameters.

CAudioExtParam* CAudioWrapperVST::extParam(int32_t index) {
    // Without a parameter list every number maps to null.
    return extParamList ? extParamList->item(index) : nullptr;
}

// On a processing thread (and on any thread that never used the parameters' locks) the external
// parameter hands the value over without a lock; the value setter's work left from there (current
// values, change events) is done by the next thread that uses the parameters' locks, or by the host's
// next parameter call on such a thread.
void CAudioWrapperVST::setParameter(int32_t index, float value) {
    // An unknown number is ignored; the float is widened to double.
    if (CAudioExtParam* ext = extParam(index)) ext->setNormalized(double(value));
}

float CAudioWrapperVST::getParameter(int32_t index) {
    CAudioExtParam* ext = extParam(index);
    if (!ext) return 0.0f;
    // Off the audio thread, on a thread that uses the locks, waiting hand-overs are applied first,
    // so the value read includes earlier setParameter calls made on the processing thread.
    if (ext->paramCollector && !ext->paramCollector->isAudioThread() && CAudioParamThreadRole::usesLocks())
        CAudioParamHandOver::applyWaiting();
    return static_cast<float>(ext->getNormalized());
}

void CAudioWrapperVST::getParameterName(int32_t index, char* text) {
    CAudioExtParam* ext = extParam(index);
    // An unknown number gives an empty text.
    textToHost(text, ext ? ext->extName : CString(), kParamTextBytes - 1);
}

void CAudioWrapperVST::getParameterLabel(int32_t index, char* text) {
    CAudioExtParam* ext = extParam(index);
    textToHost(text, ext ? ext->getLabel() : CString(), kParamTextBytes - 1);
}

void CAudioWrapperVST::getParameterDisplay(int32_t index, char* text) {
    CAudioExtParam* ext = extParam(index);
    textToHost(text, ext ? ext->getDisplay() : CString(), kParamTextBytes - 1);
}

// ---------------------------------------------------------------------------------------------------
// Programs.

int32_t CAudioWrapperVST::getProgram() {
    return paramRegistry->getProgram();
}

void CAudioWrapperVST::setProgram(int32_t program) {
    // The number is remembered before the registry switches programs, with this instance as the
    // source.
    m_currentProgram = program;
    paramRegistry->setProgram(program, sourceId());
}

void CAudioWrapperVST::setProgramName(const char* name) {
    if (!name) return;
    // The stored name is the registry's id, a colon and the host's text; getProgramName splits
    // this back apart.
    CString full = paramRegistry->id();
    full.appendText(":");
    full.append(textFromHost(name));
    // The lock scope is opened before the registry lock is taken, so on return the registry lock
    // is released first.
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(paramRegistry->registryLock());
    paramRegistry->setProgramName(full, true, true, true, sourceId(), nullptr, 0);
}

void CAudioWrapperVST::getProgramName(char* name) {
    CString full;
    paramRegistry->getProgramName(full);
    CString id;
    CString shown;
    // Only the shown part of the preset name goes back to the host, not its id prefix.
    CAudioParamRegistry::splitPresetName(full, id, shown);
    textToHost(name, shown, kProgramNameBytes - 1);
}

// The category argument is ignored; the name is looked up by index alone.
bool CAudioWrapperVST::getProgramNameIndexed(int32_t, int32_t index, char* text) {
    CString full;
    paramRegistry->getPresetName(index, full);
    CString id;
    CString shown;
    CAudioParamRegistry::splitPresetName(full, id, shown);
    textToHost(text, shown, kProgramNameBytes - 1);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Chunks.

int32_t CAudioWrapperVST::getChunk(void** data, bool isPreset) {
    if (!data) return 0;
    // The chunk is built in a member buffer, so the pointer handed to the host stays valid until
    // the next getChunk.
    if (CError* error = CAudioWrapper::getChunk(chunkBuffer, isPreset, true)) {
        // The host receives no chunk; why reaches the log.
        logError(error);
        delete error;
        *data = nullptr;
        return 0;
    }
    *data = chunkBuffer.data();
    return chunkBuffer.size();
}

int32_t CAudioWrapperVST::setChunk(void* data, int32_t size, bool isPreset) {
    // A negative size, or a positive size without data, is refused; a size of 0 with null data
    // still goes to the wrapper.
    if (size < 0 || (size > 0 && !data)) return 0;
    if (CError* error = CAudioWrapper::setChunk(data, size, isPreset, true)) {
        // A rejected chunk only makes the call return 0; unlike getChunk, the error is not logged.
        delete error;
        return 0;
    }
    return 1;
}
