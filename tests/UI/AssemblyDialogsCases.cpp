// The question the preset manager asks before it deletes, and the editor's own file chooser that its
// "Save" opens, as the shipped description draws them: each matches its reviewed picture in
// tests/UI/Golden (tools/update-goldens.sh regenerates them).
#include "AssemblySupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "Audio/CAudioPreset.h"
#include "UI/CFileChooserPopup.h"
#include "UI/CPresetManager.h"
#include "UI/CTextWrapper.h"

namespace asmtest {
namespace {

// A folder of a fixed name with fixed entries, so that the chooser's picture shows the same path and
// list wherever the case runs.
constexpr const char* kPictureFolder = "/tmp/qor-chooser-picture";

class AssemblyDialogs : public AssemblyTest {
protected:
    void SetUp() override {
        AssemblyTest::SetUp();
        if (HasFatalFailure()) return;
        plugin->resume();
        qor::CView* opener = mainOpener("ui:win-preset-manager");
        ASSERT_EQ(click(opener), "");
        manager = dynamic_cast<qor::CPresetManager*>(windowOf(opener));
        ASSERT_NE(manager, nullptr);
        // One shared bank, "Live", selected.
        manager->presetCore.sharedBanks.deleteElements();
        auto* live = new qor::CAudioPresetBank;
        live->name = S("Live");
        manager->presetCore.sharedBanks.append(live);
        ASSERT_EQ(manager->presetCore.saveSharedBanks(), nullptr);
        settle();
        manager->bankList->wrapper->setSelectedParagraph(2);
        ASSERT_EQ(errorText(manager->runEvent(S("preset-update"))), "");
        settle();
    }
    // The question of the bank's "delete" (its root view), or null.
    qor::CView* openQuestion() {
        qor::CView* remove = in(manager, "c.banks.buttons.delete");
        if (!remove) return nullptr;
        EXPECT_EQ(click(remove), "");
        settle();
        return windowOf(remove);
    }
    // The chooser of the bank's "save", showing the picture folder; null when none opened.
    qor::CFileChooserPopup* openChooser() {
        auto* chooser = dynamic_cast<qor::CFileChooserPopup*>(find("ui.main-window.file-chooser"));
        if (!chooser || click(in(manager, "c.banks.buttons.save")) != "" || !chooser->isOpen()) return nullptr;
        ::mkdir(kPictureFolder, 0755);
        ::mkdir((std::string(kPictureFolder) + "/Mixes").c_str(), 0755);
        for (const char* name : {"Drums.cbf", "Vocals.cbf"})
            std::ofstream(std::string(kPictureFolder) + "/" + name) << "bank";
        if (!chooser->enterFolder(kPictureFolder)) return nullptr;
        settle();
        return chooser;
    }

    qor::CPresetManager* manager = nullptr;
};

TEST_F(AssemblyDialogs, GoldenTheQuestionAndTheChooserMatchTheirReviewedPictures) {
    constexpr viewstest::GoldenTolerance kTolerance{2, 16};
    qor::CView* question = openQuestion();
    ASSERT_NE(question, nullptr) << "no question opened";
    const qor::CLinearBitmap* drawn = pixels(rendererOf(question));
    ASSERT_NE(drawn, nullptr);
    viewstest::expectGolden(*drawn, QOR_ASSEMBLY_GOLDEN_DIR, QOR_ASSEMBLY_ACTUAL_DIR, "assembly-question-1.00.png",
                            kTolerance);
    ASSERT_EQ(click(in(question, "buttons.close")), "");
    settle();

    qor::CFileChooserPopup* chooser = openChooser();
    ASSERT_NE(chooser, nullptr) << "no chooser opened";
    drawn = pixels(rendererOf(chooser->popupRoot()));
    ASSERT_NE(drawn, nullptr);
    viewstest::expectGolden(*drawn, QOR_ASSEMBLY_GOLDEN_DIR, QOR_ASSEMBLY_ACTUAL_DIR, "assembly-chooser-1.00.png",
                            kTolerance);
    ASSERT_EQ(click(chooser->partView("buttons.cancel")), "");
    settle();
    EXPECT_FALSE(chooser->isOpen());
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
