// View commands and the default control-event handlers: commands bound to a view's events, their
// parameters and targets, conditions, attribute actions, and the hover state of the mouse handlers.
#include "ViewsSupport.h"

#include <stdlib.h>

#include <filesystem>

#include "Core/CApplicationData.h"
#include "Core/CSharedAttribute.h"
#include "Core/CSystem.h"
#include "UI/CViewCommand.h"

using namespace qor;
using namespace viewstest;

namespace {

// Each test gets two event sinks, ui.sink as the command target and ui.win as the root's window,
// plus a view v under the root where commands are registered.
class ViewsCommands : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        sink = make<EventSink>(ui, "test:event-sink", "sink", {});
        window = make<EventSink>(ui, "test:event-sink", "win", {});
        r = root({{"window", "ui.win"}});
        ASSERT_EQ(lastError, "");
        v = make(r, "ui:view", "v", {});
        ASSERT_NE(v, nullptr);
        // Clears anything the window received during setup, so each test sees only the window
        // events that follow.
        window->events.clear();
    }
    // A command with the description template's defaults, then the given attributes.
    CViewCommand* command(CView* view, const char* name, const Attrs& attrs) {
        // The given attributes come after these defaults and win where a name repeats. The tests
        // that set "run-event-target" to ui.sink rely on this.
        Attrs all{{"run-event-target", "."},
                  {"state-target", "."},
                  {"toggle-attr-target", "."},
                  {"is-run-event-bridged", "false"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        return make<CViewCommand>(view, "ui:view-command", name, all);
    }
    // A parameter container under `parent` with "ui:param-data" children (attr, value).
    CObject* container(CObject* parent, const char* name, const Attrs& params, const char* popupTag = "") {
        // The popup tag sits on the container itself. Each pair becomes a child p0, p1, … in list
        // order, and that order decides which of two equal attrs comes last.
        CObject* box = make<CObject>(parent, "core:object", name, {{"popup-tag", popupTag}});
        int i = 0;
        for (const auto& [attr, value] : params)
            make<CObject>(box, "ui:param-data", ("p" + std::to_string(i++)).c_str(), {{"attr", attr}, {"value", value}});
        return box;
    }
    // Runs every command bound to the event on v and returns the error text, empty on success.
    std::string run(const char* event, CAttrMap* params = nullptr) { return errorText(v->runCommand(S(event), params)); }

    EventSink* sink = nullptr;
    EventSink* window = nullptr;
    CView* r = nullptr;
    CView* v = nullptr;
};

TEST_F(ViewsCommands, RegistrationOrderAndTheFirstErrorStopsTheRest) {
    // Three commands on one event run in the order they were registered.
    command(v, "a", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"}});
    command(v, "b", {{"on-event", "mouse-release"}, {"run-event", "fail"}, {"run-event-target", "ui.sink"}});
    command(v, "c", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"}});
    ASSERT_EQ(v->commands.find(S("mouse-release"))->value.count(), 3);
    // b's failure stops the run, so c never reaches the sink. The error carries the sink's message
    // and a frame from the view state code.
    const std::string error = run("mouse-release");
    EXPECT_NE(error.find("sink failed"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/CViewBaseState"), std::string::npos) << error;
    EXPECT_EQ(sink->events, (std::vector<std::string>{"ping()", "fail()"}));
    // An event no command is bound to succeeds without touching anything.
    EXPECT_EQ(run("mouse-press"), "");
    // The unbound event adds nothing to the two events already recorded.
    EXPECT_EQ(sink->events.size(), 2u);
}

TEST_F(ViewsCommands, RegisteringTwiceKeepsOneEntryAndRemovalErasesTheEvent) {
    CViewCommand* c = command(v, "a", {{"on-event", "mouse-press"}});
    // Adding the already registered command again keeps a single entry.
    v->addCommand(S("mouse-press"), c);
    EXPECT_EQ(v->commands.find(S("mouse-press"))->value.count(), 1);
    // A pointer that was never registered is not found, and the list is unchanged.
    v->removeCommand(S("mouse-press"), reinterpret_cast<CViewCommand*>(sink)); // not registered
    EXPECT_EQ(v->commands.find(S("mouse-press"))->value.count(), 1);
    // Removal uses the name of the registration, whatever "on-event" says by now.
    ASSERT_EQ(errorText(c->setAttribute(S("on-event"), S("mouse-exit"), true)), "");
    // Destroying the command removes it under "mouse-press", and the event's now empty entry is
    // erased from the map.
    CObject::destroyObject(c);
    EXPECT_FALSE(v->commands.contains(S("mouse-press")));
    EXPECT_TRUE(v->commands.isEmpty());
}

TEST_F(ViewsCommands, ACommandWithDefaultsOnlyDoesNothing) {
    // The defaults alone name no event, state or attribute, so the run succeeds and nothing
    // changes, even with a map given.
    command(v, "a", {{"on-event", "mouse-release"}});
    CAttrMap params;
    params.findOrInsertText("x").setInt(3);
    EXPECT_EQ(run("mouse-release", &params), "");
    EXPECT_TRUE(v->activeStates.isEmpty());
    EXPECT_TRUE(sink->events.empty());
    EXPECT_TRUE(window->events.empty());
}

TEST_F(ViewsCommands, ContainerValuesAndPopupTag) {
    // Because of the two "a2" children, y is the value that arrives. The container's popup tag is
    // passed as one more parameter.
    container(v, "params", {{"a", "-1"}, {"b", "true"}, {"c", ""}, {"d", "0.5"}, {"e", "Delete preset?"}, {"a2", "x"}, {"a2", "y"}},
              "ui:win-confirmation");
    command(v, "cmd", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"},
                       {"run-event-params", "^params"}});
    EXPECT_EQ(run("mouse-release"), "");
    ASSERT_EQ(sink->events.size(), 1u);
    // -1 an integer, "true" a bool, empty no value, other texts texts; a later child overwrites.
    EXPECT_EQ(sink->events[0], "ping(a=i:-1;a2=s:y;b=b:true;c=-:;d=s:0.5;e=s:Delete preset?;popup-tag=s:ui:win-confirmation)");
}

TEST_F(ViewsCommands, ForwardingWithAndWithoutAMap) {
    container(v, "params", {{"is-shift", "false"}, {"k", "1"}});
    // Both commands share one container and forward " is-shift  missing ". The list is split on
    // spaces, so extra spaces do no harm.
    for (const char* event : {"mouse-release", "mouse-cancel"})
        command(v, event, {{"on-event", event}, {"run-event", "ping"}, {"run-event-target", "ui.sink"},
                           {"run-event-params", "^params"}, {"run-event-forward-params", " is-shift  missing "}});
    CAttrMap params;
    params.findOrInsertText("is-shift").setInt(1);
    params.findOrInsertText("x").setReal(2.5);
    // With a map, the forwarded is-shift = 1 replaces the container's false. Neither x (not in the
    // list) nor "missing" (not in the map) arrives.
    EXPECT_EQ(run("mouse-release", &params), "");
    // Without a map, only the container's values arrive.
    EXPECT_EQ(run("mouse-cancel"), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"ping(is-shift=i:1;k=i:1)", "ping(is-shift=b:false;k=i:1)"}));
}

TEST_F(ViewsCommands, TwoTargetsOneMissingLogsOneLine) {
    // Targets are separated by spaces. The missing one is logged once and skipped, the found one
    // still gets the event, and the run succeeds.
    command(v, "cmd", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.nowhere  ui.sink"}});
    DebugLines debug;
    EXPECT_EQ(run("mouse-release"), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"ping()"}));
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], "Target not found: 'ui.nowhere' (command mouse-release) // " + v->fullName.toNarrow());
}

TEST_F(ViewsCommands, AContainerChildOfAnotherTagFailsBeforeAnyTarget) {
    CObject* box = container(v, "params", {{"a", "1"}});
    // A child that is not ui:param-data makes the parameters unreadable, so the run fails before
    // either target is reached.
    make<CObject>(box, "core:object", "stray", {});
    command(v, "cmd", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.sink ui.win"},
                       {"run-event-params", "^params"}});
    const std::string error = run("mouse-release");
    EXPECT_NE(error.find("Unexpected tag 'core:object', expected <param>."), std::string::npos) << error;
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(ViewsCommands, UnknownEventAtTheTargetIsAnError) {
    // The sink has no event of this name, and the run reports it as an error.
    command(v, "cmd", {{"on-event", "mouse-release"}, {"run-event", "no-such-event"}, {"run-event-target", "ui.sink"}});
    const std::string error = run("mouse-release");
    EXPECT_NE(error.find("Unknown event 'no-such-event'."), std::string::npos) << error;
}

TEST_F(ViewsCommands, StateConditionsHoldOnlyBetweenTransitions) {
    struct Case {
        const char* attr;
        const char* state;
    };
    // Cases 0 and 1 need their state set; cases 2 and 3 need it unset. "a b" is taken as one state
    // name containing a space, so it never matches states set one by one.
    const std::vector<Case> cases{{"condition-state-set", "ok"}, {"condition-state-set", "a b"},
                                  {"condition-state-unset", "ok"}, {"condition-state-unset", "a b"}};
    for (size_t i = 0; i < cases.size(); ++i)
        command(v, ("c" + std::to_string(i)).c_str(),
                {{"on-event", "state-ready"}, {cases[i].attr, cases[i].state}, {"run-event", "ping"},
                 {"run-event-target", "ui.sink"}, {"run-event-params", ("^p" + std::to_string(i)).c_str()}});
    // The containers are made after the commands that name them, and they are still found when the
    // commands run.
    for (size_t i = 0; i < cases.size(); ++i)
        container(v, ("p" + std::to_string(i)).c_str(), {{"case", std::to_string(i)}});
    // Each event reads like "ping(case=i:2)", so the character before the closing bracket is the
    // case number.
    auto ran = [&]() {
        std::string out;
        for (const std::string& e : sink->events)
            out += e.substr(e.size() - 2, 1);
        sink->events.clear();
        return out;
    };
    v->activeStates.findOrInsert(S("a"))->value = 1;
    v->activeStates.findOrInsert(S("b"))->value = 1;
    EXPECT_EQ(run("state-ready"), "");
    EXPECT_EQ(ran(), "23") << "\"ok\" unset; \"a b\" is no single state";
    // Setting ok turns case 0 on and case 2 off; case 3 still holds.
    v->activeStates.findOrInsert(S("ok"))->value = 1;
    EXPECT_EQ(run("state-ready"), "");
    EXPECT_EQ(ran(), "03");
    // While either morph flag is set, the state-ready commands are skipped, even where their
    // conditions hold.
    v->isAttrMorphRunning = true;
    EXPECT_EQ(run("state-ready"), "");
    EXPECT_EQ(ran(), "") << "skipped while an attribute morphs";
    v->isAttrMorphRunning = false;
    v->isLookMorphRunning = true;
    EXPECT_EQ(run("state-ready"), "");
    EXPECT_EQ(ran(), "") << "skipped while the look fades";
    v->isLookMorphRunning = false;
}

TEST_F(ViewsCommands, StateActionsAtTheStateTarget) {
    CView* other = make(r, "ui:view", "other", {});
    // " hover  pushed " sets two states on the view named by state-target; v itself receives none.
    command(v, "set", {{"on-event", "mouse-press"}, {"set-state", " hover  pushed "}, {"state-target", "^other"}});
    command(v, "unset", {{"on-event", "mouse-release"}, {"unset-state", "pushed"}, {"state-target", "^other"}});
    command(v, "toggle", {{"on-event", "mouse-move"}, {"toggle-state", "hover"}, {"state-target", "^other"}});
    // An empty state-target and a target that is not a view both change nothing and give no error.
    command(v, "nowhere", {{"on-event", "mouse-press"}, {"set-state", "x"}, {"state-target", ""}});
    command(v, "plain", {{"on-event", "mouse-press"}, {"set-state", "y"}, {"state-target", "ui.sink"}});
    EXPECT_EQ(run("mouse-press"), "");
    EXPECT_TRUE(other->isStateActive(S("hover")) && other->isStateActive(S("pushed")));
    EXPECT_EQ(other->activeStates.count(), 2);
    EXPECT_TRUE(v->activeStates.isEmpty()) << "an empty state target changes nothing";
    EXPECT_EQ(run("mouse-release"), "");
    EXPECT_FALSE(other->isStateActive(S("pushed")));
    // Each toggle flips hover: off after the first move, on after the second.
    EXPECT_EQ(run("mouse-move"), "");
    EXPECT_FALSE(other->isStateActive(S("hover")));
    EXPECT_EQ(run("mouse-move"), "");
    EXPECT_TRUE(other->isStateActive(S("hover")));
}

TEST_F(ViewsCommands, SetAttrFallsBackToTheViewAndToggleAttrWritesIntegers) {
    // The set-attr target does not exist, so the value is written on v itself, and is-hidden also
    // hides v's area.
    command(v, "hide", {{"on-event", "mouse-press"}, {"set-attr", "is-hidden"}, {"set-attr-value", "true"},
                        {"set-attr-target", "^nowhere"}});
    // "{@name}" is evaluated in the command, giving its own name "other", before the sink receives
    // it.
    command(v, "other", {{"on-event", "mouse-press"}, {"set-attr", "title"}, {"set-attr-value", "{@name}"},
                         {"set-attr-target", "ui.sink"}});
    command(v, "toggle", {{"on-event", "mouse-release"}, {"toggle-attr", "is-active"}, {"toggle-attr-target", "ui.sink"}});
    // An empty toggle target falls back to v, where is-open does not exist yet and becomes the
    // integer 1.
    command(v, "toggle-missing", {{"on-event", "mouse-release"}, {"toggle-attr", "is-open"}, {"toggle-attr-target", ""}});
    // The sink starts with is-active true, so the toggle writes the integer 0.
    ASSERT_EQ(errorText(sink->setAttribute(S("is-active"), S("true"), true)), "");
    EXPECT_EQ(run("mouse-press"), "");
    EXPECT_TRUE(v->getAttrBool(S("is-hidden")));
    EXPECT_FALSE(v->area->isShown);
    EXPECT_EQ(sink->getAttrString(S("title")).toNarrow(), "other") << "the expression took its value in the command";
    EXPECT_EQ(run("mouse-release"), "");
    CAttrValue* active = &sink->attributes.findOrInsert(S("is-active"));
    EXPECT_EQ(active->type, int(CAttrValue::kTypeInt));
    EXPECT_EQ(active->getInt(-1), 0);
    EXPECT_EQ(v->attributes.find(S("is-open"))->value.type, int(CAttrValue::kTypeInt));
    EXPECT_EQ(v->getAttrInt(S("is-open")), 1);
}

TEST_F(ViewsCommands, ResetSharedAttrIgnoresAPlainObject) {
    // The sink is a plain object with a def-value attribute; reset-shared-attr leaves it and its
    // value unchanged.
    ASSERT_EQ(errorText(sink->setAttribute(S("def-value"), S("7"), true)), "");
    command(v, "reset", {{"on-event", "mouse-press"}, {"reset-shared-attr", "ui.sink"}});
    EXPECT_EQ(run("mouse-press"), "");
    EXPECT_TRUE(sink->events.empty());
    EXPECT_EQ(sink->getAttrString(S("def-value")).toNarrow(), "7");
}

TEST_F(ViewsCommands, ResetSharedAttrStoresItsDefault) {
    // The local store in folders of this test's own.
    char pattern[] = "/tmp/qor-views-reset-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then holds the new folder's name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The user and common configuration folders point inside the temporary folder, so the store
    // writes nowhere else.
    setenv("XDG_CONFIG_HOME", (folder + "/user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder + "/common").c_str(), 1);
    // The module folder is saved here and put back at the end of the test.
    const CString savedModuleFolder = moduleFolder();
    moduleFolder() = CString((folder + "/module/").c_str());
    // The store is reset so it reads the folders just set. It is reset again at the end.
    CLocalData::instance().resetForTesting();
    // Registers the classes that make "core:shared-attribute" objects.
    ASSERT_EQ(errorText(buildClassRegistry(sharedAttributeCreatorTable())), "");
    auto* setting = make<CSharedAttribute>(ui, "core:shared-attribute", "tablet-mode",
                                           {{"attribute", "value"}, {"data-name", "views-reset-item"}, {"def-value", "dflt"}});
    ASSERT_EQ(lastError, "");
    command(v, "reset", {{"on-event", "mouse-press"}, {"reset-shared-attr", "ui.tablet-mode"}});
    // The reset writes the default "dflt" under the attribute's data name, which is read back as
    // raw bytes below.
    EXPECT_EQ(run("mouse-press"), "");
    CByteBuffer stored;
    CLocalData::instance().load(S("views-reset-item"), stored, CApplicationData::kTypeString, true);
    const std::string bytes(reinterpret_cast<const char*>(stored.data()), size_t(stored.size()));
    EXPECT_NE(bytes.find("dflt"), std::string::npos) << "the default is the stored item";
    CObject::destroyObject(setting);
    CLocalData::instance().resetForTesting();
    moduleFolder() = savedModuleFolder;
    // Removal errors are ignored; the test's result does not depend on them.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(ViewsCommands, SetStateEventWithoutStateSetsNothing) {
    CAttrMap params;
    // Without a "state" parameter, the handler inserts one into the map and sets no state.
    EXPECT_EQ(errorText(v->runEvent(S("set-state"), &params)), "");
    EXPECT_TRUE(params.contains(S("state"))) << "the absent parameter is inserted";
    EXPECT_TRUE(v->activeStates.isEmpty());
    params.findOrInsertText("state").setText("b-state");
    EXPECT_EQ(errorText(v->runEvent(S("set-state"), &params)), "");
    EXPECT_TRUE(v->isStateActive(S("b-state")));
    // unset-state reads the same parameter and clears the state again.
    EXPECT_EQ(errorText(v->runEvent(S("unset-state"), &params)), "");
    EXPECT_TRUE(v->activeStates.isEmpty());
}

// A confirmation button closes its own window: the command that runs the event destroys the view that
// runs the commands; nothing after it runs and nothing touches the view again.
TEST_F(ViewsCommands, ACommandThatDestroysItsOwnViewEndsTheRun) {
    CView* button = make(r, "ui:view", "button", {});
    for (const char* name : {"first", "second"})
        command(button, name, {{"on-event", "mouse-release"}, {"run-event", "destroy"}, {"run-event-target", "ui.sink"}});
    command(button, "third", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"},
                              {"set-state", "pushed"}});
    // The sink destroys its victim when it receives "destroy".
    sink->victim = button;
    CAttrMap params;
    // Only the first command's "destroy" reaches the sink. The second and third commands never
    // run, and the third's state is never set on the destroyed view.
    EXPECT_EQ(errorText(button->onMouseRelease(&params)), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"destroy"}));
    EXPECT_EQ(r->findChild(S("button")), nullptr);
    // The same with an error after the destruction: the frames name the view that has gone.
    CView* again = make(r, "ui:view", "again", {});
    command(again, "first", {{"on-event", "mouse-release"}, {"run-event", "destroy"}, {"run-event-target", "ui.sink"}});
    sink->victim = again;
    // This time the sink fails after destroying the view, and the error still names the view by
    // its full path.
    sink->failAfterDestroy = true;
    const std::string error = errorText(again->onMouseRelease(&params));
    EXPECT_NE(error.find("failed after"), std::string::npos) << error;
    EXPECT_NE(error.find("// ui.root.again"), std::string::npos) << error;
}

TEST_F(ViewsCommands, ACommandThatDestroysItselfEndsTheRun) {
    CViewCommand* first = command(v, "first", {{"on-event", "mouse-release"}, {"run-event", "destroy"},
                                               {"run-event-target", "ui.sink"}, {"set-state", "pushed"}});
    command(v, "second", {{"on-event", "mouse-release"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"}});
    // The first command destroys itself. Its own set-state never applies, the second command waits
    // for the next run, and the event keeps one command.
    sink->victim = first;
    EXPECT_EQ(run("mouse-release"), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"destroy"}));
    EXPECT_FALSE(v->isStateActive(S("pushed")));
    EXPECT_EQ(v->commands.find(S("mouse-release"))->value.count(), 1);
    // The next run finds the remaining command.
    EXPECT_EQ(run("mouse-release"), "");
    EXPECT_EQ(sink->events.back(), "ping()");
}

TEST_F(ViewsCommands, CommandOutsideAViewIsRefused) {
    // The command checks its parent when created and reports the failure through lastError.
    make<CViewCommand>(sink, "ui:view-command", "cmd", {{"on-event", "ping"}});
    EXPECT_NE(lastError.find("Parent object is not a view."), std::string::npos) << lastError;
}

// ---------------------------------------------------------------------------------------------------
// Control-event defaults.

class ViewsControlEvents : public ViewsCommands {};

TEST_F(ViewsControlEvents, EnterRunsCommandsThenSetsHover) {
    // The condition requires hover to be unset, so the command runs only if it runs before the
    // handler sets hover.
    command(v, "cmd", {{"on-event", "mouse-enter"}, {"condition-state-unset", "hover"}, {"run-event", "ping"},
                       {"run-event-target", "ui.sink"}});
    EXPECT_EQ(errorText(v->runEvent(S("mouse-enter"))), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"ping()"})) << "the command ran before \"hover\"";
    EXPECT_TRUE(v->isStateActive(S("hover")));
    EXPECT_EQ(errorText(v->runEvent(S("mouse-exit"))), "");
    EXPECT_FALSE(v->isStateActive(S("hover"))) << "exit unsets it without commands of its own";
}

TEST_F(ViewsControlEvents, AFailingEnterCommandLeavesHoverUnset) {
    // The frame comes from the control-event code. Hover stays unset because the enter commands
    // failed.
    command(v, "cmd", {{"on-event", "mouse-enter"}, {"run-event", "fail"}, {"run-event-target", "ui.sink"}});
    const std::string error = errorText(v->runEvent(S("mouse-enter")));
    EXPECT_NE(error.find("sink failed"), std::string::npos);
    EXPECT_NE(error.find("Sources/UI/CViewBaseCtlEvents"), std::string::npos) << error;
    EXPECT_FALSE(v->isStateActive(S("hover")));
}

TEST_F(ViewsControlEvents, EachMouseHandlerRunsItsOwnEventWithOrWithoutTheMap) {
    // The flag tells whether the handler passes the map on. The two cancel handlers run their
    // commands without it, so x is not forwarded.
    const std::vector<std::pair<const char*, bool>> events{
        {"mouse-cancel", false},  {"mouse-cancel-r", false}, {"mouse-move", true},     {"mouse-press", true},
        {"mouse-press-r", true}, {"mouse-release", true},   {"mouse-release-r", true}};
    for (const auto& [event, takes] : events)
        command(v, event, {{"on-event", event}, {"run-event", "ping"}, {"run-event-target", "ui.sink"},
                           {"run-event-forward-params", "x"}});
    for (const auto& [event, takes] : events) {
        sink->events.clear();
        CAttrMap params;
        params.findOrInsertText("x").setInt(4);
        // Each handler runs only the command bound to its own event, so the sink gets a single
        // ping.
        EXPECT_EQ(errorText(takes ? v->runEvent(S(event), &params) : v->runEvent(S(event))), "") << event;
        EXPECT_EQ(sink->events, (std::vector<std::string>{takes ? "ping(x=i:4)" : "ping()"})) << event;
    }
    // The other control events do nothing by default, commands or not.
    for (const char* event : {"focus", "blur", "key-press", "mouse-wheel", "mouse-xbutton-release"})
        command(v, event, {{"on-event", event}, {"run-event", "ping"}, {"run-event-target", "ui.sink"}});
    sink->events.clear();
    CAttrMap params;
    // These default handlers run no commands, with or without a map.
    for (const char* event : {"focus", "key-press", "mouse-wheel", "mouse-xbutton-release"})
        EXPECT_EQ(errorText(v->runEvent(S(event), &params)), "") << event;
    EXPECT_EQ(errorText(v->runEvent(S("blur"))), "");
    EXPECT_TRUE(sink->events.empty());
}

TEST_F(ViewsControlEvents, ClickThroughFlag) {
    // A view that has not been initialised starts as click-through.
    CView fresh;
    EXPECT_TRUE(fresh.isClickThrough) << "after construction";
    fresh.removeFromParent();
    EXPECT_FALSE(v->isClickThrough) << "after init without the attribute";
    // "yes" is not read as a bool, so is-focusable stays false.
    CView* label = make(r, "ui:view", "label", {{"is-click-through", "true"}, {"is-focusable", "yes"}});
    EXPECT_TRUE(label->isClickThrough);
    EXPECT_FALSE(label->isFocusable) << "not a bool: false";
    ASSERT_EQ(errorText(label->setAttribute(S("is-click-through"), S("false"), true)), "");
    EXPECT_FALSE(label->isClickThrough);
    // "1" counts as true for this attribute.
    ASSERT_EQ(errorText(label->setAttribute(S("is-click-through"), S("1"), true)), "");
    EXPECT_TRUE(label->isClickThrough);
    ASSERT_EQ(errorText(label->setAttribute(S("is-focusable"), S("true"), true)), "");
    EXPECT_FALSE(label->isFocusable) << "read at init only";
}

TEST_F(ViewsControlEvents, ReleaseFocusAsksTheWindow) {
    // The request goes to the window named by the root's attribute, which records "focus-lost".
    EXPECT_EQ(errorText(v->releaseFocus()), "");
    EXPECT_EQ(window->events, (std::vector<std::string>{"focus-lost"}));
    // A second root with no window attribute: its child's release finds no window and does
    // nothing.
    CView* lone = root({}, "ui:view", "lone");
    CView* child = make(lone, "ui:view", "child", {});
    EXPECT_EQ(errorText(child->releaseFocus()), "") << "no window: nothing";
    EXPECT_EQ(window->events.size(), 1u);
}

} // namespace
