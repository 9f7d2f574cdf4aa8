// The question the preset manager asks before it deletes, and the editor's own file chooser that its
// "Save" opens, as the shipped description draws them: each matches its reviewed picture in
// tests/UI/Golden (tools/update-goldens.sh regenerates them); in every colour scheme each draws a
// window frame of its own and its text (title, message, folder, entries, typed name) stands out from
// what lies under it by a contrast ratio of at least 4.5.
#include "AssemblySupport.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "Audio/CAudioPreset.h"
#include "Core/CSharedAttribute.h"
#include "UI/CFileChooserPopup.h"
#include "UI/CPresetManager.h"
#include "UI/CTextWrapper.h"

namespace asmtest {
namespace {

// A folder of a fixed name with fixed entries, so that the chooser's picture shows the same path and
// list wherever the case runs.
constexpr const char* kPictureFolder = "/tmp/qor-chooser-picture";

double dialogLuminance(const qor::CLinearBitmap& picture, int32_t x, int32_t y) {
    const uint8_t* p = picture.pixelRow(y) + size_t(x) * 4;
    return 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
}

// The contrast ratio of the text in a rectangle of a picture: the colour most of it has against the
// colour that differs most from that one (a glyph's fully covered pixel).
double dialogTextContrast(const qor::CLinearBitmap& picture, const qor::CRealRect& r) {
    auto relative = [](const std::array<int, 3>& c) {
        double sum = 0.0;
        const double weights[3] = {0.2126, 0.7152, 0.0722};
        for (int i = 0; i < 3; ++i) {
            const double v = c[size_t(i)] / 255.0;
            sum += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return sum;
    };
    std::map<std::array<int, 3>, int> counts;
    for (int32_t y = std::max(0, int32_t(r.y)); y < std::min(picture.height, int32_t(r.y + r.height)); ++y)
        for (int32_t x = std::max(0, int32_t(r.x)); x < std::min(picture.width, int32_t(r.x + r.width));
             ++x) {
            const uint8_t* p = picture.pixelRow(y) + size_t(x) * 4;
            ++counts[{p[2], p[1], p[0]}];
        }
    std::array<int, 3> ground{};
    int most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) most = n, ground = c;
    double best = 0.0;
    for (const auto& [c, n] : counts) {
        const double a = relative(c), b = relative(ground);
        best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
    }
    return best;
}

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
        if (!chooser || click(in(manager, "c.banks.buttons.save")) != "" || !chooser->isOpen())
            return nullptr;
        ::mkdir(kPictureFolder, 0755);
        ::mkdir((std::string(kPictureFolder) + "/Mixes").c_str(), 0755);
        for (const char* name : {"Drums.cbf", "Vocals.cbf"})
            std::ofstream(std::string(kPictureFolder) + "/" + name) << "bank";
        if (!chooser->enterFolder(kPictureFolder)) return nullptr;
        settle();
        return chooser;
    }

    // The window draws a frame of its own (a dark outline, a light rim inside it on the left, a shade
    // on the right), and each text view's text stands out from what lies under it.
    void expectFramedAndLegible(qor::CView* window,
                                const std::vector<std::pair<std::string, qor::CRealRect>>& texts,
                                const std::string& shot) {
        const qor::CLinearBitmap* picture = window ? pixels(rendererOf(window)) : nullptr;
        ASSERT_NE(picture, nullptr);
        // The picture, to look at (where QOR_ASSEMBLY_SHOTS names).
        if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
            EXPECT_TRUE(savePicture(rendererOf(window), std::string(shots) + "/" + shot + ".png"));
        }
        const int32_t w = picture->width, y = picture->height / 2;
        const double inside = dialogLuminance(*picture, 8, y);
        EXPECT_LT(dialogLuminance(*picture, 0, y), inside - 10.0) << "outline";
        EXPECT_GT(dialogLuminance(*picture, 1, y), inside + 10.0) << "light rim on the left";
        EXPECT_LT(dialogLuminance(*picture, w - 2, y), inside - 10.0) << "shade on the right";
        for (const auto& [what, r] : texts) {
            ASSERT_GT(r.width, 8.0) << what;
            EXPECT_GE(dialogTextContrast(*picture, r), 4.5) << what;
        }
    }
    static qor::CRealRect insetOf(qor::CView* v, double by) {
        if (!v) return {};
        const qor::CRealRect r = v->viewTotalRect();
        return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
    }

    qor::CPresetManager* manager = nullptr;
};

TEST_F(AssemblyDialogs, GoldenTheQuestionAndTheChooserMatchTheirReviewedPictures) {
    constexpr viewstest::GoldenTolerance kTolerance{2, 16};
    qor::CView* question = openQuestion();
    ASSERT_NE(question, nullptr) << "no question opened";
    const qor::CLinearBitmap* drawn = pixels(rendererOf(question));
    ASSERT_NE(drawn, nullptr);
    viewstest::expectGolden(*drawn, QOR_ASSEMBLY_GOLDEN_DIR, QOR_ASSEMBLY_ACTUAL_DIR,
                            "assembly-question-1.00.png", kTolerance);
    ASSERT_EQ(click(in(question, "buttons.close")), "");
    settle();

    qor::CFileChooserPopup* chooser = openChooser();
    ASSERT_NE(chooser, nullptr) << "no chooser opened";
    drawn = pixels(rendererOf(chooser->popupRoot()));
    ASSERT_NE(drawn, nullptr);
    viewstest::expectGolden(*drawn, QOR_ASSEMBLY_GOLDEN_DIR, QOR_ASSEMBLY_ACTUAL_DIR,
                            "assembly-chooser-1.00.png", kTolerance);
    ASSERT_EQ(click(chooser->partView("buttons.cancel")), "");
    settle();
    EXPECT_FALSE(chooser->isOpen());
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

TEST_F(AssemblyDialogs, InEveryColourSchemeTheDialogsWearAFrameAndTheirTextStandsOut) {
    auto* scheme = dynamic_cast<qor::CSharedAttribute*>(find("ui.local-data.ui-color-scheme"));
    ASSERT_NE(scheme, nullptr);
    for (const char* palette : {"Default", "Blue", "Green", "Military", "Red"}) {
        SCOPED_TRACE(palette);
        scheme->storeValue(S(palette));
        settle();
        qor::CView* question = openQuestion();
        ASSERT_NE(question, nullptr) << "no question opened";
        {
            SCOPED_TRACE("the question");
            expectFramedAndLegible(question,
                                   {{"title", insetOf(in(question, "caption.title"), 3)},
                                    {"message", insetOf(in(question, "message"), 0)}},
                                   std::string("question-") + palette);
        }
        ASSERT_EQ(click(in(question, "buttons.close")), "");
        settle();
        qor::CFileChooserPopup* chooser = openChooser();
        ASSERT_NE(chooser, nullptr) << "no chooser opened";
        {
            SCOPED_TRACE("the chooser");
            qor::CView* root = chooser->popupRoot();
            expectFramedAndLegible(root,
                                   {{"title", insetOf(in(root, "caption.title"), 3)},
                                    {"folder", insetOf(in(root, "folder"), 0)},
                                    {"an entry", listRowRect(chooser->part("list"), 1)},
                                    {"the name", insetOf(in(root, "name"), 3)}},
                                   std::string("chooser-") + palette);
        }
        ASSERT_EQ(click(chooser->partView("buttons.cancel")), "");
        settle();
        ASSERT_FALSE(chooser->isOpen());
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
