// The vsthost command with the gain fixture: information, rendering files and signals, parameters,
// programs, chunk files, gain measurement, and clear refusals of bad arguments and unreadable files.
// Also checks that the fixture library exports VSTPluginMain and nothing else.
#include "tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

#ifdef QOR_VSTHOST

using tooltest::RunResult;
using tooltest::ScratchFolder;
using tooltest::shellWord;

const std::string kFixture = shellWord(QOR_GAIN_FIXTURE);

RunResult host(const std::string& arguments) {
    return tooltest::run(QOR_VSTHOST, arguments);
}

// The number after "peak" in the render summary.
double peakOf(const std::string& output) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("peak (-?[0-9.]+) dBFS"))) return NAN;
    return std::stod(m[1]);
}

TEST(PluginCli, InfoListsIdentityParametersAndPrograms) {
    const RunResult r = host(kFixture);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line :
         {"name: Gain Fixture\n", "vendor: Tessarin Tests\n", "unique id: 'QgFx' (0x51674678)\n",
          "inputs: 2\n", "outputs: 2\n", "parameters: 2\n", "  0 Gain = 0.500000 (+0.00 dB)\n",
          "  1 Cutoff = 1.000000 (20000.0 Hz)\n", "programs: 3 (current 0)\n", "  2 Dark\n",
          "features: 32-bit 64-bit chunks editor\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(PluginCli, ParametersByNameAndIndexAndPrograms) {
    RunResult r = host(kFixture + " --info --set gain=0.75 --set 1=0.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("  0 Gain = 0.750000 (+12.00 dB)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  1 Cutoff = 0.500000 (632.5 Hz)"), std::string::npos) << r.output;
    r = host(kFixture + " --info --program 1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("programs: 3 (current 1)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  0 Gain = 0.250000 (-12.00 dB)"), std::string::npos) << r.output;
}

TEST(PluginCli, GainMeasurementMatchesTheSettings) {
    const RunResult r = host(kFixture + " --rate 48000 --set Gain=0.625 --set Cutoff=1 --gain 100,1000");
    ASSERT_EQ(r.status, 0) << r.output;
    std::smatch m;
    const std::regex line("gain 1000 Hz: (-?[0-9.]+) (-?[0-9.]+) dB");
    ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
    // +6 dB, and the low-pass at 20 kHz takes almost nothing at 1 kHz.
    EXPECT_NEAR(std::stod(m[1]), 6.0, 0.01);
    EXPECT_NEAR(std::stod(m[2]), 6.0, 0.01);
}

TEST(PluginCli, RendersSignalsAndFilesInEveryFormat) {
    ScratchFolder dir;
    const std::string wav = dir.file("sine.wav");
    RunResult r =
        host(kFixture + " --signal sine:1000:-12 --length 0.5 --set Gain=0.625 --output " + shellWord(wav));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("rendered 24000 frames at 48000 Hz, 32-bit, 2 channels"), std::string::npos)
        << r.output;
    EXPECT_NEAR(peakOf(r.output), -6.0, 0.05); // -12 dBFS + 6 dB
    for (const char* ext : {"flac", "aiff"}) {
        const std::string out = dir.file(std::string("again.") + ext);
        r = host(kFixture + " --input " + shellWord(wav) + " --precision 64 --block 100 --output " +
                 shellWord(out));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("rendered 24000 frames at 48000 Hz, 64-bit"), std::string::npos) << r.output;
        EXPECT_NEAR(peakOf(r.output), -6.0, 0.05);
        r = host(kFixture + " --input " + shellWord(out) + " --set Gain=0.375");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NEAR(peakOf(r.output), -12.0, 0.05);
    }
    for (const char* signal : {"noise", "impulse", "silence", "sweep:100:10000:-3"}) {
        r = host(kFixture + " --signal " + signal + " --length 0.1 --rate 44100");
        EXPECT_EQ(r.status, 0) << signal << "\n" << r.output;
        EXPECT_NE(r.output.find("rendered 4410 frames at 44100 Hz"), std::string::npos) << r.output;
    }
}

TEST(PluginCli, ChunkFilesCarryTheStateBetweenRuns) {
    ScratchFolder dir;
    const std::string preset = dir.file("preset.chunk"), bank = dir.file("bank.chunk");
    RunResult r = host(kFixture + " --set Gain=0.9 --save-chunk " + shellWord(preset));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("saved 40 bytes"), std::string::npos) << r.output;
    r = host(kFixture + " --info --load-chunk " + shellWord(preset));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("  0 Gain = 0.900000"), std::string::npos) << r.output;

    r = host(kFixture + " --bank --program 2 --set Gain=0.1 --save-chunk " + shellWord(bank));
    ASSERT_EQ(r.status, 0) << r.output;
    r = host(kFixture + " --info --bank --load-chunk " + shellWord(bank));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("programs: 3 (current 2)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  0 Gain = 0.100000"), std::string::npos) << r.output;
    // A program chunk is no bank.
    r = host(kFixture + " --bank --load-chunk " + shellWord(preset));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("refused the chunk"), std::string::npos) << r.output;
}

TEST(PluginCli, BadArgumentsExitWithTwoAndSayWhy) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "no plug-in given"},
        {kFixture + " --bogus", "unknown option '--bogus'"},
        {kFixture + " --rate", "--rate needs a value"},
        {kFixture + " --rate 12abc", "--rate wants"},
        {kFixture + " --rate 100", "--rate wants"},
        {kFixture + " --block 0", "--block wants"},
        {kFixture + " --precision 48", "--precision wants 32 or 64"},
        {kFixture + " --set Gain", "--set wants NAME=VALUE"},
        {kFixture + " --set Gain=1.5", "--set wants NAME=VALUE"},
        {kFixture + " --set Gain=nan", "--set wants NAME=VALUE"},
        {kFixture + " --set Volume=0.5", "no parameter 'Volume'"},
        {kFixture + " --program 3", "no program 3"},
        {kFixture + " --program -1", "--program wants"},
        {kFixture + " --signal square:100", "unknown --signal"},
        {kFixture + " --signal sine", "needs a frequency"},
        {kFixture + " --signal sine:30000", "half the sample rate"},
        {kFixture + " --signal sine:100:+3", "at most 0 dBFS"},
        {kFixture + " --signal sine:100 --input x.wav", "exclude each other"},
        {kFixture + " --output x.wav", "--output needs --input or --signal"},
        {kFixture + " --signal impulse --output /tmp/x.mp9", "use .wav, .flac, .aif or .aiff"},
        {kFixture + " --gain 100,,200", "--gain wants"},
        {kFixture + " --gain 30000", "below half the sample rate"},
        {kFixture + " --length -1 --signal noise", "--length wants"},
        {kFixture + " " + kFixture, "more than one plug-in"},
    };
    for (const Case& c : cases) {
        const RunResult r = host(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("vsthost: "), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

TEST(PluginCli, UnreadableFilesExitWithOneAndSayWhy) {
    ScratchFolder dir;
    const std::string text = dir.file("not-a-plugin.so"), noise = dir.file("noise.wav"),
                      big = dir.file("big.chunk");
    {
        std::ofstream(text) << "this is text, not a library";
        std::ofstream(noise) << "RIFF nonsense";
    }
    tooltest::makeSparseFile(big, 200ull * 1024 * 1024);
    tooltest::makeFolder(dir.file("folder"));
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {shellWord(dir.file("missing.so")), "cannot load"},
        {shellWord(text), "cannot load"},
        {kFixture + " --input " + shellWord(dir.file("missing.wav")), "cannot read"},
        {kFixture + " --input " + shellWord(noise), "cannot read"},
        {kFixture + " --load-chunk " + shellWord(dir.file("missing.chunk")), "cannot read"},
        {kFixture + " --load-chunk " + shellWord(big), "too large for a chunk"},
        {kFixture + " --load-chunk " + shellWord(dir.file("folder")), "cannot read"},
        {kFixture + " --load-chunk " + shellWord(text), "refused the chunk"},
        {kFixture + " --save-chunk " + shellWord(dir.file("no/such/folder/x.chunk")), "cannot write"},
        {kFixture + " --signal noise --output " + shellWord(dir.file("no/such/x.wav")), "cannot write"},
    };
    for (const Case& c : cases) {
        const RunResult r = host(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("vsthost: "), std::string::npos) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

TEST(PluginCli, InputRateDiffersFromTheAskedRate) {
    ScratchFolder dir;
    const std::string wav = dir.file("a.wav");
    ASSERT_EQ(host(kFixture + " --signal impulse --length 0.01 --output " + shellWord(wav)).status, 0);
    const RunResult r = host(kFixture + " --input " + shellWord(wav) + " --rate 44100");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("has the sample rate 48000 Hz"), std::string::npos) << r.output;
}

TEST(PluginCli, LongRendersShowProgressOnlyOnATerminal) {
    const std::string arguments = kFixture + " --signal silence --rate 1000 --length 20 --block 16";
    const RunResult plain = host(arguments);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output.find("rendering"), std::string::npos) << plain.output;
    // script(1) gives the command a terminal.
    const RunResult onTerminal =
        tooltest::run("script", "-qec " + shellWord(shellWord(QOR_VSTHOST) + " " + arguments) + " /dev/null");
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("\rrendering  50%"), std::string::npos) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("\rrendering 100%"), std::string::npos) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("rendered 20000 frames"), std::string::npos) << onTerminal.output;
}

#endif

TEST(PluginExports, TheLibraryExportsOnlyVSTPluginMain) {
    const tooltest::RunResult r =
        tooltest::run("nm", "-D --defined-only " + tooltest::shellWord(QOR_GAIN_FIXTURE));
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    std::regex symbol(R"(^[0-9a-fA-F]+ [A-Za-z] (\S+)$)");
    size_t start = 0;
    while (start < r.output.size()) {
        const size_t end = r.output.find('\n', start);
        const std::string line = r.output.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, symbol)) names.push_back(m[1]);
        start = end == std::string::npos ? r.output.size() : end + 1;
    }
    EXPECT_EQ(names, std::vector<std::string>{"VSTPluginMain"}) << r.output;
}

} // namespace
