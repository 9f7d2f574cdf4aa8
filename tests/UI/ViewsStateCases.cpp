// Named view states and their composition, and the morphs and look fades they start, stepped on the
// "render" of the view's window with a scripted UI clock.
#include "ViewsSupport.h"

#include <cmath>

#include "Core/ObjectTestSupport.h"
#include "UI/CViewCommand.h"

using namespace qor;
using namespace viewstest;

namespace {

// The UI clock reads this value. `tick` sets it before each render pass, and some cases set it
// directly so that `setState` stamps a morph start at a chosen time without running a pass.
double scriptedNow = 0.0;
// Installed as the UI clock source in `SetUp`, so morph times are exactly the values the case
// writes.
double scriptedClock() {
    return scriptedNow;
}

class ViewsStates : public ViewsTest {
protected:
    // Every case starts at clock 0, with two roots under `ui`. `windowed` names the "win" sink as
    // its window, so its morphs step on that sink's "render". `bare` has no window, so its morphs
    // and fades end at once.
    void SetUp() override {
        ViewsTest::SetUp();
        scriptedNow = 0.0;
        setUIClockSource(&scriptedClock);
        sink = make<EventSink>(ui, "test:event-sink", "sink", {});
        window = make<EventSink>(ui, "test:event-sink", "win", {});
        windowed = root({{"window", "ui.win"}}, "ui:view", "windowed");
        bare = root({}, "ui:view", "bare");
        // `lastError` holds only the text of the most recent `make`.
        ASSERT_EQ(lastError, "");
    }
    // Clears the scripted clock source set in `SetUp` before the base fixture destroys the tree.
    void TearDown() override {
        setUIClockSource(nullptr);
        ViewsTest::TearDown();
    }
    // `name` becomes the "state-name" attribute. `attrs` follow it in the same map, in the given
    // order.
    struct StateDef {
        std::string name;
        Attrs attrs; // "state-attrs" and the values
    };
    // A view with its states, finished as the loader finishes it (the states register before the view's
    // initChilds).
    CView* withStates(CView* parent, const char* name, const Attrs& attrs, const std::vector<StateDef>& defs) {
        CView* view = make(parent, "ui:view", name, attrs, false);
        EXPECT_EQ(lastError, "");
        for (const StateDef& d : defs) {
            Attrs all{{"state-name", d.name}};
            all.insert(all.end(), d.attrs.begin(), d.attrs.end());
            make<CViewState>(view, "ui:view-state", ("state-" + d.name).c_str(), all);
            EXPECT_EQ(lastError, "") << d.name;
        }
        EXPECT_EQ(errorText(view->initChilds()), "");
        return view;
    }
    // Adds a command on the view's "state-ready" that raises "ping" on `ui.sink`, with "." as its
    // state target. `more` is appended after these defaults, so a case can add conditions or state
    // changes.
    CViewCommand* onReady(CView* view, const char* name, const Attrs& more = {}) {
        Attrs all{{"on-event", "state-ready"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"},
                  {"state-target", "."}};
        all.insert(all.end(), more.begin(), more.end());
        return make<CViewCommand>(view, "ui:view-command", name, all);
    }
    // Moves the clock to `at`, then sends "render" to the window sink. Only views listening to it
    // (`isListeningRender`) step their morphs, so ticks do nothing for `bare`.
    void tick(double at) {
        scriptedNow = at;
        ASSERT_EQ(errorText(window->notify(S("render"), false)), "");
    }
    static std::string text(CView* view, const char* attr) { return view->getAttrString(S(attr)).toNarrow(); }
    // The sink records a parameter event as "ping(<params>)". The commands send no parameters, so
    // each run of an `onReady` command adds exactly one "ping()".
    size_t readies() const { return size_t(std::count(sink->events.begin(), sink->events.end(), "ping()")); }

    EventSink* sink = nullptr;
    EventSink* window = nullptr;
    CView* windowed = nullptr;
    CView* bare = nullptr;
};

// `setState` takes a blank-separated list of names. Extra blanks are ignored, and "hover" need not
// be registered to be active.
TEST_F(ViewsStates, NameListsAndRecomputation) {
    CView* v = withStates(bare, "v", {}, {{"pushed", {{"state-attrs", "title"}, {"title", "P"}}}});
    ASSERT_EQ(errorText(v->setState(S("  hover   pushed "), false)), "");
    EXPECT_EQ(v->currentLook.stateNames.toNarrow(), "");
    EXPECT_TRUE(v->isStateActive(S("hover")) && v->isStateActive(S("pushed")));
    EXPECT_EQ(text(v, "title"), "P");
    // An empty text does nothing at all; blanks only recompute.
    ASSERT_EQ(errorText(v->setAttribute(S("title"), S("X"), true)), "");
    ASSERT_EQ(errorText(v->setState(S(""), false)), "");
    EXPECT_EQ(text(v, "title"), "X");
    ASSERT_EQ(errorText(v->setState(S("   "), false)), "");
    EXPECT_EQ(text(v, "title"), "P");
    // Unsetting a name that is not on still recomputes.
    ASSERT_EQ(errorText(v->setAttribute(S("title"), S("X"), true)), "");
    ASSERT_EQ(errorText(v->unsetState(S("active"), false)), "");
    EXPECT_EQ(text(v, "title"), "P");
    // Toggling: one name off and on; several names are one unknown name, so all go on.
    ASSERT_EQ(errorText(v->toggleState(S("hover"), false)), "");
    EXPECT_FALSE(v->isStateActive(S("hover")));
    // The whole text is taken as one name that is not on, so toggling switches every listed name
    // on.
    ASSERT_EQ(errorText(v->toggleState(S("pushed hover"), false)), "");
    EXPECT_TRUE(v->isStateActive(S("hover")) && v->isStateActive(S("pushed")));
    // An empty toggle changes nothing: "hover" and "pushed" stay the only two active names.
    ASSERT_EQ(errorText(v->toggleState(S(""), false)), "");
    EXPECT_EQ(v->activeStates.count(), 2);
    // All off: the value the view had when the state was registered.
    ASSERT_EQ(errorText(v->unsetState(S("hover pushed"), false)), "");
    // The view had no title when "pushed" was registered, so with no contributing state the title
    // returns to empty.
    EXPECT_EQ(text(v, "title"), "");
}

// Each active state's "color-state" text is appended in sorted name order. A text starting with
// "/" drops what came before it. For example, "active" with "focus" gives "Active", then "/Hover"
// replaces it, so the result is "Hover".
TEST_F(ViewsStates, ColourStatesConcatenateInNameOrder) {
    const std::vector<StateDef> defs{{"hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}}},
                                     {"active", {{"state-attrs", "color-state"}, {"color-state", "Active"}}},
                                     {"error", {{"state-attrs", "color-state"}, {"color-state", "Error"}}},
                                     {"focus", {{"state-attrs", "color-state"}, {"color-state", "/Hover"}}}};
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    };
    int n = 0;
    // For example, "error hover" with "active" sorts to active, error, hover, giving "Active" +
    // "Error" + "Hover".
    for (const Case& c : std::vector<Case>{{"hover", "active", "ActiveHover"},
                                           {"active", "hover", "ActiveHover"},
                                           {"error hover", "active", "ActiveErrorHover"},
                                           {"focus", "active", "Hover"}}) {
        // A fresh view per case (v0, v1, …) so no active names carry over.
        CView* v = withStates(bare, ("v" + std::to_string(n++)).c_str(), {}, defs);
        ASSERT_EQ(errorText(v->setState(S(c.first), false)), "");
        ASSERT_EQ(errorText(v->setState(S(c.second), false)), "");
        EXPECT_EQ(v->currentLook.colorState.toNarrow(), c.expected) << c.first << " + " << c.second;
        EXPECT_FALSE(v->isLookMorphRunning) << "no window: the fade ends at once";
    }
}

// When several active states list one attribute, the one whose name sorts last supplies its value.
// Its "duration" (or its lack of one) also sets the length of the attribute morphs it starts.
TEST_F(ViewsStates, LastSortingStateDecidesAttributesAndDurations) {
    CView* v = withStates(windowed, "v", {{"inner-border", "3"}, {"duration", "0.7"}, {"opacity", "1.0"}},
                          {{"pushed", {{"state-attrs", "inner-border"}, {"inner-border", "1"}}},
                           {"temp-pushed", {{"state-attrs", "inner-border"}, {"inner-border", "2"}}},
                           {"a", {{"state-attrs", "opacity"}, {"opacity", "0.5"}, {"duration", "0.1"}}},
                           {"b", {{"state-attrs", "title"}, {"title", "B"}}},
                           {"empty", {{"state-attrs", "inner-border"}}}});
    // "temp-pushed" sorts after "pushed", so "2" wins over "1".
    ASSERT_EQ(errorText(v->setState(S("temp-pushed pushed"), false)), "");
    EXPECT_EQ(text(v, "inner-border"), "2");
    ASSERT_EQ(errorText(v->unsetState(S("temp-pushed"), false)), "");
    EXPECT_EQ(text(v, "inner-border"), "1");
    ASSERT_EQ(errorText(v->setState(S("a"), false)), "");
    EXPECT_DOUBLE_EQ(v->morphOpacity.endTime - v->morphOpacity.startTime, 0.0) << "\"pushed\" sorts last";
    ASSERT_EQ(errorText(v->unsetState(S("pushed"), false)), "");
    // With "pushed" off, "a" sorts last and its 0.1 s applies to the opacity morph.
    EXPECT_DOUBLE_EQ(v->morphOpacity.endTime - v->morphOpacity.startTime, 0.1);
    ASSERT_EQ(errorText(v->setState(S("b"), false)), "");
    EXPECT_DOUBLE_EQ(v->morphOpacity.endTime - v->morphOpacity.startTime, 0.0)
        << "\"b\" sorts last and gives no duration";
    // With no state on, the view's own 0.7 s duration applies, and "inner-border" returns to the
    // view's "3".
    ASSERT_EQ(errorText(v->unsetState(S("a b temp-pushed pushed"), false)), "");
    EXPECT_EQ(text(v, "inner-border"), "3");
    EXPECT_DOUBLE_EQ(v->morphOpacity.endTime - v->morphOpacity.startTime, 0.7) << "the view's own duration";
    ASSERT_EQ(errorText(v->setState(S("empty"), false)), "");
    EXPECT_EQ(text(v, "inner-border"), "") << "listed without a value: cleared while on";
}

// A name with no state object still becomes the look's state names. That alone starts a fade, and
// the view starts listening to its window's "render".
TEST_F(ViewsStates, UnregisteredNamesStandInTheLookAndStartAFade) {
    CView* v = withStates(windowed, "v", {}, {{"active", {{"state-attrs", "image-set-range"}, {"image-set-range", "Active"}}}});
    ASSERT_EQ(errorText(v->setState(S("x"), false)), "");
    EXPECT_TRUE(v->isLookMorphRunning);
    EXPECT_EQ(v->nextLook.stateNames.toNarrow(), "x");
    // "active" is not on, so its image-set range does not enter the look.
    EXPECT_EQ(v->nextLook.imageSetRange.toNarrow(), "");
    EXPECT_TRUE(v->isListeningRender);
}

// The name is set before the state objects are applied. `initChilds` then applies it, so the title
// appears only after that call.
TEST_F(ViewsStates, StatesSetBeforeInitChildsApplyThere) {
    CView* v = make(bare, "ui:view", "v", {}, false);
    make<CViewState>(v, "ui:view-state", "s", {{"state-name", "on"}, {"state-attrs", "title"}, {"title", "T"}});
    ASSERT_EQ(errorText(v->setState(S("on"), true)), "");
    EXPECT_EQ(text(v, "title"), "");
    ASSERT_EQ(errorText(v->initChilds()), "");
    EXPECT_EQ(text(v, "title"), "T");
}

// Two state objects with one "state-name": the one made later supplies the values.
TEST_F(ViewsStates, TwoObjectsOfOneNameTheLastWinsAndEitherRemovalEndsIt) {
    CView* v = make(bare, "ui:view", "v", {}, false);
    auto* first = make<CViewState>(v, "ui:view-state", "s1", {{"state-name", "on"}, {"state-attrs", "title"}, {"title", "1"}});
    make<CViewState>(v, "ui:view-state", "s2", {{"state-name", "on"}, {"state-attrs", "title"}, {"title", "2"}});
    ASSERT_EQ(errorText(v->initChilds()), "");
    ASSERT_EQ(errorText(v->setState(S("on"), true)), "");
    EXPECT_EQ(text(v, "title"), "2");
    // Destroying either object removes the name from the view's `states`. The name itself stays
    // active, but nothing contributes to it.
    CObject::destroyObject(first);
    EXPECT_FALSE(v->states.contains(S("on")));
    ASSERT_EQ(errorText(v->applyStates(true)), "");
    EXPECT_EQ(text(v, "title"), "") << "nothing contributes any more: the value of registration";
    EXPECT_TRUE(v->isStateActive(S("on")));
}

// Each object is named s0, s1, … so the expected message can name its path under `ui.bare.v`.
TEST_F(ViewsStates, StateObjectErrors) {
    CView* v = make(bare, "ui:view", "v", {}, false);
    struct Case {
        Attrs attrs;
        std::string message;
    };
    int n = 0;
    for (const Case& c : std::vector<Case>{
             {{{"state-name", "a"}}, "The state-attrs attribute is empty in ui.bare.v.s0"},
             {{{"state-name", "a"}, {"state-attrs", "title duration"}}, "Reserved attribute name specified in state-attrs in ui.bare.v.s1"},
             {{{"state-name", "a"}, {"state-attrs", "full-name"}}, "Reserved attribute name specified in state-attrs in ui.bare.v.s2"},
             {{{"state-attrs", "title"}}, "State name is empty."}}) {
        make<CViewState>(v, "ui:view-state", ("s" + std::to_string(n++)).c_str(), c.attrs);
        EXPECT_NE(lastError.find(c.message), std::string::npos) << lastError;
    }
    // A state object under the sink, which is not a view, is refused.
    make<CViewState>(sink, "ui:view-state", "s", {{"state-name", "a"}, {"state-attrs", "title"}});
    EXPECT_NE(lastError.find("Parent object is not a view."), std::string::npos) << lastError;
}

// ---------------------------------------------------------------------------------------------------
// Morphs.

TEST_F(ViewsStates, OpacityFollowsTheEaseAndEndsExactlyWithStateReady) {
    // The ease is (1 − cos(π·p)) / 2 for progress p. With a 0.1 s duration, tick i at 0.025·i
    // gives p = i/4. For example, i = 2 gives p = 0.5 and (1 − cos(π/2)) / 2 = 0.5.
    CView* v = withStates(windowed, "v", {{"opacity", "0.0"}},
                          {{"shown", {{"state-attrs", "opacity"}, {"opacity", "1.0"}, {"duration", "0.1"}}}});
    onReady(v, "ready");
    sink->events.clear();
    ASSERT_EQ(errorText(v->setState(S("shown"), false)), "");
    EXPECT_TRUE(v->isAttrMorphRunning);
    EXPECT_TRUE(v->isListeningRender);
    for (int i = 1; i <= 4; ++i) {
        tick(0.025 * i);
        // The step at the clock of the pass (the previous pass's clock in a real window).
        const double expected = (1.0 - std::cos(0.25 * i * 3.141592653589793)) / 2.0;
        EXPECT_NEAR(v->morphOpacity.value, expected, 1e-12) << i;
        // `ownOpacity` follows the morph value; only `morphOpacity.value` is held to 1e-12.
        EXPECT_NEAR(v->ownOpacity, expected, 1e-4) << i;
        EXPECT_EQ(readies(), 0u) << i;
    }
    // The first pass past the 0.1 s end writes exactly 1.0, raises "state-ready" once and stops
    // listening to "render".
    tick(0.1001);
    EXPECT_EQ(v->morphOpacity.value, 1.0);
    EXPECT_EQ(v->getAttrReal(S("opacity")), 1.0);
    EXPECT_TRUE(v->morphOpacity.isFinished);
    EXPECT_EQ(readies(), 1u) << "on the tick that ends the morph";
    EXPECT_FALSE(v->isListeningRender);
    // Falling back over 0.5 s along the same curve.
    ASSERT_EQ(errorText(v->setAttribute(S("duration"), S("0.5"), true)), "");
}

// Width morphs between two percent values. Height goes from pixels to percent, and a change of
// unit is written at once with no morph.
TEST_F(ViewsStates, PercentTextsAndMixedUnits) {
    CView* v = withStates(windowed, "v", {{"width", "50%"}, {"height", "22"}},
                          {{"wide", {{"state-attrs", "width height"}, {"width", "100%"}, {"height", "50%"}, {"duration", "1"}}}});
    ASSERT_EQ(errorText(v->setState(S("wide"), false)), "");
    EXPECT_EQ(text(v, "height"), "50.0000%") << "pixels to percent: at once";
    EXPECT_TRUE(v->morphHeight.isFinished);
    tick(0.5);
    // At 0.5 s of a 1 s morph, ease(0.5) = 0.5, so 50% + 0.5·50% = 75%, written with four decimals
    // and a "%".
    EXPECT_EQ(text(v, "width"), "75.0000%");
    tick(1.01);
    EXPECT_EQ(text(v, "width"), "100.0000%");
}

TEST_F(ViewsStates, NumberTexts) {
    // `percent` is shared by all cases and is checked after each call.
    bool percent = false;
    struct Case {
        const char* text;
        double value;
        bool percent;
    };
    // A comma is a decimal separator ("-1,5" is −1.5). Texts with other trailing characters, an
    // exponent, or no digits give 0. A trailing "%" sets the flag even when no number precedes it.
    for (const Case& c : std::vector<Case>{{"22", 22, false}, {"-1,5", -1.5, false}, {"12px", 0, false},
                                           {"1e3", 0, false}, {"", 0, false}, {"50%", 50, true}, {"%", 0, true}}) {
        EXPECT_EQ(morphNumber(S(c.text), percent), c.value) << c.text;
        EXPECT_EQ(percent, c.percent) << c.text;
    }
    // `morphEase` clamps its progress: below 0 gives 0, above 1 gives 1.
    EXPECT_EQ(morphEase(-1), 0.0);
    EXPECT_EQ(morphEase(2), 1.0);
    EXPECT_NEAR(morphEase(0.5), 0.5, 1e-15);
}

// Reversing mid-morph starts the new morph from the last written value, not from the old start or
// target.
TEST_F(ViewsStates, RetargetingStartsFromTheValueWrittenLast) {
    CView* v = withStates(windowed, "v", {{"opacity", "0"}, {"duration", "1"}},
                          {{"shown", {{"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "1"}}}});
    ASSERT_EQ(errorText(v->setState(S("shown"), false)), "");
    tick(0.5);
    const double halfway = v->morphOpacity.value;
    EXPECT_NEAR(halfway, 0.5, 1e-12);
    // The clock is still 0.5, so the new morph runs from 0.5 to 1.5 with the view's own 1 s
    // duration.
    ASSERT_EQ(errorText(v->unsetState(S("shown"), false)), "");
    EXPECT_NEAR(v->morphOpacity.startValue, halfway, 1e-6);
    EXPECT_EQ(v->morphOpacity.targetValue, 0.0);
    tick(1.0);
    // At 1.0 the progress is 0.5 and the ease is 0.5, so the value is `halfway` − 0.5·`halfway`,
    // about 0.25.
    EXPECT_NEAR(v->morphOpacity.value, halfway / 2.0, 1e-6);
    tick(1.6);
    EXPECT_EQ(v->morphOpacity.value, 0.0);
}

// With zero duration the attribute is written at once, but "state-ready" waits for a pass whose
// clock is past the end.
TEST_F(ViewsStates, DurationZeroWritesAtOnceAndReportsOnALaterTick) {
    CView* v = withStates(windowed, "v", {{"width", "10"}}, {{"wide", {{"state-attrs", "width"}, {"width", "42"}}}});
    onReady(v, "ready");
    sink->events.clear();
    // The morph starts and ends at 2.0, so a tick at exactly 2.0 is not past its end.
    scriptedNow = 2.0;
    ASSERT_EQ(errorText(v->setState(S("wide"), false)), "");
    EXPECT_EQ(v->getAttrReal(S("width")), 42.0);
    EXPECT_EQ(readies(), 0u);
    tick(2.0);
    EXPECT_EQ(readies(), 0u) << "the clock has not passed the end";
    tick(2.02);
    EXPECT_EQ(readies(), 1u);
    // A tick while idle runs "state-ready" and stops listening.
    v->listenObject(S("ui.win"), S("render"), S("timer"));
    tick(2.04);
    EXPECT_EQ(readies(), 2u);
    tick(2.06);
    EXPECT_EQ(readies(), 2u);
}

// With no window, each morph and the fade finish within `setState`. Each of the two raises
// "state-ready" immediately.
TEST_F(ViewsStates, WithoutAWindowMorphsCompleteAtOnce) {
    CView* v = withStates(bare, "v", {{"opacity", "0"}},
                          {{"shown", {{"state-attrs", "opacity color-state"}, {"opacity", "1"}, {"color-state", "Hover"},
                                       {"duration", "5"}, {"morph-duration", "5"}}}});
    onReady(v, "ready");
    sink->events.clear();
    ASSERT_EQ(errorText(v->setState(S("shown"), false)), "");
    EXPECT_EQ(v->getAttrReal(S("opacity")), 1.0);
    EXPECT_FALSE(v->isAttrMorphRunning);
    EXPECT_FALSE(v->isLookMorphRunning);
    EXPECT_EQ(v->currentLook.colorState.toNarrow(), "Hover");
    EXPECT_EQ(readies(), 2u) << "once for the morphs, once for the look";
    // The state-conditioned command runs: nothing is between states.
    make<CViewCommand>(v, "ui:view-command", "cond",
                       {{"on-event", "mouse-press"}, {"condition-state-set", "shown"}, {"run-event", "ping"},
                        {"run-event-target", "ui.sink"}});
    // The condition is checked only against the active names, and "shown" is on with nothing in
    // progress.
    ASSERT_EQ(errorText(v->runCommand(S("mouse-press"), nullptr)), "");
    EXPECT_EQ(readies(), 3u);
}

// While a fade runs, new looks wait in `pendingLook`, and a newer one replaces any waiting one.
TEST_F(ViewsStates, LooksXYZTheNewestWaitsAndTheOneBetweenIsNeverShown) {
    const std::vector<StateDef> defs{
        {"y", {{"state-attrs", "color-state"}, {"color-state", "Y"}, {"morph-duration", "0.2"}}},
        {"yy", {{"state-attrs", "color-state"}, {"color-state", "W"}, {"morph-duration", "0.2"}}},
        {"z", {{"state-attrs", "color-state"}, {"color-state", "/Z"}, {"morph-duration", "0.4"}}}};
    CView* v = withStates(windowed, "v", {}, defs);
    scriptedNow = 1.0;
    ASSERT_EQ(errorText(v->setState(S("y"), false)), "");
    EXPECT_TRUE(v->isLookMorphRunning);
    EXPECT_EQ(v->nextLook.colorState.toNarrow(), "Y");
    tick(1.05);
    // "y yy" would give "YW". "z" sorts last and its "/Z" replaces all before it, so "Z" takes the
    // waiting place before "YW" is ever used.
    ASSERT_EQ(errorText(v->setState(S("yy"), false)), "");
    ASSERT_EQ(errorText(v->setState(S("z"), false)), "");
    EXPECT_EQ(v->nextLook.colorState.toNarrow(), "Y") << "the running fade goes on";
    EXPECT_EQ(v->pendingLook.colorState.toNarrow(), "Z");
    std::vector<std::string> shown;
    // The loop collects every distinct colour text in the current or next look from 1.1 to just
    // under 2.0. The Y fade ends at 1.2, and the Z fade, 0.4 s long, ends before the loop does.
    for (double t = 1.1; t < 2.0; t += 0.05) {
        tick(t);
        for (const CViewStateLook* look : {&v->currentLook, &v->nextLook}) {
            const std::string c = look->colorState.toNarrow();
            if (std::find(shown.begin(), shown.end(), c) == shown.end()) shown.push_back(c);
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"", "Y", "Z"}));
    EXPECT_FALSE(v->isLookMorphRunning);
    EXPECT_EQ(v->currentLook.colorState.toNarrow(), "Z");
    // Y -> Z ran with Z's duration.
    EXPECT_DOUBLE_EQ(v->lookDuration, 0.4);
}

TEST_F(ViewsStates, LookMorphDurationZeroSwapsAtOnceAndEndsOnTheNextTick) {
    // No "morph-duration": the look swaps at once, but the fade stays marked as running until the
    // next pass, which raises "state-ready".
    CView* v = withStates(windowed, "v", {}, {{"a", {{"state-attrs", "color-state"}, {"color-state", "Active"}}}});
    onReady(v, "ready");
    sink->events.clear();
    ASSERT_EQ(errorText(v->setState(S("a"), false)), "");
    EXPECT_EQ(v->currentLook.colorState.toNarrow(), "Active");
    EXPECT_TRUE(v->isLookMorphRunning);
    EXPECT_EQ(readies(), 0u);
    tick(0.01);
    EXPECT_FALSE(v->isLookMorphRunning);
    EXPECT_EQ(readies(), 1u);
    // Equal state names: no fade, "state-ready" at once.
    ASSERT_EQ(errorText(v->setState(S("a"), false)), "");
    EXPECT_FALSE(v->isLookMorphRunning);
    EXPECT_EQ(readies(), 2u);
}

TEST_F(ViewsStates, ConditionsAreSkippedWhileMorphing) {
    // Attribute morph of 0.8 s; "state-ready" comes only from the pass past 0.8.
    CView* v = withStates(windowed, "v", {{"opacity", "0"}},
                          {{"ok", {{"state-attrs", "opacity"}, {"opacity", "1"}, {"duration", "0.8"}}}});
    // The description's timer: "ok" turns itself off once its transition has finished.
    onReady(v, "off", {{"condition-state-set", "ok"}, {"unset-state", "ok"}});
    sink->events.clear();
    ASSERT_EQ(errorText(v->setState(S("ok"), false)), "");
    tick(0.4);
    EXPECT_TRUE(v->isStateActive(S("ok")));
    // The pass past 0.8 raises "state-ready". The command pings once and clears "ok", which starts
    // a new morph back toward 0.
    tick(0.81);
    EXPECT_FALSE(v->isStateActive(S("ok")));
    EXPECT_EQ(readies(), 1u);
    EXPECT_TRUE(v->isAttrMorphRunning) << "now fading out";
}

// A "state-ready" command that sets a state the view already has reaches the look morph with equal
// names, which raises "state-ready" again: it waits for the next tick instead of recursing.
TEST_F(ViewsStates, StateReadyRaisedByItsOwnCommandsWaitsForTheNextTick) {
    // The command re-sets "hover" on every "state-ready". Equal names raise "state-ready" again,
    // and the count shows one run per pass while the view keeps listening.
    CView* v = withStates(windowed, "v", {}, {{"hover", {{"state-attrs", "color-state"}, {"color-state", "Hover"}}}});
    onReady(v, "again", {{"set-state", "hover"}});
    ASSERT_EQ(errorText(v->setState(S("hover"), false)), "");
    tick(0.01); // the zero-length fade ends: "state-ready", whose command asks for it again
    sink->events.clear();
    for (int i = 2; i <= 4; ++i) {
        tick(0.01 * i);
        EXPECT_EQ(readies(), size_t(i - 1)) << "one run a tick";
        EXPECT_TRUE(v->isListeningRender);
    }
}

} // namespace

namespace {

// A view with a state and commands built from a compiled description, as the editor's description
// builds them; a command without "state-target" acts on its own view, as the template's "." says.
TEST_F(ViewsStates, FromACompiledDescription) {
    using objtest::Entry;
    // `top` is the description's unnamed root and `panel` its child. Loading it on `ui` makes the
    // panel reachable as `ui.panel`.
    Entry top("", "");
    Entry panel("ui:view", "panel");
    panel.attr("is-root-view", "true").attr("window", "ui.win").attr("opacity", "0.0");
    panel.child(Entry("ui:view-state", "state-shown")
                    .attr("state-name", "shown")
                    .attr("state-attrs", "opacity color-state")
                    .attr("opacity", "1.0")
                    .attr("color-state", "Hover")
                    .attr("duration", "0.1")
                    .attr("morph-duration", "0.05"));
    panel.child(Entry("ui:view-command", "show").attr("on-event", "mouse-press").attr("set-state", "shown"));
    // Pings only while "shown" is active.
    panel.child(Entry("ui:view-command", "ready")
                    .attr("on-event", "state-ready")
                    .attr("condition-state-set", "shown")
                    .attr("run-event", "ping")
                    .attr("run-event-target", "ui.sink"));
    top.child(panel);
    // Each run of this case registers its description under a new name.
    static int counter = 0;
    const std::string name = "views-state-description-" + std::to_string(counter++);
    objtest::registerDescription(name, objtest::compile(top));
    ASSERT_EQ(errorText(ui->loadFromResource(S(name.c_str()), false)), "");
    auto* view = dynamic_cast<CView*>(ui->findObject(S("ui.panel")));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->states.contains(S("shown")));
    CAttrMap params;
    // The "show" command has no "state-target", so it sets "shown" on the panel itself.
    ASSERT_EQ(errorText(view->runEvent(S("mouse-press"), &params)), "");
    EXPECT_TRUE(view->isStateActive(S("shown"))) << "the default state target";
    EXPECT_TRUE(view->isAttrMorphRunning && view->isLookMorphRunning);
    // Ticks up to about 0.18 pass both the 0.1 s opacity morph and the 0.05 s look fade.
    for (double t = 0.02; t < 0.2; t += 0.02)
        tick(t);
    EXPECT_EQ(view->getAttrReal(S("opacity")), 1.0);
    EXPECT_EQ(view->currentLook.colorState.toNarrow(), "Hover");
    EXPECT_EQ(readies(), 1u);
    EXPECT_FALSE(view->isListeningRender);
}

} // namespace
