// The placement layer as a view class: its registration, its initialisation (areas, root and parent
// views, unclip levels, dynamic flags, z-indexes) and its errors.
#include "LayoutSupport.h"
#include "ErrorLocationSupport.h"

using namespace qor;
using namespace layouttest;

namespace {

// Looks up the class registered as "test:view" and checks its 32 attribute handlers by name, its
// "release-child-bridged" event handler, and how a failing attribute handler reports its error.
TEST_F(LayoutTest, RegistrationNamesAndThunks) {
    const CClassRegistryEntry* entry = classRegistry().find(S("test:view"));
    ASSERT_NE(entry, nullptr);
    const CClassDescriptor* d = entry->descriptor;
    const char* const names[] = {"alignment-h",
                                 "alignment-v",
                                 "compact-width",
                                 "compact-height",
                                 "draw-opacity",
                                 "hint",
                                 "inline-alignment-h",
                                 "inline-alignment-v",
                                 "inner-border",
                                 "is-disabled",
                                 "is-hidden",
                                 "is-inline-vertical",
                                 "is-new-inline-row",
                                 "is-visible",
                                 "max-width",
                                 "max-height",
                                 "min-ratio-x",
                                 "min-ratio-y",
                                 "min-width",
                                 "min-height",
                                 "offset-x",
                                 "offset-y",
                                 "opacity",
                                 "outer-border",
                                 "placement",
                                 "ratio-x",
                                 "ratio-y",
                                 "scroller-width",
                                 "scroller-height",
                                 "spread",
                                 "width",
                                 "height"};
    // The names above are 32 distinct entries, so with this count and the lookups below the table
    // holds exactly these names.
    EXPECT_EQ(d->attributeHandlers.count(), 32);
    for (const char* name : names)
        EXPECT_NE(d->findAttributeHandler(S(name)), nullptr) << name;
    auto bridged = d->eventHandlers.find(S("release-child-bridged"));
    ASSERT_TRUE(bridged);
    EXPECT_TRUE(bridged->value.takesParams);
    // The bridged release event takes parameters and dispatches through the shared CObject thunk.
    EXPECT_EQ(bridged->value.paramHandler, &CObject::thunkReleaseChildBridged);
    // A failing handler: the thunk adds its line (447 + 22 for "opacity") and an empty context, reached
    // through the virtual operation the view class overrides.
    TestView* r = root();
    // With failOpacity set, the view's own override fails; the error's first line is the
    // override's message, and its location line is matched with "#" in place of the line number.
    r->failOpacity = true;
    const std::string text = set(r, "opacity", "0.5");
    EXPECT_EQ(text.substr(0, text.find('\n')), "no opacity");
    EXPECT_NE(errorlocation::find(text, "\nSources/UI/CViewBasePlacement( # )\n"), std::string::npos) << text;
}

// The root is given "is-dynamic" and still comes out non-dynamic; only the root gets a sector map,
// and its area is its own root with full placement.
TEST_F(LayoutTest, InitialisationOfRootAndChildViews) {
    TestView* r = root({{"debug", "true"}, {"is-decorative", "true"}, {"is-dynamic", "true"}});
    ASSERT_NE(r->area, nullptr);
    EXPECT_EQ(r->rootView, r);
    EXPECT_EQ(r->parentView, nullptr);
    EXPECT_NE(r->sectorMap, nullptr);
    EXPECT_EQ(r->area->root, r->area);
    EXPECT_EQ(r->area->placement, placementFull);
    EXPECT_TRUE(r->isDebug);
    EXPECT_EQ(r->debugName.toUtf8(), "root");
    EXPECT_TRUE(r->isDecorative);
    EXPECT_FALSE(r->isDynamic); // a root view is never dynamic
    EXPECT_EQ(r->zIndex, 0);
    TestView* a = view(r, "a", {{"unclip-level", "2"}});
    TestView* b = view(r, "b", {{"is-dynamic", "true"}});
    TestView* aa = view(a, "aa");
    TestView* bb = view(b, "bb", {{"is-force-non-dynamic", "true"}});
    TestView* bc = view(b, "bc");
    EXPECT_EQ(a->parentView, r);
    EXPECT_EQ(aa->rootView, r);
    EXPECT_EQ(aa->area->parent, a->area);
    EXPECT_EQ(aa->area->network, r->area->network);
    EXPECT_EQ(a->sectorMap, nullptr);
    // An unclip level passes to children one higher: 2 on a gives 3 on aa, and aa's update is
    // forced; f's -1 stays -1 on ff.
    EXPECT_EQ(aa->area->unclipLevel, 3);
    EXPECT_TRUE(aa->area->isUpdateForced);
    EXPECT_TRUE(b->isDynamic);
    // Dynamism is inherited from b by bc, while "is-force-non-dynamic" keeps bb out of it.
    EXPECT_FALSE(bb->isDynamic);
    EXPECT_TRUE(bc->isDynamic);
    // z-indexes: children of the root 100000 apart, every child above its parent, dynamic ones 500 higher.
    EXPECT_EQ(a->zIndex, 0 + 1 + 1000 + 1 * 100000);
    // b is the second child of the root and dynamic: 2 + 1500 + 200000 = 201502.
    EXPECT_EQ(b->zIndex, 0 + 2 + 1500 + 2 * 100000);
    EXPECT_EQ(aa->zIndex, a->zIndex + 1 + 1000);
    TestView* c = view(r, "c", {{"z-index", "7"}});
    // A plain z-index is added to the computed one: c, the third child, gets 3 + 1000 + 300000 +
    // 7.
    EXPECT_EQ(c->zIndex, 3 + 1000 + 3 * 100000 + 7);
    TestView* d = view(r, "d", {{"z-index", "-2 ^.a"}});
    // A target path makes the value relative to that view: "-2 ^.a" gives a's z-index minus 2.
    EXPECT_EQ(d->zIndex, a->zIndex - 2);
    DebugLines log;
    TestView* e = view(r, "e", {{"z-index", "2 ^.nothing"}});
    // An unknown target drops the offset too: e, the fifth child, gets the default 5 + 1000 +
    // 500000, and the debug line names the view's path.
    EXPECT_EQ(e->zIndex, 5 + 1000 + 5 * 100000);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Z-index target not found: ^.nothing // root.e"});
    TestView* f = view(a, "f", {{"unclip-level", "-1"}});
    TestView* ff = view(f, "ff");
    EXPECT_EQ(ff->area->unclipLevel, -1);
    // A parent's "z-index-static-childs" moves its children's range.
    EXPECT_EQ(set(a, "z-index-static-childs", "50000"), "");
    TestView* g = view(a, "g");
    // g is a's third child (after aa and f), so 50000 replaces a's z-index as the base: 50000 + 3
    // + 1000.
    EXPECT_EQ(g->zIndex, 50000 + 3 + 1000);
}

TEST_F(LayoutTest, InitialisationErrors) {
    // A view under a plain object that is not a root view.
    TestView* made = nullptr;
    // The parent is the shared plain object, not a view, so creation reports that no parent view
    // was found, with the location ending in the child's name.
    CError* error = shared_->createChild(made, S("test:view"), S("lost"), false, nullptr, nullptr);
    const std::string text = errorText(error);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Unable to locate parent view.");
    EXPECT_NE(errorlocation::find(text, "Sources/UI/CViewBasePlacement( # ) // lost"), std::string::npos)
        << text;
    // The child may or may not be created despite the error; if it is, it has no area.
    if (made) {
        EXPECT_EQ(made->area, nullptr);
        // Handlers of a view without an area do nothing.
        EXPECT_EQ(set(made, "width", "10"), "");
        EXPECT_EQ(set(made, "is-hidden", "true"), "");
        // Invalidation of an area-less view is only expected to return; then the object is
        // destroyed.
        made->invalidate();
        made->invalidateRect(CRealRect{0, 0, 5, 5});
        CObject::destroyObject(made);
    }
}

} // namespace
