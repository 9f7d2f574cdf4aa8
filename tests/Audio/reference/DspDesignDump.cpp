// Prints the designs of the filter generators as JSON (one object per line) for the independent
// reference check: the request, the stage's lists, and for some stages the impulse response of the
// kernel that runs them.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CZEPRAContext.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/FilterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "kernels/ZepraDsp.h"

using namespace qor;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// The root every generator is created under, and the counter that gives each created child its
// name g0, g1 and so on.
CObject* g_root = nullptr;
int g_counter = 0;

// Creates a generator of class tag from the attributes under the next name; the counter advances
// even when creation fails. On failure the error text goes to standard error and nullptr comes
// back, which design skips, so one refused request does not stop the dump.
CAudioFilterGen* make(const char* tag, const Attrs& attrs) {
    CAttrMap pending;
    for (const auto& [key, value] : attrs)
        pending.findOrInsertText(key.c_str()).setText(value.c_str());
    CAudioFilterGen* g = nullptr;
    const std::string name = "g" + std::to_string(g_counter++);
    if (CError* e = g_root->createChild(g, CString(tag), CString(name.c_str()), false, &pending, nullptr)) {
        CString text;
        CError::takeText(e, text, true);
        std::fprintf(stderr, "%s\n", text.toUtf8().c_str());
        return nullptr;
    }
    return g;
}

// Prints a JSON array. %.17g gives enough significant digits for each double to read back exactly,
// and an empty list prints [].
void printList(const char* key, const CArray<double>& v) {
    std::printf("\"%s\": [", key);
    for (int i = 0; i < v.count(); ++i)
        std::printf("%s%.17g", i ? ", " : "", v[i]);
    std::printf("]");
}

// The impulse response of the stage through its kernel set (init with list A then list B).
std::vector<double> impulse(CZEPRAContext& ctx, const CAudioFilterStage* s, double fs, int n) {
    std::vector<double> out;
    // A stage without a kernel set gives an empty response, which is printed as an empty impulse
    // array.
    if (!s->kernelSet) return out;
    // The coefficient slot holds 32 doubles (8 × 32 bytes). List A and then list B are packed into
    // it one after the other, so the two together are expected to fit in 32 values.
    const int coeff = ctx.acquireSlot(8 * 32);
    double* c = ctx.samples(coeff);
    int k = 0;
    for (double v : s->listA)
        c[k++] = v;
    for (double v : s->listB)
        c[k++] = v;
    const int state = ctx.acquireSlot(int(s->kernelSet->stateBytes));
    // Input and result hold n doubles each; the input is a unit impulse, 1 at sample 0 and 0 after
    // it.
    const int in = ctx.acquireSlot(8 * n), res = ctx.acquireSlot(8 * n);
    for (int i = 0; i < n; ++i)
        ctx.samples(in)[i] = i == 0 ? 1.0 : 0.0;
    // init runs first, with no samples, the sample rate, and the state and coefficient slots. run
    // then filters n samples of the input into the result through the same state, so it sees what
    // init left there.
    ctx.run(*s->kernelSet->init, 0, fs, {state, coeff});
    ctx.run(*s->kernelSet->run, n, 0, {res, state, in});
    out.assign(ctx.samples(res), ctx.samples(res) + n);
    // Every slot goes back to the context, which the caller reuses for each stage of the design.
    for (int slot : {coeff, state, in, res})
        ctx.releaseSlot(slot);
    return out;
}

// Prints one JSON line per request. names[i] is mapped to index i, so values[i] must be the value
// for names[i]; extra is pasted in before fs and must be empty or end with a comma and a space.
void design(const char* kind, CAudioFilterGen* g, const char* extra, double fs,
            std::vector<const char*> names, std::vector<double> values, int impulseLength = 0) {
    // A generator that could not be created prints nothing.
    if (!g) return;
    // A fresh context for every request; its slots serve the impulse responses of all stages.
    CZEPRAContext ctx;
    CAudioFilterStageList list;
    CFilterNameMap map;
    for (size_t i = 0; i < names.size(); ++i)
        map[CString(names[i])] = int32_t(i);
    g->generate(list, fs, values.data(), int32_t(values.size()), map, &ctx);
    std::printf("{\"kind\": \"%s\", %s\"fs\": %.17g, \"values\": {", kind, extra, fs);
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("%s\"%s\": %.17g", i ? ", " : "", names[i], values[i]);
    std::printf("}, \"latency\": %d, \"stages\": [", list.latency);
    for (int s = 0; s < list.stages.count(); ++s) {
        std::printf("%s{", s ? ", " : "");
        printList("a", list.stages[s]->listA);
        std::printf(", ");
        printList("b", list.stages[s]->listB);
        // The impulse response is computed, stage by stage, only when a length is asked for.
        if (impulseLength > 0) {
            const auto h = impulse(ctx, list.stages[s], fs, impulseLength);
            std::printf(", \"impulse\": [");
            for (size_t i = 0; i < h.size(); ++i)
                std::printf("%s%.17g", i ? ", " : "", h[i]);
            std::printf("]");
        }
        std::printf("}");
    }
    std::printf("]}\n");
}

// A named half-band set with its two coefficient lists as comma-separated text, passed on as
// attributes a and b.
struct HalfBandSet {
    const char* name;
    const char* a;
    const char* b;
};

// The half-band sets the shared description ships.
const HalfBandSet kHalfBand[] = {
    {"hbf212t20",
     "0.009671236272564429,0.082947356972484801,0.210366155920985650,0.364041004654972740,0."
     "519643573857522910,"
     "0.663202022419399520,0.791622976783688200,0.910330668655478850",
     "0.037984028660154184,0.141586217109648530,0.285641118181376830,0.442747446534294100,0."
     "593353291960788230,"
     "0.729134762155008610,0.851584164747336450,0.969559720402660590"},
    {"hbf186t20",
     "0.012500522167405909,0.105747433722917600,0.261796878516555860,0.440053513749852690,0."
     "610578536468152080,"
     "0.761838034206636870,0.898198515064526860",
     "0.048836243587834394,0.178515367048370090,0.350431758889910900,0.527433427130388320,0."
     "688657059416373780,"
     "0.831119517689171810,0.965418189413303370"},
    {"hbf159t20",
     "0.016774666777235565,0.139021488197177990,0.332501111739473050,0.537661053144879890,0."
     "721418402421580060,"
     "0.882185840207816210",
     "0.065013192744459603,0.230941299908409170,0.436494234842035420,0.632960955139934890,0."
     "803780867911122350,"
     "0.959968740480067970"},
    {"hbf133t20",
     "0.023668314198834743,0.189894762271801710,0.431573180621185550,0.663202022419399520,0."
     "860015542499582230",
     "0.090565559049933811,0.307857572374903960,0.551678240250793480,0.765214686377980620,0."
     "952472837866753300"},
    {"hbf106t20", "0.035832788431062100,0.272040143396457710,0.572057197235700250,0.827124761997323770",
     "0.134090141943066930,0.424324871271868350,0.706292142138639220,0.941503094173755220"},
    {"hbf80t20", "0.060297390957124358,0.412590720361056260,0.772715653742923840",
     "0.215971444560929480,0.604358626465836160,0.923886138653290720"},
    {"hbf53t20", "0.120732117516754470,0.663202022419399520", "0.390362187234500670,0.890786832653498230"},
    {"hbf225t4", "0.011895121747543543,0.107298815124090190,0.302691477841015800,0.624310405189227980",
     "0.047600688803108131,0.191701916664550910,0.444308384398486580,0.856804935666758530"},
    {"hbf171t4", "0.020342469726993929,0.184299628014595620,0.535754127708285230",
     "0.081470965110413199,0.332445500134007090,0.816782360082087490"},
    {"hbf116t4", "0.042454709865267684,0.393319893190328010", "0.170739850497499070,0.745713588720222980"},
    {"hbf62t4", "0.138024994073021350", "0.584683257487323190"},
};

} // namespace

int main() {
    // Without the registry of core and filter classes nothing can be created; the error is deleted
    // and the program exits with 1.
    if (CError* e = buildClassRegistry({coreCreatorTable(), filterCreatorTable()})) {
        delete e;
        return 1;
    }
    // The root is set up and shared before make creates any children under it.
    g_root = CObject::create(&baseDescriptor());
    g_root->initAsRoot();
    CObject::setSharedRoot(g_root);

    // The order freq, gain, bw fixes the indices 0, 1 and 2 by which the generators look up the
    // values.
    const std::vector<const char*> band = {"freq", "gain", "bw"};
    // RBJ cookbook types 0 to 8 in the three bandwidth forms.
    for (int type = 0; type <= 8; ++type) {
        for (const char* form : {"bw", "type2", "q"}) {
            Attrs attrs = {{"type", std::to_string(type)}};
            if (std::string(form) == "type2") attrs.push_back({"is-type2", "true"});
            if (std::string(form) == "q") attrs.push_back({"is-q", "true"});
            // One generator per type and form serves the whole sweep: 2 rates × 4 frequencies × 2
            // gains × 3 bandwidths gives 48 lines each, and there are 27 such generators.
            CAudioFilterGen* g = make("audio:fltgen-rbj", attrs);
            const std::string extra = "\"type\": " + std::to_string(type) + ", \"form\": \"" + form + "\", ";
            for (double fs : {44100.0, 96000.0})
                for (double f0 : {30.0, 1000.0, 9000.0, 18000.0})
                    for (double gain : {0.25, 2.0})
                        for (double bw : {0.3, 1.0, 2.5})
                            design("rbj", g, extra.c_str(), fs, band,
                                   {f0, gain, std::string(form) == "q" ? bw * 2 : bw},
                                   f0 == 1000.0 && bw == 1.0 ? 256 : 0);
        }
    }
    // The Butterworth case: low-pass with Q = 1/sqrt(2).
    {
        CAudioFilterGen* g = make("audio:fltgen-rbj", {{"is-q", "true"}});
        for (double f0 : {100.0, 1000.0, 10000.0})
            design("rbj", g, "\"type\": 0, \"form\": \"q\", \"butterworth\": true, ", 48000.0, band,
                   {f0, 1.0, 0.7071067811865476});
    }
    // Brelt peaking filters, every type.
    for (int type = 0; type <= 5; ++type) {
        // The gain goes in as the linear factor 10^(dB/20): -6 dB gives about 0.501 and 12 dB
        // about 3.98. Each type gives 3 × 5 × 4 × 3 = 180 lines.
        CAudioFilterGen* g = make("audio:fltgen-brelt", {{"type", std::to_string(type)}});
        const std::string extra = "\"type\": " + std::to_string(type) + ", ";
        for (double fs : {44100.0, 48000.0, 96000.0})
            for (double f0 : {25.0, 440.0, 1000.0, 5000.0, 15000.0})
                for (double db : {-18.0, -6.0, 3.0, 12.0})
                    for (double bw : {0.2, 1.0, 3.0})
                        design("brelt", g, extra.c_str(), fs, band, {f0, std::pow(10.0, db / 20.0), bw},
                               f0 == 1000.0 && bw == 1.0 ? 256 : 0);
    }
    // First-order sections.
    for (int type = 0; type <= 2; ++type) {
        // Frequency is the only value. Each design also prints a 64-sample impulse, giving 10
        // lines per type.
        CAudioFilterGen* g = make("audio:fltgen-lphp1", {{"type", std::to_string(type)}});
        const std::string extra = "\"type\": " + std::to_string(type) + ", ";
        for (double fs : {44100.0, 96000.0})
            for (double f : {3.0, 6.0, 100.0, 2000.0, 15000.0})
                design("lphp1", g, extra.c_str(), fs, {"freq"}, {f}, 64);
    }
    // The DC filter cascade of two first-order high-passes at 0.6435815012 of the frequency.
    {
        // This is the name the high-pass generator is about to get, read before make advances the
        // counter: with the counter at 40 it is g40. The serial items refer to the high-pass by
        // this name.
        const std::string hpName = "g" + std::to_string(g_counter);
        make("audio:fltgen-lphp1", {{"type", "1"}});
        CAudioFilterGen* g = make("audio:fltgen-serial", {});
        // Two items, each pointing at the same high-pass with the factor 0.6435815012. If an item
        // cannot be created, its error is deleted and the loop goes on.
        for (int i = 0; g && i < 2; ++i) {
            CAttrMap pending;
            pending.findOrInsertText("fltgen").setText(("^^" + hpName).c_str());
            pending.findOrInsertText("adjust").setText("0.6435815012");
            CObject* child = nullptr;
            if (CError* e = g->createChild(child, CString("audio:fltgen-serial-item"), CString("i"), false,
                                           &pending, nullptr))
                delete e;
        }
        // initChilds runs after both items exist, and the error it returns is deleted unread.
        if (g) delete g->initChilds();
        for (double f : {5.0, 6.0, 20.0})
            design("serialhp", g, "", 44100.0, {"freq"}, {f});
    }
    // FIR low-pass kernels: the shipped defaults and a few more.
    {
        CAudioFilterGen* g = make("audio:fltgen-firlp", {});
        const std::vector<const char*> names = {"length", "freq", "power"};
        // Values are length, freq and power in that order. The length times the rate gives 253
        // here, 30 in the next line, 96 at 48000 Hz and 200 in the last line, where 100 × 8 ×
        // 11025 / 44100² times 44100 is 8820000 / 44100 = 200.
        design("firlp", g, "", 44100.0, names, {0.00573696145124716553, 10788, 1});
        design("firlp", g, "", 44100.0, names, {0.00068027210884353741, 12000, 1});
        design("firlp", g, "", 44100.0, names, {0.00573696145124716553, 10788, 0});
        design("firlp", g, "", 48000.0, names, {0.002, 6000, 2});
        design("firlp", g, "", 44100.0, names, {100.0 * 8.0 * 11025.0 / (44100.0 * 44100.0), 11025, 0});
    }
    // Half-band sets.
    for (const auto& set : kHalfBand) {
        // The sets need no named values; each one prints its stages with a 4096-sample impulse per
        // stage at 88200 Hz.
        CAudioFilterGen* g = make("audio:fltgen-hbf", {{"a", set.a}, {"b", set.b}});
        const std::string extra = std::string("\"name\": \"") + set.name + "\", ";
        design("hbf", g, extra.c_str(), 88200.0, {}, {}, 4096);
    }
    // Teardown runs in reverse order: first the tree, then the shared root, then the registry its
    // classes came from.
    CObject::destroyObject(g_root);
    CObject::setSharedRoot(nullptr);
    clearClassRegistry();
    return 0;
}
