// The embedded graphics: the directory's names, and every image set, font, palette and the brush set
// read back through their readers from the embedded bytes, checked against the inventories.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CResourceReader.h"
#include "Core/StreamsTestSupport.h"
#include "Gfx/GfxResources.h"
#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "Other/UIScale.h"

using namespace qor;

namespace {

// Embedded names are these relative paths, written exactly, and every lookup must repeat them
// character for character.
const std::string kImagesets = "../../../Gfx/Imagesets/";
const std::string kFonts = "../../../Gfx/Fonts/";
const std::string kPalettes = "../../../Gfx/Palettes/";
const std::string kBrushes = "../../../Gfx/Brushes/brushes.bs";

// The system's 45 embedded names; the graphics are the 41 with a folder.
const std::vector<std::string>& allNames() {
    // Built once on first use. It holds 1 brush set, 10 fonts, 25 image sets and 5 palettes, which
    // makes the 41 graphics, plus 4 other names, for 45 in all.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {kBrushes};
        for (const char* f : {"base", "base_b", "micro", "micro_b", "micro-sm", "micro-sm_b", "small",
                              "small_b", "title", "title_b"})
            n.push_back(kFonts + f + ".fnt");
        for (const char* f : {"autoscroll",   "button",     "buttonab",     "buttonreal",  "checkbox",
                              "close",        "csurface",   "editbox",      "frame",       "globallight",
                              "groupcaption", "history",    "instancename", "listoutline", "palicon",
                              "popup",        "popup2",     "ruler",        "screenshots", "scroller",
                              "shadow",       "shadowhard", "statusbar",    "texture",     "brimsel"})
            n.push_back(kImagesets + f + ".is");
        for (const char* f : {"Blue", "Default", "Green", "Military", "Red"})
            n.push_back(kPalettes + f + ".pal");
        // These four are not graphics. The graphics directory must leave them out, which the
        // directory test checks.
        for (const char* f :
             {"FactoryROM.cbf", "SharedData.xml", "UserInterface.xml", "AppDataGlobal_routing-presets"})
            n.push_back(f);
        return n;
    }();
    return names;
}

// The graphics directory is registered once per suite. The UI scale is set to 1.0 both before and
// after each test, so a test that changes the scale cannot leak it into the next.
class Gfx : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEmbeddedResources(gfxResourceDirectory()); }
    void SetUp() override { setUIScaleFactor(1.0); }
    void TearDown() override { setUIScaleFactor(1.0); }

    // The embedded bytes of a name (empty when it is not embedded).
    static std::vector<uint8_t> payload(const std::string& name) {
        // Same lookup as the bank test's helper: an exact-name find, with an empty vector for a
        // name that is not registered.
        auto it = embeddedResourceMap.find(CString(name.c_str()));
        if (!it) return {};
        return std::vector<uint8_t>(it->value.data, it->value.data + it->value.size);
    }
};

// ---- The directory.

TEST_F(Gfx, DirectoryHoldsExactlyTheGraphicsNames) {
    std::vector<std::string> listed;
    for (const CEmbeddedResourceEntry* e = gfxResourceDirectory(); e->item; ++e)
        listed.push_back(e->name);
    // 41 is the graphics share of allNames. The set comparison on the next line fails if any name
    // is listed twice.
    EXPECT_EQ(listed.size(), 41u);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << "a name twice";
    std::vector<std::string> missing;
    for (const std::string& name : allNames()) {
        // Collects every known name the directory lacks. The check below requires these to be
        // exactly the four non-graphics names.
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) missing.push_back(name);
    }
    // The reverse check: no name in the directory may fall outside the known 45.
    for (const std::string& name : listed)
        EXPECT_NE(std::find(allNames().begin(), allNames().end(), name), allNames().end()) << name;
    // Still to come with the object descriptions, the factory bank and the routing presets.
    EXPECT_EQ(missing, (std::vector<std::string>{"FactoryROM.cbf", "SharedData.xml", "UserInterface.xml",
                                                 "AppDataGlobal_routing-presets"}));
}

TEST_F(Gfx, ReaderServesTheEmbeddedBytesInPlace) {
    CResourceReader reader;
    // STREAMS_OK fails the test if the call returns an error.
    STREAMS_OK(reader.open(CString((kFonts + "base.fnt").c_str())));
    EXPECT_TRUE(reader.isEmbedded());
    int64_t size = 0;
    STREAMS_OK(reader.getSize(size));
    const auto it = embeddedResourceMap.find(CString((kFonts + "base.fnt").c_str()));
    ASSERT_TRUE(it);
    EXPECT_EQ(size, it->value.size);
    // The reader must hand out a pointer to the registered bytes themselves, not to a copy of
    // them.
    EXPECT_EQ(reader.getDirectData(), it->value.data);
    // Names are exact: another letter case is not embedded.
    CResourceReader other;
    // Only the letter case differs from the registered name, and the open must still fail, so
    // embedded lookups are case-sensitive.
    CError* error = other.open(CString((kFonts + "Base.fnt").c_str()));
    EXPECT_NE(error, nullptr);
    EXPECT_FALSE(other.isEmbedded());
    streamstest::message(error);
}

// ---- Image sets: the records walked independently of the reader, then read by it.

struct RawLayer {
    // slot and bytesPerPixel are read once per layer. scales, pixelSizes and ink hold one entry
    // per size variant, in stored order.
    int32_t slot = 0, bytesPerPixel = 0;
    std::vector<double> scales;
    std::vector<std::array<int32_t, 2>> pixelSizes;
    std::vector<bool> ink; // per variant: some row holds pixels
};
struct RawImage {
    int32_t index = 0;
    std::vector<RawLayer> layers;
};
struct RawSet {
    // Each range is a name with its first and last image index.
    std::vector<std::tuple<std::string, int32_t, int32_t>> ranges;
    std::vector<RawImage> images;
};

// A bounds-checked little-endian cursor.
struct Cursor {
    // b is a reference, so the vector must outlive the cursor. ok is sticky: after the first
    // failed read, every later read fails too.
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    // Comparing b.size() - at with n, instead of at + n with b.size(), cannot overflow. On failure
    // nothing is copied, so i32 and f64 return 0 from their zeroed buffers.
    bool take(void* out, size_t n) {
        if (!ok || b.size() - at < n) return ok = false;
        std::memcpy(out, b.data() + at, n);
        at += n;
        return true;
    }
    int32_t i32() {
        uint8_t x[4] = {};
        take(x, 4);
        // Assembles the value little-endian, whatever the host's byte order.
        return int32_t(uint32_t(x[0]) | uint32_t(x[1]) << 8 | uint32_t(x[2]) << 16 | uint32_t(x[3]) << 24);
    }
    double f64() {
        uint64_t bits = 0;
        // Reads the 8 bytes least significant first, then copies the bit pattern into a double.
        for (int i = 0; i < 8; ++i) {
            uint8_t x = 0;
            take(&x, 1);
            bits |= uint64_t(x) << (8 * i);
        }
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    std::string str() {
        const int32_t n = i32();
        // A negative length, or one longer than the whole buffer, sets ok to false before any
        // allocation. A length that is merely past the end fails inside take.
        if (n < 0 || size_t(n) > b.size()) return ok = false, std::string();
        std::string s(size_t(n), '\0');
        take(s.data(), size_t(n));
        return s;
    }
    void skip(size_t n) {
        // A skip past the end fails the cursor without moving it.
        if (b.size() - at < n)
            ok = false;
        else
            at += n;
    }
};

// Walks an image set record with no help from the reader. The record holds: version 1; ranges as
// name, first, last; images as index and layers; each layer as slot, bytes per pixel, and the
// variant scales. Then, per variant, come six unnamed fields, the pixel width and height, and a
// block of the given byte size. Returns whether every read stayed in bounds.
bool walkImageSet(Cursor& c, RawSet& set) {
    // A record whose first field is not 1 is refused before anything else is read.
    if (c.i32() != 1) return false;
    const int32_t ranges = c.i32();
    for (int32_t i = 0; i < ranges && c.ok; ++i) {
        std::string name = c.str();
        const int32_t first = c.i32();
        const int32_t last = c.i32();
        set.ranges.emplace_back(name, first, last);
    }
    const int32_t images = c.i32();
    for (int32_t i = 0; i < images && c.ok; ++i) {
        RawImage image;
        image.index = c.i32();
        const int32_t layers = c.i32();
        for (int32_t l = 0; l < layers && c.ok; ++l) {
            RawLayer layer;
            layer.slot = c.i32();
            layer.bytesPerPixel = c.i32();
            const int32_t variants = c.i32();
            for (int32_t v = 0; v < variants && c.ok; ++v)
                layer.scales.push_back(c.f64());
            for (int32_t v = 0; v < variants && c.ok; ++v) {
                for (int k = 0; k < 2; ++k)
                    c.i32(); // nominal size
                // These three fields are skipped without being checked.
                c.f64();
                c.i32();
                c.i32();
                const int32_t w = c.i32(), h = c.i32();
                layer.pixelSizes.push_back({w, h});
                // The size goes through uint32_t, so a negative stored value becomes a huge count
                // that the later skip rejects.
                const size_t blockBytes = size_t(uint32_t(c.i32()));
                bool ink = false;
                // Row offsets start 2 bytes into the block, 4 bytes each. The loop stops at the
                // image height, the block's size or the buffer's end, whichever comes first. A
                // nonzero offset means the row holds pixels.
                for (int32_t row = 0; c.ok && row < h && 2 + 4 * size_t(row) + 4 <= blockBytes &&
                                      c.at + 2 + 4 * size_t(row) + 4 <= c.b.size();
                     ++row) {
                    uint32_t offset;
                    // The offset is read in host byte order, but it is only compared with zero, so
                    // the order does not matter.
                    std::memcpy(&offset, c.b.data() + c.at + 2 + 4 * size_t(row), 4);
                    ink = ink || offset != 0;
                }
                layer.ink.push_back(ink);
                // The loop above only peeked at the block; this skip is what moves the cursor past
                // it.
                c.skip(blockBytes);
            }
            image.layers.push_back(layer);
        }
        set.images.push_back(image);
    }
    return c.ok;
}

// Expands inclusive spans in order, e.g. {{1, 3}, {5, 5}} gives 1, 2, 3, 5.
std::vector<int32_t> indexList(const std::vector<std::pair<int, int>>& spans) {
    std::vector<int32_t> out;
    for (auto [a, b] : spans)
        for (int i = a; i <= b; ++i)
            out.push_back(i);
    return out;
}

struct SetCase {
    const char* file;
    // Inclusive spans of the image indexes expected in the record, in stored order.
    std::vector<std::pair<int, int>> indexes;
    int minLayers, maxLayers, bytesPerPixel;
    std::vector<double> scales;
    std::vector<std::tuple<std::string, int32_t, int32_t>> ranges; // ascending name order
};

// Built once on first call. The local three is used only while that first call builds the cases.
const std::vector<SetCase>& setCases() {
    const std::vector<double> three = {0.8, 1.0, 1.25};
    static const std::vector<SetCase> cases = {
        {"autoscroll", {{1, 2}}, 1, 1, 2, three, {{"Left", 1, 1}, {"Right", 2, 2}}},
        {"button",
         {{1, 8}, {11, 18}, {21, 28}, {30, 37}, {40, 44}, {50, 51}, {60, 60}, {70, 71}, {80, 80}},
         1,
         2,
         2,
         three,
         {{"", 1, 8},
          {"Active", 21, 28},
          {"Arrow", 32, 32},
          {"ArrowLeft", 37, 37},
          {"ArrowRight", 36, 36},
          {"ArrowSm", 33, 33},
          {"ArrowUp", 34, 34},
          {"ArrowUpDn", 35, 35},
          {"Color", 80, 80},
          {"DynListArrow", 70, 70},
          {"DynListCircle", 71, 71},
          {"HR", 60, 60},
          {"IconCMD", 51, 51},
          {"IconCTRL", 50, 50},
          {"IconLMB", 40, 40},
          {"IconLMBD", 41, 41},
          {"IconRMB", 42, 42},
          {"IconRMBD", 43, 43},
          {"IconWheel", 44, 44},
          {"Lamp", 30, 30},
          {"LampOff", 31, 31},
          {"Pushed", 11, 18}}},
        {"buttonab", {{1, 3}}, 1, 2, 2, three, {{"", 1, 1}, {"Active", 3, 3}, {"B", 2, 2}, {"Pushed", 3, 3}}},
        {"buttonreal",
         {{1, 8}, {11, 18}, {21, 28}},
         1,
         1,
         2,
         three,
         {{"", 1, 8}, {"Active", 21, 28}, {"Pushed", 11, 18}}},
        {"checkbox",
         {{1, 3}},
         1,
         1,
         2,
         three,
         {{"", 1, 1}, {"Active", 1, 1}, {"Pushed", 3, 3}, {"Tick", 2, 2}}},
        {"close", {{1, 2}}, 1, 1, 2, three, {{"", 1, 1}, {"Pushed", 2, 2}}},
        {"csurface",
         {{0, 3},
          {10, 13},
          {20, 23},
          {30, 33},
          {40, 43},
          {50, 53},
          {60, 63},
          {70, 73},
          {100, 105},
          {200, 205}},
         1,
         1,
         2,
         three,
         {}},
        {"editbox", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"frame", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"globallight", {{1, 1}}, 1, 1, 2, three, {{"", 1, 1}}},
        {"groupcaption", {{4, 4}, {7, 8}}, 1, 1, 2, three, {{"", 1, 8}, {"Pushed", 1, 8}}},
        {"history", {{1, 6}}, 1, 1, 2, three, {{"", 1, 3}, {"Active", 4, 6}, {"Pushed", 4, 6}}},
        {"instancename", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"listoutline", {{10, 10}}, 1, 1, 2, three, {{"Arrow", 10, 10}}},
        {"palicon", {{0, 1}}, 4, 4, 2, three, {{"", 0, 0}, {"Active", 1, 1}, {"Pushed", 1, 1}}},
        {"popup", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"popup2", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"ruler", {{0, 23}}, 1, 1, 2, three, {{"", 0, 23}}},
        {"screenshots", {{1, 10}}, 1, 1, 4, {1.0}, {}}, // ten single-image ranges of our own naming
        {"scroller",
         {{0, 21}},
         1,
         1,
         2,
         three,
         {{"HBar", 11, 15},
          {"HBase", 10, 10},
          {"HButtonNext", 16, 16},
          {"HButtonNextPushed", 18, 18},
          {"HButtonPrev", 17, 17},
          {"HButtonPrevPushed", 19, 19},
          {"Pan", 20, 20},
          {"PanPushed", 21, 21},
          {"VBar", 1, 5},
          {"VBase", 0, 0},
          {"VButtonNext", 6, 6},
          {"VButtonNextPushed", 8, 8},
          {"VButtonPrev", 7, 7},
          {"VButtonPrevPushed", 9, 9}}},
        {"shadow", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"shadowhard", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"statusbar", {{1, 8}}, 1, 1, 2, three, {{"", 1, 8}}},
        {"texture", {{0, 0}}, 1, 1, 2, three, {}},
        {"brimsel", {{0, 1}}, 1, 1, 4, three, {{"", 0, 0}, {"Small", 1, 1}}},
    };
    return cases;
}

TEST_F(Gfx, ImageSetsMatchTheInventory) {
    ASSERT_EQ(setCases().size(), 25u);
    int withoutImageZero = 0;
    for (const SetCase& sc : setCases()) {
        const std::string name = kImagesets + sc.file + ".is";
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = payload(name);
        ASSERT_FALSE(bytes.empty());

        // The record itself: ranges, indexes, layers, bytes per pixel and scales.
        RawSet raw;
        // Starts at offset 0 of the embedded bytes.
        Cursor cursor{bytes};
        ASSERT_TRUE(walkImageSet(cursor, raw));
        // The walk must end exactly at the end of the payload.
        EXPECT_EQ(cursor.at, bytes.size()) << "one record and nothing after it";
        // The names of the screenshot ranges are not fixed. The test only asks for ten named
        // single-image ranges that together cover images 1 to 10.
        if (std::string(sc.file) == "screenshots") {
            ASSERT_EQ(raw.ranges.size(), 10u);
            std::set<int32_t> covered;
            for (const auto& [n, first, last] : raw.ranges) {
                EXPECT_FALSE(n.empty());
                EXPECT_EQ(first, last);
                covered.insert(first);
            }
            EXPECT_EQ(covered, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        } else {
            EXPECT_EQ(raw.ranges, sc.ranges);
        }
        std::vector<int32_t> indexes;
        for (const RawImage& image : raw.images) {
            indexes.push_back(image.index);
            // Checks the layer count of each image against the bounds for its set, e.g. 1 to 2 for
            // button and exactly 4 for palicon.
            EXPECT_GE(int(image.layers.size()), sc.minLayers) << image.index;
            EXPECT_LE(int(image.layers.size()), sc.maxLayers) << image.index;
            for (const RawLayer& layer : image.layers) {
                EXPECT_EQ(layer.bytesPerPixel, sc.bytesPerPixel) << image.index;
                EXPECT_EQ(layer.scales, sc.scales) << image.index;
                for (size_t v = 0; v < layer.ink.size(); ++v)
                    EXPECT_TRUE(layer.ink[v]) << image.index << " variant " << v << ": nothing drawn";
                // Each variant is sized for its scale: about scale x the 1.0 size.
                const auto one =
                    std::find(layer.scales.begin(), layer.scales.end(), 1.0) - layer.scales.begin();
                ASSERT_LT(size_t(one), layer.pixelSizes.size());
                for (size_t v = 0; v < layer.scales.size(); ++v) {
                    for (int k = 0; k < 2; ++k) {
                        // The tolerance is 1 pixel plus 10%. For example, a 14-pixel width at
                        // scale 0.8 expects 11.2 and accepts 11.2 ± 2.12.
                        const double expected = layer.pixelSizes[size_t(one)][k] * layer.scales[v];
                        EXPECT_NEAR(layer.pixelSizes[v][k], expected, 1.0 + expected * 0.1)
                            << image.index << " variant " << v;
                    }
                }
            }
        }
        // Stored indexes must equal the expanded spans, which also makes them ascending.
        EXPECT_EQ(indexes, indexList(sc.indexes));
        // Six sets start at image 0 (csurface, palicon, ruler, scroller, texture, brimsel), so 25
        // - 6 = 19 sets do not.
        if (indexes.front() != 0) ++withoutImageZero;

        // The reader: the same images, each layer's pixels in place in the embedded bytes.
        CImageSet set;
        STREAMS_OK(set.load(CString(name.c_str())));
        EXPECT_EQ(set.ranges.count(), int(raw.ranges.size()));
        const auto embedded = embeddedResourceMap.find(CString(name.c_str()));
        ASSERT_TRUE(embedded);
        const uint8_t* begin = embedded->value.data;
        const uint8_t* end = begin + embedded->value.size;
        int present = 0;
        // imageCount can cover gaps. A null image is skipped, and present counts only the images
        // that exist, which must match the walked record.
        for (int32_t i = 0; i < set.imageCount(); ++i) {
            CImage* image = set.image(i);
            if (!image) continue;
            ++present;
            for (int l = 0; l < image->layerCount(); ++l) {
                const CImageLayer* layer = image->layer(l);
                // Each layer's pixels must lie inside the embedded bytes, which shows the reader
                // did not copy them.
                EXPECT_TRUE(layer->externalPixels >= begin &&
                            layer->externalPixels + layer->externalSize <= end)
                    << i << ": pixels in place";
                EXPECT_GT(layer->current.pixelWidth, 0) << i;
                EXPECT_GT(layer->current.pixelHeight, 0) << i;
            }
        }
        EXPECT_EQ(present, int(indexes.size()));
    }
    EXPECT_EQ(withoutImageZero, 19);
}

TEST_F(Gfx, ButtonSetHas43ImagesAnd22RangesWithHRAt60) {
    CImageSet set;
    STREAMS_OK(set.load(CString((kImagesets + "button.is").c_str())));
    int present = 0;
    for (int32_t i = 0; i < set.imageCount(); ++i)
        present += set.image(i) ? 1 : 0;
    // The spans give 8 + 8 + 8 + 8 + 5 + 2 + 1 + 2 + 1 = 43 images.
    EXPECT_EQ(present, 43);
    EXPECT_EQ(set.ranges.count(), 22);
    const CImageRange* hr = set.findRange(CString("HR"));
    ASSERT_NE(hr, nullptr);
    EXPECT_EQ(hr->first, 60);
    EXPECT_EQ(hr->last, 60);
    ASSERT_NE(set.image(60), nullptr);
    // The face pieces carry the face and its border, the icons one layer.
    EXPECT_EQ(set.image(1)->layerCount(), 2);
    EXPECT_EQ(set.image(60)->layerCount(), 1);
}

TEST_F(Gfx, ImageVariantFollowsTheUIScale) {
    const CString name((kImagesets + "close.is").c_str());
    int widths[3] = {};
    const double scales[3] = {0.8, 1.0, 1.25};
    // A new set is loaded after each scale change, so the size variant is picked at load time. The
    // results are 11.2 rounded to 11 and 17.5 rounded to 18.
    for (int i = 0; i < 3; ++i) {
        setUIScaleFactor(scales[i]);
        CImageSet set;
        STREAMS_OK(set.load(name));
        ASSERT_NE(set.image(1), nullptr);
        widths[i] = set.image(1)->layer(0)->current.pixelWidth;
    }
    EXPECT_EQ(widths[0], 11); // 14 x 0.8 = 11.2
    EXPECT_EQ(widths[1], 14);
    EXPECT_EQ(widths[2], 18); // 14 x 1.25 = 17.5
}

// ---- The brush set.

TEST_F(Gfx, BrushSetAtEachScale) {
    struct Case {
        double scale;
        int sizes[4];
        double centres[4];
    };
    // Pixel sizes and centre positions of the 4 brushes at each UI scale. widths below are the
    // brushes' own widths, which do not change with scale.
    const Case cases[] = {
        {0.8, {2, 4, 4, 6}, {0.5, 1.092, 1.5, 2.3}},
        {1.0, {2, 4, 5, 7}, {0.5, 1.24, 1.75, 2.75}},
        {1.25, {2, 4, 6, 8}, {0.5, 1.425, 2.0625, 3.3125}},
    };
    const double widths[4] = {0.0, 1.48, 2.5, 4.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        setUIScaleFactor(c.scale);
        CBrushSet set;
        STREAMS_OK(set.load(CString(kBrushes.c_str())));
        ASSERT_EQ(set.count(), 4);
        for (int b = 0; b < 4; ++b) {
            const CBrush* brush = set.brush(b);
            EXPECT_EQ(brush->width, widths[b]);
            EXPECT_EQ(brush->subpixelBits, 4);
            EXPECT_EQ(brush->size, c.sizes[b]);
            EXPECT_EQ(brush->centre, c.centres[b]);
            // With 4 subpixel bits there are 16 x 16 offsets, each with a size x size stamp. For
            // example, size 7 gives 256 * 49 = 12544 bytes.
            EXPECT_EQ(brush->stampBytes(), 256 * c.sizes[b] * c.sizes[b]);
            EXPECT_NE(brush->externalStamps, nullptr) << "stamps in place";
            // Each stamp covers the disc of the brush: its coverage adds up to the disc's area.
            const double radius = widths[b] * c.scale / 2;
            // Samples offsets 0, 5, 10, 15 down and 0, 3, ..., 15 across, not all 256 stamps.
            for (int fy = 0; fy < 16; fy += 5) {
                for (int fx = 0; fx < 16; fx += 3) {
                    const uint8_t* stamp = brush->stampAt(fx, fy);
                    ASSERT_NE(stamp, nullptr);
                    double sum = 0;
                    for (int i = 0; i < brush->size * brush->size; ++i)
                        sum += stamp[i] / 255.0;
                    EXPECT_NEAR(sum, M_PI * radius * radius, 0.05 + 0.03 * radius * radius) << b;
                    // The disc's middle lies at centre + offset: the pixel holding it is fully covered.
                    if (radius >= 1.5) { // the whole pixel lies inside the disc
                        // For example, brush 3 at scale 1.0 with fx = 15 gives int(2.75 + 0.9375)
                        // = 3 for the column.
                        const int x = int(c.centres[b] + fx / 16.0), y = int(c.centres[b] + fy / 16.0);
                        EXPECT_EQ(stamp[y * brush->size + x], 255) << b;
                    }
                }
            }
        }
    }
}

TEST_F(Gfx, BrushStampsAtScaleOne) {
    CBrushSet set;
    STREAMS_OK(set.load(CString(kBrushes.c_str())));
    ASSERT_EQ(set.count(), 4);
    // At scale 1.0 the sizes are 2, 4, 5 and 7 pixels, so the byte counts are 256 times 4, 16, 25
    // and 49.
    const int bytes[4] = {1024, 4096, 6400, 12544};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(set.brush(b)->stampBytes(), bytes[b]);
    // Brush 0 has width 0, so every one of its stamp bytes must be 0.
    const CBrush* empty = set.brush(0);
    EXPECT_TRUE(std::all_of(empty->stamps(), empty->stamps() + empty->stampBytes(),
                            [](uint8_t v) { return v == 0; }));
}

// ---- Fonts.

std::vector<int32_t> glyphCodes() {
    // 95 + 24 + 31 + 8 = 158 codes from the spans, plus the 31 listed below, makes the 189
    // asserted later. The sort places the extra codes among the others.
    std::vector<int32_t> codes = indexList({{32, 126}, {191, 214}, {216, 246}, {248, 255}});
    for (int c : {161, 170, 181, 183, 186, 305, 321, 322, 338, 339, 352, 353, 376, 381, 382, 402,
                  731, 915, 920, 931, 934, 937, 945, 948, 949, 956, 960, 963, 964, 966, 8710})
        codes.push_back(c);
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Whether a row of the layer's current pixel block holds any pixel (a row offset of 0 marks an entirely
// transparent row).
bool rowHasInk(const CImageLayer* layer, int row) {
    const uint8_t* block = layer->pixelData();
    if (!block || layer->pixelDataSize() < 2) return false;
    const int rows = block[0] | block[1] << 8;
    if (row < 0 || row >= rows || layer->pixelDataSize() < 2 + 4 * rows) return false;
    uint32_t offset;
    std::memcpy(&offset, block + 2 + 4 * row, 4);
    return offset != 0;
}

TEST_F(Gfx, FontsCarryTheGlyphSetAndMetrics) {
    struct Case {
        const char* file;
        int ascent, descent, inset;
    };
    // Ascent, descent and body inset stored after each font's glyph set.
    const Case cases[] = {{"base", 14, 3, 3},    {"base_b", 14, 3, 3},   {"micro", 14, 3, 2},
                          {"micro_b", 14, 3, 2}, {"micro-sm", 11, 3, 2}, {"micro-sm_b", 11, 3, 2},
                          {"small", 10, 3, 3},   {"small_b", 10, 3, 3},  {"title", 16, 5, 4},
                          {"title_b", 17, 5, 5}};
    const std::vector<int32_t> codes = glyphCodes();
    ASSERT_EQ(codes.size(), 189u);
    for (const Case& c : cases) {
        const std::string name = kFonts + c.file + ".fnt";
        SCOPED_TRACE(name);
        // The record: the font's version, then one image set whose every glyph has one one-byte layer
        // in colour slot 0 with the three scales, then the metrics; nothing after them.
        const std::vector<uint8_t> bytes = payload(name);
        Cursor cursor{bytes};
        // Fonts put their own version field, 1, before the image set record.
        ASSERT_EQ(cursor.i32(), 1);
        RawSet raw;
        ASSERT_TRUE(walkImageSet(cursor, raw));
        EXPECT_TRUE(raw.ranges.empty());
        std::vector<int32_t> indexes;
        for (const RawImage& image : raw.images) {
            indexes.push_back(image.index);
            ASSERT_EQ(image.layers.size(), 1u);
            EXPECT_EQ(image.layers[0].slot, 0);
            EXPECT_EQ(image.layers[0].bytesPerPixel, 1);
            EXPECT_EQ(image.layers[0].scales, (std::vector<double>{0.8, 1.0, 1.25}));
        }
        EXPECT_EQ(indexes, codes);
        // The three metrics follow the image set, in this order, and must end the payload.
        EXPECT_EQ(cursor.i32(), c.ascent);
        EXPECT_EQ(cursor.i32(), c.descent);
        EXPECT_EQ(cursor.i32(), c.inset);
        EXPECT_EQ(cursor.at, bytes.size());

        CFont font;
        STREAMS_OK(font.load(CString(name.c_str())));
        EXPECT_EQ(font.ascent, c.ascent);
        EXPECT_EQ(font.descent, c.descent);
        EXPECT_EQ(font.bodyInset, c.inset);
        for (int32_t code : codes) {
            // An ASSERT, because the advance and layer reads below need the glyph to exist.
            ASSERT_NE(font.glyph(code), nullptr) << code;
            // Advances are whole pixels; only the space has no pixels.
            const double advance = font.glyphAdvance(code);
            EXPECT_EQ(advance, std::floor(advance)) << code;
            EXPECT_GT(advance, 0.0) << code;
        }
        // 31 and 127 sit just outside the 32–126 span, so they check that no neighbour code
        // slipped in.
        EXPECT_EQ(font.glyph(31), nullptr);
        EXPECT_EQ(font.glyph(127), nullptr);
        // Every glyph cell spans the line: from the ascent line (above the baseline) to the descent line,
        // a pixel further where a glyph reaches beyond them (the bold underscore does).
        for (int32_t code : codes) {
            const CImageLayer* layer = font.glyphLayer(code);
            // The cell's top may sit at -ascent or one pixel higher. Its bottom may sit at the
            // descent or one pixel lower.
            EXPECT_LE(layer->current.yOffset, -c.ascent) << code;
            EXPECT_GE(layer->current.yOffset, -c.ascent - 1) << code;
            EXPECT_GE(layer->current.yOffset + layer->current.pixelHeight, c.descent) << code;
            EXPECT_LE(layer->current.yOffset + layer->current.pixelHeight, c.descent + 1) << code;
        }
        // 'A' stands on the baseline, 'g' reaches below it, '^' stays well above it.
        // (Rows count from the cell's top; the baseline row is the one just above -yOffset.)
        auto ink = [&](int32_t code, int rowFromBaseline) {
            const CImageLayer* layer = font.glyphLayer(code);
            // Converts a row counted from the baseline into a row counted from the cell top. For
            // example, with yOffset -14 the baseline row (-1) is row 13.
            return rowHasInk(layer, -layer->current.yOffset + rowFromBaseline);
        };
        EXPECT_TRUE(ink('A', -1));
        EXPECT_FALSE(ink('A', 0));
        EXPECT_TRUE(ink('g', 0));
        EXPECT_FALSE(ink('^', -1));
        EXPECT_FALSE(ink(' ', -1));
    }
}

// The delete buttons' title "`" (in the base font) is a waste bin standing on the baseline up to about
// the capital height, where the face's grave accent is a short stroke high above it; the other fonts
// keep the accent.
TEST_F(Gfx, TheBaseFontDrawsTheGraveAccentAsADeleteSign) {
    CFont base, bold;
    STREAMS_OK(base.load(CString((kFonts + "base.fnt").c_str())));
    STREAMS_OK(bold.load(CString((kFonts + "base_b.fnt").c_str())));
    auto inkedRows = [](const CFont& font, int32_t code) {
        const CImageLayer* layer = font.glyphLayer(code);
        std::vector<int> rows; // from the baseline, negative above it
        // Scans from 20 rows above the baseline to 5 below. The rows come out in ascending order,
        // so front() is the top row and back() the bottom.
        for (int row = -20; row < 6; ++row)
            if (rowHasInk(layer, -layer->current.yOffset + row)) rows.push_back(row);
        return rows;
    };
    const std::vector<int> sign = inkedRows(base, '`');
    ASSERT_FALSE(sign.empty());
    EXPECT_EQ(sign.back(), -1) << "stands on the baseline";
    EXPECT_LE(sign.front(), -8) << "reaches about the capital height";
    // The top row may be at most one row higher than the top row of 'H'.
    EXPECT_GE(sign.front(), inkedRows(base, 'H').front() - 1) << "no taller than a capital";
    EXPECT_GE(sign.size(), 7u) << "a body of several rows (a gap under its lid at most)";
    // back - front is one less than the span's row count, so this accepts at most one empty row
    // inside the body.
    EXPECT_GE(int(sign.size()), sign.back() - sign.front()) << "a body of several rows (a gap under its lid at most)";
    EXPECT_GE(base.glyphAdvance('`'), base.glyphAdvance('n'));
    // The bold face keeps its accent: a few rows high above the baseline.
    const std::vector<int> accent = inkedRows(bold, '`');
    ASSERT_FALSE(accent.empty());
    // The accent's lowest row is at least 7 rows above the baseline, and it is at most 4 rows
    // tall.
    EXPECT_LE(accent.back(), -7);
    EXPECT_LE(accent.size(), 4u);
}

TEST_F(Gfx, BaseFontLineHeights) {
    struct Case {
        double scale;
        int lineHeight, bodyHeight;
    };
    for (const Case& c : {Case{1.0, 17, 11}, Case{1.25, 22, 14}, Case{0.8, 13, 9}}) {
        SCOPED_TRACE(c.scale);
        setUIScaleFactor(c.scale);
        CFont font;
        STREAMS_OK(font.load(CString((kFonts + "base.fnt").c_str())));
        const CFont* fonts[] = {&font};
        // Metrics for a single font at the given scale. The expected values are listed per case
        // above.
        const CFontLineMetrics m = fontLineMetrics(fonts, 1, c.scale);
        EXPECT_EQ(m.lineHeight, c.lineHeight);
        EXPECT_EQ(m.bodyHeight, c.bodyHeight);
        // The glyph cells of the scale's variant span its scaled line.
        const CImageLayer* a = font.glyphLayer('A');
        EXPECT_EQ(a->current.yOffset, -m.ascent);
        // The cell of 'A' must reach from the scaled ascent down to the bottom of the scaled line.
        EXPECT_EQ(a->current.yOffset + a->current.pixelHeight, m.lineHeight - m.ascent);
        // The glyphs follow the scale too: 'M' at 1.25 is wider than at 1.0.
        setUIScaleFactor(1.0);
        CFont unscaled;
        STREAMS_OK(unscaled.load(CString((kFonts + "base.fnt").c_str())));
        // At scale 1.25, for example, the advance of 'M' must be within 1 pixel of 1.25 times its
        // unscaled advance.
        EXPECT_NEAR(font.glyphAdvance('M'), unscaled.glyphAdvance('M') * c.scale, 1.0);
    }
}

// ---- Palettes.

TEST_F(Gfx, PalettesHold853ColoursAnd10Gradients) {
    const char* palettes[] = {"Blue", "Default", "Green", "Military", "Red"};
    std::vector<std::string> firstNames;
    int32_t firstSize = -1;
    for (const char* p : palettes) {
        const std::string name = kPalettes + p + ".pal";
        SCOPED_TRACE(name);
        CResourceReader reader;
        STREAMS_OK(reader.open(CString(name.c_str())));
        CPalette palette;
        // Reads the palette through a reader so the test can check afterwards where the read
        // stopped.
        STREAMS_OK(palette.read(reader));
        int64_t position = 0, size = 0;
        STREAMS_OK(reader.getPosition(position));
        STREAMS_OK(reader.getSize(size));
        EXPECT_EQ(position, size) << "every byte consumed";
        if (firstSize < 0) firstSize = int32_t(size);
        EXPECT_EQ(size, firstSize) << "all palettes of one size";

        EXPECT_EQ(palette.colors.count(), 853);
        EXPECT_EQ(palette.gradients.count(), 10);
        std::vector<std::string> names;
        int steps = 0;
        for (auto it = palette.colors.begin(); it; ++it) {
            names.push_back(it->key.toUtf8());
            // Gradient steps are the colours named "name|index". There are 8 gradients of 32 steps
            // and 2 of 64, so 256 + 128 = 384.
            steps += names.back().find('|') != std::string::npos;
            // Each colour's table points into the embedded bytes and is not owned by the colour.
            EXPECT_NE(it->value->externalTable, nullptr) << names.back();
            EXPECT_FALSE(it->value->ownsTable());
        }
        EXPECT_EQ(steps, 384);
        if (firstNames.empty()) firstNames = names;
        // Every palette must list the same colour names in the same order.
        EXPECT_EQ(names, firstNames);

        const std::map<std::string, int32_t> gradients = {{"Alarm", 32},
                                                          {"Alarm_Active", 32},
                                                          {"Alarm_ActiveHover", 32},
                                                          {"Alarm_Hover", 32},
                                                          {"Bypass_Active", 32},
                                                          {"Bypass_ActiveHover", 32},
                                                          {"LevelMeterZoneGradient", 64},
                                                          {"LevelMeterZoneGradient_Hover", 64},
                                                          {"OfflineRender_Active", 32},
                                                          {"OfflineRender_ActiveHover", 32}};
        for (const auto& [g, n] : gradients) {
            auto it = palette.gradients.find(CString(g.c_str()));
            ASSERT_TRUE(it) << g;
            EXPECT_EQ(it->value, n);
            // The last step exists, e.g. "Alarm|31" for 32 steps, while the bare gradient name is
            // kept only in the gradient map.
            EXPECT_TRUE(palette.colors.contains(CString((g + "|" + std::to_string(n - 1)).c_str())));
            EXPECT_FALSE(palette.colors.contains(CString(g.c_str()))) << "a gradient name is not a colour";
        }
        // A position of 0.5 along the 32-step "Alarm" gradient picks step 16.
        EXPECT_EQ(palette.findColor(CString("Alarm"), 0.5), palette.findColor(CString("Alarm|16"), 0.0));
        ASSERT_NE(palette.defaultColor, nullptr);
        EXPECT_EQ(palette.defaultColor->table(), palette.findColor(CString("Default"), 0.0)->table());
    }
}

TEST_F(Gfx, PaletteOpacities) {
    struct Case {
        const char* name;
        double opacity[5]; // Blue, Default, Green, Military, Red
    };
    const Case cases[] = {
        {"CSPointUnderlay", {0.0, 0.0, 0.0, 0.0, 0.0}},
        {"CSSelectBG_Hover", {0.25, 0.25, 0.25, 0.25, 0.25}},
        {"CrosshairLine", {0.4, 0.4, 0.4, 0.4, 0.4}},
        {"WindowBlocker", {0.5, 0.5, 0.5, 0.5, 0.5}},
        {"CSPointOff", {0.65, 0.65, 0.65, 0.65, 0.65}},
        {"RealisticPanelGradient", {0.7, 0.7, 0.7, 0.7, 0.7}},
        {"LevelMeterWaveform2", {0.75, 0.75, 0.75, 0.75, 0.75}},
        {"HoveredParagraph", {0.8, 0.8, 0.8, 0.8, 0.8}},
        {"PanelGradient", {0.6, 0.7, 0.6, 1.0, 1.0}},
        {"PanelGradient_Hover", {0.6, 0.7, 0.6, 1.0, 1.0}},
        {"PanelTexture", {0.1, 0.5, 0.1, 0.5, 0.5}},
        {"Action", {1, 1, 1, 1, 1}},
        {"Alarm|0", {1, 1, 1, 1, 1}},
    };
    const char* palettes[] = {"Blue", "Default", "Green", "Military", "Red"};
    for (int p = 0; p < 5; ++p) {
        CPalette palette;
        STREAMS_OK(palette.load(CString((kPalettes + palettes[p] + ".pal").c_str())));
        int notOne = 0;
        for (auto it = palette.colors.begin(); it; ++it)
            notOne += it->value->opacity != 1.0;
        // 15 names (with their hover twins) besides PanelGradient and PanelTexture.
        EXPECT_EQ(notOne, 2 * 15 + (p == 3 || p == 4 ? 2 : 4)) << palettes[p];
        for (const Case& c : cases) {
            const CColor* color = palette.findColor(CString(c.name), 0.0);
            ASSERT_NE(color, nullptr);
            // The values are compared exactly, so the stored opacities must be these doubles
            // exactly.
            EXPECT_EQ(color->opacity, c.opacity[p]) << palettes[p] << " " << c.name;
        }
    }
}

TEST_F(Gfx, PaletteRampsFollowTheColourTable) {
    // A plain colour's ramp holds the table's colour at position 128, darker shades below and lighter
    // tints above; "Palette.role" takes another palette's colour; gradient steps run along their ramp.
    struct Case {
        const char* palette;
        const char* name;
        uint32_t rgb; // at position 128
    };
    const Case cases[] = {
        {"Default", "Action", 0xE8A33C},    {"Blue", "Action", 0x4AA8E8},
        {"Red", "Background", 0x2D2023},    {"Red", "PalIconBlue", 0x4AA8E8},
        {"Green", "CustomSpec1", 0xE84A4A}, {"Military", "Shadow", 0x000000},
        {"Default", "Alarm|0", 0x4AD06A},   {"Default", "Alarm|31", 0xE83C3C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.palette) + " " + c.name);
        CPalette palette;
        STREAMS_OK(palette.load(CString((kPalettes + c.palette + ".pal").c_str())));
        const CColor* color = palette.findColor(CString(c.name), 0.0);
        // A result equal to the default colour would mean the name did not resolve, so the case
        // stops there.
        ASSERT_NE(color, palette.defaultColor);
        const uint8_t* t = color->table();
        // The table holds three 256-entry channels: red from 0, green from 256 and blue from 512.
        EXPECT_EQ(t[128], (c.rgb >> 16) & 0xFF);
        EXPECT_EQ(t[256 + 128], (c.rgb >> 8) & 0xFF);
        EXPECT_EQ(t[512 + 128], c.rgb & 0xFF);
        for (int channel = 0; channel < 3; ++channel) {
            // Each channel's darkest end must not be above its middle, and its lightest end must
            // not be below it.
            EXPECT_LE(t[channel * 256], t[channel * 256 + 128]);
            EXPECT_GE(t[channel * 256 + 255], t[channel * 256 + 128]);
        }
    }
    // A hover state is lighter than its colour.
    CPalette palette;
    STREAMS_OK(palette.load(CString((kPalettes + "Default.pal").c_str())));
    const uint8_t* plain = palette.findColor(CString("Button"), 0.0)->table();
    const uint8_t* hover = palette.findColor(CString("Button_Hover"), 0.0)->table();
    // Compares the sums of the three channels at position 128.
    EXPECT_GT(hover[128] + hover[256 + 128] + hover[512 + 128],
              plain[128] + plain[256 + 128] + plain[512 + 128]);
}

// ---- The generator: the embedded bytes are exactly what it writes, on every run.

TEST_F(Gfx, GeneratorIsDeterministic) {
    char folder[] = "/tmp/qor-gfxgen-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string out = folder;
    // Each argument is single-quoted for the shell. GFX_GENERATOR, GFX_SOURCE and GFX_TRUETYPE
    // come from outside this file.
    const std::string command =
        std::string("'") + GFX_GENERATOR + "' '" + GFX_SOURCE + "' '" + out + "' '" + GFX_TRUETYPE + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const CEmbeddedResourceEntry* e = gfxResourceDirectory(); e->item; ++e) {
        const std::string name = e->name;
        // Drops the "../../../Gfx/" prefix, so "../../../Gfx/Fonts/base.fnt" maps to out +
        // "/Fonts/base.fnt".
        const std::string file = out + "/" + name.substr(std::string("../../../Gfx/").size());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        // A file that is missing reads as empty, and the comparison with the embedded bytes then
        // fails.
        EXPECT_EQ(bytes, payload(name)) << name;
    }
    std::filesystem::remove_all(out);
}

// A table fault stops the generator with the table's name and line, and leaves no output file.
TEST_F(Gfx, GeneratorRefusesBrokenTables) {
    using namespace std::string_view_literals;
    struct Case {
        const char* table;
        const char* from;
        // A string_view carries its full length, NULs included, into replace. from has no NUL, so
        // strlen gives its length.
        std::string_view to; // may hold a NUL
        const char* message;
    };
    const Case cases[] = {
        {
            "Palettes/colors.txt",
            "Action                  accent",
            "Action                  nosuchrole",
            "colors.txt:",
        },
        {"Fonts/fonts.txt", "DejaVuSans.ttf ", "NoSuchFace.ttf ", "NoSuchFace.ttf"},
        {"Imagesets/imagesets.txt", "image 60 40x2 hr", "image 60 40x2 nosuchkind", "imagesets.txt:"},
        {"Imagesets/imagesets.txt", "image 71 8x8 dot", "image 70 8x8 dot", "already there"},
        {"Imagesets/imagesets.txt", "image 60 40x2 hr", "image 60 40x2 csslider diagonal knob",
         "vertical or horizontal"},
        {"Palettes/colors.txt", "paneltext  on=Panel\n", "paneltext  on=NoSuchColour\n", "on= names no colour"},
        {"Palettes/colors.txt", "button  text=ButtonText", "button  text=NoSuchColour", "text= names no colour"},
        {"Palettes/colors.txt", "button  text=ButtonText", "panel>panel2  text=ButtonText", "text= needs a plain colour"},
        {"Palettes/colors.txt", "fills Background                130", "fills Background                256",
         "bad ramp entry"},
        // A second palettes line with more palettes than the roles before it have colours for.
        {"Palettes/colors.txt", "role panel2 ", "palettes Default Blue Green Military Red Extra\nrole panel2 ",
         "a second palettes line"},
        // A NUL would cut the name short in the palette, where it becomes (and replaces) "Action".
        {"Palettes/colors.txt", "ActionAlt               accent2", "Action\0Alt               accent2"sv,
         "a NUL character"},
        // Each palette is a file of its own in the output folder.
        {"Palettes/colors.txt", "palettes Default Blue Green Military Red",
         "palettes Default Blue Green Military Blue", "bad palette name 'Blue'"},
        {"Palettes/colors.txt", "palettes Default Blue Green Military Red",
         "palettes Default Blue Green Military ../Red", "bad palette name '../Red'"},
        // A mistyped step count is refused before the colours are made.
        {"Palettes/colors.txt", "gradient Bypass                  32",
         "gradient Bypass                  2000000000", "more than 262144 colours"},
        {"Brushes/brushes.txt", "brush 4.5   4", "brush 4.5   x", "brushes.txt:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        char folder[] = "/tmp/qor-gfxtables-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string root = folder;
        // All four tables are copied for every case, and only the table named by the case is
        // edited, so each run fails on its own change alone.
        for (const char* sub :
             {"Brushes/brushes.txt", "Fonts/fonts.txt", "Imagesets/imagesets.txt", "Palettes/colors.txt"}) {
            std::ifstream in(std::string(GFX_SOURCE) + "/" + sub);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::string(sub) == c.table) {
                const size_t at = text.find(c.from);
                // The unchanged table must still contain the text to replace, or the case would
                // test nothing.
                ASSERT_NE(at, std::string::npos) << c.from;
                // Only the first occurrence is replaced.
                text.replace(at, std::strlen(c.from), c.to);
            }
            // The subfolder is the part of sub before its '/', e.g. "Palettes".
            const std::string dir = root + "/" + std::string(sub).substr(0, std::string(sub).find('/'));
            std::filesystem::create_directories(dir);
            // The unnamed stream is flushed and closed at the end of the statement, before the
            // generator runs.
            std::ofstream(root + "/" + sub) << text;
        }
        const std::string log = root + "/log.txt";
        const std::string command = std::string("'") + GFX_GENERATOR + "' '" + root + "' '" + root +
                                    "/out' '" + GFX_TRUETYPE + "' 2>'" + log + "'";
        // The generator's status must be nonzero for every broken table.
        EXPECT_NE(std::system(command.c_str()), 0);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // The file being written when the fault was met is not left behind.
        std::ifstream partial(root + "/out/Imagesets/button.is");
        // The partial-file check is made only for image set table faults, where button.is is one
        // of the files the generator writes.
        if (std::string(c.table) == "Imagesets/imagesets.txt") {
            EXPECT_FALSE(partial.good());
        }
        // Each case removes its own folder before the next one starts.
        std::filesystem::remove_all(root);
    }
}

} // namespace
