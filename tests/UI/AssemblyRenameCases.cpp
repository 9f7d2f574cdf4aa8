// The in-place edit boxes of the editor's description lie where the user looks: the box a new bank's
// row opens lies on that row, the box a double click on a band's frequency opens lies over the label,
// each with a size, and a typed character changes the pixels there at once.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

class AssemblyRename : public AssemblyTest {
protected:
    // The text view of an owner's open edit box, or null.
    qor::CTextView* editBox(qor::CTextView* owner) {
        return owner && !owner->editBoxName.isEmpty()
                   ? dynamic_cast<qor::CTextView*>(find(owner->editBoxName.toNarrow() + ".readout"))
                   : nullptr;
    }
    // A key typed into the edit box: the window's pixels in `where` before and after differ.
    long typedShows(qor::CTextView* box, int keycode, const qor::CRealRect& where) {
        qor::CWindowRenderer* r = rendererOf(box);
        qor::CLinearBitmap before, after;
        picture(r, before);
        qor::CAttrMap key;
        key.findOrInsertText("keycode").setInt(keycode);
        EXPECT_EQ(errorText(box->runEvent(S("key-press"), &key)), "");
        idle(100);
        picture(r, after);
        return differing(before, after, where);
    }
};

TEST_F(AssemblyRename, EachEditBoxLiesWhereItsTextIsAndShowsWhatIsTyped) {
    // A band's frequency label: a double click, as a hand gives it.
    auto* ruler = dynamic_cast<qor::CRuler*>(find("ui.main-window.panels.eq-a.curve.ruler-bands"));
    ASSERT_NE(ruler, nullptr);
    ASSERT_GT(ruler->labelViews.count(), 2);
    auto* label = dynamic_cast<qor::CTextView*>(ruler->labelViews[2]);
    ASSERT_NE(label, nullptr);
    const qor::CRealRect spot = label->viewTotalRect();
    const double x = spot.x + spot.width / 2, y = spot.y + spot.height / 2;
    ASSERT_EQ(move(main, x, y), "");
    ASSERT_EQ(button(main, x, y, 'L', true), "");
    ASSERT_EQ(button(main, x, y, 'L', false), "");
    idle(20);
    ASSERT_EQ(button(main, x, y, 'L', true, true), "");
    ASSERT_EQ(button(main, x, y, 'L', false), "");
    settle();
    qor::CTextView* box = editBox(label);
    ASSERT_NE(box, nullptr) << "the double click opens no edit box";
    qor::CRealRect at = box->viewTotalRect();
    EXPECT_GT(at.width, 8) << "the label's edit box has no width";
    EXPECT_GT(at.height, 8) << "the label's edit box has no height";
    EXPECT_NEAR(at.x + at.width / 2, x, spot.width / 2) << "the box is not over the label";
    EXPECT_NEAR(at.y + at.height / 2, y, spot.height / 2) << "the box is not over the label";
    EXPECT_GT(typedShows(box, '7', spot), 4) << "the typed digit does not show over the label";

    // A new bank's row in the preset manager.
    qor::CView* opener = mainOpener("ui:win-preset-manager");
    ASSERT_EQ(click(opener), "");
    auto* manager = dynamic_cast<qor::CPresetManager*>(windowOf(opener));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankList, nullptr);
    ASSERT_EQ(click(in(manager, "c.banks.buttons.add")), "");
    const int32_t row = manager->bankList->wrapper->selectedParagraph;
    ASSERT_GE(row, 2) << "the new bank's row is not selected";
    box = editBox(manager->bankList);
    ASSERT_NE(box, nullptr) << "the new bank's row opens no edit box";
    EXPECT_EQ(paragraphs(box), std::vector<std::string>{"Bank"});
    const qor::CRealRect line = listRowRect(manager->bankList, row);
    ASSERT_GT(line.height, 0);
    at = box->viewTotalRect();
    EXPECT_GT(at.width, 8) << "the row's edit box has no width";
    EXPECT_GT(at.height, 8) << "the row's edit box has no height";
    EXPECT_GE(at.x, line.x);
    EXPECT_LE(at.x + at.width, line.x + line.width);
    EXPECT_NEAR(at.y + at.height / 2, line.y + line.height / 2, line.height / 2) << "the box is not on the row";
    EXPECT_GT(typedShows(box, 'V', line), 4) << "the typed letter does not show in the row";
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    // The store outlives the case: the bank goes again.
    auto& banks = manager->presetCore.sharedBanks;
    if (row - 2 < banks.count()) {
        delete banks[row - 2];
        banks.removeAt(row - 2);
        EXPECT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
        settle();
    }
}

} // namespace
} // namespace asmtest
