// Run-length pixel blocks: decoding (what the drawing code does for every layer it paints) and encoding
// (setLayerPixels), in Mpixel/s, against memcpy of the same pixels as the reference.
//
// Two pictures of 256 x 256 pixels: "ui" looks like an interface element (a transparent margin, a
// soft partial edge, an opaque body with a few partial highlights), "noise" changes state every few
// pixels (the worst case for the run structure).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Other/CImage.h"
#include "Other/RunLength.h"

using namespace qor;

namespace {

constexpr int kSize = 256;

std::vector<uint8_t> makePicture(bool noise) {
    std::vector<uint8_t> px(size_t(kSize) * kSize * 4);
    uint32_t state = 1;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = &px[(size_t(y) * kSize + x) * 4];
            state = state * 1664525u + 1013904223u;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(state >> 24);
            int alpha;
            if (noise) {
                alpha = (state >> 8) % 3 == 0 ? 0 : ((state >> 8) % 3 == 1 ? 255 : 128);
            } else {
                const int edge = std::min(std::min(x, y), std::min(kSize - 1 - x, kSize - 1 - y));
                alpha = edge < 16 ? 0 : (edge < 20 ? 60 * (edge - 15) : 255);
                if (edge >= 20 && (x * 7 + y * 3) % 97 < 2) alpha = 200;
            }
            p[3] = uint8_t(alpha);
        }
    }
    return px;
}

const std::vector<uint8_t>& picture(int which) {
    static const std::vector<uint8_t> ui = makePicture(false);
    static const std::vector<uint8_t> noise = makePicture(true);
    return which == 0 ? ui : noise;
}

void setLabel(benchmark::State& state, int which, int B) {
    state.SetLabel(std::string(which == 0 ? "ui" : "noise") + ", B=" + std::to_string(B));
}

// Pixels per second, shown with an SI prefix (M/s: Mpixel/s, G/s: Gpixel/s).
void countPixels(benchmark::State& state) {
    const double pixels = double(kSize) * kSize * double(state.iterations());
    state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
}

// The pixels of a block, expanded by a plain walk of its runs: what the decoder must produce. Empty for
// a block whose runs do not cover the picture.
std::vector<uint8_t> expandPlainly(const uint8_t* block, int32_t size, int B) {
    std::vector<uint8_t> out(size_t(kSize) * kSize * B, 0);
    for (int row = 0; row < kSize; ++row) {
        int64_t at = runlength::rowOffset(block, row);
        if (at == 0) continue;
        uint8_t* target = &out[size_t(row) * kSize * B];
        for (int x = 0; x < kSize;) {
            int32_t n = 0, runState = 0;
            const int header = at < size ? runlength::readRunHeader(block + at, size - at, n, runState) : 0;
            if (header == 0 || n == 0 || x + n > kSize ||
                at + header + runlength::runPixelBytes(runState, n, B) > size)
                return {};
            at += header;
            for (int i = 0; i < n; ++i, ++x, target += B) {
                if (runState == runlength::kPartial) {
                    std::memcpy(target, block + at, size_t(B));
                    at += B;
                } else if (runState == runlength::kOpaque) {
                    std::memcpy(target, block + at, size_t(B - 1));
                    target[B - 1] = 255;
                    at += B - 1;
                }
            }
        }
    }
    return out;
}

void BM_RleDecode(benchmark::State& state) {
    const int which = int(state.range(0));
    const int B = int(state.range(1));
    CImageLayer layer;
    CImage::setLayerPixels(&layer, 1.0, 0, picture(which).data(), kSize, kSize, 32, 0, 0, 0, 0, 0.0, B,
                           false);
    const uint8_t* block = layer.ownPixels.data();
    const int32_t blockSize = int32_t(layer.ownPixels.size());
    // The decoder's pixels are checked once in full; every timed pass must then write the last pixel
    // again (its last byte is spoiled before the pass and read after it), so a decoder that stops early
    // cannot look fast.
    const std::vector<uint8_t> expected = expandPlainly(block, blockSize, B);
    std::vector<uint8_t> out(size_t(kSize) * kSize * B, 0xA5);
    if (expected.empty() || !decodeRunLengthBlock(block, blockSize, kSize, kSize, B, out.data()) ||
        out != expected) {
        state.SkipWithError("the decoded pixels differ from the block's runs");
        return;
    }
    const uint8_t last = expected.back();
    int64_t passesToTheEnd = 0;
    for (auto _ : state) {
        out.back() = uint8_t(~last);
        const bool ok = decodeRunLengthBlock(block, blockSize, kSize, kSize, B, out.data());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        passesToTheEnd += out.back() == last;
    }
    if (passesToTheEnd != int64_t(state.iterations()) || out != expected)
        state.SkipWithError("a timed pass did not decode every pixel");
    setLabel(state, which, B);
    state.counters["blockBytes"] = double(layer.ownPixels.size());
    countPixels(state);
}

void BM_RleValidate(benchmark::State& state) {
    const int which = int(state.range(0));
    const int B = int(state.range(1));
    CImageLayer layer;
    CImage::setLayerPixels(&layer, 1.0, 0, picture(which).data(), kSize, kSize, 32, 0, 0, 0, 0, 0.0, B,
                           false);
    for (auto _ : state) {
        const bool ok =
            isValidRunLengthBlock(layer.ownPixels.data(), layer.ownPixels.size(), kSize, kSize, B);
        benchmark::DoNotOptimize(ok);
    }
    setLabel(state, which, B);
    countPixels(state);
}

void BM_RleEncode(benchmark::State& state) {
    const int which = int(state.range(0));
    const int B = int(state.range(1));
    const std::vector<uint8_t>& px = picture(which);
    for (auto _ : state) {
        CImageLayer layer;
        CImage::setLayerPixels(&layer, 1.0, 0, px.data(), kSize, kSize, 32, 0, 0, 0, 0, 0.0, B, false);
        benchmark::DoNotOptimize(layer.ownPixels.data());
    }
    setLabel(state, which, B);
    countPixels(state);
}

// The reference: copying the same pixels as 32-bit source pixels (B=4) or as B-byte pixels.
void BM_Memcpy(benchmark::State& state) {
    const int B = int(state.range(1));
    const std::vector<uint8_t>& px = picture(0);
    std::vector<uint8_t> out(size_t(kSize) * kSize * B);
    for (auto _ : state) {
        std::memcpy(out.data(), px.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("B=" + std::to_string(B));
    countPixels(state);
}

void pictureArgs(benchmark::internal::Benchmark* b) {
    for (int which : {0, 1})
        for (int B : {1, 2, 4})
            b->Args({which, B});
}

BENCHMARK(BM_RleDecode)->Apply(pictureArgs);
BENCHMARK(BM_RleValidate)->Apply(pictureArgs);
BENCHMARK(BM_RleEncode)->Apply(pictureArgs);
BENCHMARK(BM_Memcpy)->Args({0, 1})->Args({0, 2})->Args({0, 4});

} // namespace

BENCHMARK_MAIN();
