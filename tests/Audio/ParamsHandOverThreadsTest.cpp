// The audio thread's hand-over and the change records' free list under threads (run under the thread
// sanitizer): the host automates on the audio thread while it flushes, the user interface writes other
// elements of the same parameter and a host thread polls; every change event of the automated element
// comes in the order the values were set, on a non-audio thread, and at the end the current values,
// the audio side and the host's value agree. Records taken and given back by several threads at once
// are never handed to two of them. A change made while a block takes the ones before it waits for that
// block's end, and the wait for the library's worker is bounded.
#include "PluginWrapperSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Audio/CAudioWorker.h"
#include "WorkerHeld.h"

using namespace plugintest;

namespace {

using HandOverThreads = WrapperTree;

struct OrderRecorder : qor::CBridge {
    OrderRecorder(qor::CBridgeBase* hub, qor::CAudioParam* param, const void* watched)
        : watched(watched) {
        attach(hub, reinterpret_cast<intptr_t>(param));
    }
    ~OrderRecorder() override { detach(); }
    void onBridgeEvent(const qor::CBridgeEvent* event) override {
        const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
        if (e->change->source != watched || e->change->elementCount < 1) return;
        if (std::this_thread::get_id() == audioThread.load()) ++onAudio;
        const double v = e->change->values[e->change->elementCount - 1];
        if (!(v > last)) ++outOfOrder;
        last = v;
        ++events;
    }
    const void* watched;
    std::atomic<std::thread::id> audioThread{};
    double last = -1.0; // events of one parameter are raised one at a time
    int events = 0;
    std::atomic<int> onAudio{0};
    int outOfOrder = 0;
};

} // namespace

TEST_F(HandOverThreads, AutomationOnTheAudioThreadWhileOthersWriteAndPoll) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30");
    qor::CAudioExtParam* a = ext("a", "plugin.modMain.gains", "EQA1", 1);
    qor::CAudioExtParam* c = ext("c", "plugin.modMain.gains", "EQA2", 2);
    Listener listener;
    std::thread first([&] { collector->flushUpdates(0.0); });
    first.join();
    listener.node = collector->addListener(p, &listener.queue, &listener.storage, &listener.changed, 0, -1);
    ASSERT_NE(listener.node, nullptr);
    OrderRecorder recorder(collector->changeHub(), p, a);

    constexpr int kSets = 3000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        recorder.audioThread.store(std::this_thread::get_id());
        for (int i = 1; i <= kSets; ++i) {
            collector->flushUpdates(double(i));
            // Increasing values: the events of `a` must come in increasing order.
            a->setNormalized(double(i) / kSets);
            while (qor::CAudioParamQueueNode* n = listener.queue.first()) {
                listener.storage.setValues(n->change->change);
                listener.queue.unlink(n, nullptr);
            }
        }
        done.store(true);
    });
    qor::CAudioParamFormat format;
    {
        qor::sys::ScopedLock locked(p->lock());
        format = p->currentValues().format();
    }
    std::thread ui([&] {
        for (int i = 0; !done.load(); ++i) {
            // Element 0 and the other external parameter's element, now and then the automated one.
            p->setValues(numbers(format, 0, 0, {double(i % 50)}, false, nullptr), nullptr, {});
            c->setNormalized(double(i % 7) / 7.0);
            if (i % 16 == 0) p->setValues(numbers(format, 0, 1, {double(i % 90)}, false, nullptr), nullptr, {});
        }
    });
    std::thread host([&] {
        while (!done.load()) {
            (void)a->getDisplay();
            qor::CAudioParamHandOver::applyWaiting();
        }
    });
    audio.join();
    ui.join();
    host.join();

    // What is still waiting goes now; then the audio side takes what that sent.
    qor::CAudioParamHandOver::applyWaiting();
    std::thread last([&] {
        collector->flushUpdates(double(kSets + 1));
        while (qor::CAudioParamQueueNode* n = listener.queue.first()) {
            listener.storage.setValues(n->change->change);
            listener.queue.unlink(n, nullptr);
        }
    });
    last.join();

    EXPECT_EQ(recorder.onAudio.load(), 0) << "no change event on the audio thread";
    EXPECT_EQ(recorder.outOfOrder, 0);
    EXPECT_GT(recorder.events, 0);
    EXPECT_DOUBLE_EQ(recorder.last, 100.0) << "the last value set has its event";
    qor::sys::ScopedLock locked(p->lock());
    for (int32_t e = 0; e < 3; ++e)
        EXPECT_DOUBLE_EQ(listener.storage.elementValue(0, e), p->currentValues().elementValue(0, e)) << e;
    EXPECT_DOUBLE_EQ(a->getNormalized(), p->currentValues().elementValue(0, 1) / 100.0);
}

// A change made off the audio thread while a block takes the changes before it waits until that
// block has ended (its graph has asked the worker for what they need), and a block that never says it
// ended holds the change back no longer than the bounded wait.
TEST_F(HandOverThreads, AChangeMadeWhileABlockTakesChangesWaitsForTheBlocksEnd) {
    qor::CAudioParam* p = numbersParam("modMain.gains", "10,20,30");
    qor::CAudioParamFormat format;
    {
        qor::sys::ScopedLock locked(p->lock());
        format = p->currentValues().format();
    }
    collector->setRunning(true);
    for (const bool blockEnds : {true, false}) {
        SCOPED_TRACE(blockEnds ? "the block ends" : "the block never says it ended");
        std::atomic<int> step{0};
        std::atomic<bool> ended{false};
        std::atomic<bool> endedWhenSet{false};
        std::thread audio([&] {
            collector->flushUpdates(0.0); // an earlier block, no changes
            step.store(1);
            while (step.load() < 2)
                std::this_thread::yield();
            collector->flushUpdates(1.0); // takes the first change
            step.store(3);
            // The block runs on for a while; the second change is made meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ended.store(true);
            if (blockEnds) collector->blockDone();
        });
        std::thread ui([&] {
            while (step.load() < 1)
                std::this_thread::yield();
            p->setValues(numbers(format, 0, 0, {1.0}, false, nullptr), nullptr, {});
            step.store(2);
            while (step.load() < 3)
                std::this_thread::yield();
            EXPECT_GT(collector->preparationsWaiting(), 0) << "the block that took the change runs";
            p->setValues(numbers(format, 0, 0, {2.0}, false, nullptr), nullptr, {});
            endedWhenSet.store(ended.load());
        });
        audio.join();
        ui.join();
        EXPECT_TRUE(endedWhenSet.load()) << "the second change waited for the block that took the first";
        // The next block takes the second change; a flush that finds nothing pending ends a block that
        // did not say it ended.
        std::thread next([&] {
            collector->flushUpdates(2.0);
            EXPECT_EQ(collector->pendingCount(), 0);
            EXPECT_GT(collector->preparationsWaiting(), 0);
            collector->flushUpdates(3.0);
        });
        next.join();
        EXPECT_EQ(collector->preparationsWaiting(), 0);
    }
    collector->setRunning(false);
}

// A bounded wait for the worker's round gives up while a job holds the worker, and comes back in time
// once the worker is free.
TEST(AudioWorkerThreads, AWaitWithALimitGivesUpWhileTheWorkerIsHeld) {
    qor::CAudioWorker::attach();
    {
        audiotest::WorkerHeld held;
        EXPECT_FALSE(qor::CAudioWorker::settleWithin(20)) << "the worker is held";
        held.resume();
        EXPECT_TRUE(qor::CAudioWorker::settleWithin(10000)) << "the worker is free";
    }
    qor::CAudioWorker::detach();
}

// Threads take records from the shared free list and give them back, each checking that nobody else
// wrote the record it holds; the list never holds more than its bound.
TEST(ChangeRecordThreads, FreeListHandsEachRecordToOneThreadAtATime) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    constexpr int kHeld = 8;
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            qor::CAudioParamValueChange change;
            change.row = 0;
            change.firstElement = 0;
            change.elementCount = 1;
            change.format.esize = 1;
            qor::CAudioParamQueuedChange* held[kHeld] = {};
            for (int round = 0; round < kRounds; ++round) {
                const int slot = round % kHeld;
                if (held[slot]) {
                    if (held[slot]->change.values[0] != double(t * kRounds + round - kHeld)) ++corrupted;
                    held[slot]->release();
                }
                const double value = double(t * kRounds + round);
                change.values = &value;
                held[slot] = new qor::CAudioParamQueuedChange(nullptr, change, 0.0);
            }
            for (auto* record : held)
                if (record) record->release();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_GE(qor::CAudioParamQueuedChange::freeRecordCount(), kHeld);
    EXPECT_LE(qor::CAudioParamQueuedChange::freeRecordCount(), qor::CAudioParamQueuedChange::kMaxFreeRecords);
}
