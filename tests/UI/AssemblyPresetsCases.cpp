// The preset manager, the routing presets, the channel routing, the group names and the channel labels
// of the editor's description: each opens from the control a user clicks, draws and closes without an
// error line; deleting a bank asks first; a routing grid's choice and a typed group name reach the
// instance's parameters through the real bridges.
#include "AssemblySupport.h"

#include "TestHome.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
#include "UI/CDynListObject.h"
#include "UI/CFileChooserPopup.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CButton.h"

namespace asmtest {
namespace {

class AssemblyPresets : public AssemblyTest {
protected:
    void SetUp() override {
        AssemblyTest::SetUp();
        plugin->resume();
    }

    // Clicks the opener and returns the window it opened (null when none opened).
    qor::CView* open(qor::CView* opener) {
        EXPECT_EQ(click(opener), "");
        return windowOf(opener);
    }
    // The window drew a picture of its size with more than one colour in it.
    void expectDrawn(qor::CView* window) {
        qor::CWindowRenderer* r = rendererOf(window);
        ASSERT_NE(r, nullptr);
        const qor::CLinearBitmap* picture = pixels(r);
        ASSERT_NE(picture, nullptr) << window->fullName.toNarrow();
        const qor::CRealRect box = window->viewTotalRect();
        EXPECT_EQ(picture->width, int32_t(box.width));
        EXPECT_EQ(picture->height, int32_t(box.height));
        std::set<uint32_t> colours;
        for (int32_t y = 0; y < picture->height; y += 5)
            for (int32_t x = 0; x < picture->width; x += 5) {
                uint32_t c;
                std::memcpy(&c, picture->pixelRow(y) + size_t(x) * 4, 4);
                colours.insert(c & 0xFFFFFFu);
            }
        EXPECT_GT(colours.size(), 2u) << window->fullName.toNarrow();
    }
    // Closes the window with its caption's close button; true when its window went away.
    bool closeByButton(qor::CView* window) {
        if (!window) return false;
        const qor::CString name = window->fullName;
        EXPECT_EQ(click(in(window, "caption.close")), "");
        return find(name.toNarrow()) == nullptr;
    }
    // The audio side applies the editor's changes at the start of a block; the answers come back on the
    // editor's idle calls.
    void roundTrip() {
        plugin->process();
        settle();
        plugin->process();
        settle();
    }
    // The preset manager window with exactly one shared bank, "Live", stored (the store outlives each
    // case of the program); with `select`, its row is selected.
    qor::CPresetManager* managerWithLiveBank(bool select) {
        auto* manager = dynamic_cast<qor::CPresetManager*>(open(mainOpener("ui:win-preset-manager")));
        EXPECT_NE(manager, nullptr);
        if (!manager || !manager->bankList) return nullptr;
        manager->presetCore.sharedBanks.deleteElements();
        auto* live = new qor::CAudioPresetBank;
        live->name = S("Live");
        manager->presetCore.sharedBanks.append(live);
        EXPECT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
        settle();
        if (select) {
            manager->bankList->wrapper->setSelectedParagraph(2);
            EXPECT_EQ(errorText(manager->runEvent(S("preset-update"))), "");
        }
        return manager;
    }
    // A new empty folder below the test's home.
    static std::string newFolder(const char* name) {
        static int serial = 0;
        const std::string folder = testhome::folder() + "/" + name + "-" + std::to_string(++serial);
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        return folder;
    }
    // Clicks the manager's button, then answers the in-editor chooser it opens with the file `name` of
    // `folder` (typed into the name box, then OK); false when no chooser opened.
    bool chooseFile(qor::CView* button, const std::string& folder, const char* name) {
        auto* chooser = dynamic_cast<qor::CFileChooserPopup*>(find("ui.main-window.file-chooser"));
        if (!chooser || click(button) != "" || !chooser->isOpen() || !chooser->popupRoot()) return false;
        proposedName = titleOf(chooser->part("name"));
        if (!chooser->enterFolder(folder)) return false;
        if (errorText(chooser->part("name")->setAttributePlain(S("title"), S(name), true)) != "")
            return false;
        return click(view(chooser->popupRoot()->fullName.toNarrow() + ".buttons.ok")) == "" &&
               !chooser->isOpen();
    }
    std::string proposedName; // what the last chooser's name box proposed
    static std::string titleOf(qor::CObject* o) {
        return o ? o->getAttrString(S("title")).toNarrow() : "<none>";
    }
};

// Every window of this part of the editor, from the control that opens it: the preset manager and the
// routing from the main window, the routing presets, group names and channel labels from the routing
// window. Each draws, carries its title, and closes with its own close button.
TEST_F(AssemblyPresets, EachWindowOpensFromItsButtonDrawsAndCloses) {
    qor::CView* manager = open(mainOpener("ui:win-preset-manager"));
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(dynamic_cast<qor::CPresetManager*>(manager), nullptr);
    EXPECT_EQ(manager->getAttrString(S("title")).toNarrow().rfind("Preset Manager - ", 0), 0u);
    expectDrawn(manager);
    EXPECT_TRUE(closeByButton(manager));

    qor::CView* routing = open(mainOpener("ui:win-routing"));
    ASSERT_NE(routing, nullptr);
    expectDrawn(routing);
    const struct {
        const char* button;
        const char* title;
        const char* list; // a view the window must hold
    } doors[] = {
        {"footer.presets", "Routing Presets", "c.presets.frame.list"},
        {"footer.group-names", "Group Names", "names"},
        {"footer.channel-labels", "Input Channel Labels", "names"},
    };
    for (const auto& d : doors) {
        SCOPED_TRACE(d.button);
        qor::CView* window = open(in(routing, d.button));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(titleOf(window), d.title);
        EXPECT_EQ(titleOf(in(window, "caption.title")), d.title);
        EXPECT_NE(in(window, d.list), nullptr);
        expectDrawn(window);
        EXPECT_TRUE(closeByButton(window));
    }
    EXPECT_TRUE(closeByButton(routing));
    EXPECT_EQ(system.windows.size(), 1u); // the main window alone
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The routing presets window: presets of the routing registry kept in the global store (the embedded
// default item gives the first), no bank list, four preset buttons and the routing wording.
TEST_F(AssemblyPresets, TheRoutingPresetsWindowShowsTheSharedRoutingPresets) {
    qor::CView* routing = open(mainOpener("ui:win-routing"));
    auto* presets = dynamic_cast<qor::CPresetManager*>(open(in(routing, "footer.presets")));
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(presets->bankList, nullptr);
    ASSERT_NE(presets->presetList, nullptr);
    EXPECT_GT(presets->presetList->wrapper->paragraphs.count(), 0);
    for (const char* b : {"add", "delete", "replace", "activate"})
        EXPECT_NE(in(presets, std::string("c.presets.buttons.") + b), nullptr) << b;
    for (const char* b : {"load", "save", "set-default"})
        EXPECT_EQ(in(presets, std::string("c.presets.buttons.") + b), nullptr) << b;
    EXPECT_EQ(titleOf(in(presets, "c.presets.buttons.replace")), "Update");
    EXPECT_EQ(
        in(presets, "c.presets.buttons.add")->getAttrString(S("hint")).toNarrow(),
        "Add a new preset ([IMG=is.button#IconRMB:HIDIcon] to insert a preset). Current state of routing "
        "will be stored in this preset.");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A routing preset comes back from the quick routing preset selector and from the routing presets
// window's Activate button.
TEST_F(AssemblyPresets, ARoutingPresetActivatesFromTheQuickSelectorAndTheWindow) {
    qor::CView* routing = open(mainOpener("ui:win-routing"));
    ASSERT_NE(routing, nullptr);
    qor::CAudioParam* p = param("plugin.modMain.io-params.in-routing");
    ASSERT_NE(p, nullptr);
    auto* quick = dynamic_cast<qor::CButton*>(in(routing, "footer.quick-preset-list"));
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->getAttrString(S("hint")).toNarrow(), "Quick routing preset selector.");
    auto* list = dynamic_cast<qor::CDynListObject*>(quick->findChild(S("dynlist-presets")));
    ASSERT_NE(list, nullptr);
    qor::CStringArray titles;
    list->getList(0, titles, false);
    ASSERT_GE(titles.count(), 1);
    EXPECT_EQ(titles[0]->toNarrow(), "Default Stereo");

    auto* grid = dynamic_cast<qor::CButton*>(in(routing, "grids.inputs.in-routing.object0.button"));
    ASSERT_NE(grid, nullptr);
    const auto reroute = [&] {
        qor::CAttrMap choice;
        choice.findOrInsertText("index").setInt(5);
        ASSERT_EQ(errorText(grid->runEvent(S("popup-result"), &choice)), "");
        roundTrip();
        ASSERT_DOUBLE_EQ(p->currentValues().elementValue(0, 0), 5.0);
    };
    reroute();
    // The popup list reports the chosen line to the selector.
    qor::CAttrMap chosen;
    chosen.findOrInsertText("list-id").setInt(0);
    chosen.findOrInsertText("index").setInt(0);
    ASSERT_EQ(errorText(quick->runEvent(S("popup-result"), &chosen)), "");
    roundTrip();
    EXPECT_DOUBLE_EQ(p->currentValues().elementValue(0, 0), 1.0);
    EXPECT_EQ(titleOf(grid), "A");

    reroute();
    auto* presets = dynamic_cast<qor::CPresetManager*>(open(in(routing, "footer.presets")));
    ASSERT_NE(presets, nullptr);
    presets->presetList->wrapper->setSelectedParagraph(0);
    ASSERT_EQ(errorText(presets->runEvent(S("preset-update"))), "");
    ASSERT_EQ(click(in(presets, "c.presets.buttons.activate")), "");
    roundTrip();
    EXPECT_DOUBLE_EQ(p->currentValues().elementValue(0, 0), 1.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Deleting a bank asks first: Cancel keeps it, the confirm button deletes it.
TEST_F(AssemblyPresets, DeletingABankAsksFirst) {
    qor::CPresetManager* manager = managerWithLiveBank(false);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->bankList->wrapper->paragraphs.count(), 3);
    // The user picks the shared bank's row.
    const qor::CTextLine* line = manager->bankList->wrapper->getParagraph(2).lines[0];
    const qor::CRealRect list = manager->bankList->viewTotalRect();
    qor::CWindowRenderer* r = rendererOf(manager);
    ASSERT_EQ(move(r, list.x + 20, list.y + line->y + line->height / 2), "");
    ASSERT_EQ(button(r, list.x + 20, list.y + line->y + line->height / 2, 'L', true), "");
    ASSERT_EQ(button(r, list.x + 20, list.y + line->y + line->height / 2, 'L', false), "");
    settle();
    ASSERT_EQ(manager->bankList->wrapper->selectedParagraph, 2);

    qor::CView* remove = in(manager, "c.banks.buttons.delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->getAttrString(S("hint")).toNarrow(),
              "Delete selected bank. Delete operation cannot be undone.");
    qor::CView* question = open(remove);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(titleOf(question), "Delete bank?");
    EXPECT_EQ(titleOf(in(question, "message")), "Are you sure you want to delete selected bank?");
    EXPECT_EQ(titleOf(in(question, "buttons.confirm")), "[B]Delete[/B]");
    EXPECT_EQ(titleOf(in(question, "buttons.close")), "Cancel");
    expectDrawn(question);
    EXPECT_EQ(click(in(question, "buttons.close")), "");
    EXPECT_EQ(windowOf(remove), nullptr);
    EXPECT_EQ(manager->presetCore.sharedBanks.count(), 1);

    question = open(remove);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(click(in(question, "buttons.confirm")), "");
    EXPECT_EQ(manager->presetCore.sharedBanks.count(), 0);
    EXPECT_EQ(manager->bankList->wrapper->paragraphs.count(), 2);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A shared bank saved to a file through the in-editor chooser and loaded again: the save proposes the
// bank's name after the product's prefix, the file is a bank file, and the loaded copy lands below the
// selected bank.
TEST_F(AssemblyPresets, ABankGoesToAFileAndBackThroughTheChooser) {
    qor::CPresetManager* manager = managerWithLiveBank(true);
    ASSERT_NE(manager, nullptr);
    const std::string folder = newFolder("banks");
    ASSERT_TRUE(chooseFile(in(manager, "c.banks.buttons.save"), folder, "saved"));
    EXPECT_EQ(proposedName, manager->getAttrString(S("filename-prefix")).toNarrow() + "Live");
    const std::string file = folder + "/saved.cbf";
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    char id[4] = {};
    EXPECT_EQ(std::fread(id, 1, 4, f), 4u);
    std::fclose(f);
    EXPECT_EQ(std::string(id, 4), "abnk");

    ASSERT_TRUE(chooseFile(in(manager, "c.banks.buttons.load"), folder, "saved.cbf"));
    ASSERT_EQ(manager->presetCore.sharedBanks.count(), 2);
    EXPECT_EQ(manager->presetCore.sharedBanks[1]->name.toNarrow(), "Live");
    EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 3);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A bank file that cannot be read to its end (its block cut short after the id) or that is no bank file:
// the manager shows the message window with the load error's texts, its message drawn in the window.
TEST_F(AssemblyPresets, AnUnreadableOrBadBankFileShowsTheLoadError) {
    const struct {
        const char* what;
        const char* content; // the file's bytes
    } files[] = {{"cut short", "abnk\x01"}, {"not a bank", "not a bank"}};
    for (const auto& c : files) {
        SCOPED_TRACE(c.what);
        qor::CPresetManager* manager = managerWithLiveBank(true);
        ASSERT_NE(manager, nullptr);
        const std::string folder = newFolder("bad"), file = folder + "/bad.cbf";
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(c.content, f);
        std::fclose(f);
        ASSERT_TRUE(chooseFile(in(manager, "c.banks.buttons.load"), folder, "bad.cbf"));
        qor::CView* message = windowOf(manager);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(titleOf(message), "Bank file load");
        EXPECT_EQ(titleOf(rendererOf(message)), "Bank file load");
        EXPECT_EQ(message->getAttrString(S("title-message")).toNarrow(), "Unsupported file or file read error.");
        EXPECT_EQ(message->getAttrString(S("owner-window")).toNarrow(), manager->fullName.toNarrow());
        auto* text = dynamic_cast<qor::CTextView*>(in(message, "message"));
        ASSERT_NE(text, nullptr);
        ASSERT_NE(text->wrapper, nullptr);
        ASSERT_EQ(text->wrapper->paragraphCount(), 1);
        EXPECT_EQ(text->wrapper->getParagraph(0).text.toUtf8(), "Unsupported file or file read error.");
        expectDrawn(message);
        EXPECT_EQ(manager->presetCore.sharedBanks.count(), 1);
        const std::string messageName = message->fullName.toNarrow();
        ASSERT_EQ(errorText(message->runEvent(S("close-window"))), "");
        settle();
        EXPECT_EQ(find(messageName), nullptr);
        EXPECT_TRUE(closeByButton(manager));
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The add button stores the plug-in's state as a new preset of the selected shared bank and opens the
// rename editor on it; the typed name becomes the preset's.
TEST_F(AssemblyPresets, AddingAPresetStoresTheStateAndAsksForItsName) {
    qor::CPresetManager* manager = managerWithLiveBank(true);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(click(in(manager, "c.presets.buttons.add")), "");
    roundTrip();
    ASSERT_EQ(manager->presetCore.sharedBanks.count(), 1);
    ASSERT_EQ(manager->presetCore.sharedBanks[0]->count(), 1);
    EXPECT_EQ(manager->presetCore.sharedBanks[0]->preset(0)->name.toNarrow(), "QRTG:Preset");
    ASSERT_FALSE(manager->presetList->editBoxName.isEmpty());
    // The editor opens with the whole name selected: typing replaces it.
    auto* box = dynamic_cast<qor::CTextView*>(find(manager->presetList->editBoxName.toNarrow() + ".readout"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(typeAndEnter(box, "Verse"), "");
    settle();
    ASSERT_EQ(manager->presetCore.sharedBanks[0]->count(), 1);
    EXPECT_EQ(manager->presetCore.sharedBanks[0]->preset(0)->name.toNarrow(), "QRTG:Verse");
    EXPECT_EQ(manager->presetList->wrapper->getParagraph(0).text.toNarrow(), "Verse");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A choice in a routing grid's popup (as the list window reports it to the grid item's button) sets the
// routed element through the real bridge; the button then shows the new value's title.
TEST_F(AssemblyPresets, AGridChoiceRoutesThroughTheBridge) {
    qor::CView* routing = open(mainOpener("ui:win-routing"));
    ASSERT_NE(routing, nullptr);
    const struct {
        const char* grid;
        const char* param;
        int32_t object, index;
        double value;
        const char* title;
    } cases[] = {
        // Input 2 feeds internal channel C (the list: "---", then A, B, C ...).
        {"grids.inputs.in-routing", "plugin.modMain.io-params.in-routing", 1, 3, 3.0, "C"},
        // Internal channel D joins mid/side pair 2.
        {"grids.ms-pairs.ms-pairs", "plugin.modMain.io-params.ms-pairs", 3, 2, 2.0, "MS2"},
        // Internal channel A moves to the third group.
        {"grids.groups.grouping", "plugin.modMain.io-params.grouping", 0, 2, 2.0, "C"},
        // Output 1 plays nothing.
        {"grids.outputs.out-routing", "plugin.modMain.io-params.out-routing", 0, 0, 0.0, "---"},
        // The oversampling quality: 4x.
        {"caption.quality", "plugin.modMain.oversampling", 0, 3, 3.0, "4x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        auto* button = dynamic_cast<qor::CButton*>(
            in(routing, std::string(c.grid) + ".object" + std::to_string(c.object) + ".button"));
        ASSERT_NE(button, nullptr);
        qor::CAttrMap result;
        result.findOrInsertText("index").setInt(c.index);
        ASSERT_EQ(errorText(button->runEvent(S("popup-result"), &result)), "");
        roundTrip();
        qor::CAudioParam* p = param(c.param);
        ASSERT_NE(p, nullptr);
        EXPECT_DOUBLE_EQ(p->currentValues().elementValue(0, c.object), c.value);
        EXPECT_EQ(titleOf(button), c.title);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A right click on a grid item toggles its element between the default value and the value it held.
TEST_F(AssemblyPresets, ARightClickTogglesAGridItemToItsDefault) {
    qor::CView* routing = open(mainOpener("ui:win-routing"));
    ASSERT_NE(routing, nullptr);
    qor::CView* item = in(routing, "grids.inputs.in-routing.object1.button");
    ASSERT_NE(item, nullptr);
    qor::CAudioParam* p = param("plugin.modMain.io-params.in-routing");
    ASSERT_NE(p, nullptr);
    qor::CAttrMap result;
    result.findOrInsertText("index").setInt(4);
    ASSERT_EQ(errorText(item->runEvent(S("popup-result"), &result)), "");
    roundTrip();
    ASSERT_DOUBLE_EQ(p->currentValues().elementValue(0, 1), 4.0);
    // Input 2 feeds internal channel B by default.
    ASSERT_EQ(click(item, 'R'), "");
    roundTrip();
    EXPECT_DOUBLE_EQ(p->currentValues().elementValue(0, 1), 2.0);
    EXPECT_EQ(titleOf(item), "B");
    ASSERT_EQ(click(item, 'R'), "");
    roundTrip();
    EXPECT_DOUBLE_EQ(p->currentValues().elementValue(0, 1), 4.0);
    EXPECT_EQ(titleOf(item), "D");
    // The other inputs kept theirs.
    EXPECT_DOUBLE_EQ(p->currentValues().elementValue(0, 0), 1.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A name typed into the group-name editor reaches the group-names parameter, and the routing grid's
// group choices follow it.
TEST_F(AssemblyPresets, ATypedGroupNameReachesTheParameter) {
    qor::CView* routing = open(mainOpener("ui:win-routing"));
    qor::CView* names = open(in(routing, "footer.group-names"));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(titleOf(in(names, "names.object1.title")), "Group 2");
    auto* field = dynamic_cast<qor::CTextView*>(in(names, "names.object1.box.readout"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(titleOf(field), "B");
    ASSERT_EQ(click(field), "");
    ASSERT_EQ(typeAndEnter(field, "Drums"), "");
    roundTrip();
    qor::CAudioParam* p = param("plugin.modMain.io-params.group-names");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getStringValue(0, 1).toNarrow(), "Drums");
    EXPECT_EQ(titleOf(field), "Drums");
    // Internal channels C and D belong to the second group: their grid buttons show the new name.
    EXPECT_EQ(titleOf(in(routing, "grids.groups.grouping.object2.button")), "Drums");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}


// The shipped chooser (a view of the main window) opens 40 pixels down and right of the window that
// asked, the preset manager's, wherever the user put it: the manager's title row stays in sight.
TEST_F(AssemblyPresets, TheChooserOpensDownAndRightOfTheManagersWindow) {
    qor::CPresetManager* manager = managerWithLiveBank(true);
    ASSERT_NE(manager, nullptr);
    auto* managerWindow = dynamic_cast<qor::CWindowRenderer*>(manager->findWindowObject());
    auto* mainWindow = dynamic_cast<qor::CWindowRenderer*>(view("ui.main-window")->findWindowObject());
    ASSERT_NE(managerWindow, nullptr);
    ASSERT_NE(mainWindow, nullptr);
    // The manager moved away from the main window's middle.
    managerWindow->x = mainWindow->actualX + 700;
    managerWindow->y = mainWindow->actualY + 400;
    ASSERT_EQ(errorText(managerWindow->applyWindowBounds(true)), "");
    ASSERT_EQ(errorText(managerWindow->updateWindowOrigin()), "");
    settle();
    ASSERT_EQ(managerWindow->actualX, mainWindow->actualX + 700);
    auto* chooser = dynamic_cast<qor::CFileChooserPopup*>(find("ui.main-window.file-chooser"));
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(click(in(manager, "c.banks.buttons.save")), "");
    ASSERT_TRUE(chooser->isOpen());
    ASSERT_NE(chooser->popupRoot(), nullptr);
    settle();
    auto* popup = dynamic_cast<qor::CWindowRenderer*>(chooser->popupRoot()->findWindowObject());
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(errorText(popup->updateWindowOrigin()), "");
    EXPECT_NEAR(popup->actualX, managerWindow->actualX + 40, 1.0);
    EXPECT_NEAR(popup->actualY, managerWindow->actualY + 40, 1.0);
    ASSERT_EQ(errorText(chooser->popupRoot()->runEvent(S("close-window"))), "");
    settle();
    EXPECT_FALSE(chooser->isOpen());
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
