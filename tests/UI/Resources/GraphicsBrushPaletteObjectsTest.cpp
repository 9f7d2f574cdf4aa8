// The "brushset" and "palette" objects: loading by their attribute "file" from an embedded resource and
// from a file in the module folder, keeping the old data set on an empty name or an error, and doing
// nothing while unbound.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/StreamsTestSupport.h"
#include "Other/GraphicsBrushPaletteSupport.h"
#include "Other/UIScale.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/Resources/UIResourceCreators.h"

using namespace qor;
using namespace graphicstest;

namespace {

// Tests the "palette" and "brushset" objects by registering a small directory of embedded
// resources plus a temporary module folder, then setting their "file" attribute and checking what
// they hold. SetUp rebuilds the class registry, registers the entries built once by directory(),
// points the module folder at a fresh temp folder and creates a shared root with the containers
// "pal" and "bs". TearDown undoes each of those steps and resets the UI scale. inside() tells
// whether loaded colour tables or stamps point into the embedded bytes or into a copy. Failure
// cases check the error's cause, its source frame and the object's full name.
const char kPaletteName[] = "../../../Gfx/Palettes/Default.pal";
const char kBrushesName[] = "../../../Gfx/Brushes/brushes.bs";
const char kBrokenPalette[] = "Broken.pal";
const char kBrokenBrushes[] = "Broken.bs";

// An embedded item: 4-byte little-endian size, then the payload. Kept for the whole process, as the
// library's own resources are.
const uint8_t* embeddedItem(const Bytes& payload) {
    // Allocated once and never freed, so the item bytes stay alive for every later test and
    // through static destruction, like the library's own resources.
    static std::vector<Bytes>* items = new std::vector<Bytes>;
    Builder b;
    // For example, a 10-byte payload becomes a 14-byte item: its size as four little-endian bytes,
    // then the payload.
    b.u32(uint32_t(payload.size())).raw(payload);
    items->push_back(b.bytes);
    return items->back().data();
}

const CEmbeddedResourceEntry* directory() {
    // Built on the first call only; each later SetUp registers the same entries, so the data
    // pointers stay the same across tests.
    static const std::vector<CEmbeddedResourceEntry>* entries = [] {
        Builder brokenBrushes; // stamp block of 1000 bytes for 16 x 16 stamps of 2 x 2
        brokenBrushes.u32(1).i32(1).f64(1.0).i32(4).i32(1).f64(1.0).i32(2).f64(0.5).u32(1000).fill(1000, 0);
        Bytes brokenPalette = paletteBytes(sampleColors(), sampleGradients());
        // Cutting off the last 3 bytes makes the palette parser run out of data, which the failure
        // test expects as "Premature end of memory resource".
        brokenPalette.resize(brokenPalette.size() - 3);
        auto* list = new std::vector<CEmbeddedResourceEntry>{
            {embeddedItem(paletteBytes(sampleColors(), sampleGradients())), kPaletteName},
            {embeddedItem(brushSetBytes(sampleBrushes())), kBrushesName},
            {embeddedItem(brokenBrushes.bytes), kBrokenBrushes},
            {embeddedItem(brokenPalette), kBrokenPalette},
            {nullptr, nullptr},
        };
        return list;
    }();
    return entries->data();
}

const CEmbeddedResource& embedded(const char* name) {
    // Dereferences the lookup without a check, so the name must be one registered by directory().
    return embeddedResourceMap.find(CString(name))->value;
}

bool inside(const uint8_t* p, const CEmbeddedResource& resource) {
    // Half-open range: the first byte counts as inside, the byte at data + size does not.
    return p >= resource.data && p < resource.data + resource.size;
}

class GraphicsBrushPaletteObjects : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is cleared and the shared root detached before the rebuild, so no object
        // from an earlier test stays reachable through them.
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        ASSERT_EQ(errorText(buildClassRegistry({coreCreatorTable(), uiResourceCreatorTable()})), "");
        // Cleared first so that only this test's directory is registered.
        embeddedResourceMap.clear();
        registerEmbeddedResources(directory());
        savedFolder = moduleFolder();
        // Needs the trailing slash; names given to "file" that are not embedded are read from this
        // folder.
        moduleFolder() = CString((folder.path() + "/").c_str());

        shared = CObject::create(&baseDescriptor());
        shared->initAsRoot();
        CObject::setSharedRoot(shared);
        pal = add(shared, "core:object", "pal");
        bs = add(shared, "core:object", "bs");
    }
    // The object tree is destroyed while its classes are still registered; the registry is cleared
    // afterwards.
    void TearDown() override {
        CObject::destroyObject(shared);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
        embeddedResourceMap.clear();
        moduleFolder() = savedFolder;
        // BrushSetFromEmbeddedResourceAtTwoScales changes the scale, so it goes back to 1.0 for
        // the next test.
        setUIScaleFactor(1.0);
    }

    CObject* add(CObject* parent, const char* tag, const char* name) {
        CObject* child = nullptr;
        EXPECT_EQ(errorText(parent->addChild(child, CString(tag), CString(name), false)), "");
        return child;
    }
    CPaletteObject* addPalette(const char* name) {
        auto* object = dynamic_cast<CPaletteObject*>(add(pal, "palette", name));
        EXPECT_NE(object, nullptr);
        return object;
    }
    CBrushSetObject* addBrushSet(const char* name) {
        auto* object = dynamic_cast<CBrushSetObject*>(add(bs, "brushset", name));
        EXPECT_NE(object, nullptr);
        return object;
    }
    // Returns the empty string on success, or the error's full text.
    static std::string setFile(CObject* object, const std::string& name) {
        return errorText(object->setAttribute(CString("file"), CString(name.c_str()), true));
    }

    streamstest::TempFolder folder;
    CString savedFolder;
    CObject* shared = nullptr;
    CObject* pal = nullptr;
    CObject* bs = nullptr;
};

TEST_F(GraphicsBrushPaletteObjects, ClassesAreRegisteredWithTheirHandlers) {
    for (const char* tag : {"palette", "brushset"}) {
        const CClassRegistryEntry* entry = classRegistry().find(CString(tag));
        ASSERT_NE(entry, nullptr) << tag;
        EXPECT_NE(entry->descriptor->findAttributeHandler(CString("file")), nullptr) << tag;
        EXPECT_TRUE(entry->descriptor->eventHandlers.contains(CString("release-child-bridged"))) << tag;
    }
}

TEST_F(GraphicsBrushPaletteObjects, PaletteFromEmbeddedResourceUsesItsRampsInPlace) {
    CPaletteObject* object = addPalette("Default");
    EXPECT_EQ(object->palette, nullptr);
    ASSERT_EQ(setFile(object, kPaletteName), "");
    ASSERT_NE(object->palette, nullptr);
    EXPECT_EQ(object->palette->colors.count(), 36);
    EXPECT_EQ(object->palette->gradients.count(), 2);
    for (const auto& node : object->palette->colors) {
        // A palette loaded from an embedded resource borrows its ramps: no table is owned, and
        // each points into the resource. Palettes read from a file own theirs (see
        // LoadsFromAFileInTheModuleFolder).
        EXPECT_FALSE(node.value->ownsTable());
        EXPECT_TRUE(inside(node.value->table(), embedded(kPaletteName)));
    }
    EXPECT_EQ(object->palette->findColor(CString("Alarm"), 0.5)->table()[0], uint8_t(116));
    EXPECT_EQ(shared->findObject(CString("pal.Default")), object);
}

TEST_F(GraphicsBrushPaletteObjects, BrushSetFromEmbeddedResourceAtTwoScales) {
    struct Case {
        double scale;
        int32_t sizes[4];
    } cases[] = {{1.0, {2, 4, 5, 7}}, {1.25, {2, 4, 6, 8}}, {0.9, {2, 4, 4, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        setUIScaleFactor(c.scale);
        CBrushSetObject* object = addBrushSet("brushes");
        ASSERT_EQ(setFile(object, kBrushesName), "");
        ASSERT_NE(object->brushSet, nullptr);
        ASSERT_EQ(object->brushSet->count(), 4);
        for (int i = 0; i < 4; ++i) {
            const CBrush* brush = object->brushSet->brush(i);
            EXPECT_EQ(brush->size, c.sizes[i]);
            // Stamp bytes are 256 times size squared. Size 7 at scale 1.0 gives 256 * 49 = 12544.
            EXPECT_EQ(brush->stampBytes(), 256 * c.sizes[i] * c.sizes[i]);
            // Even when scaled, the stamps are read in place from the embedded bytes.
            EXPECT_TRUE(inside(brush->externalStamps, embedded(kBrushesName)));
        }
        // Destroyed so that each scale loads into a fresh object.
        CObject::destroyObject(object);
    }
}

TEST_F(GraphicsBrushPaletteObjects, LoadsFromAFileInTheModuleFolder) {
    streamstest::writeFile(folder.file("Red.pal"),
                           paletteBytes({{"Default", 0.5, 7}, {"Action", 1.0, 8}}, {}));
    streamstest::writeFile(folder.file("thin.bs"), brushSetBytes({sampleBrushes()[1]}));
    CPaletteObject* palette = addPalette("Red");
    ASSERT_EQ(setFile(palette, "Red.pal"), "");
    ASSERT_NE(palette->palette, nullptr);
    EXPECT_EQ(palette->palette->colors.count(), 2);
    for (const auto& node : palette->palette->colors)
        EXPECT_TRUE(node.value->ownsTable());
    EXPECT_EQ(palette->palette->defaultColor->opacity, 0.5);

    CBrushSetObject* brushes = addBrushSet("thin");
    ASSERT_EQ(setFile(brushes, "thin.bs"), "");
    ASSERT_EQ(brushes->brushSet->count(), 1);
    const CBrush* brush = brushes->brushSet->brush(0);
    EXPECT_EQ(brush->externalStamps, nullptr);
    // A brush read from a file copies its stamps into its own buffer. Brush 1 has size 4 at scale
    // 1.0, so 256 * 4 * 4 = 4096 bytes.
    EXPECT_EQ(brush->stampBuffer.size(), 4096);
    EXPECT_EQ(brush->stamps()[17], stampByte(1, 1, 1));
}

TEST_F(GraphicsBrushPaletteObjects, EmptyNameKeepsTheLoadedSet) {
    CPaletteObject* palette = addPalette("Default");
    CBrushSetObject* brushes = addBrushSet("brushes");
    ASSERT_EQ(setFile(palette, kPaletteName), "");
    ASSERT_EQ(setFile(brushes, kBrushesName), "");
    const CPalette* loadedPalette = palette->palette;
    const CBrushSet* loadedBrushes = brushes->brushSet;
    // An empty name is no error and loads nothing; the earlier set stays, as the same pointer.
    EXPECT_EQ(setFile(palette, ""), "");
    EXPECT_EQ(setFile(brushes, ""), "");
    EXPECT_EQ(palette->palette, loadedPalette);
    EXPECT_EQ(brushes->brushSet, loadedBrushes);
}

TEST_F(GraphicsBrushPaletteObjects, ReloadReplacesTheSet) {
    streamstest::writeFile(folder.file("Green.pal"), paletteBytes({{"Default", 0.3, 7}}, {}));
    CPaletteObject* palette = addPalette("Default");
    ASSERT_EQ(setFile(palette, kPaletteName), "");
    // A second successful load swaps in the new set: here one colour with opacity 0.3 replaces the
    // embedded palette.
    ASSERT_EQ(setFile(palette, "Green.pal"), "");
    EXPECT_EQ(palette->palette->colors.count(), 1);
    EXPECT_EQ(palette->palette->defaultColor->opacity, 0.3);
}

TEST_F(GraphicsBrushPaletteObjects, FailedLoadKeepsTheOldSetAndNamesTheObject) {
    CPaletteObject* palette = addPalette("Default");
    CBrushSetObject* brushes = addBrushSet("brushes");
    ASSERT_EQ(setFile(palette, kPaletteName), "");
    ASSERT_EQ(setFile(brushes, kBrushesName), "");
    const CPalette* loadedPalette = palette->palette;
    const CBrushSet* loadedBrushes = brushes->brushSet;
    // The module folder one level down, with a readable brush set where "../escape.bs" leads.
    streamstest::writeFile(folder.file("escape.bs"), brushSetBytes(sampleBrushes()));
    // The module folder moves one level down, so "../escape.bs" now names a real, readable file.
    // The refusal in the last case comes from the ".." alone.
    ASSERT_TRUE(std::filesystem::create_directory(folder.file("module")));
    moduleFolder() = CString((folder.file("module") + "/").c_str());
    struct Case {
        CObject* object;
        const char* file;
        const char* location; // the object's own frame
        const char* cause;    // a piece of the first line
    } cases[] = {
        {palette, "Nowhere.pal", "UI/Resources/CPaletteObject(", "Nowhere.pal' for reading"},
        {palette, kBrokenPalette, "UI/Resources/CPaletteObject(", "Premature end of memory resource"},
        {brushes, "Nowhere.bs", "UI/Resources/CBrushSetObject(", "Nowhere.bs' for reading"},
        {brushes, kBrokenBrushes, "UI/Resources/CBrushSetObject(", "does not hold the stamps"},
        // Refused for the "..", although the file is there.
        {brushes, "../escape.bs", "UI/Resources/CBrushSetObject(",
         "Resource '../escape.bs' is not embedded and cannot be read from outside the plug-in's folder."},
    };
    // Each failed load must name its cause in the first line and carry the object's own frame,
    // followed by " // " and its full name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = setFile(c.object, c.file);
        ASSERT_FALSE(text.empty());
        // Only the first line of the error text is searched for the cause.
        EXPECT_NE(text.substr(0, text.find('\n')).find(c.cause), std::string::npos) << text;
        const size_t frame = text.find(c.location);
        ASSERT_NE(frame, std::string::npos) << text;
        const std::string context = " // " + c.object->fullName.toUtf8();
        // Right after the frame's closing parenthesis the text must go on with the object's
        // context, for example " // pal.Default".
        EXPECT_EQ(text.compare(text.find(')', frame) + 1, context.size(), context), 0) << text;
    }
    // Neither object loses the set it held before the failures.
    EXPECT_EQ(palette->palette, loadedPalette);
    EXPECT_EQ(brushes->brushSet, loadedBrushes);
    EXPECT_EQ(palette->fullName.toUtf8(), "pal.Default");
}

TEST_F(GraphicsBrushPaletteObjects, UnboundObjectsLoadNothing) {
    for (const char* tag : {"palette", "brushset"}) {
        const CClassRegistryEntry* entry = classRegistry().find(CString(tag));
        ASSERT_NE(entry, nullptr);
        // Created straight from the registry, with no parent and no name, so the object is never
        // added to the tree.
        CObject* object = entry->create(entry->descriptor);
        // With the object read-only and unbound, attrFile must return no error and load nothing.
        object->isReadOnly = true;
        CAttrValue value;
        value.setString(CString(std::string(tag) == "palette" ? kPaletteName : kBrushesName));
        if (auto* p = dynamic_cast<CPaletteObject*>(object)) {
            EXPECT_EQ(p->attrFile(&value), nullptr);
            EXPECT_EQ(p->palette, nullptr);
        } else {
            auto* b = dynamic_cast<CBrushSetObject*>(object);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->attrFile(&value), nullptr);
            EXPECT_EQ(b->brushSet, nullptr);
        }
        // The object was never added to the tree, so it is destroyed here on its own.
        CObject::destroyObject(object);
    }
}

} // namespace
