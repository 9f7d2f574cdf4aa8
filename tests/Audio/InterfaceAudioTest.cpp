// The audio interface base and client: host format on request and pushed, sample-rate counters,
// visualisation listens and the enable rule, "viz-data" payloads, channel-label import, edit
// gestures reaching the host, and group names.
#include "InterfaceSupport.h"

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"

using namespace iftest;
using qor::CAudioInterfaceBase;
using qor::CAudioInterfaceClient;
using qor::CByteBuffer;

namespace {

struct Provider : qor::CAudioInterfaceDataProvider {
    int32_t getInternalChannelCount() override { return 32; }
    int32_t getGroupCount() override { return 8; }
    int32_t getInputChannelCount() override { return 4; }
    int32_t getOutputChannelCount() override { return 2; }
    int32_t getSideChainInputCount() override { return side; }
    double getSampleRate() override { return rate.load(); }
    // Each gesture is kept as a "begin row,element" or "end row,element" string, so a test can
    // compare the whole order of host calls with one vector.
    void beginParamEdit(qor::CAudioParam*, int32_t row, int32_t element) override {
        edits.push_back("begin " + std::to_string(row) + "," + std::to_string(element));
    }
    void endParamEdit(qor::CAudioParam*, int32_t row, int32_t element) override {
        edits.push_back("end " + std::to_string(row) + "," + std::to_string(element));
    }
    void importChannelLabels() override { ++imports; }
    // The rate is atomic so a test can change it while the audio interface base reads it through
    // getSampleRate; side, imports and edits are plain fields read and written on the test's own
    // thread.
    std::atomic<double> rate{48000.0};
    int32_t side = 1;
    int imports = 0;
    std::vector<std::string> edits;
};

class AudioInterface : public InterfaceTree {
protected:
    // The audio interface base refers to the collector, the tree's base connector and the
    // parameter collector only by the names in its attributes, so the visualisation collector is
    // made first under the name "viz-collector" that the base's attributes give.
    void SetUp() override {
        InterfaceTree::SetUp();
        defineEnableViz();
        viz = make<qor::CAudioVizCollector>(root, "audio:viz-collector", "viz-collector",
                                            {{"env", "audio-env"}, {"param-collector", "param-collector"}});
        ASSERT_NE(viz, nullptr);
        aib = make<CAudioInterfaceBase>(root, "audio:interface-base", "interface-base-audio",
                                        {{"base-connector", "interface-base-connector"},
                                         {"param-collector", "param-collector"},
                                         {"viz-collector", "viz-collector"},
                                         {"undo-count-max", "32"}});
        ASSERT_NE(aib, nullptr);
        connector->setBase(nullptr);
    }
    struct Audio {
        qor::CParamInterfaceClientConnectorUni* connector = nullptr;
        CAudioInterfaceClient* client = nullptr;
    };
    // Each call makes a client connector on the user-interface tree bound to the tree's base
    // connector, and then a client named name plus "-client" that points back at it; extra
    // attributes are added after the client-connector one, so they cannot replace it.
    Audio openAudio(const char* name, const Attrs& extra = {}) {
        Audio a;
        a.connector = make<qor::CParamInterfaceClientConnectorUni>(
            ui, "other:param-interface-client-connector-uni", name,
            {{"base-connector", "interface-base-connector"}});
        Attrs attrs{{"client-connector", std::string("^") + name}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        a.client = make<CAudioInterfaceClient>(ui, "audio:interface-client",
                                               (std::string(name) + "-client").c_str(), attrs);
        return a;
    }
    // The message is queued as if the base had sent it, then processed at once; the result is the
    // error text, which the tests compare with "" for success.
    std::string deliver(Audio& a, CByteBuffer message) {
        a.connector->queueBaseData(message);
        return errorText(a.connector->onProcessBaseData());
    }
    // The message is handed straight to the fixture's own connector as client data, bypassing any
    // client object, so a test can send arguments that no client method would write.
    std::string request(CByteBuffer message) {
        qor::CMemoryReader reader(message.data(), message.size());
        return errorText(connector->processClientData(reader));
    }
    // -1 stands for a missing parameter, apart from the 0.0 and 1.0 an existing enable parameter
    // holds.
    double enableValue(const char* name) {
        qor::CAudioParam* p = collector->findParam(S(name));
        return p ? valueOf(p) : -1.0;
    }

    Provider provider;
    qor::CAudioVizCollector* viz = nullptr;
    CAudioInterfaceBase* aib = nullptr;
};

} // namespace

TEST_F(AudioInterface, WithoutProviderTheClientKeepsItsDefaults) {
    Audio a = openAudio("a");
    ASSERT_NE(a.client, nullptr);
    EXPECT_EQ(a.client->internalChannelCount, 2);
    EXPECT_EQ(a.client->groupCount, 2);
    EXPECT_EQ(a.client->inputChannelCount, 2);
    EXPECT_EQ(a.client->outputChannelCount, 2);
    EXPECT_EQ(a.client->sideChainInputCount, 0);
    EXPECT_EQ(a.client->sampleRate, 44100.0);
    qor::CString name;
    // With no names to use, a group's name is its one-based number: index 3 gives "4".
    EXPECT_EQ(a.client->getGroupName(name, 3).toUtf8(), "4");
}

// The provider is set before the client opens, so the format arrives in the client's init answer
// and counts as the first sample-rate message, counter 1.
TEST_F(AudioInterface, TheClientLearnsTheHostFormatDuringInit) {
    aib->setDataProvider(&provider);
    Audio a = openAudio("a");
    EXPECT_EQ(a.client->internalChannelCount, 32);
    EXPECT_EQ(a.client->groupCount, 8);
    EXPECT_EQ(a.client->inputChannelCount, 4);
    EXPECT_EQ(a.client->outputChannelCount, 2);
    EXPECT_EQ(a.client->sideChainInputCount, 1);
    EXPECT_EQ(a.client->sampleRate, 48000.0);
    EXPECT_EQ(a.client->sampleRateCounter, 1);
    provider.rate = 96000.0;
    aib->sendUpdateSampleRate(-1); // a push from the host's thread arrives through the bridge
    // The push is made on the test thread but travels through the bridge, so the client is checked
    // only after the messages are pumped; the counter then moves from 1 to 2.
    qor::sys::pumpMessages();
    EXPECT_EQ(a.client->sampleRate, 96000.0);
    EXPECT_EQ(a.client->sampleRateCounter, 2);
}

TEST_F(AudioInterface, AnOlderSampleRateCounterIsIgnored) {
    Audio a = openAudio("a");
    // An "update-sample-rate" message carries the counter as an int and then the rate as a real,
    // in that order.
    auto rate = [](int32_t counter, double value) {
        Msg m("update-sample-rate");
        m.i(counter);
        m.writer.writeReal(value);
        return m.take();
    };
    EXPECT_EQ(deliver(a, rate(7, 88200.0)), "");
    // A counter lower than the last one seen (5 after 7) is dropped without an error, so the rate
    // stays 88200.
    EXPECT_EQ(deliver(a, rate(5, 22050.0)), "");
    EXPECT_EQ(a.client->sampleRate, 88200.0);
    EXPECT_EQ(a.client->sampleRateCounter, 7);
    // An equal counter is still applied, so only a strictly older counter is ignored.
    EXPECT_EQ(deliver(a, rate(7, 96000.0)), "");
    EXPECT_EQ(a.client->sampleRate, 96000.0);
    // A cut message changes nothing.
    EXPECT_NE(deliver(a, Msg("update-io-channel-counts").i(6).i(6).take()), "");
    // The channel-count message lacks its remaining fields, so delivery reports an error and the
    // input count keeps its default of 2.
    EXPECT_EQ(a.client->inputChannelCount, 2);
}

TEST_F(AudioInterface, VizListensDriveTheEnableParameter) {
    aib->setDataProvider(&provider);
    openAudio("a");
    EXPECT_EQ(request(Msg("listen-viz").i(-1).s(S("meter")).i(1).take()), "");
    EXPECT_EQ(request(Msg("listen-viz").i(-1).s(S("meter")).i(2).take()), "");
    EXPECT_EQ(request(Msg("listen-viz").i(-1).s(S("other")).i(2).take()), ""); // id taken: ignored
    // These listens use slots 48, -2 and 1000, with ids 58, 8 and 1010; each request returns no
    // error, yet the count below stays at the two "meter" listens, so none of them is recorded.
    for (int32_t slot : {48, -2, 1000})
        EXPECT_EQ(request(Msg("listen-viz").i(slot).s(S("meter")).i(10 + slot).take()), "");
    // The base counts listens at once, but the collector's own listener counts and enable
    // parameters change only when applyListenChanges runs, as it does once per audio block.
    EXPECT_EQ(aib->vizListenCount(), 2);
    viz->applyListenChanges();
    EXPECT_EQ(viz->listenerCount(S("meter")), 2);
    EXPECT_EQ(enableValue("meter-enable"), 1.0);
    EXPECT_EQ(request(Msg("unlisten-viz").i(1).take()), "");
    // Removing id 1 a second time is not an error either, and changes nothing.
    EXPECT_EQ(request(Msg("unlisten-viz").i(1).take()), "");
    viz->applyListenChanges();
    // Listen 2 is still open, so "meter-enable" stays at 1.0 until that one goes too.
    EXPECT_EQ(enableValue("meter-enable"), 1.0);
    EXPECT_EQ(request(Msg("unlisten-viz").i(2).take()), "");
    viz->applyListenChanges();
    EXPECT_EQ(enableValue("meter-enable"), 0.0);
    // A listen and an unlisten before the next block cancel.
    EXPECT_EQ(request(Msg("listen-viz").i(-1).s(S("spectrum")).i(3).take()), "");
    EXPECT_EQ(request(Msg("unlisten-viz").i(3).take()), "");
    viz->applyListenChanges();
    // The cancelled pair never reached the collector, so no "spectrum-enable" parameter was ever
    // made.
    EXPECT_EQ(collector->findParam(S("spectrum-enable")), nullptr);
}

TEST_F(AudioInterface, VizDataHandsEachRecordOutOnce) {
    aib->setDataProvider(&provider);
    Audio a = openAudio("a");
    struct Processor : qor::CAudioInterfaceVizProcessor {
        void startViz() override { events.push_back("start"); }
        void stopViz() override { events.push_back("stop"); }
        void clearClient() override { events.push_back("clear"); }
        qor::CError* readVizData(qor::CInputStream& r) override {
            double position = 0;
            qor::CError* e = r.readDouble(position);
            int32_t count = 0;
            // Each group is a count, a name and that many records; a count of zero or less, or any
            // read error, ends the payload, and "end" is recorded either way.
            while (!e && !(e = r.readInt(count)) && count > 0) {
                qor::CString name;
                e = r.readString(name);
                for (int32_t i = 0; i < count && !e; ++i) {
                    qor::CAudioVizData* record = nullptr;
                    e = qor::CAudioVizData::readFromStream(r, record);
                    // Each record is read only to move past it, then freed here, since the
                    // processor keeps nothing but the counts.
                    delete record;
                }
                events.push_back(name.toUtf8() + " x" + std::to_string(count));
            }
            events.push_back("end");
            return e;
        }
        qor::CError* readExportSlotNames(qor::CInputStream& r) override {
            int32_t n = -1;
            qor::CError* e = r.readInt(n);
            events.push_back("names " + std::to_string(n));
            return e;
        }
        double getVizFps() override { return 30.0; }
        std::vector<std::string> events;
    } processor;
    a.client->setVizProcessor(&processor);
    a.client->requestVizData();
    // An empty payload still reaches the processor, giving just "end".
    EXPECT_EQ(processor.events, std::vector<std::string>{"end"});
    viz->queueData(S("meter"), new qor::CAudioVizDataMeter());
    viz->queueData(S("meter"), new qor::CAudioVizDataMeter());
    viz->queueData(S("info"), new qor::CAudioVizDataInfo());
    // The first request hands out all three queued records, grouped by name with "info" before
    // "meter"; the second finds none left and gives only "end".
    a.client->requestVizData();
    a.client->requestVizData();
    // No table is exported here, so the export-slot answer carries a count of 0.
    a.client->requestExportSlotNames();
    EXPECT_EQ(processor.events,
              (std::vector<std::string>{"end", "info x1", "meter x2", "end", "end", "names 0"}));
    processor.events.clear();
    aib->sendStartViz(-1);
    aib->sendStopViz(-1);
    aib->sendClearClient();
    // The start, stop and clear pushes reach the processor only when messages are pumped, and in
    // the order they were sent.
    qor::sys::pumpMessages();
    EXPECT_EQ(processor.events, (std::vector<std::string>{"start", "stop", "clear"}));
    // The processor is a local of this test, so the client is detached from it before the test
    // returns.
    a.client->setVizProcessor(nullptr);
}

TEST_F(AudioInterface, TheEmptyVizPayloadIsTwelveBytes) {
    aib->setDataProvider(&provider);
    End raw = openClient("raw");
    EXPECT_TRUE(
        raw.connector->sendClientData(Msg("request-viz-data").i(raw.connector->clientIndex()).take()));
    ASSERT_EQ(raw.client->names(), std::vector<std::string>{"viz-data"});
    // Twelve bytes fits the layout that readVizData above reads from an empty payload: an 8-byte
    // double position followed by a 4-byte int32 count of 0.
    EXPECT_EQ(raw.client->received[0].args.size(), 12u);
}

TEST_F(AudioInterface, LabelsImportAndEditGesturesReachTheHost) {
    aib->setDataProvider(&provider);
    defineNumbers("modMain.gain", "1");
    defined("plugin.modMain.gain");
    Audio a = openAudio("a");
    // A null result means the event ran without error; the host call is counted once.
    EXPECT_EQ(a.client->runEvent(S("import-channel-labels")), nullptr);
    EXPECT_EQ(provider.imports, 1);
    struct Spy : qor::CParamInterfaceParamListener {
        qor::CError* updateParamInfo(qor::CInputStream& r) override {
            qor::CAudioParamInfo info;
            qor::CError* e = info.load(r);
            format = info.format;
            return e;
        }
        void updateParam(const qor::CAudioParamValueChange&) override {}
        qor::CAudioParamFormat format;
    } spy;
    // changeParam below builds its values from spy.format, so this test relies on the
    // "update-param-info" answer reaching the spy while listenParam runs.
    const uint32_t id = a.client->listenParam(S("plugin.modMain.gain"), &spy);
    const uint32_t step = a.client->createUndoData(S("Gain change"), false, -1);
    const Values v{5.0};
    a.client->changeParam(id, numbers(spy.format, 0, 0, v), step);
    a.client->submitUndoData(step, S(""));
    // A change inside an undo step begins one gesture for row 0, element 0, and submitting the
    // step ends it; the host sees exactly that pair.
    EXPECT_EQ(provider.edits, (std::vector<std::string>{"begin 0,0", "end 0,0"}));
}

TEST_F(AudioInterface, GroupNamesComeFromTheParameter) {
    defineText("modMain.io-params.group-names", "Left,Right");
    defined("plugin.modMain.io-params.group-names");
    aib->setDataProvider(&provider);
    Audio a = openAudio("a", {{"group-names-param", "plugin.modMain.io-params.group-names"}});
    qor::CString name;
    EXPECT_EQ(a.client->getGroupName(name, 0).toUtf8(), "Left");
    EXPECT_EQ(a.client->getGroupName(name, 1).toUtf8(), "Right");
    // Index 5 is past the two names and still expects "Left", not the numbered fallback that a
    // client without names gives.
    EXPECT_EQ(a.client->getGroupName(name, 5).toUtf8(), "Left");
}
