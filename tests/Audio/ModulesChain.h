// The equaliser's module chain built from a small shared description, without a test framework, for
// the steady-state count and the benchmarks:
//
//   source -> in router -> M/S encoder -> denormal guard -> upsampler -> band 1 .. band n
//          -> output gain -> bypass (dry from the upsampler) -> downsampler -> M/S decoder
//          -> latency uniformer -> out router -> sink
//
// Each band is a peaking IIR filter, a one-pole DC high-pass and the HeatCore stage fed on port 1 by
// the band's input. Oversampling runs at 1x to 8x with half-band IIR filters (steep at the base rate,
// soft above it) or the FIR low-pass, as "plugin.lp" chooses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/Filters/CZEPRARealDFT.h"
#include "Audio/Filters/FilterCreators.h"
#include "Audio/GraphCreators.h"
#include "Audio/Processes/ModuleCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Platform/CriticalSection.h"

namespace modchain {

using namespace qor;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// Returns an empty string for a null error; otherwise returns the error's text from
// CError::takeText, converted to UTF-8, so every failure path below reports in the same form.
inline std::string errorString(CError* error) {
    if (!error) return std::string();
    CString text;
    CError::takeText(error, text, true);
    return text.toUtf8();
}

// A source whose blocks the caller fills (channels 0 .. n-1, group 0).
class Source : public CAudioProcessBase {
public:
    // Adds one output channel per index c, all in group 0. The rate set here is what produce
    // divides by to advance `time`.
    Source(CZEPRAContext* ctx, int channels, double rate) {
        context = ctx;
        outputSampleRate = rate;
        for (int c = 0; c < channels; ++c)
            addOutputChannel(c, 0, 0);
    }
    // Writes a sawtooth that repeats every 8 samples on each channel, scaled by the channel number
    // plus one. For example, with value 0.01 channel 0 goes from -0.035 at i=0 to 0.035 at i=7,
    // and channel 1 is twice that. Each 8-sample cycle sums to zero, and the phase restarts at i=0
    // on every call.
    void produce(int n, double value) {
        for (int c = 0; c < outputChannelCount; ++c) {
            const int s = context->acquireSlot(n * 8);
            double* p = context->samples(s);
            for (int i = 0; i < n; ++i)
                p[i] = value * ((i & 7) - 3.5) * (c + 1);
            // Writes the slot to the channel by its channelId, not by the loop index. The slot is
            // released only after writeOutput has been given it.
            writeOutput(outputChannels[c].channelId, s, n);
            context->releaseSlot(s);
        }
        // Advances the source clock by the block length in seconds, for example 64 / 88200.
        // flush() hands this clock to the collector.
        time += n / outputSampleRate;
    }
};

// Reads and drops whatever reaches it.
class Drain : public CAudioProcessBase {
public:
    explicit Drain(CZEPRAContext* ctx) { context = ctx; }
    // Pulls input until none is left or consumeInputs reports true. Every pulled pass adds its
    // passCount to `passes` and passCount / sampleRate to `time`.
    void process() override {
        while (pullInput()) {
            passes += passCount;
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    // Running sum of passCount over every pass the drain has pulled since it was made.
    long passes = 0;
};

// Owns the class registry, the object tree under `root` and the created processes. describe() must
// succeed before build(), and build() before setGlobal, flush or block.
class Chain {
public:
    // Builds the registry and the description. False with `error` set when something failed.
    bool describe(std::string& error) {
        // Starts from an empty registry and no shared root, so a second Chain in the same process
        // does not see what the first one left behind.
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        // The converter table is added only when the audio table lacks the "audio:cvt-real"
        // creator. The "real" converter named by every parameter needs that creator.
        bool convertersInAudio = false;
        for (const CCreatorEntry* e = audioCreatorTable(); e->create; ++e)
            if (std::string(e->tag) == "audio:cvt-real") convertersInAudio = true;
        CError* e =
            convertersInAudio
                ? buildClassRegistry({coreCreatorTable(), audioCreatorTable(), graphCreatorTable(),
                                      filterCreatorTable(), moduleCreatorTable()})
                : buildClassRegistry({coreCreatorTable(), audioCreatorTable(), graphCreatorTable(),
                                      filterCreatorTable(), moduleCreatorTable(), converterCreatorTable()});
        // On failure `root` stays null, so the destructor skips destroying the tree and clearing
        // the registry.
        if (e) {
            error = errorString(e);
            return false;
        }
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        // Every parameter made through number() names this converter "real" in its "converter"
        // attribute.
        make(root, "audio:cvt-real", "real", {{"decimals", "6"}});
        // `env` is handed to every createProcess call in create(). It ties the processes to `ctx`,
        // this audio env and this collector.
        audioEnv = make<CAudioEnv>(root, "audio:audio-env", "audio-env");
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        env.context = &ctx;
        env.audioEnv = audioEnv;
        env.collector = collector;
        // Holds the generators, the arrays and the resampler filter switches. Definitions reach
        // them by paths such as "shared::audio.std".
        audio = make(root, "core:object", "audio");
        // Generators and arrays.
        make(audio, "audio:fltgen-bypass", "byp");
        make(audio, "audio:fltgen-rbj", "peak", {{"type", "6"}});
        make(audio, "audio:fltgen-lphp1", "hp1gen", {{"type", "1"}});
        make(audio, "audio:fltgen-hbf", "hbfsteep",
             {{"a", "0.0798664262,0.5453536511"}, {"b", "0.2838293449,0.8344118915"}});
        make(audio, "audio:fltgen-hbf", "hbfsoft", {{"a", "0.1"}, {"b", "0.6"}});
        make(audio, "audio:fltgen-firlp", "firlpgen");
        // Item 0 is the bypass generator in both "std" and "hp1". The band and DC filters default
        // their "index" to 1, which is the item after the bypass.
        array("std", {"^^byp", "^^peak"});
        array("hp1", {"^^byp", "^^hp1gen"});
        array("steep", {"^^hbfsteep"});
        array("soft", {"^^hbfsoft"});
        array("firlp", {"^^firlpgen"});
        // Neither definition gets a fill, so def() returns right after make and skips the clearing
        // and initChilds steps.
        def(audio, "audio:modInterpolator", "modUpsamplerInterpolator", {});
        def(audio, "audio:modDecimator", "modDownsamplerDecimator", {});
        filterSwitch("modResamplerFilterSteep", "shared::audio.steep", "0.00573696145124716553", "10788");
        filterSwitch("modResamplerFilterSoft", "shared::audio.soft", "0.00068027210884353741", "12000");
        // The chain's modules.
        globals = def(root, "audio:modNode", "globals", {}, [&](CObject* d) {
            make(d, "audio:param", "lp", number("0", "0", "2"));
            make(d, "audio:param", "mode", number("1", "0", "4"));
            make(d, "audio:param", "gain", number("0.5", "0", "4"));
        });
        inRouter =
            def(root, "audio:modRouter", "modInRouter",
                {{"use-all-param-groups", "true"}, {"use-all-param-elements", "true"}}, [&](CObject* d) {
                    // Passing true keeps "is-global" true, unlike the module parameters further
                    // down.
                    param(d, "routing", 0, "1,2,0,0,0,0,0,0", true);
                    param(d, "grouping", 1, "0,0,1,1,2,2,3,3", true);
                });
        outRouter =
            def(root, "audio:modRouter", "modOutRouter",
                {{"is-output", "true"}, {"use-all-param-groups", "true"}, {"use-all-param-elements", "true"}},
                [&](CObject* d) {
                    param(d, "routing", 0, "1,2,0,0,0,0,0,0", true);
                    param(d, "grouping", 1, "0", false);
                });
        // The loop runs twice: "0" builds the encoder into msEnc and "1" builds the decoder into
        // msDec. The same string becomes the default of the "mode" parameter. fill runs inside
        // def(), before the loop variable changes.
        for (const char* mode : {"0", "1"}) {
            (mode[0] == '0' ? msEnc : msDec) =
                def(root, "audio:modMSCoder", mode[0] == '0' ? "modMSEncoder" : "modMSDecoder",
                    {{"use-all-param-groups", "true"}, {"use-all-param-elements", "true"}}, [&](CObject* d) {
                        param(d, "pairs", 0, "1,1,0,0,0,0,0,0", true);
                        param(d, "mode", 1, mode, false);
                        param(d, "bypass", 2, "0", false);
                    });
        }
        denorm = def(root, "audio:modDenorm", "modDenormMod", {{"xfade-length", "0.015"}});
        // Both resamplers remap their "mode" at index 0 to the global "/plugin.mode", so one
        // setGlobal("mode", ...) changes both directions together.
        for (bool up : {true, false}) {
            (up ? upsampler : downsampler) = def(
                root, "audio:modResampler", up ? "modUpsampler" : "modDownsampler",
                {{"is-upsampler", up ? "true" : "false"}, {"use-all-param-groups", "true"}}, [&](CObject* d) {
                    make(d, "audio:param-alloc", "am", {{"param-name", "mode"}, {"index", "0"}});
                    make(d, "audio:param-remap", "rm", {{"orig", "mode"}, {"new", "/plugin.mode"}});
                    param(d, "host-mode", 1, "0", false);
                });
        }
        bandFilter = def(root, "audio:modFilterIIR", "modBandFilter",
                         {{"gen-array", "shared::audio.std"},
                          {"smooth-update-params", "index"},
                          {"xfade-length", "0.015"}},
                         [&](CObject* d) {
                             param(d, "index", 0, "1", false);
                             param(d, "freq", 1, "1000", false);
                             param(d, "gain", 2, "1.5", false);
                             param(d, "bw", 3, "1", false);
                         });
        dcFilter = def(root, "audio:modFilterIIR", "modDCFilter",
                       {{"gen-array", "shared::audio.hp1"},
                        {"smooth-update-params", "index"},
                        {"xfade-length", "0.015"}},
                       [&](CObject* d) {
                           param(d, "index", 0, "1", false);
                           param(d, "freq", 1, "5", false);
                       });
        // keys[i] and defaults[i] are paired by position, and i is also the allocation index. For
        // example, "feed-freq" gets index 9 and default "50". Editing one array without the other
        // shifts every later pairing.
        heatCore = def(root, "audio:modHeatCore", "modHeatCore",
                       {{"is-smooth-update", "true"}, {"xfade-length", "0.015"}}, [&](CObject* d) {
                           const char* defaults[13] = {"0.952380952380952",
                                                       "0.909090909090909",
                                                       "3.5",
                                                       "4.8",
                                                       "-1.8",
                                                       "0.5",
                                                       "1.0",
                                                       "0.15",
                                                       "1.009",
                                                       "50",
                                                       "0",
                                                       "0",
                                                       "1"};
                           const char* keys[13] = {"ratio-a",         "ratio-b",   "knee-a",        "knee-b",
                                                   "bias-I",          "bias-V",    "gain-I",        "gain-V",
                                                   "auto-gain-point", "feed-freq", "feed-freq-inv", "type",
                                                   "makeup-gain"};
                           for (int i = 0; i < 13; ++i)
                               param(d, keys[i], i, defaults[i], false);
                       });
        // Gain at index 0 follows the global "/plugin.gain", which defaults to 0.5. Mute and phase
        // inversion are local parameters at indexes 1 and 2.
        outGain = def(root, "audio:modGain", "modOutGain",
                      {{"is-smooth-update", "true"}, {"xfade-length", "0.015"}}, [&](CObject* d) {
                          make(d, "audio:param-alloc", "ag", {{"param-name", "gain"}, {"index", "0"}});
                          make(d, "audio:param-remap", "rg", {{"orig", "gain"}, {"new", "/plugin.gain"}});
                          param(d, "mute", 1, "0", false);
                          param(d, "phaseinvert", 2, "0", false);
                      });
        bypass =
            def(root, "audio:modBypass", "modBypass",
                {{"is-smooth-update", "true"}, {"xfade-length", "0.015"}, {"use-all-param-groups", "true"}},
                [&](CObject* d) {
                    param(d, "enable", 0, "0", false);
                    param(d, "group-solo", 1, "0", false);
                });
        uniformer =
            def(root, "audio:modLatencyUniformer", "modLatencyUniformer",
                {{"latencies",
                  "44100=502;48000=502;88200=502;96000=502;176400=502;192000=502;352800=502;384000=502"},
                 {"xfade-length", "0.015"}});
        // `failure` collects the message of every make, def or initChilds that failed along the
        // way. One false result can therefore carry several messages.
        if (!failure.empty()) error = failure;
        return failure.empty();
    }

    // Creates and links the processes: `bands` bands, or only the band section when `bandsOnly`.
    bool build(int bands, double rate, bool bandsOnly, std::string& error) {
        // The globals process goes to globalProcess, not `processes`, so block() never calls its
        // process().
        create(globals, "plugin");
        src = std::make_unique<Source>(&ctx, 2, rate);
        drain = std::make_unique<Drain>(&ctx);
        CAudioProcessBase* last = nullptr;
        // Links the previous process, or the source when there is none yet, on port 0, then makes
        // p the new tail. Because creation and linking follow the same order, `processes` lists
        // every process after the processes that feed it, and block() depends on that order.
        auto chainTo = [&](CAudioProcessBase* p) {
            if (last)
                last->addLink(p, 0, 0);
            else
                src->addLink(p, 0, 0);
            last = p;
        };
        // The upsampler's output, the dry input of the bypass. It is null only when bandsOnly is
        // set, and the only block that uses it is skipped in that case.
        CAudioProcessBase* preBands = nullptr;
        if (!bandsOnly) {
            chainTo(create(inRouter, "plugin.modInRouter"));
            chainTo(create(msEnc, "plugin.modMSEncoder"));
            chainTo(create(denorm, "plugin.modDenormMod"));
            chainTo(create(upsampler, "plugin.modUpsampler"));
            preBands = last;
        }
        // Each band takes the tail before it as `in` and runs filter, DC filter and heat core. For
        // example, bands=2 with bandsOnly gives: source to band0 filter, DC, hc0 (port 1 from the
        // source); then hc0 to band1 filter, DC, hc1 (port 1 from hc0).
        for (int b = 0; b < bands; ++b) {
            const std::string base = "plugin.band" + std::to_string(b);
            CAudioProcessBase* in = last;
            chainTo(create(bandFilter, base + ".modBandFilter"));
            chainTo(create(dcFilter, base + ".modDCFilter"));
            CAudioProcessBase* hc = create(heatCore, base + ".modHeatCore");
            if (in)
                in->addLink(hc, 1, 0);
            else
                src->addLink(hc, 1, 0);
            chainTo(hc);
        }
        if (!bandsOnly) {
            chainTo(create(outGain, "plugin.modOutGain"));
            CAudioProcessBase* byp = create(bypass, "plugin.modBypass");
            // The dry signal enters the bypass on port 1 before chainTo links the wet output-gain
            // signal on port 0.
            preBands->addLink(byp, 1, 0);
            chainTo(byp);
            chainTo(create(downsampler, "plugin.modDownsampler"));
            chainTo(create(msDec, "plugin.modMSDecoder"));
            chainTo(create(uniformer, "plugin.modLatencyUniformer"));
            chainTo(create(outRouter, "plugin.modOutRouter"));
        }
        // Needs a tail: with bandsOnly, `bands` must be at least 1.
        last->addLink(drain.get(), 0, 0);
        if (!failure.empty()) error = failure;
        return failure.empty();
    }

    // Reads the parameter's current format under its lock, then sets one element in row 0. The
    // value points at `v` on this stack frame, which lives through setValues. A missing name is
    // recorded in `failure`, not returned.
    void setGlobal(const char* name, double v) {
        CAudioParam* p = collector->findParam(CString(name));
        if (!p) {
            failure = std::string("no parameter ") + name;
            return;
        }
        CAudioParamFormat format;
        {
            sys::ScopedLock locked(p->lock());
            format = p->currentValues().format();
        }
        CAudioParamValueChange c;
        c.row = 0;
        c.elementCount = 1;
        c.truncate = true;
        c.format = format;
        c.values = &v;
        p->setValues(c, nullptr, CAudioParamSetContext());
    }
    // Passes the source clock, so updates are timed against the number of samples produced so far.
    void flush() { collector->flushUpdates(src->time); }

    // One block through every process.
    void block(int n) {
        src->produce(n, 0.01);
        for (CAudioProcessBase* p : processes)
            p->process();
        drain->process();
    }

    // Unlinks everything before deleting anything, so no process is deleted while another is still
    // linked to it. Processes are deleted in reverse creation order. The tree and the registry are
    // torn down only if describe() got as far as making `root`.
    ~Chain() {
        if (src) src->unlinkAll();
        for (CAudioProcessBase* p : processes)
            p->unlinkAll();
        for (auto it = processes.rbegin(); it != processes.rend(); ++it)
            delete *it;
        processes.clear();
        delete globalProcess;
        drain.reset();
        src.reset();
        names.clear();
        if (root) {
            CObject::destroyObject(root);
            CObject::setSharedRoot(nullptr);
            clearClassRegistry();
        }
    }

    CZEPRAContext ctx;
    CAudioProcessEnv env;
    CObject* root = nullptr;
    CObject* audio = nullptr;
    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioProcessDefBase *globals = nullptr, *inRouter = nullptr, *outRouter = nullptr, *msEnc = nullptr,
                         *msDec = nullptr, *denorm = nullptr, *upsampler = nullptr, *downsampler = nullptr,
                         *bandFilter = nullptr, *dcFilter = nullptr, *heatCore = nullptr, *outGain = nullptr,
                         *bypass = nullptr, *uniformer = nullptr;
    std::unique_ptr<Source> src;
    std::unique_ptr<Drain> drain;
    // Raw pointers owned by the chain and deleted in the destructor; globals is not among them.
    std::vector<CAudioProcessBase*> processes;
    CAudioProcessBase* globalProcess = nullptr;
    // A unique_ptr per name keeps each CString passed to createProcess at a fixed address while
    // the vector grows.
    std::vector<std::unique_ptr<CString>> names;
    std::string failure;

private:
    // "is-global" must stay the last pair, because param() overwrites a.back() to make a parameter
    // local.
    static Attrs number(const char* def, const char* min, const char* max) {
        return {{"element-size", "1"}, {"min-values", min},   {"max-values", max},
                {"def-values", def},   {"converter", "real"}, {"is-global", "true"}};
    }
    // Always sets "name" first, then the caller's attributes. On error, appends "tag name: text"
    // to `failure` and returns whatever createChild left in `child`, which may be null.
    template <class T = CObject>
    T* make(CObject* parent, const char* tag, const char* name, const Attrs& attrs = {}) {
        CAttrMap pending;
        pending.findOrInsertText("name").setText(name);
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        if (CError* e = parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr))
            failure += std::string(tag) + " " + name + ": " + errorString(e);
        return child;
    }
    // Items are named i0, i1 and so on, with "index" equal to their position in `gens`. initChilds
    // runs only when the array itself was created.
    void array(const char* name, const std::vector<const char*>& gens) {
        CObject* arr = make(audio, "audio:fltgen-array", name);
        for (size_t i = 0; i < gens.size(); ++i)
            make(arr, "audio:fltgen-array-item", ("i" + std::to_string(i)).c_str(),
                 {{"fltgen", gens[i]}, {"index", std::to_string(i)}});
        if (arr)
            if (CError* e = arr->initChilds()) failure += errorString(e);
    }
    void param(CObject* d, const char* name, int index, const char* def, bool global) {
        Attrs a = number(def, "-1000", "1000000");
        if (!global) a.back().second = "false";
        make(d, "audio:param", name, a);
        make(d, "audio:param-alloc", (std::string("a") + name).c_str(),
             {{"param-name", name}, {"index", std::to_string(index)}});
    }
    // Without a fill, or when make failed, returns without initChilds. Otherwise the lists
    // collected on the definition are emptied after fill and right before initChilds runs over the
    // children fill added.
    CAudioProcessDefBase* def(CObject* parent, const char* tag, const char* name, const Attrs& attrs,
                              const std::function<void(CObject*)>& fill = {}) {
        auto* d = make<CAudioProcessDefBase>(parent, tag, name, attrs);
        if (!d || !fill) return d;
        fill(d);
        d->moduleParams.clearOwned();
        d->paramAllocs.clear();
        d->remapDefs.setCount(0);
        d->filterDefs.setCount(0);
        d->smoothUpdateIndexes.setCount(0);
        if (CError* e = d->initChilds()) failure += errorString(e);
        return d;
    }
    // The switch's "index" follows "/plugin.lp", and "process-list" maps index 0 to mod1 (IIR) and
    // index 1 to mod2 (FIR). The nested def() calls run initChilds on mod1 and mod2 before the
    // switch's own initChilds, which comes after this fill returns.
    void filterSwitch(const char* name, const char* iirArray, const char* length, const char* freq) {
        def(audio, "audio:modProcessSwitch", name, {{"def-child-name", "mod"}, {"def-index", "0"}},
            [&](CObject* d) {
                make(d, "audio:param-alloc", "ai", {{"param-name", "index"}, {"index", "0"}});
                make(d, "audio:param-remap", "r", {{"orig", "index"}, {"new", "/plugin.lp"}});
                def(d, "audio:modFilterIIR", "mod1", {{"gen-array", iirArray}, {"xfade-length", "0.015"}},
                    [&](CObject* m) { param(m, "index", 0, "0", false); });
                def(d, "audio:modFilterFIR", "mod2",
                    {{"gen-array", "shared::audio.firlp"},
                     {"is-smooth-update", "true"},
                     {"xfade-length", "0.015"}},
                    [&](CObject* m) {
                        make(m, "audio:param-alloc", "ac", {{"param-name", "count"}, {"index", "0"}});
                        make(m, "audio:param-alloc", "ai", {{"param-name", "index"}, {"index", "1"}});
                        param(m, "latency", 2, "7", false);
                        param(m, "fixsr", 3, "1", false);
                        param(m, "length", 4, length, false);
                        param(m, "freq", 5, freq, false);
                        param(m, "power", 6, "1", false);
                    });
                d->setAttribute(CString("process-list"), CString("0:.mod1;1:.mod2"), true);
            });
    }
    // The name is stored before the null check, so failed names are kept too. Returns null on a
    // missing definition or a createProcess error, with the message appended to `failure`.
    CAudioProcessBase* create(CAudioProcessDefBase* d, const std::string& name) {
        names.push_back(std::make_unique<CString>(name.c_str()));
        CAudioProcessBase* p = nullptr;
        if (!d) {
            failure += "missing definition for " + name;
            return nullptr;
        }
        if (CError* e = d->createProcess(p, *names.back(), env, 0.0, 0, 0, false, false, false)) {
            failure += name + ": " + errorString(e);
            return nullptr;
        }
        if (d == globals)
            globalProcess = p;
        else
            processes.push_back(p);
        return p;
    }
};

} // namespace modchain
