// The instance of the UI benchmarks: a parameter registry with a seven-element grouped gain parameter,
// channel names, group names, grouping and routing, the audio interface base, and an editor tree "ui"
// with its interface client and one bridge per parameter ("ui.<name>-bridge"); with the timing helpers.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../BenchObjects.h"

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CParamInterfaceUni.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/InterfaceCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CUIEventBridge.h"
#include "Core/ObjectTestSupport.h"
#include "Platform/MessagePump.h"
#include "UI/BindingCreators.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CValueListAudio.h"

namespace bindbench {

using namespace qor;
using Clock = std::chrono::steady_clock;


// Each band is one element of the gains parameter, whose default list in Setup holds seven zeros
// to match this count.
constexpr int kBands = 7;
// Sets the length of the channel name, grouping and routing lists, and the internal, input and
// output channel counts that Provider reports.
constexpr int kChannels = 32;
// Setup puts channel c in group c % kGroups, so channels 0, 8, 16 and 24 all fall in group 0, and
// it makes one "Group n" name per group.
constexpr int kGroups = 8;

using qorbench::make;
using qorbench::require;

// Returns b minus a in seconds as a double, so the earlier time point must come first to get a
// positive span.
inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Averages the summed seconds over the iterations and reports them in nanoseconds: for example,
// 0.5 s over 1,000,000 iterations gives 500 ns. The ratio is written as 0 when the reference time
// is zero, so it never divides by zero.
inline void report(benchmark::State& state, double ours, double ref) {
    const double n = double(state.iterations());
    state.counters["ours_ns"] = benchmark::Counter(1e9 * ours / n);
    state.counters["ref_ns"] = benchmark::Counter(1e9 * ref / n);
    state.counters["ratio"] = benchmark::Counter(ref > 0 ? ours / ref : 0);
}

// Gives the interface base a fixed layout: 32 internal, input and output channels, 8 groups, no
// side-chain inputs and 48 kHz. The edit-begin, edit-end and label-import hooks do nothing, so a
// change adds no work of its own here.
struct Provider : CAudioInterfaceDataProvider {
    int32_t getInternalChannelCount() override { return kChannels; }
    int32_t getGroupCount() override { return kGroups; }
    int32_t getInputChannelCount() override { return kChannels; }
    int32_t getOutputChannelCount() override { return kChannels; }
    int32_t getSideChainInputCount() override { return 0; }
    double getSampleRate() override { return 48000.0; }
    void beginParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void endParamEdit(CAudioParam*, int32_t, int32_t) override {}
    void importChannelLabels() override {}
};

// The owner of the drag's UI parameters: counts the updates.
class Owner : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    // Counts one update per call and returns null, which means no error. The drag benchmark
    // expects at least kBands updates per iteration.
    CError* updateUIParam(CUIParam*, int32_t, int32_t) override {
        ++updates;
        return nullptr;
    }
    int64_t updates = 0;
};

// Receives the answers for one listened parameter. It counts them and keeps the first value of the
// latest change.
struct Listener : CParamInterfaceParamListener {
    // The parameter info is reloaded from the stream each time it is sent, and any load error is
    // passed back to the caller.
    CError* updateParamInfo(CInputStream& reader) override { return info.load(reader); }
    void updateParam(const CAudioParamValueChange& change) override {
        ++updates;
        // A change may carry no values; only element 0 is kept in that case's absence.
        if (change.values) last = change.values[0];
    }
    CAudioParamInfo info;
    int64_t updates = 0;
    double last = 0.0;
};

// The table is a function-local static, so it outlives the call. It registers the "bench:owner"
// class name that make<Owner> uses.
inline const CCreatorEntry* benchTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("bench:owner", Owner), QOR_CREATOR_END};
    return table;
}

// An instance with the parameters the two benchmarks use and an editor with its client.
struct Setup {
    // The order matters. Classes are registered before any object is made. The converters named
    // "real" and "text" exist before the definitions that refer to them. Every definition's info
    // is set and bound in the collector before the interface base uses it. The UI tree comes last.
    Setup() {
        require(buildClassRegistry({coreCreatorTable(), converterCreatorTable(), audioCreatorTable(),
                                    eventBridgeCreatorTable(), interfaceCreatorTable(), bindingCreatorTable(),
                                    benchTable()}));
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        make<CObject>(root, "audio:cvt-real", "real", {{"decimals", "2"}});
        make<CObject>(root, "audio:cvt-text", "text", {});
        CObject* audio = make<CObject>(root, "core:object", "audio", {});
        // This definition sits directly under "audio", so define gives it the name
        // "audio.param-enable-viz" with no "modMain." part.
        define(audio, "param-enable-viz", "0", "0", "1", "1", "real", false, "");
        CObject* mod = make<CObject>(audio, "core:object", "modMain", {});
        std::string names, groupNames, grouping, routing;
        // For c = 2 this appends "In 3" to the names, "2" to grouping and "3" to routing. Routing
        // holds one-based channel numbers, so channel k is routed to k + 1 and each channel feeds
        // only itself.
        for (int c = 0; c < kChannels; ++c) {
            names += (c ? "," : "") + std::string("In ") + std::to_string(c + 1);
            grouping += (c ? "," : "") + std::to_string(c % kGroups);
            routing += (c ? "," : "") + std::to_string(c + 1);
        }
        for (int g = 0; g < kGroups; ++g)
            groupNames += (g ? "," : "") + std::string("Group ") + std::to_string(g + 1);
        defs.push_back(define(mod, "gains", "0,0,0,0,0,0,0", "-12", "12", "1", "real", false, "Band gain"));
        defs.push_back(define(mod, "in-channel-names", names.c_str(), "", "", "1", "text", true, "Names"));
        defs.push_back(define(mod, "group-names", groupNames.c_str(), "", "", "1", "text", true, "Groups"));
        defs.push_back(define(mod, "grouping", grouping.c_str(), "0", "7", "1", "real", false, "Grouping"));
        defs.push_back(define(mod, "in-routing", routing.c_str(), "0", "32", "1", "real", false, "Routing"));
        make<CAudioEnv>(root, "audio:audio-env", "audio-env", {});
        collector = make<CAudioParamCollector>(root, "audio:param-collector", "param-collector",
                                               {{"env", "audio-env"}});
        make<CObject>(root, "audio:param-registry", "param-registry",
                      {{"id", "QRTG"},
                       {"hierarchy", "plugin.modMain"},
                       {"def-name-remap", "plugin=audio"},
                       {"def-name-prefix", ""},
                       {"is-element-enum", "false"},
                       {"store-name", ""},
                       {"param-collector", "param-collector"}});
        // Each definition name "audio.modMain.x" is rewritten to "plugin.modMain.x": everything
        // before the first dot is replaced, matching the registry's plugin=audio remap and its
        // plugin.modMain hierarchy.
        for (CAudioParamDef* def : defs) {
            std::string full = def->info().name.toUtf8();
            full = "plugin" + full.substr(full.find('.'));
            collector->getParam(CString(full.c_str()))->setInfo(def->info(), nullptr, CAudioParamSetContext());
        }
        // Binding happens only after every parameter has its info.
        collector->bindParams();
        make<CObject>(root, "audio:viz-collector", "viz-collector",
                      {{"env", "audio-env"}, {"param-collector", "param-collector"}});
        make<CObject>(root, "other:param-interface-base-connector-uni", "interface-base-connector", {});
        base = make<CAudioInterfaceBase>(root, "audio:interface-base", "interface-base",
                                         {{"base-connector", "interface-base-connector"},
                                          {"param-collector", "param-collector"},
                                          {"viz-collector", "viz-collector"},
                                          {"undo-count-max", "16"}});
        // The provider is a member of Setup, so it is still alive while the destructor body
        // destroys the base.
        base->setDataProvider(&provider);
        uiRoot = CObject::create(&baseDescriptor());
        uiRoot->initAsRoot();
        uiRoot->setNotifyServer(new CNotifyServer());
        // Stores the audio root on the UI root under "BaseConnectorRootPtr". This lets the
        // separate UI tree reach the audio side's objects by that attribute.
        require(uiRoot->setAttrPointer(CString("BaseConnectorRootPtr"), root, true));
        ui = make<CObject>(uiRoot, "ui:ui-event-bridge", "ui", {});
        // The run-time template of the UI parameters that the value lists make.
        objtest::Entry node("core:object", "ui");
        node.child(objtest::templateEntry("ui:ui-param", "ui:ui-param", objtest::Entry()));
        objtest::registerDescription("binding-bench-templates", objtest::compile(node));
        require(ui->loadFromResource(CString("binding-bench-templates"), false));
        make<CObject>(ui, "other:param-interface-client-connector-uni", "interface-client-connector",
                      {{"base-connector", "interface-base-connector"}});
        client = make<CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client",
                                             {{"client-connector", "^interface-client-connector"}});
        // Makes one bridge per parameter, named "<name>-bridge" and bound to
        // "plugin.modMain.<name>" through the shared interface client.
        for (const char* name : {"gains", "in-channel-names", "group-names", "grouping", "in-routing"})
            make<CParamBridge>(ui, "ui:param-bridge", std::string(name) + "-bridge",
                               {{"interface-client", "ui.interface-client"},
                                {"param", std::string("plugin.modMain.") + name}});
        // Is null if the child is missing or is not a CParamBridge.
        gains = dynamic_cast<CParamBridge*>(ui->findChild(CString("gains-bridge")));
    }
    // Messages are pumped before each root is destroyed, so queued work runs while its objects
    // still exist. The UI tree, which points into the audio tree, is destroyed first. The shared
    // root and the class registry are cleared only after both trees are gone.
    ~Setup() {
        sys::pumpMessages();
        CObject::destroyObject(uiRoot);
        sys::pumpMessages();
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    CAudioParamDef* define(CObject* parent, const char* name, const char* def, const char* minimum,
                           const char* maximum, const char* esize, const char* converter, bool text,
                           const char* visual) {
        // A parent whose full name is "audio" gives "audio.<name>"; any other parent gives
        // "audio.modMain.<name>". Text parameters, grouping and in-routing are marked
        // single-group; the rest are not.
        std::vector<std::pair<std::string, std::string>> attrs{
            {"name", "audio." + (parent->fullName.toUtf8() == "audio" ? std::string() : std::string("modMain.")) + name},
            {"visual-name", visual},
            {"element-size", esize},
            {"def-values", def},
            {"converter", converter},
            {"is-single-group", text || std::string(name) == "grouping" || std::string(name) == "in-routing" ? "true"
                                                                                                           : "false"}};
        // Text parameters are stored as strings and take no bounds. Numeric ones get the minimum
        // and maximum as their range.
        if (text) {
            attrs.push_back({"data-type", "string"});
        } else {
            attrs.push_back({"min-values", minimum});
            attrs.push_back({"max-values", maximum});
        }
        return make<CAudioParamDef>(parent, "audio:param", name, attrs);
    }

    Provider provider;
    std::vector<CAudioParamDef*> defs;
    CObject* root = nullptr;
    CObject* uiRoot = nullptr;
    CObject* ui = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioInterfaceBase* base = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CParamBridge* gains = nullptr;
};

} // namespace bindbench
