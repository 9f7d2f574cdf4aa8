// The scroll bars of the editor's lists and message windows as the description places them: a shared
// bank of 200 presets in the preset manager, the change log and a long message. The wheel over a list
// and a drag of its bar's thumb each bring the last row into view, and a click there selects it.
#include "AssemblySupport.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CScrollerBar.h"

namespace asmtest {
namespace {

constexpr int32_t kBigBankPresets = 200;

class AssemblyScroll : public AssemblyTest {
protected:
    void SetUp() override {
        AssemblyTest::SetUp();
        plugin->resume();
    }

    // Clicks the view and returns the root view of the window that opened (null when none did).
    qor::CView* openBy(qor::CView* opener) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        EXPECT_EQ(click(opener), "");
        return newWindowSince(before);
    }

    // The preset manager, opened by its button, with one shared bank of `count` presets stored, its row
    // clicked.
    qor::CPresetManager* managerWithBigBank(int32_t count) {
        auto* manager = dynamic_cast<qor::CPresetManager*>(
            openBy(openerIn(view("ui.main-window"), "ui:win-preset-manager")));
        EXPECT_NE(manager, nullptr);
        if (!manager || !manager->bankList || !manager->presetList) return nullptr;
        manager->presetCore.sharedBanks.deleteElements();
        auto* bank = new qor::CAudioPresetBank;
        bank->name = S("Big");
        bank->resize(count);
        for (int32_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Preset %03d", int(i));
            bank->preset(i)->name = S(name);
        }
        manager->presetCore.sharedBanks.append(bank);
        EXPECT_EQ(errorText(manager->presetCore.saveSharedBanks()), "");
        settle();
        const int y = rowY(manager->bankList, 2);
        EXPECT_GE(y, 0) << "the bank's row is not shown";
        if (y >= 0) clickAt(manager->bankList, y);
        EXPECT_EQ(manager->bankList->wrapper->selectedParagraph, 2);
        EXPECT_EQ(manager->presetList->wrapper->paragraphCount(), count);
        return manager;
    }

    // The window row (in the list's window pixels) in the middle of the shown part of a paragraph's
    // first line; -1 while no line of it is shown in the list's visible rectangle.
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
    // The last paragraph that has a line in the list's visible rectangle (-1 for none).
    static int32_t lastShown(qor::CTextView* list) {
        if (!list || !list->wrapper || !list->area) return -1;
        const qor::CRealRect clip = list->area->clipRect, total = list->area->totalRect;
        int32_t found = -1;
        for (int y = int(std::ceil(clip.y)); y < int(clip.y + clip.height); ++y)
            if (const qor::CTextLine* line = list->wrapper->lineAt(double(y) - total.y, false))
                found = std::max(found, line->paragraphIndex);
        return found;
    }
    // The last line of the text, shown in the list's visible rectangle.
    static bool lastLineShown(qor::CTextView* list) {
        if (!list || !list->wrapper || !list->area) return false;
        const qor::CRealRect clip = list->area->clipRect, total = list->area->totalRect;
        double w = 0.0, h = 0.0;
        list->wrapper->getTextSize(w, h);
        // The bottom of the text lies inside the visible rectangle (a pixel of rounding allowed).
        const double bottom = total.y + list->area->value(qor::CViewArea::innerBorderTop) + h;
        return bottom <= clip.y + clip.height + 1.0 && bottom > clip.y;
    }
    // A click on a row of a list: move, press, release, then idle time.
    void clickAt(qor::CTextView* list, int y) {
        qor::CWindowRenderer* r = rendererOf(list);
        ASSERT_NE(r, nullptr);
        const double x = list->area->clipRect.x + 30;
        EXPECT_EQ(move(r, x, y), "");
        EXPECT_EQ(button(r, x, y, 'L', true), "");
        EXPECT_EQ(button(r, x, y, 'L', false), "");
        settle();
    }
    // One notch of the wheel towards the user over the middle of a view.
    std::string wheelDown(qor::CView* v) {
        qor::CWindowRenderer* r = rendererOf(v);
        if (!r) return "no window";
        const qor::CRealRect clip = v->area->clipRect;
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(r->actualX + clip.x + clip.width / 2));
        map.findOrInsertText("y").setInt(int32_t(r->actualY + clip.y + clip.height / 2));
        map.findOrInsertText("delta").setInt(-1);
        map.findOrInsertText("is-shift").setInt(0);
        std::string out = errorText(r->runEvent(S("mouse-wheel"), &map));
        idle(50);
        return out;
    }
    // The vertical bar of a scrollable text view, as its description gives it.
    static qor::CScrollerBar* barOf(qor::CTextView* list) {
        return list ? dynamic_cast<qor::CScrollerBar*>(list->findObject(S(list->fullName.toNarrow() + ".scroller-v.bar")))
                    : nullptr;
    }
    // Drags the bar's thumb from its middle down by the bar's length, in steps, and releases it.
    void dragThumbToTheEnd(qor::CScrollerBar* bar) {
        ASSERT_NE(bar, nullptr);
        qor::CWindowRenderer* r = rendererOf(bar);
        ASSERT_NE(r, nullptr);
        const qor::CRealRect box = bar->area->totalRect;
        ASSERT_GT(bar->grabRect.height, 0.0);
        const double x = box.x + box.width / 2;
        const double y = box.y + bar->grabRect.y + bar->grabRect.height / 2;
        EXPECT_EQ(move(r, x, y), "");
        EXPECT_EQ(button(r, x, y, 'L', true), "");
        for (int step = 1; step <= 10; ++step) {
            EXPECT_EQ(move(r, x, y + box.height * step / 10, true), "");
            idle(20);
        }
        EXPECT_EQ(button(r, x, y + box.height, 'L', false), "");
        settle();
    }
};

// A bank longer than the preset list shows: the wheel over the list brings its last row into view, a
// click there selects it.
TEST_F(AssemblyScroll, TheWheelOverThePresetListBringsTheLastPresetOfABigBankIntoView) {
    qor::CPresetManager* manager = managerWithBigBank(kBigBankPresets);
    ASSERT_NE(manager, nullptr);
    qor::CTextView* list = manager->presetList;
    ASSERT_LT(lastShown(list), kBigBankPresets - 1) << "the list shows the whole bank";
    qor::CScrollerBar* bar = barOf(list);
    ASSERT_NE(bar, nullptr) << "the preset list has no bar";
    EXPECT_LT(bar->ratio, 0.2);
    // The bar's strip is shown (it has its thickness) while the bank does not fit.
    EXPECT_GT(bar->area->totalRect.width, 10.0);
    for (int notch = 0; notch < 60 && rowY(list, kBigBankPresets - 1) < 0; ++notch)
        ASSERT_EQ(wheelDown(list), "");
    const int y = rowY(list, kBigBankPresets - 1);
    ASSERT_GE(y, 0) << "the wheel did not bring the last preset into view";
    EXPECT_NEAR(bar->offset, 1.0 - bar->ratio, 1e-6);
    clickAt(list, y);
    EXPECT_EQ(list->wrapper->selectedParagraph, kBigBankPresets - 1);
    EXPECT_EQ(manager->selectedPresetRow(), kBigBankPresets - 1);
    // A second click on it starts renaming it in place, without an error.
    clickAt(list, y);
    settle(); // the edit starts after half a second
    EXPECT_FALSE(list->editBoxName.isEmpty()) << "no in-place editor";
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The same with a drag of the bar's thumb to the bottom.
TEST_F(AssemblyScroll, ADragOfThePresetListsBarBringsTheLastPresetOfABigBankIntoView) {
    qor::CPresetManager* manager = managerWithBigBank(kBigBankPresets);
    ASSERT_NE(manager, nullptr);
    qor::CTextView* list = manager->presetList;
    ASSERT_LT(lastShown(list), kBigBankPresets - 1);
    qor::CScrollerBar* bar = barOf(list);
    ASSERT_NE(bar, nullptr) << "the preset list has no bar";
    if (const char* out = std::getenv("QOR_SCROLL_PICTURE")) {
        EXPECT_TRUE(savePicture(rendererOf(manager), out));
    }
    // The strip's step button scrolls a tenth of the bank at once.
    auto* next = view(list->fullName.toNarrow() + ".scroller-v.button-next");
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(click(next), "");
    EXPECT_NEAR(bar->offset, 0.1, 1e-6);
    EXPECT_GE(lastShown(list), 20);
    dragThumbToTheEnd(bar);
    const int y = rowY(list, kBigBankPresets - 1);
    ASSERT_GE(y, 0) << "the drag did not bring the last preset into view";
    clickAt(list, y);
    EXPECT_EQ(list->wrapper->selectedParagraph, kBigBankPresets - 1);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The change log and a long message scroll to their ends by the wheel and by the bar.
TEST_F(AssemblyScroll, TheChangeLogAndALongMessageScrollToTheirEndsByWheelAndBar) {
    std::string longText;
    for (int i = 1; i <= 40; ++i)
        longText += "Line " + std::to_string(i) + " of a long message that the window cannot show at once.\n";
    // A history longer than the window: more versions in the shared tree, taken out again at the end.
    struct AddedVersions {
        std::vector<qor::CObject*> objects;
        ~AddedVersions() {
            for (qor::CObject* o : objects)
                qor::CObject::destroyObject(o);
        }
    } added;
    qor::CObject* shared = qor::CObject::sharedRoot();
    ASSERT_NE(shared, nullptr);
    for (int i = 0; i < 30; ++i) {
        qor::CObject *version = nullptr, *change = nullptr, *content = nullptr;
        ASSERT_EQ(errorText(shared->addChild(version, S("core:object"), S("whatsnew"), false)), "");
        ASSERT_NE(version, nullptr) << "the shared tree takes no child";
        added.objects.push_back(version);
        ASSERT_EQ(errorText(version->setAttribute(S("version"), S("0." + std::to_string(i)), true)), "");
        ASSERT_EQ(errorText(version->setAttribute(S("date"), S("01-jan-2000"), true)), "");
        ASSERT_EQ(errorText(version->addChild(change, S("core:object"), S("changes"), false)), "");
        ASSERT_EQ(errorText(change->addChild(content, S("core:object"), S("change"), false)), "");
        ASSERT_EQ(errorText(content->setAttribute(S("value"), S("A change of that version."), true)), "");
    }
    const struct {
        const char* what;
        const char* tag;
        const char* path;
        std::vector<std::pair<const char*, std::string>> params;
    } windows[] = {
        {"change log", "ui:win-whatsnew", "history", {}},
        {"message", "ui:win-message", "message", {{"title", "Message"}, {"title-message", longText}}},
        {"error", "ui:win-error-message", "message", {{"title-message", longText}}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.what);
        for (const bool byWheel : {true, false}) {
            SCOPED_TRACE(byWheel ? "wheel" : "bar");
            qor::CView* rootView = openFromMain(w.tag, w.params);
            ASSERT_NE(rootView, nullptr);
            auto* text = dynamic_cast<qor::CTextView*>(in(rootView, w.path));
            ASSERT_NE(text, nullptr);
            ASSERT_FALSE(lastLineShown(text)) << "the whole text fits";
            qor::CScrollerBar* bar = barOf(text);
            ASSERT_NE(bar, nullptr) << "no bar";
            if (const char* out = std::getenv("QOR_SCROLL_PICTURE")) {
                EXPECT_TRUE(savePicture(rendererOf(rootView), std::string(out) + "-" + w.path + "-" + w.tag + ".png"));
            }
            if (byWheel) {
                for (int notch = 0; notch < 60 && !lastLineShown(text); ++notch)
                    ASSERT_EQ(wheelDown(text), "");
            } else {
                dragThumbToTheEnd(bar);
            }
            EXPECT_TRUE(lastLineShown(text)) << "the end of the text is not shown";
            EXPECT_EQ(errorText(rendererOf(rootView)->runEvent(S("close-window"))), "");
            settle();
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
