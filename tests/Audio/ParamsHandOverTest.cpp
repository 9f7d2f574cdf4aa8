// Host automation made on the audio thread (the collector's): the external parameter takes no lock
// there. The host reads the new value back at once, the audio side receives the change at its next
// flush, and the current values, the change events and the host notifications follow on the next
// non-audio thread that uses the parameters, in order, with the latest value of each external
// parameter. A change queued by another thread meanwhile is followed by the handed-over one again, so
// that the audio side ends with the current values.
#include "PluginWrapperSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace plugintest;

namespace {

// The changes announced on the hub for one parameter, with the thread that raised them.
struct ThreadRecorder : qor::CBridge {
    ThreadRecorder(qor::CBridgeBase* hub, qor::CAudioParam* param) { attach(hub, reinterpret_cast<intptr_t>(param)); }
    ~ThreadRecorder() override { detach(); }
    void onBridgeEvent(const qor::CBridgeEvent* event) override {
        const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
        seen.push_back(seenOf(*e->change));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<Seen> seen;
    std::vector<std::thread::id> threads;
};

struct CountingHost : qor::CAudioExtParamHostBridge {
    void automateParam(uint32_t, double) override { ++calls; }
    int calls = 0;
};

class HandOver : public WrapperTree {
protected:
    void SetUp() override {
        WrapperTree::SetUp();
        p = numbersParam("modMain.gains", "10,20,30");
        a = ext("a", "plugin.modMain.gains", "EQA1", 1);
        b = ext("b", "plugin.modMain.gains", "EQA2", 2);
        a->hostBridge = &host;
        b->hostBridge = &host;
        onAudio([&] { collector->flushUpdates(0.0); });
        listener.node = collector->addListener(p, &listener.queue, &listener.storage, &listener.changed, 0, -1);
        ASSERT_NE(listener.node, nullptr);
        recorder = std::make_unique<ThreadRecorder>(collector->changeHub(), p);
    }
    void TearDown() override {
        recorder.reset();
        WrapperTree::TearDown();
    }

    // Runs `work` on a thread of its own that flushes first, so that it is the collector's audio thread.
    void onAudio(const std::function<void()>& work) {
        std::thread audio([&] {
            collector->flushUpdates(time);
            time += 1.0;
            work();
        });
        audio.join();
    }

    // The value the audio side holds for element e of group 0 after its next flush (made on an audio
    // thread); the changes it received are applied to the listener's storage.
    double graphValue(int32_t e) {
        onAudio([] {});
        while (qor::CAudioParamQueueNode* n = listener.queue.first()) {
            listener.storage.setValues(n->change->change);
            ++delivered;
            listener.queue.unlink(n, nullptr);
        }
        return listener.storage.elementValue(0, e);
    }

    qor::CAudioParam* p = nullptr;
    qor::CAudioExtParam* a = nullptr;
    qor::CAudioExtParam* b = nullptr;
    CountingHost host;
    Listener listener;
    std::unique_ptr<ThreadRecorder> recorder;
    double time = 0.0;
    int delivered = 0;
};

TEST_F(HandOver, AudioThreadSetIsReadBackAtOnceReachesTheNextFlushAndIsAppliedLaterElsewhere) {
    ASSERT_DOUBLE_EQ(graphValue(1), 20.0);
    delivered = 0;
    double readBack = -1.0;
    size_t eventsOnAudio = 0;
    onAudio([&] {
        a->setNormalized(0.5);
        readBack = a->getNormalized();
        eventsOnAudio = recorder->seen.size();
    });
    EXPECT_DOUBLE_EQ(readBack, 0.5);
    EXPECT_EQ(eventsOnAudio, 0u) << "no change event on the audio thread";
    // Not yet in the current values (the raw lock applies nothing) ...
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 20.0);
    // ... but on the audio side at the next flush, once.
    EXPECT_DOUBLE_EQ(graphValue(1), 50.0);
    EXPECT_EQ(delivered, 1);

    // The next non-audio use of the parameters applies it here, and raises the event here.
    EXPECT_EQ(a->getLabel().toUtf8(), "");
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 50.0);
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].source, a);
    EXPECT_EQ(recorder->seen[0].values, (Values{50.0}));
    EXPECT_EQ(recorder->threads[0], std::this_thread::get_id());
    EXPECT_EQ(host.calls, 0) << "the host is not told of its own change";
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.5);
    // Nothing was queued meanwhile: the audio side does not get it twice.
    delivered = 0;
    EXPECT_DOUBLE_EQ(graphValue(1), 50.0);
    EXPECT_EQ(delivered, 0);
}

TEST_F(HandOver, EachExternalParameterIsAppliedOnceWithItsLatestValueInTheOrderFirstHandedOver) {
    onAudio([&] {
        a->setNormalized(0.1);
        b->setNormalized(0.7);
        a->setNormalized(0.2);
        a->setNormalized(0.3);
    });
    EXPECT_DOUBLE_EQ(graphValue(1), 30.0);
    EXPECT_DOUBLE_EQ(graphValue(2), 70.0);
    qor::CAudioParamHandOver::applyWaiting();
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 30.0);
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 2), 70.0);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].source, a);
    EXPECT_EQ(recorder->seen[0].values, (Values{30.0}));
    EXPECT_EQ(recorder->seen[1].source, b);
    EXPECT_EQ(recorder->seen[1].values, (Values{70.0}));
    // Both ride again after a second round.
    onAudio([&] { b->setNormalized(0.4); });
    qor::CAudioParamHandOver::applyWaiting();
    ASSERT_EQ(recorder->seen.size(), 3u);
    EXPECT_EQ(recorder->seen[2].values, (Values{40.0}));
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 2), 40.0);
}

// A change queued for the audio side by another thread after the hand-over but before it is applied
// (here inside a registry's collecting scope, which applies nothing) reaches the audio side after the
// handed-over one; the handed-over value, written into the current values last, then goes to the audio
// side again.
TEST_F(HandOver, TheAudioSideEndsWithTheCurrentValuesWhenAnotherWriteCameBetween) {
    {
        qor::CAudioParamLockScope collecting;
        onAudio([&] { a->setNormalized(0.5); });
        setRow(p, 0, {10, 60, 30});
    }
    qor::CAudioParamHandOver::applyWaiting();
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 50.0);
    EXPECT_DOUBLE_EQ(graphValue(1), 50.0);
    EXPECT_DOUBLE_EQ(a->getNormalized(), 0.5);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].values, (Values{10, 60, 30}));
    EXPECT_EQ(recorder->seen[1].values, (Values{50.0}));
}

// A host call on a non-audio thread sets in the order the host made the calls: what the audio thread
// handed over before is applied first.
TEST_F(HandOver, ALaterSetOnAnotherThreadComesAfterTheHandedOverOne) {
    onAudio([&] { a->setNormalized(0.25); });
    a->setNormalized(0.75);
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 75.0);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].values, (Values{25.0}));
    EXPECT_EQ(recorder->seen[1].values, (Values{75.0}));
    EXPECT_DOUBLE_EQ(graphValue(1), 75.0);
}

// Elements missing before the external parameter's element are filled on the audio side from its
// default row, as the value setter fills them in the current values.
TEST_F(HandOver, MissingElementsAreFilledOnBothSides) {
    qor::CAudioParam* q = numbersParam("modMain.q", "1,2");
    qor::CAudioExtParam* e = ext("e", "plugin.modMain.q", "EQQ4", 4, 1);
    Listener l;
    onAudio([] {});
    l.node = collector->addListener(q, &l.queue, &l.storage, &l.changed, 1, -1);
    ASSERT_NE(l.node, nullptr);
    onAudio([&] { e->setNormalized(0.5); });
    onAudio([] {});
    ASSERT_FALSE(l.queue.isEmpty());
    while (qor::CAudioParamQueueNode* n = l.queue.first()) {
        l.storage.setValues(n->change->change);
        l.queue.unlink(n, nullptr);
    }
    qor::CAudioParamHandOver::applyWaiting();
    qor::sys::ScopedLock locked(q->lock());
    ASSERT_EQ(q->currentValues().rowLength(1), 5);
    ASSERT_EQ(l.storage.rowLength(1), 5);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(l.storage.elementValue(1, i), q->currentValues().elementValue(1, i)) << i;
    EXPECT_DOUBLE_EQ(l.storage.elementValue(1, 4), 50.0);
    EXPECT_DOUBLE_EQ(l.storage.elementValue(1, 1), 2.0);
}

// With the environment's lock held by another thread the audio thread does not wait: the change goes to
// the listeners at once, and the round that applies it sends it again behind what was pending.
TEST_F(HandOver, WithTheEnvironmentLockHeldElsewhereTheChangeGoesAtOnceAndAgainWhenApplied) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        qor::sys::ScopedLock locked(collector->environment()->lock());
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    while (!held.load())
        std::this_thread::yield();
    bool atOnce = false;
    onAudio([&] {
        a->setNormalized(0.5);
        atOnce = !listener.queue.isEmpty();
    });
    release.store(true);
    holder.join();
    EXPECT_TRUE(atOnce);
    EXPECT_DOUBLE_EQ(graphValue(1), 50.0);
    delivered = 0;
    qor::CAudioParamHandOver::applyWaiting();
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 50.0);
    EXPECT_DOUBLE_EQ(graphValue(1), 50.0);
    EXPECT_EQ(delivered, 1);
}

// An external parameter taken down while its hand-over waits writes it first; one left waiting when the
// whole tree goes is dropped with its collector's list (the teardown of the fixture).
TEST_F(HandOver, AHandOverWaitingAtTeardownIsWrittenOrDropped) {
    onAudio([&] {
        a->setNormalized(0.9);
        b->setNormalized(0.1);
    });
    qor::CObject::destroyObject(a);
    a = nullptr;
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 1), 90.0);
    EXPECT_DOUBLE_EQ(valueOf(p, 0, 2), 10.0);
    onAudio([&] { b->setNormalized(0.2); });
}

} // namespace
