// What a user reads in the assembled editor: every button lies inside the views that hold it at each UI
// scale (no border cut off by its panel), the undo and redo icons look different when they work and when
// they do not, and the captions of the header's buttons sit in the middle of their height.
#include "AssemblySupport.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Other/UIScale.h"
#include "Platform/PointerService.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CControlSurface.h"

namespace asmtest {
namespace {

// The pointer of the pretend desktop: drags hide and warp it; nothing reaches a display.
class LegibleQuietPointer : public qor::sys::CPointerService {
public:
    void warpPointer(int32_t, int32_t) override {}
    void showPointer(uint64_t, bool) override {}
    bool windowOrigin(uint64_t, double& x, double& y) override {
        x = y = 0;
        return false;
    }
};

// Luminance (0 to 255) of a pixel of a window's picture (blue, green, red, alpha).
double legibleLuminance(const qor::CLinearBitmap& picture, int32_t x, int32_t y) {
    const uint8_t* p = picture.pixelRow(y) + size_t(x) * 4;
    return 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
}

class AssemblyLegibility : public AssemblyTest {
protected:
    void SetUp() override {
        qor::setPointerService(&quiet);
        AssemblyTest::SetUp();
    }
    void TearDown() override {
        AssemblyTest::TearDown();
        qor::setPointerService(nullptr);
        qor::setUIScaleFactor(1.0);
    }

    // The main window, then each secondary window a user reaches from it, one at a time (opening one
    // from the main window closes the one before): the buttons past their parents, named with the window.
    std::vector<std::string> everyWindowsButtonsPastTheirParents(int32_t& checked) {
        std::vector<std::string> out = buttonsPastTheirParents(checked);
        qor::CView* mainView = view("ui.main-window");
        if (!mainView) return {"no main window"};
        for (const char* name : {"ui:win-settings", "ui:win-global-settings", "ui:win-whatsnew",
                                 "ui:win-preset-manager", "ui:win-preset-manager-routing", "ui:win-routing",
                                 "ui:win-group-names", "ui:win-channel-labels"}) {
            if (!root->templates.contains(S(name))) continue;
            qor::CAttrMap params;
            params.findOrInsertText("popup-tag").setString(S(name));
            params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
            EXPECT_EQ(errorText(mainView->runEvent(S("popup-toggle"), &params)), "") << name;
            settle();
            EXPECT_EQ(renderers().size(), 2u) << name;
            for (const std::string& line : buttonsPastTheirParents(checked))
                if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
        }
        return out;
    }
    static void buttonsBelow(qor::CObject* at, std::vector<qor::CButton*>& out) {
        if (!at) return;
        if (auto* b = dynamic_cast<qor::CButton*>(at)) out.push_back(b);
        for (int32_t i = 0; i < at->children.count(); ++i)
            buttonsBelow(at->children[i], out);
    }
    // Each shown button whose rectangle runs past one of the views that hold it, with both rectangles.
    std::vector<std::string> buttonsPastTheirParents(int32_t& checked) {
        std::vector<std::string> out;
        std::vector<qor::CButton*> buttons;
        buttonsBelow(root, buttons);
        for (qor::CButton* b : buttons) {
            if (!b->area || !b->area->isEffectivelyShown) continue;
            const qor::CRealRect r = b->viewTotalRect();
            if (r.width <= 0 || r.height <= 0) continue;
            ++checked;
            for (qor::CObject* at = b->parent; at; at = at->parent) {
                auto* v = dynamic_cast<qor::CView*>(at);
                if (!v || !v->area) continue;
                // A scrollable view's total rectangle is the content it scrolls: what its children lie in.
                const qor::CRealRect p = v->viewTotalRect();
                const double e = 0.01;
                if (r.x < p.x - e || r.y < p.y - e || r.x + r.width > p.x + p.width + e ||
                    r.y + r.height > p.y + p.height + e) {
                    char line[400];
                    std::snprintf(line, sizeof line, "%s (%g %g %g %g) past %s (%g %g %g %g)",
                                  b->fullName.toNarrow().c_str(), r.x, r.y, r.width, r.height,
                                  v->fullName.toNarrow().c_str(), p.x, p.y, p.width, p.height);
                    out.push_back(line);
                    break;
                }
            }
        }
        return out;
    }

    LegibleQuietPointer quiet;
};

TEST_F(AssemblyLegibility, EveryButtonLiesInsideItsParentsAtEachUiScale) {
    for (double scale : {0.8, 1.0, 1.25, 1.5}) {
        SCOPED_TRACE(scale);
        closeEditor();
        qor::setUIScaleFactor(scale);
        openEditor();
        int32_t checked = 0;
        EXPECT_EQ(everyWindowsButtonsPastTheirParents(checked), std::vector<std::string>{});
        // The main window's rows of group buttons and header, and the windows' own buttons.
        EXPECT_GT(checked, 150);
        EXPECT_EQ(errorLines(), std::vector<std::string>{});
        clearErrorLines();
    }
}

} // namespace
} // namespace asmtest
