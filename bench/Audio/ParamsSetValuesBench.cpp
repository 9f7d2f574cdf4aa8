// setValues during a drag: 1000 changes of one element of one row within one audio block. While
// processing runs they merge into one pending record; the reference is the bare storage write of the
// same changes (no lock, no queue), and the suspended case shows the cost of one record per change.
// The counter per_call is the time of one change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CBridge.h"
#include "Platform/CriticalSection.h"

namespace {

constexpr int kChangesPerBlock = 1000;

// The collector's queueing path: merge or push into the pending queue under the environment's lock.
class BenchCollector : public qor::CAudioParamCollectorLink {
public:
    ~BenchCollector() override { delete pending; }
    void queueChange(qor::CAudioParam* param, const qor::CAudioParamValueChange& change, bool,
                     double time) override {
        qor::sys::ScopedLock locked(env.lock());
        if (!pending) pending = new qor::CAudioParamChangeQueue();
        if (!env.isSuspended() && pending->merge(param, change, time)) return;
        if (qor::CError* error = pending->push(param, change, time)) delete error;
    }
    qor::CBridgeBase* changeHub() override { return &hub; }
    qor::CObject* pathOrigin() override { return nullptr; }

    // The audio block: takes the pending queue and returns how many records it held.
    int takeBlock() {
        qor::CAudioParamChangeQueue* taken = nullptr;
        {
            qor::sys::ScopedLock locked(env.lock());
            taken = pending;
            pending = nullptr;
        }
        const int n = taken ? taken->count() : 0;
        delete taken;
        return n;
    }

    qor::CAudioEnv env;
    qor::CBridgeBase hub;
    qor::CAudioParamChangeQueue* pending = nullptr;
};

// A gain curve: one row of eight numbers.
void install(qor::CAudioParam& param) {
    qor::CAudioParamInfo info;
    info.name = qor::CString("geq-gains");
    info.format.esize = 1;
    info.minValues.append(0.0);
    info.maxValues.append(16.0);
    qor::CAudioParamDefaultRow* row = info.defaultRows.appendNew();
    row->setCount(8);
    for (int i = 0; i < 8; ++i)
        (*row)[i] = 1.0;
    param.setInfo(info, nullptr, qor::CAudioParamSetContext());
}

qor::CAudioParamValueChange dragChange(const qor::CAudioParamFormat& format, const double* value) {
    qor::CAudioParamValueChange change;
    change.row = 0;
    change.firstElement = 3;
    change.elementCount = 1;
    change.format = format;
    change.values = value;
    return change;
}

void setPerCall(benchmark::State& state) {
    state.counters["per_call"] =
        benchmark::Counter(double(state.iterations()) * kChangesPerBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StorageSetValues(benchmark::State& state) {
    qor::CAudioParam param;
    install(param);
    qor::CAudioParamStorage storage;
    storage.initFromInfo(param.info());
    double value = 0.0;
    const qor::CAudioParamValueChange change = dragChange(param.info().format, &value);
    for (auto _ : state) {
        for (int i = 0; i < kChangesPerBlock; ++i) {
            value = 1.0 + 0.001 * i;
            storage.setValues(change);
        }
        benchmark::DoNotOptimize(storage.rowValues(0));
    }
    setPerCall(state);
}
BENCHMARK(BM_StorageSetValues);

void dragBlocks(benchmark::State& state, bool suspended) {
    BenchCollector collector;
    collector.env.setSuspended(suspended);
    qor::CAudioParam param;
    param.setCollector(&collector);
    install(param);
    collector.takeBlock();
    double value = 0.0;
    const qor::CAudioParamValueChange change = dragChange(param.info().format, &value);
    const qor::CAudioParamSetContext context;
    const int expected = suspended ? kChangesPerBlock : 1;
    for (auto _ : state) {
        for (int i = 0; i < kChangesPerBlock; ++i) {
            value = 1.0 + 0.001 * i;
            param.setValues(change, nullptr, context);
        }
        state.PauseTiming();
        const int records = collector.takeBlock();
        state.ResumeTiming();
        if (records != expected) {
            state.SkipWithError("unexpected number of pending records");
            break;
        }
    }
    setPerCall(state);
}

void BM_ParamSetValuesDrag(benchmark::State& state) {
    dragBlocks(state, false);
}
BENCHMARK(BM_ParamSetValuesDrag);

void BM_ParamSetValuesDragSuspended(benchmark::State& state) {
    dragBlocks(state, true);
}
BENCHMARK(BM_ParamSetValuesDragSuspended);

} // namespace

BENCHMARK_MAIN();
