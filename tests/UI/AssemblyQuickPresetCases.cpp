// The quick preset list of the assembled editor, worked as a user's hand does: "Preset" opens the list
// of banks, the pointer resting on a bank opens that bank's presets beside it (the first time), and a
// click on a preset makes it the program and closes every list. The host reads the program and its
// values back through its own calls. Everything is reached through the shipped description.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CWindowSystem.h"

namespace asmtest {
namespace {

constexpr const char* kQuickPresets = "ui.main-window.header.quick-preset-list";

// A point of a window, in the window's pixels.
struct Spot {
    double x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

class AssemblyQuickPreset : public AssemblyRunningTest {
protected:
    static qor::CTextView* listOf(qor::CWindowRenderer* r) {
        return r && r->parent ? dynamic_cast<qor::CTextView*>(r->parent->findChild(S("list"))) : nullptr;
    }
    // The middle of a list's row in its window: the middle of the pixel rows of the row's first line.
    static Spot rowOf(qor::CTextView* list, int32_t paragraph) {
        const qor::CRealRect row = listRowRect(list, paragraph);
        if (row.height <= 0) return {};
        return {row.x + row.width / 2, row.y + (row.height - 1) / 2.0};
    }
    static std::vector<std::string> items(qor::CTextView* list) {
        std::vector<std::string> out;
        if (!list) return out;
        for (int32_t i = 0; i < list->itemTexts.count(); ++i)
            out.push_back(list->itemTexts[i]->toNarrow());
        return out;
    }
    // The pointer comes to a spot of a window and rests there for a second.
    std::string rest(qor::CWindowRenderer* r, const Spot& at) {
        std::string out = move(r, at.x, at.y);
        idle(1000);
        return out;
    }
    std::string press(qor::CWindowRenderer* r, const Spot& at) {
        std::string out = move(r, at.x, at.y);
        out += button(r, at.x, at.y, 'L', true);
        out += button(r, at.x, at.y, 'L', false);
        settle();
        return out;
    }
    std::vector<float> values() {
        std::vector<float> out;
        for (int32_t i = 0; i < plugin->numParams(); ++i)
            out.push_back(plugin->getParameter(i));
        return out;
    }
    std::string programName() {
        char name[64] = {};
        plugin->dispatch(qor::vst::kEffGetProgramName, 0, 0, name);
        return name;
    }
    // The values of the first four programs, as the host reads them after choosing each; program 0
    // chosen again. (These four leave the second group flat, so that each is whole after any other.)
    std::vector<std::vector<float>> programValues() {
        std::vector<std::vector<float>> out;
        for (int32_t p = 0; p < 4; ++p) {
            plugin->setProgram(p);
            run();
            out.push_back(values());
        }
        plugin->setProgram(0);
        run();
        return out;
    }

    // "Preset", then the bank of that row of the first list: the list of its presets opens while the
    // pointer rests on the row. The window of that list, or null (with a failure).
    qor::CWindowRenderer* openBank(int32_t bankRow) {
        EXPECT_EQ(click(kQuickPresets), "");
        std::vector<qor::CWindowRenderer*> open = popups();
        EXPECT_EQ(open.size(), 1u) << "\"Preset\" opens one list";
        if (open.size() != 1) return nullptr;
        qor::CTextView* banks = listOf(open[0]);
        EXPECT_NE(banks, nullptr);
        const Spot row = rowOf(banks, bankRow);
        EXPECT_TRUE(row.valid()) << "no row " << bankRow;
        if (!row.valid()) return nullptr;
        EXPECT_EQ(rest(open[0], row), "");
        open = popups();
        EXPECT_EQ(open.size(), 2u) << "the bank's presets open beside it while the pointer rests on its row";
        return open.size() == 2 ? open[1] : nullptr;
    }
};

// Through both banks, with a click at once or after the pointer rested on the preset: the host reads the
// preset as its program (the session preset itself, or the factory preset's name and values), and no
// list stays open.
TEST_F(AssemblyQuickPreset, APresetChosenInABankIsTheProgramAndClosesEveryList) {
    if (!root->templates.contains(S("ui:window-app-popup-list")))
        GTEST_SKIP() << "the description has no template ui:window-app-popup-list yet";
    ASSERT_GE(plugin->numPrograms(), 4);
    const std::vector<std::vector<float>> programs = programValues();
    ASSERT_NE(programs[2], programs[0]);
    ASSERT_NE(programs[3], programs[0]);
    // A factory preset changes the current program: each case starts from a program that no earlier
    // case changed.
    const struct {
        int32_t start;   // the program chosen by the host first
        int32_t bankRow; // in the first list
        const char* bankName;
        int32_t listId; // of the bank's presets
        int32_t preset;
        bool restsFirst; // the pointer rests on the preset before the click
    } cases[] = {
        {0, 0, "Session Bank", 1, 2, true},
        {0, 0, "Session Bank", 1, 3, false},
        {0, 1, "Factory ROM", 2, 3, true},
        {1, 1, "Factory ROM", 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bankName) + " " + std::to_string(c.preset) +
                     (c.restsFirst ? " rested" : ""));
        plugin->setProgram(c.start);
        run();
        ASSERT_EQ(values(), programs[size_t(c.start)]);
        qor::CWindowRenderer* bank = openBank(c.bankRow);
        ASSERT_NE(bank, nullptr);
        EXPECT_EQ(items(listOf(popups()[0])).at(size_t(c.bankRow)), c.bankName);
        qor::CTextView* presets = listOf(bank);
        ASSERT_NE(presets, nullptr);
        EXPECT_EQ(presets->listId, c.listId);
        const std::vector<std::string> names = items(presets);
        ASSERT_GT(names.size(), size_t(c.preset));
        const Spot row = rowOf(presets, c.preset);
        ASSERT_TRUE(row.valid());
        if (c.restsFirst) {
            EXPECT_EQ(rest(bank, row), "");
        }
        EXPECT_EQ(press(bank, row), "");
        run();
        EXPECT_TRUE(popups().empty()) << popups().size() << " windows stay open";
        if (c.listId == 1) {
            EXPECT_EQ(plugin->dispatch(qor::vst::kEffGetProgram), c.preset);
        }
        if (c.listId == 2) {
            // A factory preset becomes the current program: its name and its values.
            EXPECT_EQ(plugin->dispatch(qor::vst::kEffGetProgram), c.start);
            EXPECT_EQ(programName(), names[size_t(c.preset)]);
        }
        EXPECT_EQ(values(), programs[size_t(c.preset)]);
        // The next case starts without lists, whatever happened here.
        for (int i = 0; i < 3 && !popups().empty(); ++i) {
            EXPECT_EQ(errorText(popups().front()->runEvent(S("close-window"))), "");
            settle();
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// A bank's presets open while the pointer rests on the bank's row, also when they were open before and
// closed on their own (as a key or the window manager closes a window) while the row stayed selected
// and the pointer went away; a rest on the other bank opens that one's instead.
TEST_F(AssemblyQuickPreset, ARestOnABankOpensItsPresetsWheneverTheyAreNotOpen) {
    if (!root->templates.contains(S("ui:window-app-popup-list")))
        GTEST_SKIP() << "the description has no template ui:window-app-popup-list yet";
    qor::CWindowRenderer* bank = openBank(1);
    ASSERT_NE(bank, nullptr);
    qor::CWindowRenderer* first = popups()[0];
    qor::CTextView* banks = listOf(first);
    EXPECT_EQ(banks->wrapper->selectedParagraph, 1);
    EXPECT_EQ(move(main, 5, 5), "");
    EXPECT_EQ(errorText(bank->runEvent(S("close-window"))), "");
    settle();
    ASSERT_EQ(popups().size(), 1u);
    EXPECT_EQ(banks->wrapper->selectedParagraph, 1);
    for (const int32_t row : {1, 0, 1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rest(first, rowOf(banks, row)), "");
        const std::vector<qor::CWindowRenderer*> open = popups();
        ASSERT_EQ(open.size(), 2u);
        EXPECT_EQ(listOf(open[1])->listId, row + 1);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Every window the quick preset list opens is the same kind of native window as the first: a popup,
// owned by the same window.
TEST_F(AssemblyQuickPreset, TheListsAreWindowsOfOneKind) {
    if (!root->templates.contains(S("ui:window-app-popup-list")))
        GTEST_SKIP() << "the description has no template ui:window-app-popup-list yet";
    ASSERT_NE(openBank(0), nullptr);
    const std::vector<qor::CWindowRenderer*> open = popups();
    ASSERT_EQ(open.size(), 2u);
    std::vector<wintest::FakeWindowSystem::Window*> windows;
    for (qor::CWindowRenderer* r : open) {
        wintest::FakeWindowSystem::Window* w = system.find(r->windowHandle);
        ASSERT_NE(w, nullptr);
        windows.push_back(w);
    }
    EXPECT_EQ(int(windows[0]->spec.kind), int(qor::CNativeWindowKind::Popup));
    EXPECT_EQ(int(windows[1]->spec.kind), int(windows[0]->spec.kind));
    EXPECT_EQ(windows[1]->spec.parent, windows[0]->spec.parent);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
