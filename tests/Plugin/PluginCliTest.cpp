// The vsthost command with the gain fixture: information, rendering files and signals, parameters,
// programs, chunk files, gain measurement, and clear refusals of bad arguments and unreadable files.
// Also checks that the fixture library exports VSTPluginMain and nothing else.
#include "tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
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
    // Half a second at the default rate of 48000 Hz is the 24000 frames expected here, and the
    // fixture's two outputs give the two channels.
    EXPECT_NE(r.output.find("rendered 24000 frames at 48000 Hz, 32-bit, 2 channels"), std::string::npos)
        << r.output;
    EXPECT_NEAR(peakOf(r.output), -6.0, 0.05); // -12 dBFS + 6 dB
    // The WAV just written is rendered again into each other format at 64-bit precision in blocks
    // of 100 frames (24000 is 240 such blocks). No --set is given, so the fixture's default Gain
    // of 0.5 adds 0 dB and the peak must stay at -6 dBFS.
    for (const char* ext : {"flac", "aiff"}) {
        const std::string out = dir.file(std::string("again.") + ext);
        r = host(kFixture + " --input " + shellWord(wav) + " --precision 64 --block 100 --output " +
                 shellWord(out));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("rendered 24000 frames at 48000 Hz, 64-bit"), std::string::npos) << r.output;
        EXPECT_NEAR(peakOf(r.output), -6.0, 0.05);
        // Reading the FLAC or AIFF file back with Gain 0.375, 6 dB below the 0 dB of 0.5, takes
        // the -6 dBFS peak to -12 dBFS, which shows that the file kept the level it was written
        // with.
        r = host(kFixture + " --input " + shellWord(out) + " --set Gain=0.375");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NEAR(peakOf(r.output), -12.0, 0.05);
    }
    // Each other generator must render 0.1 s at 44100 Hz, which is 4410 frames.
    for (const char* signal : {"noise", "impulse", "silence", "sweep:100:10000:-3"}) {
        r = host(kFixture + " --signal " + signal + " --length 0.1 --rate 44100");
        EXPECT_EQ(r.status, 0) << signal << "\n" << r.output;
        EXPECT_NE(r.output.find("rendered 4410 frames at 44100 Hz"), std::string::npos) << r.output;
    }
}

TEST(PluginCli, ChunkFilesCarryTheStateBetweenRuns) {
    ScratchFolder dir;
    const std::string preset = dir.file("preset.chunk"), bank = dir.file("bank.chunk");
    // The saved chunk keeps the value given by --set: a later run that loads the same file reports
    // Gain 0.9 without any --set of its own.
    RunResult r = host(kFixture + " --set Gain=0.9 --save-chunk " + shellWord(preset));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("saved 40 bytes"), std::string::npos) << r.output;
    r = host(kFixture + " --info --load-chunk " + shellWord(preset));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("  0 Gain = 0.900000"), std::string::npos) << r.output;

    // A bank chunk saved while program 2 is current brings back both program 2 and the Gain of 0.1
    // when it is loaded in a later run.
    r = host(kFixture + " --bank --program 2 --set Gain=0.1 --save-chunk " + shellWord(bank));
    ASSERT_EQ(r.status, 0) << r.output;
    r = host(kFixture + " --info --bank --load-chunk " + shellWord(bank));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("programs: 3 (current 2)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  0 Gain = 0.100000"), std::string::npos) << r.output;
    // A program chunk is no bank.
    r = host(kFixture + " --bank --load-chunk " + shellWord(preset));
    // Loading a program chunk with --bank is refused by the plug-in and exits with 1, the status
    // for files that cannot be used, not with 2 as for bad arguments.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("refused the chunk"), std::string::npos) << r.output;
}

TEST(PluginCli, BadArgumentsExitWithTwoAndSayWhy) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Each case must exit with status 2, print the "vsthost: " prefix and contain its message. The
    // messages are fragments, so the wording around them may change. The cases cover missing
    // values, malformed numbers such as "12abc", values out of range, parameter values above 1 or
    // not finite, program 3 when only 0 to 2 exist, options that exclude each other, and an edit
    // log that would overwrite the plug-in.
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
        {kFixture + " --channels 0 --signal noise", "--channels wants"},
        {kFixture + " --channels 2 --input x.wav", "--channels is for --signal"},
        {kFixture + " --length -1 --signal noise", "--length wants"},
        {kFixture + " " + kFixture, "more than one plug-in"},
        {kFixture + " --log-edits x.log", "--log-edits needs --editor"},
        {kFixture + " --editor --log-edits", "--log-edits needs a value"},
        {kFixture + " --editor --log-edits " + kFixture, "the edit log '" + std::string(QOR_GAIN_FIXTURE) +
                                                              "' is the plug-in"},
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
    // A sparse file of 200 MiB (209,715,200 bytes) takes almost no disk space, but its size alone
    // is enough for the chunk loader to refuse it as too large.
    tooltest::makeSparseFile(big, 200ull * 1024 * 1024);
    tooltest::makeFolder(dir.file("folder"));
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Every case exits with status 1: the argument is well formed, but the library or file cannot
    // be loaded, read, accepted or written. A text file given as a chunk is read and then refused
    // by the plug-in. A folder or a missing path cannot be read at all.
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
        {kFixture + " --editor --log-edits " + shellWord(dir.file("no/such/edits.log")), "cannot write"},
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
    // A 0.01 s impulse is written at the default 48000 Hz. Asking for 44100 Hz when it is read
    // back is a contradiction, and the command refuses it with status 2.
    ASSERT_EQ(host(kFixture + " --signal impulse --length 0.01 --output " + shellWord(wav)).status, 0);
    const RunResult r = host(kFixture + " --input " + shellWord(wav) + " --rate 44100");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("has the sample rate 48000 Hz"), std::string::npos) << r.output;
}

// ---- Audio files as written, read from their headers (not through the library vsthost uses).

std::vector<uint8_t> fileBytes(const std::string& path) {
    // The whole file is read as bytes. A missing file gives an empty vector, which both header
    // parsers treat as invalid.
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Fields read straight from a written file. valid stays false when the expected signature or block
// is absent, and the other fields are then left at zero.
struct AudioHeader {
    bool valid = false;
    int channels = 0;
    int bits = 0;
    // True only for WAVE data with format tag 3 (IEEE float). The FLAC parser never sets it.
    bool floating = false;
    uint64_t frames = 0; // FLAC only
};

// Reads an unsigned little-endian value of 1 to 4 bytes starting at at. It works from the last
// byte down, so each step shifts the earlier bytes up: bytes 0x44 0xAC give 0xAC44, which is
// 44100. The caller must make sure that at + bytes stays within b.
uint32_t littleEndian(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

// The "fmt " chunk of a RIFF/WAVE file.
AudioHeader wavHeader(const std::string& path) {
    const std::vector<uint8_t> b = fileBytes(path);
    AudioHeader h;
    // A RIFF/WAVE file starts with "RIFF", a 4-byte size and "WAVE". Anything shorter than those
    // 12 bytes, or with other tags, gives an invalid header.
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
        return h;
    // Each chunk is an 8-byte header (a 4-byte id and a 4-byte little-endian size) followed by its
    // body, padded to an even length. A chunk at 12 with size 16 puts the next one at 36, while
    // size 17 puts it at 38. The loop stops when fewer than 8 bytes remain.
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
        const uint32_t size = littleEndian(b, at + 4, 4);
        // The fmt body must hold at least 16 bytes. Counted from the body start, which is 8 past
        // the chunk start, the format tag is at 0, the channel count at 2 and the bits per sample
        // at 14.
        if (id == "fmt " && at + 8 + 16 <= b.size()) {
            const uint32_t tag = littleEndian(b, at + 8, 2);
            h.channels = int(littleEndian(b, at + 10, 2));
            h.bits = int(littleEndian(b, at + 22, 2));
            h.floating = tag == 3;
            h.valid = true;
            return h;
        }
        at += 8 + size + (size & 1);
    }
    return h;
}

// The STREAMINFO block that starts every FLAC file.
AudioHeader flacHeader(const std::string& path) {
    const std::vector<uint8_t> b = fileBytes(path);
    AudioHeader h;
    // After the "fLaC" marker comes a 4-byte block header. The block type, in the low seven bits
    // of its first byte, must be 0 for STREAMINFO, and its 34-byte body starts at offset 8.
    if (b.size() < 8 + 34 || std::string(b.begin(), b.begin() + 4) != "fLaC" || (b[4] & 0x7F) != 0) return h;
    const uint8_t* info = b.data() + 8;
    // Channels and bits per sample are both stored minus one. Channels take three bits of byte 12.
    // The sample size takes five bits, split between the last bit of byte 12 and the top four bits
    // of byte 13, so 24-bit audio is stored as 23.
    h.channels = ((info[12] >> 1) & 7) + 1;
    h.bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
    // The sample count per channel is 36 bits: the low four bits of byte 13 followed by bytes 14
    // to 17.
    h.frames = uint64_t(info[13] & 0x0F) << 32 | uint64_t(info[14]) << 24 | uint64_t(info[15]) << 16 |
               uint64_t(info[16]) << 8 | uint64_t(info[17]);
    h.valid = true;
    return h;
}

std::set<std::string> folderListing(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // Given an error_code, the iterator does not throw, so a missing folder yields an empty set.
    // Only the names are kept, in sorted order, so two listings compare equal exactly when the
    // same entries exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// The number after "rendered ... at <rate> Hz, <bits>-bit, " in the render summary.
int channelsOf(const std::string& output) {
    std::smatch m;
    // The optional "s" lets the pattern match a singular "channel" as well. A missing summary
    // gives -1, which never equals an expected count.
    if (!std::regex_search(output, m, std::regex("-bit, ([0-9]+) channels?, peak"))) return -1;
    return std::stoi(m[1]);
}

TEST(PluginCli, GainIsMeasuredAtTheRateTheHostRunsAt) {
    ScratchFolder dir;
    const std::string slow = dir.file("8k.wav");
    // The file is written at 8000 Hz, which fixes the rate for every --input case below. Half of
    // it, 4000 Hz, is the bound that a measured frequency must stay below.
    ASSERT_EQ(
        host(kFixture + " --signal impulse --rate 8000 --length 0.1 --output " + shellWord(slow)).status, 0);
    struct Case {
        std::string arguments;
        int status;
        std::string message; // in the output
    };
    const std::string in = kFixture + " --input " + shellWord(slow) + " --set Gain=0.625 --set Cutoff=1 ";
    // A refused case names the 4000 Hz limit, the file and its rate. 4000 Hz itself is refused
    // because it is not below the limit, and so is 4500 Hz even with --rate 8000 given. At Gain
    // 0.625, 1000 Hz measures about 5.99 dB, and 0.1 s at 8000 Hz renders 800 frames. Without a
    // file, 96000 Hz allows 30000 Hz (below 48000), but 44100 Hz refuses 22050 Hz because that is
    // exactly half.
    const std::vector<Case> cases = {
        // At or above half the file's rate: refused before anything runs (it would measure an alias).
        {in + "--gain 5000", 2,
         "below half the sample rate (4000 Hz: '" + slow + "' runs at 8000 Hz), not 5000 Hz"},
        {in + "--gain 1000,4000", 2, "not 4000 Hz"},
        {in + "--rate 8000 --gain 4500", 2, "(4000 Hz: '"},
        // Below it: measured at the file's rate, whatever the default --rate would allow.
        {in + "--gain 1000", 0, "gain 1000 Hz: 5.99"},
        {in + "--gain 3000", 0, "rendered 800 frames at 8000 Hz"},
        // Without a file the rate is --rate's.
        {kFixture + " --rate 96000 --gain 30000", 0, "gain 30000 Hz:"},
        {kFixture + " --rate 44100 --gain 22050", 2, "(22050 Hz), not 22050 Hz"},
    };
    for (const Case& c : cases) {
        const RunResult r = host(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
        if (c.status != 0) {
            // A refused run must print no line that starts with "gain " and a digit, so the check
            // comes before any measurement.
            EXPECT_FALSE(std::regex_search(r.output, std::regex("(^|\n)gain [0-9]"))) << "nothing measured\n"
                                                                                      << r.output;
        }
    }
}

TEST(PluginCli, TheOutputMayNotBeTheInputFile) {
    ScratchFolder dir;
    tooltest::makeFolder(dir.file("sub"));
    const std::string input = dir.file("in.wav");
    // The input is written first and its bytes are kept, so each refused run can be checked for
    // leaving it byte for byte as it was.
    ASSERT_EQ(host(kFixture + " --signal sine:440 --length 0.1 --output " + shellWord(input)).status, 0);
    const std::vector<uint8_t> before = fileBytes(input);
    std::filesystem::create_symlink(input, dir.file("link.wav"));
    std::filesystem::create_hard_link(input, dir.file("hard.wav"));
    struct Case {
        std::string output;
        std::string what;
    };
    // There are four ways to reach the same file: its own path, a path through sub/.., a symbolic
    // link and a hard link. The last two have other names, so comparing the path texts would not
    // catch them. Each way is tried at both precisions.
    const std::vector<Case> cases = {
        {input, "the same name"},
        {dir.file("sub/../in.wav"), "another path"},
        {dir.file("link.wav"), "a symbolic link to it"},
        {dir.file("hard.wav"), "a second name of the file"},
    };
    for (const Case& c : cases) {
        for (const char* precision : {"32", "64"}) {
            const RunResult r = host(kFixture + " --input " + shellWord(input) + " --precision " + precision +
                                     " --output " + shellWord(c.output));
            EXPECT_EQ(r.status, 2) << c.what << "\n" << r.output;
            EXPECT_NE(r.output.find("is the input file"), std::string::npos) << c.what << "\n" << r.output;
            // The absence of a "rendered" line shows that the refusal comes before any processing.
            // The byte comparison then shows that nothing was written over the input.
            EXPECT_EQ(r.output.find("rendered"), std::string::npos) << c.what << "\n" << r.output;
            EXPECT_EQ(fileBytes(input), before) << c.what << ": the input is untouched";
        }
    }
    // A file of another name is fine, and so is the plug-in never being overwritten.
    RunResult r =
        host(kFixture + " --input " + shellWord(input) + " --output " + shellWord(dir.file("out.wav")));
    // A different output name is accepted. Naming the plug-in library itself as the output is
    // refused with status 2, like the input file.
    EXPECT_EQ(r.status, 0) << r.output;
    r = host(kFixture + " --signal impulse --output " + kFixture);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("is the plug-in"), std::string::npos) << r.output;
}

TEST(PluginCli, WritesAsManyChannelsAsTheInputHas) {
    ScratchFolder dir;
    const std::string mono = dir.file("mono.wav"), stereo = dir.file("stereo.wav");
    ASSERT_EQ(
        host(kFixture + " --signal sine:440 --length 0.1 --channels 1 --output " + shellWord(mono)).status,
        0);
    ASSERT_EQ(host(kFixture + " --signal sine:440 --length 0.1 --output " + shellWord(stereo)).status, 0);
    struct Case {
        std::string plugin;
        std::string source; // the options that give the signal
        int channels;       // written; 0: refused
    };
    std::vector<Case> cases = {
        {kFixture, "--signal noise --length 0.1", 2},
        {kFixture, "--signal noise --length 0.1 --channels 1", 1},
        {kFixture, "--signal noise --length 0.1 --channels 2", 2},
        {kFixture, "--signal noise --length 0.1 --channels 3", 0}, // the fixture has two outputs
        {kFixture, "--input " + shellWord(mono), 1},
        {kFixture, "--input " + shellWord(stereo), 2},
    };
#ifdef QOR_TESSARIN_GEQ
    // The product has eight inputs and outputs: a stereo file stays stereo.
    const std::string product = shellWord(QOR_TESSARIN_GEQ);
    cases.push_back({product, "--input " + shellWord(stereo), 2});
    cases.push_back({product, "--input " + shellWord(mono), 1});
    cases.push_back({product, "--signal sine:1000 --length 0.1", 2});
    cases.push_back({product, "--signal sine:1000 --length 0.1 --channels 8", 8});
#endif
    // n numbers the output files, so each case writes its own file and the refused case can check
    // that its file never appeared.
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = dir.file("out" + std::to_string(n++) + ".wav");
        const RunResult r = host(c.plugin + " " + c.source + " --output " + shellWord(out));
        if (c.channels == 0) {
            EXPECT_EQ(r.status, 2) << c.source << "\n" << r.output;
            // The fixture has two inputs and two outputs, so a three-channel signal is refused
            // before any file is created.
            EXPECT_NE(r.output.find("has 3 channels; the plug-in takes 2 inputs and gives 2 outputs"),
                      std::string::npos)
                << r.output;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.source;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.plugin << " " << c.source << "\n" << r.output;
        EXPECT_EQ(channelsOf(r.output), c.channels) << c.source << "\n" << r.output;
        const AudioHeader h = wavHeader(out);
        ASSERT_TRUE(h.valid) << out;
        // The header is read from the file itself, not from the summary. Every WAV written here
        // holds 32-bit floating-point samples, whatever its channel count.
        EXPECT_EQ(h.channels, c.channels) << c.plugin << " " << c.source;
        EXPECT_TRUE(h.floating && h.bits == 32) << h.bits;
    }
}

TEST(PluginCli, FlacHoldsTwentyFourBitIntegersClippedAtFullScale) {
    ScratchFolder dir;
    const std::string flac = dir.file("loud.flac");
    // A full-scale sine 6 dB louder: beyond what integers hold.
    RunResult r =
        host(kFixture + " --signal sine:1000:0 --length 0.5 --set Gain=0.625 --output " + shellWord(flac));
    ASSERT_EQ(r.status, 0) << r.output;
    // A 0 dBFS sine through +6 dB of gain peaks at +6 dBFS in floating point. 24-bit integers
    // cannot hold that, so the command prints a note when it writes the FLAC.
    EXPECT_NEAR(peakOf(r.output), 6.0, 0.05);
    EXPECT_NE(r.output.find("holds integer samples"), std::string::npos) << r.output;
    const AudioHeader h = flacHeader(flac);
    ASSERT_TRUE(h.valid) << flac;
    EXPECT_EQ(h.bits, 24);
    EXPECT_EQ(h.channels, 2);
    // 0.5 s at 48000 Hz is the 24000 frames recorded in STREAMINFO.
    EXPECT_EQ(h.frames, 24000u);
    // Read back: every frame, clipped at full scale. (The fixture's 20 kHz low-pass rings about 0.2 dB
    // over the clipped corners; samples wrapped round would jump from full scale to its negative and
    // ring over 1 dB.)
    r = host(kFixture + " --input " + shellWord(flac) + " --set Gain=0.5");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("rendered 24000 frames at 48000 Hz, 32-bit, 2 channels"), std::string::npos)
        << r.output;
    // Read back at Gain 0.5 (0 dB), the clipped samples bring the peak back to about 0 dBFS. The
    // upper bound of 0.5 dB leaves room for the 0.2 dB of ringing but not for the 1 dB that
    // wrapped samples would cause.
    EXPECT_GT(peakOf(r.output), -0.05) << r.output;
    EXPECT_LT(peakOf(r.output), 0.5) << r.output;
    // A quiet one is written without a note and comes back at its level.
    const std::string quiet = dir.file("quiet.FLAC");
    r = host(kFixture + " --signal sine:1000:-20 --length 0.5 --channels 1 --output " + shellWord(quiet));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("holds integer samples"), std::string::npos) << r.output;
    EXPECT_EQ(flacHeader(quiet).bits, 24);
    EXPECT_EQ(flacHeader(quiet).channels, 1);
    r = host(kFixture + " --input " + shellWord(quiet));
    ASSERT_EQ(r.status, 0) << r.output;
    // A -20 dBFS sine fits 24-bit integers without clipping, so reading it back at the default
    // gain keeps its level within 0.05 dB.
    EXPECT_NEAR(peakOf(r.output), -20.0, 0.05);
}

TEST(PluginCli, AFailedWriteNamesTheCauseAndLeavesNoFile) {
    ScratchFolder dir;
    const std::string kept = dir.file("kept.wav");
    { std::ofstream(kept) << "an older file"; }
    // Opening folder.wav as a file fails with "Is a directory". The locked folder gives its owner
    // no write permission, which yields "Permission denied".
    tooltest::makeFolder(dir.file("folder.wav"));
    tooltest::makeFolder(dir.file("locked"));
    std::filesystem::permissions(dir.file("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A limit on the size of files the command may write ('' keeps the signal from ending it).
    const auto limited = [](const std::string& arguments) {
        // trap '' XFSZ ignores SIGXFSZ, the signal sent when the size limit is crossed. The write
        // therefore fails with "File too large" and vsthost reports it instead of being killed.
        // exec makes the exit status vsthost's own rather than the shell's.
        return tooltest::run("/bin/sh", "-c \"trap '' XFSZ; ulimit -f 16; exec '" + std::string(QOR_VSTHOST) +
                                            "' " + arguments + "\"");
    };
    struct Case {
        std::string output;
        std::string cause;
        bool limit = false;
    };
    // The kept case writes over an existing file. Its older content must survive the failed write,
    // which is checked after the loop.
    std::vector<Case> cases = {
        {dir.file("no/such/x.wav"), "No such file or directory"},
        {dir.file("folder.wav"), "Is a directory"},
        {kept, "File too large", true},
        {dir.file("new.flac"), "File too large", true},
        {dir.file("new.aiff"), "File too large", true},
    };
    if (geteuid() != 0)
        cases.push_back({dir.file("locked/x.wav"), "Permission denied"}); // root may write there
    const std::set<std::string> before = folderListing(dir.file(""));
    for (const Case& c : cases) {
        // Two seconds of noise at the default 48000 Hz, with two channels of 32-bit samples, is
        // 96000 frames × 8 bytes = 768,000 bytes of samples. That is far beyond the 16-block
        // limit, so each limited case fails partway through.
        const std::string arguments = kFixture + " --signal noise --length 2 --output " + shellWord(c.output);
        const RunResult r = c.limit ? limited(arguments) : host(arguments);
        EXPECT_EQ(r.status, 1) << c.output << "\n" << r.output;
        // The message names the path and, after it, the system's own error text. "No Error" must
        // not appear, so an empty error code cannot pass as a cause.
        EXPECT_NE(r.output.find("vsthost: cannot write '" + c.output + "': "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.cause), std::string::npos) << c.output << "\n" << r.output;
        EXPECT_EQ(r.output.find("No Error"), std::string::npos) << r.output;
        // The scratch folder's listing must match the one taken before the loop, so no partial or
        // temporary file remains and kept.wav is still there. The locked folder must stay empty.
        EXPECT_EQ(folderListing(dir.file("")), before)
            << c.output << ": no file, nor a temporary one, is left";
        EXPECT_EQ(folderListing(dir.file("locked")), std::set<std::string>{});
    }
    std::ifstream file(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "an older file");
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
}

TEST(PluginCli, LongRendersShowProgressOnlyOnATerminal) {
    // 20 s at 1000 Hz is 20000 frames, processed in 1250 blocks of 16, enough steps for the
    // progress text to pass 50% and 100%. Without a terminal, no "rendering" text appears at all.
    const std::string arguments = kFixture + " --signal silence --rate 1000 --length 20 --block 16";
    const RunResult plain = host(arguments);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output.find("rendering"), std::string::npos) << plain.output;
    // script(1) gives the command a terminal.
    const RunResult onTerminal =
        tooltest::run("script", "-qec " + shellWord(shellWord(QOR_VSTHOST) + " " + arguments) + " /dev/null");
    // The command line is quoted twice: the inner quoting is for the shell that script runs with
    // -c, and the outer quoting lets the whole command reach script as one argument. -q hides
    // script's own messages, -e passes the command's exit status on, and the typescript goes to
    // /dev/null.
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.output;
    // Each progress update starts with a carriage return, so on a terminal it writes over the
    // previous one.
    EXPECT_NE(onTerminal.output.find("\rrendering  50%"), std::string::npos) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("\rrendering 100%"), std::string::npos) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("rendered 20000 frames"), std::string::npos) << onTerminal.output;
}

#endif

// This test sits outside the QOR_VSTHOST block, so it runs even when the command itself is not
// built.
TEST(PluginExports, TheLibraryExportsOnlyVSTPluginMain) {
    // nm -D --defined-only lists the dynamic symbols that the library defines, one line per symbol
    // with an address, a type letter and a name.
    const tooltest::RunResult r =
        tooltest::run("nm", "-D --defined-only " + tooltest::shellWord(QOR_GAIN_FIXTURE));
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    // Lines of any other shape, such as blank lines, do not match and are skipped.
    std::regex symbol(R"(^[0-9a-fA-F]+ [A-Za-z] (\S+)$)");
    size_t start = 0;
    // The output is split at newlines by hand. A last line without a newline is still read,
    // because find gives npos and substr then takes the rest.
    while (start < r.output.size()) {
        const size_t end = r.output.find('\n', start);
        const std::string line = r.output.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, symbol)) names.push_back(m[1]);
        start = end == std::string::npos ? r.output.size() : end + 1;
    }
    // Exactly one name must remain, so any other exported symbol fails the comparison.
    EXPECT_EQ(names, std::vector<std::string>{"VSTPluginMain"}) << r.output;
}

} // namespace
