// The UI parameter binding against the same work done without it.
//
// BM_DragStepThroughBinding: one step of a seven-band drag: seven UI parameters (elements 0 to 6 of a
// grouped gain parameter) join a change group, each sets a normalised value through its bridge and the
// step ends with commitNamed; the audio side's answers come back and every UI parameter tells its owner
// (the notifications are part of the step). Its reference, timed alternately in the same run, sends the
// same seven changes straight through the interface client: one undo step created, seven one-element
// changes of the same plain values, the step submitted, with a plain listener taking the answers.
// "ratio" is the binding's time over the reference's: what the binding adds to a drag step.
//
// BM_RoutingLabels: the routing labels of 32 channels in 8 groups (kind "full", every group shown)
// rebuilt by the audio value list, against a loop that builds the same 32 strings from the same values.
//
// "ours_ns" and "ref_ns" are nanoseconds per step (per list).
#include "BindingBenchSupport.h"

using namespace bindbench;

namespace {

void BM_DragStepThroughBinding(benchmark::State& state) {
    Setup s;
    auto* owner = make<Owner>(s.ui, "bench:owner", "owner", {});
    CUIParam* bands[kBands];
    for (int b = 0; b < kBands; ++b)
        bands[b] = make<CUIParam>(owner, "ui:ui-param", "band-" + std::to_string(b),
                                  {{"bridge", "ui.gains-bridge"}, {"element", std::to_string(b)}});
    CUIParamUndoGroup group;
    group.start(s.client);
    Listener listener;
    const uint32_t id = s.client->listenParam(CString("plugin.modMain.gains"), &listener);
    CAudioParamFormat format = s.gains->valueCopy.format();
    const CString stepName("Control point move");
    double ours = 0.0, ref = 0.0;
    int round = 0;
    for (auto _ : state) {
        const double position = double(round % 100) / 100.0;
        const auto t0 = Clock::now();
        for (int b = 0; b < kBands; ++b) {
            group.addUIParam(bands[b]);
            CUIParamValue v;
            v.v[0] = position;
            bands[b]->setNormalisedValue(0, v, -1);
        }
        group.commitNamed(stepName);
        const auto t1 = Clock::now();
        const uint32_t step = s.client->createUndoData(stepName, false, -1);
        for (int b = 0; b < kBands; ++b) {
            const double plain = s.gains->normalisedToPlain(1.0 - position, 0);
            s.client->changeParam(id, CAudioParamValueChange::ofElement(0, b, format, &plain, nullptr), step);
        }
        s.client->submitUndoData(step, CString());
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        if ((++round & 255) == 0) {
            s.collector->flushUpdates(double(round));
            sys::pumpMessages();
        }
    }
    s.client->unlistenParam(id);
    if (owner->updates < int64_t(state.iterations()) * kBands) state.SkipWithError("an owner update was missing");
    report(state, ours, ref);
}
BENCHMARK(BM_DragStepThroughBinding);

void BM_RoutingLabels(benchmark::State& state) {
    Setup s;
    auto* list = make<CValueListAudio>(s.ui, "ui:value-list", "labels",
                                       {{"mode", "audio-routing-labels"},
                                        {"routing-label-mode", "full"},
                                        {"routing-label-show-all-groups", "true"},
                                        {"group-selector", ""},
                                        {"ui-param-tag", "ui:ui-param"}});
    if (list->items.count() != kChannels) {
        state.SkipWithError("the list does not hold one label per channel");
        return;
    }
    // The reference reads the same values from the bridges and builds the same texts.
    auto* names = dynamic_cast<CParamBridge*>(s.ui->findChild(CString("in-channel-names-bridge")));
    auto* routing = dynamic_cast<CParamBridge*>(s.ui->findChild(CString("in-routing-bridge")));
    auto* grouping = dynamic_cast<CParamBridge*>(s.ui->findChild(CString("grouping-bridge")));
    double ours = 0.0, ref = 0.0;
    size_t total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        list->items.clearOwned();
        list->titles.clearOwned();
        require(list->setValues());
        const auto t1 = Clock::now();
        std::vector<std::string> labels;
        std::vector<std::vector<int>> inputs(kChannels);
        for (int k = 0; k < kChannels; ++k) {
            CUIParamValue v;
            routing->getValues(0, k, &v);
            const int ch = roundToInt32(v.v[0]) - 1;
            if (ch >= 0 && ch < kChannels) inputs[size_t(ch)].push_back(k);
        }
        for (int c = 0; c < kChannels; ++c) {
            CUIParamValue g;
            grouping->getValues(0, c, &g);
            if (inputs[size_t(c)].empty() || roundToInt32(g.v[0]) < 0) continue;
            std::string label;
            for (size_t i = 0; i < inputs[size_t(c)].size(); ++i) {
                CString name;
                names->getValueText(0, inputs[size_t(c)][i], 0, name, 0);
                if (i) label += '+';
                label += name.toUtf8();
            }
            if (inputs[size_t(c)].size() > 1) label = "(" + label + ")";
            label += "[SUP]" + std::string(1, char(65 + c)) + "[/SUP]";
            labels.push_back(label);
        }
        const auto t2 = Clock::now();
        total += labels.size();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
    }
    benchmark::DoNotOptimize(total);
    report(state, ours, ref);
}
BENCHMARK(BM_RoutingLabels);

} // namespace

BENCHMARK_MAIN();
