// valueToText of the gain and frequency converters against snprintf("%.2f") of the same values, one
// sweep of 256 values over each converter's range per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "Core/CString.h"

using namespace qor;

namespace {

// Each sweep converts 256 values per iteration.
constexpr int kValues = 256;

// The converter classes under a shared root, made once for the whole run.
struct Setup {
    // Built once through setup(), then shared by every benchmark in the run.
    Setup() {
        buildClassRegistry({coreCreatorTable(), converterCreatorTable()});
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        gain = makeConverter("audio:cvt-gain", "gain", "decimals", "1");
        freq = makeConverter("audio:cvt-freq", "freq", nullptr, nullptr);
        // Both ranges have one element; the gain bounds are parsed from text by the gain
        // converter, so they are in the same units as its values, while the frequency bounds are
        // set as 20 and 21000 directly.
        gainRange.format.esize = 1;
        gainRange.minValues.append(gain->parseValue(gainRange, 0, CString("-48.0"), nullptr));
        gainRange.maxValues.append(gain->parseValue(gainRange, 0, CString("48.0"), nullptr));
        freqRange.format.esize = 1;
        freqRange.minValues.append(20.0);
        freqRange.maxValues.append(21000.0);
        for (int i = 0; i < kValues; ++i) {
            // x runs from 0 at i = 0 to 1 at i = 255, so both ends of each range are in the sweep.
            const double x = double(i) / (kValues - 1);
            gainValues.push_back(gain->normToValue(gainRange, 0, x));
            freqValues.push_back(freq->normToValue(freqRange, 0, x));
        }
    }
    // At most one attribute is given; when createChild fails, the error is logged and deleted, and
    // cvt is returned as createChild left it.
    CAudioParamConverter* makeConverter(const char* tag, const char* name, const char* attr,
                                        const char* value) {
        CAttrMap pending;
        if (attr) pending.findOrInsertText(attr).setText(value);
        CAudioParamConverter* cvt = nullptr;
        if (CError* error = root->createChild(cvt, CString(tag), CString(name), false, &pending, nullptr)) {
            logError(error);
            delete error;
        }
        return cvt;
    }

    CObject* root = nullptr;
    CAudioParamConverter* gain = nullptr;
    CAudioParamConverter* freq = nullptr;
    CAudioParamInfo gainRange;
    CAudioParamInfo freqRange;
    std::vector<double> gainValues;
    std::vector<double> freqValues;
};

Setup& setup() {
    // The function-local static is built on first use, by whichever benchmark runs first.
    static Setup s;
    return s;
}

void runConverter(benchmark::State& state, CAudioParamConverter* cvt, const CAudioParamInfo& info,
                  const std::vector<double>& values) {
    // The benchmark argument is passed straight to valueToText as the text format.
    const int32_t format = int32_t(state.range(0));
    for (auto _ : state) {
        for (double v : values) {
            CString text = cvt->valueToText(info, 0, v, nullptr, format);
            // Keeping the text's data stops the conversion from being dropped as unused.
            benchmark::DoNotOptimize(text.data8());
        }
    }
    // Items are conversions: iterations times 256.
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

void runSnprintf(benchmark::State& state, const std::vector<double>& values) {
    char buffer[64];
    for (auto _ : state) {
        for (double v : values) {
            // The same values are formatted into a stack buffer, so the reference measures
            // formatting alone with no string object.
            std::snprintf(buffer, sizeof(buffer), "%.2f", v);
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

// Argument: the text format (0 Display, 1 Compact, 3 Precise).
void BM_GainValueToText(benchmark::State& state) {
    runConverter(state, setup().gain, setup().gainRange, setup().gainValues);
}

void BM_FreqValueToText(benchmark::State& state) {
    runConverter(state, setup().freq, setup().freqRange, setup().freqValues);
}

// The references: the same values (gain factors, frequencies) written by snprintf("%.2f"); the gain
// reference also gets the decibel numbers the converter writes.
void BM_Snprintf_GainValues(benchmark::State& state) {
    runSnprintf(state, setup().gainValues);
}

void BM_Snprintf_GainDecibels(benchmark::State& state) {
    std::vector<double> decibels;
    for (double v : setup().gainValues)
        decibels.push_back(std::log(v) * 8.685889638065037);
    runSnprintf(state, decibels);
}

void BM_Snprintf_FreqValues(benchmark::State& state) {
    runSnprintf(state, setup().freqValues);
}

BENCHMARK(BM_GainValueToText)->Arg(0)->Arg(1)->Arg(3);
BENCHMARK(BM_FreqValueToText)->Arg(0)->Arg(1)->Arg(3);
BENCHMARK(BM_Snprintf_GainValues);
BENCHMARK(BM_Snprintf_GainDecibels);
BENCHMARK(BM_Snprintf_FreqValues);

} // namespace

BENCHMARK_MAIN();
