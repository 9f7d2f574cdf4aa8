// The fixture of the value-control cases (selector rows, the UI parameter controller, the scroller
// bar): the binding fixture's parameters, bridges and interface client, plus the view classes, the
// global settings "ui.global-settings", a recording pointer service, an event sink "ui.sink" and a root
// view "ui.win"; the button and list classes (the rows' buttons are real buttons, the minimal
// selector's value selector a real control array). Test classes: a button and a scrolled view that
// refuse an attribute on demand, and a timer that ticks when the case says so.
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

// A button whose "is-active" is refused while `failActive` is set (the real button otherwise).
class RefusingButton : public qor::CButton {
public:
    qor::CError* attrIsActive(qor::CAttrValue* value) override {
        if (failActive && value && value->getBool(false))
            return qor::addError(nullptr, CString("Test/RefusingButton"), 1, CString(), CString("active refused"));
        return qor::CButton::attrIsActive(value);
    }
    static inline bool failActive = false;
};

// A scrolled view whose "offset-x" is refused while `failOffset` is set.
class RefusingScrolledView : public qor::CView {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CView::registerHandlers(d);
        d->setAttributeHandler(CString("offset-x"), [](qor::CObject*, qor::CAttrValue*) -> qor::CError* {
            if (!failOffset) return nullptr;
            return qor::addError(nullptr, CString("Test/RefusingScrolledView"), 2, CString(),
                                 CString("offset refused"));
        });
    }
    static inline bool failOffset = false;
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
        QOR_CREATOR("test:refusing-button", RefusingButton),
        QOR_CREATOR("test:refusing-scrolled-view", RefusingScrolledView),
        QOR_CREATOR("test:timer", ManualTimer),
        QOR_CREATOR("test:window", FakeWindow),
        QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
        QOR_CREATOR("test:dynamic-color", qor::CDynamicColor),
        QOR_CREATOR("test:event-sink", viewstest::EventSink),
        QOR_CREATOR_END,
    };
    return table;
}

class SelectorTree : public BindingTree {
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
        RefusingButton::failActive = false;
        RefusingScrolledView::failOffset = false;
        settings = make<qor::CGlobalSettings>(
            ui, "ui:global-settings", "global-settings",
            {{"drag-precision", "0"}, {"mouse-wheel-precision", "0"}, {"shift-key-precision", "0"}});
        ASSERT_NE(settings, nullptr);
        shared = make<qor::CWindowSharedData>(ui, "ui:window-shared-data", "window-shared-data", {});
        ASSERT_NE(shared, nullptr);
        declareTemplates(ui, {objtest::templateEntry("test:button", "ui:button-base", objtest::Entry()),
                              objtest::templateEntry("test:refusing-button", "test:refusing-button", objtest::Entry()),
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
    static qor::CButton* button(qor::CSelector* s, int i) {
        return i >= 0 && i < s->buttons.count() ? dynamic_cast<qor::CButton*>(s->buttons[i]) : nullptr;
    }
    // How the row's buttons look, one letter each: "A" active, "P" pushed for the moment (a right
    // press on the opposite row), "B" both, "-" neither.
    static std::string looks(qor::CSelector* s) {
        std::string out;
        for (int i = 0; i < s->buttons.count(); ++i) {
            qor::CButton* b = button(s, i);
            if (!b) {
                out += '?';
                continue;
            }
            // The view states follow the flags.
            EXPECT_EQ(b->isStateActive(CString("active")), b->isActive) << i;
            EXPECT_EQ(b->isStateActive(CString("temp-pushed")), b->isTempPushed) << i;
            out += b->isActive ? (b->isTempPushed ? 'B' : 'A') : (b->isTempPushed ? 'P' : '-');
        }
        return out;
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
