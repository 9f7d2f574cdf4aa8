// The attributes of the placement layer: the border and number readers, keyword errors, visibility,
// scroller placements, ratios, opacity, the disabled state, redraw requests and the notification's
// debug line.
#include "LayoutSupport.h"
#include "ErrorLocationSupport.h"

#include <sstream>

using namespace qor;
using namespace layouttest;

namespace {

// This splits an error text into its lines. With std::getline a trailing newline adds no empty
// last line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------------------------------
// Readers.

TEST(LayoutReadersTest, BorderSyntaxTable) {
    // Each case gives the text, whether sides are rounded, the UI scale, the expected left, top,
    // right and bottom, and whether exactly one syntax line is logged.
    struct Case {
        const char* text;
        bool round;
        double scale;
        double l, t, r, b;
        bool logs;
    };
    // "4 *T3" sets all four sides to 4 and then adds 3 to the top, giving 7. In "+6 -2" the later
    // plain number wins. Rounding takes 2.5 to 3 and -2.5 to -3. A bad token such as "x" or "1,5"
    // logs and stops reading, but the sides read before it keep their values. "1.2.3" is skipped
    // silently. A scale of 1.5 takes 3 to 4.5, which rounds to 5. Huge values cap at 1e7. "bB3 *b1
    // *B1" adds up to 5 on the bottom.
    const Case cases[] = {
        {"4", true, 1.0, 4, 4, 4, 4, false},
        {"L2 R2", true, 1.0, 2, 0, 2, 0, false},
        {"4 *T3", true, 1.0, 4, 7, 4, 4, false},
        {"lr8 tb2", true, 1.0, 8, 2, 8, 2, false},
        {"2.5", true, 1.0, 3, 3, 3, 3, false},
        {"2.5", false, 1.0, 2.5, 2.5, 2.5, 2.5, false},
        {"+6 -2", true, 1.0, -2, -2, -2, -2, false},
        {"-2.5", true, 1.0, -3, -3, -3, -3, false},
        {"  L1   R2 ", true, 1.0, 1, 0, 2, 0, false},
        {"4 x", true, 1.0, 4, 4, 4, 4, true},
        {"T", true, 1.0, 0, 0, 0, 0, false},
        {"L*", true, 1.0, 0, 0, 0, 0, false},
        {"1,5", true, 1.0, 0, 0, 0, 0, true},
        {"L3 T1,5 R2", true, 1.0, 3, 0, 0, 0, true},
        {"1.2.3 L4", true, 1.0, 4, 0, 0, 0, false},
        {"3-1", true, 1.0, 0, 0, 0, 0, false},
        {"L+ R-", true, 1.0, 0, 0, 0, 0, false},
        {".5", false, 1.0, 0.5, 0.5, 0.5, 0.5, false},
        {"3", true, 1.5, 5, 5, 5, 5, false},
        {"3", false, 1.5, 4.5, 4.5, 4.5, 4.5, false},
        {"99999999999999999999999999999999999999999999999999", false, 1.0, 1e7, 1e7, 1e7, 1e7, false},
        {"bB3 *b1 *B1", true, 1.0, 0, 0, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setUIScaleFactor(c.scale);
        DebugLines log;
        // The sides start at -1, yet every case expects 0 where the text names nothing (for
        // example "T"). This shows the reader clears all four sides before it reads.
        double l = -1, t = -1, r = -1, b = -1;
        parseBorder(nullptr, S(c.text), l, t, r, b, c.round, true);
        EXPECT_DOUBLE_EQ(l, c.l);
        EXPECT_DOUBLE_EQ(t, c.t);
        EXPECT_DOUBLE_EQ(r, c.r);
        EXPECT_DOUBLE_EQ(b, c.b);
        if (c.logs) {
            EXPECT_EQ(log.lines,
                      std::vector<std::string>{std::string("Invalid border syntax: '") + c.text + "' (2)"});
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    // The loop leaves the last case's scale of 1.5 in place, so the scale is put back to 1.0 for
    // later code.
    setUIScaleFactor(1.0);
}

TEST(LayoutReadersTest, SizeNumberTable) {
    struct Case {
        const char* text;
        double value;
        bool ok;
    };
    // This reader accepts a comma as the decimal mark and a bare leading or trailing separator. It
    // refuses a plus sign, spaces, exponents, hex and units, answering 0 with ok false. Values
    // beyond ±1e7 clamp to ±1e7, and an empty text reads as 0 and is accepted.
    const Case cases[] = {
        {"", 0, true},
        {"12", 12, true},
        {"-3", -3, true},
        {"1.5", 1.5, true},
        {"1,5", 1.5, true},
        {"5.", 5, true},
        {",5", 0.5, true},
        {"-0.25", -0.25, true},
        {"007", 7, true},
        {"1.2.3", 0, false},
        {"1,2.3", 0, false},
        {"+1", 0, false},
        {" 1", 0, false},
        {"1 ", 0, false},
        {"1e3", 0, false},
        {"1-", 0, false},
        {"--1", 0, false},
        {"abc", 0, false},
        {"0x10", 0, false},
        {"12px", 0, false},
        {"%", 0, false},
        {"1.000000000000000000000001", 1, true},
        {"123456789012345678901234567890123456789012345678901234567890", 1e7, true},
        {"-123456789012345678901234567890", -1e7, true},
        {"10000000.5", 1e7, true},
    };
    for (const Case& c : cases) {
        // ok starts as the opposite of the expected result, so each case proves the reader writes
        // the flag both ways.
        bool ok = !c.ok;
        EXPECT_DOUBLE_EQ(parseSizeNumber(S(c.text), &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    // A digit string of any length stays finite: beyond a double's range it is refused.
    const std::string digits(5000, '9');
    bool ok = true;
    // 5000 nines is beyond a double's range and is refused. 300 nines fits in a double and clamps
    // to 1e7, and "0." followed by 5000 nines rounds to 1.0.
    EXPECT_DOUBLE_EQ(parseSizeNumber(S(digits.c_str()), &ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(parseSizeNumber(S(std::string(300, '9').c_str())), 1e7);
    EXPECT_DOUBLE_EQ(parseSizeNumber(S(("0." + digits).c_str())), 1.0);
}

// ---------------------------------------------------------------------------------------------------
// Keyword attributes.

TEST_F(LayoutTest, KeywordErrorsAreExactAndLeaveTheAreaAlone) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* v = view(r, "v", {{"placement", "top"}});
    struct Case {
        const char* attribute;
        const char* text;
        const char* message;
    };
    // Keywords match exactly: case and surrounding spaces are not forgiven. "match" with no
    // "placement-match" set reports an empty name.
    const Case cases[] = {
        {"alignment-h", "Left", "Invalid alignment-h 'Left'."},
        {"alignment-h", " left", "Invalid alignment-h ' left'."},
        {"alignment-v", "middle", "Invalid alignment-v 'middle'."},
        {"inline-alignment-h", "CENTER", "Invalid inline-alignment-h 'CENTER'."},
        {"inline-alignment-v", "center ", "Invalid inline-alignment-v 'center '."},
        {"placement", "Top", "Invalid placement 'Top'."},
        {"placement", "", "Invalid placement ''."},
        {"placement", "match", "Invalid match ''."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.text);
        const std::vector<std::string> lines = linesOf(set(v, c.attribute, c.text));
        // Each error text has at least three lines. The first is the message, the second is a
        // location followed by " // root.v", and the third is another location whose line number
        // "#" stands in for.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.message);
        EXPECT_EQ(lines[1].rfind("Sources/UI/CViewBasePlacement( ", 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(" // root.v"), std::string::npos) << lines[1];
        EXPECT_TRUE(errorlocation::matches(lines[2], "Sources/UI/CViewBasePlacement( # )")) << lines[2];
    }
    // None of the refused keywords changed the area: it is still docked at the top with alignment
    // 0.
    EXPECT_EQ(v->area->placement, placementTop);
    EXPECT_EQ(v->area->alignmentH, 0);
    // "placement-match" naming something that is not a view (the shared root), or nothing.
    v->setAttribute(S("placement-match"), S("^^"), false);
    EXPECT_EQ(errorMessage(v->setAttribute(S("placement"), S("match"), true)), "Invalid match '^^'.");
    v->setAttribute(S("placement-match"), S("nothing.here"), false);
    EXPECT_EQ(errorMessage(v->setAttribute(S("placement"), S("match"), true)),
              "Invalid match 'nothing.here'.");
    EXPECT_EQ(v->area->placement, placementTop);
    EXPECT_EQ(v->area->matchArea, nullptr);
}

TEST_F(LayoutTest, AlignmentQueuesTheParentOnlyOnAChange) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* v = view(r, "v", {{"placement", "top"}});
    ASSERT_EQ(pass(r), "");
    CLayoutNetwork* net = r->area->network;
    // A child's alignment queues the parent for relayout only when the value changes, because
    // "center" is already the stored 0.
    EXPECT_EQ(set(v, "alignment-h", "center"), ""); // already 0
    EXPECT_FALSE(net->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    EXPECT_EQ(set(v, "alignment-h", "right"), "");
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    ASSERT_EQ(pass(r), "");
    // An area's own "inline-alignment-h" queues that area even when the value does not change.
    // Queueing it twice still leaves one entry in the list.
    EXPECT_EQ(set(r, "inline-alignment-h", "center"), ""); // the same value queues the area itself again
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    EXPECT_EQ(net->list(CLayoutNetwork::kRelayoutList)->count(), 1);
    EXPECT_EQ(set(r, "inline-alignment-h", "center"), "");
    EXPECT_EQ(net->list(CLayoutNetwork::kRelayoutList)->count(), 1);
}

TEST_F(LayoutTest, RootPlacementIsIgnoredAndScrollerPlacementsNeedAScrollableParent) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    // The root ignores "placement" without an error, even a text that would be refused elsewhere,
    // and stays full.
    EXPECT_EQ(set(r, "placement", "no such placement"), "");
    EXPECT_EQ(r->area->placement, placementFull);
    TestView* v = view(r, "v");
    DebugLines log;
    // Under a parent that does not scroll, the setter still returns no error. It falls back to
    // inline but keeps the scroller-part flag, and it logs the reason instead.
    EXPECT_EQ(set(v, "placement", "scroller-v"), "");
    EXPECT_EQ(v->area->placement, placementInline);
    EXPECT_TRUE(v->area->isScrollerPart);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Invalid placement 11, parent view does not support scrolling"});
    // Under a scrollable parent the placement stays, and the children of a scroller part are parts too.
    TestView* s = view(r, "s", {{"is-scrollable", "true"}});
    TestView* bar = view(s, "bar", {{"placement", "scroller-h"}});
    EXPECT_EQ(bar->area->placement, placementScrollerH);
    TestView* knob = view(bar, "knob");
    EXPECT_TRUE(knob->area->isScrollerPart);
    // A scrollable area carries 6 more variables than a plain one: 31 against 25.
    EXPECT_EQ(s->area->varCount(), 31);
    EXPECT_EQ(v->area->varCount(), 25);
    EXPECT_FLOAT_EQ(s->var(CViewArea::ratioX), 1.0f);
}

// ---------------------------------------------------------------------------------------------------
// Visibility.

TEST_F(LayoutTest, HidingAndShowing) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* p = view(r, "p", {{"placement", "top"}, {"width", "50"}, {"height", "20"}});
    TestView* k = view(p, "k", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* kk = view(k, "kk", {{"placement", "top"}, {"width", "5"}, {"height", "5"}});
    ASSERT_EQ(pass(r), "");
    // p is 50 wide and centred in the 100-wide root, at x = 25. k is centred in p: 25 + (50 - 10)
    // / 2 = 45.
    ASSERT_TRUE(sameRect(k->total(), 45, 0, 10, 10)) << rectText(k->total());
    // The map is resized and its dirty list emptied, so the counts below measure only what hiding
    // and showing mark.
    ASSERT_EQ(r->sectorMap->resize(nullptr, 400, 300), nullptr);
    r->sectorMap->dirtyList.setCount(0);
    // Hiding a parent: its descendants are no longer effectively shown, their own flags stay.
    EXPECT_EQ(set(p, "is-hidden", "true"), "");
    EXPECT_FALSE(p->area->isShown);
    EXPECT_TRUE(k->area->isShown);
    EXPECT_FALSE(k->area->isEffectivelyShown);
    EXPECT_FALSE(kk->area->isEffectivelyShown);
    EXPECT_TRUE(sameRect(k->total(), 0, 0, 0, 0)); // the layout update ran at once
    EXPECT_TRUE(sameRect(k->updates.back().clip, 0, 0, 0, 0));
    // The place it held was marked in the root's sector map.
    EXPECT_EQ(r->sectorMap->dirtyList.count(), 1);
    // Hidden views hear of every notification, with empty rectangles again.
    const size_t heard = kk->updates.size();
    // A hidden view still gets the notification when it is queued, with an empty total rectangle.
    queueAreaRelayout(r->area->network, kk->area);
    ASSERT_EQ(pass(r), "");
    ASSERT_EQ(kk->updates.size(), heard + 1);
    EXPECT_TRUE(sameRect(kk->updates.back().total, 0, 0, 0, 0));
    // Hiding again does nothing, not even a layout update.
    const size_t parentHeard = p->updates.size();
    // p is queued before the second hide, and no update arrives until the pass. This shows the
    // repeated hide triggers no layout update of its own.
    queueAreaRelayout(r->area->network, p->area);
    EXPECT_EQ(set(p, "is-hidden", "true"), "");
    EXPECT_EQ(p->updates.size(), parentHeard);
    ASSERT_EQ(pass(r), "");
    // Showing again restores them.
    EXPECT_EQ(set(p, "is-visible", "true"), "");
    EXPECT_TRUE(k->area->isEffectivelyShown);
    EXPECT_TRUE(sameRect(k->total(), 45, 0, 10, 10)) << rectText(k->total());
    EXPECT_FALSE(p->getAttrBool(S("is-hidden")));
    // "is-visible" false writes "is-hidden" 1 and keeps its own value.
    EXPECT_EQ(set(k, "is-visible", "false"), "");
    EXPECT_TRUE(k->getAttrBool(S("is-hidden")));
    EXPECT_EQ(k->getAttrString(S("is-visible")).toUtf8(), "false");
    EXPECT_FALSE(k->area->isShown);
    // The root never hides, but every "is-hidden" true marks its rectangle again; false does nothing.
    r->sectorMap->dirtyList.setCount(0);
    EXPECT_EQ(set(r, "is-hidden", "true"), "");
    EXPECT_TRUE(r->area->isShown);
    EXPECT_EQ(r->sectorMap->dirtyList.count(), 1);
    r->sectorMap->dirtyList.setCount(0);
    EXPECT_EQ(set(r, "is-hidden", "true"), "");
    EXPECT_EQ(r->sectorMap->dirtyList.count(), 1);
    r->sectorMap->dirtyList.setCount(0);
    EXPECT_EQ(set(r, "is-hidden", "false"), "");
    EXPECT_EQ(r->sectorMap->dirtyList.count(), 0);
    // A dynamic view leaves the sectors alone when it hides.
    TestView* d =
        view(r, "d", {{"placement", "top"}, {"width", "200"}, {"height", "200"}, {"is-dynamic", "true"}});
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(d->isDynamic);
    EXPECT_EQ(set(d, "is-hidden", "true"), "");
    EXPECT_EQ(r->sectorMap->dirtyList.count(), 0);
}

// The rows are built from the inline children a, b and c. The overlay, window-overlay and docked
// children are not counted in flowChildCount.
TEST_F(LayoutTest, HiddenInlineChildrenBreakRowsAndFlowCountsOnlyShownFlowChildren) {
    TestView* r = root({{"width", "100"}, {"height", "100"}, {"inline-alignment-h", "left"}});
    view(r, "a", {{"placement", "inline"}, {"width", "10"}, {"height", "10"}});
    view(r, "b",
         {{"placement", "inline"},
          {"width", "10"},
          {"height", "10"},
          {"is-hidden", "true"},
          {"is-new-inline-row", "true"}});
    view(r, "c", {{"placement", "inline"}, {"width", "10"}, {"height", "10"}});
    view(r, "o", {{"placement", "overlay"}});
    view(r, "w", {{"placement", "window-overlay"}});
    view(r, "t", {{"placement", "top"}, {"is-hidden", "true"}});
    ASSERT_EQ(pass(r), "");
    // While b is hidden, its new-row flag still breaks the row: a is alone in row 0 and c (index
    // 2) starts row 1.
    ASSERT_EQ(r->area->inlineRows.count(), 2);
    EXPECT_EQ(r->area->inlineRows[0].firstChild, 0);
    EXPECT_EQ(r->area->inlineRows[0].lastChild, 0);
    EXPECT_EQ(r->area->inlineRows[1].firstChild, 2);
    EXPECT_FLOAT_EQ(r->var(CViewArea::flowChildCount), 2.0f);
    // Showing the hidden child rebuilds the rows: it now starts the second row.
    EXPECT_EQ(set(at("b"), "is-hidden", "false"), "");
    ASSERT_EQ(r->area->inlineRows.count(), 2);
    EXPECT_EQ(r->area->inlineRows[1].firstChild, 1);
    EXPECT_EQ(r->area->inlineRows[1].lastChild, 2);
    EXPECT_FLOAT_EQ(at("c")->var(CViewArea::x), 10.0f);
    EXPECT_FLOAT_EQ(r->var(CViewArea::flowChildCount), 3.0f);
    // A hidden inline child takes no space.
    EXPECT_FLOAT_EQ(at("b")->var(CViewArea::y), 50.0f);
    EXPECT_EQ(set(at("a"), "is-hidden", "true"), "");
    EXPECT_FLOAT_EQ(at("b")->var(CViewArea::y), 45.0f);
    // A hidden docked child keeps its last place and takes no space; showing it places it again.
    EXPECT_EQ(set(at("t"), "height", "30"), "");
    EXPECT_EQ(set(at("t"), "is-hidden", "false"), "");
    // The shown t takes 30 at the top, so the row is centred in the remaining 70: 30 + (70 - 10) /
    // 2 = 60.
    EXPECT_FLOAT_EQ(at("b")->var(CViewArea::y), 60.0f);
    EXPECT_EQ(set(at("t"), "alignment-h", "left"), "");
    EXPECT_EQ(set(r, "inner-border", "T7"), "");
    EXPECT_EQ(set(at("t"), "is-hidden", "true"), "");
    EXPECT_EQ(set(r, "inner-border", "T9"), "");
    ASSERT_EQ(pass(r), "");
    // t was hidden under border T7 and keeps y = 7 after the border changes to T9. It moves to 9
    // only when it is shown again.
    EXPECT_FLOAT_EQ(at("t")->var(CViewArea::y), 7.0f);
    EXPECT_FLOAT_EQ(at("b")->var(CViewArea::y), 50.0f); // 9 + round((91 - 10) / 2)
    EXPECT_EQ(set(at("t"), "is-hidden", "false"), "");
    EXPECT_FLOAT_EQ(at("t")->var(CViewArea::y), 9.0f);
}

// ---------------------------------------------------------------------------------------------------
// Scrolling attributes.

TEST_F(LayoutTest, RatiosOffsetsAndScrollerSizes) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* s = view(r, "s", {{"is-scrollable", "true"}});
    TestView* p = view(r, "p");
    struct Case {
        const char* attribute;
        const char* text;
        CViewArea::Var var;
        float expected;
    };
    // Each expectation holds after its own row and the rows before it. ratio-x clamps to the
    // minimum of 0.5, an empty text reads as 0 and is clamped to 0.5, and "abc" gives 1. A "#"
    // prefix reads hex (0x10 = 16). "1e300" is refused and gives 0.
    const Case cases[] = {
        {"min-ratio-x", "0.5", CViewArea::ratioX, 1.0f}, // a new minimum leaves the ratio alone
        {"ratio-x", "0.25", CViewArea::ratioX, 0.5f},
        {"ratio-x", "abc", CViewArea::ratioX, 1.0f},
        {"ratio-x", "", CViewArea::ratioX, 0.5f},
        {"ratio-x", "0,75", CViewArea::ratioX, 0.75f},
        {"ratio-y", "0.001", CViewArea::ratioY, 0.001f},
        {"offset-x", "0.5", CViewArea::offsetX, 0.5f},
        {"offset-x", "#10", CViewArea::offsetX, 16.0f},
        {"offset-x", "abc", CViewArea::offsetX, 0.0f},
        {"offset-y", "1e300", CViewArea::offsetY, 0.0f},
        {"scroller-width", "12", CViewArea::scrollerWidth, 12.0f},
        {"scroller-height", "x", CViewArea::scrollerHeight, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(s, c.attribute, c.text), "");
        EXPECT_FLOAT_EQ(s->var(c.var), c.expected) << c.attribute << "=" << c.text;
    }
    struct MinCase {
        const char* text;
        double stored;
    };
    // min-ratio-y stores values above 1 as 1, and zero, negative or unreadable texts as 1e-4.
    for (const MinCase& c : {MinCase{"5", 1.0}, MinCase{"-1", 1e-4}, MinCase{"0", 1e-4}, MinCase{"0.3", 0.3},
                             MinCase{"abc", 1e-4}}) {
        EXPECT_EQ(set(p, "min-ratio-y", c.text), "");
        EXPECT_DOUBLE_EQ(p->area->minRatioY, c.stored) << c.text;
    }
    // Scrolling attributes on an area that does not scroll change nothing.
    EXPECT_EQ(set(p, "offset-x", "0.5"), "");
    EXPECT_EQ(set(p, "ratio-x", "0.5"), "");
    // An area that does not scroll has no offset node, so the offset reads as 0.
    EXPECT_EQ(p->area->node(CViewArea::offsetX), CLayoutNetwork::kNoNode);
    EXPECT_FLOAT_EQ(p->var(CViewArea::offsetX), 0.0f);
    setUIScaleFactor(1.5);
    EXPECT_EQ(set(s, "scroller-width", "12"), "");
    // Scroller sizes are scaled: 12 × 1.5 = 18.
    EXPECT_FLOAT_EQ(s->var(CViewArea::scrollerWidth), 18.0f);
}

TEST_F(LayoutTest, BorderAttributesSetEverySide) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* v = view(r, "v", {{"inner-border", "9"}, {"outer-border", "9"}});
    DebugLines log;
    // Naming one side clears the others, so the 9 given when the view was built is gone from top,
    // right and bottom.
    EXPECT_EQ(set(v, "inner-border", "L4"), "");
    EXPECT_FLOAT_EQ(v->var(CViewArea::innerBorderLeft), 4.0f);
    EXPECT_FLOAT_EQ(v->var(CViewArea::innerBorderTop), 0.0f);
    EXPECT_FLOAT_EQ(v->var(CViewArea::innerBorderRight), 0.0f);
    EXPECT_FLOAT_EQ(v->var(CViewArea::innerBorderBottom), 0.0f);
    EXPECT_EQ(set(v, "outer-border", "4 x"), "");
    for (CViewArea::Var side : {CViewArea::outerBorderLeft, CViewArea::outerBorderTop,
                                CViewArea::outerBorderRight, CViewArea::outerBorderBottom})
        EXPECT_FLOAT_EQ(v->var(side), 4.0f);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Invalid border syntax: '4 x' (2) // root.v"});
    log.lines.clear();
    // "T" alone names no value. It zeroes the top and logs nothing.
    EXPECT_EQ(set(v, "outer-border", "T"), "");
    EXPECT_FLOAT_EQ(v->var(CViewArea::outerBorderTop), 0.0f);
    EXPECT_TRUE(log.lines.empty());
    // Description text goes into the line only as an argument.
    EXPECT_EQ(set(v, "outer-border", "%s%n%s 5"), "");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Invalid border syntax: '%s%n%s 5' (2) // root.v"});
    // Spread: scaled, not rounded, queued for the next notification, and no layout change.
    setUIScaleFactor(1.5);
    EXPECT_EQ(set(v, "spread", "3"), "");
    // Spread is scaled without rounding (3 × 1.5 = 4.5). In contrast, inner-border 3 at the same
    // scale rounds 4.5 up to 5.
    EXPECT_FLOAT_EQ(v->area->spreadLeft, 4.5f);
    EXPECT_FLOAT_EQ(v->area->spreadBottom, 4.5f);
    EXPECT_TRUE(r->area->network->isQueued(CLayoutNetwork::kChangedList, v->area));
    EXPECT_EQ(set(v, "inner-border", "3"), "");
    EXPECT_FLOAT_EQ(v->var(CViewArea::innerBorderTop), 5.0f);
}

// ---------------------------------------------------------------------------------------------------
// Opacity, disabled state, redraw requests.

TEST_F(LayoutTest, OpacityTable) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* v = view(r, "v");
    struct Case {
        const char* attribute;
        const char* text;
        double own;
    };
    // Each row checks the view's own value after that row is set. opacity accepts a percent and a
    // comma, and clamps to [0, 1], with unreadable texts giving 0. draw-opacity reads "abc" and
    // "50%" as 1 and clamps -3 to 0.
    const Case cases[] = {
        {"opacity", "50%", 0.5},      {"opacity", "150%", 1.0},     {"opacity", "abc", 0.0},
        {"opacity", "-1", 0.0},       {"opacity", "0,25", 0.25},    {"opacity", "abc%", 0.0},
        {"opacity", "2", 1.0},        {"draw-opacity", "abc", 1.0}, {"draw-opacity", "0.5", 0.5},
        {"draw-opacity", "50%", 1.0}, {"draw-opacity", "-3", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(v, c.attribute, c.text), "");
        const double own = std::string(c.attribute) == "opacity" ? v->ownOpacity : v->ownDrawOpacity;
        EXPECT_DOUBLE_EQ(own, c.own) << c.attribute << "=" << c.text;
    }
}

TEST_F(LayoutTest, OpacitiesAreProductsDownTheTree) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* p = view(r, "p", {{"opacity", "0.5"}, {"draw-opacity", "0.5"}});
    TestView* k = view(p, "k", {{"opacity", "0.5"}});
    TestView* kk = view(k, "kk");
    // The effective opacity is the product of the own values along the chain: 0.5 × 0.5 = 0.25 for
    // k, which kk inherits. kk's draw opacity comes from p alone.
    EXPECT_DOUBLE_EQ(k->opacity, 0.25);
    EXPECT_DOUBLE_EQ(kk->opacity, 0.25);
    EXPECT_DOUBLE_EQ(kk->drawOpacity, 0.5);
    EXPECT_EQ(set(p, "opacity", "1"), "");
    EXPECT_DOUBLE_EQ(k->opacity, 0.5);
    EXPECT_DOUBLE_EQ(kk->opacity, 0.5);
    EXPECT_TRUE(p->isRedrawPending);
    EXPECT_FALSE(kk->isRedrawPending); // the parent's redraw covers its children
    // The present value changes nothing and invalidates nothing.
    p->isRedrawPending = false;
    // The redraw list is drained so the check below sees only entries the next set would add.
    r->area->network->releaseList(r->area->network->takeList(CLayoutNetwork::kRedrawList));
    EXPECT_EQ(set(p, "opacity", "100%"), "");
    EXPECT_FALSE(p->isRedrawPending);
    EXPECT_EQ(r->area->network->list(CLayoutNetwork::kRedrawList), nullptr);
    // setOpacity does not clamp.
    k->setOpacity(1.5);
    EXPECT_DOUBLE_EQ(k->ownOpacity, 1.5);
    EXPECT_DOUBLE_EQ(kk->opacity, 1.5);
}

TEST_F(LayoutTest, DisablingAParent) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* p = view(r, "p");
    TestView* k = view(p, "k");
    TestView* kk = view(k, "kk");
    ASSERT_EQ(pass(r), "");
    r->area->network->releaseList(r->area->network->takeList(CLayoutNetwork::kRedrawList));
    EXPECT_EQ(set(p, "is-disabled", "true"), "");
    // The "mouse-exit" goes only to the view being disabled. The redraw reaches all three views,
    // which the list count of 3 confirms.
    EXPECT_EQ(p->mouseExits, 1);
    EXPECT_EQ(k->mouseExits, 0);
    EXPECT_TRUE(p->isRedrawPending);
    EXPECT_TRUE(k->isRedrawPending);
    EXPECT_TRUE(kk->isRedrawPending);
    // k's own flag stays false. isDisabledInChain walks the ancestors, so kk counts as disabled
    // while the root does not.
    EXPECT_FALSE(k->isDisabled);
    EXPECT_TRUE(isDisabledInChain(kk));
    EXPECT_FALSE(isDisabledInChain(r));
    EXPECT_EQ(r->area->network->list(CLayoutNetwork::kRedrawList)->count(), 3);
    // The same value again: no "mouse-exit", nothing invalidated.
    p->isRedrawPending = false;
    EXPECT_EQ(p->setDisabled(true), nullptr);
    EXPECT_EQ(p->mouseExits, 1);
    EXPECT_FALSE(p->isRedrawPending);
    // A failing "mouse-exit": the flag is changed, nothing is invalidated, the error comes back.
    p->failMouseExit = true;
    // The error text starts with the handler's message and includes a location line from the
    // placement layer.
    const std::vector<std::string> lines = linesOf(set(p, "is-disabled", "false"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "mouse-exit failed");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return errorlocation::matches(line, "Sources/UI/CViewBasePlacement( # )");
                           }),
              lines.end());
    EXPECT_FALSE(p->isDisabled);
    EXPECT_FALSE(p->isRedrawPending);
}

TEST_F(LayoutTest, RedrawRequests) {
    TestView* r = root({{"width", "400"}, {"height", "400"}});
    TestView* v = view(r, "v", {{"placement", "top"}, {"width", "100"}, {"height", "20"}});
    ASSERT_EQ(pass(r), "");
    CLayoutNetwork* net = r->area->network;
    net->releaseList(net->takeList(CLayoutNetwork::kRedrawList));
    v->lastPrepareFrame = 7;
    // A rectangle with zero width, or with a height too small to cover anything, is dropped
    // without queueing the view or resetting lastPrepareFrame.
    v->invalidateRect(CRealRect{1, 1, 0, 5});
    v->invalidateRect(CRealRect{1, 1, 5, 0.000001});
    EXPECT_TRUE(v->dirtyRects.isEmpty());
    EXPECT_EQ(net->list(CLayoutNetwork::kRedrawList), nullptr);
    EXPECT_EQ(v->lastPrepareFrame, 7);
    v->invalidateRect(CRealRect{1, 2, 3, 4});
    ASSERT_EQ(v->dirtyRects.count(), 1);
    // v is 100 wide and centred in the 400-wide root, at x = 150, so the local x of 1 is stored as
    // 151.
    EXPECT_TRUE(sameRect(*v->dirtyRects[0], 151, 2, 3, 4)); // moved by the view's place
    // A rectangle alone does not set the whole-view redraw flag. It resets lastPrepareFrame and
    // queues the area for redraw.
    EXPECT_FALSE(v->isRedrawPending);
    EXPECT_EQ(v->lastPrepareFrame, 0);
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kRedrawList, v->area));
    v->invalidate();
    v->invalidateRect(CRealRect{5, 5, 5, 5}); // whole redraw pending and a rectangle held: ignored
    EXPECT_EQ(v->dirtyRects.count(), 1);
    EXPECT_EQ(net->list(CLayoutNetwork::kRedrawList)->count(), 1);
    v->dirtyRects.deleteElements();
    v->invalidateRect(CRealRect{5, 5, 5, 5}); // after invalidate, the first rectangle is still kept
    EXPECT_EQ(v->dirtyRects.count(), 1);
}

// ---------------------------------------------------------------------------------------------------
// The notification's debug line.

TEST_F(LayoutTest, DebugLineOfTheNotification) {
    // The debug line is written only for views marked "debug", once per pass that notifies them.
    TestView* r = root({{"width", "1000"}, {"height", "137"}});
    view(r, "v",
         {{"placement", "overlay"},
          {"outer-border", "L10 T20"},
          {"width", "300"},
          {"height", "50%"},
          {"debug", "true"}});
    DebugLines log;
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(log.contains("handleViewAreaUpdate \"root.v\" Total=(10.00 20.00; 300.00 x 48.50) Clip=no"))
        << (log.lines.empty() ? "" : log.lines.back());
    log.lines.clear();
    // Narrowing the root to 200 clips v, which starts at x = 10, to 190 wide. The total is
    // unchanged.
    EXPECT_EQ(set(r, "width", "200"), "");
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(log.lines,
              std::vector<std::string>{
                  "handleViewAreaUpdate \"root.v\" Total=(10.00 20.00; 300.00 x 48.50) Clip=(10.00 20.00; "
                  "190.00 x 48.50)"});
    // A name of any length goes into the line whole.
    const std::string longName(3000, 'n');
    TestView* named = view(r, longName.c_str(), {{"placement", "top"}, {"debug", "true"}, {"width", "5"}});
    log.lines.clear();
    ASSERT_EQ(pass(r), "");
    ASSERT_EQ(log.lines.size(), 1u);
    // The quoted full path starts right after the prefix, which shows the name is neither cut nor
    // shifted.
    EXPECT_EQ(log.lines[0].find("\"root." + longName + "\" Total="),
              std::string("handleViewAreaUpdate ").size());
    EXPECT_NE(log.lines[0].find(" Clip="), std::string::npos);
    (void)named;
}

} // namespace

namespace {

TEST_F(LayoutTest, CompactSizeAttributesEndTheAutomaticDerivation) {
    TestView* r = root({{"width", "300"}, {"height", "100"}, {"min-width", "balanced"}});
    // "balanced" has no parent area to share, so the root's minimum is 0.
    EXPECT_FLOAT_EQ(r->var(CViewArea::minWidth), 0.0f); // no parent area: no share
    TestView* k = view(r, "k", {{"placement", "left"}, {"width", "compact"}, {"min-width", "compact"}});
    view(k, "i", {{"placement", "inline"}, {"width", "30"}, {"height", "5"}});
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(k->area->isCompactWidthAuto);
    // The compact width comes from the inline child's width of 30.
    EXPECT_FLOAT_EQ(k->var(CViewArea::width), 30.0f);
    // The minimum follows the compact extent without being set again.
    EXPECT_EQ(set(k, "inner-border", "L2 R3"), "");
    // The minimum follows the compact extent plus the borders: 30 + 2 + 3 = 35. With an explicit
    // compact width of 40 it becomes 45.
    EXPECT_FLOAT_EQ(k->var(CViewArea::minWidth), 35.0f);
    EXPECT_EQ(set(k, "compact-width", "40"), "");
    EXPECT_FALSE(k->area->isCompactWidthAuto);
    EXPECT_FLOAT_EQ(k->var(CViewArea::minWidth), 45.0f);
    // "auto" after an explicit value does not bring back the automatic derivation. The width stays
    // 40.
    EXPECT_EQ(set(k, "compact-width", "auto"), "");
    ASSERT_EQ(pass(r), "");
    EXPECT_FLOAT_EQ(k->var(CViewArea::compactWidth), 40.0f);
    EXPECT_FALSE(k->area->isCompactWidthAuto);
    // A percent is not accepted for compact-height. It stores 0 and leaves its node with no
    // expression.
    EXPECT_EQ(set(k, "compact-height", "12%"), "");
    EXPECT_FLOAT_EQ(k->var(CViewArea::compactHeight), 0.0f);
    EXPECT_FALSE(k->area->isCompactHeightAuto);
    EXPECT_EQ(k->area->network->node(k->area->node(CViewArea::compactHeight))->exprLength, 0);
    // "full-compact" turns an inline view into a docked one; other placements stay.
    TestView* a = view(r, "a", {{"placement", "inline"}});
    // "full-compact" on an inline view docks it: top for width, left for height. On an already
    // docked view it leaves the placement unchanged.
    EXPECT_EQ(set(a, "width", "full-compact"), "");
    EXPECT_EQ(a->area->placement, placementTop);
    EXPECT_EQ(a->getAttrString(S("placement")).toUtf8(), "top");
    EXPECT_EQ(a->area->widthSizeMode, sizeModeFullCompact);
    TestView* b = view(r, "b", {{"placement", "inline"}});
    EXPECT_EQ(set(b, "height", "full-compact"), "");
    EXPECT_EQ(b->area->placement, placementLeft);
    EXPECT_EQ(set(b, "width", "full-compact"), "");
    EXPECT_EQ(b->area->placement, placementLeft);
    // When the placement cannot change, the rule and the mode stay as they were.
    for (const char* attribute : {"width", "height"}) {
        TestView* c = view(r, attribute, {{"placement", "inline"}, {attribute, "20"}});
        // With the placement change made to fail, the text starts with the view's error and
        // carries a location line naming the view. The size mode stays fixed and the placement
        // stays inline.
        c->failPlacement = true;
        const std::string text = set(c, attribute, "full-compact");
        EXPECT_EQ(text.substr(0, text.find('\n')), "no placement");
        EXPECT_NE(
            errorlocation::find(text, std::string("Sources/UI/CViewBasePlacement( # ) // root.") + attribute),
            std::string::npos)
            << text;
        EXPECT_EQ(attribute[0] == 'w' ? c->area->widthSizeMode : c->area->heightSizeMode, sizeModeFixed);
        EXPECT_EQ(c->area->placement, placementInline);
    }
}

} // namespace
