// The visualisation exchange: the age limit from "viz-fps", records held back until the audio position
// reaches them, the selector filters, ageing while running only, clearing, export slot names, and the
// exchange polling a real base through its client.
#include "InterfaceSupport.h"

#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CVizExchange.h"
#include "Core/CNotifyServer.h"
#include "Core/CTimer.h"

#include <cstdio>
#include <memory>

using namespace iftest;
using qor::CAudioVizData;
using qor::CVizExchange;

namespace {

struct Spy : qor::CVizListener {
    void clear() override { events.push_back("clear"); }
    void deliver(const qor::CString& name, const CAudioVizData& record) override {
        char time[32];
        std::snprintf(time, sizeof time, "%g", record.time);
        events.push_back(name.toUtf8() + "@" + time);
    }
    std::vector<std::string> events;
};

// A "viz-data" payload under construction.
struct Payload {
    // The audio position comes first. Every write must return no error, or the expectation fails
    // inside the helper.
    explicit Payload(double position) { EXPECT_EQ(buffer.writeDouble(position), nullptr); }
    // Each group is its record count, then its name, then each record in its own stream form. It
    // returns itself, so groups chain.
    Payload& group(const char* name, std::vector<std::unique_ptr<CAudioVizData>> records) {
        EXPECT_EQ(buffer.writeInt(int32_t(records.size())), nullptr);
        EXPECT_EQ(buffer.writeString(S(name)), nullptr);
        for (auto& r : records)
            EXPECT_EQ(r->writeToStream(buffer), nullptr);
        return *this;
    }
    // A zero group count closes the payload, and the buffer's bytes are handed back.
    Bytes end() {
        EXPECT_EQ(buffer.writeInt(0), nullptr);
        return bytesOf(buffer);
    }
    qor::CMemoryWriteBuffer buffer{2048};
};

// Builds a meter record at the given time. The data id, sub id and scope id default to 0.
std::unique_ptr<CAudioVizData> meter(double time, int32_t dataId = 0, int32_t subId = 0,
                                     int32_t scopeId = 0) {
    auto m = std::make_unique<qor::CAudioVizDataMeter>();
    m->time = time;
    m->dataId = dataId;
    m->subId = subId;
    m->scopeId = scopeId;
    return m;
}

// Holds one or two records. A null second argument is left out, so list(meter(1.0)) holds one
// record.
std::vector<std::unique_ptr<CAudioVizData>> list(std::unique_ptr<CAudioVizData> a,
                                                 std::unique_ptr<CAudioVizData> b = nullptr) {
    std::vector<std::unique_ptr<CAudioVizData>> out;
    out.push_back(std::move(a));
    if (b) out.push_back(std::move(b));
    return out;
}

class Exchange : public InterfaceTree {
protected:
    // Runs once for the suite, so the timer library is set up before any exchange needs a timer.
    static void SetUpTestSuite() {
        ASSERT_EQ(qor::CTimerClass::library().init(qor::windowClassPrefix()), nullptr);
    }
    void SetUp() override {
        InterfaceTree::SetUp();
        // The timer creators are registered so that the "core:timer" tag given to each exchange
        // can be built.
        ASSERT_EQ(qor::buildClassRegistry({qor::timerCreatorTable()}), nullptr);
        uiRoot->setNotifyServer(new qor::CNotifyServer());
        // This is defined before the collector is made, since the collector installs this
        // parameter.
        defineEnableViz();
        viz = make<qor::CAudioVizCollector>(root, "audio:viz-collector", "viz-collector",
                                            {{"env", "audio-env"}, {"param-collector", "param-collector"}});
        aib = make<qor::CAudioInterfaceBase>(root, "audio:interface-base", "interface-base-audio",
                                             {{"base-connector", "interface-base-connector"},
                                              {"param-collector", "param-collector"},
                                              {"viz-collector", "viz-collector"}});
        // The base takes its channel counts and sample rate from the fixture's StereoProvider.
        aib->setDataProvider(&provider);
        // The client connector "icc" under "ui" attaches to the base connector of the instance
        // tree, and the client then names it through "^icc".
        make<qor::CParamInterfaceClientConnectorUni>(ui, "other:param-interface-client-connector-uni", "icc",
                                                     {{"base-connector", "interface-base-connector"}});
        client = make<qor::CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client",
                                                  {{"client-connector", "^icc"}});
        ASSERT_NE(client, nullptr);
    }
    // Without fps no "viz-fps" attribute is set, so the exchange's own default rate is what gets
    // tested. Every exchange is made under "ui" and linked to the one client.
    CVizExchange* exchange(const char* name, const char* fps) {
        Attrs attrs{{"timer-tag", "core:timer"}, {"interface-client", "^interface-client"}};
        if (fps) attrs.emplace_back("viz-fps", fps);
        return make<CVizExchange>(ui, "ui:viz-exchange", name, attrs);
    }
    // A read without error gives empty text, which the tests compare against.
    static std::string read(CVizExchange* x, const Bytes& bytes) {
        qor::CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        return errorText(x->readVizData(r));
    }
    StereoProvider provider;
    qor::CAudioVizCollector* viz = nullptr;
    qor::CAudioInterfaceBase* aib = nullptr;
    qor::CAudioInterfaceClient* client = nullptr;
};

} // namespace

TEST_F(Exchange, TheAgeLimitFollowsTheRate) {
    struct Case {
        const char* fps;
        double vizFps;
        int32_t limit;
    };
    // n gives each exchange its own name, x0 to x3, since all of them live under "ui" together.
    int n = 0;
    for (const Case& c :
         std::vector<Case>{{nullptr, 1.0, 0}, {"0", 1.0, 0}, {"2", 2.0, 1}, {"30", 30.0, 8}}) {
        CVizExchange* x = exchange(("x" + std::to_string(n++)).c_str(), c.fps);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->vizFps, c.vizFps);
        EXPECT_EQ(x->ageLimit(), c.limit);
        // Each new exchange becomes the client's processor in turn, taking the place of the one
        // made before it, and it starts out running.
        EXPECT_EQ(client->vizProcessor(), x);
        EXPECT_TRUE(x->isRunning);
    }
}

TEST_F(Exchange, RecordsWaitForTheAudioPosition) {
    CVizExchange* x = exchange("x", "30");
    Spy spy;
    x->addRegistration(S("meter"), {&spy, 1, 0, -1, -1, 0, false});
    // At position 1.0 the record at 1.0 is delivered, while the one at 1.5 lies ahead and is held.
    EXPECT_EQ(read(x, Payload(1.0).group("meter", list(meter(1.0), meter(1.5))).end()), "");
    EXPECT_EQ(spy.events, std::vector<std::string>{"meter@1"});
    // Position 1.2 still lies before 1.5, so the new 1.5 record joins the held one, which makes
    // two pending.
    EXPECT_EQ(read(x, Payload(1.2).group("meter", list(meter(1.5))).end()), "");
    EXPECT_EQ(x->pendingCount(), 2);
    // Position 1.6 passes both held records and the new one. The held ones come first, and the
    // duplicate at 1.5 is kept.
    EXPECT_EQ(read(x, Payload(1.6).group("meter", list(meter(1.6))).end()), "");
    EXPECT_EQ(spy.events, (std::vector<std::string>{"meter@1", "meter@1.5", "meter@1.5", "meter@1.6"}));
    EXPECT_EQ(x->pendingCount(), 0);
}

TEST_F(Exchange, FiltersNegativeCountsAndUnknownTypes) {
    CVizExchange* x = exchange("x", "30");
    Spy any, sub, scope;
    // The three registrations share data id -3 and differ in sub id and scope. A -1 in either
    // place accepts any value, as the results for "any" show.
    x->addRegistration(S("m"), {&any, 1, -3, -1, -1, 0, false});
    x->addRegistration(S("m"), {&sub, 2, -3, 5, -1, 0, false});
    x->addRegistration(S("m"), {&scope, 3, -3, -1, 9, 0, false});
    // dataId -3 subId 4 scope 9: "sub" refuses (negative data id, other sub id); scope -1 passes all.
    EXPECT_EQ(read(x, Payload(5.0).group("m", list(meter(1.0, -3, 4, 9), meter(2.0, -3, 5, -1))).end()), "");
    EXPECT_EQ(any.events, (std::vector<std::string>{"m@1", "m@2"}));
    EXPECT_EQ(sub.events, std::vector<std::string>{"m@2"});
    // The scope-9 listener also takes the record whose own scope is -1.
    EXPECT_EQ(scope.events, (std::vector<std::string>{"m@1", "m@2"}));
    // Another data id is never delivered.
    EXPECT_EQ(read(x, Payload(5.0).group("m", list(meter(3.0, 7))).end()), "");
    EXPECT_EQ(any.events.size(), 2u);

    // A negative group count reads the name and no records; unknown type codes give no records.
    qor::CMemoryWriteBuffer b(2048);
    EXPECT_EQ(b.writeDouble(9.0), nullptr);
    EXPECT_EQ(b.writeInt(-1), nullptr);
    EXPECT_EQ(b.writeString(S("m")), nullptr);
    EXPECT_EQ(b.writeInt(1), nullptr);
    EXPECT_EQ(b.writeString(S("m")), nullptr);
    EXPECT_EQ(b.writeInt(2), nullptr); // type 2 has no class
    EXPECT_EQ(b.writeInt(4), nullptr);
    EXPECT_EQ(b.writeInt(0), nullptr);
    EXPECT_EQ(b.writeInt(0), nullptr);
    // The hand-built payload still reads without error, even though nothing in it reaches a
    // listener.
    EXPECT_EQ(read(x, bytesOf(b)), "");
    EXPECT_EQ(any.events.size(), 2u);
}

TEST_F(Exchange, ListenersAgeOnlyWhileRunning) {
    CVizExchange* x = exchange("x", "2"); // age limit 1
    Spy spy;
    x->addRegistration(S("m"), {&spy, 1, 0, -1, -1, 0, false});
    EXPECT_EQ(x->onTimer(), nullptr); // age 1
    EXPECT_TRUE(spy.events.empty());
    // While the exchange is stopped, a tick does not age the listener, so no clear follows.
    x->stopViz();
    EXPECT_EQ(x->onTimer(), nullptr);
    EXPECT_TRUE(spy.events.empty());
    x->startViz();
    // After restarting, two more ticks bring the single clear. The listener stays registered and
    // still gets the next record.
    EXPECT_EQ(x->onTimer(), nullptr);
    EXPECT_EQ(x->onTimer(), nullptr);
    EXPECT_EQ(spy.events, std::vector<std::string>{"clear"});
    EXPECT_EQ(read(x, Payload(1.0).group("m", list(meter(1.0))).end()), "");
    EXPECT_EQ(spy.events, (std::vector<std::string>{"clear", "m@1"}));
    // Every call clears, even a second one in a row, and each adds its own "clear".
    x->clearClient();
    x->clearClient();
    EXPECT_EQ(spy.events, (std::vector<std::string>{"clear", "m@1", "clear", "clear"}));
}

TEST_F(Exchange, ExportSlotNamesAndPollingThroughTheClient) {
    CVizExchange* x = exchange("x", "30");
    // A new exchange starts with no export slot names.
    EXPECT_EQ(x->exportSlotNames().count(), 0);
    Bytes names{2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'A', 7, 0, 0, 0, 1, 0, 0, 0, 'B'};
    qor::CMemoryReader r(names.data(), int32_t(names.size()));
    EXPECT_EQ(x->readExportSlotNames(r), nullptr);
    ASSERT_EQ(x->exportSlotNames().count(), 2);
    Bytes none{0, 0, 0, 0};
    qor::CMemoryReader r0(none.data(), 4);
    // A count of zero replaces the two names read before with none.
    EXPECT_EQ(x->readExportSlotNames(r0), nullptr);
    EXPECT_EQ(x->exportSlotNames().count(), 0);

    Spy spy;
    x->addRegistration(S("meter"), {&spy, 1, 0, -1, -1, 0, false});
    // The record queued below has time 2.5, which lies before this running time of 3.0.
    env->setRunningTime(3.0);
    auto* record = new qor::CAudioVizDataMeter();
    record->time = 2.5;
    // The record is queued in the audio-side collector. The exchange only sees it by polling
    // through the client.
    viz->queueData(S("meter"), record);
    EXPECT_EQ(x->onTimer(), nullptr); // asks the base; the answer runs before the call returns
    EXPECT_EQ(spy.events, std::vector<std::string>{"meter@2.5"});
    // Destroying the exchange unhooks it from the client, which then has no processor.
    qor::CObject::destroyObject(x);
    EXPECT_EQ(client->vizProcessor(), nullptr);
}
