// The audio value list in every mode, and the routing and channel labels.
#include "BindingSupport.h"

#include "Audio/Converters/CAudioParamConverter.h"

using namespace bindtest;
using qor::CString;

namespace {

// An enumeration converter over fixed names (index = value); "Reserve" where the case asks for it.
class NamesConverter : public qor::CAudioParamConverter {
public:
    // Parsing text into a value never succeeds through this path: `ok` is set to false when given,
    // and 0 is returned.
    double textToValue(const qor::CAudioParamInfo&, int32_t, const CString&, bool* ok) override {
        if (ok) *ok = false;
        return 0.0;
    }
    // Passes `ok` straight to `CString::toReal`, so plain numeric text parses and anything else
    // reports failure there.
    double parseValue(const qor::CAudioParamInfo&, int32_t, const CString& text, bool* ok) override {
        return text.toReal(ok);
    }
    CString valueToText(const qor::CAudioParamInfo&, int32_t, double value, const qor::CAudioParamData*,
                        int32_t) override {
        // Rounds half away from zero before indexing. For example, 2.5 picks index 3, while -0.5
        // becomes -1 and falls outside the range, giving "?".
        const int32_t i = int32_t(qor::roundHalfAway(value));
        // Only indices 0 to names.size()-1 give a name. Any other value, including every value
        // when `names` is empty, gives "?".
        return i >= 0 && i < int32_t(names.size()) ? CString(names[size_t(i)].c_str()) : CString("?");
    }
    // Shared by every instance and set by the case. Lists already built keep their items until
    // they rebuild, as the "update-values" run in EnumerationNames shows.
    static std::vector<std::string> names;
};
std::vector<std::string> NamesConverter::names;

const qor::CCreatorEntry* listTable() {
    // Static, so the returned pointer stays valid after the call. Registers `NamesConverter` under
    // the class name "test:cvt-names", which EnumerationNames instantiates as the converter object
    // "names".
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:cvt-names", NamesConverter), QOR_CREATOR_END};
    return table;
}

class Lists : public BindingTree {
protected:
    // Order matters here. The converter class is registered, then the parameters are defined
    // before `openEditor` creates the client. Templates are then declared on `ui` so each list can
    // create its "ui:ui-param" children, and finally each parameter gets a bridge named
    // "<name>-bridge".
    void SetUp() override {
        BindingTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry(listTable()), nullptr);
        // The comma-separated defaults become separate values. "Drums,Bass" yields the two group
        // names that the audio-groups list shows.
        text("group-names", "Drums,Bass");
        text("in-channel-names", "In 1,In 2,In 3,In 4");
        // Places channels A and B in group 0 and channels C and D in group 1, which the routing
        // and group cases rely on.
        param("grouping", "Grouping", "0,0,1,1", true, "1", "0", "8");
        // One value per input names the channel it feeds, counting from 1. The default sends In 1
        // to A, In 2 to B, and so on, and 0 leaves an input unrouted.
        param("in-routing", "Routing", "1,2,3,4", true, "1", "0", "32");
        openEditor();
        declareTemplates(ui);
        for (const char* name : {"group-names", "in-channel-names", "grouping", "in-routing"})
            bridge((std::string(name) + "-bridge").c_str(), std::string("plugin.modMain.") + name);
    }
    void text(const char* name, const char* def) {
        define(std::string("modMain.") + name, {{"name", std::string("audio.modMain.") + name},
                                               {"visual-name", name},
                                               {"element-size", "1"},
                                               {"data-type", "string"},
                                               {"def-values", def},
                                               {"converter", "text"},
                                               {"is-single-group", "true"}});
        defined(std::string("plugin.modMain.") + name);
    }
    // The fixed attributes go first and the case's attributes are appended after them. The ";"
    // separator is what splits an item such as "Bass;2" into title "Bass" and value 2.
    qor::CValueListAudio* list(const char* name, const Attrs& attrs, std::string* error = nullptr) {
        Attrs all{{"ui-param-tag", "ui:ui-param"}, {"separator-char", ";"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        return make<qor::CValueListAudio>(ui, "ui:value-list", name, all, error);
    }
    std::vector<std::string> items(qor::CValueList* l) { return strings(l->items); }
    // Always named "sel" under `ui`, so lists refer to it as "ui.sel". The group is set at once
    // and any error fails the case.
    qor::CParamGroupSelector* selector(int32_t group) {
        auto* sel = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", "sel",
                                                  {{"interface-client", "ui.interface-client"}});
        EXPECT_EQ(errorText(sel->setGroup(group)), "");
        return sel;
    }
    void setValues(const char* bridgeName, const Values& values) {
        // An ASSERT inside this helper returns only from the helper. The calling case continues
        // with the values unchanged.
        auto* b = dynamic_cast<CParamBridge*>(ui->findChild(CString(bridgeName)));
        ASSERT_NE(b, nullptr) << bridgeName;
        // Writes all given values into row 0 starting at element 0.
        b->setValues(0, 0, int32_t(values.size()), values.data(), true);
    }
};

} // namespace

TEST_F(Lists, ModesAndTheirErrors) {
    std::string error;
    list("bad", {{"mode", "audio-chanels"}}, &error);
    // Only the first line of the error is compared. When there is no '\n', `find` returns npos and
    // `substr` keeps the whole text.
    EXPECT_EQ(error.substr(0, error.find('\n')), "Invalid value list mode specified: audio-chanels");
    list("bad2", {{"mode", "audio-routing-labels"}, {"routing-label-mode", "everything"}}, &error);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Invalid routing label mode specified: everything");
    // "%d" is rejected because the value is formatted as a double; the `rows` table below confirms
    // "%d" is invalid.
    list("bad3", {{"mode", "audio-min-max"}, {"format", "%d dB"}, {"value-count", "2"}}, &error);
    EXPECT_EQ(error.substr(0, error.find('\n')), "Invalid value format specified: %d dB");
    // These expected indices pin the order of the mode enumerations, so reordering them breaks
    // this check.
    EXPECT_EQ(qor::CValueListAudio::modeOfText(CString("audio-param-values")), 9);
    EXPECT_EQ(qor::CValueListAudio::routingLabelModeOfText(CString("active-group-per-channel")), 5);
}

TEST_F(Lists, ManualMode) {
    auto* manual = list("manual", {{"mode", "manual"}});
    make<qor::CObject>(manual, "ui:textview-p", "p0", {{"content", "One;1"}});
    make<qor::CObject>(manual, "ui:textview-p", "p1", {{"content", "Two;2"}});
    // Manual items come from the paragraph children's content, and only after "update-values"
    // runs.
    EXPECT_EQ(errorText(manual->runEvent(CString("update-values"))), "");
    EXPECT_EQ(items(manual), (std::vector<std::string>{"One;1", "Two;2"}));
    // Titles are the text before the ";" separator.
    EXPECT_EQ(strings(manual->titles), (std::vector<std::string>{"One", "Two"}));
    // With the manual items among the fixed ones they are not listed twice.
    auto* fixed = list("fixed", {{"mode", "manual"}, {"is-add-manual-items", "true"}});
    make<qor::CObject>(fixed, "ui:textview-p", "p0", {{"content", "One;1"}});
    EXPECT_EQ(errorText(fixed->runEvent(CString("update-values"))), "");
    EXPECT_EQ(items(fixed), std::vector<std::string>{"One;1"});
    // With is-add-manual-items, the manual entry counts as fixed and is not appended a second
    // time.
    EXPECT_EQ(fixed->fixedItemCount, 1);
}

TEST_F(Lists, CountsFromTheClient) {
    auto* channels = list("channels", {{"mode", "audio-channels"}});
    // Four internal channels in `Host` give the letters A to D.
    EXPECT_EQ(items(channels), (std::vector<std::string>{"A", "B", "C", "D"}));
    auto* withEmpty = list("channels2", {{"mode", "audio-channels"}, {"add-empty-value", "true"}});
    EXPECT_EQ(items(withEmpty), (std::vector<std::string>{"---", "A", "B", "C", "D"}));
    // The "---" empty entry counts as one fixed item ahead of the channel letters.
    EXPECT_EQ(withEmpty->fixedItemCount, 1);
    auto* outs = list("outs", {{"mode", "audio-outs"}});
    EXPECT_EQ(items(outs), (std::vector<std::string>{"OUT1", "OUT2"}));
    auto* groups = list("groups", {{"mode", "audio-groups"}});
    EXPECT_EQ(items(groups), (std::vector<std::string>{"Drums", "Bass"}));
    // A host with a side chain: the last inputs in parentheses; an input beyond the names parameter's row
    // reads its common row's first element.
    host.ins = 5;
    host.side = 2;
    // The count update is sent and then pumped, so the client already holds the new counts when
    // the list below is built.
    aib->sendUpdateIoChannelCounts(-1);
    qor::sys::pumpMessages();
    auto* ins = list("ins", {{"mode", "audio-ins"}});
    // Five inputs with two side-chain inputs: inputs 4 and 5 are parenthesised, and input 5 has no
    // fifth name, so it shows "In 1".
    EXPECT_EQ(items(ins), (std::vector<std::string>{"In 1", "In 2", "In 3", "(In 4)", "(In 1)"}));
    host.outs = 3;
    aib->sendUpdateIoChannelCounts(-1);
    qor::sys::pumpMessages();
    // The list built earlier follows the new output count without an explicit "update-values".
    EXPECT_EQ(items(outs), (std::vector<std::string>{"OUT1", "OUT2", "OUT3"}));
}

TEST_F(Lists, TheCurrentGroup) {
    auto* none = list("cur0", {{"mode", "audio-curgroup"}});
    EXPECT_EQ(items(none), std::vector<std::string>{"?"});
    // Without a group selector there is no current group (-1), and the single item is "?".
    EXPECT_EQ(none->currentGroup, -1);
    qor::CParamGroupSelector* sel = selector(1);
    auto* cur = list("cur", {{"mode", "audio-curgroup"}, {"group-selector", "ui.sel"}});
    EXPECT_EQ(items(cur), std::vector<std::string>{"Bass"});
    EXPECT_EQ(errorText(sel->setGroup(0)), "");
    EXPECT_EQ(items(cur), std::vector<std::string>{"Drums"});
    qor::CAttrMap params;
    // A non-numeric index is not a group, so the list drops back to -1 and "?".
    params.findOrInsertText("index").setText("abc");
    EXPECT_EQ(errorText(cur->runEvent(CString("group-change"), &params)), "");
    EXPECT_EQ(cur->currentGroup, -1);
    EXPECT_EQ(items(cur), std::vector<std::string>{"?"});
}

TEST_F(Lists, MinMaxTexts) {
    auto* db = list("db", {{"mode", "audio-min-max"},
                           {"format", "%.0f dB"},
                           {"min-value", "-12"},
                           {"max-value", "12"},
                           {"value-count", "5"}});
    // Five evenly spaced values from -12 to 12 step by (12 - (-12)) / (5 - 1) = 6.
    EXPECT_EQ(items(db), (std::vector<std::string>{"-12 dB", "-6 dB", "0 dB", "6 dB", "12 dB"}));
    EXPECT_EQ(errorText(db->setAttribute(CString("value-count"), CString("1"), true)), "");
    // A single value lands on the midpoint: (-12 + 12) / 2 = 0.
    EXPECT_EQ(items(db), std::vector<std::string>{"0 dB"});
    EXPECT_EQ(errorText(db->setAttribute(CString("value-count"), CString("0"), true)), "");
    // A count of 0 produces no items at all.
    EXPECT_TRUE(items(db).empty());
    // The format check and the formatting.
    const struct {
        const char* format;
        bool valid;
    } rows[] = {{"%.0f dB", true}, {"%.1f%%", true}, {"%5.2e", true}, {"%g", true}, {"%d", false},
                {"%f %f", false},  {"%s", false},    {"", false},      {"%", false}, {"%n%f", false},
                {"%*f", false},    {"%'f", false}};
    for (const auto& row : rows)
        EXPECT_EQ(qor::CValueListAudio::isValidFormat(CString(row.format)), row.valid) << row.format;
    EXPECT_EQ(qor::CValueListAudio::formatValue(CString("%.1f%%"), 50.0).toUtf8(), "50.0%");
    const std::string longText = qor::CValueListAudio::formatValue(CString(std::string(80, 'x').append("%f").c_str()), 1.0).toUtf8();
    // Eighty literal characters plus the number come back cut to 63 characters.
    EXPECT_EQ(longText.size(), 63u);
    // With a bridge: the parameter's texts across its range.
    param("band", "Band", "0", true, "1", "0", "40");
    bridge("band-bridge", "plugin.modMain.band");
    auto* band = list("band", {{"mode", "audio-min-max"}, {"bridge", "ui.band-bridge"}, {"format-id", "normal"},
                               {"value-count", "3"}});
    // Three values across 0..40 are 0, 20 and 40, shown in the parameter's own two-decimal text
    // under format-id "normal".
    EXPECT_EQ(items(band), (std::vector<std::string>{"0.00", "20.00", "40.00"}));
}

TEST_F(Lists, EnumerationNames) {
    // The converter object "names" must exist before the parameter naming it as its converter is
    // defined.
    make<qor::CObject>(root, "test:cvt-names", "names", {});
    param("enum", "Enum", "0", true, "1", "0", "3", "names");
    bridge("enum-bridge", "plugin.modMain.enum");
    // Set before the list is built, since the items are read from the converter when the list
    // fills.
    NamesConverter::names = {"Off", "Low", "Mid", "High"};
    auto* e = list("e", {{"mode", "audio-enum-value"}, {"bridge", "ui.enum-bridge"}});
    EXPECT_EQ(items(e), (std::vector<std::string>{"Off", "Low", "Mid", "High"}));
    NamesConverter::names = {"Reserve", "Low", "Mid", "High"};
    EXPECT_EQ(errorText(e->runEvent(CString("update-values"))), "");
    // When the first name is "Reserve", the rebuilt list shows plain indices 0 to 3 instead of
    // names.
    EXPECT_EQ(items(e), (std::vector<std::string>{"0", "1", "2", "3"}));
    auto* numbered = list("n", {{"mode", "audio-enum-value"}, {"bridge", "ui.enum-bridge"}, {"add-empty-value", "true"}});
    // With add-empty-value, the "---" entry takes the first slot, and the remaining indices carry
    // ";value" forms counting from 1.
    EXPECT_EQ(items(numbered), (std::vector<std::string>{"---", "1;1", "2;2", "3;3"}));
    NamesConverter::names = {"Off", "Low", "Reserve", "High"};
    auto* hidden = list("h", {{"mode", "audio-enum-value"}, {"bridge", "ui.enum-bridge"}, {"is-hide-reserve", "true"}});
    // With is-hide-reserve, the items stop before the "Reserve" entry, so "High" after it is not
    // listed.
    EXPECT_EQ(items(hidden), (std::vector<std::string>{"Off", "Low"}));
    // Index mode over a huge range stops at 4096 items.
    auto* wide = list("w", {{"mode", "audio-enum-value"},
                            {"bridge", "ui.enum-bridge"},
                            {"is-enum-index-mode", "true"},
                            {"enum-min-index", "0"},
                            {"enum-max-index", "100000"}});
    // An index range of 0..100000 is capped at `kMaxEnumItems` items rather than listing every
    // index.
    EXPECT_EQ(wide->items.count(), qor::CValueListAudio::kMaxEnumItems);
    // The minimum 2.2 lies above the maximum 1.6, so the enumeration list stays empty.
    param("flat", "Flat", "0", true, "1", "2.2", "1.6");
    bridge("flat-bridge", "plugin.modMain.flat");
    auto* flat = list("f", {{"mode", "audio-enum-value"}, {"bridge", "ui.flat-bridge"}});
    EXPECT_TRUE(items(flat).empty());
}

TEST_F(Lists, ParameterValuesAndTheReadyRule) {
    auto* values = list("v", {{"mode", "audio-param-values"}, {"bridge", "ui.in-channel-names-bridge"}});
    EXPECT_EQ(items(values), (std::vector<std::string>{"In 1", "In 2", "In 3", "In 4"}));
    // Without "bridge" the required role never registers: only fixed items.
    auto* missing = list("m", {{"mode", "audio-param-values"}, {"add-empty-value", "true"}});
    EXPECT_EQ(items(missing), std::vector<std::string>{"---"});
    bridge("late-bridge", "plugin.modMain.none");
    auto* late = list("l", {{"mode", "audio-param-values"}, {"bridge", "ui.late-bridge"}});
    // The bridge names a parameter that was never defined, so the list is not ready and lists
    // nothing.
    EXPECT_FALSE(late->isReady);
    EXPECT_TRUE(items(late).empty());
    // This is the child UI parameter created from the "ui:ui-param" template declared in SetUp.
    auto* p = dynamic_cast<CUIParam*>(late->findChild(CString("ui-param-value")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(errorText(p->setAttribute(CString("bridge"), CString("ui.grouping-bridge"), true)), "");
    EXPECT_TRUE(late->isReady);
    // Re-pointing the child at the grouping bridge makes the list ready. Its four real values
    // 0,0,1,1 appear as two-decimal texts.
    EXPECT_EQ(items(late), (std::vector<std::string>{"0.00", "0.00", "1.00", "1.00"}));
}

TEST_F(Lists, RoutingLabelKinds) {
    param("ms-pairs", "Pairs", "0,0,0,0", true, "1", "0", "16");
    // A value of -1 means no side chain, which is why the minimum is -1.
    param("sidechain", "Sidechain", "-1,-1,-1,-1", true, "1", "-1", "31");
    param("mute", "Mute", "0,0,0,0", true, "1", "0", "1");
    bridge("ms-pairs-bridge", "plugin.modMain.ms-pairs");
    bridge("sidechain-bridge", "plugin.modMain.sidechain");
    bridge("sidechain-mute-bridge", "plugin.modMain.mute");
    // Group 0 (channels A and B) becomes the current group for every list made by `kind`.
    selector(0);
    auto kind = [&](const char* name, const char* mode, const Attrs& extra = {}) {
        Attrs attrs{{"mode", "audio-routing-labels"}, {"routing-label-mode", mode}, {"group-selector", "ui.sel"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        return list(name, attrs);
    };
    auto* full = kind("full", "full");
    auto* all = kind("all", "full", {{"routing-label-show-all-groups", "true"}});
    auto* channels = kind("channels", "active-channels");
    auto* names = kind("names", "active-channel-names");
    auto* groups = kind("groups", "active-groups", {{"routing-label-disable-current", "true"}});
    auto* withChannels = kind("with", "active-groups-with-channels");
    auto* perChannel = kind("per", "active-group-per-channel");
    // Without show-all-groups, only channels of the current group 0 (A and B) are labelled.
    EXPECT_EQ(items(full), (std::vector<std::string>{"In 1[SUP]A[/SUP]", "In 2[SUP]B[/SUP]"}));
    EXPECT_EQ(items(all), (std::vector<std::string>{"In 1[SUP]A[/SUP]", "In 2[SUP]B[/SUP]", "In 3[SUP]C[/SUP]",
                                                    "In 4[SUP]D[/SUP]"}));
    EXPECT_EQ(items(channels), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(items(names), (std::vector<std::string>{"In 1", "In 2"}));
    // disable-current marks the current group's entry "[N/A]". Values count groups from 1.
    EXPECT_EQ(items(groups), (std::vector<std::string>{"[N/A]Drums;1", "Bass;2"}));
    EXPECT_EQ(items(withChannels), (std::vector<std::string>{"Drums;1", "Bass;2"}));
    // Channels in the current group give 0, and all others give -1.
    EXPECT_EQ(items(perChannel), (std::vector<std::string>{"0", "0", "-1", "-1"}));
    // Two inputs on channel B, none on A; a mid/side pair C+D; D takes a side chain from B; A is muted.
    setValues("in-routing-bridge", {2.0, 2.0, 3.0, 4.0});
    setValues("sidechain-bridge", {-1.0, 1.0, -1.0, 1.0});
    EXPECT_EQ(errorText(all->runEvent(CString("update-values"))), "");
    EXPECT_EQ(items(all), (std::vector<std::string>{"(In 1+In 2)[SUP]B[/SUP]", "In 3[SUP]C[/SUP]",
                                                    "In 4:sc(In 1+In 2)[SUP]D[/SUP]"}));
    setValues("ms-pairs-bridge", {0.0, 0.0, 1.0, 1.0});
    // C and D share pair value 1, so they label as the mid and side of "In 3 & In 4".
    EXPECT_EQ(items(all), (std::vector<std::string>{"(In 1+In 2)[SUP]B[/SUP]", "m(In 3 & In 4)[SUP]C[/SUP]",
                                                    "s(In 3 & In 4):sc(In 1+In 2)[SUP]D[/SUP]"}));
    // A pair value used by three channels forms no pair.
    setValues("ms-pairs-bridge", {0.0, 1.0, 1.0, 1.0});
    EXPECT_EQ(items(all), (std::vector<std::string>{"(In 1+In 2)[SUP]B[/SUP]", "In 3[SUP]C[/SUP]",
                                                    "In 4:sc(In 1+In 2)[SUP]D[/SUP]"}));
    setValues("ms-pairs-bridge", {0.0, 0.0, 0.0, 0.0});
    // A now has no inputs, so it also reports -1 even though it belongs to group 0.
    EXPECT_EQ(items(perChannel), (std::vector<std::string>{"-1", "0", "-1", "-1"}));
    EXPECT_EQ(items(withChannels), (std::vector<std::string>{"Drums;1", "Bass;2"}));
    // Muting every channel of group 1 (C and D) removes it from the group lists.
    setValues("sidechain-mute-bridge", {0.0, 0.0, 1.0, 1.0});
    // Bass disappears once both of its channels are muted.
    EXPECT_EQ(items(groups), (std::vector<std::string>{"[N/A]Drums;1"}));
    EXPECT_EQ(items(names), (std::vector<std::string>{"In 1", "In 2"}));
    // Group 0 has channel A without inputs: it stays in "active-groups" only.
    setValues("in-routing-bridge", {0.0, 0.0, 3.0, 4.0});
    setValues("sidechain-mute-bridge", {0.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(items(groups), (std::vector<std::string>{"[N/A]Drums;1", "Bass;2"}));
    // Group 0's only channel without inputs keeps Drums in "active-groups" but drops it from
    // "active-groups-with-channels".
    EXPECT_EQ(items(withChannels), (std::vector<std::string>{"Bass;2"}));
    // A routing value above the channel count routes nowhere that is labelled.
    setValues("in-routing-bridge", {9.0, -3.0, 0.0, 0.0});
    EXPECT_TRUE(items(all).empty());
}

TEST_F(Lists, GroupColours) {
    make<TestSwatch>(ui, "test:swatch", "swatch", {});
    // Two groups' colour indices, separated by ";". Group 0 takes index 1, which is "blue" in the
    // swatch's two-entry list.
    param("group-color", "Colour", "1;5", false, "1", "0", "8");
    bridge("color-bridge", "plugin.modMain.group-color");
    auto* groups = list("groups", {{"mode", "audio-routing-labels"},
                                   {"routing-label-mode", "active-groups"},
                                   {"group-color-swatch", "ui.swatch"}});
    // The description places the colour parameter below the list itself.
    make<CUIParam>(groups, "ui:ui-param", "ui-param-group-color", {{"bridge", "ui.color-bridge"}, {"is-update-on-any-group", "true"}});
    // The list is refilled only after the colour parameter is placed below it.
    EXPECT_EQ(errorText(groups->runEvent(CString("update-values"))), "");
    // Group 1's colour index 5 lies outside the swatch: no colour.
    EXPECT_EQ(items(groups), (std::vector<std::string>{"blue Drums;1", "Bass;2"}));
    EXPECT_EQ(errorText(groups->setAttribute(CString("group-color-swatch"), CString("ui.nothing"), true)), "");
    const std::vector<std::string> before = items(groups);
    // Setting the attribute succeeds; the missing swatch is only reported when the list next
    // updates.
    EXPECT_NE(errorText(groups->runEvent(CString("update-values"))).find("non-existent object 'ui.nothing'"),
              std::string::npos);
    // A failed update leaves the previous items unchanged.
    EXPECT_EQ(items(groups), before);
}
