// Where the editor's windows open, under a display (cases named X11): the command-line host runs the
// built plug-in's editor in a process of its own (a fresh home folder, so no window has a stored place),
// and the hand (XTest) clicks the buttons that open the windows, found where the same description lays
// them out in this program (the assembly fixture). The windows' rectangles and stacking order come from
// the X server; their pixels from the windows themselves.
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "AssemblyX11HostSupport.h"
#include "ChildHomeSupport.h"
#include "VstHostEditor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace windowplaces {
namespace {

#if defined(QOR_VSTHOST) && defined(QOR_TESSARIN_GEQ)

using asmtest::S;

// A rectangle in pixels (of a window or of the screen).
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool valid() const { return width > 0 && height > 0; }
};

bool overlap(const Box& a, const Box& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "(" << b.x << ", " << b.y << ", " << b.width << " x " << b.height << ")";
}

Box boxOf(const qor::CRealRect& r) {
    return Box{int(r.x), int(r.y), int(r.width), int(r.height)};
}

// A point of a window to press.
struct Spot {
    int x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

Spot centreOf(qor::CView* v) {
    if (!v) return {};
    const qor::CRealRect r = v->viewTotalRect();
    return Spot{int(r.x + r.width / 2), int(r.y + r.height / 2)};
}

// What the description lays out, found in this program: the buttons that open the windows, each window's
// title, its caption row and its Close button.
struct Layout {
    Spot routingButton, settingsButton;     // in the main window
    Spot groupNamesButton, labelsButton;    // in the routing window
    Spot globalButton;                      // in the settings window
    std::string routing, groupNames, labels, settings, global; // the windows' titles
    Box groupNamesCaption, labelsCaption;   // the caption rows, in their windows
    Box routingCaption;
    Box settingsClose, globalClose;         // the Close buttons, in their windows
};

class PlacesProbe : public asmx11::LayoutProbe {
public:
    // Clicks a view; the root view of the window it opened, found as the opener's popup.
    qor::CView* openBy(qor::CView* opener) {
        EXPECT_EQ(click(opener), "");
        return popupOf(opener);
    }
    bool read(Layout& l) {
        qor::CView* routingOpener = mainOpener("ui:win-routing");
        qor::CView* routing = openBy(routingOpener);
        qor::CView* namesOpener = openerIn(routing, "ui:win-group-names");
        qor::CView* labelsOpener = openerIn(routing, "ui:win-channel-labels");
        qor::CView* names = openBy(namesOpener);
        qor::CView* labels = openBy(labelsOpener);
        qor::CView* settingsOpener = namedView(find("ui.main-window"), "open-settings");
        qor::CView* settings = openBy(settingsOpener);
        qor::CView* globalOpener = in(settings, "content.windows.global-settings");
        qor::CView* global = openBy(globalOpener);
        qor::CView* namesCaption = in(names, "caption");
        qor::CView* labelsCaption = in(labels, "caption");
        qor::CView* routingCaption = in(routing, "caption");
        qor::CView* settingsClose = in(settings, "content.buttons.close");
        qor::CView* globalClose = in(global, "content.buttons.close");
        if (!routing || !names || !labels || !settings || !global || !namesCaption || !labelsCaption || !routingCaption ||
            !settingsClose || !globalClose)
            return false;
        l.routingButton = centreOf(routingOpener);
        l.settingsButton = centreOf(settingsOpener);
        l.groupNamesButton = centreOf(namesOpener);
        l.labelsButton = centreOf(labelsOpener);
        l.globalButton = centreOf(globalOpener);
        l.routing = titleOf(routing);
        l.groupNames = titleOf(names);
        l.labels = titleOf(labels);
        l.settings = titleOf(settings);
        l.global = titleOf(global);
        l.groupNamesCaption = boxOf(namesCaption->viewTotalRect());
        l.labelsCaption = boxOf(labelsCaption->viewTotalRect());
        l.routingCaption = boxOf(routingCaption->viewTotalRect());
        l.settingsClose = boxOf(settingsClose->viewTotalRect());
        l.globalClose = boxOf(globalClose->viewTotalRect());
        return true;
    }
};

// A shown top-level window of the display.
struct Shown {
    Window id = 0;
    Box box;   // on the screen
    int stack = -1; // place in the stacking order, bottom first
};

class AssemblyWindowPlacesX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        display = qor::sys::x11::openOwnDisplay();
        ASSERT_NE(display, nullptr);
        asmx11::moveHand(display, 1270, 1010);
    }
    void TearDown() override {
        if (host > 0) {
            kill(host, SIGTERM);
            int status = 0;
            waitpid(host, &status, 0);
        }
        if (display) XCloseDisplay(display);
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }

    // The command-line host with the editor open, in a fresh home folder.
    void startHost() {
        char pattern[] = "/tmp/qor-places-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        home = made;
        ASSERT_TRUE(childhome::makeHome(home + "/home"));
        const std::vector<std::string> args{QOR_VSTHOST, QOR_TESSARIN_GEQ, "--editor", "--frames", "3600"};
        const std::vector<std::string> environment = childhome::homeEnvironment(home + "/home");
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string log = home + "/host.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int started = posix_spawn(&host, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(started, 0);
        ASSERT_TRUE(waitFor([&] { return find("Tessarin GEQ").id != 0; })) << childhome::readLog(log);
        wait(300);
    }

    static void wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Polls until the condition holds (about fifteen seconds at most: a sanitizer's build is slow).
    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 750; ++i) {
            if (done()) return true;
            wait(20);
        }
        return done();
    }

    // The shown top-level windows, bottom first.
    std::vector<Shown> shown() {
        std::vector<Shown> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
            Shown s;
            s.id = children[i];
            s.stack = int(out.size());
            Window child = 0;
            XTranslateCoordinates(display, children[i], root, 0, 0, &s.box.x, &s.box.y, &child);
            s.box.width = a.width;
            s.box.height = a.height;
            out.push_back(s);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        if (children) XFree(children);
        return out;
    }
    // The shown window with this title, or the editor's window inside the host's (found by the title of
    // its own); an empty one while there is none.
    Shown find(const std::string& title) {
        Shown found;
        for (const Shown& s : shown()) {
            std::function<bool(Window, int)> has = [&](Window w, int depth) {
                char* name = nullptr;
                bool is = false;
                if (XFetchName(display, w, &name) && name) {
                    is = title == name;
                    XFree(name);
                }
                if (is || depth == 0) return is;
                Window root = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (XQueryTree(display, w, &root, &parent, &children, &count))
                    for (unsigned i = 0; i < count && !is; ++i) is = has(children[i], depth - 1);
                if (children) XFree(children);
                return is;
            };
            const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            if (has(s.id, 1)) found = s;
            XSync(display, False);
            XSetErrorHandler(previous);
        }
        return found;
    }
    // The hand comes to a point of a window, presses and releases; false without the window.
    bool clickIn(const std::string& title, Spot at) {
        Shown w;
        if (!waitFor([&] { return (w = find(title)).id != 0; }) || !at.valid()) return false;
        asmx11::moveHand(display, w.box.x + at.x - 12, w.box.y + at.y - 6);
        wait(60);
        asmx11::moveHand(display, w.box.x + at.x, w.box.y + at.y);
        wait(100);
        asmx11::pressHand(display, true);
        wait(60);
        asmx11::pressHand(display, false);
        wait(100);
        return true;
    }
    // Clicks a button and waits for the window it opens (and for its place to hold still).
    Shown open(const std::string& in, Spot at, const std::string& title) {
        EXPECT_TRUE(clickIn(in, at)) << "no window '" << in << "'";
        Shown w;
        EXPECT_TRUE(waitFor([&] { return (w = find(title)).id != 0; })) << "no window '" << title << "' opened";
        wait(300);
        return find(title);
    }
    Box screen() const {
        return Box{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    }
    static bool inside(const Box& b, const Box& area) {
        return b.x >= area.x && b.y >= area.y && b.right() <= area.right() && b.bottom() <= area.bottom();
    }
    // The rows of background between the lowest drawn row above the window's bottom frame and that frame,
    // in the columns of `span`: the window's pixels, the background the colour most of them have.
    int emptyRowsAtTheBottom(const Shown& w, const Box& span, int& lowestDrawn) {
        vsthost::Picture p;
        lowestDrawn = -1;
        if (!vsthost::captureWindow(display, w.id, 0, 0, w.box.width, w.box.height, p)) return -1;
        auto at = [&](int x, int y) {
            const size_t i = (size_t(y) * size_t(p.width) + size_t(x)) * 4;
            return uint32_t(p.bgrx[i]) | uint32_t(p.bgrx[i + 1]) << 8 | uint32_t(p.bgrx[i + 2]) << 16;
        };
        std::map<uint32_t, int> counts;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) ++counts[at(x, y)];
        uint32_t background = 0;
        int most = 0;
        for (const auto& [colour, n] : counts)
            if (n > most) most = n, background = colour;
        auto differs = [&](uint32_t c) {
            for (int shift : {0, 8, 16})
                if (std::abs(int((c >> shift) & 0xFF) - int((background >> shift) & 0xFF)) > 8) return true;
            return false;
        };
        // The frame: the rows at the bottom that differ from the background all across the span.
        int frameTop = p.height;
        while (frameTop > 0) {
            bool all = true;
            for (int x = span.x; x < span.right() && all; ++x) all = differs(at(x, frameTop - 1));
            if (!all) break;
            --frameTop;
        }
        for (int y = frameTop - 1; y >= 0 && lowestDrawn < 0; --y)
            for (int x = span.x; x < span.right(); ++x)
                if (differs(at(x, y))) {
                    lowestDrawn = y;
                    break;
                }
        return frameTop - 1 - lowestDrawn;
    }

    Display* display = nullptr;
    pid_t host = 0;
    std::string home;
};

// Windows opened from one window do not hide each other or the window they were opened from: Group
// Names and Input Channel Labels, opened one after the other from the routing window, lie beside each
// other (each leaves the other's caption row uncovered); global settings, opened from the settings window, lies beside it (no
// caption of the settings window shows at its side), both inside the screen. The settings windows end
// just below their Close buttons (no empty band under them).
TEST_F(AssemblyWindowPlacesX11, X11WindowsOpenedFromOneWindowLeaveEachOthersTitleRowsAndCaptionsFree) {
    Layout l;
    {
        PlacesProbe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        const bool found = probe.read(l);
        probe.close();
        ASSERT_TRUE(found) << "the description lacks a window or button the case opens";
    }
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    const Box whole = screen();
    const std::string editor = "Tessarin GEQ";

    const Shown routing = open(editor, l.routingButton, l.routing);
    const Shown names = open(l.routing, l.groupNamesButton, l.groupNames);
    const Shown labels = open(l.routing, l.labelsButton, l.labels);
    ASSERT_TRUE(routing.box.valid() && names.box.valid() && labels.box.valid());
    {
        SCOPED_TRACE("group names and channel labels");
        // Each window's caption row is covered by no window above it.
        const struct {
            const Shown* window;
            Box caption;
            const char* what;
        } rows[] = {{&names, l.groupNamesCaption, "Group Names"}, {&labels, l.labelsCaption, "Input Channel Labels"}};
        for (const auto& row : rows) {
            const Box caption{row.window->box.x, row.window->box.y, row.window->box.width, row.caption.bottom()};
            for (const Shown* other : {&names, &labels}) {
                if (other == row.window || other->stack < row.window->stack) continue;
                EXPECT_FALSE(overlap(caption, other->box))
                    << row.what << "'s caption row " << caption << " lies under " << other->box;
            }
            EXPECT_TRUE(inside(row.window->box, whole)) << row.what << " " << row.window->box;
        }
        // The screen has room for both beside the routing window: neither lies on the other.
        ASSERT_GE(whole.width, routing.box.width + names.box.width + labels.box.width + 16);
        EXPECT_FALSE(overlap(names.box, labels.box)) << "Group Names " << names.box << ", Input Channel Labels "
                                                      << labels.box;
    }

    const Shown settings = open(editor, l.settingsButton, l.settings);
    const Shown global = open(l.settings, l.globalButton, l.global);
    ASSERT_TRUE(settings.box.valid() && global.box.valid());
    {
        SCOPED_TRACE("settings and global settings");
        EXPECT_FALSE(overlap(settings.box, global.box)) << "settings " << settings.box << ", global " << global.box;
        EXPECT_TRUE(inside(settings.box, whole)) << settings.box;
        EXPECT_TRUE(inside(global.box, whole)) << global.box;
        // Below Close, only the margin: at most 12 rows of background above the window's frame.
        const struct {
            const Shown* window;
            Box close;
            const char* what;
        } closes[] = {{&settings, l.settingsClose, "settings"}, {&global, l.globalClose, "global settings"}};
        for (const auto& c : closes) {
            int lowest = -1, empty = -1;
            // Once the window has drawn its Close button.
            waitFor([&] {
                empty = emptyRowsAtTheBottom(*c.window, c.close, lowest);
                return std::abs(lowest - (c.close.bottom() - 1)) <= 2;
            });
            EXPECT_NEAR(lowest, c.close.bottom() - 1, 2) << c.what << ": the lowest drawn row is Close's";
            EXPECT_GE(empty, 0) << c.what;
            EXPECT_LE(empty, 12) << c.what << ": " << empty << " empty rows under Close";
        }
    }
    // To look at: the screen with the windows (QOR_ASSEMBLY_SHOTS names a folder).
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        vsthost::Picture p;
        std::string error;
        if (vsthost::captureWindow(display, DefaultRootWindow(display), 0, 0, whole.width, whole.height, p))
            vsthost::writePng(std::string(shots) + "/window-places.png", p, error);
    }
}

// With the host's window in the screen's bottom right corner (where a host may well put it), Settings,
// opened from the editor while Routing is open, finds a place inside the screen where it leaves Routing's
// caption row free, and Routing covers no title row of Settings: a cascade from the centred place runs
// into the screen's edges there at once.
TEST_F(AssemblyWindowPlacesX11, X11SettingsOpenedInTheScreensCornerLeavesTheRoutingWindowsCaptionFree) {
    Layout l;
    {
        PlacesProbe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        const bool found = probe.read(l);
        probe.close();
        ASSERT_TRUE(found) << "the description lacks a window or button the case opens";
    }
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    const Box whole = screen();
    const std::string editor = "Tessarin GEQ";
    // The host's window moved into the corner, as a host places it.
    const Shown host = find(editor);
    ASSERT_TRUE(host.box.valid());
    XMoveWindow(display, host.id, whole.right() - host.box.width, whole.bottom() - host.box.height);
    XSync(display, False);
    ASSERT_TRUE(waitFor([&] {
        const Shown moved = find(editor);
        return moved.box.right() == whole.right() && moved.box.bottom() == whole.bottom();
    }));
    wait(200);

    const Shown routing = open(editor, l.routingButton, l.routing);
    const Shown settings = open(editor, l.settingsButton, l.settings);
    ASSERT_TRUE(routing.box.valid() && settings.box.valid());
    // The title rows: Routing's caption row, the first 24 rows of Settings (it has no caption).
    const Box routingTitle{routing.box.x, routing.box.y, routing.box.width, l.routingCaption.bottom()};
    const Box settingsTitle{settings.box.x, settings.box.y, settings.box.width, 24};
    EXPECT_FALSE(overlap(settings.box, routingTitle))
        << "Settings " << settings.box << " lies on Routing's caption row " << routingTitle;
    if (routing.stack > settings.stack) {
        EXPECT_FALSE(overlap(routing.box, settingsTitle))
            << "Routing " << routing.box << " lies on Settings' title row " << settingsTitle;
    }
    EXPECT_TRUE(inside(routing.box, whole)) << "Routing " << routing.box;
    EXPECT_TRUE(inside(settings.box, whole)) << "Settings " << settings.box;
    if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS"); shots && *shots) {
        vsthost::Picture p;
        std::string error;
        if (vsthost::captureWindow(display, DefaultRootWindow(display), 0, 0, whole.width, whole.height, p))
            vsthost::writePng(std::string(shots) + "/window-places-corner.png", p, error);
    }
}

#endif // QOR_VSTHOST && QOR_TESSARIN_GEQ

} // namespace
} // namespace windowplaces
