// User-interface threads set values (directly, as batches and as texts) while the audio thread takes
// the pending changes block by block, shares them with a listener queue and applies them; a host
// thread suspends and resumes processing meanwhile. Afterwards the values the audio side applied
// equal the current values. Run under the thread sanitizer, this finds unguarded sharing of queued
// changes, their reference counts and the parameters' storages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeQueue.h"
#include "ParamsObjectSupport.h"

using namespace objparamtest;
using qor::CAudioParam;
using qor::CAudioParamChangeQueue;
using qor::CAudioParamInfo;
using qor::CAudioParamSetContext;

namespace {

constexpr int kRounds = 3000;

// A small deterministic generator per thread.
struct Lcg {
    uint32_t state;
    uint32_t next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

} // namespace

TEST(ParamsThreads, SetValuesAgainstAudioSideTakingOfBatches) {
    TestCollector collector;
    collector.record = false;
    CAudioParam direct;  // written by setValues on one user-interface thread
    CAudioParam batched; // written through batches on another
    CAudioParam names;   // a string parameter written on the first and read on a third thread
    const qor::CString directName("plugin.direct");
    const qor::CString batchedName("plugin.batched");
    const qor::CString namesName("plugin.names");
    direct.setName(&directName);
    batched.setName(&batchedName);
    names.setName(&namesName);
    for (CAudioParam* p : {&direct, &batched, &names})
        p->setCollector(&collector);

    CAudioParamInfo info;
    makeNumericInfo(info, "gains", 2, {{0, 0, 0, 0}});
    direct.setInfo(info, nullptr, CAudioParamSetContext());
    CAudioParamInfo curve;
    makeNumericInfo(curve, "curve", 1, {{1, 2, 3}});
    batched.setInfo(curve, nullptr, CAudioParamSetContext());
    CAudioParamInfo text;
    makeStringInfo(text, "names", {{"L", "R"}});
    names.setInfo(text, nullptr, CAudioParamSetContext());

    std::atomic<int> writersLeft{2};
    std::atomic<bool> stop{false};

    std::thread ui([&] {
        Lcg rng{1};
        for (int i = 0; i < kRounds; ++i) {
            const int32_t row = int32_t(rng.next(3));
            const int32_t first = int32_t(rng.next(6));
            Values v;
            for (uint32_t k = 0, n = 2 * (1 + rng.next(3)); k < n; ++k)
                v.push_back(double(i) + 0.5 * k);
            direct.setValues(numbers(direct.info().format, row, first, v, rng.next(4) == 0), nullptr,
                             CAudioParamSetContext());
            if (i % 3 == 0) {
                const std::string t = "name " + std::to_string(i);
                names.setStringValue(int32_t(rng.next(2)), int32_t(rng.next(4)), S(t.c_str()), nullptr,
                                     nullptr, nullptr);
            }
        }
        --writersLeft;
    });

    std::thread batches([&] {
        Lcg rng{2};
        for (int i = 0; i < kRounds / 3; ++i) {
            auto* batch = new CAudioParamChangeQueue();
            CAudioParamSetContext context;
            context.batch = batch;
            context.time = double(i + 1); // a time of its own: not merged with earlier batches
            for (int k = 0; k < 3; ++k) {
                const Values v{double(i), double(k)};
                batched.setValues(numbers(batched.info().format, int32_t(rng.next(4)), int32_t(rng.next(5)),
                                          v, rng.next(3) == 0),
                                  nullptr, context);
            }
            collector.takeBatch(batch);
            delete batch; // null when the collector adopted it
        }
        --writersLeft;
    });

    std::thread reader([&] {
        size_t total = 0;
        while (!stop.load()) {
            for (int32_t row = 0; row < 2; ++row)
                total += names.getStringValue(row, 1).length();
        }
        EXPECT_GT(total, 0u);
    });

    std::thread host([&] {
        Lcg rng{3};
        while (!stop.load()) {
            {
                qor::sys::ScopedLock locked(collector.env.lock());
                collector.env.setSuspended(rng.next(4) == 0);
            }
            std::this_thread::yield();
        }
        qor::sys::ScopedLock locked(collector.env.lock());
        collector.env.setSuspended(false);
    });

    // The audio thread: one block per turn.
    auto block = [&](CAudioParamChangeQueue& listener) {
        CAudioParamChangeQueue* taken = collector.detach();
        if (!taken) return;
        for (qor::CAudioParamQueueNode* node = taken->first(); node; node = node->next) {
            node->change->param->appliedValues.setValues(node->change->change);
            qor::CError* error = listener.append(node->change);
            EXPECT_EQ(error, nullptr);
            delete error;
        }
        delete taken;
        // The listener consumes its queue, releasing the shared records.
        while (!listener.isEmpty())
            listener.unlink(listener.first(), nullptr);
    };
    std::thread audio([&] {
        CAudioParamChangeQueue listener;
        while (writersLeft.load() > 0) {
            block(listener);
            // Changes pile up between blocks, so that batches are mostly appended to (and shared
            // with) a pending queue rather than adopted.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        block(listener);
    });

    ui.join();
    batches.join();
    audio.join();
    stop = true;
    reader.join();
    host.join();

    CAudioParamChangeQueue listener;
    block(listener);
    std::printf("batch changes shared with the pending queue: %d\n", collector.appendedFromBatches);
    for (CAudioParam* p : {&direct, &batched, &names}) {
        SCOPED_TRACE(p->name().toUtf8());
        qor::sys::ScopedLock locked(p->lock());
        const qor::CAudioParamStorage& current = p->currentValues();
        const qor::CAudioParamStorage& applied = p->appliedValues;
        ASSERT_EQ(applied.rowCount(), current.rowCount());
        for (int32_t r = 0; r < current.rowCount(); ++r) {
            if (current.dtype() == 0) {
                EXPECT_EQ(rowOf(applied, r), rowOf(current, r)) << "row " << r;
            } else {
                EXPECT_EQ(textsOf(applied, r), textsOf(current, r)) << "row " << r;
            }
        }
    }
}

// Three threads change one parameter: two with plain setValues, one inside a collecting scope (its
// events wait for the scope and may be raised by another thread). Every change reaches the hub's
// listener once, in the order the changes were made (the order the collector received them under the
// parameter's lock), and the events of the plain setters are raised on their own threads.
TEST(ParamsThreads, ChangeEventsKeepTheOrderOfTheChangesAndTheirThreads) {
    TestCollector collector;
    CAudioParam param;
    const qor::CString name("plugin.ordered");
    param.setName(&name);
    param.setCollector(&collector);
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    param.setInfo(info, nullptr, CAudioParamSetContext());
    collector.seen.clear();

    constexpr int kThreads = 3;
    constexpr int kChanges = 2000;
    std::thread::id makers[kThreads];
    struct Listener : qor::CBridge {
        void onBridgeEvent(const qor::CBridgeEvent* event) override {
            const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
            values.push_back(e->change->values[0]);
            threads.push_back(std::this_thread::get_id());
        }
        std::vector<double> values; // written by one raising thread at a time
        std::vector<std::thread::id> threads;
    } listener;
    listener.attach(&collector.hub, reinterpret_cast<intptr_t>(&param));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            makers[t] = std::this_thread::get_id();
            for (int i = 0; i < kChanges; ++i) {
                const Values v{double(t * 100000 + i)};
                if (t < 2) {
                    param.setValues(numbers(info.format, 0, 0, v, true), nullptr, CAudioParamSetContext());
                } else {
                    qor::CAudioParamLockScope collecting;
                    param.setValues(numbers(info.format, 0, 0, v, true), nullptr, CAudioParamSetContext());
                    if (i % 7 == 0) std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    listener.detach();

    ASSERT_EQ(collector.seen.size(), size_t(kThreads * kChanges));
    std::vector<double> made;
    for (const Seen& s : collector.seen)
        made.push_back(s.values.at(0));
    ASSERT_EQ(listener.values.size(), made.size()) << "no change is lost or heard twice";
    EXPECT_EQ(listener.values, made) << "the changes are heard in the order they were made";
    int foreign = 0;
    for (size_t k = 0; k < listener.values.size(); ++k) {
        const int maker = int(listener.values[k]) / 100000;
        if (maker < 2 && listener.threads[k] != makers[maker]) ++foreign;
    }
    EXPECT_EQ(foreign, 0) << "events of plain setters raised on another thread";
    EXPECT_EQ(param.pendingChangeEvents(), 0);
}
