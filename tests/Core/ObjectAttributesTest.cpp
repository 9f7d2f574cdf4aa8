// Object attributes: expressions in braces, live links, deferred and immediate handlers, typed setters
// and readers, and the bounds of expansion and of link cycles.
#include "ObjectTestSupport.h"

using namespace qor;
using namespace objtest;

namespace {

// Fixture whose SetUp builds a shared tree holding "project" and a test tree of root, panel (with
// children dlg and item) and style, so that expressions and links in the tests have paths to
// follow upwards, downwards and into the shared tree.
class AttributesTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // The shared root is what the "/shared::project" paths in the expression and link tables
        // resolve through.
        CObject* shared = makeSharedRoot();
        project = add(shared, "core:object", "project");
        set(project, "app-full-name", "Brimsel Tessarin GEQ");
        set(project, "app-version", "1.8");

        // Expressions on item find the root's object-index-incr (3) by searching upwards, but the
        // typed readers do not, so getAttrInt gives 0 for it on item.
        root = makeRoot();
        set(root, "object-index-incr", "3");
        // Panel and item are recorders, so each handler run appends "<path>:set name=value" to
        // eventLog(), which the ordering tests compare against.
        panel = add(root, "test:recorder", "panel");
        set(panel, "color", "red");
        set(panel, "window-full-name", "panel.dlg");
        set(panel, "empty", "");
        // Writing through the map skips expansion, so "{color}" is kept literally; the "rescanned"
        // case shows that expanding "{indirect}" scans its result again and ends at "red".
        panel->attributes.findOrInsertText("indirect").setText("{color}"); // stored raw
        // A real is shown with four decimals when expanded into text, giving the "120.5000 Hz"
        // case.
        ASSERT_EQ(panel->setAttrReal(S("freq"), 120.5, true), nullptr);
        // Paired with panel's window-full-name "panel.dlg", this lets the "nested" case build the
        // path "/panel.dlg is-hidden" from an inner expression and read "yes".
        dlg = add(panel, "core:object", "dlg");
        set(dlg, "is-hidden", "yes");
        item = add(panel, "test:recorder", "item");
        // Style is panel's sibling, so "{*style panel-color}" from a child of panel only finds it
        // by searching child names upwards to root.
        style = add(root, "core:object", "style");
        set(style, "panel-color", "blue");
        // Cleared so that each test's log holds only the events its own calls cause, not those of
        // the setup.
        eventLog().clear();
    }
    // Stores immediately (true), so handlers run inside the call, and fails the test on any error
    // text.
    static void set(CObject* o, const char* name, const char* text) {
        ASSERT_EQ(errorText(o->setAttribute(S(name), S(text), true)), "");
    }
    // The table assumes the type values index it in this order.
    static std::string typeName(const CAttrValue& v) {
        static const char* const names[] = {"bool", "real", "int", "string", "pointer", "none"};
        return names[v.type];
    }
    // "<type>:<text>" of an attribute, "absent" when missing.
    static std::string show(CObject* o, const char* name) {
        // Looks only at the object's own map, never at ancestors.
        auto it = o->attributes.find(S(name));
        if (!it) return "absent";
        return typeName(it->value) + ":" + U(it->value.getString());
    }

    CObject* project = nullptr;
    CObject* root = nullptr;
    CObject* panel = nullptr;
    CObject* dlg = nullptr;
    CObject* item = nullptr;
    CObject* style = nullptr;
};

// The cases share one item and run in order, so earlier stores count later: after "color" stores
// "red" on item, "right-to-left" reads item's own color. "{path?default}" without a name uses the
// name being set, an "@" reads only the addressed object, a lone missing expression gives none
// while one inside text gives an empty string, and an unclosed brace anywhere leaves the whole
// text unexpanded.
TEST_F(AttributesTest, ExpressionTable) {
    struct Case {
        const char* name;
        const char* text;
        const char* stored;
    } cases[] = {
        {"label", "Group {object-index-incr}", "string:Group 3"},
        {"caption", "{/^?Panel}", "string:Panel"},
        {"color", "{/^?Panel}", "string:red"},
        {"x", "{?-1}", "int:-1"},
        {"is-show-real-range", "{/^ is-show-real-range?false}", "bool:false"},
        {"about", "{/shared::project app-full-name} v{/shared::project app-version}",
         "string:Brimsel Tessarin GEQ v1.8"},
        {"target", "{client-full-name}.enter-key", "string:.enter-key"},
        {"whole", "{nothing-here}", "none:"},
        {"own", "{@window-full-name}", "none:"},
        {"own-default", "{@window-full-name?x}", "string:x"},
        {"own-path", "{@/^ color}", "string:red"},
        {"own-path-missing", "{@/^ object-index-incr?none}", "string:none"},
        {"empty-wins", "{empty?default}", "none:"},
        {"unmatched", "a {color} b {x", "string:a {color} b {x"},
        {"unclosed-last", "{color", "string:{color"},
        {"brace-last", "{color}{", "string:{color}{"},
        {"nested", "{/{window-full-name} is-hidden}", "string:yes"},
        {"rescanned", "{indirect}", "string:red"},
        {"real", "{freq} Hz", "string:120.5000 Hz"},
        {"number", "1{object-index-incr}", "int:13"},
        {"path-missing", "{/no.such.object color?dflt}", "string:dflt"},
        {"right-to-left", "{color}-{object-index-incr}", "string:red-3"},
        {"plain", "12", "int:12"},
        {"hex", "#ff", "int:255"},
    };
    // Each store is immediate and the result is read back with its type, so classification ("12"
    // as int, "#ff" as 255) is checked as well as the text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(errorText(item->setAttribute(S(c.name), S(c.text), true)), "");
        EXPECT_EQ(show(item, c.name), c.stored);
    }
}

// "{}" looks up the attribute's own name: item has no tint anywhere above it, and no color of its
// own yet, so panel's "red" is found; "{@}" then reads item's own value.
TEST_F(AttributesTest, EmptyFormsSeeThePreviousValue) {
    set(item, "tint", "{}"); // looked up from here upwards: nothing, so none
    EXPECT_EQ(show(item, "tint"), "none:");
    set(item, "color", "{}"); // the parent's color
    EXPECT_EQ(show(item, "color"), "string:red");
    set(item, "color", "{@}X"); // own previous value
    EXPECT_EQ(show(item, "color"), "string:redX");
}

TEST_F(AttributesTest, SetAttributeValueKeepsStringsUnlessAnExpressionWasEvaluated) {
    // setString classifies its text, so "12" becomes an int before any store.
    CAttrValue value;
    value.setString(S("12"));
    ASSERT_EQ(value.type, CAttrValue::kTypeInt);
    CAttrMap map;
    map.findOrInsertText("s");
    CAttrValue& text = map.findOrInsertText("s");
    text.setText("x");
    *text.text = S("12"); // a string value whose text reads as a number
    // A string value whose text contains no expression keeps its string type even though it reads
    // as a number.
    ASSERT_EQ(item->setAttributeValue(S("kept"), text, true), nullptr);
    EXPECT_EQ(show(item, "kept"), "string:12");
    *text.text = S("{object-index-incr}");
    // Once an expression has been evaluated, the result is classified again, so "3" is stored as
    // an int.
    ASSERT_EQ(item->setAttributeValue(S("expanded"), text, true), nullptr);
    EXPECT_EQ(show(item, "expanded"), "int:3");
    ASSERT_EQ(item->setAttributeValue(S("typed"), value, true), nullptr);
    EXPECT_EQ(show(item, "typed"), "int:12");
    // The text setter classifies its text in every case, unlike setAttributeValue with a string.
    ASSERT_EQ(item->setAttribute(S("classified"), S("12"), true), nullptr);
    EXPECT_EQ(show(item, "classified"), "int:12");
}

// A "{*path name}" expression copies the source's value and records the link on both sides: in
// linksTo on the linker, and under the linker in the source's linkedBy, holding one entry per
// linked name.
TEST_F(AttributesTest, LinkTable) {
    struct Case {
        const char* text;
        const char* stored;
        CObject** source; // the object the link goes to, null when no link is made
    } cases[] = {
        {"{*/^ color}", "string:red", &panel},
        {"{*/style panel-color}", "string:blue", &style},
        {"{*style panel-color}", "string:blue", &style}, // child name, searched upwards
        {"{*dlg is-hidden}", "string:yes", &dlg},
        {"{*/^ missing}", "none:", &panel},
        {"{*/^ scheme}", "none:", &panel},
        {"{*/^}", "none:", nullptr},
        {"{*}", "none:", nullptr},
        {"{*/no.such color}", "none:", nullptr},
        {"{*/shared::project app-version}", "string:1.8", &project}, // the shared tree stays writable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh linking object each time.
        CObject* t = add(panel, "test:recorder", "linker");
        ASSERT_EQ(errorText(t->setAttribute(S("a"), S(c.text), true)), "");
        EXPECT_EQ(show(t, "a"), c.stored);
        if (c.source) {
            CObject* source = *c.source;
            ASSERT_TRUE(t->linksTo.contains(source));
            EXPECT_EQ(t->linksTo.count(), 1);
            auto renames = source->linkedBy.find(t);
            ASSERT_TRUE(renames);
            EXPECT_EQ(renames->value.count(), 1);
        } else {
            EXPECT_TRUE(t->linksTo.isEmpty());
        }
        CObject::destroyObject(t);
    }
    // A link to the object itself is not made.
    set(item, "a", "{*/panel.item color}");
    EXPECT_EQ(show(item, "a"), "none:");
    EXPECT_TRUE(item->linksTo.isEmpty());
}

TEST_F(AttributesTest, LinkedAttributeFollowsTheSourceWithTypeAndHandler) {
    set(item, "a", "{*/^ color}");
    eventLog().clear();
    // The store of the source forwards its value with its type (int 7), and the source's handler
    // is logged before the linked one's.
    ASSERT_EQ(panel->setAttrInt(S("color"), 7, true), nullptr);
    EXPECT_EQ(show(item, "a"), "int:7");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"panel:set color=7", "panel.item:set a=7"}));
    // A plain store into the linked attribute does not unlink it.
    set(item, "a", "plain");
    ASSERT_EQ(panel->setAttribute(S("color"), S("green"), true), nullptr);
    EXPECT_EQ(show(item, "a"), "string:green");
    // A deferred store of the source forwards at once, before the source's own handler runs.
    eventLog().clear();
    // With deferral, the forwarded store runs its handler now, while panel's own handler waits in
    // the queue until runDeferredAttrHandlers.
    ASSERT_EQ(panel->setAttribute(S("color"), S("blue"), false), nullptr);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"panel.item:set a=blue"}));
    ASSERT_EQ(panel->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(eventLog().back(), "panel:set color=blue");
    // A "scheme" link copies nothing at first but forwards later changes.
    set(item, "b", "{*/^ scheme}");
    EXPECT_EQ(show(item, "b"), "none:");
    set(panel, "scheme", "dark");
    EXPECT_EQ(show(item, "b"), "string:dark");
}

// Setting panel's color reaches third through item's linked "a": two hops, each store forwarding
// to its own linkers.
TEST_F(AttributesTest, ChainsOfLinksAreFollowedDepthFirst) {
    CObject* third = add(panel, "test:recorder", "third");
    set(item, "a", "{*/^ color}");
    set(third, "b", "{*/panel.item a}");
    ASSERT_EQ(panel->setAttribute(S("color"), S("teal"), true), nullptr);
    EXPECT_EQ(show(third, "b"), "string:teal");
}

// s and t link to each other; a store on either reaches the other once and stops, so each handler
// runs exactly once per store.
TEST_F(AttributesTest, ACycleOfLinksStopsAfterOneRound) {
    CObject* s = add(panel, "test:recorder", "s");
    CObject* t = add(panel, "test:recorder", "t");
    set(t, "a", "{*/panel.s b}");
    set(s, "b", "{*/panel.t a}");
    ASSERT_TRUE(s->linkedBy.contains(t));
    ASSERT_TRUE(t->linkedBy.contains(s));
    eventLog().clear();
    ASSERT_EQ(errorText(s->setAttribute(S("b"), S("5"), true)), "");
    EXPECT_EQ(show(t, "a"), "int:5");
    EXPECT_EQ(show(s, "b"), "int:5");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"panel.s:set b=5", "panel.t:set a=5"}));
    eventLog().clear();
    ASSERT_EQ(errorText(t->setAttribute(S("a"), S("6"), true)), "");
    EXPECT_EQ(show(s, "b"), "int:6");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"panel.t:set a=6", "panel.s:set b=6"}));
    // A cycle through three objects stops as well.
    CObject* u = add(panel, "test:recorder", "u");
    set(u, "c", "{*/panel.t a}");
    set(s, "b", "{*/panel.u c}");
    ASSERT_EQ(errorText(u->setAttribute(S("c"), S("9"), true)), "");
    EXPECT_EQ(show(t, "a"), "int:9");
    EXPECT_EQ(show(s, "b"), "int:9");
}

// With dlg read-only, the link expression yields none and neither side records anything.
TEST_F(AttributesTest, LinksToReadOnlyObjectsAreNotMade) {
    dlg->isReadOnly = true;
    set(item, "a", "{*dlg is-hidden}");
    EXPECT_EQ(show(item, "a"), "none:");
    EXPECT_TRUE(item->linksTo.isEmpty());
    EXPECT_TRUE(dlg->linkedBy.isEmpty());
}

TEST_F(AttributesTest, DeinitTakesTheObjectOutOfItsPeersLinks) {
    set(item, "a", "{*/^ color}");
    CObject* other = add(root, "test:recorder", "other");
    set(other, "b", "{*/panel.item a}");
    ASSERT_TRUE(panel->linkedBy.contains(item));
    ASSERT_TRUE(other->linksTo.contains(item));
    // Destroying item must remove it both from panel's linkedBy and from other's linksTo.
    CObject::destroyObject(item);
    item = nullptr;
    EXPECT_FALSE(panel->linkedBy.contains(reinterpret_cast<CObject*>(other)));
    EXPECT_TRUE(panel->linkedBy.isEmpty());
    EXPECT_TRUE(other->linksTo.isEmpty());
    // This store would reach the destroyed item if panel still listed it.
    ASSERT_EQ(panel->setAttribute(S("color"), S("after"), true), nullptr); // nothing dangles
}

TEST_F(AttributesTest, ExpansionIsBoundedInStepsAndSize) {
    // Raw text again skips expansion, so "loop" expands to itself forever and "grow" adds 100
    // characters on each pass.
    item->attributes.findOrInsertText("loop").setText("x");
    *item->attributes.findOrInsertText("loop").text = S("{loop}");
    item->attributes.findOrInsertText("grow").setText("x");
    *item->attributes.findOrInsertText("grow").text = S(("{grow}" + std::string(100, 'x')).c_str());
    {
        DebugLines lines;
        // After 1000 expressions the expansion gives up and keeps the unexpanded text, writing one
        // debug line that names the object path.
        ASSERT_EQ(item->setAttribute(S("z"), S("{loop}"), true), nullptr);
        EXPECT_EQ(show(item, "z"), "string:{loop}");
        ASSERT_EQ(lines.lines.size(), 1u);
        EXPECT_NE(lines.lines[0].find("stopped after 1000 expressions"), std::string::npos);
        EXPECT_NE(lines.lines[0].find("// panel.item"), std::string::npos);
    }
    {
        DebugLines lines;
        // Growth stops at 65536 characters; the 200-character window tolerates the last step's
        // 100-character overshoot being cut.
        ASSERT_EQ(item->setAttribute(S("g"), S("{grow}"), true), nullptr);
        const CString& stored = item->getAttrString(S("g"));
        EXPECT_LE(stored.length(), CObject::kMaxExpansionLength);
        EXPECT_GT(stored.length(), CObject::kMaxExpansionLength - 200);
        ASSERT_EQ(lines.lines.size(), 1u);
        EXPECT_NE(lines.lines[0].find("stopped at 65536 characters"), std::string::npos);
    }
}

TEST_F(AttributesTest, DeferredHandlersRunLastQueuedFirstAndOncePerValue) {
    // False defers: handlers are queued, not run.
    ASSERT_EQ(item->setAttribute(S("a"), S("1"), false), nullptr);
    ASSERT_EQ(item->setAttribute(S("b"), S("2"), false), nullptr);
    // "a" is already queued, so only its value changes; it keeps its earlier place and runs once,
    // with 3.
    ASSERT_EQ(item->setAttribute(S("a"), S("3"), false), nullptr);     // already queued: stays in place
    ASSERT_EQ(item->setAttribute(S("plain"), S("4"), false), nullptr); // no handler: never queued
    EXPECT_TRUE(eventLog().empty());
    EXPECT_FALSE(item->attributes.find(S("plain"))->value.isQueued());
    // postInit logs first, then empties the queue last-queued-first (b, then a), leaving
    // deferredAttributes null and state 2.
    ASSERT_EQ(item->postInit(), nullptr);
    EXPECT_EQ(eventLog(),
              (std::vector<std::string>{"panel.item:postInit", "panel.item:set b=2", "panel.item:set a=3"}));
    EXPECT_EQ(item->deferredAttributes, nullptr);
    EXPECT_EQ(item->state, 2);
}

TEST_F(AttributesTest, SetAttributesQueuesInNameOrderAndRunsDescending) {
    CAttrMap map;
    map.findOrInsertText("c").setText("3");
    map.findOrInsertText("a").setText("1");
    map.findOrInsertText("b").setText("2");
    // Queued before the map, so it runs after the map's entries.
    ASSERT_EQ(item->setAttribute(S("color"), S("early"), false), nullptr);
    // The map entries are queued in name order (a, b, c) and the queue then runs last-first,
    // giving c, b, a and then the earlier color.
    ASSERT_EQ(item->setAttributes(map, true), nullptr);
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"panel.item:set c=3", "panel.item:set b=2",
                                                    "panel.item:set a=1", "panel.item:set color=early"}));
    EXPECT_EQ(item->getAttrInt(S("b")), 2);
}

TEST_F(AttributesTest, AFailingDeferredHandlerStopsTheWalk) {
    ASSERT_EQ(item->setAttribute(S("a"), S("1"), false), nullptr);
    ASSERT_EQ(item->setAttribute(S("fail"), S("x"), false), nullptr);
    ASSERT_EQ(item->setAttribute(S("b"), S("2"), false), nullptr);
    // Queue order a, fail, b runs b, then fail, whose error ends the walk before a.
    const std::string text = errorText(item->runDeferredAttrHandlers());
    EXPECT_EQ(qortest::withoutSourceLines(text), "handler of fail failed\nTest/Recorder( 3 ) // panel.item\n"
                                                 "Sources/Core/CObjectAttributes( # ) // panel.item");
    EXPECT_EQ(eventLog(), (std::vector<std::string>{"panel.item:set b=2", "panel.item:set fail=x"}));
    // The value behind the failure keeps its queued bit and is not queued again by a deferred store.
    EXPECT_TRUE(item->attributes.find(S("a"))->value.isQueued());
    EXPECT_EQ(item->deferredAttributes, nullptr);
}

// The error carries the handler's frame and then two frames of the attribute code for item.
TEST_F(AttributesTest, ErrorFramesOfImmediateAndLinkedStores) {
    EXPECT_EQ(
        qortest::withoutSourceLines(errorText(item->setAttribute(S("fail"), S("1"), true))),
        "handler of fail failed\nTest/Recorder( 3 ) // panel.item\nSources/Core/CObjectAttributes( # ) // "
        "panel.item\n"
        "Sources/Core/CObjectAttributes( # ) // panel.item");
    EXPECT_EQ(
        qortest::withoutSourceLines(errorText(item->setAttrInt(S("fail"), 1, true))),
        "handler of fail failed\nTest/Recorder( 3 ) // panel.item\nSources/Core/CObjectAttributes( # ) // "
        "panel.item\n"
        "Sources/Core/CObjectAttributes( # ) // panel.item");
    CObject* s = add(panel, "core:object", "s");
    // The store reports the handler's error, but the link to s is made anyway.
    EXPECT_NE(errorText(item->setAttribute(S("fail"), S("{*/panel.s v}"), true)), ""); // linked all the same
    // The forwarded store adds the frames of the link path: item's, then s's.
    EXPECT_EQ(
        qortest::withoutSourceLines(errorText(s->setAttribute(S("v"), S("9"), true))),
        "handler of fail failed\nTest/Recorder( 3 ) // panel.item\nSources/Core/CObjectAttributes( # ) // "
        "panel.item\n"
        "Sources/Core/CObjectAttributes( # ) // panel.item\nSources/Core/CObjectAttributes( # ) // "
        "panel.item\nSources/Core/CObjectAttributes( # ) // "
        "panel.s\nSources/Core/CObjectAttributes( # ) // panel.s");
    // The value stays stored even though the handler failed.
    EXPECT_EQ(show(item, "fail"), "int:9");
}

TEST_F(AttributesTest, TypedSettersAndReaders) {
    ASSERT_EQ(item->setAttrReal(S("r"), 2.5, true), nullptr);
    ASSERT_EQ(item->setAttrInt(S("i"), -12, true), nullptr);
    ASSERT_EQ(item->setAttrPointer(S("p"), this, true), nullptr);
    // An empty name stores nothing and is not treated as an error.
    ASSERT_EQ(item->setAttrInt(S(""), 1, true), nullptr);
    EXPECT_FALSE(item->attributes.contains(S("")));
    // The real 2.5 is rounded to 3 when read as an int.
    EXPECT_EQ(item->getAttrInt(S("r")), 3);
    EXPECT_EQ(U(item->getAttrString(S("r"))), "2.5000");
    EXPECT_EQ(U(item->getAttrString(S("i"))), "-12");
    EXPECT_TRUE(item->getAttrBool(S("i")));
    // A pointer value reads as an empty string.
    EXPECT_EQ(U(item->getAttrString(S("p"))), "");
    // Absent names and ancestors' names give the defaults: only the object's own attributes are read.
    EXPECT_EQ(item->getAttrInt(S("object-index-incr")), 0);
    EXPECT_FALSE(item->getAttrBool(S("absent")));
    EXPECT_EQ(item->getAttrReal(S("absent")), 0.0);
    // A missing name returns the shared empty string, not a new entry, so the map stays unchanged.
    EXPECT_EQ(&item->getAttrString(S("absent")), &CString::empty());
    EXPECT_FALSE(item->attributes.contains(S("absent")));
}

} // namespace
