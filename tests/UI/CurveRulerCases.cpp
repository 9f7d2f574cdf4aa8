// The ruler view: label placement at each side of the ruled view (the 91/92 edges), hiding at the end
// of the visible part and reappearing without new views, the hairline points, the "ruler-stepping"
// parse, the hint with the routing labels ("N/A", texts taken as they stand), coalesced rebuilds, a
// ruled view that comes later, and label templates that fail.
#include "ViewsSupport.h"

#include "Core/ObjectTestSupport.h"

#include "UI/BindingCreators.h"
#include "UI/CMinMax.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CRuler.h"

using qor::CRuler;
using viewstest::Attrs;
using viewstest::errorText;
using viewstest::S;

namespace {

// Counts the "hairlines-update" events of the rulers it follows.
class HairlineCounter : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        // Together with listenObject, this handler turns each "hairlines-update" from a followed
        // ruler into one increment of `count`.
        d->setEventHandler(S("count"), [](qor::CObject* o) -> qor::CError* {
            ++static_cast<HairlineCounter*>(o)->count;
            return nullptr;
        });
    }
    int count = 0;
};

const qor::CCreatorEntry* curveRulerCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:hairline-counter", HairlineCounter),
        QOR_CREATOR("ui:textview-p", qor::CObject),
        QOR_CREATOR_END,
    };
    return table;
}

class CurveRuler : public viewstest::ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry(
                      {CRuler::creatorTable(), qor::bindingCreatorTable(), curveRulerCreators()})),
                  "");
        // Two templates are registered. "test:label" builds an overlay view, and "test:not-a-view"
        // builds a recorder, which a ruler cannot use as a label.
        objtest::Entry node("core:object", "ui");
        node.child(objtest::templateEntry("test:label", "ui:view",
                                          objtest::Entry("ui:view", "").attr("placement", "overlay")));
        node.child(
            objtest::templateEntry("test:not-a-view", "test:recorder", objtest::Entry("test:recorder", "")));
        // The serial gives each SetUp its own resource name, so repeated fixtures do not register
        // descriptions under the same name.
        static int serial = 0;
        const std::string name = "curve-ruler-templates-" + std::to_string(++serial);
        objtest::registerDescription(name, objtest::compile(node));
        ASSERT_EQ(errorText(ui->loadFromResource(S(name.c_str()), false)), "");
        top = root();
        ASSERT_NE(top, nullptr);
        plot = make(top, "ui:view", "plot", {});
        ASSERT_NE(plot, nullptr);
        // The range -1 to 1 yields the labels "1", "-1" and "0" that most tests check.
        range = make<qor::CMinMax>(ui, "ui:min-max", "range", {{"min", "-1"}, {"max", "1"}});
        ASSERT_NE(range, nullptr);
    }
    CRuler* ruler(const Attrs& extra, const char* name = "ruler") {
        Attrs all{{"ruled-view", plot->fullName.toUtf8()},
                  {"min-max", range->fullName.toUtf8()},
                  {"label-tag", "test:label"},
                  {"is-show-labels", "true"},
                  {"label-size", "17"}};
        all.insert(all.end(), extra.begin(), extra.end());
        // Extra attributes are appended after the defaults, and a creation error is reported
        // through lastError instead of stopping the test.
        CRuler* made = make<CRuler>(top, "ui:ruler", name, all);
        EXPECT_EQ(lastError, "");
        return made;
    }
    // The ruled view's rectangles (window pixels).
    void ruled(const qor::CRealRect& total, const qor::CRealRect& clip) {
        // The total rect is the whole ruled view and the clip rect is its visible part. Labels and
        // hairlines beyond the clip are tested below.
        plot->area->totalRect = total;
        plot->area->clipRect = clip;
    }
    static std::vector<std::string> titles(CRuler* r) {
        std::vector<std::string> out;
        for (qor::CView* v : r->labelViews)
            out.push_back(v ? v->getAttrString(S("title")).toUtf8() : "<none>");
        return out;
    }
    static double border(qor::CView* v, qor::CViewArea::Var which) { return v->area->value(which); }

    qor::CView* top = nullptr;
    qor::CView* plot = nullptr;
    qor::CMinMax* range = nullptr;
};

} // namespace

TEST_F(CurveRuler, LabelsSitAtEachSideOfTheRuledView) {
    // -1 .. 1 without steps: the ends and the zero line; the zero's label is the third, at pixel 100.
    const struct {
        const char* placement;
        qor::CRealRect plotRect;
        qor::CRealRect rulerRect;
        double left, top; // the label's edges in window pixels
    } rows[] = {
        // Horizontal: left edge 100 - round(17 / 2) = 91; above by (font height + shift), below by shift.
        {"top", {0, 50, 201, 100}, {0, 30, 201, 20}, 91, 50 - (12 + 3)},
        {"bottom", {0, 50, 201, 100}, {0, 150, 201, 20}, 91, 50 + 3 + 100},
        // Vertical: top edge 100 - 9 + 1 = 92; left of the view by ruler size and shift, right by shift.
        {"left", {40, 0, 100, 201}, {10, 0, 30, 201}, 40 - (30 + 3), 92},
        {"right", {40, 0, 100, 201}, {140, 0, 30, 201}, 40 + 3 + 100, 92},
    };
    int serial = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.placement);
        // Making total equal to clip keeps the whole ruled view visible, so every label is shown.
        ruled(row.plotRect, row.plotRect);
        CRuler* r = ruler({{"placement", row.placement},
                           {"label-font-height", "12"},
                           {"label-shift", "3"},
                           {"ruler-size", "30"}},
                          ("ruler" + std::to_string(++serial)).c_str());
        ASSERT_NE(r, nullptr);
        place(r, row.rulerRect);
        EXPECT_EQ(titles(r), (std::vector<std::string>{"1", "-1", "0"}));
        qor::CView* zero = r->labelViews[2];
        // Label borders are relative to the ruler, so the ruler's origin is subtracted. For
        // "left", 40 - 33 = 7 becomes -3 from the ruler's x of 10.
        EXPECT_EQ(border(zero, qor::CViewArea::outerBorderLeft), row.left - row.rulerRect.x);
        EXPECT_EQ(border(zero, qor::CViewArea::outerBorderTop), row.top - row.rulerRect.y);
        EXPECT_EQ(zero->ownOpacity, 1.0);
        EXPECT_EQ(r->isVertical, row.placement[0] == 'l' || row.placement[0] == 'r');
    }
}

TEST_F(CurveRuler, LabelPastTheVisiblePartHidesAndComesBackWithoutANewView) {
    // The zero label sits exactly on the clip edge. The test expects it to be hidden only when
    // hairlines are shown, and to stay visible otherwise.
    for (bool hairlines : {true, false}) {
        SCOPED_TRACE(hairlines ? "with hairlines" : "without hairlines");
        // The visible part ends at pixel 100, where the zero's mark falls.
        ruled({0, 50, 201, 100}, {0, 50, 100, 100});
        CRuler* r = ruler({{"placement", "bottom"}, {"is-show-hairlines", hairlines ? "true" : "false"}},
                          hairlines ? "with" : "without");
        ASSERT_NE(r, nullptr);
        place(r, {0, 150, 201, 20});
        ASSERT_EQ(r->labelViews.count(), 3);
        EXPECT_EQ(r->labelViews[0]->ownOpacity, 0.0); // "1" at 200
        EXPECT_EQ(r->labelViews[1]->ownOpacity, 1.0); // "-1" at 0
        EXPECT_EQ(r->labelViews[2]->ownOpacity, hairlines ? 0.0 : 1.0);
        // Hairlines: only the point at 0 lies in the visible part (a point at 100 is never kept).
        std::vector<std::pair<int, int>> points;
        // Hairline points are stored in a map, and each entry holds a list of points, so every
        // list is flattened before comparing.
        for (auto it = r->hairlines.begin(); it; ++it)
            for (const qor::CRulerPoint& p : it->value)
                points.emplace_back(p.x, p.y);
        EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{0, 150}}));
        // prepareDraw(1) is expected to report work only when hairlines are on.
        EXPECT_EQ(r->prepareDraw(1), hairlines);

        // The whole view visible again: the same three views show.
        const int children = r->children.count();
        ruled({0, 50, 201, 100}, {0, 50, 201, 100});
        place(r, {0, 150, 201, 21});
        EXPECT_EQ(r->children.count(), children);
        for (qor::CView* v : r->labelViews)
            EXPECT_EQ(v->ownOpacity, 1.0);

        // No labels (an empty range): the views are hidden, not deleted.
        ASSERT_EQ(errorText(range->setAttribute(S("min"), S("0"), true)), "");
        ASSERT_EQ(errorText(range->setAttribute(S("max"), S("0"), true)), "");
        place(r, {0, 150, 201, 20});
        EXPECT_EQ(r->children.count(), children);
        EXPECT_EQ(r->scale.labels.count(), 0);
        for (qor::CView* v : r->labelViews)
            EXPECT_EQ(v->ownOpacity, 0.0);
        // The range is set back to -1 to 1 so that the next loop pass starts from the same labels.
        ASSERT_EQ(errorText(range->setAttribute(S("min"), S("-1"), true)), "");
        ASSERT_EQ(errorText(range->setAttribute(S("max"), S("1"), true)), "");
    }
}

TEST_F(CurveRuler, SteppingTextIsParsedIntoEntries) {
    CRuler* r = ruler({{"placement", "left"}});
    ASSERT_NE(r, nullptr);
    const struct {
        const char* text;
        std::vector<std::pair<double, double>> entries;
        bool fails;
    } rows[] = {
        {"1/3 3/6 6/12", {{1, 3}, {3, 6}, {6, 12}}, false},
        {"1/3    3/6", {{1, 3}, {3, 6}}, false},
        {"1//3", {{1, 3}}, false},
        {"a/3", {{0, 3}}, false},
        {"1,5/3 -2/x", {{1.5, 3}, {-2, 0}}, false},
        {"", {}, false},
        {"1/2/3", {}, true},
        {"1/3 5", {{1, 3}}, true},
        {"1/3 1/2/3 4/8", {{1, 3}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string error = errorText(r->setAttribute(S("ruler-stepping"), S(row.text), true));
        if (row.fails) {
            EXPECT_NE(error.find("Invalid ruler-stepping format."), std::string::npos) << error;
            EXPECT_NE(error.find("Sources/UI/Controls/CRuler"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        std::vector<std::pair<double, double>> entries;
        for (const qor::CRulerStep* step : r->scale.stepping)
            entries.emplace_back(step->minor, step->major);
        EXPECT_EQ(entries, row.entries);
    }
}

TEST_F(CurveRuler, HintListsTheRoutingLabelsAsTheyStand) {
    auto* list = make<qor::CValueList>(ui, "ui:value-list-manual", "routing", {});
    ASSERT_NE(list, nullptr);
    CRuler* r = ruler({{"placement", "left"},
                       {"is-export-channels-to-hint", "true"},
                       {"audio-routing-labels", list->fullName.toUtf8()},
                       {"hint", "Channels: %s (%s)"}});
    ASSERT_NE(r, nullptr);
    // With no routing labels yet, each "%s" in the hint template becomes "N/A".
    EXPECT_EQ(r->getAttrString(S("hint")).toUtf8(), "Channels: N/A (N/A)");
    // Items come in: every "%s" of the template takes them, joined.
    for (const char* text : {"L", "%s"})
        make<qor::CObject>(list, "ui:textview-p", "item", {{"content", text}});
    ASSERT_EQ(errorText(list->runEvent(S("update-values"))), "");
    EXPECT_EQ(r->getAttrString(S("hint")).toUtf8(), "Channels: L, %s (L, %s)");
    // A label text (the host's channel names) is not expanded.
    list->items.append(S("{/ui.range min}"));
    ASSERT_EQ(errorText(list->notify(S("values-changed"), false)), "");
    EXPECT_EQ(r->getAttrString(S("hint")).toUtf8(),
              "Channels: L, %s, {/ui.range min} (L, %s, {/ui.range min})");
}

TEST_F(CurveRuler, RequestsOfOneFrameGiveOneRebuild) {
    CRuler* r = ruler({{"placement", "left"}});
    ASSERT_NE(r, nullptr);
    auto* counter = make<HairlineCounter>(ui, "test:hairline-counter", "counter", {});
    counter->listenObject(r->fullName, S("hairlines-update"), S("count"));
    ASSERT_EQ(errorText(top->updateLayout()), "");
    // The count is reset after the first layout, so only rebuilds caused by the requests below are
    // counted.
    counter->count = 0;

    ASSERT_EQ(errorText(r->runEvent(S("update-ruler"))), "");
    ASSERT_EQ(errorText(r->runEvent(S("titles-update"))), "");
    ASSERT_EQ(errorText(range->setAttribute(S("max"), S("2"), true)), ""); // "min-max-update"
    ASSERT_EQ(errorText(r->setAttribute(S("step-minor"), S("0.5"), true)), "");
    // None of the four requests rebuilds at once. All of them wait for the next layout, which
    // makes one rebuild and sends one "hairlines-update".
    EXPECT_EQ(counter->count, 0);
    ASSERT_EQ(errorText(top->updateLayout()), "");
    EXPECT_EQ(counter->count, 1);
    EXPECT_EQ(r->scale.maximum, 2);
    // A second layout with nothing queued must not rebuild again.
    ASSERT_EQ(errorText(top->updateLayout()), "");
    EXPECT_EQ(counter->count, 1);
    // An attribute set to the value it has queues nothing.
    ASSERT_EQ(errorText(r->setAttribute(S("step-minor"), S("0.5"), true)), "");
    ASSERT_EQ(errorText(top->updateLayout()), "");
    EXPECT_EQ(counter->count, 1);
}

TEST_F(CurveRuler, RuledViewThatComesLaterStartsTheRebuild) {
    // The ruled view named here does not exist yet, so the first layout finds no view to measure
    // and creates no labels or hairlines.
    CRuler* r = make<CRuler>(top, "ui:ruler", "ruler",
                             {{"ruled-view", top->fullName.toUtf8() + ".later"},
                              {"min-max", range->fullName.toUtf8()},
                              {"label-tag", "test:label"},
                              {"is-show-labels", "true"},
                              {"placement", "left"}});
    ASSERT_EQ(lastError, "");
    ASSERT_EQ(errorText(top->updateLayout()), "");
    place(r, {0, 0, 20, 100});
    EXPECT_EQ(r->labelViews.count(), 0);
    EXPECT_FALSE(r->hairlines.begin());
    ASSERT_NE(make(top, "ui:view", "later", {}), nullptr);
    // Creating the missing view is expected to queue a rebuild on its own, and the next layout
    // then makes the three labels.
    ASSERT_EQ(errorText(top->updateLayout()), "");
    EXPECT_EQ(r->labelViews.count(), 3);
}

TEST_F(CurveRuler, LabelTemplatesThatFailStopTheRebuild) {
    ruled({0, 0, 100, 201}, {0, 0, 100, 201});
    const struct {
        const char* tag;
        const char* message;
    } rows[] = {{"test:missing", "does not exist"}, {"test:not-a-view", "Unable to create a label."}};
    int serial = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        CRuler* r = ruler({{"placement", "left"}, {"label-tag", row.tag}},
                          ("failing" + std::to_string(++serial)).c_str());
        ASSERT_NE(r, nullptr);
        // The area is set and the update is called directly, so the label creation error comes
        // back to the test instead of being lost in a layout pass.
        r->area->totalRect = {100, 0, 20, 201};
        const std::string error = errorText(r->handleViewAreaUpdate({100, 0, 20, 201}, {100, 0, 20, 201}));
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
        EXPECT_NE(error.find("Sources/UI/Controls/CRuler"), std::string::npos) << error;
        // Nothing half-made stays behind; the next rebuild tries again.
        for (qor::CView* v : r->labelViews)
            EXPECT_EQ(v, nullptr);
        EXPECT_EQ(r->children.count(), 0);
        // Calling again fails again, which shows the failed rebuild left no state behind that
        // would skip the next attempt.
        EXPECT_NE(errorText(r->handleViewAreaUpdate({100, 0, 20, 201}, {100, 0, 20, 201})), "");
    }
}

TEST_F(CurveRuler, LinearTitlesSpreadEvenlyFromTheMaximum) {
    ruled({0, 0, 100, 300}, {0, 0, 100, 300});
    auto* list = make<qor::CValueList>(ui, "ui:value-list-manual", "bands", {});
    ASSERT_NE(list, nullptr);
    for (const char* text : {"a", "b", "c", "d", "e", "f", "g"})
        make<qor::CObject>(list, "ui:textview-p", "item", {{"content", text}});
    ASSERT_EQ(errorText(list->runEvent(S("update-values"))), "");
    CRuler* r =
        ruler({{"placement", "left"}, {"is-labels-linear", "true"}, {"titles", list->fullName.toUtf8()}});
    ASSERT_NE(r, nullptr);
    place(r, {100, 0, 20, 300});
    std::vector<std::string> texts;
    std::vector<double> positions;
    for (const qor::CRulerLabel* l : r->scale.labels) {
        texts.push_back(l->text.toUtf8());
        positions.push_back(l->position);
    }
    // With "is-labels-linear" set, the titles come from the list in its own order and not from the
    // range values.
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    ASSERT_EQ(positions.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(positions[i], 299.0 * i / 6, 1e-9);
    EXPECT_EQ(titles(r), texts);
    // Linear labels produce no marks.
    EXPECT_FALSE(r->scale.marks.begin());

    // One item: one label in the middle.
    while (!list->children.isEmpty())
        qor::CObject::destroyObject(list->children[list->children.count() - 1]);
    make<qor::CObject>(list, "ui:textview-p", "item", {{"content", "only"}});
    ASSERT_EQ(errorText(list->runEvent(S("update-values"))), "");
    place(r, {100, 0, 20, 300});
    ASSERT_EQ(r->scale.labels.count(), 1);
    EXPECT_EQ(r->scale.labels[0]->text.toUtf8(), "only");
    // A single item is placed in the middle of the same span, at 299 / 2 = 149.5.
    EXPECT_NEAR(r->scale.labels[0]->position, 149.5, 1e-9);
}

TEST_F(CurveRuler, LineCountParameterThatGoesAwayIsNotUsed) {
    ruled({0, 0, 100, 301}, {0, 0, 100, 301});
    // A UI parameter without bridge: its lines read "?".
    auto* param = make<qor::CObject>(range, "ui:ui-param", "lines", {});
    ASSERT_NE(param, nullptr);
    CRuler* r = ruler(
        {{"placement", "left"}, {"line-count", "3"}, {"line-count-ui-param", param->fullName.toUtf8()}});
    ASSERT_NE(r, nullptr);
    place(r, {100, 0, 20, 301});
    // The ruler's pointer is cast to a plain object only so it can be compared with `param`.
    EXPECT_EQ(static_cast<qor::CObject*>(r->scale.lineCountParam), param);
    EXPECT_EQ(titles(r), (std::vector<std::string>{"?", "?", "?"}));
    qor::CObject::destroyObject(param);
    place(r, {100, 0, 20, 301});
    EXPECT_EQ(r->scale.lineCountParam, nullptr);
    // Once the parameter is destroyed, the ruler drops the pointer and still makes the three
    // labels set by "line-count".
    EXPECT_EQ(r->scale.labels.count(), 3);
}
