// The window service: key translation, the settings factors, the URL opener against a stand-in
// xdg-open, the window classes of the start, and (cases named X11, under a display) native windows, X
// input arriving as window messages, damage painted once and pixels put with and without shared memory,
// sector maps drawn through the window's pixel store (with QOR_X11_SHOTS set to a folder, PNG pictures of
// the window are written there for a look by eye).
#include <gtest/gtest.h>
#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/FloatingPoint.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"
#include "Platform/UrlOpen.h"
#include "Platform/X11/X11Window.h"
#include "TestErrors.h"
#include "UI/CGlobalSettings.h"
#include "UI/CURLOpener.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowClass.h"
#include "UI/CWindowPixelStore.h"
#include "Other/CColor.h"
#include "plugin/Application.h"

using namespace qor;
using qortest::errorText;
namespace x11 = qor::sys::x11;

namespace {

// ---------------------------------------------------------------------------------------------------
// Key table

struct KeyCase {
    // Used only in failure messages, so a wrong row can be found in the test output.
    const char* name;
    // Zero where the case is about the typed text alone, as in the ideograph and UTF-8 rows.
    uint32_t keysym;
    // The text the keyboard produced for the key, as UTF-8 bytes; it may be empty, a control
    // character or several characters.
    std::string text;
    // With Ctrl and a control character the code is the capital letter's, 67 ('C') for Ctrl+C,
    // except Ctrl+H, which is Backspace. A printable text like "q" keeps its own character even
    // with Ctrl.
    bool ctrl;
    // Every code translateKey should give, in order; an empty list means the key gives no key
    // event at all.
    std::vector<uint16_t> codes;
};

// Named keys here use codes 0x7F01 to 0x7F13, so typed characters from 0x7F00 to 0x7FFF give
// nothing while their neighbours 0x7EFF and 0x8000 pass. Text outside the basic plane becomes two
// UTF-16 units, such as U+1F600 as 0xD83D then 0xDE00.
TEST(UIHostKeys, KeyCodeTableAndTypedText) {
    const KeyCase cases[] = {
        {"Ctrl+C", XK_c, "\x03", true, {67}},
        {"Ctrl+A", XK_a, "\x01", true, {65}},
        {"Ctrl+H is Backspace", XK_h, "\x08", true, {0x7F04}},
        {"Backspace", XK_BackSpace, "\x08", false, {0x7F04}},
        {"Tab", XK_Tab, "\t", false, {0x7F05}},
        {"Shift+Tab has no text", XK_ISO_Left_Tab, "", false, {0x7F05}},
        {"Enter", XK_Return, "\r", false, {0x7F06}},
        {"Escape", XK_Escape, "\x1b", false, {0x7F01}},
        {"Page Down", XK_Next, "", false, {0x7F0A}},
        {"Page Up", XK_Prior, "", false, {0x7F09}},
        {"Delete wins over its text", XK_Delete, "\x7f", false, {0x7F03}},
        {"Insert", XK_Insert, "", false, {0x7F02}},
        {"Home", XK_Home, "", false, {0x7F07}},
        {"End", XK_End, "", false, {0x7F08}},
        {"Left", XK_Left, "", false, {0x7F0B}},
        {"Right", XK_Right, "", false, {0x7F0C}},
        {"Up", XK_Up, "", false, {0x7F0D}},
        {"Down", XK_Down, "", false, {0x7F0E}},
        {"Shift alone", XK_Shift_L, "", false, {0x7F13}},
        {"Right Ctrl alone", XK_Control_R, "", true, {0x7F12}},
        {"Alt alone", XK_Alt_L, "", false, {0x7F11}},
        {"F5 gives nothing", XK_F5, "", false, {}},
        {"plain letter", XK_q, "q", false, {'q'}},
        {"letter with Ctrl but text not a control", XK_q, "q", true, {'q'}},
        {"Latin-1", XK_eacute, "\xc3\xa9", false, {0xE9}},
        {"ideograph clashing with key codes", 0, "\xe7\xbc\x80", false, {}},         // U+7F00
        {"last clashing ideograph", 0, "\xe7\xbf\xbf", false, {}},                   // U+7FFF
        {"ideograph below the range", 0, "\xe7\xbb\xbf", false, {0x7EFF}},            // U+7EFF
        {"ideograph above the range", 0, "\xe8\x80\x80", false, {0x8000}},            // U+8000
        {"composed text, one event per unit", 0, "a\xe7\xbc\x81" "b", false, {'a', 'b'}},
        {"outside the basic plane", 0, "\xf0\x9f\x98\x80", false, {0xD83D, 0xDE00}}, // U+1F600
        {"broken UTF-8 is skipped", 0, "\xff" "z", false, {'z'}},
        {"NUL dropped", 0, std::string("\0", 1), true, {}},
    };
    // Each case is checked on its own and a failing one reports its name, so one wrong row does
    // not hide the others.
    for (const KeyCase& c : cases)
        EXPECT_EQ(x11::translateKey(c.keysym, c.text, c.ctrl), c.codes) << c.name;
}

// ---------------------------------------------------------------------------------------------------
// Settings

TEST(UIHostSettings, FactorsFromPrecisions) {
    // The values the settings' description states, and the bounds of each factor.
    struct Row {
        // The attribute name passed to setAttribute.
        const char* attribute;
        const char* text;
        // Compared with a relative tolerance of 2e-5, so 0.0021867 may differ by about 4.4e-8.
        double expected;
        // A pointer to member, so one loop can read whichever factor the row is about through
        // settings->*field.
        double CGlobalSettings::*field;
    };
    // The in-between rows match a geometric blend of the two bounds: 0.05 × (0.001 / 0.05)^0.8 ≈
    // 0.0021867, √(2/3 × 0.1) ≈ 0.2582 and √(0.2 × 0.005) ≈ 0.0316. Text that is not a finite
    // number, or is negative, gives the factor of precision 0, and 7 gives the factor of precision
    // 1.
    const Row rows[] = {
        {"drag-precision", "0", 0.05, &CGlobalSettings::dragFactor},
        {"drag-precision", "1", 0.001, &CGlobalSettings::dragFactor},
        {"drag-precision", "0.8", 0.0021867, &CGlobalSettings::dragFactor},
        {"drag-precision", "no number", 0.05, &CGlobalSettings::dragFactor},
        {"drag-precision", "nan", 0.05, &CGlobalSettings::dragFactor},
        {"drag-precision", "inf", 0.05, &CGlobalSettings::dragFactor},
        {"drag-precision", "-3", 0.05, &CGlobalSettings::dragFactor},
        {"drag-precision", "7", 0.001, &CGlobalSettings::dragFactor},
        {"shift-key-precision", "0", 2.0 / 3.0, &CGlobalSettings::shiftFactor},
        {"shift-key-precision", "1", 0.1, &CGlobalSettings::shiftFactor},
        {"shift-key-precision", "0.5", 0.2581989, &CGlobalSettings::shiftFactor},
        {"shift-key-precision", "x", 2.0 / 3.0, &CGlobalSettings::shiftFactor},
        {"mouse-wheel-precision", "1", 0.005, &CGlobalSettings::wheelFactor},
        {"mouse-wheel-precision", "0", 0.2, &CGlobalSettings::wheelFactor},
        {"mouse-wheel-precision", "0.5", 0.0316228, &CGlobalSettings::wheelFactor},
        {"mouse-wheel-precision", "", 0.2, &CGlobalSettings::wheelFactor},
    };
    // Handlers are registered once into this descriptor, and every settings object below is
    // created from it.
    CClassDescriptor descriptor;
    CGlobalSettings::registerHandlers(&descriptor);
    for (const Row& row : rows) {
        // A fresh object per row, so no value set by an earlier row can carry into the next check.
        auto* settings = static_cast<CGlobalSettings*>(CGlobalSettings::create(&descriptor));
        // An empty error text is expected for every row, including the ones whose text is not a
        // number.
        EXPECT_EQ(errorText(settings->setAttribute(CString(row.attribute), CString(row.text), true)), "");
        EXPECT_NEAR(settings->*row.field, row.expected, row.expected * 2e-5) << row.attribute << " " << row.text;
        delete settings;
    }
    // The defaults are checked before any attribute is set, then each setting is changed and read
    // back.
    auto* settings = static_cast<CGlobalSettings*>(CGlobalSettings::create(&descriptor));
    EXPECT_EQ(settings->oversamplingLevel, 0);
    EXPECT_TRUE(settings->isShowKnobLabels);
    EXPECT_EQ(errorText(settings->setAttribute(CString("show-knob-labels"), CString("0"), true)), "");
    EXPECT_FALSE(settings->isShowKnobLabels);
    EXPECT_EQ(errorText(settings->setAttribute(CString("tablet-mode"), CString("1"), true)), "");
    EXPECT_TRUE(settings->isTabletMode);
    EXPECT_EQ(errorText(settings->setAttribute(CString("oversampling-level"), CString("3"), true)), "");
    EXPECT_EQ(settings->oversamplingLevel, 3);
    delete settings;
}

// ---------------------------------------------------------------------------------------------------
// URL opener against a recording stand-in xdg-open, first on PATH

class UIHostUrl : public ::testing::Test {
protected:
    // mkdtemp replaces the six X's in place, so pattern holds the created folder's name
    // afterwards.
    void SetUp() override {
        char pattern[] = "/tmp/qor-url-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        record = folder + "/record";
        const std::string script = folder + "/xdg-open";
        {
            // The scope closes the stream, so the script is complete on disk before it is made
            // executable and run.
            std::ofstream out(script);
            // One line per call: the argument count, then each argument in brackets.
            out << "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> '"
                << record << "'\n";
        }
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
        // Both descriptors are filled before any test creates an opener or settings object from
        // them.
        CGlobalSettings::registerHandlers(&settingsDescriptor);
        CURLOpener::registerHandlers(&descriptor);
    }
    void TearDown() override {
        // PATH is restored first, so later cases never look for commands in the removed folder.
        setenv("PATH", oldPath.c_str(), 1);
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    // Runs "open-url" with the address and gives what the stand-in recorded.
    std::string open(const std::string& url) {
        // Removing the record makes an empty result mean that no call was made for this address.
        std::remove(record.c_str());
        auto* opener = static_cast<CURLOpener*>(CURLOpener::create(&descriptor));
        // An empty address leaves the attribute unset, checking the opener with no url at all.
        if (!url.empty()) {
            EXPECT_EQ(errorText(opener->setAttribute(CString("url"), CString(url.c_str()), true)), "");
        }
        EXPECT_EQ(errorText(opener->runEvent(CString("open-url"), nullptr)), "");
        delete opener;
        // The child is reaped without waiting; here the test waits for it to end.
        for (int i = 0; i < 2000 && sys::reapUrlOpeners() > 0; ++i)
            usleep(5000);
        // A second reap after the loop must find nothing left, so a child still running after
        // about 10 seconds (2000 waits of 5 ms) fails the case.
        EXPECT_EQ(sys::reapUrlOpeners(), 0);
        // When no call was recorded the file does not exist, the stream reads nothing and the
        // result is empty.
        std::ifstream in(record);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string folder, record, oldPath;
    CClassDescriptor descriptor, settingsDescriptor;
};

TEST_F(UIHostUrl, OnlyHttpAndHttpsWithoutControlCharactersAreOpenedAsOneArgument) {
    EXPECT_EQ(open("http://a.example/x  y"), "1 [http://a.example/x%20%20y]\n");
    EXPECT_EQ(open("http://a.example/%20z"), "1 [http://a.example/%20z]\n");
    EXPECT_EQ(open("HTTPS://A.example/p?q=1;x=$(id)"), "1 [HTTPS://A.example/p?q=1;x=$(id)]\n");
    EXPECT_EQ(open("javascript:alert(1)"), "");
    EXPECT_EQ(open("file:///etc/passwd"), "");
    EXPECT_EQ(open("http://a.example/\nx"), "");
    EXPECT_EQ(open("http://a.example/\tx"), "");
    EXPECT_EQ(open("http://"), "");
    EXPECT_EQ(open(""), "");
}

TEST(UIHostUrlRules, EncodingAndChecks) {
    // Each blank becomes %20 on its own, so two blanks give two, as "a b  c" shows.
    EXPECT_EQ(CURLOpener::encodeBlanks(CString("a b  c")).toUtf8(), "a%20b%20%20c");
    EXPECT_EQ(CURLOpener::encodeBlanks(CString(" ")).toUtf8(), "%20");
    EXPECT_TRUE(CURLOpener::isOpenableUrl(CString("https://x")));
    // "httpx" is refused although it begins with "http", so the scheme must match http or https
    // exactly.
    EXPECT_FALSE(CURLOpener::isOpenableUrl(CString("httpx://x")));
    EXPECT_FALSE(CURLOpener::isOpenableUrl(CString("ftp://x")));
    // 0x7F counts as a control character, just as newline and tab do in the opener test.
    EXPECT_FALSE(CURLOpener::isOpenableUrl(CString("http://x\x7f")));
}

// ---------------------------------------------------------------------------------------------------
// Window classes

int failUIClass(const std::u16string& name, sys::WindowProc proc) {
    // Refuses only names ending in "UIWindow", with EACCES, and lets the bridge class register
    // normally, so a test can make the UI registration fail.
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, u"UIWindow") == 0) return EACCES;
    // Every other name goes to the real registration, so its result is the system's.
    return sys::registerWindowClass(name, proc);
}

// The start registers the UI and bridge classes under the application's prefix, and creating a
// window of each proves that both exist.
TEST(UIHostClasses, StartRegistersBothClassesUnderThePrefix) {
    // Stops the case at once if the application cannot start, since every later step needs its
    // classes.
    ASSERT_EQ(errorText(ensureApplicationStarted()), "");
    const std::u16string prefix = windowClassPrefix().toUtf16();
    EXPECT_EQ(prefix, u"Brimsel Tessarin GEQ vst ");
    sys::WindowHandle ui = sys::createWindow(prefix + u"UIWindow");
    sys::WindowHandle bridge = sys::createWindow(prefix + u"Bridge");
    EXPECT_NE(ui, 0u);
    EXPECT_NE(bridge, 0u);
    sys::destroyWindow(ui);
    sys::destroyWindow(bridge);
    // The bridge reports the same full class name that was just used to create its window.
    EXPECT_EQ(CUIEventBridge::windowClassName(), prefix + u"Bridge");
    // Registering again (another copy of the library) finds both and succeeds without owning them.
    {
        // A second holder inside a scope, so its destructor runs before the next check.
        CWindowClass second;
        EXPECT_EQ(errorText(second.init(windowClassPrefix())), "");
        EXPECT_FALSE(second.isUIClassRegistered);
        EXPECT_FALSE(second.isBridgeClassRegistered);
    }
    // Had the second holder unregistered the UI class on destruction, creating a window of it
    // would give 0 here.
    EXPECT_NE(sys::createWindow(prefix + u"UIWindow"), 0u) << "the second holder unregistered a class it did not own";
    // Shuts the application down, so its classes do not stay registered for later cases.
    shutdownApplication();
}

// A class is registered beforehand under the UI name. The holder must treat it as present,
// register only the bridge class and unregister only that.
TEST(UIHostClasses, AnExistingClassCountsAsRegistered) {
    const std::u16string ui = u"Test one UIWindow";
    // The default procedure is enough, since no window of this class is created.
    ASSERT_EQ(sys::registerWindowClass(ui, &sys::defaultWindowProc), 0);
    {
        CWindowClass holder;
        EXPECT_EQ(errorText(holder.init(CString("Test one "))), "");
        EXPECT_FALSE(holder.isUIClassRegistered);
        // The bridge class did not exist, so this holder registered it and owns it.
        EXPECT_TRUE(holder.isBridgeClassRegistered);
    }
    // True means the class was still registered, so the holder left it alone; unregistering here
    // also cleans up for later cases.
    EXPECT_TRUE(sys::unregisterWindowClass(ui)) << "the existing class was unregistered by a holder that did not own it";
    // False because the holder's destructor has already unregistered the bridge class it owned.
    EXPECT_FALSE(sys::unregisterWindowClass(u"Test one Bridge"));
}

// The UI registration fails through failUIClass; init must report it and must not register the
// bridge class.
TEST(UIHostClasses, AFailedUIClassLeavesTheBridgeClassUnregistered) {
    CWindowClass holder;
    // registerClass is the function the holder calls for each class, replaced here to inject the
    // failure.
    holder.registerClass = &failUIClass;
    const std::string text = errorText(holder.init(CString("Test two ")));
    // The message carries the full class name and the error number, here EACCES.
    EXPECT_NE(text.find("Unable to register window class 'Test two UIWindow' (error " + std::to_string(EACCES) + ")."),
              std::string::npos)
        << text;
    EXPECT_FALSE(holder.isUIClassRegistered);
    EXPECT_FALSE(holder.isBridgeClassRegistered);
    // No bridge class was registered, so a window of it cannot be created.
    EXPECT_EQ(sys::createWindow(u"Test two Bridge"), 0u);
}

// A hidden window whose user data was never set has no receiver, so the procedures give the
// default answers shown.
TEST(UIHostClasses, WindowProceduresWithoutAnOwner) {
    // No receiver yet: the default procedure; erasing the background is always 0.
    sys::WindowHandle w = sys::createHiddenWindow(&uiWindowProc);
    // The next test checks the same answer again with a receiver attached.
    EXPECT_EQ(uiWindowProc(w, kEraseBackgroundMessage, 0, 0), 0);
    EXPECT_EQ(uiWindowProc(w, x11::kMsgClose, 0, 0), 0);
    EXPECT_EQ(bridgeWindowProc(w, kBridgeEventMessage, 0, 5), 0);
    sys::destroyWindow(w);
}

// The procedures run with every floating-point exception masked and give the caller its mode back.
class ModeProbe : public CWindowMessageReceiver {
public:
    // Records the MXCSR value that the procedure has set up, then returns an error along with a
    // result, to show that the result still reaches the caller.
    CError* translateWindowMessage(sys::WindowHandle, uint32_t, uint64_t, int64_t, int64_t& result) override {
        seenMxcsr = sys::readMxcsr();
        result = 7;
        return addError(nullptr, CString("test"), 1); // logged and freed by the procedure
    }
    // Zero until a translation runs, which lets the erase-background check prove the receiver was
    // never called.
    uint32_t seenMxcsr = 0;
};

// Every exception is unmasked before the call, so masks seen inside can only come from the
// procedure, and the mode after the call shows whether the caller's was restored.
TEST(UIHostClasses, ProceduresSetTheFloatingPointModeAndRestoreTheCallers) {
    ModeProbe probe;
    sys::WindowHandle w = sys::createHiddenWindow(&uiWindowProc);
    // The probe becomes the window's receiver, so the procedure passes messages to it.
    sys::setWindowUserData(w, &probe);
    // The test's own mode is kept and written back after the call, so later code runs as before.
    const uint32_t before = sys::readMxcsr();
    sys::writeMxcsr(before & ~sys::kMxcsrExceptionMasks); // every exception unmasked
    // A close message reaches the probe's translateWindowMessage, which sets result 7 and returns
    // an error.
    const intptr_t result = uiWindowProc(w, x11::kMsgClose, 0, 0);
    const uint32_t after = sys::readMxcsr();
    // Restored before the expectations, so a failure does not leave other tests running with
    // exceptions unmasked.
    sys::writeMxcsr(before);
    EXPECT_EQ(result, 7) << "the translation's result is the message's result";
    // Only the mask bits are compared; the other MXCSR bits are left to the procedure.
    EXPECT_EQ(probe.seenMxcsr & sys::kMxcsrExceptionMasks, sys::kMxcsrExceptionMasks);
    // The mode after the call equals the one written before it, with every exception still
    // unmasked.
    EXPECT_EQ(after, before & ~sys::kMxcsrExceptionMasks);
    // The background is never erased, not even through the receiver.
    probe.seenMxcsr = 0;
    EXPECT_EQ(uiWindowProc(w, kEraseBackgroundMessage, 0, 0), 0);
    // Still 0 means the probe's translation was not called for the erase message.
    EXPECT_EQ(probe.seenMxcsr, 0u);
    sys::destroyWindow(w);
}

// ---------------------------------------------------------------------------------------------------
// Under a display

struct Message {
    // The message number, such as x11::kMsgPaint.
    uint32_t msg;
    // For paints the packed left and top of the area, for mouse messages the button flags, for
    // keys the key code.
    uint64_t wparam;
    // For paints the packed width and height, for mouse messages the pointer position, for keys
    // the modifier flags.
    int64_t lparam;
};

// Collects every message the window procedure passes to it, and can draw on each paint through
// onPaint.
class Recorder : public CWindowMessageReceiver {
public:
    CError* translateWindowMessage(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam,
                                   int64_t& result) override {
        // Recorded before the paint callback runs, so a paint is in the list even if the callback
        // fails an assertion.
        messages.push_back({msg, wparam, lparam});
        // onPaint is empty unless a test sets it; it gets the window and the paint's packed area.
        if (msg == x11::kMsgPaint && onPaint) onPaint(window, wparam, lparam);
        // Every message is answered with 0 and no error.
        result = 0;
        return nullptr;
    }
    // Counts the recorded messages with one number; tests poll it through pumpUntil.
    int count(uint32_t msg) const {
        int n = 0;
        for (const Message& m : messages)
            n += m.msg == msg;
        return n;
    }
    std::vector<Message> messages;
    std::function<void(sys::WindowHandle, uint64_t, int64_t)> onPaint;
};

// The low 32 bits as a signed number: for lparam = (40 << 32) | 50 it gives 50, and a low half of
// 0xFFFFFFFF gives -1.
int32_t lowInt(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// The high 32 bits as a signed number, shifted while unsigned so a negative value's sign bits do
// not spread; for (40 << 32) | 50 it gives 40.
int32_t highInt(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// The test's own connection, tried a few times: a loaded Xvfb can refuse a connect for a moment.
Display* openTestDisplay(const char* name = nullptr) {
    // Six attempts, with waits of 10, 20, 40, 80, 160 and 320 ms; the wait doubles after each
    // failure.
    for (int attempt = 0; attempt < 6; ++attempt) {
        // name is nullptr by default, so XOpenDisplay uses the DISPLAY variable.
        if (Display* display = XOpenDisplay(name)) return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    }
    // The caller decides what to do: SetUp fails the case, and the second-screen case skips it.
    return nullptr;
}

class UIHostX11 : public ::testing::Test {
protected:
    // Skips every X11 case when no display is named, so the rest of the suite runs without one.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display (test.sh starts Xvfb)";
        // The UI class outlives each case, so a later case finds it registered and accepts only
        // that one error.
        if (sys::registerWindowClass(kClass, &uiWindowProc) != 0) {
            ASSERT_EQ(sys::lastError(), sys::kErrorClassExists);
        }
        // This connection is the test's own, separate from the one the library opens for its
        // native windows.
        display = openTestDisplay();
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        // Each native window is destroyed before its pump window; all of them were made by make.
        for (auto& w : windows) {
            x11::destroyNativeWindow(w.first);
            sys::destroyWindow(w.first);
        }
        // display is null only when SetUp stopped early.
        if (display) XCloseDisplay(display);
        // Cases that turn shared memory off must not leave it off for the next one.
        x11::setSharedMemoryAllowed(true);
    }
    // A pump window of the UI class with a recorder and a native window.
    sys::WindowHandle make(Recorder& recorder, const x11::NativeWindowOptions& options) {
        // The pump window receives the messages; the native window is created for it from the
        // options.
        sys::WindowHandle w = sys::createWindow(kClass);
        EXPECT_NE(w, 0u);
        // The recorder is the user data before the native window exists, so the first messages
        // already reach it.
        sys::setWindowUserData(w, &recorder);
        EXPECT_EQ(x11::createNativeWindow(w, options), 0);
        // Kept so TearDown destroys the window even when the case stops early.
        windows.emplace_back(w, &recorder);
        return w;
    }
    // Pumps until the condition holds (or a generous bound passes, which fails the test).
    bool pumpUntil(const std::function<bool()>& done) {
        // At most 400 rounds of 25 ms, about 10 seconds, before the last check decides.
        for (int i = 0; i < 400; ++i) {
            if (done()) return true;
            // Flushes the test's own requests, such as faked input, so the server has them before
            // the library's connection is pumped.
            XSync(display, False);
            sys::waitAndPump(25);
        }
        return done();
    }
    // Lets what the server has sent so far be handled.
    void settle() {
        // Five rounds of syncing both connections and pumping, so the events caused by the last
        // request have time to arrive and be handled.
        for (int i = 0; i < 5; ++i) {
            XSync(display, False);
            x11::syncDisplay();
            sys::waitAndPump(10);
        }
    }
    void fakeMove(int x, int y) {
        // Screen -1 is the current screen; the position is in root coordinates.
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }
    void fakeButton(unsigned button, bool press) {
        XTestFakeButtonEvent(display, button, press, CurrentTime);
        // Each faked event is flushed at once, so events keep their order relative to later steps.
        XSync(display, False);
    }
    void fakeKey(KeySym keysym, bool press) {
        // The keysym is turned into the key code of the server's current mapping.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press, CurrentTime);
        XSync(display, False);
    }
    // Shared by every X11 case; SetUp registers it and accepts that it may already exist.
    const std::u16string kClass = u"UIHost test UIWindow";
    Display* display = nullptr;
    // Each pump window with its recorder, in creation order, for TearDown.
    std::vector<std::pair<sys::WindowHandle, Recorder*>> windows;
};

// Top-level and child windows each get a first paint of their whole area, and their origins share
// one coordinate space. Several invalidations in one batch merge into one paint.
TEST_F(UIHostX11, TopLevelAndChildWindowsArePaintedOnce) {
    Recorder top, child;
    x11::NativeWindowOptions o;
    o.x = 40, o.y = 30, o.width = 200, o.height = 150, o.visible = true, o.title = "top";
    sys::WindowHandle t = make(top, o);
    x11::NativeWindowOptions c;
    // The child's parent is the top window's native id, so the child is placed within it.
    c.parent = x11::nativeWindowId(t);
    c.x = 10, c.y = 20, c.width = 50, c.height = 40, c.visible = true;
    sys::WindowHandle ch = make(child, c);
    // Both first paints must arrive before the origins and areas are checked.
    ASSERT_TRUE(pumpUntil([&] { return top.count(x11::kMsgPaint) > 0 && child.count(x11::kMsgPaint) > 0; }));
    EXPECT_TRUE(x11::hasConnection());
    int32_t tx = 0, ty = 0, cx = 0, cy = 0;
    ASSERT_TRUE(x11::nativeWindowOrigin(t, tx, ty));
    ASSERT_TRUE(x11::nativeWindowOrigin(ch, cx, cy));
    // Both origins are in the same coordinates, so the difference is the child's offset (10, 20)
    // within its parent.
    EXPECT_EQ(cx - tx, 10);
    EXPECT_EQ(cy - ty, 20);
    // The child's first paint covers it whole.
    const Message& first = *std::find_if(child.messages.begin(), child.messages.end(),
                                         [](const Message& m) { return m.msg == x11::kMsgPaint; });
    // wparam packs the area's left in the low half and its top in the high half, here both 0.
    EXPECT_EQ(first.wparam, 0u);
    // lparam packs the width and height, here the child's 50 by 40.
    EXPECT_EQ(lowInt(first.lparam), 50);
    EXPECT_EQ(highInt(first.lparam), 40);
    // Several invalidations of one batch give one paint with their bounds.
    top.messages.clear();
    // Two areas are invalidated before any pump, so both fall into one batch.
    x11::invalidateNativeWindow(t, 5, 6, 10, 10);
    x11::invalidateNativeWindow(t, 30, 40, 5, 5);
    ASSERT_TRUE(pumpUntil([&] { return top.count(x11::kMsgPaint) > 0; }));
    // One more pass, which would deliver a second paint if the two had not been merged.
    sys::waitAndPump(0);
    ASSERT_EQ(top.count(x11::kMsgPaint), 1);
    // The last recorded message is the one paint, as the count above has just shown.
    const Message& paint = top.messages.back();
    // The merged area is the bounding box: left min(5, 30) = 5 and top min(6, 40) = 6.
    EXPECT_EQ(lowInt(static_cast<int64_t>(paint.wparam)), 5);
    EXPECT_EQ(highInt(static_cast<int64_t>(paint.wparam)), 6);
    // Width is max(5 + 10, 30 + 5) − 5 = 30 and height max(6 + 10, 40 + 5) − 6 = 39.
    EXPECT_EQ(lowInt(paint.lparam), 30);
    EXPECT_EQ(highInt(paint.lparam), 39);
}

// A parent id that names no window must give kErrorBadParent through a trapped X error, leaving no
// native window and no open connection.
TEST_F(UIHostX11, ABadParentGivesAnErrorAndTheProcessLives) {
    // Only a pump window; its native window never comes into being.
    sys::WindowHandle w = sys::createWindow(kClass);
    x11::NativeWindowOptions o;
    o.parent = 0x7ffff0u; // no such window
    // The count before the attempt, so the check below sees an error trapped by this attempt.
    const uint32_t errors = x11::trappedErrorCount();
    EXPECT_EQ(x11::createNativeWindow(w, o), x11::kErrorBadParent);
    // The error went to the library's handler and was counted, and the process carried on.
    EXPECT_GT(x11::trappedErrorCount(), errors);
    EXPECT_EQ(x11::nativeWindowId(w), 0u);
    EXPECT_FALSE(x11::hasConnection()) << "a connection without windows stays open";
    // Focus on a window that is not viewable: refused, still alive.
    Recorder r;
    // Default options, so the native window exists but is not shown.
    sys::WindowHandle hidden = make(r, x11::NativeWindowOptions{});
    // Focus is refused for a window that is not viewable, and the call reports false.
    EXPECT_FALSE(x11::setInputFocus(hidden));
    // w is not in windows, so it is destroyed here; hidden is left to TearDown.
    sys::destroyWindow(w);
}

// The parent lives on the test's connection, like a host's window. Destroying it destroys our
// child on the server, and the library must notice.
TEST_F(UIHostX11, OurChildOutlivesAHostWindowThatIsDestroyed) {
    // The host's window belongs to another connection.
    Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(display, host);
    XSync(display, False);
    Recorder r;
    x11::NativeWindowOptions o;
    o.parent = host;
    o.width = 50, o.height = 50, o.visible = true;
    sys::WindowHandle w = make(r, o);
    // Our window must be mapped and painted before its parent goes.
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    XDestroyWindow(display, host);
    XSync(display, False);
    // The library clears the id once it learns that the window is gone.
    ASSERT_TRUE(pumpUntil([&] { return x11::nativeWindowId(w) == 0; }));
    EXPECT_FALSE(x11::hasConnection()) << "the connection stays open only while it has windows";
    // Requests for it now fail quietly.
    EXPECT_FALSE(x11::setInputFocus(w));
    EXPECT_FALSE(x11::showNativeWindow(w, true));
    // Destroying a window whose native part is already gone must do no harm.
    x11::destroyNativeWindow(w);
}

// Faked pointer events at one spot must arrive as button, wheel and extra-button messages carrying
// flags and position. A press 10 pixels away breaks a double click, Ctrl shows in the flags, and
// leaving the window gives a leave message.
TEST_F(UIHostX11, MouseInputArrivesAsWindowMessages) {
    Recorder r;
    x11::NativeWindowOptions o;
    o.x = 100, o.y = 100, o.width = 200, o.height = 200, o.visible = true;
    sys::WindowHandle w = make(r, o);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    int32_t ox = 0, oy = 0;
    ASSERT_TRUE(x11::nativeWindowOrigin(w, ox, oy));
    // The pointer goes 50, 60 pixels into the window, in the root coordinates that the origin
    // uses.
    const int px = ox + 50, py = oy + 60;
    fakeMove(px, py);
    // Waits for the move, so the clicks below happen with the pointer inside.
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgMouseMove) > 0; }));
    r.messages.clear();
    fakeButton(1, true);
    fakeButton(1, false);
    fakeButton(1, true); // the same place at once: a double click
    fakeButton(1, false);
    fakeButton(3, true);
    fakeButton(3, false);
    // Buttons 4 and 5 are the wheel, 8 and 9 the two extra buttons, and 2 the middle one, as the
    // expected list below shows.
    fakeButton(4, true);
    fakeButton(4, false);
    fakeButton(5, true);
    fakeButton(5, false);
    fakeButton(8, true);
    fakeButton(8, false);
    fakeButton(9, true);
    fakeButton(9, false);
    fakeButton(2, true);
    fakeButton(2, false);
    // Releases carry no flags, because no button is held afterwards. A wheel step puts 120 in bits
    // 16 to 31, or 0xFF88 (−120 as 16 bits) for the other direction. Extra buttons carry their
    // number, 1 or 2, from bit 16.
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {x11::kMsgLButtonDown, x11::kFlagLeft},
        {x11::kMsgLButtonUp, 0},
        {x11::kMsgLButtonDouble, x11::kFlagLeft},
        {x11::kMsgLButtonUp, 0},
        {x11::kMsgRButtonDown, x11::kFlagRight},
        {x11::kMsgRButtonUp, 0},
        {x11::kMsgMouseWheel, uint64_t{120} << 16},
        {x11::kMsgMouseWheel, uint64_t{0xFF88} << 16},
        {x11::kMsgXButtonDown, x11::kFlagX1 | (uint64_t{1} << 16)},
        {x11::kMsgXButtonUp, uint64_t{1} << 16},
        {x11::kMsgXButtonDown, x11::kFlagX2 | (uint64_t{2} << 16)},
        {x11::kMsgXButtonUp, uint64_t{2} << 16},
        {x11::kMsgMButtonDown, x11::kFlagMiddle},
        {x11::kMsgMButtonUp, 0},
    };
    // The messages other than moves and paints, as (message, wparam) pairs in arrival order.
    auto buttons = [&] {
        std::vector<std::pair<uint32_t, uint64_t>> got;
        for (const Message& m : r.messages)
            if (m.msg != x11::kMsgMouseMove && m.msg != x11::kMsgPaint) got.emplace_back(m.msg, m.wparam);
        return got;
    };
    // Waits until at least as many messages as expected have arrived, then compares them all, so
    // an extra message fails the comparison.
    ASSERT_TRUE(pumpUntil([&] { return buttons().size() >= expected.size(); }));
    EXPECT_EQ(buttons(), expected);
    for (const Message& m : r.messages) {
        if (m.msg == x11::kMsgPaint) continue;
        // Every message, moves included, gives the pointer position in lparam in root coordinates,
        // here px and py.
        EXPECT_EQ(lowInt(m.lparam), px) << std::hex << m.msg;
        EXPECT_EQ(highInt(m.lparam), py) << std::hex << m.msg;
    }
    // A press farther than the double-click distance from the last one is a plain press.
    r.messages.clear();
    fakeButton(1, true);
    fakeButton(1, false);
    // Moving 10 pixels right between the two clicks puts the second press out of double-click
    // distance.
    fakeMove(px + 10, py);
    fakeButton(1, true);
    fakeButton(1, false);
    // The pointer goes back, so later steps start from the same spot.
    fakeMove(px, py);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgLButtonUp) >= 2; }));
    EXPECT_EQ(r.count(x11::kMsgLButtonDown), 2);
    EXPECT_EQ(r.count(x11::kMsgLButtonDouble), 0);
    // Ctrl held during a press: the flag is in the message.
    r.messages.clear();
    // Ctrl is pressed before the click and released after it, so the server's state has Ctrl
    // during the press.
    fakeKey(XK_Control_L, true);
    fakeButton(1, true);
    fakeButton(1, false);
    fakeKey(XK_Control_L, false);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgLButtonUp) > 0; }));
    // Only the press is checked for the Ctrl flag.
    for (const Message& m : r.messages)
        if (m.msg == x11::kMsgLButtonDown) {
            EXPECT_EQ(m.wparam, x11::kFlagLeft | x11::kFlagCtrl);
        }
    // Leaving the window.
    fakeMove(ox + 400, oy + 400);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgMouseLeave) > 0; }));
    // The pointer as the server has it.
    CHIDInfo info;
    // Reads the pointer from the server, with both flags passed as true.
    captureHIDInfo(info, true, true);
    // Both the current x and the previous y hold the server's pointer position after the move
    // away.
    EXPECT_EQ(info.x, ox + 400);
    EXPECT_EQ(info.previousY, oy + 400);
    // No button is down now, since every press above was released.
    EXPECT_FALSE(info.isButtonL);
}

// The keyboard hook takes the X focus from a window outside ours and gives it back when it ends, unless
// someone else (a window manager, for the user's click) gave another window of ours the focus meanwhile.
TEST_F(UIHostX11, TheHookGivesTheFocusBackOnlyToTheWindowItTookItFrom) {
    // Window a takes the hook; window b is the other of ours, which another client may focus
    // meanwhile.
    Recorder a, b;
    x11::NativeWindowOptions o;
    o.x = 10, o.y = 10, o.width = 100, o.height = 100, o.visible = true;
    sys::WindowHandle wa = make(a, o);
    o.x = 150;
    sys::WindowHandle wb = make(b, o);
    ASSERT_TRUE(pumpUntil([&] { return a.count(x11::kMsgPaint) > 0 && b.count(x11::kMsgPaint) > 0; }));
    // Native ids as X windows, to compare with what the server reports as focused.
    const Window ours = Window(x11::nativeWindowId(wa)), chosen = Window(x11::nativeWindowId(wb));
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from handling this window, so focus changes stay
    // under the test's control.
    attributes.override_redirect = True;
    const Window other = XCreateWindow(display, DefaultRootWindow(display), 300, 10, 100, 100, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, other);
    XSync(display, False);
    // The server's current focus, as seen on the test's connection.
    auto focused = [&] {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display, &w, &revert);
        return w;
    };
    // The one library hook shared by every window; install sets a target, and remove clears it
    // only for that target.
    CKeyboardHook& hook = CKeyboardHook::library();
    const struct {
        const char* how;
        bool isOtherOfOursChosen; // another client focuses our second window while the hook is on
        Window focusAfter;
    } cases[] = {{"the hook ends", false, other}, {"the user chose another window of ours", true, chosen}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case starts with the focus on the foreign window, which the hook must take it from.
        XSetInputFocus(display, other, RevertToParent, CurrentTime);
        XSync(display, False);
        settle();
        // Installing moves the focus to wa at once, checked before any pumping.
        hook.install(wa);
        EXPECT_EQ(focused(), ours);
        settle();
        if (c.isOtherOfOursChosen) {
            XSetInputFocus(display, chosen, RevertToParent, CurrentTime);
            XSync(display, False);
            settle();
        }
        // Ending the hook gives the focus back only if it is still on the window the hook gave it
        // to.
        hook.remove(wa);
        settle();
        // Checked after settle, so any focus change made by the removal has reached the server.
        EXPECT_EQ(focused(), c.focusAfter);
    }
    // The foreign window is destroyed on the test's connection, which created it.
    XDestroyWindow(display, other);
    XSync(display, False);
}

// With the hook on b, every faked key reaches b as key messages with the translated codes and
// modifier flags, and nothing reaches a. Without a target, keys go to whichever of our windows has
// the X focus.
TEST_F(UIHostX11, KeysGoToTheHookTargetAsKeyMessages) {
    Recorder a, b;
    x11::NativeWindowOptions o;
    o.x = 10, o.y = 10, o.width = 100, o.height = 100, o.visible = true;
    sys::WindowHandle wa = make(a, o);
    o.x = 200;
    sys::WindowHandle wb = make(b, o);
    ASSERT_TRUE(pumpUntil([&] { return a.count(x11::kMsgPaint) > 0 && b.count(x11::kMsgPaint) > 0; }));
    CKeyboardHook& hook = CKeyboardHook::library();
    // Installing gives the target window the X focus as well.
    hook.install(wa);
    EXPECT_TRUE(hook.isInstalled());
    EXPECT_EQ(x11::inputFocus(), x11::nativeWindowId(wa));
    // A second install moves both the target and the focus to wb.
    hook.install(wb); // the second window becomes the only receiver
    EXPECT_EQ(x11::inputFocus(), x11::nativeWindowId(wb));
    hook.remove(wa); // not the target: nothing changes
    EXPECT_TRUE(hook.isInstalled());
    // The focus changes from the installs produce their own messages, which are let through before
    // the lists are cleared.
    settle(); // the focus events
    a.messages.clear();
    b.messages.clear();
    fakeKey(XK_Control_L, true);
    fakeKey(XK_c, true);
    fakeKey(XK_c, false);
    fakeKey(XK_Control_L, false);
    // F5 translates to no code, so it must give no message at all.
    fakeKey(XK_F5, true);
    fakeKey(XK_F5, false);
    fakeKey(XK_Next, true);
    fakeKey(XK_Next, false);
    fakeKey(XK_Shift_L, true);
    fakeKey(XK_Shift_L, false);
    fakeKey(XK_Delete, true);
    fakeKey(XK_Delete, false);
    // With Shift held, the Tab key's keysym is ISO_Left_Tab, which the key table maps to the Tab
    // code without text.
    fakeKey(XK_Shift_L, true); // Shift+Tab: the keysym ISO_Left_Tab, without text
    fakeKey(XK_Tab, true);
    fakeKey(XK_Tab, false);
    fakeKey(XK_Shift_L, false);
    // Only key-down and key-up messages, as (message, code, flags), in arrival order.
    auto keys = [&](const Recorder& r) {
        std::vector<std::tuple<uint32_t, uint64_t, int64_t>> got;
        for (const Message& m : r.messages)
            if (m.msg == x11::kMsgKeyDown || m.msg == x11::kMsgKeyUp) got.emplace_back(m.msg, m.wparam, m.lparam);
        return got;
    };
    using K = std::tuple<uint32_t, uint64_t, int64_t>;
    // The flags include the key's own change: Ctrl's press carries kKeyFlagCtrl and its release 0,
    // C carries Ctrl, and Shift's release clears the Shift flag that Tab's press and release kept.
    const std::vector<K> expected = {
        K{x11::kMsgKeyDown, 0x7F12, x11::kKeyFlagCtrl}, K{x11::kMsgKeyDown, 67, x11::kKeyFlagCtrl},
        K{x11::kMsgKeyUp, 67, x11::kKeyFlagCtrl},       K{x11::kMsgKeyUp, 0x7F12, 0},
        K{x11::kMsgKeyDown, 0x7F0A, 0},                 K{x11::kMsgKeyUp, 0x7F0A, 0},
        K{x11::kMsgKeyDown, 0x7F13, x11::kKeyFlagShift}, K{x11::kMsgKeyUp, 0x7F13, 0},
        K{x11::kMsgKeyDown, 0x7F03, 0},                 K{x11::kMsgKeyUp, 0x7F03, 0},
        K{x11::kMsgKeyDown, 0x7F13, x11::kKeyFlagShift}, K{x11::kMsgKeyDown, 0x7F05, x11::kKeyFlagShift},
        K{x11::kMsgKeyUp, 0x7F05, x11::kKeyFlagShift},  K{x11::kMsgKeyUp, 0x7F13, 0},
    };
    // Waits for all fourteen messages, then compares, so an extra or missing one fails.
    ASSERT_TRUE(pumpUntil([&] { return keys(b).size() >= expected.size(); }));
    EXPECT_EQ(keys(b), expected);
    EXPECT_TRUE(keys(a).empty());
    // Removing the current target ends the hook.
    hook.remove(wb);
    EXPECT_FALSE(hook.isInstalled());
    // Without a target a key goes to the window of ours that has the focus, no longer to the old target.
    XSetInputFocus(display, Window(x11::nativeWindowId(wa)), RevertToParent, CurrentTime);
    XSync(display, False);
    settle();
    a.messages.clear();
    b.messages.clear();
    fakeKey(XK_q, true);
    fakeKey(XK_q, false);
    ASSERT_TRUE(pumpUntil([&] { return keys(a).size() >= 2; }));
    // 'q' gives its own character as the code, with no modifier flags.
    EXPECT_EQ(keys(a), (std::vector<K>{K{x11::kMsgKeyDown, 'q', 0}, K{x11::kMsgKeyUp, 'q', 0}}));
    EXPECT_TRUE(keys(b).empty());
}

// Moving the focus between our windows gives activation and focus-loss messages but no application
// deactivation. Moving it to a foreign window gives b a focus loss naming that window, and gives
// every top-level window of ours the application's deactivation.
TEST_F(UIHostX11, FocusGivesActivationFocusLossAndTheApplicationsDeactivation) {
    Recorder a, b;
    x11::NativeWindowOptions o;
    o.x = 10, o.y = 10, o.width = 60, o.height = 60, o.visible = true;
    sys::WindowHandle wa = make(a, o);
    o.x = 100;
    sys::WindowHandle wb = make(b, o);
    ASSERT_TRUE(pumpUntil([&] { return a.count(x11::kMsgPaint) > 0 && b.count(x11::kMsgPaint) > 0; }));
    // A window of another program, to take the focus away from all of ours.
    Window foreign = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 10, 30, 30, 0, 0, 0);
    XMapWindow(display, foreign);
    XSync(display, False);
    settle();
    // The first focus on a gives it an activation with wparam 1.
    ASSERT_TRUE(x11::setInputFocus(wa));
    ASSERT_TRUE(pumpUntil([&] { return a.count(x11::kMsgActivate) > 0; }));
    EXPECT_EQ(a.messages.back().wparam, 1u);
    a.messages.clear();
    ASSERT_TRUE(x11::setInputFocus(wb));
    ASSERT_TRUE(pumpUntil([&] { return a.count(x11::kMsgActivate) > 0 && b.count(x11::kMsgActivate) > 0; }));
    // The first recorded message with a number, or an all-zero one when there is none, whose msg
    // of 0 then fails the checks.
    auto find = [](const Recorder& r, uint32_t msg) {
        for (const Message& m : r.messages)
            if (m.msg == msg) return m;
        return Message{0, 0, 0};
    };
    EXPECT_EQ(find(a, x11::kMsgKillFocus).msg, x11::kMsgKillFocus);
    // A focus loss names, in wparam, the native id of the window that got the focus.
    EXPECT_EQ(find(a, x11::kMsgKillFocus).wparam, x11::nativeWindowId(wb)) << "the window that has the focus now";
    EXPECT_EQ(find(a, x11::kMsgActivate).wparam, 0u);
    EXPECT_EQ(find(b, x11::kMsgActivate).wparam, 1u);
    // Both windows are ours, so the application as a whole kept the focus.
    EXPECT_EQ(a.count(x11::kMsgActivateApp), 0) << "the focus stayed with this program";
    a.messages.clear();
    b.messages.clear();
    // The focus moves to the foreign window through the test's connection.
    XSetInputFocus(display, foreign, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return b.count(x11::kMsgActivateApp) > 0; }));
    EXPECT_EQ(find(b, x11::kMsgKillFocus).wparam, foreign);
    EXPECT_EQ(find(b, x11::kMsgActivate).wparam, 0u);
    // a did not have the focus, yet as a top-level window it still gets the deactivation, exactly
    // once.
    EXPECT_EQ(a.count(x11::kMsgActivateApp), 1) << "every top-level window hears it";
    EXPECT_EQ(b.count(x11::kMsgActivateApp), 1);
    XDestroyWindow(display, foreign);
    XSync(display, False);
}

// A key code with no keysym is mapped to a dead acute for the test. Pressing it and then e must
// give one key-down and one key-up, both with the code of é (0xE9), and nothing for the dead key.
TEST_F(UIHostX11, ADeadKeyComposesWithTheNextLetter) {
    // A free key code becomes a dead acute for this test.
    int minCode = 0, maxCode = 0;
    // The server's range of key codes, used to fetch the whole mapping at once.
    XDisplayKeycodes(display, &minCode, &maxCode);
    int perCode = 0;
    // perCode keysyms per key code, stored row by row, so key k's entries start at (k − minCode) ×
    // perCode.
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    int freeCode = 0;
    // Searches from the highest code down and stops at the first code whose every keysym is
    // NoSymbol.
    for (int k = maxCode; k >= minCode && !freeCode; --k) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && map[(k - minCode) * perCode + i] == NoSymbol;
        if (empty) freeCode = k;
    }
    // The mapping is a copy allocated by Xlib and is given back with XFree.
    XFree(map);
    if (!freeCode) GTEST_SKIP() << "no free key code to map a dead key to";
    Recorder r;
    x11::NativeWindowOptions o;
    o.width = 60, o.height = 60, o.visible = true;
    sys::WindowHandle w = make(r, o);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    KeySym dead = XK_dead_acute;
    // One key code, with one keysym for that code.
    XChangeKeyboardMapping(display, freeCode, 1, &dead, 1);
    XSync(display, False);
    // Lets the mapping change arrive and be handled before the key is pressed.
    settle();
    CKeyboardHook::library().install(w);
    settle();
    r.messages.clear();
    // The dead key's code is used directly; the fakeKey calls below flush it together with the
    // letter.
    XTestFakeKeyEvent(display, static_cast<unsigned>(freeCode), True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned>(freeCode), False, CurrentTime);
    fakeKey(XK_e, true);
    fakeKey(XK_e, false);
    auto keys = [&] {
        std::vector<std::pair<uint32_t, uint64_t>> got;
        for (const Message& m : r.messages)
            if (m.msg == x11::kMsgKeyDown || m.msg == x11::kMsgKeyUp) got.emplace_back(m.msg, m.wparam);
        return got;
    };
    // The result is not asserted here, so the mapping is restored even when the messages never
    // come; the comparison below decides.
    pumpUntil([&] { return keys().size() >= 2; });
    CKeyboardHook::library().remove(w);
    KeySym none = NoSymbol;
    // The key code gets NoSymbol back, leaving the server's mapping as it was.
    XChangeKeyboardMapping(display, freeCode, 1, &none, 1);
    XSync(display, False);
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {{x11::kMsgKeyDown, 0xE9}, {x11::kMsgKeyUp, 0xE9}};
    EXPECT_EQ(keys(), expected);
}

// A test pattern: B,G,R from the position and a seed, X 0.
std::vector<uint8_t> pattern(int w, int h, int seed) {
    // Four bytes per pixel in B, G, R, X order; the size is computed in size_t, so w × h × 4 is
    // not limited by int.
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* d = &p[(static_cast<size_t>(y) * w + x) * 4];
            // Each channel wraps modulo 256 through the uint8_t cast, and the seed shifts every
            // channel, so different seeds give different images.
            d[0] = static_cast<uint8_t>(x * 3 + seed);
            d[1] = static_cast<uint8_t>(y * 5 + seed * 7);
            d[2] = static_cast<uint8_t>((x ^ y) + seed * 13);
            // The X byte is 0, as the whole-vector comparisons with the window's read-back pixels
            // require.
            d[3] = 0;
        }
    return p;
}

// Puts pattern a through a PixelBuffer on the first paint and checks that the window shows it.
// Then one rectangle is damaged, and only that rectangle may show pattern b.
void checkDamagedPut(UIHostX11& test, bool shared, const std::function<sys::WindowHandle(Recorder&)>& make,
                     const std::function<bool(const std::function<bool()>&)>& pumpUntil) {
    (void)test;
    // Shared memory is only allowed here, not forced, which is why the shared case prints whether
    // it was used.
    x11::setSharedMemoryAllowed(shared);
    const int W = 256, H = 160;
    const std::vector<uint8_t> a = pattern(W, H, 1), b = pattern(W, H, 2);
    Recorder r;
    x11::PixelBuffer buffer;
    const std::vector<uint8_t>* current = &a;
    // Each paint copies the whole current pattern and puts all of it; the check below shows that
    // only the damaged area changes.
    r.onPaint = [&](sys::WindowHandle w, uint64_t, int64_t) {
        // Created on the first paint, when the native window exists at its size.
        if (!buffer.pixels()) {
            ASSERT_TRUE(buffer.create(w, W, H));
        }
        buffer.waitForPut(); // drawing waits for the last put
        for (int y = 0; y < H; ++y)
            std::memcpy(buffer.pixels() + y * buffer.stride(), current->data() + y * W * 4, W * 4);
        // The whole buffer is put on every paint.
        ASSERT_TRUE(buffer.put(0, 0, W, H, 0, 0));
    };
    x11::NativeWindowOptions o;
    o.x = 0, o.y = 0, o.width = W, o.height = H, o.visible = true;
    sys::WindowHandle w = make(r);
    // The first paint creates and fills the buffer.
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    if (shared) {
        std::printf("shared-memory puts: %s\n", buffer.isShared() ? "yes" : "not offered");
    } else {
        EXPECT_FALSE(buffer.isShared());
    }
    std::vector<uint8_t> got;
    // Reads back the whole window as B, G, R, X, to compare with the pattern byte for byte.
    ASSERT_TRUE(x11::readWindowPixels(w, 0, 0, W, H, got));
    EXPECT_TRUE(got == a) << "the put pixels differ from the window's";
    // Damage of one rectangle: the next paint puts the whole other pattern, clipped to the damage.
    current = &b;
    r.messages.clear();
    // Damage at 20, 30, 40 wide and 25 tall, so inside means x in [20, 60) and y in [30, 55).
    x11::invalidateNativeWindow(w, 20, 30, 40, 25);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    // A shared-memory put may finish after the paint returns, so it is waited for before reading
    // back.
    buffer.waitForPut();
    ASSERT_TRUE(x11::readWindowPixels(w, 0, 0, W, H, got));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 20 && x < 60 && y >= 30 && y < 55;
            const std::vector<uint8_t>& want = inside ? b : a;
            const size_t i = (static_cast<size_t>(y) * W + x) * 4;
            // Only the first wrong pixel is reported and the check stops, which keeps the output
            // short.
            if (std::memcmp(&got[i], &want[i], 4) != 0) {
                ADD_FAILURE() << "pixel " << x << "," << y << (inside ? " inside" : " outside") << " the damage";
                return;
            }
        }
    // When the variable is set, the window's raw B, G, R, X bytes are written to that file for a
    // look by eye.
    if (const char* shot = std::getenv("QOR_X11_SCREENSHOT")) {
        if (FILE* f = std::fopen(shot, "wb")) {
            std::fwrite(got.data(), 1, got.size(), f);
            std::fclose(f);
        }
    }
    // The buffer's memory is given back before TearDown destroys the window.
    buffer.release();
}

// Shared memory is allowed: the check prints whether it was used, since a server may not offer it.
TEST_F(UIHostX11, DamagedWindowShowsThePutPixelsWithSharedMemory) {
    x11::NativeWindowOptions o;
    o.width = 256, o.height = 160, o.visible = true;
    checkDamagedPut(*this, true, [&](Recorder& r) { return make(r, o); },
                    [&](const std::function<bool()>& d) { return pumpUntil(d); });
}

// Shared memory is turned off, so the buffer must use plain puts.
TEST_F(UIHostX11, DamagedWindowShowsThePutPixelsWithoutSharedMemory) {
    x11::NativeWindowOptions o;
    o.width = 256, o.height = 160, o.visible = true;
    checkDamagedPut(*this, false, [&](Recorder& r) { return make(r, o); },
                    [&](const std::function<bool()>& d) { return pumpUntil(d); });
}

// Puts a 32 by 16 part of a 100 by 80 bitmap into the window and reads it back, then checks that a
// part reaching past the row is refused.
TEST_F(UIHostX11, PlainPutOfARectangleOfALargerBitmap) {
    Recorder r;
    x11::NativeWindowOptions o;
    o.width = 64, o.height = 64, o.visible = true;
    sys::WindowHandle w = make(r, o);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    const std::vector<uint8_t> src = pattern(100, 80, 5);
    // Source stride 400 bytes (100 pixels × 4); the part at 30, 10 of 32 by 16 goes to 4, 8 in the
    // window.
    ASSERT_TRUE(x11::putPixels(w, src.data(), 400, 30, 10, 32, 16, 4, 8));
    std::vector<uint8_t> got;
    ASSERT_TRUE(x11::readWindowPixels(w, 4, 8, 32, 16, got));
    // Window row y must match source row y + 10 from column 30, 32 × 4 bytes each.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(0, std::memcmp(&got[static_cast<size_t>(y) * 32 * 4], &src[(static_cast<size_t>(y + 10) * 100 + 30) * 4], 32 * 4))
            << "row " << y;
    // Columns 90 to 121 need 488 bytes of the row, more than the 400-byte stride, so the put is
    // refused.
    EXPECT_FALSE(x11::putPixels(w, src.data(), 400, 90, 0, 32, 16, 0, 0)) << "a rectangle beyond the stride";
}

// A window on a 16-bit screen is filled from a B, G, R, X buffer; the pixels read back must agree
// with the source in the bits the 5-6-5 visual keeps.
TEST_F(UIHostX11, PixelsAreConvertedForAVisualOtherThanBgrx) {
    // The second screen of the test display has 16-bit pixels (5, 6 and 5 bits).
    const std::string main = std::getenv("DISPLAY");
    // Replaces the screen number with 1: ":99" and ":99.0" both give ":99.1". A dot before the
    // colon, as in "a.b:0", belongs to the host name, so ".1" is appended to the whole name.
    const std::string second = main.substr(0, main.rfind('.') == std::string::npos || main.rfind('.') < main.rfind(':')
                                                  ? main.size()
                                                  : main.rfind('.')) +
                               ".1";
    // A probe connection, only to learn whether the screen exists and what its depth is.
    Display* probe = openTestDisplay(second.c_str());
    if (!probe) GTEST_SKIP() << "the display has no second screen " << second;
    const int depth = DefaultDepth(probe, DefaultScreen(probe));
    XCloseDisplay(probe);
    if (depth != 16) GTEST_SKIP() << "the second screen is not 16-bit";
    // The library must not be connected yet, so the window below opens a connection with the
    // second screen's DISPLAY.
    ASSERT_FALSE(x11::hasConnection());
    // DISPLAY names the second screen only while the window, and with it the connection, is made.
    setenv("DISPLAY", second.c_str(), 1);
    Recorder r;
    x11::NativeWindowOptions o;
    o.width = 64, o.height = 48, o.visible = true;
    sys::WindowHandle w = make(r, o);
    setenv("DISPLAY", main.c_str(), 1);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    const std::vector<uint8_t> src = pattern(64, 48, 9);
    x11::PixelBuffer buffer;
    ASSERT_TRUE(buffer.create(w, 64, 48));
    // Plain puts are expected for this visual.
    EXPECT_FALSE(buffer.isShared());
    // Rows are copied using the buffer's own stride, which need not be 64 × 4.
    for (int y = 0; y < 48; ++y)
        std::memcpy(buffer.pixels() + y * buffer.stride(), &src[static_cast<size_t>(y) * 64 * 4], 64 * 4);
    ASSERT_TRUE(buffer.put(0, 0, 64, 48, 0, 0));
    std::vector<uint8_t> got;
    ASSERT_TRUE(x11::readWindowPixels(w, 0, 0, 64, 48, got));
    int wrong = 0;
    // For each pixel, blue and red are compared in their top five bits (>> 3) and green in its top
    // six (>> 2); the X byte is not compared.
    for (size_t i = 0; i < got.size(); i += 4) {
        // The bits the visual keeps: the top five of blue and red, the top six of green.
        wrong += (got[i] >> 3) != (src[i] >> 3);
        wrong += (got[i + 1] >> 2) != (src[i + 1] >> 2);
        wrong += (got[i + 2] >> 3) != (src[i + 2] >> 3);
    }
    // Zero means every channel kept the bits the visual stores.
    EXPECT_EQ(wrong, 0);
    buffer.release();
}

// A WM_DELETE_WINDOW request must become a close message without destroying the window; destroying
// the only native window then closes the connection.
TEST_F(UIHostX11, CloseRequestAndTheLastWindowClosesTheConnection) {
    Recorder r;
    x11::NativeWindowOptions o;
    o.width = 40, o.height = 40, o.visible = true;
    sys::WindowHandle w = make(r, o);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    XEvent ev{};
    // A client message in the protocol format a window manager uses to ask for a close.
    ev.xclient.type = ClientMessage;
    ev.xclient.window = x11::nativeWindowId(w);
    ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    // Sent to our window from the test's connection, as a window manager would send it.
    XSendEvent(display, x11::nativeWindowId(w), False, 0, &ev);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgClose) > 0; }));
    EXPECT_NE(x11::nativeWindowId(w), 0u) << "a close request does not destroy the window by itself";
    x11::destroyNativeWindow(w);
    // The destroyed window was the only one, so the connection closed with it.
    EXPECT_FALSE(x11::hasConnection());
}

// The server drops the library's connection. The native window must end with a close message while
// the process and the pump window live on, and a new window then reconnects.
TEST_F(UIHostX11, ALostConnectionEndsTheWindowsNotTheProcess) {
    Recorder r;
    x11::NativeWindowOptions o;
    o.width = 40, o.height = 40, o.visible = true;
    sys::WindowHandle w = make(r, o);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgPaint) > 0; }));
    // The server drops our connection.
    XKillClient(display, x11::nativeWindowId(w));
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return r.count(x11::kMsgClose) > 0; }));
    EXPECT_FALSE(x11::hasConnection());
    // The native id is cleared, while the pump window stays valid.
    EXPECT_EQ(x11::nativeWindowId(w), 0u);
    EXPECT_TRUE(sys::isWindow(w)) << "the pump window stays with its owner";
    // A new window opens a new connection.
    Recorder again;
    // Same options as the first window; the library must open a fresh connection for it.
    sys::WindowHandle w2 = make(again, o);
    EXPECT_NE(x11::nativeWindowId(w2), 0u);
    ASSERT_TRUE(pumpUntil([&] { return again.count(x11::kMsgPaint) > 0; }));
}


// ---------------------------------------------------------------------------------------------------
// Sector maps drawn through the window's pixel store

// A small PNG writer (stored deflate blocks) for pictures of the window, looked at by eye.
uint32_t pngCrc(const uint8_t* p, size_t n, uint32_t crc = 0) {
    // The standard CRC-32 that PNG chunks use, with reflected polynomial 0xEDB88320, computed one
    // bit at a time. Because the value is inverted on entry and exit, the crc argument lets a
    // caller continue an earlier sum.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Eight steps per byte; 0u − (crc & 1u) is all ones when the low bit is set and 0
        // otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Big-endian, as PNG requires: 0x0102 gives the bytes 00 00 01 02.
void pngPut32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 3; k >= 0; --k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A chunk is its data length, the four-byte type, the data, and a CRC over type and data together.
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    pngPut32(out, static_cast<uint32_t>(data.size()));
    // The type's four bytes go first into body, so the CRC covers them along with the data.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    pngPut32(out, pngCrc(body.data(), body.size()));
}

// B,G,R,X rows of w x 4 bytes as an RGB PNG file.
bool writeWindowPng(const std::string& path, const std::vector<uint8_t>& bgrx, int w, int h) {
    // Each row is filter byte 0 (no filter) followed by R, G, B per pixel, reordered from B, G, R
    // with X dropped.
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &bgrx[(static_cast<size_t>(y) * w + x) * 4];
            raw.insert(raw.end(), {p[2], p[1], p[0]});
        }
    }
    // The zlib header 0x78 0x01 opens the stream, whose blocks are stored without compression.
    std::vector<uint8_t> z = {0x78, 0x01};
    // Adler-32 over the raw bytes, with a starting at 1 and b at 0, both kept modulo 65521; the
    // sum is appended after the blocks.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // Blocks of at most 65535 bytes; at == 0 gives an empty image one final empty block, and the
    // break ends the loop after it.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // The first byte of a stored block is 1 for the last block and 0 otherwise.
        z.push_back(at + n >= raw.size() ? 1 : 0);
        // LEN and its ones' complement NLEN, each two bytes little-endian: n = 300 gives 2C 01 D3
        // FE.
        z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                           static_cast<uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + n));
        if (n == 0) break;
    }
    // The Adler-32 sum goes big-endian, with b in the high half.
    pngPut32(z, (b << 16) | a);
    // The eight-byte PNG signature.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    pngPut32(header, static_cast<uint32_t>(w));
    pngPut32(header, static_cast<uint32_t>(h));
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    pngChunk(png, "IHDR", header);
    pngChunk(png, "IDAT", z);
    pngChunk(png, "IEND", {});
    // Returns false if the file cannot be opened, fully written or closed.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

// Draws a sector: a pattern of its own, a filled square of a ramp colour, an XORed band and a frame.
void drawSector(CSector& s, int column, int row, int seed) {
    s.waitForPut(); // never into pixels a put may still be reading
    // The base pattern depends on the pixel, the sector's column and row, and the seed, so each
    // sector and each redraw look different.
    for (int y = 0; y < s.height; ++y) {
        uint8_t* d = s.pixelRow(y);
        for (int x = 0; x < s.width; ++x, d += 4) {
            d[0] = static_cast<uint8_t>(x * 2 + column * 60 + seed * 17);
            d[1] = static_cast<uint8_t>(y * 2 + row * 90 + seed * 29);
            d[2] = static_cast<uint8_t>((x + y) / 2 + seed * 41);
            d[3] = 0;
        }
    }
    CColor color;
    // The table is filled as three parts of 256 entries: one falling, one rising and one rising
    // three times as fast and wrapping.
    uint8_t* t = color.makeOwnTable();
    for (int i = 0; i < 256; ++i) {
        t[i] = static_cast<uint8_t>(255 - i);
        t[256 + i] = static_cast<uint8_t>(i);
        t[512 + i] = static_cast<uint8_t>(i * 3);
    }
    color.opacity = 1.0;
    // A square whose offset and colour index depend on column, row and seed, the index masked to
    // 0..255: column 1, row 0, seed 1 gives index 80 at x 24.
    s.fillRect(CIntRect{16 + seed * 8, 20, 48, 40}, color, (column * 50 + row * 100 + seed * 30) & 255, 0.75);
    // A band 12 rows tall across the sector, whose position moves with the seed.
    s.xorRect(CIntRect{0, 80 + seed * 4, s.width, 12}, 0, 0xFF, 0x80, 0x40);
    // The top row and left column, drawn fully opaque with index 0, frame each sector so its edge
    // shows in a picture.
    s.fillRect(CIntRect{0, 0, s.width, 1}, color, 0, 1.0);
    s.fillRect(CIntRect{0, 0, 1, s.height}, color, 0, 1.0);
}

// The window's pixels that the map's sectors should show: B, G, R of the sector bitmaps.
int firstMismatch(const CSectorMap& map, const std::vector<uint8_t>& got, int w, int h, std::string& where) {
    // Counts the mismatching pixels and describes only the first one in where.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each window pixel lies in the sector at column x / kSize and row y / kSize, at the
            // offset given by the remainders.
            const CSector* s = map.sector(x / CSector::kSize, y / CSector::kSize);
            const uint8_t* want = s->pixelRow(y % CSector::kSize) + (x % CSector::kSize) * 4;
            const uint8_t* g = &got[(static_cast<size_t>(y) * w + x) * 4];
            // Only B, G, R are compared with the sector; the window's X byte must be 0.
            if (std::memcmp(g, want, 3) != 0 || g[3] != 0) {
                if (!wrong++) {
                    char text[120];
                    std::snprintf(text, sizeof text, "pixel %d,%d: window %02x %02x %02x, sector %02x %02x %02x", x, y,
                                  g[0], g[1], g[2], want[0], want[1], want[2]);
                    where = text;
                }
            }
        }
    return wrong;
}

// Each case here builds one window with a pixel store and a map whose paints put the map's
// sectors, and tears them down before the base class destroys the windows.
class UIHostX11Sectors : public UIHostX11 {
protected:
    // A visible window of the size whose paint puts the map's sectors of the damage.
    sys::WindowHandle makeSectorWindow(int w, int h) {
        x11::NativeWindowOptions o;
        o.width = w, o.height = h, o.visible = true;
        // The paint's packed area goes to the map as left, top, width and height.
        recorder.onPaint = [this](sys::WindowHandle, uint64_t wparam, int64_t lparam) {
            // A paint that arrives before the map exists puts nothing.
            if (map)
                map->paint(*store, CRealRect{double(lowInt(static_cast<int64_t>(wparam))),
                                             double(highInt(static_cast<int64_t>(wparam))), double(lowInt(lparam)),
                                             double(highInt(lparam))});
        };
        // This window's first paint, not one an earlier window of the case left in the recorder: its
        // exposure would otherwise arrive later and widen the paint a case checks.
        recorder.messages.clear();
        sys::WindowHandle window = make(recorder, o);
        pumpUntil([&] { return recorder.count(x11::kMsgPaint) > 0; });
        // The store is made for the window after its first paint, and the map is made over the
        // store.
        store = std::make_unique<CWindowPixelStore>(window);
        map = std::make_unique<CSectorMap>(store.get());
        return window;
    }
    // The drawn sectors' areas are invalidated; returns after their paint, with every put completed.
    bool paintDrawn() {
        recorder.messages.clear();
        // Only the areas of sectors in the drawn list are invalidated, so the paint that follows
        // covers just them.
        map->invalidateDrawn(*store);
        const bool painted = pumpUntil([&] { return recorder.count(x11::kMsgPaint) > 0; });
        // flush completes every put made during the paint, so a read-back sees them.
        store->flush();
        return painted;
    }
    void drawAll(int seed) {
        // Every sector is drawn and added to drawn, so the next paintDrawn covers the whole map.
        for (int r = 0; r < map->rows; ++r)
            for (int c = 0; c < map->columns; ++c) {
                drawSector(*map->sector(c, r), c, r, seed);
                map->drawn.append(CSectorIndex{c, r});
            }
    }
    void TearDown() override {
        // The map is destroyed first, returning its sectors to the store, before the store and the
        // windows go.
        if (map) map->destroy();
        map.reset();
        store.reset();
        UIHostX11::TearDown();
    }
    // The one recorder of the case's window; makeSectorWindow clears it for each new window.
    Recorder recorder;
    std::unique_ptr<CWindowPixelStore> store;
    std::unique_ptr<CSectorMap> map;
};

// Runs once with shared memory allowed and once with it off. The whole map is painted and compared
// with the window, then two redrawn sectors are repainted and only the bounds of their areas are
// damaged.
TEST_F(UIHostX11Sectors, AfterDamageTheWindowShowsTheSectorBitmapsWithAndWithoutSharedMemory) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory allowed" : "shared memory off");
        x11::setSharedMemoryAllowed(shared);
        // With 300 by 200 the map needs 3 columns and 2 rows, so the store holds 6 blocks.
        const int W = 300, H = 200; // 3 x 2 sectors, the last column and row partly outside
        const sys::WindowHandle w = makeSectorWindow(W, H);
        // The map takes the window's size, and its sectors are allocated by the store.
        ASSERT_EQ(errorText(map->resize(nullptr, W, H)), "");
        ASSERT_EQ(map->columns, 3);
        ASSERT_EQ(map->rows, 2);
        EXPECT_EQ(store->blockCount(), 6);
        const CSector* first = map->sector(0, 0);
        // Each sector knows the store its pixels came from.
        ASSERT_EQ(first->pixelStore(), store.get());
        if (shared) {
            std::printf("sector pixels in shared memory: %s\n", store->isShared(*first) ? "yes" : "not offered");
        } else {
            EXPECT_FALSE(store->isShared(*first));
        }
        drawAll(1);
        ASSERT_TRUE(paintDrawn());
        std::vector<uint8_t> got;
        std::string where;
        ASSERT_TRUE(x11::readWindowPixels(w, 0, 0, W, H, got));
        EXPECT_EQ(firstMismatch(*map, got, W, H, where), 0) << where;
        // Two sectors redrawn: only their areas are damaged, and the window shows the new pixels there.
        drawSector(*map->sector(1, 0), 1, 0, 2);
        drawSector(*map->sector(2, 1), 2, 1, 3);
        map->drawn.append(CSectorIndex{1, 0});
        map->drawn.append(CSectorIndex{2, 1});
        ASSERT_TRUE(paintDrawn());
        // The first paint after the invalidation, covering both sectors.
        const Message& paint = *std::find_if(recorder.messages.begin(), recorder.messages.end(),
                                             [](const Message& m) { return m.msg == x11::kMsgPaint; });
        // Sectors (1, 0) and (2, 1) span columns 1 to 2 and rows 0 to 1, so the bounds start at
        // column 1's edge and row 0 and are two sectors wide and two tall.
        EXPECT_EQ(lowInt(static_cast<int64_t>(paint.wparam)), 128);
        EXPECT_EQ(highInt(static_cast<int64_t>(paint.wparam)), 0);
        EXPECT_EQ(lowInt(paint.lparam), 2 * CSector::kSize) << "the bounds of both sectors' areas";
        EXPECT_EQ(highInt(paint.lparam), 2 * CSector::kSize);
        ASSERT_TRUE(x11::readWindowPixels(w, 0, 0, W, H, got));
        EXPECT_EQ(firstMismatch(*map, got, W, H, where), 0) << where;
        // No put failed in either painting.
        EXPECT_EQ(store->failedPutCount(), 0u);
        if (const char* folder = std::getenv("QOR_X11_SHOTS")) {
            EXPECT_TRUE(writeWindowPng(std::string(folder) + (shared ? "/x11-sectors-shm.png" : "/x11-sectors-plain.png"),
                                       got, W, H));
        }
        // destroy returns every block, so the store counts none.
        map->destroy();
        EXPECT_EQ(store->blockCount(), 0);
        map.reset();
        store.reset();
        // The window goes before the next round makes a new one.
        x11::destroyNativeWindow(w);
    }
}

// A shared-memory put stays pending until waitForPut, and a redraw started at once must not change
// what the window shows; an ordinary put copies at once.
TEST_F(UIHostX11Sectors, WaitForPutKeepsASectorFromBeingRedrawnBeforeItsPutCompletes) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory allowed" : "shared memory off");
        x11::setSharedMemoryAllowed(shared);
        const sys::WindowHandle w = makeSectorWindow(128, 128);
        // A 100 by 100 map has a single sector, whose first 128 × 128 × 4 bytes are copied below.
        ASSERT_EQ(errorText(map->resize(nullptr, 100, 100)), "");
        CSector& s = *map->sector(0, 0);
        drawSector(s, 0, 0, 1);
        // The pixels that were put, kept for the comparison after the redraw.
        const std::vector<uint8_t> before(s.pixels, s.pixels + 128 * 128 * 4);
        // A put outside a paint: nothing else reads the display connection until the window is read back.
        map->paint(*store, CRealRect{0, 0, 128, 128});
        if (store->isShared(s)) {
            EXPECT_TRUE(store->isPutPending(s)) << "a shared-memory put completes later";
            s.waitForPut();
            EXPECT_FALSE(store->isPutPending(s));
        } else {
            EXPECT_FALSE(store->isPutPending(s)) << "an ordinary put copies at once";
            if (shared) std::printf("shared memory not offered: the plain put is checked twice\n");
        }
        // Redrawn at once: the window must show what was put, not the new pixels.
        drawSector(s, 0, 0, 2);
        std::vector<uint8_t> got;
        // Read back after the redraw, so any server read of the new pixels would show up here.
        ASSERT_TRUE(x11::readWindowPixels(w, 0, 0, 128, 128, got));
        int wrong = 0;
        // Only B, G, R are compared, pixel by pixel.
        for (size_t i = 0; i < got.size(); i += 4)
            wrong += std::memcmp(&got[i], &before[i], 3) != 0;
        EXPECT_EQ(wrong, 0) << "the server read pixels drawn after the put";
        // If the second drawing equalled the first, the check above would prove nothing.
        EXPECT_NE(std::memcmp(before.data(), s.pixels, before.size()), 0) << "the second drawing differs";
        map->destroy();
        map.reset();
        store.reset();
        x11::destroyNativeWindow(w);
    }
}

// After the native window goes with puts still in flight, the sectors' pixels stay usable, new
// puts fail and are counted, and no new sectors can be made.
TEST_F(UIHostX11Sectors, SectorsKeepTheirPixelsWhenTheWindowGoesFirst) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory allowed" : "shared memory off");
        x11::setSharedMemoryAllowed(shared);
        const sys::WindowHandle w = makeSectorWindow(200, 150);
        // 200 by 150 gives 2 by 2 sectors, the four puts counted below.
        ASSERT_EQ(errorText(map->resize(nullptr, 200, 150)), "");
        drawAll(1);
        map->paint(*store, CRealRect{0, 0, 200, 150}); // puts in flight when the connection closes
        x11::destroyNativeWindow(w);
        // It was the only native window, so the connection closed with it.
        ASSERT_FALSE(x11::hasConnection());
        // The bitmaps still own their memory: drawn into, read back, put (refused), given back.
        drawAll(2);
        for (int r = 0; r < map->rows; ++r)
            for (int c = 0; c < map->columns; ++c) {
                CSector& s = *map->sector(c, r);
                // Writing the whole of each bitmap, stride × height bytes, shows that the sectors
                // still own the memory.
                std::memset(s.pixels, 0x5A, size_t(s.stride) * size_t(s.height));
                EXPECT_EQ(s.pixels[s.stride * s.height - 1], 0x5A);
                EXPECT_FALSE(store->isPutPending(s));
            }
        const uint32_t failedBefore = store->failedPutCount();
        map->paint(*store, CRealRect{0, 0, 200, 150});
        // One failed put per sector, four in all.
        EXPECT_EQ(store->failedPutCount(), failedBefore + 4u) << "each put without a window fails, counted";
        // New sectors cannot be made without the native window: an error, the map is left busy.
        const std::string error = errorText(map->resize(nullptr, 600, 150));
        EXPECT_NE(error.find("CWindowPixelStore"), std::string::npos) << error;
        map->destroy();
        EXPECT_EQ(store->blockCount(), 0);
        map.reset();
        store.reset();
    }
}

} // namespace

namespace {

// Mouse events set the position, previous position and flags from the attribute map, and a missing
// flag clears; key events set only the modifier flags.
TEST(UIHostInput, EventsUpdateTheInputState) {
    CHIDInfo info;
    // A new state shows the pointer.
    EXPECT_TRUE(info.isPointerShown);
    CAttrMap press;
    // x is given as an integer and y as a real; both are read, and y keeps its fraction.
    press.findOrInsert(CString("x")).setInt(-5);
    press.findOrInsert(CString("y")).setReal(210.5);
    press.findOrInsert(CString("is-button-l")).setInt(1);
    press.findOrInsert(CString("is-button-r")).setInt(1);
    press.findOrInsert(CString("is-alt")).setInt(1);
    // Text that is not a number counts as not set.
    press.findOrInsert(CString("is-shift")).setText("not a flag");
    updateHIDInfoFromMouseEvent(info, press);
    EXPECT_EQ(info.x, -5);
    EXPECT_EQ(info.y, 210.5);
    // Each mouse event shown here leaves the previous position equal to the new one.
    EXPECT_EQ(info.previousX, -5);
    EXPECT_EQ(info.previousY, 210.5);
    EXPECT_TRUE(info.isButtonL && info.isButtonR && info.isAlt);
    EXPECT_FALSE(info.isCtrl);
    EXPECT_FALSE(info.isShift);
    // An extra-button event has no left, right or Alt: they clear.
    CAttrMap extra;
    extra.findOrInsert(CString("x")).setInt(1);
    extra.findOrInsert(CString("y")).setInt(2);
    extra.findOrInsert(CString("is-ctrl")).setInt(1);
    // Flags missing from this event clear, even those the last event set.
    updateHIDInfoFromMouseEvent(info, extra);
    EXPECT_FALSE(info.isButtonL || info.isButtonR || info.isAlt);
    EXPECT_TRUE(info.isCtrl);
    // A key event changes only the modifiers.
    CAttrMap key;
    key.findOrInsert(CString("is-shift")).setInt(1);
    // Set by hand, to see that the key event leaves buttons and position alone.
    info.isButtonL = true;
    info.x = 77;
    // Ctrl and Alt are absent from the key event, so they clear.
    updateHIDInfoFromKeyEvent(info, key);
    EXPECT_TRUE(info.isShift);
    EXPECT_FALSE(info.isCtrl);
    EXPECT_FALSE(info.isAlt);
    EXPECT_TRUE(info.isButtonL);
    EXPECT_EQ(info.x, 77);
    // previousX still holds 1 from the extra-button event, since a key event does not change it.
    EXPECT_EQ(info.previousX, 1);
}

} // namespace
