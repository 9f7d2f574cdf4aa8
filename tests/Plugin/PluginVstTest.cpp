// The VST 2.4 instance created in-process as a host creates it: identification and host-specific
// adjustments, the small queries, processing in chunks, precision, speaker arrangements, latency
// reports, parameters and programs.
#include "WrapperFixture.h"

#include "Audio/CAudioParamRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Element 0 of a host parameter's current values as another thread (the user interface) reads them:
// values the wrapper wrote on the audio thread reach the current values when a thread other than the
// audio thread applies them, as the first parameter call of such a thread does.
double currentOnAnotherThread(qor::CAudioParam* p) {
    // The reader thread applies the waiting hand-overs before it takes the parameter's lock, so
    // the read sees what the processing calls wrote. The lambda captures `value` by reference, and
    // joining before the return keeps that variable alive for as long as the thread can write it.
    double value = 0.0;
    std::thread reader([&] {
        qor::CAudioParamHandOver::applyWaiting();
        qor::sys::ScopedLock locked(p->lock());
        value = p->currentValues().elementValue(0, 0);
    });
    reader.join();
    return value;
}

using namespace wrappertest;

// The subclass adds nothing to PluginFixture. It only names the suite, so every test below uses
// the fixture's open, close, dispatch, wrapper and fake host state as they stand.
class PluginVst : public PluginFixture {};

TEST_F(PluginVst, OpensWithTheProjectsIdentity) {
    // The expected counts agree with the tests further down: three parameters (Gain, Bypass,
    // Gain2), one program (Default) and eight channels each way. The unique id packs the four code
    // characters with fourCC.
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->uniqueId, fourCC('Q', 'R', 'T', 'G'));
    EXPECT_EQ(r->numParams, 3);
    EXPECT_EQ(r->numPrograms, 1);
    EXPECT_EQ(r->numInputs, 8);
    EXPECT_EQ(r->numOutputs, 8);
    EXPECT_NE(r->flags & kFlagHasEditor, 0) << "the editor";
    EXPECT_NE(r->flags & kFlagProgramChunks, 0);
}

} // namespace

namespace {

// Samples step by 1/1000 from -0.5 and wrap every 1000 samples. For example, i = 0 gives -0.5, i =
// 500 gives 0.0, i = 999 gives 0.499 and i = 1000 gives -0.5 again, so any length stays within
// [-0.5, 0.5).
std::vector<float> ramp(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = float((i % 1000) - 500) / 1000.0f;
    return v;
}

// The buffer is filled with 'x' first, so a query that writes nothing shows up as x's rather than
// as old stack bytes. Byte 255 is forced to zero so that building the std::string never reads past
// the buffer. The string ends at the first terminator the dispatcher wrote.
std::string text(EffectRecord* r, int32_t opcode, int32_t index = 0) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    r->dispatcher(r, opcode, index, 0, buffer, 0.0f);
    buffer[255] = 0;
    return buffer;
}

// ---- Identification and host-specific adjustments.

TEST_F(PluginVst, HostVersionBelow2300GetsTwoChannels) {
    // Each row gives the host version and product, the optional stored force-2ch text, and the
    // channel count expected for the inputs, the outputs and the internal count alike.
    struct Row {
        intptr_t version;
        const char* product;
        const char* force2ch; // stored global setting, or null
        int32_t channels;
    };
    // Versions 2299 and 2300 sit on either side of the limit (2 against 8). Only the product text
    // given exactly gets two channels; the same text with a suffix keeps 8. Among the setting
    // texts, "1" and "true" force two channels, while "TRUE" and "0" do not.
    const Row rows[] = {
        {2299, "Fake Host", nullptr, 2},     {2300, "Fake Host", nullptr, 8},
        {2400, "Sony ACID Pro", nullptr, 2}, {2400, "Sony ACID Pro 7", nullptr, 8}, // only the exact product
        {2400, "Fake Host", "1", 2},         {2400, "Fake Host", "true", 2},
        {2400, "Fake Host", "TRUE", 8}, // exact, case-sensitive
        {2400, "Fake Host", "0", 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " " + std::to_string(row.version));
        // The setting is stored before open because the instance reads it while it is being
        // created. Rows with a null setting rely on the reset at the end of the previous row.
        if (row.force2ch) storeSetting(qor::CGlobalData::instance(), "force-2ch", row.force2ch);
        host.version = row.version;
        host.product = row.product;
        EffectRecord* r = open();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->numInputs, row.channels);
        EXPECT_EQ(r->numOutputs, row.channels);
        EXPECT_EQ(wrapper(r)->internalChannelCount, row.channels);
        // Closing the instance and resetting the global data at the end of each row keeps one
        // row's stored setting out of the next row.
        close(r);
        qor::CGlobalData::instance().resetForTesting();
    }
}

TEST_F(PluginVst, AHostAnsweringVersion0GetsNoInstance) {
    // A host that answers version 0 is turned away before anything starts; the
    // isApplicationRunning check confirms that no start took place.
    host.version = 0;
    EXPECT_EQ(open(), nullptr);
    EXPECT_FALSE(qor::isApplicationRunning()) << "nothing is started for such a host";
}

TEST_F(PluginVst, AFailedStartGivesNoInstanceAndItsTextOnStderr) {
    // refuseStart makes the start fail. Stderr is captured around both open calls, so the message
    // may come from either of them.
    refuseStart();
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(), nullptr);
    // The second open must fail the same way, so a failed start is not retried into a success.
    EXPECT_EQ(open(), nullptr) << "a later call gets the same outcome";
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("SSE2 instruction set is required"), std::string::npos) << text;
    EXPECT_FALSE(qor::isApplicationRunning());
}

TEST_F(PluginVst, ProcessingLockForSomeHostsAndTheSetting) {
    struct Row {
        const char* product;
        const char* sync;
        bool lock;
    };
    // Lock rows: names with extra words around the product name still get the lock, so the product
    // test matches part of the host text. The all-lowercase name gets none, so that match is
    // case-sensitive. For the setting, "1" and "true" turn the lock on, while "TRUE" and "false"
    // do not.
    const Row rows[] = {
        {"Fake Host", nullptr, false}, {"Steinberg WaveLab 6", nullptr, true},
        {"Samplitude", nullptr, true}, {"My Tracktion 3", nullptr, true},
        {"wavelab", nullptr, false},   {"Fake Host", "1", true},
        {"Fake Host", "true", true},   {"Fake Host", "TRUE", false},
        {"Fake Host", "false", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product + std::string(" ") + (row.sync ? row.sync : "-"));
        if (row.sync) storeSetting(qor::CGlobalData::instance(), "vst-func-sync", row.sync);
        host.product = row.product;
        EffectRecord* r = open();
        ASSERT_NE(r, nullptr);
        // Only the presence of the lock is checked, through a non-null processLock.
        EXPECT_EQ(wrapper(r)->processLock != nullptr, row.lock);
        close(r);
        qor::CGlobalData::instance().resetForTesting();
    }
}

TEST_F(PluginVst, HostStringsAndTheFocusFlag) {
    // The focus flag is one shared value, not a per-instance one. The first vendor text leaves it
    // off and the second turns it on.
    host.vendor = "Steinberg";
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(wrapper(r)->hostProduct.toNarrow(), "Fake Host");
    EXPECT_FALSE(focusOnMousePress.load());
    host.vendor = "Steinberg Media";
    EffectRecord* second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(focusOnMousePress.load()) << "the last instance decides";
    // With answerStrings off, the third instance gets an empty product, and the shared flag keeps
    // the value the second instance gave it.
    host.answerStrings = false;
    EffectRecord* third = open();
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(wrapper(third)->hostProduct.isEmpty());
    EXPECT_TRUE(focusOnMousePress.load());
}

TEST_F(PluginVst, NamesVersionAndCategory) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r, kEffGetEffectName), "Tessarin GEQ");
    EXPECT_EQ(text(r, kEffGetVendorString), "Brimsel");
    EXPECT_EQ(text(r, kEffGetProductString), "Brimsel Tessarin GEQ");
    // The version packs the major number from bit 16 and the minor number in bits 8 to 15. Version
    // 1.10 gives 65536 + 2560 = 68096; the vendor-version query and the record's version field
    // both hold it.
    EXPECT_EQ(dispatch(r, kEffGetVendorVersion), (1 << 16) | (10 << 8));
    EXPECT_EQ(dispatch(r, kEffGetPlugCategory), kCategoryEffect);
    EXPECT_EQ(r->version, (1 << 16) | (10 << 8));
}

TEST_F(PluginVst, CategoryTableAndAbsentAttribute) {
    // ensureApplicationStarted returns null when the start succeeds; the project object exists
    // only after that.
    ASSERT_EQ(qor::ensureApplicationStarted(), nullptr);
    qor::CObject* project = qor::CObject::sharedRoot()->findObject(qor::CString("project"));
    ASSERT_NE(project, nullptr);
    // Only the names listed in the table map to a number. "kPlugCategUnknown", the other spelling
    // and the empty text all give 0.
    const std::pair<const char*, int32_t> rows[] = {
        {"kPlugCategSynth", 2},   {"kPlugSurroundFx", 7},      {"kPlugCategGenerator", 11},
        {"kPlugCategUnknown", 0}, {"kPlugCategSurroundFx", 0}, {"", 0},
    };
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    for (const auto& [name, category] : rows) {
        // The attribute is changed after open and before each query, so the category is read at
        // query time, not fixed when the instance is created.
        project->setAttribute(qor::CString("plugin-category-vst"), qor::CString(name), true);
        EXPECT_EQ(dispatch(r, kEffGetPlugCategory), category) << name;
    }
}

TEST_F(PluginVst, LongNamesAreCutToTheInterfaceLimits) {
    ASSERT_EQ(qor::ensureApplicationStarted(), nullptr);
    qor::CObject* project = qor::CObject::sharedRoot()->findObject(qor::CString("project"));
    // The lengths 40 and 70 lie past the limits of 31 for the effect name and 63 for the vendor
    // and product texts.
    project->setAttribute(qor::CString("app-name"), qor::CString(std::string(40, 'N').c_str()), true);
    project->setAttribute(qor::CString("app-vendor"), qor::CString(std::string(70, 'V').c_str()), true);
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r, kEffGetEffectName), std::string(31, 'N'));
    EXPECT_EQ(text(r, kEffGetVendorString), std::string(63, 'V'));
    // The product text starts with the vendor (as in "Brimsel Tessarin GEQ"). Seventy V's followed
    // by the name, cut to 63 characters, therefore leaves only V's.
    EXPECT_EQ(text(r, kEffGetProductString), std::string(63, 'V'));
}

// ---- Capabilities and vendor-specific queries.

TEST_F(PluginVst, CanDoTable) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    // The queries are matched exactly and case-sensitively: the lowercase spelling gets 0. Unknown
    // and empty queries also give 0, and one query answers with the number listed in its row
    // rather than 1.
    const std::pair<const char*, intptr_t> rows[] = {
        {"hasCockosExtensions", intptr_t(0xbeef0000)},
        {"receiveVstMidiEvent", 1},
        {"receiveVstTimeInfo", 1},
        {"receiveVstEvents", 0},
        {"", 0},
        {"hascockosextensions", 0},
    };
    for (const auto& [query, answer] : rows) {
        char buffer[64];
        // The dispatcher takes a writable pointer, so each query is copied into a 64-byte buffer
        // that holds any text in the table.
        std::strcpy(buffer, query);
        EXPECT_EQ(dispatch(r, kEffCanDo, 0, 0, buffer), answer) << query;
    }
    // A null query pointer gives 0.
    EXPECT_EQ(dispatch(r, kEffCanDo, 0, 0, nullptr), 0);
}

TEST_F(PluginVst, VendorSpecificParameterTexts) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    char buffer[64];
    // Index 7: the display text of a normalised value, at most 7 characters.
    std::memset(buffer, 'x', sizeof buffer);
    // The display text of 0.5 on parameter 0 is "2.000", which fits a gain range of 0 to 4: 0.5 ×
    // 4 = 2.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 7, 0, buffer, 0.5f), 0xbeef);
    EXPECT_EQ(std::string(buffer), "2.000") << "gain 0..4 at 0.5";
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 7, 5, buffer, 0.5f), 0xbeef);
    EXPECT_EQ(std::string(buffer), "") << "a parameter beyond the list empties the buffer";
    // Parameter -1 still returns the vendor answer; only the return value is checked, not the
    // buffer.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 7, -1, buffer, 0.5f), 0xbeef);
    // Only a null buffer changes the answer to 0.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 7, 0, nullptr, 0.5f), 0) << "null buffer";
    std::memset(buffer, 'x', sizeof buffer);
    dispatch(r, kEffVendorSpecific, 7, 0, buffer, std::nanf(""));
    EXPECT_EQ(std::string(buffer), "0.000") << "a value that is not a number reads as 0";
    // Index 27: the normalised value of a text, written back with "%f".
    std::strcpy(buffer, "3");
    // The text "3" on the 0 to 4 gain range gives 3 / 4 = 0.75, printed with six decimals by "%f".
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 27, 0, buffer), 0xbeef);
    EXPECT_EQ(std::string(buffer), "0.750000");
    std::strcpy(buffer, "9");
    // The text "9" is clamped to the top of the range, 4, so it gives 1.0.
    dispatch(r, kEffVendorSpecific, 27, 0, buffer);
    EXPECT_EQ(std::string(buffer), "1.000000") << "clamped to the range";
    std::strcpy(buffer, "1.5");
    // Parameter 3 lies past the three parameters. The buffer is emptied, but the answer is still
    // the vendor value.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 27, 3, buffer), 0xbeef);
    EXPECT_EQ(std::string(buffer), "");
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 27, 0, nullptr), 0);
    // An unterminated host text is read no further than the limit.
    std::vector<char> unterminated(300, '1');
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 27, 0, unterminated.data()), 0xbeef);
    EXPECT_EQ(std::string(unterminated.data(), 9), std::string("1.000000") + '\0');
}

TEST_F(PluginVst, VendorSpecificSteinbergQueries) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    // The two four-character codes differ only in the case of their last letter. The two codes
    // behave differently, as the queries below show.
    const intptr_t stCA = fourCC('s', 't', 'C', 'A');
    const intptr_t stCa = fourCC('s', 't', 'C', 'a');
    // The id buffer starts zeroed, so the byte comparison shows any byte the query left unwritten.
    uint8_t guid[16] = {};
    // The upper-case code with the FUID sub-code fills the 16 bytes and returns 1.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, int32_t(stCA), fourCC('F', 'U', 'I', 'D'), guid), 1);
    // Data1, Data2 and Data3 little-endian, then the eight bytes of Data4.
    const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(guid, guid + 16), std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, int32_t(stCa), fourCC('F', 'U', 'I', 'D'), nullptr), 0);
    // The lower-case code with the FUID sub-code and a null pointer gives 0. With the other
    // sub-code it also gives 0, as its message says.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, int32_t(stCa), fourCC('W', 'h', 'e', 'e'), nullptr, 1.0f), 0)
        << "the editor is closed";
    // Both an unknown sub-code and the plain index 8 give 0.
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, int32_t(stCA), fourCC('a', 'b', 'c', 'd'), guid), 0);
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, 8, 0, guid), 0);
    qor::CObject* project = qor::CObject::sharedRoot()->findObject(qor::CString("project"));
    // Changing plugin-uuid after open still changes the answer: a text that does not parse gives
    // 0, so the id is parsed each time it is asked for.
    project->setAttribute(qor::CString("plugin-uuid"), qor::CString("not a guid"), true);
    EXPECT_EQ(dispatch(r, kEffVendorSpecific, int32_t(stCA), fourCC('F', 'U', 'I', 'D'), guid), 0);
}

// ---- Processing.

TEST_F(PluginVst, DoublePrecisionAfterPrecision1) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    // Only precision values 0 and 1 are accepted: 2 gives 0 and 1 gives 1.
    EXPECT_EQ(dispatch(r, kEffSetProcessPrecision, 0, 2), 0) << "only 0 and 1";
    EXPECT_EQ(dispatch(r, kEffSetProcessPrecision, 0, 1), 1);
    startProcessing(r);
    // Values a float cannot hold come back unchanged.
    std::vector<double> in(700);
    // Steps of 1e-12 on top of 0.1 are far below float resolution near 0.1. Exact equality on
    // every channel therefore shows the double path never rounds through float, with the default
    // settings passing the input through unchanged.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.1 + 1e-12 * double(i);
    const auto out = runDouble(r, in, 8);
    for (int c = 0; c < 8; ++c)
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[size_t(c)][i], in[i]) << c << " " << i;
    // The float entry still hands over floats: nothing is written past them.
    std::vector<float> small = ramp(300);
    // runFloat is called after precision 1 was chosen, so the float entry still works once double
    // processing is set.
    const auto floats = runFloat(r, small, 8);
    for (size_t i = 0; i < small.size(); ++i)
        ASSERT_EQ(floats[0][i], small[i]) << i;
}

TEST_F(PluginVst, NullBuffersAndZeroFrames) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    startProcessing(r);
    // The output starts at 5.0 so that a block that writes nothing would show up. Only element 0
    // of each pointer array is set, and the other seven channels are null.
    std::vector<float> out0(256, 5.0f);
    std::vector<float> in0 = ramp(256);
    float* inputs[8] = {in0.data()};
    float* outputs[8] = {out0.data()};
    r->processReplacing(r, inputs, outputs, 256);
    for (size_t i = 0; i < out0.size(); ++i)
        ASSERT_EQ(out0[i], in0[i]);
    // A zero-frame call and a call with null arrays must both return without touching the buffers.
    r->processReplacing(r, inputs, outputs, 0);
    r->processReplacing(r, nullptr, nullptr, 128);
    // The time is read after the 128-frame null call, so only the 441-frame call is measured. 441
    // frames make 0.01 s at 44100 Hz, the rate startProcessing uses by default here, so null
    // buffers still move the running time on.
    const double before = wrapper(r)->audioEnv->runningTime();
    r->processReplacing(r, nullptr, nullptr, 441);
    EXPECT_NEAR(wrapper(r)->audioEnv->runningTime() - before, 0.01, 1e-12);
}

TEST_F(PluginVst, SilenceInGivesSilenceOutAndASweepStaysFinite) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    // Rate 96000 Hz with 1024-frame blocks. 5000 samples is not a multiple of 1024, so the last
    // block is a partial one.
    startProcessing(r, 96000.0f, 1024);
    const auto silent = runFloat(r, std::vector<float>(5000, 0.0f), 8);
    for (const auto& channel : silent)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
    std::vector<float> sweep(96000);
    double phase = 0.0;
    for (size_t i = 0; i < sweep.size(); ++i) {
        // The frequency rises exponentially, f = 20 × 1000^(i/N): 20 Hz at i = 0, nearing 20 kHz
        // at the end. Adding 2πf/96000 to the phase on each sample keeps the wave continuous while
        // f changes.
        const double f = 20.0 * std::pow(1000.0, double(i) / double(sweep.size()));
        phase += 2.0 * M_PI * f / 96000.0;
        sweep[i] = float(std::sin(phase));
    }
    r->setParameter(r, 0, 1.0f); // gain 4: well above full scale
    // At gain 4 the sweep is only required to stay finite; the test sets no bound on its size.
    const auto out = runFloat(r, sweep, 8);
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_TRUE(std::isfinite(v));
}

TEST_F(PluginVst, SpeakerArrangementsAcceptedAndRefused) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    auto make = [](int32_t channels, const char* prefix) {
        // The zeroed bytes leave room for the header plus 64 speaker entries, so every channel
        // count used here fits. Unused names stay empty.
        std::vector<char> bytes(sizeof(SpeakerArrangement) + 64 * sizeof(SpeakerProperties), 0);
        auto* a = reinterpret_cast<SpeakerArrangement*>(bytes.data());
        a->type = kSpeakerArrUserDefined;
        a->numChannels = channels;
        SpeakerProperties* speakers = a->speakers;
        for (int32_t i = 0; i < channels; ++i)
            std::snprintf(speakers[i].name, sizeof speakers[i].name, "%s%d", prefix, i);
        return bytes;
    };
    // `in` builds the input arrangement, named S0, S1 and so on, and `out` builds the output
    // arrangement, named T0 and so on. Both are passed by pointer, and the dispatcher's result is
    // returned.
    auto set = [&](int32_t in, int32_t out) {
        auto a = make(in, "S");
        auto b = make(out, "T");
        return dispatch(r, kEffSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(a.data()), b.data());
    };
    EXPECT_EQ(set(6, 4), 0) << "counts differ and the output is neither 1 nor 2";
    SpeakerArrangement* in = nullptr;
    SpeakerArrangement* out = nullptr;
    // After the refusal, the get query gives 0 and leaves the pointer null, so a refused pair is
    // never stored.
    EXPECT_EQ(dispatch(r, kEffGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 0);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(set(9, 9), 0) << "more than the instance reports";
    // The accepted pairs show the rule: output counts of 1 or 2 go with any input count up to 8,
    // and equal counts pass. The last accepted pair, 6 to 2, is the one the get query reports.
    EXPECT_EQ(set(6, 2), 1);
    EXPECT_EQ(set(6, 1), 1);
    EXPECT_EQ(set(4, 4), 1);
    EXPECT_EQ(set(6, 2), 1);
    ASSERT_EQ(dispatch(r, kEffGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out), 1);
    EXPECT_EQ(in->numChannels, 6);
    EXPECT_EQ(out->numChannels, 2);
    CAudioWrapperVST* w = wrapper(r);
    // The channel labels come from the names of the input arrangement, S0 to S5, one for each
    // input speaker.
    ASSERT_EQ(w->channelLabels.count(), 6);
    EXPECT_EQ(w->channelLabels[0]->toNarrow(), "S0");
    EXPECT_EQ(w->channelLabels[5]->toNarrow(), "S5");
    // The counts take effect at the next resume.
    EXPECT_EQ(w->getInputChannelCount(), 1);
    startProcessing(r);
    EXPECT_EQ(w->getInputChannelCount(), 6);
    EXPECT_EQ(w->getOutputChannelCount(), 2);
    // Six inputs and two outputs. The last sample of the second output equals the input, so the
    // 6-to-2 layout passes the signal through.
    const auto outputs = runFloat(r, ramp(600), 6, 2);
    EXPECT_EQ(outputs[1][599], ramp(600)[599]);
}

TEST_F(PluginVst, ChannelLabelsWithoutArrangement) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    // Without an arrangement, eight labels are made, numbered from 1: IN1 to IN8.
    ASSERT_EQ(w->channelLabels.count(), 8);
    EXPECT_EQ(w->channelLabels[0]->toNarrow(), "IN1");
    EXPECT_EQ(w->channelLabels[7]->toNarrow(), "IN8");
}

TEST_F(PluginVst, ALatencyChangeIsReportedAtTheEndOfItsBlock) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    startProcessing(r);
    // The first block runs before the latency changes, so the report further down belongs to the
    // second block alone.
    runFloat(r, ramp(512), 8);
    CAudioWrapperVST* w = wrapper(r);
    qor::CAudioParam* change = w->hostLatencyChangeParam;
    // Each read of the change flag goes through the helper on another thread, because values
    // written during processing become visible only there.
    auto changeValue = [&] { return currentOnAnotherThread(change); };
    EXPECT_EQ(changeValue(), 0.0);
    EXPECT_EQ(host.count(kHostIOChanged), 0);
    probeLatency() = 100;
    // The block run after probeLatency becomes 100 reports the change to the host, sets
    // initialDelay to 100 and raises the change flag to 1. The third block adds no second report.
    runFloat(r, ramp(512), 8);
    EXPECT_EQ(w->audioEnv->latency.load(), 100);
    EXPECT_EQ(host.count(kHostIOChanged), 1) << "reported in the block that changed it";
    EXPECT_EQ(r->initialDelay, 100) << "with the new delay for the host to read";
    EXPECT_EQ(changeValue(), 1.0);
    runFloat(r, ramp(512), 8);
    EXPECT_EQ(host.count(kHostIOChanged), 1) << "once";
    // The host suspends and resumes and asks for the delay.
    dispatch(r, kEffMainsChanged, 0, 0);
    // A suspend followed by a resume keeps the delay at 100 and clears the change flag.
    // clearLatencyChange on a flag that is already clear leaves it at 0.
    dispatch(r, kEffMainsChanged, 0, 1);
    EXPECT_EQ(r->initialDelay, 100);
    EXPECT_EQ(changeValue(), 0.0);
    w->clearLatencyChange();
    EXPECT_EQ(changeValue(), 0.0);
}

TEST_F(PluginVst, TwoResumesInARowReconfigureOnce) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    startProcessing(r);
    // The running time after the first resume is kept as the evidence: the test takes an unchanged
    // time after the second resume to mean no new configuration.
    const double time = wrapper(r)->audioEnv->runningTime();
    dispatch(r, kEffMainsChanged, 0, 1);
    EXPECT_EQ(wrapper(r)->audioEnv->runningTime(), time) << "no second reconfiguration";
    EXPECT_TRUE(wrapper(r)->audioEnv->active);
    // The suspend clears `active` and leaves the environment reporting isSuspended.
    dispatch(r, kEffMainsChanged, 0, 0);
    EXPECT_FALSE(wrapper(r)->audioEnv->active);
    EXPECT_TRUE(wrapper(r)->audioEnv->isSuspended());
}

TEST_F(PluginVst, MidiEventsAreAcceptedAndIgnored) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    MidiEvent note{};
    note.type = kEventMidi;
    note.byteSize = sizeof note;
    note.midiData[0] = char(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    // The local struct mirrors an event list: a count, a reserved word and an array of event
    // pointers. It holds three entries, the middle one null. The call still returns 1.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        Event* events[3];
    } list{3, 0, {reinterpret_cast<Event*>(&note), nullptr, reinterpret_cast<Event*>(&note)}};
    EXPECT_EQ(dispatch(r, kEffProcessEvents, 0, 0, &list), 1);
}

// ---- Host time.

TEST_F(PluginVst, HostTempoAndRecordingReachTheirParameters) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    startProcessing(r);
    CAudioWrapperVST* w = wrapper(r);
    auto value = [](qor::CAudioParam* p) { return currentOnAnotherThread(p); };
    host.time.tempo = 98.5;
    // A valid tempo of 98.5 with the recording flag set reaches the tempo and recording parameters
    // after one block.
    host.time.flags = kTempoValid | kTransportRecording;
    runFloat(r, ramp(64), 8);
    EXPECT_EQ(value(w->hostBpmParam), 98.5);
    EXPECT_EQ(value(w->hostRecParam), 1.0);
    // A NaN tempo, a tempo of -3 and a host that gives no time info all leave the tempo at 98.5.
    // Clearing the recording flag brings the recording parameter to 0.
    host.time.tempo = std::nan("");
    host.time.flags = kTempoValid;
    runFloat(r, ramp(64), 8);
    EXPECT_EQ(value(w->hostBpmParam), 98.5) << "a tempo that is not a number is ignored";
    EXPECT_EQ(value(w->hostRecParam), 0.0);
    host.time.tempo = -3.0;
    runFloat(r, ramp(64), 8);
    EXPECT_EQ(value(w->hostBpmParam), 98.5);
    host.giveTime = false;
    runFloat(r, ramp(64), 8);
    EXPECT_EQ(value(w->hostBpmParam), 98.5);
}

TEST_F(PluginVst, OfflineRenderingSetsTheOversamplingMode) {
    // The stored level 1 is read when the instance is opened, which is why it is stored first.
    storeSetting(qor::CGlobalData::instance(), "oversampling-level", "1");
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    auto value = [](qor::CAudioParam* p) { return currentOnAnotherThread(p); };
    EXPECT_EQ(w->hostOversamplingMode, 0) << "real-time: auto-oversampling-rtmode 1 - 1";
    startProcessing(r, 44100.0f);
    host.processLevel = kProcessLevelOffline;
    // An offline block at 44100 Hz sets the offline parameter to 1 and the mode to 2, which
    // matches the level-1 offline row below 72000 Hz in the thresholds table.
    runFloat(r, ramp(64), 8);
    EXPECT_EQ(value(w->hostOfflineParam), 1.0);
    EXPECT_EQ(value(w->hostOversamplingModeParam), 2.0);
    // A process level of 2 is not offline, so the offline parameter goes back to 0 and the mode to
    // the real-time value 0.
    host.processLevel = 2;
    runFloat(r, ramp(64), 8);
    EXPECT_EQ(value(w->hostOfflineParam), 0.0);
    EXPECT_EQ(value(w->hostOversamplingModeParam), 0.0);
}

// ---- Parameters and programs.

TEST_F(PluginVst, ParametersThroughTheHostEntries) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    // 0.75 on the 0 to 4 gain range displays as "3.000", with the label "x".
    r->setParameter(r, 0, 0.75f);
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
    EXPECT_EQ(text(r, kEffGetParamName, 0), "Gain");
    EXPECT_EQ(text(r, kEffGetParamLabel, 0), "x");
    EXPECT_EQ(text(r, kEffGetParamDisplay, 0), "3.000");
    EXPECT_EQ(text(r, kEffGetParamName, 1), "Bypass");
    // Indices -1 and 3 lie outside the three parameters: the value is 0 and the name is empty.
    EXPECT_EQ(r->getParameter(r, -1), 0.0f);
    EXPECT_EQ(r->getParameter(r, 3), 0.0f);
    EXPECT_EQ(text(r, kEffGetParamName, 2), "Gain2");
    EXPECT_EQ(text(r, kEffGetParamName, 3), "");
    EXPECT_EQ(text(r, kEffGetParamName, -1), "");
    // A NaN value is ignored and the earlier 0.75 stays; 7.0 is clamped to 1.0.
    r->setParameter(r, 0, std::nanf(""));
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
    r->setParameter(r, 0, 7.0f);
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 1.0f);
}

TEST_F(PluginVst, ChangesFromElsewhereAreAutomatedOnlyOnceStarted) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    host.automations.clear();
    // `started` is written directly so that automateParam can be tried in both states; before the
    // start, nothing reaches the host.
    w->started = false;
    w->automateParam(0, 0.5);
    EXPECT_TRUE(host.automations.empty()) << "nothing toward the host before start";
    w->started = true;
    qor::CAudioParam* gain = w->paramCollector->findParam(qor::CString("plugin.modMain.modOutGain.gain"));
    ASSERT_NE(gain, nullptr);
    // Setting the gain to 2.0 sends 2 / 4 = 0.5 to external indices 0 and 2, both of which show
    // that element, once each and in index order.
    gain->setValue(2.0, false, 0.0, nullptr);
    // Both external parameters of the gain hear of it, once each.
    ASSERT_EQ(host.automations.size(), 2u);
    EXPECT_EQ(host.automations[0].first, 0);
    EXPECT_FLOAT_EQ(host.automations[0].second, 0.5f);
    EXPECT_EQ(host.automations[1].first, 2);
    // The host's own change to index 0 is not sent back to it. Only index 2 hears of it, at 0.25.
    r->setParameter(r, 0, 0.25f);
    ASSERT_EQ(host.automations.size(), 3u) << "the host is not told of its own change";
    EXPECT_EQ(host.automations[2].first, 2) << "but of the other parameter showing the same element";
    EXPECT_FLOAT_EQ(host.automations[2].second, 0.25f);
}

TEST_F(PluginVst, ProgramNamesAreCutAt23Characters) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r, kEffGetProgramName), "Default");
    char name[64];
    // The buffer is 64 bytes, enough for both names and for the answers of the indexed query.
    std::strcpy(name, "Bright");
    dispatch(r, kEffSetProgramName, 0, 0, name);
    EXPECT_EQ(text(r, kEffGetProgramName), "Bright");
    qor::CString stored;
    wrapper(r)->paramRegistry->getProgramName(stored);
    // The registry stores the name behind a "TGEQ:" prefix, while the host sees it without the
    // prefix.
    EXPECT_EQ(stored.toNarrow(), "TGEQ:Bright");
    std::strcpy(name, "A name much longer than twenty-three");
    dispatch(r, kEffSetProgramName, 0, 0, name);
    // The name is cut to 23 characters and stops after "than". The indexed query returns the same
    // cut name for index 0.
    EXPECT_EQ(text(r, kEffGetProgramName), "A name much longer than");
    EXPECT_EQ(dispatch(r, kEffGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_EQ(std::string(name), "A name much longer than");
    // Index 5 lies past the single preset: the answer is still 1 and the name comes back empty.
    EXPECT_EQ(dispatch(r, kEffGetProgramNameIndexed, 5, 0, name), 1);
    EXPECT_EQ(std::string(name), "") << "beyond the presets";
    EXPECT_EQ(dispatch(r, kEffGetProgram), 0);
}

} // namespace

namespace {

TEST_F(PluginVst, TheGainParameterReachesTheSound) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    startProcessing(r);
    // 0.125 × 4 = 0.5.
    r->setParameter(r, 0, 0.125f); // gain 0.5
    runFloat(r, ramp(4096), 8);    // past the smoothing
    const auto out = runFloat(r, ramp(512), 8);
    // Channel 3 stands for any of the eight, which all carry the same input here. The comparison
    // uses a second 512-sample block, after the smoothing has settled.
    for (size_t i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ(out[3][i], 0.5f * ramp(512)[i]) << i;
}

} // namespace
