// The main window of the assembled editor, driven through scripted mouse events on its own controls:
// a band's slider changes the band gain through its bridge (one undo step that the history steps back
// and forth), the group rows choose the group a view edits and the group under its curve, the A/B switch
// flips the state and the copy button's look, the curve's scale and invert buttons, the group's copy and
// reset, and the buttons that open the other windows.
#include "AssemblySupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CSharedAttribute.h"
#include "Platform/PointerService.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CSelectorGroup.h"

namespace asmtest {
namespace {

constexpr const char* kPanelA = "ui.main-window.panels.eq-a";
constexpr const char* kPanelB = "ui.main-window.panels.eq-b";

class AssemblyMain : public AssemblyRunningTest {
protected:
    qor::CParamGroupSelector* groupSelector(const char* name) {
        return dynamic_cast<qor::CParamGroupSelector*>(find(std::string("ui.") + name));
    }
    qor::CSelectorGroup* row(const char* panel, const char* which) {
        return dynamic_cast<qor::CSelectorGroup*>(find(std::string(panel) + "." + which));
    }
    // Drags the slider of band k of a panel's curve editor by dy window pixels (negative: up), in steps.
    std::string dragBand(const char* panel, int32_t k, int dy) {
        qor::CControlSurface* s = surface(panel);
        if (!s || k >= s->sliderCount) return "no slider";
        return dragVertically(main, s->sliderPositions[k][0], s->sliderPositions[k][1], dy, 8, 30);
    }
    // The plug-in control sends A/B, copy and reset only while it listens to the preset registry.
    bool pluginControlListens() {
        qor::CObject* control = find("ui.plugin-control");
        return control && !control->getAttrString(S("param-registry")).isEmpty();
    }
    // Opens a window through its button; skipped while the description has no template of that name.
    void opensWindow(const char* buttonPath, const char* tag) {
        if (!root->templates.contains(S(tag))) GTEST_SKIP() << "the description has no template " << tag << " yet";
        const size_t before = renderers().size();
        EXPECT_EQ(click(buttonPath), "");
        EXPECT_EQ(renderers().size(), before + 1) << tag;
        // The same button closes it again.
        EXPECT_EQ(click(buttonPath), "");
        EXPECT_EQ(renderers().size(), before) << tag;
        // What the window itself shows is checked by the cases of that window and by the walk.
    }
};

TEST_F(AssemblyMain, BothViewsShowTheBandsWithTheirScalesAndNoErrorLine) {
    for (const char* panel : {kPanelA, kPanelB}) {
        SCOPED_TRACE(panel);
        qor::CControlSurface* s = surface(panel);
        ASSERT_NE(s, nullptr);
        // Seven bands, each a slider of the edited layer, each on a hairline strip.
        EXPECT_EQ(s->sliderCount, 7);
        EXPECT_EQ(s->sliderViews.count(), 7);
        // The zoom label the surface names is its child "zoom-in-label".
        ASSERT_NE(s->zoomInLabel.resolve(), nullptr);
        EXPECT_EQ(s->zoomInLabel.resolve()->parent, s);
        // The band frequencies above, the gains below (one label per band), the gain scale to the left.
        auto* bands = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-bands"));
        auto* readouts = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-readouts"));
        auto* scale = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-gain"));
        ASSERT_NE(bands, nullptr);
        ASSERT_NE(readouts, nullptr);
        ASSERT_NE(scale, nullptr);
        ASSERT_EQ(bands->labelViews.count(), 7);
        EXPECT_EQ(bands->labelViews[0]->getAttrString(S("title")).toNarrow(), "64.0");
        EXPECT_EQ(bands->labelViews[6]->getAttrString(S("title")).toNarrow(), "12.0k");
        ASSERT_EQ(readouts->labelViews.count(), 7);
        EXPECT_EQ(readouts->labelViews[3]->getAttrString(S("title")).toNarrow(), "0.0");
        std::vector<std::string> marks;
        for (qor::CView* label : scale->labelViews)
            marks.push_back(label->getAttrString(S("title")).toNarrow());
        for (const char* mark : {"12", "6", "0", "-6", "-12"})
            EXPECT_NE(std::find(marks.begin(), marks.end(), mark), marks.end()) << mark;
        // Each band's label sits over its slider.
        for (int32_t k = 0; k < 7; ++k) {
            const qor::CRealRect box = bands->labelViews[k]->viewTotalRect();
            EXPECT_NEAR(box.x + box.width / 2, s->sliderPositions[k][0], 1.5) << k;
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// At UI scale 1.25 the window grows with the scale and the band labels still sit over their sliders.
TEST_F(AssemblyMain, AtScale125TheWindowGrowsAndTheLabelsStayOnTheirBands) {
    closeEditor();
    qor::setUIScaleFactor(1.25);
    openEditor();
    const qor::CRealRect window = view("ui.main-window")->viewTotalRect();
    EXPECT_EQ(window.width, 1000.0);
    EXPECT_EQ(window.height, 600.0);
    for (const char* panel : {kPanelA, kPanelB}) {
        SCOPED_TRACE(panel);
        qor::CControlSurface* s = surface(panel);
        auto* bands = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-bands"));
        auto* readouts = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-readouts"));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(bands, nullptr);
        ASSERT_NE(readouts, nullptr);
        ASSERT_EQ(s->sliderCount, 7);
        ASSERT_EQ(bands->labelViews.count(), 7);
        ASSERT_EQ(readouts->labelViews.count(), 7);
        for (int32_t k = 0; k < 7; ++k) {
            const qor::CRealRect top = bands->labelViews[k]->viewTotalRect();
            const qor::CRealRect bottom = readouts->labelViews[k]->viewTotalRect();
            EXPECT_NEAR(top.x + top.width / 2, s->sliderPositions[k][0], 1.5) << k;
            EXPECT_NEAR(bottom.x + bottom.width / 2, s->sliderPositions[k][0], 1.5) << k;
            // Neighbouring labels do not overlap.
            if (k > 0) {
                const qor::CRealRect left = bands->labelViews[k - 1]->viewTotalRect();
                EXPECT_LE(left.x + left.width, top.x) << k;
            }
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    closeEditor();
    qor::setUIScaleFactor(1.0);
}


TEST_F(AssemblyMain, DraggingABandUpRaisesItsGainAsOneUndoStepThatTheHistoryStepsBackAndForth) {
    ASSERT_EQ(gainDb(0, 2), 0.0);
    ASSERT_EQ(dragBand(kPanelA, 2, -60), "");
    run();
    const double raised = gainDb(0, 2);
    EXPECT_GT(raised, 1.0) ;
    // Only that band of that group moved.
    EXPECT_EQ(gainDb(0, 1), 0.0);
    EXPECT_EQ(gainDb(1, 2), 0.0);
    // The read-out under the band follows (it shows one decimal).
    auto* readouts = dynamic_cast<qor::CRuler*>(find(std::string(kPanelA) + ".curve.ruler-readouts"));
    ASSERT_NE(readouts, nullptr);
    EXPECT_DOUBLE_EQ(std::atof(readouts->labelViews[2]->getAttrString(S("title")).toNarrow().c_str()),
                     std::round(raised * 10.0) / 10.0);

    // The history: undo enabled, redo disabled; undo brings 0 dB back, redo the raised gain.
    auto* undo = view("ui.main-window.header.history.button-undo");
    auto* redo = view("ui.main-window.header.history.button-redo");
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_FALSE(undo->getAttrBool(S("is-disabled")));
    EXPECT_TRUE(redo->getAttrBool(S("is-disabled")));
    auto* list = dynamic_cast<qor::CValueList*>(find("ui.main-window.header.history.history-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items.count(), 2);
    EXPECT_EQ(click(undo), "");
    run();
    EXPECT_EQ(gainDb(0, 2), 0.0);
    EXPECT_TRUE(undo->getAttrBool(S("is-disabled")));
    EXPECT_FALSE(redo->getAttrBool(S("is-disabled")));
    EXPECT_EQ(click(redo), "");
    run();
    EXPECT_EQ(gainDb(0, 2), raised);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyMain, TheGroupRowsChooseTheEditedGroupTheGroupUnderTheCurveAndTheOtherViewsGroup) {
    qor::CSelectorGroup* edit = row(kPanelA, "edit-row.groupsel-edit");
    qor::CSelectorGroup* under = row(kPanelA, "underlay-row.groupsel-underlay");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(under, nullptr);
    // One button per group in use (the plug-in's four), the edited group active.
    ASSERT_EQ(edit->buttons.count(), 4);
    EXPECT_EQ(edit->activeIndex, 0);
    EXPECT_EQ(under->activeIndex, 1);
    EXPECT_EQ(groupSelector("groupsel-eq-a")->currentGroup, 0);

    // Choosing group 3 for editing: the selector, the editor's layer and the band drag follow it.
    EXPECT_EQ(click(edit->buttons[2]), "");
    EXPECT_EQ(edit->activeIndex, 2);
    EXPECT_EQ(groupSelector("groupsel-eq-a")->currentGroup, 2);
    qor::CControlSurface* s = surface(kPanelA);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->layers[1]->uiParamY, nullptr);
    EXPECT_EQ(s->layers[1]->uiParamY->groupIndex, 2);
    ASSERT_EQ(dragBand(kPanelA, 0, -60), "");
    run();
    EXPECT_GT(gainDb(2, 0), 1.0);
    EXPECT_EQ(gainDb(0, 0), 0.0);
    // The group under the curve: group 4.
    EXPECT_EQ(click(under->buttons[3]), "");
    EXPECT_EQ(groupSelector("groupsel-eq-au")->currentGroup, 3);
    EXPECT_EQ(s->layers[0]->uiParamY->groupIndex, 3);
    // The other view keeps its own groups.
    EXPECT_EQ(groupSelector("groupsel-eq-b")->currentGroup, 1);
    // A right click on a group chooses that group in the other view's row; this view keeps its own.
    qor::CSelectorGroup* other = row(kPanelB, "edit-row.groupsel-edit");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(click(edit->buttons[3], 'R'), "");
    EXPECT_EQ(other->activeIndex, 3);
    EXPECT_EQ(groupSelector("groupsel-eq-b")->currentGroup, 3);
    EXPECT_EQ(groupSelector("groupsel-eq-a")->currentGroup, 2);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyMain, TheABSwitchFlipsTheStateAndTheCopyButtonsLook) {
    if (!pluginControlListens()) GTEST_SKIP() << "ui.plugin-control has no \"param-registry\" yet";
    auto* ab = dynamic_cast<qor::CButtonAB*>(find("ui.main-window.header.ab"));
    ASSERT_NE(ab, nullptr);
    qor::CView* copy = view("ui.main-window.header.copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(ab->isStateA);
    // State A holds a raised band; B starts from the same state, is changed, and A comes back.
    ASSERT_EQ(dragBand(kPanelA, 4, -60), "");
    run();
    const double inA = gainDb(0, 4);
    ASSERT_GT(inA, 1.0);
    EXPECT_EQ(click(ab), "");
    run();
    EXPECT_FALSE(ab->isStateA);
    EXPECT_TRUE(copy->activeStates.contains(S("b-state")));
    ASSERT_EQ(dragBand(kPanelA, 4, 60), "");
    run();
    EXPECT_LT(gainDb(0, 4), inA);
    EXPECT_EQ(click(ab), "");
    run();
    EXPECT_TRUE(ab->isStateA);
    EXPECT_FALSE(copy->activeStates.contains(S("b-state")));
    EXPECT_EQ(gainDb(0, 4), inA);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyMain, TheResetButtonsReturnTheStateAndTheGroupToTheirDefaults) {
    ASSERT_EQ(dragBand(kPanelA, 1, -60), "");
    ASSERT_EQ(dragBand(kPanelB, 1, -60), "");
    run();
    ASSERT_GT(gainDb(0, 1), 1.0);
    ASSERT_GT(gainDb(1, 1), 1.0);
    // The group's reset in view B: group 2 only.
    EXPECT_EQ(click(std::string(kPanelB) + ".caption.group-reset"), "");
    run();
    EXPECT_EQ(gainDb(1, 1), 0.0);
    EXPECT_GT(gainDb(0, 1), 1.0);
    // The plug-in's reset: everything.
    if (!pluginControlListens()) GTEST_SKIP() << "ui.plugin-control has no \"param-registry\" yet";
    EXPECT_EQ(click("ui.main-window.header.reset"), "");
    run();
    EXPECT_EQ(gainDb(0, 1), 0.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyMain, TheInvertButtonMirrorsTheCurveAndTheScaleButtonStretchesIt) {
    ASSERT_EQ(dragBand(kPanelA, 3, -60), "");
    run();
    const double raised = gainDb(0, 3);
    ASSERT_GT(raised, 1.0);
    EXPECT_EQ(click(std::string(kPanelA) + ".caption.eq-invert-scale.invert"), "");
    run();
    EXPECT_NEAR(gainDb(0, 3), -raised, 0.051);
    // Dragging the scale button down flattens the curve towards 0 dB.
    qor::CView* scale = view(std::string(kPanelA) + ".caption.eq-invert-scale.scale");
    ASSERT_NE(scale, nullptr);
    const qor::CRealRect box = scale->viewTotalRect();
    const double x = box.x + box.width / 2, y = box.y + box.height / 2;
    EXPECT_EQ(move(main, x, y), "");
    EXPECT_EQ(button(main, x, y, 'L', true), "");
    // Small steps that stay on the button (a step that leaves the view wraps the pointer round).
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(move(main, x, y + 3 * step, true), "");
        idle(30);
    }
    EXPECT_EQ(button(main, x, y + 9, 'L', false), "");
    run();
    EXPECT_GT(gainDb(0, 3), -raised + 0.05);
    EXPECT_LE(gainDb(0, 3), 0.0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// What the popup lists answer, raised on the controls that opened them: the quick preset list makes a
// session preset the host's program, the group's "Copy to" copies the edited group into the chosen one,
// and the history's list moves the history to the chosen step.
TEST_F(AssemblyMain, ThePopupAnswersReachThePresetsTheGroupCopyAndTheHistory) {
    auto answer = [&](const std::string& path, std::vector<std::pair<const char*, std::string>> values) {
        qor::CView* v = view(path);
        if (!v) return std::string("no view ") + path;
        qor::CAttrMap params;
        for (const auto& [k, value] : values)
            params.findOrInsertText(k).setString(S(value));
        std::string out = errorText(v->runEvent(S("popup-result"), &params));
        settle();
        return out;
    };
    // The session bank is list 1 of the quick preset list: its third preset becomes the program.
    ASSERT_NE(plugin->dispatch(qor::vst::kEffGetProgram), 2);
    EXPECT_EQ(answer("ui.main-window.header.quick-preset-list", {{"list-id", "1"}, {"index", "2"}}), "");
    run();
    EXPECT_EQ(plugin->dispatch(qor::vst::kEffGetProgram), 2);

    // View A edits group 1: its raised band goes to group 3 ("name;number" items of the groups in use).
    const double before1 = gainDb(0, 5), before2 = gainDb(1, 5), before3 = gainDb(2, 5);
    ASSERT_EQ(dragBand(kPanelA, 5, -60), "");
    run();
    const double raised = gainDb(0, 5);
    ASSERT_GT(raised, before1 + 1.0);
    EXPECT_EQ(answer(std::string(kPanelA) + ".caption.group-copy", {{"index", "2"}, {"text", "C;3"}}), "");
    run();
    EXPECT_EQ(gainDb(2, 5), raised);
    EXPECT_EQ(gainDb(1, 5), before2);

    // The history's list: back to its start undoes both changes in one request.
    EXPECT_EQ(answer("ui.main-window.header.history.button-select", {{"index", "0"}}), "");
    run();
    EXPECT_EQ(gainDb(0, 5), before1);
    EXPECT_EQ(gainDb(2, 5), before3);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The quick preset list, the history's list and the group's "Copy to" open their popup lists on a press
// and close them on the next.
TEST_F(AssemblyMain, TheListButtonsOpenTheirPopupListsAndCloseThemAgain) {
    if (!root->templates.contains(S("ui:window-app-popup-list")))
        GTEST_SKIP() << "the description has no template ui:window-app-popup-list yet";
    for (const std::string& path : {std::string("ui.main-window.header.quick-preset-list"),
                                     std::string("ui.main-window.header.history.button-select"),
                                     std::string(kPanelA) + ".caption.group-copy"}) {
        SCOPED_TRACE(path);
        const size_t before = renderers().size();
        EXPECT_EQ(click(path), "");
        ASSERT_EQ(renderers().size(), before + 1);
        EXPECT_EQ(click(path), "");
        EXPECT_EQ(renderers().size(), before);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The wheel over a band's read-out steps that band's gain; over the output gain read-out, the output.
TEST_F(AssemblyMain, TheWheelOverTheReadOutsStepsTheBandAndTheOutputGain) {
    auto wheel = [&](qor::CView* v, int delta) {
        if (!v) return std::string("no view");
        const qor::CRealRect box = v->viewTotalRect();
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(main->actualX + box.x + box.width / 2));
        map.findOrInsertText("y").setInt(int32_t(main->actualY + box.y + box.height / 2));
        map.findOrInsertText("delta").setInt(delta);
        map.findOrInsertText("is-shift").setInt(0);
        std::string out = errorText(main->runEvent(S("mouse-wheel"), &map));
        settle();
        return out;
    };
    auto* readouts = dynamic_cast<qor::CRuler*>(find(std::string(kPanelB) + ".curve.ruler-readouts"));
    ASSERT_NE(readouts, nullptr);
    ASSERT_EQ(readouts->labelViews.count(), 7);
    EXPECT_EQ(wheel(readouts->labelViews[6], 1), "");
    run();
    EXPECT_GT(gainDb(1, 6), 0.0);
    EXPECT_EQ(gainDb(0, 6), 0.0);
    qor::CAudioParam* out = param("plugin.modMain.modOutGain.gain");
    ASSERT_NE(out, nullptr);
    const double before = out->currentValues().elementValue(0, 0);
    EXPECT_EQ(wheel(view(std::string(kPanelA) + ".caption.out-gain"), -1), "");
    run();
    EXPECT_LT(out->currentValues().elementValue(0, 0), before);
    EXPECT_EQ(out->currentValues().elementValue(1, 0), before);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The compact group selector shows only in the minimal interface mode; a group chosen in its list
// becomes the editor's group, and its hint names the group's channels.
TEST_F(AssemblyMain, TheCompactGroupSelectorShowsInTheMinimalModeAndChoosesTheGroup) {
    qor::CView* compact = view("ui.main-window.header.group-selector-min");
    ASSERT_NE(compact, nullptr);
    EXPECT_TRUE(compact->getAttrBool(S("is-hidden")));
    auto* mode = dynamic_cast<qor::CSharedAttribute*>(find("ui.local-data.ui-min-infrastructure"));
    ASSERT_NE(mode, nullptr);
    mode->storeValue(S("true"));
    settle();
    EXPECT_FALSE(compact->getAttrBool(S("is-hidden")));
    EXPECT_EQ(compact->getAttrString(S("hint")).toNarrow().rfind("Channel group selector. Channels in the current group: ", 0), 0u);
    qor::CView* selector = view("ui.main-window.header.group-selector-min.value-selector");
    ASSERT_NE(selector, nullptr);
    qor::CAttrMap params;
    params.findOrInsertText("index").setInt(2);
    params.findOrInsertText("object-value-string").setString(S("C;3"));
    EXPECT_EQ(errorText(compact->runEvent(S("popup-result"), &params)), "");
    settle();
    EXPECT_EQ(groupSelector("groupsel")->currentGroup, 2);
    mode->storeValue(S("false"));
    settle();
    EXPECT_TRUE(compact->getAttrBool(S("is-hidden")));
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The hint line at the bottom shows the hint of the control under the pointer.
TEST_F(AssemblyMain, TheHintLineShowsTheHintOfTheControlUnderThePointer) {
    qor::CView* mainView = view("ui.main-window");
    ASSERT_NE(mainView, nullptr);
    if (mainView->getAttrString(S("window-status-path")).isEmpty())
        GTEST_SKIP() << "the main window has no \"window-status-path\" yet";
    qor::CView* text = view("ui.main-window.window-status.text");
    ASSERT_NE(text, nullptr);
    for (const auto& [path, hint] : std::vector<std::pair<std::string, std::string>>{
             {std::string(kPanelA) + ".caption.eq-invert-scale.scale", "Drag to scale equalizer curve."},
             {"ui.main-window.header.copy", "Copy plug-in's current state to an opposite state."},
             {"ui.main-window.header.history.button-undo", "Undo change."}}) {
        qor::CView* v = view(path);
        ASSERT_NE(v, nullptr) << path;
        const qor::CRealRect box = v->viewTotalRect();
        EXPECT_EQ(move(main, box.x + box.width / 2, box.y + box.height / 2), "");
        settle();
        EXPECT_EQ(text->getAttrString(S("title")).toNarrow(), hint) << path;
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyMain, TheSettingsButtonOpensTheSettingsWindow) {
    opensWindow("ui.main-window.header.open-settings", "ui:win-settings");
}

TEST_F(AssemblyMain, ThePresetsButtonOpensThePresetManager) {
    opensWindow("ui.main-window.header.open-preset-manager", "ui:win-preset-manager");
}

TEST_F(AssemblyMain, TheRoutingButtonOpensTheRoutingWindow) {
    opensWindow("ui.main-window.header.open-routing", "ui:win-routing");
}

// The A/B switch shows the instance's state, not the state of a new editor: switched to B, the editor
// closed and opened again shows B and the next switch returns to A's values; a new instance shows A. The
// state is the instance's own: a host sees no new parameter and a saved chunk does not hold it.
TEST_F(AssemblyMain, TheABSwitchShowsTheInstancesStateAfterTheEditorIsReopened) {
    if (!pluginControlListens()) GTEST_SKIP() << "ui.plugin-control has no \"param-registry\" yet";
    const int32_t hostParams = plugin->numParams();
    qor::CAudioParam* state = param("plugin.modMain.ab-state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->currentValues().elementValue(0, 0), 0.0);
    auto ab = [&] { return dynamic_cast<qor::CButtonAB*>(find("ui.main-window.header.ab")); };
    auto shows = [&](bool isA) {
        qor::CButtonAB* sw = ab();
        qor::CView* copy = view("ui.main-window.header.copy");
        if (!sw || !copy || !sw->labelA || !sw->labelB) return std::string("no switch");
        std::string out = sw->isStateA ? "A" : "B";
        if (sw->activeStates.contains(S("b-state")) == isA) out += " b-state wrong";
        if (copy->activeStates.contains(S("b-state")) == isA) out += " copy b-state wrong";
        out += " " + sw->labelA->getAttrString(S("title")).toNarrow() + " " +
               sw->labelB->getAttrString(S("title")).toNarrow();
        return out;
    };
    EXPECT_EQ(shows(true), "A [B]A[/B] B");
    ASSERT_EQ(dragBand(kPanelA, 4, -60), "");
    run();
    const double inA = gainDb(0, 4);
    ASSERT_GT(inA, 1.0);
    ASSERT_EQ(click(ab()), "");
    run();
    EXPECT_EQ(state->currentValues().elementValue(0, 0), 1.0);
    ASSERT_EQ(dragBand(kPanelA, 4, 60), "");
    run();
    const double inB = gainDb(0, 4);
    ASSERT_LT(inB, inA);
    // Not stored: the chunk is the same whichever the switch shows.
    const std::vector<uint8_t> preset = plugin->chunk(true), bank = plugin->chunk(false);
    ASSERT_TRUE(plugin->setNamed("plugin.modMain.ab-state", 0.0));
    run();
    EXPECT_EQ(plugin->chunk(true), preset);
    EXPECT_EQ(plugin->chunk(false), bank);
    ASSERT_TRUE(plugin->setNamed("plugin.modMain.ab-state", 1.0));
    run();
    EXPECT_EQ(shows(false), "B A [B]B[/B]");

    closeEditor();
    openEditor();
    run();
    EXPECT_EQ(shows(false), "B A [B]B[/B]");
    EXPECT_EQ(gainDb(0, 4), inB);
    ASSERT_EQ(click(ab()), "");
    run();
    EXPECT_EQ(shows(true), "A [B]A[/B] B");
    EXPECT_EQ(gainDb(0, 4), inA);
    EXPECT_EQ(state->currentValues().elementValue(0, 0), 0.0);
    EXPECT_EQ(plugin->numParams(), hostParams);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});

    // Back to B, then a new instance: A.
    ASSERT_EQ(click(ab()), "");
    run();
    ASSERT_EQ(shows(false), "B A [B]B[/B]");
    closeEditor();
    plugin.reset();
    plugin = std::make_unique<plugintest::CInProcessInstance>(&qor::pluginMain, 44100.0, 512);
    ASSERT_TRUE(plugin->valid());
    openEditor();
    plugin->resume();
    run();
    EXPECT_EQ(shows(true), "A [B]A[/B] B");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Tab and Shift+Tab in a band's gain read-out move along the read-outs of its ruler, opening each one's
// edit box, round the ring; each view's read-outs are a ring of their own.
TEST_F(AssemblyMain, TabAndShiftTabMoveAlongTheReadOutsOfARulerRoundTheRing) {
    auto* shared = dynamic_cast<qor::CWindowSharedData*>(find("ui.window-shared-data"));
    ASSERT_NE(shared, nullptr);
    auto readouts = [&](const char* panel) {
        std::vector<std::string> names;
        auto* ruler = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-readouts"));
        if (!ruler) return names;
        for (int32_t i = 0; i < ruler->labelViews.count(); ++i)
            names.push_back(ruler->labelViews[i] ? ruler->labelViews[i]->fullName.toNarrow() : "");
        return names;
    };
    const std::vector<std::string> a = readouts(kPanelA), b = readouts(kPanelB);
    ASSERT_EQ(a.size(), 7u);
    ASSERT_EQ(b.size(), 7u);
    auto tab = [&](bool shift) {
        qor::CAttrMap map;
        map.findOrInsertText("is-alt").setInt(0);
        map.findOrInsertText("is-ctrl").setInt(0);
        map.findOrInsertText("is-shift").setInt(shift ? 1 : 0);
        map.findOrInsertText("keycode").setInt(qor::CTextWrapper::kKeyTab);
        std::string out = errorText(main->runEvent(S("key-press"), &map));
        idle(50);
        return out + shared->keyFocusView.toUtf8();
    };
    // The read-outs are edited through their edit boxes: Tab opens the next one's box, whose text view
    // takes the key focus.
    auto box = [](const std::string& readout) { return readout + ".temp-editbox.readout"; };
    auto edit = [&](const std::string& name) {
        auto* readout = dynamic_cast<qor::CTextView*>(find(name));
        std::string out = readout ? errorText(readout->beginEdit(0, false)) : "no read-out";
        idle(50);
        return out;
    };
    ASSERT_EQ(edit(a[0]), "");
    ASSERT_EQ(shared->keyFocusView.toUtf8(), box(a[0]));
    EXPECT_EQ(tab(false), box(a[1]));
    EXPECT_EQ(tab(false), box(a[2]));
    EXPECT_EQ(tab(true), box(a[1]));
    EXPECT_EQ(tab(true), box(a[0]));
    EXPECT_EQ(tab(true), box(a[6]));
    EXPECT_EQ(tab(false), box(a[0]));
    ASSERT_EQ(edit(b[6]), "");
    EXPECT_EQ(tab(false), box(b[0]));
    EXPECT_EQ(tab(true), box(b[6]));
    EXPECT_EQ(tab(true), box(b[5]));
    // Passing through left every band as it was.
    run();
    for (int32_t band = 0; band < 7; ++band) {
        EXPECT_EQ(gainDb(0, band), 0.0) << band;
        EXPECT_EQ(gainDb(1, band), 0.0) << band;
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// While the host renders offline (its process level, asked before each block) the header shows
// "Offline" beside the window buttons; back in real time the header is drawn exactly as before.
TEST_F(AssemblyMain, TheHeaderShowsOfflineWhileTheHostRendersOffline) {
    qor::CView* offline = view("ui.main-window.header.offline");
    ASSERT_NE(offline, nullptr);
    qor::CView* header = view("ui.main-window.header");
    ASSERT_NE(header, nullptr);
    auto picture = [&](qor::CLinearBitmap& copy) {
        if (const qor::CLinearBitmap* drawn = pixels(main)) copy.copyFrom(*drawn);
    };
    // The header's pixels that differ between two pictures.
    auto differing = [&](const qor::CLinearBitmap& x, const qor::CLinearBitmap& y) {
        const qor::CRealRect box = header->viewTotalRect();
        long n = 0;
        for (int32_t row = int32_t(box.y); row < int32_t(box.y + box.height) && row < x.height; ++row)
            for (int32_t column = 0; column < x.width; ++column)
                n += std::memcmp(x.pixelRow(row) + size_t(column) * 4, y.pixelRow(row) + size_t(column) * 4, 3) != 0;
        return n;
    };
    EXPECT_TRUE(offline->getAttrBool(S("is-hidden")));
    qor::CLinearBitmap before, during, after;
    picture(before);
    ASSERT_GT(before.width, 0);

    plugin->setProcessLevel(4);
    run();
    EXPECT_FALSE(offline->getAttrBool(S("is-hidden")));
    ASSERT_NE(offline->area, nullptr);
    EXPECT_TRUE(offline->area->isShown);
    picture(during);
    ASSERT_EQ(during.width, before.width);
    EXPECT_GT(differing(before, during), 0);
    // Beside the window buttons, inside the header, over none of its other views.
    const qor::CRealRect box = offline->viewTotalRect(), bar = header->viewTotalRect();
    EXPECT_GE(box.y, bar.y);
    EXPECT_LE(box.y + box.height, bar.y + bar.height);
    EXPECT_GE(box.width, 40.0);
    for (qor::CObject* child : header->children) {
        auto* other = dynamic_cast<qor::CView*>(child);
        if (!other || other == offline || !other->area || !other->area->isShown) continue;
        if (other->getAttrString(S("placement")) == S("overlay")) continue;
        const qor::CRealRect r = other->viewTotalRect();
        const bool apart = r.x + r.width <= box.x || box.x + box.width <= r.x;
        EXPECT_TRUE(apart) << other->fullName.toNarrow();
    }
    if (const char* out = std::getenv("QOR_OFFLINE_PICTURE")) {
        EXPECT_TRUE(savePicture(main, out));
    }

    plugin->setProcessLevel(2);
    run();
    EXPECT_TRUE(offline->getAttrBool(S("is-hidden")));
    picture(after);
    EXPECT_EQ(differing(before, after), 0);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
