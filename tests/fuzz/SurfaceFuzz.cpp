// Feeds bytes to the curve editor's model: "add-band-auto-types" texts; random points to the freeform
// resampling, the thinning and the x order of simple-xy elements (with the spline table's resampler
// on arbitrary output sizes); random reported values (huge counts, NaN, infinities) to a band and a
// simple-xy layer whose UI parameters report them. Nothing may crash; resampled and ordered values
// stay within 0..1 where their inputs do, arrays stay within their caps.
//
// The first byte chooses the part: 0 - auto types, 1 - points, 2 - reported values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzByteReader.h"
#include "FuzzViewsTree.h"
#include "Core/ObjectTestSupport.h"
#include "UI/BindingCreators.h"
#include "UI/CUIParam.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/ListCreators.h"
#include "UI/Controls/CSplineTable.h"

using namespace qor;

namespace {

constexpr int32_t kMax = CControlSurfaceBase::kMaxLayerPoints;

void check(bool condition) {
    if (!condition) std::abort();
}

bool inUnit(double v) {
    return v >= 0.0 && v <= 1.0;
}

void fuzzAutoTypes(fuzzsupport::Reader& in) {
    CString text;
    text.assignUtf8(in.text(512).c_str());
    CArray<CControlSurfaceAutoType> types;
    CControlSurfaceBase::parseAutoTypes(text, types);
    int32_t pieces = 1;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text.charAt(i) == ',') ++pieces;
    check(types.count() <= pieces / 3);
}

void fuzzPoints(fuzzsupport::Reader& in) {
    const int32_t count = int32_t(in.byte() % 200);
    const int32_t m = int32_t(in.byte() << 8 | in.byte()) - 100; // below 2 and beyond the cap too
    std::vector<double> xs(size_t(count) + 1), ys(size_t(count) + 1);
    for (int32_t i = 0; i < count; ++i) {
        xs[size_t(i)] = in.real();
        ys[size_t(i)] = in.real();
    }
    // Resampling: m points (held to 2 .. the cap), evenly spaced, values in 0..1.
    CArray<CUIParamValue> out;
    CControlSurfaceBase::resampleFreeform(xs.data(), ys.data(), count, m, out);
    const int32_t expected = m < 2 ? 2 : (m > kMax ? kMax : m);
    check(out.count() == expected);
    for (const CUIParamValue& v : out)
        check(inUnit(v.v[0]) && inUnit(v.v[1]));

    // The spline table's resampler on any output size and step count: only inside its output.
    CSplineTable table;
    table.build(int32_t(in.byte()) - 8, 0.5, in.byte() & 1);
    const int32_t n = int32_t(in.byte()) * 9;
    std::vector<double> samples(size_t(n) + 1, -7.0);
    table.resample(xs.data(), ys.data(), count, samples.data(), n, 0.25);
    check(samples[size_t(n)] == -7.0);

    // Thinning keeps the ends and never grows the list.
    CArray<CUIParamValue> list;
    for (int32_t i = 0; i < count; ++i) {
        CUIParamValue v;
        v.v[0] = xs[size_t(i)];
        v.v[1] = ys[size_t(i)];
        list.append(v);
    }
    CArray<CUIParamValue> thinned = list;
    CControlSurfaceBase::thinFreeform(thinned, in.real());
    check(thinned.count() <= list.count());
    if (count >= 2) check(thinned.count() >= 2);

    // The x order: every element once (the extra one as -1), keys ascending.
    CUIParamValue extra;
    extra.v[0] = in.real();
    extra.v[1] = in.real();
    const bool withExtra = in.byte() & 1;
    CArray<int32_t> order;
    CArray<CUIParamValue> sorted;
    CControlSurfaceBase::orderSimpleXY(list.data(), list.count(), withExtra ? &extra : nullptr, order, sorted);
    check(sorted.count() == list.count() + (withExtra ? 1 : 0));
    check(order.count() == sorted.count());
    std::vector<int> seen(size_t(list.count()) + 1, 0);
    for (int32_t i = 0; i < order.count(); ++i) {
        const int32_t c = order[i];
        check(c >= -1 && c < list.count());
        ++seen[size_t(c + 1)];
        const CUIParamValue& original = c < 0 ? extra : list[c];
        check(std::memcmp(original.v, sorted[i].v, 2 * sizeof(double)) == 0);
        if (i > 0 && std::isfinite(sorted[i].v[0]) && std::isfinite(sorted[i - 1].v[0]) &&
            std::fabs(sorted[i].v[0]) < 1e5 && std::fabs(sorted[i - 1].v[0]) < 1e5)
            check(roundToInt32(sorted[i - 1].v[0] * 10000.0) <= roundToInt32(sorted[i].v[0] * 10000.0));
    }
    for (size_t k = 1; k < seen.size(); ++k)
        check(seen[k] == 1);
    check(seen[0] == (withExtra ? 1 : 0));
}

// The surface with a band layer and a curve layer whose UI parameters are plain attributes.
struct Fixture {
    CControlSurface* surface = nullptr;
    CObject* params[2][12] = {};
};

const char* const kRoles[] = {"ui-param-count", "ui-param-x",  "ui-param-y",    "ui-param-bw",
                              "ui-param-dyn",   "ui-param-filter-mode", "ui-param-sel", "ui-param-xy",
                              "ui-param-freeform-drawing", "ui-param-hide-points"};
constexpr int kRoleCount = 10;

CObject* make(CObject* parent, const char* tag, const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap pending;
    for (const auto& [k, v] : attrs)
        pending.findOrInsertText(k).setText(v);
    CObject* child = nullptr;
    if (CError* error = parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr)) {
        logAndFree(error);
        std::abort();
    }
    return child;
}

Fixture& fixture() {
    static Fixture f = [] {
        static const CCreatorEntry palette[] = {QOR_CREATOR("fuzz:dynamic-palette", CDynamicPalette), QOR_CREATOR_END};
        CObject* root = fuzzsupport::viewsTree(palette);
        if (buildClassRegistry({bindingCreatorTable(), controlSurfaceCreatorTable(), listCreatorTable()})) std::abort();
        CObject* ui = root->findObject(CString("ui"));
        // The run-time template of the surface's timer and the colour swatch the surface's points take
        // their colour names from.
        objtest::Entry node("core:object", "ui");
        node.child(objtest::templateEntry("fuzz:timer", "ui:state-data", objtest::Entry("ui:state-data", "")));
        node.child(objtest::Entry("ui:color-swatch", "color-swatch")
                       .child(objtest::Entry("core:object", "color")
                                  .attr("is-color", "true")
                                  .attr("index", "0")
                                  .attr("color", "Custom1")));
        objtest::registerDescription("surface-fuzz-templates", objtest::compile(node));
        if (CError* error = ui->loadFromResource(CString("surface-fuzz-templates"), false)) {
            logAndFree(error);
            std::abort();
        }
        Fixture made;
        made.surface = static_cast<CControlSurface*>(make(
            ui, "ui:control-surface", "surface",
            {{"is-root-view", "true"}, {"timer-tag", "fuzz:timer"}, {"color-swatch", "ui.color-swatch"}}));
        for (int l = 0; l < 2; ++l) {
            CObject* layer = make(made.surface, "ui:control-surface-layer", l == 0 ? "bands" : "curve",
                                  {{"is-sorted", "true"}, {"is-editable", "true"}});
            for (int r = 0; r < kRoleCount; ++r)
                made.params[l][r] = make(layer, "ui:ui-param", kRoles[r], {{"is-simple-attr", "true"}});
        }
        made.surface->graphRect = {0, 0, 100, 100};
        return made;
    }();
    return f;
}

void fuzzReportedValues(fuzzsupport::Reader& in) {
    Fixture& f = fixture();
    CControlSurface* s = f.surface;
    s->isSimpleXyParamMode = in.byte() & 1;
    for (int step = 0; step < 6 && in.more(); ++step) {
        const int l = in.byte() & 1;
        const int r = in.byte() % kRoleCount;
        CObject* p = f.params[l][r];
        const uint8_t what = in.byte();
        std::string text;
        switch (what % 6) {
        case 0: text = "nan"; break;
        case 1: text = "1e300"; break;
        case 2: text = "-1e9"; break;
        case 3: text = std::to_string(int32_t(in.byte() << 8 | in.byte())); break;
        case 4: text = std::to_string(in.real()); break;
        default: text = in.text(12); break;
        }
        // Braces would make the text an expression of the object model: values only here.
        for (char& c : text)
            if (c == '{' || c == '}') c = '(';
        if (what & 0x40) {
            // The range the count is held to, sometimes beyond every cap.
            logAndFree(p->setAttribute(CString("simple-max-value"), CString(text.c_str()), true));
        } else {
            logAndFree(p->setAttribute(CString("shared-attribute-value"), CString(text.c_str()), true));
        }
        // Now and then one of the edits that write back.
        const int32_t point = int32_t(in.byte()) * 5 - 10;
        switch (in.byte() % 8) {
        case 0: s->markPointChanged(CControlSurfaceSelectionEntry{l, point}); logAndFree(s->commitPointChanges()); break;
        case 1: logAndFree(s->addPoint(l, in.real(), in.real(), in.byte() & 1, -1)); break;
        case 2: logAndFree(s->removePoint(CControlSurfaceSelectionEntry{l, point}, in.byte() & 1, -1)); break;
        case 3:
        case 4: {
            // What the freeform switch and the x order write is a normalised value.
            auto* xy = static_cast<CUIParam*>(f.params[l][7]);
            const CString before = xy->valueText;
            logAndFree((in.byte() & 1) ? s->toggleFreeformDrawing(l, in.byte() & 1)
                                       : s->sortSimpleXYPoints(l, true, -1, nullptr));
            if (!(xy->valueText == before)) check(inUnit(CUIParam::readValueText(xy->valueText)));
            break;
        }
        default: break;
        }
        for (const CControlSurfaceLayerData* d : s->layers) {
            check(d->pointCount >= 0 && d->pointCount <= kMax);
            check(d->points.count() <= kMax);
            check(d->pointOrder.count() == d->pointCount);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Reader in{data, data + size};
    switch (in.byte() % 3) {
    case 0: fuzzAutoTypes(in); break;
    case 1: fuzzPoints(in); break;
    default: fuzzReportedValues(in); break;
    }
    return 0;
}
