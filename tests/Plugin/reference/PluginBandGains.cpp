// Measures the gain of the whole plug-in, made in this process, at given frequencies (the seven band
// centres and a few below them) for every factory program at 44.1 and 96 kHz with 1x and 8x oversampling
// (minimum phase), and prints one JSON line per program, rate, oversampling factor and input sign, after
// a first line with the number of programs. plugin_band_gains.py compares the lines with its own design
// of the chain.
//
// The input is the sum of one small sine per frequency (0.01 each, so the tube stage stays in its
// small-signal range) on both inputs, the second once as it is and once inverted. After a settling time every
// output channel is fitted by least squares with a sine and a cosine per frequency plus a constant and a
// straight line (what is left of the DC filters' start); the gain at a frequency is the fitted amplitude
// over the input's.
//
// Arguments: f1 ... fn, the frequencies in Hz (1 to 16, distinct). Debug and sanitizer builds measure
// only the last program (two channel groups coded mid/side, a different output gain per group).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kAmplitude = 0.01;
constexpr double kSettleSeconds = 0.3;
constexpr double kSpanSeconds = 0.15;
constexpr size_t kMaxFreqs = 16;

// Solves the symmetric system a x = b in place (Gaussian elimination with partial pivoting); false when
// it is singular.
bool solve(std::vector<std::vector<double>>& a, std::vector<double>& b) {
    const size_t n = b.size();
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (a[pivot][col] == 0.0) return false;
        std::swap(a[pivot], a[col]);
        std::swap(b[pivot], b[col]);
        for (size_t r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            for (size_t c = col; c < n; ++c)
                a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    for (size_t r = n; r-- > 0;) {
        for (size_t c = r + 1; c < n; ++c)
            b[r] -= a[r][c] * b[c];
        b[r] /= a[r][r];
    }
    return true;
}

// One case: prints its JSON line; false when the instance could not be made or measured. The second
// input gets the first's signal times `sign` (-1: a pure side signal for programs that code mid/side).
bool measure(int program, double rate, int factor, int sign, const std::vector<double>& freqs) {
    const size_t count = freqs.size();
    CInProcessInstance plugin(&qor::pluginMain, rate, kBlock);
    if (!plugin.valid()) return false;
    plugin.setProgram(program);
    if (!plugin.setNamed("plugin.modMain.oversampling", factor == 8 ? 4 : 1) ||
        !plugin.setNamed("plugin.modMain.lp-oversampling-enable", 0))
        return false;
    plugin.resume();
    char name[qor::vst::kProgramNameBytes + 8] = {};
    plugin.dispatch(qor::vst::kEffGetProgramName, 0, 0, name);

    const size_t outs = size_t(plugin.numOutputs());
    const size_t unknowns = 2 * count + 2;
    const int64_t settle = int64_t(kSettleSeconds * rate), total = settle + int64_t(kSpanSeconds * rate);
    std::vector<std::vector<double>> normal(unknowns, std::vector<double>(unknowns, 0.0));
    std::vector<std::vector<double>> rhs(outs, std::vector<double>(unknowns, 0.0));
    std::vector<double> basis(unknowns), mix(static_cast<size_t>(kBlock));
    for (int64_t pos = 0; pos < total; pos += kBlock) {
        for (int32_t i = 0; i < kBlock; ++i) {
            double x = 0;
            for (size_t k = 0; k < count; ++k)
                x += kAmplitude * std::sin(2.0 * M_PI * freqs[k] / rate * double(pos + i));
            mix[size_t(i)] = x;
        }
        for (size_t c = 0; c < plugin.in().size(); ++c)
            for (int32_t i = 0; i < kBlock; ++i)
                plugin.in()[c][size_t(i)] = c == 0   ? float(mix[size_t(i)])
                                            : c == 1 ? float(sign * mix[size_t(i)])
                                                     : 0.0f;
        plugin.process();
        for (int32_t i = 0; i < kBlock; ++i) {
            const int64_t t = pos + i;
            if (t < settle || t >= total) continue;
            for (size_t k = 0; k < count; ++k) {
                const double phase = 2.0 * M_PI * freqs[k] / rate * double(t);
                basis[2 * k] = std::sin(phase);
                basis[2 * k + 1] = std::cos(phase);
            }
            basis[unknowns - 2] = 1.0;
            basis[unknowns - 1] = double(t - settle) / double(total - settle);
            for (size_t r = 0; r < unknowns; ++r)
                for (size_t c = 0; c < unknowns; ++c)
                    normal[r][c] += basis[r] * basis[c];
            for (size_t ch = 0; ch < outs; ++ch)
                for (size_t r = 0; r < unknowns; ++r)
                    rhs[ch][r] += double(plugin.out()[ch][size_t(i)]) * basis[r];
        }
    }

    std::string line = "{\"program\": " + std::to_string(program) + ", \"name\": \"" + name +
                       "\", \"rate\": " + std::to_string(rate) + ", \"factor\": " + std::to_string(factor) +
                       ", \"sign\": " + std::to_string(sign) + ", \"freqs\": [";
    for (size_t k = 0; k < count; ++k)
        line += (k ? ", " : "") + std::to_string(freqs[k]);
    line += "], \"gains\": [";
    for (size_t ch = 0; ch < outs && ch < 2; ++ch) {
        auto a = normal;
        auto b = rhs[ch];
        if (!solve(a, b)) return false;
        line += ch ? ", [" : "[";
        for (size_t k = 0; k < count; ++k) {
            const double amplitude = std::hypot(b[2 * k], b[2 * k + 1]);
            char number[32];
            std::snprintf(number, sizeof(number), "%.6f", 20.0 * std::log10(amplitude / kAmplitude));
            line += (k ? ", " : "") + std::string(number);
        }
        line += "]";
    }
    line += "]}";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
#ifdef NDEBUG
    const bool quick = false;
#else
    const bool quick = true;
#endif
    const int first = 1;
    if (argc <= first || size_t(argc - first) > kMaxFreqs) {
        std::fprintf(stderr, "usage: %s f1 ... fn (1 to %zu frequencies)\n", argv[0], kMaxFreqs);
        return 2;
    }
    std::vector<double> freqs(size_t(argc - first));
    for (size_t k = 0; k < freqs.size(); ++k) {
        freqs[k] = std::atof(argv[first + int(k)]);
        if (!(freqs[k] > 0.0 && freqs[k] < 20000.0)) {
            std::fprintf(stderr, "'%s' is not a frequency in (0, 20000) Hz\n", argv[first + k]);
            return 2;
        }
    }
    int programs = 0;
    {
        CInProcessInstance plugin(&qor::pluginMain, 44100.0, kBlock);
        if (plugin.valid()) programs = plugin.numPrograms();
    }
    if (programs <= 0) {
        std::fprintf(stderr, "the plug-in made no instance\n");
        return 1;
    }
    // The first line says how many programs the plug-in has and whether only the last is measured.
    std::printf("{\"programs\": %d, \"quick\": %s}\n", programs, quick ? "true" : "false");
    for (int program = 0; program < programs; ++program) {
        if (quick && program != programs - 1) continue;
        for (double rate : {44100.0, 96000.0})
            for (int factor : {1, 8})
                for (int sign : {1, -1})
                    if (!measure(program, rate, factor, sign, freqs)) {
                        std::fprintf(stderr, "program %d at %g Hz, %dx: not measured\n", program, rate,
                                     factor);
                        return 1;
                    }
    }
    return 0;
}
