// Helpers of the DSP tests: slots filled from vectors, ops run on them, results read back.
#pragma once

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "Audio/CZEPRAContext.h"

namespace dsptest {

using namespace qor;

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::vector<double> noise(int n, unsigned seed, double scale = 1.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-scale, scale);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(gen);
    return v;
}

// A context with convenience wrappers; every slot it hands out is released at the end.
class Lab {
public:
    ~Lab() {
        for (int s : owned)
            ctx.releaseSlot(s);
    }
    int slot(int doubles) {
        const int s = ctx.acquireSlot(doubles * 8 + 64);
        std::memset(ctx.samples(s), 0, size_t(doubles) * 8 + 64);
        owned.push_back(s);
        return s;
    }
    int slot(const std::vector<double>& v) {
        const int s = slot(int(v.size()));
        if (!v.empty()) std::memcpy(ctx.samples(s), v.data(), v.size() * 8);
        return s;
    }
    double* at(int ref) { return ctx.samples(ref); }
    std::vector<double> read(int ref, int n) { return std::vector<double>(at(ref), at(ref) + n); }
    void run(const CZEPRAOpDesc& d, int count, double k, std::initializer_list<int> refs) {
        ctx.run(d, count, k, refs);
    }
    static int off(int ref, int samples) { return CZEPRAContext::advance(ref, samples); }

    CZEPRAContext ctx;
    std::vector<int> owned;
};

} // namespace dsptest
