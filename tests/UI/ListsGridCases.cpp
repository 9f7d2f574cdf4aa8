// A routing grid of 32 objects on a parameter of the test registry: changes from the audio side reach
// exactly the right child, a user's choice reaches the bridge as one change, an unresolvable value list
// ends, the mends' limits; and the count of list builds of one value update on grids of 8 and 32.
#include "ListsSupport.h"

using namespace liststest;

namespace {

// Sets the number of grid objects, the length of the routing parameter and the highest channel in
// the value list, which holds items 0 through 32.
constexpr int kChannels = 32;

// Values i + 1 (wrapping to 0) for the 32 inputs, as "a,b,c...".
std::string routingDefaults() {
    // The result is comma-separated, with a comma only before elements after the first: i = 0
    // gives "1", i = 31 gives (31 + 1) % 33 = 32, so the string runs "1,2,...,32".
    std::string out;
    for (int i = 0; i < kChannels; ++i)
        out += (i ? "," : "") + std::to_string((i + 1) % (kChannels + 1));
    return out;
}

class ListsGrid : public ListsTree {
protected:
    void SetUp() override {
        ListsTree::SetUp();
        // With these defaults, child 0 starts at value 1 and child 31 at 32, which is why the
        // cases expect the titles "Ch 1" and "Ch 32".
        param("in-routing", "Input routing", routingDefaults().c_str(), true, "1", "0", "32");
        param("in-count", "Inputs", "32", true, "1", "-64", "64");
        openEditor();
        bridge("in-routing-bridge", "plugin.modMain.in-routing");
        // A second bridge on the same parameter, so a case can change values without going through
        // the grid's bridge and watch how the grid follows.
        bridge("audio-side", "plugin.modMain.in-routing"); // another user of the parameter
        bridge("in-count-bridge", "plugin.modMain.in-count");
        // With ";" as the separator, each text view's content splits into a title and a value, so
        // "Ch 3;3" yields the title "Ch 3" with value 3.
        channels = make<qor::CValueList>(ui, "ui:value-list-manual", "channels", {{"separator-char", ";"}});
        // Item 0 is "Off", with value 0. Items 1 to 32 follow, so a popup index equals the channel
        // value.
        std::vector<std::string> texts{"Off;0"};
        for (int i = 1; i <= kChannels; ++i)
            texts.push_back("Ch " + std::to_string(i) + ";" + std::to_string(i));
        for (size_t i = 0; i < texts.size(); ++i)
            make<qor::CObject>(channels, "ui:textview-p", ("p" + std::to_string(i)).c_str(), {{"content", texts[i]}});
        // Fills the list before any grid is built, so the grids resolve titles at once.
        EXPECT_EQ(errorText(channels->runEvent(CString("update-values"))), "");
        qor::sys::pumpMessages();
        // Drops the requests sent during setup, so a case's take() sees only its own changes.
        conn->sent.clear();
    }
    CControlArray* routingGrid(const char* valueListPath = "ui.channels", int count = kChannels) {
        return grid({{"object-tag", "test:buttons-item"}, {"object-count", std::to_string(count)},
                     {"object-value-list", valueListPath}},
                    {uiParamEntry("ui-param-values", "in-routing-bridge")});
    }
    // The list that "ui.channels" names; every grid built by routingGrid() reads titles from it by
    // default.
    qor::CValueList* channels = nullptr;
};

// A value list of 33 items that counts its builds.
class CountingList : public Source {
public:
    // Source starts with three placeholder names, so they are cleared. Ids were empty, so index i
    // and id i line up, and value 1 resolves to "Ch 1".
    CountingList() {
        names.clear();
        for (int32_t i = 0; i <= kChannels; ++i) {
            names.push_back("Ch " + std::to_string(i));
            ids.push_back(i);
        }
    }
};

const qor::CCreatorEntry* gridCreators() {
    // Not part of the fixture's registry; the build-count case adds it before making the list.
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:counting-list", CountingList), QOR_CREATOR_END};
    return table;
}

} // namespace

TEST_F(ListsGrid, ChangesOnTheAudioSideReachTheRightChild) {
    // Children start at values 1..32, so every child resolves and none is in the error state.
    CControlArray* a = routingGrid();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->objectCount(), kChannels);
    std::vector<std::string> titles = column(a, "object-value-title");
    EXPECT_EQ(titles[0], "Ch 1");
    EXPECT_EQ(titles[31], "Ch 32");
    EXPECT_EQ(errors(a), std::string(kChannels, '0'));
    // Per-child baseline, so that refreshes caused by the single remote change can be counted.
    std::vector<int> sets;
    for (int i = 0; i < kChannels; ++i)
        sets.push_back(item(a, i)->titleSets);

    // Element 17 changes elsewhere: only child 17 shows something new.
    auto* other = dynamic_cast<CParamBridge*>(ui->findChild(CString("audio-side")));
    const double five = 5;
    // Writes 5 into element 17 of the parameter through the other bridge; the pump delivers the
    // change to the grid.
    other->setValues(0, 17, 1, &five, false);
    qor::sys::pumpMessages();
    std::vector<std::string> now = column(a, "object-value-title");
    for (int i = 0; i < kChannels; ++i)
        EXPECT_EQ(now[i], i == 17 ? "Ch 5" : titles[i]) << i;
    EXPECT_EQ(column(a, "object-value")[17], "5");
    // The button's title follows its item's value title through the template's binding.
    EXPECT_EQ(button(a, 17)->getAttrString(CString("title")).toUtf8(), "Ch 5");
    // One update: every child was refreshed once.
    for (int i = 0; i < kChannels; ++i)
        EXPECT_EQ(item(a, i)->titleSets, sets[i] + 1) << i;
}

TEST_F(ListsGrid, AUsersChoiceIsOneChangeOfTheBridge) {
    CControlArray* a = routingGrid();
    ASSERT_NE(a, nullptr);
    const size_t before = history().size();
    // Index 12 picks "Ch 12;12", so value 12 is expected for element 9 only.
    EXPECT_EQ(choose(a, 9, 12), "");
    std::vector<Request> changes = take({"change-param"});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change().first, 9);
    EXPECT_EQ(changes[0].change().count, 1);
    EXPECT_EQ(changes[0].change().values, Values{12});
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Input routing change");
    EXPECT_EQ(column(a, "object-value-title")[9], "Ch 12");
    // Choosing the "Off" item.
    EXPECT_EQ(choose(a, 31, 0), "");
    // Index 0 picks "Off;0", so the stored value is 0.
    EXPECT_EQ(valueOf(a, 31), 0);
}

TEST_F(ListsGrid, AnUnresolvableValueListPathEnds) {
    // No list resolves at this path, so every child shows "?" and is marked in error.
    CControlArray* a = routingGrid("ui.nowhere");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(column(a, "object-value-title"), std::vector<std::string>(kChannels, "?"));
    EXPECT_EQ(errors(a), std::string(kChannels, '1'));
    EXPECT_EQ(errorText(a->runEvent(CString("object-value-list-update"))), "");
    EXPECT_EQ(choose(a, 3, 7), "");
    // Without a list, the chosen index 7 is stored unchanged as value 7.
    EXPECT_EQ(valueOf(a, 3), 7);
    EXPECT_EQ(column(a, "object-value")[3], "7");
}

TEST_F(ListsGrid, TheMendsLimits) {
    CControlArray* a = routingGrid();
    ASSERT_NE(a, nullptr);
    // A toggle far beyond the objects grows nothing.
    EXPECT_EQ(toggle(a, 1000000), "");
    // An out-of-range index leaves nothing saved; 31, the last child, saves one set of 32 values.
    EXPECT_TRUE(a->savedValues.isEmpty());
    EXPECT_EQ(toggle(a, 31), "");
    EXPECT_EQ(a->savedValues[0].count(), kChannels);

    // A count ui-param whose value is negative: no children, and updates visit none.
    CControlArray* counted = grid({{"object-tag", "test:buttons-item"}, {"object-value-list", "ui.channels"}},
                                  {uiParamEntry("ui-param-count", "in-count-bridge"),
                                   uiParamEntry("ui-param-values", "in-routing-bridge")});
    ASSERT_NE(counted, nullptr);
    counted->countParam->setValue(0, value(3), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(counted->objectCount(), 3);
    // A negative count ends with no children, not with an error.
    counted->countParam->setValue(0, value(-20), -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(counted->objectCount(), 0);
    EXPECT_EQ(errorText(counted->updateValues()), "");

    // A creation failing at the third child leaves two, all of them usable.
    CControlArray* failing = grid({{"object-tag", "test:failing-item"}, {"object-count", "0"}, {"fail-at", "2"},
                                   {"object-value-list", "ui.channels"}},
                                  {uiParamEntry("ui-param-values", "in-routing-bridge")});
    // "fail-at" 2 makes the child at index 2 refuse init, so growing to 32 reports the error and
    // keeps children 0 and 1, titled from routing values 1 and 2.
    EXPECT_NE(errorText(failing->changeObjectCount(kChannels)), "");
    EXPECT_EQ(failing->objectCount(), 2);
    EXPECT_EQ(errorText(failing->updateValues()), "");
    EXPECT_EQ(column(failing, "object-value-title"), (std::vector<std::string>{"Ch 1", "Ch 2"}));
    EXPECT_EQ(choose(failing, 1, 30), "");
    EXPECT_EQ(valueOf(failing, 1), 30);
}

TEST_F(ListsGrid, OneUpdateBuildsTheListAtMostOncePerChild) {
    ASSERT_EQ(qor::buildClassRegistry(gridCreators()), nullptr);
    auto* list = make<CountingList>(ui, "test:counting-list", "counting", {});
    struct Work {
        int builds = 0;
        int sets = 0;
    };
    auto measure = [&](int count) {
        CControlArray* a = routingGrid("ui.counting", count);
        EXPECT_NE(a, nullptr);
        // The list is shared by both measurements, so builds are taken as before/after differences
        // around updateValues().
        Work before{list->builds, 0};
        for (int i = 0; i < count; ++i)
            before.sets += item(a, i)->valueSets + item(a, i)->titleSets;
        EXPECT_EQ(errorText(a->updateValues()), "");
        Work after{list->builds, 0};
        for (int i = 0; i < count; ++i)
            after.sets += item(a, i)->valueSets + item(a, i)->titleSets;
        EXPECT_EQ(column(a, "object-value-title")[0], "Ch 1");
        return Work{after.builds - before.builds, after.sets - before.sets};
    };
    const Work small = measure(8);
    const Work large = measure(32);
    EXPECT_GE(small.builds, 1);
    EXPECT_LE(small.builds, 8);
    EXPECT_LE(large.builds, 32);
    // Each child gets exactly one value set and one title set per update.
    EXPECT_EQ(small.sets, 2 * 8);
    EXPECT_EQ(large.sets, 2 * 32);
    // The work grows with the grid, not with its square.
    EXPECT_LE(large.builds * 8, small.builds * 32);
}
