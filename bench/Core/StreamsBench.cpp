// Compressed-block round trip (writeCompressedData into a memory write buffer, getData, then
// readCompressedData from a memory reader) against zlib's compress2 + uncompress on the same payload,
// for a preset-sized (12 KB) and a large (1 MB) record. Each block run is listed next to its zlib run;
// the overhead is the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

namespace {

constexpr uint32_t kId = 'a' | 'b' << 8 | 'n' << 16 | uint32_t('k') << 24;

// A record that looks like a bank: named parameters with smoothly changing values.
qor::CByteBuffer makePayload(int32_t bytes) {
    qor::CMemoryWriteBuffer out;
    int i = 0;
    while (out.size() < bytes) {
        qor::CString name = qor::CString("band-gain-");
        name.append(qor::CString::fromInt(i % 97));
        qor::CError* e = out.writeString(name);
        if (!e) e = out.writeInt(i);
        if (!e) e = out.writeDouble(0.25 * (i % 41) - 3.0);
        if (!e) e = out.writeDouble(1000.0 + 17.5 * (i % 13));
        delete e;
        ++i;
    }
    qor::CByteBuffer data;
    out.getData(data, true);
    data.assign(data.data(), bytes);
    return data;
}

void blockRoundTrip(benchmark::State& state) {
    const qor::CByteBuffer payload = makePayload(static_cast<int32_t>(state.range(0)));
    qor::CByteBuffer block, back;
    for (auto _ : state) {
        qor::CMemoryWriteBuffer out;
        qor::CError* e = out.writeCompressedData(payload, kId);
        out.getData(block, true);
        qor::CMemoryReader in(block.data(), block.size());
        if (!e) e = in.readCompressedData(back, kId);
        if (e || !(back == payload)) state.SkipWithError("round trip failed");
        delete e;
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * payload.size());
    state.counters["block_bytes"] = block.size();
}

void zlibRoundTrip(benchmark::State& state) {
    const qor::CByteBuffer payload = makePayload(static_cast<int32_t>(state.range(0)));
    uLongf compressedSize = 0;
    for (auto _ : state) {
        std::vector<uint8_t> compressed(compressBound(uLong(payload.size())));
        compressedSize = uLongf(compressed.size());
        int r = compress2(compressed.data(), &compressedSize, payload.data(), uLong(payload.size()),
                          Z_DEFAULT_COMPRESSION);
        std::vector<uint8_t> back(size_t(payload.size()));
        uLongf backSize = uLongf(back.size());
        if (r == Z_OK) r = uncompress(back.data(), &backSize, compressed.data(), compressedSize);
        if (r != Z_OK || backSize != uLongf(payload.size())) state.SkipWithError("zlib round trip failed");
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * payload.size());
    state.counters["block_bytes"] = double(compressedSize + 12);
}

} // namespace

BENCHMARK(blockRoundTrip)->Name("CompressedBlock/12KB")->Arg(12 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(zlibRoundTrip)
    ->Name("zlib_compress2_uncompress/12KB")
    ->Arg(12 * 1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(blockRoundTrip)->Name("CompressedBlock/1MB")->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(zlibRoundTrip)
    ->Name("zlib_compress2_uncompress/1MB")
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
