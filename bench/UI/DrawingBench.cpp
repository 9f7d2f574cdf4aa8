// Software drawing on a 128 x 128 sector, in Mpixel/s, each primitive next to a plain loop that makes
// the same writes (the yardstick the primitive is held to):
//   fillRect opaque and at 50 %      against a byte loop writing blue, green, red (targets: at most 1.5x)
//   copyRect of the whole sector     against one memcpy of the sector (at most 1.2x), and of a
//                                    100 x 100 rectangle against one memcpy per row
//   blendRect at 30 %                against a byte loop of the same weighted product
//   drawImage of a 4-byte layer      against a loop over the layer's pixels expanded beforehand
//                                    (unscaled and at 50 %), and a 2-byte layer likewise
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/CError.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/RunLength.h"
#include "UI/CLinearBitmap.h"

using namespace qor;

namespace {

constexpr int kSide = 128;
constexpr int kBytes = kSide * kSide * 4;

void countPixels(benchmark::State& state) {
    state.counters["pixels"] =
        benchmark::Counter(double(kSide) * kSide * double(state.iterations()), benchmark::Counter::kIsRate);
}

void fillPattern(uint8_t* p, int bytes, uint32_t seed) {
    for (int i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = uint8_t(seed >> 24);
    }
}

const CColor& color() {
    static CColor* c = [] {
        auto* made = new CColor;
        uint8_t* t = made->makeOwnTable();
        for (int i = 0; i < 768; ++i)
            t[i] = uint8_t(i * 13 + 5);
        return made;
    }();
    return *c;
}

struct Sector {
    CLinearBitmap bitmap;
    Sector() {
        delete bitmap.resize(kSide, kSide);
        fillPattern(bitmap.pixels, kBytes, 7);
    }
};

// 64-byte aligned plain memory for the reference loops, like the bitmap's.
struct Plain {
    std::vector<uint8_t> storage = std::vector<uint8_t>(kBytes + 64);
    uint8_t* p;
    Plain() {
        p = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
        fillPattern(p, kBytes, 7);
    }
};

void BM_FillOpaque(benchmark::State& state) {
    Sector s;
    for (auto _ : state) {
        s.bitmap.fillRect(CIntRect{0, 0, kSide, kSide}, color(), 100, 1.0);
        benchmark::DoNotOptimize(s.bitmap.pixels);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

void BM_FillOpaquePlainLoop(benchmark::State& state) {
    Plain m;
    const uint8_t* t = color().table();
    const uint8_t b = t[512 + 100], g = t[256 + 100], r = t[100];
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y) {
            uint8_t* p = m.p + y * kSide * 4;
            for (int x = 0; x < kSide; ++x, p += 4) {
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
        benchmark::DoNotOptimize(m.p);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

void BM_FillHalf(benchmark::State& state) {
    Sector s;
    for (auto _ : state) {
        s.bitmap.fillRect(CIntRect{0, 0, kSide, kSide}, color(), 100, 0.5);
        benchmark::DoNotOptimize(s.bitmap.pixels);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

void BM_FillHalfPlainLoop(benchmark::State& state) {
    Plain m;
    const uint8_t* t = color().table();
    const int b = t[512 + 100], g = t[256 + 100], r = t[100];
    volatile int runtimeAlpha = 128; // known only at run time, as the primitive's weight is
    const int a = runtimeAlpha;
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y) {
            uint8_t* p = m.p + y * kSide * 4;
            for (int x = 0; x < kSide; ++x, p += 4) {
                p[0] = uint8_t((a * b + (256 - a) * p[0]) >> 8);
                p[1] = uint8_t((a * g + (256 - a) * p[1]) >> 8);
                p[2] = uint8_t((a * r + (256 - a) * p[2]) >> 8);
            }
        }
        benchmark::DoNotOptimize(m.p);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

void BM_CopyRect(benchmark::State& state) {
    Sector s, source;
    fillPattern(source.bitmap.pixels, kBytes, 9);
    for (auto _ : state) {
        s.bitmap.copyRect(source.bitmap, CIntRect{0, 0, kSide, kSide});
        benchmark::DoNotOptimize(s.bitmap.pixels);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

void BM_CopyMemcpy(benchmark::State& state) {
    Plain m, source;
    fillPattern(source.p, kBytes, 9);
    for (auto _ : state) {
        std::memcpy(m.p, source.p, kBytes);
        benchmark::DoNotOptimize(m.p);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

// A dirty rectangle restored from the cache: 100 x 100 pixels inside the sector, row by row.
void BM_CopyRectPart(benchmark::State& state) {
    Sector s, source;
    fillPattern(source.bitmap.pixels, kBytes, 9);
    for (auto _ : state) {
        s.bitmap.copyRect(source.bitmap, CIntRect{10, 10, 100, 100});
        benchmark::DoNotOptimize(s.bitmap.pixels);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] =
        benchmark::Counter(100.0 * 100 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CopyPartMemcpy(benchmark::State& state) {
    Plain m, source;
    fillPattern(source.p, kBytes, 9);
    for (auto _ : state) {
        for (int y = 10; y < 110; ++y)
            std::memcpy(m.p + (y * kSide + 10) * 4, source.p + (y * kSide + 10) * 4, 400);
        benchmark::DoNotOptimize(m.p);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] =
        benchmark::Counter(100.0 * 100 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BlendRect(benchmark::State& state) {
    Sector s, source;
    fillPattern(source.bitmap.pixels, kBytes, 9);
    for (auto _ : state) {
        s.bitmap.blendRect(source.bitmap, 0.3, CIntRect{0, 0, kSide, kSide});
        benchmark::DoNotOptimize(s.bitmap.pixels);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

void BM_BlendRectPlainLoop(benchmark::State& state) {
    Plain m, source;
    fillPattern(source.p, kBytes, 9);
    // 0.3 x 65536, rounded; known only at run time, as the primitive's weight is.
    volatile int runtimeWeight = 19661;
    const int l = runtimeWeight;
    for (auto _ : state) {
        for (int i = 0; i < kBytes; ++i)
            m.p[i] = uint8_t((m.p[i] * 65536 + l * (source.p[i] - m.p[i]) + 32768) >> 16);
        benchmark::DoNotOptimize(m.p);
        benchmark::ClobberMemory();
    }
    countPixels(state);
}

// An interface-like picture: transparent margin, soft edge, opaque body with a few partial highlights.
std::vector<uint8_t> uiPicture() {
    std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
    fillPattern(px.data(), int(px.size()), 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int edge = std::min(std::min(x, y), std::min(kSide - 1 - x, kSide - 1 - y));
            int alpha = edge < 8 ? 0 : (edge < 12 ? 60 * (edge - 7) : 255);
            if (edge >= 12 && (x * 7 + y * 3) % 97 < 2) alpha = 200;
            px[(size_t(y) * kSide + x) * 4 + 3] = uint8_t(alpha);
        }
    return px;
}

struct Layer {
    CImageLayer layer;
    std::vector<uint8_t> expanded; // the layer's pixels, B bytes each, as the decoder gives them
    explicit Layer(int B) {
        const std::vector<uint8_t> px = uiPicture();
        CImage::setLayerPixels(&layer, 1.0, 0, px.data(), kSide, kSide, 32, 0, 0, 0, 0, 0.0, B, false);
        expanded.resize(size_t(kSide) * kSide * B);
        decodeRunLengthBlock(layer.ownPixels.data(), layer.ownPixels.size(), kSide, kSide, B, expanded.data());
    }
};

void BM_DrawImage(benchmark::State& state) {
    const int B = int(state.range(0));
    const double opacity = state.range(1) / 100.0;
    Layer l(B);
    Sector s;
    for (auto _ : state) {
        s.bitmap.drawImage(l.layer, 0, 0, CIntRect{0, 0, kSide, kSide}, color(), opacity, false);
        benchmark::DoNotOptimize(s.bitmap.pixels);
        benchmark::ClobberMemory();
    }
    state.SetLabel("B=" + std::to_string(B) + ", opacity " + std::to_string(state.range(1)) + " %");
    countPixels(state);
}

// The same blending over pixels expanded beforehand (no runs to walk): transparent skipped, opaque
// written or weighted by Q, partial weighted by the alpha (and Q).
void BM_DrawImagePlainLoop(benchmark::State& state) {
    const int B = int(state.range(0));
    const int q = int(32768 * (state.range(1) / 100.0));
    const bool scaled = q < 32640;
    Layer l(B);
    Plain m;
    const uint8_t* t = color().table();
    for (auto _ : state) {
        const uint8_t* src = l.expanded.data();
        uint8_t* d = m.p;
        for (int i = 0; i < kSide * kSide; ++i, src += B, d += 4) {
            const int alpha = src[B - 1];
            if (alpha == 0) continue;
            int s[3];
            if (B == 4) {
                s[0] = src[0], s[1] = src[1], s[2] = src[2];
            } else {
                s[0] = t[512 + src[0]], s[1] = t[256 + src[0]], s[2] = t[src[0]];
            }
            for (int k = 0; k < 3; ++k) {
                if (alpha == 255)
                    d[k] = scaled ? uint8_t(d[k] + (((s[k] - d[k]) * q) >> 15)) : uint8_t(s[k]);
                else
                    d[k] = scaled ? uint8_t(d[k] + (((s[k] - d[k]) * q * alpha) >> 23))
                                  : uint8_t(d[k] + (((s[k] - d[k]) * alpha) >> 8));
            }
        }
        benchmark::DoNotOptimize(m.p);
        benchmark::ClobberMemory();
    }
    state.SetLabel("B=" + std::to_string(B) + ", opacity " + std::to_string(state.range(1)) + " %");
    countPixels(state);
}

} // namespace

BENCHMARK(BM_FillOpaque);
BENCHMARK(BM_FillOpaquePlainLoop);
BENCHMARK(BM_FillHalf);
BENCHMARK(BM_FillHalfPlainLoop);
BENCHMARK(BM_CopyRect);
BENCHMARK(BM_CopyMemcpy);
BENCHMARK(BM_CopyRectPart);
BENCHMARK(BM_CopyPartMemcpy);
BENCHMARK(BM_BlendRect);
BENCHMARK(BM_BlendRectPlainLoop);
BENCHMARK(BM_DrawImage)->Args({4, 100})->Args({4, 50})->Args({2, 100});
BENCHMARK(BM_DrawImagePlainLoop)->Args({4, 100})->Args({4, 50})->Args({2, 100});

BENCHMARK_MAIN();
