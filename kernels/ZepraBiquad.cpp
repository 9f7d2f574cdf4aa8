// Biquad and one-pole filter kernels with coefficient crossfades.
#include <cmath>
#include <cstring>
#include <numbers>

#include <emmintrin.h>

#include "kernels/ZepraDsp.h"
#include "kernels/ZepraGuard.h"

namespace qor {

namespace {

template <class T>
inline T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(void* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

inline double roundHalf(double x) {
    return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
}

// The fade length in samples for `seconds` at the sample rate, as an int (0 for rates that give none).
inline int32_t fadeLength(double seconds, double fs) {
    const double l = roundHalf(seconds * fs);
    if (!(l >= 1.0)) return 0;
    return l > 1e9 ? int32_t(1000000000) : int32_t(l);
}

// Starts the raised-cosine term of a fade of `length` samples: t = 0.5, stepping towards -0.5.
template <class S>
inline void startFade(S& s) {
    const double pi = std::numbers::pi;
    const double step = pi / double(s.length);
    s.half = 0.5;
    s.t = 0.5 * std::sin(pi / 2);
    s.tPrev = 0.5 * std::sin(pi / 2 - step);
    s.tStep = 2.0 * std::cos(step);
    s.remaining = s.length;
}

// Output formulas of the five biquad variants from w0 (new), w1, w2. The packed forms work out the
// same expression in each lane (the fade runs the new and the old filter side by side).
struct Common {
    static double y(double w0, double w1, double w2, double b0, double b1, double b2) {
        return (b0 * w0 + b1 * w1) + b2 * w2;
    }
    static __m128d y(__m128d w0, __m128d w1, __m128d w2, __m128d b0, __m128d b1, __m128d b2) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, w0), _mm_mul_pd(b1, w1)), _mm_mul_pd(b2, w2));
    }
};
struct Lp {
    static double y(double w0, double w1, double w2, double b0, double, double) {
        return (((w0 + w1) + w1) + w2) * b0;
    }
    static __m128d y(__m128d w0, __m128d w1, __m128d w2, __m128d b0, __m128d, __m128d) {
        return _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(w0, w1), w1), w2), b0);
    }
};
struct Hp {
    static double y(double w0, double w1, double w2, double b0, double, double) {
        return (((w0 - w1) - w1) + w2) * b0;
    }
    static __m128d y(__m128d w0, __m128d w1, __m128d w2, __m128d b0, __m128d, __m128d) {
        return _mm_mul_pd(_mm_add_pd(_mm_sub_pd(_mm_sub_pd(w0, w1), w1), w2), b0);
    }
};
struct Bp {
    static double y(double w0, double, double w2, double b0, double, double) { return (w0 - w2) * b0; }
    static __m128d y(__m128d w0, __m128d, __m128d w2, __m128d b0, __m128d, __m128d) {
        return _mm_mul_pd(_mm_sub_pd(w0, w2), b0);
    }
};
struct Notch {
    static double y(double w0, double w1, double w2, double b0, double b1, double) {
        return b1 * w1 + (w2 + w0) * b0;
    }
    static __m128d y(__m128d w0, __m128d w1, __m128d w2, __m128d b0, __m128d b1, __m128d) {
        return _mm_add_pd(_mm_mul_pd(b1, w1), _mm_mul_pd(_mm_add_pd(w2, w0), b0));
    }
};

// The fade of a biquad: `count` samples (at most the fade's remaining ones) through the new filter
// (history w, coefficients interpolated along the raised cosine) and the old one (history u, the
// current coefficients), mixed. Lane 0 of the history pairs is the new filter, lane 1 the old one.
// Every lane works out the scalar expression of the fade to the bit:
//   wn = 0.5 - t, wo = 0.5 + t, ic = nc wn + c wo, ib = nb wn + b wo,
//   w0 = w1 ic1 + (ic2 w2 + x), u0 = (u1 c1 + x) + c2 u2,
//   out = wn y(w0, w1, w2, ib) + wo y(u0, u1, u2, b), t <- tStep t - tPrev.
template <class V>
void biquadFade(const CZEPRABiquadState& s, const double* in, double* out, int count, double& t, double& tPrev,
                __m128d& h1, __m128d& h2) {
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d nb01 = _mm_set_pd(s.nb1, s.nb0);
    const __m128d b01 = _mm_set_pd(s.b1, s.b0);
    const __m128d nc12 = _mm_set_pd(s.nc2, s.nc1);
    const __m128d c12 = _mm_set_pd(s.c2, s.c1);
    const __m128d nb2 = _mm_set_pd(s.b2, s.nb2);  // lane 1 unused
    const __m128d b2x = _mm_set_pd(s.b2, s.b2);   // the old filter's b2 in lane 1
    const double tStep = s.tStep;
    for (int i = 0; i < count; ++i) {
        const __m128d tv = _mm_set1_pd(t);
        const __m128d wnv = _mm_sub_pd(half, tv); // wn in both lanes
        const __m128d wov = _mm_add_pd(half, tv); // wo in both lanes
        const __m128d ic = _mm_add_pd(_mm_mul_pd(nc12, wnv), _mm_mul_pd(c12, wov));  // [ic1, ic2]
        const __m128d ib01 = _mm_add_pd(_mm_mul_pd(nb01, wnv), _mm_mul_pd(b01, wov)); // [ib0, ib1]
        const __m128d ib2 = _mm_add_pd(_mm_mul_pd(nb2, wnv), _mm_mul_pd(b2x, wov));   // [ib2, -]
        const __m128d x = _mm_set1_pd(in[i]);
        // [ic2 w2 + x, c1 u1 + x] + [ic1 w1, c2 u2]
        const __m128d a = _mm_add_pd(_mm_mul_pd(_mm_shuffle_pd(ic, c12, 1), _mm_move_sd(h1, h2)), x);
        const __m128d h0 = _mm_add_pd(a, _mm_mul_pd(_mm_move_sd(c12, ic), _mm_move_sd(h2, h1)));
        const __m128d y = V::y(h0, h1, h2, _mm_unpacklo_pd(ib01, b01), _mm_unpackhi_pd(ib01, b01),
                               _mm_move_sd(b2x, ib2));
        const __m128d mixed = _mm_mul_pd(_mm_unpacklo_pd(wnv, wov), y); // [wn ya, wo yb]
        out[i] = _mm_cvtsd_f64(_mm_add_sd(mixed, _mm_unpackhi_pd(mixed, mixed)));
        h2 = h1;
        h1 = h0;
        const double next = tStep * t - tPrev;
        tPrev = t;
        t = next;
    }
}

template <class V>
void biquadRun(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* in = static_cast<const double*>(op->operand[2]);
    CZEPRABiquadState s = load<CZEPRABiquadState>(op->operand[1]);
    int i = 0;
    double w1 = s.w1, w2 = s.w2;
    if (s.remaining >= 1) {
        double t = s.t, tPrev = s.tPrev;
        int32_t remaining = s.remaining;
        __m128d h1 = _mm_set_pd(s.u1, w1);
        __m128d h2 = _mm_set_pd(s.u2, w2);
        while (remaining >= 1 && i < n) {
            const int m = remaining < n - i ? int(remaining) : n - i;
            biquadFade<V>(s, in + i, out + i, m, t, tPrev, h1, h2);
            remaining -= m;
            i += m;
            if (remaining == 0) {
                s.b0 = s.nb0;
                s.b1 = s.nb1;
                s.b2 = s.nb2;
                s.c1 = s.nc1;
                s.c2 = s.nc2;
                if (s.pending == 1) {
                    s.nb0 = s.pb0;
                    s.nb1 = s.pb1;
                    s.nb2 = s.pb2;
                    s.nc1 = s.pc1;
                    s.nc2 = s.pc2;
                    s.pending = 0;
                    startFade(s);
                    t = s.t;
                    tPrev = s.tPrev;
                    remaining = s.remaining;
                    // The old filter goes on from the new one's history.
                    h1 = _mm_unpacklo_pd(h1, h1);
                    h2 = _mm_unpacklo_pd(h2, h2);
                }
            }
        }
        w1 = _mm_cvtsd_f64(h1);
        w2 = _mm_cvtsd_f64(h2);
        s.t = t;
        s.tPrev = tPrev;
        s.remaining = remaining;
        s.u1 = _mm_cvtsd_f64(_mm_unpackhi_pd(h1, h1));
        s.u2 = _mm_cvtsd_f64(_mm_unpackhi_pd(h2, h2));
    }
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, c1 = s.c1, c2 = s.c2;
    for (; i < n; ++i) {
        const double w0 = (w1 * c1 + c2 * w2) + in[i];
        out[i] = V::y(w0, w1, w2, b0, b1, b2);
        w2 = w1;
        w1 = w0;
    }
    // A history that is no longer finite would stay so: the section restarts from silence.
    if (!zepraFinite(w1, w2, s.u1, s.u2) && zepraStateGuardOn()) {
        w1 = w2 = 0.0;
        s.u1 = s.u2 = 0.0;
    }
    s.w1 = w1;
    s.w2 = w2;
    store(op->operand[1], s);
}

enum class OnePole { Lp, Hp, HpGain };

template <OnePole V>
void onePoleRun(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* in = static_cast<const double*>(op->operand[2]);
    CZEPRAOnePoleState st = load<CZEPRAOnePoleState>(op->operand[1]);
    double s = st.s;
    int i = 0;
    if (st.remaining >= 1) {
        double t = st.t, tPrev = st.tPrev;
        int32_t remaining = st.remaining;
        while (remaining >= 1 && i < n) {
            const double x = in[i];
            const double ik = (0.5 - t) * st.nk + (0.5 + t) * st.k;
            double ig = 0.0;
            if constexpr (V == OnePole::HpGain) ig = (0.5 - t) * st.ng + (0.5 + t) * st.g;
            const double next = st.tStep * t - tPrev;
            tPrev = t;
            t = next;
            s = s + (x - s) * ik;
            if constexpr (V == OnePole::Lp)
                out[i] = s;
            else if constexpr (V == OnePole::Hp)
                out[i] = x - s;
            else
                out[i] = (x - s) * ig;
            --remaining;
            ++i;
            if (remaining == 0) {
                st.k = st.nk;
                if constexpr (V == OnePole::HpGain) st.g = st.ng;
                if (st.pending == 1) {
                    st.nk = st.pk;
                    st.ng = st.pg;
                    st.pending = 0;
                    startFade(st);
                    t = st.t;
                    tPrev = st.tPrev;
                    remaining = st.remaining;
                }
            }
        }
        st.t = t;
        st.tPrev = tPrev;
        st.remaining = remaining;
    }
    const double k = st.k, g = st.g;
    for (; i < n; ++i) {
        const double x = in[i];
        s = s + (x - s) * k;
        if constexpr (V == OnePole::Lp)
            out[i] = s;
        else if constexpr (V == OnePole::Hp)
            out[i] = x - s;
        else
            out[i] = (x - s) * g;
    }
    if (!zepraFinite(s) && zepraStateGuardOn()) s = 0.0;
    st.s = s;
    store(op->operand[1], st);
}

} // namespace

void ZEPRA_fltbiqi(CZEPRAOp* op) {
    CZEPRABiquadState s{};
    const double* c = static_cast<const double*>(op->operand[1]);
    s.b0 = c[0];
    s.b1 = c[1];
    s.b2 = c[2];
    s.c1 = -c[3];
    s.c2 = -c[4];
    s.w1 = s.w2 = 0.0;
    s.length = fadeLength(0.025, op->constant);
    s.remaining = 0;
    s.pending = 0;
    store(op->operand[0], s);
}

void ZEPRA_fltbiqu(CZEPRAOp* op) {
    CZEPRABiquadState s = load<CZEPRABiquadState>(op->operand[0]);
    const double* c = static_cast<const double*>(op->operand[1]);
    if (s.remaining != 0) {
        s.pb0 = c[0];
        s.pb1 = c[1];
        s.pb2 = c[2];
        s.pc1 = -c[3];
        s.pc2 = -c[4];
        s.pending = 1;
    } else if (s.length < 1) {
        // No fade at this rate: the new coefficients apply at once.
        s.b0 = c[0];
        s.b1 = c[1];
        s.b2 = c[2];
        s.c1 = -c[3];
        s.c2 = -c[4];
    } else {
        startFade(s);
        s.u1 = s.w1;
        s.u2 = s.w2;
        s.nb0 = c[0];
        s.nb1 = c[1];
        s.nb2 = c[2];
        s.nc1 = -c[3];
        s.nc2 = -c[4];
    }
    store(op->operand[0], s);
}

void ZEPRA_fltbiqcommon(CZEPRAOp* op) {
    biquadRun<Common>(op);
}
void ZEPRA_fltbiqlp(CZEPRAOp* op) {
    biquadRun<Lp>(op);
}
void ZEPRA_fltbiqhp(CZEPRAOp* op) {
    biquadRun<Hp>(op);
}
void ZEPRA_fltbiqbp(CZEPRAOp* op) {
    biquadRun<Bp>(op);
}
void ZEPRA_fltbiqnotch(CZEPRAOp* op) {
    biquadRun<Notch>(op);
}

void ZEPRA_fltlphp1i(CZEPRAOp* op) {
    CZEPRAOnePoleState s{};
    const double* c = static_cast<const double*>(op->operand[1]);
    s.k = 1.0 + c[2];
    s.g = c[1] / c[2];
    s.s = 0.0;
    s.length = fadeLength(0.015, op->constant);
    s.remaining = 0;
    s.pending = 0;
    store(op->operand[0], s);
}

void ZEPRA_fltlphp1u(CZEPRAOp* op) {
    CZEPRAOnePoleState s = load<CZEPRAOnePoleState>(op->operand[0]);
    const double* c = static_cast<const double*>(op->operand[1]);
    const double k = 1.0 + c[2];
    const double g = c[1] / c[2];
    if (s.remaining != 0) {
        s.pk = k;
        s.pg = g;
        s.pending = 1;
    } else if (s.length < 1) {
        s.k = k;
        s.g = g;
    } else {
        startFade(s);
        s.nk = k;
        s.ng = g;
    }
    store(op->operand[0], s);
}

void ZEPRA_fltlp1(CZEPRAOp* op) {
    onePoleRun<OnePole::Lp>(op);
}
void ZEPRA_flthp1(CZEPRAOp* op) {
    onePoleRun<OnePole::Hp>(op);
}
void ZEPRA_flthp1g(CZEPRAOp* op) {
    onePoleRun<OnePole::HpGain>(op);
}

namespace zepra {
const CZEPRAOpDesc fltbiqi{&ZEPRA_fltbiqi, 2, 1, "ZEPRA_fltbiqi"};
const CZEPRAOpDesc fltbiqu{&ZEPRA_fltbiqu, 2, 1, "ZEPRA_fltbiqu"};
const CZEPRAOpDesc fltbiqcommon{&ZEPRA_fltbiqcommon, 3, 3, "ZEPRA_fltbiqcommon"};
const CZEPRAOpDesc fltbiqlp{&ZEPRA_fltbiqlp, 3, 3, "ZEPRA_fltbiqlp"};
const CZEPRAOpDesc fltbiqhp{&ZEPRA_fltbiqhp, 3, 3, "ZEPRA_fltbiqhp"};
const CZEPRAOpDesc fltbiqbp{&ZEPRA_fltbiqbp, 3, 3, "ZEPRA_fltbiqbp"};
const CZEPRAOpDesc fltbiqnotch{&ZEPRA_fltbiqnotch, 3, 3, "ZEPRA_fltbiqnotch"};
const CZEPRAOpDesc fltlphp1i{&ZEPRA_fltlphp1i, 2, 1, "ZEPRA_fltlphp1i"};
const CZEPRAOpDesc fltlphp1u{&ZEPRA_fltlphp1u, 2, 1, "ZEPRA_fltlphp1u"};
const CZEPRAOpDesc fltlp1{&ZEPRA_fltlp1, 3, 3, "ZEPRA_fltlp1"};
const CZEPRAOpDesc flthp1{&ZEPRA_flthp1, 3, 3, "ZEPRA_flthp1"};
const CZEPRAOpDesc flthp1g{&ZEPRA_flthp1g, 3, 3, "ZEPRA_flthp1g"};
} // namespace zepra

} // namespace qor
