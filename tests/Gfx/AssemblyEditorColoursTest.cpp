// The editor's description against the palettes: every colour name it gives (a view's colour, its
// colour slots and the colour states of its view states, text colours, colour-swatch entries with their
// hover twins, colours of images in mark-up) is in each of the five palettes.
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
#include "Other/CPalette.h"

using namespace qor;

namespace {

const char* const kPalettes[] = {"Blue", "Default", "Green", "Military", "Red"};

// Attributes whose value is one colour name.
const std::set<std::string> kColourAttributes = {"color",
                                                 "text-color",
                                                 "text-color1",
                                                 "text-color2",
                                                 "paragraph-hover-color",
                                                 "paragraph-select-color",
                                                 "paragraph-select-text-color",
                                                 "segment-underlay-color",
                                                 "curpos-active-color"};

struct Element {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string get(const std::string& name) const {
        for (const auto& [n, v] : attributes)
            if (n == name) return v;
        return "";
    }
};

// A literal value: not empty and not a link to another object's attribute ("{...}").
bool literal(const std::string& value) {
    return !value.empty() && value.find('{') == std::string::npos;
}

std::string colourName(std::string value) {
    if (!value.empty() && value[0] == '/') value.erase(0, 1);
    return value;
}

std::set<std::string> namesTheDescriptionUses(const std::string& xml) {
    std::set<std::string> names;
    // Comments out, then one element at a time, kept on a stack for the view states of a view.
    const std::string text = std::regex_replace(xml, std::regex("<!--[\\s\\S]*?-->"), "");
    const std::regex tag(R"re(<(/?)([\w:.-]+)((?:\s+[\w:.-]+="[^"]*")*)\s*(/?)>)re");
    const std::regex attribute(R"re(([\w:.-]+)="([^"]*)")re");
    const std::regex markupImage(R"re(\[IMG=[^\]:]*:([A-Za-z0-9_]+)\])re");
    std::vector<Element> open;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[1].length() > 0) {
            if (!open.empty()) open.pop_back();
            continue;
        }
        Element e{m[2].str(), {}};
        const std::string attrs = m[3].str();
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute);
             a != std::sregex_iterator(); ++a)
            e.attributes.emplace_back((*a)[1].str(), (*a)[2].str());
        for (const auto& [name, value] : e.attributes) {
            for (auto i = std::sregex_iterator(value.begin(), value.end(), markupImage);
                 i != std::sregex_iterator(); ++i)
                names.insert((*i)[1].str());
            if (kColourAttributes.count(name) && literal(value)) names.insert(colourName(value));
        }
        const std::string base = e.get("color");
        if (literal(base)) {
            // The slots of a view's images: base + slot name ("." is the base itself).
            const std::string slots = e.get("color-slots");
            size_t start = 0;
            while (literal(slots) && start <= slots.size()) {
                const size_t bar = slots.find('|', start);
                const std::string slot = slots.substr(start, bar == std::string::npos ? bar : bar - start);
                if (!slot.empty() && slot != ".") names.insert(colourName(base) + slot);
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            // A colour-swatch entry: the curve editor draws a point in it, and its hover twin under the
            // pointer.
            if (e.get("is-color") == "true" || e.get("is-color") == "1")
                names.insert(colourName(base) + "_Hover");
        }
        // A view state's colour state on its view's colour.
        const std::string state = e.get("color-state");
        if (literal(state) && !open.empty() && literal(open.back().get("color")))
            names.insert(colourName(open.back().get("color")) + "_" + state);
        if (m[4].length() == 0) open.push_back(e);
    }
    return names;
}

TEST(AssemblyEditorColours, EveryPaletteHasTheColoursTheDescriptionGives) {
    registerEmbeddedResources(gfxResourceDirectory());
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/Gfx/Descriptions/UserInterface.xml");
    ASSERT_TRUE(in.good());
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::set<std::string> names = namesTheDescriptionUses(xml);
    EXPECT_TRUE(names.count("Background")) << "the windows' colour";
    for (const char* p : kPalettes) {
        CPalette palette;
        STREAMS_OK(palette.load(CString((std::string("../../../Gfx/Palettes/") + p + ".pal").c_str())));
        for (const std::string& name : names) {
            const CString key(name.c_str());
            EXPECT_TRUE(palette.colors.contains(key) || bool(palette.gradients.find(key)))
                << p << " lacks '" << name << "', which the editor's description uses";
        }
    }
}

// The reading itself, on a small description.
TEST(AssemblyEditorColours, ReadsColoursSlotsStatesSwatchesAndMarkup) {
    const std::string xml = R"(<qor:description>
      <!-- <ui:view color="Commented"/> -->
      <ui:view qor:name="a" color="Panel" color-slots=".|Outer|Inner" text-color="/PanelText">
        <ui:view-state qor:name="hover" color-state="Hover"/>
        <ui:textview title="A[IMG=is.button#ArrowRight:Action]B" color="{link}"/>
      </ui:view>
      <core:object qor:name="swatch"><core:object is-color="true" index="0" color="CSPoint"/></core:object>
    </qor:description>)";
    const std::set<std::string> names = namesTheDescriptionUses(xml);
    EXPECT_EQ(names, (std::set<std::string>{"Panel", "PanelOuter", "PanelInner", "PanelText", "Panel_Hover",
                                            "Action", "CSPoint", "CSPoint_Hover"}));
}

} // namespace
