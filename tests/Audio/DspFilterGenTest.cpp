// Filter generators made by tag: the reference designs and magnitudes, the missing-parameter and
// unstable-design rules, kernel-set sharing, arrays, serial cascades and the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "Audio/Filters/CAudioFilterBreltGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/Filters/FilterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "kernels/ZepraDsp.h"

using namespace qor;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;
// Pi written out to full double precision, used both for points on the unit circle and for the
// expected windowed sinc.
constexpr double kPi = 3.141592653589793;

// A null error means success and gives an empty string, so EXPECT_EQ(error, "") passes. Trailing
// newline and carriage-return characters are removed so the expected texts can be written without
// a line ending.
std::string firstLine(CError* error) {
    if (!error) return std::string();
    CString text;
    CError::takeText(error, text, false);
    std::string out = text.toUtf8();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// |H| of a stage (list A over 1 + list B) at f Hz.
double magnitude(const CAudioFilterStage* s, double f, double fs) {
    // z1 is e^(-jw) with w = 2 pi f / fs. For example, f = fs/4 gives z1 = -j and f = 0 gives z1 =
    // 1, where H reduces to sum(A) / (1 + sum(B)).
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    std::complex<double> num = 0, den = 1, zk = 1;
    for (int i = 0; i < s->listA.count(); ++i, zk *= z1)
        num += s->listA[i] * zk;
    // The denominator's leading 1 is already in den, so list B starts at the power z^-1, not z^0.
    zk = z1;
    for (int i = 0; i < s->listB.count(); ++i, zk *= z1)
        den += s->listB[i] * zk;
    return std::abs(num / den);
}
double dB(double m) {
    return 20.0 * std::log10(m);
}

// Each test gets a fresh class registry built from the core and filter creator tables and a new
// shared root. SetUp clears both first, so nothing registered earlier carries over. TearDown
// destroys the root, and with it every object the test created under it.
class DspGen : public ::testing::Test {
protected:
    void SetUp() override {
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        // buildClassRegistry returns an error object, null on success; ASSERT stops SetUp if
        // either table fails to register.
        ASSERT_EQ(buildClassRegistry({coreCreatorTable(), filterCreatorTable()}), nullptr);
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
    }
    void TearDown() override {
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    template <class T>
    T* make(CObject* parent, const char* tag, const char* name, const Attrs& attrs, std::string& error) {
        // The attributes go into a pending map that createChild reads while it builds the object.
        CAttrMap pending;
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        // child stays null when creation fails; error then holds the first line of the failure
        // text.
        error = firstLine(parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr));
        return child;
    }
    template <class T>
    T* make(const char* tag, const Attrs& attrs) {
        std::string error;
        T* g = make<T>(root, tag, "gen", attrs, error);
        EXPECT_EQ(error, "");
        return g;
    }
    // Generates with the band names "freq", "gain", "bw" (positions 0, 1, 2) or the given names.
    void gen(CAudioFilterGen* g, double fs, std::vector<double> values,
             std::vector<const char*> names = {"freq", "gain", "bw"}, CZEPRAContext* context = nullptr) {
        // Each name maps to its position in values. For example, names {"freq", "bw"} with {1000,
        // 1.0} put bw at 1 and leave gain unmapped, which is how the tests request a design with a
        // parameter missing.
        CFilterNameMap map;
        for (size_t i = 0; i < names.size(); ++i)
            map[CString(names[i])] = int32_t(i);
        // list is shared and only grows: each generate appends its stages. That is why tests call
        // list.clear() between designs and use stage(i) for the i-th result.
        g->generate(list, fs, values.data(), int32_t(values.size()), map, context);
    }
    // Returns null past the last stage, so ASSERT_NE(stage(), nullptr) can test a refused design
    // without indexing out of range.
    CAudioFilterStage* stage(int i = 0) { return list.stages.count() > i ? list.stages[i] : nullptr; }

    CObject* root = nullptr;
    CAudioFilterStageList list;
};

void expectList(const CArray<double>& got, std::vector<double> want, double tol) {
    // The counts must match exactly before any element is compared; a tolerance of 0.0 demands
    // exact equality.
    ASSERT_EQ(got.count(), int(want.size()));
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[int(i)], want[i], tol) << i;
}

} // namespace

// ---- Brelt

TEST_F(DspGen, BreltReferenceVectors) {
    // 10^(6/20), about 1.9953, is the linear gain of +6 dB.
    const double g6 = std::pow(10.0, 6.0 / 20.0);
    struct Case {
        int type;
        std::vector<double> a, b;
    } cases[] = {
        {1, {1.0583781956, -1.8704339275, 0.8311552599}, {-1.8670191499, 0.8861186780}},
        {0, {1.0533875574, -1.8803974246, 0.8462111354}, {-1.8769644571, 0.8961657252}},
        {2, {1.0534584228, -1.8802559464, 0.8459973471}, {-1.8768232372, 0.8960230606}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        list.clear();
        auto* g = make<CAudioFilterBreltGen>("audio:fltgen-brelt", {{"type", std::to_string(c.type)}});
        gen(g, 44100, {1000, g6, 1.5});
        ASSERT_NE(stage(), nullptr);
        expectList(stage()->listA, c.a, 1e-9);
        expectList(stage()->listB, c.b, 1e-9);
        // Every type leaves DC at 0 dB and reaches the requested 6 dB at the 1000 Hz centre.
        EXPECT_NEAR(dB(magnitude(stage(), 0, 44100)), 0.0, 1e-9);
        EXPECT_NEAR(dB(magnitude(stage(), 1000, 44100)), 6.0, 1e-4);
        // At the band edges (0.75 octave either side, half of the 1.5 octaves), type 1 gives 3.28
        // dB and a small 0.0158 dB residue at Nyquist. The other two types give exactly half the
        // peak in dB, 3.0 dB, at the lower edge.
        if (c.type == 1) {
            EXPECT_NEAR(dB(magnitude(stage(), 22050, 44100)), 0.0158, 1e-4);
            EXPECT_NEAR(dB(magnitude(stage(), 1000 * std::pow(2, -0.75), 44100)), 3.28, 0.01);
            EXPECT_NEAR(dB(magnitude(stage(), 1000 * std::pow(2, 0.75), 44100)), 3.28, 0.01);
        } else {
            EXPECT_NEAR(dB(magnitude(stage(), 1000 * std::pow(2, -0.75), 44100)), 3.0, 0.01);
        }
        // Removing and destroying the generator frees the name "gen" for the next case's make.
        root->removeChild(g);
        CObject::destroyObject(g);
    }
}

TEST_F(DspGen, BreltNearQuarterRateAndUnityGain) {
    auto* g = make<CAudioFilterBreltGen>("audio:fltgen-brelt", {{"type", "1"}});
    // 12000 Hz is exactly fs/4 at 48 kHz, and 10^(12/20) is about 3.98. The centre still comes
    // within 0.01 dB of 12 dB, while Nyquist keeps 4.28 dB.
    gen(g, 48000, {12000, std::pow(10.0, 12.0 / 20.0), 1.5});
    ASSERT_NE(stage(), nullptr);
    EXPECT_NEAR(dB(magnitude(stage(), 12000, 48000)), 11.99, 0.01);
    EXPECT_NEAR(dB(magnitude(stage(), 24000, 48000)), 4.28, 0.01);
    for (int type : {0, 1, 2}) {
        list.clear();
        // The type is changed on the existing generator between designs, without recreating it.
        g->type = type;
        gen(g, 44100, {1000, 1.0, 1.0});
        ASSERT_NE(stage(), nullptr);
        // A unit gain does not give a flat 0 dB here: all three types show the same -0.0087 dB at
        // the centre.
        EXPECT_NEAR(dB(magnitude(stage(), 1000, 44100)), -0.0087, 0.0005) << type;
    }
}

TEST_F(DspGen, BreltBandPasses) {
    // For type 3, the gain value sets the 6 dB centre, the response is 3 dB at 1000/sqrt(2) (half
    // an octave below, with bw 1.0), and there is no output at DC.
    auto* g = make<CAudioFilterBreltGen>("audio:fltgen-brelt", {{"type", "3"}});
    const double g6 = std::pow(10.0, 6.0 / 20.0);
    gen(g, 44100, {1000, g6, 1.0});
    ASSERT_NE(stage(), nullptr);
    EXPECT_NEAR(dB(magnitude(stage(), 1000, 44100)), 6.0, 1e-4);
    EXPECT_NEAR(dB(magnitude(stage(), 1000 * std::sqrt(0.5), 44100)), 3.0, 0.05);
    EXPECT_LT(magnitude(stage(), 0, 44100), 1e-9);
    for (int type : {4, 5}) {
        list.clear();
        g->type = type;
        // Types 4 and 5 put the centre at 0 dB even though the gain value is 7.0.
        gen(g, 44100, {1000, 7.0, 1.0});
        ASSERT_NE(stage(), nullptr);
        EXPECT_NEAR(dB(magnitude(stage(), 1000, 44100)), 0.0, 1e-3) << type;
    }
}

TEST_F(DspGen, BreltRefusesUnusableRequests) {
    // With no attributes the type defaults to 0.
    auto* g = make<CAudioFilterBreltGen>("audio:fltgen-brelt", {});
    EXPECT_EQ(g->type, 0);
    // 30000 Hz lies above the 22050 Hz Nyquist limit, and the next request lacks bw; both add no
    // stage.
    gen(g, 44100, {30000, 2.0, 1.0});
    EXPECT_EQ(list.stages.count(), 0);
    gen(g, 44100, {1000, 2.0}, {"freq", "gain"});
    EXPECT_EQ(list.stages.count(), 0);
    // Type 2 at fs/4 with 2 octaves: the prototype meets the band-edge gain at fs/2; no stage.
    g->type = 2;
    gen(g, 48000, {12000, 4.0, 2.0});
    EXPECT_EQ(list.stages.count(), 0);
    // A centre at fs/2 and a gain of NaN are refused the same way.
    gen(g, 48000, {24000, 4.0, 1.0});
    EXPECT_EQ(list.stages.count(), 0);
    gen(g, 48000, {1000, std::nan(""), 1.0});
    EXPECT_EQ(list.stages.count(), 0);
    std::string error;
    // The type is checked when the object is created, so a bad value fails make itself, with the
    // value quoted in the text.
    make<CAudioFilterBreltGen>(root, "audio:fltgen-brelt", "bad", {{"type", "6"}}, error);
    EXPECT_EQ(error, "Invalid filter type '6' specified.");
}

// ---- RBJ

TEST_F(DspGen, RbjEdgeCases) {
    // RBJ also defaults to type 0. 12000 Hz is above Nyquist for 22050 Hz, and the next request
    // has no gain mapped.
    auto* lp = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {});
    EXPECT_EQ(lp->type, 0);
    gen(lp, 22050, {12000, 1.0, 1.0});
    EXPECT_EQ(list.stages.count(), 0);
    gen(lp, 48000, {1000, 1.0}, {"freq", "bw"});
    EXPECT_EQ(list.stages.count(), 0);
    // f0 = fs/2 designs a pole on the unit circle: refused.
    gen(lp, 44100, {22050, 1.0, 1.0});
    EXPECT_EQ(list.stages.count(), 0);

    // Type 6 at unit gain with is-inverted: the numerator equals the denominator (1, B0, B1), so
    // the stage passes the signal unchanged.
    auto* peak = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "6"}, {"is-inverted", "true"}});
    gen(peak, 48000, {1000, 1.0, 1.0});
    ASSERT_NE(stage(), nullptr);
    EXPECT_NEAR(stage()->listA[1], stage()->listB[0], 1e-15);
    EXPECT_NEAR(stage()->listA[2], stage()->listB[1], 1e-15);
    EXPECT_NEAR(stage()->listA[0], 1.0, 1e-15);

    list.clear();
    // Gain 4 (12.04 dB) appears in full at DC, not at all at Nyquist, and as half, 6.02 dB, at the
    // 1000 Hz corner.
    auto* ls = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "7"}});
    gen(ls, 48000, {1000, 4.0, 1.0});
    EXPECT_NEAR(dB(magnitude(stage(), 0, 48000)), 12.04, 0.01);
    EXPECT_NEAR(dB(magnitude(stage(), 24000, 48000)), 0.0, 0.01);
    EXPECT_NEAR(dB(magnitude(stage(), 1000, 48000)), 6.02, 0.01);

    list.clear();
    // With is-q the third value is read as Q. Q = 1/sqrt(2) on the default type puts the corner
    // 3.0103 dB down.
    auto* q = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"is-q", "true"}});
    gen(q, 48000, {1000, 1.0, 0.7071067811865476});
    EXPECT_NEAR(dB(magnitude(stage(), 1000, 48000)), -3.0103, 1e-3);

    list.clear();
    // Type 10 has exactly unit magnitude at both DC and Nyquist.
    auto* t10 = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "10"}});
    gen(t10, 48000, {3000, 1.0, 1.0});
    EXPECT_NEAR(magnitude(stage(), 0, 48000), 1.0, 1e-12);
    EXPECT_NEAR(magnitude(stage(), 24000, 48000), 1.0, 1e-12);

    std::string error;
    make<CAudioFilterRBJGen>(root, "audio:fltgen-rbj", "bad", {{"type", "11"}}, error);
    EXPECT_EQ(error, "Invalid filter type '11' specified.");
    // Negative types fail with the same message form as types that are too large.
    make<CAudioFilterRBJGen>(root, "audio:fltgen-rbj", "bad2", {{"type", "-1"}}, error);
    EXPECT_EQ(error, "Invalid filter type '-1' specified.");
}

TEST_F(DspGen, RbjInversionAndKernelSets) {
    // One context shared by all three generators, so equal designs can share a kernel set.
    CZEPRAContext ctx;
    auto* plain = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "1"}});
    auto* inv = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "1"}, {"is-inverted", "true"}});
    gen(plain, 48000, {500, 1.0, 1.0}, {"freq", "gain", "bw"}, &ctx);
    gen(inv, 48000, {500, 1.0, 1.0}, {"freq", "gain", "bw"}, &ctx);
    ASSERT_EQ(list.stages.count(), 2);
    // Inversion negates the numerator exactly (EXPECT_EQ, not a tolerance).
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stage(0)->listA[i], -stage(1)->listA[i]);
    // Plain and inverted stages share one kernel set with 200 bytes of state, which is 25 doubles.
    EXPECT_EQ(stage(0)->kernelSet, stage(1)->kernelSet);
    EXPECT_EQ(stage(0)->kernelSet->run, &zepra::fltbiqhp);
    EXPECT_EQ(stage(0)->kernelSet->stateBytes, 200u);
    auto* brelt = make<CAudioFilterBreltGen>("audio:fltgen-brelt", {{"type", "1"}});
    gen(brelt, 48000, {500, 2.0, 1.0}, {"freq", "gain", "bw"}, &ctx);
    // The Brelt stage gets a set of its own, made of the common biquad run plus the fltbiqi init
    // and fltbiqu update.
    EXPECT_NE(stage(2)->kernelSet, stage(0)->kernelSet);
    EXPECT_EQ(stage(2)->kernelSet->run, &zepra::fltbiqcommon);
    EXPECT_EQ(stage(2)->kernelSet->init, &zepra::fltbiqi);
    EXPECT_EQ(stage(2)->kernelSet->update, &zepra::fltbiqu);
}

// ---- First order

TEST_F(DspGen, FirstOrderDesigns) {
    // Type 0 at fs/4: the pole is p = 2 - sqrt(3), about 0.268, and the numerator is (1 - p, 0),
    // so DC gain is (1 - p)/(1 - p) = 1. At z^-1 = -j the gain is 0.732/1.035, about 0.707, the -3
    // dB point.
    auto* lp = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {});
    gen(lp, 48000, {12000}, {"freq"});
    ASSERT_NE(stage(), nullptr);
    const double p = 2.0 - std::sqrt(3.0);
    expectList(stage()->listA, {1.0 - p, 0.0}, 1e-15);
    expectList(stage()->listB, {-p}, 1e-15);
    EXPECT_NEAR(magnitude(stage(), 12000, 48000), std::sqrt(0.5), 1e-12);

    list.clear();
    auto* hp = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "1"}});
    gen(hp, 44100, {100}, {"freq"});
    ASSERT_NE(stage(), nullptr);
    // Type 1 has A0 = -A1, which puts a zero at DC. The Nyquist gain (A0 - A1)/(1 - B0) = 2 A0/(1
    // + q) matches 2q/(1 + q) only when A0 equals q = -B0.
    EXPECT_EQ(stage()->listA[0], -stage()->listA[1]);
    const double q = -stage()->listB[0];
    EXPECT_NEAR(magnitude(stage(), 22050, 44100), 2 * q / (1 + q), 1e-12);
    EXPECT_EQ(magnitude(stage(), 0, 44100), 0.0);

    list.clear();
    // Type 2 gives 10^(-3/20) = 0.70794578 at its own frequency across 5 Hz to 20 kHz. The four
    // designs append four stages, checked in order.
    auto* hpg = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "2"}});
    for (double f : {5.0, 100.0, 3000.0, 20000.0})
        gen(hpg, 44100, {f}, {"freq"});
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(magnitude(stage(i), stage(i) ? std::vector<double>{5, 100, 3000, 20000}[i] : 0, 44100),
                    0.7079457843841379, 1e-12);

    list.clear();
    // Zero, negative and missing frequencies (the last run maps only "gain") each add nothing.
    gen(lp, 44100, {0.0}, {"freq"});
    gen(lp, 44100, {-5.0}, {"freq"});
    gen(lp, 44100, {5.0}, {"gain"});
    EXPECT_EQ(list.stages.count(), 0);

    std::string error;
    make<CAudioFilterLPHP1Gen>(root, "audio:fltgen-lphp1", "bad", {{"type", "3"}}, error);
    EXPECT_EQ(error, "Invalid filter type '3' specified.");
}

TEST_F(DspGen, FirstOrderKernelSets) {
    CZEPRAContext ctx;
    // Two type-2 designs at different frequencies share one set, so the set does not depend on the
    // coefficients. Its state is 104 bytes, 13 doubles.
    auto* a = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "2"}});
    gen(a, 44100, {50}, {"freq"}, &ctx);
    gen(a, 44100, {80}, {"freq"}, &ctx);
    ASSERT_EQ(list.stages.count(), 2);
    EXPECT_EQ(stage(0)->kernelSet, stage(1)->kernelSet);
    EXPECT_EQ(stage(0)->kernelSet->run, &zepra::flthp1g);
    EXPECT_EQ(stage(0)->kernelSet->stateBytes, 104u);
    // The context keeps the sets in a filter workspace found under id 65535, where the type-2 set
    // sits under key 16.
    auto* ws = static_cast<CZEPRAFilterWorkspace*>(ctx.findWorkspace(65535));
    ASSERT_NE(ws, nullptr);
    EXPECT_TRUE(ws->kernelSets.contains(16));
}

// ---- Half-band

TEST_F(DspGen, HalfBandListsAndKernelSets) {
    CZEPRAContext ctx;
    // The half-band design uses no band values, so the odd rate 1234 and an empty value list still
    // produce a stage. With one coefficient per list, the state is 160 bytes, kernel index 0 is
    // used, one op serves as both init and update, and latency stays 0.
    auto* g = make<CAudioFilterHBFGen>("audio:fltgen-hbf", {{"a", "0.5"}, {"b", "0.25"}});
    gen(g, 1234, {}, {}, &ctx);
    ASSERT_NE(stage(), nullptr);
    EXPECT_EQ(stage()->kernelSet->stateBytes, 160u);
    EXPECT_EQ(stage()->kernelSet->run, &zepra::flthbf[0]);
    EXPECT_EQ(stage()->kernelSet->init, &zepra::flthbfi[0]);
    EXPECT_EQ(stage()->kernelSet->update, &zepra::flthbfi[0]);
    EXPECT_EQ(list.latency, 0);

    auto* p = make<CAudioFilterHBFGen>("audio:fltgen-hbf",
                                       {{"a", "1,,2, 3,+4,5e1,-.5,5."}, {"b", "1,2,3,4,5,6,7"}});
    expectList(p->a, {1.0, 2.0, 0.0, 0.0, 0.0, -0.5, 5.0}, 0.0);
    (void)p;
    std::string error;
    // Counts are checked at creation: they must be equal, each list needs at least one value, and
    // at most 8 are allowed.
    make<CAudioFilterHBFGen>(root, "audio:fltgen-hbf", "n1", {{"a", "1,2,3,4"}, {"b", "1,2,3,4,5"}}, error);
    EXPECT_EQ(error, "Coefficient count should match in 'a' and 'b' coefficient lists.");
    make<CAudioFilterHBFGen>(root, "audio:fltgen-hbf", "n2", {{"a", "0.1"}}, error);
    EXPECT_EQ(error, "Not enough 'b' coefficients defined.");
    make<CAudioFilterHBFGen>(root, "audio:fltgen-hbf", "n3", {{"b", "0.1"}}, error);
    EXPECT_EQ(error, "Not enough 'a' coefficients defined.");
    make<CAudioFilterHBFGen>(root, "audio:fltgen-hbf", "n4",
                             {{"a", "1,2,3,4,5,6,7,8,9"}, {"b", "1,2,3,4,5,6,7,8,9"}}, error);
    EXPECT_EQ(error, "Too many coefficients defined: at most 8 in each of the 'a' and 'b' lists.");
    // Long fractions parse as integer part + digits / 10^k without overflow.
    auto* longer = make<CAudioFilterHBFGen>(
        "audio:fltgen-hbf", {{"a", "0.0096712362725644290123456,0.910330668655478850"}, {"b", "1,2"}});
    // Only the first 18 fraction digits count: "0.0096712362725644290123456" becomes
    // 009671236272564429 / 10^18, and the digits after that are ignored.
    EXPECT_EQ(longer->a[0], 9671236272564429.0 / 1e18);
    EXPECT_EQ(longer->a[1], 910330668655478850.0 / 1e18);

    auto* three = make<CAudioFilterHBFGen>("audio:fltgen-hbf", {{"a", "1,2,3"}, {"b", "1,2,3"}});
    auto* four = make<CAudioFilterHBFGen>("audio:fltgen-hbf", {{"a", "1,2,3,4"}, {"b", "1,2,3,4"}});
    auto* four2 = make<CAudioFilterHBFGen>("audio:fltgen-hbf", {{"a", "4,3,2,1"}, {"b", "1,2,3,4"}});
    list.clear();
    gen(three, 44100, {}, {}, &ctx);
    gen(four, 44100, {}, {}, &ctx);
    gen(four2, 96000, {}, {}, &ctx);
    // Sets follow the coefficient count: 3 and 4 coefficients differ, while two 4-coefficient
    // designs with different values and rates share one set of 400 bytes.
    EXPECT_NE(stage(0)->kernelSet, stage(1)->kernelSet);
    EXPECT_EQ(stage(1)->kernelSet, stage(2)->kernelSet);
    EXPECT_EQ(stage(1)->kernelSet->stateBytes, 400u);
}

// ---- FIR low-pass

TEST_F(DspGen, FirLowPassWorkedExample) {
    auto* g = make<CAudioFilterFIRLPGen>("audio:fltgen-firlp", {});
    const char* names[] = {"length", "freq", "power", "fixsr"};
    struct Row {
        double freq, length;
        int v, taps, latency;
    } rows[] = {{10788, 0.00573696145124716553, 129, 518, 258}, {12000, 0.00068027210884353741, 13, 54, 26}};
    for (const auto& r : rows) {
        list.clear();
        // power 1 and fixsr 1 give the squared design, its taps centred on 2v.
        gen(g, 44100, {r.length, r.freq, 1, 1}, {names[0], names[1], names[2], names[3]});
        ASSERT_NE(stage(), nullptr);
        EXPECT_EQ(stage()->kernelSet, nullptr);
        EXPECT_EQ(stage()->listA.count(), r.taps);
        EXPECT_EQ(list.latency, r.latency);
        // Symmetric about tap 2v, the last tap zero within rounding, the response the square of the sinc's.
        const double* h = stage()->listA.data();
        for (int i = 0; i <= 2 * r.v; ++i)
            EXPECT_NEAR(h[2 * r.v - i], h[2 * r.v + i], 1e-13);
        EXPECT_NEAR(h[r.taps - 1], 0.0, 1e-13);
    }
    // Without power: 2v + 1 taps, the centre wc / pi, windowed sinc.
    list.clear();
    // Power 0.49 gives the single windowed sinc: 2v + 1 = 259 taps with the latency v = 129.
    gen(g, 44100, {0.00573696145124716553, 10788, 0.49}, {"length", "freq", "power"});
    ASSERT_EQ(stage()->listA.count(), 259);
    EXPECT_EQ(list.latency, 129);
    // M = 44100^2 * (253/44100) / 10788 * 0.125, about 129.3, which matches v = 129. It also sets
    // the width of the three-term window.
    const double M = 44100.0 * 44100.0 * 0.00573696145124716553 / 10788 * 0.125;
    // wc = 2 pi 10788 / 44100, about 1.537 rad; the centre tap is wc / pi.
    const double wc = 10788 * 6.283185307179586 / 44100;
    for (int n = 0; n < 259; ++n) {
        const int k = n - 129;
        const double w = 0.42 + 0.5 * std::cos(kPi * k / M) + 0.08 * std::cos(2 * kPi * k / M);
        const double want = k == 0 ? wc / kPi : std::sin(wc * k) / (kPi * k) * w;
        ASSERT_NEAR(stage()->listA[n], want, 1e-13) << n;
    }
}

TEST_F(DspGen, FirLowPassLimits) {
    auto* g = make<CAudioFilterFIRLPGen>("audio:fltgen-firlp", {});
    // M = 44100^2 * 1e-6 / 1000 * 0.125, about 0.24, which gives one tap equal to 2*1000/44100,
    // with no latency.
    gen(g, 44100, {1e-6, 1000}, {"length", "freq"});
    ASSERT_NE(stage(), nullptr);
    EXPECT_EQ(stage()->listA.count(), 1); // M < 1: one tap wc / pi
    EXPECT_EQ(stage()->listA[0], 1000 * 6.283185307179586 / 44100 / kPi);
    EXPECT_EQ(list.latency, 0);
    list.clear();
    // A missing frequency, a missing length or a negative frequency: none of the three adds a
    // stage.
    gen(g, 44100, {0.005}, {"length"});
    gen(g, 44100, {1000}, {"freq"});
    gen(g, 44100, {0.005, -1.0}, {"length", "freq"});
    EXPECT_EQ(list.stages.count(), 0);
    // The longest request stays within the tap limit; power is clamped to 4 before rounding.
    list.clear();
    // Here M is in the millions, so the limit decides the length: the tap count stays within
    // kMaxTaps and is a multiple of 16, even with a huge power.
    gen(g, 44100, {0.5, 20, 1e9}, {"length", "freq", "power"});
    ASSERT_NE(stage(), nullptr);
    EXPECT_LE(stage()->listA.count(), CAudioFilterFIRLPGen::kMaxTaps);
    EXPECT_EQ(stage()->listA.count() % 16, 0);
    // A rate far below the audio range overflows the taps: no stage, no latency.
    list.clear();
    // fs = 1e-300: the request fails without touching the latency.
    gen(g, 1e-300, {0.01, 1000, 1}, {"length", "freq", "power"});
    EXPECT_EQ(list.stages.count(), 0);
    EXPECT_EQ(list.latency, 0);
    list.clear();
    // A NaN power yields an odd tap count, the shape of the unsquared design.
    gen(g, 44100, {0.005, 1000, std::nan("")}, {"length", "freq", "power"});
    ASSERT_NE(stage(), nullptr);
    EXPECT_EQ(stage()->listA.count() % 2, 1);
}

TEST_F(DspGen, RealDftRoundTripAndLayout) {
    for (int size : {2, 4, 8, 64, 1024}) {
        std::vector<double> x(size), y;
        for (int i = 0; i < size; ++i)
            x[i] = std::sin(0.37 * i * i) + 0.1 * i;
        y = x;
        // The transform works in place. y[0] holds the real DC bin and y[1] the real Nyquist bin;
        // bin k otherwise sits in y[2k] (real) and y[2k+1] (imaginary).
        CAudioFilterFIRLPGen::realDft(y.data(), size, +1);
        // Compare with a direct DFT.
        for (int k = 0; k <= size / 2; ++k) {
            std::complex<double> X = 0;
            for (int n = 0; n < size; ++n)
                X += x[n] * std::polar(1.0, -2 * kPi * double((k * n) % size) / size);
            const double re = k == 0 ? y[0] : k == size / 2 ? y[1] : y[2 * k];
            const double im = (k == 0 || k == size / 2) ? 0.0 : y[2 * k + 1];
            EXPECT_NEAR(re, X.real(), 1e-9) << size << " " << k;
            EXPECT_NEAR(im, X.imag(), 1e-9) << size << " " << k;
        }
        // Direction -1 undoes +1 including the scale, so y returns to x within 1e-12.
        CAudioFilterFIRLPGen::realDft(y.data(), size, -1);
        for (int i = 0; i < size; ++i)
            EXPECT_NEAR(y[i], x[i], 1e-12);
    }
}

// ---- Framework: arrays, serial cascades, bypass

TEST_F(DspGen, ArrayPositionsAndErrors) {
    auto* gA = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {});
    std::string error;
    CObject* gB = make<CAudioFilterBypassGen>(root, "audio:fltgen-bypass", "byp", {}, error);
    auto* arr = make<CAudioFilterGenArray>(root, "audio:fltgen-array", "arr", {}, error);
    ASSERT_NE(arr, nullptr);
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "i0",
                                   {{"fltgen", "^^gen"}, {"index", "0"}}, error);
    EXPECT_EQ(error, "");
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "i1",
                                   {{"fltgen", "^^gen"}, {"index", "2"}}, error);
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "i2",
                                   {{"fltgen", "^^byp"}, {"index", "2"}}, error);
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "i3",
                                   {{"fltgen", "^^byp"}, {"index", "-1"}}, error);
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "i4",
                                   {{"fltgen", "^^byp"}, {"index", "2000000000"}}, error);
    EXPECT_EQ(error, "");
    // The references are resolved in initChilds, and getGen is only checked after it returns null.
    ASSERT_EQ(arr->initChilds(), nullptr);
    EXPECT_EQ(arr->getGen(0), gA);
    EXPECT_EQ(arr->getGen(1), nullptr);
    // Two items sit at index 2 and the later one, byp, is found there. Positions 1 and 3 and index
    // -1 give null, and entries counts 3 despite five items.
    EXPECT_EQ(arr->getGen(2), gB);
    EXPECT_EQ(arr->getGen(3), nullptr);
    EXPECT_EQ(arr->getGen(-1), nullptr);
    EXPECT_EQ(arr->entries.count(), 3);

    // Creation fails outside an array, for an empty name, for a name that finds nothing, and for
    // one that finds a non-generator. Only the start of the last two texts is compared.
    make<CAudioFilterGenArrayItem>(root, "audio:fltgen-array-item", "lost", {{"fltgen", "gen"}}, error);
    EXPECT_EQ(error, "CAudioFilterGenArray class parent expected.");
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "e1", {{"fltgen", ""}}, error);
    EXPECT_EQ(error, "Object name attribute 'fltgen' cannot be empty.");
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "e2", {{"fltgen", "^^nothing"}}, error);
    EXPECT_EQ(error.rfind("Name attribute 'fltgen' refers to a non-existent object '^^nothing'", 0), 0u)
        << error;
    make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "e3", {{"fltgen", "^^arr"}}, error);
    EXPECT_EQ(error.rfind("Name attribute 'fltgen' refers to object '^^arr'", 0), 0u) << error;

    // The bypass generator leaves the list as it was.
    gen(gA, 44100, {100}, {"freq"});
    gen(static_cast<CAudioFilterGen*>(gB), 44100, {100}, {"freq"});
    EXPECT_EQ(list.stages.count(), 1);
}

TEST_F(DspGen, SerialCascadeScalesByPosition) {
    auto* hp = make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {{"type", "1"}});
    std::string error;
    auto* serial = make<CAudioFilterSerialGen>(root, "audio:fltgen-serial", "hp1b", {}, error);
    // Both items scale the frequency by 0.6435815012, so each stage is designed at 6 * 0.6436,
    // about 3.86 Hz.
    auto* i1 = make<CAudioFilterSerialGenItem>(serial, "audio:fltgen-serial-item", "a",
                                               {{"fltgen", "^^gen"}, {"adjust", "0.6435815012"}}, error);
    make<CAudioFilterSerialGenItem>(serial, "audio:fltgen-serial-item", "b",
                                    {{"fltgen", "^^gen"}, {"adjust", "0.6435815012"}}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(serial->initChilds(), nullptr);
    ASSERT_EQ(serial->items.count(), 2);
    EXPECT_EQ(i1->adjust.count(), 1);
    // The serial generator appends one stage per item, in item order.
    gen(serial, 44100, {6.0}, {"freq"});
    ASSERT_EQ(list.stages.count(), 2);
    CAudioFilterStageList single;
    CFilterNameMap map;
    map[CString("freq")] = 0;
    const double scaled = 0.6435815012 * 6.0;
    hp->generate(single, 44100, &scaled, 1, map, nullptr);
    EXPECT_EQ(stage(0)->listB[0], single.stages[0]->listB[0]);
    EXPECT_EQ(stage(1)->listA[0], single.stages[0]->listA[0]);
    // Two identical high-pass stages, each -1.5 dB at 6 Hz, multiply to -3 dB for the cascade.
    const double cascade = magnitude(stage(0), 6.0, 44100) * magnitude(stage(1), 6.0, 44100);
    EXPECT_NEAR(dB(cascade), -3.0, 0.05);

    auto* parsed = make<CAudioFilterSerialGenItem>(serial, "audio:fltgen-serial-item", "c",
                                                   {{"fltgen", "^^gen"}, {"adjust", "0.5,x,,2"}}, error);
    ASSERT_NE(parsed, nullptr);
    expectList(parsed->adjust, {0.5, 1.0, 2.0}, 0.0);
    make<CAudioFilterSerialGenItem>(serial, "audio:fltgen-serial-item", "d", {{"fltgen", ""}}, error);
    EXPECT_EQ(error, "Object name attribute 'fltgen' cannot be empty.");
}

TEST_F(DspGen, SerialFactorsScaleOnlyTheirPositions) {
    auto* rbj = make<CAudioFilterRBJGen>("audio:fltgen-rbj", {{"type", "6"}});
    std::string error;
    auto* serial = make<CAudioFilterSerialGen>(root, "audio:fltgen-serial", "chain", {}, error);
    make<CAudioFilterSerialGenItem>(serial, "audio:fltgen-serial-item", "a",
                                    {{"fltgen", "^^gen"}, {"adjust", "0.5"}}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(serial->initChilds(), nullptr);
    // Factor 0.5 turns 2000 Hz into the direct design's 1000 Hz, while gain 4.0 and bw 1.5 pass
    // unscaled, as the equal coefficients show.
    gen(serial, 48000, {2000, 4.0, 1.5});
    gen(rbj, 48000, {1000, 4.0, 1.5});
    ASSERT_EQ(list.stages.count(), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stage(0)->listA[i], stage(1)->listA[i]);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(stage(0)->listB[i], stage(1)->listB[i]);
    // Without a context the stages carry no kernel set.
    EXPECT_EQ(stage(0)->kernelSet, nullptr);
}

TEST_F(DspGen, ArrayItemWithoutIndexSitsAtZero) {
    make<CAudioFilterLPHP1Gen>("audio:fltgen-lphp1", {});
    std::string error;
    auto* arr = make<CAudioFilterGenArray>(root, "audio:fltgen-array", "arr", {}, error);
    auto* item =
        make<CAudioFilterGenArrayItem>(arr, "audio:fltgen-array-item", "i", {{"fltgen", "^^gen"}}, error);
    ASSERT_EQ(error, "");
    // With no index attribute the item takes position 0, and the array holds that single entry.
    EXPECT_EQ(item->index, 0);
    ASSERT_EQ(arr->initChilds(), nullptr);
    EXPECT_NE(arr->getGen(0), nullptr);
    EXPECT_EQ(arr->entries.count(), 1);
}
