// Which view a press reaches, as the shipped description makes it: the band-frequency labels and the
// instance name hold the pointer from a press to its release (when a press on them is dragged off, the
// curve editor under the hand does not react); the popup list's own scroll bar still takes a press while
// the list holds the pointer; a list's area without items lets the press through to the window's
// background, which drags the window.
#include "AssemblySupport.h"

#include <functional>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/Controls/CScrollerBar.h"

namespace asmtest {
namespace {

class AssemblyPointerHold : public AssemblyRunningTest {
protected:
    qor::CWindowSharedData* shared() { return main->sharedData(); }
    std::string hovered() {
        qor::CWindowSharedData* s = shared();
        return s && s->hoverChain.count() > 0 && s->hoverChain[0] ? s->hoverChain[0]->toNarrow() : std::string();
    }
    std::string intercepting() { return shared() ? shared()->interceptingView.toNarrow() : std::string(); }
    // Changes the stored preset banks through the preset manager, opened by its button and closed again.
    void editStoredBanks(const std::function<void(qor::CPtrArray<qor::CAudioPresetBank>&)>& edit) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        EXPECT_EQ(click(openerIn(view("ui.main-window"), "ui:win-preset-manager")), "");
        auto* manager = dynamic_cast<qor::CPresetManager*>(newWindowSince(before));
        ASSERT_NE(manager, nullptr);
        edit(manager->presetCore.sharedBanks);
        EXPECT_EQ(errorText(manager->presetCore.saveSharedBanks()), "");
        EXPECT_EQ(errorText(rendererOf(manager)->runEvent(S("close-window"))), "");
        settle();
        EXPECT_TRUE(popups().empty());
    }
    // The band-frequency labels of a curve editor's top ruler, in band order.
    std::vector<qor::CView*> frequencyLabels(const std::string& panel) {
        std::vector<qor::CView*> out;
        qor::CObject* ruler = named(find(panel), "ruler-bands");
        if (!ruler) return out;
        for (qor::CObject* child : ruler->children)
            if (auto* v = dynamic_cast<qor::CTextView*>(child); v && v->getAttrBool(S("is-read-only"))) out.push_back(v);
        return out;
    }
};

// A press on a band's frequency, dragged straight down onto the band's point of the curve editor and
// released there: the label keeps the pointer all the way (the moves are its, the curve editor hovers
// nothing), and the band stays where it was. A press on the instance name makes it hold the pointer too.
TEST_F(AssemblyPointerHold, ABandFrequencyPressDraggedOffKeepsThePointer) {
    const std::string panel = "ui.main-window.panels.eq-a";
    qor::CControlSurface* curve = surface(panel);
    ASSERT_NE(curve, nullptr);
    const std::vector<qor::CView*> labels = frequencyLabels(panel);
    ASSERT_GE(labels.size(), 4u) << "no band-frequency labels";
    qor::CView* label = labels[3];
    EXPECT_TRUE(label->getAttrBool(S("is-intercepting")));
    const std::string labelName = label->fullName.toNarrow();
    const double before = gainDb(0, 3);
    // The band is flat: its point lies in the middle of the curve editor's height, under the label.
    const qor::CRealRect box = label->viewTotalRect(), graph = curve->viewTotalRect();
    const double x = box.x + box.width / 2, y = box.y + box.height / 2;
    const double pointY = graph.y + graph.height / 2;
    // The point is where the hand ends: with no button held, the curve editor hovers it there.
    EXPECT_EQ(move(main, x, pointY), "");
    idle(50);
    EXPECT_FALSE(curve->hoveredPoints.isEmpty()) << "no band point under the hand's end";
    EXPECT_EQ(move(main, x, y), "");
    idle(50);
    ASSERT_EQ(hovered(), labelName);

    EXPECT_EQ(button(main, x, y, 'L', true), "");
    EXPECT_EQ(intercepting(), labelName) << "the label does not hold the pointer";
    for (int step = 1; step <= 8; ++step) {
        EXPECT_EQ(move(main, x, y + (pointY - y) * step / 8, true), "");
        idle(20);
        EXPECT_EQ(hovered(), labelName) << "step " << step << ": the pointer went to another view";
    }
    EXPECT_TRUE(curve->hoveredPoints.isEmpty()) << "the curve editor reacted to the moves of the label's press";
    EXPECT_EQ(button(main, x, pointY, 'L', false), "");
    EXPECT_EQ(intercepting(), "");
    EXPECT_EQ(shared()->pressedView.toNarrow(), "");
    run();
    EXPECT_EQ(gainDb(0, 3), before);

    // The instance name holds the pointer from a press as well.
    qor::CView* name = view("ui.main-window.header.instance-name");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->getAttrBool(S("is-intercepting")));
    const qor::CRealRect nameBox = name->viewTotalRect();
    const double nx = nameBox.x + nameBox.width / 2, ny = nameBox.y + nameBox.height / 2;
    EXPECT_EQ(move(main, nx, ny), "");
    EXPECT_EQ(button(main, nx, ny, 'L', true), "");
    EXPECT_EQ(intercepting(), name->fullName.toNarrow()) << "the instance name does not hold the pointer";
    EXPECT_EQ(button(main, nx, ny, 'L', false), "");
    settle();
    for (int i = 0; i < 3 && !popups().empty(); ++i) {
        EXPECT_EQ(errorText(popups().back()->runEvent(S("close-window"))), "");
        settle();
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A stored bank of forty presets needs the quick preset list's bar. A press on a row holds the pointer
// for the list; a press that follows on the bar's arrow (its release was lost on the way) goes to the
// arrow, which scrolls the list, and the arrow's release ends it.
TEST_F(AssemblyPointerHold, ThePopupListsBarTakesAPressWhileTheListHoldsThePointer) {
    // The bank is stored through the preset manager, beside the banks stored before.
    editStoredBanks([](qor::CPtrArray<qor::CAudioPresetBank>& banks) {
        auto* bank = new qor::CAudioPresetBank;
        bank->name = S("Long");
        bank->resize(40);
        for (int32_t i = 0; i < 40; ++i)
            bank->preset(i)->name = S("Preset " + std::to_string(i));
        banks.append(bank);
    });
    EXPECT_EQ(click("ui.main-window.header.quick-preset-list"), "");
    std::vector<qor::CWindowRenderer*> open = popups();
    ASSERT_EQ(open.size(), 1u) << "\"Preset\" opens one list";
    auto* banks = dynamic_cast<qor::CTextView*>(open[0]->parent->findChild(S("list")));
    ASSERT_NE(banks, nullptr);
    EXPECT_TRUE(banks->getAttrBool(S("is-intercepting-allow-childs")));
    int32_t longRow = -1;
    for (int32_t i = 0; i < banks->itemTexts.count(); ++i)
        if (banks->itemTexts[i]->toNarrow() == "Long") longRow = i;
    ASSERT_GE(longRow, 0) << "the stored bank is not in the list";
    // The pointer rests on the bank's row: its presets open beside it.
    const qor::CRealRect bankRow = listRowRect(banks, longRow);
    ASSERT_GT(bankRow.height, 0.0);
    EXPECT_EQ(move(open[0], bankRow.x + bankRow.width / 2, bankRow.y + bankRow.height / 2), "");
    idle(1000);
    open = popups();
    ASSERT_EQ(open.size(), 2u) << "the bank's presets did not open";
    qor::CWindowRenderer* r = open[1];
    auto* list = dynamic_cast<qor::CTextView*>(r->parent->findChild(S("list")));
    ASSERT_NE(list, nullptr);
    auto* bar = dynamic_cast<qor::CScrollerBar*>(list->findObject(S(list->fullName.toNarrow() + ".scroller-v.bar")));
    auto* arrow = view(list->fullName.toNarrow() + ".scroller-v.button-next");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(arrow, nullptr);
    ASSERT_LT(bar->ratio, 1.0) << "the bank's presets fit: the list needs no bar";
    ASSERT_GT(arrow->viewTotalRect().width, 0.0);
    const double offset = bar->offset;

    const qor::CRealRect row = listRowRect(list, 0);
    ASSERT_GT(row.height, 0.0);
    const double rx = row.x + 10, ry = row.y + row.height / 2;
    EXPECT_EQ(move(r, rx, ry), "");
    EXPECT_EQ(button(r, rx, ry, 'L', true), "");
    qor::CWindowSharedData* s = r->sharedData();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->interceptingView.toNarrow(), list->fullName.toNarrow()) << "the list does not hold the pointer";
    const qor::CRealRect a = arrow->viewTotalRect();
    const double ax = a.x + a.width / 2, ay = a.y + a.height / 2;
    EXPECT_EQ(move(r, ax, ay, true), "");
    EXPECT_EQ(button(r, ax, ay, 'L', true), "");
    idle(100);
    EXPECT_EQ(button(r, ax, ay, 'L', false), "");
    settle();
    EXPECT_GT(bar->offset, offset) << "the press on the arrow did not scroll the list";
    EXPECT_EQ(s->interceptingView.toNarrow(), "");
    EXPECT_EQ(popups().size(), 2u) << "the lists closed";
    for (int i = 0; i < 3 && !popups().empty(); ++i) {
        EXPECT_EQ(errorText(popups().back()->runEvent(S("close-window"))), "");
        settle();
    }
    // The stored banks as they were.
    editStoredBanks([](qor::CPtrArray<qor::CAudioPresetBank>& banks) {
        for (int i = banks.count() - 1; i >= 0; --i)
            if (banks[i] && banks[i]->name.toNarrow() == "Long") {
                delete banks[i];
                banks.removeAt(i);
            }
    });
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The preset manager's lists where they hold no item: below the bank list's last row, and the preset
// list of an empty bank (which shows only its "no items" line). A press there and a hand's drag move
// the window by as much; a click on a bank's row still selects it.
TEST_F(AssemblyPointerHold, APressWhereAListHoldsNoItemDragsTheWindow) {
    editStoredBanks([](qor::CPtrArray<qor::CAudioPresetBank>& banks) {
        auto* bank = new qor::CAudioPresetBank;
        bank->name = S("Empty");
        banks.append(bank);
    });
    const std::vector<qor::CWindowRenderer*> before = renderers();
    EXPECT_EQ(click(openerIn(view("ui.main-window"), "ui:win-preset-manager")), "");
    auto* manager = dynamic_cast<qor::CPresetManager*>(newWindowSince(before));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankList, nullptr);
    ASSERT_NE(manager->presetList, nullptr);
    qor::CWindowRenderer* r = rendererOf(manager);
    ASSERT_NE(r, nullptr);
    qor::CTextView* banks = manager->bankList;
    int32_t emptyRow = -1;
    for (int32_t i = 0; i < banks->itemTexts.count(); ++i)
        if (banks->itemTexts[i]->toNarrow() == "Empty") emptyRow = i;
    ASSERT_GE(emptyRow, 0);
    const qor::CRealRect row = listRowRect(banks, emptyRow);
    ASSERT_GT(row.height, 0.0);
    EXPECT_EQ(move(r, row.x + 20, row.y + row.height / 2), "");
    EXPECT_EQ(button(r, row.x + 20, row.y + row.height / 2, 'L', true), "");
    EXPECT_EQ(button(r, row.x + 20, row.y + row.height / 2, 'L', false), "");
    settle();
    ASSERT_EQ(manager->selectedBankRow(), emptyRow) << "a click on the bank's row did not select it";
    ASSERT_EQ(paragraphs(manager->presetList).size(), 1u) << "the empty bank's list shows more than its line";

    const qor::CRealRect bankBox = banks->viewTotalRect();
    const qor::CRealRect presetBox = manager->presetList->viewTotalRect();
    const struct {
        const char* what;
        double x, y;
    } spots[] = {
        {"below the bank list's last row", bankBox.x + bankBox.width / 2, bankBox.y + bankBox.height - 12},
        {"the empty bank's preset list", presetBox.x + presetBox.width / 2, presetBox.y + presetBox.height / 2},
    };
    constexpr int kDx = 37, kDy = 23;
    const qor::CRealRect lastRow = listRowRect(banks, banks->wrapper->paragraphCount() - 1);
    ASSERT_GT(lastRow.height, 0.0);
    ASSERT_LT(lastRow.y + lastRow.height, spots[0].y) << "the bank list has no room below its last row";
    for (const auto& spot : spots) {
        SCOPED_TRACE(spot.what);
        wintest::FakeWindowSystem::Window* w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        const qor::CIntRect start = w->rect;
        EXPECT_EQ(move(r, spot.x, spot.y), "");
        EXPECT_EQ(button(r, spot.x, spot.y, 'L', true), "");
        const double sx = r->actualX + spot.x, sy = r->actualY + spot.y;
        for (int step = 1; step <= 4; ++step) {
            EXPECT_EQ(moveOnScreen(r, sx + kDx * step / 4, sy + kDy * step / 4, true), "");
            idle(20);
        }
        EXPECT_EQ(buttonOnScreen(r, sx + kDx, sy + kDy, 'L', false), "");
        settle();
        w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->rect.x - start.x, kDx) << "the window did not follow the drag";
        EXPECT_EQ(w->rect.y - start.y, kDy);
    }
    EXPECT_EQ(manager->selectedBankRow(), emptyRow);
    EXPECT_EQ(errorText(r->runEvent(S("close-window"))), "");
    settle();
    editStoredBanks([](qor::CPtrArray<qor::CAudioPresetBank>& stored) {
        for (int i = stored.count() - 1; i >= 0; --i)
            if (stored[i] && stored[i]->name.toNarrow() == "Empty") {
                delete stored[i];
                stored.removeAt(i);
            }
    });
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
