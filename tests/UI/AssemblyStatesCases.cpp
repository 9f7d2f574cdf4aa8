// The editor's view states as the description gives them: the group label of an equaliser view that
// scrolls its channel list under the pointer and fades its arrows in, with its own hint on the hint line.
#include "AssemblySupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"

namespace asmtest {
namespace {

class AssemblyStates : public AssemblyTest {
protected:
    static constexpr const char* kLabel = "ui.main-window.panels.eq-a.caption.group-label";

    std::string hintLine() const {
        qor::CObject* status = find("ui.main-window.window-status");
        return status ? status->getAttrString(S("title")).toUtf8() : "<no status line>";
    }
    // Moves the pointer in steps of at most 4 pixels from one window point to another, with the
    // host's idle calls between the steps, as a hand moves a mouse.
    std::string glide(double x0, double y0, double x1, double y1) {
        std::string out;
        const int steps = std::max(1, int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) / 4.0)));
        for (int i = 1; i <= steps; ++i) {
            out += move(main, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
            idle(10);
        }
        return out;
    }
    static std::pair<double, double> centre(qor::CView* v) {
        const qor::CRealRect box = v->viewTotalRect();
        return {box.x + box.width / 2, box.y + box.height / 2};
    }
    // The routing names the user gave the inputs: long enough that group A's channel list overflows
    // its label.
    void nameInputsAtLength() {
        auto* names = dynamic_cast<qor::CParamBridge*>(find("ui.in-channel-names-bridge"));
        ASSERT_NE(names, nullptr);
        names->setValueFromText(0, 0, 0, S("Left overhead microphone, far side of the stage"));
        names->setValueFromText(0, 1, 0, S("Right overhead microphone, far side of the stage"));
        settle();
    }
};

// Pointing at the group label, coming from the output gain beside it: no error, and the hint line
// shows the label's hint instead of keeping the read-out's.
TEST_F(AssemblyStates, PointingAtTheGroupLabelShowsItsOwnHint) {
    qor::CView* gain = view("ui.main-window.panels.eq-a.caption.out-gain");
    qor::CView* label = view(kLabel);
    ASSERT_TRUE(gain && label);
    const auto [fx, fy] = centre(gain);
    const qor::CRealRect box = label->viewTotalRect();
    clearErrorLines();
    EXPECT_EQ(glide(fx - 20, fy + 40, fx, fy), "");
    EXPECT_EQ(hintLine(), gain->getAttrString(S("hint")).toUtf8());
    EXPECT_EQ(glide(fx, fy, box.x + box.width / 3, box.y + box.height / 2), "");
    EXPECT_EQ(hintLine(), label->getAttrString(S("hint")).toUtf8());
    EXPECT_TRUE(errorLines().empty()) << errorLines().front();
}

// A channel list wider than its label: the arrow toward its hidden end shows at once; the pointer at
// the label's right end scrolls the list, and the arrow toward its beginning fades in over a few frames
// (part way on the frames between, whole at the end) while the other goes; when the pointer leaves, the
// list scrolls back and the arrows return to how they were.
TEST_F(AssemblyStates, TheGroupLabelScrollsItsChannelsAndFadesItsArrows) {
    nameInputsAtLength();
    auto* label = dynamic_cast<qor::CTextView*>(view(kLabel));
    qor::CView* right = view(std::string(kLabel) + ".auto-scroll-arrow-right");
    qor::CView* left = view(std::string(kLabel) + ".auto-scroll-arrow-left");
    ASSERT_TRUE(label && right && left);
    EXPECT_EQ(right->getAttrReal(S("opacity")), 1.0);
    EXPECT_EQ(left->getAttrReal(S("opacity")), 0.0);
    EXPECT_DOUBLE_EQ(label->textOffsetX, 0.0);

    // Samples of both arrows' opacity, one per idle call, until `ms` have passed.
    struct Fade {
        int between = 0; // samples strictly between 0 and 1
        double last = -1;
    };
    auto watch = [&](qor::CView* arrow, uint32_t ms) {
        Fade f;
        for (uint32_t t = 0; t < ms; t += 10) {
            idle(10);
            const double o = arrow->getAttrReal(S("opacity"));
            f.between += o > 0.0 && o < 1.0;
            f.last = o;
        }
        return f;
    };

    const qor::CRealRect box = label->viewTotalRect();
    const double y = box.y + box.height / 2;
    clearErrorLines();
    EXPECT_EQ(glide(box.x + box.width - 2, y + 30, box.x + box.width - 2, y), "");
    const Fade in = watch(left, 1500);
    EXPECT_GE(in.between, 2) << "the arrow faded in over several frames";
    EXPECT_LE(in.between, 20) << "the fade lasts a fraction of a second";
    EXPECT_EQ(in.last, 1.0);
    EXPECT_EQ(right->getAttrReal(S("opacity")), 0.0) << "the end of the list is in view";
    EXPECT_LT(label->textOffsetX, -20.0) << "the list scrolled to show its end";

    EXPECT_EQ(glide(box.x + box.width - 2, y, box.x + box.width - 2, y + 40), "");
    const Fade out = watch(left, 2000);
    EXPECT_EQ(out.last, 0.0);
    EXPECT_EQ(right->getAttrReal(S("opacity")), 1.0);
    EXPECT_GT(label->textOffsetX, -1.0) << "the list scrolled back";
    EXPECT_TRUE(errorLines().empty()) << errorLines().front();
}

// The output gain's read-out is lit while it takes the keys: a click on it gives it the focus, a click
// on the curve editor takes the focus away again.
TEST_F(AssemblyStates, TheOutputGainIsLitWhileItTakesTheKeys) {
    auto* gain = dynamic_cast<qor::CView*>(view("ui.main-window.panels.eq-a.caption.out-gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_FALSE(gain->isStateActive(S("focus")));
    clearErrorLines();
    ASSERT_EQ(click(gain), "");
    EXPECT_TRUE(gain->isStateActive(S("focus")));
    ASSERT_EQ(click("ui.main-window.header.title"), "");
    EXPECT_FALSE(gain->isStateActive(S("focus")));
    EXPECT_TRUE(errorLines().empty()) << errorLines().front();
}

// ---------------------------------------------------------------------------------------------------
// The global settings

// Each precision setting's "Reset" puts the setting back to its default and says "OK" for a moment, then
// reads "Reset" again; a row under the pointer fades its frame in and out again when the pointer leaves.
TEST_F(AssemblyStates, GlobalSettingsResetToTheDefaultAndRowsShowAHoverFrame) {
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    qor::CWindowRenderer* window = rendererOf(global);
    ASSERT_NE(window, nullptr);
    const std::string content = global->fullName.toNarrow() + ".content.";
    for (const char* name : {"drag-precision", "mouse-wheel-precision", "shift-key-precision"}) {
        SCOPED_TRACE(name);
        auto* stored = dynamic_cast<qor::CSharedAttribute*>(find(std::string("ui.global-data.") + name));
        ASSERT_NE(stored, nullptr);
        const std::string def = stored->getAttrString(S("def-value")).toUtf8();
        // A value the user chose in an earlier session.
        stored->storeValue(S("0.25"));
        settle();
        ASSERT_EQ(stored->getAttrString(S(name)).toUtf8(), "0.25");

        qor::CView* row = view(content + name);
        qor::CView* frame = view(content + name + ".hover-frame");
        qor::CView* reset = view(content + name + ".reset");
        ASSERT_TRUE(row && frame && reset);
        EXPECT_EQ(frame->getAttrReal(S("opacity")), 0.0);
        // The pointer comes down onto the row's title from above the row.
        const qor::CRealRect box = row->viewTotalRect();
        for (double y = box.y - 12; y <= box.y + box.height / 2; y += 3) {
            ASSERT_EQ(move(window, box.x + 30, y), "");
            idle(10);
        }
        bool between = false;
        for (int i = 0; i < 30; ++i) {
            idle(10);
            const double o = frame->getAttrReal(S("opacity"));
            between = between || (o > 0.0 && o < 1.0);
        }
        EXPECT_TRUE(between) << "the frame faded in";
        EXPECT_EQ(frame->getAttrReal(S("opacity")), 1.0);

        ASSERT_EQ(click(reset), "");
        EXPECT_EQ(stored->getAttrString(S(name)).toUtf8(), def);
        EXPECT_EQ(reset->getAttrString(S("title")).toUtf8(), "OK");
        if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots)
            savePicture(window, std::string(shots) + "/global-settings-" + name + ".png");
        idle(600);
        EXPECT_EQ(reset->getAttrString(S("title")).toUtf8(), "Reset");

        // Away from the row, into the window's margin on its left.
        const qor::CRealRect r = reset->viewTotalRect();
        for (double x = r.x + r.width / 2; x >= 4; x -= 4) {
            ASSERT_EQ(move(window, x, r.y + r.height / 2), "");
            idle(10);
        }
        idle(300);
        EXPECT_EQ(frame->getAttrReal(S("opacity")), 0.0);
    }
    EXPECT_TRUE(errorLines().empty()) << errorLines().front();
}

} // namespace
} // namespace asmtest
