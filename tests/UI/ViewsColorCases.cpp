// Colour tables, the dynamic palette lookup, brushes, palettes and the gradient animation.
#include "ViewsSupport.h"

#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "UI/Resources/CBrushSetObject.h"

using namespace qor;
using namespace viewstest;

namespace {

// Adds nothing to ViewsTest; the colour cases share its palette and its object helpers.
class ViewsColors : public ViewsTest {};

TEST_F(ViewsColors, PickedEntriesByPosition) {
    auto* d = make<CDynamicColor>(palette, "test:dynamic-color", "ramp", {});
    // The definition keeps raw pointers to the colours owned here, so this vector must stay alive
    // for every lookup below.
    std::vector<std::unique_ptr<CColor>> entries;
    for (int i = 0; i < 5; ++i) {
        // Entry i has red i, so each expected entry can be told apart by its pointer.
        entries.push_back(solid(uint8_t(i), 0, 0));
        d->entries.appendNew()->color = entries.back().get();
    }
    // Registered among the gradients, so the lookup picks an entry by the position x rather than a
    // fixed colour.
    palette->gradients[S("Ramp")] = d;
    struct Case {
        double x;
        int entry;
    };
    // Position 0 picks the first of five entries, 0.5 the middle one, 0.7 the fourth and 1.0 the
    // last. At 1.2, beyond the range, the lookup falls back to the first entry, not the last.
    for (const Case& c : std::vector<Case>{{0.0, 0}, {0.5, 2}, {0.7, 3}, {1.0, 4}, {1.2, 0}})
        EXPECT_EQ(findPaletteColor(palette, S("Ramp"), c.x), entries[c.entry].get()) << c.x;
}

TEST_F(ViewsColors, FixedColoursLinksAndMisses) {
    auto fixed = solid(1, 1, 1);
    auto entry = solid(2, 2, 2);
    auto* d = make<CDynamicColor>(palette, "test:dynamic-color", "d", {});
    d->fixedColor = fixed.get();
    d->entries.appendNew()->color = entry.get();
    // One definition sits under both maps. As a dynamic colour it answers with its fixed colour;
    // as a gradient it answers with its entry, whatever the position.
    palette->dynamicColors[S("Fixed")] = d;
    palette->gradients[S("Grad")] = d;
    EXPECT_EQ(findPaletteColor(palette, S("Fixed"), 0.3), fixed.get());
    EXPECT_EQ(findPaletteColor(palette, S("Grad"), 0.3), entry.get());
    // A chain of links ends at the third definition.
    auto third = solid(3, 3, 3);
    auto* c3 = make<CDynamicColor>(palette, "test:dynamic-color", "c3", {});
    c3->fixedColor = third.get();
    auto* c2 = make<CDynamicColor>(palette, "test:dynamic-color", "c2", {});
    // c2 holds no colour of its own. The bound path sends the lookup on to c3, and c1 below sends
    // it on to c2.
    c2->link.bind(c2, S("ui.palette.c3"), CString(), nullptr, CString());
    auto* c1 = make<CDynamicColor>(palette, "test:dynamic-color", "c1", {});
    c1->link.bind(c1, S("ui.palette.c2"), CString(), nullptr, CString());
    palette->dynamicColors[S("Chain")] = c1;
    EXPECT_EQ(findPaletteColor(palette, S("Chain"), 0.0), third.get());
    // A cycle of links ends without hanging.
    c3->link.bind(c3, S("ui.palette.c1"), CString(), nullptr, CString());
    // The result is not checked. The test only requires the call to return once c3 links back to
    // c1.
    findPaletteColor(palette, S("Chain"), 0.0);
    // Neither entries nor a fixed colour: the default colour.
    auto* empty = make<CDynamicColor>(palette, "test:dynamic-color", "empty", {});
    palette->dynamicColors[S("Empty")] = empty;
    palette->gradients[S("EmptyGrad")] = empty;
    EXPECT_EQ(findPaletteColor(palette, S("Empty"), 0.0), &palette->defaultColor);
    EXPECT_EQ(findPaletteColor(palette, S("EmptyGrad"), 0.0), &palette->defaultColor);
    // The miss below is reported in the debug lines, with the name and, after "//", the palette's
    // path.
    DebugLines debug;
    EXPECT_EQ(findPaletteColor(palette, S("Nowhere"), 0.0), &palette->defaultColor);
    EXPECT_TRUE(debug.contains("Color not found: 'Nowhere' // ui.palette"));
}

TEST_F(ViewsColors, TableNamesStatesAndIndexes) {
    // The root's table finds "Panel" at index 0 without any name being set here.
    CColor* panel = addColor("Panel", 1, 0, 0);
    CColor* select = addColor("CSSelectBG", 2, 0, 0);
    CColor* selectHover = addColor("CSSelectBG_Hover", 3, 0, 0);
    CView* r = root();
    CViewColors& t = *r->colors;
    EXPECT_EQ(t.getColor(0), panel);
    // The leading slash keeps the table's base name off, so the lookup finds "CSSelectBG" as
    // written.
    t.setColorName(1, S("/CSSelectBG"));
    EXPECT_EQ(t.getColor(1), select);
    // A state looks up each name with "_" and the state appended, so index 1 now resolves to
    // "CSSelectBG_Hover". Choosing a new state marks the table for a rebuild.
    t.selectState(S("Hover"));
    EXPECT_EQ(t.stateIndex, 1);
    EXPECT_TRUE(t.needsRebuild);
    EXPECT_EQ(t.getColor(1), selectHover);
    // The empty state is row 0 again and needs no rebuild.
    t.selectState(S(""));
    EXPECT_EQ(t.stateIndex, 0);
    EXPECT_FALSE(t.needsRebuild);
    // The Hover row was built by the lookup above, so choosing it a second time leaves
    // needsRebuild false.
    t.selectState(S("Hover"));
    EXPECT_EQ(t.stateIndex, 1);
    EXPECT_FALSE(t.needsRebuild);
    // Index -1, and an index at the colour count (which would read another state's row).
    t.selectState(S(""));
    DebugLines debug;
    // Two names are set, so only indexes 0 and 1 are valid colours. Each bad index yields the
    // default colour and one debug line.
    EXPECT_EQ(t.getColor(-1), &palette->defaultColor);
    EXPECT_TRUE(debug.contains("WRONG COLOR INDEX -1"));
    EXPECT_EQ(t.getColor(2), &palette->defaultColor);
    EXPECT_TRUE(debug.contains("WRONG COLOR INDEX 2"));
    EXPECT_EQ(t.getSlotColor(5), &palette->defaultColor);
    EXPECT_TRUE(debug.contains("WRONG SLOT INDEX 5"));
    // Slot names grow; the same name again leaves the table clean.
    t.update();
    // update() first clears needsRebuild, so the checks see only setSlotName. Naming slot 3 grows
    // the list to four names, 0 to 3, and marks a rebuild.
    t.setSlotName(3, S("Knob"));
    EXPECT_EQ(t.slotNames.count(), 4);
    EXPECT_TRUE(t.needsRebuild);
    t.update();
    t.setSlotName(3, S("Knob"));
    EXPECT_FALSE(t.needsRebuild);
    // A negative slot is refused and logged; the list keeps its four names.
    t.setSlotName(-1, S("x"));
    EXPECT_TRUE(debug.contains("WRONG SLOT INDEX -1"));
    EXPECT_EQ(t.slotNames.count(), 4);
    // Colour names grow the same way: index 5 makes six names.
    t.setColorName(5, S("Text"));
    EXPECT_EQ(t.colorNames.count(), 6);
    EXPECT_TRUE(t.needsRebuild);
}

// A bare table, outside any view, has neither a root table nor a palette.
TEST_F(ViewsColors, WithoutRootOrPalette) {
    CViewColors t;
    DebugLines debug;
    EXPECT_EQ(t.getColor(0), nullptr);
    EXPECT_TRUE(debug.contains("RootColors IS NULL"));
    // Making the table its own root gets past the first check, so update() reaches the palette
    // check.
    t.rootColors = &t;
    t.update();
    EXPECT_TRUE(debug.contains("PALETTE IS NULL"));
    EXPECT_EQ(t.getDefaultColor(), nullptr);
}

TEST_F(ViewsColors, ColorAttributeAndSharedTables) {
    CView* r = root();
    CView* a = make(r, "ui:view", "a", {{"color", "Button"}});
    EXPECT_EQ(a->colors->baseName.toNarrow(), "Button");
    // Both flags are cleared so that the checks below show only what setting the same colour again
    // does.
    a->colors->needsRebuild = false;
    a->isRedrawPending = false;
    ASSERT_EQ(errorText(a->setAttribute(S("color"), S("Button"), true)), "");
    // The same name needs no rebuild but still asks the view to redraw.
    EXPECT_FALSE(a->colors->needsRebuild);
    EXPECT_TRUE(a->isRedrawPending);
    // b uses a's table through "shared-color", so its own "color" has no effect: no redraw, and a
    // keeps "Button".
    CView* b = make(r, "ui:view", "b", {{"shared-color", "^.a"}});
    b->isRedrawPending = false;
    ASSERT_EQ(errorText(b->setAttribute(S("color"), S("Other"), true)), "");
    EXPECT_FALSE(b->isRedrawPending);
    EXPECT_EQ(a->colors->baseName.toNarrow(), "Button");
}

// With a wanted width of 2, the brush of the nearest width wins and a tie keeps the earlier one.
// {1, 2, 2} gives index 1; {3, 1} gives index 0, since both lie 1 away; an empty set gives no
// brush.
TEST_F(ViewsColors, BrushTiesKeepTheEarlier) {
    CView* r = root();
    auto* object = make<CBrushSetObject>(ui, "brushset", "brushes", {});
    ASSERT_NE(object, nullptr);
    CBrushSet* set = new CBrushSet();
    object->brushSet = set;
    struct Case {
        std::vector<double> widths;
        int chosen;
    };
    for (const Case& c : std::vector<Case>{{{1, 2, 2}, 1}, {{3, 1}, 0}, {{}, -1}}) {
        // Each case refills the same set, and setting the attribute again makes the view choose
        // anew.
        set->deleteBrushes();
        for (double w : c.widths) {
            CBrush* brush = new CBrush();
            brush->width = w;
            set->brushes.append(brush);
        }
        r->brushWidth = 2.0;
        ASSERT_EQ(errorText(r->setAttribute(S("brush-set"), S("ui.brushes"), true)), "");
        EXPECT_EQ(r->brush, c.chosen < 0 ? nullptr : set->brushes[c.chosen]);
    }
    // An empty name drops both the set and the chosen brush.
    ASSERT_EQ(errorText(r->setAttribute(S("brush-set"), S(""), true)), "");
    EXPECT_EQ(r->brushSet, nullptr);
    EXPECT_EQ(r->brush, nullptr);
    // The palette object exists but is not a brush set, so the cast fails. An unknown path fails
    // with its name in the message.
    const std::string cast = errorText(r->setAttribute(S("brush-set"), S("ui.palette"), true));
    EXPECT_NE(cast.find("of incompatible type"), std::string::npos) << cast;
    const std::string find = errorText(r->setAttribute(S("brush-set"), S("ui.none"), true));
    EXPECT_NE(find.find("refers to a non-existent object 'ui.none'"), std::string::npos) << find;
}

TEST_F(ViewsColors, PaletteErrorsAndChildViews) {
    CView* r = root();
    CView* child = make(r, "ui:view", "child", {});
    // The same value gives no error on the child, while on the root the missing palette is an
    // error.
    EXPECT_EQ(errorText(child->setAttribute(S("palette"), S("Dark"), true)), "");
    const std::string missing = errorText(r->setAttribute(S("palette"), S("Dark"), true));
    EXPECT_NE(missing.find("Unable to find palette object 'Dark'."), std::string::npos) << missing;
    // An object named Dark now exists but holds no palette, which gives the second message.
    make(tree, "core:object", "pal", {});
    make(tree->findObject(S("pal")), "palette", "Dark", {});
    const std::string empty = errorText(r->setAttribute(S("palette"), S("Dark"), true));
    EXPECT_NE(empty.find("Unable to find palette in palette object 'Dark'."), std::string::npos) << empty;
}

TEST_F(ViewsColors, GradientPhaseFollowsTheRenderClock) {
    CView* r = root();
    CView* child = make(r, "ui:view", "child", {});
    auto* renderer = make<CWindowRenderer>(r, "ui:window-renderer", "window-renderer", {}, false);
    ASSERT_EQ(lastError, "");
    // The renderer's render timer must exist before initChilds. After that, the root's "window"
    // attribute names the renderer.
    make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
    ASSERT_EQ(errorText(renderer->initChilds()), "");
    ASSERT_EQ(r->getAttrString(S("window")).toNarrow(), renderer->fullName.toNarrow());
    ASSERT_EQ(errorText(renderer->render()), "");

    // Switching it on at the root switches it on for the child as well.
    ASSERT_EQ(errorText(r->setAttribute(S("is-gradient-animated"), S("true"), true)), "");
    EXPECT_TRUE(child->isGradientAnimated);
    ASSERT_EQ(errorText(renderer->render()), "");
    // The first pass after switching on leaves the phase at 0.
    EXPECT_EQ(r->colors->phase, 0.0);
    // The tick sees the time of the pass before: two passes after the clock moved.
    sys::advanceManualClock(494);
    ASSERT_EQ(errorText(renderer->render()), "");
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_NEAR(r->colors->phase, 1.0, 1e-4);
    EXPECT_NEAR(child->colors->phase, 1.0, 1e-4);
    // Switched on again: no restart.
    ASSERT_EQ(errorText(r->setAttribute(S("is-gradient-animated"), S("true"), true)), "");
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_NEAR(r->colors->phase, 1.0, 1e-4);
    // Switched off: one tick resets the phase and stops listening.
    ASSERT_EQ(errorText(r->setAttribute(S("is-gradient-animated"), S("false"), true)), "");
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_EQ(r->colors->phase, 0.0);
    // A phase set by hand survives the next pass, which shows the views no longer follow the
    // clock.
    r->colors->phase = 0.25;
    ASSERT_EQ(errorText(renderer->render()), "");
    EXPECT_EQ(r->colors->phase, 0.25);
}

} // namespace
