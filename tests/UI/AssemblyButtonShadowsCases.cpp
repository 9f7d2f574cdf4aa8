// The two shadows of every button ("shadow-light" and "shadow-hard"): laid over the whole button,
// whatever its inner borders (a pushed button shifts its label, not its shadows), each drawn at its own
// opacity and reaching as far as its own spread.
#include "AssemblySupport.h"

#include <cstdlib>
#include <set>

#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"

namespace asmtest {
namespace {

class AssemblyButtonShadows : public AssemblyTest {
protected:
    static void buttonsBelow(qor::CObject* at, std::vector<qor::CButton*>& out) {
        if (!at) return;
        if (auto* b = dynamic_cast<qor::CButton*>(at)) out.push_back(b);
        for (int32_t i = 0; i < at->children.count(); ++i)
            buttonsBelow(at->children[i], out);
    }
    static qor::CView* child(qor::CObject* at, const char* name) {
        if (!at) return nullptr;
        for (qor::CObject* c : at->children)
            if (attr(c, "name") == name) return dynamic_cast<qor::CView*>(c);
        return nullptr;
    }
    // What is wrong with the shadows of the buttons below `at` (one line per fault), counting the
    // buttons with shadows in `checked`.
    static std::vector<std::string> shadowFaults(qor::CObject* at, int32_t& checked) {
        std::vector<std::string> out;
        std::vector<qor::CButton*> buttons;
        buttonsBelow(at, buttons);
        for (qor::CButton* b : buttons) {
            qor::CView* light = child(b, "shadow-light");
            qor::CView* hard = child(b, "shadow-hard");
            if (!light && !hard) continue;
            ++checked;
            const std::string name = b->fullName.toNarrow();
            if (!light || !hard) {
                out.push_back(name + ": one shadow only");
                continue;
            }
            for (qor::CView* s : {light, hard}) {
                const std::string which = name + "." + attr(s, "name");
                if (s->tag.toUtf8() != "ui:shadow") out.push_back(which + ": tag " + s->tag.toUtf8());
                if (attr(s, "placement") != "overlay") out.push_back(which + ": placement " + attr(s, "placement"));
                if (attr(s, "width") != "100%" || attr(s, "height") != "100%")
                    out.push_back(which + ": size " + attr(s, "width") + " x " + attr(s, "height"));
                const std::string opacity = attr(s, "draw-opacity"), spread = attr(s, "spread");
                if (opacity.empty()) out.push_back(which + ": no draw-opacity");
                else if (std::fabs(s->ownDrawOpacity - std::atof(opacity.c_str())) > 1e-9)
                    out.push_back(which + ": draw-opacity " + opacity + " not in force");
                if (spread.empty()) out.push_back(which + ": no spread");
                // Over the whole button, widened by its spread.
                if (!b->area || !s->area || !b->area->isEffectivelyShown || !s->area->isEffectivelyShown) continue;
                const qor::CRealRect r = b->area->totalRect, t = s->area->totalRect;
                const qor::CViewArea& a = *s->area;
                const qor::CRealRect want{r.x - a.spreadLeft, r.y - a.spreadTop, r.width + a.spreadLeft + a.spreadRight,
                                          r.height + a.spreadTop + a.spreadBottom};
                if (std::fabs(t.x - want.x) > 0.01 || std::fabs(t.y - want.y) > 0.01 ||
                    std::fabs(t.width - want.width) > 0.01 || std::fabs(t.height - want.height) > 0.01) {
                    char line[300];
                    std::snprintf(line, sizeof line, ": at (%g %g %g %g), the button (%g %g %g %g)", t.x, t.y, t.width,
                                  t.height, r.x, r.y, r.width, r.height);
                    out.push_back(which + line);
                }
            }
        }
        return out;
    }
};

TEST_F(AssemblyButtonShadows, EveryButtonsTwoShadowsAreOverlaysWithTheirOwnOpacityAndSpread) {
    int32_t checked = 0;
    std::vector<std::string> faults = shadowFaults(view("ui.main-window"), checked);
    EXPECT_GE(checked, 20) << "buttons with shadows in the main window";
    // A button held down takes the pushed state, whose inner border shifts the label: the shadows stay.
    qor::CView* settings = namedView(find("ui.main-window"), "open-settings");
    ASSERT_NE(settings, nullptr);
    const qor::CRealRect box = settings->viewTotalRect();
    EXPECT_EQ(move(main, box.x + box.width / 2, box.y + box.height / 2), "");
    EXPECT_EQ(button(main, box.x + box.width / 2, box.y + box.height / 2, 'L', true), "");
    idle(100);
    EXPECT_NE(attr(settings, "inner-border"), "<none>");
    int32_t pushed = 0;
    for (const std::string& f : shadowFaults(settings, pushed))
        faults.push_back("pushed: " + f);
    EXPECT_EQ(pushed, 1);
    EXPECT_EQ(button(main, -50, -50, 'L', false), "");
    settle();
    // Every secondary window, one at a time.
    for (const char* name : {"ui:win-settings", "ui:win-global-settings", "ui:win-whatsnew", "ui:win-preset-manager",
                             "ui:win-preset-manager-routing", "ui:win-routing", "ui:win-group-names",
                             "ui:win-channel-labels"}) {
        // Opened as a view's "popup-toggle" opens it; it takes the place of the window opened before.
        qor::CAttrMap params;
        params.findOrInsertText("popup-tag").setString(S(name));
        params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
        EXPECT_EQ(errorText(view("ui.main-window")->runEvent(S("popup-toggle"), &params)), "") << name;
        settle();
        const std::vector<qor::CWindowRenderer*> open = popups();
        ASSERT_EQ(open.size(), 1u) << name;
        auto* window = dynamic_cast<qor::CView*>(open[0]->parent);
        ASSERT_NE(window, nullptr) << name;
        const int32_t before = checked;
        for (const std::string& f : shadowFaults(window, checked))
            faults.push_back(f);
        EXPECT_GT(checked, before) << name << " shows no button with shadows";
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// A shadow's pixels follow its draw opacity: at half the opacity it was given, each pixel of the button
// lies half-way between the button drawn without that shadow and drawn with it.
TEST_F(AssemblyButtonShadows, AShadowIsDrawnAtItsOwnOpacity) {
    qor::CView* settings = namedView(find("ui.main-window"), "open-settings");
    ASSERT_NE(settings, nullptr);
    const qor::CRealRect box = settings->viewTotalRect();
    for (const char* name : {"shadow-light", "shadow-hard"}) {
        SCOPED_TRACE(name);
        qor::CView* shadow = child(settings, name);
        ASSERT_NE(shadow, nullptr);
        ASSERT_FALSE(shadow->getAttrBool(S("is-hidden")));
        const std::string given = attr(shadow, "draw-opacity");
        ASSERT_FALSE(given.empty()) << "no draw-opacity of its own";
        const double full = std::atof(given.c_str());
        ASSERT_GT(full, 0.0);
        qor::CLinearBitmap shown, none, half;
        picture(main, shown);
        auto drawnAt = [&](double opacity, qor::CLinearBitmap& out) {
            EXPECT_EQ(errorText(shadow->setAttribute(S("draw-opacity"), S(std::to_string(opacity)), true)), "");
            settle();
            picture(main, out);
        };
        drawnAt(0.0, none);
        drawnAt(full / 2.0, half);
        drawnAt(full, shown);
        const long differ = differing(shown, none, box);
        EXPECT_GT(differ, long(box.width + box.height)) << "the shadow draws almost nothing";
        long off = 0;
        for (int32_t y = int32_t(box.y); y < int32_t(box.y + box.height); ++y)
            for (int32_t x = int32_t(box.x); x < int32_t(box.x + box.width); ++x)
                for (int c = 0; c < 3; ++c) {
                    const int a = none.pixelRow(y)[x * 4 + c], b = shown.pixelRow(y)[x * 4 + c];
                    const int m = half.pixelRow(y)[x * 4 + c];
                    off += std::abs(2 * m - a - b) > 4;
                }
        EXPECT_EQ(off, 0) << "pixels not half-way at half the opacity";
    }
}

} // namespace
} // namespace asmtest
