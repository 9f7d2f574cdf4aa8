// The palettes against their users: every colour name the controls' code asks for (found by reading
// the sources of the user interface) is in each of the five palettes, and every text colour stands out
// from its background in each palette and state.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CResourceReader.h"
#include "Core/StreamsTestSupport.h"
#include "Gfx/GfxResources.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"

using namespace qor;

namespace {

const char* const kPaletteNames[] = {"Blue", "Default", "Green", "Military", "Red"};

class GfxColours : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEmbeddedResources(gfxResourceDirectory()); }
    static void load(CPalette& palette, const char* name) {
        STREAMS_OK(palette.load(CString((std::string("../../../Gfx/Palettes/") + name + ".pal").c_str())));
    }
    static bool has(const CPalette& palette, const std::string& name) {
        const CString key(name.c_str());
        return palette.colors.contains(key) || bool(palette.gradients.find(key));
    }
};

// The text of every source file of the user interface, with its path.
std::vector<std::pair<std::string, std::string>> uiSources() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(QOR_SOURCE_DIR) + "/Sources/UI")) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() ||
            (entry.path().extension() != ".cpp" && entry.path().extension() != ".h"))
            continue;
        std::ifstream in(path);
        files.emplace_back(
            path, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    return files;
}

void collect(const std::string& text, const std::regex& pattern, std::set<std::string>& into) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it)
        for (size_t g = 1; g < it->size(); ++g)
            if ((*it)[g].matched) into.insert((*it)[g].str());
}

// The colour names the controls' code asks palettes for:
// - names given as they are ("/Name", the base names the curve editor switches to, the lookups of the
//   disabled colours, the colours the style and the curve editor set as attributes);
// - the scroller bar's slots and hover states on the bar colour the editor gives every bar,
//   "ScrollerBar";
// - the palette selector's "PalIcon" + palette name on its buttons, with the slots ".|Outer|Inner|Text"
//   and the states "active" and "hover" of the editor's button template.
std::set<std::string> namesTheCodeUses() {
    std::set<std::string> names, scrollerSlots, scrollerStates, iconPrefixes;
    const std::regex absolute(R"re(CString\("/([A-Z][A-Za-z0-9_]+)"\))re");
    const std::regex base(R"re(switchColorBase\(CString\("([A-Za-z0-9_]+)"\)\))re");
    const std::regex lookup(R"re(lookup\(CString\("([A-Za-z0-9_]+)"\)\))re");
    const std::regex attribute(
        R"re(-color"\)?,\s*(?:CString\()?(?:\w+ \? )?"([A-Z]\w*)"(?:\s*:\s*"([A-Z]\w*)")?)re");
    const std::regex slot(R"re(setSlotName\(\d+,\s*CString\("(\w*)"\)\))re");
    const std::regex state(R"re(selectState\(CString\([^;]*?"([A-Z]\w*)")re");
    const std::regex icon(R"re(CString color\("(\w+)"\))re");
    for (const auto& [path, text] : uiSources()) {
        collect(text, absolute, names);
        collect(text, base, names);
        collect(text, lookup, names);
        collect(text, attribute, names);
        if (path.find("CScrollerBar.cpp") != std::string::npos) {
            collect(text, slot, scrollerSlots);
            scrollerSlots.insert(""); // slots named by an empty text take the bar colour itself
            collect(text, state, scrollerStates);
        }
        if (path.find("CSelectorPalette.cpp") != std::string::npos) collect(text, icon, iconPrefixes);
    }
    for (const std::string& s : scrollerSlots) {
        names.insert("ScrollerBar" + s);
        for (const std::string& st : scrollerStates)
            names.insert("ScrollerBar" + s + "_" + st);
    }
    for (const std::string& prefix : iconPrefixes)
        for (const char* palette : kPaletteNames)
            for (const char* s : {"", "Outer", "Inner", "Text"})
                for (const char* st : {"", "_Active", "_Hover", "_ActiveHover"})
                    names.insert(prefix + palette + s + st);
    return names;
}

TEST_F(GfxColours, EveryPaletteHasTheColoursTheCodeAsksFor) {
    const std::set<std::string> names = namesTheCodeUses();
    // The reading of the sources found the names it must: a broken pattern would find none.
    for (const char* known :
         {"CSSelectBG", "CSSegment", "CrosshairLine", "GraphCurrentLines", "CSSliderBarPit", "CSSelectLine",
          "Disabled", "DisabledText", "Panel", "RealisticPanelGradient", "Default", "ScrollerBarEdge_Hilite",
          "ScrollerBar_Hover", "PalIconRedInner_ActiveHover"})
        EXPECT_TRUE(names.count(known)) << known;
    for (const char* p : kPaletteNames) {
        CPalette palette;
        load(palette, p);
        for (const std::string& name : names)
            EXPECT_TRUE(has(palette, name)) << p << " lacks '" << name << "'";
    }
}

// ---- Legibility.

// What the screen shows: glyphs are one-byte layers, drawn in the last entry of the text colour's ramp;
// a background is filled with the entry its view picks.
constexpr int kGlyphEntry = 255;

std::array<double, 3> entry(const CColor& color, int position) {
    const uint8_t* t = color.table();
    return {double(t[position]), double(t[256 + position]), double(t[512 + position])};
}

double luminance(const std::array<double, 3>& c) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

double contrast(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The entries a background's views fill it with in a state: a frame or a button face fills its inside
// with the entry of its bottom-right corner's first pixels (the representative index of the range's
// sixth picture), in the range the view shows in that state (an active button its active face, any
// other its normal one); the curve editor's surface fills at the ramp's end. A
// colour no view fills is read at its middle, the colour itself.
std::set<int> fillEntries(const std::string& background, const std::string& state) {
    struct Fill {
        const char* color;
        const char* imageSet;
    };
    static const Fill frames[] = {{"Button", "button"},   {"Button", "buttonreal"}, {"Panel", "frame"},
                                  {"Panel", "editbox"},   {"Panel", "statusbar"},   {"Panel", "popup"},
                                  {"Background", "popup"}, {"CSBackground", "frame"},
                                  {"OfflineRender", "frame"}};
    std::set<int> out;
    for (const Fill& f : frames) {
        if (background != f.color) continue;
        CImageSet set;
        EXPECT_EQ(set.load(CString((std::string("../../../Gfx/Imagesets/") + f.imageSet + ".is").c_str())), nullptr);
        const bool active = state.find("Active") != std::string::npos;
        for (const char* range : {active ? "Active" : ""}) {
            const CImageRange* r = set.findRange(CString(range));
            if (!r) continue;
            const CImage* image = set.image(r->first + 5);
            EXPECT_TRUE(image && image->layerCount() > 0) << f.imageSet << " " << range;
            if (image && image->layerCount() > 0) out.insert(image->layer(0)->representativeAlpha);
        }
    }
    if (background == "CSBackground") out.insert(255);
    if (out.empty()) out.insert(128);
    return out;
}

TEST_F(GfxColours, TextColoursStandOutFromTheirBackgrounds) {
    // The fills the frames and faces use are found (a broken reading would fall back on the middle).
    EXPECT_EQ(fillEntries("Button", "_Active").size(), 2u) << "the active faces, flat and real";
    EXPECT_GT(fillEntries("Panel", "").size(), 2u);
    // Each text colour "<X>Text<state>" is read on "<X><state>" (the palette icons' text on their
    // "Inner" field); the disabled and greyed texts are meant to recede and are left out.
    const std::regex text(R"re((\w*?)Text(_\w+)?)re");
    int pairs = 0;
    for (const char* p : kPaletteNames) {
        CPalette palette;
        load(palette, p);
        for (auto it = palette.colors.begin(); it; ++it) {
            const std::string name = it->key.toUtf8();
            std::smatch m;
            if (!std::regex_match(name, m, text)) continue;
            std::string background = m[1].str();
            if (background == "Disabled" || background.find("Grey") != std::string::npos) continue;
            if (background.rfind("PalIcon", 0) == 0) background += "Inner";
            const std::string state = m[2].matched ? m[2].str() : "";
            const auto found = palette.colors.find(CString((background + state).c_str()));
            if (!found) continue;
            for (int fill : fillEntries(background, state)) {
                ++pairs;
                EXPECT_GE(contrast(entry(*it->value, kGlyphEntry), entry(*found->value, fill)), 4.5)
                    << p << ": " << name << " on " << background + state << " at " << fill;
            }
        }
    }
    EXPECT_GT(pairs, 5 * 60) << "the text colours with a background of their own";
    // The pairs every window has: the window's text and the panels' text.
    for (const char* p : kPaletteNames) {
        CPalette palette;
        load(palette, p);
        for (auto [t, b] : {std::pair{"BackgroundText", "Background"},
                            {"PanelText", "Panel"},
                            {"ButtonText", "Button"},
                            {"ButtonText_Active", "Button_Active"},
                            {"WindowTitleText", "WindowTitle"}}) {
            ASSERT_TRUE(palette.colors.contains(CString(t)) && palette.colors.contains(CString(b))) << t;
            const std::string name = b, base = name.substr(0, name.find('_'));
            for (int fill : fillEntries(base, name.substr(base.size())))
                EXPECT_GE(contrast(entry(*palette.findColor(CString(t), 0.0), kGlyphEntry),
                                   entry(*palette.findColor(CString(b), 0.0), fill)),
                          4.5)
                    << p << " " << t << " at " << fill;
        }
    }
}

// A button's caption is a text view of its own, drawn in the plain "ButtonText" whatever state its
// button is in: the caption must read on the button's face in each state the face takes (active,
// error, hovered and their combinations), at the shades the face it shows then fills with.
TEST_F(GfxColours, CaptionsReadOnTheirButtonInEveryState) {
    int pairs = 0;
    for (const char* p : kPaletteNames) {
        CPalette palette;
        load(palette, p);
        const CColor* caption = palette.findColor(CString("ButtonText"), 0.0);
        ASSERT_NE(caption, nullptr) << p;
        for (const std::string state : {"", "_Hover", "_Active", "_ActiveHover", "_Error", "_ErrorHover",
                                        "_ActiveError", "_ActiveErrorHover"}) {
            const std::string face = "Button" + state;
            ASSERT_TRUE(palette.colors.contains(CString(face.c_str()))) << p << " lacks " << face;
            const CColor* fill = palette.findColor(CString(face.c_str()), 0.0);
            for (int entryOfFace : fillEntries("Button", state)) {
                ++pairs;
                EXPECT_GE(contrast(entry(*caption, kGlyphEntry), entry(*fill, entryOfFace)), 4.5)
                    << p << ": ButtonText on " << face << " at " << entryOfFace;
            }
        }
    }
    // Each scheme: four states on the normal face, four on the two active faces (flat and real).
    EXPECT_EQ(pairs, 5 * (4 + 4 * 2));
}

// The rows of lists: a text view fills its selected row with its select colour and its hovered row
// with its hover colour, each at the light end of the colour's ramp (position 255), and writes the
// selected row's text in the select text colour and a hovered row's in the list's own text colour
// (the panel's). Each must read on its fill in every scheme (a selected row in each state too), the
// hover fill blended at its opacity over the panel.
TEST_F(GfxColours, SelectedAndHoveredRowsKeepTheirTextLegible) {
    auto at = [](const CColor& c, int position) { return entry(c, position); };
    auto ratio = [](const std::array<double, 3>& a, const std::array<double, 3>& b) { return contrast(a, b); };
    int pairs = 0;
    for (const char* p : kPaletteNames) {
        CPalette palette;
        load(palette, p);
        for (const std::string state : {"", "_Hover"}) {
            auto color = [&](const std::string& name) { return palette.findColor(CString((name + state).c_str()), 0.0); };
            CColor* fill = color("Selection");
            CColor* text = color("SelectionText");
            CColor* hover = color("HoveredParagraph");
            CColor* panel = color("Panel");
            CColor* panelText = color("PanelText");
            ASSERT_TRUE(fill && text && hover && panel && panelText) << p << state;
            EXPECT_GE(ratio(at(*text, kGlyphEntry), at(*fill, 255)), 4.5) << p << state << ": a selected row";
            const double o = hover->opacity;
            std::array<double, 3> hovered{};
            for (int k = 0; k < 3; ++k)
                hovered[k] = o * at(*hover, 255)[k] + (1.0 - o) * at(*panel, 128)[k];
            // The lists that hover their rows have no hover state of their own: their rows are drawn in
            // the plain colours.
            if (state.empty()) {
                EXPECT_GE(ratio(at(*panelText, kGlyphEntry), hovered), 4.5) << p << ": a hovered row";
            }
            pairs += state.empty() ? 2 : 1;
        }
    }
    EXPECT_EQ(pairs, 5 * 3);
}

} // namespace
