// The control array's value updates against the same work done by hand.
//
// BM_GridUpdateValues: one value update of a routing grid of 32 objects (its values ui-param on the
// 32-input routing parameter, its value list the 33 choices "Off" and "Ch 1" to "Ch 32"): every child
// gets its value, its value title and its state. Its reference, timed alternately in the same run,
// formats the same 32 titles from the list's texts in a plain loop (the value read from the bridge, the
// marker stripped, the text cut before its separator, stored in a string array).
//
// BM_ValueListChange: a change of the 33-item value list as the grid sees it: the wrapper drops its
// cache and raises "dynamic-list-updated", and the grid updates every child; against copying the 33
// strings of the list.
//
// "ours_ns" and "ref_ns" are nanoseconds per update; "ratio" is ours over the reference's.
#include "BindingBenchSupport.h"

#include "UI/CControlArray.h"
#include "UI/CDynList.h"
#include "UI/CDynListValueList.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/Controls/ListCreators.h"

using namespace bindbench;

namespace {

const CCreatorEntry* gridBenchTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("bench:dynamic-palette", CDynamicPalette), QOR_CREATOR_END};
    return table;
}

// The instance with a built routing grid of 32 button-less items.
struct Grid {
    Grid() {
        require(buildClassRegistry({CView::creatorTable(), listCreatorTable(), gridBenchTable()}));
        make<CDynamicPalette>(s.ui, "bench:dynamic-palette", "palette", {});
        channels = make<CValueList>(s.ui, "ui:value-list-manual", "channels", {{"separator-char", ";"}});
        for (int i = 0; i <= kChannels; ++i) {
            const std::string text = i ? "Ch " + std::to_string(i) + ";" + std::to_string(i) : std::string("Off;0");
            make<CObject>(channels, "ui:textview-p", "p" + std::to_string(i), {{"content", text}});
        }
        require(channels->runEvent(CString("update-values")));

        objtest::Entry item("ui:view", "");
        item.attr("object-index", "-1").attr("object-value", "-1");
        objtest::Entry array("ui:control-array", "grid");
        array.attr("object-tag", "bench:item")
            .attr("object-count", std::to_string(kChannels))
            .attr("object-value-list", "ui.channels")
            .attr("dynlist-value-list-tag", "ui:dynlist-value-list")
            .attr("interface-client", "ui.interface-client")
            .child(objtest::Entry("ui:ui-param", "ui-param-values").attr("bridge", "ui.in-routing-bridge"));
        objtest::Entry node("core:object", "ui");
        node.child(objtest::templateEntry("ui:dynlist-value-list", "ui:dynlist-value-list",
                                          objtest::Entry("ui:dynlist-value-list", "").attr("value-list", "")))
            .child(objtest::templateEntry("bench:item", "ui:view", item))
            .child(objtest::Entry("ui:view", "panel").attr("is-root-view", "true").child(array));
        objtest::registerDescription("lists-bench-grid", objtest::compile(node));
        require(s.ui->loadFromResource(CString("lists-bench-grid"), false));
        sys::pumpMessages();
        grid = dynamic_cast<CControlArray*>(s.ui->findChild(CString("panel"))->findChild(CString("grid")));
        routing = dynamic_cast<CParamBridge*>(s.ui->findChild(CString("in-routing-bridge")));
        wrapper = dynamic_cast<CDynListValueList*>(grid->findChild(CString("dynlist-value-list")));
    }
    // Whether the grid shows a titled value in every child.
    bool isComplete() {
        if (!grid || !wrapper || grid->objectCount() != kChannels) return false;
        for (CView* child : grid->childViews)
            if (!child || child->getAttrString(CString("object-value-title")).equalsText("?")) return false;
        return true;
    }
    Setup s;
    CValueList* channels = nullptr;
    CControlArray* grid = nullptr;
    CParamBridge* routing = nullptr;
    CDynListValueList* wrapper = nullptr;
};

void BM_GridUpdateValues(benchmark::State& state) {
    Grid g;
    if (!g.isComplete()) {
        state.SkipWithError("the grid was not built with a title in every child");
        return;
    }
    // The list's texts, as the reference reads them.
    CStringArray texts;
    g.wrapper->getList(0, texts, true);
    const CString separator(";");
    double ours = 0.0, ref = 0.0;
    int64_t total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        require(g.grid->updateValues());
        const auto t1 = Clock::now();
        CStringArray titles;
        for (int k = 0; k < kChannels; ++k) {
            CUIParamValue v;
            g.routing->getValues(0, k, &v);
            const int32_t value = roundToInt32(v.v[0]);
            CString title("?");
            if (value >= 0 && value < texts.count())
                title = CValueList::titleOf(markTitleNA(*texts[value], true), separator);
            titles.append(title);
        }
        const auto t2 = Clock::now();
        total += titles.count();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
    }
    benchmark::DoNotOptimize(total);
    report(state, ours, ref);
}
BENCHMARK(BM_GridUpdateValues);

void BM_ValueListChange(benchmark::State& state) {
    Grid g;
    if (!g.isComplete()) {
        state.SkipWithError("the grid was not built with a title in every child");
        return;
    }
    double ours = 0.0, ref = 0.0;
    int64_t total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        require(g.wrapper->runEvent(CString("values-changed")));
        const auto t1 = Clock::now();
        CStringArray copy;
        copy.assign(g.channels->items);
        const auto t2 = Clock::now();
        total += copy.count();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
    }
    benchmark::DoNotOptimize(total);
    if (!g.isComplete()) state.SkipWithError("the grid lost a title");
    report(state, ours, ref);
}
BENCHMARK(BM_ValueListChange);

} // namespace

BENCHMARK_MAIN();
