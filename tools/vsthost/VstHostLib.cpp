/*
 * Loads a VST 2.4 plug-in from a shared library and acts as its host. CPlugin::load opens the
 * library, calls its entry with hostCallback, then sends open, sample rate and block size. Each
 * call from the plug-in reaches CPlugin::hostCall through hostCallback. hostCall answers queries
 * from HostOptions and the current rate, block size and time, and logs automation and edit
 * gestures under a lock. process adapts vectors of doubles to the plug-in's float or double
 * buffers and advances the sample position that time info reports. measureGain drives process with
 * a sine and fits the output to get each channel's gain in dB.
 */
#include "VstHostLib.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <numbers>

namespace vsthost {

namespace {

// The instance being created: the plug-in calls the host before its record is known.
thread_local CPlugin* t_creating = nullptr;

// effect->user is set only after the entry returns, so calls made during the entry find the
// instance through the thread-local t_creating instead. With neither set, only the host version is
// answered; every other opcode gets 0.
intptr_t hostCallback(vst::EffectRecord* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                      float opt) {
    CPlugin* plugin = effect && effect->user ? static_cast<CPlugin*>(effect->user) : t_creating;
    if (!plugin) return opcode == vst::kHostVersion ? vst::kInterfaceVersion : 0;
    return plugin->hostCall(opcode, index, value, ptr, opt);
}

// Writes text into a host string buffer of the plug-in (64 bytes by the interface).
intptr_t answerText(void* ptr, const std::string& text) {
    // Copies at most kProductTextBytes - 1 characters and always terminates, so a longer vendor or
    // product name is cut rather than overrunning the plug-in's buffer.
    if (!ptr) return 0;
    const size_t n = std::min<size_t>(text.size(), vst::kProductTextBytes - 1);
    std::memcpy(ptr, text.data(), n);
    static_cast<char*>(ptr)[n] = 0;
    return 1;
}

// Sizes are compared first, so the lambda never reads past b. Characters go through unsigned char
// because std::tolower is undefined for negative values other than EOF.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// "%.9g" prints enough digits to carry any float exactly. The 64-byte line holds the longest
// output, a ten-digit negative index plus the value.
std::string formatHostEdit(const HostEdit& edit) {
    char line[64];
    switch (edit.kind) {
    case HostEdit::Kind::Automate:
        std::snprintf(line, sizeof line, "automate %d %.9g", edit.index, double(edit.value));
        break;
    case HostEdit::Kind::BeginEdit:
        std::snprintf(line, sizeof line, "begin-edit %d", edit.index);
        break;
    case HostEdit::Kind::EndEdit:
        std::snprintf(line, sizeof line, "end-edit %d", edit.index);
        break;
    }
    return line;
}

std::unique_ptr<CPlugin> CPlugin::load(const std::string& path, std::string& error,
                                       const HostOptions& options) {
    std::unique_ptr<CPlugin> plugin(new CPlugin());
    plugin->m_options = options;
    // A path without a slash would be searched on the library path; the host means the file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror's
    // message instead of later during processing. RTLD_LOCAL keeps the plug-in's symbols out of
    // later lookups.
    plugin->m_library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin->m_library) {
        const char* why = dlerror();
        error = "cannot load '" + path + "': " + (why ? why : "unknown error");
        return nullptr;
    }
    void* symbol = dlsym(plugin->m_library, "VSTPluginMain");
    // "main" is tried as a second entry-point name when VSTPluginMain is absent.
    if (!symbol) symbol = dlsym(plugin->m_library, "main");
    if (!symbol) {
        error = "'" + path + "' is not a VST 2.4 plug-in (no VSTPluginMain)";
        return nullptr;
    }
    auto entry = reinterpret_cast<vst::PluginEntryProc>(symbol);
    // t_creating is set only for the duration of the entry call. The early returns after dlopen
    // free the instance, and its destructor dlcloses the library because m_effect is still null.
    t_creating = plugin.get();
    vst::EffectRecord* effect = entry(hostCallback);
    t_creating = nullptr;
    if (!effect) {
        error = "'" + path + "' refused to create an instance";
        return nullptr;
    }
    if (effect->magic != vst::kEffectMagic || !effect->dispatcher) {
        error = "'" + path + "' answered a record that is not a VST effect";
        return nullptr;
    }
    // user is set before kEffOpen, so from here on hostCallback finds the instance through the
    // record. The sample rate and block size sent next are the member defaults.
    effect->user = plugin.get();
    plugin->m_effect = effect;
    plugin->dispatch(vst::kEffOpen);
    plugin->setSampleRate(plugin->m_sampleRate);
    plugin->setBlockSize(plugin->m_blockSize);
    return plugin;
}

// Processing is stopped before kEffClose so the plug-in sees stop and mains-off first. The library
// is closed last because the plug-in's code lives in it.
CPlugin::~CPlugin() {
    if (m_effect) {
        if (m_resumed) suspend();
        dispatch(vst::kEffClose);
        m_effect = nullptr;
    }
    if (m_library) dlclose(m_library);
}

// There is no null check: m_effect must be set, which holds for every instance that load returned.
intptr_t CPlugin::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
}

intptr_t CPlugin::hostCall(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case vst::kHostAutomate:
        recordEdit(HostEdit::Kind::Automate, index, opt);
        return 1;
    case vst::kHostVersion:
        return m_options.version;
    case vst::kHostGetTime:
        // Time info uses a fixed 4/4 signature and tempo from the options. ppqPos is derived from
        // samplePos: 48000 samples at 48000 Hz and 120 BPM give 1 s × 2 = 2 quarter notes. The
        // plug-in gets a pointer to m_time, which stays valid for the instance's lifetime but is
        // rewritten on each query.
        ++m_log.timeQueries;
        m_time.sampleRate = m_sampleRate;
        m_time.tempo = m_options.tempo;
        m_time.timeSigNumerator = 4;
        m_time.timeSigDenominator = 4;
        m_time.ppqPos = m_time.samplePos / m_sampleRate * m_options.tempo / 60.0;
        m_time.flags = vst::kTempoValid | vst::kTimeSigValid | vst::kPpqPosValid |
                       (m_resumed ? vst::kTransportPlaying : 0);
        return reinterpret_cast<intptr_t>(&m_time);
    case vst::kHostIOChanged:
        ++m_log.ioChangedCount;
        return 1;
    case vst::kHostSizeWindow:
        ++m_log.sizeWindowCount;
        // index is the width and value the height. The answer is 0 when no editor host installed
        // onSizeWindow or it refused the size.
        return onSizeWindow && onSizeWindow(index, int32_t(value)) ? 1 : 0;
    case vst::kHostGetSampleRate:
        return static_cast<intptr_t>(m_sampleRate);
    case vst::kHostGetBlockSize:
        return m_blockSize;
    case vst::kHostGetCurrentProcessLevel:
        return m_options.processLevel;
    case vst::kHostGetAutomationState:
        return vst::kAutomationOff;
    case vst::kHostGetVendorString:
        return answerText(ptr, m_options.vendor);
    case vst::kHostGetProductString:
        return answerText(ptr, m_options.product);
    case vst::kHostGetVendorVersion:
        return m_options.vendorVersion;
    case vst::kHostCanDo: {
        if (!ptr) return 0;
        // strnlen limits the read to 255 characters in case the plug-in's string is unterminated.
        // Matching is exact and case-sensitive.
        const std::string what(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 255));
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "startStopProcess"})
            if (what == yes) return 1;
        return 0;
    }
    case vst::kHostGetLanguage:
        return 1; // English
    case vst::kHostUpdateDisplay:
        ++m_log.updateDisplayCount;
        return 1;
    case vst::kHostBeginEdit:
        recordEdit(HostEdit::Kind::BeginEdit, index, 0.0f);
        return 1;
    case vst::kHostEndEdit:
        recordEdit(HostEdit::Kind::EndEdit, index, 0.0f);
        return 1;
    default:
        (void)value;
        return 0;
    }
}

// Gestures can come from the editor or the audio thread, so counters and the list change under
// m_editLock. onEdit runs while the lock is held, so it must not call edits() or clearEdits() on
// the same instance.
void CPlugin::recordEdit(HostEdit::Kind kind, int32_t index, float value) {
    std::lock_guard<std::mutex> locked(m_editLock);
    switch (kind) {
    case HostEdit::Kind::Automate:
        ++m_log.automateCount;
        m_log.lastAutomateIndex = index;
        m_log.lastAutomateValue = value;
        break;
    case HostEdit::Kind::BeginEdit:
        ++m_log.beginEditCount;
        break;
    case HostEdit::Kind::EndEdit:
        ++m_log.endEditCount;
        break;
    }
    m_log.edits.push_back({kind, index, value});
    if (onEdit) onEdit(m_log.edits.back());
}

std::vector<HostEdit> CPlugin::edits() {
    std::lock_guard<std::mutex> locked(m_editLock);
    // Returns a copy made under the lock, so the caller can read it while new edits arrive.
    return m_log.edits;
}

void CPlugin::clearEdits() {
    std::lock_guard<std::mutex> locked(m_editLock);
    m_log.edits.clear();
}

std::string CPlugin::text(int32_t opcode, int32_t index, intptr_t value) {
    // Room beyond the interface's limits for plug-ins that write more.
    char buffer[512] = {};
    dispatch(opcode, index, value, buffer);
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

std::string CPlugin::effectName() {
    return text(vst::kEffGetEffectName, 0);
}
std::string CPlugin::vendorString() {
    return text(vst::kEffGetVendorString, 0);
}
std::string CPlugin::productString() {
    return text(vst::kEffGetProductString, 0);
}
int32_t CPlugin::vendorVersion() {
    return static_cast<int32_t>(dispatch(vst::kEffGetVendorVersion));
}
std::string CPlugin::paramName(int32_t index) {
    return text(vst::kEffGetParamName, index);
}
std::string CPlugin::paramLabel(int32_t index) {
    return text(vst::kEffGetParamLabel, index);
}
std::string CPlugin::paramDisplay(int32_t index) {
    return text(vst::kEffGetParamDisplay, index);
}

float CPlugin::getParameter(int32_t index) {
    return m_effect->getParameter ? m_effect->getParameter(m_effect, index) : 0.0f;
}

void CPlugin::setParameter(int32_t index, float value) {
    if (m_effect->setParameter) m_effect->setParameter(m_effect, index, value);
}

int32_t CPlugin::findParameter(const std::string& nameOrIndex) {
    // Tries an exact name first, then a case-insensitive one, then a decimal index. A parameter
    // literally named "3" therefore wins over index 3.
    for (int32_t i = 0; i < numParams(); ++i)
        if (paramName(i) == nameOrIndex) return i;
    for (int32_t i = 0; i < numParams(); ++i)
        if (equalNoCase(paramName(i), nameOrIndex)) return i;
    // Only all-digit strings shorter than 10 characters are parsed, so std::stol neither throws
    // nor overflows. With 8 parameters, "3" gives 3 and "12" gives -1.
    if (!nameOrIndex.empty() && nameOrIndex.size() < 10 &&
        std::all_of(nameOrIndex.begin(), nameOrIndex.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const long index = std::stol(nameOrIndex);
        if (index < numParams()) return static_cast<int32_t>(index);
    }
    return -1;
}

int32_t CPlugin::program() {
    return static_cast<int32_t>(dispatch(vst::kEffGetProgram));
}
void CPlugin::setProgram(int32_t program) {
    // The program change is bracketed by begin and end calls.
    dispatch(vst::kEffBeginSetProgram);
    dispatch(vst::kEffSetProgram, 0, program);
    dispatch(vst::kEffEndSetProgram);
}
std::string CPlugin::programName() {
    return text(vst::kEffGetProgramName, 0);
}
std::string CPlugin::programNameIndexed(int32_t index) {
    return text(vst::kEffGetProgramNameIndexed, index, 0);
}

std::vector<uint8_t> CPlugin::getChunk(bool preset) {
    void* data = nullptr;
    // The plug-in owns the memory behind data, so the bytes are copied out at once. A size of 0 or
    // less, or a null pointer, gives an empty vector.
    const intptr_t size = dispatch(vst::kEffGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool CPlugin::setChunk(const std::vector<uint8_t>& bytes, bool preset) {
    std::vector<uint8_t> copy(bytes); // the plug-in gets bytes it may keep until the call returns
    return dispatch(vst::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(copy.size()),
                    copy.empty() ? nullptr : copy.data()) != 0;
}

void CPlugin::setSampleRate(double rate) {
    m_sampleRate = rate;
    dispatch(vst::kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
}

void CPlugin::setBlockSize(int32_t frames) {
    m_blockSize = frames;
    dispatch(vst::kEffSetBlockSize, 0, frames);
}

bool CPlugin::setDoublePrecision(bool on) {
    // Double precision is refused outright without the double-replacing flag. Turning it off
    // always succeeds, even when the opcode is rejected, so m_double is cleared either way.
    if (on && !hasFlag(vst::kFlagCanDoubleReplacing)) return false;
    const bool accepted =
        dispatch(vst::kEffSetProcessPrecision, 0, on ? vst::kPrecision64 : vst::kPrecision32) != 0;
    // A plug-in without the precision opcode processes 32-bit samples.
    if (accepted || !on) m_double = on;
    return accepted || !on;
}

void CPlugin::resume() {
    if (m_resumed) return;
    // Resetting samplePos makes ppqPos restart at 0 on each resume. The call does nothing when
    // already resumed, so the reset happens only on a real transition.
    m_time.samplePos = 0.0;
    dispatch(vst::kEffMainsChanged, 0, 1);
    dispatch(vst::kEffStartProcess);
    m_resumed = true;
}

void CPlugin::suspend() {
    if (!m_resumed) return;
    // suspend sends the stop and mains calls in the reverse of resume's order.
    dispatch(vst::kEffStopProcess);
    dispatch(vst::kEffMainsChanged, 0, 0);
    m_resumed = false;
}

void CPlugin::process(const std::vector<std::vector<double>>& in, std::vector<std::vector<double>>& out,
                      int32_t frames) {
    const size_t ins = static_cast<size_t>(numInputs()), outs = static_cast<size_t>(numOutputs());
    const size_t n = static_cast<size_t>(std::max(frames, 0));
    // out grows to at least numOutputs channels of at least frames samples each and is never
    // shrunk. A missing or too-short input channel is read as silence.
    if (out.size() < outs) out.resize(outs);
    for (auto& channel : out)
        if (channel.size() < n) channel.resize(n);
    // m_silence only grows and is shared by every missing input channel. The plug-in must not
    // write to its inputs.
    if (m_silence.size() < n) m_silence.assign(n, 0.0);
    if (m_double) {
        // The double path hands the plug-in pointers straight into the caller's vectors, with no
        // copies.
        m_doubleInPtr.resize(ins);
        m_doubleOutPtr.resize(outs);
        for (size_t c = 0; c < ins; ++c)
            m_doubleInPtr[c] =
                c < in.size() && in[c].size() >= n ? const_cast<double*>(in[c].data()) : m_silence.data();
        for (size_t c = 0; c < outs; ++c)
            m_doubleOutPtr[c] = out[c].data();
        m_effect->processDoubleReplacing(m_effect, m_doubleInPtr.data(), m_doubleOutPtr.data(), frames);
    } else {
        // The float path converts inputs into zeroed scratch buffers, one block of n floats per
        // channel, and copies the outputs back to double afterwards.
        m_floatIn.assign(ins * n, 0.0f);
        m_floatOut.assign(outs * n, 0.0f);
        m_floatInPtr.resize(ins);
        m_floatOutPtr.resize(outs);
        for (size_t c = 0; c < ins; ++c) {
            m_floatInPtr[c] = m_floatIn.data() + c * n;
            if (c < in.size() && in[c].size() >= n)
                for (size_t i = 0; i < n; ++i)
                    m_floatInPtr[c][i] = static_cast<float>(in[c][i]);
        }
        for (size_t c = 0; c < outs; ++c)
            m_floatOutPtr[c] = m_floatOut.data() + c * n;
        m_effect->processReplacing(m_effect, m_floatInPtr.data(), m_floatOutPtr.data(), frames);
        for (size_t c = 0; c < outs; ++c)
            for (size_t i = 0; i < n; ++i)
                out[c][i] = m_floatOutPtr[c][i];
    }
    // samplePos advances by the frames processed, so the next time query reports the following
    // position.
    m_time.samplePos += static_cast<double>(n);
}

std::vector<double> measureGain(CPlugin& plugin, double frequency) {
    constexpr double kAmplitude = 0.25;
    const double rate = plugin.sampleRate();
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    // Settling lasts the larger of 0.2 s and 10 periods, plus the plug-in's latency. Measuring
    // lasts the larger of 0.2 s and 20 periods. At 48000 Hz and 1000 Hz both are 9600 samples,
    // plus the latency for settling.
    const auto settle = static_cast<int64_t>(std::max(0.2 * rate, 10.0 * rate / frequency)) +
                        std::max<int32_t>(plugin.initialDelay(), 0);
    const auto span = static_cast<int64_t>(std::max(0.2 * rate, 20.0 * rate / frequency));
    const int32_t block = std::max<int32_t>(plugin.blockSize(), 1);
    const size_t outs = static_cast<size_t>(plugin.numOutputs());

    const bool wasResumed = plugin.resumed();
    // The suspend and resume reset the plug-in and samplePos before measuring. The plug-in is left
    // resumed afterwards only if it was resumed before.
    plugin.suspend();
    plugin.resume();
    // Normal equations of y = a sin + b cos per channel.
    double ss = 0, cc = 0, sc = 0;
    std::vector<double> ys(outs, 0.0), yc(outs, 0.0);
    std::vector<std::vector<double>> in(static_cast<size_t>(plugin.numInputs()),
                                        std::vector<double>(static_cast<size_t>(block)));
    std::vector<std::vector<double>> out;
    for (int64_t pos = 0; pos < settle + span; pos += block) {
        // The last block is shortened so processing ends exactly at settle + span.
        const auto n = static_cast<int32_t>(std::min<int64_t>(block, settle + span - pos));
        for (auto& channel : in)
            for (int32_t i = 0; i < n; ++i)
                channel[static_cast<size_t>(i)] = kAmplitude * std::sin(omega * static_cast<double>(pos + i));
        plugin.process(in, out, n);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t t = pos + i;
            // Samples in the settling span are processed but left out of the fit.
            if (t < settle) continue;
            const double s = std::sin(omega * static_cast<double>(t)),
                         c = std::cos(omega * static_cast<double>(t));
            ss += s * s;
            cc += c * c;
            sc += s * c;
            for (size_t ch = 0; ch < outs; ++ch) {
                ys[ch] += out[ch][static_cast<size_t>(i)] * s;
                yc[ch] += out[ch][static_cast<size_t>(i)] * c;
            }
        }
    }
    plugin.suspend();
    if (wasResumed) plugin.resume();

    std::vector<double> gains(outs);
    // The 2×2 system is solved by Cramer's rule. The gain is 20·log10(amplitude / 0.25): unity
    // gives 0 dB, half amplitude about -6.02 dB, and silence gives -infinity.
    const double det = ss * cc - sc * sc;
    for (size_t ch = 0; ch < outs; ++ch) {
        const double a = (ys[ch] * cc - yc[ch] * sc) / det;
        const double b = (yc[ch] * ss - ys[ch] * sc) / det;
        const double amplitude = std::hypot(a, b);
        gains[ch] = amplitude > 0.0 ? 20.0 * std::log10(amplitude / kAmplitude)
                                    : -std::numeric_limits<double>::infinity();
    }
    return gains;
}

} // namespace vsthost
