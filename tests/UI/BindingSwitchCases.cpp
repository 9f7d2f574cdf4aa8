// The state switch and its condition language: the parser table with its messages, evaluation,
// states applied to targets, template swaps and relative bridge paths.
#include "BindingSupport.h"

using namespace bindtest;
using objtest::Entry;
using qor::CString;
using qor::CStateSwitch;

namespace {

// Cuts at the first newline and keeps the whole text when there is none, because npos as the
// length takes the rest; error checks compare only this first line of a possibly multi-line
// message.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Parses without creating anything; the conditions as "name[element]!=v v" lines.
std::string parse(const char* text, const char* defaultBridge, std::vector<std::string>* conditions = nullptr) {
    // The state lives only for this call: nothing reads it after the conditions are flattened into
    // text.
    qor::CStateSwitchState state;
    const std::string error =
        errorText(CStateSwitch::parseExpression(CString(text), CString(defaultBridge), state, CString(), nullptr));
    // Each condition group becomes one line and its conditions are joined by " & ", so
    // "ui.b=2&ui.c=3" reads back as "ui.b[0]=2 & ui.c[0]=3"; a missing index shows as element 0.
    if (conditions) {
        for (const qor::CStateSwitchCondGroup* g : state.condGroups) {
            std::string line;
            for (const qor::CStateSwitchCondition* c : g->conditions) {
                if (!line.empty()) line += " & ";
                // A negated condition prints "!=" once, however the negation was written.
                line += c->name.toUtf8() + "[" + std::to_string(c->element) + "]" + (c->negated ? "!=" : "=");
                for (int32_t i = 0; i < c->values.count(); ++i)
                    line += (i ? " " : "") + std::to_string(c->values[i]);
            }
            conditions->push_back(line);
        }
    }
    // An empty result means the text parsed; otherwise it is the first line of the error.
    return firstLine(error);
}

// Gives each test two parameters, "offline" and "level" (three values in one row), with a bridge
// for each, plus an object "offline-holder" with a child "frame" that states reach by the relative
// path "^offline-holder.frame".
class Switch : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        param("offline", "Offline", "0", true, "1", "0", "1");
        param("level", "Level", "0,0,0", true, "1", "-10", "10");
        openEditor();
        offline = bridge("host-offline-bridge", "plugin.modMain.offline");
        level = bridge("level-bridge", "plugin.modMain.level");
        holder = make<qor::CObject>(ui, "core:object", "offline-holder", {});
        frame = make<qor::CObject>(holder, "core:object", "frame", {});
        // The size attribute marks which template a swapped object came from, so TemplateSwaps can
        // tell "big" from "small" by reading it.
        declareTemplates(ui, {objtest::templateEntry("big", "core:object", Entry().attr("size", "big")),
                              objtest::templateEntry("small", "core:object", Entry().attr("size", "small"))});
    }
    // Builds a switch below `ui` from a description entry; the error text of the build.
    std::string build(const Entry& switchEntry) {
        // The switch is wrapped in a "ui" node so that loading the description places it under the
        // existing ui object.
        Entry node("core:object", "ui");
        node.child(switchEntry);
        // The counter gives each build its own description name (binding-switch-1,
        // binding-switch-2 and so on), so a second build in one test never reuses an earlier
        // registration.
        static int serial = 0;
        const std::string name = "binding-switch-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        return errorText(ui->loadFromResource(CString(name.c_str()), false));
    }
    // A null argument leaves its attribute out; a state without "if" is the fallback that the
    // tests see applied only when no conditional state holds, and `values` carries the attribute
    // values named in state-attrs.
    static Entry state(const char* name, const char* ifText, const char* target, const char* attrs,
                       std::vector<std::pair<std::string, std::string>> values = {}) {
        Entry e("ui:state-data", name);
        if (ifText) e.attr("if", ifText);
        if (target) e.attr("state-target", target);
        if (attrs) e.attr("state-attrs", attrs);
        for (const auto& [k, v] : values)
            e.attr(k, v);
        return e;
    }
    CStateSwitch* switchNamed(const char* name) {
        return dynamic_cast<CStateSwitch*>(ui->findChild(CString(name)));
    }
    // Writes one value into element `element` of group 0; the switch reacts to the change report
    // that follows.
    void set(CParamBridge* b, int32_t element, double v) { b->setValues(0, element, 1, &v, false); }
    CParamBridge* offline = nullptr;
    CParamBridge* level = nullptr;
    qor::CObject* holder = nullptr;
    qor::CObject* frame = nullptr;
};

} // namespace

TEST(BindingConditions, TheParserTable) {
    std::vector<std::string> c;
    // '|' separates condition groups and '&' separates the conditions within a group.
    EXPECT_EQ(parse("ui.a=1|ui.b=2&ui.c=3", "", &c), "");
    EXPECT_EQ(c, (std::vector<std::string>{"ui.a[0]=1", "ui.b[0]=2 & ui.c[0]=3"}));
    // Negation may come before '=', before the values, or in both places without cancelling, and
    // spaces around the signs are ignored.
    for (const char* negated : {"ui.a!=1", "ui.a=!1", "ui.a!=!1", " ui.a ! = ! 1 "}) {
        c.clear();
        EXPECT_EQ(parse(negated, "", &c), "") << negated;
        EXPECT_EQ(c, std::vector<std::string>{"ui.a[0]!=1"}) << negated;
    }
    c.clear();
    // Runs of spaces and empty entries between separators ("||&") are skipped; the prefixes 0x, #
    // and $ all read hex, so each of 0x10, #10 and $10 is 16, and a leading minus is accepted.
    EXPECT_EQ(parse("ui.a=1 2  3||&ui.b=0x10 #10 $10 -3", "", &c), "");
    EXPECT_EQ(c, (std::vector<std::string>{"ui.a[0]=1 2 3", "ui.b[0]=16 16 16 -3"}));
    c.clear();
    // A non-numeric index such as "[x]" reads as element 0, while an unclosed "[2" stays part of
    // the name, so that name becomes "ui.a[2" at element 0.
    EXPECT_EQ(parse("ui.a[2]=1&ui.a[x]=1&ui.a[2=1", "", &c), "");
    EXPECT_EQ(c, std::vector<std::string>{"ui.a[2]=1 & ui.a[0]=1 & ui.a[2[0]=1"});
    c.clear();
    // With a default bridge a condition may leave out the name and even the '=': "0" and "!0" are
    // value lists for ui.def[1].
    EXPECT_EQ(parse("=0&0&!0", "ui.def[1]", &c), "");
    EXPECT_EQ(c, std::vector<std::string>{"ui.def[1]=0 & ui.def[1]=0 & ui.def[1]!=0"});
    // With a default bridge, "ui.a=" reads "ui.a" as a value, hence the integer error; only plain
    // decimals with an optional minus, or the hex forms, are accepted, so "+3", "1.5" and "1e2"
    // all fail.
    const struct {
        const char* text;
        const char* defaultBridge;
        const char* message;
    } errors[] = {
        {"|", "", "Condition group list cannot be empty: '|'"},
        {"ui.a=1|&", "", "Condition list cannot be empty: '&'"},
        {"0", "", "Default bridge name is not set."},
        {"ui.a=", "", "Default bridge name is not set."},
        {"ui.a=", "ui.def", "Invalid integer value 'ui.a'"},
        {"ui.a=1=2", "", "Invalid 'if' attribute syntax."},
        {"ui.a=!", "", "Value list cannot be empty: 'ui.a=!'"},
        {"ui.a=1 !2", "", "The '!' sign is only allowed before the list of values: '1 !2'"},
        {"ui.a=+3", "", "Invalid integer value '+3'"},
        {"ui.a=1.5", "", "Invalid integer value '1.5'"},
        {"ui.a=1e2", "", "Invalid integer value '1e2'"},
    };
    for (const auto& row : errors)
        EXPECT_EQ(parse(row.text, row.defaultBridge), row.message) << row.text;
}

TEST(BindingConditions, Evaluation) {
    qor::CStateSwitchState state;
    ASSERT_EQ(errorText(CStateSwitch::parseExpression(CString("a=1|b=-1&c=0"), CString(), state, CString(), nullptr)),
              "");
    std::map<std::string, double> values;
    std::vector<std::string> asked;
    // Records each name it is asked for and reports failure for names missing from the map.
    auto lookup = [&](const qor::CStateSwitchCondition& c, double& v) {
        asked.push_back(c.name.toUtf8());
        auto it = values.find(c.name.toUtf8());
        if (it == values.end()) return false;
        v = it->second;
        return true;
    };
    // 0.5 rounds to 1, so the first group holds and evaluation stops there: only "a" is looked up.
    values = {{"a", 0.5}, {"b", 0.0}, {"c", 0.0}};
    EXPECT_TRUE(CStateSwitch::evaluateState(state, lookup));
    EXPECT_EQ(asked, std::vector<std::string>{"a"});
    // a=0.49 rounds to 0 and fails, but b=-0.5 rounds to -1 and c=0.49 rounds to 0, so the second
    // group holds.
    values = {{"a", 0.49}, {"b", -0.5}, {"c", 0.49}};
    EXPECT_TRUE(CStateSwitch::evaluateState(state, lookup));
    // a=1.5 rounds to 2, and b=-0.49 rounds to 0 rather than -1, so no group holds.
    values = {{"a", 1.5}, {"b", -0.49}, {"c", 0.0}};
    EXPECT_FALSE(CStateSwitch::evaluateState(state, lookup));
    // A condition without a parameter holds.
    values = {{"a", 0.0}, {"b", -1.0}};
    // a=0 fails, b=-1 holds and c is missing from the lookup, so the second group holds.
    EXPECT_TRUE(CStateSwitch::evaluateState(state, lookup));
}

TEST_F(Switch, TheOfflineHolder) {
    Entry sw("ui:state-switch", "offline-switch");
    sw.attr("target", "^offline-holder.frame");
    sw.child(state("hidden", "ui.host-offline-bridge=0", "^offline-holder.frame", "is-hidden", {{"is-hidden", "true"}}));
    sw.child(state("shown", nullptr, "^offline-holder.frame", "is-hidden", {{"is-hidden", "false"}}));
    ASSERT_EQ(build(sw), "");
    CStateSwitch* s = switchNamed("offline-switch");
    ASSERT_NE(s, nullptr);
    // The single condition on the offline bridge needs one UI parameter.
    EXPECT_EQ(s->conditionParams.count(), 1);
    // Offline starts at 0, so "hidden" already holds when the switch is built.
    EXPECT_TRUE(frame->getAttrBool(CString("is-hidden")));
    set(offline, 0, 1.0);
    // With offline at 1 the condition fails and the condition-less "shown" state applies.
    EXPECT_FALSE(frame->getAttrBool(CString("is-hidden")));
    // Applied again on every update, whatever changed meanwhile.
    EXPECT_EQ(errorText(frame->setAttribute(CString("is-hidden"), CString("true"), true)), "");
    set(offline, 0, 1.0);
    EXPECT_FALSE(frame->getAttrBool(CString("is-hidden")));
    set(offline, 0, 0.0);
    // Going back to 0 selects "hidden" again.
    EXPECT_TRUE(frame->getAttrBool(CString("is-hidden")));
}

TEST_F(Switch, StatesInOrderSharedParametersAndRelativePaths) {
    Entry sw("ui:state-switch", "levels");
    // "^level-bridge" is relative and "ui.level-bridge[1]" is absolute, yet both reach the same
    // bridge; "first" targets both the frame and the holder.
    sw.child(state("first", "^level-bridge=0", "^offline-holder.frame ^offline-holder", "mark", {{"mark", "first"}}));
    sw.child(state("second", "ui.level-bridge[1]=0", "^offline-holder.frame", "mark other",
                   {{"mark", "second"}, {"other", "7"}}));
    sw.child(state("rest", nullptr, "^offline-holder.frame", "mark", {{"mark", "none"}}));
    ASSERT_EQ(build(sw), "");
    CStateSwitch* s = switchNamed("levels");
    // One UI parameter for both conditions on the same bridge, whatever path they used.
    EXPECT_EQ(s->conditionParams.count(), 1);
    // With all levels at 0 both conditional states hold and are applied in listed order: "second"
    // overwrites "first" on the frame, the holder keeps "first", and "rest" is not applied.
    EXPECT_EQ(frame->getAttrString(CString("mark")).toUtf8(), "second");
    EXPECT_EQ(holder->getAttrString(CString("mark")).toUtf8(), "first");
    // The text "7" given for "other" reads back as the integer 7.
    EXPECT_EQ(frame->getAttrInt(CString("other")), 7);
    set(level, 0, 4.0);
    EXPECT_EQ(frame->getAttrString(CString("mark")).toUtf8(), "second");
    set(level, 1, 4.0);
    EXPECT_EQ(frame->getAttrString(CString("mark")).toUtf8(), "none");
}

TEST_F(Switch, TemplateSwaps) {
    make<qor::CObject>(ui, "core:object", "panel", {});
    Entry sw("ui:state-switch", "swap");
    sw.attr("target", "^panel");
    // These states carry only a state-tag and no targets or attribute list; the tag names a
    // template that replaces the switch target "^panel".
    sw.child(state("on", "ui.host-offline-bridge=1", nullptr, nullptr, {{"state-tag", "big"}}));
    sw.child(state("off", nullptr, nullptr, nullptr, {{"state-tag", "small"}}));
    ASSERT_EQ(build(sw), "");
    CStateSwitch* s = switchNamed("swap");
    qor::CObject* panel = ui->findChild(CString("panel"));
    ASSERT_NE(panel, nullptr);
    // Offline is 0, so the fallback "off" applies and the panel comes from the "small" template.
    EXPECT_EQ(panel->getAttrString(CString("size")).toUtf8(), "small");
    EXPECT_EQ(s->currentTag.toUtf8(), "small");
    set(offline, 0, 1.0);
    // The panel is looked up again because a swap may put a new object in its place.
    panel = ui->findChild(CString("panel"));
    EXPECT_EQ(panel->getAttrString(CString("size")).toUtf8(), "big");
    // The same tag again replaces nothing.
    set(offline, 0, 1.0);
    // The same pointer shows that no new object was made.
    EXPECT_EQ(ui->findChild(CString("panel")), panel);
    // A tag without a template: an error, and the target keeps its object.
    s->defaultState.tag = CString("missing");
    set(offline, 0, 0.0);
    EXPECT_EQ(ui->findChild(CString("panel")), panel);
    // The failed swap leaves the current tag at the last one that succeeded.
    EXPECT_EQ(s->currentTag.toUtf8(), "big");
    qor::CObject* still = ui->findChild(CString("panel"));
    // Only the first 42 characters are compared, so any text after the template name is ignored.
    EXPECT_EQ(errorText(s->applyStateTag(CString("missing"))).substr(0, 42),
              "Run-time template 'missing' does not exist");
    EXPECT_EQ(ui->findChild(CString("panel")), still);
}

TEST_F(Switch, BuildErrors) {
    const struct {
        Entry node;
        const char* message;
    } rows[] = {
        {state("s", "ui.level-bridge=0", "^offline-holder", nullptr), "Both state-attrs and state-tag are empty in ui.e0.s"},
        {state("s", "ui.level-bridge=0", "^offline-holder", "if"), "Reserved attribute name specified in state-attrs in ui.e1.s"},
        {state("s", "ui.nothing=0", "^offline-holder", "x"), "Unable to find object 'ui.nothing' ('ui.nothing')"},
        {state("s", "ui.offline-holder=0", "^offline-holder", "x"), "Incompatible type of object 'ui.offline-holder' ('ui.offline-holder')"},
        {state("s", "ui.level-bridge=0 !1", "^offline-holder", "x"), "The '!' sign is only allowed before the list of values: '0 !1'"},
    };
    // Switches are named e0, e1 and so on in row order, which is why the messages name "ui.e0.s"
    // and "ui.e1.s".
    int n = 0;
    for (const auto& row : rows) {
        Entry sw("ui:state-switch", "e" + std::to_string(n++));
        sw.child(row.node);
        // The third and fourth rows fail on the condition's object: "ui.nothing" does not exist,
        // and "ui.offline-holder" exists but is not a bridge.
        EXPECT_EQ(firstLine(build(sw)), row.message);
    }
    // A listed name the node does not carry gives the target an empty value.
    Entry sw("ui:state-switch", "ok");
    sw.child(state("s", nullptr, "^offline-holder", "absent"));
    EXPECT_EQ(build(sw), "");
    EXPECT_TRUE(holder->attributes.contains(CString("absent")));
}
