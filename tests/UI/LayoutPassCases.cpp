// The update pass through real trees: what is notified and when, error locations, compact-size
// requests, and the guards: views destroyed during a pass, matched views that go, handlers that never
// let the layout settle, numbers too long to read, a window overlay after the window grew.
#include "LayoutSupport.h"

#include <map>
#include <sstream>

using namespace qor;
using namespace layouttest;

namespace {

std::vector<std::string> locationLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Sources/UI/CViewAreaUpdate(", 0) == 0) lines.push_back(line.substr(26));
    }
    return lines;
}

// The location lines of the update pass by name: a name stands for one line of the pass's source, the
// same line wherever it comes back and a line no other name has. The first appearance of a name learns
// its line; every later one must agree, so the cases check which sites an error passed through without
// pinning the source's line numbers.
struct PassSites {
    std::map<std::string, std::string> lineOf;
    std::map<std::string, std::string> nameOf;
    bool match(const std::vector<std::string>& lines, const std::vector<std::string>& names) {
        if (lines.size() != names.size()) return false;
        for (size_t i = 0; i < lines.size(); ++i) {
            auto known = lineOf.find(names[i]);
            auto taken = nameOf.find(lines[i]);
            if (known != lineOf.end() && known->second != lines[i]) return false;
            if (taken != nameOf.end() && taken->second != names[i]) return false;
            lineOf[names[i]] = lines[i];
            nameOf[lines[i]] = names[i];
        }
        return true;
    }
};

CError* failWith(TestView* v) {
    return addError(nullptr, S("Test/TestView"), 2, v->fullName, S("handler failed"));
}

TEST_F(LayoutTest, NewAreasAreQueuedAndTheFirstPassNotifiesThem) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    ASSERT_EQ(pass(r), "");
    TestView* v = view(r, "v", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    CLayoutNetwork* net = r->area->network;
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kChangedList, v->area));
    EXPECT_TRUE(v->updates.empty());
    ASSERT_EQ(pass(r), "");
    ASSERT_EQ(v->updates.size(), 1u);
    EXPECT_TRUE(sameRect(v->updates[0].total, 45, 0, 10, 10)) << rectText(v->updates[0].total);
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kRedrawList, v->area));
    // Destroying it queues the parent and takes it out of every list.
    queueAreaUpdate(net, v->area);
    v->invalidate();
    const CViewArea* gone = v->area;
    CObject::destroyObject(v);
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    for (auto kind :
         {CLayoutNetwork::kChangedList, CLayoutNetwork::kCompactSizeList, CLayoutNetwork::kRedrawList}) {
        if (const CLayoutAreaList* list = net->list(kind)) {
            EXPECT_EQ(std::count(list->begin(), list->end(), gone), 0);
        }
    }
    ASSERT_EQ(pass(r), "");
}

TEST_F(LayoutTest, ChangesUndoneWithinAPassNotifyNothing) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* v = view(r, "v", {{"placement", "top"}, {"width", "50"}, {"height", "10"}});
    ASSERT_EQ(pass(r), "");
    CLayoutNetwork* net = r->area->network;
    net->releaseList(net->takeList(CLayoutNetwork::kRedrawList));
    const size_t heard = v->updates.size();
    EXPECT_EQ(set(v, "width", "60"), "");
    EXPECT_EQ(set(v, "width", "50"), "");
    EXPECT_TRUE(net->isQueued(CLayoutNetwork::kChangedList, v->area));
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(v->updates.size(), heard);
    EXPECT_EQ(net->list(CLayoutNetwork::kRedrawList), nullptr);
    // A forced notification reaches the view once with the same rectangles.
    queueAreaRelayout(net, v->area);
    ASSERT_EQ(pass(r), "");
    ASSERT_EQ(v->updates.size(), heard + 1);
    EXPECT_TRUE(sameRect(v->updates.back().total, 25, 0, 50, 10));
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(v->updates.size(), heard + 1);
}

TEST_F(LayoutTest, HandlersThatChangeLayoutAndCompactSizesRunThePassAgain) {
    TestView* r = root({{"width", "200"}, {"height", "100"}});
    TestView* a = view(r, "a", {{"placement", "left"}, {"width", "compact"}, {"height", "10"}});
    TestView* b = view(r, "b", {{"placement", "left"}, {"width", "10"}, {"height", "10"}});
    // a measures its content when asked: 40 wide.
    a->onCompact = [](TestView* v) { return v->setAttribute(S("compact-width"), S("40"), true); };
    // b follows a's width when a is told where it lies.
    a->onUpdate = [b](TestView* v) {
        const std::string w = std::to_string(int(v->var(CViewArea::width)));
        return b->setAttribute(S("width"), S(w.c_str()), true);
    };
    queueAreaUpdate(r->area->network, a->area);
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(a->compactRequests, 1);
    EXPECT_FLOAT_EQ(a->var(CViewArea::width), 40.0f);
    EXPECT_FLOAT_EQ(b->var(CViewArea::width), 40.0f);
    EXPECT_FLOAT_EQ(b->var(CViewArea::x), 40.0f);
    EXPECT_TRUE(sameRect(b->total(), 40, 45, 40, 10)) << rectText(b->total());
}

TEST_F(LayoutTest, NotificationErrorsCarryTheirLocations) {
    TestView* r = root({{"width", "200"}, {"height", "100"}});
    TestView* g = view(r, "g", {{"placement", "top"}, {"width", "100"}, {"height", "50"}});
    TestView* k = view(g, "k", {{"placement", "top"}, {"width", "50"}, {"height", "20"}});
    TestView* kk = view(k, "kk", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* s =
        view(r, "s", {{"placement", "top"}, {"width", "100"}, {"height", "20"}, {"is-scrollable", "true"}});
    TestView* sk =
        view(s, "sk", {{"placement", "top"}, {"width", "10"}, {"height", "10"}, {"unclip-level", "-1"}});
    ASSERT_EQ(pass(r), "");
    CLayoutNetwork* net = r->area->network;
    using Lines = std::vector<std::string>;
    PassSites sites;
    // The handler of the area itself.
    g->onUpdate = failWith;
    queueAreaRelayout(net, g->area);
    queueAreaRelayout(net, kk->area);
    std::string text = pass(r);
    EXPECT_EQ(text.substr(0, text.find('\n')), "handler failed");
    EXPECT_TRUE(sites.match(locationLines(text), Lines{"at2996", "at1728", "at931"}));
    const size_t kkHeard = kk->updates.size();
    // The later areas of the failed list were dropped.
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(kk->updates.size(), kkHeard);
    // A pending grandparent met by the level walk.
    queueAreaRelayout(net, kk->area);
    queueAreaRelayout(net, g->area);
    EXPECT_TRUE(sites.match(locationLines(pass(r)),
                            Lines{"at2996", "at1540", "at1591", "at2975", "at1728", "at931"}));
    g->onUpdate = nullptr;
    // A pending scrollable parent met by the scrollable walk.
    s->onUpdate = failWith;
    queueAreaRelayout(net, sk->area);
    queueAreaRelayout(net, s->area);
    EXPECT_TRUE(sites.match(locationLines(pass(r)), Lines{"at2996", "at1622", "at2970", "at1728", "at931"}));
    s->onUpdate = nullptr;
    // A hidden area's handler.
    EXPECT_EQ(set(k, "is-hidden", "true"), "");
    kk->onUpdate = failWith;
    queueAreaRelayout(net, kk->area);
    EXPECT_TRUE(sites.match(locationLines(pass(r)), Lines{"at2874", "at1728", "at931"}));
    kk->onUpdate = nullptr;
    // Compact sizes.
    k->onCompact = failWith;
    queueAreaUpdate(net, k->area);
    EXPECT_TRUE(sites.match(locationLines(pass(r)), Lines{"at1763", "at931"}));
    k->onCompact = nullptr;
    // An error of a run started by new changes.
    g->onUpdate = [s](TestView*) { return s->setAttribute(S("height"), S("30"), true); };
    s->onUpdate = failWith;
    queueAreaRelayout(net, g->area);
    // (s's child, queued first, meets s pending: the scrollable walk notifies it.)
    EXPECT_TRUE(sites.match(locationLines(pass(r)),
                            Lines{"at2996", "at1622", "at2970", "at1728", "at1747", "at931"}));
    // And one of a run started by compact sizes.
    g->onUpdate = nullptr;
    s->onUpdate = nullptr;
    g->onCompact = [s](TestView*) {
        s->onUpdate = failWith;
        return s->setAttribute(S("height"), S("31"), true);
    };
    queueAreaUpdate(net, g->area);
    EXPECT_TRUE(sites.match(locationLines(pass(r)),
                            Lines{"at2996", "at1622", "at2970", "at1728", "at1766", "at931"}));
}

TEST_F(LayoutTest, FreeBoxIsRoundedOutsideTheNearScales) {
    for (double scale : {1.25, 1.1, 0.9, 0.8}) {
        setUIScaleFactor(scale);
        views_.clear();
        TestView* r = root({{"width", "100"}, {"height", "100"}});
        view(r, "a", {{"placement", "top"}});
        ASSERT_EQ(pass(r), "");
        const bool rounded = scale < 0.9 || scale > 1.1;
        const CLayoutExpression& fx = r->area->freeX;
        const CLayoutExpression& fy = r->area->freeY;
        EXPECT_EQ(fx.words()[fx.count() - 1] == opRound, rounded) << scale;
        EXPECT_EQ(fy.words()[fy.count() - 1] == opRound, rounded) << scale;
        EXPECT_NE(r->area->freeWidth.words()[r->area->freeWidth.count() - 1], opRound);
        CObject::destroyObject(r);
    }
}

TEST_F(LayoutTest, ScrolledContentFollowsTheOffsets) {
    TestView* r = root({{"width", "400"}, {"height", "400"}});
    TestView* s = view(r, "s",
                       {{"placement", "top"},
                        {"width", "200"},
                        {"height", "100"},
                        {"is-scrollable", "true"},
                        {"alignment-h", "left"},
                        {"ratio-y", "0.25"},
                        {"offset-y", "0.5"}});
    TestView* c = view(s, "c", {{"placement", "top"}, {"width", "full"}, {"height", "full"}});
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(sameRect(s->total(), 0, -200, 200, 400)) << rectText(s->total());
    EXPECT_TRUE(sameRect(c->total(), 0, -200, 200, 400)) << rectText(c->total());
    EXPECT_TRUE(sameRect(c->clip(), 0, 0, 200, 100)) << rectText(c->clip());
    EXPECT_EQ(set(s, "offset-y", "0"), "");
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(sameRect(c->total(), 0, 0, 200, 400)) << rectText(c->total());
}

// ---------------------------------------------------------------------------------------------------
// Guards.

// A row pushes one value per child: the evaluation stack follows.
TEST_F(LayoutTest, RowOfThreeHundredChildren) {
    TestView* r = root({{"width", "1000"}, {"height", "100"}, {"inline-alignment-h", "left"}});
    for (int i = 0; i < 300; ++i) {
        const std::string name = "c" + std::to_string(i);
        view(r, name.c_str(),
             {{"placement", "inline"}, {"width", "3"}, {"height", std::to_string(1 + i % 7)}});
    }
    ASSERT_EQ(pass(r), "");
    EXPECT_FLOAT_EQ(at("c299")->var(CViewArea::x), 897.0f);
    EXPECT_FLOAT_EQ(r->var(CViewArea::compactWidth), 900.0f);
    EXPECT_FLOAT_EQ(r->var(CViewArea::compactHeight), 7.0f);
    EXPECT_GE(r->area->network->stackCapacity(), 301);
    EXPECT_EQ(set(at("c150"), "height", "40"), "");
    EXPECT_FLOAT_EQ(r->var(CViewArea::compactHeight), 40.0f);
}

TEST_F(LayoutTest, ViewDestroyedInItsOwnNotification) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* a = view(r, "a", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* b = view(r, "b", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* c = view(r, "c", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* ak = view(a, "ak", {{"placement", "top"}, {"width", "5"}, {"height", "5"}});
    (void)ak;
    a->onUpdate = [](TestView* v) {
        CObject::destroyObject(v);
        return nullptr;
    };
    // b destroys c, which waits later in the same list.
    b->onUpdate = [c](TestView*) {
        CObject::destroyObject(c);
        return nullptr;
    };
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(r->children.count(), 1);
    EXPECT_EQ(b->updates.size(), 1u);
    EXPECT_TRUE(r->area->network->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    b->onUpdate = nullptr;
    ASSERT_EQ(pass(r), ""); // the rearrangement the two departures asked for
    EXPECT_TRUE(sameRect(b->total(), 45, 0, 10, 10)) << rectText(b->total());
}

TEST_F(LayoutTest, RootDestroyedDuringAPass) {
    TestView* r = root({{"width", "100"}, {"height", "100"}});
    TestView* a = view(r, "a", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    view(r, "b", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    a->onUpdate = [r](TestView*) {
        CObject::destroyObject(r);
        return nullptr;
    };
    EXPECT_EQ(errorText(a->area->updateLayout()), "");
    EXPECT_EQ(shared_->children.count(), 0);
}

TEST_F(LayoutTest, MatchedViewDestroyed) {
    TestView* r = root({{"width", "200"}, {"height", "100"}});
    TestView* m = view(r, "m", {{"placement", "top"}, {"width", "50"}, {"height", "20"}});
    TestView* v = view(r, "v", {{"placement-match", "^.m"}, {"placement", "match"}});
    TestView* w = view(r, "w", {{"placement-match", "^.m"}, {"placement", "match"}});
    ASSERT_EQ(pass(r), "");
    ASSERT_EQ(v->area->matchArea, m->area);
    EXPECT_TRUE(sameRect(v->total(), 75, 0, 50, 20)) << rectText(v->total());
    EXPECT_EQ(set(v, "width", "7"), ""); // "width" on a matching view installs nothing
    EXPECT_EQ(v->area->widthSizeMode, sizeModeNone);
    EXPECT_FLOAT_EQ(v->var(CViewArea::width), 50.0f);
    // The matching view w goes first: m forgets it.
    CObject::destroyObject(w);
    EXPECT_EQ(m->area->matchedBy.count(), 1);
    // Then the matched view: v's match is cleared and its parent rearranged.
    CObject::destroyObject(m);
    EXPECT_EQ(v->area->matchArea, nullptr);
    EXPECT_TRUE(r->area->network->isQueued(CLayoutNetwork::kRelayoutList, r->area));
    ASSERT_EQ(pass(r), "");
    // What read the matched view's nodes became 0 when they were freed; nothing places v any more.
    EXPECT_TRUE(sameRect(v->total(), 0, 0, 0, 0)) << rectText(v->total());
    EXPECT_EQ(v->area->node(CViewArea::x) == CLayoutNetwork::kNoNode, false);
    EXPECT_EQ(r->area->network->node(v->area->node(CViewArea::x))->exprLength, 0);
    // A new view reuses the freed nodes; v is not tied to them.
    TestView* n = view(r, "n", {{"placement", "top"}, {"width", "30"}, {"height", "30"}});
    ASSERT_EQ(pass(r), "");
    EXPECT_FLOAT_EQ(v->var(CViewArea::width), 0.0f);
    EXPECT_FLOAT_EQ(n->var(CViewArea::width), 30.0f);
}

// Two handlers that keep changing each other's size stop after 64 runs; the work stays queued.
TEST_F(LayoutTest, PingPongingHandlersStopAtTheCap) {
    TestView* r = root({{"width", "200"}, {"height", "100"}});
    TestView* a = view(r, "a", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* b = view(r, "b", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    int calls = 0;
    auto flip = [&calls](TestView* other) {
        return [&calls, other](TestView*) {
            ++calls;
            const bool wide = other->var(CViewArea::width) > 15;
            return other->setAttribute(S("width"), S(wide ? "10" : "20"), true);
        };
    };
    a->onUpdate = flip(b);
    b->onUpdate = flip(a);
    DebugLines log;
    ASSERT_EQ(pass(r), "");
    EXPECT_EQ(log.lines, std::vector<std::string>{"layout did not settle"});
    EXPECT_EQ(r->area->network->lastPassRuns, 64);
    EXPECT_GE(calls, 64);
    EXPECT_LE(calls, 2 * 64 + 2);
    EXPECT_NE(r->area->network->list(CLayoutNetwork::kChangedList), nullptr);
    a->onUpdate = nullptr;
    b->onUpdate = nullptr;
    log.lines.clear();
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(log.lines.empty());
}

// Handlers that hide and show each other start passes inside passes: the nesting is bounded.
TEST_F(LayoutTest, NestedPassesAreBounded) {
    TestView* r = root({{"width", "200"}, {"height", "100"}});
    TestView* a = view(r, "a", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    TestView* b = view(r, "b", {{"placement", "top"}, {"width", "10"}, {"height", "10"}});
    auto toggle = [](TestView* other) {
        return [other](TestView*) {
            return other->setAttribute(S("is-hidden"), S(other->area->isShown ? "true" : "false"), true);
        };
    };
    a->onUpdate = toggle(b);
    b->onUpdate = toggle(a);
    DebugLines log;
    EXPECT_EQ(pass(r), "");
    EXPECT_TRUE(log.contains("layout did not settle"));
}

TEST_F(LayoutTest, NumbersTooLongToReadStayFinite) {
    // (A text of digits alone is stored as an integer by the object model; a fraction keeps it text.)
    const std::string digits(300, '9');
    const std::string big = digits + ".5";
    TestView* r = root({{"width", big}, {"height", "-" + big}, {"max-width", big}});
    TestView* v = view(r, "v",
                       {{"placement", "left"},
                        {"width", "full"},
                        {"height", big},
                        {"outer-border", big},
                        {"spread", big},
                        {"min-width", big},
                        {"compact-height", big}});
    TestView* s = view(r, "s",
                       {{"placement", "overlay"},
                        {"is-scrollable", "true"},
                        {"width", big},
                        {"height", big},
                        {"offset-x", big},
                        {"ratio-x", "0." + std::string(300, '0') + "1"},
                        {"scroller-width", "-" + big}});
    TestView* k = view(s, "k", {{"placement", "top"}, {"width", "full"}, {"height", "full"}});
    ASSERT_EQ(pass(r), "");
    EXPECT_FLOAT_EQ(r->var(CViewArea::width), 1e7f);
    EXPECT_FLOAT_EQ(r->var(CViewArea::height), 0.0f);
    EXPECT_FLOAT_EQ(s->var(CViewArea::offsetX), 1e7f);
    EXPECT_FLOAT_EQ(v->var(CViewArea::outerBorderLeft), 1e7f);
    for (TestView* t : {r, v, s, k}) {
        for (const CRealRect* rect : {&t->total(), &t->clip()}) {
            EXPECT_TRUE(std::isfinite(rect->x) && std::isfinite(rect->y) && std::isfinite(rect->width) &&
                        std::isfinite(rect->height))
                << t->fullName.toUtf8() << " " << rectText(*rect);
        }
    }
}

// On a resize the root is queued after the areas that read its size: a window overlay still gets the
// window's new clip rectangle.
TEST_F(LayoutTest, WindowOverlayFollowsTheWindowSize) {
    TestView* r = root({{"width", "300"}, {"height", "200"}});
    TestView* c = view(r, "c", {{"placement", "full"}, {"width", "full"}, {"height", "full"}});
    TestView* w = view(c, "w", {{"placement", "window-overlay"}, {"width", "full"}, {"height", "full"}});
    TestView* u =
        view(c, "u", {{"placement", "top"}, {"width", "full"}, {"height", "full"}, {"unclip-level", "-2"}});
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(sameRect(w->clip(), 0, 0, 300, 200)) << rectText(w->clip());
    EXPECT_EQ(set(r, "width", "500"), "");
    EXPECT_EQ(set(r, "height", "400"), "");
    ASSERT_EQ(pass(r), "");
    EXPECT_TRUE(sameRect(w->clip(), 0, 0, 500, 400)) << rectText(w->clip());
    EXPECT_TRUE(sameRect(u->clip(), 0, 0, 500, 400)) << rectText(u->clip());
}

} // namespace
