// The parameter interface: the round trip of a "change-param" request, and messages per second under
// contention from a host thread.
//
// BM_ChangeParamRoundTrip: a client changes one parameter of one row of 8 numbers through its
// connector; the request runs on the base, the value setter records nothing (no undo step), and the
// "update-param" answer to the client's own listener has run when the call returns. The reference
// BM_ChangeParamReferenceSetValues is the value setter alone with the same change (no interface, no
// listener), so the ratio is what the interface adds to a change.
//
// BM_MessagesUnderContention: the same requests while a host thread changes the parameter as fast as
// it can; its notifications reach the client through the event bridge, delivered between requests.
// items_per_second counts requests plus notifications run by the client; host_changes is the host
// thread's count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../BenchObjects.h"

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CParamInterfaceUni.h"
#include "Audio/InterfaceCreators.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"

using namespace qor;

namespace {

// Each change writes a whole row of eight values, as many as the eight defaults "1,2,3,4,5,6,7,8"
// given to gain below.
constexpr int kRow = 8;

using qorbench::make;
using qorbench::require;

// The base asks this provider for channel, group and side-chain counts and the sample rate; the
// edit hooks do nothing, so begin and end of an edit have no effect here.
struct Provider : CAudioInterfaceDataProvider {
    int32_t getInternalChannelCount() override { return 2; }
    int32_t getGroupCount() override { return 2; }
    int32_t getInputChannelCount() override { return 2; }
    int32_t getOutputChannelCount() override { return 2; }
    int32_t getSideChainInputCount() override { return 0; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void endParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void importChannelLabels() override {}
};

// The client's listener: updateParamInfo keeps the format that change() later puts into every
// request, and updateParam counts answers so that a benchmark can compare the count with its
// iterations.
struct Counter : CParamInterfaceParamListener {
    CError* updateParamInfo(CInputStream& reader) override {
        CAudioParamInfo info;
        // The format is assigned even when load returns an error; the error goes back to the
        // caller unchanged.
        CError* e = info.load(reader);
        format = info.format;
        return e;
    }
    void updateParam(const CAudioParamValueChange& change) override {
        ++updates;
        // When a change has no values, last keeps its previous value and only the count moves.
        if (change.values) last = change.values[0];
    }
    CAudioParamFormat format;
    int64_t updates = 0;
    double last = 0.0;
};

// An instance (environment, collectors, base connector, audio interface base) and an editor (event
// bridge, client connector, audio client) in one process, on the calling thread.
struct Setup {
    // Objects are made ahead of those that name them in an attribute: "real" before the
    // parameters, "audio-env" before the collector, the collector before the registry, the viz
    // collector and the interface base.
    Setup() {
        require(buildClassRegistry({coreCreatorTable(), converterCreatorTable(), audioCreatorTable(),
                                    eventBridgeCreatorTable(), interfaceCreatorTable()}));
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        make<CObject>(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        CObject* audio = make<CObject>(root, "core:object", "audio", {});
        make<CObject>(audio, "audio:param", "param-enable-viz",
                      {{"name", "audio.param-enable-viz"},
                       {"element-size", "1"},
                       {"min-values", "0"},
                       {"max-values", "1"},
                       {"def-values", "0"},
                       {"converter", "real"}});
        CObject* mod = make<CObject>(audio, "core:object", "modMain", {});
        // The definition is kept so that its info can be given to the collector's parameter once
        // the registry exists.
        auto* def = make<CAudioParamDef>(mod, "audio:param", "gain",
                                         {{"name", "audio.modMain.gain"},
                                          {"element-size", "1"},
                                          {"min-values", "0"},
                                          {"max-values", "100"},
                                          {"def-values", "1,2,3,4,5,6,7,8"},
                                          {"converter", "real"}});
        make<CAudioEnv>(root, "audio:audio-env", "audio-env", {});
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        // The collector is later asked for "plugin.modMain.gain" while the definition is named
        // "audio.modMain.gain"; def-name-remap pairs the two prefixes.
        make<CObject>(root, "audio:param-registry", "param-registry",
                      {{"id", "QRTG"},
                       {"hierarchy", "plugin.modMain"},
                       {"def-name-remap", "plugin=audio"},
                       {"def-name-prefix", ""},
                       {"is-element-enum", "false"},
                       {"store-name", ""},
                       {"param-collector", "param-collector"}});
        param = collector->getParam(CString("plugin.modMain.gain"));
        // The parameter gets the definition's info, and with it the eight defaults, before
        // bindParams runs.
        param->setInfo(def->info(), nullptr, CAudioParamSetContext());
        collector->bindParams();
        make<CObject>(root, "audio:viz-collector", "viz-collector",
                      {{"env", "audio-env"}, {"param-collector", "param-collector"}});
        make<CObject>(root, "other:param-interface-base-connector-uni", "interface-base-connector", {});
        base = make<CAudioInterfaceBase>(root, "audio:interface-base", "interface-base",
                                         {{"base-connector", "interface-base-connector"},
                                          {"param-collector", "param-collector"},
                                          {"viz-collector", "viz-collector"}});
        // The provider is a member of Setup, so it outlives the base: the destructor body destroys
        // both trees before any member is destroyed.
        base->setDataProvider(&provider);
        uiRoot = CObject::create(&baseDescriptor());
        uiRoot->initAsRoot();
        // The editor root points at the instance root; the client connector below names
        // "interface-base-connector", which exists only in the instance tree.
        require(uiRoot->setAttrPointer(CString("BaseConnectorRootPtr"), root, true));
        CObject* ui = make<CObject>(uiRoot, "ui:ui-event-bridge", "ui", {});
        make<CObject>(ui, "other:param-interface-client-connector-uni", "interface-client-connector",
                      {{"base-connector", "interface-base-connector"}});
        client = make<CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client",
                                             {{"client-connector", "^interface-client-connector"}});
        // The returned id is what changeParam and unlistenParam take; counter lives as long as
        // Setup.
        listenerId = client->listenParam(CString("plugin.modMain.gain"), &counter);
    }
    ~Setup() {
        // Messages still queued are run before each tree is destroyed, the editor tree first, then
        // the instance tree, and the shared root and class registry are cleared last.
        sys::pumpMessages();
        CObject::destroyObject(uiRoot);
        sys::pumpMessages();
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    // Every request is for row 0 with kRow values and truncate set; c.values points at the
    // caller's array, which must stay alive while the change is used.
    CAudioParamValueChange change(const double* values) const {
        CAudioParamValueChange c;
        c.row = 0;
        c.elementCount = kRow;
        c.truncate = true;
        c.format = counter.format;
        c.values = values;
        return c;
    }

    Provider provider;
    Counter counter;
    CObject* root = nullptr;
    CObject* uiRoot = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParam* param = nullptr;
    CAudioInterfaceBase* base = nullptr;
    CAudioInterfaceClient* client = nullptr;
    uint32_t listenerId = 0;
};

void BM_ChangeParamRoundTrip(benchmark::State& state) {
    Setup s;
    double values[kRow] = {};
    int round = 0;
    const int64_t before = s.counter.updates;
    for (auto _ : state) {
        // round % 100 keeps the first value inside the range 0 to 100: round 150 writes 50.
        values[0] = double(round++ % 100);
        s.client->changeParam(s.listenerId, s.change(values), uint32_t(-1));
        // (round & 1023) == 0 only when round is a multiple of 1024, such as 1024 or 2048, so a
        // flush runs once per 1024 requests and its time is inside the measured loop.
        if ((round & 1023) == 0) s.collector->flushUpdates(double(round));
    }
    // The round trip counts only if every request produced exactly one updateParam by the time the
    // loop ended.
    if (s.counter.updates - before != int64_t(state.iterations()))
        state.SkipWithError("an answer was missing");
    benchmark::DoNotOptimize(s.counter.last);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ChangeParamRoundTrip);

void BM_ChangeParamReferenceSetValues(benchmark::State& state) {
    Setup s;
    // Without the listener no answer is produced, so the loop measures setValues with the same
    // changes and the same flush cadence.
    s.client->unlistenParam(s.listenerId);
    double values[kRow] = {};
    int round = 0;
    for (auto _ : state) {
        values[0] = double(round++ % 100);
        s.param->setValues(s.change(values), nullptr, CAudioParamSetContext());
        if ((round & 1023) == 0) s.collector->flushUpdates(double(round));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ChangeParamReferenceSetValues);

void BM_MessagesUnderContention(benchmark::State& state) {
    Setup s;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> hostChanges{0};
    // The host thread calls setValues on the parameter directly and yields after each change, so
    // the other threads get turns.
    std::thread host([&] {
        double values[kRow] = {};
        int i = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            values[0] = double(i++ % 100);
            s.param->setValues(s.change(values), nullptr, CAudioParamSetContext());
            hostChanges.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });
    std::atomic<bool> stopAudio{false};
    // A second thread plays the audio side, flushing the collector in a loop with its time
    // advanced by 0.001 per flush.
    std::thread audio([&] {
        double time = 0.0;
        while (!stopAudio.load(std::memory_order_relaxed)) {
            s.collector->flushUpdates(time);
            time += 0.001;
            std::this_thread::yield();
        }
    });
    double values[kRow] = {};
    int round = 0;
    const int64_t before = s.counter.updates;
    for (auto _ : state) {
        values[0] = double(round++ % 100);
        s.client->changeParam(s.listenerId, s.change(values), uint32_t(-1));
        // Every 64th request runs the message pump, which is when notifications from the host's
        // changes can reach counter on this thread.
        if ((round & 63) == 0) sys::pumpMessages();
    }
    // The host thread is joined before the audio thread is stopped, so flushes go on until host
    // changes have ended.
    stop.store(true);
    host.join();
    stopAudio.store(true);
    audio.join();
    // A last pump runs notifications still queued, so they are counted.
    sys::pumpMessages();
    // Requests and notifications are added: 10000 requests with 12000 updates give 22000 items.
    const int64_t messages = int64_t(state.iterations()) + (s.counter.updates - before);
    state.SetItemsProcessed(messages);
    state.counters["host_changes"] = double(hostChanges.load());
    state.counters["client_updates"] = double(s.counter.updates - before);
}
// Real time is used because the host and audio threads run alongside the timed loop.
BENCHMARK(BM_MessagesUnderContention)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
