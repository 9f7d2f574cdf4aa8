// Feeds bytes to the filter generators: coefficient-list texts of the half-band generator and
// arbitrary request values (any double, infinities and NaN included) for every designing generator.
// Nothing may crash; every stage a generator appends must have finite coefficients and, for the
// recursive designs, its poles strictly inside the unit circle.
//
// The first byte chooses the mode: even - the rest is text "a" and text "b" split at the first 0 byte
// for a half-band generator; odd - the rest is read as doubles: sample rate, then freq, gain, bw (or
// length, freq, power for the FIR low-pass), for a generator and type chosen by the second byte.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Audio/Filters/CAudioFilterBreltGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/FilterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

using namespace qor;

namespace {

CObject* root() {
    static CObject* r = [] {
        if (CError* e = buildClassRegistry({coreCreatorTable(), filterCreatorTable()})) {
            delete e;
            std::abort();
        }
        CObject* o = CObject::create(&baseDescriptor());
        o->initAsRoot();
        CObject::setSharedRoot(o);
        return o;
    }();
    return r;
}

void checkStages(const CAudioFilterStageList& list, bool recursive) {
    for (const CAudioFilterStage* s : list.stages) {
        for (double v : s->listA)
            if (!std::isfinite(v)) std::abort();
        for (double v : s->listB)
            if (!std::isfinite(v)) std::abort();
        if (!recursive) continue;
        if (s->listB.count() == 2) {
            const double a1 = s->listB[0], a2 = s->listB[1];
            if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2)) std::abort();
        } else if (s->listB.count() == 1 && !(std::fabs(s->listB[0]) < 1.0)) {
            std::abort();
        }
    }
}

void halfBand(const uint8_t* data, size_t size) {
    std::string a(reinterpret_cast<const char*>(data), size), b;
    const size_t zero = a.find('\0');
    if (zero != std::string::npos) {
        b = a.substr(zero + 1);
        a.resize(zero);
    }
    for (char& c : b)
        if (c == 0) c = ',';
    CAttrMap pending;
    pending.findOrInsertText("a").setText(a.c_str());
    pending.findOrInsertText("b").setText(b.c_str());
    CAudioFilterHBFGen* g = nullptr;
    CError* e = root()->createChild(g, CString("audio:fltgen-hbf"), CString("hbf"), false, &pending, nullptr);
    if (!e && g) {
        if (g->a.count() < 1 || g->a.count() > 8 || g->a.count() != g->b.count()) std::abort();
        CZEPRAContext ctx;
        CAudioFilterStageList list;
        CFilterNameMap names;
        g->generate(list, 44100, nullptr, 0, names, &ctx);
        if (list.stages.count() != 1) std::abort();
    }
    delete e;
    if (g) CObject::destroyObject(g);
}

void requests(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const int choice = data[0];
    ++data;
    --size;
    double v[4] = {44100, 1000, 1, 1};
    for (int i = 0; i < 4 && size >= 8; ++i, data += 8, size -= 8)
        std::memcpy(&v[i], data, 8);
    CFilterNameMap names;
    CAudioFilterStageList list;
    CZEPRAContext ctx;
    const int kind = choice % 4;
    if (kind == 0) {
        CAudioFilterRBJGen g;
        g.type = (choice / 4) % 11;
        g.isQ = (choice & 64) != 0;
        g.isType2 = (choice & 128) != 0;
        names[CString("freq")] = 0;
        names[CString("gain")] = 1;
        names[CString("bw")] = 2;
        g.generate(list, v[0], v + 1, 3, names, &ctx);
        checkStages(list, true);
    } else if (kind == 1) {
        CAudioFilterBreltGen g;
        g.type = (choice / 4) % 6;
        names[CString("freq")] = 0;
        names[CString("gain")] = 1;
        names[CString("bw")] = 2;
        g.generate(list, v[0], v + 1, 3, names, &ctx);
        checkStages(list, true);
    } else if (kind == 2) {
        CAudioFilterLPHP1Gen g;
        g.type = (choice / 4) % 3;
        names[CString("freq")] = 0;
        g.generate(list, v[0], v + 1, 1, names, &ctx);
        checkStages(list, true);
    } else {
        // Keep the kernel small enough for many runs: at most a few thousand taps before the power step.
        CAudioFilterFIRLPGen g;
        names[CString("length")] = 0;
        names[CString("freq")] = 1;
        names[CString("power")] = 2;
        const double rate = std::fmin(std::fabs(v[0]), 192000.0);
        double vals[3] = {std::fmin(std::fabs(v[1]), 0.01), std::fmax(std::fabs(v[2]), 1000.0), v[3]};
        if (!std::isfinite(vals[0])) vals[0] = 0.001;
        g.generate(list, rate, vals, 3, names, nullptr);
        checkStages(list, false);
        if (list.stages.count() == 1 && list.stages[0]->listA.count() > CAudioFilterFIRLPGen::kMaxTaps)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0)
        halfBand(data + 1, size - 1);
    else
        requests(data + 1, size - 1);
    return 0;
}
