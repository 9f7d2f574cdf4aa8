// The fixture of the curve editor's gesture cases: the editing tree of SurfaceSupport.h with the
// window's shared input state, the global settings and a recording pointer service, so that presses,
// moves and releases can be scripted headless (the fake pointer is the shared input state; the
// pointer's hiding, showing and moves are recorded).
#pragma once

#include "SurfaceSupport.h"
#include "ViewsSupport.h"

#include <string>
#include <vector>

#include "UI/CGlobalSettings.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace gesturetest {

using namespace surftest;

// The pointer service of the cases: every call recorded as a line.
using FakePointer = viewstest::RecordingPointer;

// Modifier letters of a scripted event: c ctrl, a alt, s shift, d double click, r right button held.
struct Mods {
    bool ctrl = false, alt = false, shift = false, dbl = false, right = false;
    Mods(const char* letters = "") {
        for (const char* p = letters; p && *p; ++p) {
            ctrl |= *p == 'c';
            alt |= *p == 'a';
            shift |= *p == 's';
            dbl |= *p == 'd';
            right |= *p == 'r';
        }
    }
};

class GestureTree : public SurfaceEditTree {
protected:
    void SetUp() override {
        SurfaceEditTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry({qor::windowCreatorTable(), qor::uiSettingsCreatorTable(), qor::CView::creatorTable()}), nullptr);
        qor::setPointerService(&pointer);
    }
    void TearDown() override {
        SurfaceEditTree::TearDown();
        qor::setPointerService(nullptr);
    }
    // The scripted surface over the shared input state and the global settings.
    void openGesture(const Attrs& attrs = {}) {
        shared = make<qor::CWindowSharedData>(ui, "ui:window-shared-data", "window-shared-data", {});
        settings = make<qor::CGlobalSettings>(ui, "ui:global-settings", "global-settings", {});
        ASSERT_NE(shared, nullptr);
        ASSERT_NE(settings, nullptr);
        settings->shiftFactor = 0.25;
        settings->wheelFactor = 0.1;
        openScripted(attrs);
        s->pointerInside = true;
        s->state = 4; // as the description's loader leaves a finished object
    }
    // An editable band layer whose three points (100 Hz, 1 kHz, 5 kHz at 0 dB) are on screen.
    int32_t editableBands(Attrs attrs = {}) {
        attrs.push_back({"is-editable", "true"});
        const int32_t l = bands(attrs);
        place(l);
        return l;
    }
    // The screen points of the layer from its points: the plot is the view's 100 x 100 pixels.
    void place(int32_t l) {
        for (int32_t i = s->screenPoints.count() - 1; i >= 0; --i) {
            if (s->screenPoints[i]->layer != l) continue;
            delete s->screenPoints[i];
            s->screenPoints.removeAt(i);
        }
        for (int32_t i = 0; i < layer(l).pointCount; ++i)
            screenPoint(l, i, layer(l).points[i].x * 100.0, (1.0 - layer(l).points[i].y) * 100.0);
    }
    qor::CControlSurfacePoint& pt(int32_t l, int32_t p) { return layer(l).getPoint(p); }

    // ---- Scripted events (view pixels); the fake pointer follows every event.
    std::string fire(const char* event, const Attrs& params) {
        qor::CAttrMap map;
        for (const auto& [k, v] : params)
            map.findOrInsertText(k.c_str()).setString(CString(v.c_str()));
        return errorText(s->runEvent(CString(event), &map));
    }
    static Attrs mouse(double x, double y, Mods m) {
        return {{"x", std::to_string(x)},        {"y", std::to_string(y)},
                {"is-ctrl", m.ctrl ? "1" : "0"}, {"is-alt", m.alt ? "1" : "0"},
                {"is-shift", m.shift ? "1" : "0"}};
    }
    void pointerAt(double x, double y) {
        shared->hidInfo.x = shared->hidInfo.previousX = x;
        shared->hidInfo.y = shared->hidInfo.previousY = y;
        s->pointerX = x;
        s->pointerY = y;
    }
    std::string press(double x, double y, Mods m = {}) {
        pointerAt(x, y);
        Attrs p = mouse(x, y, m);
        p.push_back({"is-double-click", m.dbl ? "1" : "0"});
        return fire("mouse-press", p);
    }
    std::string move(double x, double y, Mods m = {}, bool left = true) {
        pointerAt(x, y);
        Attrs p = mouse(x, y, m);
        p.push_back({"button", left ? "76" : "82"});
        p.push_back({"is-button-l", left ? "1" : "0"});
        p.push_back({"is-button-r", m.right ? "1" : "0"});
        return fire("mouse-move", p);
    }
    std::string release(double x, double y, Mods m = {}) {
        pointerAt(x, y);
        return fire("mouse-release", mouse(x, y, m));
    }
    // Press, moves in unit steps to (x1, y1), release there.
    std::string drag(double x0, double y0, double x1, double y1, Mods m = {}) {
        std::string e = press(x0, y0, m);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i)
            e += move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, m);
        return e + release(x1, y1, m);
    }
    // The names of the undo steps made since the last call, without the group the history adds at the
    // end (" (1)").
    std::vector<std::string> newSteps() {
        std::vector<std::string> all = history();
        std::vector<std::string> out(all.begin() + std::min(all.size(), seenSteps), all.end());
        seenSteps = all.size();
        for (std::string& name : out)
            if (name.size() > 4 && name.compare(name.size() - 4, 4, " (1)") == 0) name.resize(name.size() - 4);
        return out;
    }
    void forgetSteps() { seenSteps = history().size(); }
    std::vector<std::pair<int, int>> selected() { return pairs(s->selection); }

    FakePointer pointer;
    qor::CWindowSharedData* shared = nullptr;
    qor::CGlobalSettings* settings = nullptr;
    size_t seenSteps = 0;
};

} // namespace gesturetest
