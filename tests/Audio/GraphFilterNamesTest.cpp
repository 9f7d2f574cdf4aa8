// A process's parameter filters: the input and output names of the filter definition are resolved
// against the process's full name before the filter is initialised, and the filter is attached to the
// parameters of the resolved names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParamFilter.h"
#include "GraphSupport.h"
#include "ParamsRegistrySupport.h"

using namespace qor;
using qortest::S;

namespace {

// Keeps the names and the context it was initialised with, and takes the parameters of those names.
class NameRecordingFilter : public CAudioParamFilter {
public:
    CError* init(CObject*, void* context, const CStringArray& inputNames,
                 const CStringArray& outputNames) override {
        auto* c = static_cast<CAudioParamCollector*>(context);
        seenContext = c;
        for (const CString* n : inputNames) {
            inputs.push_back(n->toUtf8());
            if (CError* e = addInput(c->getParam(*n))) return e;
        }
        for (const CString* n : outputNames) {
            outputs.push_back(n->toUtf8());
            if (CError* e = addOutput(c->getParam(*n))) return e;
        }
        return nullptr;
    }
    CAudioParamCollector* seenContext = nullptr;
    std::vector<std::string> inputs, outputs;
};

class NamedFilterDef : public CAudioParamFilterDef {
public:
    CError* newFilter(CAudioParamFilter*& filter) override {
        made = new NameRecordingFilter();
        filter = made;
        return nullptr;
    }
    NameRecordingFilter* made = nullptr;
};

class GraphFilterNames : public regtest::Tree {};

} // namespace

TEST_F(GraphFilterNames, NamesResolveAgainstTheProcessFullName) {
    struct Case {
        const char* written;
        const char* resolved;
    };
    const std::vector<Case> inputs = {
        {"gain", "plugin.modMain.eq.gain"},                  // joined with "."
        {"^level", "plugin.modMain.level"},                  // one component up
        {"^^.mode", "plugin.mode"},                          // two up, the dot written
        {"/plugin.modOutput.trim", "plugin.modOutput.trim"}, // absolute
        {"", "plugin.modMain.eq"},                           // the process's own name
    };
    const std::vector<Case> outputs = {
        {"band.freq", "plugin.modMain.eq.band.freq"},
        {"^^^^x", ".x"}, // the base used up: the dot is still added
    };
    NamedFilterDef def;
    for (const Case& c : inputs)
        def.inputNames.append(S(c.written));
    for (const Case& c : outputs)
        def.outputNames.append(S(c.written));

    CZEPRAContext ctx;
    CAudioProcessEnv processEnv;
    processEnv.audioEnv = env;
    processEnv.context = &ctx;
    processEnv.collector = collector;
    const CString fullName = S("plugin.modMain.eq");
    {
        graphtest::StubPass process(&ctx);
        process.name = &fullName;
        process.environment = &processEnv;
        ASSERT_EQ(process.addParamFilter(&def), nullptr);
        ASSERT_NE(def.made, nullptr);
        EXPECT_EQ(def.made->seenContext, collector);
        std::vector<std::string> wantIn, wantOut;
        for (const Case& c : inputs)
            wantIn.push_back(c.resolved);
        for (const Case& c : outputs)
            wantOut.push_back(c.resolved);
        EXPECT_EQ(def.made->inputs, wantIn);
        EXPECT_EQ(def.made->outputs, wantOut);
        EXPECT_TRUE(def.made->isAttached());
        ASSERT_EQ(process.paramFilters.count(), 1);
        EXPECT_EQ(process.paramFilters[0], def.made);
        for (const Case& c : inputs)
            EXPECT_NE(collector->findParam(S(c.resolved)), nullptr) << c.resolved;
    }
}
