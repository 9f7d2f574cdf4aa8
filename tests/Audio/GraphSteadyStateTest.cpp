// A steady-state block through a chain shaped like the equaliser's allocates nothing and takes no lock:
// the pool's allocation entry points, malloc and pthread_mutex_lock are wrapped at link time and the
// global allocation operators are replaced, all counting while the graph processes a warm block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioWorker.h"
#include "TestErrors.h"
#include "GraphContainerSupport.h"

#include "AudioThreadCounting.h"

using namespace qor;
using namespace graphtest;

namespace {

Attrs numberParam(const char* def, const char* max) {
    return {{"element-size", "1"}, {"min-values", "0"},   {"max-values", max},
            {"def-values", def},   {"converter", "real"}, {"is-global", "true"}};
}

class GraphSteadyState : public GraphTree {
protected:
    void SetUp() override {
        GraphTree::SetUp();
        make<CObject>(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        audioEnv = make<CAudioEnv>(root, "audio:audio-env", "audio-env");
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        env.audioEnv = audioEnv;
        env.collector = collector;
    }
    void TearDown() override {
        if (top) top->unlinkAll();
        delete top;
        top = nullptr;
        sink.reset();
        GraphTree::TearDown();
    }
    CAudioProcessDef* equaliserShape() {
        return container(
            root, "modMain", {{"is-auto-links", "true"}, {"use-time-shift", "true"}},
            [&](CAudioProcessDef* d) {
                make(d, "audio:param", "denorm-enable", numberParam("1", "1"));
                make(d, "test:mod", "modInRouter");
                make(d, "test:gain", "modMSEncoder");
                make(d, "test:gain", "modDenormMod", {{"bypass-state-id", "11"}});
                make(d, "test:mod", "modUpsampler");
                make(d, "audio:modNode", "modMainPre");
                auto* eq = make<CAudioProcessDef>(d, "audio:process-def", "modTessarinGEQ",
                                                  {{"is-auto-links", "true"}});
                make(eq, "audio:param", "band-count", numberParam("7", "10"));
                auto* bands = make<CAudioProcessDef>(
                    eq, "audio:process-def", "modTessarinGEQBands",
                    {{"is-stacked", "true"}, {"is-auto-links", "true"}, {"stack-param", "^.band-count"}});
                make(bands, "test:gain", "modBandFilter");
                make(bands, "test:gain", "modDCFilter");
                make(bands, "test:gain", "modHeatCore");
                make(bands, "audio:process-link", "l", {{"src", "*"}, {"dst", "modHeatCore/1"}});
                rebuildTables(bands);
                rebuildTables(eq);
                make(d, "test:gain", "modOutGain");
                make(d, "test:gain", "modBypass");
                make(d, "test:mod", "modDownsampler");
                make(d, "test:gain", "modMSDecoder");
                make(d, "test:mod", "modOutRouter");
                make(d, "audio:process-link", "l1", {{"src", "modMainPre"}, {"dst", "modBypass/1"}});
                make(d, "audio:process-bypass-state", "b11",
                     {{"id", "11"},
                      {"param", "denorm-enable"},
                      {"value", "1.0"},
                      {"is-inverted", "true"},
                      {"is-group0", "true"}});
            });
    }
    void instantiate() {
        shape = equaliserShape();
        ASSERT_EQ(errorLines(shape->createProcess(top, topName, env, 0.0, 0, 0, false, false, false)), "");
        input = top->addExternalInput(0, 0, 0.0);
        sink = std::make_unique<StubSink>(&ctx);
        top->addLink(sink.get(), 0, 0);
        CAudioLinkBufferSet* set = input->openBufferSet(44100.0);
        set->addChannel(0, 0, 0);
        set->addChannel(1, 0, 0);
    }
    // One block as the wrapper runs it: input blocks into the external link, the graph, the read-out.
    void block(int n) {
        for (int c = 0; c < 2; ++c) {
            const int s = ctx.acquireSlot(n * 8);
            double* p = ctx.samples(s);
            for (int i = 0; i < n; ++i)
                p[i] = 0.25;
            input->writeSet->push(c, s, n);
        }
        top->process();
        // The read-out consumes what reached the output process without keeping it.
        while (sink->pullInput())
            if (sink->consumeInputs()) break;
    }
    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioProcessDef* shape = nullptr;
    CString topName{"plugin.modMain"};
    CAudioProcessBase* top = nullptr;
    CAudioProcessLink* input = nullptr;
    std::unique_ptr<StubSink> sink;
};

TEST_F(GraphSteadyState, WarmBlockAllocatesNothingAndTakesNoLock) {
    StubPass::recording = false;
    instantiate();
    collector->flushUpdates(0.0);
    for (int i = 0; i < 8; ++i)
        block(512);
    auto* box = dynamic_cast<CAudioProcess*>(top);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->processOrder.count(), 10); // every child but the node
    int64_t allocations = 0, locks = 0;
    for (int i = 0; i < 32; ++i) {
        t_allocations = 0;
        t_locks = 0;
        t_counting = true;
        block(512);
        t_counting = false;
        allocations += t_allocations;
        locks += t_locks;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    const int used = ctx.usedSlotCount();
    block(512);
    EXPECT_EQ(ctx.usedSlotCount(), used) << "no slot is leaked per block";

    // The counters work: a cold container build allocates.
    t_allocations = 0;
    t_counting = true;
    CAudioProcessBase* other = nullptr;
    CString n("plugin.other");
    CError* e = shape->createProcess(other, n, env, 0.0, 0, 0, false, false, false);
    t_counting = false;
    EXPECT_EQ(errorLines(e), "");
    EXPECT_GT(t_allocations, 0);
    delete other;
    StubPass::recording = true;
    // And the lock counter: reading the pending count takes the environment's lock (the flush only
    // tries it, which is not counted).
    t_locks = 0;
    t_counting = true;
    (void)collector->pendingCount();
    t_counting = false;
    EXPECT_GT(t_locks, 0);
}

// A process linked in while audio runs starts later than the links already in its port: the port pads
// the new link with a start block, which its link keeps until it is read. Neither taking it nor letting
// it go allocates or frees anything on the audio thread.
class StartSink : public CAudioProcessBase {
public:
    explicit StartSink(CZEPRAContext* ctx) { context = ctx; }
    void process() override {
        while (pullInput()) {
            for (int c = 0; c < ports[0]->channelCount; ++c)
                sum += context->samples(ports[0]->current[c]->slot)[passCount - 1];
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    double sum = 0.0;
};

TEST(GraphStartOffsets, ALinkStartingLaterTakesAndGivesBackItsStartBlockWithoutMemory) {
    CZEPRAContext ctx;
    auto sink = std::make_unique<StartSink>(&ctx);
    auto early = std::make_unique<StubSource>(&ctx, 2);
    early->addLink(sink.get(), 0, 0);
    auto constant = [](int, int) { return 0.5; };
    for (int round = 0; round < 8; ++round) {
        early->produce(64, constant);
        sink->process();
    }
    CAudioProcessPort* port = sink->ports[0];
    // A source ahead of the sink is linked in (the port's spare link renewed), runs a while and goes
    // again; the port keeps its link once drained. The first time warms what any second link takes
    // (the sum's slots, the port's tables).
    auto lateLink = [&](bool count) {
        auto late = std::make_unique<StubSource>(&ctx, 2);
        late->time = sink->time + 100.0 / 44100.0;
        ASSERT_GT(port->spareLinkCount, 0) << "the port keeps a link for the next one";
        resetCounts();
        t_counting = count;
        late->addLink(sink.get(), 0, 0);
        const int pending = sink->pendingStartOffsets;
        CAudioProcessLink* link = port->links[port->links.count() - 1];
        bool started = false;
        for (int round = 0; round < 8; ++round) {
            early->produce(64, constant);
            late->produce(64, constant);
            sink->process();
            started = started || link->hasStartBlocks;
        }
        late->removeLink(sink.get(), 0, 0);
        for (int round = 0; round < 8; ++round) {
            early->produce(64, constant);
            sink->process();
        }
        t_counting = false;
        EXPECT_EQ(pending, 1);
        EXPECT_TRUE(started) << "a start block was put in front";
        EXPECT_EQ(port->links.count(), 1) << "the late link drained and was kept";
    };
    lateLink(false);
    lateLink(true);
    EXPECT_EQ(t_allocations, 0);
    EXPECT_EQ(t_frees, 0);
    EXPECT_EQ(t_locks, 0);
    early->removeLink(sink.get(), 0, 0);
    sink->process();
}

// A limit the graph meets inside a process call (a full channel queue, a port with too many sources)
// reaches the debug log without the call taking the log's lock or allocating: the call counts it by
// kind, and the library's worker writes it. Outside a process call the line is written at once.
TEST(GraphLimitLog, ALimitMetInAProcessCallIsCountedThereAndWrittenByTheWorker) {
    qortest::DebugLineRecorder recorder;
    const CString name("test.late-link");
    const char* const queueFull = "start block refused: channel queue full";
    const char* const tooManySources = "source refused: 64 sources on a port channel";
    int instance = 0; // stands for the collector of the instance whose process call runs
    {
        CAudioParamThreadRole::Processing processing(&instance);
        resetCounts();
        t_counting = true;
        graphLimitLog(queueFull, &name);
        graphLimitLog(tooManySources, nullptr);
        graphLimitLog(queueFull, &name);
        graphLimitLog(queueFull, &name);
        flushGraphLimitLogs(); // writes nothing inside the call
        t_counting = false;
        EXPECT_EQ(t_allocations, 0);
        EXPECT_EQ(t_locks, 0);
        EXPECT_EQ(t_waits, 0);
    }
    EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();

    CAudioWorker::attach();
    CAudioWorker::settle(); // one round of the worker
    CAudioWorker::detach();
    std::vector<std::string> lines = recorder.lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "audio graph: source refused: 64 sources on a port channel (once during processing)",
                         "audio graph: start block refused: channel queue full (3 times during processing)"}));

    // Counted once: the next round writes nothing again.
    recorder.lines.clear();
    flushGraphLimitLogs();
    EXPECT_TRUE(recorder.lines.empty());
    graphLimitLog(queueFull, &name);
    EXPECT_EQ(recorder.lines,
              std::vector<std::string>{"audio graph: start block refused: channel queue full // test.late-link"});
}

} // namespace
