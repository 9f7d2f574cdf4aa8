// The process graph's cost per 512-frame block through a chain shaped like the equaliser's (router,
// mid/side coder, denormal guard under a bypass state, resampler stand-ins, a node, the equaliser
// container with a stack of seven band chains of three modules, gain, bypass, decoder, router), with
// stand-in modules whose only work is one ZEPRA_mulc per channel (or passing the block on by reference).
//
// GraphOverhead: µs per block for the graph against a plain loop doing the same number of 512-sample
// scalings in the same run; the counter "ratio" is graph / loop.
// GraphChangeWorst: the worst block time while the band count goes 7 -> 5 -> 7 and the bypass state
// toggles, against the steady block time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/GraphCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Platform/CriticalSection.h"

using namespace qor;

namespace {

class Pass : public CAudioProcessBase {
public:
    void process() override {
        while (pullInput()) {
            CAudioProcessPort* p = ports[0];
            for (int c = 0; c < p->channelCount; ++c)
                writeOutput(p->channels[c].channelId, p->current[c]->slot, passCount);
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    // Output channels are rebuilt only on a format change. They mirror port 0's channel ids,
    // stream tags and latencies at the input sample rate; with no port there are no output
    // channels.
    void update() override {
        if (!formatChanged) return;
        outputChannelCount = 0;
        CAudioProcessPort* p = ports.count() > 0 ? ports[0] : nullptr;
        for (int c = 0; p && c < p->channelCount; ++c)
            addOutputChannel(p->channels[c].channelId, p->channels[c].streamTag, p->channels[c].latency);
        outputSampleRate = sampleRate;
        openOutputSets();
    }
};

class Gain : public Pass {
public:
    void process() override {
        while (pullInput()) {
            CAudioProcessPort* p = ports[0];
            for (int c = 0; c < p->channelCount; ++c) {
                const int out = context->acquireSlot(passCount * 8);
                context->run(zepra::mulc, passCount, 0.999, {out, p->current[c]->slot});
                writeOutput(p->channels[c].channelId, out, passCount);
                context->releaseSlot(out);
            }
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
};

class PassDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new Pass; }
};
class GainDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new Gain; }
};
// Registered under the audio tag "audio:modNode", so the chain's node runs as a plain
// pass-through.
class NodeDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new Pass; }
};

const CCreatorEntry* benchCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("bench:pass", PassDef),
        QOR_CREATOR("bench:gain", GainDef),
        QOR_CREATOR("audio:modNode", NodeDef),
        QOR_CREATOR_END,
    };
    return table;
}

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Any error from graph setup prints its text and aborts, so a benchmark never times a partly built
// chain.
void check(CError* e) {
    if (!e) return;
    CString text;
    CError::takeText(e, text, true);
    std::fprintf(stderr, "%s\n", text.toUtf8().c_str());
    std::abort();
}

template <class T = CObject>
T* make(CObject* parent, const char* tag, const char* name, const Attrs& attrs = {}) {
    // Every child is given its "name" attribute, then the extra attributes, before createChild
    // runs.
    CAttrMap pending;
    pending.findOrInsertText("name").setText(name);
    for (const auto& [k, v] : attrs)
        pending.findOrInsertText(k).setText(v);
    T* child = nullptr;
    check(parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr));
    return child;
}

// Clears a definition's derived tables, deleting the owned link definitions first, then reruns
// initChilds so the tables are rebuilt from the children now present. The chain calls it innermost
// first: bands, then eq, then d.
void tables(CAudioProcessDefBase* d) {
    if (auto* c = dynamic_cast<CAudioProcessDef*>(d)) {
        c->childDefs.setCount(0);
        c->bypassStateDefs.setCount(0);
        for (auto it = c->linkDefs.begin(); it; ++it)
            delete it->value;
        c->linkDefs.clear();
    }
    d->moduleParams.clearOwned();
    d->paramAllocs.clear();
    d->remapDefs.setCount(0);
    d->filterDefs.setCount(0);
    d->smoothUpdateIndexes.setCount(0);
    check(d->initChilds());
}

// A global one-element real parameter with range 0 to `max` and default `def`.
Attrs numberParam(const char* def, const char* max) {
    return {{"element-size", "1"}, {"min-values", "0"},   {"max-values", max},
            {"def-values", def},   {"converter", "real"}, {"is-global", "true"}};
}

// One instance of the equaliser-shaped graph with its input link and read-out.
struct Chain {
    Chain() {
        clearClassRegistry();
        bool convertersInAudio = false;
        // The converter table is added only when the audio table lacks the "audio:cvt-real" row,
        // so that tag comes from exactly one table.
        for (const CCreatorEntry* e = audioCreatorTable(); e->create; ++e)
            if (std::string(e->tag) == "audio:cvt-real") convertersInAudio = true;
        if (convertersInAudio)
            check(buildClassRegistry(
                {coreCreatorTable(), audioCreatorTable(), graphCreatorTable(), benchCreators()}));
        else
            check(buildClassRegistry({coreCreatorTable(), converterCreatorTable(), audioCreatorTable(),
                                      graphCreatorTable(), benchCreators()}));
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        // The "real" converter is created first, since numberParam names it through "converter".
        make(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        auto* audioEnv = make<CAudioEnv>(root, "audio:audio-env", "audio-env");
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        env.audioEnv = audioEnv;
        env.context = &ctx;
        env.collector = collector;

        auto* d = make<CAudioProcessDef>(root, "audio:process-def", "modMain", {{"is-auto-links", "true"}});
        make(d, "audio:param", "denorm-enable", numberParam("1", "1"));
        make(d, "bench:pass", "modInRouter");
        make(d, "bench:gain", "modMSEncoder");
        // Bypass-state id 11 ties this module to "b11" below, which follows "denorm-enable" at the
        // value 1.0, inverted.
        make(d, "bench:gain", "modDenormMod", {{"bypass-state-id", "11"}});
        make(d, "bench:pass", "modUpsampler");
        make(d, "audio:modNode", "modMainPre");
        auto* eq =
            make<CAudioProcessDef>(d, "audio:process-def", "modTessarinGEQ", {{"is-auto-links", "true"}});
        make(eq, "audio:param", "band-count", numberParam("7", "10"));
        // The band chain is stacked, with its copy count taken from the parent's "band-count"
        // (default 7, at most 10).
        auto* bands = make<CAudioProcessDef>(
            eq, "audio:process-def", "modTessarinGEQBands",
            {{"is-stacked", "true"}, {"is-auto-links", "true"}, {"stack-param", "^.band-count"}});
        make(bands, "bench:gain", "modBandFilter");
        make(bands, "bench:gain", "modDCFilter");
        make(bands, "bench:gain", "modHeatCore");
        // Every stacked band links its source into port 1 of its modHeatCore.
        make(bands, "audio:process-link", "l", {{"src", "*"}, {"dst", "modHeatCore/1"}});
        tables(bands);
        tables(eq);
        make(d, "bench:gain", "modOutGain");
        make(d, "bench:gain", "modBypass");
        make(d, "bench:pass", "modDownsampler");
        make(d, "bench:gain", "modMSDecoder");
        make(d, "bench:pass", "modOutRouter");
        // The node's output also feeds port 1 of modBypass.
        make(d, "audio:process-link", "l1", {{"src", "modMainPre"}, {"dst", "modBypass/1"}});
        make(d, "audio:process-bypass-state", "b11",
             {{"id", "11"},
              {"param", "denorm-enable"},
              {"value", "1.0"},
              {"is-inverted", "true"},
              {"is-group0", "true"}});
        tables(d);
        check(d->createProcess(top, topName, env, 0.0, 0, 0, false, false, false));
        // One external input feeds the top process, and the Pass sink is linked to its output 0 so
        // each block can be drained.
        input = top->addExternalInput(0, 0, 0.0);
        out = std::make_unique<Pass>();
        out->context = &ctx;
        top->addLink(out.get(), 0, 0);
        // Two channels at 44100 Hz, matching the two slots that block() pushes.
        CAudioLinkBufferSet* set = input->openBufferSet(44100.0);
        set->addChannel(0, 0, 0);
        set->addChannel(1, 0, 0);
        // The initial flush and four warm-up blocks run before any timing.
        collector->flushUpdates(0.0);
        for (int i = 0; i < 4; ++i)
            block();
    }
    ~Chain() {
        // The top process is unlinked and deleted before its sink and before the object tree it
        // was built from.
        top->unlinkAll();
        delete top;
        out.reset();
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    void block() {
        // Parameter changes queued since the last block apply at this block's start time.
        collector->flushUpdates(time);
        for (int c = 0; c < 2; ++c) {
            const int s = ctx.acquireSlot(512 * 8);
            double* p = ctx.samples(s);
            for (int i = 0; i < 512; ++i)
                p[i] = 0.25;
            // Each channel receives a fresh 512-sample slot filled with 0.25.
            input->writeSet->push(c, s, 512);
        }
        top->process();
        // The sink is drained after processing, so outputs do not build up across blocks.
        while (out->pullInput())
            if (out->consumeInputs()) break;
        // Time advances by 512/44100 ≈ 11.6 ms per block.
        time += 512.0 / 44100.0;
    }
    void set(const char* param, double v) {
        CAudioParam* p = collector->findParam(CString(param));
        CAudioParamFormat format;
        {
            // The current format is read under the parameter's lock; the change then reuses it for
            // a one-element, truncating write to row 0.
            sys::ScopedLock locked(p->lock());
            format = p->currentValues().format();
        }
        CAudioParamValueChange c;
        c.row = 0;
        c.elementCount = 1;
        c.truncate = true;
        c.format = format;
        c.values = &v;
        p->setValues(c, nullptr, CAudioParamSetContext());
    }

    CZEPRAContext ctx;
    CAudioProcessEnv env;
    CObject* root = nullptr;
    CAudioParamCollector* collector = nullptr;
    CString topName{"plugin.modMain"};
    CAudioProcessBase* top = nullptr;
    CAudioProcessLink* input = nullptr;
    std::unique_ptr<Pass> out;
    double time = 0.0;
};

int countOps(Chain& chain) {
    int ops = 0;
    // Counts only ops covering at least 512 samples, that is the full-block scalings, during one
    // block; the observer is removed afterwards.
    chain.ctx.setOpObserver(
        [](void* user, const CZEPRAOp* op) { *static_cast<int*>(user) += op->count >= 512; }, &ops);
    chain.block();
    chain.ctx.setOpObserver(nullptr, nullptr);
    return ops;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void GraphOverhead(benchmark::State& state) {
    Chain chain;
    const int ops = countOps(chain);
    std::vector<double> in(512, 0.25), outBuf(512 * ops);
    double graph = 0.0, loop = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        chain.block();
        auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < ops; ++k) {
            double* o = outBuf.data() + 512 * k;
            // Each scaling reads the previous one's output, so the loop does `ops` dependent
            // 512-sample passes, like the chain.
            const double* x = k == 0 ? in.data() : o - 512;
            for (int i = 0; i < 512; ++i)
                o[i] = x[i] * 0.999;
        }
        // Keeping the buffer alive and clobbering memory stops the compiler from dropping the
        // reference loop.
        benchmark::DoNotOptimize(outBuf.data());
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        graph += seconds(t0, t1);
        loop += seconds(t1, t2);
        ++n;
    }
    state.counters["ops"] = ops;
    state.counters["graph_us"] = graph / double(n) * 1e6;
    state.counters["loop_us"] = loop / double(n) * 1e6;
    // Graph time over loop time for the same number of full-block scalings.
    state.counters["ratio"] = graph / loop;
}
BENCHMARK(GraphOverhead)->Unit(benchmark::kMicrosecond);

void GraphChangeWorst(benchmark::State& state) {
    Chain chain;
    double worst = 0.0, steady = 0.0, changes = 0.0;
    int64_t steadyCount = 0, changeCount = 0;
    int phase = 0;
    for (auto _ : state) {
        bool change = true;
        // A six-step cycle: four blocks each carry one change (bands to 5, bands to 7, bypass
        // parameter off, then on), and two blocks carry none.
        switch (phase++ % 6) {
        case 0:
            chain.set("plugin.modMain.modTessarinGEQ.band-count", 5.0);
            break;
        case 1:
            chain.set("plugin.modMain.modTessarinGEQ.band-count", 7.0);
            break;
        case 2:
            chain.set("plugin.modMain.denorm-enable", 0.0);
            break;
        case 3:
            chain.set("plugin.modMain.denorm-enable", 1.0);
            break;
        default:
            change = false;
            break;
        }
        // The change reaches the graph at the flush of the next block, which applies it in its first pass.
        auto t0 = std::chrono::steady_clock::now();
        chain.block();
        auto t1 = std::chrono::steady_clock::now();
        const double t = seconds(t0, t1);
        if (change) {
            if (t > worst) worst = t;
            changes += t;
            ++changeCount;
        } else {
            steady += t;
            ++steadyCount;
        }
    }
    // The worst block is wall-clock time and includes any preemption of the thread; the mean of the
    // change blocks shows the rebuild cost itself.
    state.counters["worst_change_us"] = worst * 1e6;
    // Each mean falls back to 0 when its kind of block never ran.
    state.counters["change_mean_us"] = changeCount ? changes / double(changeCount) * 1e6 : 0.0;
    state.counters["steady_us"] = steadyCount ? steady / double(steadyCount) * 1e6 : 0.0;
}
BENCHMARK(GraphChangeWorst)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
