// The fixture of the control-array and dynamic-list cases: the binding tree (a test registry on the
// audio side, the editor's interface client) with the list and button classes, a recording item view
// holding a real button, run-time templates of the items and of the value-list wrapper, and
// helpers that build arrays from descriptions (so that they are fully built, as the loader leaves them).
#pragma once

#include "BindingSupport.h"

#include <string>
#include <vector>

#include "UI/CControlArray.h"
#include "UI/CDynListObject.h"
#include "UI/CDynListValueList.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/ListCreators.h"
#include "UI/ManagerCreators.h"

namespace liststest {

using namespace bindtest;
using objtest::Entry;
using qor::CControlArray;
using qor::CString;

// A dynamic-list source of fixed titles that records the given ids and counts its builds.
class Source : public qor::CDynListObject {
public:
    void getItems(int32_t listId, qor::CStringArray& titles) override {
        ++builds;
        for (size_t i = 0; i < names.size(); ++i) {
            titles.append(CString(names[i].c_str()));
            if (i < ids.size()) recordItem(listId, int32_t(i)).itemId = ids[i];
        }
    }
    std::vector<std::string> names{"a", "b", "c"};
    std::vector<int32_t> ids;
    int builds = 0;
};

// An item of an array: records how often its value and value title were set.
class Item : public qor::CView {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CView::registerHandlers(d);
        d->setAttributeHandler(CString("object-value"), [](qor::CObject* o, qor::CAttrValue*) -> qor::CError* {
            ++static_cast<Item*>(o)->valueSets;
            return nullptr;
        });
        d->setAttributeHandler(CString("object-value-title"),
                               [](qor::CObject* o, qor::CAttrValue*) -> qor::CError* {
                                   ++static_cast<Item*>(o)->titleSets;
                                   return nullptr;
                               });
        d->setAttributeHandler(CString("object-title"), [](qor::CObject* o, qor::CAttrValue* v) -> qor::CError* {
            static_cast<Item*>(o)->titlesSeen.push_back(v ? v->getString().toUtf8() : "");
            return nullptr;
        });
    }
    std::string text(const char* name) { return getAttrString(CString(name)).toUtf8(); }
    int valueSets = 0;
    int titleSets = 0;
    std::vector<std::string> titlesSeen; // every "object-title" its handler saw
};

// An item that cannot be made at the object index named by the array's "fail-at", and that cannot be
// hidden at the index named by the array's "fail-hide".
class FailingItem : public Item {
public:
    qor::CError* attrIsHidden(qor::CAttrValue* value) override {
        if (parent && getAttrInt(CString("object-index")) == parent->getAttrInt(CString("fail-hide")))
            return qor::addError(nullptr, CString("Test/FailingItem"), 2, fullName, CString("cannot hide"));
        return Item::attrIsHidden(value);
    }
    qor::CError* init() override {
        if (qor::CError* error = Item::init()) return error;
        if (parent && getAttrInt(CString("object-index")) == parent->getAttrInt(CString("fail-at")))
            return qor::addError(nullptr, CString("Test/FailingItem"), 1, fullName, CString("item refused"));
        return nullptr;
    }
};

inline const qor::CCreatorEntry* listsTestCreatorTable() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:source", Source),           QOR_CREATOR("test:item", Item),
        QOR_CREATOR("test:failing-item", FailingItem),
        QOR_CREATOR("test:dynamic-palette", qor::CDynamicPalette), QOR_CREATOR_END};
    return table;
}

// The body of a button item: the item view with the button inside, as the editor's templates have it.
inline Entry buttonsItemBody(const char* itemTag = "test:item") {
    return Entry(itemTag, "")
        .attr("object-index", "-1")
        .attr("object-index-incr", "-1")
        .attr("object-value", "-1")
        .attr("object-state-path", ".button")
        .child(Entry("ui:button-base", "button")
                   .attr("object-index", "{/^ object-index}")
                   .attr("popup-result-target", "^^")
                   .attr("title", "{*/^ object-value-title}"));
}

class ListsTree : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry({qor::CView::creatorTable(), qor::listCreatorTable(),
                                           qor::buttonCreatorTable(), qor::managerCreatorTable(),
                                           listsTestCreatorTable()}),
                  nullptr);
        // The palette that views look for.
        make<qor::CDynamicPalette>(ui, "test:dynamic-palette", "palette", {});
        declareTemplates(ui, {
            objtest::templateEntry("ui:dynlist-value-list", "ui:dynlist-value-list",
                                   Entry("ui:dynlist-value-list", "").attr("value-list", "")),
            objtest::templateEntry("test:buttons-item", "test:item", buttonsItemBody()),
            objtest::templateEntry("test:label-item", "test:item",
                                   Entry("test:item", "").attr("object-index", "-1")),
            objtest::templateEntry("test:failing-item", "test:failing-item", buttonsItemBody("test:failing-item")),
            objtest::templateEntry("test:not-view", "core:object", Entry("core:object", "")),
            objtest::templateEntry("test:not-dynlist", "core:object", Entry("core:object", "")),
        });
    }
    // Builds the entries below `parent` as the description loader does (fully built objects).
    void build(qor::CObject* parent, const std::vector<Entry>& entries, std::string* error = nullptr) {
        Entry node("core:object", parent->getAttrString(CString("name")).toUtf8());
        for (const Entry& e : entries)
            node.child(e);
        static int serial = 0;
        const std::string name = "lists-description-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        const std::string text = errorText(parent->loadFromResource(CString(name.c_str()), false));
        if (error) {
            *error = text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
    // An array inside a root view "panel<n>", built from a description; null when it was not built.
    CControlArray* grid(const Attrs& attrs, const std::vector<Entry>& children = {}, std::string* error = nullptr) {
        Entry array("ui:control-array", "grid");
        array.attr("dynlist-value-list-tag", "ui:dynlist-value-list");
        array.attr("interface-client", "ui.interface-client");
        for (const auto& [k, v] : attrs)
            array.attr(k, v);
        for (const Entry& c : children)
            array.child(c);
        const std::string panel = "panel" + std::to_string(++panels);
        build(ui, {Entry("ui:view", panel).attr("is-root-view", "true").child(array)}, error);
        qor::CObject* view = ui->findChild(CString(panel.c_str()));
        return view ? dynamic_cast<CControlArray*>(view->findChild(CString("grid"))) : nullptr;
    }
    // A ui-param entry of an array.
    static Entry uiParamEntry(const char* name, const char* bridgeName, const Attrs& extra = {}) {
        Entry e("ui:ui-param", name);
        e.attr("bridge", std::string("ui.") + bridgeName);
        for (const auto& [k, v] : extra)
            e.attr(k, v);
        return e;
    }
    static Item* item(CControlArray* a, int32_t i) {
        return i < a->childViews.count() ? dynamic_cast<Item*>(a->childViews[i]) : nullptr;
    }
    static qor::CButton* button(CControlArray* a, int32_t i) {
        Item* it = item(a, i);
        return it ? dynamic_cast<qor::CButton*>(it->findChild(CString("button"))) : nullptr;
    }
    // A column of the children's attribute.
    static std::vector<std::string> column(CControlArray* a, const char* name) {
        std::vector<std::string> out;
        for (qor::CView* v : a->childViews)
            out.push_back(v ? v->getAttrString(CString(name)).toUtf8() : "<none>");
        return out;
    }
    // Which children have the state "error" on their state view: "1" or "0" per child.
    static std::string errors(CControlArray* a) {
        std::string out;
        for (qor::CView* v : a->childViews) {
            qor::CView* s = CControlArray::stateViewOf(v);
            out += s && s->isStateActive(CString("error")) ? '1' : '0';
        }
        return out;
    }
    // The first component of element i of the values parameter.
    static double valueOf(CControlArray* a, int32_t i) { return a->valuesParam->getValue(i, -1).v[0]; }
    // A popup choice from the button of item k (the button sends its own full name as "source").
    static std::string choose(CControlArray* a, int32_t k, int32_t index, bool combine = false) {
        qor::CAttrMap params;
        qor::CButton* b = button(a, k);
        params.findOrInsertText("source").setString(b ? b->fullName : CString("nothing"));
        params.findOrInsertText("index").setInt(index);
        if (combine) params.findOrInsertText("combine-changes").setInt(1);
        const std::string error = errorText(a->runEvent(CString("popup-result"), &params));
        qor::sys::pumpMessages();
        return error;
    }
    static std::string toggle(CControlArray* a, int32_t index) {
        qor::CAttrMap params;
        params.findOrInsertText("object-index").setInt(index);
        qor::sys::pumpMessages();
        const std::string error = errorText(a->runEvent(CString("toggle-default-value"), &params));
        qor::sys::pumpMessages();
        return error;
    }
    int panels = 0;
};

} // namespace liststest
