// The editor's own file chooser, under a display (Xvfb), in the built plug-in's editor opened by this
// process's host and driven with XTest like a hand, in a home folder of forty bank files: the last one
// the only real bank, the others not banks at all. Its bar's arrow and the wheel (buttons 4 and 5) over
// the list scroll it; the last file, out of view at first, is chosen with a click and loads (no error
// window). Where a part lies in its window is read from the same description laid out in this process.
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "AssemblyX11HostSupport.h"
#include "TestHome.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UI/CFileChooserPopup.h"
#include "UI/CPresetManager.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace chooserscrollx11 {
namespace {

using asmtest::S;
using qortest::errorText;

constexpr int kHostX = 40, kHostY = 40;
constexpr int kBankFiles = 40;

// A point of a window, in its pixels.
struct Point {
    int x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

Point middleOf(const qor::CRealRect& r) {
    if (!(r.width > 0.0) || !(r.height > 0.0)) return {};
    return {int(r.x + r.width / 2), int(r.y + r.height / 2)};
}

// The editor laid out in this process, to read where the parts lie.
class Probe : public asmx11::LayoutProbe {
public:
    using asmtest::AssemblyTest::button;
    using asmtest::AssemblyTest::click;
    using asmtest::AssemblyTest::in;
    using asmtest::AssemblyTest::mainOpener;
    using asmtest::AssemblyTest::move;
    using asmtest::AssemblyTest::rendererOf;
    using asmtest::AssemblyTest::settle;
    using asmtest::AssemblyTest::windowOf;
    using asmtest::AssemblyTest::idle;
    qor::CObject* findIn(const std::string& path) { return find(path); }
    // One notch of the wheel away from the hand over the middle of a view.
    std::string wheelDown(qor::CView* v) {
        qor::CWindowRenderer* r = rendererOf(v);
        if (!r || !v->area) return "no window";
        const qor::CRealRect clip = v->area->clipRect;
        qor::CAttrMap map;
        map.findOrInsertText("x").setInt(int32_t(r->actualX + clip.x + clip.width / 2));
        map.findOrInsertText("y").setInt(int32_t(r->actualY + clip.y + clip.height / 2));
        map.findOrInsertText("delta").setInt(-1);
        map.findOrInsertText("is-shift").setInt(0);
        std::string out = errorText(r->runEvent(S("mouse-wheel"), &map));
        idle(50);
        return out;
    }
};

// HOME and the XDG folders: one new folder of the case's own below the test's home, which goes with it
// (the editor laid out in this process remembers the folder last chosen, and the cases after this one
// find it still there); PATH: an empty folder in it (no desktop dialog helper). The old values come
// back at the end.
class CaseHome {
public:
    CaseHome() {
        std::string pattern = testhome::folder() + "/chooser-scroll-x11-XXXXXX";
        if (const char* made = mkdtemp(pattern.data())) folder = made;
        if (folder.empty()) return;
        set("HOME", folder);
        set("XDG_CONFIG_HOME", folder + "/.config");
        set("XDG_DATA_HOME", folder + "/.local/share");
        set("XDG_CACHE_HOME", folder + "/.cache");
        set("XDG_STATE_HOME", folder + "/.local/state");
        set("PATH", folder + "/.bin");
    }
    std::string folder;

private:
    void set(const std::string& name, const std::string& value) {
        std::error_code ignored;
        std::filesystem::create_directories(value, ignored);
        variables.set(name, value);
    }
    asmx11::Variables variables;
};

class AssemblyChooserScrollX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        home = std::make_unique<CaseHome>();
        ASSERT_FALSE(home->folder.empty());
        display = qor::sys::x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
        moveTo(1270, 1010);
    }
    void TearDown() override {
        if (display) asmx11::pressHand(display, false);
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        home.reset();
    }
    void frames(int n) { asmx11::frames(*host, display, n); }
    bool framesUntil(const std::function<bool()>& done) { return asmx11::framesUntil(*host, display, done); }
    void moveTo(int x, int y) { asmx11::moveHand(display, x, y); }
    // A press and release of a pointer button where the pointer is.
    void buttonClick(unsigned b) {
        XTestFakeButtonEvent(display, b, True, CurrentTime);
        XSync(display, False);
        frames(2);
        XTestFakeButtonEvent(display, b, False, CurrentTime);
        XSync(display, False);
        frames(3);
    }
    // One notch of the wheel where the pointer is: button 4 towards the hand, 5 away from it.
    void wheelNotch(unsigned b) {
        XTestFakeButtonEvent(display, b, True, CurrentTime);
        XTestFakeButtonEvent(display, b, False, CurrentTime);
        XSync(display, False);
        frames(1);
    }
    // The shown top-level windows: title and place on the screen (x, y, width, height).
    std::vector<std::pair<std::string, std::array<int, 4>>> shownWindows() {
        std::vector<std::pair<std::string, std::array<int, 4>>> out;
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count)) return out;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
            char* name = nullptr;
            Window child = 0;
            int x = 0, y = 0;
            if (XFetchName(display, children[i], &name) && name &&
                XTranslateCoordinates(display, children[i], rootWindow, 0, 0, &x, &y, &child))
                out.push_back({name, {x, y, a.width, a.height}});
            if (name) XFree(name);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        if (children) XFree(children);
        return out;
    }
    std::optional<std::array<int, 4>> windowAt(const std::string& title) {
        for (const auto& [name, place] : shownWindows())
            if (name == title) return place;
        return std::nullopt;
    }
    // A click at a point of a shown window.
    void clickIn(const std::string& title, Point p) {
        std::optional<std::array<int, 4>> w;
        ASSERT_TRUE(framesUntil([&] { return (w = windowAt(title)).has_value(); })) << "no window " << title;
        moveTo((*w)[0] + p.x, (*w)[1] + p.y);
        frames(3);
        buttonClick(1);
        frames(3);
    }
    // The pixels of a rectangle of a shown window.
    vsthost::Picture pictureIn(const std::string& title, const qor::CRealRect& r) {
        vsthost::Picture picture;
        const std::optional<std::array<int, 4>> w = windowAt(title);
        EXPECT_TRUE(w.has_value());
        if (w) {
            EXPECT_TRUE(vsthost::captureWindow(display, DefaultRootWindow(display), (*w)[0] + int(r.x),
                                               (*w)[1] + int(r.y), int(r.width), int(r.height), picture));
        }
        return picture;
    }

    std::unique_ptr<CaseHome> home;
    Display* display = nullptr;
    std::unique_ptr<vsthost::CPlugin> plugin;
    std::unique_ptr<vsthost::CEditorHost> host;
};

TEST_F(AssemblyChooserScrollX11, X11TheChoosersListScrollsByWheelAndArrowAndItsLastFileLoads) {
    // The one real bank, saved through the chooser of this process's editor into the home folder (so
    // that the chooser opens there); the other files are not banks.
    Point openManager, bankLoad, listMiddle, arrow, ok, lastRow;
    qor::CRealRect listRect;
    std::string managerTitle;
    {
        Probe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        qor::CView* opener = probe.mainOpener("ui:win-preset-manager");
        ASSERT_NE(opener, nullptr);
        openManager = middleOf(opener->viewTotalRect());
        EXPECT_EQ(probe.click(opener), "");
        auto* manager = dynamic_cast<qor::CPresetManager*>(Probe::windowOf(opener));
        ASSERT_NE(manager, nullptr);
        managerTitle = Probe::rendererOf(manager)->getAttrString(S("title")).toNarrow();
        bankLoad = middleOf(probe.in(manager, "c.banks.buttons.load")->viewTotalRect());
        auto* chooser = dynamic_cast<qor::CFileChooserPopup*>(probe.findIn("ui.main-window.file-chooser"));
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(probe.click(probe.in(manager, "c.banks.buttons.save")), "");
        ASSERT_TRUE(chooser->isOpen());
        ASSERT_TRUE(chooser->enterFolder(home->folder));
        ASSERT_EQ(errorText(chooser->part("name")->setAttributePlain(S("title"), S("Bank 39"), true)), "");
        EXPECT_EQ(probe.click(chooser->partView("buttons.ok")), "");
        ASSERT_FALSE(chooser->isOpen());
        ASSERT_TRUE(std::filesystem::exists(home->folder + "/Bank 39.cbf"));
        for (int i = 0; i < kBankFiles - 1; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/Bank %02d.cbf", i);
            std::ofstream(home->folder + name) << "not a bank";
        }
        // The chooser of the load on that folder, scrolled to its end: where its last row then lies.
        EXPECT_EQ(probe.click(probe.in(manager, "c.banks.buttons.load")), "");
        ASSERT_TRUE(chooser->isOpen());
        ASSERT_TRUE(chooser->enterFolder(home->folder));
        probe.settle();
        ASSERT_EQ(chooser->entries().back(), "Bank 39.cbf");
        qor::CTextView* list = chooser->part("list");
        ASSERT_NE(list, nullptr);
        listRect = list->area->clipRect;
        listMiddle = middleOf(listRect);
        ok = middleOf(chooser->partView("buttons.ok")->viewTotalRect());
        auto* next =
            dynamic_cast<qor::CView*>(probe.findIn(list->fullName.toNarrow() + ".scroller-v.button-next"));
        ASSERT_NE(next, nullptr) << "the chooser's list has no bar";
        arrow = middleOf(next->viewTotalRect());
        for (int notch = 0; notch < kBankFiles + 5; ++notch)
            ASSERT_EQ(probe.wheelDown(list), "");
        probe.settle();
        const int32_t last = int32_t(chooser->entries().size()) - 1;
        const qor::CRealRect row = asmtest::listRowRect(list, last);
        lastRow = {int(listRect.x) + 30, int(row.y + row.height / 2)};
        EXPECT_TRUE(row.height > 0.0 && row.y >= listRect.y && row.y + row.height <= listRect.y + listRect.height)
            << "the list's end does not show its last row";
        EXPECT_EQ(probe.click(chooser->partView("buttons.cancel")), "");
        probe.close();
    }
    for (const auto& [what, p] : {std::pair{"manager opener", openManager}, {"load", bankLoad},
                                  {"list", listMiddle}, {"arrow", arrow}, {"ok", ok}, {"last row", lastRow}})
        ASSERT_TRUE(p.valid()) << "the " << what << " is not laid out";

    std::string error;
    plugin = asmx11::loadPlugin(error);
    ASSERT_NE(plugin, nullptr) << error;
    host = vsthost::CEditorHost::create(*plugin, error, kHostX, kHostY);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_TRUE(host->openEditor());
    frames(5);
    moveTo(kHostX + openManager.x, kHostY + openManager.y);
    frames(3);
    buttonClick(1);
    ASSERT_TRUE(framesUntil([&] { return windowAt(managerTitle).has_value(); })) << "no preset manager";
    clickIn(managerTitle, bankLoad);
    ASSERT_TRUE(framesUntil([&] { return windowAt("Open").has_value(); })) << "the chooser did not open";
    frames(10);
    const std::size_t windowsBefore = shownWindows().size();
    const std::array<int, 4> w = *windowAt("Open");
    // (The pointer rests on the list for every picture of it: the row under it is lit.)
    moveTo(w[0] + listMiddle.x, w[1] + listMiddle.y);
    frames(5);
    const vsthost::Picture top = pictureIn("Open", listRect);
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        const std::optional<std::array<int, 4>> w = windowAt("Open");
        vsthost::Picture whole;
        if (w && vsthost::captureWindow(display, DefaultRootWindow(display), (*w)[0], (*w)[1], (*w)[2], (*w)[3],
                                        whole)) {
            EXPECT_TRUE(vsthost::writePng(std::string(shots) + "/x11-chooser-forty-files.png", whole, error))
                << error;
        }
    }

    // The bar's lower arrow scrolls the list; the wheel towards the hand (button 4) brings it back.
    clickIn("Open", arrow);
    frames(5);
    moveTo(w[0] + listMiddle.x, w[1] + listMiddle.y);
    frames(5);
    EXPECT_NE(pictureIn("Open", listRect), top) << "the bar's arrow did not scroll the list";
    for (int notch = 0; notch < 10; ++notch)
        wheelNotch(4);
    frames(10);
    EXPECT_EQ(pictureIn("Open", listRect), top) << "the wheel did not scroll the list back to its top";

    // The wheel away from the hand (button 5) scrolls to the end; a click there chooses the last file,
    // and OK loads it: the chooser closes, and no error window opens.
    for (int notch = 0; notch < kBankFiles + 5; ++notch)
        wheelNotch(5);
    frames(10);
    EXPECT_NE(pictureIn("Open", listRect), top) << "the wheel did not scroll the list";
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        vsthost::Picture whole;
        if (vsthost::captureWindow(display, DefaultRootWindow(display), w[0], w[1], w[2], w[3], whole)) {
            EXPECT_TRUE(vsthost::writePng(std::string(shots) + "/x11-chooser-forty-files-end.png", whole, error))
                << error;
        }
    }
    clickIn("Open", lastRow);
    clickIn("Open", ok);
    EXPECT_TRUE(framesUntil([&] { return !windowAt("Open").has_value(); })) << "OK did not load a file";
    frames(20);
    EXPECT_EQ(shownWindows().size(), windowsBefore - 1) << "a window opened: the file chosen was not the bank";
}

} // namespace
} // namespace chooserscrollx11

#endif
