// Helpers of the plug-in tests that create instances in-process: the application started on a small
// test description (tests/Plugin/data/WrapperShared.xml) with a probe module that records the passes
// it runs and can announce a latency, a fake host that answers and remembers the plug-in's calls, and
// an instance driven through its effect record as a host drives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/VST/CAudioWrapperVST.h"
#include "Core/CApplicationData.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Other/UIScale.h"
#include "Platform/Vst/VstEffect.h"
#include "plugin/Application.h"
#include "plugin/VstPlugin.h"

extern const qor::CEmbeddedResourceEntry wrapperTestResources[];

namespace wrappertest {

using namespace qor::vst;

// ---- The probe module.

// The pass sizes the probe saw, and the latency it announces on its outputs (test thread only).
inline std::vector<int>& probePasses() {
    // Each test shares this one list with every probe instance, since it is a function-local
    // static. SetUp clears it and reserves 65536 entries, so recording passes does not reallocate
    // while an instance processes, up to that many passes.
    static std::vector<int> passes;
    return passes;
}
inline int& probeLatency() {
    // A test sets this value. The probe compares it with its own copy on every pass, so a change
    // takes effect from the next pass. SetUp resets it to 0.
    static int latency = 0;
    return latency;
}

// Passes its input on unchanged, records each pass and announces probeLatency() on its outputs.
class ProbeProcess : public qor::CAudioProcessBase {
public:
    // The outputs are announced again only when the base class flags a format change.
    void update() override {
        if (formatChanged) announce();
    }
    void process() override {
        // Each pulled pass first re-announces the outputs if the latency changed, so the new
        // latency applies to that pass. It then records the pass size, writes each input slot out
        // unchanged and advances time. The loop ends when consumeInputs returns true or pullInput
        // returns false.
        while (pullInput()) {
            if (probeLatency() != m_latency) announce();
            probePasses().push_back(passCount);
            // Only the first port is copied: each of its channels writes its current input slot to
            // the output channel with the same id.
            qor::CAudioProcessPort* p = ports[0];
            for (int c = 0; c < p->channelCount; ++c)
                writeOutput(p->channels[c].channelId, p->current[c]->slot, passCount);
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }

private:
    void announce() {
        m_latency = probeLatency();
        // The count is reset so the channels are declared afresh, not appended to those of an
        // earlier announcement.
        outputChannelCount = 0;
        // With no port, no output channels are added, but the output rate is still set and the
        // sets are opened.
        qor::CAudioProcessPort* p = ports.count() > 0 ? ports[0] : nullptr;
        for (int c = 0; p && c < p->channelCount; ++c)
            addOutputChannel(p->channels[c].channelId, p->channels[c].streamTag,
                             p->channels[c].latency + m_latency);
        outputSampleRate = sampleRate;
        openOutputSets();
    }
    int m_latency = 0;
};

class ProbeDef : public qor::CAudioProcessDefBase {
public:
    qor::CAudioProcessBase* newProcess() override { return new ProbeProcess(); }
};

// The application's creator table with the probe added.
inline const qor::CCreatorEntry* testCreatorTable() {
    // The table is built once, on the first call. The application's entries are copied up to, but
    // not including, the one whose create is null. The probe and an end entry are then appended,
    // so the result still ends with a terminator. The returned pointer stays valid because the
    // vector is static and never changes after this.
    static std::vector<qor::CCreatorEntry> table = [] {
        std::vector<qor::CCreatorEntry> rows;
        for (const qor::CCreatorEntry* e = qor::applicationCreatorTable(); e->create; ++e)
            rows.push_back(*e);
        static const qor::CCreatorEntry probe[] = {QOR_CREATOR("test:probe", ProbeDef), QOR_CREATOR_END};
        rows.push_back(probe[0]);
        rows.push_back(probe[1]);
        return rows;
    }();
    return table.data();
}

// ---- The fake host.

struct FakeHost {
    // kHostVersion returns this value. If answerStrings is false, the string requests return 0
    // without writing. If giveTime is false, kHostGetTime returns null.
    intptr_t version = 2400;
    std::string product = "Fake Host";
    std::string vendor = "Fake Vendor";
    bool answerStrings = true;
    intptr_t processLevel = 2; // real-time
    TimeInfo time{};
    bool giveTime = true;
    // Every callback's opcode is stored in call order. lastIndex and lastValue hold the index and
    // value of the latest call, whatever its opcode.
    std::vector<int32_t> opcodes;
    std::vector<std::pair<int32_t, float>> automations;
    int32_t lastIndex = 0;
    intptr_t lastValue = 0;

    int count(int32_t opcode) const {
        int n = 0;
        for (int32_t o : opcodes)
            n += o == opcode;
        return n;
    }
};

// fakeCallback dereferences this pointer, so it must point at a host before the plug-in calls
// back. SetUp sets it, and TearDown clears it after the instances are closed.
inline FakeHost*& currentHost() {
    static FakeHost* host = nullptr;
    return host;
}

// The record is ignored, so every open instance talks to the same host.
inline intptr_t fakeCallback(EffectRecord*, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                             float opt) {
    FakeHost& h = *currentHost();
    h.opcodes.push_back(opcode);
    h.lastIndex = index;
    h.lastValue = value;
    switch (opcode) {
    case kHostVersion:
        return h.version;
    case kHostGetTime:
        // The host's own TimeInfo is returned by address, so it stays valid as long as the fixture
        // lives.
        return h.giveTime ? reinterpret_cast<intptr_t>(&h.time) : 0;
    case kHostGetProductString:
        if (!h.answerStrings) return 0;
        std::strcpy(static_cast<char*>(ptr), h.product.c_str());
        return 1;
    case kHostGetVendorString:
        if (!h.answerStrings) return 0;
        std::strcpy(static_cast<char*>(ptr), h.vendor.c_str());
        return 1;
    case kHostGetCurrentProcessLevel:
        return h.processLevel;
    case kHostAutomate:
        // The parameter index and the value passed in opt are remembered.
        h.automations.emplace_back(index, opt);
        return 0;
    case kHostIOChanged:
    case kHostUpdateDisplay:
    case kHostBeginEdit:
    case kHostEndEdit:
        return 1;
    // Opcodes not handled here are still recorded and answered with 0.
    default:
        return 0;
    }
}

// ---- The fixture.

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the folder unique per process. Pointing XDG_CONFIG_HOME at it keeps
        // saved settings inside it, and TearDown deletes it.
        configDir_ = ::testing::TempDir() + "qor-wrapper-" + std::to_string(getpid());
        setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
        qor::CGlobalData::instance().resetForTesting();
        qor::CLocalData::instance().resetForTesting();
        probePasses().clear();
        probePasses().reserve(1 << 16);
        probeLatency() = 0;
        setup_.creatorTable = testCreatorTable();
        setup_.resourceDirectory = wrapperTestResources;
        // The application keeps a pointer to setup_, a fixture member. TearDown clears that
        // pointer only after the application is shut down.
        qor::setApplicationSetupForTesting(&setup_);
        currentHost() = &host;
    }
    void TearDown() override {
        // The instances are closed before the application shuts down. The UI scale is reset in
        // case a test changed it.
        closeAll();
        qor::shutdownApplication();
        qor::setApplicationSetupForTesting(nullptr);
        qor::setUIScaleFactor(1.0);
        qor::CGlobalData::instance().resetForTesting();
        qor::CLocalData::instance().resetForTesting();
        currentHost() = nullptr;
        std::error_code ignored;
        // The error_code overload reports failure without throwing, for example when the folder
        // was never made.
        std::filesystem::remove_all(configDir_, ignored);
    }

    // Stores a text setting ('dstr') in a store.
    static void storeSetting(qor::CApplicationData& store, const char* name, const char* text) {
        qor::CMemoryWriteBuffer buffer(64);
        // writeString returns null on success, so any error it returns fails the test.
        EXPECT_EQ(buffer.writeString(qor::CString(text)), nullptr);
        qor::CByteBuffer bytes;
        buffer.getData(bytes, true);
        store.save(qor::CString(name), bytes, nullptr, qor::CApplicationData::kTypeString);
    }

    // A new instance as the host gets it (null when refused).
    EffectRecord* open() {
        // Only records that were granted are tracked, so closeAll later closes exactly those.
        EffectRecord* record = qor::pluginMain(&fakeCallback);
        if (record) records_.push_back(record);
        return record;
    }
    // The instance behind a record.
    static CAudioWrapperVST* wrapper(EffectRecord* record) {
        // The result is null when the effect behind the record is not a CAudioWrapperVST.
        return dynamic_cast<CAudioWrapperVST*>(CEffectBase::fromRecord(record));
    }
    static intptr_t dispatch(EffectRecord* r, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                             void* ptr = nullptr, float opt = 0.0f) {
        return r->dispatcher(r, opcode, index, value, ptr, opt);
    }
    // Sample rate, block size and resume, as hosts do before processing.
    static void startProcessing(EffectRecord* r, float rate = 44100.0f, intptr_t block = 512) {
        // The order matters: sample rate, then block size, then mains-on with value 1.
        dispatch(r, kEffSetSampleRate, 0, 0, nullptr, rate);
        dispatch(r, kEffSetBlockSize, 0, block);
        dispatch(r, kEffMainsChanged, 0, 1);
    }
    void close(EffectRecord* r) {
        for (size_t i = 0; i < records_.size(); ++i)
            if (records_[i] == r) records_.erase(records_.begin() + long(i));
        dispatch(r, kEffClose);
    }
    void closeAll() {
        while (!records_.empty())
            close(records_.back());
    }

    // Runs frames through the instance's float entry: every channel gets `in`, the outputs come back.
    // With outChannels -1 there are as many outputs as inputs.
    static std::vector<std::vector<float>> runFloat(EffectRecord* r, const std::vector<float>& in,
                                                    int channels, int outChannels = -1) {
        if (outChannels < 0) outChannels = channels;
        std::vector<std::vector<float>> inputs(size_t(channels), in);
        // Outputs start at -7, so any sample the plug-in leaves unwritten shows up as -7. For
        // example, in of size 4 with channels 2 gives two outputs of four -7s before processing.
        std::vector<std::vector<float>> outputs(size_t(outChannels), std::vector<float>(in.size(), -7.0f));
        std::vector<float*> ip;
        std::vector<float*> op;
        for (int c = 0; c < channels; ++c)
            ip.push_back(inputs[size_t(c)].data());
        for (int c = 0; c < outChannels; ++c)
            op.push_back(outputs[size_t(c)].data());
        // The frame count is the input's length, and each channel gets its own copy of in.
        r->processReplacing(r, ip.data(), op.data(), int32_t(in.size()));
        return outputs;
    }
    static std::vector<std::vector<double>> runDouble(EffectRecord* r, const std::vector<double>& in,
                                                      int channels) {
        std::vector<std::vector<double>> inputs(size_t(channels), in);
        // Here the output count always equals the input count, and unwritten samples also stay -7.
        std::vector<std::vector<double>> outputs(size_t(channels), std::vector<double>(in.size(), -7.0));
        std::vector<double*> ip;
        std::vector<double*> op;
        for (int c = 0; c < channels; ++c) {
            ip.push_back(inputs[size_t(c)].data());
            op.push_back(outputs[size_t(c)].data());
        }
        r->processDoubleReplacing(r, ip.data(), op.data(), int32_t(in.size()));
        return outputs;
    }

    // This member is public, so tests can preset the answers and read the recorded calls.
    FakeHost host;

private:
    qor::CApplicationSetup setup_;
    std::string configDir_;
    // These are the open instances, in the order they were made. closeAll closes them from the
    // last one.
    std::vector<EffectRecord*> records_;
};

} // namespace wrappertest
