// Renaming a new bank and a new preset in place, in the built plug-in under a display (cases named X11):
// at UI scale 1.0 and 1.25 (this program run again in a home folder whose local store holds the scale),
// the host of the process opens the editor in its window, a hand opens the preset manager with a click
// on its button and presses bank "+" and preset "+". Each new row shows its default name with a caret
// at once, every typed character shows in the row before Enter, and Enter stores the typed name.
// Keys go with XTest to the window that has the input focus. The controls are found where the same
// description lays them out in the process (the assembly fixture, at the same scale).
#include "AssemblySupport.h"
#include "AssemblyX11HostSupport.h"
#include "ChildHomeSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/CApplicationData.h"
#include "UI/CPresetManager.h"
#include "UI/CSharedPresetBanks.h"
#include "TestHome.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#ifdef QOR_TESSARIN_GEQ

// A namespace of its own: the test files are compiled in batches, where local names of two files meet.
namespace renamecases {

using asmtest::S;
using vsthost::CEditorHost;
using vsthost::CPlugin;
using vsthost::Picture;

// Where the host's window is on the screen, and where the pointer waits (off every window).
constexpr int kRenameHostX = 30, kRenameHostY = 30;
constexpr int kRenameParkX = 1270, kRenameParkY = 1010;

// A rectangle of a window, in its pixels.
struct Spot {
    double x = 0, y = 0, width = 0, height = 0;
    bool valid() const { return width > 0 && height > 0; }
};

Spot spotOf(const qor::CRealRect& r) {
    return {r.x, r.y, r.width, r.height};
}

// Where the preset manager's controls lie, from the description laid out in this process.
struct ManagerLayout {
    Spot opener;     // in the main window
    Spot bankAdd, presetAdd;
    Spot bankRow0;   // the first bank row ("Session Bank")
    double bankPitch = 0; // from one bank row to the next
    Spot presetRow0; // the first preset row
    Spot window;     // the manager's window
    std::string title;
    // The on-screen keyboard's size and the keys the case clicks, in its window.
    Spot keyboard;
    std::map<std::string, Spot> keys;
};

// The on-screen keys the case clicks ("key-v" ... "key-ok").
constexpr const char* kKeyboardKeys[] = {"key-v", "key-o", "key-ok"};

// The variable that names the UI scale of the session: set only for this program run again by the case,
// in a home folder whose local store holds that scale (the library reads it once, when it starts).
constexpr const char* kScaleVariable = "QOR_RENAME_CASE_SCALE";

class RenameLayoutProbe : public asmtest::AssemblyTest {
public:
    void TestBody() override {}
    bool locate(ManagerLayout& out) {
        SetUp();
        bool found = false;
        if (!HasFatalFailure()) {
            qor::CView* opener = mainOpener("ui:win-preset-manager");
            out.opener = opener ? spotOf(opener->viewTotalRect()) : Spot{};
            if (opener && click(opener).empty()) {
                auto* manager = dynamic_cast<qor::CPresetManager*>(windowOf(opener));
                if (manager && manager->bankList && manager->presetList) {
                    out.title = rendererOf(manager)->getAttrString(S("title")).toNarrow();
                    out.window = spotOf(manager->viewTotalRect());
                    out.bankAdd = spotOf(in(manager, "c.banks.buttons.add")->viewTotalRect());
                    out.presetAdd = spotOf(in(manager, "c.presets.buttons.add")->viewTotalRect());
                    out.bankRow0 = spotOf(asmtest::listRowRect(manager->bankList, 0));
                    out.bankPitch = asmtest::listRowRect(manager->bankList, 1).y - out.bankRow0.y;
                    out.presetRow0 = spotOf(asmtest::listRowRect(manager->presetList, 0));
                    found = out.opener.valid() && out.bankAdd.valid() && out.presetAdd.valid() &&
                            out.bankRow0.valid() && out.bankPitch > 0 && out.presetRow0.valid() && !out.title.empty();
                }
            }
            // The keyboard a text field opens (the same template for the rows of both lists).
            qor::CView* keyboard = openFromMain("ui:virtual-keyboard", {});
            out.keyboard = keyboard ? spotOf(keyboard->viewTotalRect()) : Spot{};
            for (const char* name : kKeyboardKeys) {
                qor::CView* key = namedView(keyboard, name);
                out.keys[name] = key ? spotOf(key->viewTotalRect()) : Spot{};
                found = found && out.keys[name].valid();
            }
            found = found && out.keyboard.valid();
        }
        TearDown();
        return found;
    }
};

// The shared banks the local store of the current home holds, as "bank" and "bank/preset" names (the
// part of a preset's name after its registry id).
std::vector<std::string> storedNames() {
    qor::CLocalData store;
    qor::CByteBuffer bytes;
    store.load(S("shared-banks"), bytes, qor::CApplicationData::kTypePresetList, true);
    std::vector<std::string> names;
    if (bytes.size() == 0) return names;
    qor::CPtrArray<qor::CAudioPresetBank> banks;
    if (qor::CError* error = qor::CSharedPresetBanks::readBanksItem(bytes, banks)) {
        delete error;
        names.push_back("<unreadable>");
    }
    for (int32_t b = 0; b < banks.count(); ++b) {
        const std::string bank = banks[b]->name.toUtf8();
        names.push_back(bank);
        for (int32_t p = 0; p < banks[b]->count(); ++p)
            names.push_back(bank + "/" + qor::CSharedPresetBanks::displayName(banks[b]->preset(p)->name).toUtf8());
    }
    banks.deleteElements();
    return names;
}

// How many pixels of a picture differ from its most common colour: the marks drawn on a plain bar.
int marksOn(const Picture& p) {
    std::map<uint32_t, int> counts;
    for (size_t i = 0; i + 3 < p.bgrx.size(); i += 4)
        ++counts[uint32_t(p.bgrx[i]) | uint32_t(p.bgrx[i + 1]) << 8 | uint32_t(p.bgrx[i + 2]) << 16];
    int most = 0, total = 0;
    for (const auto& [colour, n] : counts) {
        most = std::max(most, n);
        total += n;
    }
    return total - most;
}

int differing(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (size_t i = 0; i + 3 < a.bgrx.size(); i += 4)
        n += std::memcmp(&a.bgrx[i], &b.bgrx[i], 3) != 0;
    return n;
}

class AssemblyRenameX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        park();
    }
    void TearDown() override {
        closePlugin();
        if (display) {
            asmx11::pressHand(display, false);
            XCloseDisplay(display);
        }
    }

    // The plug-in loaded in this process's host (after the home is set), playing silence on a thread
    // of its own so that the editor's requests reach the audio side, its editor open in the host window.
    void openPlugin() {
        std::string error;
        plugin = asmx11::loadPlugin(error);
        ASSERT_NE(plugin, nullptr) << error;
        stopping = false;
        audio = std::thread([this] {
            std::vector<std::vector<double>> in(size_t(plugin->numInputs()), std::vector<double>(256, 0.0)), out;
            while (!stopping.load()) {
                plugin->process(in, out, 256);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        host = CEditorHost::create(*plugin, error, kRenameHostX, kRenameHostY);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(host->openEditor());
        frames(5);
    }
    void closePlugin() {
        stopping = true;
        if (audio.joinable()) audio.join();
        host.reset();
        plugin.reset();
    }
    void frames(int n) { asmx11::frames(*host, display, n); }
    bool framesUntil(const std::function<bool()>& done, int most = 400) {
        return asmx11::framesUntil(*host, display, done, most);
    }
    void park() { asmx11::moveHand(display, kRenameParkX, kRenameParkY); }
    // A hand's click at a point of the screen.
    void clickAt(int x, int y) {
        asmx11::moveHand(display, x, y);
        frames(3);
        asmx11::pressHand(display, true);
        frames(2);
        asmx11::pressHand(display, false);
        frames(3);
        park();
        frames(3);
    }
    // One key, pressed and released (with Shift for a capital), to whichever window has the focus.
    void key(KeySym sym, bool shift = false) {
        const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L), code = XKeysymToKeycode(display, sym);
        if (shift) XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
        XSync(display, False);
        frames(3);
    }
    void type(const std::string& letters) {
        for (char c : letters)
            c >= 'A' && c <= 'Z' ? key(KeySym(c - 'A' + 'a'), true) : key(KeySym(c));
    }
    // The place on the screen of the shown top-level window with this title; false while none shows.
    bool windowAt(const std::string& title, int& x, int& y, Window* id = nullptr) {
        const std::optional<asmx11::ShownWindow> w = asmx11::shownNamed(display, title);
        if (!w) return false;
        x = w->x, y = w->y;
        if (id) *id = w->id;
        return true;
    }
    // The screen's pixels of a row given in its window's pixels (the window at wx, wy): only the middle
    // of its pixel rows and the inside of its columns, clear of the bar's edges.
    Picture rowPicture(int wx, int wy, const Spot& row) {
        const int left = wx + int(row.x) + 2, right = wx + int(row.x + row.width) - 2;
        const int top = wy + int(row.y + row.height * 0.2), bottom = wy + int(row.y + row.height * 0.8);
        Picture picture;
        EXPECT_TRUE(vsthost::captureWindow(display, DefaultRootWindow(display), left, top, right - left, bottom - top,
                                           picture));
        return picture;
    }
    // The row's picture once it stays the same for three pictures in a row (the caret blinks: a
    // picture with it and one without may both come; the first settled one is taken).
    Picture settledRow(int wx, int wy, const Spot& row) {
        Picture previous = rowPicture(wx, wy, row), picture;
        int same = 0;
        for (int i = 0; i < 60 && same < 2; ++i) {
            frames(2);
            picture = rowPicture(wx, wy, row);
            same = picture == previous ? same + 1 : 0;
            previous = picture;
        }
        return previous;
    }
    std::string focusName() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        char* name = nullptr;
        std::string text = "<none>";
        if (focus > PointerRoot && XFetchName(display, focus, &name) && name) {
            text = name;
            XFree(name);
        }
        return text;
    }

    // Renames a new row of the manager: the row shows its default name or a caret at once; each typed
    // letter (press(i) types letter i of `typed`) shows in the row before the edit ends; nothing is
    // stored before commit() ends it (Enter, or the keyboard's OK), which stores `stored`.
    void typeIntoNewRow(const char* what, int wx, int wy, const Spot& row, const std::string& typed,
                        const std::string& stored, const std::function<void(size_t)>& press,
                        const std::function<void()>& commit) {
        SCOPED_TRACE(what);
        const Picture opened = settledRow(wx, wy, row);
        EXPECT_GT(marksOn(opened), 4) << "the new row shows neither its default name nor a caret";
        EXPECT_EQ(focusName(), managerTitle) << "the manager's window has the input focus";
        Picture before = opened;
        bool shown = true;
        for (size_t i = 0; i < typed.size(); ++i) {
            press(i);
            const Picture now = settledRow(wx, wy, row);
            // The first letter that does not show is reported; the rest is typed all the same.
            if (!shown) continue;
            EXPECT_GT(differing(before, now), 4) << "typing '" << typed[i] << "' changes nothing in the row";
            EXPECT_GT(marksOn(now), 4) << "after '" << typed.substr(0, i + 1) << "' the row is empty";
            shown = differing(before, now) > 4 && marksOn(now) > 4;
            before = now;
        }
        // The manager's window as typed, to look at, when QOR_ASSEMBLY_SHOTS names a folder.
        const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS");
        if (shots && *shots) {
            Picture window;
            std::string error;
            if (vsthost::captureWindow(display, DefaultRootWindow(display), wx, wy, int(managerSize.width),
                                       int(managerSize.height), window))
                vsthost::writePng(std::string(shots) + "/rename-" + std::getenv(kScaleVariable) + "-" + what + ".png",
                                  window, error);
        }
        const std::vector<std::string> names = storedNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), stored), 0) << "stored before the edit ended";
        commit();
        EXPECT_TRUE(framesUntil([&] {
            const std::vector<std::string> now = storedNames();
            return std::count(now.begin(), now.end(), stored) == 1;
        })) << "ending the edit did not store '" << stored << "'";
        const Picture committed = settledRow(wx, wy, row);
        EXPECT_GT(marksOn(committed), 4) << "the stored name is not shown";
    }
    void typeKeys(const char* what, int wx, int wy, const Spot& row, const std::string& typed, const std::string& stored) {
        typeIntoNewRow(
            what, wx, wy, row, typed, stored, [&](size_t i) { type(typed.substr(i, 1)); }, [&] { key(XK_Return); });
    }
    // Where the shown on-screen keyboard is: a top-level window of its size that is neither the host's
    // nor the manager's; false while none shows.
    bool keyboardAt(const Spot& size, int& x, int& y) {
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count)) return false;
        bool found = false;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (unsigned i = count; i-- > 0 && !found;) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                children[i] == Window(host->window()) || std::abs(attributes.width - int(size.width)) > 1 ||
                std::abs(attributes.height - int(size.height)) > 1)
                continue;
            Window child = 0;
            found = XTranslateCoordinates(display, children[i], rootWindow, 0, 0, &x, &y, &child);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        if (children) XFree(children);
        return found;
    }

    Display* display = nullptr;
    std::unique_ptr<CPlugin> plugin;
    std::unique_ptr<CEditorHost> host;
    std::thread audio;
    std::atomic<bool> stopping{false};
    std::string managerTitle;
    Spot managerSize;
};


std::string thisProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// At UI scale 1.0 and 1.25, each in a process of its own: bank "+" opens the new bank's row for its
// name, shown as typed; Enter stores "Vox"; then preset "+" stores the plug-in's state in that bank and
// opens the new preset's row, shown as typed; Enter stores "Pad". A second new bank is named with the
// on-screen keyboard its row opens; in a third, Escape ends the edit and stores nothing.
TEST_F(AssemblyRenameX11, X11NewBankAndPresetRowsShowWhatIsTypedBeforeEnter) {
    const char* scaleText = std::getenv(kScaleVariable);
    if (!scaleText || !*scaleText) {
        const std::string program = thisProgram();
        ASSERT_FALSE(program.empty());
        for (const char* scale : {"1.0", "1.25"}) {
            SCOPED_TRACE(std::string("UI scale ") + scale);
            const std::string home = testhome::folder() + "/rename-" + scale, log = home + "/session.log";
            ASSERT_TRUE(childhome::makeHome(home)) << home;
            childhome::storeLocalText(home, "ui-scale", scale);
            const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string filter =
                std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
            const int status = childhome::runProcess(
                {program, filter}, childhome::homeEnvironment(home, {std::string(kScaleVariable) + "=" + scale}), log);
            const std::string output = childhome::readLog(log);
            EXPECT_EQ(status, 0) << output;
            if (status == 0) {
                EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "the session did not run:\n" << output;
            }
        }
        return;
    }
    const double scale = std::atof(scaleText);
    // The plug-in first: it reads the scale the store holds as it starts (the layout probe's fixture
    // then lays the same description out at that scale, and puts the stored settings back as it ends).
    openPlugin();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NEAR(host->width(), 800 * scale, 1.0) << "the editor does not open at this scale";
    ManagerLayout layout;
    {
        RenameLayoutProbe probe;
        ASSERT_TRUE(probe.locate(layout)) << "the preset manager is not laid out";
    }
    managerTitle = layout.title;
    managerSize = layout.window;
    const Spot& o = layout.opener;
    clickAt(kRenameHostX + int(o.x + o.width / 2), kRenameHostY + int(o.y + o.height / 2));
    int mx = 0, my = 0;
    ASSERT_TRUE(framesUntil([&] { return windowAt(managerTitle, mx, my); })) << "no window '" << managerTitle << "'";
    frames(10);

    // The new bank: the third row, after "Session Bank" and "Factory ROM".
    Spot bankRow = layout.bankRow0;
    bankRow.y += 2 * layout.bankPitch;
    EXPECT_LE(marksOn(settledRow(mx, my, bankRow)), 4) << "the third bank row is not empty before the bank is added";
    const Spot& b = layout.bankAdd;
    clickAt(mx + int(b.x + b.width / 2), my + int(b.y + b.height / 2));
    ASSERT_TRUE(framesUntil([&] { return storedNames() == std::vector<std::string>{"Bank"}; }))
        << "the new bank is not stored under its default name";
    typeKeys("bank", mx, my, bankRow, "Vox", "Vox");

    // The new preset of that bank: its first row.
    const Spot& p = layout.presetAdd;
    clickAt(mx + int(p.x + p.width / 2), my + int(p.y + p.height / 2));
    ASSERT_TRUE(framesUntil([&] {
        const std::vector<std::string> now = storedNames();
        return std::count(now.begin(), now.end(), "Vox/Preset") == 1;
    })) << "the new preset is not stored under its default name";
    typeKeys("preset", mx, my, layout.presetRow0, "Pad", "Vox/Pad");

    // Another new bank, named with the on-screen keyboard that its row opens (the global setting is on
    // by default): letters and OK clicked.
    bankRow.y += layout.bankPitch;
    clickAt(mx + int(b.x + b.width / 2), my + int(b.y + b.height / 2));
    ASSERT_TRUE(framesUntil([&] { return storedNames() == std::vector<std::string>{"Vox", "Vox/Pad", "Bank"}; }))
        << "the second new bank is not stored under its default name";
    int kx = 0, ky = 0;
    ASSERT_TRUE(framesUntil([&] { return keyboardAt(layout.keyboard, kx, ky); })) << "the row opens no on-screen keyboard";
    auto clickKey = [&](const char* name) {
        const Spot& k = layout.keys.at(name);
        clickAt(kx + int(k.x + k.width / 2), ky + int(k.y + k.height / 2));
    };
    const char* letters[] = {"key-v", "key-o"};
    typeIntoNewRow(
        "bank by the on-screen keyboard", mx, my, bankRow, "vo", "vo", [&](size_t i) { clickKey(letters[i]); },
        [&] { clickKey("key-ok"); });

    // A third new bank: what is typed shows, and Escape ends the edit without storing it; the row
    // shows the default name again.
    bankRow.y += layout.bankPitch;
    clickAt(mx + int(b.x + b.width / 2), my + int(b.y + b.height / 2));
    const std::vector<std::string> added = {"Vox", "Vox/Pad", "vo", "Bank"};
    ASSERT_TRUE(framesUntil([&] { return storedNames() == added; })) << "the third new bank is not stored";
    type("Zz");
    const Picture typed = settledRow(mx, my, bankRow);
    key(XK_Escape);
    frames(10);
    const Picture cancelled = settledRow(mx, my, bankRow);
    EXPECT_GT(differing(typed, cancelled), 4) << "Escape leaves the typed text in the row";
    EXPECT_GT(marksOn(cancelled), 4) << "after Escape the row shows no name";
    EXPECT_EQ(storedNames(), added) << "Escape stored a name";
}

} // namespace renamecases

#endif // QOR_TESSARIN_GEQ
