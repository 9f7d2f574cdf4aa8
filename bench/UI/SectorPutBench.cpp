// Putting sectors on screen through the window's pixel store, in Mpixel/s, against one memcpy of the
// same bytes (what the put cannot beat: the server copies the pixels at least once):
//   one 128 x 128 sector put and waited for: shared memory (XShmPutImage, then its completion) and
//   plain (XPutImage of the bytes through the connection, then a round trip)
//   a whole 1280 x 1024 window of 80 sectors put in one batch, then waited for, both ways
// Rates are over wall time: the server does its part in its own process.
// Needs a display (DISPLAY); without one it says so and measures nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Core/CError.h"
#include "Platform/MessagePump.h"
#include "Platform/X11/X11Window.h"
#include "UI/CSectorMap.h"
#include "UI/CWindowPixelStore.h"

using namespace qor;
namespace x11 = qor::sys::x11;

namespace {

constexpr int kSide = CSector::kSize;
constexpr int kBytes = kSide * kSide * 4;
constexpr int kColumns = 10, kRows = 8;

sys::WindowHandle benchWindow = 0;

intptr_t benchWindowProc(sys::WindowHandle, uint32_t, uint64_t, int64_t) {
    return 0;
}

void fillPattern(uint8_t* p, int bytes, uint32_t seed) {
    for (int i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = uint8_t(seed >> 24);
    }
}

void countPixels(benchmark::State& state, int sectors) {
    state.counters["pixels"] = benchmark::Counter(double(kSide) * kSide * sectors * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// Sectors of the window's store, drawn once.
struct Sectors {
    explicit Sectors(bool shared, int count) : store(benchWindow) {
        x11::setSharedMemoryAllowed(shared);
        for (int i = 0; i < count; ++i) {
            auto s = std::make_unique<CSector>(&store);
            if (CError* error = s->resize(kSide, kSide)) {
                delete error;
                ok = false;
                return;
            }
            fillPattern(s->pixels, kBytes, uint32_t(i + 1));
            sectors.push_back(std::move(s));
        }
        this->shared = store.isShared(*sectors.front());
    }
    ~Sectors() {
        sectors.clear();
        x11::setSharedMemoryAllowed(true);
    }
    CWindowPixelStore store;
    std::vector<std::unique_ptr<CSector>> sectors;
    bool ok = true;
    bool shared = false;
};

void putOne(benchmark::State& state, bool shared) {
    Sectors s(shared, 1);
    if (!s.ok || s.shared != shared) {
        state.SkipWithError(shared ? "no shared-memory puts on this display" : "no sector");
        return;
    }
    CSector& sector = *s.sectors.front();
    for (auto _ : state) {
        sector.blit(s.store, 0, 0);
        sector.waitForPut(); // the server has read the pixels: the sector may be drawn again
    }
    countPixels(state, 1);
}

void putWindow(benchmark::State& state, bool shared) {
    Sectors s(shared, kColumns * kRows);
    if (!s.ok || s.shared != shared) {
        state.SkipWithError(shared ? "no shared-memory puts on this display" : "no sectors");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kColumns * kRows; ++i)
            s.sectors[size_t(i)]->blit(s.store, (i % kColumns) * kSide, (i / kColumns) * kSide);
        s.store.flush();
    }
    countPixels(state, kColumns * kRows);
}

void BM_SectorPutShared(benchmark::State& state) {
    putOne(state, true);
}
void BM_SectorPutPlain(benchmark::State& state) {
    putOne(state, false);
}
void BM_SectorMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kBytes), to(kBytes);
    fillPattern(from.data(), kBytes, 1);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, 1);
}
void BM_WindowPutShared(benchmark::State& state) {
    putWindow(state, true);
}
void BM_WindowPutPlain(benchmark::State& state) {
    putWindow(state, false);
}
void BM_WindowMemcpy(benchmark::State& state) {
    const size_t bytes = size_t(kBytes) * kColumns * kRows;
    std::vector<uint8_t> from(bytes), to(bytes);
    fillPattern(from.data(), int(bytes), 1);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, kColumns * kRows);
}

BENCHMARK(BM_SectorPutShared)->UseRealTime();
BENCHMARK(BM_SectorPutPlain)->UseRealTime();
BENCHMARK(BM_SectorMemcpy)->UseRealTime();
BENCHMARK(BM_WindowPutShared)->UseRealTime();
BENCHMARK(BM_WindowPutPlain)->UseRealTime();
BENCHMARK(BM_WindowMemcpy)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::printf("DISPLAY is not set: the sector puts need a display (start Xvfb); nothing measured\n");
        return 0;
    }
    const std::u16string name = u"SectorPutBench window";
    if (sys::registerWindowClass(name, &benchWindowProc) != 0) {
        std::printf("window class not registered\n");
        return 1;
    }
    benchWindow = sys::createWindow(name);
    x11::NativeWindowOptions options;
    options.width = kColumns * kSide;
    options.height = kRows * kSide;
    options.visible = true;
    if (!benchWindow || x11::createNativeWindow(benchWindow, options) != 0) {
        std::printf("no window on the display: nothing measured\n");
        return 1;
    }
    for (int i = 0; i < 10; ++i) {
        x11::syncDisplay();
        sys::waitAndPump(10);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    x11::destroyNativeWindow(benchWindow);
    sys::destroyWindow(benchWindow);
    sys::unregisterWindowClass(name);
    return 0;
}
