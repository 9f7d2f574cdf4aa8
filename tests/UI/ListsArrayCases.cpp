// The control array: set-up and counts, children made and released, values, value titles and the
// "error" state, the disabled state, and its events (popup results, typed text, the default toggle, the
// title and value list updates), on a test registry through real bridges and ui-params.
#include "ListsSupport.h"

using namespace liststest;

namespace {

class ListsArray : public ListsTree {
protected:
    void SetUp() override {
        ListsTree::SetUp();
        param("routing", "Routing", "1,2,3,2", true, "1", "0", "32");
        param("offset", "Offset", "1,1,1,1", true, "1", "1", "32");
        param("half", "Half", "0,0,0,0", true, "1", "-0.5", "32");
        param("upper", "Upper", "3,3,3,3", true, "1", "2.5", "32");
        param("fine", "Fine", "3.5,0.6", true, "1", "0.6", "32");
        param("count", "Count", "2", true, "1", "-10", "100");
        // Several groups: the default row stays the defaults while group 0 gets values of its own.
        param("levels", "Levels", "5,6,7,8", false, "1", "0", "100");
        openEditor();
        for (const char* name : {"routing", "offset", "half", "upper", "fine", "count", "levels"})
            bridge((std::string(name) + "-bridge").c_str(), std::string("plugin.modMain.") + name);
        valueList(ui, "choices", {"Off;0", "One;1", "Two;2", "Three;3", "Four;4", "Five;5"},
                  {{"separator-char", ";"}});
        qor::sys::pumpMessages();
        conn->sent.clear();
    }
    // Items whose texts are kept as they stand (user or audio-side texts).
    void plainItems(qor::CValueList* list, std::initializer_list<const char*> texts) {
        setItems(list, {});
        int n = 0;
        for (const char* t : texts) {
            auto* p = make<qor::CObject>(list, "ui:textview-p", ("p" + std::to_string(n++)).c_str(), {});
            EXPECT_EQ(errorText(p->setAttributePlain(CString("content"), CString(t), true)), "");
        }
        EXPECT_EQ(errorText(list->runEvent(CString("update-values"))), "");
    }
    // An array of button items on the parameter's values, choosing from "ui.choices".
    CControlArray* valuesGrid(const char* paramName, const Attrs& extra = {}) {
        Attrs attrs{{"object-tag", "test:buttons-item"}, {"object-count", "4"}, {"object-value-list", "ui.choices"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        return grid(attrs, {uiParamEntry("ui-param-values", (std::string(paramName) + "-bridge").c_str())});
    }
};

} // namespace

TEST_F(ListsArray, GrowsAndShrinks) {
    CControlArray* a = grid({{"object-tag", "test:buttons-item"}, {"object-count", "2"}});
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->objectCount(), 2);
    Item* first = item(a, 0);
    Item* second = item(a, 1);
    EXPECT_EQ(first->fullName.toUtf8(), "ui.panel1.grid.object0");
    EXPECT_EQ(errorText(first->setAttribute(CString("mark"), CString("kept"), true)), "");
    const int sets = first->valueSets;

    EXPECT_EQ(errorText(a->changeObjectCount(5)), "");
    ASSERT_EQ(a->objectCount(), 5);
    EXPECT_EQ(item(a, 0), first);
    EXPECT_EQ(item(a, 1), second);
    EXPECT_EQ(first->text("mark"), "kept");
    EXPECT_EQ(first->valueSets, sets);
    EXPECT_EQ(column(a, "object-index"), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(column(a, "object-index-incr"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(item(a, 4)->fullName.toUtf8(), "ui.panel1.grid.object4");
    // The button of an item carries its item's index.
    EXPECT_EQ(button(a, 3)->getAttrInt(CString("object-index")), 3);

    // Shrinking hides the last three at once and releases them; they go when the release arrives.
    Item* gone = item(a, 3);
    EXPECT_EQ(errorText(a->changeObjectCount(2)), "");
    EXPECT_EQ(a->objectCount(), 2);
    EXPECT_EQ(gone->getAttrInt(CString("is-hidden")), 1);
    EXPECT_NE(a->findChild(CString("object4")), nullptr);
    qor::sys::pumpMessages();
    for (const char* name : {"object2", "object3", "object4"})
        EXPECT_EQ(a->findChild(CString(name)), nullptr) << name;
    EXPECT_EQ(a->findChild(CString("object1")), second);
    EXPECT_EQ(first->text("mark"), "kept");
}

TEST_F(ListsArray, Counts) {
    // "object-count": -1 and 0 make nothing, nor does any other negative count.
    for (const char* count : {"-1", "0", "-5", "abc"}) {
        CControlArray* a = grid({{"object-tag", "test:label-item"}, {"object-count", count}});
        ASSERT_NE(a, nullptr) << count;
        EXPECT_EQ(a->objectCount(), 0) << count;
        EXPECT_EQ(a->children.count(), 0) << count;
    }
    CControlArray* a = grid({{"object-tag", "test:label-item"}, {"object-count", "3"}});
    EXPECT_EQ(errorText(a->changeObjectCount(-7)), "");
    EXPECT_EQ(a->objectCount(), 0);
    qor::sys::pumpMessages();
    EXPECT_EQ(a->children.count(), 0);

    // A count ui-param: its value, rounded half away from zero; "object-count" is ignored.
    CControlArray* counted = grid({{"object-tag", "test:label-item"}, {"object-count", "7"}},
                                  {uiParamEntry("ui-param-count", "count-bridge")});
    ASSERT_NE(counted, nullptr);
    EXPECT_NE(counted->objectCount(), 7);
    const struct {
        double value;
        int32_t count;
    } rows[] = {{2.0, 2}, {2.5, 3}, {-0.4, 0}, {0.4, 0}, {1.5, 2}, {-3.0, 0}, {4.0, 4}};
    for (const auto& row : rows) {
        counted->countParam->setValue(0, value(row.value), -1);
        qor::sys::pumpMessages();
        EXPECT_EQ(counted->objectCount(), row.count) << row.value;
    }

    // A title list decides the count and the titles; children beyond its labels are titled "?".
    qor::CValueList* names = valueList(ui, "names", {}, {{"separator-char", ";"}});
    plainItems(names, {"Kick;1", "Snare;2", "{Hat}"});
    CControlArray* titled = grid({{"object-tag", "test:label-item"}, {"object-count", "9"},
                                  {"object-title-list", "ui.names"}});
    EXPECT_EQ(column(titled, "object-title"), (std::vector<std::string>{"Kick", "Snare", "{Hat}"}));
    // The text that looks like an expression was never read as one.
    EXPECT_EQ(item(titled, 2)->titlesSeen, std::vector<std::string>{"{Hat}"});
    EXPECT_EQ(errorText(titled->changeObjectCount(4)), "");
    EXPECT_EQ(column(titled, "object-title"), (std::vector<std::string>{"Kick", "Snare", "{Hat}", "?"}));
    // A change of the title list: the count and every title follow, texts as they stand.
    plainItems(names, {"In {1}", "Bass"});
    EXPECT_EQ(column(titled, "object-title"), (std::vector<std::string>{"In {1}", "Bass"}));
}

TEST_F(ListsArray, FailingCreationAndRemoval) {
    // A creation failing at the third child: the count is cut back to the children made.
    CControlArray* a = grid({{"object-tag", "test:failing-item"}, {"object-count", "0"}, {"fail-at", "2"}});
    ASSERT_NE(a, nullptr);
    const std::string error = errorText(a->changeObjectCount(5));
    EXPECT_EQ(error.substr(0, error.find('\n')), "item refused");
    EXPECT_EQ(a->objectCount(), 2);
    EXPECT_EQ(a->findChild(CString("object2")), nullptr);
    EXPECT_EQ(errorText(a->updateValues()), "");
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"?", "?"}));
    EXPECT_EQ(errorText(a->setAttribute(CString("fail-at"), CString("-9"), true)), "");
    EXPECT_EQ(errorText(a->changeObjectCount(4)), "");
    EXPECT_EQ(column(a, "object-index"), (std::vector<std::string>{"0", "1", "2", "3"}));

    // A removal failing part-way: the children already released are no longer listed, the others are.
    CControlArray* removing =
        grid({{"object-tag", "test:failing-item"}, {"object-count", "5"}, {"fail-at", "-9"}, {"fail-hide", "2"}});
    ASSERT_EQ(removing->objectCount(), 5);
    const std::string hideError = errorText(removing->changeObjectCount(1));
    EXPECT_EQ(hideError.substr(0, hideError.find('\n')), "cannot hide");
    EXPECT_EQ(removing->objectCount(), 3);
    qor::sys::pumpMessages();
    EXPECT_EQ(column(removing, "object-index"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(removing->findChild(CString("object3")), nullptr);
    EXPECT_EQ(errorText(removing->updateValues()), "");
    EXPECT_EQ(errorText(removing->setAttribute(CString("fail-hide"), CString("-9"), true)), "");
    EXPECT_EQ(errorText(removing->changeObjectCount(1)), "");
    EXPECT_EQ(removing->objectCount(), 1);

    // A template that is not a view, one that does not exist, and no tag at all.
    CControlArray* notView = grid({{"object-tag", "test:not-view"}, {"object-count", "0"}});
    const std::string notViewError = errorText(notView->changeObjectCount(2));
    EXPECT_EQ(notViewError.substr(0, notViewError.find('\n')), "Object is not a view.");
    EXPECT_EQ(notView->objectCount(), 0);
    EXPECT_NE(notView->findChild(CString("object0")), nullptr); // it stays in the tree, unlisted
    CControlArray* missing = grid({{"object-tag", "test:nothing"}, {"object-count", "0"}});
    const std::string missingError = errorText(missing->changeObjectCount(1));
    EXPECT_EQ(missingError.substr(0, missingError.find('\n')), "Run-time template 'test:nothing' does not exist.");
    EXPECT_EQ(missing->objectCount(), 0);
    std::string untagged;
    EXPECT_EQ(grid({{"object-count", "1"}}, {}, &untagged), nullptr);
    EXPECT_EQ(untagged.substr(0, untagged.find('\n')), "Object tag not defined.");
}

TEST_F(ListsArray, NoValueSourceGivesQuestionMarksAndErrors) {
    CControlArray* buttons = grid({{"object-tag", "test:buttons-item"}, {"object-count", "2"}});
    EXPECT_EQ(column(buttons, "object-value"), (std::vector<std::string>{"-1", "-1"}));
    EXPECT_EQ(column(buttons, "object-value-title"), (std::vector<std::string>{"?", "?"}));
    EXPECT_EQ(errors(buttons), "11");
    // The state is on the button (the state path), not on the item.
    EXPECT_TRUE(button(buttons, 0)->isStateActive(CString("error")));
    EXPECT_FALSE(item(buttons, 0)->isStateActive(CString("error")));
    // A label item without a state path carries it itself.
    CControlArray* labels = grid({{"object-tag", "test:label-item"}, {"object-count", "1"}});
    EXPECT_TRUE(item(labels, 0)->isStateActive(CString("error")));
}

TEST_F(ListsArray, ValuesAndTheirIds) {
    // Routing 1,2,3,2 on the choices (ids 0..5): positions 1,2,3,2 with their titles.
    CControlArray* a = valuesGrid("routing");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(column(a, "object-value"), (std::vector<std::string>{"1", "2", "3", "2"}));
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"One", "Two", "Three", "Two"}));
    EXPECT_EQ(column(a, "object-value-list"),
              std::vector<std::string>(4, "ui.panel1.grid.dynlist-value-list"));
    EXPECT_EQ(errors(a), "0000");
    // The button shows its item's value title through its link.
    EXPECT_EQ(button(a, 2)->getAttrString(CString("title")).toUtf8(), "Three");

    // id = round(value) - round(minimum): 3.5 with the minimum 0.6 gives 4 - 1 = 3 (no value list).
    CControlArray* fine = grid({{"object-tag", "test:label-item"}, {"object-count", "2"}},
                               {uiParamEntry("ui-param-values", "fine-bridge")});
    EXPECT_EQ(column(fine, "object-value"), (std::vector<std::string>{"3", "0"}));

    // A value whose id is no item id: -1, "?" and the state "error", cleared by the next valid value.
    a->valuesParam->setValue(1, value(20), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(column(a, "object-value"), (std::vector<std::string>{"1", "-1", "3", "2"}));
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"One", "?", "Three", "Two"}));
    EXPECT_EQ(errors(a), "0100");
    a->valuesParam->setValue(1, value(5), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"One", "Five", "Three", "Two"}));
    EXPECT_EQ(errors(a), "0000");

    // A ui-param of another name is no value source: its updates change nothing.
    CControlArray* other = grid({{"object-tag", "test:label-item"}, {"object-count", "2"}},
                                {uiParamEntry("ui-param-other", "routing-bridge")});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->valuesParam, nullptr);
    auto* otherParam = dynamic_cast<CUIParam*>(other->findChild(CString("ui-param-other")));
    ASSERT_NE(otherParam, nullptr);
    const int otherSets = item(other, 0)->valueSets;
    otherParam->setValue(0, value(4), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(item(other, 0)->valueSets, otherSets);
    EXPECT_EQ(column(other, "object-value"), (std::vector<std::string>{"-1", "-1"}));

    // Attribute mode: every child shows the array's own value.
    CControlArray* attr = grid({{"object-tag", "test:label-item"}, {"object-count", "3"}, {"is-attr-mode", "true"},
                                {"object-value", "4"}, {"object-value-list", "ui.choices"}});
    EXPECT_EQ(column(attr, "object-value"), std::vector<std::string>(3, "4"));
    EXPECT_EQ(column(attr, "object-value-title"), std::vector<std::string>(3, "Four"));

    // An update before the array is built touches nothing.
    auto* loose = make<CControlArray>(ui, "ui:control-array", "loose",
                                      {{"object-tag", "test:label-item"}, {"object-count", "1"},
                                       {"is-attr-mode", "true"}, {"object-value", "2"}, {"is-root-view", "true"}});
    ASSERT_NE(loose, nullptr);
    const int sets = item(loose, 0)->titleSets;
    EXPECT_EQ(errorText(loose->updateValues()), "");
    EXPECT_EQ(item(loose, 0)->titleSets, sets);
}

TEST_F(ListsArray, MarkedAndSeparatedValueTitles) {
    auto* src = make<Source>(ui, "test:source", "marked", {});
    src->names = {"[N/A]Ch 3", "Left;2", "a;b;c", "plain", "[n/a]x", "[N/A]", "[N/A]L;R", "?"};
    CControlArray* a = grid({{"object-tag", "test:buttons-item"}, {"object-count", "1"}, {"is-attr-mode", "true"},
                             {"object-value", "0"}, {"object-value-list", "ui.marked"}, {"value-separator-char", ";"}});
    ASSERT_NE(a, nullptr);
    // At creation the text arrives as the list gives it; the next update strips the marker and cuts.
    EXPECT_EQ(column(a, "object-value-title"), std::vector<std::string>{"[N/A]Ch 3"});
    const struct {
        int32_t position;
        const char* title;
        const char* error;
    } rows[] = {{0, "Ch 3", "0"}, {1, "Left", "0"}, {2, "a;b", "0"},  {3, "plain", "0"}, {4, "[n/a]x", "0"},
                {5, "", "0"},     {6, "L", "0"},    {7, "?", "1"},    {8, "?", "1"},     {-1, "?", "1"}};
    for (const auto& row : rows) {
        EXPECT_EQ(errorText(a->setAttrInt(CString("object-value"), row.position, true)), "");
        EXPECT_EQ(errorText(a->updateValues()), "");
        EXPECT_EQ(column(a, "object-value-title"), std::vector<std::string>{row.title}) << row.position;
        EXPECT_EQ(errors(a), row.error) << row.position;
    }
    // A value title that looks like an expression is kept as it stands.
    src->names = {"{/ name}"};
    EXPECT_EQ(errorText(a->setAttrInt(CString("object-value"), 0, true)), "");
    EXPECT_EQ(errorText(src->notifyListUpdated()), "");
    EXPECT_EQ(column(a, "object-value-title"), std::vector<std::string>{"{/ name}"});
}

TEST_F(ListsArray, InactiveValues) {
    // A bridge whose parameter does not exist: the values ui-param stays inactive.
    bridge("dead-bridge", "plugin.modMain.nothing");
    qor::sys::pumpMessages();
    CControlArray* keep = grid({{"object-tag", "test:label-item"}, {"object-count", "2"},
                                {"is-ignore-inactive-values", "true"}},
                               {uiParamEntry("ui-param-values", "dead-bridge")});
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(keep->isDisabled);
    const int sets = item(keep, 0)->titleSets;
    EXPECT_EQ(errorText(keep->updateValues()), "");
    EXPECT_EQ(item(keep, 0)->titleSets, sets);
    // Without the flag the children show -1 and "?".
    CControlArray* show = grid({{"object-tag", "test:label-item"}, {"object-count", "2"}},
                               {uiParamEntry("ui-param-values", "dead-bridge")});
    EXPECT_EQ(errorText(show->updateValues()), "");
    EXPECT_EQ(column(show, "object-value-title"), (std::vector<std::string>{"?", "?"}));

    // The disabled state follows the activity; "is-disabled" true keeps it disabled.
    auto* b = dynamic_cast<CParamBridge*>(ui->findChild(CString("dead-bridge")));
    EXPECT_EQ(errorText(b->setAttribute(CString("param"), CString("plugin.modMain.routing"), true)), "");
    qor::sys::pumpMessages();
    EXPECT_TRUE(show->valuesParam->isActive);
    EXPECT_FALSE(show->isDisabled);
    EXPECT_EQ(errorText(show->setAttribute(CString("is-disabled"), CString("true"), true)), "");
    EXPECT_TRUE(show->isDisabled);
    EXPECT_EQ(errorText(show->setAttribute(CString("is-disabled"), CString("false"), true)), "");
    EXPECT_FALSE(show->isDisabled);
    EXPECT_EQ(errorText(b->setAttribute(CString("param"), CString("plugin.modMain.nothing"), true)), "");
    qor::sys::pumpMessages();
    show->uiParamActivityChanged(show->valuesParam);
    EXPECT_TRUE(show->isDisabled);
}

TEST_F(ListsArray, PopupResultsByMinimum) {
    // The chosen item's id plus the rounded minimum: 1 -> 3, -0.5 -> 1, 2.5 -> 5.
    const struct {
        const char* param;
        double expected;
    } rows[] = {{"offset", 3}, {"half", 1}, {"upper", 5}, {"routing", 2}};
    for (const auto& row : rows) {
        CControlArray* a = valuesGrid(row.param);
        ASSERT_NE(a, nullptr) << row.param;
        EXPECT_EQ(choose(a, 1, 2), "") << row.param;
        EXPECT_EQ(valueOf(a, 1), row.expected) << row.param;
        EXPECT_NE(valueOf(a, 0), row.expected) << row.param;
    }
    CControlArray* a = valuesGrid("routing");
    // A source whose index is negative changes nothing; no source is object 0.
    EXPECT_EQ(errorText(button(a, 3)->setAttrInt(CString("object-index"), -1, true)), "");
    EXPECT_EQ(choose(a, 3, 5), "");
    EXPECT_EQ(valueOf(a, 3), 2);
    EXPECT_EQ(choose(a, 9, 5), "");
    EXPECT_EQ(valueOf(a, 0), 5);
    // With values updates disabled nothing is set.
    CControlArray* off = valuesGrid("levels", {{"is-disable-values-update", "true"}});
    EXPECT_EQ(choose(off, 0, 1), "");
    EXPECT_EQ(valueOf(off, 0), 5);
}

TEST_F(ListsArray, PopupChoicesAreUndoStepsWithNames) {
    CControlArray* a = valuesGrid("routing");
    const size_t before = history().size();
    EXPECT_EQ(choose(a, 0, 4), "");
    qor::sys::pumpMessages();
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Routing change");
    std::vector<Request> changes = take({"change-param"});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change().first, 0);
    EXPECT_EQ(changes[0].change().values, Values{4});
    // Combined: the step of the undo group, named after the parameter.
    EXPECT_EQ(choose(a, 1, 5, true), "");
    qor::sys::pumpMessages();
    ASSERT_EQ(history().size(), before + 2);
    EXPECT_EQ(history().back(), "Routing change");
    EXPECT_EQ(valueOf(a, 1), 5);
}

TEST_F(ListsArray, UniqueValues) {
    CControlArray* a = valuesGrid("routing", {{"is-unique-values-only", "true"}});
    ASSERT_NE(a, nullptr);
    const size_t before = history().size();
    EXPECT_EQ(choose(a, 0, 2), "");
    qor::sys::pumpMessages();
    EXPECT_EQ((std::vector<double>{valueOf(a, 0), valueOf(a, 1), valueOf(a, 2), valueOf(a, 3)}),
              (std::vector<double>{2, 0, 3, 0}));
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"Two", "Off", "Three", "Off"}));
}

TEST_F(ListsArray, TheDefaultToggle) {
    CControlArray* a = valuesGrid("levels");
    ASSERT_NE(a, nullptr);
    // On an object at its default: stays there.
    EXPECT_EQ(toggle(a, 1), "");
    EXPECT_EQ(valueOf(a, 1), 6);
    ASSERT_TRUE(a->savedValues.contains(0));
    EXPECT_EQ(a->savedValues[0].count(), 2);
    // Changed, then toggled: the default; toggled again: the changed value.
    a->valuesParam->setValue(1, value(9), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(valueOf(a, 1), 9);
    for (double expected : {6.0, 9.0, 6.0}) {
        EXPECT_EQ(toggle(a, 1), "");
        EXPECT_EQ(valueOf(a, 1), expected);
    }
    // Under another element, toggling object 3 saves the defaults of objects 0 to 3.
    EXPECT_EQ(errorText(a->setAttribute(CString("element"), CString("4"), true)), "");
    EXPECT_EQ(toggle(a, 3), "");
    std::vector<double> row;
    for (auto& node : a->savedValues[4])
        row.push_back(node.value);
    EXPECT_EQ(row, (std::vector<double>{5, 6, 7, 8}));
    EXPECT_EQ(a->savedValues.count(), 2);
    // Indexes outside the objects do nothing: no row grows.
    for (int32_t index : {1000000, 4, -1}) {
        EXPECT_EQ(toggle(a, index), "") << index;
        EXPECT_EQ(a->savedValues[4].count(), 4) << index;
    }
    EXPECT_EQ(a->savedValues.count(), 2);
    // Back at element 0 its saved values are found again.
    EXPECT_EQ(errorText(a->setAttribute(CString("element"), CString("0"), true)), "");
    a->valuesParam->setValue(1, value(9), -1);
    EXPECT_EQ(toggle(a, 1), "");
    EXPECT_EQ(valueOf(a, 1), 6);
    EXPECT_EQ(a->savedValues[0][1], 9);
}

TEST_F(ListsArray, TypedTextTakesTheFirstMatch) {
    valueList(ui, "letters", {"A", "B", "B"});
    CControlArray* a = grid({{"object-tag", "test:label-item"}, {"object-count", "1"}, {"is-attr-mode", "true"},
                             {"object-value", "0"}, {"object-value-list", "ui.letters"}});
    ASSERT_NE(a, nullptr);
    qor::CAttrMap params;
    params.findOrInsertText("string").setString(CString("B"));
    EXPECT_EQ(errorText(a->runEvent(CString("set-object-value-by-string"), &params)), "");
    EXPECT_EQ(a->getAttrInt(CString("object-value")), 1);
    EXPECT_EQ(column(a, "object-value-title"), std::vector<std::string>{"B"});
    // Another letter case matches nothing: the value stays, the items are refreshed.
    const int sets = item(a, 0)->titleSets;
    params.findOrInsertText("string").setString(CString("a"));
    EXPECT_EQ(errorText(a->runEvent(CString("set-object-value-by-string"), &params)), "");
    EXPECT_EQ(a->getAttrInt(CString("object-value")), 1);
    EXPECT_EQ(item(a, 0)->titleSets, sets + 1);

    // In attribute mode a popup result fills "object-value" and "object-value-string" for the commands;
    // an id beyond the titles gives the empty text.
    const struct {
        int32_t index;
        const char* string;
        const char* title;
    } rows[] = {{2, "B", "B"}, {0, "A", "A"}, {7, "", "?"}};
    for (const auto& row : rows) {
        qor::CAttrMap result;
        result.findOrInsertText("index").setInt(row.index);
        EXPECT_EQ(errorText(a->runEvent(CString("popup-result"), &result)), "");
        EXPECT_EQ(a->getAttrInt(CString("object-value")), row.index);
        EXPECT_EQ(result.findOrInsertText("object-value").getInt(-9), row.index);
        EXPECT_EQ(result.findOrInsertText("object-value-string").getString().toUtf8(), row.string);
        EXPECT_EQ(column(a, "object-value-title"), std::vector<std::string>{row.title});
    }
}

TEST_F(ListsArray, AnUnresolvableValueListEnds) {
    // A path that names nothing: every update binds again, and ends; the children show "?".
    CControlArray* a = grid({{"object-tag", "test:buttons-item"}, {"object-count", "3"},
                             {"object-value-list", "ui.nothing"}},
                            {uiParamEntry("ui-param-values", "routing-bridge")});
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errorText(a->updateValues()), "");
        EXPECT_EQ(errorText(a->runEvent(CString("object-value-list-update"))), "");
    }
    a->valuesParam->setValue(0, value(3), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(column(a, "object-value"), (std::vector<std::string>{"3", "2", "3"}));
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"?", "?", "?"}));
    EXPECT_EQ(errors(a), "111");
    EXPECT_EQ(a->findChild(CString("dynlist-value-list")), nullptr);
    // A list made later under that path is bound at the next change.
    auto* later = make<Source>(ui, "test:source", "nothing", {});
    later->names = {"zero", "one", "two", "three"};
    later->ids = {0, 1, 2, 3};
    a->valuesParam->setValue(1, value(1), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(column(a, "object-value-title"), (std::vector<std::string>{"three", "one", "three"}));

    // A wrapper template that makes no dynamic list: an error, and no child piles up.
    valueList(ui, "plain", {"x"});
    CControlArray* b = grid({{"object-tag", "test:label-item"}, {"object-count", "0"},
                             {"object-value-list", "ui.plain"}});
    EXPECT_EQ(errorText(b->setAttribute(CString("dynlist-value-list-tag"), CString("test:not-dynlist"), true)), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(errorText(b->changeObjectCount(1)), "");
    EXPECT_EQ(b->children.count(), 0);
}

TEST_F(ListsArray, MarkingTitles) {
    const struct {
        const char* title;
        bool remove;
        const char* result;
    } rows[] = {{"Ch 1", false, "[N/A]Ch 1"}, {"[N/A]Ch 1", false, "[N/A]Ch 1"}, {"[N/A]Ch 1", true, "Ch 1"},
                {"[N/A]", true, ""},          {"", false, "[N/A]"},            {"[n/a]Ch", false, "[N/A][n/a]Ch"},
                {"[N/", false, "[N/A][N/"},   {"[N/", true, "[N/"},            {"(n/a) P", true, "(n/a) P"}};
    for (const auto& row : rows)
        EXPECT_EQ(qor::markTitleNA(CString(row.title), row.remove).toUtf8(), row.result) << row.title;
    const CString wide = CString::fromUtf16(u"Kan\u00e4l \u0416");
    const CString marked = qor::markTitleNA(wide, false);
    EXPECT_TRUE(marked.isWide());
    EXPECT_EQ(marked.toUtf16(), std::u16string(u"[N/A]Kan\u00e4l \u0416"));
}
