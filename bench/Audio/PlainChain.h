// The equaliser's arithmetic as a plain loop of kernel calls on contiguous buffers (no graph, no
// slots, no links, no parameters): the lower bound the benchmarks of the module chain and of the
// whole plug-in measure against.
#pragma once

#include <cstring>
#include <vector>

#include "Audio/Filters/CAudioFilterGen.h"
#include "kernels/ZepraDsp.h"

namespace qor {

// One kernel call on raw buffers, as the plain loop runs it.
struct RawOp {
    const CZEPRAOpDesc* desc;
    int count;
    double constant;
    void* operands[4];
    void run() const {
        CZEPRAOp op;
        op.desc = desc;
        op.count = count;
        op.constant = constant;
        for (int i = 0; i < 4; ++i)
            op.operand[i] = operands[i];
        desc->kernel(&op);
    }
};

// The arithmetic of the chain as plain kernel calls: per channel, the rate changes and half-band
// filters of `stages` octaves up and down around `bands` bands of peak filter, DC filter and HeatCore.
class PlainChain {
public:
    PlainChain(int bands, int stages, double rate, int block) : m_block(block) {
        const int n = m_block << stages;
        buffers.assign(size_t(64), std::vector<double>(size_t(n) + 8));
        states.assign(size_t(256), std::vector<double>(64));
        CFilterNameMap names;
        names.findOrInsert(CString("freq"))->value = 0;
        names.findOrInsert(CString("gain"))->value = 1;
        names.findOrInsert(CString("bw"))->value = 2;
        for (int ch = 0; ch < 2; ++ch) {
            int cur = 0;
            int len = m_block;
            double fs = rate;
            auto biquadLike = [&](const CZEPRAOpDesc& init, const CZEPRAOpDesc& run,
                                  const std::vector<double>& coeffs) {
                double* st = next();
                std::vector<double> c = coeffs;
                RawOp{&init, int(c.size()), fs, {st, c.data()}}.run();
                ops.push_back(
                    {&run, len, 0.0, {buffers[size_t(cur + 1)].data(), st, buffers[size_t(cur)].data()}});
                ++cur;
            };
            auto halfBand = [&](int coeffCount) {
                std::vector<double> c(size_t(coeffCount), 0.3);
                biquadLike(zepra::flthbfi[coeffCount / 2 - 1], zepra::flthbf[coeffCount / 2 - 1], c);
            };
            for (int s = 0; s < stages; ++s) {
                ops.push_back({&zepra::interp2,
                               len,
                               0.0,
                               {buffers[size_t(cur + 1)].data(), buffers[size_t(cur)].data()}});
                ++cur;
                len *= 2;
                fs *= 2;
                halfBand(s == 0 ? 4 : 2);
            }
            for (int b = 0; b < bands; ++b) {
                const int bandIn = cur;
                biquadLike(zepra::fltbiqi, zepra::fltbiqcommon, {1.05, -1.88, 0.85, -1.87, 0.89});
                biquadLike(zepra::fltlphp1i, zepra::flthp1, {0.9996, -0.9996, -0.9993});
                double* hc = next();
                static const double defaults[28] = {
                    0.952380952380952, 0.909090909090909, 3.5, 4.8, -1.8, 0.5, 1.0, 0.15, 1.009};
                std::memcpy(hc, defaults, sizeof defaults);
                hc[26] = 50;
                hc[27] = 1;
                RawOp{&zepra::heatcorei, 0, fs, {hc}}.run();
                ops.push_back({&zepra::heatcore,
                               len,
                               0.0,
                               {buffers[size_t(cur + 1)].data(), hc, buffers[size_t(cur)].data(),
                                buffers[size_t(bandIn)].data()}});
                ++cur;
            }
            for (int s = stages - 1; s >= 0; --s) {
                halfBand(s == 0 ? 4 : 2);
                ops.push_back({&zepra::decim2,
                               len / 2,
                               0.0,
                               {buffers[size_t(cur + 1)].data(), buffers[size_t(cur)].data()}});
                ++cur;
                len /= 2;
                fs /= 2;
            }
            // The second channel reuses the buffers: its ops run after the first channel's.
        }
        for (int i = 0; i < m_block; ++i)
            buffers[0][size_t(i)] = 0.01 * ((i & 7) - 3.5);
    }
    void block() {
        for (const RawOp& op : ops)
            op.run();
    }
    double sink() const { return buffers[1][3]; }

private:
    const int m_block; // frames per block at the base rate
    double* next() { return states[used++].data(); }
    std::vector<std::vector<double>> buffers;
    std::vector<std::vector<double>> states;
    size_t used = 0;
    std::vector<RawOp> ops;
};

} // namespace qor
