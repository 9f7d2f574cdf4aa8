// The fixture of the view cases: the class registry with the view classes and the window host's, a
// shared tree with the user interface's top objects (window shared data, global settings, a dynamic
// palette "ui.palette"), views built the way the description loader builds them, solid test colours,
// a recording pointer service and helpers that place a view and render a sector.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Other/CColor.h"
#include "Other/UIScale.h"
#include "Platform/MessagePump.h"
#include "Platform/PointerService.h"
#include "TestErrors.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/UIResourceCreators.h"
#include "WindowsTestSupport.h"
#include "TestStrings.h"

namespace viewstest {

using qortest::errorText;
using Attrs = std::vector<std::pair<std::string, std::string>>;

using qortest::S;

// Collects the debug lines while alive.
struct DebugLines : qor::CDebugLogHook {
    DebugLines() { qor::setDebugLogHook(this); }
    ~DebugLines() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toNarrow()); }
    bool contains(const std::string& part) const {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// A view whose drawing a case gives; it records its draw and prepare calls.
class DrawView : public qor::CView {
public:
    void draw() override {
        draws.push_back({colors ? colors->stateIndex : -1, drawImageSetRange.toNarrow(), targetBitmap});
        if (onDraw) onDraw(this);
    }
    bool prepareDraw(int32_t frame) override {
        prepared.push_back(frame);
        return true;
    }
    struct Draw {
        int state;
        std::string range;
        qor::CLinearBitmap* target;
    };
    std::vector<Draw> draws;
    std::vector<int32_t> prepared;
    std::function<void(DrawView*)> onDraw;
};

// A plain object that records the events it is sent ("<event>") and runs them as listener handlers.
class Recorder : public qor::CObject {
public:
    static qor::CError* record(qor::CObject* object, const char* event) {
        static_cast<Recorder*>(object)->events.push_back(event);
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        d->setEventHandler(S("content-ready"), [](qor::CObject* o) { return record(o, "content-ready"); });
        d->setEventHandler(S("view-ready"), [](qor::CObject* o) { return record(o, "view-ready"); });
        d->setEventHandler(S("view-area-update"), [](qor::CObject* o) { return record(o, "view-area-update"); });
        d->setEventHandler(S("update-scroller"), [](qor::CObject* o) { return record(o, "update-scroller"); });
        d->setEventHandler(S("update-window-bounds"), [](qor::CObject* o) { return record(o, "update-window-bounds"); });
    }
    std::vector<std::string> events;
};

// An object that records the events it receives with their parameters ("name=type:text", type b, r, i,
// s, p or - for none, in name order, without the reserved entries of raised and posted events); "fail"
// fails, "destroy" destroys `victim`. It also stands in for a window ("close-window", "popup-close",
// "focus-lost", the closer's answers) and for popups made from templates. "destroy" fails afterwards
// with `failAfterDestroy`.
class EventSink : public qor::CObject {
public:
    static qor::CError* record(qor::CObject* object, const char* event, qor::CAttrMap* params) {
        auto* sink = static_cast<EventSink*>(object);
        std::string text;
        if (params) {
            for (auto it = params->begin(); it; ++it) {
                const std::string key = it->key.toNarrow();
                if (key == "sender" || key == "listener" || key == "listener-id" || key == "listener-proc" ||
                    key == "event-name")
                    continue;
                static const char kinds[] = "brisp-";
                const int type = it->value.type;
                if (!text.empty()) text += ";";
                text += key + "=" + kinds[type >= 0 && type < 6 ? type : 5] + ":" + it->value.getString().toNarrow();
            }
        }
        sink->events.push_back(std::string(event) + (params ? "(" + text + ")" : ""));
        if (sink->onEvent) sink->onEvent(event);
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
#define VIEWS_SINK_PARAM(name) \
    d->setParamEventHandler(S(name), [](qor::CObject* o, qor::CAttrMap* p) { return record(o, name, p); })
#define VIEWS_SINK_PLAIN(name) d->setEventHandler(S(name), [](qor::CObject* o) { return record(o, name, nullptr); })
        VIEWS_SINK_PARAM("ping");
        VIEWS_SINK_PARAM("popup-result");
        VIEWS_SINK_PARAM("confirm-close-window");
        VIEWS_SINK_PARAM("deny-close-window");
        VIEWS_SINK_PLAIN("close-window");
        VIEWS_SINK_PLAIN("popup-close");
        VIEWS_SINK_PLAIN("focus-lost");
        VIEWS_SINK_PLAIN("content-ready");
        VIEWS_SINK_PARAM("popup-changed");
#undef VIEWS_SINK_PARAM
#undef VIEWS_SINK_PLAIN
        d->setParamEventHandler(S("fail"), [](qor::CObject* o, qor::CAttrMap* p) {
            record(o, "fail", p);
            return qor::addError(nullptr, S("Test/EventSink"), 1, qor::CString::empty(), S("sink failed"));
        });
        d->setEventHandler(S("destroy"), [](qor::CObject* o) {
            record(o, "destroy", nullptr);
            qor::CObject* victim = static_cast<EventSink*>(o)->victim;
            static_cast<EventSink*>(o)->victim = nullptr;
            qor::CObject::destroyObject(victim);
            if (static_cast<EventSink*>(o)->failAfterDestroy)
                return qor::addError(nullptr, S("Test/EventSink"), 2, qor::CString::empty(), S("failed after"));
            return static_cast<qor::CError*>(nullptr);
        });
    }
    std::vector<std::string> events;
    std::function<void(const char*)> onEvent;
    qor::CObject* victim = nullptr;
    bool failAfterDestroy = false;
};

// A view of the placement layer alone (not a whole view).
class PlacementView : public qor::CViewBasePlacement {
public:
    qor::CError* updateLayout() override { return nullptr; }
};

inline const qor::CCreatorEntry* viewsTestCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:draw-view", DrawView),
        QOR_CREATOR("test:recorder", Recorder),
        QOR_CREATOR("test:event-sink", EventSink),
        QOR_CREATOR("test:placement-view", PlacementView),
        QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
        QOR_CREATOR("test:dynamic-color", qor::CDynamicColor),
        QOR_CREATOR_END,
    };
    return table;
}

// The pointer service of the cases: every call recorded as a line.
class RecordingPointer : public qor::sys::CPointerService {
public:
    void warpPointer(int32_t x, int32_t y) override {
        calls.push_back("warp " + std::to_string(x) + " " + std::to_string(y));
    }
    void showPointer(uint64_t, bool show) override { calls.push_back(show ? "show" : "hide"); }
    bool windowOrigin(uint64_t, double& x, double& y) override {
        x = y = 0;
        return false;
    }
    std::vector<std::string> calls;
};

// A colour whose whole ramp is one (red, green, blue).
inline std::unique_ptr<qor::CColor> solid(uint8_t r, uint8_t g, uint8_t b, double alpha = 1.0) {
    auto color = std::make_unique<qor::CColor>();
    uint8_t* t = color->makeOwnTable();
    for (int i = 0; i < 256; ++i) {
        t[i] = r;
        t[256 + i] = g;
        t[512 + i] = b;
    }
    color->opacity = alpha;
    return color;
}

// A sector bitmap filled with one value in every byte.
inline void fillBitmap(qor::CLinearBitmap& bitmap, int w, int h, uint8_t byte) {
    bitmap.resize(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(bitmap.pixelRow(y), byte, size_t(w) * 4);
}

// Pixel (x, y) as blue, green, red, fourth byte.
inline std::vector<int> pixel(const qor::CLinearBitmap& bitmap, int x, int y) {
    const uint8_t* p = bitmap.pixelRow(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

class ViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qor::CError* error = qor::CTimerClass::library().init(qor::windowClassPrefix());
        ASSERT_EQ(errorText(error), "");
    }
    void SetUp() override {
        qor::setUIScaleFactor(1.0);
        qor::setWindowSystem(&system);
        qor::setPointerService(&pointer);
        qor::skipNextMouseMove = false;
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::coreCreatorTable(), qor::eventBridgeCreatorTable(),
                                                     qor::timerCreatorTable(), qor::uiSettingsCreatorTable(),
                                                     qor::uiResourceCreatorTable(), qor::windowCreatorTable(),
                                                     qor::CView::creatorTable(), viewsTestCreators()})),
                  "");
        qor::sys::setManualClock(true);
        tree = qor::CObject::create(&qor::baseDescriptor());
        tree->initAsRoot();
        tree->setNotifyServer(new qor::CNotifyServer());
        qor::CObject::setSharedRoot(tree);
        ui = wintest::makeUi(tree);
        shared = dynamic_cast<qor::CWindowSharedData*>(tree->findObject(S("ui.window-shared-data")));
        settings = dynamic_cast<qor::CGlobalSettings*>(tree->findObject(S("ui.global-settings")));
        ASSERT_NE(shared, nullptr);
        ASSERT_NE(settings, nullptr);
        palette = make<qor::CDynamicPalette>(ui, "test:dynamic-palette", "palette", {});
        ASSERT_NE(palette, nullptr);
        defaultColor = solid(9, 9, 9);
        palette->defaultColor = *defaultColor;
    }
    void TearDown() override {
        qor::CObject::destroyObject(tree);
        qor::sys::pumpMessages();
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
        qor::setWindowSystem(nullptr);
        qor::setPointerService(nullptr);
        qor::sys::setManualClock(false);
        qor::skipNextMouseMove = false;
    }

    // Builds a child as the description loader does: attached, attributes pending for init, init,
    // postInit, initChilds (unless `finish` is false). The error text lands in lastError.
    template <class T = qor::CView>
    T* make(qor::CObject* parent, const char* tag, const char* name, const Attrs& attrs, bool finish = true) {
        qor::CAttrMap map;
        for (const auto& [k, v] : attrs)
            map.findOrInsertText(k.c_str()).setString(S(v.c_str()));
        qor::CObject* child = nullptr;
        qor::CError* error = parent->addChild(child, S(tag), S(name), false);
        if (!error && child) {
            child->pendingAttributes = &map;
            error = child->init();
            child->pendingAttributes = nullptr;
            if (!error) error = child->postInit();
            if (!error && finish) error = child->initChilds();
        }
        lastError = errorText(error);
        return dynamic_cast<T*>(child);
    }
    // A root view under `ui` (its own colour table on the dynamic palette).
    qor::CView* root(const Attrs& attrs = {}, const char* tag = "ui:view", const char* name = "root") {
        Attrs all{{"is-root-view", "true"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        return make(ui, tag, name, all);
    }
    // A dynamic colour "name" with a fixed colour.
    qor::CColor* addColor(const char* name, uint8_t r, uint8_t g, uint8_t b, double alpha = 1.0) {
        colorsKept.push_back(solid(r, g, b, alpha));
        auto* definition = make<qor::CDynamicColor>(palette, "test:dynamic-color", name, {});
        definition->fixedColor = colorsKept.back().get();
        palette->dynamicColors[S(name)] = definition;
        return definition->fixedColor;
    }
    // Gives the view both rectangles as a layout pass would.
    static void place(qor::CView* view, const qor::CRealRect& total, const qor::CRealRect& clip) {
        view->area->totalRect = total;
        view->area->clipRect = clip;
        ASSERT_EQ(errorText(view->handleViewAreaUpdate(total, clip)), "");
    }
    static void place(qor::CView* view, const qor::CRealRect& rect) { place(view, rect, rect); }

    wintest::FakeWindowSystem system;
    RecordingPointer pointer;
    qor::CObject* tree = nullptr;
    qor::CObject* ui = nullptr;
    qor::CWindowSharedData* shared = nullptr;
    qor::CGlobalSettings* settings = nullptr;
    qor::CDynamicPalette* palette = nullptr;
    std::unique_ptr<qor::CColor> defaultColor;
    std::vector<std::unique_ptr<qor::CColor>> colorsKept;
    std::string lastError;
};

} // namespace viewstest
