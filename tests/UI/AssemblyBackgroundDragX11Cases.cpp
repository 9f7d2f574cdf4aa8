// The editor's frameless windows move with a drag of any background that holds no control, under a
// display (case named X11; Xvfb): the built plug-in in the command-line host's library, its windows
// opened by clicks and dragged with XTest as a hand does, their places read from the X server. The
// spots are the background a user meets: the band under "Check for update" and the space right of the
// segment rows in settings, the empty list area of the routing presets, and the outermost pixels of
// the windows. Where the spots and the openers lie comes from the same description laid out in this
// process (the assembly fixture on the recording window system).
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "AssemblyX11HostSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace asmtest::bgdrag {

constexpr int kHostX = 40, kHostY = 40;
// How far each drag moves the hand.
constexpr int kDragX = 30, kDragY = 20;

// A point of a window, in the window's pixels; the window is known by its title (empty: the host's).
struct BgPlace {
    std::string title;
    int x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

// A background spot that should drag its window, with a name for the messages.
struct BgSpot {
    std::string what;
    BgPlace place;
};

// Where everything lies: the openers, the spots and each window's close button.
struct BgLayout {
    BgPlace openSettings, openGlobal, openRouting, openPresets, openGroupNames;
    BgPlace closeSettings, closeGlobal, closeRouting, closePresets, closeGroupNames;
    std::vector<BgSpot> settings, global, routing, presets, groupNames;
};

// The description laid out in this process.
class BgLayoutProbe : public asmx11::LayoutProbe {
public:
    static BgPlace centre(qor::CView* v, const std::string& title) {
        if (!v) return {};
        const qor::CRealRect box = v->viewTotalRect();
        return {title, int(box.x + box.width / 2), int(box.y + box.height / 2)};
    }
    // The window's size.
    static qor::CRealRect sizeOf(qor::CView* rootView) {
        return rootView ? rootView->viewTotalRect() : qor::CRealRect{};
    }
    void shut(qor::CView* rootView) {
        if (qor::CWindowRenderer* r = rootView ? rendererOf(rootView) : nullptr) {
            EXPECT_EQ(errorText(r->runEvent(S("close-window"))), "");
            settle();
        }
    }

    bool locate(BgLayout& out) {
        qor::CView* mainRoot = view("ui.main-window");
        qor::CView* settingsOpener = namedView(mainRoot, "open-settings");
        out.openSettings = centre(settingsOpener, "");
        qor::CView* settings = openBy(settingsOpener);
        if (!settings) return false;
        const std::string st = titleOf(settings);
        const qor::CRealRect ss = sizeOf(settings);
        // Right of the segment rows: the selector's own area beyond its buttons.
        for (const char* row : {"color-scheme", "ui-scale", "oversampling"}) {
            qor::CView* selector = in(settings, std::string("content.") + row + ".selector");
            if (!selector) return false;
            const qor::CRealRect box = selector->viewTotalRect();
            out.settings.push_back({std::string("settings: right of the ") + row + " buttons",
                                    {st, int(box.x + box.width) - 6, int(box.y + box.height / 2)}});
        }
        out.settings.push_back({"settings: the band under the update check",
                                centre(in(settings, "content.last-check-date"), st)});
        out.settings.push_back({"settings: its left edge", {st, 0, int(ss.height / 2)}});
        out.closeSettings = centre(in(settings, "content.buttons.close"), st);

        qor::CView* globalOpener = in(settings, "content.windows.global-settings");
        out.openGlobal = centre(globalOpener, st);
        qor::CView* global = openBy(globalOpener);
        if (!global) return false;
        const std::string gt = titleOf(global);
        const qor::CRealRect gs = sizeOf(global);
        out.global.push_back({"global settings: its top edge", {gt, int(gs.width / 2), 0}});
        out.closeGlobal = centre(namedView(global, "close"), gt);
        shut(global);
        shut(settings);

        qor::CView* routingOpener = openerIn(mainRoot, "ui:win-routing");
        out.openRouting = centre(routingOpener, "");
        qor::CView* routing = openBy(routingOpener);
        if (!routing) return false;
        const std::string rt = titleOf(routing);
        const qor::CRealRect rs = sizeOf(routing);
        out.routing.push_back({"routing: 2 px inside its left edge", {rt, 2, int(rs.height / 2)}});
        out.closeRouting = centre(in(routing, "caption.close"), rt);
        qor::CView* presetsOpener = in(routing, "footer.presets");
        out.openPresets = centre(presetsOpener, rt);
        qor::CView* presets = openBy(presetsOpener);
        if (!presets) return false;
        const std::string pt = titleOf(presets);
        const qor::CRealRect ps = sizeOf(presets);
        auto* list = dynamic_cast<qor::CTextView*>(in(presets, "c.presets.frame.list"));
        if (!list || !list->wrapper) return false;
        const qor::CRealRect lb = list->viewTotalRect();
        // Below the last row (the list shows the factory's routing presets, a few rows).
        const int rows = list->wrapper->paragraphCount();
        const qor::CTextParagraph& last = list->wrapper->getParagraph(rows - 1);
        if (rows < 1 || last.lines.count() == 0) return false;
        const qor::CTextLine* lastLine = last.lines[last.lines.count() - 1];
        if (lb.y + lastLine->y + lastLine->height + 30 > lb.y + lb.height) return false;
        out.presets.push_back({"routing presets: the list below its last row",
                               {pt, int(lb.x + lb.width / 2), int(lb.y + lb.height) - 20}});
        out.presets.push_back({"routing presets: 1 px inside its bottom edge", {pt, int(ps.width / 2), int(ps.height) - 2}});
        out.closePresets = centre(in(presets, "caption.close"), pt);
        shut(presets);
        qor::CView* namesOpener = in(routing, "footer.group-names");
        out.openGroupNames = centre(namesOpener, rt);
        qor::CView* names = openBy(namesOpener);
        if (!names) return false;
        const std::string nt = titleOf(names);
        const qor::CRealRect ns = sizeOf(names);
        out.groupNames.push_back({"group names: 2 px inside its right edge", {nt, int(ns.width) - 3, int(ns.height / 2)}});
        out.closeGroupNames = centre(namedView(names, "close"), nt);
        shut(names);
        shut(routing);
        for (const auto* spots : {&out.settings, &out.global, &out.routing, &out.presets, &out.groupNames})
            for (const BgSpot& s : *spots)
                if (!s.place.valid() || s.place.title.empty()) return false;
        return out.openSettings.valid() && out.openGlobal.valid() && out.openRouting.valid() &&
               out.openPresets.valid() && out.openGroupNames.valid() && out.closeSettings.valid() &&
               out.closeGlobal.valid() && out.closeRouting.valid() && out.closePresets.valid() &&
               out.closeGroupNames.valid();
    }
};

// A home and XDG folders of the case's own while it runs (the library reads them as it loads).
class BgHome {
public:
    BgHome() {
        char pattern[] = "/tmp/qor-bgdrag-XXXXXX";
        if (const char* made = mkdtemp(pattern)) folder = made;
        if (folder.empty()) return;
        for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
                 {"HOME", folder},
                 {"XDG_CONFIG_HOME", folder + "/.config"},
                 {"XDG_DATA_HOME", folder + "/.local/share"},
                 {"XDG_CACHE_HOME", folder + "/.cache"}})
            variables.set(name, value);
    }
    ~BgHome() {
        variables.restore();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    BgHome(const BgHome&) = delete;
    BgHome& operator=(const BgHome&) = delete;
    std::string folder;

private:
    asmx11::Variables variables;
};

class AssemblyBackgroundDragX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        display = qor::sys::x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
        moveHand(1270, 1010);
    }
    void TearDown() override {
        if (display) asmx11::pressHand(display, false);
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        home.reset();
    }
    void moveHand(int x, int y) { asmx11::moveHand(display, x, y); }
    void pressHand(bool down) { asmx11::pressHand(display, down); }
    void frames(int n) { asmx11::frames(*host, display, n); }
    // Where the shown top-level window with this title is on the screen (the host's for ""), topmost
    // first; false while there is none.
    bool windowAt(const std::string& title, int& x, int& y) {
        if (title.empty()) {
            x = kHostX, y = kHostY;
            return true;
        }
        const std::optional<asmx11::ShownWindow> w = asmx11::shownNamed(display, title);
        if (w) x = w->x, y = w->y;
        return w.has_value();
    }
    bool waitForWindow(const std::string& title, int& x, int& y) {
        for (int i = 0; i < 300; ++i) {
            if (windowAt(title, x, y)) return true;
            frames(1);
        }
        return windowAt(title, x, y);
    }
    bool waitUntilGone(const std::string& title) {
        int x = 0, y = 0;
        for (int i = 0; i < 300 && windowAt(title, x, y); ++i)
            frames(1);
        return !windowAt(title, x, y);
    }
    void clickAt(const BgPlace& place) {
        int x = 0, y = 0;
        ASSERT_TRUE(waitForWindow(place.title, x, y)) << "no window '" << place.title << "'";
        frames(2);
        moveHand(x + place.x, y + place.y);
        frames(2);
        pressHand(true);
        frames(2);
        pressHand(false);
        frames(3);
    }
    // Presses the spot, moves the hand by (kDragX, kDragY) in three steps and releases it: the window
    // is expected to have moved by as much.
    void dragAt(const BgSpot& spot) {
        SCOPED_TRACE(spot.what);
        int x = 0, y = 0;
        ASSERT_TRUE(waitForWindow(spot.place.title, x, y)) << "no window '" << spot.place.title << "'";
        frames(1);
        const int sx = x + spot.place.x, sy = y + spot.place.y;
        moveHand(sx, sy);
        frames(2);
        pressHand(true);
        frames(2);
        for (int step = 1; step <= 3; ++step) {
            moveHand(sx + kDragX * step / 3, sy + kDragY * step / 3);
            frames(2);
        }
        pressHand(false);
        // The window's place as the X server has it, once it is where the drag leads (or after a second).
        int ax = 0, ay = 0;
        for (int i = 0; i < 100; ++i) {
            frames(1);
            if (windowAt(spot.place.title, ax, ay) && ax - x == kDragX && ay - y == kDragY) break;
        }
        ASSERT_TRUE(windowAt(spot.place.title, ax, ay));
        EXPECT_EQ(ax - x, kDragX) << "the window did not follow the drag";
        EXPECT_EQ(ay - y, kDragY) << "the window did not follow the drag";
        moveHand(1270, 1010);
        frames(1);
    }

    Display* display = nullptr;
    std::unique_ptr<BgHome> home;
    std::unique_ptr<vsthost::CPlugin> plugin;
    std::unique_ptr<vsthost::CEditorHost> host;
};

// Each background spot drags its window: settings (right of its segment rows, the band under the
// update check, its edge), global settings, routing, routing presets (its list's empty area below the
// last row, its edge) and group names (their edges).
TEST_F(AssemblyBackgroundDragX11, X11EveryBackgroundSpotOfTheDialogsDragsItsWindow) {
    BgLayout layout;
    {
        BgLayoutProbe probe;
        probe.open();
        ASSERT_FALSE(probe.HasFatalFailure());
        const bool located = probe.locate(layout);
        probe.close();
        ASSERT_TRUE(located) << "the controls were not found in the description's layout";
    }
    home = std::make_unique<BgHome>();
    ASSERT_FALSE(home->folder.empty());
    std::string error;
    plugin = asmx11::loadPlugin(error);
    ASSERT_NE(plugin, nullptr) << error;
    host = vsthost::CEditorHost::create(*plugin, error, kHostX, kHostY);
    ASSERT_NE(host, nullptr) << error;
    ASSERT_TRUE(host->openEditor());
    frames(10);

    clickAt(layout.openSettings);
    for (const BgSpot& spot : layout.settings)
        dragAt(spot);
    clickAt(layout.openGlobal);
    for (const BgSpot& spot : layout.global)
        dragAt(spot);
    clickAt(layout.closeGlobal);
    EXPECT_TRUE(waitUntilGone(layout.closeGlobal.title));
    clickAt(layout.closeSettings);
    EXPECT_TRUE(waitUntilGone(layout.closeSettings.title));

    clickAt(layout.openRouting);
    for (const BgSpot& spot : layout.routing)
        dragAt(spot);
    clickAt(layout.openPresets);
    for (const BgSpot& spot : layout.presets)
        dragAt(spot);
    clickAt(layout.closePresets);
    EXPECT_TRUE(waitUntilGone(layout.closePresets.title));
    clickAt(layout.openGroupNames);
    for (const BgSpot& spot : layout.groupNames)
        dragAt(spot);
    clickAt(layout.closeGroupNames);
    EXPECT_TRUE(waitUntilGone(layout.closeGroupNames.title));
}

} // namespace asmtest::bgdrag

#endif
