// The view class: its handler registration, its construction and its initialisation from description
// nodes. The other cases of the views program are in Views*Cases.cpp.
#include "ViewsSupport.h"

#include "UI/CViewColorSlot.h"
#include "ErrorLocationSupport.h"

using namespace qor;
using namespace viewstest;

namespace {

// A view whose handlers record that they were reached and fail on request, to see each name's slot
// and the location its thunk adds.
class SlotView : public CView {
public:
    CError* result(const char* slot) {
        reached.push_back(slot);
        return fail ? addError(nullptr, S("Test/SlotView"), 1, CString::empty(), S("slot failed")) : nullptr;
    }
    CError* attrOpacity(CAttrValue*) override { return result("attrOpacity"); }
    CError* attrHeight(CAttrValue*) override { return result("attrHeight"); }
    // The "+p" suffix records that a non-null parameter map arrived. The registration test always
    // passes a CAttrMap to parameter handlers, so "set-state" must reach "onSetState+p".
    CError* onSetState(CAttrMap* p) override { return result(p ? "onSetState+p" : "onSetState"); }
    CError* onTimer() override { return result("onTimer"); }
    CError* attrIsClickThrough(CAttrValue*) override { return result("attrIsClickThrough"); }
    CError* onBlur() override { return result("onBlur"); }
    CError* onFocus(CAttrMap* p) override { return result(p ? "onFocus+p" : "onFocus"); }
    CError* onMouseEnter() override { return result("onMouseEnter"); }
    CError* onMouseTopExit() override { return result("onMouseTopExit"); }
    CError* onMouseMove(CAttrMap* p) override { return result(p ? "onMouseMove+p" : "onMouseMove"); }
    CError* onMouseWheel(CAttrMap* p) override { return result(p ? "onMouseWheel+p" : "onMouseWheel"); }
    CError* onMouseXbuttonRelease(CAttrMap*) override { return result("onMouseXbuttonRelease"); }
    CError* attrBrushSet(CAttrValue*) override { return result("attrBrushSet"); }
    CError* attrPalette(CAttrValue*) override { return result("attrPalette"); }
    CError* onGradientTimer() override { return result("onGradientTimer"); }
    CError* onPopupResult(CAttrMap*) override { return result("onPopupResult"); }
    CError* onPopupToggle(CAttrMap*) override { return result("onPopupToggle"); }
    CError* onRequestViewAreaUpdates() override { return result("onRequestViewAreaUpdates"); }

    // Cleared by the test before each dispatch. Exactly one entry afterwards shows that the name
    // led to one slot and no other.
    std::vector<std::string> reached;
    // Toggled per case, so each name is checked once on the success path (empty error text) and
    // once on the failure path.
    bool fail = false;
};

class ViewsRegistration : public ViewsTest {};

// The two totals fix the event count at 69 - 39 = 30. The list below must name every event, which
// the size check at the end of the list enforces.
TEST_F(ViewsRegistration, SixtyNineNamesWithTheirKindAndParameterFlag) {
    const CClassRegistryEntry* entry = classRegistry().find(S("ui:view"));
    ASSERT_NE(entry, nullptr);
    const CClassDescriptor* d = entry->descriptor;
    EXPECT_EQ(d->attributeHandlers.count() + d->eventHandlers.count(), 69);
    EXPECT_EQ(d->attributeHandlers.count(), 39);
    // Events: name and whether the handler takes the parameter map.
    const std::vector<std::pair<const char*, bool>> events = {
        {"release-child-bridged", true}, {"set-state", true},        {"timer", false},
        {"unset-state", true},           {"blur", false},            {"focus", true},
        {"key-press", true},             {"key-release", true},      {"mouse-cancel", false},
        {"mouse-cancel-r", false},       {"mouse-enter", false},     {"mouse-exit", false},
        {"mouse-top-exit", false},       {"mouse-move", true},       {"mouse-press", true},
        {"mouse-press-r", true},         {"mouse-release", true},    {"mouse-release-r", true},
        {"mouse-wheel", true},           {"mouse-xbutton-press", true}, {"mouse-xbutton-release", true},
        {"close-window", false},         {"dynamic-palette-updated", false}, {"gradient-timer", false},
        {"pre-close-window", true},      {"popup-closed", false},    {"popup-created", true},
        {"popup-result", true},          {"popup-toggle", true},     {"request-view-area-updates", false},
    };
    // Guards the table itself. Adding or dropping an entry without updating the totals above makes
    // this disagree.
    ASSERT_EQ(int(events.size()), 30);
    for (const auto& [name, params] : events) {
        auto it = d->eventHandlers.find(S(name));
        ASSERT_TRUE(bool(it)) << name;
        EXPECT_EQ(it->value.takesParams, params) << name;
        // Exactly one of the two pointers is set, and takesParams selects which one. A parameter
        // event has no plain handler, and a plain event has no paramHandler.
        EXPECT_EQ(it->value.handler == nullptr, params) << name;
        EXPECT_EQ(it->value.paramHandler == nullptr, !params) << name;
    }
    // Only a subset of the 39 attribute names is checked, and only for presence; their slots are
    // covered by the next test.
    for (const char* name : {"alignment-h", "opacity", "height", "spread", "is-click-through", "brush-set", "color",
                             "image-set", "image-set-range", "is-gradient-animated", "palette"})
        EXPECT_NE(d->findAttributeHandler(S(name)), nullptr) << name;
}

TEST_F(ViewsRegistration, EachNameReachesItsSlotAndAFailingThunkAddsItsLine) {
    const CClassDescriptor* d = classRegistry().find(S("ui:view"))->descriptor;
    SlotView view;
    // The registry hands out a const descriptor. The handlers are free functions taking the view
    // as their first argument, so the view only needs the descriptor bound to it.
    view.bindDescriptor(const_cast<CClassDescriptor*>(d));
    struct Case {
        const char* name;
        bool isAttribute;
        const char* slot;
        const char* location;
    };
    const std::vector<Case> cases = {
        {"opacity", true, "attrOpacity", "Sources/UI/CViewBasePlacement( # )"},
        {"height", true, "attrHeight", "Sources/UI/CViewBasePlacement( # )"},
        {"set-state", false, "onSetState+p", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"timer", false, "onTimer", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"is-click-through", true, "attrIsClickThrough", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"blur", false, "onBlur", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"focus", false, "onFocus+p", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"mouse-enter", false, "onMouseEnter", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"mouse-top-exit", false, "onMouseTopExit", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"mouse-move", false, "onMouseMove+p", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"mouse-wheel", false, "onMouseWheel+p", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"mouse-xbutton-release", false, "onMouseXbuttonRelease", "Sources/UI/CViewBaseCtlEvents( # )"},
        {"brush-set", true, "attrBrushSet", "Sources/UI/CView( # )"},
        {"palette", true, "attrPalette", "Sources/UI/CView( # )"},
        {"gradient-timer", false, "onGradientTimer", "Sources/UI/CView( # )"},
        {"popup-result", false, "onPopupResult", "Sources/UI/CView( # )"},
        {"popup-toggle", false, "onPopupToggle", "Sources/UI/CView( # )"},
        {"request-view-area-updates", false, "onRequestViewAreaUpdates", "Sources/UI/CView( # )"},
    };
    for (const Case& c : cases) {
        // Each case runs once succeeding and once failing. reached is cleared each time so the
        // size check sees only this call.
        for (bool fail : {false, true}) {
            view.fail = fail;
            view.reached.clear();
            CError* error = nullptr;
            if (c.isAttribute) {
                CAttrValue value;
                value.setString(S("1"));
                // The value "1" is arbitrary, because SlotView ignores its argument. Only the
                // dispatch and the returned error are under test.
                error = d->findAttributeHandler(S(c.name))(&view, &value);
            } else {
                CAttrMap params;
                auto it = d->eventHandlers.find(S(c.name));
                // The branch follows takesParams, as the registration test established. Parameter
                // events therefore always get a non-null map and record the "+p" form.
                error = it->value.takesParams ? it->value.paramHandler(&view, &params) : it->value.handler(&view);
            }
            ASSERT_EQ(view.reached.size(), 1u) << c.name;
            EXPECT_EQ(view.reached[0], c.slot) << c.name;
            const std::string text = errorText(error);
            if (!fail) {
                EXPECT_EQ(text, "") << c.name;
            } else {
                // The slot's own message must survive the thunk wrapping it.
                EXPECT_NE(text.find("slot failed"), std::string::npos) << c.name;
                // The thunk's line is the last one, without context.
                EXPECT_TRUE(errorlocation::matches(text.substr(text.rfind('\n') + 1), c.location))
                    << c.name << "\n" << text;
            }
        }
    }
}

// Checks a default-constructed view that was never initialised from a description. No colour table
// or area exists yet, and every morph starts finished.
TEST_F(ViewsRegistration, ConstructionValues) {
    CView view;
    EXPECT_TRUE(view.isClickThrough);
    EXPECT_EQ(view.opacity, 1.0);
    EXPECT_EQ(view.ownOpacity, 1.0);
    EXPECT_EQ(view.drawOpacity, 1.0);
    EXPECT_EQ(view.ownDrawOpacity, 1.0);
    EXPECT_EQ(view.brushWidth, 1.0);
    EXPECT_TRUE(view.morphOpacity.isFinished && view.morphWidth.isFinished && view.morphHeight.isFinished);
    EXPECT_EQ(view.colors, nullptr);
    EXPECT_EQ(view.area, nullptr);
    // A half-made view leaves its parent without a root, sector map or area.
    view.removeFromParent();
}

// ---------------------------------------------------------------------------------------------------
// Initialisation.

class ViewsInit : public ViewsTest {};

TEST_F(ViewsInit, ZIndexDefaultsAndTexts) {
    CView* r = root();
    ASSERT_EQ(lastError, "");
    CView* first = make(r, "ui:view", "first", {});
    CView* second = make(r, "ui:view", "second", {});
    CView* inner = make(first, "ui:view", "inner", {});
    // first is root's first child: 0 + 1 + 1000 + 1 * 100000 = 101001. The sibling position
    // appears both alone and multiplied by 100000.
    EXPECT_EQ(first->zIndex, 0 + 1 + 1000 + 1 * 100000);
    // second is root's second child: 2 + 1000 + 200000 = 201002.
    EXPECT_EQ(second->zIndex, 0 + 2 + 1000 + 2 * 100000);
    // A nested child adds its position and 1000 to its parent's value, with no times-100000 term:
    // 101001 + 1 + 1000 = 102002.
    EXPECT_EQ(inner->zIndex, first->zIndex + 1 + 1000);
    CView* other = root({}, "ui:view", "other");
    CView* dynamicChild = make(other, "ui:view", "dyn", {{"is-dynamic", "true"}});
    // is-dynamic uses 1500 in place of 1000: 1 + 1500 + 100000 = 101501.
    EXPECT_EQ(dynamicChild->zIndex, 0 + 1 + 1500 + 1 * 100000);

    CView* plus = make(r, "ui:view", "plus", {{"z-index", "5"}});
    // plus is root's third child, and a bare number is added to the default: 3 + 1000 + 300000 + 5
    // = 301008.
    EXPECT_EQ(plus->zIndex, 3 + 1000 + 3 * 100000 + 5);
    // With a target path, the number is added to that object's zIndex instead of the default:
    // 201002 - 2 = 201000.
    CView* below = make(r, "ui:view", "below", {{"z-index", "-2 ^.second"}});
    EXPECT_EQ(below->zIndex, second->zIndex - 2);
    DebugLines debug;
    CView* lost = make(r, "ui:view", "lost", {{"z-index", "2 ^.nowhere"}});
    // lost is root's fifth child (first, second, plus, below, lost). An unresolved target keeps
    // the default 5 + 1000 + 500000 = 501005, ignores the offset, and writes a debug line rather
    // than an error.
    EXPECT_EQ(lost->zIndex, 5 + 1000 + 5 * 100000);
    EXPECT_TRUE(debug.contains("Z-index target not found: ^.nowhere"));
    // Sums saturate.
    CView* top = make(r, "ui:view", "top", {{"z-index", "2147483647 ^.second"}});
    // 2147483647 + 201002 would overflow a 32-bit int; the sum is clamped to the maximum instead.
    EXPECT_EQ(top->zIndex, 2147483647);
}

TEST_F(ViewsInit, UnclipLevelFollowsTheParent) {
    CView* r = root();
    struct Case {
        int parentLevel;
        int expected;
    };
    // A positive parent level reaches the child one higher (2 gives 3). Zero and negative levels
    // pass through unchanged.
    for (const Case& c : std::vector<Case>{{2, 3}, {-1, -1}, {0, 0}}) {
        // The name is offset by 5 so that each case gets a distinct, valid name: p7, p4 and p5.
        CView* p = make(r, "ui:view", ("p" + std::to_string(c.parentLevel + 5)).c_str(),
                        {{"unclip-level", std::to_string(c.parentLevel)}});
        CView* child = make(p, "ui:view", "child", {});
        EXPECT_EQ(child->area->unclipLevel, c.expected) << c.parentLevel;
    }
}

TEST_F(ViewsInit, ColorSlotsDropEmptyItems) {
    CView* r = root();
    // "a||.|c" splits into a, empty, ".", c. The empty item is dropped and "." becomes an empty
    // slot name, leaving three slots.
    CView* v = make(r, "ui:view", "v", {{"color-slots", "a||.|c"}});
    ASSERT_EQ(lastError, "");
    ASSERT_EQ(v->colors->slotNames.count(), 3);
    EXPECT_EQ(v->colors->slotNames[0]->toNarrow(), "a");
    EXPECT_EQ(v->colors->slotNames[1]->toNarrow(), "");
    EXPECT_EQ(v->colors->slotNames[2]->toNarrow(), "c");
    // Without a "color" attribute the table's base name is "Panel".
    EXPECT_EQ(v->colors->baseName.toNarrow(), "Panel");
    // A child's table points to the root's table, and the root's points to itself, so rootColors
    // is never null after initialisation.
    EXPECT_EQ(v->colors->rootColors, r->colors);
    EXPECT_EQ(r->colors->rootColors, r->colors);
    EXPECT_EQ(r->colors->dynamicPalette, palette);
    // Initialisation creates two clip areas, the second parented to the first.
    EXPECT_EQ(v->clipAreas.count(), 2);
    EXPECT_EQ(v->totalClipArea, 1);
    EXPECT_EQ(v->clipAreas[1]->parent, v->clipAreas[0]);
    EXPECT_FALSE(v->isDebugArea);
    EXPECT_FALSE(v->isClickThrough);
    EXPECT_EQ(v->sectorWidth, 128);
    // The opacity and morph bitmaps point into the shared scratch array at indices 0 and 2, rather
    // than being owned by the view.
    EXPECT_EQ(v->opacityBitmap, &shared->scratchBitmaps[0]);
    EXPECT_EQ(v->morphToBitmap, &shared->scratchBitmaps[2]);
}

TEST_F(ViewsInit, TheFiveErrors) {
    CView* r = root();
    // A parent that is not a view, used by the first case.
    make(ui, "core:object", "plain", {});
    make(r, "ui:view", "other", {});
    struct Case {
        const char* parentPath;
        Attrs attrs;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"ui.plain", {}, "Unable to locate parent view."},
        {"ui.root", {{"shared-color", "^.^.plain"}}, "Unable to find shared color."},
        // A named view that has no colour table yet counts as missing.
        {"ui.root", {{"shared-color", "^.^.half"}}, "Unable to find shared color."},
    };
    // A view that lost its table (as a view half-initialised) to name.
    CView* half = make(ui, "ui:view", "half", {{"is-root-view", "true"}});
    // Removes the table from a view that is otherwise initialised. Naming it as a shared colour
    // must then fail in the same way as naming a missing object.
    delete half->colors;
    half->colors = nullptr;
    for (const Case& c : cases) {
        CObject* parent = tree->findObject(S(c.parentPath));
        ASSERT_NE(parent, nullptr) << c.parentPath;
        CView* v = make(parent, "ui:view", "failing", c.attrs);
        EXPECT_NE(lastError.find(c.message), std::string::npos) << lastError;
        // Only the parent-view failure is checked to leave no area; the other failures come after
        // the area exists.
        if (std::string(c.message) == "Unable to locate parent view.") {
            EXPECT_EQ(v->area, nullptr);
        }
        // Each failing view is destroyed so the next case can reuse the name "failing".
        CObject::destroyObject(v);
    }
    // A root of the placement layer alone: no root view; a parent of the placement layer alone under a
    // whole root view: no sector map.
    CObject* placementRoot = make<CObject>(ui, "test:placement-view", "proot", {{"is-root-view", "true"}});
    ASSERT_EQ(lastError, "");
    make(placementRoot, "ui:view", "v", {});
    EXPECT_NE(lastError.find("Unable to find root view."), std::string::npos) << lastError;
    CObject* placementChild = make<CObject>(r, "test:placement-view", "pchild", {});
    ASSERT_EQ(lastError, "");
    make(placementChild, "ui:view", "v", {});
    EXPECT_NE(lastError.find("Unable to find sector map."), std::string::npos) << lastError;
    // A root without a dynamic palette "ui.palette": the error of the lookup.
    CObject::destroyObject(palette);
    palette = nullptr;
    root({}, "ui:view", "nopalette");
    // The failure surfaces as the lookup's own error, which names the path "ui.palette".
    EXPECT_NE(lastError.find("ui.palette"), std::string::npos) << lastError;
}

TEST_F(ViewsInit, FirstPassContentReadyAndViewReady) {
    Recorder* window = make<Recorder>(ui, "test:recorder", "window", {});
    CView* r = make(ui, "ui:view", "root",
                    {{"is-root-view", "true"}, {"window", "ui.window"}, {"width", "300"}, {"height", "200"}},
                    false);
    ASSERT_EQ(lastError, "");
    // The listener is attached before initChilds runs, so that view-ready, sent during
    // initialisation, is recorded after content-ready.
    window->listenObject(r->fullName, S("view-ready"), S("view-ready"));
    ASSERT_EQ(errorText(r->initChilds()), "");
    EXPECT_EQ(window->events, (std::vector<std::string>{"content-ready", "view-ready"}));
    // The first layout pass told the view its rectangles.
    EXPECT_NEAR(r->lastClipRect.width, 300.0, 1e-4);
    EXPECT_NEAR(r->lastTotalRect.height, 200.0, 1e-4);
    EXPECT_NEAR(r->clipAreas[0]->clippedRect.width, 300.0, 1e-4);
}

TEST_F(ViewsInit, SharedColorsAndColorSlotChildren) {
    // An unresolved shared-color on the root is not an error; the root keeps its own table.
    CView* r = root({{"shared-color", "ui.nowhere"}});
    ASSERT_EQ(lastError, "");
    EXPECT_FALSE(r->isSharedColors);
    CView* a = make(r, "ui:view", "a", {{"color", "ButtonAB"}});
    // Sharing makes b use a's table pointer rather than a copy.
    CView* b = make(r, "ui:view", "b", {{"shared-color", "^.a"}});
    ASSERT_EQ(lastError, "");
    EXPECT_TRUE(b->isSharedColors);
    EXPECT_EQ(b->colors, a->colors);
    // A colour slot child writes its colour into the parent's table at slot-index 1, growing
    // slotNames to two entries.
    make<CViewColorSlot>(a, "ui:view-color-slot", "slot", {{"slot-index", "1"}, {"color", "Indicator"}});
    ASSERT_EQ(lastError, "");
    EXPECT_EQ(a->colors->slotNames[1]->toNarrow(), "Indicator");
    // A slot with no attributes under a view sets no error.
    make(r, "ui:view-color-slot", "badslot", {});
    EXPECT_EQ(lastError, "");
    // A slot whose parent is not a view fails with an error.
    make<CViewColorSlot>(ui, "ui:view-color-slot", "orphan", {});
    EXPECT_NE(lastError.find("Parent object is not a view."), std::string::npos);
    // Removal: a sharing view leaves the table alone; the owner deletes it.
    CObject::destroyObject(b);
    // Only the owning view deletes the table, so the sharer's removal leaves a's table intact with
    // both slots.
    EXPECT_NE(a->colors, nullptr);
    EXPECT_EQ(a->colors->slotNames.count(), 2);
}

} // namespace
