// The editor's own file chooser in a folder of more bank files than its list shows, as the shipped
// description draws it: the list keeps within its frame, the wheel over it and its bar's arrow scroll
// it, and an entry that lay out of view is chosen and loaded.
#include "AssemblySupport.h"
#include "TestHome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "UI/CFileChooserPopup.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CScrollerBar.h"

namespace asmtest {
namespace {

namespace fs = std::filesystem;

constexpr int kBankFiles = 40;

class AssemblyChooserScroll : public AssemblyTest {
protected:
    void SetUp() override {
        AssemblyTest::SetUp();
        if (HasFatalFailure()) return;
        plugin->resume();
        // Below the test's home, which goes with it: the editor remembers the folder last chosen, and
        // the cases after this one find it still there.
        std::string pattern = testhome::folder() + "/chooser-scroll-XXXXXX";
        if (const char* made = ::mkdtemp(pattern.data())) folder = made;
        ASSERT_FALSE(folder.empty());
    }
    // The window row (in the list's window pixels) in the middle of the shown part of a paragraph's
    // first line; -1 while no line of it lies in the list's visible rectangle.
    static int rowY(qor::CTextView* list, int32_t paragraph) {
        if (!list || !list->wrapper || !list->area) return -1;
        const qor::CRealRect clip = list->area->clipRect, total = list->area->totalRect;
        int first = -1, last = -1;
        for (int y = int(std::ceil(clip.y)); y < int(clip.y + clip.height); ++y) {
            const qor::CTextLine* line = list->wrapper->lineAt(double(y) - total.y, false);
            if (line && line->paragraphIndex == paragraph) {
                if (first < 0) first = y;
                last = y;
            } else if (first >= 0) {
                break;
            }
        }
        return first < 0 ? -1 : (first + last) / 2;
    }
    // One notch of the wheel (-1: towards the user) over the middle of a view.
    std::string wheel(qor::CView* v, int delta) {
        qor::CWindowRenderer* r = rendererOf(v);
        if (!r || !v->area) return "no window";
        const qor::CRealRect clip = v->area->clipRect;
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(r->actualX + clip.x + clip.width / 2));
        map.findOrInsertText("y").setInt(int32_t(r->actualY + clip.y + clip.height / 2));
        map.findOrInsertText("delta").setInt(delta);
        map.findOrInsertText("is-shift").setInt(0);
        std::string out = errorText(r->runEvent(S("mouse-wheel"), &map));
        idle(50);
        return out;
    }
    static bool inside(const qor::CRealRect& inner, const qor::CRealRect& outer) {
        return inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 &&
               inner.x + inner.width <= outer.x + outer.width + 0.5 &&
               inner.y + inner.height <= outer.y + outer.height + 0.5;
    }

    std::string folder;
};

TEST_F(AssemblyChooserScroll, AFolderOfFortyBankFilesScrollsInTheChooserAndItsLastFileLoads) {
    qor::CView* opener = mainOpener("ui:win-preset-manager");
    ASSERT_EQ(click(opener), "");
    auto* manager = dynamic_cast<qor::CPresetManager*>(windowOf(opener));
    ASSERT_NE(manager, nullptr);
    manager->presetCore.sharedBanks.deleteElements();
    auto* live = new qor::CAudioPresetBank;
    live->name = S("Live");
    manager->presetCore.sharedBanks.append(live);
    ASSERT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
    settle();
    manager->bankList->wrapper->setSelectedParagraph(2);
    ASSERT_EQ(errorText(manager->runEvent(S("preset-update"))), "");
    settle();
    auto* chooser = dynamic_cast<qor::CFileChooserPopup*>(find("ui.main-window.file-chooser"));
    ASSERT_NE(chooser, nullptr);

    // The bank saved once through the chooser, then copied: "Bank 00.cbf" ... "Bank 39.cbf"; beside
    // them the folder "More" of twenty files.
    ASSERT_EQ(click(in(manager, "c.banks.buttons.save")), "");
    ASSERT_TRUE(chooser->isOpen());
    ASSERT_TRUE(chooser->enterFolder(folder));
    ASSERT_EQ(errorText(chooser->part("name")->setAttributePlain(S("title"), S("Bank 00"), true)), "");
    ASSERT_EQ(click(chooser->partView("buttons.ok")), "");
    ASSERT_FALSE(chooser->isOpen());
    ASSERT_TRUE(fs::exists(folder + "/Bank 00.cbf"));
    ASSERT_TRUE(fs::create_directory(folder + "/More"));
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/More/Take %02d.cbf", i);
        fs::copy_file(folder + "/Bank 00.cbf", folder + name);
    }

    // The chooser of the load, first on the folder of that one file: its picture, to compare.
    ASSERT_EQ(click(in(manager, "c.banks.buttons.load")), "");
    ASSERT_TRUE(chooser->isOpen());
    ASSERT_TRUE(chooser->enterFolder(folder));
    settle();
    qor::CTextView* list = chooser->part("list");
    qor::CView* frame = chooser->partView("list-frame");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(frame, nullptr);
    qor::CWindowRenderer* r = rendererOf(list);
    ASSERT_NE(r, nullptr);
    qor::CLinearBitmap few;
    picture(r, few);

    for (int i = 1; i < kBankFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/Bank %02d.cbf", i);
        fs::copy_file(folder + "/Bank 00.cbf", folder + name);
    }
    ASSERT_TRUE(chooser->enterFolder(folder));
    settle();
    const int32_t last = kBankFiles + 1; // ".." and "More/" come first
    ASSERT_EQ(int32_t(chooser->entries().size()), kBankFiles + 2);
    EXPECT_EQ(chooser->entries().back(), "Bank 39.cbf");
    EXPECT_EQ(chooser->entries()[1], "More/");
    qor::CLinearBitmap many;
    picture(r, many);
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        EXPECT_TRUE(savePicture(r, std::string(shots) + "/chooser-forty-files.png"));
    }

    // The list keeps within its frame: its shown rectangle lies inside the frame, and the window outside
    // the frame (the folder line above it; the name box and the buttons below it) is drawn as it was
    // with two entries. The last file lies out of view.
    const qor::CRealRect frameRect = frame->viewTotalRect();
    EXPECT_TRUE(inside(list->area->clipRect, frameRect))
        << "the list's shown rectangle " << list->area->clipRect.y << "+" << list->area->clipRect.height
        << " runs past its frame " << frameRect.y << "+" << frameRect.height;
    const double below = frameRect.y + frameRect.height;
    EXPECT_EQ(differing(few, many, {0, below, double(many.width), double(many.height) - below}), 0)
        << "the list draws below its frame";
    EXPECT_EQ(differing(few, many, {0, 0, double(many.width), frameRect.y}), 0)
        << "the list draws above its frame";
    EXPECT_LT(rowY(list, last), 0) << "the whole folder fits: nothing to scroll";
    EXPECT_GE(rowY(list, 0), 0) << "the list does not start at its first entry";

    // Its bar: shown at the right edge, inside the frame, smaller than its track.
    auto* bar = dynamic_cast<qor::CScrollerBar*>(view(list->fullName.toNarrow() + ".scroller-v.bar"));
    ASSERT_NE(bar, nullptr) << "the chooser's list has no bar";
    EXPECT_LT(bar->ratio, 1.0);
    const qor::CRealRect barRect = bar->viewTotalRect();
    EXPECT_GT(barRect.width, 10.0) << "the bar is hidden";
    EXPECT_TRUE(inside(barRect, frameRect)) << "the bar runs past the list's frame";
    EXPECT_NEAR(barRect.x + barRect.width, frameRect.x + frameRect.width, 8.0)
        << "the bar is not at the list's right edge";

    // The bar's lower arrow scrolls the list down a step; the wheel towards the hand brings it back.
    ASSERT_EQ(click(view(list->fullName.toNarrow() + ".scroller-v.button-next")), "");
    EXPECT_GT(bar->offset, 0.0) << "the arrow did not scroll the list";
    EXPECT_LT(rowY(list, 0), 0) << "the arrow did not scroll the first entry out of view";
    for (int notch = 0; notch < 10 && bar->offset > 0.0; ++notch)
        ASSERT_EQ(wheel(list, 1), "");
    EXPECT_EQ(bar->offset, 0.0) << "the wheel did not scroll the list back to its top";

    // A click on a shown row of the list.
    auto clickRow = [&](int32_t paragraph) {
        const int y = rowY(list, paragraph);
        ASSERT_GE(y, 0) << "entry " << paragraph << " is not shown";
        const double x = list->area->clipRect.x + 30;
        EXPECT_EQ(move(r, x, y), "");
        EXPECT_EQ(button(r, x, y, 'L', true), "");
        EXPECT_EQ(button(r, x, y, 'L', false), "");
        settle();
    };
    // The wheel away from the hand brings the last file into view.
    auto wheelToTheEnd = [&] {
        for (int notch = 0; notch < 40 && rowY(list, last) < 0; ++notch)
            ASSERT_EQ(wheel(list, -1), "");
        ASSERT_GE(rowY(list, last), 0) << "the wheel did not bring the last file into view";
        EXPECT_NEAR(bar->offset, 1.0 - bar->ratio, 1e-6);
        EXPECT_TRUE(inside(list->area->clipRect, frameRect));
    };
    wheelToTheEnd();
    if (HasFatalFailure()) return;
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        EXPECT_TRUE(savePicture(r, std::string(shots) + "/chooser-forty-files-end.png"));
    }

    // A folder entered while the list lies scrolled shows from its top; ".." comes back to the top too.
    ASSERT_EQ(errorText(chooser->part("name")->setAttributePlain(S("title"), S("More"), true)), "");
    ASSERT_EQ(click(chooser->partView("buttons.ok")), "");
    ASSERT_EQ(chooser->folder(), folder + "/More");
    EXPECT_EQ(bar->offset, 0.0) << "the folder entered does not show from its top";
    EXPECT_GE(rowY(list, 0), 0) << "the folder entered does not show its first entry";
    clickRow(0);
    ASSERT_EQ(click(chooser->partView("buttons.ok")), "");
    ASSERT_EQ(chooser->folder(), folder);
    EXPECT_EQ(bar->offset, 0.0);

    // The last file, scrolled into view again: a click chooses it and OK loads it.
    wheelToTheEnd();
    clickRow(last);
    EXPECT_EQ(list->wrapper->selectedParagraph, last);
    ASSERT_EQ(click(chooser->partView("buttons.ok")), "");
    EXPECT_FALSE(chooser->isOpen()) << "OK did not load the chosen file";
    settle();
    ASSERT_EQ(manager->presetCore.sharedBanks.count(), 2);
    EXPECT_EQ(manager->presetCore.sharedBanks[1]->name.toNarrow(), "Live");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
