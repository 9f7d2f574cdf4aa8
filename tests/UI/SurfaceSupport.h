// The fixture of the curve editor's cases: the binding tree (a test registry, the real interface client
// over a recording connector) with a control surface "ui.surface" and helpers that make band and
// simple-xy parameters and UI parameters for the surface's layer records.
#pragma once

#include "BindingSupport.h"

#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/Controls/ListCreators.h"

namespace surftest {

using namespace bindtest;
using qor::CControlSurface;
using qor::CControlSurfaceLayerData;
using qor::CControlSurfaceSelectionEntry;
using qor::CString;

inline CControlSurfaceSelectionEntry ref(int32_t layer, int32_t point) {
    return CControlSurfaceSelectionEntry{layer, point};
}

inline std::vector<std::pair<int, int>> pairs(const qor::CArray<CControlSurfaceSelectionEntry>& a) {
    std::vector<std::pair<int, int>> out;
    for (const CControlSurfaceSelectionEntry& e : a)
        out.emplace_back(e.layer, e.point);
    return out;
}

// A surface whose pointer and Ctrl key a case sets.
class ScriptedSurface : public CControlSurface {
public:
    bool readPointer(double& x, double& y, bool) override {
        x = pointerX;
        y = pointerY;
        return pointerInside;
    }
    bool isCtrlDown() override { return ctrl; }
    // The popup requests, kept instead of opening a window.
    qor::CError* onPopupToggle(qor::CAttrMap* params) override {
        std::map<std::string, std::string> entry;
        for (const auto& node : *params)
            entry[node.key.toUtf8()] = qor::CAttrValue(node.value).getString().toUtf8();
        popups.push_back(entry);
        return nullptr;
    }
    std::vector<std::map<std::string, std::string>> popups;
    double pointerX = 0.0;
    double pointerY = 0.0;
    bool pointerInside = true;
    bool ctrl = false;
};

// A spectrum display stand-in: two pairs of views that a case fills.
class TestSpectrumContainer : public qor::CSpectrumContainer {
public:
    qor::CSpectrumCurveView* spectrumView(int32_t pair, int32_t index) override {
        return present[pair][index] ? &views[pair][index] : nullptr;
    }
    // A shown view whose curve has the levels given (scale: y 0 is 0 dB, y 100 is -100 dB).
    void setLevels(int32_t pair, int32_t index, std::initializer_list<double> levels) {
        qor::CSpectrumCurveView& v = views[pair][index];
        present[pair][index] = true;
        v.channelFlags = 1;
        v.curve.setCount(0);
        double x = 0.0;
        for (double l : levels)
            v.curve.append(qor::CDoublePoint{x++, -l});
        v.y0 = 0.0;
        v.l0 = 0.0;
        v.y1 = 100.0;
        v.l1 = -100.0;
    }
    qor::CSpectrumCurveView views[2][2];
    bool present[2][2] = {};
};

inline const qor::CCreatorEntry* surfaceTestCreatorTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
                                               QOR_CREATOR("test:scripted-surface", ScriptedSurface),
                                               QOR_CREATOR("test:spectrum-container", TestSpectrumContainer),
                                               QOR_CREATOR_END};
    return table;
}

class SurfaceTree : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry({qor::controlSurfaceCreatorTable(), qor::listCreatorTable(),
                                           surfaceTestCreatorTable()}),
                  nullptr);
    }
    // The band parameters: count (0..7), x (frequency 20..20000), y (gain -24..24), bw, filter mode,
    // selection; each with eight groups' rows left to the defaults.
    void bandParams() {
        make<qor::CObject>(root, "audio:cvt-freq", "freq", {});
        param("count", "Band count", "3", false, "1", "0", "7");
        param("x", "Frequency", "100,1000,5000,8000,10000,12000,15000", false, "1", "20", "20000", "freq");
        param("y", "Gain", "0,0,0,0,0,0,0", false, "1", "-24", "24");
        param("bw", "Bandwidth", "0.5,0.5,0.5,0.5,0.5,0.5,0.5", false, "1", "0", "1");
        param("sel", "Selected band", "0", false, "1", "0", "8");
        param("sel2", "Selected point", "0", false, "1", "0", "8");
    }
    // The editor's client, the window's palette "ui.palette" that a root view takes, and the timer
    // template "test:timer" of the auto-scroll timer.
    void prepareEditor() {
        openEditor();
        make<qor::CDynamicPalette>(ui, "test:dynamic-palette", "palette", {});
        declareTemplates(ui, {objtest::templateEntry("test:timer", "ui:state-data", objtest::Entry("ui:state-data", ""))});
        // The colour swatch every surface names (colour 0 "Custom1"): the on-screen points need one.
        swatch("color-swatch", {{0, "Custom1"}});
    }
    // A colour swatch "ui.<name>" with the colours by index, built as the description builds it (its
    // children first).
    qor::CColorSwatch* swatch(const char* name, std::vector<std::pair<int, const char*>> colors) {
        objtest::Entry e("ui:color-swatch", name);
        for (const auto& [index, color] : colors)
            e.child(objtest::Entry("core:object", "color")
                        .attr("is-color", "true")
                        .attr("index", std::to_string(index))
                        .attr("color", color));
        load(ui, objtest::Entry("core:object", "ui").child(e));
        return dynamic_cast<qor::CColorSwatch*>(ui->findChild(qor::CString(name)));
    }
    void openSurface(const Attrs& attrs = {}) {
        prepareEditor();
        Attrs all{{"is-root-view", "true"},
                  {"timer-tag", "test:timer"},
                  {"interface-client", "ui.interface-client"},
                  {"color-swatch", "ui.color-swatch"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        surface = make<CControlSurface>(ui, "ui:control-surface", "surface", all);
        ASSERT_NE(surface, nullptr);
        paramOwner = owner("param-owner");
    }
    // A UI parameter on the bridge of "plugin.modMain.<param>" (made once per parameter).
    CUIParam* uiParamOn(const std::string& param, const std::string& name) {
        const std::string bridgeName = param + "-bridge";
        if (!ui->findObject(CString(("ui." + bridgeName).c_str()))) bridge(bridgeName.c_str(), "plugin.modMain." + param);
        return uiParam(paramOwner, name.c_str(), {{"bridge", "ui." + bridgeName}});
    }
    CControlSurfaceLayerData& layer(int32_t index) { return *surface->layers[index]; }
    // Builds the node's children below `where` as a description would (attributes, children, init).
    void load(qor::CObject* where, const objtest::Entry& node) {
        static int serial = 0;
        const std::string name = "surface-description-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        EXPECT_EQ(errorText(where->loadFromResource(qor::CString(name.c_str()), false)), "");
    }
    // A layer entry with UI parameters on the bridges "ui.<param>-bridge" for the given roles.
    static objtest::Entry layerEntry(const std::string& name, const Attrs& attrs,
                                     std::vector<std::pair<std::string, std::string>> roles = {}) {
        objtest::Entry e("ui:control-surface-layer", name);
        for (const auto& [k, v] : attrs)
            e.attr(k, v);
        for (const auto& [role, param] : roles)
            e.child(objtest::Entry("ui:ui-param", role).attr("bridge", "ui." + param + "-bridge"));
        return e;
    }
    objtest::Entry surfaceNode() {
        return objtest::Entry("ui:control-surface", "surface");
    }
    static objtest::Entry csPoint(const Attrs& attrs) {
        static int serial = 0;
        objtest::Entry e("ui:cs-point", "p" + std::to_string(++serial));
        for (const auto& [k, v] : attrs)
            e.attr(k, v);
        return e;
    }

    CControlSurface* surface = nullptr;
    Owner* paramOwner = nullptr;
};

// The editing fixture: a scripted surface over the band parameters (count, x, y, bw, dyn, filter and
// previous mode, sel) and a curve parameter "xy" (two components 0..1) with a freeform switch "ff".
class SurfaceEditTree : public SurfaceTree {
protected:
    void SetUp() override {
        SurfaceTree::SetUp();
        bandParams();
        param("dyn", "Dynamics", "0,0,0,0,0,0,0", false, "1", "0", "1");
        param("mode", "Filter type", "1,2,3,1,2,3,1", false, "1", "0", "4");
        param("prev", "Previous type", "0,0,0,0,0,0,0", false, "1", "0", "4");
        define("modMain.xy", {{"name", "audio.modMain.xy"},
                              {"visual-name", "Curve"},
                              {"element-size", "2"},
                              {"min-values", "0 0"},
                              {"max-values", "1 1"},
                              {"def-values", xyDefaults()},
                              {"converter", "real"},
                              {"converter2", "real"},
                              {"is-single-group", "false"}});
        defined("plugin.modMain.xy");
        param("ff", "Freeform", "0", false, "1", "0", "1");
    }
    virtual const char* xyDefaults() { return "0.1 0.5,0.9 0.5"; }
    // The surface with the given attributes and its bridges; the requests so far are dropped.
    void openScripted(const Attrs& attrs = {}) {
        prepareEditor();
        Attrs all{{"is-root-view", "true"},
                  {"timer-tag", "test:timer"},
                  {"interface-client", "ui.interface-client"},
                  {"color-swatch", "ui.color-swatch"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        surface = s = make<ScriptedSurface>(ui, "test:scripted-surface", "surface", all);
        ASSERT_NE(s, nullptr);
        for (const char* p : {"count", "x", "y", "bw", "dyn", "mode", "prev", "sel", "xy", "ff"})
            bridge((std::string(p) + "-bridge").c_str(), std::string("plugin.modMain.") + p);
        s->graphRect = {0, 0, 100, 100};
        take();
    }
    // A band layer with every role, or a curve layer on "xy" with the freeform switch.
    int32_t bands(const Attrs& attrs = {}) {
        load(surface, surfaceNode().child(layerEntry("bands", attrs,
                                                     {{"ui-param-count", "count"},
                                                      {"ui-param-x", "x"},
                                                      {"ui-param-y", "y"},
                                                      {"ui-param-bw", "bw"},
                                                      {"ui-param-dyn", "dyn"},
                                                      {"ui-param-filter-mode", "mode"},
                                                      {"ui-param-prev-filter-mode", "prev"},
                                                      {"ui-param-sel", "sel"}})));
        take();
        return surface->findLayerByName(CString("bands"));
    }
    int32_t curve(const Attrs& attrs = {}) {
        load(surface, surfaceNode().child(
                          layerEntry("curve", attrs, {{"ui-param-xy", "xy"}, {"ui-param-freeform-drawing", "ff"}})));
        take();
        return surface->findLayerByName(CString("curve"));
    }
    // Plain values written straight to a parameter (as the audio side would report them).
    void setPlain(const char* p, std::vector<double> values, int32_t first = 0, bool replacing = false) {
        auto* b = dynamic_cast<CParamBridge*>(ui->findObject(CString((std::string("ui.") + p + "-bridge").c_str())));
        ASSERT_NE(b, nullptr) << p;
        const int32_t esize = b->elementSize() > 0 ? b->elementSize() : 1;
        b->setValues(0, first, int32_t(values.size()) / esize, values.data(), replacing);
        take();
    }
    // Each "change-param" sent since the last call: the parameter's bridge, first element, count, the
    // replacing flag, the plain values and the undo id.
    struct Change {
        std::string param;
        int first = 0;
        int count = 0;
        bool truncate = false;
        std::vector<double> values;
        int undo = 0;
        int row = 0;
    };
    std::vector<Change> changes() {
        std::vector<Change> out;
        for (const Request& r : take({"change-param"})) {
            const Request::Change c = r.change();
            std::string name;
            for (const char* p : {"count", "x", "y", "bw", "dyn", "mode", "prev", "sel", "xy", "ff"}) {
                auto* b = dynamic_cast<CParamBridge*>(ui->findObject(CString((std::string("ui.") + p + "-bridge").c_str())));
                if (b && b->listenerId == c.listener) name = p;
            }
            out.push_back(Change{name, c.first, c.count, c.truncate, c.values, c.undo, c.row});
        }
        return out;
    }
    std::vector<std::pair<double, double>> xy(int32_t l) {
        std::vector<std::pair<double, double>> out;
        for (int32_t i = 0; i < layer(l).pointCount; ++i)
            out.emplace_back(layer(l).points[i].x, layer(l).points[i].y);
        return out;
    }
    // An on-screen point with a 10 x 10 hit rectangle around its centre.
    void screenPoint(int32_t l, int32_t p, double x, double y, int32_t sortKey = -1) {
        qor::CControlSurfaceScreenPoint* e = s->screenPoints.appendNew();
        e->layer = l;
        e->point = p;
        e->x = x;
        e->y = y;
        e->sortKey = sortKey < 0 ? int32_t(x) : sortKey;
        e->hitRect = {x - 5, y - 5, 10, 10};
    }
    ScriptedSurface* s = nullptr;
};

} // namespace surftest
