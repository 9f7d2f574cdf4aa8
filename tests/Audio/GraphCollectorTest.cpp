// The graph with the parameter collector: module parameter bindings (global through a listener,
// local with the definition's defaults), remap registrations and their counts, global declarations,
// bypass states and the stack parameter following collector changes.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamValueChange.h"
#include "GraphContainerSupport.h"
#include "Platform/CriticalSection.h"

using namespace qor;
using namespace graphtest;

namespace {

// Attributes of a one-element real parameter with zero to `max` values and default `def`. The
// "real" converter is the one the fixture makes at setup, and `global` decides whether the
// collector declares it: in the binding test below, only the global one is found by findParam.
Attrs numberParam(const char* def, const char* max, bool global) {
    return {{"element-size", "1"}, {"min-values", "0"},   {"max-values", max},
            {"def-values", def},   {"converter", "real"}, {"is-global", global ? "true" : "false"}};
}

// Writes one value into row `row` of a parameter, reusing the parameter's current format so the
// change describes the values the way the storage holds them. The format is copied under the
// parameter's lock, and the lock is released before setValues is called.
void setNumber(CAudioParam* p, int row, double v) {
    CAudioParamFormat format;
    {
        sys::ScopedLock locked(p->lock());
        format = p->currentValues().format();
    }
    CAudioParamValueChange c;
    c.row = row;
    c.elementCount = 1;
    c.truncate = true;
    c.format = format;
    // `values` points at the local `v`, which lives only until this function returns, so setValues
    // has to take the value before then.
    c.values = &v;
    p->setValues(c, nullptr, CAudioParamSetContext());
}

// Adds a real converter, an audio environment and a parameter collector bound to that environment,
// and puts both into the shared instance environment. Every process created with `env` then
// declares its global parameters in this collector, and block() can flush it.
class GraphCollector : public GraphTree {
protected:
    void SetUp() override {
        GraphTree::SetUp();
        // The name "real" is what numberParam's converter attribute refers to, so this object must
        // exist before any parameter is made.
        make<CObject>(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        audioEnv = make<CAudioEnv>(root, "audio:audio-env", "audio-env");
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        // Without a collector every later findParam call would crash, so the test stops here
        // instead.
        ASSERT_NE(collector, nullptr);
        env.audioEnv = audioEnv;
        env.collector = collector;
    }
    // Unlinks and deletes the top process before the sink. Then it checks that every sample slot
    // taken in block() went back to the context. All of this runs before GraphTree::TearDown
    // destroys the object tree that holds the definitions.
    void TearDown() override {
        if (top) top->unlinkAll();
        delete top;
        top = nullptr;
        sink.reset();
        EXPECT_EQ(ctx.usedSlotCount(), 0);
        GraphTree::TearDown();
    }
    // Makes a module definition, lets `fill` add its child objects, then rebuilds the definition's
    // tables so its parameters, allocations and remaps reflect those children.
    template <class T>
    T* module(CObject* parent, const char* tag, const char* name, const Attrs& attrs,
              const std::function<void(CObject*)>& fill) {
        T* d = make<T>(parent, tag, name, attrs);
        fill(d);
        rebuildTables(d);
        return d;
    }
    // Creates the top process as plugin.modMain, gives it one external input and a sink fed from
    // output port 0, and opens a 44.1 kHz buffer set with `channels` channels. The channel count
    // is kept for block().
    void instantiate(CAudioProcessDefBase* def, int channels = 1) {
        ASSERT_EQ(errorLines(def->createProcess(top, topName, env, 0.0, 0, 0, false, false, false)), "");
        input = top->addExternalInput(0, 0, 0.0);
        sink = std::make_unique<StubSink>(&ctx);
        top->addLink(sink.get(), 0, 0);
        CAudioLinkBufferSet* set = input->openBufferSet(44100.0);
        for (int c = 0; c < channels; ++c)
            set->addChannel(c, 0, 0);
        this->channels = channels;
    }
    // Flushes collector updates at the current stream time first, so a setNumber made just before
    // this call reaches the graph in this block. It then pushes n samples per channel whose values
    // equal their running index. For example, a second block(64) flushes at 64/44100 s and carries
    // the values 64 to 127.
    void block(int n) {
        collector->flushUpdates(fed / 44100.0);
        for (int c = 0; c < channels; ++c) {
            const int s = ctx.acquireSlot(n * 8);
            for (int i = 0; i < n; ++i)
                ctx.samples(s)[i] = fed + i;
            input->writeSet->push(c, s, n);
        }
        fed += n;
        // The top process runs before the sink drains what reached it, so received samples
        // accumulate in stream order.
        top->process();
        sink->process();
    }
    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CString topName{"plugin.modMain"};
    CAudioProcessBase* top = nullptr;
    CAudioProcessLink* input = nullptr;
    std::unique_ptr<StubSink> sink;
    int channels = 1;
    int fed = 0;
};

// A module with global `gain` bound at index 0 and local `q` at index 1, created as plugin.m. Only
// gain goes through the collector and a listener, while q gets its definition's default directly.
TEST_F(GraphCollector, ModuleParametersBindGlobalThroughTheCollectorAndLocalWithDefaults) {
    auto* d = module<StubModDef>(root, "test:mod", "m", {{"is-group0", "true"}}, [&](CObject* m) {
        make(m, "audio:param", "gain", numberParam("7", "10", true));
        make(m, "audio:param", "q", numberParam("3", "10", false));
        make(m, "audio:param-alloc", "a0", {{"param-name", "gain"}, {"index", "0"}});
        make(m, "audio:param-alloc", "a1", {{"param-name", "q"}, {"index", "1"}});
        make(m, "audio:param-scope", "s", {{"param-name", "q"}, {"is-group0", "false"}});
    });
    ASSERT_EQ(d->moduleParams.count(), 2);
    EXPECT_EQ(d->moduleParams[0]->suffix.toUtf8(), ".gain");
    ASSERT_EQ(d->paramAllocs.count(), 2);
    CString n("plugin.m");
    CAudioProcessBase* p = nullptr;
    ASSERT_EQ(errorLines(d->createProcess(p, n, env, 0.0, 2, 0, false, true, false)), "");
    // The global parameter was declared with its definition's info.
    CAudioParam* gain = collector->findParam(CString("plugin.m.gain"));
    ASSERT_NE(gain, nullptr);
    // q is local, so the collector holds no declaration for it.
    EXPECT_EQ(collector->findParam(CString("plugin.m.q")), nullptr);

    CAudioParamStorage* s0 = nullptr;
    CAudioParamStorage* s1 = nullptr;
    int m0 = 0, m1 = 0;
    p->bindParam(0, &s0, &m0);
    p->bindParam(1, &s1, &m1);
    // Index 7 has no allocation, so s1 and m1 keep what the bind of index 1 gave them.
    p->bindParam(7, &s1, &m1); // no such declaration: nothing
    ASSERT_NE(s0, nullptr);
    ASSERT_NE(s1, nullptr);
    CAudioParamStorage* again = nullptr;
    // A second bind of index 0 leaves `again` null, and the binding count below stays 2.
    p->bindParam(0, &again, &m1);
    EXPECT_EQ(again, nullptr); // bound once per process
    EXPECT_EQ(p->bindings.count(), 2);
    // One listener only: the global gain needs one and the local q does not.
    EXPECT_EQ(p->listeners.count(), 1);
    EXPECT_EQ(p->getParamValue(s1, -1.0), 3.0); // local: the definition's default
    // The global binding receives the parameter's values through the change queue at the next flush.
    collector->flushUpdates(0.0);
    EXPECT_TRUE(p->changesPending);
    p->applyParamChanges();
    EXPECT_EQ(p->getParamValue(s0, -1.0), 7.0);
    setNumber(gain, 0, 4.0);
    collector->flushUpdates(0.0);
    EXPECT_FALSE(p->changeQueue.isEmpty());
    // The process time is moved past the flush time of 0.0 before the queued change for 4.0 is
    // applied.
    p->time = 1.0;
    p->applyParamChanges();
    EXPECT_EQ(p->getParamValue(s0, -1.0), 4.0);
    delete p;
    EXPECT_EQ(gain->activeListeners, nullptr) << "the destructor gives the listener back";
}

// Walks the parameter's singly linked active-listener list. It returns true only when `node` is on
// it, so an unlinked node or a node back in the pool reads false.
bool isActive(const CAudioParam* param, const CAudioParamListenerNode* node) {
    for (const CAudioParamListenerNode* n = param->activeListeners; n; n = n->next)
        if (n == node) return true;
    return false;
}

// A process made on another thread while a preparation is open there registers its listeners without
// linking them: the parameter's list stays the audio thread's. Adopted there, the listener is linked
// and receives what addListener would have given it (the applied values and the changes in flight,
// so a change made meanwhile is not lost). A process never adopted gives its node back from any thread.
TEST_F(GraphCollector, BindingsMadeInAPreparationAreLinkedOnlyWhenAdopted) {
    auto* d = module<StubModDef>(root, "test:mod", "m", {}, [&](CObject* m) {
        make(m, "audio:param", "gain", numberParam("7", "10", true));
        make(m, "audio:param-alloc", "a0", {{"param-name", "gain"}, {"index", "0"}});
    });
    CString n("plugin.m");
    CAudioProcessBase* live = nullptr;
    ASSERT_EQ(errorLines(d->createProcess(live, n, env, 0.0, 0, 0, false, false, false)), "");
    // Owning the live process makes it be deleted when the test ends, after all the checks on the
    // prepared processes.
    std::unique_ptr<CAudioProcessBase> liveOwner(live);
    CAudioParam* gain = collector->findParam(CString("plugin.m.gain"));
    ASSERT_NE(gain, nullptr);
    collector->flushUpdates(0.0);
    collector->flushUpdates(0.0); // the declared values are applied

    // Made on another thread, with the storage's reference and mask for later.
    struct Made {
        CAudioProcessBase* process = nullptr;
        CAudioParamStorage* storage = nullptr;
        int mask = 0;
    };
    // Runs createProcess and bindParam on a new thread while a preparation is open there. The
    // preparation closes when the thread's scope ends, and join makes the thread's results visible
    // to the test thread before they are checked.
    auto prepare = [&](Made& m) {
        std::thread([&] {
            CAudioProcessPreparation preparation;
            EXPECT_TRUE(CAudioProcessPreparation::isOpen());
            EXPECT_EQ(errorLines(d->createProcess(m.process, n, env, 0.0, 0, 0, false, false, false)), "");
            m.process->bindParam(0, &m.storage, &m.mask);
        }).join();
    };
    // The preparation belongs to its own thread: none is open on the test thread.
    EXPECT_FALSE(CAudioProcessPreparation::isOpen());
    Made a;
    prepare(a);
    ASSERT_NE(a.process, nullptr);
    std::unique_ptr<CAudioProcessBase> aOwner(a.process);
    // The prepared process has its one listener node registered but not linked, and
    // listenersPending is set.
    ASSERT_EQ(a.process->listeners.count(), 1);
    const CAudioParamListenerNode* node = a.process->listeners[0];
    EXPECT_TRUE(a.process->listenersPending);
    EXPECT_FALSE(node->linked);
    EXPECT_FALSE(isActive(gain, node));
    EXPECT_TRUE(a.process->changeQueue.isEmpty()) << "nothing reaches a listener before it is adopted";

    // A change made between the preparation and the adoption, handed to the listeners by a flush.
    setNumber(gain, 0, 4.0);
    collector->flushUpdates(0.0);
    // Adopting at 0.5 sets the process time and links the node. The node then gets the applied
    // value and the 4.0 that the flush handed out meanwhile.
    a.process->adoptPrepared(0.5);
    EXPECT_EQ(a.process->time, 0.5);
    EXPECT_FALSE(a.process->listenersPending);
    EXPECT_TRUE(node->linked);
    EXPECT_TRUE(isActive(gain, node));
    EXPECT_FALSE(a.process->changeQueue.isEmpty());
    // The time is moved past the adoption time before the queued change is applied.
    a.process->time = 1.0;
    a.process->applyParamChanges();
    EXPECT_EQ(a.process->getParamValue(a.storage, -1.0), 4.0) << "the change made meanwhile arrived";
    // Adopting again changes nothing.
    a.process->adoptPrepared(1.0);
    EXPECT_TRUE(isActive(gain, node));

    // Never adopted: destroyed on another thread, its node goes back to the pool and is taken next.
    Made b;
    prepare(b);
    const CAudioParamListenerNode* unused = b.process->listeners[0];
    // The pool size is taken before b goes, so the reuse by c can be checked against it.
    const int pooled = gain->listenerNodesPooled();
    // b was never adopted, so its node never entered the active list, and deleting it on another
    // thread does not touch that list.
    std::thread([&] { delete b.process; }).join();
    EXPECT_TRUE(isActive(gain, node));
    EXPECT_FALSE(isActive(gain, unused));
    Made c;
    prepare(c);
    std::unique_ptr<CAudioProcessBase> cOwner(c.process);
    EXPECT_EQ(c.process->listeners[0], unused) << "the node went back to the pool";
    // Deleting b returned one node and c took it again, so the pool count is back where it was.
    EXPECT_EQ(gain->listenerNodesPooled(), pooled);
    // Deleting the adopted process on the test thread removes its node from the parameter's list.
    aOwner.reset();
    EXPECT_FALSE(isActive(gain, node)) << "an adopted listener is unlinked when its process goes";
}

// Two processes with the same full name share one remap entry, whose count follows them. Here
// '^.geq-freqs', resolved from plugin.eq.band, gives plugin.eq.geq-freqs.
TEST_F(GraphCollector, RemapRegistrationsAreCountedPerProcess) {
    auto* d = module<StubModDef>(root, "test:mod", "band", {}, [&](CObject* m) {
        make(m, "audio:param-remap", "r", {{"orig", "freq"}, {"new", "^.geq-freqs"}});
    });
    CString n1("plugin.eq.band"), n2("plugin.eq.band");
    CAudioProcessBase* a = nullptr;
    CAudioProcessBase* b = nullptr;
    ASSERT_EQ(errorLines(d->createProcess(a, n1, env, 0, 0, 0, false, false, false)), "");
    ASSERT_EQ(errorLines(d->createProcess(b, n2, env, 0, 0, 0, false, false, false)), "");
    auto entry = collector->remapTable().find(CString("plugin.eq.band.freq"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value.count, 2);
    EXPECT_EQ(entry->value.target.toUtf8(), "plugin.eq.geq-freqs");
    EXPECT_EQ(collector->remappedName(CString("plugin.eq.band.freq")).toUtf8(), "plugin.eq.geq-freqs");
    // Stack and multiband instances do not register again.
    CAudioProcessBase* inst = nullptr;
    // Deleting this instance at once leaves the count at 2 and deleting a lowers it to 1, which
    // shows the instance never added to it.
    ASSERT_EQ(errorLines(d->createProcess(inst, n1, env, 0, 0, 0, true, true, false)), "");
    EXPECT_EQ(collector->remapTable().find(CString("plugin.eq.band.freq"))->value.count, 2);
    delete inst;
    delete a;
    EXPECT_EQ(collector->remapTable().find(CString("plugin.eq.band.freq"))->value.count, 1);
    delete b;
    // The entry is removed once the last registering process is deleted.
    EXPECT_FALSE(collector->remapTable().find(CString("plugin.eq.band.freq")));
}

// A global parameter that is remapped is not declared under its own name, and the local parameter
// is not declared either.
TEST_F(GraphCollector, RemappedGlobalParameterIsNotDeclared) {
    auto* d = module<StubModDef>(root, "test:mod", "m", {}, [&](CObject* m) {
        make(m, "audio:param", "gain", numberParam("7", "10", true));
        make(m, "audio:param", "local", numberParam("1", "10", false));
        make(m, "audio:param-remap", "r", {{"orig", "gain"}, {"new", "^.other"}});
    });
    CString n("plugin.m");
    CAudioProcessBase* p = nullptr;
    ASSERT_EQ(errorLines(d->createProcess(p, n, env, 0.0, 0, 0, false, false, false)), "");
    EXPECT_EQ(collector->findParam(CString("plugin.m.gain")), nullptr);
    EXPECT_EQ(collector->findParam(CString("plugin.m.local")), nullptr);
    delete p;
}

// Bypass state 11 is inverted and keyed to denorm-enable at 1.0. The denorm child runs while the
// parameter reads 1 and drops out of the chain at 0.
TEST_F(GraphCollector, BypassStateFollowsItsParameter) {
    auto* def = container(root, "modMain", {{"is-auto-links", "true"}}, [&](CAudioProcessDef* d) {
        make(d, "audio:param", "denorm-enable", numberParam("1", "1", true));
        make(d, "test:mod", "a");
        make(d, "test:mod", "denorm", {{"bypass-state-id", "11"}});
        make(d, "test:mod", "b");
        make(d, "audio:process-bypass-state", "s",
             {{"id", "11"},
              {"param", "denorm-enable"},
              {"value", "1.0"},
              {"is-inverted", "true"},
              {"is-group0", "true"}});
    });
    instantiate(def);
    auto* box = dynamic_cast<CAudioProcess*>(top);
    ASSERT_NE(box, nullptr);
    // The state holds a parameter reference after creation, because the container declared
    // denorm-enable globally.
    ASSERT_NE(box->bypassStates[0]->firstParam, nullptr);
    block(64);
    // Looks up a child record by name. The name must exist, because the result is not checked.
    auto child = [&](const char* n) { return box->children.find(CString(n))->value; };
    EXPECT_NE(child("denorm")->process, nullptr) << "denorm-enable is 1 by default";
    CAudioParam* p = collector->findParam(CString("plugin.modMain.denorm-enable"));
    ASSERT_NE(p, nullptr);
    // The value is set before block(), so block's flush delivers it and the container rebuilds its
    // chain inside that block.
    setNumber(p, 0, 0.0);
    block(64);
    EXPECT_EQ(child("denorm")->process, nullptr);
    setNumber(p, 0, 1.0);
    block(64);
    EXPECT_NE(child("denorm")->process, nullptr);
    block(64);
    // Four 64-sample blocks give 256 samples. Each sample equals its index, so none was lost or
    // reordered across the two rebuilds.
    ASSERT_EQ(sink->received[0].size(), 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(sink->received[0][i], double(i));
}

// The stacked bands definition takes its level count from '^.band-count', which resolves to
// plugin.modMain.band-count. levelCap matches the parameter's max-values of 10, and the level
// count matches its value, 7 by default.
TEST_F(GraphCollector, StackLevelsFollowTheBandCountWithinItsRange) {
    auto* def = container(root, "modTessarinGEQ", {{"is-auto-links", "true"}}, [&](CAudioProcessDef* d) {
        make(d, "audio:param", "band-count", numberParam("7", "10", true));
        auto* bands = make<CAudioProcessDef>(
            d, "audio:process-def", "modTessarinGEQBands",
            {{"is-stacked", "true"}, {"is-auto-links", "true"}, {"stack-param", "^.band-count"}});
        make(bands, "test:mod", "modBandFilter");
        make(bands, "test:mod", "modHeatCore");
        rebuildTables(bands);
    });
    instantiate(def, 2);
    block(32);
    auto* box = dynamic_cast<CAudioProcess*>(top);
    auto* stack =
        dynamic_cast<CAudioProcessStack*>(box->children.find(CString("modTessarinGEQBands"))->value->process);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->levelCap, 10);
    ASSERT_EQ(stack->groups.count(), 1);
    EXPECT_EQ(stack->groups[0]->levels.count(), 7);
    CAudioParam* count = collector->findParam(CString("plugin.modMain.band-count"));
    ASSERT_NE(count, nullptr);
    // Lowering the count to 5 and later raising it back to 7 is seen after the block that follows
    // each change.
    setNumber(count, 0, 5.0);
    block(32);
    EXPECT_EQ(stack->groups[0]->levels.count(), 5);
    setNumber(count, 0, 7.0);
    block(32);
    EXPECT_EQ(stack->groups[0]->levels.count(), 7);
    // Three 32-sample blocks on channel 1 give 96 samples, and the last one carries index 95, so
    // changing the level count lost no data.
    ASSERT_EQ(sink->received[1].size(), 96u);
    EXPECT_EQ(sink->received[1][95], 95.0);
}

} // namespace
