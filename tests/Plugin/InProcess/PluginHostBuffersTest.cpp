// What a host may hand over in a process call: no output buffers at all, a null buffer for some output
// channels, no input buffers, a null buffer for some input channels, or an output arrangement with
// fewer channels than the plug-in has. Whatever it hands over, the call takes its block from the
// graph as any other call would: the blocks after it keep their timing, an impulse comes out at the
// delay the host reads, and the output is the one of an instance whose host handed over every buffer
// (with silence on the inputs it left out). Through both process entries, in 32 and 64 bit, with the
// minimum-phase and the linear-phase chain, and with blocks of one chunk and of several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;
namespace vst = qor::vst;

namespace {

enum class HandOver {
    Everything,        // every buffer
    NoOutputs,         // a null output array
    NoSecondOutput,    // a null buffer for output channel 1
    NoOutputChannels,  // an array of null output buffers
    NoInputs,          // a null input array
    NoFirstInput,      // a null buffer for input channel 0
    MonoOutput,        // an arrangement of one output channel, and an array of one buffer
};

struct Case {
    const char* title;
    HandOver odd; // what the one odd call hands over
    bool wide;    // 64-bit samples through the double entry
    bool linear;  // the linear-phase chain (a latency of its own)
    int32_t block;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.title << (c.wide ? ", 64 bit" : ", 32 bit") << (c.linear ? ", linear phase, " : ", minimum phase, ")
        << c.block << " frames";
}

constexpr double kRate = 44100.0;
constexpr int kSilentBlocks = 5;    // before the odd call
constexpr size_t kListen = 2048;    // samples of output kept from the impulse on
constexpr int kImpulseAt = 37;      // frame of the impulse within its block

// The host side of one instance: its own buffers of the sample type it asked for.
class Host {
public:
    Host(const Case& c, bool mono) : m_plugin(&qor::pluginMain, kRate, c.block), m_case(c) {
        EXPECT_TRUE(m_plugin.valid());
        if (!m_plugin.valid()) return;
        if (c.wide) {
            EXPECT_EQ(m_plugin.dispatch(vst::kEffSetProcessPrecision, 0, vst::kPrecision64), 1);
        }
        EXPECT_TRUE(m_plugin.setNamed("plugin.modMain.lp-oversampling-enable", c.linear ? 1.0 : 0.0));
        const int32_t inputs = m_plugin.numInputs();
        m_outputs = mono ? 1 : m_plugin.numOutputs();
        if (mono) {
            vst::SpeakerArrangement in{};
            in.type = vst::kSpeakerArrStereo;
            in.numChannels = inputs;
            for (int32_t i = 0; i < inputs && i < 8; ++i)
                in.speakers[i].type = i == 0 ? vst::kSpeakerLeft : vst::kSpeakerRight;
            vst::SpeakerArrangement out{};
            out.type = vst::kSpeakerArrMono;
            out.numChannels = 1;
            out.speakers[0].type = vst::kSpeakerMono;
            EXPECT_EQ(m_plugin.dispatch(vst::kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 1);
        }
        const size_t bytes = size_t(c.block) * (c.wide ? sizeof(double) : sizeof(float));
        m_in.assign(size_t(inputs), std::vector<uint8_t>(bytes));
        m_out.assign(size_t(m_plugin.numOutputs()), std::vector<uint8_t>(bytes));
        m_plugin.resume();
    }

    bool valid() const { return m_plugin.valid(); }
    int32_t delay() const { return m_plugin.effect()->initialDelay; }
    size_t inputs() const { return m_in.size(); }
    size_t outputs() const { return size_t(m_outputs); }

    void setInput(size_t channel, int32_t frame, double x) {
        if (m_case.wide)
            reinterpret_cast<double*>(m_in[channel].data())[frame] = x;
        else
            reinterpret_cast<float*>(m_in[channel].data())[frame] = float(x);
    }
    double output(size_t channel, int32_t frame) const {
        if (m_case.wide) return reinterpret_cast<const double*>(m_out[channel].data())[frame];
        return reinterpret_cast<const float*>(m_out[channel].data())[frame];
    }
    void clearInputs() {
        for (auto& channel : m_in)
            std::memset(channel.data(), 0, channel.size());
    }
    // Output buffers filled with a value no block writes, to see which frames a call wrote.
    void markOutputs() {
        for (size_t c = 0; c < m_out.size(); ++c)
            for (int32_t i = 0; i < m_case.block; ++i) {
                if (m_case.wide)
                    reinterpret_cast<double*>(m_out[c].data())[i] = 7.0;
                else
                    reinterpret_cast<float*>(m_out[c].data())[i] = 7.0f;
            }
    }

    // One block, handing over what `what` says.
    void process(HandOver what) {
        std::vector<void*> in, out;
        for (auto& channel : m_in)
            in.push_back(channel.data());
        for (int32_t c = 0; c < m_outputs; ++c)
            out.push_back(m_out[size_t(c)].data());
        void** inputs = in.data();
        void** outputs = out.data();
        switch (what) {
        case HandOver::NoOutputs:
            outputs = nullptr;
            break;
        case HandOver::NoSecondOutput:
            out[1] = nullptr;
            break;
        case HandOver::NoOutputChannels:
            for (void*& p : out)
                p = nullptr;
            break;
        case HandOver::NoInputs:
            inputs = nullptr;
            break;
        case HandOver::NoFirstInput:
            in[0] = nullptr;
            break;
        case HandOver::Everything:
        case HandOver::MonoOutput:
            break;
        }
        vst::EffectRecord* e = m_plugin.effect();
        if (m_case.wide)
            e->processDoubleReplacing(e, reinterpret_cast<double**>(inputs), reinterpret_cast<double**>(outputs),
                                      m_case.block);
        else
            e->processReplacing(e, reinterpret_cast<float**>(inputs), reinterpret_cast<float**>(outputs),
                                m_case.block);
    }

private:
    CInProcessInstance m_plugin;
    Case m_case;
    int32_t m_outputs = 0;
    std::vector<std::vector<uint8_t>> m_in, m_out;
};

// A noise sample of the odd block (the same in every instance).
double noise(size_t channel, int32_t frame) {
    return double(int((frame * 73 + int(channel) * 29) % 201) - 100) / 400.0;
}

struct Heard {
    int32_t delay = 0;
    std::vector<std::vector<double>> oddBlock; // the odd block's output, per channel handed over
    std::vector<std::vector<double>> heard;    // per output channel, from the impulse's frame on
};

// Silence, one odd block of noise handed over as `what` says, then an impulse on every input. The
// reference instance's host hands over every buffer, and zeros for the inputs the odd call left out.
Heard play(const Case& c, HandOver what) {
    Heard run;
    const bool mono = c.odd == HandOver::MonoOutput;
    Host host(c, mono);
    EXPECT_TRUE(host.valid());
    if (!host.valid()) return run;
    for (int b = 0; b < kSilentBlocks; ++b)
        host.process(HandOver::Everything);

    host.clearInputs();
    for (size_t ch = 0; ch < host.inputs(); ++ch) {
        const bool left = (c.odd == HandOver::NoInputs || (c.odd == HandOver::NoFirstInput && ch == 0)) &&
                          what == HandOver::Everything;
        for (int32_t i = 0; i < c.block && !left; ++i)
            host.setInput(ch, i, noise(ch, i));
    }
    host.markOutputs();
    host.process(what);
    run.oddBlock.resize(host.outputs());
    for (size_t ch = 0; ch < host.outputs(); ++ch)
        for (int32_t i = 0; i < c.block; ++i)
            run.oddBlock[ch].push_back(host.output(ch, i));

    host.clearInputs();
    host.process(HandOver::Everything);
    for (size_t ch = 0; ch < host.inputs(); ++ch)
        host.setInput(ch, kImpulseAt, 1.0);
    run.heard.resize(host.outputs());
    bool first = true;
    while (run.heard[0].size() < kListen) {
        host.process(HandOver::Everything);
        for (size_t ch = 0; ch < host.outputs(); ++ch)
            for (int32_t i = first ? kImpulseAt : 0; i < c.block; ++i)
                run.heard[ch].push_back(host.output(ch, i));
        if (first) host.clearInputs();
        first = false;
    }
    run.delay = host.delay();
    return run;
}

// The first frame whose magnitude is above a hundredth of the largest.
size_t onsetOf(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::fabs(v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.01 * peak) return i;
    return x.size();
}

size_t peakOf(const std::vector<double>& x) {
    size_t peak = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[peak])) peak = i;
    return peak;
}

class PluginHostBuffers : public ::testing::TestWithParam<Case> {};

TEST_P(PluginHostBuffers, TheBlocksAfterAnyHandOverKeepTheirTimingAndTheReportedDelay) {
    const Case c = GetParam();
    const Heard got = play(c, c.odd);
    const Heard want = play(c, HandOver::Everything);
    ASSERT_FALSE(got.heard.empty());
    ASSERT_EQ(got.heard.size(), want.heard.size());
    EXPECT_EQ(got.delay, want.delay);
    EXPECT_EQ(got.delay, c.linear ? 502 : 0);

    int sounding = 0;
    for (size_t ch = 0; ch < got.heard.size(); ++ch) {
        SCOPED_TRACE(::testing::Message() << "output " << ch);
        ASSERT_GE(got.heard[ch].size(), kListen);
        // The impulse comes out at the delay the host reads on every output the routing feeds: the
        // linear-phase chain is symmetric about it, the minimum-phase chain starts there.
        if (std::fabs(want.heard[ch][peakOf(want.heard[ch])]) > 0.1) {
            ++sounding;
            if (c.linear)
                EXPECT_EQ(peakOf(got.heard[ch]), size_t(got.delay));
            else
                EXPECT_EQ(onsetOf(got.heard[ch]), size_t(got.delay));
        }
        double largest = 0.0;
        for (size_t i = 0; i < kListen; ++i)
            largest = std::max(largest, std::fabs(got.heard[ch][i] - want.heard[ch][i]));
        EXPECT_LT(largest, 1e-6) << "the impulse as an instance that was handed every buffer hears it (peak at "
                                 << peakOf(got.heard[ch]) << ", there at " << peakOf(want.heard[ch]) << ")";
    }

    EXPECT_GE(sounding, 1) << "outputs that carry the impulse";

    // What the odd call had buffers for, it filled as the reference's call did; what it had none for
    // stays as the host left it.
    const bool noOutputs = c.odd == HandOver::NoOutputs || c.odd == HandOver::NoOutputChannels;
    for (size_t ch = 0; ch < got.oddBlock.size(); ++ch) {
        const bool skipped = noOutputs || (c.odd == HandOver::NoSecondOutput && ch == 1);
        double largest = 0.0;
        for (int32_t i = 0; i < c.block; ++i)
            largest = std::max(largest, std::fabs(got.oddBlock[ch][size_t(i)] -
                                                  (skipped ? 7.0 : want.oddBlock[ch][size_t(i)])));
        EXPECT_LT(largest, 1e-6) << "the odd block's output " << ch << (skipped ? " (left alone)" : "");
    }
}

const char* handOverName(HandOver h) {
    switch (h) {
    case HandOver::Everything:
        return "Everything";
    case HandOver::NoOutputs:
        return "NoOutputs";
    case HandOver::NoSecondOutput:
        return "NoSecondOutput";
    case HandOver::NoOutputChannels:
        return "NoOutputChannels";
    case HandOver::NoInputs:
        return "NoInputs";
    case HandOver::NoFirstInput:
        return "NoFirstInput";
    case HandOver::MonoOutput:
        return "MonoOutput";
    }
    return "";
}

std::vector<Case> cases() {
    std::vector<Case> all;
    const HandOver kinds[] = {HandOver::NoOutputs,  HandOver::NoSecondOutput, HandOver::NoOutputChannels,
                              HandOver::NoInputs,   HandOver::NoFirstInput,   HandOver::MonoOutput};
    for (HandOver kind : kinds)
        for (int wide = 0; wide <= 1; ++wide)
            for (int linear = 0; linear <= 1; ++linear)
                for (int32_t block : {100, 1300})
                    all.push_back({handOverName(kind), kind, wide != 0, linear != 0, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Calls, PluginHostBuffers, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const Case& c = info.param;
                             return std::string(c.title) + (c.wide ? "64Bit" : "32Bit") +
                                    (c.linear ? "Linear" : "Minimum") + std::to_string(c.block) + "Frames";
                         });

} // namespace
