// Shared helpers of the FFT tests: the levels this machine can run, a guard that forces a level, a
// set-up record built in test-owned memory and buffers at chosen alignments.
#pragma once

#include "fft/PrimInternal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace ffttest {

using namespace qor::fft;

inline std::vector<int> runnableLevels() {
    uint64_t mask = 0;
    std::vector<int> levels{0, 1};
    if (prim_cpu_features_of(prim_cpu_native(), &mask) != PRIM_OK)
        return levels;
    if (mask & PRIM_CPU_SSSE3) {
        levels.push_back(2);
        // Level 3's members are compiled for MOVBE as well.
        if (mask & PRIM_CPU_MOVBE) levels.push_back(3);
    }
    if (mask & PRIM_CPU_SSE41)
        levels.push_back(4);
    if ((mask & PRIM_CPU_AVX) && (mask & PRIM_CPU_OS_AVX))
        levels.push_back(5);
    return levels;
}

struct LevelGuard {
    int previous;
    explicit LevelGuard(int level) : previous(prim_cpu_force_level(level)) {}
    ~LevelGuard() { prim_cpu_force_level(previous); }
};

// The sizes the size query reports for one order (one thread, no scaling).
struct SizeRow {
    int order;
    int32_t spec, setup, work;
};

// Compares what the level in force reports for row.order with the row, expecting `work` as the work size.
// Wrap the call in ASSERT_NO_FATAL_FAILURE where a failed query is to end the test.
inline void expectSizes(const SizeRow& row, int32_t work) {
    int32_t specSize = -1, setupSize = -1, workSize = -1;
    ASSERT_EQ(prim_rdft_get_sizes(row.order, PRIM_SCALE_NONE, 1, &specSize, &setupSize, &workSize), PRIM_OK);
    EXPECT_EQ(specSize, row.spec);
    EXPECT_EQ(setupSize, row.setup);
    EXPECT_EQ(workSize, work);
}

// A set-up record of the level in force, in memory of exactly the reported sizes.
struct Spec {
    std::vector<uint8_t> mem, setup, work;
    RdftSpec* spec = nullptr;
    int status = 0;
    int32_t specSize = 0, setupSize = 0, workSize = 0;
    Spec(int order, int flag = PRIM_SCALE_NONE, int memOffset = 0) {
        status = prim_rdft_get_sizes(order, flag, 1, &specSize, &setupSize, &workSize);
        if (status != PRIM_OK)
            return;
        mem.assign(size_t(specSize) + size_t(memOffset), 0xA5);
        setup.assign(size_t(setupSize), 0xA5);
        work.assign(size_t(workSize), 0xA5);
        status = prim_rdft_init(&spec, order, flag, 1, mem.data() + memOffset,
                                setupSize ? setup.data() : nullptr);
    }
    uint8_t* workPtr() { return work.empty() ? nullptr : work.data(); }
};

// n doubles starting `offset` bytes past a 32-byte boundary.
struct Buffer {
    std::vector<double> store;
    double* p;
    Buffer(size_t n, int offsetBytes = 0) : store(n + 8) {
        uintptr_t a = (reinterpret_cast<uintptr_t>(store.data()) + 31) & ~uintptr_t(31);
        p = reinterpret_cast<double*>(a + uintptr_t(offsetBytes));
    }
    double& operator[](size_t i) { return p[i]; }
};

inline bool sameBits(const double* a, const double* b, size_t n) {
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Four threads at once, each `rounds` times: the forward transform of x with the shared record must give
// `expected` bit for bit, then the inverse runs on the result and `inverseOk` judges it (with the thread's
// buffer). Threads 1 and 3 work 8 bytes off a 16-byte boundary, threads 2 and 3 bring their own work
// memory, the others let the transform allocate. Returns the number of failures.
template <class Check>
int concurrentFailures(const RdftSpec* spec, size_t workBytes, const std::vector<double>& x,
                       const double* expected, int rounds, Check inverseOk) {
    const size_t n = x.size();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Buffer b(n, (t & 1) * 8);
            std::vector<uint8_t> work(workBytes);
            uint8_t* own = (t & 2) ? work.data() : nullptr;
            for (int i = 0; i < rounds; ++i) {
                std::copy(x.begin(), x.end(), b.p);
                if (prim_rdft_forward(b.p, spec, own) != PRIM_OK || !sameBits(b.p, expected, n))
                    ++failures;
                if (prim_rdft_inverse(b.p, spec, own) != PRIM_OK || !inverseOk(b.p))
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    return failures.load();
}

} // namespace ffttest
