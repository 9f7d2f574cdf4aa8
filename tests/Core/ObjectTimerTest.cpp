// The timer object "core:timer": ticks raised as the event "tick" through the pump with the manual
// clock, the elapses its "fps" and "interval" give, changes that re-arm or leave the timer alone, a
// timer without a rate, failing listeners, refusals of the platform, and the teardown.
#include "ObjectTestSupport.h"

#include <algorithm>
#include <cerrno>

#include "Core/CNotifyServer.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"

using namespace qor;
using namespace objtest;

namespace {

class TimerObjectTest : public ObjectTest {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(CTimerClass::library().init(windowClassPrefix()), nullptr); }
    void SetUp() override {
        ObjectTest::SetUp();
        ASSERT_EQ(buildClassRegistry({eventBridgeCreatorTable(), timerCreatorTable()}), nullptr);
        sys::setManualClock(true);
        makeSharedRoot();
        root = makeRoot();
        root->setNotifyServer(new CNotifyServer());
        ui = add(root, "ui:ui-event-bridge", "ui");
        listener = add(ui, "test:recorder", "listener");
        listener->listenObject(S("ui.timer"), S("tick"), S("ping"));
        eventLog().clear();
    }
    void TearDown() override {
        ObjectTest::TearDown();
        sys::pumpMessages();
        sys::setManualClock(false);
    }

    // A timer "ui.timer" made with its three stages; `attributes` are given to its init.
    CTimer* makeTimer(std::vector<std::pair<const char*, const char*>> attributes) {
        CAttrMap pending;
        for (const auto& [name, value] : attributes)
            pending.findOrInsertText(name).setText(value);
        CTimer* timer = nullptr;
        EXPECT_EQ(errorText(ui->createChild(timer, S("core:timer"), S("timer"), false, &pending, nullptr)),
                  "");
        return timer;
    }
    // The ticks the listener heard while the clock advanced by ms.
    static int ticksAfter(uint32_t ms) {
        eventLog().clear();
        sys::advanceManualClock(ms);
        sys::pumpMessages();
        return int(std::count(eventLog().begin(), eventLog().end(), std::string("ui.listener:ping")));
    }
    static CError* set(CObject* o, const char* name, const char* value) {
        return o->setAttribute(S(name), S(value), true);
    }

    CObject* root = nullptr;
    CObject* ui = nullptr;
    CObject* listener = nullptr;
};

TEST_F(TimerObjectTest, TheRateAttributesGiveTheseElapses) {
    struct Case {
        const char* name;
        const char* value;
        uint32_t elapseMs;
    };
    const Case cases[] = {
        {"fps", "60", 10},     {"fps", "40", 15},          {"fps", "30", 20},
        {"fps", "50", 20},     {"fps", "25", 40},          {"fps", "0", 20},
        {"fps", "-3", 20},     {"fps", "not a rate", 20},  {"interval", "0.5", 500},
        {"interval", "0", 33}, {"interval", "0.0125", 13}, {"fps", "2", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        CTimer* timer = makeTimer({{c.name, c.value}});
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(U(timer->fullName), "ui.timer");
        EXPECT_TRUE(timer->core.isRunning);
        EXPECT_NE(timer->core.timerId, 0);
        EXPECT_EQ(timerElapseMs(timer->core.period), c.elapseMs);
        EXPECT_EQ(ticksAfter(c.elapseMs - 1), 0);
        EXPECT_EQ(ticksAfter(1), 1);
        EXPECT_EQ(ticksAfter(c.elapseMs), 1);
        // deinit kills the timer and destroys the window.
        const sys::WindowHandle window = timer->core.window;
        CObject::destroyObject(timer);
        EXPECT_FALSE(sys::isWindow(window));
        EXPECT_EQ(ticksAfter(1000), 0);
    }
}

TEST_F(TimerObjectTest, ATimerWithoutARateNeverTicks) {
    CTimer* timer = makeTimer({});
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(sys::isWindow(timer->core.window));
    EXPECT_EQ(sys::windowUserData(timer->core.window), &timer->core);
    EXPECT_EQ(timer->core.period, 0);
    EXPECT_FALSE(timer->core.isRunning);
    EXPECT_EQ(ticksAfter(5000), 0);
    // A rate given later arms it at once.
    ASSERT_EQ(errorText(set(timer, "interval", "0.1")), "");
    EXPECT_EQ(ticksAfter(99), 0);
    EXPECT_EQ(ticksAfter(1), 1);
}

TEST_F(TimerObjectTest, ChangesReArmOnlyWhenThePeriodChanges) {
    CTimer* timer = makeTimer({{"fps", "60"}});
    ASSERT_NE(timer, nullptr);
    const int32_t id = timer->core.timerId;
    EXPECT_EQ(ticksAfter(6), 0);
    // The same period by the other attribute: the running timer is left alone (no new start).
    ASSERT_EQ(errorText(set(timer, "interval", "0.01")), "");
    EXPECT_EQ(timer->core.timerId, id);
    EXPECT_EQ(ticksAfter(4), 1);
    // A new period re-arms from now.
    EXPECT_EQ(ticksAfter(6), 0);
    ASSERT_EQ(errorText(set(timer, "fps", "25")), "");
    EXPECT_TRUE(timer->core.isRunning);
    EXPECT_EQ(ticksAfter(39), 0);
    EXPECT_EQ(ticksAfter(1), 1);
    // "fps" 0 counts as 30 ticks per second.
    ASSERT_EQ(errorText(set(timer, "fps", "0")), "");
    EXPECT_EQ(ticksAfter(19), 0);
    EXPECT_EQ(ticksAfter(1), 1);
    // Both given at creation: the handlers run in postInit and the timer ticks at the last one's rate.
    CObject::destroyObject(timer);
    timer = makeTimer({{"fps", "60"}, {"interval", "0.25"}});
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->core.isRunning);
    const uint32_t elapse = timerElapseMs(timer->core.period);
    EXPECT_TRUE(elapse == 10 || elapse == 250) << elapse;
    EXPECT_EQ(ticksAfter(elapse - 1), 0);
    EXPECT_EQ(ticksAfter(1), 1);
}

TEST_F(TimerObjectTest, AFailingListenerIsLoggedAndTheTimerGoesOn) {
    CTimer* timer = makeTimer({{"interval", "0.5"}});
    ASSERT_NE(timer, nullptr);
    CObject* failing = add(ui, "test:recorder", "failing");
    failing->classDescriptor->setEventHandler(S("refuse"), [](CObject* o) -> CError* {
        return addError(nullptr, S("Test/Timer"), 1, o->fullName, S("tick refused"));
    });
    failing->listenObject(S("ui.timer"), S("tick"), S("refuse"));
    DebugLines lines;
    sys::advanceManualClock(500);
    sys::pumpMessages();
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines.front(), "tick refused");
    EXPECT_EQ(qortest::withoutSourceLines(lines.lines.back()), "Sources/Core/CTimer( # ) // ui.timer");
    EXPECT_TRUE(timer->core.isRunning);
    failing->unlistenObject(S("ui.timer"), S("tick"));
    failing->classDescriptor->eventHandlers.erase(S("refuse"));
    EXPECT_GE(ticksAfter(500), 1);
}

TEST_F(TimerObjectTest, RefusalsOfThePlatformBecomeErrors) {
    CTimer* timer = makeTimer({});
    ASSERT_NE(timer, nullptr);
    // The window is gone behind the timer's back: arming fails, the period keeps the new value.
    ASSERT_TRUE(sys::destroyWindow(timer->core.window));
    const std::string text = errorText(set(timer, "fps", "4"));
    const std::string code = std::to_string(sys::kErrorInvalidHandle);
    EXPECT_EQ(text.substr(0, text.find('\n')), "Timer creation error " + code + ".");
    // The arming's frame, the fps handler's, then the thunk's without context.
    const std::string frames = qortest::withoutSourceLines(text);
    const size_t arm = frames.find("\nSources/Core/CTimer( # ) // ui.timer\n");
    const size_t fps = frames.find("\nSources/Core/CTimer( # ) // ui.timer\n", arm + 1);
    const size_t thunk = (frames + "\n").find("\nSources/Core/CTimer( # )\n");
    ASSERT_NE(arm, std::string::npos);
    ASSERT_NE(fps, std::string::npos);
    ASSERT_NE(thunk, std::string::npos);
    EXPECT_LT(arm, fps);
    EXPECT_LT(fps, thunk);
    EXPECT_FALSE(timer->core.isRunning);
    EXPECT_EQ(timer->core.period, 0.25);
    const std::string interval = errorText(set(timer, "interval", "2"));
    EXPECT_NE(qortest::withoutSourceLines(interval).find("\nSources/Core/CTimer( # ) // ui.timer\n"),
              std::string::npos);
    EXPECT_NE((qortest::withoutSourceLines(interval) + "\n").find("\nSources/Core/CTimer( # )\n"),
              std::string::npos);
    timer->core.window = 0;
    CObject::destroyObject(timer);

    // Without the timer window class the timer cannot be made: its init fails.
    const std::u16string name = CTimerClass::library().className.toUtf16();
    ASSERT_TRUE(sys::unregisterWindowClass(name));
    CTimer* failed = nullptr;
    const std::string made =
        errorText(ui->createChild(failed, S("core:timer"), S("broken"), false, nullptr, nullptr));
    ASSERT_EQ(sys::registerWindowClass(name, &timerWindowProc), 0);
    EXPECT_EQ(made.substr(0, made.find('\n')), "Timer window creation error " + std::to_string(ENOENT) + ".");
    EXPECT_NE(qortest::withoutSourceLines(made).find("Sources/Core/CTimer( # ) // ui.broken"),
              std::string::npos);
    if (failed) {
        EXPECT_EQ(failed->core.window, 0u);
    }
}

TEST_F(TimerObjectTest, TicksOfATimerOutsideAServedTreeReachNobody) {
    // The shared tree has no server: the timer ticks, and nothing is raised.
    CObject* shared = CObject::sharedRoot();
    CTimer* timer = nullptr;
    CAttrMap pending;
    pending.findOrInsertText("fps").setText("60");
    ASSERT_EQ(errorText(shared->createChild(timer, S("core:timer"), S("timer"), false, &pending, nullptr)),
              "");
    listener->listenObject(S("timer"), S("tick"), S("ping"));
    EXPECT_TRUE(timer->core.isRunning);
    EXPECT_EQ(ticksAfter(100), 0);
}

} // namespace
