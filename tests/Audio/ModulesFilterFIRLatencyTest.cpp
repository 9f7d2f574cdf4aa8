// The FIR filter module reports the delay its output really has: an impulse through the module comes
// out at the reported latency for every "latency" value from 0 to 7, with the kernel built on the
// spot and with one designed before the first format (as a prepared instance takes it).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

class ModulesFilterFIRLatency : public ModuleGraph {
protected:
    void SetUp() override {
        ModuleGraph::SetUp();
        make(root, "audio:fltgen-firlp", "firlpgen");
        auto* arr = make(root, "audio:fltgen-array", "firlp");
        make(arr, "audio:fltgen-array-item", "i0", {{"fltgen", "^^firlpgen"}, {"index", "0"}});
        EXPECT_EQ(errorText(arr->initChilds()), "");
    }
    // The description's "mod2" with its own (not global) parameters, so that a design made before the
    // first format reads the same values as the unit.
    CAudioProcessDefBase* firDef(const char* length, const char* freq, int latency) {
        return moduleDef("audio:modFilterFIR", "mod2",
                         {{"gen-array", "^firlp"}, {"is-smooth-update", "true"}, {"xfade-length", "0.015"}},
                         [&](CObject* d) {
                             make(d, "audio:param-alloc", "acount", {{"param-name", "count"}, {"index", "0"}});
                             make(d, "audio:param-alloc", "aindex", {{"param-name", "index"}, {"index", "1"}});
                             local(d, "latency", 2, std::to_string(latency).c_str(), "14");
                             local(d, "fixsr", 3, "1", "1");
                             local(d, "length", 4, length, "500");
                             local(d, "freq", 5, freq, "22050");
                             local(d, "power", 6, "1", "4");
                         });
    }
    void local(CObject* d, const char* name, int index, const char* def, const char* max) {
        make(d, "audio:param", name,
             {{"element-size", "1"}, {"min-values", "0"}, {"max-values", max}, {"def-values", def},
              {"converter", "real"}, {"is-global", "false"}});
        make(d, "audio:param-alloc", (std::string("a") + name).c_str(),
             {{"param-name", name}, {"index", std::to_string(index)}});
    }
    // The process made on the spot, or made and prepared for 88200 Hz the way a preparing thread
    // makes it and then adopted.
    void create(CAudioProcessDefBase* def, bool prepared) {
        procName = CString("plugin.mod");
        {
            CAudioProcessPreparation preparation;
            ASSERT_EQ(errorText(def->createProcess(proc, procName, env, 0.0, 0, 0, false, false, false)), "");
            if (prepared) {
                proc->prepareRoom();
                proc->prepareFormat(88200.0);
            }
        }
        if (prepared) proc->adoptPrepared(0.0);
        sink = std::make_unique<StubSink>(&ctx);
        proc->addLink(sink.get(), 0, 0);
    }
};

TEST_F(ModulesFilterFIRLatency, AnImpulseComesOutAtTheReportedLatency) {
    struct Kernel {
        const char* length;
        const char* freq;
    } kernels[] = {{"0.00068027210884353741", "12000"}, {"0.00573696145124716553", "10788"}};
    constexpr int kImpulse = 300;
    constexpr int kInputLatency = 3;
    for (const Kernel& k : kernels) {
        for (bool prepared : {false, true}) {
            for (int latency = 0; latency <= 7; ++latency) {
                SCOPED_TRACE(testing::Message() << k.length << " prepared " << prepared << " latency " << latency);
                TearDown();
                SetUp();
                create(firDef(k.length, k.freq, latency), prepared);
                addSource(0, 1, {}, kInputLatency, 88200.0);
                // Passes of 37 samples: the delay does not depend on how the input is cut.
                for (int b = 0; b < 40; ++b)
                    block(37, [](int, int, int i) { return i == kImpulse ? 1.0 : 0.0; });
                if (prepared) {
                    auto* t = static_cast<CAudioProcessTerminalBase*>(proc);
                    ASSERT_GT(t->slotCount(), 0);
                    EXPECT_TRUE(static_cast<CModFilterFIRModule*>(t->slotAt(0)->current)->builtFromDesign);
                }
                const std::vector<double>& y = out(0);
                ASSERT_EQ(y.size(), 40u * 37u);
                // The kernel is symmetric: its largest tap is its centre, the kernel's own delay.
                int peak = 0;
                for (int n = 1; n < int(y.size()); ++n)
                    if (std::fabs(y[n]) > std::fabs(y[peak])) peak = n;
                ASSERT_GT(std::fabs(y[peak]), 0.1);
                const int measured = peak - kImpulse;
                const int reported = proc->outputChannels[0].latency - kInputLatency;
                EXPECT_EQ(reported, measured);
                // Nothing comes out before the delay of the kernel's first tap.
                const int kernelDelay = k.freq == std::string("12000") ? 26 : 258;
                const int engine = latency < 5 ? 32 : 1 << latency;
                EXPECT_EQ(measured, kernelDelay + engine);
                for (int n = 0; n < kImpulse + engine; ++n)
                    ASSERT_NEAR(y[n], 0.0, 1e-12) << n;
            }
        }
    }
}

} // namespace
