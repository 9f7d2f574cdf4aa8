// The UI resource objects: image-set objects loading by "file", findImageRange, and font objects
// loading their style slots from children; built from descriptions on a shared root.
#include <gtest/gtest.h>

#include "Core/ObjectTestSupport.h"
#include "Other/GraphicsTestSupport.h"
#include "Core/CAttrValue.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/UIResourceCreators.h"

using namespace qor;
using namespace objtest;
using gfxtest::Bytes;

namespace {

// A one-layer image whose layer is `width` opaque pixels wide (one row, 1 byte per pixel).
Bytes imageRecord(int width) {
    // The layer is `width` wide and one high, and a single run of `width` pixels fills that one
    // row.
    gfxtest::VariantSpec v;
    v.geometry = {width, 1, 0.0, 0, 0, width, 1};
    Bytes runs;
    gfxtest::putRun(runs, width, 2);
    v.block = gfxtest::oneRowBlock(runs);
    return gfxtest::imageRecord(gfxtest::layerRecord(0, 1, {v}));
}

// Serialises an image set as a leading constant, the range count, each range's name, first and
// last index, then the image count and each image's index followed by its image record. Index 60
// gets a 61-pixel-wide image, so a test can tell which slot a lookup reached.
Bytes imageSetRecord(const std::vector<std::tuple<std::string, int32_t, int32_t>>& ranges,
                     const std::vector<int32_t>& indexes) {
    Bytes b;
    gfxtest::put32(b, 1);
    gfxtest::put32(b, uint32_t(ranges.size()));
    for (const auto& [name, first, last] : ranges) {
        gfxtest::putString(b, name);
        gfxtest::put32(b, uint32_t(first));
        gfxtest::put32(b, uint32_t(last));
    }
    gfxtest::put32(b, uint32_t(indexes.size()));
    for (int32_t index : indexes) {
        gfxtest::put32(b, uint32_t(index));
        gfxtest::append(b, imageRecord(index + 1)); // the width tells the images apart
    }
    return b;
}

// A font description holds a constant, then an image set with no ranges and images at indexes 65
// and 66 so that glyph 65 resolves, then ascent, descent and inset. The font tests read the ascent
// back to tell the files apart: 14, 15 and 10 below.
Bytes fontRecord(int32_t ascent, int32_t descent, int32_t inset) {
    Bytes b;
    gfxtest::put32(b, 1);
    gfxtest::append(b, imageSetRecord({}, {65, 66}));
    gfxtest::put32(b, uint32_t(ascent));
    gfxtest::put32(b, uint32_t(descent));
    gfxtest::put32(b, uint32_t(inset));
    return b;
}

// Registers the test resources once for the process.
void registerResources() {
    // The static flag keeps the descriptions from being registered again when later tests in the
    // same process call this from SetUp.
    static bool done = false;
    if (done) return;
    done = true;
    // Button ranges are the unnamed 1..8, a one-image HR at 60, Active 21..28 with no images
    // behind it, and Neg at -1. Images sit at 1..8 and 60, so imageCount is the highest index plus
    // one: 61.
    registerDescription("gfxtest/button.is",
                        imageSetRecord({{"", 1, 8}, {"HR", 60, 60}, {"Active", 21, 28}, {"Neg", -1, -1}},
                                       {1, 2, 3, 4, 5, 6, 7, 8, 60}));
    // Images exist only at 4, 7 and 8, so the unnamed range starts at the empty slot 1 and
    // imageCount is 9.
    registerDescription("gfxtest/groupcaption.is", imageSetRecord({{"", 1, 8}, {"Pushed", 1, 8}}, {4, 7, 8}));
    // Texture has an image at 0 for lookups to fall back to; Neg starts below 0 and Gap points at
    // the empty slot 5.
    registerDescription("gfxtest/texture.is", imageSetRecord({{"Neg", -3, 0}, {"Gap", 5, 5}}, {0, 1}));
    registerDescription("gfxtest/other.is", imageSetRecord({{"X", 0, 0}}, {0}));
    // One image at index 1, with the last byte of its pixel data overwritten so that loading the
    // set fails as a whole.
    Bytes malformed = imageSetRecord({}, {1});
    malformed[malformed.size() - 1] = 0x0B; // the run header now names state 3
    registerDescription("gfxtest/malformed.is", malformed);
    // The three fonts differ only in ascent. missing.fnt is never registered, so loading it fails.
    registerDescription("gfxtest/base.fnt", fontRecord(14, 3, 3));
    registerDescription("gfxtest/base_b.fnt", fontRecord(15, 3, 3));
    registerDescription("gfxtest/small.fnt", fontRecord(10, 3, 3));
}

// Builds a plain child of a font object. is-font-style and file are set only when not null, so a
// test can leave either attribute out entirely.
Entry style(const char* name, const char* file, const char* isFontStyle = "true") {
    Entry e("core:object", name);
    if (isFontStyle) e.attr("is-font-style", isFontStyle);
    if (file) e.attr("file", file);
    return e;
}

class GraphicsResourceObjects : public ::testing::Test {
protected:
    // Descriptions are registered before the registry is rebuilt. The shared root is cleared first
    // so nothing from an earlier test is reached while the core and UI resource classes are
    // registered anew; a null result means no error. The new root becomes the shared root that
    // findImageRange resolves paths against.
    void SetUp() override {
        registerResources();
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        ASSERT_EQ(buildClassRegistry({coreCreatorTable(), uiResourceCreatorTable()}), nullptr);
        shared_ = CObject::create(&baseDescriptor());
        shared_->initAsRoot();
        CObject::setSharedRoot(shared_);
    }
    void TearDown() override {
        // The root is destroyed before the shared-root pointer is cleared and the class registry
        // emptied, so the next SetUp starts from nothing.
        CObject::destroyObject(shared_);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }

    // Builds a description below the shared root.
    CError* build(const std::string& name, const Entry& root) {
        // The compiled entry is registered under `name` and then loaded below the shared root; the
        // returned error is null on success.
        registerDescription(name, compile(root));
        return shared_->loadFromResource(S(name.c_str()), false);
    }

    // The standard tree: "is" with image sets and a plain object, "font" with a font family.
    void buildStandardTree() {
        Entry root("core:object", "");
        Entry is("core:object", "is");
        is.child(Entry("imageset", "button").attr("file", "gfxtest/button.is"));
        is.child(Entry("imageset", "groupcaption").attr("file", "gfxtest/groupcaption.is"));
        is.child(Entry("imageset", "texture").attr("file", "gfxtest/texture.is"));
        // "empty" has no file and so no image set, and "plain" is not an image-set object; both
        // serve as negative cases below.
        is.child(Entry("imageset", "empty"));
        is.child(Entry("core:object", "plain"));
        root.child(is);
        ASSERT_EQ(errorText(build("gfxtest/tree-standard", root)), "");
    }

    CImageSet* setAt(const char* path) {
        // The dynamic_cast yields null both for objects of other classes and for paths that find
        // nothing, so callers get null rather than a wrong cast.
        auto* object = dynamic_cast<CImageSetObject*>(shared_->findObject(S(path)));
        return object ? object->imageSet : nullptr;
    }

    CObject* shared_ = nullptr;
};

TEST_F(GraphicsResourceObjects, CreatorTableHasTheFourTags) {
    // The table ends at the first entry with no create function, and the four tags are expected in
    // this order.
    const CCreatorEntry* table = uiResourceCreatorTable();
    std::vector<std::string> tags;
    for (; table->create; ++table)
        tags.push_back(table->tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"brushset", "font", "imageset", "palette"}));
    const CClassRegistryEntry* entry = classRegistry().find(S("imageset"));
    ASSERT_NE(entry, nullptr);
    // Only the imageset class handles a file attribute. Fonts get their files through style
    // children instead, and the font class reacts to release-child-bridged.
    EXPECT_NE(entry->descriptor->findAttributeHandler(S("file")), nullptr);
    EXPECT_EQ(classRegistry().find(S("font"))->descriptor->findAttributeHandler(S("file")), nullptr);
    EXPECT_TRUE(
        classRegistry().find(S("font"))->descriptor->eventHandlers.contains(S("release-child-bridged")));
}

TEST_F(GraphicsResourceObjects, FindImageRangeVectors) {
    buildStandardTree();
    CImageSet* button = setAt("is.button");
    CImageSet* group = setAt("is.groupcaption");
    CImageSet* texture = setAt("is.texture");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(texture, nullptr);
    // Each count is the highest image index plus one: 60+1 and 8+1.
    EXPECT_EQ(button->imageCount(), 61);
    EXPECT_EQ(group->imageCount(), 9);

    struct Case {
        const char* path;
        const char* name;
        bool fallback;
        CImage* expected;
        bool logs;
    };
    // These rows pin the lookup down. A named range gives the image at its first index. When that
    // slot is empty, the fallback flag allows image 0 instead. An unknown name logs one line and
    // gives image 0 whatever the flag: empty for button, present for texture. An empty name with
    // no matching range gives image 0 without a log.
    const Case cases[] = {
        {"is.button", "HR", true, button->image(60), false},
        {"is.button", "HR", false, button->image(60), false},
        {"is.button", "", true, button->image(1), false},
        {"is.button", "Active", true, nullptr, false}, // no image 21 and none at 0
        {"is.button", "Missing", true, nullptr, true}, // index 0 holds no image
        {"is.button", "Missing", false, nullptr, true},
        {"is.button", "Neg", true, nullptr, false},
        {"is.groupcaption", "", true, nullptr, false}, // first 1 is empty; slot 0 too
        {"is.texture", "Missing", false, texture->image(0), true},
        {"is.texture", "Missing", true, texture->image(0), true},
        {"is.texture", "", false, texture->image(0), false},
        {"is.texture", "Neg", true, texture->image(0), false},
        {"is.texture", "Neg", false, nullptr, false},
        {"is.texture", "Gap", true, texture->image(0), false},
        {"is.texture", "Gap", false, nullptr, false},
        {"is.plain", "HR", true, nullptr, false},   // not an image-set object
        {"is.empty", "", true, nullptr, false},     // no image set loaded
        {"is.missing", "HR", true, nullptr, false}, // nothing there
        {"is", "HR", true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " # " << c.name << (c.fallback ? " fallback" : ""));
        // Created per row, so each row's check sees only the debug lines of its own lookup.
        DebugLines lines;
        EXPECT_EQ(findImageRange(S(c.path), S(c.name), c.fallback), c.expected);
        if (c.logs) {
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0], std::string("Range not found <") + c.name + ">");
        } else {
            EXPECT_TRUE(lines.lines.empty());
        }
    }
    // The lookups leave the sets' images in place.
    EXPECT_NE(button->image(60), nullptr);
    EXPECT_NE(texture->image(0), nullptr);

    // Without a shared root nothing is found.
    CObject::setSharedRoot(nullptr);
    // With the root cleared, even a path that resolved above yields null.
    EXPECT_EQ(findImageRange(S("is.button"), S("HR"), true), nullptr);
    CObject::setSharedRoot(shared_);
}

TEST_F(GraphicsResourceObjects, FileAttributeLoadsAndKeepsTheSetOnFailure) {
    buildStandardTree();
    CObject* object = shared_->findObject(S("is.button"));
    ASSERT_NE(object, nullptr);
    CImageSet* original = setAt("is.button");
    ASSERT_NE(original, nullptr);

    // An empty name changes nothing.
    EXPECT_EQ(errorText(object->setAttribute(S("file"), S(""), true)), "");
    EXPECT_EQ(setAt("is.button"), original);

    // A name that is neither embedded nor a file: the open error with the object's name; the set stays.
    std::string text = errorText(object->setAttribute(S("file"), S("gfxtest/nothing-here.is"), true));
    EXPECT_NE(text, "");
    // The error names the source file and the object's full name, so the failing object can be
    // located.
    EXPECT_NE(text.find("UI/Resources/CImageSetObject"), std::string::npos) << text;
    EXPECT_NE(text.find(U(object->fullName)), std::string::npos) << text;
    EXPECT_EQ(setAt("is.button"), original);

    // A malformed set is refused as a whole; the set stays.
    text = errorText(object->setAttribute(S("file"), S("gfxtest/malformed.is"), true));
    // rfind with position 0 tests that the message starts with this text.
    EXPECT_EQ(text.rfind("Malformed pixel block", 0), 0u) << text;
    EXPECT_EQ(setAt("is.button"), original);

    // A good name replaces the set.
    EXPECT_EQ(errorText(object->setAttribute(S("file"), S("gfxtest/other.is"), true)), "");
    ASSERT_NE(setAt("is.button"), nullptr);
    // other.is holds a single image at index 0, hence a count of 1.
    EXPECT_EQ(setAt("is.button")->imageCount(), 1);
    EXPECT_NE(setAt("is.button")->findRange(S("X")), nullptr);

    // An unbound (read-only) object loads nothing.
    auto* imageSetObject = static_cast<CImageSetObject*>(object);
    // attrFile is called directly, bypassing setAttribute, with the flag set by hand; the flag is
    // restored afterwards.
    CImageSet* before = imageSetObject->imageSet;
    imageSetObject->isReadOnly = true;
    CAttrValue value;
    value.setString(S("gfxtest/button.is"));
    EXPECT_EQ(imageSetObject->attrFile(&value), nullptr);
    EXPECT_EQ(imageSetObject->imageSet, before);
    imageSetObject->isReadOnly = false;
}

TEST_F(GraphicsResourceObjects, FontStylesFromChildren) {
    Entry root("core:object", "");
    Entry font("core:object", "font");
    // Style children name their slot. The last two have no true is-font-style, so their missing
    // file is never opened and the build still succeeds.
    font.child(Entry("font", "base")
                   .child(style("regular", "gfxtest/base.fnt"))
                   .child(style("bold", "gfxtest/base_b.fnt"))
                   .child(style("superscript", "gfxtest/small.fnt"))
                   .child(style("Bold", "gfxtest/missing.fnt", nullptr))     // not a style child
                   .child(style("italic", "gfxtest/missing.fnt", "false"))); // not a style child
    // Two children naming one style (through their "name" attribute): the later one's font stays.
    font.child(Entry("font", "twice")
                   .child(style("regular", "gfxtest/base.fnt"))
                   .child(style("second", "gfxtest/small.fnt").attr("name", "regular")));
    font.child(Entry("font", "none"));
    root.child(font);
    ASSERT_EQ(errorText(build("gfxtest/tree-fonts", root)), "");

    auto* base = dynamic_cast<CFontObject*>(shared_->findObject(S("font.base")));
    ASSERT_NE(base, nullptr);
    // The slot array is sized for every style even when only some slots are filled.
    ASSERT_EQ(base->styles.count(), CFontObject::kStyleCount);
    ASSERT_NE(base->style(CFontObject::kRegular), nullptr);
    ASSERT_NE(base->style(CFontObject::kBold), nullptr);
    ASSERT_NE(base->style(CFontObject::kSuperscript), nullptr);
    EXPECT_EQ(base->style(CFontObject::kBoldItalic), nullptr);
    EXPECT_EQ(base->style(CFontObject::kItalic), nullptr);
    // Each ascent traces back to its file: 14 from base.fnt, 15 from base_b.fnt and 10 from
    // small.fnt.
    EXPECT_EQ(base->style(CFontObject::kRegular)->ascent, 14);
    EXPECT_EQ(base->style(CFontObject::kBold)->ascent, 15);
    EXPECT_EQ(base->style(CFontObject::kSuperscript)->ascent, 10);
    // Glyph 65 is the image at index 65 of the font's image set.
    EXPECT_NE(base->style(CFontObject::kRegular)->glyph(65), nullptr);
    // Indexes 5 and -1 give null as well.
    EXPECT_EQ(base->style(5), nullptr);
    EXPECT_EQ(base->style(-1), nullptr);

    auto* twice = dynamic_cast<CFontObject*>(shared_->findObject(S("font.twice")));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->style(CFontObject::kRegular)->ascent, 10); // the later child's font

    auto* none = dynamic_cast<CFontObject*>(shared_->findObject(S("font.none")));
    ASSERT_NE(none, nullptr);
    // A font with no children still gets every slot, all of them empty.
    EXPECT_EQ(none->styles.count(), CFontObject::kStyleCount);
    for (int i = 0; i < CFontObject::kStyleCount; ++i)
        EXPECT_EQ(none->style(i), nullptr);
}

TEST_F(GraphicsResourceObjects, FontStyleFailures) {
    struct Child {
        const char* name;
        const char* file;
        const char* isFontStyle;
    };
    struct Case {
        const char* what;
        std::vector<Child> children;
        std::string message;     // first line of the error; empty: any load error
        std::vector<int> filled; // slots filled after the failure
    };
    // In the first two cases the slot of the child after the failing one stays empty: italic after
    // "Bold", and regular after the missing file.
    const Case cases[] = {
        {"capital style name",
         {{"regular", "gfxtest/base.fnt", "true"},
          {"Bold", "gfxtest/base_b.fnt", "true"},
          {"italic", "gfxtest/base.fnt", "true"}},
         "Unknown font style 'Bold'.",
         {CFontObject::kRegular}},
        {"missing font file",
         {{"bold", "gfxtest/base_b.fnt", "true"},
          {"italic", "gfxtest/missing.fnt", "true"},
          {"regular", "gfxtest/base.fnt", "true"}},
         "",
         {CFontObject::kBold, CFontObject::kItalic}},
        {"empty file name", {{"regular", nullptr, "true"}}, "", {CFontObject::kRegular}},
    };
    // n gives each case's family a new name (family0, family1, ...) so the cases do not collide
    // below the shared root.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CObject* made = nullptr;
        ASSERT_EQ(
            errorText(shared_->addChild(made, S("font"), S(("family" + std::to_string(n++)).c_str()), false)),
            "");
        auto* object = dynamic_cast<CFontObject*>(made);
        ASSERT_NE(object, nullptr);
        for (const Child& child : c.children) {
            CObject* styleChild = nullptr;
            // Children are added by hand rather than through a description, so the failure
            // surfaces from the explicit initChilds call below and can be inspected there.
            ASSERT_EQ(errorText(object->addChild(styleChild, S("core:object"), S(child.name), false)), "");
            // The child's name attribute, which picks its style slot, comes from the name given to
            // addChild.
            ASSERT_EQ(U(styleChild->getAttrString(S("name"))), child.name);
            if (child.isFontStyle) {
                ASSERT_EQ(errorText(styleChild->setAttribute(S("is-font-style"), S(child.isFontStyle), true)),
                          "");
            }
            if (child.file) {
                ASSERT_EQ(errorText(styleChild->setAttribute(S("file"), S(child.file), true)), "");
            }
        }
        const std::string text = errorText(object->initChilds());
        EXPECT_NE(text, "");
        if (!c.message.empty()) {
            // Only the first line is compared. When there is no newline, find returns npos and
            // substr keeps the whole text.
            EXPECT_EQ(text.substr(0, text.find('\n')), c.message);
        }
        EXPECT_NE(text.find("UI/Resources/CFontObject"), std::string::npos) << text;
        EXPECT_NE(text.find(U(object->fullName)), std::string::npos) << text;
        // Even after a failure the slot array keeps its full size; filled lists which slots must
        // be non-null.
        ASSERT_EQ(object->styles.count(), CFontObject::kStyleCount);
        for (int slot = 0; slot < CFontObject::kStyleCount; ++slot) {
            const bool filled = std::find(c.filled.begin(), c.filled.end(), slot) != c.filled.end();
            EXPECT_EQ(object->style(slot) != nullptr, filled) << "slot " << slot;
        }
    }
}

} // namespace
