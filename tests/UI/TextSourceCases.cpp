// The text view's ready stage and text sources: dynamic lists (active and unavailable items, the
// separator, rebuilds on "dynamic-list-updated"), value lists (all items or a single one), the
// "no-items-title", "max-item-count", the selected paragraph and its validation.
#include "TextViewFixture.h"

using namespace texttest;
using qor::CTextView;

namespace {

// Reads every paragraph's stored text in index order, so "[N/A]" markers already removed by the
// wrapper do not show. When a vector is passed, the matching disabled flags are appended to it,
// one per paragraph, so the two results line up by index. That vector is appended to, not cleared.
std::vector<std::string> paragraphs(CTextView* view, std::vector<bool>* disabled = nullptr) {
    std::vector<std::string> out;
    for (int i = 0; i < view->wrapper->paragraphCount(); ++i) {
        out.push_back(view->wrapper->getParagraph(i).text.toUtf8());
        if (disabled) disabled->push_back(view->wrapper->getParagraph(i).isDisabled);
    }
    return out;
}

using Texts = std::vector<std::string>;

// Builds on the text view fixture and adds builders for a scripted dynamic list named "dl" and a
// manual value list named "vl". The views reach these lists through their "text-source" attribute.
class TextSource : public TextView {
protected:
    // A failed creation is recorded as a non-fatal failure. The names are set only on a real list,
    // and callers can still get null back.
    ScriptedList* list(std::vector<std::string> names) {
        auto* l = make<ScriptedList>(tree, "test:dynlist", "dl", {});
        EXPECT_NE(l, nullptr);
        if (l) l->names = std::move(names);
        return l;
    }
    qor::CValueList* values(std::vector<std::string> items) {
        auto* v = make<qor::CValueList>(tree, "ui:value-list-manual", "vl", {});
        EXPECT_NE(v, nullptr);
        if (!v) return nullptr;
        // Clearing the owned items first leaves the list holding exactly the given strings, in the
        // given order.
        v->items.clearOwned();
        for (const std::string& item : items) v->items.append(S(item.c_str()));
        return v;
    }
};

} // namespace

TEST_F(TextSource, DynamicListWithActiveAndUnavailableItems) {
    // "[N/A]Jazz" is disabled by its marker, and Rock only through the unavailable set, which also
    // names Jazz. So the flags come out false, true, true, false.
    ScriptedList* l = list({"Pop", "Rock", "[N/A]Jazz", "Folk"});
    l->active = 1;
    l->unavailable = {1, 2};
    CTextView* view = text({{"text-source", "dl"}, {"active-paragraph-prefix", ">"},
                            {"dynamic-list-parent-id", "-1"}, {"is-disabled", "true"}});
    ASSERT_NE(view, nullptr);
    std::vector<bool> disabled;
    EXPECT_EQ(paragraphs(view, &disabled), (Texts{"Pop", "Rock", "Jazz", "Folk"}));
    EXPECT_EQ(disabled, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(view->wrapper->activeParagraph, 1);
    // There is one run per character of ">Rock", and the active prefix counts as a run: 1 + 4 = 5.
    EXPECT_EQ(view->wrapper->getParagraph(1).lines[0]->runs.count(), 5); // ">Rock"
    EXPECT_EQ(view->listId, 0);
    EXPECT_EQ(l->lastListId, 0);
    // The attribute was given as true, yet it reads false once the source supplies items; compare
    // the empty source in NoItemsTitle.
    EXPECT_FALSE(view->getAttrBool(S("is-disabled")));
    // itemTexts keeps one raw entry per source item.
    EXPECT_EQ(view->itemTexts.count(), 4);

    // A change of the list rebuilds the paragraphs.
    l->names = {"One"};
    l->unavailable = {};
    // An empty error text means the notification succeeded. The same view then rebuilds its
    // paragraphs from the new names.
    ASSERT_EQ(errorText(l->notifyListUpdated()), "");
    EXPECT_EQ(paragraphs(view), (Texts{"One"}));
}

TEST_F(TextSource, TitleWinsOverTheSource) {
    ScriptedList* l = list({"a", "b"});
    CTextView* view = text({{"text-source", "dl"}, {"title", "Label"}});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(paragraphs(view), (Texts{"Label"}));
    l->names = {"c"};
    ASSERT_EQ(errorText(l->notifyListUpdated()), "");
    // The title keeps its single paragraph across the list update.
    EXPECT_EQ(paragraphs(view), (Texts{"Label"}));
}

TEST_F(TextSource, SeparatorCutsTheShownPart) {
    list({"Low;3", "a;b;c", ";x", "abc"});
    CTextView* view = text({{"text-source", "dl"}, {"separator-char", ";"}});
    ASSERT_NE(view, nullptr);
    // Only the part before the last separator is shown. "a;b;c" gives "a;b", ";x" gives an empty
    // paragraph, and "abc", which has no separator, stays whole.
    EXPECT_EQ(paragraphs(view), (Texts{"Low", "a;b", "", "abc"}));
    // The raw item keeps its separator and the hidden part.
    EXPECT_EQ(view->itemTexts[0]->toUtf8(), "Low;3");
}

TEST_F(TextSource, ValueListAllOrOneItem) {
    const struct {
        const char* single;
        Texts expected;
    } rows[] = {{"-1", {"One", "Two", "Three"}}, {"1", {"Two"}}, {"5", {""}}};
    values({"One", "Two", "Three"});
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.single);
        const std::string name = "v" + std::to_string(n++);
        // Each row makes its own view under a fresh name, v0 to v2, and all of them read the same
        // list.
        CTextView* view = text({{"text-source", "vl"}, {"text-source-single-value", row.single}}, name.c_str());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(paragraphs(view), row.expected);
        // A value list leaves the active paragraph unset, whichever rows are shown.
        EXPECT_EQ(view->wrapper->activeParagraph, -1);
    }
}

// The items of a manual value list written as "ui:textview-p" paragraphs: each paragraph is a plain
// object of a registered class (no "Creating CObject" line for an unknown tag) and gives one item.
TEST_F(TextSource, ParagraphItemsOfAManualValueListAreRegisteredPlainObjects) {
    viewstest::DebugLines log;
    auto* list = make<qor::CValueList>(tree, "ui:value-list-manual", "titles", {}, false);
    ASSERT_NE(list, nullptr);
    for (const char* item : {"80%", "100%", "125%"}) {
        qor::CObject* paragraph = make<qor::CObject>(list, "ui:textview-p", "p", {{"content", item}});
        ASSERT_NE(paragraph, nullptr);
        EXPECT_TRUE(paragraph->tag.equalsText("ui:textview-p"));
    }
    // The paragraph children become the list's items here: one per paragraph, taken from "content"
    // in the order they were made.
    ASSERT_EQ(errorText(list->initChilds()), "");
    std::vector<std::string> items;
    for (qor::CString* item : list->items) items.push_back(item->toUtf8());
    EXPECT_EQ(items, (Texts{"80%", "100%", "125%"}));
    EXPECT_FALSE(log.contains("Creating CObject")) << log.lines.front();
}

TEST_F(TextSource, NoItemsTitle) {
    list({});
    CTextView* allowed = text({{"text-source", "dl"}, {"allow-no-paragraphs", "true"},
                               {"no-items-title", "<no items>"}},
                              "allowed");
    ASSERT_NE(allowed, nullptr);
    // With no items and allow-no-paragraphs set, the no-items title is the only paragraph and the
    // view turns disabled.
    EXPECT_EQ(paragraphs(allowed), (Texts{"<no items>"}));
    EXPECT_TRUE(allowed->getAttrBool(S("is-disabled")));
    EXPECT_TRUE(allowed->showsNoItemsTitle);

    CTextView* plain = text({{"text-source", "dl"}, {"no-items-title", "<no items>"}}, "plain");
    ASSERT_NE(plain, nullptr);
    // Without allow-no-paragraphs, the wrapper keeps one empty paragraph, as in the wrapper's own
    // empty case, and the title is not used.
    EXPECT_EQ(paragraphs(plain), (Texts{""}));
    EXPECT_FALSE(plain->getAttrBool(S("is-disabled")));
    EXPECT_FALSE(plain->showsNoItemsTitle);
}

TEST_F(TextSource, MaxItemCountSetsTheListHeight) {
    CTextView* view = text({{"max-item-count", "5"}, {"paragraph-spacing", "10"}}, "five");
    ASSERT_NE(view, nullptr);
    // Five items at the fixture line height of 17, plus four gaps of 10: 5 × 17 + 4 × 10 = 125.
    EXPECT_EQ(view->maxTextHeight, 125);
    CTextView* none = text({{"max-item-count", "0"}}, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->maxTextHeight, 0);
    // A count of 0 sets no height and leaves the "max-text-height" attribute unwritten.
    EXPECT_TRUE(none->getAttrString(S("max-text-height")).isEmpty());
}

TEST_F(TextSource, SelectedParagraphAndValidation) {
    list({"a", "b", "c", "d"});
    CTextView* view = text({{"text-source", "dl"}, {"is-paragraph-selectable", "true"},
                            {"selected-paragraph", "2"}});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->wrapper->selectedParagraph, 2);
    // A selection given at creation leaves the deadline set above zero.
    EXPECT_GT(view->selectionScrollDeadline, 0.0);

    auto* recorder = make<viewstest::Recorder>(ui, "test:recorder", "rec", {});
    ASSERT_NE(recorder, nullptr);
    recorder->listenObject(view->fullName, S("selected-paragraph-changed"), S("view-ready"));
    const struct {
        int selected;
        int expected;
        bool raises;
    } rows[] = {{7, 3, true}, {-1, 0, true}, {2, 2, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selected);
        // The events are cleared for each row, so the count covers only that row's validation.
        recorder->events.clear();
        view->wrapper->selectedParagraph = row.selected;
        ASSERT_EQ(errorText(view->validateSelectedParagraph(true)), "");
        EXPECT_EQ(view->wrapper->selectedParagraph, row.expected);
        EXPECT_EQ(recorder->events.size(), row.raises ? 1u : 0u);
    }
    // A disabled selected paragraph: the selection is dropped.
    view->wrapper->setParagraphText(2, S("[N/A]c"));
    view->wrapper->selectedParagraph = 2;
    ASSERT_EQ(errorText(view->validateSelectedParagraph(true)), "");
    EXPECT_EQ(view->wrapper->selectedParagraph, -1);
    // Selection off: the event is raised, the selection stays.
    view->wrapper->isSelectable = false;
    view->wrapper->selectedParagraph = 9;
    ASSERT_EQ(errorText(view->validateSelectedParagraph(true)), "");
    // With selection off, the index is not clamped, even though it is past the last paragraph.
    EXPECT_EQ(view->wrapper->selectedParagraph, 9);
}
