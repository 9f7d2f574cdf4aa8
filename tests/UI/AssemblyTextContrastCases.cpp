// Text as the screen shows it, in every colour scheme: the pixels of a panel's label, a button's caption,
// the header's "Offline" and a selected row of a list stand out from the pixels around them by a
// contrast ratio of at least 4.5.
#include "AssemblySupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "Core/CSharedAttribute.h"
#include "Platform/PointerService.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CButton.h"

namespace asmtest {
namespace {

using ContrastPixel = std::array<int, 3>; // red, green, blue

double contrastPixelLuminance(const ContrastPixel& c) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

double contrastPixelRatio(const ContrastPixel& a, const ContrastPixel& b) {
    const double la = contrastPixelLuminance(a), lb = contrastPixelLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of a rectangle of a picture: the background is the pixel colour most of the rectangle has,
// the text the pixel that differs most from it (a glyph's fully covered pixel).
struct TextContrast {
    ContrastPixel background{}, text{};
    double ratio = 0.0;
    int32_t pixels = 0;
};

TextContrast measureTextContrast(const qor::CLinearBitmap& picture, const qor::CRealRect& r) {
    TextContrast out;
    std::map<ContrastPixel, int32_t> counts;
    std::vector<ContrastPixel> seen;
    for (int32_t y = std::max(0, int32_t(r.y)); y < std::min(picture.height, int32_t(r.y + r.height)); ++y)
        for (int32_t x = std::max(0, int32_t(r.x)); x < std::min(picture.width, int32_t(r.x + r.width)); ++x) {
            const uint8_t* p = picture.pixelRow(y) + size_t(x) * 4;
            const ContrastPixel c{p[2], p[1], p[0]};
            if (counts[c]++ == 0) seen.push_back(c);
            ++out.pixels;
        }
    int32_t most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) {
            most = n;
            out.background = c;
        }
    for (const ContrastPixel& c : seen) {
        const double ratio = contrastPixelRatio(c, out.background);
        if (ratio > out.ratio) {
            out.ratio = ratio;
            out.text = c;
        }
    }
    return out;
}

// The text of a caption on a face that changes from row to row (a lit rim at the top and the bottom, a
// shade towards the middle): each row's background is the colour most of the row has, the text is the
// pixel that differs most from its row's background, and every row that holds glyph pixels is measured
// against its own background; the caption's ratio is the least of its rows'.
TextContrast measureCaptionContrast(const qor::CLinearBitmap& picture, const qor::CRealRect& r) {
    std::vector<TextContrast> rows;
    TextContrast out;
    for (int32_t y = std::max(0, int32_t(r.y)); y < std::min(picture.height, int32_t(r.y + r.height)); ++y) {
        const TextContrast row = measureTextContrast(picture, {r.x, double(y), r.width, 1.0});
        out.pixels += row.pixels;
        if (row.ratio < 1.25) continue; // no glyph on this row
        rows.push_back(row);
        if (row.ratio > out.ratio) {
            out.text = row.text;
            out.ratio = row.ratio;
        }
    }
    for (const TextContrast& row : rows) {
        const double ratio = contrastPixelRatio(out.text, row.background);
        if (ratio <= out.ratio) {
            out.ratio = ratio;
            out.background = row.background;
        }
    }
    if (rows.empty()) out.ratio = 0.0;
    return out;
}

std::ostream& operator<<(std::ostream& o, const TextContrast& t) {
    return o << "text (" << t.text[0] << "," << t.text[1] << "," << t.text[2] << ") on (" << t.background[0]
             << "," << t.background[1] << "," << t.background[2] << "): " << t.ratio;
}

class AssemblyTextContrast : public AssemblyRunningTest {
protected:
    AssemblyTextContrast() : AssemblyRunningTest(1) {}

    static void collectViews(qor::CObject* at, std::vector<qor::CView*>& out) {
        if (!at) return;
        if (auto* v = dynamic_cast<qor::CView*>(at)) out.push_back(v);
        for (int32_t i = 0; i < at->children.count(); ++i)
            collectViews(at->children[i], out);
    }
    // The shown text views below a view whose text colour is `color` and whose title is not empty.
    static std::vector<qor::CTextView*> labels(qor::CObject* below, const char* color) {
        std::vector<qor::CView*> all;
        collectViews(below, all);
        std::vector<qor::CTextView*> out;
        for (qor::CView* v : all) {
            auto* t = dynamic_cast<qor::CTextView*>(v);
            if (!t || !t->area || !t->area->isEffectivelyShown) continue;
            if (t->getAttrString(S("text-color")).toNarrow() != color) continue;
            if (t->getAttrString(S("title")).toNarrow().empty()) continue;
            const qor::CRealRect r = t->viewTotalRect();
            if (r.width < 8 || r.height < 8) continue;
            out.push_back(t);
        }
        return out;
    }
    // The rectangle of a paragraph's first line in a list's window.
    static qor::CRealRect rowRect(qor::CTextView* list, int32_t paragraph) {
        return listRowRect(list, paragraph);
    }
};

TEST_F(AssemblyTextContrast, TextStandsOutFromItsBackgroundInEveryColourScheme) {
    auto* scheme = dynamic_cast<qor::CSharedAttribute*>(find("ui.local-data.ui-color-scheme"));
    ASSERT_NE(scheme, nullptr);
    for (const char* palette : {"Default", "Blue", "Green", "Military", "Red"}) {
        SCOPED_TRACE(palette);
        scheme->storeValue(S(palette));
        ASSERT_EQ(move(main, 799, 479), "");
        settle();
        const qor::CLinearBitmap* picture = pixels(main);
        ASSERT_NE(picture, nullptr);
        qor::CView* mainView = view("ui.main-window");
        ASSERT_NE(mainView, nullptr);

        // A panel's label and a button's caption.
        const std::vector<qor::CTextView*> panelLabels = labels(mainView, "/PanelText");
        ASSERT_FALSE(panelLabels.empty());
        const std::vector<qor::CTextView*> captions = labels(mainView, "/ButtonText");
        qor::CTextView* plainCaption = nullptr;
        for (qor::CTextView* t : captions) {
            auto* b = dynamic_cast<qor::CButton*>(t->parent);
            if (b && !b->isActive && !plainCaption) plainCaption = t;
        }
        ASSERT_NE(plainCaption, nullptr);
        for (qor::CTextView* t : {panelLabels.front(), plainCaption}) {
            const std::string name = t->fullName.toNarrow();
            qor::CRealRect r = t->viewTotalRect();
            // Inside the button's frame.
            if (t != panelLabels.front()) r = {r.x + 3, r.y + 3, r.width - 6, r.height - 6};
            const TextContrast c = measureTextContrast(*picture, r);
            ASSERT_GT(c.pixels, 20) << name;
            EXPECT_GE(c.ratio, 4.5) << name << ": " << c;
        }

        // A caption takes its button's state: on an active face (the group selectors' current rows are
        // active as the editor opens), on a hovered one and on an active one under the pointer.
        qor::CTextView* activeCaption = nullptr;
        for (qor::CTextView* t : captions) {
            auto* b = dynamic_cast<qor::CButton*>(t->parent);
            if (b && b->isActive && !activeCaption) activeCaption = t;
        }
        ASSERT_NE(activeCaption, nullptr);
        struct CaptionCase {
            const char* what;
            qor::CTextView* caption;
            bool isPointerOver;
        };
        for (const CaptionCase& k : {CaptionCase{"an active button", activeCaption, false},
                                     CaptionCase{"an active button under the pointer", activeCaption, true},
                                     CaptionCase{"a button under the pointer", plainCaption, true}}) {
            const qor::CRealRect r = k.caption->viewTotalRect();
            if (k.isPointerOver) {
                ASSERT_EQ(move(main, r.x + r.width / 2, r.y + r.height / 2), "");
                settle();
                const std::string states = dynamic_cast<qor::CView*>(k.caption->parent)->currentLook.stateNames.toNarrow();
                ASSERT_NE(states.find("hover"), std::string::npos) << k.what << ": " << states;
            }
            // Inside the face's rounded corners.
            const TextContrast c =
                measureCaptionContrast(*pixels(main), {r.x + 6, r.y + 3, r.width - 12, r.height - 6});
            ASSERT_GT(c.pixels, 20) << k.what;
            EXPECT_GE(c.ratio, 4.5) << k.what << " (" << k.caption->fullName.toNarrow() << "): " << c;
            if (k.isPointerOver) {
                ASSERT_EQ(move(main, 799, 479), "");
                settle();
            }
        }

        // "Offline" in the header while the host renders offline.
        plugin->setProcessLevel(4);
        plugin->process();
        settle();
        qor::CView* offline = view("ui.main-window.header.offline.label");
        ASSERT_TRUE(offline && offline->area && offline->area->isEffectivelyShown);
        {
            const qor::CRealRect r = offline->viewTotalRect();
            const TextContrast c = measureTextContrast(*pixels(main), {r.x + 4, r.y + 4, r.width - 8, r.height - 8});
            ASSERT_GT(c.pixels, 20);
            EXPECT_GE(c.ratio, 4.5) << "\"Offline\": " << c;
        }
        plugin->setProcessLevel(2);
        plugin->process();
        settle();

        // A selected row: the bank list of "Preset" with the pointer resting on its second bank.
        ASSERT_EQ(click("ui.main-window.header.quick-preset-list"), "");
        std::vector<qor::CWindowRenderer*> open = renderers();
        std::erase(open, main);
        ASSERT_EQ(open.size(), 1u);
        auto* banks = open[0]->parent ? dynamic_cast<qor::CTextView*>(open[0]->parent->findChild(S("list"))) : nullptr;
        ASSERT_TRUE(banks && banks->wrapper);
        const qor::CRealRect row = rowRect(banks, 1);
        ASSERT_GT(row.height, 4.0);
        ASSERT_EQ(move(open[0], row.x + row.width / 2, row.y + row.height / 2), "");
        idle(1000);
        settle();
        ASSERT_EQ(banks->wrapper->selectedParagraph, 1);
        // The pointer leaves the list, so that the measured row shows its selected colours alone.
        ASSERT_EQ(move(main, 799, 479), "");
        settle();
        const qor::CLinearBitmap* listPicture = pixels(open[0]);
        ASSERT_NE(listPicture, nullptr);
        const TextContrast selected = measureTextContrast(*listPicture, row);
        ASSERT_GT(selected.pixels, 20);
        EXPECT_GE(selected.ratio, 4.5) << "a selected row: " << selected;
        for (int i = 0; i < 3; ++i) {
            std::vector<qor::CWindowRenderer*> left = renderers();
            std::erase(left, main);
            if (left.empty()) break;
            EXPECT_EQ(errorText(left.front()->runEvent(S("close-window"))), "");
            settle();
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest
