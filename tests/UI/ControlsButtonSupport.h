// The fixture of the button and small-control cases: the binding fixture (test parameters, a real
// interface client "ui.interface-client" whose connector records every request, bridges and UI
// parameters) with the view classes, the text view's font, the buttons' creator table, the real plug-in
// control "ui.plugin-control" listening to a registry of stored parameters (its A/B requests are read
// from the recording connector), a plug-in control that still asks for the exchange but then refuses
// it, a dynamic list of fixed titles and an event sink. Subtrees are built from compiled descriptions,
// so children exist before their parent's initChilds runs, as in the editor.
#pragma once

#include "BindingSupport.h"
#include "TextSupport.h"
#include "ViewsSupport.h"

#include <set>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CSharedAttribute.h"
#include "UI/CDynListObject.h"
#include "UI/CPluginControl.h"
#include "UI/CTextView.h"
#include "UI/CView.h"
#include "UI/ManagerCreators.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/ListCreators.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CGroupLabel.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPluginInfoList.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/UIResourceCreators.h"

namespace ctltest {

using namespace bindtest;
using objtest::Entry;
using qor::CString;

// A failure of a stand-in, as the cases see it.
inline qor::CError* standInError(const char* text) {
    return qor::addError(nullptr, CString("Test/StandIn"), 1, CString(), CString(text));
}

// The plug-in control whose "on-ab" asks for the exchange as the real one does, then fails.
class RefusingPluginControl : public qor::CPluginControl {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CPluginControl::registerHandlers(d);
        d->setEventHandler(CString("on-ab"), [](qor::CObject* o) -> qor::CError* {
            if (qor::CError* error = static_cast<RefusingPluginControl*>(o)->onAb()) return error;
            return standInError("exchange refused");
        });
    }
};

// A dynamic list whose list 0 holds `titles`; the items whose indexes are in `subLists` open a list.
class FixedList : public qor::CDynListObject {
public:
    void getItems(int32_t listId, qor::CStringArray& out) override {
        if (listId != 0) return;
        for (const std::string& t : titles)
            out.append(CString(t.c_str()));
    }
    int32_t getChildListId(int32_t listId, int32_t itemIndex) override {
        if (listId == -1) return 0;
        return listId == 0 && subLists.count(itemIndex) ? 100 + itemIndex : -1;
    }
    void set(std::vector<std::string> newTitles) {
        titles = std::move(newTitles);
        EXPECT_EQ(qortest::errorText(notifyListUpdated()), "");
    }
    std::vector<std::string> titles;
    std::set<int32_t> subLists;
};

inline const qor::CCreatorEntry* controlsTestCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:refusing-plugin-control", RefusingPluginControl),
        QOR_CREATOR("test:fixed-list", FixedList),
        QOR_CREATOR("test:event-sink", viewstest::EventSink),
        QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette),
        QOR_CREATOR_END,
    };
    return table;
}

// A view-command child entry: on `event` run `run` on `target`.
inline Entry command(const char* event, const char* run, const char* target = "ui.sink") {
    return Entry("ui:view-command", "cmd").attr("on-event", event).attr("run-event", run).attr("run-event-target", target);
}

class ControlsTree : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::CView::creatorTable(), qor::buttonCreatorTable(),
                                                     qor::listCreatorTable(),
                                                     qor::uiResourceCreatorTable(),
                                                     qor::sharedAttributeCreatorTable(), qor::managerCreatorTable(),
                                                     controlsTestCreators()})),
                  "");
        make<qor::CDynamicPalette>(ui, "test:dynamic-palette", "palette", {});
        fonts = make<qor::CFontObject>(ui, "font", "fonts", {});
        ASSERT_NE(fonts, nullptr);
        fonts->styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i)
            fonts->styles[i] = nullptr;
        fonts->styles[qor::CFontObject::kRegular] = texttest::makeFont();
        sink = make<viewstest::EventSink>(ui, "test:event-sink", "sink", {});
        ASSERT_NE(sink, nullptr);
        // The parameters of the cases, then the editor's client: an on/off switch, the A/B state (one
        // value for every group) and a band gain kept per group.
        param("switch", "Switch", "0", false, "1", "0", "1");
        param("ab-state", "A/B", "0", true, "1", "0", "1");
        param("gains", "Band gain", "3");
        openEditor();
        bridge("switch-bridge", "plugin.modMain.switch");
        bridge("ab-bridge", "plugin.modMain.ab-state");
        bridge("gains-bridge", "plugin.modMain.gains");
        qor::sys::pumpMessages();
        take();
    }

    // Builds the entries below `parent` as the description loader does (children before the parent's
    // last stage); the error text of the load.
    std::string build(qor::CObject* parent, const std::vector<Entry>& entries) {
        Entry node("core:object", parent->getAttrString(CString("name")).toUtf8());
        for (const Entry& e : entries)
            node.child(e);
        static int serial = 0;
        const std::string name = "controls-description-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        return errorText(parent->loadFromResource(CString(name.c_str()), false));
    }
    // A root view "ui.<name>" holding the entries.
    qor::CView* panel(const std::vector<Entry>& entries, const char* name = "panel", std::string* error = nullptr) {
        Entry root("ui:view", name);
        root.attr("is-root-view", "true");
        for (const Entry& e : entries)
            root.child(e);
        const std::string text = build(ui, {root});
        if (error) {
            *error = text;
        } else {
            EXPECT_EQ(text, "");
        }
        return dynamic_cast<qor::CView*>(ui->findObject(CString((std::string("ui.") + name).c_str())));
    }
    template <class T>
    T* find(const std::string& path) {
        return dynamic_cast<T*>(ui->findObject(CString(("ui." + path).c_str())));
    }
    // Runs a named event (a map of integer parameters when given).
    static std::string send(qor::CObject* o, const char* event, std::vector<std::pair<const char*, double>> params = {},
                            bool withMap = true) {
        if (!withMap) return errorText(o->runEvent(CString(event)));
        qor::CAttrMap map;
        for (const auto& [k, v] : params) {
            if (v == double(int32_t(v))) {
                map.findOrInsertText(k).setInt(int32_t(v));
            } else {
                map.findOrInsertText(k).setReal(v);
            }
        }
        return errorText(o->runEvent(CString(event), &map));
    }
    static std::string attr(qor::CObject* o, const char* name) { return o->getAttrString(CString(name)).toUtf8(); }
    // The editor's plug-in control "ui.plugin-control" (of `tag`), listening to the registry of the
    // plug-in's stored parameters (made on first use).
    qor::CPluginControl* pluginControl(const char* tag = "ui:plugin-control") {
        if (!storeRegistry) {
            defineNumbers("modStore.level", "5");
            defined("plugin.modStore.level");
            storeRegistry = registry("param-registry", "QRTG", "plugin.modStore", {{"param-undo", "pib"}});
            if (!storeRegistry) return nullptr;
            collector->bindParams();
        }
        auto* control = make<qor::CPluginControl>(ui, tag, "plugin-control",
                                                  {{"interface-client", "ui.interface-client"},
                                                   {"param-registry", "param-registry"}});
        qor::sys::pumpMessages();
        EXPECT_NE(control ? control->registryListenerId : uint32_t(-1), uint32_t(-1));
        return control;
    }
    // The exchanges the plug-in control asked the audio side for since the requests were last taken.
    int exchanges() const { return int(conn->of({"exchange-shadow-preset"}).size()); }
    std::vector<std::string> sinkEvents() {
        std::vector<std::string> out;
        out.swap(sink->events);
        return out;
    }

    qor::CFontObject* fonts = nullptr;
    viewstest::EventSink* sink = nullptr;
    qor::CAudioParamRegistry* storeRegistry = nullptr;
};

} // namespace ctltest
