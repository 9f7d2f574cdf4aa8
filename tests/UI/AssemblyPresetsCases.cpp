// The preset manager, the routing presets, the channel routing, the group names and the channel labels
// of the editor's description: each opens from the control a user clicks, draws and closes without an
// error line; deleting a bank asks first; a routing grid's choice and a typed group name reach the
// instance's parameters through the real bridges.
#include "AssemblySupport.h"

#include <set>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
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

    // The view whose click opens the window of `tag` in the main window: the one the description places
    // there, else a plain view made here with the same view command (until the main window has one).
    qor::CView* mainOpener(const char* tag) {
        if (qor::CView* v = openerIn(view("ui.main-window"), tag)) return v;
        qor::CObject* mainView = find("ui.main-window");
        if (!mainView) return nullptr;
        const std::string name = std::string("test-opener-") + (tag + 3);
        qor::CObject* made = nullptr;
        qor::CAttrMap viewAttrs;
        for (const auto& [k, v] :
             {std::pair<const char*, const char*>{"placement", "top"}, {"width", "40"}, {"height", "16"}})
            viewAttrs.findOrInsertText(k).setString(S(v));
        EXPECT_EQ(errorText(mainView->createChild(made, S("ui:view"), S(name), false, &viewAttrs, nullptr)),
                  "");
        qor::CObject* command = nullptr;
        qor::CAttrMap commandAttrs;
        for (const auto& [k, v] : {std::pair<const char*, const char*>{"on-event", "mouse-release"},
                                   {"run-event", "popup-toggle"},
                                   {"run-event-params", ".run-event-params"}})
            commandAttrs.findOrInsertText(k).setString(S(v));
        EXPECT_EQ(errorText(made->createChild(command, S("ui:view-command"), S("open"), true, &commandAttrs,
                                              nullptr)),
                  "");
        qor::CObject* params = nullptr;
        qor::CAttrMap paramAttrs;
        paramAttrs.findOrInsertText("popup-tag").setString(S(tag));
        EXPECT_EQ(errorText(command->createChild(params, S("core:object"), S("run-event-params"), false,
                                                 &paramAttrs, nullptr)),
                  "");
        settle();
        return dynamic_cast<qor::CView*>(made);
    }
    // Below `at`, the view with a command that runs "popup-toggle" for the template `tag`.
    static qor::CView* openerIn(qor::CObject* at, const char* tag) {
        if (!at) return nullptr;
        if (at->getAttrString(S("popup-tag")).toNarrow() == tag && at->parent &&
            at->parent->getAttrString(S("run-event")).toNarrow() == "popup-toggle")
            return dynamic_cast<qor::CView*>(at->parent->parent);
        for (int32_t i = 0; i < at->children.count(); ++i)
            if (qor::CView* v = openerIn(at->children[i], tag)) return v;
        return nullptr;
    }
    // The root view of the window that `opener` has open, or null.
    qor::CView* windowOf(qor::CView* opener) {
        if (!opener || opener->popupWindowName.isEmpty()) return nullptr;
        qor::CObject* renderer = opener->findObject(opener->popupWindowName);
        return renderer ? dynamic_cast<qor::CView*>(renderer->parent) : nullptr;
    }
    // Clicks the opener and returns the window it opened (null when none opened).
    qor::CView* open(qor::CView* opener) {
        EXPECT_EQ(click(opener), "");
        return windowOf(opener);
    }
    qor::CView* part(qor::CView* window, const std::string& path) {
        return window ? view(window->fullName.toNarrow() + "." + path) : nullptr;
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
        EXPECT_EQ(click(part(window, "caption.close")), "");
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
    qor::CAudioParam* param(const char* name) {
        qor::CAudioWrapper* wrapper = plugin->wrapper();
        return wrapper && wrapper->paramCollector ? wrapper->paramCollector->findParam(S(name)) : nullptr;
    }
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
        qor::CView* window = open(part(routing, d.button));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(titleOf(window), d.title);
        EXPECT_EQ(titleOf(part(window, "caption.title")), d.title);
        EXPECT_NE(part(window, d.list), nullptr);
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
    auto* presets = dynamic_cast<qor::CPresetManager*>(open(part(routing, "footer.presets")));
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(presets->bankList, nullptr);
    ASSERT_NE(presets->presetList, nullptr);
    EXPECT_GT(presets->presetList->wrapper->paragraphs.count(), 0);
    for (const char* b : {"add", "delete", "replace", "activate"})
        EXPECT_NE(part(presets, std::string("c.presets.buttons.") + b), nullptr) << b;
    for (const char* b : {"load", "save", "set-default"})
        EXPECT_EQ(part(presets, std::string("c.presets.buttons.") + b), nullptr) << b;
    EXPECT_EQ(titleOf(part(presets, "c.presets.buttons.replace")), "Update");
    EXPECT_EQ(
        part(presets, "c.presets.buttons.add")->getAttrString(S("hint")).toNarrow(),
        "Add a new preset ([IMG=is.button#IconRMB:HIDIcon] to insert a preset). Current state of routing "
        "will be stored in this preset.");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Deleting a bank asks first: Cancel keeps it, the confirm button deletes it.
TEST_F(AssemblyPresets, DeletingABankAsksFirst) {
    auto* manager = dynamic_cast<qor::CPresetManager*>(open(mainOpener("ui:win-preset-manager")));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankList, nullptr);
    auto* live = new qor::CAudioPresetBank;
    live->name = S("Live");
    manager->presetCore.sharedBanks.append(live);
    ASSERT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
    settle();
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

    qor::CView* remove = part(manager, "c.banks.buttons.delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->getAttrString(S("hint")).toNarrow(),
              "Delete selected bank. Delete operation cannot be undone.");
    qor::CView* question = open(remove);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(titleOf(question), "Delete bank?");
    EXPECT_EQ(titleOf(part(question, "message")), "Are you sure you want to delete selected bank?");
    EXPECT_EQ(titleOf(part(question, "buttons.confirm")), "[B]Delete[/B]");
    EXPECT_EQ(titleOf(part(question, "buttons.close")), "Cancel");
    expectDrawn(question);
    EXPECT_EQ(click(part(question, "buttons.close")), "");
    EXPECT_EQ(windowOf(remove), nullptr);
    EXPECT_EQ(manager->presetCore.sharedBanks.count(), 1);

    question = open(remove);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(click(part(question, "buttons.confirm")), "");
    EXPECT_EQ(manager->presetCore.sharedBanks.count(), 0);
    EXPECT_EQ(manager->bankList->wrapper->paragraphs.count(), 2);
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
        {"footer.quality", "plugin.modMain.oversampling", 0, 3, 3.0, "4x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        auto* button = dynamic_cast<qor::CButton*>(
            part(routing, std::string(c.grid) + ".object" + std::to_string(c.object) + ".button"));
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

// A name typed into the group-name editor reaches the group-names parameter, and the routing grid's
// group choices follow it.
TEST_F(AssemblyPresets, ATypedGroupNameReachesTheParameter) {
    qor::CView* routing = open(mainOpener("ui:win-routing"));
    qor::CView* names = open(part(routing, "footer.group-names"));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(titleOf(part(names, "names.object1.title")), "Group 2");
    auto* field = dynamic_cast<qor::CTextView*>(part(names, "names.object1.box.readout"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(titleOf(field), "B");
    ASSERT_EQ(click(field), "");
    for (const char* c = "Drums"; *c; ++c) {
        qor::CAttrMap key;
        key.findOrInsertText("keycode").setInt(*c);
        ASSERT_EQ(errorText(field->runEvent(S("key-press"), &key)), "");
    }
    qor::CAttrMap enter;
    enter.findOrInsertText("keycode").setInt(qor::CTextWrapper::kKeyEnter);
    ASSERT_EQ(errorText(field->runEvent(S("key-press"), &enter)), "");
    roundTrip();
    qor::CAudioParam* p = param("plugin.modMain.io-params.group-names");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getStringValue(0, 1).toNarrow(), "Drums");
    EXPECT_EQ(titleOf(field), "Drums");
    // Internal channels C and D belong to the second group: their grid buttons show the new name.
    EXPECT_EQ(titleOf(part(routing, "grids.groups.grouping.object2.button")), "Drums");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
