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

// Luminance (0 to 255) of a pixel of a window's picture (blue, green, red, alpha).
double legibleLuminance(const qor::CLinearBitmap& picture, int32_t x, int32_t y) {
    const uint8_t* p = picture.pixelRow(y) + size_t(x) * 4;
    return 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
}

class AssemblyLegibility : public AssemblyTest {
protected:
    void TearDown() override {
        AssemblyTest::TearDown();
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
                                 "ui:win-group-names", "ui:win-channel-labels", "ui:win-confirmation",
                                 "ui:win-file-chooser"}) {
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

    // The brightest luminance inside a view's rectangle on its window's picture (a few pixels in from
    // its edges, where the button's own frame is drawn).
    double brightestInside(qor::CView* v, int32_t inset) {
        const qor::CLinearBitmap* picture = pixels(main);
        if (!v || !picture) return -1.0;
        const qor::CRealRect r = v->viewTotalRect();
        double best = 0.0;
        for (int32_t y = int32_t(r.y) + inset; y < int32_t(r.y + r.height) - inset; ++y)
            for (int32_t x = int32_t(r.x) + inset; x < int32_t(r.x + r.width) - inset; ++x)
                if (x >= 0 && y >= 0 && x < picture->width && y < picture->height)
                    best = std::max(best, legibleLuminance(*picture, x, y));
        return best;
    }
    // The light pixels (luminance above 150) of a view's rectangle on the main window's picture, row by
    // row.
    std::vector<bool> lightMask(qor::CView* v) {
        std::vector<bool> mask;
        const qor::CLinearBitmap* picture = pixels(main);
        if (!v || !picture) return mask;
        const qor::CRealRect r = v->viewTotalRect();
        for (int32_t y = int32_t(r.y); y < int32_t(r.y) + int32_t(r.height); ++y)
            for (int32_t x = int32_t(r.x); x < int32_t(r.x) + int32_t(r.width); ++x)
                mask.push_back(legibleLuminance(*picture, x, y) > 150.0);
        return mask;
    }
    // Drags the slider of band k of the first curve editor up by 40 pixels: one undo step.
    std::string dragFirstBand(int32_t k) {
        auto* s = dynamic_cast<qor::CControlSurface*>(find("ui.main-window.panels.eq-a.curve.graph.surface"));
        if (!s || k >= s->sliderCount) return "no slider";
        const double x = s->sliderPositions[k][0], y = s->sliderPositions[k][1];
        std::string out = move(main, x, y);
        out += button(main, x, y, 'L', true);
        for (int step = 1; step <= 8; ++step) {
            out += move(main, x, y - 5.0 * step, true);
            idle(30);
        }
        out += button(main, x, y - 40, 'L', false);
        settle();
        return out;
    }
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

// A working undo button shows a light sign; a disabled one a dim one. Before a first change there is
// nothing to undo, after a band's drag there is; the redo button stays disabled meanwhile. Once a step
// is undone, the redo button shows the undo arrow mirrored.
TEST_F(AssemblyLegibility, TheUndoIconLooksDifferentWhenItWorks) {
    plugin->resume();
    plugin->process();
    settle();
    qor::CView* undo = view("ui.main-window.header.history.button-undo");
    qor::CView* redo = view("ui.main-window.header.history.button-redo");
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    ASSERT_TRUE(undo->isDisabled);
    const double undoBefore = brightestInside(undo, 2), redoBefore = brightestInside(redo, 2);
    ASSERT_EQ(dragFirstBand(3), "");
    for (int i = 0; i < 3; ++i)
        plugin->process();
    settle();
    ASSERT_FALSE(undo->isDisabled);
    ASSERT_TRUE(redo->isDisabled);
    const double undoAfter = brightestInside(undo, 2), redoAfter = brightestInside(redo, 2);
    // A light sign against the dim one: most of the way from the panel's grey to white.
    EXPECT_GT(undoAfter, undoBefore + 60.0) << undoBefore << " " << undoAfter;
    EXPECT_GT(undoAfter, 170.0);
    EXPECT_NEAR(redoAfter, redoBefore, 1.0);
    // The disabled sign can still be seen on the panel.
    EXPECT_GT(redoBefore, 90.0);

    // A second step, then one undo: both undo and redo work. The redo button shows the undo button's
    // arrow mirrored; the button between them (the list of the steps) something else.
    ASSERT_EQ(dragFirstBand(4), "");
    for (int i = 0; i < 3; ++i)
        plugin->process();
    settle();
    ASSERT_EQ(click(undo), "");
    for (int i = 0; i < 3; ++i)
        plugin->process();
    settle();
    // The pointer leaves the panel, so that no button shows its hover colour.
    ASSERT_EQ(move(main, 400, 200), "");
    settle();
    ASSERT_FALSE(undo->isDisabled);
    ASSERT_FALSE(redo->isDisabled);
    qor::CView* list = view("ui.main-window.header.history.button-select");
    ASSERT_NE(list, nullptr);
    const std::vector<bool> undoSign = lightMask(undo), redoSign = lightMask(redo), listSign = lightMask(list);
    const qor::CRealRect box = undo->viewTotalRect();
    const int32_t w = int32_t(box.width), h = int32_t(box.height);
    ASSERT_EQ(undoSign.size(), size_t(w) * size_t(h));
    ASSERT_EQ(redoSign.size(), undoSign.size());
    ASSERT_EQ(listSign.size(), undoSign.size());
    // Each sign mirrored within its own columns (the pictures hang from the buttons' left edge).
    auto columns = [&](const std::vector<bool>& m, int32_t& first, int32_t& last) {
        first = w;
        last = -1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (m[size_t(y) * w + size_t(x)]) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
    };
    int32_t uFirst, uLast, rFirst, rLast, lFirst, lLast;
    columns(undoSign, uFirst, uLast);
    columns(redoSign, rFirst, rLast);
    columns(listSign, lFirst, lLast);
    auto at = [&](const std::vector<bool>& m, int32_t x, int32_t y) {
        return x >= 0 && x < w && m[size_t(y) * w + size_t(x)];
    };
    // Pixels where the undo sign and the other one mirrored disagree, over the undo sign's columns.
    int32_t lit = 0, offRedo = 0, offList = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = uFirst; x <= uLast; ++x) {
            const bool u = undoSign[size_t(y) * w + size_t(x)];
            lit += u;
            offRedo += u != at(redoSign, rLast - (x - uFirst), y);
            offList += u != at(listSign, lLast - (x - uFirst), y);
        }
    ASSERT_GT(lit, 15);
    EXPECT_LT(offRedo, lit / 5) << "the redo sign mirrors the undo sign";
    EXPECT_GT(offList, lit / 2) << "the list sign is no arrow";
}

// The captions of the header's buttons sit in the middle of the buttons' height: the rows of light
// text pixels centre on the button's middle row.
TEST_F(AssemblyLegibility, TheHeaderButtonsCentreTheirCaptions) {
    const qor::CLinearBitmap* picture = pixels(main);
    ASSERT_NE(picture, nullptr);
    for (const char* name : {"open-settings", "open-routing", "open-preset-manager", "quick-preset-list", "copy",
                             "reset"}) {
        SCOPED_TRACE(name);
        qor::CView* b = view(std::string("ui.main-window.header.") + name);
        ASSERT_NE(b, nullptr);
        const qor::CRealRect r = b->viewTotalRect();
        double sum = 0.0, count = 0.0;
        for (int32_t y = int32_t(r.y) + 3; y < int32_t(r.y + r.height) - 3; ++y)
            for (int32_t x = int32_t(r.x) + 4; x < int32_t(r.x + r.width) - 4; ++x)
                if (legibleLuminance(*picture, x, y) > 160.0) {
                    sum += y;
                    count += 1.0;
                }
        ASSERT_GT(count, 10.0);
        EXPECT_NEAR(sum / count, r.y + r.height / 2, 2.0);
    }
}

// Each secondary window draws a frame of its own: a dark outline, a light rim inside it along the top and
// the left, a shade along the bottom and the right; so that one window reads apart from the one it lies
// over (the windows share the editor's background colour).
TEST_F(AssemblyLegibility, EachWindowDrawsAFrameOfItsOwn) {
    qor::CView* mainView = view("ui.main-window");
    ASSERT_NE(mainView, nullptr);
    for (const char* name : {"ui:win-settings", "ui:win-global-settings", "ui:win-whatsnew", "ui:win-preset-manager",
                             "ui:win-routing", "ui:win-confirmation", "ui:win-file-chooser"}) {
        SCOPED_TRACE(name);
        qor::CAttrMap params;
        params.findOrInsertText("popup-tag").setString(S(name));
        params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
        ASSERT_EQ(errorText(mainView->runEvent(S("popup-toggle"), &params)), "");
        settle();
        const std::vector<qor::CWindowRenderer*> open = renderers();
        ASSERT_EQ(open.size(), 2u);
        const qor::CLinearBitmap* picture = pixels(open[1]);
        ASSERT_NE(picture, nullptr);
        const int32_t w = picture->width, h = picture->height, y = h / 2, x = w / 2;
        ASSERT_GT(w, 40);
        // The inside, just within the frame's corner pieces, on the left and on the top.
        const double insideLeft = legibleLuminance(*picture, 8, y), insideTop = legibleLuminance(*picture, x, 8);
        EXPECT_LT(legibleLuminance(*picture, 0, y), insideLeft - 10.0) << "outline";
        EXPECT_GT(legibleLuminance(*picture, 1, y), insideLeft + 10.0) << "light rim on the left";
        EXPECT_GT(legibleLuminance(*picture, x, 1), insideTop + 10.0) << "light rim on the top";
        EXPECT_LT(legibleLuminance(*picture, w - 2, y), insideLeft - 10.0) << "shade on the right";
        EXPECT_LT(legibleLuminance(*picture, x, h - 2), insideTop - 10.0) << "shade at the bottom";
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The delete buttons of both preset managers keep their title "`" in the base font, whose glyph for it
// is the waste bin (the font's own cases check the glyph); the label draws it.
TEST_F(AssemblyLegibility, TheDeleteButtonsShowTheBinOfTheirFont) {
    qor::CView* mainView = view("ui.main-window");
    ASSERT_NE(mainView, nullptr);
    int32_t found = 0;
    for (const char* name : {"ui:win-preset-manager", "ui:win-preset-manager-routing"}) {
        SCOPED_TRACE(name);
        qor::CAttrMap params;
        params.findOrInsertText("popup-tag").setString(S(name));
        params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
        ASSERT_EQ(errorText(mainView->runEvent(S("popup-toggle"), &params)), "");
        settle();
        std::vector<qor::CButton*> buttons;
        buttonsBelow(root, buttons);
        for (qor::CButton* b : buttons) {
            const std::string path = b->fullName.toNarrow();
            if (path.size() < 7 || path.compare(path.size() - 7, 7, ".delete") != 0) continue;
            ++found;
            EXPECT_EQ(b->getAttrString(S("title")).toNarrow(), "`") << path;
            EXPECT_EQ(b->getAttrString(S("font-name")).toNarrow(), "shared::font.base") << path;
            auto* label = dynamic_cast<qor::CView*>(b->findObject(S(".label")));
            ASSERT_NE(label, nullptr) << path;
            EXPECT_EQ(label->getAttrString(S("title")).toNarrow(), "`") << path;
            EXPECT_EQ(label->getAttrString(S("font-name")).toNarrow(), "shared::font.base") << path;
        }
    }
    EXPECT_EQ(found, 3); // banks and presets, and the routing presets
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
