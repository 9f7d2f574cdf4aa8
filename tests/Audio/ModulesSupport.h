// A small real graph for the module tests: the class registry with the audio, graph, filter and module
// tables, a parameter collector, and one module process between a stub source and a recording sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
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
#include "Audio/CAudioWorker.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/Filters/CZEPRARealDFT.h"
#include "Audio/Filters/FilterCreators.h"
#include "Audio/GraphCreators.h"
#include "Audio/Processes/ModuleCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "GraphSupport.h"
#include "WorkerHeld.h"
#include "Platform/CriticalSection.h"

namespace modtest {

using namespace qor;
using graphtest::StubSink;
using graphtest::StubSource;
using audiotest::WorkerHeld;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// Turns an error into its text, or an empty string for null, so an ASSERT_EQ against "" prints the
// message when it fails.
inline std::string errorText(CError* error) {
    if (!error) return std::string();
    CString text;
    CError::takeText(error, text, true);
    return text.toUtf8();
}

// Collects the debug lines while alive.
struct DebugLines : CDebugLogHook {
    DebugLines() { setDebugLogHook(this); }
    ~DebugLines() override { setDebugLogHook(nullptr); }
    void debugLine(const CString& line) override { lines.push_back(line.toUtf8()); }
    // Counts the lines that contain the text; a line with several matches counts once.
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> lines;
};

// Attributes of a one-element global number parameter. The converter name matches the "real"
// converter object that SetUp creates.
inline Attrs globalNumber(const char* def, const char* min, const char* max) {
    return {{"element-size", "1"}, {"min-values", min},   {"max-values", max},
            {"def-values", def},   {"converter", "real"}, {"is-global", "true"}};
}

class ModuleGraph : public ::testing::Test {
protected:
    // Each run clears the registry and shared root first, so a test may call TearDown and then
    // SetUp again between cases.
    void SetUp() override {
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        bool convertersInAudio = false;
        // The table ends at the first entry with no create function. If the audio table already
        // has the real converter, the converter table is left out so that tag is not registered
        // twice.
        for (const CCreatorEntry* e = audioCreatorTable(); e->create; ++e)
            if (std::string(e->tag) == "audio:cvt-real") convertersInAudio = true;
        // An empty table stands in when no extra creators are set, so the registry list never
        // holds null.
        static const CCreatorEntry kNone[] = {QOR_CREATOR_END};
        const CCreatorEntry* extra = extraCreators ? extraCreators : kNone;
        CError* e = convertersInAudio
                        ? buildClassRegistry({coreCreatorTable(), audioCreatorTable(), graphCreatorTable(),
                                              filterCreatorTable(), moduleCreatorTable(), extra})
                        : buildClassRegistry({coreCreatorTable(), audioCreatorTable(), graphCreatorTable(),
                                              filterCreatorTable(), moduleCreatorTable(),
                                              converterCreatorTable(), extra});
        ASSERT_EQ(errorText(e), "");
        // The root becomes the shared root before any child is created under it.
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        make<CObject>(root, "audio:cvt-real", "real", {{"decimals", "6"}});
        audioEnv = make<CAudioEnv>(root, "audio:audio-env", "audio-env");
        // The collector names the env "audio-env", so the env is created before it.
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        env.context = &ctx;
        env.audioEnv = audioEnv;
        env.collector = collector;
        // Fixed noise seed, so seed numbers and muted output repeat from run to run.
        setNoiseSeed(1000);
        fed = 0;
    }
    // Tear-down order: the process is unlinked and deleted first, then retired and deferred work
    // is released, then the sources and sink go; only then are the slots counted. The root and
    // registry go last. Because proc is reset to null, a second TearDown (the one gtest runs after
    // a manual call) deletes nothing.
    void TearDown() override {
        if (proc) proc->unlinkAll();
        delete proc;
        proc = nullptr;
        // What the test's thread retired as the audio thread goes too, as the instance's close frees it.
        ctx.freeRetired();
        ctx.applyDeferred();
        sources.clear();
        sink.reset();
        // The pooled FFT set-ups of the convolution engine stay with the context until it goes.
        if (ctx.findWorkspace(CZEPRARealDFTWorkspace::kKey))
            ctx.insertWorkspace(CZEPRARealDFTWorkspace::kKey, nullptr);
        EXPECT_EQ(ctx.usedSlotCount(), 0) << "every work slot is given back";
        // A round of the library's worker ends before the definitions go: a preparation a case's
        // blocks queued runs while what it reads still exists.
        CAudioWorker::settle();
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    // Every attribute, including the name, goes into the pending map given to createChild. A
    // failure is reported without stopping the test, and the child may then be null.
    template <class T = CObject>
    T* make(CObject* parent, const char* tag, const char* name, const Attrs& attrs = {}) {
        CAttrMap pending;
        pending.findOrInsertText("name").setText(name);
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        CError* e = parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr);
        EXPECT_EQ(errorText(e), "") << tag << " " << name;
        return child;
    }
    // A module definition with its parameter children; the tables are built once the children exist.
    CAudioProcessDefBase* moduleDef(const char* tag, const char* name, const Attrs& attrs,
                                    const std::function<void(CObject*)>& fill = {}) {
        return moduleDefIn(root, tag, name, attrs, fill);
    }
    CAudioProcessDefBase* moduleDefIn(CObject* parent, const char* tag, const char* name, const Attrs& attrs,
                                      const std::function<void(CObject*)>& fill = {}) {
        auto* d = make<CAudioProcessDefBase>(parent, tag, name, attrs);
        if (!d) return nullptr;
        // The tables built when the definition was created without children are emptied first, so
        // initChilds rebuilds them from scratch instead of adding to them.
        if (fill) {
            fill(d);
            d->moduleParams.clearOwned();
            d->paramAllocs.clear();
            d->remapDefs.setCount(0);
            d->filterDefs.setCount(0);
            d->smoothUpdateIndexes.setCount(0);
            EXPECT_EQ(errorText(d->initChilds()), "");
        }
        return d;
    }
    // The description's bypass: crossfaded, over all parameter groups, shifted in time; "enable" and
    // "group-solo" at rows 0 and 1.
    CAudioProcessDefBase* bypassDef() {
        return moduleDef("audio:modBypass", "modBypass",
                         {{"is-smooth-update", "true"},
                          {"xfade-length", "0.015"},
                          {"use-all-param-groups", "true"},
                          {"use-time-shift", "true"}},
                         [&](CObject* d) {
                             param(d, "enable", 0, "0", "0", "1");
                             param(d, "group-solo", 1, "0", "0", "1");
                         });
    }
    // A global number parameter of the module and its allocation under `index`.
    void param(CObject* d, const char* name, int index, const char* def, const char* min = "-1000",
               const char* max = "1000000") {
        // The allocation child is named "a" plus the parameter's name and binds that parameter to
        // the given index.
        make(d, "audio:param", name, globalNumber(def, min, max));
        make(d, "audio:param-alloc", (std::string("a") + name).c_str(),
             {{"param-name", name}, {"index", std::to_string(index)}});
    }
    // Creates the process and links: source port p -> module port p, module -> sink.
    void instantiate(CAudioProcessDefBase* def, const char* name = "plugin.mod") {
        procName = CString(name);
        ASSERT_EQ(errorText(def->createProcess(proc, procName, env, 0.0, 0, 0, false, false, false)), "");
        sink = std::make_unique<StubSink>(&ctx);
        proc->addLink(sink.get(), 0, 0);
    }
    // Channels beyond the groups list are put in group 0, and each channel carries the given
    // latency. The unique_ptr keeps the returned pointer valid while the vector grows.
    StubSource* addSource(int port, int channels, const std::vector<int>& groups = {}, int latency = 0,
                          double rate = 44100.0) {
        auto src = std::make_unique<StubSource>(&ctx, 0, 0, latency, rate);
        for (int c = 0; c < channels; ++c)
            src->addOutputChannel(c, c < int(groups.size()) ? groups[c] : 0, latency);
        src->addLink(proc, port, 0);
        sources.push_back(std::move(src));
        return sources.back().get();
    }
    // Reads the parameter's current format under its lock and sets one element at the given row,
    // with truncate set. The value's address is used only during the call.
    void setValue(const char* fullName, int row, double v) {
        CAudioParam* p = collector->findParam(CString(fullName));
        ASSERT_NE(p, nullptr) << fullName;
        CAudioParamFormat format;
        {
            sys::ScopedLock locked(p->lock());
            format = p->currentValues().format();
        }
        CAudioParamValueChange c;
        c.row = row;
        c.elementCount = 1;
        c.truncate = true;
        c.format = format;
        c.values = &v;
        p->setValues(c, nullptr, CAudioParamSetContext());
    }
    // As setValue, but writes all of v starting at the row.
    void setValues(const char* fullName, int row, const std::vector<double>& v) {
        CAudioParam* p = collector->findParam(CString(fullName));
        ASSERT_NE(p, nullptr) << fullName;
        CAudioParamFormat format;
        {
            sys::ScopedLock locked(p->lock());
            format = p->currentValues().format();
        }
        CAudioParamValueChange c;
        c.row = row;
        c.elementCount = int(v.size());
        c.truncate = true;
        c.format = format;
        c.values = v.data();
        p->setValues(c, nullptr, CAudioParamSetContext());
    }
    // Counts the ops by kernel name while alive.
    struct OpCounter {
        // Registers itself as the context's op observer on construction and clears it on
        // destruction.
        explicit OpCounter(CZEPRAContext& c) : ctx(c) { ctx.setOpObserver(&OpCounter::seen, this); }
        ~OpCounter() { ctx.setOpObserver(nullptr, nullptr); }
        // Names and constants go into parallel vectors, so constants.back() is the constant of the
        // last op seen.
        static void seen(void* user, const CZEPRAOp* op) {
            auto* self = static_cast<OpCounter*>(user);
            self->names.push_back(op->desc->name);
            self->constants.push_back(op->constant);
        }
        int count(const std::string& name) const {
            int n = 0;
            for (const auto& s : names)
                n += s == name;
            return n;
        }
        CZEPRAContext& ctx;
        std::vector<std::string> names;
        std::vector<double> constants;
    };
    // One block of n samples from every source (value(channel, index) per source), then the module and
    // the sink.
    void block(int n, const std::function<double(int, int, int)>& value = {}) {
        collector->flushUpdates(fed / rate);
        for (size_t s = 0; s < sources.size(); ++s)
            sources[s]->produce(n, [&](int c, int i) { return value ? value(int(s), c, i) : 0.0; });
        fed += n;
        proc->process();
        sink->process();
    }
    // Every sample that the sink has received on that channel id, across all blocks.
    std::vector<double>& out(int channel) { return sink->received[channel]; }

    // A test's own creator table, set before SetUp runs.
    const CCreatorEntry* extraCreators = nullptr;
    CZEPRAContext ctx;
    // Passed to createProcess; SetUp fills it with the context, the audio env and the collector.
    CAudioProcessEnv env;
    CObject* root = nullptr;
    CAudioEnv* audioEnv = nullptr;
    CAudioParamCollector* collector = nullptr;
    CString procName;
    CAudioProcessBase* proc = nullptr;
    std::vector<std::unique_ptr<StubSource>> sources;
    std::unique_ptr<StubSink> sink;
    // Samples produced per source so far; only the flush time uses it.
    int fed = 0;
    // Fixed for the flush time, even when a source was added at another rate.
    double rate = 44100.0;
};

} // namespace modtest
