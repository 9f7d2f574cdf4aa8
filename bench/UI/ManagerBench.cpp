// The shared banks' item stored and read again as the preset manager does it (the banks written as the
// item's record and wrapped in a compressed block; the block inflated and the banks read back into new
// bank objects) for 10, 50 and 200 banks of 64 presets, against zlib's compress2 and uncompress of the
// same record bytes. Each manager run is listed next to its zlib run; the overhead is the ratio of the
// two times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "UI/CPresetManagerCore.h"

namespace {

using qor::CAudioPresetBank;
using qor::CPresetManagerCore;

// Banks of 64 presets, each with twelve entries of band values, as the equaliser's presets look.
void makeBanks(int banks, qor::CPtrArray<CAudioPresetBank>& out) {
    for (int b = 0; b < banks; ++b) {
        auto* bank = new CAudioPresetBank;
        bank->name = qor::CString("Bank ");
        bank->name.append(qor::CString::fromInt(b));
        bank->resize(64);
        for (int p = 0; p < 64; ++p) {
            qor::CAudioPreset* preset = bank->preset(p);
            preset->name = qor::CString("QRTG:Preset ");
            preset->name.append(qor::CString::fromInt(p));
            for (int e = 0; e < 12; ++e) {
                qor::CString key("modMain.band");
                key.append(qor::CString::fromInt(e));
                qor::CByteBuffer value;
                uint8_t* bytes = value.setSize(40);
                for (int i = 0; i < 40; ++i)
                    bytes[i] = uint8_t((b * 7 + p * 3 + e + i) % 23);
                preset->entries.findOrInsert(key)->value = value;
            }
        }
        out.append(bank);
    }
}

constexpr uint32_t kListId = 0x74736c61; // "alst"

void managerStoreAndRead(benchmark::State& state) {
    qor::CPtrArray<CAudioPresetBank> banks;
    makeBanks(int(state.range(0)), banks);
    qor::CByteBuffer record, block;
    int64_t bytes = 0;
    for (auto _ : state) {
        qor::CError* e = CPresetManagerCore::writeBanksItem(banks, record);
        qor::CMemoryWriteBuffer out;
        if (!e) e = out.writeCompressedData(record, kListId);
        out.getData(block, true);
        qor::CMemoryReader in(block.data(), block.size());
        qor::CByteBuffer back;
        if (!e) e = in.readCompressedData(back, kListId);
        qor::CPtrArray<CAudioPresetBank> read;
        if (!e) e = CPresetManagerCore::readBanksItem(back, read);
        if (e || read.count() != banks.count()) state.SkipWithError("store and read failed");
        delete e;
        bytes = record.size();
        benchmark::DoNotOptimize(read.count());
    }
    state.counters["record_bytes"] = double(bytes);
}

void zlibSameBytes(benchmark::State& state) {
    qor::CPtrArray<CAudioPresetBank> banks;
    makeBanks(int(state.range(0)), banks);
    qor::CByteBuffer record;
    delete CPresetManagerCore::writeBanksItem(banks, record);
    std::vector<uint8_t> packed(compressBound(uLong(record.size())));
    std::vector<uint8_t> back(size_t(record.size()));
    for (auto _ : state) {
        uLongf packedSize = uLongf(packed.size());
        int r = compress2(packed.data(), &packedSize, record.data(), uLong(record.size()), Z_DEFAULT_COMPRESSION);
        uLongf backSize = uLongf(back.size());
        if (r == Z_OK) r = uncompress(back.data(), &backSize, packed.data(), packedSize);
        if (r != Z_OK) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["record_bytes"] = double(record.size());
}

} // namespace

BENCHMARK(managerStoreAndRead)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibSameBytes)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(managerStoreAndRead)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibSameBytes)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(managerStoreAndRead)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibSameBytes)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
