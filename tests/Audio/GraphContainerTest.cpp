// The container process: automatic chain with a node and a link definition, bypass states on and off,
// pass-through without children, cycles, pruning, duplicate names, failed children, the parameter-name
// resolution table and process creation.
#include <gtest/gtest.h>

#include <memory>

#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "GraphContainerSupport.h"

using namespace qor;
using namespace graphtest;

namespace {

// A fixed pointer value used as a key. setDenorm pushes changes under it, and the bypass test
// stores it as the state's firstParam, so the container matches the two.
CAudioParam* const kDenorm = reinterpret_cast<CAudioParam*>(uintptr_t(0x2000));

class GraphContainer : public GraphTree {
protected:
    // The top container of the example: a chain with a node, a link definition around it and a child
    // under bypass state 11.
    CAudioProcessDef* mainDef() {
        // Seven children in creation order, with modMainPre as a node. Link l1 feeds port 1 of
        // modBypass from the chain's source at the node's position, in addition to the automatic
        // chain.
        return container(root, "modMain", {{"is-auto-links", "true"}}, [&](CAudioProcessDef* d) {
            make(d, "test:mod", "modInRouter");
            make(d, "test:mod", "modDenormMod", {{"bypass-state-id", "11"}});
            make(d, "test:mod", "modUpsampler");
            make(d, "audio:modNode", "modMainPre");
            make(d, "test:mod", "modTessarinGEQ");
            make(d, "test:mod", "modBypass");
            make(d, "test:mod", "modOutRouter");
            make(d, "audio:process-link", "l1", {{"src", "modMainPre"}, {"dst", "modBypass/1"}});
            // State 11 is inverted, in group 0 and keyed to denorm-enable at 1.0. modDenormMod
            // carries this id, so it is left out while the state is on.
            make(d, "audio:process-bypass-state", "b11",
                 {{"id", "11"},
                  {"param", "denorm-enable"},
                  {"value", "1.0"},
                  {"is-inverted", "true"},
                  {"is-group0", "true"}});
        });
    }
    // Creates the top process, its external input and a sink.
    void instantiate(CAudioProcessDefBase* def) {
        ASSERT_EQ(errorLines(def->createProcess(top, topName, env, 0.0, 0, 0, false, false, false)), "");
        ASSERT_NE(top, nullptr);
        input = top->addExternalInput(0, 0, 0.0);
        sink = std::make_unique<StubSink>(&ctx);
        top->addLink(sink.get(), 0, 0);
        CAudioLinkBufferSet* set = input->openBufferSet(44100.0);
        set->addChannel(0, 0, 0);
        set->addChannel(1, 0, 0);
    }
    // Channel c carries c*10000 plus the running index, so every sample shows its channel and
    // position. For example, sample 63 of channel 1 in the first feed is 10063.
    void feed(int n) {
        for (int c = 0; c < 2; ++c) {
            const int s = ctx.acquireSlot(n * 8);
            for (int i = 0; i < n; ++i)
                ctx.samples(s)[i] = c * 10000 + fed + i;
            input->writeSet->push(c, s, n);
        }
        fed += n;
        top->process();
        sink->process();
    }
    void TearDown() override {
        if (top) top->unlinkAll();
        delete top;
        top = nullptr;
        sink.reset();
        EXPECT_EQ(ctx.usedSlotCount(), 0);
        GraphTree::TearDown();
    }
    CAudioProcess* box() { return dynamic_cast<CAudioProcess*>(top); }
    CAudioProcessChild* child(const char* n) {
        auto it = box()->children.find(CString(n));
        return it ? it->value : nullptr;
    }
    // The (source name, source port, destination port) inputs of a child, counts above 0.
    std::vector<std::string> inputsOf(const char* n) {
        std::vector<std::string> out;
        for (const CAudioProcessChildInput& r : child(n)->inputs) {
            if (r.count == 0) continue;
            // '*' stands for the container's external input. Only the last dotted part of a full
            // name is kept.
            std::string s = r.source ? r.source->fullName.toUtf8() : std::string("*");
            out.push_back(s.substr(s.rfind('.') + 1) + "/" + std::to_string(r.sourcePort) + "->" +
                          std::to_string(r.destinationPort));
        }
        return out;
    }
    // Pushes one value for all rows under kDenorm at stream time `at` straight into the top's
    // change queue and marks changes pending, so no collector is involved. If the push fails, the
    // test stops.
    void setDenorm(double v, double at) {
        CAudioParamValueChange c;
        c.row = CAudioParamValueChange::kAllRows;
        c.elementCount = 1;
        c.format.esize = 1;
        c.values = &v;
        ASSERT_EQ(top->changeQueue.push(kDenorm, c, at), nullptr);
        top->changesPending = true;
    }

    CString topName{"plugin.modMain"};
    CAudioProcessBase* top = nullptr;
    CAudioProcessLink* input = nullptr;
    std::unique_ptr<StubSink> sink;
    int fed = 0;
};

TEST_F(GraphContainer, AutomaticChainRoutesAroundTheNodeAndBuildsOnTheFirstData) {
    instantiate(mainDef());
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->creationOrder.count(), 7);
    EXPECT_TRUE(child("modMainPre")->isNode);
    EXPECT_EQ(child("modInRouter")->fullName.toUtf8(), "plugin.modMain.modInRouter");
    // Nothing is built before data arrives.
    top->process();
    EXPECT_EQ(child("modInRouter")->process, nullptr);
    feed(64);
    // State 11 is on (no value yet reads 0): modDenormMod is out of the chain.
    EXPECT_EQ(child("modDenormMod")->process, nullptr);
    EXPECT_EQ(inputsOf("modInRouter"), (std::vector<std::string>{"*/0->0"}));
    EXPECT_EQ(inputsOf("modUpsampler"), (std::vector<std::string>{"modInRouter/0->0"}));
    EXPECT_EQ(inputsOf("modTessarinGEQ"), (std::vector<std::string>{"modUpsampler/0->0"}));
    // The chain first, then the link definition around the node.
    EXPECT_EQ(inputsOf("modBypass"), (std::vector<std::string>{"modTessarinGEQ/0->0", "modUpsampler/0->1"}));
    EXPECT_EQ(inputsOf("modOutRouter"), (std::vector<std::string>{"modBypass/0->0"}));
    EXPECT_EQ(child("modMainPre")->process, nullptr);
    ASSERT_EQ(box()->outputProcesses.count(), 1);
    EXPECT_EQ(box()->outputProcesses[0], child("modOutRouter")->process);
    // Run order follows the links.
    std::vector<CAudioProcessBase*> order(box()->processOrder.begin(), box()->processOrder.end());
    // Five processes: the seven children minus the node and the bypassed modDenormMod.
    ASSERT_EQ(order.size(), 5u);
    auto pos = [&](const char* n) {
        return std::find(order.begin(), order.end(), child(n)->process) - order.begin();
    };
    EXPECT_LT(pos("modInRouter"), pos("modUpsampler"));
    EXPECT_LT(pos("modUpsampler"), pos("modTessarinGEQ"));
    EXPECT_LT(pos("modTessarinGEQ"), pos("modBypass"));
    EXPECT_LT(pos("modBypass"), pos("modOutRouter"));
    // Samples arrive unchanged (every stub passes its port 0 by reference).
    ASSERT_EQ(sink->received[1].size(), 64u);
    EXPECT_EQ(sink->received[1][63], 10063.0);
    auto* bypass = dynamic_cast<StubPass*>(child("modBypass")->process);
    ASSERT_NE(bypass, nullptr);
    // Port 1 exists because link l1 targets it.
    EXPECT_NE(bypass->findPort(1), nullptr);
}

TEST_F(GraphContainer, BypassStateOffAndOnAgainRebuildsOnlyTheDifference) {
    instantiate(mainDef());
    // Keying the state to kDenorm lets setDenorm switch it.
    box()->bypassStates[0]->firstParam = kDenorm;
    feed(32);
    CAudioProcessBase* router = child("modInRouter")->process;
    CAudioProcessBase* up = child("modUpsampler")->process;
    // The value 1.0, at the current stream time, turns the inverted state off. modDenormMod is
    // then built and placed between the router and the upsampler.
    setDenorm(1.0, fed / 44100.0);
    feed(32);
    ASSERT_NE(child("modDenormMod")->process, nullptr);
    EXPECT_EQ(inputsOf("modUpsampler"), (std::vector<std::string>{"modDenormMod/0->0"}));
    EXPECT_EQ(inputsOf("modDenormMod"), (std::vector<std::string>{"modInRouter/0->0"}));
    EXPECT_EQ(child("modInRouter")->process, router); // kept, state and all
    EXPECT_EQ(child("modUpsampler")->process, up);
    // Six processes: the five from before plus modDenormMod.
    EXPECT_EQ(box()->processOrder.count(), 6);
    setDenorm(0.0, fed / 44100.0);
    feed(32);
    EXPECT_EQ(child("modDenormMod")->process, nullptr);
    EXPECT_EQ(inputsOf("modUpsampler"), (std::vector<std::string>{"modInRouter/0->0"}));
    feed(32);
    // Every sample went through, in order, across both rebuilds.
    ASSERT_EQ(sink->received[0].size(), 128u);
    // Four feeds of 32 give 128 samples, each equal to its index on channel 0.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(sink->received[0][i], double(i)) << i;
}

// With no children the process order stays empty, and the input goes straight to the sink.
TEST_F(GraphContainer, ContainerWithoutChildrenPassesItsInputThrough) {
    instantiate(container(root, "empty", {{"is-auto-links", "true"}}, [](CAudioProcessDef*) {}));
    feed(40);
    EXPECT_EQ(box()->processOrder.count(), 0);
    ASSERT_EQ(sink->received[0].size(), 40u);
    EXPECT_EQ(sink->received[0][39], 39.0);
}

// Two nodes, plus one child bypassed by state 3, which is on while p reads 0 and no value is ever
// set. Nothing is left to run, so there is no output process, yet all 10 samples arrive.
TEST_F(GraphContainer, OnlyNodesOrEverythingBypassedPassesThrough) {
    instantiate(container(root, "nodes", {{"is-auto-links", "true"}}, [&](CAudioProcessDef* d) {
        make(d, "audio:modNode", "n1");
        make(d, "audio:modNode", "n2");
        make(d, "test:mod", "x", {{"bypass-state-id", "3"}});
        make(d, "audio:process-bypass-state", "b",
             {{"id", "3"}, {"param", "p"}, {"value", "0.0"}}); // on at 0
        make(d, "audio:process-link", "l", {{"src", "*"}, {"dst", "*"}});
    }));
    feed(10);
    EXPECT_EQ(box()->outputProcesses.count(), 0);
    EXPECT_EQ(sink->received[0].size(), 10u);
}

// x takes the input and, on port 1, y's output, while y takes x. This cycle leaves the run order
// empty and logs one 'process seq err' line, though both children are still built.
TEST_F(GraphContainer, CycleIsLeftOutOfTheRunOrderAndLogged) {
    DebugLines log;
    instantiate(container(root, "cyc", {}, [&](CAudioProcessDef* d) {
        make(d, "test:mod", "x");
        make(d, "test:mod", "y");
        make(d, "audio:process-link", "l1", {{"src", "*"}, {"dst", "x"}});
        make(d, "audio:process-link", "l2", {{"src", "y"}, {"dst", "x/1"}});
        make(d, "audio:process-link", "l3", {{"src", "x"}, {"dst", "y"}});
        // l4 repeats l3; the two become one input record with count 2.
        make(d, "audio:process-link", "l4", {{"src", "x"}, {"dst", "y"}});
    }));
    feed(8);
    EXPECT_NE(child("x")->process, nullptr);
    EXPECT_NE(child("y")->process, nullptr);
    EXPECT_EQ(box()->processOrder.count(), 0);
    EXPECT_EQ(log.count("process seq err"), 1);
    // The same request twice is one link with count 2.
    ASSERT_EQ(child("y")->inputs.count(), 1);
    EXPECT_EQ(child("y")->inputs[0].count, 2);
}

// Only a is fed from the input. c has no inputs, b depends on c, loner has is-outoforder set and
// no links, and l4 names no child. So a alone runs and passes all 8 samples on.
TEST_F(GraphContainer, ChildNotFedFromTheInputIsPruned) {
    instantiate(container(root, "prune", {}, [&](CAudioProcessDef* d) {
        make(d, "test:mod", "a");
        make(d, "test:mod", "b");
        make(d, "test:mod", "c");
        make(d, "test:mod", "loner", {{"is-outoforder", "true"}});
        make(d, "audio:process-link", "l1", {{"src", "*"}, {"dst", "a"}});
        make(d, "audio:process-link", "l2", {{"src", "c"}, {"dst", "b"}}); // c has no inputs
        make(d, "audio:process-link", "l3", {{"src", "a"}, {"dst", "*"}});
        make(d, "audio:process-link", "l4", {{"src", "a"}, {"dst", "zz"}}); // no such child
    }));
    feed(8);
    EXPECT_NE(child("a")->process, nullptr);
    EXPECT_EQ(child("b")->process, nullptr);
    EXPECT_EQ(child("c")->process, nullptr);
    EXPECT_EQ(child("loner")->process, nullptr);
    EXPECT_EQ(box()->processOrder.count(), 1);
    EXPECT_EQ(sink->received[0].size(), 8u);
}

// In the automatic chain, the init of bad fails. The failure is logged and bad is skipped, which
// leaves a and c in the order.
TEST_F(GraphContainer, ChildWhoseProcessFailsIsSkipped) {
    DebugLines log;
    instantiate(container(root, "failing", {{"is-auto-links", "true"}}, [&](CAudioProcessDef* d) {
        make(d, "test:mod", "a");
        make(d, "test:fail", "bad");
        make(d, "test:mod", "c");
    }));
    feed(8);
    EXPECT_EQ(child("bad")->process, nullptr);
    EXPECT_GE(log.count("init failed"), 1);
    EXPECT_EQ(box()->processOrder.count(), 2);
}

TEST_F(GraphContainer, InitErrors) {
    auto* dupe = container(root, "dupe", {}, [&](CAudioProcessDef* d) {
        make(d, "test:mod", "a");
        make(d, "test:mod", "a#2"); // the registry numbers duplicates; the "name" attribute stays "a#2"
    });
    // Same "name" attribute twice: set both to the same text.
    dupe->childDefs[1]->setAttribute(CString("name"), CString("a"), true);
    CAudioProcessBase* p = nullptr;
    const std::string e = errorLines(dupe->createProcess(p, topName, env, 0, 0, 0, false, false, false));
    EXPECT_NE(e.find("Duplicate audio process name 'a'."), std::string::npos) << e;
    EXPECT_EQ(p, nullptr);

    auto* mod = make<StubModDef>(root, "test:mod", "plain");
    // A plain CAudioProcess whose definition is a module definition fails its init with the
    // invalid-class error.
    CAudioProcess wrongClass;
    wrongClass.definition = mod;
    EXPECT_NE(errorLines(wrongClass.init()).find("Audio process def of invalid class supplied."),
              std::string::npos);
}

// Each leading '^' drops one dotted level from base, and a name after it is joined on with a dot.
// For example, '^^x' from 'a.b.c' drops 'c' and 'b' and gives 'a.x'. A leading '/' makes the rest
// absolute, an empty name yields base, and climbing past the top yields an empty string.
TEST(GraphNames, ResolveParamNameTable) {
    struct Case {
        const char* name;
        const char* base;
        const char* result;
    };
    const Case cases[] = {
        {"^^x", "a.b.c", "a.x"},
        {"^x", "a", ".x"},
        {"^", "a.b", "a"},
        {".x", "a", "a.x"},
        {"", "a.b", "a.b"},
        {"/", "a.b", ""},
        {"/plugin.modMain.lp-oversampling-enable", "q.r", "plugin.modMain.lp-oversampling-enable"},
        {"routing", "plugin.modMain.modInRouter", "plugin.modMain.modInRouter.routing"},
        {"^io-params.in-routing", "plugin.modMain.modInRouter", "plugin.modMain.io-params.in-routing"},
        {"^.band-count", "plugin.modMain.modTessarinGEQ.modTessarinGEQBands",
         "plugin.modMain.modTessarinGEQ.band-count"},
        {"^^^^", "a.b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAudioProcessDefBase::resolveParamName(CString(c.name), CString(c.base)).toUtf8(), c.result)
            << c.name << " / " << c.base;
}

TEST_F(GraphContainer, CreateProcessSetsIdentityAndReplacesTheSlot) {
    auto* d = make<StubModDef>(
        root, "test:mod", "m",
        {{"stack-index-shift", "2"}, {"use-time-shift", "true"}, {"use-all-param-groups", "true"}});
    CString n("plugin.m");
    CAudioProcessBase* slot = nullptr;
    ASSERT_EQ(errorLines(d->createProcess(slot, n, env, 0.5, 3, 3, false, true, false)), "");
    // 5 is the index 3 passed in plus the stack-index-shift of 2.
    EXPECT_EQ(slot->elementIndex, 5);
    EXPECT_EQ(slot->groupIndex, 3);
    EXPECT_EQ(slot->time, 0.5);
    // The process keeps a pointer to `n`, not a copy, so `n` must outlive it.
    EXPECT_EQ(slot->name, &n);
    EXPECT_TRUE(slot->useTimeShift);
    EXPECT_TRUE(slot->useAllGroups);
    EXPECT_TRUE(slot->isGroupBound);
    ASSERT_NE(slot->defaultPort, nullptr);
    EXPECT_EQ(slot->defaultPort->number, 0);
    // Replacing: the old occupant is unlinked and destroyed.
    StubSink s(&ctx);
    slot->addLink(&s, 0, 0);
    CAudioProcessBase* old = slot;
    ASSERT_EQ(errorLines(d->createProcess(slot, n, env, 0.0, 0, 0, false, false, false)), "");
    EXPECT_NE(slot, old);
    // The sink outlives the old process, so its link record can still be read, and it now shows
    // the link inactive.
    EXPECT_FALSE(s.ports[0]->links[0]->active);
    delete slot;
    // A failing init leaves the slot empty.
    auto* f = make<StubFailDef>(root, "test:fail", "f");
    CAudioProcessBase* fs = nullptr;
    EXPECT_NE(errorLines(f->createProcess(fs, n, env, 0, 0, 0, false, false, false)), "");
    EXPECT_EQ(fs, nullptr);
    // A negative index shift is refused by the definition.
    std::string error;
    CAttrMap pending;
    pending.findOrInsertText("stack-index-shift").setText("-1");
    StubModDef* bad = nullptr;
    // The definition's init rejects the negative shift while the child is being created, so the
    // error comes from createChild itself.
    const std::string e =
        errorLines(root->createChild(bad, CString("test:mod"), CString("bad"), false, &pending, nullptr));
    EXPECT_NE(e.find("Invalid stack index shift value '-1' specified."), std::string::npos) << e;
}

} // namespace
