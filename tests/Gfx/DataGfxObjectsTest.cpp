// The UI resource objects on the embedded graphics: a shared tree configured as the application's
// shared description configures it ("bs", "pal", "font", "is") loads every asset by its embedded name.
#include <string>

#include <gtest/gtest.h>

#include "Core/CAttrValue.h"
#include "Core/ObjectTestSupport.h"
#include "Gfx/GfxResources.h"
#include "Other/CBrushSet.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "Other/UIScale.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/Resources/UIResourceCreators.h"

using namespace qor;
using namespace objtest;

namespace {

// Each name becomes the child "is.<name>", loaded from the matching .is file; the first test
// expects every one of them to load with at least one image, so a name added here needs an
// embedded image set of that name.
const char* const kImageSets[] = {"autoscroll",   "button",     "buttonreal",   "buttonab",    "checkbox",
                                  "close",        "csurface",   "editbox",      "frame",       "globallight",
                                  "groupcaption", "history",    "instancename", "listoutline", "palicon",
                                  "popup",        "popup2",     "ruler",        "screenshots", "scroller",
                                  "shadow",       "shadowhard", "statusbar",    "texture",     "brimsel"};
// Each palette is read from "<name>.pal"; the first test expects 853 colours in every one of them.
const char* const kPalettes[] = {"Military", "Default", "Red", "Blue", "Green"};

// Builds one font style entry whose file is the given base name with ".fnt" appended; for example,
// style("bold", "base_b") points at ../../../Gfx/Fonts/base_b.fnt.
Entry style(const char* name, const std::string& file) {
    Entry e("core:object", name);
    e.attr("is-font-style", "true");
    e.attr("file", "../../../Gfx/Fonts/" + file + ".fnt");
    return e;
}

// The resource part of the shared description.
Entry sharedDescription() {
    // The root has an empty name, so the names of its children form the dotted lookup paths the
    // tests use, such as "bs.brushes" or "pal.Red".
    Entry root("core:object", "");
    Entry bs("core:object", "bs");
    bs.child(Entry("brushset", "brushes").attr("file", "../../../Gfx/Brushes/brushes.bs"));
    root.child(bs);
    Entry pal("core:object", "pal");
    for (const char* p : kPalettes)
        pal.child(Entry("palette", p).attr("file", std::string("../../../Gfx/Palettes/") + p + ".pal"));
    root.child(pal);
    Entry font("core:object", "font");
    Entry base("font", "base");
    // Only regular, bold and superscript are given, so the test expects the two italic slots of
    // "font.base" to stay empty; superscript reuses the small font's file.
    base.child(style("regular", "base")).child(style("bold", "base_b")).child(style("superscript", "small"));
    font.child(base);
    // These families get only regular and bold, and the bold file takes a "_b" suffix; for
    // example, "micro-sm" gives micro-sm.fnt and micro-sm_b.fnt.
    for (const char* f : {"micro", "micro-sm", "small", "title"}) {
        Entry family("font", f);
        family.child(style("regular", f)).child(style("bold", std::string(f) + "_b"));
        font.child(family);
    }
    root.child(font);
    Entry is("core:object", "is");
    for (const char* s : kImageSets)
        is.child(Entry("imageset", s).attr("file", std::string("../../../Gfx/Imagesets/") + s + ".is"));
    root.child(is);
    return root;
}

class GfxObjects : public ::testing::Test {
protected:
    // The scale is pinned at 1.0 because the expected metrics below (ascents 14, 10, 17 and line
    // height 17) hold only for that variant.
    void SetUp() override {
        setUIScaleFactor(1.0);
        registerEmbeddedResources(gfxResourceDirectory());
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        // The registry is rebuilt from the core and UI resource creator tables so that "brushset",
        // "palette", "font" and "imageset" entries can be created; a null result means it was
        // built without error.
        ASSERT_EQ(buildClassRegistry({coreCreatorTable(), uiResourceCreatorTable()}), nullptr);
        shared_ = CObject::create(&baseDescriptor());
        shared_->initAsRoot();
        // The new root is made the shared root before the description loads into it.
        CObject::setSharedRoot(shared_);
        registerDescription("gfxobjects/shared", compile(sharedDescription()));
        // An empty error text means the whole description, with every asset it names, loaded
        // without error.
        ASSERT_EQ(errorText(shared_->loadFromResource(S("gfxobjects/shared"), false)), "");
    }
    void TearDown() override {
        // The root is destroyed and the shared root and registry are cleared, so the next test
        // starts from nothing.
        CObject::destroyObject(shared_);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    template <class T>
    T* at(const char* path) {
        // Yields null both for a missing path and for an object of another type, which is why
        // every lookup is checked before use.
        return dynamic_cast<T*>(shared_->findObject(S(path)));
    }
    CObject* shared_ = nullptr;
};

TEST_F(GfxObjects, EveryResourceObjectLoadsItsAsset) {
    auto* brushes = at<CBrushSetObject>("bs.brushes");
    ASSERT_NE(brushes, nullptr);
    ASSERT_NE(brushes->brushSet, nullptr);
    EXPECT_EQ(brushes->brushSet->count(), 4);

    for (const char* p : kPalettes) {
        auto* palette = at<CPaletteObject>((std::string("pal.") + p).c_str());
        ASSERT_NE(palette, nullptr) << p;
        ASSERT_NE(palette->palette, nullptr) << p;
        EXPECT_EQ(palette->palette->colors.count(), 853) << p;
    }
    for (const char* s : kImageSets) {
        auto* set = at<CImageSetObject>((std::string("is.") + s).c_str());
        ASSERT_NE(set, nullptr) << s;
        ASSERT_NE(set->imageSet, nullptr) << s;
        EXPECT_GT(set->imageSet->imageCount(), 0) << s;
    }
    // Font slots: 0 bold, 1 bold-italic, 2 italic, 3 regular, 4 superscript.
    auto* base = at<CFontObject>("font.base");
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->style(0), nullptr);
    EXPECT_EQ(base->style(1), nullptr);
    EXPECT_EQ(base->style(2), nullptr);
    ASSERT_NE(base->style(3), nullptr);
    ASSERT_NE(base->style(4), nullptr);
    // Ascents at scale 1.0: the regular base font is 14, and the superscript, being the small
    // font, is 10.
    EXPECT_EQ(base->style(3)->ascent, 14);
    EXPECT_EQ(base->style(4)->ascent, 10); // the superscript is the small font
    const CFont* styles[] = {base->style(3), base->style(0)};
    // The line height for the regular and bold base styles together, at scale 1.0.
    EXPECT_EQ(fontLineMetrics(styles, 2, 1.0).lineHeight, 17);
    auto* title = at<CFontObject>("font.title");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(title->style(0), nullptr);
    EXPECT_EQ(title->style(0)->ascent, 17);
}

TEST_F(GfxObjects, MarkupImageRanges) {
    CImageSet* button = at<CImageSetObject>("is.button")->imageSet;
    ASSERT_NE(button->image(60), nullptr);
    EXPECT_EQ(findImageRange(S("is.button"), S("HR"), true), button->image(60));
    EXPECT_EQ(findImageRange(S("is.button"), S("IconRMB"), false), button->image(42));
    // The button set has no image 0: a missing range gives nothing.
    DebugLines lines;
    EXPECT_EQ(findImageRange(S("is.button"), S("NoSuchRange"), true), nullptr);
    EXPECT_EQ(lines.lines.size(), 1u);
    // The texture set starts at 0, so its first image stands in.
    CImageSet* texture = at<CImageSetObject>("is.texture")->imageSet;
    // With an empty range name and true, the lookup returns the set's image 0.
    EXPECT_EQ(findImageRange(S("is.texture"), S(""), true), texture->image(0));
}

} // namespace
