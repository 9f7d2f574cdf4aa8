// Buffer arithmetic kernels.
#include "kernels/ZepraKernels.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace qor {

namespace {

// Operand 0 is the output buffer; in(op, i) reads operand i as an input, so inputs start at 1.
inline double* out0(CZEPRAOp* op) {
    return static_cast<double*>(op->operand[0]);
}
inline const double* in(CZEPRAOp* op, int i) {
    return static_cast<const double*>(op->operand[i]);
}

// True when the n-sample ranges at a and b share a byte but do not start at the same place. Equal
// ranges are safe for element-wise code: every element reads its own inputs before it is written.
inline bool overlaps(const double* a, const double* b, int n) {
    if (a == b) return false;
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    // The byte length is formed in uintptr_t so n * 8 cannot overflow int. Example: a = 0x1000, b
    // = 0x1008, n = 2 gives 16 bytes; 0x1000 < 0x1018 and 0x1008 < 0x1010, so the result is true.
    const uintptr_t bytes = uintptr_t(n) * sizeof(double);
    return x < y + bytes && y < x + bytes;
}

template <class... In>
inline bool anyOverlap(const double* out, int n, const In*... ins) {
    (void)out; // the fills have no input
    (void)n;
    // With no inputs the empty || fold yields false, so the fills never see an overlap.
    return (overlaps(out, ins, n) || ...);
}

// The element loop shared by the arithmetic kernels. Op::s(k, inputs...) gives one element, Op::v the
// same for two elements; both compute the same expression, so the path taken changes no result.
// With the output 8-byte aligned, no partial overlap and enough samples: a scalar head of 0 or 1 element
// brings the output to 16 bytes, then blocks of 8 samples, then a scalar tail.
template <class Op, class... In>
inline void elementwise(double* out, int n, double k, const In*... ins) {
    int i = 0;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(out);
    // A misaligned output or a partially overlapping input sends every element to the scalar loop
    // below, which keeps strict element order. An input equal to the output still takes the packed
    // path.
    if ((addr & 7) == 0 && !anyOverlap(out, n, ins...)) {
        // One scalar element aligns the stores when the output sits 8 bytes past a 16-byte
        // boundary. For example, out at 0x1008 gives head 1, and the first packed store lands at
        // 0x1010.
        const int head = (addr & 15) ? 1 : 0;
        // The packed path runs only if at least one full block of 8 follows the head. With head 1
        // and n = 8, all samples stay scalar.
        if (n >= head + 8) {
            for (; i < head; ++i)
                out[i] = Op::s(k, ins[i]...);
            const __m128d kv = _mm_set1_pd(k);
            for (; i + 8 <= n; i += 8) {
                // Only the output is known to be aligned, so the inputs use unaligned loads; every
                // input in the pack advances by the same index.
                _mm_store_pd(out + i, Op::v(kv, _mm_loadu_pd(ins + i)...));
                _mm_store_pd(out + i + 2, Op::v(kv, _mm_loadu_pd(ins + i + 2)...));
                _mm_store_pd(out + i + 4, Op::v(kv, _mm_loadu_pd(ins + i + 4)...));
                _mm_store_pd(out + i + 6, Op::v(kv, _mm_loadu_pd(ins + i + 6)...));
            }
        }
    }
    // Finishes the 0 to 7 samples after the last block, or all of them when the packed path was
    // skipped. Example: n = 21 with head 1 has blocks covering 1..16, and this loop covers 17..20.
    for (; i < n; ++i)
        out[i] = Op::s(k, ins[i]...);
}

struct Add2 {
    static double s(double, double a, double b) { return a + b; }
    static __m128d v(__m128d, __m128d a, __m128d b) { return _mm_add_pd(a, b); }
};
// Both forms add a and b before c, so the scalar path and the packed lanes round identically.
struct Add3 {
    static double s(double, double a, double b, double c) { return (a + b) + c; }
    static __m128d v(__m128d, __m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_add_pd(a, b), c); }
};
struct Add2Mul1c {
    // The constant scales the first input only; the second input is added unscaled.
    static double s(double k, double a, double b) { return a * k + b; }
    static __m128d v(__m128d k, __m128d a, __m128d b) { return _mm_add_pd(_mm_mul_pd(a, k), b); }
};
struct Add2Mul {
    static double s(double k, double a, double b) { return (a + b) * k; }
    static __m128d v(__m128d k, __m128d a, __m128d b) { return _mm_mul_pd(_mm_add_pd(a, b), k); }
};
struct Add3Mul {
    static double s(double k, double a, double b, double c) { return ((a + b) + c) * k; }
    static __m128d v(__m128d k, __m128d a, __m128d b, __m128d c) {
        return _mm_mul_pd(_mm_add_pd(_mm_add_pd(a, b), c), k);
    }
};
struct MulC {
    static double s(double k, double a) { return a * k; }
    static __m128d v(__m128d k, __m128d a) { return _mm_mul_pd(a, k); }
};
struct Mul2 {
    static double s(double, double a, double b) { return a * b; }
    static __m128d v(__m128d, __m128d a, __m128d b) { return _mm_mul_pd(a, b); }
};
// out = out + a and out = a * b + out read the output as their last input.
struct AddIn {
    static double s(double, double a, double o) { return o + a; }
    static __m128d v(__m128d, __m128d a, __m128d o) { return _mm_add_pd(o, a); }
};
struct Mul2AddIn {
    static double s(double, double a, double b, double o) { return a * b + o; }
    static __m128d v(__m128d, __m128d a, __m128d b, __m128d o) { return _mm_add_pd(_mm_mul_pd(a, b), o); }
};
struct FillC {
    // The element is the constant itself; v returns the broadcast kv unchanged.
    static double s(double k) { return k; }
    static __m128d v(__m128d k) { return k; }
};

} // namespace

void ZEPRA_copy(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = out0(op);
    const double* a = in(op, 1);
    if (out == a) return;
    // memcpy is used only for disjoint ranges longer than 12 samples. Short or overlapping copies
    // use the forward loop, which reads each a[i] just before writing out[i].
    if (n > 12 && !overlaps(out, a, n)) {
        std::memcpy(out, a, size_t(n) * sizeof(double));
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = a[i];
}

void ZEPRA_addcid(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = out0(op);
    // The addend is read once before the loop, so every element gets the same value even if
    // operand 1 points into the output.
    const double a0 = in(op, 1)[0];
    for (int i = 0; i < n; ++i)
        out[i] = out[i] + a0;
}

void ZEPRA_add2(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<Add2>(out0(op), op->count, 0.0, in(op, 1), in(op, 2));
}

void ZEPRA_add2i(CZEPRAOp* op) {
    if (op->count <= 0) return;
    double* out = out0(op);
    // The output is passed again as the last input for AddIn. Because it equals out, it counts as
    // no overlap and can still take the packed path.
    elementwise<AddIn>(out, op->count, 0.0, in(op, 1), static_cast<const double*>(out));
}

void ZEPRA_add3(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<Add3>(out0(op), op->count, 0.0, in(op, 1), in(op, 2), in(op, 3));
}

void ZEPRA_add4(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = out0(op);
    const double* a = in(op, 1);
    const double* b = in(op, 2);
    const double* c = in(op, 3);
    const double* d = in(op, 4);
    // Scalar only; the sum runs left to right as ((a + b) + c) + d.
    for (int i = 0; i < n; ++i)
        out[i] = ((a[i] + b[i]) + c[i]) + d[i];
}

void ZEPRA_add2mul1c(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<Add2Mul1c>(out0(op), op->count, op->constant, in(op, 1), in(op, 2));
}

void ZEPRA_add2mul(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<Add2Mul>(out0(op), op->count, op->constant, in(op, 1), in(op, 2));
}

void ZEPRA_add3mul(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<Add3Mul>(out0(op), op->count, op->constant, in(op, 1), in(op, 2), in(op, 3));
}

void ZEPRA_mulc(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<MulC>(out0(op), op->count, op->constant, in(op, 1));
}

void ZEPRA_mul2(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<Mul2>(out0(op), op->count, 0.0, in(op, 1), in(op, 2));
}

void ZEPRA_mul2addi(CZEPRAOp* op) {
    if (op->count <= 0) return;
    double* out = out0(op);
    elementwise<Mul2AddIn>(out, op->count, 0.0, in(op, 1), in(op, 2), static_cast<const double*>(out));
}

void ZEPRA_fill0(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<FillC>(out0(op), op->count, 0.0);
}

void ZEPRA_fillc(CZEPRAOp* op) {
    if (op->count <= 0) return;
    elementwise<FillC>(out0(op), op->count, op->constant);
}

void ZEPRA_filld(CZEPRAOp* op) {
    if (op->count <= 0) return;
    // Only the first element of operand 1 is used, and it is read once before the fill.
    const double a0 = in(op, 1)[0];
    elementwise<FillC>(out0(op), op->count, a0);
}

namespace zepra {
// The second field equals the number of operands the kernel uses, output included: copy uses 0 and
// 1, add4 uses 0 to 4, and fill0 uses only 0.
const CZEPRAOpDesc copy{&ZEPRA_copy, 2, 1, "ZEPRA_copy"};
const CZEPRAOpDesc addcid{&ZEPRA_addcid, 2, 1, "ZEPRA_addcid"};
const CZEPRAOpDesc add2{&ZEPRA_add2, 3, 1, "ZEPRA_add2"};
const CZEPRAOpDesc add2i{&ZEPRA_add2i, 2, 1, "ZEPRA_add2i"};
const CZEPRAOpDesc add3{&ZEPRA_add3, 4, 1, "ZEPRA_add3"};
const CZEPRAOpDesc add4{&ZEPRA_add4, 5, 1, "ZEPRA_add4"};
const CZEPRAOpDesc add2mul1c{&ZEPRA_add2mul1c, 3, 1, "ZEPRA_add2mul1c"};
const CZEPRAOpDesc add2mul{&ZEPRA_add2mul, 3, 1, "ZEPRA_add2mul"};
const CZEPRAOpDesc add3mul{&ZEPRA_add3mul, 4, 1, "ZEPRA_add3mul"};
const CZEPRAOpDesc mulc{&ZEPRA_mulc, 2, 1, "ZEPRA_mulc"};
const CZEPRAOpDesc mul2{&ZEPRA_mul2, 3, 1, "ZEPRA_mul2"};
const CZEPRAOpDesc mul2addi{&ZEPRA_mul2addi, 3, 1, "ZEPRA_mul2addi"};
const CZEPRAOpDesc fill0{&ZEPRA_fill0, 1, 1, "ZEPRA_fill0"};
const CZEPRAOpDesc fillc{&ZEPRA_fillc, 1, 1, "ZEPRA_fillc"};
const CZEPRAOpDesc filld{&ZEPRA_filld, 2, 1, "ZEPRA_filld"};
} // namespace zepra

} // namespace qor
