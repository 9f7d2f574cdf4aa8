// The editor's look as the description gives it: the look switches of the global settings reaching the
// views that follow the style, the A/B switch in both states, the captions of the equaliser views'
// headers and group rows centred in their buttons, the settings' segment captions clear of their
// borders, and a hovered list row drawn apart from the selected one.
#include "AssemblySupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

#include "Core/CSharedAttribute.h"
#include "UI/CColorSwatch.h"
#include "UI/CParamBridge.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"

namespace asmtest {
namespace {

class AssemblyStyles : public AssemblyTest {
protected:
    static std::array<int, 3> rgb(const qor::CLinearBitmap& p, int32_t x, int32_t y) {
        const uint8_t* at = p.pixelRow(y) + size_t(x) * 4;
        return {at[2], at[1], at[0]};
    }
    static int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
        return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
    }
    // Writes a picture to look at: after a failure into the folder of actual pictures, and always when
    // QOR_ASSEMBLY_SHOTS names a folder.
    void keep(const std::string& name, const qor::CLinearBitmap& p) const {
        const std::string folder = pictureFolder(QOR_ASSEMBLY_ACTUAL_DIR);
        if (folder.empty()) return;
        viewstest::savePng(folder + "/" + name + ".png", p);
    }
    // The first laid-out line of a text view, in its window: x, y, width and height.
    static qor::CRealRect firstLine(qor::CView* v) {
        auto* text = dynamic_cast<qor::CTextView*>(v);
        if (!text || !text->wrapper) return {};
        const qor::CRealRect box = v->viewTotalRect();
        for (int y = 0; y < int(box.height); ++y) {
            if (const qor::CTextLine* line = text->wrapper->lineAt(double(y), false))
                return {box.x + line->x, box.y + line->y, line->width, line->height};
        }
        return {};
    }
};

// ---------------------------------------------------------------------------------------------------
// The look switches

// Each switch of the global settings that the style follows, clicked off (or on) and back: the views
// linked to the style take the style's values, what they draw changes, and switching back restores the
// main window's pixels exactly.
TEST_F(AssemblyStyles, EachLookSwitchReachesTheViewsThatFollowTheStyle) {
    struct Link {
        const char* path;
        const char* attribute;
        const char* value; // after the click
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        const char* changedView; // a view of the main window whose pixels change
    };
    const Case cases[] = {
        {"ui-textures",
         {{"ui.main-window.panels.eq-a.texture", "draw-opacity", "0.33"},
          {"ui.main-window.header.texture", "draw-opacity", "0.33"},
          {"ui.main-window.panels.eq-b", "color", "RealisticPanel"},
          {"ui.main-window.window-status", "color", "RealisticPanel"}},
         "ui.main-window.panels.eq-a.caption"},
        {"ui-flat-panels",
         {{"ui.main-window.panels.eq-a.texture", "draw-opacity", "0.5"},
          {"ui.main-window.panels.eq-a.overlay-gradient", "draw-opacity", "0"}},
         "ui.main-window.panels.eq-b.caption"},
        {"ui-shadows",
         {{"ui.main-window.panels.eq-a.curve.graph.surface", "ui-style-shadow-hidden", "1"},
          {"ui.main-window.header.ab", "ui-style-shadow-hidden", "1"}},
         "ui.main-window.panels.eq-a.curve.graph.surface"},
    };
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qor::CView* toggle = namedView(global, c.name);
        ASSERT_NE(toggle, nullptr);
        qor::CView* changed = view(c.changedView);
        ASSERT_NE(changed, nullptr);
        qor::CLinearBitmap before, after, again;
        picture(main, before);
        std::vector<std::string> old;
        for (const Link& l : c.links) {
            qor::CObject* o = find(l.path);
            ASSERT_NE(o, nullptr) << l.path;
            old.push_back(o->getAttrString(S(l.attribute)).toUtf8());
            EXPECT_NE(old.back(), l.value) << l.path << " " << l.attribute;
        }
        ASSERT_EQ(click(toggle), "");
        picture(main, after);
        for (const Link& l : c.links) {
            qor::CObject* o = find(l.path);
            const double number = std::strtod(l.value, nullptr);
            if (number != 0.0 || l.value[0] == '0')
                EXPECT_DOUBLE_EQ(o->getAttrReal(S(l.attribute)), number) << l.path << " " << l.attribute;
            else
                EXPECT_EQ(o->getAttrString(S(l.attribute)).toUtf8(), l.value) << l.path << " " << l.attribute;
        }
        EXPECT_GT(differing(before, after, changed->viewTotalRect()), 100) << c.changedView;
        keep(std::string("style-") + c.name, after);

        ASSERT_EQ(click(toggle), "");
        picture(main, again);
        for (size_t i = 0; i < c.links.size(); ++i)
            EXPECT_EQ(find(c.links[i].path)->getAttrString(S(c.links[i].attribute)).toUtf8(), old[i]);
        EXPECT_EQ(differing(before, again, qor::CRealRect{0, 0, double(before.width), double(before.height)}), 0);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The preset manager's title bar is a frame whose spread follows "Flat panels": opened with the switch
// off, then on.
TEST_F(AssemblyStyles, WindowTitleBarsFollowTheFlatPanelsSwitch) {
    qor::CView* global = openFromMain("ui:win-global-settings", {}); // centred: the header's buttons stay free
    ASSERT_NE(global, nullptr);
    qor::CView* flat = namedView(global, "ui-flat-panels");
    ASSERT_NE(flat, nullptr);
    qor::CView* opener = view("ui.main-window.header.open-preset-manager");
    for (const char* spread : {"0", "1"}) {
        SCOPED_TRACE(spread);
        if (spread[0] == '1') {
            ASSERT_EQ(click(flat), "");
        }
        ASSERT_EQ(click(opener), "");
        qor::CView* manager = windowOf(opener);
        ASSERT_NE(manager, nullptr);
        qor::CView* caption = in(manager, "caption");
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->getAttrString(S("spread")).toUtf8(), spread);
        EXPECT_TRUE(caption->getAttrBool(S("has-borders")));
        qor::CLinearBitmap p;
        picture(rendererOf(manager), p);
        keep(std::string("preset-manager-title-") + spread, p);
        ASSERT_EQ(click(opener), "") << "closing the manager";
        EXPECT_EQ(windowOf(opener), nullptr);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Scroll bars carry a shadow that the style's "Shadows" switch fades out: the quick preset list's bar,
// opened with the switch on, off and on again.
TEST_F(AssemblyStyles, ScrollBarShadowsFollowTheShadowsSwitch) {
    qor::CView* global = openGlobalSettings();
    ASSERT_NE(global, nullptr);
    qor::CView* shadows = namedView(global, "ui-shadows");
    ASSERT_NE(shadows, nullptr);
    qor::CView* opener = view("ui.main-window.header.quick-preset-list");
    ASSERT_NE(opener, nullptr);
    for (const double expected : {0.33, 0.0, 0.33}) {
        SCOPED_TRACE(expected);
        if (find("ui.global-data.ui-shadows")->getAttrBool(S("ui-shadows")) != (expected > 0.0)) {
            ASSERT_EQ(click(shadows), "");
        }
        ASSERT_EQ(click(opener), "");
        qor::CView* list = windowOf(opener);
        ASSERT_NE(list, nullptr);
        qor::CView* shadow = in(list, "list.scroller-v.shadow");
        ASSERT_NE(shadow, nullptr);
        EXPECT_DOUBLE_EQ(shadow->getAttrReal(S("draw-opacity")), expected);
        ASSERT_EQ(click(opener), "") << "closing the list";
        EXPECT_EQ(windowOf(opener), nullptr);
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------
// The A/B switch

// In state A and in state B the switch's face spans both letters, with room beside the "B"; in state B
// nothing but the labels' letters is drawn on the face (no second "B" under the label's).
TEST_F(AssemblyStyles, TheABSwitchShowsEachLetterOnceInsideItsFace) {
    qor::CView* ab = view("ui.main-window.header.ab");
    qor::CView* b = view("ui.main-window.header.ab.labels.b");
    qor::CView* gap = view("ui.main-window.header.gap1");
    ASSERT_TRUE(ab && b && gap);
    for (const bool stateB : {false, true}) {
        SCOPED_TRACE(stateB ? "B" : "A");
        if (stateB) {
            ASSERT_EQ(click(ab), "");
            ASSERT_TRUE(b->getAttrString(S("title")).toUtf8() == "[B]B[/B]");
        }
        qor::CLinearBitmap p;
        picture(main, p);
        keep(stateB ? "ab-state-b" : "ab-state-a", p);
        const qor::CRealRect box = ab->viewTotalRect();
        const qor::CRealRect letter = firstLine(b);
        ASSERT_GT(letter.width, 0);
        const int32_t mid = int32_t(box.y + box.height / 2);
        // Two pixels right of the letter lie on the face, not on the panel beside the switch.
        const auto panel = rgb(p, int32_t(gap->viewTotalRect().x + 2), mid);
        const int32_t beside = int32_t(letter.x + letter.width + 2);
        ASSERT_LT(beside, int32_t(box.x + box.width));
        EXPECT_GT(distance(rgb(p, beside, mid), panel), 6) << "the face ends at the letter";
        // On the right half, away from the outline, every pixel outside the letter's line is the face's.
        const auto face = rgb(p, beside, mid);
        int marks = 0;
        for (int32_t y = int32_t(box.y) + 4; y < int32_t(box.y + box.height) - 4; ++y)
            for (int32_t x = int32_t(box.x + box.width / 2) + 1; x < int32_t(box.x + box.width) - 4; ++x) {
                const bool inLetter = x >= letter.x - 1 && x <= letter.x + letter.width && y >= letter.y &&
                                      y < letter.y + letter.height;
                if (!inLetter && distance(rgb(p, x, y), face) > 40) ++marks;
            }
        EXPECT_EQ(marks, 0) << "something is drawn on the face beside the label's letter";
    }
}

// ---------------------------------------------------------------------------------------------------
// Captions

// The captions of the equaliser views' header buttons, of the group rows' buttons and their titles
// sit in the middle of their views: the line's top and bottom gaps differ by at most a pixel, and the
// caption's ink lies within the line.
TEST_F(AssemblyStyles, HeaderAndGroupRowCaptionsAreCentredVertically) {
    struct Caption {
        const char* path;
        const char* text;
    };
    const Caption captions[] = {
        {"ui.main-window.panels.eq-a.caption.group-reset.label", "Reset"},
        {"ui.main-window.panels.eq-a.caption.group-copy.label", "Copy to"},
        {"ui.main-window.panels.eq-a.caption.eq-invert-scale.invert.label", "Inv"},
        {"ui.main-window.panels.eq-b.caption.group-reset.label", "Reset"},
        {"ui.main-window.panels.eq-a.caption.out-gain-title", "Out"},
        {"ui.main-window.panels.eq-a.edit-row.title", "Edit:"},
        {"ui.main-window.panels.eq-b.underlay-row.title", "Under:"},
        {"ui.main-window.panels.eq-a.edit-row.groupsel-edit.button0.label", nullptr},
        {"ui.main-window.panels.eq-b.underlay-row.groupsel-underlay.button1.label", nullptr},
    };
    qor::CLinearBitmap p;
    picture(main, p);
    keep("captions", p);
    for (const Caption& c : captions) {
        SCOPED_TRACE(c.path);
        qor::CView* v = view(c.path);
        ASSERT_NE(v, nullptr);
        if (c.text) {
            EXPECT_EQ(v->getAttrString(S("title")).toUtf8(), c.text);
        }
        const qor::CRealRect box = v->viewTotalRect();
        const qor::CRealRect line = firstLine(v);
        ASSERT_GT(line.height, 0);
        const double top = line.y - box.y, bottom = box.y + box.height - (line.y + line.height);
        EXPECT_LE(std::fabs(top - bottom), 1.0) << "top gap " << top << ", bottom gap " << bottom;
        // The ink: pixels far from the ground just right of the line, in the middle row, between the
        // rows of the view's edges (a button's outline).
        const int32_t mid = int32_t(box.y + box.height / 2);
        const auto ground = rgb(p, int32_t(std::min(line.x + line.width + 1, box.x + box.width - 3)), mid);
        int32_t inkTop = -1, inkBottom = -1;
        for (int32_t y = int32_t(box.y) + 3; y < int32_t(box.y + box.height) - 3; ++y)
            for (int32_t x = int32_t(line.x); x < int32_t(line.x + line.width); ++x)
                if (distance(rgb(p, x, y), ground) > 60) {
                    if (inkTop < 0) inkTop = y;
                    inkBottom = y;
                }
        ASSERT_GE(inkTop, 0) << "no caption drawn";
        EXPECT_GE(inkTop, int32_t(line.y));
        EXPECT_LT(inkBottom, int32_t(line.y + line.height));
    }
}

// The segment buttons of the settings window's selectors: each caption keeps room from its button's
// left border and ends inside the button with room to spare.
TEST_F(AssemblyStyles, SettingsSegmentCaptionsKeepClearOfTheirBorders) {
    ASSERT_EQ(click("ui.main-window.header.open-settings"), "");
    qor::CView* settings = windowOf(view("ui.main-window.header.open-settings"));
    ASSERT_NE(settings, nullptr);
    {
        qor::CLinearBitmap p;
        picture(rendererOf(settings), p);
        keep("settings-segments", p);
    }
    int checked = 0;
    for (const char* row : {"content.ui-scale.selector", "content.oversampling.selector",
                            "content.auto-oversampling.selector"}) {
        qor::CView* selector = in(settings, row);
        ASSERT_NE(selector, nullptr) << row;
        for (qor::CObject* child : selector->children) {
            auto* button = dynamic_cast<qor::CView*>(child);
            qor::CView* label = button ? dynamic_cast<qor::CView*>(button->findChild(S("label"))) : nullptr;
            if (!label) continue;
            SCOPED_TRACE(button->fullName.toNarrow());
            const qor::CRealRect box = button->viewTotalRect();
            const qor::CRealRect line = firstLine(label);
            ASSERT_GT(line.width, 0);
            const double left = line.x - box.x, right = box.x + box.width - (line.x + line.width);
            EXPECT_GE(left, 4.0);
            EXPECT_GE(right, 4.0);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3 + 2 + 4);
}

// ---------------------------------------------------------------------------------------------------
// Lists

// The preset manager's list of presets, opened as a user opens it, shows the current preset selected;
// the pointer resting on another row hovers it, and that row is filled apart from the selected one (and
// from the rows that are neither).
TEST_F(AssemblyStyles, AHoveredRowIsDrawnApartFromTheSelectedOne) {
    plugin->resume();
    plugin->process();
    settle();
    qor::CView* opener = view("ui.main-window.header.open-preset-manager");
    ASSERT_NE(opener, nullptr);
    ASSERT_EQ(click(opener), "");
    qor::CView* manager = windowOf(opener);
    ASSERT_NE(manager, nullptr);
    auto* list = dynamic_cast<qor::CTextView*>(in(manager, "c.presets.frame.list"));
    ASSERT_NE(list, nullptr);
    qor::CWindowRenderer* window = rendererOf(manager);
    ASSERT_NE(window, nullptr);
    int32_t selected = list->getAttrInt(S("selected-paragraph"));
    if (selected < 0) { // a click chooses the first preset
        const qor::CRealRect first = listRowRect(list, 0);
        ASSERT_GT(first.height, 0);
        const double x = first.x + first.width - 8, y = first.y + first.height / 2;
        ASSERT_EQ(move(window, x, y) + button(window, x, y, 'L', true) + button(window, x, y, 'L', false), "");
        settle();
        selected = list->getAttrInt(S("selected-paragraph"));
    }
    ASSERT_GE(selected, 0) << "a preset is selected";
    const int32_t hovered = selected + 2, plain = selected + 4;
    const qor::CRealRect rows[3] = {listRowRect(list, selected), listRowRect(list, hovered), listRowRect(list, plain)};
    for (const qor::CRealRect& r : rows)
        ASSERT_GT(r.height, 0);
    // A hand moves onto the row from below the list's rows.
    const qor::CRealRect target = rows[1];
    const double x = target.x + target.width - 8;
    for (double y = rows[2].y + rows[2].height / 2; y >= target.y + target.height / 2; y -= 3) {
        ASSERT_EQ(move(window, x, y), "");
        idle(10);
    }
    idle(300);
    qor::CLinearBitmap p;
    picture(window, p);
    keep("hovered-row", p);
    // The fill: a pixel near each row's right end, clear of its text.
    auto fill = [&](const qor::CRealRect& r) {
        return rgb(p, int32_t(r.x + r.width - 3), int32_t(r.y + r.height / 2));
    };
    EXPECT_GT(distance(fill(rows[1]), fill(rows[0])), 12) << "hovered and selected rows look alike";
    EXPECT_GT(distance(fill(rows[1]), fill(rows[2])), 8) << "a hovered row looks like any other";
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------
// Colour tables and the style's colour parameter

// The colour tables by index: the custom colours and the spectrum's at the top of the tree, and in each
// equaliser view the slider bars' table that its curve editor names (its layers keep the point colours).
TEST_F(AssemblyStyles, TheColourTablesListTheirColoursByIndex) {
    struct Table {
        const char* path;
        std::vector<std::string> names;
    };
    std::vector<std::string> custom, spectrum;
    for (int i = 1; i <= 8; ++i)
        custom.push_back("Custom" + std::to_string(i));
    for (int i = 1; i <= 16; ++i)
        spectrum.push_back("CustomSpec" + std::to_string(i));
    const Table tables[] = {
        {"ui.color-swatch", custom},
        {"ui.color-swatch-spectrum", spectrum},
        {"ui.main-window.panels.eq-a.color-swatch", {"CSSliderBar", "CSSliderBarUnderlay"}},
        {"ui.main-window.panels.eq-b.color-swatch", {"CSSliderBar", "CSSliderBarUnderlay"}},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.path);
        auto* swatch = dynamic_cast<qor::CColorSwatch*>(find(t.path));
        ASSERT_NE(swatch, nullptr);
        for (size_t i = 0; i < t.names.size(); ++i)
            EXPECT_EQ(swatch->colorName(int32_t(i)).toUtf8(), t.names[i]) << i;
        EXPECT_EQ(swatch->colorName(int32_t(t.names.size())).toUtf8(), "");
    }
    for (const char* eq : {"eq-a", "eq-b"}) {
        const std::string surface = std::string("ui.main-window.panels.") + eq + ".curve.graph.surface";
        qor::CObject* named = find(surface)->findObject(find(surface)->getAttrString(S("color-swatch")));
        EXPECT_EQ(named, find(std::string("ui.main-window.panels.") + eq + ".color-swatch"));
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// The style's colour parameter reaches the audio side, and its group controller, titled "UI style",
// resets it to its default in one step.
TEST_F(AssemblyStyles, TheUIStyleControllerResetsTheColourParameter) {
    plugin->resume();
    plugin->process();
    settle();
    auto* colors = dynamic_cast<qor::CParamBridge*>(find("ui.colors-bridge"));
    ASSERT_NE(colors, nullptr);
    EXPECT_TRUE(colors->isConnected());
    qor::CObject* controller = find("ui.uistyle-controller");
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->getAttrString(S("title")).toUtf8(), "UI style");
    colors->setValueFromText(0, 0, 0, S("Panel=#203040"));
    plugin->process();
    settle();
    qor::CString text;
    colors->getValueText(0, 0, 0, text, 0);
    EXPECT_EQ(text.toUtf8(), "Panel=#203040");
    EXPECT_EQ(errorText(controller->runEvent(S("reset-group"))), "");
    plugin->process();
    settle();
    colors->getValueText(0, 0, 0, text, 0);
    EXPECT_EQ(text.toUtf8(), "Default");
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
