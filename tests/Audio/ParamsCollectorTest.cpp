// The parameter collector: parameters by name, the claim order of nested and enumerated registries,
// the remap table, the listener filter, the timing of flushes, late listeners, merging and batches,
// the immediate path and the listener pool.
#include <gtest/gtest.h>

#include <thread>

#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParam;
using qor::CAudioParamChangeQueue;
using qor::CAudioParamCollector;
using qor::CAudioParamRegistry;
using qor::CAudioParamValueChange;

namespace {

// The fixture's registries cover nested prefixes. rtg owns plugin.modMain. rio and rus own
// sub-prefixes under it, and rus is the enumerated one.
class Collector : public Tree {
protected:
    // The three shipped registries; "QRTG" without a factory bank.
    void makeRegistries() {
        rtg = registry("param-registry", "QRTG", "plugin.modMain",
                       {{"is-master", "true"}, {"preset-naming", "Master preset"}});
        rio = registry("param-registry-io", "QRIO", "plugin.modMain.io-params",
                       {{"preset-naming", "Routing preset"}});
        rus = registry("param-registry-uistyle", "QRUS", "plugin.modMain.uistyle-params",
                       {{"is-enumerated", "true"}, {"preset-naming", "UI style preset"}});
    }
    CAudioParamRegistry* rtg = nullptr;
    CAudioParamRegistry* rio = nullptr;
    CAudioParamRegistry* rus = nullptr;
};

// Builds a bare change for the filter table. Its row, element range, truncate flag and
// single-group/single-element format flags are set, its element size is 1, and no values are
// attached.
CAudioParamValueChange change(int32_t row, int32_t first, int32_t count, bool truncate,
                              bool singleGroup = false, bool singleElement = false) {
    CAudioParamValueChange c;
    c.row = row;
    c.firstElement = first;
    c.elementCount = count;
    c.truncate = truncate;
    c.format.esize = 1;
    c.format.isSingleGroup = singleGroup;
    c.format.isSingleElement = singleElement;
    return c;
}

} // namespace

// getParam makes a parameter on first use and returns the same object afterwards. findParam only
// looks, so an unknown name gives null and adds nothing, which leaves the count at 1.
TEST_F(Collector, SameNameGivesTheSameParameterWithItsName) {
    CAudioParam* a = collector->getParam(S("plugin.modMain.x"));
    EXPECT_EQ(collector->getParam(S("plugin.modMain.x")), a);
    EXPECT_EQ(a->name().toUtf8(), "plugin.modMain.x");
    EXPECT_EQ(a->collector(), collector);
    EXPECT_EQ(collector->findParam(S("plugin.modMain.y")), nullptr);
    EXPECT_EQ(collector->paramCount(), 1);
}

TEST_F(Collector, ClaimOrderOfTheShippedRegistries) {
    makeRegistries();
    // Made before binding: claimed by bindParams, in name order.
    collector->getParam(S("plugin.modMain.io-params.grouping"));
    collector->getParam(S("plugin.modMain.uistyle-params.mode-name"));
    // Before bindParams no registry holds the parameters already made.
    EXPECT_EQ(rtg->findParam(S("io-params.grouping")), nullptr);
    collector->bindParams();
    EXPECT_TRUE(collector->isBound());
    // Made after binding: claimed at once.
    collector->getParam(S("plugin.modMain.bypass-enable"));
    collector->getParam(S("plugin.modMain"));
    collector->getParam(S("plugin.modMain."));
    collector->getParam(S("plugin.other.x"));

    // A non-enumerated nested registry shares its parameters with the enclosing one, so
    // io-params.grouping sits in both rtg and rio. An enumerated registry keeps its own alone.
    EXPECT_NE(rtg->findParam(S("io-params.grouping")), nullptr);
    EXPECT_NE(rio->findParam(S("grouping")), nullptr);
    EXPECT_NE(rus->findParam(S("mode-name")), nullptr);
    EXPECT_EQ(rtg->findParam(S("uistyle-params.mode-name")), nullptr) << "enumerated registry wins alone";
    EXPECT_NE(rtg->findParam(S("bypass-enable")), nullptr);
    EXPECT_EQ(rio->findParam(S("bypass-enable")), nullptr);
    // rtg holds 2: io-params.grouping and bypass-enable. "plugin.modMain", "plugin.modMain." and
    // "plugin.other.x" are claimed by no registry.
    EXPECT_EQ(rtg->paramCount(), 2) << "neither the prefix without dot nor the prefix itself is claimed";
    EXPECT_EQ(rio->paramCount(), 1);
    EXPECT_EQ(rus->paramCount(), 1);

    // The list is ordered by prefix length, longest first.
    qor::CArray<CAudioParamRegistry*> list;
    // The list comes back longest prefix first, so the most specific registry is met before its
    // parent.
    collector->getRegistries(list);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list[0], rus);
    EXPECT_EQ(list[1], rio);
    EXPECT_EQ(list[2], rtg);
    EXPECT_EQ(collector->findRegistry(S("param-registry-io")), rio);
    EXPECT_EQ(collector->findRegistry(S("param-registry-oi")), nullptr);

    // A second bind does nothing; a removed registry claims nothing more.
    collector->bindParams();
    EXPECT_EQ(rio->paramCount(), 1);
    // Once rio is removed, a new io-params name goes only to rtg, and rio's count stays at 1.
    collector->removeRegistry(rio);
    collector->getParam(S("plugin.modMain.io-params.ms-pairs"));
    EXPECT_EQ(rio->paramCount(), 1);
    EXPECT_NE(rtg->findParam(S("io-params.ms-pairs")), nullptr);
}

// Remaps chain, so a goes to b and then to c. A name mapped to itself counts as not remapped and
// resolves to itself.
TEST_F(Collector, RemapTableChainsCyclesAndReferenceCounts) {
    collector->addRemap(S("a"), S("b"));
    collector->addRemap(S("b"), S("c"));
    collector->addRemap(S("self"), S("self"));
    EXPECT_EQ(collector->getRemappedParam(S("a")), collector->getParam(S("c")));
    EXPECT_TRUE(collector->isRemapped(S("a")));
    EXPECT_TRUE(collector->isRemapped(S("b")));
    EXPECT_FALSE(collector->isRemapped(S("c")));
    EXPECT_FALSE(collector->isRemapped(S("self")));
    EXPECT_EQ(collector->remappedName(S("self")).toUtf8(), "self");

    // A cycle ends after as many steps as there are entries.
    collector->addRemap(S("x"), S("y"));
    collector->addRemap(S("y"), S("x"));
    // x and y map to each other. Resolution stops after as many steps as there are entries, so
    // either name may come back.
    const std::string end = collector->remappedName(S("x")).toUtf8();
    EXPECT_TRUE(end == "x" || end == "y");

    // Two registrations, two releases.
    collector->addRemap(S("a"), S("b"));
    collector->releaseRemap(S("a"));
    EXPECT_TRUE(collector->isRemapped(S("a")));
    collector->releaseRemap(S("a"));
    EXPECT_FALSE(collector->isRemapped(S("a")));
    collector->releaseRemap(S("never"));
}

// g and e of -1 mean every group and every element. A change's row is its group, except that a
// single-group format's row 0 reaches every group and its other rows reach none. Elements match
// from first to first+count-1: 2..4 matches 2 and 4 but not 1 or 5. Truncating matches every
// element from first on, and single-element from 0 matches any element. Both group and element
// must match.
TEST(CollectorFilter, ListenerFilterTable) {
    struct Row {
        const char* what;
        CAudioParamValueChange c;
        int32_t g;
        int32_t e;
        bool expected;
    };
    const std::vector<Row> table{
        {"row 1 to group 1", change(1, 0, 1, false), 1, -1, true},
        {"row 0 to group 1", change(0, 0, 1, false), 1, -1, false},
        {"all rows to group 1", change(9999, 0, 1, false), 1, 5, true},
        {"row 0 single-group to group 1", change(0, 0, 1, false, true), 1, -1, true},
        {"row 2 single-group to group 1", change(2, 0, 1, false, true), 1, -1, false},
        {"any row to every group", change(7, 0, 1, false), -1, -1, true},
        {"elements 2..4 to element 1", change(0, 2, 3, false), -1, 1, false},
        {"elements 2..4 to element 2", change(0, 2, 3, false), -1, 2, true},
        {"elements 2..4 to element 4", change(0, 2, 3, false), -1, 4, true},
        {"elements 2..4 to element 5", change(0, 2, 3, false), -1, 5, false},
        {"truncating from 2 to element 5", change(0, 2, 3, true), -1, 5, true},
        {"truncating from 2 to element 1", change(0, 2, 3, true), -1, 1, false},
        {"single-element from 0 to element 3", change(0, 0, 1, false, false, true), -1, 3, true},
        {"group matches, element not", change(1, 0, 1, false), 1, 2, false},
    };
    for (const Row& r : table)
        EXPECT_EQ(CAudioParamCollector::matches(r.g, r.e, r.c), r.expected) << r.what;
}

// A change waits in the pending queue until a flush. That flush advances the cycle by one and
// hands the listener the flush's time, while appliedValues still show the older row.
TEST_F(Collector, FlushTimingAndAppliedValues) {
    defineNumbers("modMain.gain", "1,2,3");
    CAudioParam* p = defined("plugin.modMain.gain");
    collector->flushUpdates(0.0);
    Listener l;
    l.node = collector->addListener(p, &l.queue, &l.storage, &l.changed, -1, -1);
    ASSERT_NE(l.node, nullptr);
    l.take();

    setRow(p, 0, {5, 6, 7});
    EXPECT_EQ(collector->pendingCount(), 1);
    EXPECT_TRUE(l.queue.isEmpty()) << "nothing reaches a listener before the block";
    const int32_t cycle = collector->cycle();
    collector->flushUpdates(100.0);
    EXPECT_EQ(collector->cycle(), cycle + 1);
    auto got = l.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 100.0);
    EXPECT_EQ(got[0].values, (Values{5, 6, 7}));
    EXPECT_EQ(rowOf(p->appliedValues, 0), (Values{1, 2, 3})) << "applied one block later";

    // A flush with nothing pending changes nothing, not even the applied values.
    collector->flushUpdates(200.0);
    EXPECT_EQ(collector->cycle(), cycle + 1);
    EXPECT_EQ(rowOf(p->appliedValues, 0), (Values{1, 2, 3}));
    EXPECT_EQ(p->inFlight.count(), 1);

    // The flush at 300 applies {5,6,7}. The second flush has nothing pending, so {8} is not
    // applied until the flush at 400, which carries the row-1 change.
    setRow(p, 0, {8});
    collector->flushUpdates(300.0);
    EXPECT_EQ(rowOf(p->appliedValues, 0), (Values{5, 6, 7}));
    collector->flushUpdates(300.0);
    setRow(p, 1, {1});
    collector->flushUpdates(400.0);
    EXPECT_EQ(rowOf(p->appliedValues, 0), (Values{8}));
    p->releaseListener(l.node);
}

// "1;2" defines two rows. A listener added after a flush gets each applied row stamped -1.0, then
// the change still in flight with its flush time 50.0. Its storage default becomes the first row,
// {1}.
TEST_F(Collector, LateListenerGetsAppliedValuesThenTheChangeInFlight) {
    defineNumbers("modMain.gain", "1;2");
    CAudioParam* p = defined("plugin.modMain.gain");
    collector->flushUpdates(0.0);
    collector->flushUpdates(0.0);
    setRow(p, 1, {9});
    collector->flushUpdates(50.0);

    Listener all;
    all.node = collector->addListener(p, &all.queue, &all.storage, &all.changed, -1, -1, 50.0);
    EXPECT_TRUE(all.changed);
    auto got = all.take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].time, -1.0);
    EXPECT_EQ(got[0].row, 0);
    EXPECT_EQ(got[0].values, (Values{1}));
    EXPECT_EQ(got[1].time, -1.0);
    EXPECT_EQ(got[1].row, 1);
    EXPECT_EQ(got[1].values, (Values{2}));
    EXPECT_EQ(got[2].time, 50.0);
    EXPECT_EQ(got[2].values, (Values{9}));
    EXPECT_EQ(all.storage.defaultLength(), 1);
    EXPECT_EQ(all.storage.defaultValues()[0], 1.0);

    // A listener on group 0 gets the applied row 0 only. The row-1 change is filtered out by
    // matches.
    Listener group0;
    group0.node = collector->addListener(p, &group0.queue, &group0.storage, &group0.changed, 0, -1);
    got = group0.take();
    ASSERT_EQ(got.size(), 1u) << "the row-1 change in flight does not match group 0";
    EXPECT_EQ(got[0].row, 0);

    // An undefined parameter gives no initial values.
    Listener none;
    CAudioParam* undefinedParam = collector->getParam(S("plugin.modMain.nothing"));
    none.node = collector->addListener(undefinedParam, &none.queue, &none.storage, &none.changed, -1, -1);
    EXPECT_FALSE(none.changed);
    p->releaseListener(all.node);
    p->releaseListener(group0.node);
    undefinedParam->releaseListener(none.node);
}

// While running, a second identical change to the same row merges into the pending one, giving a
// count of 1. While suspended, both are queued, giving 2 after the earlier flush emptied the
// queue.
TEST_F(Collector, MergingWhileRunningAndNotWhileSuspended) {
    defineNumbers("modMain.gain", "1,1");
    CAudioParam* p = defined("plugin.modMain.gain");
    collector->flushUpdates(0.0);
    qor::CAudioParamSetContext context;
    const qor::CAudioParamFormat format = p->currentValues().format();
    const Values v{3, 4};
    p->setValues(numbers(format, 1, 0, v), nullptr, context);
    p->setValues(numbers(format, 1, 0, v), nullptr, context);
    EXPECT_EQ(collector->pendingCount(), 1);
    collector->flushUpdates(0.0);

    {
        qor::sys::ScopedLock locked(env->lock());
        env->setSuspended(true);
    }
    p->setValues(numbers(format, 1, 0, v), nullptr, context);
    p->setValues(numbers(format, 1, 0, v), nullptr, context);
    EXPECT_EQ(collector->pendingCount(), 2);
}

// With the pending queue empty, takeBatch adopts the batch and nulls the caller's pointer. With
// changes already pending, it copies the batch in, and the caller still owns and deletes its
// queue.
TEST_F(Collector, TakeBatchAdoptsOrShares) {
    defineNumbers("modMain.gain", "1");
    CAudioParam* p = defined("plugin.modMain.gain");
    collector->flushUpdates(0.0);
    auto* batch = new CAudioParamChangeQueue();
    setRow(p, 0, {2}, nullptr, batch);
    EXPECT_EQ(collector->pendingCount(), 0);
    collector->takeBatch(batch);
    EXPECT_EQ(batch, nullptr) << "adopted";
    EXPECT_EQ(collector->pendingCount(), 1);

    auto* second = new CAudioParamChangeQueue();
    setRow(p, 1, {3}, nullptr, second);
    collector->takeBatch(second);
    ASSERT_NE(second, nullptr) << "shared into the pending queue, still the caller's";
    EXPECT_EQ(collector->pendingCount(), 2);
    delete second;
    Listener l;
    // The group-1 listener is added after both batches, so the flush hands it only the row-1
    // change {3}.
    l.node = collector->addListener(p, &l.queue, &l.storage, &l.changed, 1, -1);
    l.take();
    collector->flushUpdates(10.0);
    auto got = l.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values, (Values{3}));
    p->releaseListener(l.node);
}

// The thread that last flushed counts as the audio thread. Here the flush runs on another thread,
// so this thread's immediate change is queued as pending.
TEST_F(Collector, ImmediateChangesOnlyOnTheAudioThreadOrWhileSuspended) {
    defineNumbers("modMain.gain", "1");
    CAudioParam* p = defined("plugin.modMain.gain");
    std::thread audio([&] { collector->flushUpdates(0.0); });
    audio.join();
    Listener l;
    l.node = collector->addListener(p, &l.queue, &l.storage, &l.changed, -1, -1);
    l.take();

    // This thread is not the audio thread: the change waits for the block.
    p->setValue(7.0, true, 3.0, nullptr);
    EXPECT_TRUE(l.queue.isEmpty());
    EXPECT_EQ(collector->pendingCount(), 1);

    // On the audio thread it reaches the listener at once, with its own time.
    std::thread audio2([&] {
        collector->flushUpdates(0.0);
        l.take();
        p->setValue(8.0, true, 4.0, nullptr);
    });
    audio2.join();
    auto got = l.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 4.0);
    EXPECT_EQ(got[0].values, (Values{8}));

    {
        qor::sys::ScopedLock locked(env->lock());
        env->setSuspended(true);
    }
    p->setValue(9.0, true, 5.0, nullptr);
    got = l.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values, (Values{9}));
    p->releaseListener(l.node);
}

// A flush made on another thread (the host's main thread when processing is resumed) marks it as the
// audio thread until the mark is cleared; after that its immediate changes wait for the block again.
TEST_F(Collector, ClearedAudioThreadTakesNoImmediateChangeAtOnce) {
    defineNumbers("modMain.gain", "1");
    CAudioParam* p = defined("plugin.modMain.gain");
    collector->flushUpdates(0.0);
    Listener l;
    l.node = collector->addListener(p, &l.queue, &l.storage, &l.changed, -1, -1);
    l.take();

    // This thread made the last flush, so it is the audio thread and the change goes straight to
    // the listener with nothing pending.
    p->setValue(7.0, true, 3.0, nullptr);
    EXPECT_EQ(l.take().size(), 1u) << "this thread flushed last: at once";
    EXPECT_EQ(collector->pendingCount(), 0);

    collector->clearAudioThread();
    p->setValue(8.0, true, 4.0, nullptr);
    EXPECT_TRUE(l.queue.isEmpty());
    EXPECT_EQ(collector->pendingCount(), 1);
    collector->flushUpdates(0.0);
    auto got = l.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].values, (Values{8}));
    p->releaseListener(l.node);
}

// Each block sets an immediate change and then flushes. With nothing else pending, the flush still
// cycles the immediate change, so the in-flight list never holds more than one record and the
// applied row ends at the last value, 199.
TEST_F(Collector, ImmediateChangesAloneAreCycledByTheFlush) {
    defineNumbers("modMain.meter", "0");
    CAudioParam* p = defined("plugin.modMain.meter");
    std::thread audio([&] {
        collector->flushUpdates(0.0);
        collector->flushUpdates(0.0);
        for (int block = 0; block < 200; ++block) {
            p->setValue(double(block), true, double(block), nullptr);
            collector->flushUpdates(double(block));
        }
    });
    audio.join();
    EXPECT_LE(p->inFlight.count(), 1) << "the in-flight list does not grow block by block";
    EXPECT_EQ(rowOf(p->appliedValues, 0), (Values{199}));
}

// 512 listeners fill the pool of 32 blocks of 16. The next addListener returns null and writes a
// debug line, which lines captures.
TEST_F(Collector, ListenerPoolHoldsThirtyTwoBlocksOfSixteen) {
    CAudioParam* p = collector->getParam(S("plugin.modMain.many"));
    CAudioParamChangeQueue queue;
    std::vector<qor::CAudioParamListenerNode*> nodes;
    DebugLines lines;
    for (int i = 0; i < 512; ++i)
        nodes.push_back(collector->addListener(p, &queue, nullptr, nullptr, -1, -1));
    EXPECT_EQ(p->listenerNodesPooled(), 512);
    for (auto* n : nodes)
        ASSERT_NE(n, nullptr);
    EXPECT_EQ(collector->addListener(p, &queue, nullptr, nullptr, -1, -1), nullptr);
    EXPECT_FALSE(lines.lines.empty());
    // A listener's own chain survives the parameter's list work; a released node is taken again.
    nodes[0]->listenerNext = nodes[1];
    p->releaseListener(nodes[100]);
    EXPECT_EQ(nodes[0]->listenerNext, nodes[1]);
    EXPECT_EQ(collector->addListener(p, &queue, nullptr, nullptr, -1, -1), nodes[100]);
}

// The collector needs an env attribute that names an environment. An empty one fails on the
// attribute, and naming the collector itself fails as an incompatible type.
TEST_F(Collector, EnvironmentIsRequired) {
    std::string error;
    make<CAudioParamCollector>(root, "audio:param-collector", "c2", {}, &error);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Object name attribute 'env' cannot be empty.");
    make<CAudioParamCollector>(root, "audio:param-collector", "c3", {{"env", "param-collector"}}, &error);
    EXPECT_NE(error.find("of incompatible type"), std::string::npos) << error;
}
