// The collector's audio-side flush and the registry's bank round trip.
//
// BM_FlushUpdates: 100 parameters with one pending change each and 10 listeners on every parameter;
// the time is that of flushUpdates alone (manual timing). A second thread takes the environment's lock
// over and over meanwhile; env_lock_wait_p999_ns and env_lock_wait_max_ns are the 99.9th percentile and
// the longest of its waits, which bound the time the lock was held (the maximum also holds the times
// the contender itself was descheduled). The reference BM_FlushReferenceCopy copies the same number of
// values (100 rows of 8 numbers to 10 places) with memcpy.
//
// BM_BankRoundTrip: acquireBank and activateBank of a session bank of 7 presets of 12 parameters
// (rows of 8 numbers) on a master registry; round_trip_us is its CPU time in microseconds. The reference
// BM_BankReferenceCopy copies the bank record's bytes with memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../BenchObjects.h"

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Platform/CriticalSection.h"

using namespace qor;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kFlushParams = 100;
constexpr int kListeners = 10;
constexpr int kBankParams = 12;
constexpr int kRow = 8;

using qorbench::make;
using qorbench::require;

// A shared tree with the environment, the collector, a master registry and `count` storable numeric
// parameters "plugin.modMain.p<i>" of one row of eight numbers.
struct Instance {
    explicit Instance(int count) {
        require(buildClassRegistry({coreCreatorTable(), converterCreatorTable(), audioCreatorTable()}));
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        make<CObject>(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        CObject* audio = make<CObject>(root, "core:object", "audio", {});
        CObject* mod = make<CObject>(audio, "core:object", "modMain", {});
        for (int i = 0; i < count; ++i) {
            const std::string name = std::string("p").append(std::to_string(i));
            make<CObject>(mod, "audio:param", name,
                          {{"name", "audio.modMain." + name},
                           {"element-size", "1"},
                           {"min-values", "0"},
                           {"max-values", "100"},
                           {"def-values", "1,2,3,4,5,6,7,8"},
                           {"converter", "real"},
                           {"is-storable", "true"}});
        }
        env = make<CAudioEnv>(root, "audio:audio-env", "audio-env", {});
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        registry = make<CAudioParamRegistry>(root, "audio:param-registry", "param-registry",
                                             {{"id", "QRTG"},
                                              {"hierarchy", "plugin.modMain"},
                                              {"is-master", "true"},
                                              {"def-name-remap", "plugin=audio"},
                                              {"param-collector", "param-collector"}});
        for (int i = 0; i < count; ++i)
            params.push_back(collector->getParam(CString(("plugin.modMain.p" + std::to_string(i)).c_str())));
        collector->bindParams();
    }
    ~Instance() {
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }

    void setRow(CAudioParam* p, double v) {
        double values[kRow];
        for (double& x : values)
            x = v;
        CAudioParamValueChange change;
        change.row = 0;
        change.elementCount = kRow;
        change.truncate = true;
        {
            sys::ScopedLock locked(p->lock());
            change.format = p->currentValues().format();
        }
        change.values = values;
        p->setValues(change, nullptr, CAudioParamSetContext());
    }

    CObject* root = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParamRegistry* registry = nullptr;
    std::vector<CAudioParam*> params;
};

struct ListenerSlot {
    CAudioParamChangeQueue queue;
    CAudioParamStorage storage;
    bool changed = false;
    CAudioParamListenerNode* node = nullptr;
};

void BM_FlushUpdates(benchmark::State& state) {
    Instance in(kFlushParams);
    std::vector<std::unique_ptr<ListenerSlot>> listeners;
    in.collector->flushUpdates(0.0);
    for (CAudioParam* p : in.params) {
        for (int k = 0; k < kListeners; ++k) {
            auto slot = std::make_unique<ListenerSlot>();
            slot->node = in.collector->addListener(p, &slot->queue, &slot->storage, &slot->changed, -1, -1);
            listeners.push_back(std::move(slot));
        }
    }
    std::atomic<bool> stop{false};
    // The contender's waits, kept whole so that the tail can be told from a descheduled contender.
    std::vector<int64_t> waits;
    waits.reserve(1 << 22);
    std::thread contender([&] {
        while (!stop.load(std::memory_order_relaxed) && waits.size() < waits.capacity()) {
            const auto t0 = std::chrono::steady_clock::now();
            in.env->lock().enter();
            const auto t1 = std::chrono::steady_clock::now();
            in.env->lock().leave();
            waits.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
    });
    int round = 0;
    int64_t delivered = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFlushParams; ++i)
            in.setRow(in.params[i], double(round % 50 + i % 7));
        const auto t0 = std::chrono::steady_clock::now();
        in.collector->flushUpdates(double(round));
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        for (auto& l : listeners) {
            delivered += l->queue.count();
            l->queue.clear();
        }
        ++round;
    }
    stop.store(true);
    contender.join();
    benchmark::DoNotOptimize(delivered);
    state.counters["changes_delivered"] = double(delivered);
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["env_lock_wait_p999_ns"] = double(waits[waits.size() * 999 / 1000]);
        state.counters["env_lock_wait_max_ns"] = double(waits.back());
    }
    for (auto& l : listeners)
        l->node->param->releaseListener(l->node);
}
BENCHMARK(BM_FlushUpdates)->UseManualTime();

void BM_FlushReferenceCopy(benchmark::State& state) {
    std::vector<double> source(size_t(kFlushParams) * kRow, 1.0);
    std::vector<double> target(size_t(kFlushParams) * kRow * kListeners);
    for (auto _ : state) {
        for (int k = 0; k < kListeners; ++k)
            std::memcpy(target.data() + size_t(k) * source.size(), source.data(),
                        source.size() * sizeof(double));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        source[0] += 1.0;
    }
}
BENCHMARK(BM_FlushReferenceCopy);

// The session bank of 7 presets, each with an entry for every parameter.
Bytes bankRecord(Instance& in) {
    CAudioPresetBank bank;
    bank.name = CString("Session Bank");
    bank.resize(7);
    for (int i = 0; i < 7; ++i) {
        for (int k = 0; k < kBankParams; ++k)
            in.setRow(in.params[k], double(i + k));
        CAudioPreset& preset = *bank.preset(i);
        in.registry->storePreset(preset, false, -1);
        preset.name = CString(("QRTG:P" + std::to_string(i)).c_str());
    }
    CMemoryWriteBuffer w(2048);
    require(bank.save(w));
    CByteBuffer out;
    w.getData(out, false);
    return Bytes(out.data(), out.data() + out.size());
}

void BM_BankRoundTrip(benchmark::State& state) {
    Instance in(kBankParams);
    const Bytes record = bankRecord(in);
    {
        CMemoryReader reader(record.data(), int32_t(record.size()));
        require(in.registry->activateBank(reader, true));
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        CMemoryWriteBuffer out(4096);
        require(in.registry->acquireBank(false, out));
        CByteBuffer saved;
        out.getData(saved, false);
        CMemoryReader reader(saved.data(), saved.size());
        require(in.registry->activateBank(reader, true));
        bytes += saved.size();
        in.collector->flushUpdates(0.0);
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["round_trip_us"] = benchmark::Counter(
        double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["record_bytes"] = double(record.size());
}
BENCHMARK(BM_BankRoundTrip);

void BM_BankReferenceCopy(benchmark::State& state) {
    Instance in(kBankParams);
    const Bytes record = bankRecord(in);
    Bytes target(record.size());
    for (auto _ : state) {
        std::memcpy(target.data(), record.data(), record.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BankReferenceCopy);

} // namespace

BENCHMARK_MAIN();
