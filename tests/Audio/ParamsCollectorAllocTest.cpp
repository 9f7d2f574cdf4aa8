// The audio thread's flush allocates nothing once warm: every pool allocation and reallocation of the
// framework (the only allocator the parameter code uses) is counted, the link wrapping their entry
// points, while flushUpdates runs with 100 pending changes and 10 listeners on each parameter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "Audio/CAudioWorker.h"
#include "Audio/CAudioEnv.h"
#include "ParamsRegistrySupport.h"

#include "AudioThreadCounting.h"

using namespace regtest;

namespace {

using CollectorAlloc = Tree;

constexpr int kParams = 100;
constexpr int kListeners = 10;

} // namespace

TEST_F(CollectorAlloc, FlushAllocatesNothingAfterWarmUp) {
    std::vector<qor::CAudioParam*> params;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kParams; ++i) {
        const std::string path = "modMain.p" + std::to_string(i);
        defineNumbers(path, "1,2,3,4,5,6,7,8");
        params.push_back(defined("plugin." + path));
    }
    collector->flushUpdates(0.0);
    for (qor::CAudioParam* p : params) {
        for (int k = 0; k < kListeners; ++k) {
            auto l = std::make_unique<Listener>();
            l->node = collector->addListener(p, &l->queue, &l->storage, &l->changed, k % 2 ? -1 : 0, -1);
            listeners.push_back(std::move(l));
        }
    }

    // Drains the listeners' queues (keeping their pools), as the processes do every block.
    auto drain = [&] {
        for (auto& l : listeners)
            l->queue.clear();
    };
    auto block = [&](int round, bool count) {
        for (int i = 0; i < kParams; ++i) {
            const double v = double(round % 7 + i % 3);
            setRow(params[i], 0, {v, v, v, v, v, v, v, v});
        }
        t_allocations = 0;
        t_counting = count;
        collector->flushUpdates(double(round));
        t_counting = false;
        drain();
        return t_allocations;
    };
    for (int round = 0; round < 8; ++round)
        block(round, false);
    int64_t total = 0;
    for (int round = 8; round < 40; ++round)
        total += block(round, true);
    EXPECT_EQ(total, 0) << "allocations inside flushUpdates after warm-up";

    // The counter itself works: a queue's first push needs its pool.
    int64_t cold = 0;
    {
        qor::CAudioParamChangeQueue scratch;
        t_allocations = 0;
        t_counting = true;
        qor::CError* error =
            scratch.push(params[0], numbers(params[0]->currentValues().format(), 0, 0, {1}), 0.0);
        t_counting = false;
        delete error;
        cold = t_allocations;
    }
    EXPECT_GT(cold, 0);
    for (auto& l : listeners)
        l->node->param->releaseListener(l->node);
}

// While another thread holds the environment's lock (as a thread queueing a change does), the flush
// neither waits for it nor allocates: the pending changes go with the first flush that finds the lock
// free.
TEST_F(CollectorAlloc, FlushNeverWaitsForTheEnvironmentLock) {
    defineNumbers("modMain.p", "1,2");
    qor::CAudioParam* p = defined("plugin.modMain.p");
    Listener l;
    l.node = collector->addListener(p, &l.queue, &l.storage, &l.changed, -1, -1);
    for (int round = 0; round < 4; ++round) {
        setRow(p, 0, {double(round), 1.0});
        collector->flushUpdates(double(round));
        l.queue.clear();
    }
    l.changed = false;
    setRow(p, 0, {7.0, 8.0});

    std::atomic<int> stage{0};
    std::thread holder([&] {
        collector->environment()->lock().enter();
        stage.store(1);
        while (stage.load() != 2)
            std::this_thread::yield();
        collector->environment()->lock().leave();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    t_allocations = 0;
    t_waits = 0;
    t_counting = true;
    collector->flushUpdates(10.0);
    t_counting = false;
    EXPECT_EQ(t_waits, 0);
    EXPECT_EQ(t_allocations, 0);
    // A change made on the audio thread meanwhile waits in that thread's own queue (the setter's own
    // first-use allocations are not the collector's and are not checked here).
    t_counting = true;
    setRow(p, 0, {9.0, 10.0});
    t_counting = false;
    EXPECT_EQ(t_waits, 0);
    EXPECT_FALSE(l.changed) << "a change went by while the lock was held";
    stage.store(2);
    holder.join();

    EXPECT_EQ(collector->pendingCount(), 1);
    l.queue.clear();
    collector->flushUpdates(11.0);
    EXPECT_TRUE(l.changed);
    EXPECT_EQ(collector->pendingCount(), 0);
    // Both changes arrive, in the order they were made.
    const auto got = l.take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].values, (Values{7.0, 8.0}));
    EXPECT_EQ(got[1].values, (Values{9.0, 10.0}));
    p->releaseListener(l.node);
}

// The applied values take a change of every row (a redefinition, a whole preset) on the audio thread:
// once the storage has held one, the next of no greater length reuses the first row's block.
TEST_F(CollectorAlloc, ChangeOfEveryRowReusesTheFirstRowsBlock) {
    defineNumbers("modMain.p", "1,2,3,4,5,6,7,8");
    const qor::CAudioParamFormat format = defined("plugin.modMain.p")->currentValues().format();
    qor::CAudioParamStorage storage;
    const Values first{1, 2, 3, 4, 5, 6, 7, 8};
    const Values second{8, 7, 6, 5, 4, 3, 2, 1};
    storage.setValues(numbers(format, qor::CAudioParamValueChange::kAllRows, 0, first, true));
    storage.setValues(numbers(format, 0, 0, first, true));
    t_allocations = 0;
    t_counting = true;
    storage.setValues(numbers(format, qor::CAudioParamValueChange::kAllRows, 0, second, true));
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
    EXPECT_EQ(rowOf(storage, 0), second);
    EXPECT_EQ(storage.rowCount(), 1);
}

// A text parameter's changes, made by another thread: the records the audio thread lets go (the
// in-flight lists in the flush, the listeners' queues as the processes drain them) hold copies of the
// texts, and that thread frees none of them: they wait in the collector's retired list, and the next
// lock scope a non-audio thread opens frees them (the flush asked for that hand-over). The listener
// receives every text all the same.
TEST_F(CollectorAlloc, TextCopiesTheAudioThreadLetsGoAreFreedByAnotherThread) {
    defineText("modMain.t", "a");
    qor::CAudioParam* p = defined("plugin.modMain.t");
    Listener l;
    l.node = collector->addListener(p, &l.queue, &l.storage, &l.changed, -1, -1);
    collector->flushUpdates(0.0);
    l.queue.clear();
    collector->freeRetired();

    std::vector<std::string> received;
    received.reserve(8);
    int64_t frees = 0;
    for (int round = 1; round <= 6; ++round) {
        const std::string text = "text " + std::to_string(round);
        std::thread([&] { p->setStringValue(0, 0, S(text.c_str()), nullptr, nullptr, nullptr); }).join();
        resetCounts();
        t_counting = true;
        {
            // As the wrapper does while it processes a block.
            qor::CAudioParamRetiredRecords::Scope retiring(&collector->retiredRecords());
            collector->flushUpdates(double(round));
            while (qor::CAudioParamQueueNode* n = l.queue.first()) {
                const qor::CAudioParamValueChange& c = n->change->change;
                if (c.values && c.elementCount > 0)
                    received.push_back(
                        c.items->getString(qor::CAudioParamStorage::itemIndex(c.values[0])).toUtf8());
                l.queue.unlink(n, nullptr);
            }
        }
        t_counting = false;
        frees += t_frees;
    }
    EXPECT_EQ(frees, 0) << "frees on the audio thread";
    EXPECT_EQ(received, (std::vector<std::string>{"text 1", "text 2", "text 3", "text 4", "text 5", "text 6"}));
    // What the flushes retired is freed by the library's worker, which each flush that retired
    // something asked; no hand-over waits for another thread's lock scope.
    EXPECT_FALSE(collector->handOvers().hasWaiting());
    qor::CAudioWorker::settle();
    EXPECT_EQ(collector->retiredRecords().count(), 0);
    p->releaseListener(l.node);
}
