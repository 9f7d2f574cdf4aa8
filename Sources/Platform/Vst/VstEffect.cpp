/*
 * Connects the C-style entries stored in an effect record to a C++ effect object and its virtual
 * methods. CEffectBase fills its own record with the entry functions and a pointer back to itself.
 * When the host calls an entry, effectOf recovers the object; the entry then installs an FpGuard,
 * checks the arguments and calls the virtual method, turning any exception into a neutral answer
 * or silent output. CEffectX handles the wider set of dispatcher opcodes and passes the rest to
 * CEffectBase::dispatcher. startEffect probes the host and builds an instance, and kEffClose
 * destroys it.
 */
#include "Platform/Vst/VstEffect.h"

#include "Platform/FloatingPoint.h"
#include "Platform/MessagePump.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qor::vst {

namespace {

// A null record gives null, so every entry also accepts a host that passes none.
CEffectBase* effectOf(EffectRecord* record) {
    return record ? static_cast<CEffectBase*>(record->object) : nullptr;
}

// Silence for the channels the host gave, after a process call that failed.
template <typename T>
void silence(T** outputs, int32_t channels, int32_t frames) {
    // The process entries clamp negative counts to zero, so a count of zero or less writes
    // nothing; null channel pointers are skipped one by one.
    if (!outputs || frames <= 0) return;
    for (int32_t c = 0; c < channels; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(T) * static_cast<size_t>(frames));
}

intptr_t dispatchEntry(EffectRecord* record, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                       float opt) {
    sys::FpGuard guard;
    // Any exception from a handler becomes the answer 0, the same as an unknown opcode.
    try {
        CEffectBase* effect = effectOf(record);
        return effect ? effect->dispatcher(opcode, index, value, ptr, opt) : 0;
    } catch (...) {
        return 0;
    }
}

void processEntry(EffectRecord* record, float** inputs, float** outputs, int32_t frames) {
    sys::FpGuard guard(sys::FpGuard::Mode::Processing);
    CEffectBase* effect = effectOf(record);
    if (!effect) return;
    // Clamped so that the virtual method and silence both see a count of zero or more.
    if (frames < 0) frames = 0;
    try {
        effect->processReplacing(inputs, outputs, frames);
    } catch (...) {
        // The effect may have written part of the block before throwing; every output channel is
        // zeroed over the whole block instead.
        silence(outputs, effect->numOutputs(), frames);
    }
}

void processDoubleEntry(EffectRecord* record, double** inputs, double** outputs, int32_t frames) {
    sys::FpGuard guard(sys::FpGuard::Mode::Processing);
    CEffectBase* effect = effectOf(record);
    if (!effect) return;
    if (frames < 0) frames = 0;
    try {
        effect->processDoubleReplacing(inputs, outputs, frames);
    } catch (...) {
        silence(outputs, effect->numOutputs(), frames);
    }
}

// The obsolete adding entry: adds nothing.
void processAccumulatingEntry(EffectRecord*, float**, float**, int32_t) {}

void setParameterEntry(EffectRecord* record, int32_t index, float value) {
    sys::FpGuard guard;
    try {
        CEffectBase* effect = effectOf(record);
        // An out-of-range index, NaN or an infinity is dropped without a call. Finite values are
        // clamped to 0..1, so 1.5 arrives as 1.0 and -0.2 as 0.0.
        if (!effect || index < 0 || index >= effect->numParams() || !std::isfinite(value)) return;
        effect->setParameter(index, value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value));
    } catch (...) {
    }
}

float getParameterEntry(EffectRecord* record, int32_t index) {
    sys::FpGuard guard;
    try {
        CEffectBase* effect = effectOf(record);
        // Answers 0.0 for an index the effect does not have, without calling it.
        if (!effect || index < 0 || index >= effect->numParams()) return 0.0f;
        return effect->getParameter(index);
    } catch (...) {
        return 0.0f;
    }
}

// Runs a text getter on a zeroed scratch buffer and hands the host at most bytes - 1 characters.
template <typename Getter>
intptr_t textToHost(void* ptr, size_t bytes, Getter&& getter) {
    // Without a host buffer the getter is not run and the answer is 0.
    if (!ptr) return 0;
    // Zeroed so that a getter that writes nothing still yields an empty string.
    char scratch[kTextScratchBytes] = {};
    const intptr_t result = getter(scratch);
    // Forces a terminator even if the getter filled the whole scratch buffer.
    scratch[kTextScratchBytes - 1] = 0;
    // bytes - 1 characters plus the zero that copyText writes: with kParamTextBytes of 8, a
    // display of "Frequency" reaches the host as "Frequen".
    copyText(static_cast<char*>(ptr), scratch, bytes - 1);
    return result;
}

size_t arrangementBytes(int32_t channels) {
    // At least the eight declared slots: 2 channels give 8 + 8 * 112 = 904 bytes, and 10 channels
    // give 8 + 10 * 112 = 1128.
    const size_t slots = channels > 8 ? static_cast<size_t>(channels) : 8;
    return offsetof(SpeakerArrangement, speakers) + slots * sizeof(SpeakerProperties);
}

bool arrangementAcceptable(const SpeakerArrangement* arrangement) {
    // Negative counts are refused before any size is computed. The upper bound limits both the
    // allocation size and the copy length.
    return arrangement && arrangement->numChannels >= 0 &&
           arrangement->numChannels <= kMaxArrangementChannels;
}

} // namespace

void readHostText(char* buffer, const void* ptr) {
    const char* text = static_cast<const char*>(ptr);
    // Reads at most kHostTextLimit bytes, so a host string without a terminator cannot run on.
    // buffer needs kHostTextLimit + 1 bytes for the added zero.
    const size_t n = strnlen(text, kHostTextLimit);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

void copyText(char* dest, const char* src, size_t maxChars) {
    if (!dest) return;
    size_t n = 0;
    // A null src gives an empty string. dest needs maxChars + 1 bytes, since the terminator goes
    // to dest[n] and n can reach maxChars.
    if (src)
        while (n < maxChars && src[n])
            ++n;
    if (n) std::memcpy(dest, src, n);
    dest[n] = 0;
}

SpeakerArrangement* copyArrangement(const SpeakerArrangement* from) {
    // Returns null for an unacceptable arrangement or a failed allocation; a non-null result must
    // go back through freeArrangement.
    if (!arrangementAcceptable(from)) return nullptr;
    const size_t bytes = arrangementBytes(from->numChannels);
    // calloc leaves every slot past numChannels zeroed, including unused slots among the eight
    // declared.
    void* memory = std::calloc(1, bytes);
    if (!memory) return nullptr;
    auto* to = static_cast<SpeakerArrangement*>(memory);
    to->type = from->type;
    to->numChannels = from->numChannels;
    // The speaker array runs past its declared eight entries: index it through plain pointers.
    const SpeakerProperties* source = from->speakers;
    SpeakerProperties* target = to->speakers;
    std::memcpy(target, source, static_cast<size_t>(from->numChannels) * sizeof(SpeakerProperties));
    // Each copied name is cut at its last byte, so a later read of it stops inside the field.
    for (int32_t i = 0; i < to->numChannels; ++i)
        target[i].name[kSpeakerNameBytes - 1] = 0;
    return to;
}

void freeArrangement(SpeakerArrangement* arrangement) {
    // std::free ignores null, so matchArrangement can hand over a pointer that holds no
    // arrangement yet.
    std::free(arrangement);
}

// ---- CEffectBase ----

CEffectBase::CEffectBase(HostCallback host, int32_t numPrograms, int32_t numParams) : m_host(host) {
    // Zeroes every field, including flags and the reserved and future areas, before the entries
    // and defaults are written.
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = kEffectMagic;
    m_record.dispatcher = dispatchEntry;
    m_record.processAccumulating = processAccumulatingEntry;
    m_record.setParameter = setParameterEntry;
    m_record.getParameter = getParameterEntry;
    // Negative counts from a subclass become zero.
    m_record.numPrograms = numPrograms < 0 ? 0 : numPrograms;
    m_record.numParams = numParams < 0 ? 0 : numParams;
    // One input and two outputs until a subclass changes them.
    m_record.numInputs = 1;
    m_record.numOutputs = 2;
    m_record.ioRatio = 1.0f;
    // The back pointer that effectOf reads in every entry.
    m_record.object = this;
    m_record.uniqueId = fourCC('N', 'o', 'E', 'f');
    m_record.version = 1;
    m_record.processReplacing = processEntry;
    m_record.processDoubleReplacing = processDoubleEntry;
}

CEffectBase::~CEffectBase() {
    // The effect owns its editor and deletes it here.
    delete m_editor;
    m_record.object = nullptr;
}

CEffectBase* CEffectBase::fromRecord(EffectRecord* record) {
    return effectOf(record);
}

void CEffectBase::setFlag(int32_t flag, bool state) {
    if (state)
        m_record.flags |= flag;
    else
        m_record.flags &= ~flag;
}

void CEffectBase::setEditor(CEditorBase* editor) {
    // Passing the current editor again keeps it. Passing another editor or null deletes the old
    // one, and the editor flag follows whether one is left.
    if (editor != m_editor) delete m_editor;
    m_editor = editor;
    setFlag(kFlagHasEditor, editor != nullptr);
}

void CEffectBase::processReplacing(float**, float** outputs, int32_t frames) {
    // The default output is silence on numOutputs() channels.
    silence(outputs, numOutputs(), frames);
}

void CEffectBase::processDoubleReplacing(double**, double** outputs, int32_t frames) {
    silence(outputs, numOutputs(), frames);
}

intptr_t CEffectBase::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    // Without a host callback every host query answers 0.
    return m_host ? m_host(&m_record, opcode, index, value, ptr, opt) : 0;
}

int32_t CEffectBase::getMasterVersion() {
    const auto version = static_cast<int32_t>(callHost(kHostVersion));
    // A host answering 0 is reported as version 1.
    return version ? version : 1;
}

void CEffectBase::setParameterAutomated(int32_t index, float value) {
    // The effect takes the value first; the host then hears of the change with the value in opt.
    setParameter(index, value);
    callHost(kHostAutomate, index, 0, nullptr, value);
}

intptr_t CEffectBase::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    // Computed once here, for the parameter text opcodes below.
    const bool paramInside = index >= 0 && index < numParams();
    switch (opcode) {
    case kEffOpen:
        open();
        return 0;
    case kEffClose:
        close();
        // The object no longer exists after this call, so what follows must use no member or
        // virtual method; only a free function and the return come after it.
        delete this;
        // The host's thread keeps nothing of the library once its last instance there has gone.
        sys::releaseIdleThreadQueue();
        return 1;
    case kEffSetProgram:
        // A program out of range is ignored: with four programs, a value of 5 or -1 changes
        // nothing.
        if (value >= 0 && value < numPrograms()) setProgram(static_cast<int32_t>(value));
        return 0;
    case kEffGetProgram:
        return getProgram();
    case kEffSetProgramName: {
        if (!ptr) return 0;
        char name[kTextScratchBytes];
        // Copies at most kHostTextLimit bytes of the host's name, then terminates it.
        readHostText(name, ptr);
        setProgramName(name);
        return 0;
    }
    case kEffGetProgramName:
        return textToHost(ptr, kProgramNameBytes, [&](char* text) {
            getProgramName(text);
            return intptr_t{0};
        });
    case kEffGetParamLabel:
    case kEffGetParamDisplay:
    case kEffGetParamName:
        return textToHost(ptr, kParamTextBytes, [&](char* text) {
            // Outside the parameter range the host still gets an empty string, because textToHost
            // copies the zeroed scratch.
            if (!paramInside) return intptr_t{0};
            if (opcode == kEffGetParamLabel)
                getParameterLabel(index, text);
            else if (opcode == kEffGetParamDisplay)
                getParameterDisplay(index, text);
            else
                getParameterName(index, text);
            return intptr_t{0};
        });
    case kEffSetSampleRate:
        // NaN, infinities, zero and negative rates are ignored.
        if (std::isfinite(opt) && opt > 0.0f) setSampleRate(opt);
        return 0;
    case kEffSetBlockSize:
        // Keeps the value within what the cast to int32_t preserves: 4096 passes, while 0 or 2^32
        // is ignored.
        if (value >= 1 && value <= INT32_MAX) setBlockSize(static_cast<int32_t>(value));
        return 0;
    case kEffMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case kEffEditGetRect: {
        if (!ptr) return 0;
        // The out-pointer is cleared first so that the host finds null on every failing path.
        auto** rect = static_cast<Rect**>(ptr);
        *rect = nullptr;
        if (!m_editor) return 0;
        const bool ok = m_editor->getRect(rect);
        // Answers 1 only when getRect succeeded and actually set a rectangle.
        return ok && *rect ? 1 : 0;
    }
    case kEffEditOpen:
        return m_editor && m_editor->open(ptr) ? 1 : 0;
    case kEffEditClose:
        if (m_editor) m_editor->close();
        return 0;
    case kEffEditIdle:
        if (m_editor) m_editor->idle();
        return 0;
    case kEffGetChunk: {
        if (!ptr) return 0;
        auto** data = static_cast<void**>(ptr);
        *data = nullptr;
        // A nonzero index is passed on as a flag.
        const int32_t size = getChunk(data, index != 0);
        // A size of 0 or less, or no data, counts as no chunk, and the out-pointer is reset to
        // null.
        if (size <= 0 || !*data) {
            *data = nullptr;
            return 0;
        }
        return size;
    }
    case kEffSetChunk:
        // value is the byte count. A negative count or one over kMaxChunkBytes is refused, and a
        // positive count needs data; a count of 0 reaches setChunk with null data.
        if (value < 0 || value > kMaxChunkBytes || (value > 0 && !ptr)) return 0;
        return setChunk(value > 0 ? ptr : nullptr, static_cast<int32_t>(value), index != 0);
    default:
        return 0;
    }
}

// ---- CEffectX ----

CEffectX::CEffectX(HostCallback host, int32_t numPrograms, int32_t numParams)
    : CEffectBase(host, numPrograms, numParams) {}

CEffectX::~CEffectX() = default;

intptr_t CEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case kEffProcessEvents: {
        auto* events = static_cast<Events*>(ptr);
        // A negative count is refused before the effect sees the list.
        if (!events || events->numEvents < 0) return 0;
        return processEvents(events);
    }
    case kEffCanBeAutomated:
        // The range check comes first, so canParameterBeAutomated sees only valid indices.
        return index >= 0 && index < numParams() && canParameterBeAutomated(index) ? 1 : 0;
    case kEffString2Parameter:
        if (index < 0 || index >= numParams()) return 0;
        // ptr is passed on as it comes, null included.
        return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case kEffGetProgramNameIndexed:
        return textToHost(ptr, kProgramNameBytes, [&](char* text) {
            // value goes first and index second in the call; the getter's result becomes 1 or 0.
            return intptr_t{getProgramNameIndexed(static_cast<int32_t>(value), index, text) ? 1 : 0};
        });
    case kEffGetPlugCategory:
        return getPlugCategory();
    case kEffSetSpeakerArrangement: {
        // The input arrives in value, cast to a pointer; both arrangements must be present with a
        // channel count in range.
        auto* input = reinterpret_cast<SpeakerArrangement*>(value);
        auto* output = static_cast<SpeakerArrangement*>(ptr);
        if (!arrangementAcceptable(input) || !arrangementAcceptable(output)) return 0;
        return setSpeakerArrangement(input, output) ? 1 : 0;
    }
    case kEffGetSpeakerArrangement: {
        auto** input = reinterpret_cast<SpeakerArrangement**>(value);
        auto** output = static_cast<SpeakerArrangement**>(ptr);
        // Both out-pointers are cleared before the effect fills them, so a refusal leaves them
        // null.
        if (!input || !output) return 0;
        *input = nullptr;
        *output = nullptr;
        return getSpeakerArrangement(input, output) ? 1 : 0;
    }
    case kEffSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case kEffGetEffectName:
        return textToHost(ptr, kEffectNameBytes,
                          [&](char* text) { return intptr_t{getEffectName(text) ? 1 : 0}; });
    case kEffGetVendorString:
        return textToHost(ptr, kVendorTextBytes,
                          [&](char* text) { return intptr_t{getVendorString(text) ? 1 : 0}; });
    case kEffGetProductString:
        return textToHost(ptr, kProductTextBytes,
                          [&](char* text) { return intptr_t{getProductString(text) ? 1 : 0}; });
    case kEffGetVendorVersion:
        return getVendorVersion();
    case kEffVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case kEffCanDo: {
        if (!ptr) return 0;
        char text[kTextScratchBytes];
        readHostText(text, ptr);
        return canDo(text);
    }
    case kEffGetTailSize:
        return getTailSize();
    case kEffGetVstVersion:
        return getVstVersion();
    case kEffEditKeyDown:
    case kEffEditKeyUp: {
        if (!m_editor) return 0;
        // The character comes from index; the virtual key and modifier come from value and opt,
        // each cut to a byte.
        KeyCode key{index, static_cast<uint8_t>(value), static_cast<uint8_t>(opt)};
        return (opcode == kEffEditKeyDown ? m_editor->onKeyDown(key) : m_editor->onKeyUp(key)) ? 1 : 0;
    }
    case kEffSetEditKnobMode:
        return m_editor && m_editor->setKnobMode(static_cast<int32_t>(value)) ? 1 : 0;
    case kEffGetCurrentMidiProgram:
        // Always -1, whatever the request.
        return -1;
    case kEffBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case kEffEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case kEffStartProcess:
        return startProcess();
    case kEffStopProcess:
        return stopProcess();
    case kEffSetProcessPrecision:
        return setProcessPrecision(static_cast<int32_t>(value)) ? 1 : 0;
    default:
        // Opcodes not handled here, including kEffOpen and kEffClose, go to CEffectBase, whose
        // default answers 0.
        return CEffectBase::dispatcher(opcode, index, value, ptr, opt);
    }
}

const TimeInfo* CEffectX::getTimeInfo(int32_t filter) {
    // The host answers with a pointer carried as an integer; 0 means no time information.
    const auto* info = reinterpret_cast<const TimeInfo*>(callHost(kHostGetTime, 0, filter));
    if (!info) return nullptr;
    // The returned pointer points at the member, whose contents the next call on this effect
    // overwrites.
    std::memcpy(&m_timeInfo, info, sizeof m_timeInfo);
    // A tempo of 0, below 0 or NaN drops the tempo-valid bit, and the other flags stay as the host
    // gave them.
    if (!std::isfinite(m_timeInfo.tempo) || m_timeInfo.tempo <= 0.0) m_timeInfo.flags &= ~kTempoValid;
    return &m_timeInfo;
}

bool CEffectX::canHostDo(const char* text) {
    if (!text) return false;
    // Only a positive answer counts, so 0 and -1 both read as no.
    return callHost(kHostCanDo, 0, 0, const_cast<char*>(text)) > 0;
}

namespace {

bool hostString(CEffectX& effect, int32_t opcode, char* text, size_t capacity) {
    // A zero capacity is refused before anything is written.
    if (!text || capacity == 0) return false;
    // The host writes up to 64 bytes; the scratch leaves it room to spare.
    char scratch[kTextScratchBytes] = {};
    const bool answered = effect.callHost(opcode, 0, 0, scratch) != 0;
    scratch[kTextScratchBytes - 1] = 0;
    // An unanswered query still leaves an empty string; with a capacity of 16, at most 15
    // characters arrive.
    copyText(text, answered ? scratch : "", capacity - 1);
    return answered;
}

} // namespace

bool CEffectX::getHostProductString(char* text, size_t capacity) {
    return hostString(*this, kHostGetProductString, text, capacity);
}

bool CEffectX::getHostVendorString(char* text, size_t capacity) {
    return hostString(*this, kHostGetVendorString, text, capacity);
}

bool CEffectX::matchArrangement(SpeakerArrangement** to, const SpeakerArrangement* from) {
    if (!to) return false;
    SpeakerArrangement* copy = copyArrangement(from);
    if (!copy) return false;
    // The old arrangement is freed only after the copy succeeded, so a failure leaves *to
    // unchanged. *to must be null or come from copyArrangement.
    freeArrangement(*to);
    *to = copy;
    return true;
}

// ---- entry ----

EffectRecord* startEffect(HostCallback host, CEffectBase* (*create)(HostCallback host)) {
    if (!host || !create) return nullptr;
    sys::FpGuard guard;
    try {
        // The host is probed with a null effect first; a host answering 0 gets no instance.
        if (host(nullptr, kHostVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        CEffectBase* effect = create(host);
        return effect ? effect->record() : nullptr;
    } catch (...) {
        // An exception from create or from the probe yields no instance.
        return nullptr;
    }
}

} // namespace qor::vst
