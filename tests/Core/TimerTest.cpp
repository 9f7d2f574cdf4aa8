// The timer service: period rules, the timer window class, arming through the message pump.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/CTimer.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"
#include "TestErrors.h"

using namespace qor;
using qortest::DebugLineRecorder;

namespace {

std::vector<std::string> timerErrorLines(const CError* error) {
    std::vector<std::string> out;
    for (const CString* line : error->lines)
        out.push_back(line->toUtf8());
    return out;
}

struct CountingHandler : CTimerTickHandler {
    CError* timerTick() override {
        ++ticks;
        if (fail) return addError(nullptr, "Tests/Listener", 1, CString::empty(), "Tick refused");
        return nullptr;
    }
    CString timerContext() const override { return CString("app.timer"); }
    int ticks = 0;
    bool fail = false;
};

// Timer windows of the library's class, with time under the test's control.
class TimerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CError* error = CTimerClass::library().init(windowClassPrefix());
        ASSERT_EQ(error, nullptr);
    }
    void SetUp() override { sys::setManualClock(true); }
    void TearDown() override {
        sys::pumpMessages();
        sys::setManualClock(false);
    }
    // Advances the clock and pumps; the number of ticks the handler got meanwhile.
    int advance(CountingHandler& handler, uint32_t ms) {
        const int before = handler.ticks;
        sys::advanceManualClock(ms);
        sys::pumpMessages();
        return handler.ticks - before;
    }
};

} // namespace

TEST(TimerRulesTest, FpsAndIntervalGiveTheseElapses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        uint32_t elapseMs;
    };
    const Case fpsCases[] = {{60, 10}, {40, 15},     {30, 20},  {50, 20}, {25, 40},  {0, 20},
                             {-5, 20}, {0.0001, 20}, {nan, 20}, {120, 8}, {1, 1000}, {0.5, 2000}};
    for (const Case& c : fpsCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(timerElapseMs(timerPeriodFromFps(c.value)), c.elapseMs);
    }
    const Case intervalCases[] = {{0.5, 500}, {0, 33},   {0.0125, 13}, {-1, 33},           {0.0001, 33},
                                  {0.01, 10}, {2, 2000}, {nan, 33},    {1e12, 2147483647u}};
    for (const Case& c : intervalCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(timerElapseMs(timerPeriodFromInterval(c.value)), c.elapseMs);
    }
    // The matched rates give exactly these periods. The tolerance is absolute (2^-52), so the next
    // double below 60 (2^-47 away) is an ordinary rate.
    EXPECT_EQ(timerPeriodFromFps(60), 0.010);
    EXPECT_EQ(timerPeriodFromFps(40), 0.015);
    EXPECT_EQ(timerPeriodFromFps(30), 0.020);
    EXPECT_EQ(timerPeriodFromFps(std::nextafter(60.0, 0.0)), 1 / std::nextafter(60.0, 0.0));
    EXPECT_TRUE(timerPeriodsEqual(timerPeriodFromFps(60), timerPeriodFromInterval(0.01)));
    EXPECT_FALSE(timerPeriodsEqual(0.010, 0.0100001));
}

TEST(TimerRulesTest, WindowClassPrefixNamesMakerProductAndFormat) {
    const CString prefix = windowClassPrefix();
    EXPECT_FALSE(prefix.isWide());
    EXPECT_EQ(prefix.toUtf8(), "Brimsel Tessarin GEQ vst ");
}

TEST_F(TimerTest, LibraryClassIsNamedAfterThePrefix) {
    const CTimerClass& holder = CTimerClass::library();
    EXPECT_TRUE(holder.className.isWide());
    EXPECT_EQ(holder.className.toUtf8(), "Brimsel Tessarin GEQ vst Timer");
    EXPECT_TRUE(holder.isRegistered);
    EXPECT_EQ(holder.windowProc, &timerWindowProc);
}

TEST_F(TimerTest, AClassRegisteredElsewhereCountsAsRegistered) {
    {
        CTimerClass first;
        ASSERT_EQ(first.init("Second Copy "), nullptr);
        EXPECT_TRUE(first.isRegistered);

        CTimerClass second; // another copy of the library with the same prefix
        ASSERT_EQ(second.init(CString::fromUtf16(u"Second Copy ")), nullptr);
        EXPECT_FALSE(second.isRegistered);
        EXPECT_EQ(second.className, first.className);
    } // `second` leaves the class alone, `first` unregisters it

    CTimerClass third;
    ASSERT_EQ(third.init("Second Copy "), nullptr);
    EXPECT_TRUE(third.isRegistered);
}

TEST_F(TimerTest, TicksArriveThroughThePumpAtThePeriod) {
    CountingHandler handler;
    CTimerCore timer(&handler);
    ASSERT_EQ(timer.createWindow(), nullptr);
    EXPECT_NE(timer.window, 0u);
    EXPECT_EQ(timer.period, 0);
    EXPECT_FALSE(timer.isRunning);
    // No period: no timer.
    ASSERT_EQ(timer.initTimer(), nullptr);
    EXPECT_FALSE(timer.isRunning);
    EXPECT_EQ(advance(handler, 1000), 0);

    ASSERT_EQ(timer.setPeriod(timerPeriodFromFps(60)), nullptr);
    EXPECT_TRUE(timer.isRunning);
    EXPECT_NE(timer.timerId, 0);
    EXPECT_EQ(advance(handler, 9), 0);
    EXPECT_EQ(advance(handler, 1), 1);
    EXPECT_EQ(advance(handler, 10), 1);

    // The same period by the other rule leaves the running timer untouched: no new start of the period.
    const int32_t id = timer.timerId;
    EXPECT_EQ(advance(handler, 6), 0);
    ASSERT_EQ(timer.setPeriod(timerPeriodFromInterval(0.01)), nullptr);
    EXPECT_EQ(timer.timerId, id);
    EXPECT_EQ(advance(handler, 4), 1);

    // A new period re-arms from now.
    EXPECT_EQ(advance(handler, 6), 0);
    ASSERT_EQ(timer.setPeriod(timerPeriodFromFps(25)), nullptr);
    EXPECT_TRUE(timer.isRunning);
    EXPECT_EQ(advance(handler, 39), 0);
    EXPECT_EQ(advance(handler, 1), 1);

    // Other messages to the window are not ticks.
    ASSERT_TRUE(sys::postMessage(timer.window, 0x1400, 0, 0));
    EXPECT_EQ(advance(handler, 0), 0);

    timer.stop();
    EXPECT_FALSE(timer.isRunning);
    EXPECT_EQ(advance(handler, 1000), 0);

    timer.destroy();
    EXPECT_EQ(timer.window, 0u);
}

TEST_F(TimerTest, AFailingTickIsLoggedAndTheTimerGoesOn) {
    DebugLineRecorder hook;
    CountingHandler handler;
    handler.fail = true;
    CTimerCore timer(&handler);
    ASSERT_EQ(timer.createWindow(), nullptr);
    ASSERT_EQ(timer.setPeriod(0.5), nullptr);
    EXPECT_EQ(advance(handler, 500), 1);
    EXPECT_EQ(qortest::withoutSourceLines(hook.lines),
              (std::vector<std::string>{"Tick refused", "Tests/Listener( 1 )",
                                        "Sources/Core/CTimer( # ) // app.timer"}));
    EXPECT_EQ(advance(handler, 500), 1);
    EXPECT_TRUE(timer.isRunning);
}

TEST_F(TimerTest, PlatformRefusalsBecomeErrors) {
    CountingHandler handler;
    CTimerCore timer(&handler);
    ASSERT_EQ(timer.createWindow(), nullptr);

    // The window is gone behind the timer's back: arming fails, the period stays.
    ASSERT_TRUE(sys::destroyWindow(timer.window));
    CError* error = timer.setPeriod(0.5);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(
        qortest::withoutSourceLines(timerErrorLines(error)),
        (std::vector<std::string>{"Timer creation error " + std::to_string(sys::kErrorInvalidHandle) + ".",
                                  "Sources/Core/CTimer( # ) // app.timer"}));
    delete error;
    EXPECT_FALSE(timer.isRunning);
    EXPECT_EQ(timer.period, 0.5);
    timer.window = 0;

    // Without the timer window class no window can be made.
    const std::u16string name = CTimerClass::library().className.toUtf16();
    ASSERT_TRUE(sys::unregisterWindowClass(name));
    error = timer.createWindow();
    ASSERT_EQ(sys::registerWindowClass(name, &timerWindowProc), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(qortest::withoutSourceLines(timerErrorLines(error)),
              (std::vector<std::string>{"Timer window creation error " + std::to_string(ENOENT) + ".",
                                        "Sources/Core/CTimer( # ) // app.timer"}));
    delete error;
    EXPECT_EQ(timer.window, 0u);
}
