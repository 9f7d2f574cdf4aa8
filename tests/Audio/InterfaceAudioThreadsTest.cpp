// The audio interface under threads, with fixed seeds and a watchdog: sample-rate pushes from the
// host's thread against requests from the user interface (the client only ever moves forward, and ends
// on the last rate), and visualisation listens of two instances against their audio threads applying
// the changes and producing data (the listener counts and enable parameters end where the listens
// say). Run under the thread sanitizer.
#include "InterfaceSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"

using namespace iftest;
using qor::CAudioInterfaceBase;
using qor::CAudioInterfaceClient;
using qor::CByteBuffer;

namespace {

using Clock = std::chrono::steady_clock;

// One plug-in instance: environment, parameter collector, visualisation collector, base connector and
// audio interface base, all named with a suffix.
struct Instance {
    qor::CAudioEnv* env = nullptr;
    qor::CAudioParamCollector* params = nullptr;
    qor::CAudioVizCollector* viz = nullptr;
    qor::CParamInterfaceBaseConnectorUni* connector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    // The base keeps a pointer to this provider through setDataProvider, so an Instance must stay
    // alive, and not move, for as long as its base is used.
    StereoProvider provider;
};

class AudioThreads : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        defineEnableViz();
        connector->setBase(nullptr);
    }
    void TearDown() override {
        InterfaceTree::TearDown();
        // The slot manager's process-wide state is not owned by the tree, so it is destroyed here,
        // after the tree's own teardown, leaving none of it for the next test.
        qor::CAudioVizSlotManager::destroyProcessManager();
    }
    // With `exportDef`, the instance's groups export by the definition's values.
    void build(Instance& in, const std::string& suffix, qor::CAudioParamDef* exportDef = nullptr) {
        // Every object's name carries the suffix, and each reference between them names the
        // suffixed object, so two instances built on the same root stay apart.
        in.env = make<qor::CAudioEnv>(root, "audio:audio-env", ("audio-env" + suffix).c_str(), {});
        in.params = make<qor::CAudioParamCollector>(root, "audio:param-collector",
                                                    ("param-collector" + suffix).c_str(),
                                                    {{"env", "audio-env" + suffix}});
        Attrs vizAttrs{{"env", "audio-env" + suffix}, {"param-collector", "param-collector" + suffix}};
        // The export-slot parameter gets the definition's values before the visualisation
        // collector is made; the export test checks holdsTable straight after build.
        if (exportDef) {
            qor::CAudioParam* p = in.params->getParam(S("plugin.modMain.export-slot"));
            p->setInfo(exportDef->info(), nullptr, qor::CAudioParamSetContext());
            vizAttrs.emplace_back("export-slot-param", "plugin.modMain.export-slot");
        }
        in.viz = make<qor::CAudioVizCollector>(root, "audio:viz-collector",
                                               ("viz-collector" + suffix).c_str(), vizAttrs);
        in.connector =
            make<qor::CParamInterfaceBaseConnectorUni>(root, "other:param-interface-base-connector-uni",
                                                       ("interface-base-connector" + suffix).c_str(), {});
        in.base = make<CAudioInterfaceBase>(root, "audio:interface-base", ("interface-base" + suffix).c_str(),
                                            {{"base-connector", "interface-base-connector" + suffix},
                                             {"param-collector", "param-collector" + suffix},
                                             {"viz-collector", "viz-collector" + suffix}});
        // An ASSERT inside a helper returns only from the helper, so the test carries on with a
        // null base unless it checks again itself.
        ASSERT_NE(in.base, nullptr);
        in.base->setDataProvider(&in.provider);
    }
    // The returned client is null when make fails; the tests check it before use.
    CAudioInterfaceClient* openAudio(const std::string& name, const std::string& baseConnector) {
        make<qor::CParamInterfaceClientConnectorUni>(ui, "other:param-interface-client-connector-uni",
                                                     name.c_str(), {{"base-connector", baseConnector}});
        return make<CAudioInterfaceClient>(ui, "audio:interface-client", (name + "-client").c_str(),
                                           {{"client-connector", "^" + name}});
    }
    static bool send(CAudioInterfaceClient* client, CByteBuffer message) {
        return client->connector()->sendClientData(message);
    }
};

} // namespace

// The host thread writes 44100 + i before each push, so every newer push carries a higher rate; a
// stale answer reaching the client after a newer one would show up as a drop in rate or counter.
TEST_F(AudioThreads, SampleRateMessagesStayInOrder) {
    Watchdog watchdog("sample-rate ordering");
    Instance in;
    build(in, "-1");
    CAudioInterfaceClient* client = openAudio("sr", "interface-base-connector-1");
    ASSERT_NE(client, nullptr);
    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (int i = 1; !stop.load(); ++i) {
            in.provider.rate = 44100.0 + i;
            in.base->sendUpdateSampleRate(-1);
            std::this_thread::yield();
        }
    });
    // The client's starting values are the baseline: the first check compares the first answer
    // against what init gave.
    double seen = client->sampleRate;
    int32_t counter = client->sampleRateCounter;
    bool monotonic = true;
    const auto end = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < end) {
        send(client, Msg("request-sample-rate").i(client->clientIndex()).take());
        qor::sys::pumpMessages();
        // A single step backwards in either value marks the run as out of order for good.
        if (client->sampleRate < seen || client->sampleRateCounter < counter) monotonic = false;
        seen = client->sampleRate;
        counter = client->sampleRateCounter;
    }
    stop.store(true);
    host.join();
    // Pushes sent after the loop's last pump are still queued; this pump delivers them before the
    // final values are compared.
    qor::sys::pumpMessages();
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(client->sampleRate, in.provider.rate.load());
    // The client must end on the base's own latest counter, so no push was lost at the end.
    EXPECT_EQ(client->sampleRateCounter, in.base->messageCounter);
    // More than ten messages shows that the loop actually interleaved many pushes and requests in
    // its second.
    EXPECT_GT(client->sampleRateCounter, 10);
}

TEST_F(AudioThreads, VizListensOfTwoInstances) {
    Watchdog watchdog("visualisation listens");
    Instance one, two;
    build(one, "-1");
    build(two, "-2");
    CAudioInterfaceClient* c1 = openAudio("v1", "interface-base-connector-1");
    CAudioInterfaceClient* c2 = openAudio("v2", "interface-base-connector-2");
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    std::atomic<bool> stop{false};
    // Each audio thread applies pending listen changes, flushes parameter updates, sometimes
    // queues a meter record under "meter" or "spectrum", and moves its running time on by 0.01;
    // its fixed seed repeats the same choices on each run.
    auto audio = [&](Instance& in, unsigned seed) {
        std::mt19937 random(seed);
        double time = 0.0;
        while (!stop.load()) {
            in.viz->applyListenChanges();
            in.params->flushUpdates(time);
            if (random() % 2) {
                auto* meter = new qor::CAudioVizDataMeter();
                meter->time = time;
                in.viz->queueData(S(random() % 2 ? "meter" : "spectrum"), meter);
            }
            time += 0.01;
            in.env->setRunningTime(time);
            std::this_thread::yield();
        }
    };
    std::thread a1(audio, std::ref(one), 11u), a2(audio, std::ref(two), 12u);

    const char* names[] = {"meter", "spectrum", "info"};
    // The map holds every listen still open, keyed by instance index (0 or 1) and listen id; at
    // the end it is the expected state of both collectors.
    std::map<std::pair<int, int32_t>, std::string> open; // (instance, listen id) -> name
    std::mt19937 random(5);
    int32_t nextId = 1;
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < end) {
        const int which = int(random() % 2);
        CAudioInterfaceClient* c = which ? c2 : c1;
        // Two times in three, or whenever nothing is open, a new listen is made; otherwise a
        // random open one is removed.
        if (random() % 3 != 0 || open.empty()) {
            const std::string name = names[random() % 3];
            // The client index fills the high 16 bits and a counter shared by both clients the low
            // ones: index 1 and nextId 5 give 65541, so no id repeats.
            const int32_t id = (c->clientIndex() << 16) + nextId++;
            EXPECT_TRUE(send(c, Msg("listen-viz").i(-1).s(S(name.c_str())).i(id).take()));
            open[{which, id}] = name;
        } else {
            auto it = open.begin();
            std::advance(it, long(random() % open.size()));
            // A listen is removed through the client that made it, which may differ from the
            // client picked at random this round.
            CAudioInterfaceClient* owner = it->first.first ? c2 : c1;
            EXPECT_TRUE(send(owner, Msg("unlisten-viz").i(it->first.second).take()));
            open.erase(it);
        }
        c->requestVizData();
        qor::sys::pumpMessages();
    }
    stop.store(true);
    a1.join();
    a2.join();
    // The audio threads have stopped, so one last apply brings in changes sent after their final
    // block before the counts are compared.
    one.viz->applyListenChanges();
    two.viz->applyListenChanges();
    for (int which = 0; which < 2; ++which) {
        Instance& in = which ? two : one;
        for (const char* name : names) {
            // "info" is chosen too, though the audio threads never queue it, so its listener
            // counts and enable parameter are checked as well.
            int32_t expected = 0;
            for (const auto& [key, n] : open)
                if (key.first == which && n == name) ++expected;
            EXPECT_EQ(in.viz->listenerCount(S(name)), expected) << which << " " << name;
            qor::CAudioParam* enable = in.params->findParam(S((std::string(name) + "-enable").c_str()));
            // An enable parameter may be missing, which the test accepts only when no listen of
            // that name is open for that instance.
            if (enable)
                EXPECT_EQ(valueOf(enable), expected > 0 ? 1.0 : 0.0) << which << " " << name;
            else
                EXPECT_EQ(expected, 0);
        }
    }
}

TEST_F(AudioThreads, ExportListensBetweenTwoInstances) {
    Watchdog watchdog("export listens");
    qor::CAudioParamDef* exportDef = defineNumbers("modMain.export-slot", "5;0;0;0;0;0;0;0");
    Instance owner, reader;
    // Both instances are built from the same export definition; the assertions below expect the
    // first one built, and only that one, to hold table 0.
    build(owner, "-1", exportDef);
    build(reader, "-2", exportDef);
    ASSERT_TRUE(owner.viz->holdsTable(0)); // the first instance holds slot index 4
    ASSERT_FALSE(reader.viz->holdsTable(0));
    // The client is opened on the second instance's connector, so its listens have to reach the
    // owner's table.
    CAudioInterfaceClient* c = openAudio("x2", "interface-base-connector-2");
    ASSERT_NE(c, nullptr);
    std::atomic<bool> stop{false};
    // The counter confirms that the owner exported at least once while listens were changing.
    std::atomic<int> exported{0};
    std::thread ownerAudio([&] {
        std::mt19937 random(21);
        double time = 0.0;
        while (!stop.load()) {
            owner.viz->applyListenChanges();
            if (random() % 2) {
                auto* meter = new qor::CAudioVizDataMeter();
                meter->time = time;
                // The owner's audio thread writes meter records into its table 0, while the
                // reader's thread only applies its own listen changes.
                owner.viz->exportData(0, S("meter"), meter, 1);
                ++exported;
            }
            time += 0.01;
            owner.env->setRunningTime(time);
            std::this_thread::yield();
        }
    });
    std::thread readerAudio([&] {
        while (!stop.load()) {
            reader.viz->applyListenChanges();
            std::this_thread::yield();
        }
    });
    std::mt19937 random(8);
    std::vector<int32_t> open;
    int32_t nextId = 1;
    const auto end = Clock::now() + std::chrono::milliseconds(1200);
    while (Clock::now() < end) {
        if (random() % 3 != 0 || open.empty()) {
            const int32_t id = (c->clientIndex() << 16) + nextId++;
            // These listens name slot 4 rather than -1.
            EXPECT_TRUE(send(c, Msg("listen-viz").i(4).s(S("meter")).i(id).take()));
            open.push_back(id);
        } else {
            const size_t at = size_t(random() % open.size());
            EXPECT_TRUE(send(c, Msg("unlisten-viz").i(open[at]).take()));
            open.erase(open.begin() + long(at));
        }
        c->requestVizData();
        qor::sys::pumpMessages();
    }
    stop.store(true);
    ownerAudio.join();
    readerAudio.join();
    owner.viz->applyListenChanges();
    EXPECT_GT(exported.load(), 0);
    // After the owner's final apply, the listens sent through the reader's base are counted by the
    // owner's collector, and its "meter-enable" follows whether any remain open.
    EXPECT_EQ(owner.viz->listenerCount(S("meter")), int32_t(open.size()));
    qor::CAudioParam* enable = owner.params->findParam(S("meter-enable"));
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(valueOf(enable), open.empty() ? 0.0 : 1.0);
}
