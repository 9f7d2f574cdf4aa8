// The dynamic-list interface on list objects (the item cache, its look-ups, the list-changed step), the
// value-list list (entry splitting, following its value list), bindDynList, the change-log list and the
// colour swatch.
#include "ListsSupport.h"

#include "UI/CColorSwatch.h"
#include "UI/CDynListPresets.h"
#include "UI/CDynListWhatsNew.h"

using namespace liststest;

namespace {

class ListsDynList : public ListsTree {
protected:
    Source* source(const char* name, std::vector<int32_t> ids = {}) {
        auto* s = make<Source>(ui, "test:source", name, {});
        s->ids = std::move(ids);
        return s;
    }
    qor::CDynListValueList* wrapper(const char* name, const char* valueList) {
        return make<qor::CDynListValueList>(ui, "ui:dynlist-value-list", name, {{"value-list", valueList}});
    }
    static std::vector<std::string> titles(qor::CDynList* list, int32_t listId = 0) {
        qor::CStringArray out;
        list->getList(listId, out, false);
        return strings(out);
    }
    static std::vector<int32_t> ids(qor::CDynList* list, int32_t count, int32_t listId = 0) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < count; ++i)
            out.push_back(list->getItemId(listId, i));
        return out;
    }
};

} // namespace

TEST_F(ListsDynList, TheCacheOfAListObject) {
    Source* s = source("src", {7, 3, 7});
    EventLog* log = eventLog();
    log->follow(s, "dynamic-list-updated");

    // Look-ups answer from the cache; the list is built once for them.
    const struct {
        int32_t id;
        int32_t index;
    } byId[] = {{7, 0}, {3, 1}, {9, -1}};
    for (const auto& row : byId)
        EXPECT_EQ(s->findItemById(0, row.id), row.index) << row.id;
    EXPECT_EQ(s->getItemId(0, 2), 7);
    EXPECT_EQ(s->getItemId(0, 3), -1);
    EXPECT_FALSE(s->isItemNotAvailable(0, 1));
    EXPECT_EQ(s->builds, 1);

    // Another list keeps its records when list 0 is rebuilt, until the list-changed step.
    EXPECT_EQ(s->getItemId(4, 1), 3);
    EXPECT_EQ(s->builds, 2);
    s->ids = {1, 1, 1};
    EXPECT_EQ(titles(s), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s->getItemId(0, 0), 1);
    EXPECT_EQ(s->getItemId(4, 0), 7);
    EXPECT_EQ(s->builds, 3);

    // The list-changed step empties every list and tells the listeners once.
    EXPECT_EQ(errorText(s->notifyListUpdated()), "");
    EXPECT_TRUE(s->itemCache.isEmpty());
    EXPECT_EQ(log->take(), std::vector<std::string>{"dynamic-list-updated"});
    EXPECT_EQ(s->getItemId(4, 0), 1);
    EXPECT_EQ(s->builds, 4);
    EXPECT_EQ(s->findItemById(4, 1), 0);
    EXPECT_EQ(s->builds, 4);
}

TEST_F(ListsDynList, TheBaseOperationsOfAListObject) {
    Source* s = source("src");
    EXPECT_EQ(s->getChildListId(-1, 12), 0);
    EXPECT_EQ(s->getChildListId(0, 0), -1);
    EXPECT_EQ(s->getChildListId(5, 0), -1);
    EXPECT_EQ(s->getActiveItem(0), -1);
    qor::CAttrMap attributes;
    attributes.findOrInsertText("kept").setInt(1);
    EXPECT_EQ(s->getItemAttributes(0, 0, attributes), nullptr);
    EXPECT_TRUE(attributes.isEmpty());
    EXPECT_TRUE(s->getItemTitle(0, -1, false).isEmpty());
    EXPECT_TRUE(s->getItemTitle(0, 3, false).isEmpty());
    EXPECT_EQ(s->getItemTitle(0, 2, true).toUtf8(), "c");
    EXPECT_TRUE(s->mode);
    // A source that records nothing is asked again at every look-up until getList made the entry.
    EXPECT_EQ(s->findItemById(0, 0), -1);
    EXPECT_EQ(s->getItemId(0, 0), -1);
    const int before = s->builds;
    titles(s);
    EXPECT_EQ(s->getItemId(0, 0), -1);
    EXPECT_EQ(s->builds, before + 1);
    // Deleting through the list part deletes the whole object.
    auto* loose = new Source();
    qor::CDynList* part = loose;
    delete part;
}

TEST_F(ListsDynList, EntriesSplitIntoTitlesAndIds) {
    const struct {
        const char* entry;
        const char* separator;
        const char* title;
        int32_t id; // -2: the entry's index
    } rows[] = {
        {"Left;2", ";", "Left", 2},  {"Right;3", ";", "Right", 3}, {"Centre", ";", "Centre", -2},
        {"a;b;7", ";", "a;b", 7},    {";5", ";", "", 5},           {"x;", ";", "x", -2},
        {"x;abc", ";", "x", -2},     {"n;-0x10", ";", "n", -16},   {"n;#FF", ";", "n", 255},
        {"n;$ff", ";", "n", 255},    {"n;012", ";", "n", 12},      {"n;1.5", ";", "n", -2},
        {"n;2 ", ";", "n", -2},      {"n;-", ";", "n", -2},        {"n;0x", ";", "n", -2},
        {"n;+2", ";", "n", -2},      {"Left;2", "", "Left;2", -2}, {"a::b::3", "::", "a::b", 3},
    };
    int32_t index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        CString title;
        int32_t id = 0;
        qor::CDynListValueList::splitEntry(CString(row.entry), CString(row.separator), 40 + index, title, id);
        EXPECT_EQ(title.toUtf8(), row.title);
        EXPECT_EQ(id, row.id == -2 ? 40 + index : row.id);
        ++index;
    }
}

TEST_F(ListsDynList, AValueListAsADynamicList) {
    qor::CValueList* values = valueList(ui, "values", {"Left;2", "Right;3", "Centre"}, {{"separator-char", ";"}});
    qor::CDynListValueList* list = wrapper("wrap", "ui.values");
    EventLog* log = eventLog();
    log->follow(list, "dynamic-list-updated");

    EXPECT_EQ(titles(list), (std::vector<std::string>{"Left", "Right", "Centre"}));
    // The first resolution of the value list counts as a change of it.
    log->take();
    EXPECT_EQ(ids(list, 3), (std::vector<int32_t>{2, 3, 2}));
    EXPECT_EQ(list->findItemById(0, 2), 0);
    // Every list id gives the same items, recorded under that id.
    EXPECT_EQ(titles(list, 3), (std::vector<std::string>{"Left", "Right", "Centre"}));
    EXPECT_EQ(list->getItemId(3, 1), 3);
    EXPECT_EQ(list->getChildListId(0, 1), -1);

    // A change of the value list drops every cached list and raises the update once.
    setItems(values, {"Up;10", "Down"});
    EXPECT_EQ(log->take(), std::vector<std::string>{"dynamic-list-updated"});
    EXPECT_TRUE(list->itemCache.isEmpty());
    EXPECT_EQ(titles(list), (std::vector<std::string>{"Up", "Down"}));
    EXPECT_EQ(ids(list, 2), (std::vector<int32_t>{10, 1}));

    // Without a separator every title is the whole text and every id its index.
    qor::CValueList* plain = valueList(ui, "plain", {"Left;2", "b"});
    qor::CDynListValueList* whole = wrapper("whole", "ui.plain");
    EXPECT_EQ(titles(whole), (std::vector<std::string>{"Left;2", "b"}));
    EXPECT_EQ(ids(whole, 2), (std::vector<int32_t>{0, 1}));
    (void)plain;

    // A value list that does not exist gives an empty list, no error.
    qor::CDynListValueList* none = wrapper("none", "ui.missing");
    EXPECT_TRUE(titles(none).empty());
    EXPECT_EQ(none->findItemById(0, 0), -1);
}

TEST_F(ListsDynList, BindingAListToAView) {
    valueList(ui, "values", {"One;1", "Two;2"}, {{"separator-char", ";"}});
    // The quick preset selectors' list: banks in list 0.
    auto* presets = make<qor::CDynListPresets>(ui, "ui:dynlist-presets", "presets", {{"is-show-banks", "true"}});
    ASSERT_NE(presets, nullptr);
    auto* owner = make<EventLog>(ui, "test:event-log", "owner",
                                 {{"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                  {"to-source", "ui.presets"},
                                  {"to-values", "ui.values"},
                                  {"to-nothing", "ui.missing"},
                                  {"to-plain", "ui.plain"},
                                  {"to-empty", ""}});
    make<qor::CObject>(ui, "core:object", "plain", {});
    qor::CTarget<qor::CDynListObject> target;
    const CString handler("log");

    // A dynamic-list object: bound directly, no child; the handler runs at the binding.
    EXPECT_EQ(errorText(qor::CDynListValueList::bindDynList(owner, target, CString("to-source"), handler, false)), "");
    EXPECT_EQ(owner->take(), std::vector<std::string>{""});
    EXPECT_EQ(target.resolve(), presets);
    EXPECT_EQ(owner->take(), std::vector<std::string>{""}); // the first resolution is a change too
    EXPECT_EQ(owner->findChild(CString("dynlist-value-list")), nullptr);
    EXPECT_EQ(titles(target.resolve()), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    // The list's own change (the registry's factory presets heard) reaches the owner.
    qor::CStringArray factory;
    factory.append(CString("F0"));
    presets->updateRegistry(true, CString("QRTG"), factory, 0);
    EXPECT_EQ(owner->take(), std::vector<std::string>{"dynamic-list-updated"});

    // A value list: wrapped by a child "dynlist-value-list" of the owner, bound by its name.
    qor::CTarget<qor::CDynListObject> wrapped;
    EXPECT_EQ(errorText(qor::CDynListValueList::bindDynList(owner, wrapped, CString("to-values"), handler, false)), "");
    auto* child = dynamic_cast<qor::CDynListValueList*>(owner->findChild(CString("dynlist-value-list")));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(wrapped.resolve(), child);
    EXPECT_EQ(child->getAttrString(CString("value-list")).toUtf8(), "ui.values");
    EXPECT_EQ(child->getItemId(0, 1), 2);
    // It no longer follows the attribute.
    EXPECT_EQ(errorText(owner->setAttribute(CString("to-values"), CString("ui.presets"), true)), "");
    EXPECT_EQ(wrapped.resolve(), child);

    // An empty attribute, not required: no error, nothing bound.
    qor::CTarget<qor::CDynListObject> empty;
    EXPECT_EQ(errorText(qor::CDynListValueList::bindDynList(owner, empty, CString("to-empty"), handler, false)), "");
    EXPECT_EQ(empty.resolve(), nullptr);

    // Required and unresolvable: the error names the attribute, the path and the owner; the target
    // keeps its binding to the attribute and resolves once a list exists there.
    qor::CTarget<qor::CDynListObject> required;
    const std::string error =
        errorText(qor::CDynListValueList::bindDynList(owner, required, CString("to-nothing"), handler, true));
    EXPECT_EQ(error.substr(0, error.find('\n')),
              "Name attribute 'to-nothing' refers to invalid dynamic/value list 'ui.missing' (in 'ui.owner').");
    EXPECT_EQ(required.attrName.toUtf8(), "to-nothing");
    Source* later = source("missing");
    EXPECT_EQ(required.resolve(), later);

    // An object that is no list, required or not: the same error, nothing bound, no handler run.
    owner->take();
    for (bool isRequired : {false, true}) {
        qor::CTarget<qor::CDynListObject> plain;
        const std::string text =
            errorText(qor::CDynListValueList::bindDynList(owner, plain, CString("to-plain"), handler, isRequired));
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "Name attribute 'to-plain' refers to invalid dynamic/value list 'ui.plain' (in 'ui.owner').");
        EXPECT_NE(text.find("UI/CDynListValueList"), std::string::npos) << text;
        EXPECT_EQ(plain.owner, nullptr);
        EXPECT_EQ(owner->findChild(CString("dynlist-value-list")), child);
        EXPECT_TRUE(owner->take().empty());
    }

    // A wrapper template that is missing: its error, the target untouched.
    EXPECT_EQ(errorText(owner->setAttribute(CString("dynlist-value-list-tag"), CString("ui:nothing"), true)), "");
    EXPECT_EQ(errorText(owner->setAttribute(CString("to-values"), CString("ui.values"), true)), "");
    qor::CTarget<qor::CDynListObject> untouched;
    const std::string missing =
        errorText(qor::CDynListValueList::bindDynList(owner, untouched, CString("to-values"), handler, false));
    EXPECT_EQ(missing.substr(0, missing.find('\n')), "Run-time template 'ui:nothing' does not exist.");
    EXPECT_EQ(untouched.owner, nullptr);
    // A template that does not make a dynamic list is refused and leaves nothing behind.
    EXPECT_EQ(errorText(owner->setAttribute(CString("dynlist-value-list-tag"), CString("test:not-dynlist"), true)), "");
    const int32_t childrenBefore = owner->children.count();
    EXPECT_NE(errorText(qor::CDynListValueList::bindDynList(owner, untouched, CString("to-values"), handler, false)), "");
    EXPECT_EQ(owner->children.count(), childrenBefore);
    target.reset();
    wrapped.reset();
    required.reset();
}

// ---------------------------------------------------------------------------------------------------
// The change log.

namespace {

class ListsWhatsNew : public ListsTree {
protected:
    void SetUp() override {
        ListsTree::SetUp();
        history = make<qor::CObject>(ui, "core:object", "history", {});
        list = make<qor::CDynListWhatsNew>(ui, "ui:dynlist-whats-new", "dynlist-whats-new", {});
        previous = qor::CObject::sharedRoot();
        qor::CObject::setSharedRoot(history);
    }
    void TearDown() override {
        qor::CObject::setSharedRoot(previous);
        ListsTree::TearDown();
    }
    // A version object with its changes, each a list of texts.
    void version(const char* name, const Attrs& attrs, std::vector<std::vector<const char*>> changes = {}) {
        auto* v = make<qor::CObject>(history, "core:object", name, attrs);
        int n = 0;
        for (const auto& change : changes) {
            auto* p = make<qor::CObject>(v, "core:object", ("p" + std::to_string(n++)).c_str(), {});
            int m = 0;
            for (const char* text : change)
                make<qor::CObject>(p, "core:object", ("content" + std::to_string(m++)).c_str(), {{"value", text}});
        }
    }
    std::vector<std::string> items(int32_t listId = 0) {
        qor::CStringArray out;
        out.append(CString("left over"));
        list->getItems(listId, out);
        return strings(out);
    }
    static std::string marker(const char* text) { return std::string(qor::CDynListWhatsNew::kChangeMarker) + text; }
    qor::CObject* history = nullptr;
    qor::CObject* previous = nullptr;
    qor::CDynListWhatsNew* list = nullptr;
};

const char* const kRule = "[IMG=is.button#HR:Action]";

} // namespace

TEST_F(ListsWhatsNew, TheExample) {
    version("whatsnew", {{"version", "2.1"}, {"date", "3-feb-2020"}}, {{"First fix.", "Second fix."}});
    version("whatsnew", {{"version", "2.0"}, {"date", "1-jan-2020"}}, {{"Start."}});
    EXPECT_EQ(items(), (std::vector<std::string>{"[B]Version 2.1, 3-feb-2020[/B]", marker("First fix."),
                                                  marker("Second fix."), kRule, "[B]Version 2.0, 1-jan-2020[/B]",
                                                  marker("Start.")}));
    EXPECT_EQ(std::string(qor::CDynListWhatsNew::kChangeMarker), "[IMG=is.button#DynListCircle:ListItemMarker] ");
    // Every list id gives the same items; nothing is recorded, so id look-ups build it again.
    EXPECT_EQ(items(7), items(0));
    EXPECT_EQ(list->getChildListId(0, 3), -1);
    EXPECT_EQ(list->getItemId(0, 0), -1);
    EXPECT_TRUE(list->itemCache.isEmpty());
}

TEST_F(ListsWhatsNew, TheSeparatorGoesByPositionAmongTheRootsChildren) {
    // Nothing matches: an empty list.
    make<qor::CObject>(history, "core:object", "intro", {});
    EXPECT_TRUE(items().empty());
    // A version that is not the first child starts with the rule; numbered names match too.
    version("whatsnew", {}, {{"A.", "B."}, {}});
    version("whatsnew", {{"version", "1"}, {"date", "d"}});
    EXPECT_EQ(items(), (std::vector<std::string>{kRule, "[B]Version , [/B]", marker("A."), marker("B."), kRule,
                                                  "[B]Version 1, d[/B]"}));
    EXPECT_EQ(history->children[2]->getAttrString(CString("name")).toUtf8(), "whatsnew#1");
}

TEST_F(ListsWhatsNew, ThreeVersionsFirstHaveTwoRules) {
    for (const char* v : {"3", "2", "1"})
        version("whatsnew", {{"version", v}, {"date", "x"}});
    EXPECT_EQ(items(), (std::vector<std::string>{"[B]Version 3, x[/B]", kRule, "[B]Version 2, x[/B]", kRule,
                                                  "[B]Version 1, x[/B]"}));
}

// ---------------------------------------------------------------------------------------------------
// Colour swatches.

TEST_F(ListsTree, ColourSwatches) {
    auto color = [](const char* name, const Attrs& attrs) {
        Entry e("core:object", name);
        for (const auto& [k, v] : attrs)
            e.attr(k, v);
        return e;
    };
    build(ui, {Entry("ui:color-swatch", "swatch")
                   .child(color("color", {{"is-color", "true"}, {"index", "0"}, {"color", "First"}}))
                   .child(color("color", {{"is-color", "true"}, {"index", "3"}, {"color", "Early"}}))
                   .child(color("color", {{"is-color", "true"}, {"index", "3"}, {"color", "Later"}}))
                   .child(color("color", {{"is-color", "true"}, {"color", "NoIndex"}}))
                   .child(color("color", {{"is-color", "false"}, {"index", "5"}, {"color", "Off"}}))
                   .child(color("color", {{"index", "6"}, {"color", "Unmarked"}}))
                   .child(color("color", {{"is-color", "true"}, {"index", "x"}, {"color", "BadIndex"}}))
                   .child(color("color", {{"is-color", "true"}, {"index", "7"}}))});
    auto* swatch = dynamic_cast<qor::CColorSwatch*>(ui->findChild(CString("swatch")));
    ASSERT_NE(swatch, nullptr);
    const struct {
        int32_t index;
        const char* name;
    } rows[] = {{0, "BadIndex"}, {3, "Later"}, {5, ""}, {6, ""}, {7, ""}, {1, ""}, {-1, ""}};
    for (const auto& row : rows)
        EXPECT_EQ(swatch->colorName(row.index).toUtf8(), row.name) << row.index;
    EXPECT_EQ(swatch->colors.count(), 3);
    // Later changes of the children are not taken over.
    EXPECT_EQ(errorText(swatch->children[0]->setAttribute(CString("color"), CString("Changed"), true)), "");
    EXPECT_EQ(swatch->colorName(0).toUtf8(), "BadIndex");
}
