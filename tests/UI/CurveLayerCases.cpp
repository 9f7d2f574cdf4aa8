// The control surface layer object: one table of the points it builds from its description (count or
// point children, balanced spreading along either axis, the children's colour, kind and positions, the
// numbering base), the count held to the count parameter's maximum, and the rebuilds its attributes
// and count parameter cause.
#include "CurveDrawSupport.h"

#include <gtest/gtest.h>

using namespace curvetest;

namespace {

// Adds nothing to CurveDrawTree; it only gives the layer cases their own suite.
class CurveLayer : public CurveDrawTree {};

// The expected state of one built point, compared exactly; numberBase follows the base-point-num
// attribute, so "A" expects 65.
struct Built {
    double x, y;
    int kind, color, numberBase;
};

// One row of the table: the layer's attributes, one attribute set per point child, and the points
// expected in order (an empty list means no points are built).
struct LayerCase {
    const char* name;
    Attrs attrs;
    std::vector<Attrs> children;
    std::vector<Built> points;
};

TEST_F(CurveLayer, BuildTable) {
    // What the rows expect: balanced points spread 0, 0.5, 1 along y, or along x when vertical,
    // and a single one sits at 0.5; unbalanced ones stay at 0. A point-count of 4 beats the one
    // child, so all four points take the layer's kind 3, colour 2 and base 65. A child's colour -1
    // takes the layer's 5, while a child without a colour gets 0.
    const std::vector<LayerCase> cases = {
        {"three children, balanced vertical", {{"is-balanced", "true"}, {"is-vertical", "true"}}, {{}, {}, {}},
         {{0, 0, 0, 0, 49}, {0.5, 0, 0, 0, 49}, {1, 0, 0, 0, 49}}},
        {"three children, balanced", {{"is-balanced", "true"}}, {{}, {}, {}},
         {{0, 0, 0, 0, 49}, {0, 0.5, 0, 0, 49}, {0, 1, 0, 0, 49}}},
        {"three children, not balanced", {}, {{}, {}, {}}, {{0, 0, 0, 0, 49}, {0, 0, 0, 0, 49}, {0, 0, 0, 0, 49}}},
        {"one counted point, balanced", {{"point-count", "1"}, {"is-balanced", "true"}}, {}, {{0, 0.5, 0, 0, 49}}},
        {"one child, balanced vertical", {{"is-balanced", "true"}, {"is-vertical", "true"}}, {{}}, {{0.5, 0, 0, 0, 49}}},
        {"a count wins over children", {{"point-count", "4"}, {"kind", "anchor"}, {"color", "2"}, {"base-point-num", "A"}},
         {{{"kind", "point"}, {"x", "0.3"}}},
         {{0, 0, 3, 2, 65}, {0, 0, 3, 2, 65}, {0, 0, 3, 2, 65}, {0, 0, 3, 2, 65}}},
        {"a negative count", {{"point-count", "-2"}}, {{}}, {}},
        {"children's colour, kind and positions", {{"color", "5"}, {"kind", "anchor"}},
         {{{"color", "-1"}, {"x", "0.25"}, {"y", "0.75"}}, {{"kind", "point"}}, {{"kind", "other"}, {"color", "3"}}},
         {{0.25, 0.75, 3, 5, 49}, {0, 0, 0, 0, 49}, {0, 0, 3, 3, 49}}},
        {"an empty x is balanced", {{"is-balanced", "true"}, {"is-vertical", "true"}}, {{{"x", ""}}, {{"x", "0.9"}}},
         {{0, 0, 0, 0, 49}, {0.9, 0, 0, 0, 49}}},
    };
    openSpy();
    int serial = 0;
    // All cases load into one surface, so each layer gets a new name (layer1, layer2, ...) and
    // findLayerByName finds this case's layer, not an earlier one.
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "layer" + std::to_string(++serial);
        objtest::Entry entry = layerEntry(name, c.attrs);
        for (const Attrs& child : c.children)
            entry.child(csPoint(child));
        load(surface, surfaceNode().child(entry));
        const int32_t l = s->findLayerByName(CString(name.c_str()));
        ASSERT_GE(l, 0);
        // Checked with ASSERT so the loop below never reads past the built points.
        ASSERT_EQ(layer(l).pointCount, int32_t(c.points.size()));
        for (size_t i = 0; i < c.points.size(); ++i) {
            const qor::CControlSurfacePoint& p = layer(l).points[int(i)];
            EXPECT_EQ(p.x, c.points[i].x) << i;
            EXPECT_EQ(p.y, c.points[i].y) << i;
            EXPECT_EQ(p.kind, c.points[i].kind) << i;
            EXPECT_EQ(p.color, c.points[i].color) << i;
            EXPECT_EQ(p.numberBase, c.points[i].numberBase) << i;
            // Every built point, from a count or from a child, is expected to be enabled.
            EXPECT_TRUE(p.isEnabled);
        }
    }
}

// The count (attribute or count parameter) never passes the count parameter's maximum (7 here).
TEST_F(CurveLayer, CountsAreHeldToTheCountParametersMaximum) {
    openSpy();
    // The attribute asks for 12, but the count parameter's value of 3 replaces it once the
    // parameter comes in.
    const int32_t l = bands({{"point-count", "12"}});
    EXPECT_EQ(layer(l).pointCount, 3); // the count parameter's value has come in
    // 12 is held to the maximum 7, and both the point-count attribute and the points array follow
    // that.
    setPlain("count", {12.0});
    EXPECT_EQ(layer(l).pointCount, 7);
    auto* object = s->findChild(CString("bands"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getAttrInt(CString("point-count")), 7);
    EXPECT_EQ(layer(l).points.count(), 7);
    // The attribute set on its own is held as well.
    ASSERT_EQ(errorText(object->setAttribute(CString("point-count"), CString("9"), true)), "");
    ASSERT_EQ(errorText(static_cast<qor::CControlSurfaceLayer*>(object)->buildPoints()), "");
    EXPECT_EQ(layer(l).pointCount, 7);
    // A count under the maximum is taken as it is and written back to the attribute.
    setPlain("count", {5.0});
    EXPECT_EQ(layer(l).pointCount, 5);
    EXPECT_EQ(object->getAttrInt(CString("point-count")), 5);
}

TEST_F(CurveLayer, KindRebuildsOnlyOnAChangeAndAxisWaitsForTheNextRebuild) {
    openSpy();
    load(surface, surfaceNode().child(layerEntry("k", {{"point-count", "3"}, {"is-balanced", "true"}})));
    const int32_t l = s->findLayerByName(CString("k"));
    auto* object = s->findChild(CString("k"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(layer(l).points[2].y, 1.0);
    // "anchor" rebuilds the points with kind 3; "lever" leaves them at 3, and "point" brings back
    // 0.
    ASSERT_EQ(errorText(object->setAttribute(CString("kind"), CString("anchor"), true)), "");
    EXPECT_EQ(layer(l).points[0].kind, 3);
    ASSERT_EQ(errorText(object->setAttribute(CString("kind"), CString("lever"), true)), "");
    EXPECT_EQ(layer(l).points[0].kind, 3);
    ASSERT_EQ(errorText(object->setAttribute(CString("kind"), CString("point"), true)), "");
    EXPECT_EQ(layer(l).points[0].kind, 0);
    // The axis alone moves nothing.
    ASSERT_EQ(errorText(object->setAttribute(CString("is-vertical"), CString("true"), true)), "");
    EXPECT_EQ(layer(l).points[2].y, 1.0);
    EXPECT_EQ(layer(l).points[2].x, 0.0);
    EXPECT_TRUE(layer(l).isVertical);
    // An empty numbering base keeps the one before.
    ASSERT_EQ(errorText(object->setAttribute(CString("base-point-num"), CString("A"), true)), "");
    ASSERT_EQ(errorText(object->setAttribute(CString("base-point-num"), CString(""), true)), "");
    EXPECT_EQ(layer(l).points[1].numberBase, 65);
}

} // namespace
