// The embedded pictures fit the role their index has where the controls draw them: frame pieces tile
// without seams around a centre of the same shade, point pictures sit centred on their position with
// their half-pixel variants, ruler marks run from the ruled view's edge by kind, side and direction,
// scroller and slider tracks repeat along their axis, and the button states, the A/B switch's "B", the
// checkbox tick and the palette icon's four colour slots are drawn.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CResourceReader.h"
#include "Core/StreamsTestSupport.h"
#include "Gfx/GfxResources.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "Other/RunLength.h"
#include "Other/UIScale.h"

using namespace qor;

namespace {

const double kScales[] = {0.8, 1.0, 1.25};

// One layer of the variant in use, expanded: value and alpha per pixel.
struct Pixels {
    int width = 0, height = 0, xOffset = 0, yOffset = 0, slot = 0;
    std::vector<uint8_t> value, alpha;
    uint8_t v(int x, int y) const { return value[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t a(int x, int y) const { return alpha[size_t(y) * size_t(width) + size_t(x)]; }
};

Pixels expand(const CImageLayer* layer) {
    Pixels p;
    p.width = layer->current.pixelWidth;
    p.height = layer->current.pixelHeight;
    p.xOffset = layer->current.xOffset;
    p.yOffset = layer->current.yOffset;
    p.slot = layer->colorSlot;
    std::vector<uint8_t> raw(size_t(p.width) * size_t(p.height) * 2);
    EXPECT_TRUE(
        decodeRunLengthBlock(layer->pixelData(), layer->pixelDataSize(), p.width, p.height, 2, raw.data()));
    for (size_t i = 0; i < raw.size(); i += 2) {
        p.value.push_back(raw[i]);
        p.alpha.push_back(raw[i + 1]);
    }
    return p;
}

class GfxRoles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEmbeddedResources(gfxResourceDirectory()); }
    void TearDown() override { setUIScaleFactor(1.0); }

    // The set as read at `scale` (each layer's current variant is the scale's).
    static CImageSet& load(CImageSet& set, const char* name, double scale) {
        setUIScaleFactor(scale);
        EXPECT_EQ(set.load(CString((std::string("../../../Gfx/Imagesets/") + name + ".is").c_str())), nullptr)
            << name;
        return set;
    }
    static Pixels layer(CImageSet& set, int index, int layerIndex = 0) {
        CImage* image = set.image(index);
        if (!image || image->layerCount() <= layerIndex) {
            ADD_FAILURE() << "no image " << index << " layer " << layerIndex;
            return Pixels();
        }
        return expand(image->layer(layerIndex));
    }
};

// ---- Frames.

// The frame view's pieces relative to the range's first image.
enum { kBottom, kLeft, kRight, kTop, kBottomLeft, kBottomRight, kTopLeft, kTopRight };

struct FrameCase {
    const char* set;
    int first;
};

TEST_F(GfxRoles, FramePiecesTileWithoutSeamsAroundTheirCentreFill) {
    const FrameCase cases[] = {{"button", 1},       {"button", 11},     {"button", 21}, {"buttonreal", 1},
                               {"buttonreal", 11},  {"buttonreal", 21}, {"editbox", 1}, {"frame", 1},
                               {"instancename", 1}, {"popup", 1},       {"popup2", 1},  {"shadow", 1},
                               {"shadowhard", 1},   {"statusbar", 1}};
    for (const FrameCase& c : cases) {
        for (double scale : kScales) {
            SCOPED_TRACE(std::string(c.set) + " " + std::to_string(c.first) + " at " + std::to_string(scale));
            CImageSet set;
            load(set, c.set, scale);
            const int layers = set.image(c.first)->layerCount();
            for (int l = 0; l < layers; ++l) {
                Pixels piece[8];
                for (int k = 0; k < 8; ++k)
                    piece[k] = layer(set, c.first + k, l);
                // The edges repeat: the same along their axis.
                for (int k : {kBottom, kTop})
                    for (int y = 0; y < piece[k].height; ++y)
                        for (int x = 1; x < piece[k].width; ++x)
                            ASSERT_TRUE(piece[k].v(x, y) == piece[k].v(0, y) &&
                                        piece[k].a(x, y) == piece[k].a(0, y))
                                << "edge " << k << " changes along its row " << y;
                for (int k : {kLeft, kRight})
                    for (int y = 1; y < piece[k].height; ++y)
                        for (int x = 0; x < piece[k].width; ++x)
                            ASSERT_TRUE(piece[k].v(x, y) == piece[k].v(x, 0) &&
                                        piece[k].a(x, y) == piece[k].a(x, 0))
                                << "edge " << k << " changes along its column " << x;
                // Corners and edges of a side are as thick as each other.
                EXPECT_EQ(piece[kTop].height, piece[kTopLeft].height);
                EXPECT_EQ(piece[kTop].height, piece[kTopRight].height);
                EXPECT_EQ(piece[kBottom].height, piece[kBottomLeft].height);
                EXPECT_EQ(piece[kBottom].height, piece[kBottomRight].height);
                EXPECT_EQ(piece[kLeft].width, piece[kTopLeft].width);
                EXPECT_EQ(piece[kLeft].width, piece[kBottomLeft].width);
                EXPECT_EQ(piece[kRight].width, piece[kTopRight].width);
                EXPECT_EQ(piece[kRight].width, piece[kBottomRight].width);
                if (l != 0) continue;
                // The centre is filled with the colour slot of the bottom-right piece at its representative
                // value: the edges' sides that face the centre are opaque and of that very shade.
                const int fill = set.image(c.first + kBottomRight)->layer(0)->representativeAlpha;
                auto faces = [&](const Pixels& p, int x, int y) {
                    EXPECT_EQ(p.a(x, y), 255) << x << "," << y;
                    EXPECT_EQ(p.v(x, y), fill) << x << "," << y;
                };
                faces(piece[kTop], 0, piece[kTop].height - 1);
                faces(piece[kBottom], 0, 0);
                faces(piece[kLeft], piece[kLeft].width - 1, 0);
                faces(piece[kRight], 0, 0);
            }
        }
    }
}

TEST_F(GfxRoles, GroupCaptionIsATopStripWithoutCentre) {
    for (double scale : kScales) {
        CImageSet set;
        load(set, "groupcaption", scale);
        // Only the top edge and the top corners: no bottom-right piece, so no centre fill.
        for (int i = 1; i <= 8; ++i)
            EXPECT_EQ(set.image(i) != nullptr, i == 1 + kTop || i == 1 + kTopLeft || i == 1 + kTopRight) << i;
        const Pixels top = layer(set, 1 + kTop);
        for (int y = 0; y < top.height; ++y)
            for (int x = 1; x < top.width; ++x)
                ASSERT_EQ(top.v(x, y), top.v(0, y));
        // Rounded top corners: the outer corner pixel is (almost) clear, the inner one opaque.
        const Pixels tl = layer(set, 1 + kTopLeft);
        EXPECT_LT(tl.a(0, 0), 128);
        EXPECT_EQ(tl.a(tl.width - 1, tl.height - 1), 255);
    }
}

// The shade inside a face (its centre fill) and the mean shades of its top and bottom edges.
struct Face {
    int inside;
    double top, bottom;
};
double meanShade(const Pixels& p) {
    double sum = 0, weight = 0;
    for (size_t i = 0; i < p.value.size(); ++i) {
        sum += p.value[i] * p.alpha[i];
        weight += p.alpha[i];
    }
    return weight > 0 ? sum / weight : 0;
}
Face faceOf(CImageSet& set, int first) {
    return {set.image(first + kBottomRight)->layer(0)->representativeAlpha,
            meanShade(expand(set.image(first + kTop)->layer(0))),
            meanShade(expand(set.image(first + kBottom)->layer(0)))};
}

TEST_F(GfxRoles, ButtonStatesLookRaisedPushedAndActive) {
    for (const char* name : {"button", "buttonreal"}) {
        for (double scale : kScales) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale));
            CImageSet set;
            load(set, name, scale);
            const Face normal = faceOf(set, 1), pushed = faceOf(set, 11), active = faceOf(set, 21);
            // Raised faces are lit along the top and shaded along the bottom, a pushed one the other way
            // round and darker inside; an active one is lighter inside.
            EXPECT_GT(normal.top, normal.bottom + 10);
            EXPECT_GT(active.top, active.bottom + 10);
            EXPECT_LT(pushed.top + 10, pushed.bottom);
            EXPECT_LT(pushed.inside, normal.inside);
            EXPECT_GT(active.inside, normal.inside);
        }
    }
}

// ---- Point pictures.

// The middle of a picture's ink (alpha-weighted), in pixels from the position it is drawn at.
struct Middle {
    double x = 0, y = 0, ink = 0;
};
Middle middleOf(const Pixels& p) {
    Middle m;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double a = p.a(x, y) / 255.0;
            m.x += a * (x + 0.5 + p.xOffset);
            m.y += a * (y + 0.5 + p.yOffset);
            m.ink += a;
        }
    if (m.ink > 0) {
        m.x /= m.ink;
        m.y /= m.ink;
    }
    return m;
}

TEST_F(GfxRoles, SurfacePointsSitOnTheirPositionInFourHalfPixelVariants) {
    // Points and their highlights: variant v of an image group lies half a pixel right (bit 0) and down
    // (bit 1) of the position.
    const int groups[] = {0, 10, 20, 30, 40, 70};
    for (double scale : kScales) {
        CImageSet set;
        load(set, "csurface", scale);
        for (int g : groups) {
            for (int v = 0; v < 4; ++v) {
                SCOPED_TRACE("image " + std::to_string(g + v) + " at " + std::to_string(scale));
                const Middle m = middleOf(layer(set, g + v));
                ASSERT_GT(m.ink, 4.0);
                EXPECT_NEAR(m.x, (v & 1) ? 0.5 : 0.0, 0.3);
                EXPECT_NEAR(m.y, (v & 2) ? 0.5 : 0.0, 0.3);
            }
        }
        // Slider knobs, their shadows and the track caps are centred on their position too.
        for (int i : {100, 101, 102, 104, 200, 201, 202, 204}) {
            const Pixels p = layer(set, i);
            EXPECT_EQ(p.xOffset, -(p.width / 2)) << i;
            EXPECT_EQ(p.yOffset, -(p.height / 2)) << i;
        }
    }
}

// How much of the picture's square around its middle the ink fills: about pi/4 for a disc, 1/2 for a
// diamond.
double fullness(const Pixels& p) {
    double ink = 0;
    for (uint8_t a : p.alpha)
        ink += a / 255.0;
    return ink / double(p.width * p.height);
}

TEST_F(GfxRoles, AnchorsHighlightsAndTheCurrentPointDiffer) {
    CImageSet set;
    load(set, "csurface", 1.0);
    const Pixels point = layer(set, 0), anchor = layer(set, 30);
    EXPECT_GT(fullness(point), 0.5) << "a round knob";
    EXPECT_LT(fullness(anchor), 0.47) << "a diamond";
    // The highlights of selected and current points are rings round the point: clear in the middle,
    // and the current one's is the larger and brighter.
    const Pixels selected = layer(set, 10), current = layer(set, 20);
    EXPECT_EQ(selected.a(selected.width / 2, selected.height / 2), 0);
    EXPECT_EQ(current.a(current.width / 2, current.height / 2), 0);
    EXPECT_GT(current.width, selected.width);
    EXPECT_GT(selected.width, point.width);
    auto brightest = [](const Pixels& p) {
        int best = 0;
        for (size_t i = 0; i < p.value.size(); ++i)
            if (p.alpha[i] == 255) best = std::max(best, int(p.value[i]));
        return best;
    };
    EXPECT_GT(brightest(current), brightest(selected));
    // The current anchor's mark is a diamond ring, clear in the middle too.
    const Pixels anchorCurrent = layer(set, 70);
    EXPECT_EQ(anchorCurrent.a(anchorCurrent.width / 2, anchorCurrent.height / 2), 0);
}

TEST_F(GfxRoles, SelectionEdgesAreDashedLinesOnePixelThick) {
    for (double scale : kScales) {
        CImageSet set;
        load(set, "csurface", scale);
        for (int i : {50, 60}) {
            SCOPED_TRACE(i);
            const Pixels p = layer(set, i);
            const bool horizontal = i == 50;
            EXPECT_EQ(horizontal ? p.height : p.width, 1);
            EXPECT_EQ(p.xOffset, 0);
            EXPECT_EQ(p.yOffset, 0);
            int light = 0, dark = 0;
            for (size_t k = 0; k < p.value.size(); ++k) {
                EXPECT_EQ(p.alpha[k], 255);
                (p.value[k] > 128 ? light : dark)++;
            }
            EXPECT_GT(light, 0);
            EXPECT_GT(dark, 0);
        }
    }
}

TEST_F(GfxRoles, SliderTracksRunTheWholePlotAndRepeatAlongIt) {
    for (double scale : kScales) {
        CImageSet set;
        load(set, "csurface", scale);
        const Pixels vertical = layer(set, 103), horizontal = layer(set, 203);
        EXPECT_GE(vertical.height, 1000 * scale);
        EXPECT_GE(horizontal.width, 1000 * scale);
        // Centred across the track, starting at the track's start.
        EXPECT_EQ(vertical.xOffset, -(vertical.width / 2));
        EXPECT_EQ(vertical.yOffset, 0);
        EXPECT_EQ(horizontal.xOffset, 0);
        EXPECT_EQ(horizontal.yOffset, -(horizontal.height / 2));
        for (int y = 1; y < vertical.height; ++y)
            for (int x = 0; x < vertical.width; ++x)
                ASSERT_EQ(vertical.a(x, y), vertical.a(x, 0));
        for (int y = 0; y < horizontal.height; ++y)
            for (int x = 1; x < horizontal.width; ++x)
                ASSERT_EQ(horizontal.a(x, y), horizontal.a(0, y));
        // The caps' groove is as wide as the body's.
        const Pixels start = layer(set, 102);
        for (int x = 0; x < vertical.width; ++x)
            EXPECT_EQ(start.a(x, start.height - 1), vertical.a(x, 0)) << x;
    }
}

// ---- Ruler marks.

TEST_F(GfxRoles, RulerMarksRunFromTheEdgeBySideDirectionAndKind) {
    for (double scale : kScales) {
        CImageSet set;
        load(set, "ruler", scale);
        for (int side = 0; side < 4; ++side) {
            for (int outward = 0; outward < 2; ++outward) {
                int previousLength = 0;
                for (int kind = 0; kind < 3; ++kind) {
                    const int index = kind * 8 + side * 2 + outward;
                    SCOPED_TRACE("mark " + std::to_string(index) + " at " + std::to_string(scale));
                    const Pixels p = layer(set, index);
                    // The inked pixels, in coordinates relative to the point the mark is drawn at.
                    int x0 = 1 << 20, x1 = -(1 << 20), y0 = 1 << 20, y1 = -(1 << 20), n = 0;
                    for (int y = 0; y < p.height; ++y)
                        for (int x = 0; x < p.width; ++x)
                            if (p.a(x, y) > 0) {
                                x0 = std::min(x0, x + p.xOffset), x1 = std::max(x1, x + p.xOffset);
                                y0 = std::min(y0, y + p.yOffset), y1 = std::max(y1, y + p.yOffset);
                                ++n;
                            }
                    ASSERT_GT(n, 0);
                    const bool acrossTopOrBottom = side < 2;
                    // One pixel wide, on the point's column (row).
                    if (acrossTopOrBottom) {
                        EXPECT_EQ(x0, 0);
                        EXPECT_EQ(x1, 0);
                    } else {
                        EXPECT_EQ(y0, 0);
                        EXPECT_EQ(y1, 0);
                    }
                    // Top and left rulers: away from the ruled view is up or left, into it down or right
                    // from the point; bottom and right rulers the other way round. The point itself is
                    // the first pixel of the ruled view (top, left) or the first one past it.
                    const bool before = (side == 0 || side == 2) ? outward == 1 : outward == 0;
                    const int from = acrossTopOrBottom ? y0 : x0, to = acrossTopOrBottom ? y1 : x1;
                    if (before)
                        EXPECT_EQ(to, -1);
                    else
                        EXPECT_EQ(from, 0);
                    EXPECT_GT(to - from + 1, previousLength) << "longer by kind";
                    previousLength = to - from + 1;
                }
            }
        }
    }
}

// ---- Scroller.

TEST_F(GfxRoles, ScrollerTrackAndThumbBodyRepeatAlongTheBarAndCapsRoundTheirEnds) {
    for (double scale : kScales) {
        CImageSet set;
        load(set, "scroller", scale);
        for (int base : {0, 10}) {
            const bool horizontal = base == 10;
            SCOPED_TRACE(std::string(horizontal ? "horizontal" : "vertical") + " at " +
                         std::to_string(scale));
            auto alongIs = [&](const Pixels& p, int u, int v) {
                return horizontal ? std::make_pair(p.v(u, v), p.a(u, v))
                                  : std::make_pair(p.v(v, u), p.a(v, u));
            };
            for (int part : {0, 1}) { // the track, the thumb's body
                const Pixels p = layer(set, base + part);
                const int length = horizontal ? p.width : p.height,
                          thickness = horizontal ? p.height : p.width;
                for (int u = 1; u < length; ++u)
                    for (int v = 0; v < thickness; ++v)
                        ASSERT_EQ(alongIs(p, u, v), alongIs(p, 0, v)) << "part " << part;
            }
            // The end cap (1 relative) is rounded at its far end, the start cap (2) at its near end;
            // the handles carry grip lines their caps do not.
            auto cornerAlpha = [&](const Pixels& p, bool atEnd) {
                const int length = horizontal ? p.width : p.height;
                return alongIs(p, atEnd ? length - 1 : 0, 1).second;
            };
            const Pixels endCap = layer(set, base + 2), startCap = layer(set, base + 3);
            EXPECT_LT(cornerAlpha(endCap, true), cornerAlpha(endCap, false));
            EXPECT_LT(cornerAlpha(startCap, false), cornerAlpha(startCap, true));
            EXPECT_NE(layer(set, base + 4).value, endCap.value);
            EXPECT_NE(layer(set, base + 5).value, startCap.value);
        }
    }
}

// ---- Small pictures of buttons.

TEST_F(GfxRoles, SwitchFacesTickAndPaletteIconSlots) {
    CImageSet ab;
    load(ab, "buttonab", 1.0);
    // The switch's faces carry no letter of their own (its labels write "A" and "B" over them): in
    // colour slot 1 only the outline, clear inside; state A lights the left half of the face, state "B"
    // the right half.
    for (int index : {1, 2}) {
        ASSERT_EQ(ab.image(index)->layerCount(), 2) << index;
        const Pixels outline = layer(ab, index, 1);
        EXPECT_EQ(outline.slot, 1);
        int ink = 0;
        for (int y = 3; y < outline.height - 3; ++y)
            for (int x = 3; x < outline.width - 3; ++x)
                ink += outline.a(x, y) > 0;
        EXPECT_EQ(ink, 0) << "image " << index << " draws something inside its outline";
    }
    const Pixels a = layer(ab, 1), b = layer(ab, 2);
    ASSERT_EQ(a.width, b.width);
    const int y = a.height / 2, left = a.width / 4, right = a.width * 3 / 4;
    EXPECT_GE(int(a.v(left, y)), int(a.v(right, y)) + 30) << "state A lights the left half";
    EXPECT_GE(int(b.v(right, y)), int(b.v(left, y)) + 30) << "state B lights the right half";
    EXPECT_EQ(a.v(left, y), b.v(right, y));
    EXPECT_EQ(a.v(right, y), b.v(left, y));

    // "Tick": a tick mark alone (no box: the corners are clear), ink in the middle.
    CImageSet checkbox;
    load(checkbox, "checkbox", 1.0);
    const Pixels tick = layer(checkbox, 2), box = layer(checkbox, 1);
    EXPECT_EQ(tick.a(0, 0), 0);
    EXPECT_EQ(tick.a(tick.width - 1, tick.height - 1), 0);
    EXPECT_GT(box.a(box.width / 2, 1), 0) << "the box has a border";
    EXPECT_EQ(tick.a(tick.width / 2, 1), 0) << "the tick has none";
    EXPECT_GT(fullness(tick), 0.1);

    // The palette icon: one layer per colour slot 0 to 3, each drawn.
    CImageSet palicon;
    load(palicon, "palicon", 1.0);
    for (int i : {0, 1}) {
        std::vector<int> slots;
        for (int l = 0; l < palicon.image(i)->layerCount(); ++l) {
            const Pixels p = layer(palicon, i, l);
            slots.push_back(p.slot);
            EXPECT_GT(fullness(p), 0.01) << "slot " << p.slot;
        }
        std::sort(slots.begin(), slots.end());
        EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3}));
    }
}

} // namespace
