// The editor's windows as a user meets them: each moves when dragged by its title row or by an empty
// part of its background, a question about to change the presets blocks its manager until answered,
// and the quick lists close on Escape. Windows are opened through the shipped description alone.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSharedData.h"

namespace asmtest {
namespace {

class AssemblyWindows : public AssemblyTest {
protected:
    void SetUp() override {
        AssemblyTest::SetUp();
        if (HasFatalFailure()) return;
        plugin->resume();
    }
    std::string key(qor::CWindowRenderer* r, int32_t code) {
        qor::CAttrMap map;
        map.findOrInsertText("keycode").setInt(code);
        map.findOrInsertText("is-alt").setInt(0);
        map.findOrInsertText("is-ctrl").setInt(0);
        map.findOrInsertText("is-shift").setInt(0);
        std::string out = errorText(r->runEvent(S("key-press"), &map));
        out += errorText(r->runEvent(S("key-release"), &map));
        settle();
        return out;
    }
    // A hand's drag of a window from a point of it (window pixels) by (dx, dy), in four steps.
    std::string dragWindow(qor::CWindowRenderer* r, double gx, double gy, int dx, int dy) {
        std::string out = move(r, gx, gy);
        out += button(r, gx, gy, 'L', true);
        const double sx = r->actualX + gx, sy = r->actualY + gy;
        for (int step = 1; step <= 4; ++step) {
            out += moveOnScreen(r, sx + dx * step / 4, sy + dy * step / 4, true);
            idle(20);
        }
        // The release comes where the hand is: the same point of the window when it followed.
        out += buttonOnScreen(r, sx + dx, sy + dy, 'L', false);
        settle();
        return out;
    }
};

// Where a user takes each window to move it: its title row (the caption's title, or the label of its
// top row where it has no caption) and an empty stretch of its background (a row's free left end).
struct GripRow {
    const char* tag;
    const char* title; // path below the root view: a label of the title row
    const char* empty; // path below the root view of a view whose left end is bare background; "" none
};

const GripRow kGrips[] = {
    {"ui:win-settings", "content.color-scheme.title", "content.buttons"},
    {"ui:win-global-settings", "content.drag-precision.title", "content.buttons"},
    {"ui:win-whatsnew", "history", "buttons"},
    {"ui:win-message", "message", "buttons"},
    {"ui:win-error-message", "message", ""},
    {"ui:win-confirmation", "message", ""},
    {"ui:win-routing", "caption.title", "grids.inputs.heading"},
    {"ui:win-group-names", "caption.title", ""},
    {"ui:win-channel-labels", "caption.title", ""},
    {"ui:win-preset-manager", "caption.title", ""},
    {"ui:win-preset-manager-routing", "caption.title", ""},
};

TEST_F(AssemblyWindows, EachWindowMovesWhenDraggedByItsTitleRowOrItsEmptyBackground) {
    constexpr int kDx = 41, kDy = 27;
    for (const GripRow& row : kGrips) {
        for (const char* path : {row.title, row.empty}) {
            if (!*path) continue;
            SCOPED_TRACE(std::string(row.tag) + " by " + path);
            qor::CView* rootView = openFromMain(row.tag);
            ASSERT_NE(rootView, nullptr) << "no window opened";
            qor::CWindowRenderer* r = rendererOf(rootView);
            ASSERT_NE(r, nullptr);
            qor::CView* part = view(rootView->fullName.toNarrow() + "." + path);
            ASSERT_NE(part, nullptr);
            const qor::CRealRect box = part->viewTotalRect();
            // The title's middle; the bare left end of a row.
            const bool bare = path == row.empty;
            const double gx = bare ? box.x + 3 : box.x + box.width / 2, gy = box.y + box.height / 2;
            if (bare) {
                qor::CWindowView* under = r->sharedData()->getViewAtPoint(r->actualX + gx, r->actualY + gy, false);
                ASSERT_NE(under, nullptr);
                // (A decorative label is no target: its parent view is.)
                const bool decorative = part->getAttrBool(S("is-decorative"));
                ASSERT_EQ(under->viewObject(), decorative ? part->parent : part) << "the row's left end is not bare";
            }
            wintest::FakeWindowSystem::Window* w = system.find(r->windowHandle);
            ASSERT_NE(w, nullptr);
            const qor::CIntRect before = w->rect;
            EXPECT_EQ(dragWindow(r, gx, gy, kDx, kDy), "");
            w = system.find(r->windowHandle);
            ASSERT_NE(w, nullptr) << "the window closed";
            EXPECT_EQ(w->rect.x - before.x, kDx) << "the window did not follow the drag";
            EXPECT_EQ(w->rect.y - before.y, kDy);
            EXPECT_EQ(errorText(r->runEvent(S("close-window"))), "");
            settle();
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The delete question over the preset manager: a click beside it (on the manager) leaves it open and the
// manager blocked, covered and deaf to the click; Cancel closes it and frees the manager.
TEST_F(AssemblyWindows, AClickBesideTheQuestionLeavesItOpenAndTheManagerBlocked) {
    qor::CView* opener = mainOpener("ui:win-preset-manager");
    ASSERT_NE(opener, nullptr);
    ASSERT_EQ(click(opener), "");
    ASSERT_FALSE(opener->popupWindowName.isEmpty());
    auto* manager = dynamic_cast<qor::CPresetManager*>(opener->findObject(opener->popupWindowName)->parent);
    ASSERT_NE(manager, nullptr);
    qor::CWindowRenderer* m = rendererOf(manager);
    ASSERT_NE(m, nullptr);
    // A shared bank, "Live", picked in the bank list; then its "delete".
    manager->presetCore.sharedBanks.deleteElements();
    auto* live = new qor::CAudioPresetBank;
    live->name = S("Live");
    manager->presetCore.sharedBanks.append(live);
    ASSERT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
    settle();
    ASSERT_EQ(manager->bankList->wrapper->paragraphs.count(), 3);
    const qor::CTextLine* line = manager->bankList->wrapper->getParagraph(2).lines[0];
    const qor::CRealRect list = manager->bankList->viewTotalRect();
    const double rowY = list.y + line->y + line->height / 2;
    ASSERT_EQ(move(m, list.x + 20, rowY), "");
    ASSERT_EQ(button(m, list.x + 20, rowY, 'L', true), "");
    ASSERT_EQ(button(m, list.x + 20, rowY, 'L', false), "");
    settle();
    ASSERT_EQ(manager->bankList->wrapper->selectedParagraph, 2);
    qor::CView* remove = view(manager->fullName.toNarrow() + ".c.banks.buttons.delete");
    ASSERT_NE(remove, nullptr);
    ASSERT_EQ(click(remove), "");
    ASSERT_FALSE(remove->popupWindowName.isEmpty()) << "no question opened";
    const qor::CString questionRenderer = remove->popupWindowName;
    auto* q = dynamic_cast<qor::CWindowRenderer*>(remove->findObject(questionRenderer));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->parent->getAttrBool(S("is-modal-window")));
    EXPECT_FALSE(q->parent->getAttrBool(S("is-popup-window")));
    EXPECT_TRUE(m->getAttrBool(S("is-blocked"))) << "the manager is not blocked while asked";
    // A click beside the question: on another row of the manager's bank list, and on its caption.
    const qor::CTextLine* first = manager->bankList->wrapper->getParagraph(0).lines[0];
    for (const auto& [x, y] : {std::pair<double, double>{list.x + 20, list.y + first->y + first->height / 2}, {8.0, 8.0}}) {
        EXPECT_EQ(move(m, x, y), "");
        EXPECT_EQ(button(m, x, y, 'L', true), "");
        EXPECT_EQ(button(m, x, y, 'L', false), "");
        settle();
        ASSERT_NE(remove->findObject(questionRenderer), nullptr) << "the question closed on a click beside it";
        EXPECT_TRUE(m->getAttrBool(S("is-blocked")));
        EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 2) << "the blocked manager took the click";
    }
    // Its own Cancel closes it and the manager takes clicks again.
    ASSERT_EQ(click(view(q->parent->fullName.toNarrow() + ".buttons.close")), "");
    EXPECT_EQ(remove->findObject(questionRenderer), nullptr);
    EXPECT_FALSE(m->getAttrBool(S("is-blocked")));
    EXPECT_EQ(manager->presetCore.sharedBanks.count(), 1);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}


// Escape closes the quick preset lists, the bank's presets with the list of banks, wherever the key goes
// (the main window or a list); the next Escape has nothing to close and does no harm.
TEST_F(AssemblyWindows, EscapeClosesTheQuickPresetLists) {
    qor::CView* quick = view("ui.main-window.header.quick-preset-list");
    ASSERT_NE(quick, nullptr);
    for (const bool withPresets : {false, true}) {
        for (const bool toList : {false, true}) {
            SCOPED_TRACE(std::string(withPresets ? "banks and presets" : "banks") + (toList ? ", key to the list" : ""));
            ASSERT_EQ(click(quick), "");
            std::vector<qor::CWindowRenderer*> open = popups();
            ASSERT_EQ(open.size(), 1u);
            if (withPresets) {
                // The pointer rests on the first bank: its presets open beside it.
                auto* banks = dynamic_cast<qor::CTextView*>(open[0]->parent->findChild(S("list")));
                ASSERT_NE(banks, nullptr);
                const qor::CRealRect row = listRowRect(banks, 0);
                ASSERT_GT(row.height, 0);
                EXPECT_EQ(move(open[0], row.x + row.width / 2, row.y + row.height / 2), "");
                idle(1000);
                open = popups();
                ASSERT_EQ(open.size(), 2u);
            }
            EXPECT_EQ(key(toList ? open.back() : main, 0x7F01), "");
            EXPECT_TRUE(popups().empty()) << popups().size() << " lists stay open";
            EXPECT_EQ(key(main, 0x7F01), "");
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The status line: at least 27 pixels high, above the panels, and pointing at it shows its own hint.
TEST_F(AssemblyWindows, TheStatusLineIsTallEnoughAndExplainsItself) {
    qor::CView* status = view("ui.main-window.window-status");
    ASSERT_NE(status, nullptr);
    const qor::CRealRect box = status->viewTotalRect();
    EXPECT_GE(box.height, 27.0);
    EXPECT_EQ(status->getAttrInt(S("z-index")), 120000000);
    EXPECT_EQ(move(main, box.x + box.width / 2, box.y + box.height / 2), "");
    settle();
    EXPECT_EQ(view("ui.main-window.window-status.text")->getAttrString(S("title")).toNarrow(),
              "This is a status line (shows hints and other information).");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Each list button of the main window opens its list below it from its left edge; the quick preset list
// clicks the row the pointer rests on after 0.1 s, the other lists never do.
TEST_F(AssemblyWindows, PopupListsOpenBelowTheirButtonsLeftEdgeWithTheirOwnAutoClick) {
    struct Row {
        const char* button;
        double timeout;
    } rows[] = {
        {"ui.main-window.header.quick-preset-list", 0.1},
        {"ui.main-window.header.history.button-select", -1},
        {"ui.main-window.panels.eq-a.caption.group-copy", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        qor::CView* opener = view(row.button);
        ASSERT_NE(opener, nullptr);
        ASSERT_EQ(click(opener), "");
        const std::vector<qor::CWindowRenderer*> open = popups();
        ASSERT_EQ(open.size(), 1u);
        qor::CWindowRenderer* r = open[0];
        EXPECT_DOUBLE_EQ(r->parent->getAttrReal(S("auto-click-timeout")), row.timeout);
        const qor::CRealRect b = opener->viewTotalRect();
        wintest::FakeWindowSystem::Window* w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->rect.x, main->actualX + b.x, 1.0) << "not at the button's left edge";
        EXPECT_GE(w->rect.y, main->actualY + b.y + b.height - 1);
        EXPECT_EQ(key(main, 0x7F01), "");
        ASSERT_TRUE(popups().empty());
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A shared bank of 34 presets, opened from the quick preset list: its presets run taller than the
// list's room, the scroll bar shows beside them, and every name lies clear of it, at the UI scales 1.0
// and 1.25.
TEST_F(AssemblyWindows, ALongBanksPresetsStayClearOfTheirScrollBar) {
    struct ScaleBack {
        ~ScaleBack() { qor::setUIScaleFactor(1.0); }
    } scaleBack;
    for (const double scale : {1.0, 1.25}) {
        SCOPED_TRACE(scale);
        closeEditor();
        qor::setUIScaleFactor(scale);
        openEditor();
        // The bank is stored as the preset manager stores shared banks.
        qor::CView* opener = mainOpener("ui:win-preset-manager");
        ASSERT_NE(opener, nullptr);
        ASSERT_EQ(click(opener), "");
        auto* manager = dynamic_cast<qor::CPresetManager*>(windowOf(opener));
        ASSERT_NE(manager, nullptr);
        manager->presetCore.sharedBanks.deleteElements();
        auto* big = new qor::CAudioPresetBank;
        big->name = S("Big");
        big->resize(34);
        for (int32_t i = 0; i < big->count(); ++i)
            big->preset(i)->name = S("P" + std::to_string(i));
        manager->presetCore.sharedBanks.append(big);
        ASSERT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
        ASSERT_EQ(click(opener), "");
        for (int i = 0; i < 2; ++i) {
            plugin->process();
            settle();
        }
        ASSERT_EQ(click("ui.main-window.header.quick-preset-list"), "");
        std::vector<qor::CWindowRenderer*> open = popups();
        ASSERT_EQ(open.size(), 1u);
        auto* banks = dynamic_cast<qor::CTextView*>(open[0]->parent->findChild(S("list")));
        ASSERT_NE(banks, nullptr);
        ASSERT_EQ(banks->wrapper->paragraphCount(), 3);
        const qor::CRealRect row = listRowRect(banks, 2);
        EXPECT_EQ(move(open[0], row.x + row.width / 2, row.y + row.height / 2), "");
        idle(1000);
        open = popups();
        ASSERT_EQ(open.size(), 2u);
        auto* presets = dynamic_cast<qor::CTextView*>(open[1]->parent->findChild(S("list")));
        ASSERT_NE(presets, nullptr);
        ASSERT_EQ(presets->wrapper->paragraphCount(), 34);
        ASSERT_LT(presets->getAttrReal(S("ratio-y")), 1.0) << "the presets fit without scrolling";
        qor::CView* strip = view(presets->fullName.toNarrow() + ".scroller-v");
        ASSERT_NE(strip, nullptr);
        const qor::CRealRect bar = strip->viewTotalRect();
        EXPECT_GT(bar.width, 0.0);
        double w = 0, h = 0;
        presets->wrapper->getTextSize(w, h);
        const qor::CRealRect box = presets->viewTotalRect();
        EXPECT_GE(bar.x, box.x + presets->wrapper->insetLeft + w) << "the scroll bar covers the names";
        EXPECT_EQ(key(main, 0x7F01), "");
        EXPECT_TRUE(popups().empty());
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
