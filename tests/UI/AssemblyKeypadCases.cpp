// The keypads of a band's gain and frequency in the assembled editor on the recording window system:
// the edit box that a double click opens covers the read-out and shows its value; the keypad window
// opens below it, moved sideways into the work area of the monitor when the read-out lies near the work
// area's edge, and above the read-out when the work area ends below it; it never lies over the
// read-out, and it carries its title.
#include "AssemblySupport.h"

#include <string>
#include <vector>

#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

class AssemblyKeypad : public AssemblyRunningTest {
protected:
    // A hand's double click in the middle of a view of the main window.
    std::string doubleClick(qor::CView* v) {
        const qor::CRealRect b = v->viewTotalRect();
        const double x = b.x + b.width / 2, y = b.y + b.height / 2;
        std::string out = move(main, x, y);
        idle(30);
        out += button(main, x, y, 'L', true);
        out += button(main, x, y, 'L', false);
        idle(20);
        out += button(main, x, y, 'L', true, true);
        out += button(main, x, y, 'L', false);
        settle();
        return out;
    }
};

// A band's gain (a read-out in the lower half of the window: the view hands its top edge to the keypad)
// and a band's frequency (in the upper half), each under work areas that leave room below, that end
// at the left near the field and that end just too short below it.
TEST_F(AssemblyKeypad, TheKeypadsOpenBesideTheirReadOutsInsideTheWorkArea) {
    struct Field {
        const char* ruler;
        const char* keypad;
        const char* value;
    };
    const Field fields[] = {{"ruler-readouts", "Keypad", "0.0"}, {"ruler-bands", "Frequency keypad", "150"}};
    for (const Field& f : fields) {
        SCOPED_TRACE(f.ruler);
        auto* ruler = dynamic_cast<qor::CRuler*>(find(std::string("ui.main-window.panels.eq-a.curve.") + f.ruler));
        ASSERT_NE(ruler, nullptr);
        ASSERT_GT(ruler->labelViews.count(), 1);
        qor::CView* label = ruler->labelViews[1];
        const qor::CRealRect g = label->viewTotalRect();
        // The read-out on the screen.
        const double left = main->actualX + g.x, top = main->actualY + g.y;
        const double right = left + g.width, bottom = top + g.height;
        struct Row {
            const char* what;
            qor::CIntRect work;
            bool above;      // the keypad has to open above the read-out
            bool atLeftEdge; // the keypad's left edge is the work area's
        };
        const int32_t keypadHeight = 120;
        const Row rows[] = {
            {"the whole screen", {0, 0, 1280, 1024}, false, false},
            {"a panel at the left reaching to the read-out", {int32_t(left) - 10, 0, 1290 - int32_t(left), 1024}, false,
             true},
            {"a panel at the bottom just below the read-out", {0, 0, 1280, int32_t(bottom) + keypadHeight - 1}, true,
             false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            system.monitorList = {{{0, 0, 1280, 1024}, row.work}};
            ASSERT_EQ(doubleClick(label), "");
            qor::CView* typed = view(label->fullName.toNarrow() + ".temp-editbox.readout");
            ASSERT_NE(typed, nullptr);
            // The edit box lies over the read-out, as large as it, and shows the value.
            const qor::CRealRect b = typed->viewTotalRect();
            EXPECT_EQ(b.x, g.x);
            EXPECT_EQ(b.y, g.y);
            EXPECT_EQ(b.width, g.width);
            EXPECT_EQ(b.height, g.height);
            EXPECT_EQ(paragraphs(typed), std::vector<std::string>{f.value});
            qor::CView* keypad = popupOf(typed);
            ASSERT_NE(keypad, nullptr);
            qor::CWindowRenderer* r = rendererOf(keypad);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(attr(r, "title"), f.keypad);
            ASSERT_EQ(keypad->viewTotalRect().height, keypadHeight);
            // Where the native window was put.
            const wintest::FakeWindowSystem::Window* w = system.find(r->windowHandle);
            ASSERT_NE(w, nullptr);
            const double kx = w->rect.x, ky = w->rect.y, kr = kx + w->rect.width, kb = ky + w->rect.height;
            EXPECT_TRUE(kr <= left || kx >= right || kb <= top || ky >= bottom)
                << "the keypad (" << kx << ", " << ky << ") lies over the read-out (" << left << ", " << top << ")";
            if (row.above) {
                EXPECT_EQ(kb, top) << "above the read-out";
            } else {
                EXPECT_EQ(ky, bottom) << "below the read-out";
            }
            if (row.atLeftEdge) {
                EXPECT_EQ(kx, row.work.x) << "at the work area's left edge";
            } else {
                EXPECT_NEAR((kx + kr) / 2.0, (left + right) / 2.0, 1.0) << "centred on the read-out";
            }
            EXPECT_GE(kx, row.work.x);
            EXPECT_GE(ky, row.work.y);
            EXPECT_LE(kr, row.work.x + row.work.width);
            EXPECT_LE(kb, row.work.y + row.work.height);
            // Escape ends the edit, and the keypad goes with it.
            const std::string keypadName = keypad->fullName.toNarrow();
            qor::CAttrMap escape;
            escape.findOrInsertText("keycode").setInt(qor::CTextWrapper::kKeyEscape);
            ASSERT_EQ(errorText(typed->runEvent(S("key-press"), &escape)), "");
            settle();
            EXPECT_EQ(view(label->fullName.toNarrow() + ".temp-editbox"), nullptr);
            EXPECT_EQ(find(keypadName), nullptr);
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
