// The plug-in side of the VST layer, driven through its effect record as a host would: routing of the
// opcodes, the checks on what the host hands over, texts, chunks, the floating-point guard, exceptions
// and the calls back into the host.
#include "Platform/FloatingPoint.h"
#include "Platform/Vst/VstEffect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qor::vst;

// Allocations counted while g_countAllocations is set (the audio path must make none).
namespace {
// Both are atomic, so the counter can be switched and read whichever thread does the allocating.
std::atomic<bool> g_countAllocations{false};
std::atomic<int> g_allocations{0};
} // namespace

// The replacements pair malloc with free; the compiler cannot see that and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // Every global new in the test binary passes through here, so anything the plug-in layer
    // allocates while counting is on gets counted.
    if (g_countAllocations) ++g_allocations;
    // A request for zero bytes asks malloc for one byte, since malloc(0) may return null, which
    // would be thrown as bad_alloc. A null from a real request throws.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both forms of delete release with free what the malloc above handed out, keeping each allocation
// paired.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// The host side: answers and remembers the plug-in's calls.
struct FakeHost {
    // The value given back for kHostVersion. The start-up test sets it to 0 to see an instance
    // refused.
    intptr_t version = 2400;
    TimeInfo time{};
    // Decides whether kHostGetTime hands out &time or 0.
    bool giveTime = true;
    // Every opcode the plug-in sends, in order. The last* fields keep the arguments of the latest
    // call only.
    std::vector<int32_t> opcodes;
    int32_t lastIndex = 0;
    intptr_t lastValue = 0;
    float lastOpt = 0;
    std::string product = "Fake Host";
};
// The callback is a plain function with no context of its own, so it reaches the fake host through
// this global. Each test sets it before the plug-in can call back and clears it afterwards.
FakeHost* g_host = nullptr;

intptr_t fakeCallback(EffectRecord*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    FakeHost& h = *g_host;
    h.opcodes.push_back(opcode);
    h.lastIndex = index;
    h.lastValue = value;
    h.lastOpt = opt;
    switch (opcode) {
    case kHostVersion:
        return h.version;
    case kHostGetTime:
        // The callback can only return intptr_t, so the address of time is cast to one.
        return h.giveTime ? reinterpret_cast<intptr_t>(&h.time) : 0;
    case kHostGetProductString:
        std::strcpy(static_cast<char*>(ptr), h.product.c_str());
        return 1;
    case kHostCanDo:
        // Only "sizeWindow" is answered with 1. Every other text gets -1, which canHostDo reads as
        // no.
        return std::strcmp(static_cast<char*>(ptr), "sizeWindow") == 0 ? 1 : -1;
    case kHostSizeWindow:
    case kHostIOChanged:
    case kHostBeginEdit:
        return 1;
    // Any other opcode, the vendor string among them, gets 0.
    default:
        return 0;
    }
}

// Counts CProbe destructions, so tests can see whether and when the effect was deleted.
int g_destroyed = 0;

// An effect that records what reaches its virtual operations.
class CProbe : public CEffectX {
public:
    // Three programs and four parameters, which the record test reads back. Parameter indexes 0 to
    // 3 and programs 0 to 2 are valid.
    explicit CProbe(HostCallback host) : CEffectX(host, 3, 4) {
        setNumInputs(2);
        setNumOutputs(2);
    }
    ~CProbe() override { ++g_destroyed; }

    // Stores only what the wrapper lets through. throwNext makes it throw instead of storing.
    void setParameter(int32_t index, float value) override {
        if (throwNext) throw std::runtime_error("probe");
        lastParam = index;
        lastValue = value;
    }
    float getParameter(int32_t index) override {
        if (throwNext) throw std::runtime_error("probe");
        // Index 2 answers 0.5. This lets a test tell a forwarded call from the wrapper's own 0 for
        // indexes outside 0 to 3.
        return 0.25f * static_cast<float>(index);
    }
    void setSampleRate(float rate) override {
        CEffectBase::setSampleRate(rate);
        // Reads MXCSR inside the plug-in call, so the guard test can see the mode the entry point
        // set up.
        mxcsrInside = qor::sys::readMxcsr();
    }
    void setProgram(int32_t program) override {
        // The base runs first, so the current program is still stored. programCalls counts only
        // the calls that reached the plug-in.
        CEffectBase::setProgram(program);
        ++programCalls;
    }
    void setProgramName(const char* name) override { programName = name; }
    // Writes 100 bytes with no terminator. The text the host receives must still come out cut to
    // 23 characters and terminated.
    void getProgramName(char* name) override { std::memset(name, 'p', 100); }
    void getParameterName(int32_t index, char* text) override {
        // Index 1 gets a name of exactly seven characters, and any other index one of eight, one
        // more than is kept.
        std::strcpy(text, index == 1 ? "Seven77" : "Eight888");
    }
    int32_t getChunk(void** data, bool isPreset) override {
        lastPreset = isPreset;
        // With handOut false, nothing is handed out and *data is left alone, so whatever the host
        // receives comes from the wrapper.
        if (!handOut) return 0;
        *data = chunk;
        return 5;
    }
    // Keeps the size, pointer and preset flag exactly as they arrive, for comparison with what the
    // host sent.
    int32_t setChunk(void* data, int32_t size, bool isPreset) override {
        ++setChunkCalls;
        lastPreset = isPreset;
        lastChunkSize = size;
        lastChunkData = data;
        return 1;
    }
    intptr_t canDo(const char* text) override {
        seenText = text;
        return 1;
    }
    bool setSpeakerArrangement(SpeakerArrangement*, SpeakerArrangement*) override { return true; }
    // Answering the count plus one shows that the call reached the plug-in: one event gives 2,
    // while a refused list gives 0.
    int32_t processEvents(Events* events) override { return events->numEvents + 1; }
    // Always throws, so the test can check that the dispatcher catches it and answers 0.
    intptr_t vendorSpecific(int32_t, intptr_t, void*, float) override { throw std::logic_error("probe"); }
    void processReplacing(float**, float** outputs, int32_t frames) override {
        // Both outputs get 0.5 before the optional throw, so zeros afterwards prove that the
        // wrapper cleared the outputs.
        for (int32_t i = 0; i < frames; ++i)
            outputs[0][i] = outputs[1][i] = 0.5f;
        if (throwNext) throw std::runtime_error("probe");
    }

    bool throwNext = false;
    bool handOut = true;
    int32_t lastParam = -1;
    float lastValue = -1;
    uint32_t mxcsrInside = 0;
    int programCalls = 0;
    std::string programName, seenText;
    bool lastPreset = false;
    int setChunkCalls = 0;
    int32_t lastChunkSize = -1;
    void* lastChunkData = nullptr;
    // Five distinct bytes. Their address is what kEffGetChunk must hand back, and 5 is the size
    // returned.
    char chunk[5] = {1, 2, 3, 4, 5};
};

// Each test gets a fresh probe built on the fake host. record is the effect record that a host
// would drive.
class PluginEffectBase : public ::testing::Test {
protected:
    void SetUp() override {
        g_host = &host;
        probe = new CProbe(fakeCallback);
        record = probe->record();
    }
    void TearDown() override {
        // Closing through the dispatcher deletes the effect. A test that has already closed it
        // sets probe to null, so it is not closed twice.
        if (probe) record->dispatcher(record, kEffClose, 0, 0, nullptr, 0);
        g_host = nullptr;
    }
    intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return record->dispatcher(record, op, index, value, ptr, opt);
    }

    FakeHost host;
    CProbe* probe = nullptr;
    EffectRecord* record = nullptr;
};

TEST_F(PluginEffectBase, RecordCarriesTheMagicTheEntriesAndTheSetUp) {
    EXPECT_EQ(record->magic, fourCC('V', 's', 't', 'P'));
    EXPECT_EQ(record->magic, 0x56737450);
    EXPECT_EQ(record->numPrograms, 3);
    EXPECT_EQ(record->numParams, 4);
    EXPECT_EQ(record->numInputs, 2);
    EXPECT_EQ(record->object, probe);
    EXPECT_EQ(CEffectBase::fromRecord(record), probe);
    ASSERT_NE(record->processReplacing, nullptr);
    ASSERT_NE(record->processDoubleReplacing, nullptr);
    ASSERT_NE(record->processAccumulating, nullptr);
    // Each of the three set-up calls adds one flag to the record. programsAreChunks(false) takes
    // its flag off again.
    probe->canProcessReplacing();
    probe->canDoubleReplacing();
    probe->programsAreChunks();
    EXPECT_EQ(record->flags, kFlagCanReplacing | kFlagCanDoubleReplacing | kFlagProgramChunks);
    EXPECT_EQ(record->flags, 0x1030);
    probe->programsAreChunks(false);
    EXPECT_EQ(record->flags & kFlagProgramChunks, 0);
    // The delay appears at once in the record's field, with no dispatcher call in between.
    probe->setInitialDelay(77);
    EXPECT_EQ(record->initialDelay, 77);
    EXPECT_EQ(dispatch(kEffGetVstVersion), 2400);
}

TEST_F(PluginEffectBase, SetParameterClampsAndIgnoresNonFiniteValuesAndForeignIndexes) {
    struct Case {
        int32_t index;
        float value;
        int32_t seenIndex;
        float seenValue;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Values are clamped into 0..1, so -0.25 arrives as 0 and 7 as 1. NaN, both infinities and the
    // indexes -1 and 4 never reach the plug-in, which leaves the -1 markers in place.
    const Case cases[] = {
        {2, 0.5f, 2, 0.5f}, {1, -0.25f, 1, 0.0f}, {3, 7.0f, 3, 1.0f}, {0, std::nanf(""), -1, -1},
        {0, inf, -1, -1},   {0, -inf, -1, -1},    {-1, 0.5f, -1, -1}, {4, 0.5f, -1, -1},
    };
    for (const Case& c : cases) {
        probe->lastParam = -1;
        probe->lastValue = -1;
        record->setParameter(record, c.index, c.value);
        EXPECT_EQ(probe->lastParam, c.seenIndex) << c.index << " " << c.value;
        EXPECT_EQ(probe->lastValue, c.seenValue) << c.index << " " << c.value;
    }
    // Index 2 is forwarded (0.25 × 2 = 0.5). Indexes outside 0..3 answer 0 without asking the
    // plug-in.
    EXPECT_EQ(record->getParameter(record, 2), 0.5f);
    EXPECT_EQ(record->getParameter(record, -1), 0.0f);
    EXPECT_EQ(record->getParameter(record, 4), 0.0f);
}

TEST_F(PluginEffectBase, ProgramNumbersOutsideTheListAreIgnored) {
    dispatch(kEffSetProgram, 0, 2);
    EXPECT_EQ(dispatch(kEffGetProgram), 2);
    dispatch(kEffSetProgram, 0, 3);
    dispatch(kEffSetProgram, 0, -1);
    // 2^40 has all of its low 32 bits zero, so checking it only after narrowing to int32 would
    // select program 0. Here it is ignored like 3 and -1.
    dispatch(kEffSetProgram, 0, intptr_t{1} << 40);
    EXPECT_EQ(dispatch(kEffGetProgram), 2);
    // Only the valid change to program 2 reached setProgram.
    EXPECT_EQ(probe->programCalls, 1);
}

TEST_F(PluginEffectBase, TextsToTheHostAreCutAndTerminated) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    dispatch(kEffGetProgramName, 0, 0, buffer);
    // The plug-in wrote 100 bytes, yet the host sees 23 characters followed by a terminator.
    EXPECT_EQ(std::string(buffer), std::string(23, 'p'));
    std::memset(buffer, 'x', sizeof buffer);
    dispatch(kEffGetParamName, 1, 0, buffer);
    EXPECT_EQ(std::string(buffer), "Seven77");
    dispatch(kEffGetParamName, 0, 0, buffer);
    // "Eight888" comes out as "Eight88", seven characters with the terminator at index 7.
    EXPECT_EQ(std::string(buffer), "Eight88");
    EXPECT_EQ(buffer[7], 0);
    // Outside the list: the empty text, nothing asked of the plug-in.
    std::memset(buffer, 'x', sizeof buffer);
    dispatch(kEffGetParamName, 4, 0, buffer);
    EXPECT_EQ(buffer[0], 0);
    // A null buffer is not written.
    EXPECT_EQ(dispatch(kEffGetParamName, 1, 0, nullptr), 0);
    EXPECT_EQ(dispatch(kEffGetProgramName, 0, 0, nullptr), 0);
}

TEST_F(PluginEffectBase, TextsFromTheHostAreReadWithABound) {
    std::vector<char> unterminated(400, 'a'); // no zero anywhere
    dispatch(kEffSetProgramName, 0, 0, unterminated.data());
    // The 400 bytes hold no zero, so reading stops after 255 characters.
    EXPECT_EQ(probe->programName, std::string(255, 'a'));
    EXPECT_EQ(dispatch(kEffCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo")), 1);
    EXPECT_EQ(probe->seenText, "receiveVstTimeInfo");
    // A null text gets 0 without reaching canDo. A null program name leaves the stored name as it
    // was.
    EXPECT_EQ(dispatch(kEffCanDo, 0, 0, nullptr), 0);
    dispatch(kEffSetProgramName, 0, 0, nullptr);
    EXPECT_EQ(probe->programName, std::string(255, 'a'));
}

TEST_F(PluginEffectBase, SetChunkRefusesNullPointersNegativeAndOversizedSizes) {
    char data[8] = {};
    struct Case {
        intptr_t size;
        void* ptr;
        intptr_t result;
    };
    // Index 1 marks a preset, and value carries the size. A size of zero is handed on with a null
    // pointer even when the host gave one. A size with no pointer, a negative size, and anything
    // above kMaxChunkBytes (2^40 included) are refused before setChunk runs.
    const Case cases[] = {
        {8, data, 1},
        {0, nullptr, 1}, // empty chunk: handed on as empty
        {0, data, 1},
        {8, nullptr, 0}, // bytes announced, none given
        {-1, data, 0},
        {kMaxChunkBytes + 1, data, 0},
        {intptr_t{1} << 40, data, 0},
    };
    for (const Case& c : cases) {
        probe->setChunkCalls = 0;
        EXPECT_EQ(dispatch(kEffSetChunk, 1, c.size, c.ptr), c.result) << c.size;
        // setChunkCalls must equal the expected result of 1 or 0, so a refused case also proves
        // that the plug-in was never called.
        EXPECT_EQ(probe->setChunkCalls, c.result) << c.size;
        if (c.result) {
            EXPECT_EQ(probe->lastChunkSize, c.size);
            EXPECT_EQ(probe->lastChunkData, c.size ? c.ptr : nullptr);
            EXPECT_TRUE(probe->lastPreset);
        }
    }
    // Index 0 asks for a bank, so the preset flag arrives false.
    dispatch(kEffSetChunk, 0, 8, data);
    EXPECT_FALSE(probe->lastPreset);
}

TEST_F(PluginEffectBase, GetChunkHandsOutTheBytesOrANullPointer) {
    // data starts at a nonzero marker, so the test can tell that it was overwritten.
    void* data = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(dispatch(kEffGetChunk, 0, 0, &data), 5);
    EXPECT_EQ(data, probe->chunk);
    EXPECT_FALSE(probe->lastPreset);
    probe->handOut = false;
    data = reinterpret_cast<void*>(0x1234);
    // When the plug-in hands out nothing, the wrapper sets the pointer to null and answers 0.
    // Index 1 asks for a preset.
    EXPECT_EQ(dispatch(kEffGetChunk, 1, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(probe->lastPreset);
    // With nowhere to put the pointer, the call answers 0.
    EXPECT_EQ(dispatch(kEffGetChunk, 1, 0, nullptr), 0);
}

TEST_F(PluginEffectBase, SampleRatesAndBlockSizesOutsideReasonAreIgnored) {
    dispatch(kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(kEffSetBlockSize, 0, 256);
    // Zero, negative, NaN and infinite rates are ignored, and so are block sizes of 0, -5 and 2^40
    // (which narrowed to 32 bits would read as 0). 48000 Hz and 256 stay in place.
    for (float bad : {0.0f, -44100.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
        dispatch(kEffSetSampleRate, 0, 0, nullptr, bad);
    for (intptr_t bad : {intptr_t{0}, intptr_t{-5}, intptr_t{1} << 40})
        dispatch(kEffSetBlockSize, 0, bad);
    EXPECT_EQ(probe->getSampleRate(), 48000.0f);
    EXPECT_EQ(probe->getBlockSize(), 256);
}

TEST_F(PluginEffectBase, EveryEntryRunsUnderTheFloatingPointGuardAndRestoresTheCallersMode) {
    const uint32_t saved = qor::sys::readMxcsr();
    // Unmask the zero-divide exception and round toward zero, as a careless host might.
    const uint32_t hostMode = (saved & ~0x0200u) | 0x6000u;
    qor::sys::writeMxcsr(hostMode);
    dispatch(kEffSetSampleRate, 0, 0, nullptr, 96000.0f);
    const uint32_t after = qor::sys::readMxcsr();
    // The caller's mode is restored before any expectation runs, so a failure does not leave the
    // test process in hostMode.
    qor::sys::writeMxcsr(saved);
    // Inside the entry all six exception mask bits (0x1F80) are set, and the rounding bits
    // (0x6000) are clear, meaning round to nearest.
    EXPECT_EQ(probe->mxcsrInside & 0x1F80u, 0x1F80u);
    EXPECT_EQ(probe->mxcsrInside & 0x6000u, 0u);
    // Afterwards the mask and rounding bits (0x7F80) match hostMode again, with zero-divide still
    // unmasked and rounding toward zero.
    EXPECT_EQ(after & 0x7F80u, hostMode & 0x7F80u);
}

TEST_F(PluginEffectBase, NoExceptionReachesTheHost) {
    // vendorSpecific throws, and the dispatcher answers 0 instead.
    EXPECT_EQ(dispatch(kEffVendorSpecific, 1, 2, nullptr, 0), 0);
    probe->throwNext = true;
    record->setParameter(record, 1, 0.5f);
    // The setParameter above threw without escaping, and a throwing getParameter answers 0.
    EXPECT_EQ(record->getParameter(record, 1), 0.0f);
    // A process call that throws leaves silence.
    std::vector<float> left(16, 9.0f), right(16, 9.0f);
    float* outs[] = {left.data(), right.data()};
    // processReplacing writes 0.5 and then throws, so all zeros below show that the wrapper
    // overwrote the outputs.
    record->processReplacing(record, nullptr, outs, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(left[static_cast<size_t>(i)], 0.0f);
        EXPECT_EQ(right[static_cast<size_t>(i)], 0.0f);
    }
    probe->throwNext = false;
    record->processReplacing(record, nullptr, outs, 16);
    EXPECT_EQ(left[3], 0.5f);
}

TEST_F(PluginEffectBase, TheAudioPathAllocatesNothing) {
    std::vector<float> left(64), right(64);
    float* outs[] = {left.data(), right.data()};
    host.time.tempo = 120.0;
    host.time.flags = kTempoValid;
    // Reserving keeps the fake host's push_back into opcodes from growing the vector during the
    // counted loop. That growth would be counted against the plug-in layer.
    host.opcodes.reserve(host.opcodes.size() + 100); // the fake host's own log must not count
    g_allocations = 0;
    g_countAllocations = true;
    // Ten rounds of the calls a host makes on its audio thread: process, parameter set and get,
    // and time info.
    for (int i = 0; i < 10; ++i) {
        record->processReplacing(record, nullptr, outs, 64);
        record->setParameter(record, 1, 0.5f);
        (void)record->getParameter(record, 1);
        (void)probe->getTimeInfo(kTempoValid);
    }
    g_countAllocations = false;
    EXPECT_EQ(g_allocations, 0);
    // The counter works: an allocation while counting is seen.
    g_countAllocations = true;
    auto* probeAllocation = new int(5);
    g_countAllocations = false;
    delete probeAllocation;
    EXPECT_EQ(g_allocations, 1);
}

TEST_F(PluginEffectBase, DefaultDoubleProcessWritesSilenceAndSkipsNullChannels) {
    std::vector<double> left(8, 3.0);
    double* outs[] = {left.data(), nullptr};
    // CProbe has no double-precision process of its own, so the base version runs. It zeroes the
    // given channel and steps over the null one.
    record->processDoubleReplacing(record, nullptr, outs, 8);
    EXPECT_EQ(left[7], 0.0);
    // A negative frame count writes nothing to either channel.
    record->processDoubleReplacing(record, nullptr, outs, -4); // nothing to do, no crash
}

TEST_F(PluginEffectBase, SpeakerArrangementsAndEventListsAreCheckedBeforeThePlugInSeesThem) {
    SpeakerArrangement stereo{};
    stereo.numChannels = 2;
    SpeakerArrangement bad = stereo;
    // value carries the input arrangement as an integer and ptr carries the output. Either one
    // being null answers 0.
    EXPECT_EQ(dispatch(kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&stereo), &stereo), 1);
    EXPECT_EQ(dispatch(kEffSetSpeakerArrangement, 0, 0, &stereo), 0);
    EXPECT_EQ(dispatch(kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&stereo), nullptr), 0);
    // -1 and one above kMaxArrangementChannels are refused before setSpeakerArrangement, which
    // would otherwise answer 1.
    for (int32_t channels : {-1, kMaxArrangementChannels + 1}) {
        bad.numChannels = channels;
        EXPECT_EQ(dispatch(kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&bad), &stereo), 0);
    }
    SpeakerArrangement* in = &stereo;
    // Asking for the arrangements with no output pointer answers 0.
    EXPECT_EQ(dispatch(kEffGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), nullptr), 0);
    Events events{};
    events.numEvents = 1;
    // The probe answers numEvents + 1, so 2 shows that one event got through. A negative count or
    // a null list answers 0 before the plug-in is asked.
    EXPECT_EQ(dispatch(kEffProcessEvents, 0, 0, &events), 2);
    events.numEvents = -3;
    EXPECT_EQ(dispatch(kEffProcessEvents, 0, 0, &events), 0);
    EXPECT_EQ(dispatch(kEffProcessEvents, 0, 0, nullptr), 0);
}

TEST_F(PluginEffectBase, ArrangementCopiesHoldEveryChannel) {
    // Ten channels: two more than the record declares.
    std::vector<uint8_t> memory(offsetof(SpeakerArrangement, speakers) + 10 * sizeof(SpeakerProperties));
    // The memory is laid out by hand, with the ten speakers starting where offsetof places the
    // array. The arrangement therefore reaches past the declared array.
    auto* wide = reinterpret_cast<SpeakerArrangement*>(memory.data());
    wide->type = kSpeakerArrUserDefined;
    wide->numChannels = 10;
    auto* speakers =
        reinterpret_cast<SpeakerProperties*>(memory.data() + offsetof(SpeakerArrangement, speakers));
    for (int i = 0; i < 10; ++i) {
        std::snprintf(speakers[i].name, kSpeakerNameBytes, "S%d", i);
        speakers[i].type = i;
    }
    // Only the last byte of the tenth name is overwritten, and "S9" with its terminator stays in
    // front of it.
    speakers[9].name[kSpeakerNameBytes - 1] = 'z'; // unterminated name
    SpeakerArrangement* copy = nullptr;
    // The copy is sized by numChannels, so all ten speakers fit in it.
    EXPECT_TRUE(probe->matchArrangement(&copy, wide));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->numChannels, 10);
    const SpeakerProperties* copied = copy->speakers;
    EXPECT_STREQ(copied[9].name, "S9");
    EXPECT_EQ(copied[9].type, 9);
    // The copy ends every name with a terminator in its last byte, replacing the 'z'.
    EXPECT_EQ(copied[9].name[kSpeakerNameBytes - 1], 0);
    // Replacing keeps no leak behind (the sanitizer build checks); an unusable source leaves the copy.
    SpeakerArrangement stereo{};
    stereo.numChannels = 2;
    // Replacing frees the earlier ten-channel copy and makes a new two-channel one.
    EXPECT_TRUE(probe->matchArrangement(&copy, &stereo));
    EXPECT_EQ(copy->numChannels, 2);
    stereo.numChannels = -1;
    // A negative channel count or a null source answers false and leaves the two-channel copy in
    // place.
    EXPECT_FALSE(probe->matchArrangement(&copy, &stereo));
    EXPECT_FALSE(probe->matchArrangement(&copy, nullptr));
    EXPECT_EQ(copy->numChannels, 2);
    // The copy belongs to the caller, who releases it with freeArrangement.
    freeArrangement(copy);
}

TEST_F(PluginEffectBase, TimeInfoWithAnUnusableTempoLosesItsTempoFlag) {
    struct Case {
        double tempo;
        bool valid;
    };
    // Any positive finite tempo keeps the flag, even 0.5. Zero, a negative value, NaN and infinity
    // lose it, while other flags such as transport playing stay.
    const Case cases[] = {{120.0, true},         {0.5, true},
                          {0.0, false},          {-90.0, false},
                          {std::nan(""), false}, {std::numeric_limits<double>::infinity(), false}};
    for (const Case& c : cases) {
        host.time = TimeInfo{};
        host.time.tempo = c.tempo;
        host.time.flags = kTempoValid | kTransportPlaying;
        // The plug-in gets its own copy: the tempo flag is cleared there, while host.time keeps
        // it.
        const TimeInfo* info = probe->getTimeInfo(kTempoValid);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ((info->flags & kTempoValid) != 0, c.valid) << c.tempo;
        EXPECT_NE(info->flags & kTransportPlaying, 0);
        EXPECT_EQ(host.time.flags & kTempoValid, kTempoValid) << "the host's record stays untouched";
    }
    EXPECT_EQ(host.opcodes.back(), kHostGetTime);
    // The requested flag mask reaches the host as the call's value.
    EXPECT_EQ(host.lastValue, kTempoValid);
    host.giveTime = false;
    // When the host answers 0, getTimeInfo gives null.
    EXPECT_EQ(probe->getTimeInfo(kTempoValid), nullptr);
}

TEST_F(PluginEffectBase, CallsBackIntoTheHostUseTheirOpcodes) {
    struct Case {
        int32_t opcode;
        bool (*call)(CProbe&);
    };
    // After each call, the host's latest opcode must be the one paired with it.
    const Case cases[] = {
        {kHostIOChanged, [](CProbe& p) { return p.ioChanged(); }},
        {kHostUpdateDisplay, [](CProbe& p) { return p.updateDisplay(); }},
        {kHostBeginEdit, [](CProbe& p) { return p.beginEdit(3); }},
        {kHostEndEdit, [](CProbe& p) { return p.endEdit(3); }},
        {kHostSizeWindow, [](CProbe& p) { return p.sizeWindow(640, 480); }},
    };
    for (const Case& c : cases) {
        c.call(*probe);
        EXPECT_EQ(host.opcodes.back(), c.opcode);
    }
    // The last call, sizeWindow(640, 480), passed the width as index and the height as value.
    EXPECT_EQ(host.lastIndex, 640);
    EXPECT_EQ(host.lastValue, 480);
    // The plug-in's own parameter is set, and the host is told with kHostAutomate, with the value
    // carried in opt.
    probe->setParameterAutomated(2, 0.75f);
    EXPECT_EQ(probe->lastParam, 2);
    EXPECT_EQ(host.opcodes.back(), kHostAutomate);
    EXPECT_EQ(host.lastIndex, 2);
    EXPECT_EQ(host.lastOpt, 0.75f);
    // The host's 1 counts as yes and its -1 as no. A null text also gives no.
    EXPECT_TRUE(probe->canHostDo("sizeWindow"));
    EXPECT_FALSE(probe->canHostDo("offline")); // the host answered -1
    EXPECT_FALSE(probe->canHostDo(nullptr));
    EXPECT_EQ(probe->getMasterVersion(), 2400);
    host.version = 0;
    // A host that answers version 0 is taken to be version 1.
    EXPECT_EQ(probe->getMasterVersion(), 1);
}

TEST_F(PluginEffectBase, HostStringsAreCutToTheCallersBuffer) {
    char text[65];
    // 63 characters fit in a 65-byte buffer with room left for the terminator.
    host.product = std::string(63, 'h');
    EXPECT_TRUE(probe->getHostProductString(text, sizeof text));
    EXPECT_EQ(std::string(text), host.product);
    char small[5];
    // A 5-byte buffer keeps four characters and the terminator.
    EXPECT_TRUE(probe->getHostProductString(small, sizeof small));
    EXPECT_STREQ(small, "hhhh");
    EXPECT_FALSE(probe->getHostVendorString(text, sizeof text)); // the fake host does not answer
    // The failed request still leaves the buffer holding an empty text.
    EXPECT_STREQ(text, "");
}

// An editor that records the calls the dispatcher routes to it.
class CProbeEditor : public CEditorBase {
public:
    using CEditorBase::CEditorBase;
    // Hands out the editor's own rectangle, which stays valid as long as the editor does.
    bool getRect(Rect** rect) override {
        *rect = &m_rect;
        return true;
    }
    bool open(void* window) override {
        // The base runs first, so isOpen and systemWindow already reflect the window when the test
        // checks them.
        CEditorBase::open(window);
        calls += "open ";
        return true;
    }
    void close() override {
        CEditorBase::close();
        calls += "close ";
    }
    void idle() override { calls += "idle "; }
    bool onKeyDown(KeyCode& key) override {
        // Logs the three key fields in order. The dispatcher fills them from index, value and opt.
        calls += "down:" + std::to_string(key.character) + "," + std::to_string(key.virtualKey) + "," +
                 std::to_string(key.modifier) + " ";
        return true;
    }
    bool setKnobMode(int32_t mode) override {
        calls += "knob:" + std::to_string(mode) + " ";
        return true;
    }
    // Each routed call appends one word and a space, so a single comparison checks both the calls
    // and their order.
    std::string calls;

private:
    Rect m_rect{0, 0, 300, 500};
};

TEST_F(PluginEffectBase, EditorOpcodesReachTheEditor) {
    int window = 0;
    Rect* rect = reinterpret_cast<Rect*>(0x10);
    // Without an editor: nothing answered, the rectangle pointer cleared.
    EXPECT_EQ(dispatch(kEffEditGetRect, 0, 0, &rect), 0);
    // Without an editor the rectangle pointer is set to null and every editor opcode answers 0.
    // The has-editor flag stays clear.
    EXPECT_EQ(rect, nullptr);
    EXPECT_EQ(dispatch(kEffEditOpen, 0, 0, &window), 0);
    EXPECT_EQ(dispatch(kEffEditKeyDown, 65, 3, nullptr, 2.0f), 0);
    EXPECT_EQ(record->flags & kFlagHasEditor, 0);

    auto* editor = new CProbeEditor(probe);
    // Installing an editor sets the has-editor flag and ties the editor to this effect.
    probe->setEditor(editor);
    EXPECT_EQ(record->flags & kFlagHasEditor, kFlagHasEditor);
    EXPECT_EQ(editor->getEffect(), probe);
    EXPECT_EQ(dispatch(kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 500);
    EXPECT_EQ(dispatch(kEffEditGetRect, 0, 0, nullptr), 0);
    EXPECT_EQ(dispatch(kEffEditOpen, 0, 0, &window), 1);
    EXPECT_TRUE(editor->isOpen());
    EXPECT_EQ(editor->systemWindow(), &window);
    dispatch(kEffEditIdle);
    // Index 65 becomes the character, value 3 the virtual key and opt 2.0 the modifier, as the
    // logged "down:65,3,2" shows.
    EXPECT_EQ(dispatch(kEffEditKeyDown, 65, 3, nullptr, 2.0f), 1);
    EXPECT_EQ(dispatch(kEffSetEditKnobMode, 0, 2), 1);
    dispatch(kEffEditClose);
    EXPECT_FALSE(editor->isOpen());
    EXPECT_EQ(editor->calls, "open idle down:65,3,2 knob:2 close ");
    probe->setEditor(nullptr); // deletes it (the sanitizer build sees a leak otherwise)
    EXPECT_EQ(record->flags & kFlagHasEditor, 0);
    // This editor is left in place for TearDown's close to delete along with the effect.
    probe->setEditor(new CProbeEditor(probe)); // deleted with the effect
}

TEST_F(PluginEffectBase, CloseDeletesTheEffect) {
    g_destroyed = 0;
    // kEffClose answers 1 and deletes the effect. probe is cleared, so TearDown does not close it
    // a second time.
    EXPECT_EQ(dispatch(kEffClose), 1);
    probe = nullptr;
    EXPECT_EQ(g_destroyed, 1);
}

// ---- startEffect ----

CEffectBase* createProbe(HostCallback host) {
    return new CProbe(host);
}
CEffectBase* createNothing(HostCallback) {
    return nullptr;
}
CEffectBase* createThrowing(HostCallback) {
    throw std::bad_alloc();
}

TEST(PluginStartEffect, AnswersTheRecordOrNull) {
    FakeHost host;
    g_host = &host;
    // The host's version is asked before anything else, and the factory's effect comes back as its
    // record.
    EffectRecord* record = startEffect(fakeCallback, createProbe);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(host.opcodes.front(), kHostVersion);
    record->dispatcher(record, kEffClose, 0, 0, nullptr, 0);
    // A factory that answers null or throws, or a missing callback, makes startEffect answer null.
    EXPECT_EQ(startEffect(fakeCallback, createNothing), nullptr);
    EXPECT_EQ(startEffect(fakeCallback, createThrowing), nullptr);
    EXPECT_EQ(startEffect(nullptr, createProbe), nullptr);
    host.version = 0;
    g_destroyed = 0;
    // With version 0 the factory is never called, so nothing is built and nothing is destroyed.
    EXPECT_EQ(startEffect(fakeCallback, createProbe), nullptr);
    EXPECT_EQ(g_destroyed, 0) << "a host without a version gets no instance at all";
    g_host = nullptr;
}

TEST(PluginCopyText, CopiesAtMostTheLimitAndAlwaysTerminates) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The limit counts characters: seven of them plus the terminator fill the 8-byte buffer, and
    // "abcdefghij" is cut to "abcdefg".
    copyText(out, "abcdefghij", 7);
    EXPECT_STREQ(out, "abcdefg");
    // A null source leaves an empty text.
    copyText(out, nullptr, 7);
    EXPECT_STREQ(out, "");
    copyText(out, "ab", 7);
    EXPECT_STREQ(out, "ab");
    copyText(nullptr, "ab", 7); // nothing to write to
}

} // namespace
