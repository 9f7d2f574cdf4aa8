// The auto-scrolling text layer on the views' fixture: a label class derived from it, its arrows, the
// timer child "auto-scroll-timer" from a run-time template, ticks on the scripted clock or raised by the
// case, and the release of the timer.
#include "TextViewFixture.h"

#include <cmath>

#include "Core/ObjectTestSupport.h"
#include "Platform/MessagePump.h"
#include "UI/CTextViewAutoScroll.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"

using namespace viewstest;
using qor::CTextViewAutoScroll;

namespace {

// Needed only to give the creator table a concrete class over the auto-scroll layer.
class ScrollLabel : public CTextViewAutoScroll {
public:
    static void registerHandlers(qor::CClassDescriptor* d) { CTextViewAutoScroll::registerHandlers(d); }
};

// An object whose initialisation fails: a timer template that cannot start.
class FailingObject : public qor::CObject {
public:
    // Fails every init, so a timer made from the "test:broken-timer" template never starts.
    qor::CError* init() override {
        return qor::addError(nullptr, S("Test/FailingObject"), 1, fullName, S("timer init failed"));
    }
    static void registerHandlers(qor::CClassDescriptor* d) { qor::CObject::registerHandlers(d); }
};

// The table is registered in SetUp; its tags are the ones used by label() and the broken-timer
// template.
const qor::CCreatorEntry* scrollCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:scroll-label", ScrollLabel),
        QOR_CREATOR("test:failing-object", FailingObject),
        QOR_CREATOR_END,
    };
    return table;
}

constexpr double kViewX = 20, kViewWidth = 200;

class TextScrollLayer : public texttest::TextView {
protected:
    // Adds two run-time templates to the fixture's ui object: a working "core:timer" and
    // "test:broken-timer" built on FailingObject. labels choose between them through "timer-tag".
    void SetUp() override {
        TextView::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({scrollCreators()})), "");
        objtest::Entry node("core:object", ui->getAttrString(S("name")).toUtf8());
        node.child(objtest::templateEntry("core:timer", "core:timer", objtest::Entry("core:timer", "")));
        node.child(objtest::templateEntry("test:broken-timer", "test:failing-object",
                                          objtest::Entry("test:failing-object", "")));
        objtest::registerDescription("text-scroll-templates", objtest::compile(node));
        ASSERT_EQ(errorText(ui->loadFromResource(S("text-scroll-templates"), false)), "");
        place(top, {0, 0, 512, 512});
    }
    // A read-only label of n characters (7 n pixels wide) in a 200-pixel view, with or without arrows.
    ScrollLabel* label(int n, const char* timerTag = "core:timer", bool arrows = true) {
        Attrs attrs{{"font-name", "fonts"},
                    {"is-read-only", "true"},
                    {"text-alignment", "left"},
                    {"timer-tag", timerTag},
                    {"title", std::string(size_t(n), 'x')}};
        // The label has no arrow children yet at this point; they are added before initChilds runs
        // its ready stage.
        auto* l = make<ScrollLabel>(top, "test:scroll-label", "label", attrs, false);
        EXPECT_EQ(lastError, "");
        if (!l) return nullptr;
        if (arrows) {
            left = make(l, "ui:view", "auto-scroll-arrow-left", {});
            right = make(l, "ui:view", "auto-scroll-arrow-right", {});
        }
        // The error from initChilds is kept for the missing-arrow case.
        lastError = errorText(l->initChilds());
        place(l, {kViewX, 10, kViewWidth, 20});
        return l;
    }
    // For n = 43 the overflow is 301 − 200 = 101.
    static double overflowOf(int n) { return 7.0 * n - kViewWidth; }
    std::string enter(ScrollLabel* l) { return errorText(l->runEvent(S("mouse-enter"))); }
    std::string exit(ScrollLabel* l) { return errorText(l->runEvent(S("mouse-exit"))); }
    std::string move(ScrollLabel* l, double x) {
        qor::CAttrMap params;
        params.findOrInsertText("x").setReal(x);
        return errorText(l->runEvent(S("mouse-move"), &params));
    }
    // Raises "tick" on the label's timer child (as its timer would).
    static void tick(ScrollLabel* l, int count = 1) {
        // Stops once the label has released its timer child, so a count past the end is harmless.
        for (int i = 0; i < count && l->timerChild; ++i) ASSERT_EQ(errorText(l->timerChild->notify(S("tick"), false)), "");
    }
    static qor::CRealRect textClip(ScrollLabel* l) { return l->clipAreas[l->textClipArea]->rect; }
    static bool shows(qor::CView* arrow) { return arrow->isStateActive(S("show")); }

    qor::CView* left = nullptr;
    qor::CView* right = nullptr;
};

TEST_F(TextScrollLayer, TextThatFitsNeverMoves) {
    ScrollLabel* l = label(10);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(lastError, "");
    // 10 × 7 = 70 fits inside 200, so there is no overflow.
    EXPECT_EQ(l->overflow, 0.0);
    ASSERT_EQ(enter(l), "");
    ASSERT_EQ(move(l, kViewWidth), "");
    tick(l, 50);
    EXPECT_EQ(l->textOffsetX, 0.0);
    EXPECT_FALSE(l->isLeftArrowShown || l->isRightArrowShown);
    EXPECT_FALSE(shows(left) || shows(right));
    // The text is clipped to the whole view.
    const qor::CRealRect clip = textClip(l);
    EXPECT_EQ(std::vector<double>({clip.x, clip.width}), std::vector<double>({kViewX, kViewWidth}));
}

TEST_F(TextScrollLayer, OffsetConvergesToThePointer) {
    const int n = 43;
    const struct {
        double pointerX;
        double fraction; // of the overflow
    } rows[] = {{kViewWidth, 1.0}, {kViewWidth / 2, 0.5}, {0.0, 0.0}, {kViewWidth * 0.15, 0.0}, {kViewWidth * 0.9, 1.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pointerX);
        ScrollLabel* l = label(n);
        ASSERT_NE(l, nullptr);
        EXPECT_DOUBLE_EQ(l->overflow, overflowOf(n));
        ASSERT_EQ(enter(l), "");
        ASSERT_EQ(move(l, row.pointerX), "");
        tick(l, 300);
        EXPECT_NEAR(l->textOffsetX, -row.fraction * overflowOf(n), 1e-6);
        // The pump removes the released timer before the next row builds its label.
        qor::CObject::destroyObject(l);
        qor::sys::pumpMessages();
    }
}

TEST_F(TextScrollLayer, TimerOnTheScriptedClock) {
    ScrollLabel* l = label(43);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(enter(l), "");
    ASSERT_NE(l->timerChild, nullptr);
    EXPECT_EQ(l->timerChild, l->findObject(S(".auto-scroll-timer")));
    EXPECT_EQ(l->timerChild->getAttrInt(S("fps")), 50);
    ASSERT_EQ(move(l, kViewWidth), "");
    // The enter took one step toward the target 0; the ticks of 20 ms steps move toward the pointer.
    double expected = 0.0;
    for (int i = 1; i <= 5; ++i) {
        qor::sys::advanceManualClock(20);
        qor::sys::pumpMessages();
        // At 50 fps a tick is 20 ms. Each tick keeps 0.9 of the position and adds 0.1 of the
        // target 1, giving 0.1, 0.19, 0.271 and so on.
        expected = expected * 0.9 + 0.1;
        EXPECT_NEAR(l->scrollPosition, expected, 1e-12) << i;
    }
    // A second enter while the timer runs starts no other.
    qor::CObject* timer = l->timerChild;
    ASSERT_EQ(enter(l), "");
    EXPECT_EQ(l->timerChild, timer);
}

TEST_F(TextScrollLayer, ArrowsAndTextClipFollowTheScrollPosition) {
    const int n = 43;
    ScrollLabel* l = label(n);
    ASSERT_NE(l, nullptr);
    // At rest at the start: the right arrow only, the text clipped 12 pixels from the right.
    EXPECT_TRUE(shows(right));
    EXPECT_FALSE(shows(left));
    ASSERT_EQ(enter(l), "");
    ASSERT_EQ(move(l, kViewWidth), "");
    bool sawBoth = false, sawLeftOnly = false;
    for (int i = 0; i < 60; ++i) {
        tick(l);
        const double p = l->scrollPosition;
        // The left arrow shows above 0.3 and the right below 0.7; each shown arrow narrows the
        // text clip, by 11 on the left and 12 on the right.
        const bool wantLeft = p > 0.3, wantRight = p < 0.7;
        SCOPED_TRACE(p);
        EXPECT_EQ(shows(left), wantLeft);
        EXPECT_EQ(shows(right), wantRight);
        const double f = std::clamp(1.6 * p - 0.3, 0.0, 1.0);
        EXPECT_DOUBLE_EQ(l->textOffsetX, -f * overflowOf(n));
        const qor::CRealRect clip = textClip(l);
        EXPECT_EQ(clip.x, kViewX + (wantLeft ? 11 : 0));
        EXPECT_EQ(clip.width, kViewWidth - (wantLeft ? 11 : 0) - (wantRight ? 12 : 0));
        sawBoth = sawBoth || (wantLeft && wantRight);
        sawLeftOnly = sawLeftOnly || (wantLeft && !wantRight);
    }
    EXPECT_TRUE(sawBoth);
    EXPECT_TRUE(sawLeftOnly);
    EXPECT_NE(l->textClipArea, l->totalClipArea);
}

TEST_F(TextScrollLayer, GlidesBackAndReleasesItsTimer) {
    const int n = 43;
    ScrollLabel* l = label(n);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(enter(l), "");
    ASSERT_EQ(move(l, kViewWidth), "");
    // 500 ticks bring the position to 1, where the text sits at −101.
    tick(l, 500);
    EXPECT_NEAR(l->scrollPosition, 1.0, 1e-12);
    EXPECT_NEAR(l->textOffsetX, -overflowOf(n), 1e-9);
    ASSERT_EQ(exit(l), "");
    EXPECT_TRUE(l->isStopRequested);
    int ticks = 0;
    // After the exit the position glides toward 0 by the same factor 0.9. The loop ends when the
    // label releases its timer.
    while (l->timerChild && ticks < 200) {
        tick(l);
        ++ticks;
        if (ticks == 15) {
            // 0.9^15 ≈ 0.206 gives 1.6 × 0.206 − 0.3 ≈ 0.03, so the text is still shifted. 0.9^16
            // ≈ 0.185 falls below 0.3/1.6 = 0.1875, so the offset clamps to 0.
            EXPECT_LT(l->textOffsetX, 0.0);
        }
        if (ticks == 16) {
            EXPECT_EQ(l->textOffsetX, 0.0);
        }
    }
    // 0.9 to the power 66 is the first below 0.001.
    EXPECT_EQ(ticks, 66);
    EXPECT_FALSE(l->isStopRequested);
    // Released, not destroyed inside its tick: it goes at the next turn of the pump.
    qor::CObject* timer = l->findObject(S(".auto-scroll-timer"));
    ASSERT_NE(timer, nullptr);
    // A tick still reaching the released timer raises no error and leaves the position near 0.
    ASSERT_EQ(errorText(timer->notify(S("tick"), false)), "");
    EXPECT_LT(l->scrollPosition, 0.001);
    qor::sys::pumpMessages();
    EXPECT_EQ(l->findObject(S(".auto-scroll-timer")), nullptr);
    // The next enter starts a new one.
    ASSERT_EQ(enter(l), "");
    EXPECT_NE(l->timerChild, nullptr);
}

TEST_F(TextScrollLayer, AFailedTimerIsReleased) {
    ScrollLabel* l = label(43, "test:broken-timer");
    ASSERT_NE(l, nullptr);
    std::string error = enter(l);
    EXPECT_NE(error.find("timer init failed"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/CTextViewAutoScroll"), std::string::npos) << error;
    // The failed child is released and not kept, and the pump then removes it.
    EXPECT_EQ(l->timerChild, nullptr);
    qor::sys::pumpMessages();
    EXPECT_EQ(l->findObject(S(".auto-scroll-timer")), nullptr);
    // Another try fails the same way instead of waiting on the broken child.
    EXPECT_NE(enter(l).find("timer init failed"), std::string::npos);
    // Once the template works, the pointer moves the text again.
    ASSERT_EQ(errorText(l->setAttribute(S("timer-tag"), S("core:timer"), true)), "");
    qor::sys::pumpMessages();
    ASSERT_EQ(enter(l), "");
    ASSERT_NE(l->timerChild, nullptr);
    ASSERT_EQ(move(l, kViewWidth), "");
    tick(l, 20);
    EXPECT_LT(l->textOffsetX, 0.0);

    ScrollLabel* other = label(43, "no.such.template");
    ASSERT_NE(other, nullptr);
    error = enter(other);
    // A tag naming no template fails the enter with that message and leaves no timer.
    EXPECT_NE(error.find("Run-time template 'no.such.template' does not exist."), std::string::npos) << error;
    EXPECT_EQ(other->timerChild, nullptr);
}

TEST_F(TextScrollLayer, MissingArrowFailsTheReadyStage) {
    ScrollLabel* l = label(43, "core:timer", false);
    ASSERT_NE(l, nullptr);
    // Without arrow children the ready stage fails on the left arrow, and rightArrow stays unset.
    EXPECT_NE(lastError.find("Unable to find object '.auto-scroll-arrow-left'"), std::string::npos) << lastError;
    EXPECT_EQ(l->rightArrow, nullptr);
}

TEST_F(TextScrollLayer, TextThatShrinksToFitHidesTheArrowsAtOnce) {
    ScrollLabel* l = label(43);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(enter(l), "");
    ASSERT_EQ(move(l, kViewWidth / 2), "");
    // With the pointer at the midpoint the position settles near 0.5, where both arrows show.
    tick(l, 100);
    EXPECT_TRUE(shows(left));
    EXPECT_TRUE(shows(right));
    // The short title removes the overflow. Position, offset and both arrows are reset by the
    // attribute change itself, without a tick.
    ASSERT_EQ(errorText(l->setAttribute(S("title"), S("short"), true)), "");
    EXPECT_EQ(l->overflow, 0.0);
    EXPECT_EQ(l->scrollPosition, 0.0);
    EXPECT_EQ(l->textOffsetX, 0.0);
    EXPECT_FALSE(shows(left));
    EXPECT_FALSE(shows(right));
    EXPECT_FALSE(l->isLeftArrowShown || l->isRightArrowShown);
}

} // namespace
