// The fixture of the value-control cases (selector rows, the UI parameter controller, the scroller
// bar): the binding fixture's parameters, bridges and interface client, plus the view classes, the
// global settings "ui.global-settings", a recording pointer service, an event sink "ui.sink" and a root
// view "ui.win"; the list and button classes for the minimal selector's value selector. Stand-ins:
// a button view that logs its "is-active" and "is-temp-pushed", a value selector that answers
// "popup-result" as the control array does, and a timer that ticks when the case says so.
#pragma once

#include "BindingSupport.h"
#include "TextSupport.h"
#include "ViewsSupport.h"

#include <functional>

#include "Core/CSharedAttribute.h"
#include "Core/CTimer.h"
#include "Other/UIScale.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextView.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/UIResourceCreators.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CControlArray.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/ListCreators.h"
#include "UI/Controls/SelectorCreators.h"

namespace seltest {

using namespace bindtest;
using qor::CString;

// Lines written by the stand-ins, in order.
inline std::vector<std::string>& controlLog() {
    static std::vector<std::string> lines;
    return lines;
}

// A button as the selectors see one: a view with "is-active", "is-temp-pushed", "title" and
// "real-title"; its control events run its view commands (the view's own handlers).
class TestButton : public qor::CView {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CView::registerHandlers(d);
        d->setAttributeHandler(CString("is-active"), &thunkActive);
        d->setAttributeHandler(CString("is-temp-pushed"), &thunkPushed);
        d->setAttributeHandler(CString("offset-x"), &thunkOffset);
    }
    // As a scrolled view: "offset-x" is recorded, or refused while failOffset is set.
    static qor::CError* thunkOffset(qor::CObject*, qor::CAttrValue*) {
        if (!failOffset) return nullptr;
        return qor::addError(nullptr, CString("Test/TestButton"), 2, CString(), CString("offset refused"));
    }
    std::string name() { return getAttrString(CString("name")).toUtf8(); }
    // The button raises its side-button (and wheel) release through its commands.
    qor::CError* onMouseXbuttonRelease(qor::CAttrMap* p) override {
        return runCommand(CString("mouse-xbutton-release"), p);
    }
    static qor::CError* thunkActive(qor::CObject* o, qor::CAttrValue* v) {
        auto* b = static_cast<TestButton*>(o);
        b->active = v ? v->getInt(0) : 0;
        controlLog().push_back(b->name() + " active " + std::to_string(b->active));
        if (failActive && b->active)
            return qor::addError(nullptr, CString("Test/TestButton"), 1, CString(), CString("active refused"));
        return nullptr;
    }
    static qor::CError* thunkPushed(qor::CObject* o, qor::CAttrValue* v) {
        auto* b = static_cast<TestButton*>(o);
        b->pushed = v ? v->getInt(0) : 0;
        controlLog().push_back(b->name() + " pushed " + std::to_string(b->pushed));
        return nullptr;
    }
    int32_t active = 0;
    int32_t pushed = 0;
    static inline bool failActive = false;
    static inline bool failOffset = false;
};

// The value selector of the minimal group selector: records each "popup-result" and, like the control
// array of the description, answers with the item of its list at "index" and forwards that to
// "target".
class EchoSelector : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        d->setParamEventHandler(CString("popup-result"), &thunkPopupResult);
    }
    static qor::CError* thunkPopupResult(qor::CObject* o, qor::CAttrMap* p) {
        auto* self = static_cast<EchoSelector*>(o);
        const int32_t index = p->findOrInsertText("index").getInt(-1);
        const std::string text = p->findOrInsertText("object-value-string").getString().toUtf8();
        controlLog().push_back("popup " + std::to_string(index) + " '" + text + "'");
        auto* list = dynamic_cast<qor::CValueList*>(self->findObject(self->getAttrString(CString("list"))));
        qor::CObject* target = self->findObject(self->getAttrString(CString("target")));
        if (!target) return nullptr;
        qor::CAttrMap forward;
        forward.findOrInsertText("index").setInt(index);
        CString item;
        if (list && index >= 0 && index < list->items.count()) item = *list->items[index];
        forward.findOrInsertText("object-value-string").setPlainString(item);
        return target->runEvent(CString("popup-result"), &forward);
    }
};

// A window as the views see one: its screen position ("actual-x", "actual-y"); the events the views
// run on their window do nothing.
class FakeWindow : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        for (const char* name : {"content-ready", "update-window-origin", "popup-close"})
            d->setParamEventHandler(CString(name), &nothing);
    }
    static qor::CError* nothing(qor::CObject*, qor::CAttrMap*) { return nullptr; }
};

// A timer that never runs by itself: the case raises its "tick".
class ManualTimer : public qor::CObject {
public:
    qor::CError* tick() { return notify(CString("tick"), false); }
};

inline const qor::CCreatorEntry* controlsTestCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:button-view", TestButton),
        QOR_CREATOR("test:echo-selector", EchoSelector),
        QOR_CREATOR("test:timer", ManualTimer),
        QOR_CREATOR("test:window", FakeWindow),
        QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
        QOR_CREATOR("test:dynamic-color", qor::CDynamicColor),
        QOR_CREATOR("test:event-sink", viewstest::EventSink),
        QOR_CREATOR_END,
    };
    return table;
}

class ControlsTree : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry({qor::CView::creatorTable(), qor::uiSettingsCreatorTable(),
                                           qor::sharedAttributeCreatorTable(), qor::selectorCreatorTable(),
                                           qor::CTextView::creatorTable(), qor::uiResourceCreatorTable(),
                                           qor::windowCreatorTable(), qor::listCreatorTable(),
                                           qor::buttonCreatorTable(), controlsTestCreators()}),
                  nullptr);
        qor::setPointerService(&pointer);
        qor::setUIScaleFactor(1.0);
        controlLog().clear();
        TestButton::failActive = false;
        TestButton::failOffset = false;
        settings = make<qor::CGlobalSettings>(
            ui, "ui:global-settings", "global-settings",
            {{"drag-precision", "0"}, {"mouse-wheel-precision", "0"}, {"shift-key-precision", "0"}});
        ASSERT_NE(settings, nullptr);
        shared = make<qor::CWindowSharedData>(ui, "ui:window-shared-data", "window-shared-data", {});
        ASSERT_NE(shared, nullptr);
        declareTemplates(ui, {objtest::templateEntry("test:button", "test:button-view", objtest::Entry()),
                              objtest::templateEntry("ui:run-event-params", "core:object", objtest::Entry()),
                              objtest::templateEntry("ui:param", "ui:param-data", objtest::Entry()),
                              objtest::templateEntry("ui:view-command", "ui:view-command", objtest::Entry()),
                              objtest::templateEntry("test:timer", "test:timer", objtest::Entry()),
                              // The value selector's parts: the wrapper of its value list and its button.
                              objtest::templateEntry("ui:dynlist-value-list", "ui:dynlist-value-list",
                                                     objtest::Entry("ui:dynlist-value-list", "").attr("value-list", "")),
                              objtest::templateEntry("test:selector-item", "ui:button-base",
                                                     objtest::Entry("ui:button-base", "").attr("object-index", "-1"))});
        sink = make<viewstest::EventSink>(ui, "test:event-sink", "sink", {});
        ASSERT_NE(sink, nullptr);
        palette = make<qor::CDynamicPalette>(ui, "test:dynamic-palette", "palette", {});
        win = make<qor::CView>(ui, "ui:view", "win", {{"is-root-view", "true"}});
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override {
        BindingTree::TearDown();
        qor::setPointerService(nullptr);
    }
    // The attributes of a selector row as the editor's description gives them, with `extra` added or
    // replacing.
    static Attrs rowAttrs(const Attrs& extra) {
        const Attrs defaults{{"button-tag", "test:button"},  {"run-event-params-tag", "ui:run-event-params"},
                             {"param-data-tag", "ui:param"}, {"view-command-tag", "ui:view-command"},
                             {"active-button", "-1"},        {"button-count", "0"},
                             {"button-width", "compact"}};
        Attrs attrs = extra;
        for (const auto& d : defaults) {
            bool given = false;
            for (const auto& e : extra)
                given = given || e.first == d.first;
            if (!given) attrs.push_back(d);
        }
        return attrs;
    }
    template <class T>
    T* row(const char* tag, const char* name, const Attrs& extra, std::string* error = nullptr) {
        return make<T>(win, tag, name, rowAttrs(extra), error);
    }
    static TestButton* button(qor::CSelector* s, int i) {
        return i >= 0 && i < s->buttons.count() ? dynamic_cast<TestButton*>(s->buttons[i]) : nullptr;
    }
    // Builds the entries below `parent` as the description loader does (children before the parent's
    // last stage).
    void loadBelow(qor::CObject* parent, const std::vector<objtest::Entry>& entries) {
        objtest::Entry node("core:object", parent->getAttrString(CString("name")).toUtf8());
        for (const objtest::Entry& e : entries)
            node.child(e);
        static int serial = 0;
        const std::string name = "selector-description-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        EXPECT_EQ(errorText(parent->loadFromResource(CString(name.c_str()), false)), "");
    }
    // The shown titles of the row, in order.
    static std::vector<std::string> titles(qor::CSelector* s) {
        std::vector<std::string> out;
        for (qor::CView* b : s->buttons)
            out.push_back(b->getAttrString(CString("title")).toUtf8());
        return out;
    }
    // The log since the last call.
    static std::vector<std::string> takeLog() {
        std::vector<std::string> out;
        out.swap(controlLog());
        return out;
    }
    // A text view under the root view (the fonts and palette made on first use).
    qor::CTextView* textView(const char* name) {
        if (!fonts) {
            fonts = make<qor::CFontObject>(ui, "font", "fonts", {});
            if (!fonts) return nullptr;
            fonts->styles.setCount(qor::CFontObject::kStyleCount);
            for (int i = 0; i < qor::CFontObject::kStyleCount; ++i)
                fonts->styles[i] = nullptr;
            fonts->styles[qor::CFontObject::kRegular] = texttest::makeFont();
        }
        return make<qor::CTextView>(win, "ui:textview", name, {{"font-name", "ui.fonts"}});
    }
    static std::string attr(qor::CObject* o, const char* name) { return o->getAttrString(CString(name)).toUtf8(); }
    static qor::CAttrMap params(std::initializer_list<std::pair<const char*, std::string>> values) {
        qor::CAttrMap map;
        for (const auto& [k, v] : values)
            map.findOrInsertText(k).setString(CString(v.c_str()));
        return map;
    }

    viewstest::RecordingPointer pointer;
    qor::CGlobalSettings* settings = nullptr;
    qor::CWindowSharedData* shared = nullptr;
    qor::CView* win = nullptr;
    qor::CFontObject* fonts = nullptr;
    qor::CDynamicPalette* palette = nullptr;
    viewstest::EventSink* sink = nullptr;
};

} // namespace seltest
