// The highlighted graph point, held layer updates with the unhold timer on a scripted clock, and the
// dB-delta read-out against a spectrum stand-in.
#include "SurfaceSupport.h"

#include "Core/CTimer.h"
#include "Platform/MessagePump.h"

using namespace surftest;

namespace {

class SurfaceDeferred : public SurfaceTree {
protected:
    // The timer class library is set up once for the whole suite, under the platform's window
    // class prefix.
    static void SetUpTestSuite() {
        ASSERT_EQ(errorText(qor::CTimerClass::library().init(qor::windowClassPrefix())), "");
    }
    void SetUp() override {
        SurfaceTree::SetUp();
        ASSERT_EQ(qor::buildClassRegistry(qor::timerCreatorTable()), nullptr);
        // With the manual clock, time moves only through advanceManualClock, so the unhold timer
        // fires exactly when a test says.
        qor::sys::setManualClock(true);
        bandParams();
        param("mode", "Filter type", "0,1,2,1,0,1,2", false, "1", "0", "4");
        prepareEditor();
        declareTemplates(ui, {objtest::templateEntry("core:timer", "core:timer", objtest::Entry("core:timer", ""))});
        // timer-tag names the core:timer template declared just above.
        surface = s = make<ScriptedSurface>(ui, "test:scripted-surface", "surface",
                                            {{"is-root-view", "true"}, {"timer-tag", "core:timer"}});
        ASSERT_NE(s, nullptr);
        paramOwner = owner("param-owner");
        // Two layers are added, each bound to its own x and mode parameters and given seven
        // points. Only the first is editable, so only its parameters get held.
        for (const char* name : {"edit", "view"}) {
            const int32_t l = s->addLayer(CString(name));
            layer(l).uiParamX = uiParamOn("x", std::string(name) + "-x");
            layer(l).uiParamFilterMode = uiParamOn("mode", std::string(name) + "-mode");
            layer(l).pointCount = 7;
        }
        layer(0).isEditable = true;
    }
    void TearDown() override {
        SurfaceTree::TearDown();
        // The real clock is restored only after the tree is torn down.
        qor::sys::setManualClock(false);
    }
    int unholdTimers() {
        // A timer child is counted by its name attribute or by ".unhold-timer" in its full name.
        int n = 0;
        for (qor::CObject* c : s->children)
            if (c->getAttrString(CString("name")).equalsText("unhold-timer") ||
                c->fullName.toUtf8().find(".unhold-timer") != std::string::npos)
                ++n;
        return n;
    }
    ScriptedSurface* s = nullptr;
};

TEST_F(SurfaceDeferred, CurrentGraphPointFollowsHoverThenCurrent) {
    // Hover wins over current. A hover on point 0 is reported only when forced, and a forced hover
    // on point 9, past the seven points, still gives -1.
    const struct {
        CControlSurfaceSelectionEntry hover, current;
        bool force;
        int expected;
    } rows[] = {
        {ref(-1, -1), ref(-1, -1), false, -1}, {ref(0, 1), ref(-1, -1), false, 1}, {ref(0, 0), ref(-1, -1), false, -1},
        {ref(0, 0), ref(-1, -1), true, 0},     {ref(0, 2), ref(0, 1), false, 2},    {ref(-1, -1), ref(0, 3), false, 3},
        {ref(0, 9), ref(-1, -1), true, -1},
    };
    for (const auto& row : rows) {
        s->hoverPoint = row.hover;
        s->currentPoint = row.current;
        ASSERT_EQ(errorText(s->updateCurrentGraphPoint(row.force)), "");
        EXPECT_EQ(s->getAttrInt(CString("current-graph-point")), row.expected)
            << row.hover.point << " " << row.current.point << " " << row.force;
    }
}

TEST_F(SurfaceDeferred, UnholdTimerFlushesEditableLayersOnce) {
    s->deferLayerUpdates();
    EXPECT_TRUE(layer(0).uiParamX->isHoldingUpdates);
    EXPECT_TRUE(layer(0).uiParamFilterMode->isHoldingUpdates);
    EXPECT_FALSE(layer(1).uiParamX->isHoldingUpdates);
    layer(1).uiParamX->holdUpdates(); // held by someone else: the surface leaves it
    // Two releases: the second start stops the first timer; one timer is left.
    ASSERT_EQ(errorText(s->startUnholdTimer()), "");
    ASSERT_EQ(errorText(s->startUnholdTimer()), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(unholdTimers(), 1);
    EXPECT_FALSE(layer(0).uiParamX->isHoldingUpdates); // flushed by the second start
    s->deferLayerUpdates();
    // 150 ms after the hold the timer has not fired; 60 ms more, 210 in all, lets it flush.
    qor::sys::advanceManualClock(150);
    qor::sys::pumpMessages();
    EXPECT_TRUE(layer(0).uiParamX->isHoldingUpdates);
    qor::sys::advanceManualClock(60);
    qor::sys::pumpMessages();
    qor::sys::pumpMessages();
    // Only the editable layer's parameters are released. Layer 1's x, held from outside, stays
    // held, and afterwards no timer is left.
    EXPECT_FALSE(layer(0).uiParamX->isHoldingUpdates);
    EXPECT_FALSE(layer(0).uiParamFilterMode->isHoldingUpdates);
    EXPECT_TRUE(layer(1).uiParamX->isHoldingUpdates);
    EXPECT_EQ(s->unholdTimer.resolve(), nullptr);
    EXPECT_EQ(unholdTimers(), 0);
}

TEST_F(SurfaceDeferred, DbDeltaReadout) {
    // Without a container nothing is touched.
    ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
    EXPECT_TRUE(s->getAttrString(CString("curpos-db-delta-opacity")).isEmpty());
    auto* c = make<TestSpectrumContainer>(ui, "test:spectrum-container", "spectra", {});
    s->spectrumContainer.bind(s, c->fullName, CString(), nullptr, CString());
    s->isPointerOutside = false;
    // Pair 0 holds views A and B per point. At x 0 the delta is |-12.34 - -10.0| = 2.34, shown as
    // 2.3; at x 1 it is 0.05, shown as 0.1; positions past the data give 0.0.
    c->setLevels(0, 0, {-12.34, 0.0});
    c->setLevels(0, 1, {-10.0, -0.05});
    const struct {
        double x;
        const char* expected;
    } rows[] = {{0.0, "2.3"}, {1.0, "0.1"}, {5.0, "0.0"}, {-3.0, "0.0"}};
    for (const auto& row : rows) {
        s->pointerX = row.x;
        ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
        EXPECT_EQ(s->getAttrString(CString("curpos-db-delta")).toUtf8(), row.expected) << row.x;
        EXPECT_EQ(s->getAttrReal(CString("curpos-db-delta-opacity")), 1.0);
    }
    // The second pair's first view, when shown, takes the place of B; beyond one curve it counts -400.
    c->setLevels(1, 0, {-20.0});
    // With -20 in place of B, x 0 gives |-12.34 - -20| = 7.66, shown as 7.7. x 1 lies beyond that
    // one-value curve, so 0 - (-400) gives 400.0.
    s->pointerX = 0.0;
    ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
    EXPECT_EQ(s->getAttrString(CString("curpos-db-delta")).toUtf8(), "7.7");
    s->pointerX = 1.0;
    ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
    EXPECT_EQ(s->getAttrString(CString("curpos-db-delta")).toUtf8(), "400.0");
    // Right button held, or pointer away: hidden, the text kept.
    s->isRightButtonHeld = true;
    ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
    EXPECT_EQ(s->getAttrReal(CString("curpos-db-delta-opacity")), 0.0);
    EXPECT_EQ(s->getAttrString(CString("curpos-db-delta")).toUtf8(), "400.0");
    s->isRightButtonHeld = false;
    s->pointerInside = false;
    ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
    EXPECT_EQ(s->getAttrReal(CString("curpos-db-delta-opacity")), 0.0);
    // A spectrum without channel flags is not shown.
    s->pointerInside = true;
    c->views[0][0].channelFlags = 0;
    ASSERT_EQ(errorText(s->updateDbDeltaReadout()), "");
    EXPECT_EQ(s->getAttrReal(CString("curpos-db-delta-opacity")), 0.0);
}

} // namespace
