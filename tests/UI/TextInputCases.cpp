// The text view's pointer, focus, edit-box, popup-list and on-screen keyboard handling, headless: events
// are sent to the views as the window would send them, a stand-in window moves the key focus and
// records what it is asked, and the run-time templates are small descriptions of the cases.
#include "TextViewFixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "Core/ObjectTestSupport.h"
#include "Platform/Clipboard.h"
#include "Platform/MessagePump.h"
#include "Platform/X11/X11Window.h"
#include "UI/CTextWrapper.h"

using namespace viewstest;
using qor::CAttrMap;
using qor::CObject;
using qor::CTextView;
using qor::CTextWrapper;
using texttest::TextView;

namespace {

using Strings = std::vector<std::string>;

// Stands in for the window, the result receivers and the listeners: records events (name and the
// parameters that matter), moves the key focus on "change-key-focus" ("blur" on the old view, "focus"
// with "is-tab" on the new one), and destroys `victim` on "close-window" or "popup-result" when given.
class Stand : public CObject {
public:
    static qor::CError* note(CObject* o, const std::string& line) {
        static_cast<Stand*>(o)->events.push_back(line);
        return nullptr;
    }
    static std::string text(CAttrMap* p, const char* name) {
        return p ? p->findOrInsertText(name).getString().toUtf8() : std::string();
    }
    static qor::CError* changeFocus(CObject* o, CAttrMap* p) {
        auto* self = static_cast<Stand*>(o);
        const std::string target = text(p, "key-focus-view");
        const bool isTab = p && p->findOrInsertText("is-tab").getBool(false);
        self->events.push_back("change-key-focus " + target + (isTab ? " tab" : ""));
        if (target == self->focus) return nullptr;
        const std::string old = self->focus;
        self->focus.clear();
        if (CObject* view = old.empty() ? nullptr : o->findObject(S(old.c_str()))) {
            if (qor::CError* error = view->runEvent(S("blur"))) return error;
        }
        if (CObject* view = target.empty() ? nullptr : o->findObject(S(target.c_str()))) {
            self->focus = target;
            CAttrMap focus;
            focus.findOrInsertText("is-tab").setInt(isTab ? 1 : 0);
            return view->runEvent(S("focus"), &focus);
        }
        return nullptr;
    }
    static qor::CError* closing(CObject* o, const char* event, CAttrMap* p) {
        auto* self = static_cast<Stand*>(o);
        std::string line = event;
        if (p && std::string(event) == "popup-result")
            line += " " + text(p, "list-id") + " " + text(p, "index") + " " + text(p, "text") + " " +
                    text(p, "item-kind");
        self->events.push_back(line);
        if (CObject* victim = self->victim) {
            self->victim = nullptr;
            CObject::destroyObject(victim);
        }
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) {
        CObject::registerHandlers(d);
        d->setParamEventHandler(S("change-key-focus"), &changeFocus);
        d->setEventHandler(S("reset-auto-click"), [](CObject* o) { return note(o, "reset-auto-click"); });
        d->setEventHandler(S("close-window"), [](CObject* o) { return closing(o, "close-window", nullptr); });
        d->setParamEventHandler(S("popup-result"),
                                [](CObject* o, CAttrMap* p) { return closing(o, "popup-result", p); });
        d->setEventHandler(S("paragraph-dbl-clicked"), [](CObject* o) { return note(o, "paragraph-dbl-clicked"); });
        d->setEventHandler(S("text-changed"), [](CObject* o) { return note(o, "text-changed"); });
        d->setEventHandler(S("paragraph-text-changed"), [](CObject* o) { return note(o, "paragraph-text-changed"); });
        d->setEventHandler(S("selected-paragraph-changed"),
                           [](CObject* o) { return note(o, "selected-paragraph-changed"); });
        d->setParamEventHandler(S("editbox-text-changed"), [](CObject* o, CAttrMap* p) {
            return note(o, "editbox-text-changed " + text(p, "text") + " " + text(p, "is-cancelled"));
        });
        d->setEventHandler(S("consent"), [](CObject* o) { return note(o, "consent"); });
    }
    Strings events;
    std::string focus;
    CObject* victim = nullptr;
};

// A list whose item 1 has the sub-list 7 and whose items carry their kind.
class TreeList : public texttest::ScriptedList {
public:
    int32_t getChildListId(int32_t listId, int32_t item) override {
        if (listId == -1) return 0;
        return listId == 0 && item == 1 ? 7 : -1;
    }
    qor::CError* getItemAttributes(int32_t, int32_t item, CAttrMap& attributes) override {
        attributes.findOrInsertText("item-kind").setString(S(item == 0 ? "first" : "other"));
        return nullptr;
    }
    static void registerHandlers(qor::CClassDescriptor* d) { CObject::registerHandlers(d); }
};

const qor::CCreatorEntry* inputCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:stand", Stand),
        QOR_CREATOR("test:tree-list", TreeList),
        QOR_CREATOR_END,
    };
    return table;
}

class TextInput : public TextView {
protected:
    void SetUp() override {
        TextView::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({inputCreators()})), "");
        using objtest::Entry;
        Entry templates("", "");
        // The edit box: a view with the inner text view "readout" that takes its settings by expressions.
        templates.child(objtest::templateEntry(
            "test-editbox", "ui:view",
            Entry().child(Entry("ui:textview", "readout")
                              .attr("font-name", "fonts")
                              .attr("title", "{title}")
                              .attr("is-focusable", "true")
                              .attr("is-accept-enter", "true")
                              .attr("tab-group", "{tab-group}")
                              .attr("temp-editbox-owner", "{temp-editbox-owner}")
                              .attr("accept-chars", "{accept-chars}"))));
        templates.child(objtest::templateEntry("ui:window-app-popup-list", "test:event-sink",
                                               Entry().attr("is-popup-window", "true").attr("window", "{full-name}")));
        templates.child(objtest::templateEntry("test-timer", "core:timer", Entry()));
        templates.child(objtest::templateEntry("test-keyboard", "test:event-sink",
                                               Entry().attr("is-helper-window", "true").attr("window", "{full-name}")));
        static int counter = 0;
        const std::string name = "text-input-templates-" + std::to_string(counter++);
        objtest::registerDescription(name, objtest::compile(templates));
        ASSERT_EQ(errorText(tree->loadFromResource(S(name.c_str()), false)), "");
        window = make<Stand>(ui, "test:stand", "win", {});
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(errorText(top->setAttribute(S("window"), S("ui.win"), true)), "");
    }
    // A text view under the root view, placed at (0, y) 200 x 60.
    CTextView* view(const char* name, const Attrs& attrs, double y = 0) {
        Attrs all{{"width", "200"}, {"height", "60"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        CTextView* v = text(all, name);
        if (v) place(v, {0, y, 200, 60});
        return v;
    }
    static std::string run(CObject* o, const char* event, const Attrs& params = {}) {
        CAttrMap map;
        for (const auto& [k, value] : params) map.findOrInsertText(k.c_str()).setString(S(value.c_str()));
        return errorText(o->runEvent(S(event), &map));
    }
    static std::string key(CObject* o, int32_t code, bool shift = false) {
        CAttrMap map;
        map.findOrInsertText("keycode").setInt(code);
        map.findOrInsertText("is-shift").setInt(shift ? 1 : 0);
        return errorText(o->runEvent(S("key-press"), &map));
    }
    static std::string typeText(CObject* o, const char* text) {
        for (const char* c = text; *c; ++c) {
            const std::string error = key(o, *c);
            if (!error.empty()) return error;
        }
        return "";
    }
    // The middle of a paragraph's first line.
    static std::string rowY(CTextView* v, int paragraph) {
        const qor::CTextLine* line = v->wrapper->getParagraph(paragraph).lines[0];
        return std::to_string(line->y + line->height * 0.5);
    }
    static std::string textOf(CTextView* v, int paragraph = 0) {
        return v->wrapper->getParagraph(paragraph).text.toUtf8();
    }
    void listen(CObject* sender, const char* event) { window->listenObject(sender->fullName, S(event), S(event)); }
    // The focus moves as the window moves it.
    std::string focusOn(CObject* v, bool isTab = false) {
        return run(window, "change-key-focus", {{"key-focus-view", v ? v->fullName.toUtf8() : ""},
                                                {"is-tab", isTab ? "1" : "0"}});
    }

    Stand* window = nullptr;
};

} // namespace

TEST_F(TextInput, DoublePressOnAReadOnlyList) {
    CTextView* list = view("list", {{"is-read-only", "true"}, {"is-paragraph-selectable", "true"}});
    ASSERT_NE(list, nullptr);
    list->wrapper->clearParagraphs();
    list->wrapper->addParagraph(S("one"));
    list->wrapper->addParagraph(S("[N/A]off"));
    list->wrapper->addParagraph(S("[IMG=is.button#HR:Action]"));
    listen(list, "paragraph-dbl-clicked");
    const struct {
        std::string y;
        bool dbl;
        bool reported;
    } rows[] = {{rowY(list, 0), true, true}, {rowY(list, 0), false, false}, {rowY(list, 1), true, false},
                {rowY(list, 2), true, false}, {"59", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.y + (row.dbl ? " double" : " single"));
        window->events.clear();
        list->suppressClickEdit = false;
        ASSERT_EQ(run(list, "mouse-press", {{"x", "5"}, {"y", row.y}, {"is-double-click", row.dbl ? "1" : "0"}}), "");
        EXPECT_EQ(window->events, row.reported ? Strings{"paragraph-dbl-clicked"} : Strings{});
        EXPECT_EQ(list->suppressClickEdit, row.reported);
        EXPECT_FALSE(list->editBoxPending);
    }

    // With "is-editbox-on-dblclick" the double press asks for an edit box over paragraph 0.
    CTextView* label = view("label", {{"is-read-only", "true"}, {"is-editbox-on-dblclick", "true"}, {"title", "x"}});
    ASSERT_EQ(run(label, "mouse-press", {{"x", "5"}, {"y", rowY(label, 0)}, {"is-double-click", "1"}}), "");
    EXPECT_TRUE(label->editBoxPending);
    EXPECT_EQ(label->paragraphToEdit, 0);

    // An editable view selects its whole text.
    CTextView* field = view("field", {{"title", "abc"}});
    ASSERT_EQ(run(field, "mouse-press", {{"x", "5"}, {"y", rowY(field, 0)}, {"is-double-click", "1"}}), "");
    EXPECT_EQ(field->wrapper->selectionText().toUtf8(), "abc");
}

TEST_F(TextInput, PointerMovesResetTheAutoClickOnANewParagraph) {
    CTextView* list = view("list", {{"is-read-only", "true"}, {"is-paragraph-hoverable", "true"}});
    list->wrapper->clearParagraphs();
    for (const char* t : {"a", "b"}) list->wrapper->addParagraph(S(t));
    const std::string top0 = rowY(list, 0), top1 = rowY(list, 1);
    for (const std::string& y : {top0, top0, top1, top1})
        ASSERT_EQ(run(list, "mouse-move", {{"x", "3"}, {"y", y}}), "");
    EXPECT_EQ(window->events, (Strings{"reset-auto-click", "reset-auto-click"}));
    EXPECT_EQ(list->wrapper->hoveredParagraph, 1);
    ASSERT_EQ(run(list, "mouse-exit"), "");
    EXPECT_EQ(list->wrapper->hoveredParagraph, -1);

    CTextView* still = view("still", {{"is-read-only", "true"}, {"title", "a"}}, 100);
    window->events.clear();
    ASSERT_EQ(run(still, "mouse-move", {{"x", "3"}, {"y", rowY(still, 0)}}), "");
    EXPECT_EQ(window->events, Strings{});
}

// A scrolled list draws its text from its whole (shifted) rectangle: the pointer hovers and a click
// selects the row drawn under it, not the row that would lie there unscrolled.
TEST_F(TextInput, AScrolledListHoversAndSelectsTheRowDrawnUnderThePointer) {
    for (const int firstShown : {0, 5, 12}) {
        SCOPED_TRACE(firstShown);
        const std::string name = "scrolled-" + std::to_string(firstShown);
        CTextView* list = text({{"is-scrollable", "true"},
                                {"is-read-only", "true"},
                                {"is-paragraph-selectable", "true"},
                                {"is-paragraph-hoverable", "true"}},
                               name.c_str());
        ASSERT_NE(list, nullptr);
        list->wrapper->clearParagraphs();
        for (int i = 0; i < 20; ++i) list->wrapper->addParagraph(S(("p" + std::to_string(i)).c_str()));
        list->wrapper->update();
        // The box shows 60 pixels from the top of row `firstShown`.
        const double shift = list->wrapper->getParagraph(firstShown).y;
        place(list, {0, -shift, 200, 400}, {0, 0, 200, 60});
        const std::string y = rowY(list, 0); // the middle of the box's first row
        ASSERT_EQ(run(list, "mouse-move", {{"x", "5"}, {"y", y}}), "");
        EXPECT_EQ(list->wrapper->hoveredParagraph, firstShown);
        ASSERT_EQ(run(list, "mouse-press", {{"x", "5"}, {"y", y}}), "");
        ASSERT_EQ(run(list, "mouse-release", {{"x", "5"}, {"y", y}}), "");
        EXPECT_EQ(list->wrapper->selectedParagraph, firstShown);
    }
}

// Escape restores the text of the focus time as the user typed it: never read as an expression, a
// number or a truth word.
TEST_F(TextInput, EscapeOnBlurRestoresTheTypedText) {
    for (const char* typed : {"{full-name}", "007", "0x10", "true", "plain"}) {
        SCOPED_TRACE(typed);
        CTextView* field = view("field", {{"is-focusable", "true"}});
        ASSERT_NE(field, nullptr);
        field->wrapper->clearParagraphs();
        field->wrapper->addParagraph(S(typed));
        listen(field, "editbox-text-changed");
        listen(field, "text-changed");
        window->events.clear();
        ASSERT_EQ(focusOn(field), "");
        EXPECT_TRUE(field->hasFocus);
        ASSERT_EQ(key(field, CTextWrapper::kKeyEnd), "");
        ASSERT_EQ(typeText(field, "zz"), "");
        EXPECT_EQ(textOf(field), std::string(typed) + "zz");
        // Escape gives the focus up; the blur restores.
        ASSERT_EQ(key(field, CTextWrapper::kKeyEscape), "");
        EXPECT_FALSE(field->hasFocus);
        EXPECT_EQ(textOf(field), typed);
        EXPECT_EQ(field->getAttrString(S("title")).toUtf8(), typed);
        EXPECT_EQ(window->events, (Strings{"change-key-focus ui.root.field", "change-key-focus ",
                                           "editbox-text-changed " + std::string(typed) + " true"}));
        CObject::destroyObject(field);
        window->focus.clear();
    }

    // Without Escape the edited text stays and "text-changed" comes first.
    CTextView* field = view("kept", {{"is-focusable", "true"}, {"title", "ab"}});
    listen(field, "editbox-text-changed");
    listen(field, "text-changed");
    window->events.clear();
    ASSERT_EQ(focusOn(field), "");
    ASSERT_EQ(key(field, CTextWrapper::kKeyEnd), "");
    ASSERT_EQ(typeText(field, "c"), "");
    ASSERT_EQ(focusOn(nullptr), "");
    EXPECT_EQ(textOf(field), "abc");
    EXPECT_EQ(window->events,
              (Strings{"change-key-focus ui.root.kept", "change-key-focus ", "text-changed", "editbox-text-changed abc false"}));
}

TEST_F(TextInput, FocusByTabSelectsAllAndTheKeyboardWaitsForTheSetting) {
    CTextView* field = view("field", {{"is-focusable", "true"}, {"title", "abc"}, {"is-virtual-keyboard-allowed", "true"}});
    ASSERT_EQ(focusOn(field, true), "");
    EXPECT_EQ(field->wrapper->selectionText().toUtf8(), "abc");
    EXPECT_FALSE(field->wrapper->selectAllPending);
    EXPECT_FALSE(field->keyboardPending);
    ASSERT_EQ(focusOn(nullptr), "");
    ASSERT_EQ(focusOn(field, false), "");
    EXPECT_TRUE(field->wrapper->isSelectionEmpty());
}

// Edit boxes along a Tab ring of three read-only labels: each box takes the key focus, Tab stores its
// text and opens the next member's box, Shift+Tab goes back around the ring.
TEST_F(TextInput, EditBoxesAlongATabRing) {
    ASSERT_NE(make<qor::CValueList>(top, "ui:value-list-manual", "tab-group-value-list-eq--ring", {}), nullptr);
    std::vector<CTextView*> labels;
    const char* titles[] = {"007", "{full-name}", "c"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "label" + std::to_string(i);
        CTextView* label = view(name.c_str(),
                                {{"is-read-only", "true"},
                                 {"is-editbox-on-singleclick", "true"},
                                 {"tab-group", "eq.ring"},
                                 {"editbox-popup-tag", "test-editbox"}},
                                i * 70.0);
        ASSERT_NE(label, nullptr);
        // What users typed earlier, as they typed it.
        label->wrapper->clearParagraphs();
        label->wrapper->addParagraph(S(titles[i]));
        listen(label, "paragraph-text-changed");
        labels.push_back(label);
    }
    auto* ring = dynamic_cast<qor::CValueList*>(top->findObject(S(".tab-group-value-list-eq--ring")));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->items.count(), 3);

    auto relayout = [&](CTextView* v) { place(v, v->area->totalRect); };
    auto readout = [&](CTextView* v) {
        if (v->editBoxName.isEmpty()) return static_cast<CTextView*>(nullptr);
        return dynamic_cast<CTextView*>(v->findObject(S((v->editBoxName.toUtf8() + ".readout").c_str())));
    };
    // A single press opens the box at the next layout pass.
    ASSERT_EQ(run(labels[0], "mouse-press", {{"x", "3"}, {"y", rowY(labels[0], 0)}}), "");
    EXPECT_TRUE(labels[0]->editBoxPending);
    relayout(labels[0]);
    CTextView* inner = readout(labels[0]);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(labels[0]->editedParagraph, 0);
    EXPECT_TRUE(inner->hasFocus);
    EXPECT_EQ(textOf(inner), "007");
    EXPECT_EQ(inner->wrapper->selectionText().toUtf8(), "007"); // focus by Tab selects all
    CObject* box = labels[0]->findObject(labels[0]->editBoxName);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getAttrString(S("title")).toUtf8(), "007");
    EXPECT_EQ(box->getAttrString(S("outer-border")).toUtf8(), "L0.0000 T0.0000");
    EXPECT_EQ(box->getAttrString(S("temp-editbox-owner")).toUtf8(), "ui.root.label0");
    EXPECT_EQ(ring->items.count(), 4); // the inner view joined the ring

    // Typing replaces the selection; Tab opens the second label's box and its focus ends the first.
    ASSERT_EQ(typeText(inner, "42 "), "");
    ASSERT_EQ(key(inner, CTextWrapper::kKeyTab), "");
    EXPECT_TRUE(labels[1]->editBoxPending);
    relayout(labels[1]);
    qor::sys::pumpMessages();
    EXPECT_EQ(textOf(labels[0]), "42");
    EXPECT_TRUE(labels[0]->editBoxName.isEmpty());
    CTextView* second = readout(labels[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(textOf(second), "{full-name}");
    EXPECT_EQ(ring->items.count(), 4); // the first box has gone and left the ring

    // Shift+Tab from the second goes back to the first; Escape there keeps the label's text.
    ASSERT_EQ(key(second, CTextWrapper::kKeyTab, true), "");
    relayout(labels[0]);
    qor::sys::pumpMessages();
    EXPECT_EQ(textOf(labels[1]), "{full-name}"); // unchanged: nothing stored, nothing raised
    CTextView* again = readout(labels[0]);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(typeText(again, "x"), "");
    ASSERT_EQ(key(again, CTextWrapper::kKeyEscape), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(textOf(labels[0]), "42");
    EXPECT_TRUE(labels[0]->suppressClickEdit);
    EXPECT_EQ(window->events, (Strings{"change-key-focus ui.root.label0.temp-editbox.readout tab",
                                       "change-key-focus ui.root.label1.temp-editbox.readout tab",
                                       "paragraph-text-changed",
                                       "change-key-focus ui.root.label0.temp-editbox.readout tab",
                                       "change-key-focus "}));
    EXPECT_EQ(std::count(window->events.begin(), window->events.end(), "paragraph-text-changed"), 1);

    // Shift+Tab in the first wraps to the third; a hidden third is passed over.
    labels[2]->area->isShown = false;
    ASSERT_EQ(run(labels[0], "mouse-press", {{"x", "3"}, {"y", rowY(labels[0], 0)}}), "");
    relayout(labels[0]);
    ASSERT_EQ(key(readout(labels[0]), CTextWrapper::kKeyTab, true), "");
    EXPECT_FALSE(labels[2]->editBoxPending);
    EXPECT_TRUE(labels[1]->editBoxPending);

    // A view that goes leaves the ring.
    CObject::destroyObject(labels[2]);
    qor::sys::pumpMessages();
    for (const qor::CString* item : ring->items) EXPECT_NE(item->toUtf8(), "ui.root.label2");
}

TEST_F(TextInput, EditBoxResultsAndConsent) {
    qor::setUIScaleFactor(2.0);
    CTextView* list = view("list", {{"is-read-only", "true"},
                                    {"is-paragraph-selectable", "true"},
                                    {"editbox-popup-tag", "test-editbox"},
                                    {"editbox-empty-value", " Unnamed instance "},
                                    {"inner-border", "L3 T2"}});
    list->wrapper->clearParagraphs();
    for (const char* t : {"a", "", "c", "d"}) list->wrapper->addParagraph(S(t));
    list->wrapper->setSelectedParagraph(1);
    place(list, {0, 0, 200, 100});
    listen(list, "paragraph-text-changed");
    ASSERT_EQ(errorText(list->beginEdit(-1, false)), "");
    place(list, {0, 0, 200, 100});
    window->events.clear();
    CObject* box = list->findObject(list->editBoxName);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getAttrString(S("title")).toUtf8(), " ");
    // Both offsets are in layout units.
    const double y = list->wrapper->getParagraph(1).y;
    EXPECT_EQ(box->getAttrString(S("outer-border")).toUtf8(),
              "L" + qor::CString::fromReal(list->wrapper->insetLeft / 2, 4).toUtf8() + " T" +
                  qor::CString::fromReal(y / 2, 4).toUtf8());
    EXPECT_NE(list->wrapper->insetLeft, 0.0);
    // An empty result stores the trimmed replacement.
    CAttrMap result;
    result.findOrInsertText("text").setString(S("  "));
    ASSERT_EQ(errorText(list->runEvent(S("editbox-text-changed"), &result)), "");
    EXPECT_EQ(textOf(list, 1), "Unnamed instance");
    EXPECT_EQ(window->events, Strings{"paragraph-text-changed"});
    // The same text again stores nothing.
    result.findOrInsertText("text").setString(S(" Unnamed instance\t"));
    ASSERT_EQ(errorText(list->runEvent(S("editbox-text-changed"), &result)), "");
    EXPECT_EQ(window->events.size(), 1u);

    // With a consent event, the gesture only asks the target.
    CTextView* asking = view("asking", {{"is-read-only", "true"},
                                        {"is-editbox-on-singleclick", "true"},
                                        {"editbox-can-rename-event", "consent"},
                                        {"editbox-can-rename-target", "ui.win"},
                                        {"title", "t"}},
                             120);
    window->events.clear();
    ASSERT_EQ(run(asking, "mouse-press", {{"x", "3"}, {"y", rowY(asking, 0)}}), "");
    EXPECT_EQ(window->events, Strings{"consent"});
    EXPECT_FALSE(asking->editBoxPending);
}

TEST_F(TextInput, GrowsWithItsTextUpToTheLimit) {
    CTextView* v = view("grow", {{"max-text-height", "100"}, {"is-read-only", "true"}});
    const struct {
        int lines;
        double height;
    } rows[] = {{4, 4 * 17 + 0.3}, {6, 6 * 17 + 0.3}, {7, 100}};
    for (const auto& row : rows) {
        v->wrapper->clearParagraphs();
        for (int i = 0; i < row.lines; ++i) v->wrapper->addParagraph(S("x"));
        place(v, v->area->totalRect);
        EXPECT_DOUBLE_EQ(v->getAttrReal(S("height")), row.height) << row.lines;
    }
}

// A popup list: a new item sends its result to the opener, an item with a sub-list opens a cascade, a
// second click on the selected item closes the popup; the result and the closing may destroy the list
// itself, which is then left alone.
TEST_F(TextInput, PopupResultsAndCascades) {
    auto* source = make<TreeList>(ui, "test:tree-list", "items", {});
    source->names = {"zero", "one", "0x10"};
    CObject* opener = make<Stand>(ui, "test:stand", "opener", {});
    qor::CView* proot = make(ui, "ui:view", "proot", {{"is-root-view", "true"}, {"window", "ui.pw"},
                                                     {"opener", "ui.opener"}});
    auto* pw = make<Stand>(ui, "test:stand", "pw", {});
    ASSERT_NE(proot, nullptr);
    place(proot, {0, 0, 300, 300});
    auto makeList = [&] {
        CTextView* list = make<CTextView>(proot, "ui:textview", "list",
                                          {{"font-name", "fonts"},
                                           {"text-source", "ui.items"},
                                           {"dynamic-list-parent-id", "-1"},
                                           {"is-read-only", "true"},
                                           {"is-paragraph-selectable", "true"},
                                           {"is-paragraph-hoverable", "true"},
                                           {"is-selected-paragraph-click-cancels", "true"},
                                           {"result-target", "ui.proot"},
                                           {"result-target-redirect-attr", "opener"}});
        EXPECT_EQ(lastError, "");
        place(list, {0, 0, 200, 100});
        return list;
    };
    auto click = [](CTextView* list, int item) {
        const std::string y = rowY(list, item);
        std::string error = run(list, "mouse-move", {{"x", "4"}, {"y", y}});
        if (error.empty()) error = run(list, "mouse-release", {{"x", "4"}, {"y", y}});
        return error;
    };
    CTextView* list = makeList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->wrapper->paragraphCount(), 3);
    // The item text as the list gave it, with the item's attributes.
    ASSERT_EQ(click(list, 2), "");
    EXPECT_EQ(static_cast<Stand*>(opener)->events, Strings{"popup-result 0 2 0x10 other"});
    // Item 1 has a sub-list: a cascaded popup list, no result.
    ASSERT_EQ(click(list, 1), "");
    EXPECT_EQ(static_cast<Stand*>(opener)->events.size(), 1u);
    CObject* cascade = list->findObject(list->popupWindowName);
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->getAttrInt(S("popup-dynamic-list-parent-item")), 1);
    EXPECT_EQ(cascade->getAttrInt(S("shift-x")), 0); // taken by the opener, not passed on
    EXPECT_EQ(cascade->getAttrString(S("popup-result-target-redirect-attr")).toUtf8(), "original-opener");
    EXPECT_EQ(cascade->getAttrString(S("window-alignment")).toUtf8(), "right");
    // A second click there does nothing; on item 2 again after selecting it, the popup closes.
    ASSERT_EQ(click(list, 1), "");
    auto closes = [&] { return std::count(pw->events.begin(), pw->events.end(), "close-window"); };
    EXPECT_EQ(closes(), 0);
    ASSERT_EQ(click(list, 2), "");
    ASSERT_EQ(click(list, 2), "");
    EXPECT_EQ(closes(), 1);

    // The window closes on the second click and takes the list with it.
    pw->victim = list;
    ASSERT_EQ(click(list, 2), "");
    EXPECT_EQ(proot->findChild(S("list")), nullptr);
    // The opener closes the popup while it takes the result.
    list = makeList();
    static_cast<Stand*>(opener)->victim = list;
    ASSERT_EQ(click(list, 2), "");
    EXPECT_EQ(proot->findChild(S("list")), nullptr);
    EXPECT_EQ(static_cast<Stand*>(opener)->events.back(), "popup-result 0 2 0x10 other");
}

TEST_F(TextInput, PageListWritesTheIndexAndRightClickPicks) {
    auto* source = make<texttest::ScriptedList>(ui, "test:dynlist", "items", {});
    source->names = {"a", "b", "c"};
    CObject* target = make<Stand>(ui, "test:stand", "target", {});
    CTextView* list = view("list", {{"text-source", "ui.items"},
                                    {"dynamic-list-parent-id", "-1"},
                                    {"is-read-only", "true"},
                                    {"is-paragraph-selectable", "true"},
                                    {"is-right-click-selects", "true"},
                                    {"result-target", "ui.target"},
                                    {"result-target-index-attr", "preset-index"}});
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(run(list, "mouse-release-r", {{"x", "4"}, {"y", rowY(list, 2)}}), "");
    EXPECT_EQ(target->getAttrInt(S("preset-index")), 2);
    // Below the last line nothing happens.
    ASSERT_EQ(run(list, "mouse-release", {{"x", "4"}, {"y", "59"}}), "");
    EXPECT_EQ(list->wrapper->selectedParagraph, 2);
}

TEST_F(TextInput, KeyboardKeys) {
    CObject* caps = make<CObject>(ui, "core:object", "caps", {});
    ASSERT_NE(caps, nullptr);
    CTextView* field = view("field", {{"is-focusable", "true"}});
    field->wrapper->setPositionAtIndex(0, 0, field->wrapper->caret, false, true, false);
    const struct {
        const char* key;
        bool withCaps;
        const char* typed;
    } rows[] = {{"Q", false, "q"}, {"CAPS", true, ""},  {"Q", true, "Q"},  {"CAPS", true, ""},
                {"Q", true, "q"},  {"7", false, "7"},   {" ", false, " "}, {".", false, "."},
                {"K", false, "k"}, {"CAPS", false, ""}, {"", true, ""}};
    std::string expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + (row.withCaps ? " caps" : ""));
        CAttrMap params;
        params.findOrInsertText("key").setPlainString(S(row.key));
        if (row.withCaps) params.findOrInsertText("caps-button").setString(S("ui.caps"));
        ASSERT_EQ(errorText(field->runEvent(S("virtual-keyboard-press"), &params)), "");
        expected += row.typed;
        EXPECT_EQ(textOf(field), expected);
    }
    EXPECT_FALSE(caps->getAttrBool(S("is-active")));
    // Bkspace deletes, Cancel gives the focus up.
    ASSERT_EQ(focusOn(field), "");
    ASSERT_EQ(run(field, "virtual-keyboard-press", {{"key", "Bkspace"}}), "");
    EXPECT_EQ(textOf(field), expected.substr(0, expected.size() - 1));
    window->events.clear();
    ASSERT_EQ(run(field, "virtual-keyboard-press", {{"key", "Cancel"}}), "");
    EXPECT_EQ(window->events, Strings{"change-key-focus "});
    EXPECT_FALSE(field->hasFocus);
    // OK in a view that accepts Enter ends the edit; the window that closes takes the view with it.
    CTextView* inner = view("inner", {{"is-focusable", "true"}, {"is-accept-enter", "true"}}, 100);
    ASSERT_EQ(focusOn(inner), "");
    window->victim = nullptr;
    window->events.clear();
    ASSERT_EQ(run(inner, "virtual-keyboard-press", {{"key", "OK"}}), "");
    EXPECT_EQ(window->events, Strings{"change-key-focus "});
}

TEST_F(TextInput, KeyboardOpensOncePerWindow) {
    ASSERT_EQ(errorText(settings->setAttrInt(S("show-virtual-keyboard"), 1, true)), "");
    auto field = [&](const char* name, double y) {
        return view(name, {{"is-focusable", "true"},
                           {"is-virtual-keyboard-allowed", "true"},
                           {"virtual-keyboard-tag", "test-keyboard"}},
                    y);
    };
    CTextView* a = field("a", 0);
    CTextView* b = field("b", 100);
    ASSERT_EQ(focusOn(a), "");
    EXPECT_TRUE(a->keyboardPending);
    place(a, a->area->totalRect);
    EXPECT_FALSE(a->keyboardPending);
    auto* first = dynamic_cast<EventSink*>(a->findObject(a->popupWindowName));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(window->getAttrString(S("last-virtual-keyboard")), first->fullName);
    // The blur of a closes its keyboard; b opens its own.
    ASSERT_EQ(focusOn(b), "");
    EXPECT_EQ(first->events, Strings{"close-window"});
    place(b, b->area->totalRect);
    auto* second = dynamic_cast<EventSink*>(b->findObject(b->popupWindowName));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(window->getAttrString(S("last-virtual-keyboard")), second->fullName);
    // With the setting off, focus opens nothing.
    ASSERT_EQ(errorText(settings->setAttrInt(S("show-virtual-keyboard"), 0, true)), "");
    ASSERT_EQ(focusOn(a), "");
    EXPECT_FALSE(a->keyboardPending);
}

// Under a display (label x11): a real window holds the labels; XTest types into the edit box, and the
// keys come through the window's keyboard path (Ctrl shortcuts, Shift+Tab, Escape).
TEST_F(TextInput, X11TypingIntoAnEditBox) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    Display* d = qor::sys::x11::openOwnDisplay();
    if (!d) GTEST_SKIP() << "no display connection";
    qor::setWindowSystem(nullptr); // the platform's X11 service
    qor::setPointerService(nullptr);
    auto* renderer = make<qor::CWindowRenderer>(top, "ui:window-renderer", "window-renderer",
                                                {{"is-main-window", "true"}, {"x", "100"}, {"y", "100"}}, false);
    ASSERT_NE(renderer, nullptr);
    make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
    ASSERT_EQ(errorText(renderer->initChilds()), "");
    ASSERT_EQ(errorText(top->setAttribute(S("window"), renderer->fullName, true)), "");
    place(top, {0, 0, 300, 200});
    ASSERT_NE(make<qor::CValueList>(top, "ui:value-list-manual", "tab-group-value-list-pair", {}), nullptr);
    CTextView* labels[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string name = "label" + std::to_string(i);
        labels[i] = view(name.c_str(),
                         {{"is-read-only", "true"},
                          {"is-editbox-on-singleclick", "true"},
                          {"tab-group", "pair"},
                          {"editbox-popup-tag", "test-editbox"},
                          {"title", i == 0 ? "first" : "second"}},
                         i * 70.0);
        ASSERT_NE(labels[i], nullptr);
    }
    ASSERT_EQ(errorText(renderer->createWindow(300, 200)), "");
    auto pump = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            if (done()) return true;
            XSync(d, False);
            qor::sys::advanceManualClock(34);
            qor::sys::waitAndPump(10);
        }
        return done();
    };
    auto keys = [&](std::initializer_list<KeySym> held, KeySym last) {
        for (KeySym k : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, last), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, last), False, CurrentTime);
        for (KeySym k : held) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
        XSync(d, False);
    };
    auto readout = [&](CTextView* v) -> CTextView* {
        if (v->editBoxName.isEmpty()) return nullptr;
        return dynamic_cast<CTextView*>(v->findObject(S((v->editBoxName.toUtf8() + ".readout").c_str())));
    };
    pump([] { return false; });
    XTestFakeMotionEvent(d, -1, 150, 120, CurrentTime);
    ASSERT_EQ(run(labels[0], "mouse-press", {{"x", "3"}, {"y", rowY(labels[0], 0)}}), "");
    if (labels[0]->editBoxPending) place(labels[0], labels[0]->area->totalRect);
    CTextView* inner = readout(labels[0]);
    ASSERT_NE(inner, nullptr);
    ASSERT_TRUE(pump([&] { return inner->hasFocus; }));
    EXPECT_EQ(shared->keyFocusView, inner->fullName);

    // Typed characters replace the selected text.
    keys({}, XK_a);
    keys({XK_Shift_L}, XK_b);
    ASSERT_TRUE(pump([&] { return textOf(inner) == "aB"; })) << textOf(inner);
    // Ctrl+A, Ctrl+C copy; Right and Ctrl+V paste behind.
    keys({XK_Control_L}, XK_a);
    keys({XK_Control_L}, XK_c);
    ASSERT_TRUE(pump([&] {
        std::u16string clip;
        qor::sys::clipboardGetText(clip);
        return clip == u"aB";
    }));
    keys({}, XK_Right);
    keys({XK_Control_L}, XK_v);
    ASSERT_TRUE(pump([&] { return textOf(inner) == "aBaB"; })) << textOf(inner);

    // Shift+Tab: the text is stored and the other label's box opens.
    keys({XK_Shift_L}, XK_Tab);
    ASSERT_TRUE(pump([&] { return labels[1]->editBoxPending || readout(labels[1]); }));
    if (labels[1]->editBoxPending) place(labels[1], labels[1]->area->totalRect);
    ASSERT_TRUE(pump([&] { return textOf(labels[0]) == "aBaB" && readout(labels[1]) && readout(labels[1])->hasFocus; }))
        << textOf(labels[0]);
    CTextView* second = readout(labels[1]);
    EXPECT_EQ(textOf(second), "second");
    // Escape ends it without storing.
    keys({}, XK_x);
    ASSERT_TRUE(pump([&] { return textOf(second) == "x"; })) << textOf(second);
    keys({}, XK_Escape);
    ASSERT_TRUE(pump([&] { return labels[1]->editBoxName.isEmpty(); }));
    EXPECT_EQ(textOf(labels[1]), "second");
    EXPECT_TRUE(shared->keyFocusView.isEmpty());

    (void)shared->setKeyFocus(nullptr, nullptr, false);
    renderer->destroyWindow(true);
    XCloseDisplay(d);
}

// Under a display, inside a host's window that holds the X input focus: an edit box that takes the key
// focus takes the X focus, and however it loses it (Enter, Escape, a click elsewhere, the editor's
// window closed) the host's window has the focus again.
TEST_F(TextInput, X11TheHostGetsTheFocusBackWhenAnEditBoxLosesIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    Display* d = qor::sys::x11::openOwnDisplay();
    if (!d) GTEST_SKIP() << "no display connection";
    qor::setWindowSystem(nullptr); // the platform's X11 service
    qor::setPointerService(nullptr);
    // The host's window, larger than the editor: its lower part is the host's own.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window host = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 300, 300, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(d, host);
    XSync(d, False);
    ASSERT_EQ(errorText(tree->setAttrPointer(S("ParentWindow"), reinterpret_cast<void*>(uintptr_t(host)), true)), "");
    auto* renderer = make<qor::CWindowRenderer>(top, "ui:window-renderer", "window-renderer",
                                                {{"is-main-window", "true"}}, false);
    ASSERT_NE(renderer, nullptr);
    make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
    ASSERT_EQ(errorText(renderer->initChilds()), "");
    ASSERT_EQ(errorText(top->setAttribute(S("window"), renderer->fullName, true)), "");
    place(top, {0, 0, 300, 200});
    CTextView* label = view("label", {{"is-read-only", "true"},
                                      {"is-editbox-on-singleclick", "true"},
                                      {"editbox-popup-tag", "test-editbox"},
                                      {"title", "first"}});
    ASSERT_NE(label, nullptr);
    CTextView* other = view("other", {{"is-read-only", "true"}, {"title", "second"}}, 70.0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(errorText(renderer->createWindow(300, 200)), "");
    ASSERT_TRUE(renderer->isChildWindow);
    // The editor's idle: X events, then a render pass (the render clock moves on).
    auto pump = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300; ++i) {
            if (done()) return true;
            XSync(d, False);
            qor::sys::advanceManualClock(34);
            qor::sys::waitAndPump(10);
            if (renderer->windowHandle) {
                EXPECT_EQ(errorText(renderer->render()), "");
            }
        }
        return done();
    };
    auto focus = [&] {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        return w;
    };
    auto keys = [&](KeySym k) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
        XSync(d, False);
    };
    auto clickAt = [&](int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    };
    const Window ours = Window(qor::sys::x11::nativeWindowId(renderer->windowHandle));
    const struct {
        const char* how;
        std::function<void()> end;
    } endings[] = {
        {"Enter", [&] { keys(XK_Return); }},
        {"Escape", [&] { keys(XK_Escape); }},
        {"a click on another view", [&] { clickAt(100 + 50, 100 + 100); }},
        // A host takes the focus itself for a click in its own part.
        {"the host took it", [&] {
             clickAt(100 + 150, 100 + 250);
             XSetInputFocus(d, host, RevertToParent, CurrentTime);
             XSync(d, False);
         }},
        {"the editor's window closed", [&] { renderer->destroyWindow(true); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        XSetInputFocus(d, host, RevertToParent, CurrentTime);
        XSync(d, False);
        ASSERT_TRUE(pump([&] { return focus() == host; }));
        XTestFakeMotionEvent(d, -1, 150, 120, CurrentTime);
        ASSERT_EQ(run(label, "mouse-press", {{"x", "3"}, {"y", rowY(label, 0)}}), "");
        if (label->editBoxPending) place(label, label->area->totalRect);
        ASSERT_FALSE(label->editBoxName.isEmpty());
        ASSERT_TRUE(pump([&] { return !shared->keyFocusView.isEmpty() && focus() == ours; }))
            << "the edit box has the keys: " << focus();
        ending.end();
        if (!renderer->windowHandle) { // closed: the views stay in this tree, the focus goes
            EXPECT_TRUE(pump([&] { return focus() == host; })) << focus();
            break;
        }
        EXPECT_TRUE(pump([&] { return focus() == host && label->editBoxName.isEmpty(); }))
            << "focus " << focus() << ", host " << host << ", ours " << ours;
        EXPECT_TRUE(shared->keyFocusView.isEmpty()) << shared->keyFocusView.toUtf8();
        (void)shared->setKeyFocus(nullptr, nullptr, false);
        if (label->editBoxName.isEmpty()) continue;
        label->removeEditBox();
    }
    renderer->destroyWindow(true);
    XDestroyWindow(d, host);
    XCloseDisplay(d);
}

// A click on the selected entry of a list with "is-editbox-on-click" starts the half-second timer whose
// tick asks for the edit box; a second release removes the timer, and a double click suppresses it.
TEST_F(TextInput, DelayedEditAfterAClickOnTheSelectedEntry) {
    CTextView* list = view("list", {{"is-read-only", "true"},
                                    {"is-paragraph-selectable", "true"},
                                    {"is-paragraph-hoverable", "true"},
                                    {"is-editbox-on-click", "true"},
                                    {"timer-tag", "test-timer"}});
    list->wrapper->clearParagraphs();
    for (const char* t : {"a", "b"}) list->wrapper->addParagraph(S(t));
    list->wrapper->setSelectedParagraph(1);
    const std::string y = rowY(list, 1);
    auto release = [&] {
        EXPECT_EQ(run(list, "mouse-move", {{"x", "3"}, {"y", y}}), "");
        EXPECT_EQ(run(list, "mouse-release", {{"x", "3"}, {"y", y}}), "");
    };
    release();
    ASSERT_NE(list->editBoxTimer, nullptr);
    EXPECT_EQ(list->editBoxTimer->getAttrReal(S("interval")), 0.5);
    // The second click within the half second: the first timer goes, a new one starts.
    const qor::CString first = list->editBoxTimer->fullName;
    release();
    ASSERT_NE(list->editBoxTimer, nullptr);
    EXPECT_NE(list->editBoxTimer->fullName, first);
    qor::sys::pumpMessages();
    int timers = 0;
    for (CObject* child : list->children) timers += child->fullName.toUtf8().find("editbox-timer") != std::string::npos;
    EXPECT_EQ(timers, 1);
    ASSERT_EQ(run(list, "editbox-timer"), "");
    EXPECT_EQ(list->editBoxTimer, nullptr);
    EXPECT_TRUE(list->editBoxPending);
    EXPECT_EQ(list->paragraphToEdit, -1);
    // After a double click the next release starts nothing.
    list->editBoxPending = false;
    ASSERT_EQ(run(list, "mouse-press", {{"x", "3"}, {"y", y}, {"is-double-click", "1"}}), "");
    release();
    EXPECT_EQ(list->editBoxTimer, nullptr);
    EXPECT_FALSE(list->suppressClickEdit);
    release();
    EXPECT_NE(list->editBoxTimer, nullptr);
}

TEST_F(TextInput, AutoClickOpensTheSubListAndTheWheelNeedsAScrollableView) {
    auto* source = make<TreeList>(ui, "test:tree-list", "items", {});
    source->names = {"zero", "one", "two"};
    CTextView* list = view("list", {{"text-source", "ui.items"},
                                    {"dynamic-list-parent-id", "-1"},
                                    {"is-read-only", "true"},
                                    {"is-paragraph-selectable", "true"}});
    ASSERT_EQ(list->wrapper->selectedParagraph, 0);
    // On the selected paragraph nothing opens.
    ASSERT_EQ(run(list, "auto-click", {{"x", "3"}, {"y", rowY(list, 0)}}), "");
    EXPECT_TRUE(list->popupWindowName.isEmpty());
    ASSERT_EQ(run(list, "auto-click", {{"x", "3"}, {"y", rowY(list, 1)}}), "");
    EXPECT_EQ(list->wrapper->selectedParagraph, 1);
    CObject* cascade = list->findObject(list->popupWindowName);
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->getAttrInt(S("popup-dynamic-list-parent-item")), 1);
    // A view that is not scrollable ignores the wheel, hover included.
    list->wrapper->isHoverable = true;
    ASSERT_EQ(run(list, "mouse-wheel", {{"delta", "1"}}), "");
    EXPECT_EQ(list->wrapper->hoveredParagraph, -1);
}
