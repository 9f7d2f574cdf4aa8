// The gain fixture plug-in loaded with dlopen through the test host's library: identity, parameters,
// programs, chunks, processing in 32 and 64 bit and the measured gain against the filter's design.
#include "VstHostLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace vsthost;
namespace vst = qor::vst;

namespace {

// EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros only work in functions
// returning void; a failed load still returns null, so every test follows with its own
// ASSERT_TRUE.
std::unique_ptr<CPlugin> loadFixture(const HostOptions& options = HostOptions()) {
    std::string error;
    auto plugin = CPlugin::load(QOR_GAIN_FIXTURE, error, options);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// The fixture's design, worked out apart from it: a second-order Butterworth-style low-pass made with
// the bilinear transform (pre-warped at the cutoff), times the gain, evaluated on the unit circle.
double expectedGainDb(float gainParam, float cutoffParam, double rate, double frequency) {
    using ld = long double;
    const ld pi = std::numbers::pi_v<long double>;
    // The cutoff parameter maps exponentially from 20 Hz upward: 0.5663233 gives 20 ×
    // 1000^0.5663233 = 20 × 10^1.699 ≈ 1000 Hz, and 1.0 gives 20 kHz.
    ld fc = 20.0L * std::pow(1000.0L, static_cast<ld>(cutoffParam));
    // The cutoff is held below Nyquist: at 44100 Hz the ceiling is 19845 Hz, so a setting of 1.0
    // is designed at 19845 Hz rather than 20 kHz.
    if (fc > 0.45L * rate) fc = 0.45L * rate;
    // Analogue prototype H(s) = wc^2 / (s^2 + sqrt2 wc s + wc^2) with s = K (1 - z^-1) / (1 + z^-1),
    // K chosen so that the cutoff maps exactly.
    const ld K = 1.0L / std::tan(pi * fc / rate);
    const std::complex<ld> z = std::polar(1.0L, 2.0L * pi * frequency / rate);
    const std::complex<ld> s = K * (1.0L - 1.0L / z) / (1.0L + 1.0L / z);
    // Because K divides out the cutoff, s here is already normalised to wc. At f = fc, s becomes
    // j, h = 1/(j√2), and |h| = 0.707, giving about -3.01 dB. At f = 0, s = 0 and h = 1, giving 0
    // dB.
    const std::complex<ld> h = 1.0L / (s * s + std::sqrt(2.0L) * s + 1.0L);
    // Gain is linear in dB over ±24: a parameter of 0.625 gives 30 - 24 = +6 dB, and 0.5 gives 0
    // dB.
    const ld gainDb = 48.0L * gainParam - 24.0L;
    return static_cast<double>(gainDb + 20.0L * std::log10(std::abs(h)));
}

TEST(PluginHost, LoadsTheFixtureAndReadsItsIdentity) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->effectName(), "Gain Fixture");
    EXPECT_EQ(plugin->vendorString(), "Tessarin Tests");
    // The fixture's product text is longer than the interface allows: 63 characters arrive.
    EXPECT_EQ(plugin->productString(),
              std::string("Gain Fixture for the tests of the plug-in layer and of the command-line host")
                  .substr(0, 63));
    EXPECT_EQ(plugin->vendorVersion(), 0x010203);
    EXPECT_EQ(plugin->uniqueId(), vst::fourCC('Q', 'g', 'F', 'x'));
    EXPECT_EQ(plugin->numInputs(), 2);
    EXPECT_EQ(plugin->numOutputs(), 2);
    EXPECT_EQ(plugin->numParams(), 2);
    EXPECT_EQ(plugin->numPrograms(), 3);
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagCanReplacing));
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagCanDoubleReplacing));
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagProgramChunks));
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagHasEditor));
    EXPECT_EQ(plugin->dispatch(vst::kEffGetPlugCategory), vst::kCategoryEffect);
    // A can-do query answers 1 for a capability the fixture supports; the empty string on the next
    // line must answer 0.
    EXPECT_EQ(plugin->dispatch(vst::kEffCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo")), 1);
    EXPECT_EQ(plugin->dispatch(vst::kEffCanDo, 0, 0, const_cast<char*>("")), 0);
    EXPECT_EQ(plugin->dispatch(vst::kEffVendorSpecific, vst::fourCC('h', 'v', 'e', 'r')), 2400);
    vst::Rect* rect = nullptr;
    // The editor rectangle comes back through the pointer argument, so the address of a null
    // pointer is passed, and the plug-in fills it in.
    EXPECT_EQ(plugin->dispatch(vst::kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 320);
    EXPECT_EQ(rect->bottom, 120);
}

TEST(PluginHost, AHostWithoutAVersionGetsNoInstance) {
    HostOptions options;
    // A host version of 0 makes loading fail with a message containing "refused", and no plug-in
    // object is returned.
    options.version = 0;
    std::string error;
    EXPECT_FALSE(CPlugin::load(QOR_GAIN_FIXTURE, error, options));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST(PluginHost, LoadFailuresSayWhy) {
    std::string error;
    EXPECT_FALSE(CPlugin::load("/nonexistent/plugin.so", error));
    EXPECT_NE(error.find("cannot load '/nonexistent/plugin.so'"), std::string::npos) << error;
}

TEST(PluginHost, ParametersByNameIndexAndTheirTexts) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->findParameter("Gain"), 0);
    EXPECT_EQ(plugin->findParameter("cutoff"), 1);
    // A decimal index string is accepted like a name. "2" is one past the last of the two
    // parameters, so it finds nothing, the same as an unknown name.
    EXPECT_EQ(plugin->findParameter("1"), 1);
    EXPECT_EQ(plugin->findParameter("2"), -1);
    EXPECT_EQ(plugin->findParameter("Volume"), -1);
    plugin->setParameter(0, 0.75f);
    EXPECT_EQ(plugin->getParameter(0), 0.75f);
    // The display follows the same dB mapping as the design: 48 × 0.75 - 24 = +12.
    EXPECT_EQ(plugin->paramDisplay(0), "+12.00");
    EXPECT_EQ(plugin->paramLabel(0), "dB");
    EXPECT_EQ(plugin->paramLabel(1), "Hz");
    plugin->setParameter(0, 1.5f); // clamped by the layer
    EXPECT_EQ(plugin->getParameter(0), 1.0f);
    // After the clamp to 1.5 → 1.0, the NaN must leave 1.0 in place rather than overwrite it.
    plugin->setParameter(0, std::numeric_limits<float>::quiet_NaN()); // ignored
    EXPECT_EQ(plugin->getParameter(0), 1.0f);
    plugin->setParameter(7, 0.5f); // no such parameter
    // An out-of-range index reads as 0 and has an empty name, instead of failing.
    EXPECT_EQ(plugin->getParameter(7), 0.0f);
    EXPECT_EQ(plugin->paramName(7), "");
}

TEST(PluginHost, ProgramsSwitchValuesAndKeepNames) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->programNameIndexed(1), "Quiet");
    // Only indices 0 to 2 exist among the three programs, so 5 yields an empty name.
    EXPECT_EQ(plugin->programNameIndexed(5), "");
    plugin->setProgram(1);
    EXPECT_EQ(plugin->program(), 1);
    EXPECT_EQ(plugin->programName(), "Quiet");
    // Switching program loads that program's stored values; 0.25 is -12 dB under the gain mapping.
    EXPECT_EQ(plugin->getParameter(0), 0.25f);
    plugin->setProgram(9); // ignored
    EXPECT_EQ(plugin->program(), 1);
    const std::string longName(40, 'n');
    plugin->dispatch(vst::kEffSetProgramName, 0, 0, const_cast<char*>(longName.c_str()));
    // A long program name is cut to its first 23 characters.
    EXPECT_EQ(plugin->programName(), std::string(23, 'n'));
}

TEST(PluginHost, ChunksRestoreAProgramAndTheBank) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    plugin->setParameter(0, 0.8f);
    plugin->setParameter(1, 0.3f);
    // true selects a single-program chunk holding the current program's values; false, below,
    // selects the whole bank.
    const std::vector<uint8_t> preset = plugin->getChunk(true);
    ASSERT_EQ(preset.size(), 40u);
    plugin->setProgram(2);
    plugin->setParameter(0, 0.1f);
    const std::vector<uint8_t> bank = plugin->getChunk(false);
    ASSERT_EQ(bank.size(), 112u);

    auto other = loadFixture();
    ASSERT_TRUE(other);
    // A fresh instance starts on program 0, so the preset's values land there.
    EXPECT_TRUE(other->setChunk(preset, true));
    EXPECT_EQ(other->program(), 0);
    EXPECT_EQ(other->getParameter(0), 0.8f);
    EXPECT_EQ(other->getParameter(1), 0.3f);
    EXPECT_TRUE(other->setChunk(bank, false));
    EXPECT_EQ(other->program(), 2);
    EXPECT_EQ(other->getParameter(0), 0.1f);
    other->setProgram(0);
    EXPECT_EQ(other->getParameter(0), 0.8f);

    // Refused: a preset offered as a bank, a cut chunk, a damaged value, nothing at all.
    EXPECT_FALSE(other->setChunk(preset, false));
    EXPECT_FALSE(other->setChunk(std::vector<uint8_t>(preset.begin(), preset.end() - 1), true));
    std::vector<uint8_t> damaged = preset;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // memcpy writes the NaN bytes without an unaligned or type-punned float store; only the four
    // bytes at offset 8 change, so the size checks still pass.
    std::memcpy(damaged.data() + 8, &nan, sizeof nan);
    EXPECT_FALSE(other->setChunk(damaged, true));
    EXPECT_FALSE(other->setChunk({}, true));
    // None of the four refused loads changed the state that the bank restore left behind.
    EXPECT_EQ(other->getParameter(0), 0.8f);
}

TEST(PluginHost, MeasuredGainMatchesTheDesignInBothPrecisions) {
    const float gain = 0.625f, cutoff = 0.5663233f; // +6 dB, about 1 kHz
    for (bool is64 : {false, true}) {
        for (double rate : {44100.0, 96000.0}) {
            auto plugin = loadFixture();
            ASSERT_TRUE(plugin);
            plugin->setSampleRate(rate);
            // Rate and block size are set before the precision is chosen and the parameters are
            // set, and each combination starts from a freshly loaded instance.
            plugin->setBlockSize(300);
            // Succeeds for both choices, since the fixture advertises both the 32-bit and the
            // 64-bit replacing flags checked earlier.
            ASSERT_TRUE(plugin->setDoublePrecision(is64));
            plugin->setParameter(0, gain);
            plugin->setParameter(1, cutoff);
            for (double f : {50.0, 1000.0, 4000.0, 15000.0}) {
                // One measured dB value per output channel is returned, hence the size check
                // against the two outputs.
                const std::vector<double> measured = measureGain(*plugin, f);
                ASSERT_EQ(measured.size(), 2u);
                const double expected = expectedGainDb(gain, cutoff, rate, f);
                for (double m : measured)
                    EXPECT_NEAR(m, expected, 0.01) << f << " Hz at " << rate << ", 64-bit " << is64;
            }
        }
    }
}

TEST(PluginHost, ThirtyTwoAndSixtyFourBitRunsAgree) {
    auto single = loadFixture(), twice = loadFixture();
    ASSERT_TRUE(single && twice);
    ASSERT_TRUE(twice->setDoublePrecision(true));
    // out32 and out64 start empty; the loops below index them as 2 × 1000, so they rely on process
    // to size them.
    std::vector<std::vector<double>> in(2, std::vector<double>(1000)), out32, out64;
    for (size_t i = 0; i < 1000; ++i) {
        in[0][i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
        // The second channel is a repeating step pattern from -0.3 to +0.3 in 0.1 steps, unlike
        // the sine on the first.
        in[1][i] = (i % 7) * 0.1 - 0.3;
    }
    for (auto* p : {single.get(), twice.get()}) {
        p->setParameter(1, 0.4f);
        p->resume();
    }
    single->process(in, out32, 1000);
    twice->process(in, out64, 1000);
    double maxDiff = 0, energy = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 1000; ++i) {
            maxDiff = std::max(maxDiff, std::abs(out32[c][i] - out64[c][i]));
            energy += out64[c][i] * out64[c][i];
        }
    // The energy floor ensures the outputs are not near silence, which would make a small
    // difference meaningless.
    EXPECT_GT(energy, 1.0);
    EXPECT_LT(maxDiff, 1e-6);
    // A difference of exactly zero would mean both runs took the same path; the 32-bit run must
    // round somewhere.
    EXPECT_GT(maxDiff, 0.0) << "the 32-bit run really went through floats";
}

TEST(PluginHost, NullChannelsAndZeroFramesAreHarmless) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    plugin->resume();
    std::vector<float> left(64, 7.0f);
    float* outs[] = {left.data(), nullptr};
    float* ins[] = {nullptr, nullptr};
    // The plug-in's processReplacing is called directly, bypassing CPlugin::process, to feed null
    // input and output channel pointers.
    plugin->effect()->processReplacing(plugin->effect(), ins, outs, 64);
    // A null input acts as silence, so the filtered output overwrites the 7.0 fill with 0; the
    // null right output is skipped.
    EXPECT_EQ(left[10], 0.0f);
    plugin->effect()->processReplacing(plugin->effect(), ins, outs, 0);
    // Zero and negative frame counts must return without touching the buffers or crashing.
    plugin->effect()->processReplacing(plugin->effect(), ins, outs, -20);
}

TEST(PluginHost, ExceptionsInsideThePlugInStayThere) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    // The 'thrw' selector makes the fixture throw; dispatch still returns 0, and the next call
    // shows the instance still answers.
    EXPECT_EQ(plugin->dispatch(vst::kEffVendorSpecific, vst::fourCC('t', 'h', 'r', 'w')), 0);
    EXPECT_EQ(plugin->effectName(), "Gain Fixture");
}

TEST(PluginHost, EventsAndHostTempoReachThePlugIn) {
    HostOptions options;
    options.tempo = 93.5;
    auto plugin = loadFixture(options);
    ASSERT_TRUE(plugin);
    vst::MidiEvent note{};
    note.type = vst::kEventMidi;
    note.byteSize = sizeof note;
    note.midiData[0] = static_cast<char>(0x90);
    vst::Events events{};
    events.numEvents = 2;
    events.events[0] = reinterpret_cast<vst::Event*>(&note);
    // numEvents says 2 but the second slot is null; the 'evts' query expecting 1 means only the
    // real note is counted.
    events.events[1] = nullptr;
    EXPECT_EQ(plugin->dispatch(vst::kEffProcessEvents, 0, 0, &events), 1);
    EXPECT_EQ(plugin->dispatch(vst::kEffVendorSpecific, vst::fourCC('e', 'v', 't', 's')), 1);

    plugin->resume();
    std::vector<std::vector<double>> in(2, std::vector<double>(32)), out;
    plugin->process(in, out, 32);
    // The fixture reports the tempo it took from the host times 1000, so 93.5 BPM reads as 93500.
    EXPECT_EQ(plugin->dispatch(vst::kEffVendorSpecific, vst::fourCC('t', 'm', 'p', 'o')), 93500);
    // Processing made the plug-in ask the host for time information at least once.
    EXPECT_GE(plugin->log().timeQueries, 1);
    // A tempo the host cannot mean is not taken over.
    plugin->options().tempo = std::numeric_limits<double>::quiet_NaN();
    plugin->process(in, out, 32);
    plugin->options().tempo = -10.0;
    plugin->process(in, out, 32);
    // Neither the NaN nor the negative tempo replaced the 93.5 taken earlier.
    EXPECT_EQ(plugin->dispatch(vst::kEffVendorSpecific, vst::fourCC('t', 'm', 'p', 'o')), 93500);
}

// The plug-in's automate, begin-edit and end-edit calls are kept in order, told to the listener as they
// come and written one a line; the counts and the last automated value follow them.
TEST(PluginHost, TheEditLogKeepsTheOrderOfAutomationCalls) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    std::vector<std::string> heard;
    // The listener collects each edit's text line as it arrives, so its order can be compared with
    // the stored edits.
    plugin->onEdit = [&](const HostEdit& edit) { heard.push_back(formatHostEdit(edit)); };
    EXPECT_EQ(plugin->hostCall(vst::kHostBeginEdit, 1, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(plugin->hostCall(vst::kHostAutomate, 1, 0, nullptr, 0.25f), 1);
    // 0.1f + 0.2f is not exactly 0.3f; at nine significant digits it prints as 0.300000012, which
    // parses back to the same float.
    EXPECT_EQ(plugin->hostCall(vst::kHostAutomate, 1, 0, nullptr, 0.1f + 0.2f), 1);
    EXPECT_EQ(plugin->hostCall(vst::kHostEndEdit, 1, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(plugin->hostCall(vst::kHostAutomate, 0, 0, nullptr, 1.0f), 1);
    const std::vector<HostEdit> expected = {{HostEdit::Kind::BeginEdit, 1, 0.0f},
                                            {HostEdit::Kind::Automate, 1, 0.25f},
                                            {HostEdit::Kind::Automate, 1, 0.1f + 0.2f},
                                            {HostEdit::Kind::EndEdit, 1, 0.0f},
                                            {HostEdit::Kind::Automate, 0, 1.0f}};
    EXPECT_EQ(plugin->edits(), expected);
    // Nine digits: the text reads back as the same float.
    EXPECT_EQ(heard, (std::vector<std::string>{"begin-edit 1", "automate 1 0.25", "automate 1 0.300000012",
                                               "end-edit 1", "automate 0 1"}));
    // substr(11) skips the eleven characters of "automate 1 ", leaving only the number.
    EXPECT_EQ(std::stof(heard[2].substr(11)), 0.1f + 0.2f);
    EXPECT_EQ(plugin->log().automateCount, 3);
    EXPECT_EQ(plugin->log().beginEditCount, 1);
    EXPECT_EQ(plugin->log().endEditCount, 1);
    // The index and value come from the last automate call, on parameter 0, not from the earlier
    // ones on parameter 1.
    EXPECT_EQ(plugin->log().lastAutomateIndex, 0);
    EXPECT_EQ(plugin->log().lastAutomateValue, 1.0f);
    plugin->clearEdits();
    EXPECT_TRUE(plugin->edits().empty());
    // With the listener removed and the edit list cleared, heard stays at five lines whatever
    // follows.
    plugin->onEdit = nullptr;
    // Other calls are not edits.
    plugin->hostCall(vst::kHostUpdateDisplay, 0, 0, nullptr, 0.0f);
    plugin->hostCall(vst::kHostIOChanged, 0, 0, nullptr, 0.0f);
    // Display updates and I/O changes are not recorded as edits.
    EXPECT_TRUE(plugin->edits().empty());
    EXPECT_EQ(heard.size(), 5u);
}

TEST(PluginHost, SpeakerArrangementsAreKeptAsCopies) {
    auto plugin = loadFixture();
    ASSERT_TRUE(plugin);
    vst::SpeakerArrangement stereo{};
    stereo.type = vst::kSpeakerArrStereo;
    stereo.numChannels = 2;
    std::strcpy(stereo.speakers[0].name, "L");
    std::strcpy(stereo.speakers[1].name, "R");
    vst::SpeakerArrangement* in = nullptr;
    vst::SpeakerArrangement* out = nullptr;
    // Before any arrangement is set, the get call answers 0.
    EXPECT_EQ(plugin->dispatch(vst::kEffGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 0);
    EXPECT_EQ(
        plugin->dispatch(vst::kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&stereo), &stereo), 1);
    // Changing the caller's struct after the set must not reach the plug-in; the get below still
    // shows "L".
    std::strcpy(stereo.speakers[0].name, "changed");
    EXPECT_EQ(plugin->dispatch(vst::kEffGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 1);
    ASSERT_TRUE(in && out);
    EXPECT_STREQ(in->speakers[0].name, "L");
    vst::SpeakerArrangement six = stereo;
    // Six channels exceed the fixture's two, so the set is refused with 0.
    six.numChannels = 6; // more than the fixture has
    EXPECT_EQ(plugin->dispatch(vst::kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&six), &stereo),
              0);
}

} // namespace
