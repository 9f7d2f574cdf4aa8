// The built plug-in's editor in a host's hands under a window manager (cases named WindowManager, label
// "wm"): an X server of the cases' own (Xvfb on a free display) with openbox on it, and a host in this
// process that opens the editor as a real host does, in a child window of its top-level client window
// (which openbox frames). Our windows are transient for the host's client window, the window manager's
// close request closes them, and when the host hides its window and stops its idle calls our windows go
// with it and come back with it. The controls are found where the same description lays them out in
// this process (the assembly fixture), and pressed with XTest.
//
// The X server and the window manager are started at the first case that needs them and stopped by their
// process ids when the program ends; without Xvfb or openbox the cases skip themselves.
#include "AssemblySupport.h"
#include "AssemblyWindowManagerSupport.h"

#include "UI/CWindowSharedData.h"
#include "UI/Controls/CWinDrag.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VstHostEditor.h"
#include "VstHostLib.h"

extern char** environ;

#ifdef QOR_TESSARIN_GEQ

namespace {

namespace fs = std::filesystem;
using asmtest::S;
using qortest::errorText;
using vsthost::CEditorHost;
using vsthost::CPlugin;
using asmwm::CaseEnvironment;
using asmwm::PrivateDesktop;

// Where the host asks the window manager to put its window.
constexpr int kHostX = 60, kHostY = 50;

// The editor's description laid out in this process on the recording window system: where the main
// window's buttons lie, and the titles of the windows they open.
class LayoutProbe : public asmtest::AssemblyTest {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    void close() { TearDown(); }
    // The middle of a view of the main window, in its window's pixels; false when it is not laid out.
    bool centre(const std::string& path, int& x, int& y) {
        qor::CView* v = view(path);
        if (!v) return false;
        const qor::CRealRect box = v->viewTotalRect();
        if (box.width <= 0 || box.height <= 0) return false;
        x = int(box.x + box.width / 2);
        y = int(box.y + box.height / 2);
        return true;
    }
    // A user's way to a window: clicks, each in the editor's window (-1) or in the window that an
    // earlier click opened (its index among the opened ones); then where the window takes a drag and
    // where it stores its place.
    struct WayClick {
        int window = -1;
        int x = -1, y = -1;
        bool opens = false;
    };
    struct WindowWay {
        std::vector<WayClick> clicks;
        int gripX = -1, gripY = -1;
        int owner = -1;      // the window whose place the stored offset is from (-1: the editor's)
        std::string item;    // the stored place's item, empty when the window stores none
        bool global = false; // in the store of all the maker's products
    };
    // Follows the steps in this process: "open:TAG" clicks the view of the current window that opens
    // the template TAG. False, with `why`, when a step finds nothing.
    bool planWay(const std::vector<std::string>& steps, WindowWay& way, std::string& why) {
        std::vector<qor::CView*> opened;
        qor::CView* current = view("ui.main-window");
        int currentIndex = -1;
        for (const std::string& step : steps) {
            qor::CView* target = step.rfind("open:", 0) == 0 ? openerBelow(current, step.substr(5)) : nullptr;
            const qor::CRealRect box = target ? target->viewTotalRect() : qor::CRealRect{};
            if (!target || box.width <= 0 || box.height <= 0) {
                why = "nothing to click for " + step;
                return false;
            }
            WayClick c;
            c.window = currentIndex;
            c.x = int(box.x + box.width / 2);
            c.y = int(box.y + box.height / 2);
            const std::vector<qor::CWindowRenderer*> before = renderers();
            EXPECT_EQ(click(target), "") << step;
            for (qor::CWindowRenderer* r : renderers())
                if (std::find(before.begin(), before.end(), r) == before.end()) {
                    opened.push_back(dynamic_cast<qor::CView*>(r->parent));
                    current = opened.back();
                    currentIndex = int(opened.size()) - 1;
                    c.opens = true;
                }
            way.clicks.push_back(c);
        }
        if (opened.empty() || !way.clicks.back().opens) {
            why = "the last step opened no window";
            return false;
        }
        qor::CWindowRenderer* r = rendererOf(opened.back());
        if (!gripOf(r, way.gripX, way.gripY)) {
            why = "no place of the window takes a drag";
            return false;
        }
        // The hand takes the window where a user does: the middle of the label of its title row.
        static const std::map<std::string, std::string> kTitleRows = {
            {"ui:win-settings", "content.color-scheme.title"}, {"ui:win-global-settings", "content.drag-precision.title"},
            {"ui:win-whatsnew", "history"}};
        const std::string tag = steps.back().substr(5);
        const auto row = kTitleRows.find(tag);
        qor::CView* title = view(opened.back()->fullName.toNarrow() + "." +
                                 (row == kTitleRows.end() ? std::string("caption.title") : row->second));
        if (!title) {
            why = "the window has no title row";
            return false;
        }
        const qor::CRealRect t = title->viewTotalRect();
        way.gripX = int(t.x + t.width / 2), way.gripY = int(t.y + t.height / 2);
        qor::CView* rootView = opened.back();
        if (rootView->getAttrBool(S("is-window-position-stored"))) {
            way.global = rootView->getAttrBool(S("is-window-position-stored-globally"));
            way.item = "winpos-";
            if (qor::CWindowRenderer* owner = r->getOwnerWindow()) {
                auto* ownerRoot = dynamic_cast<qor::CView*>(owner->parent);
                way.item += ownerRoot->getAttrString(S("window-position-id")).toNarrow() + "-";
                for (size_t i = 0; i < opened.size(); ++i)
                    if (opened[i] == ownerRoot) way.owner = int(i);
            }
            way.item += rootView->getAttrString(S("window-position-id")).toNarrow();
        }
        return true;
    }
    // Below `at`, the view whose "popup-toggle" parameters name the template `tag`.
    static qor::CView* openerBelow(qor::CObject* at, const std::string& tag) {
        if (!at) return nullptr;
        if (at->getAttrString(S("popup-tag")).toNarrow() == tag) {
            for (qor::CObject* up = at->parent; up; up = up->parent)
                if (auto* v = dynamic_cast<qor::CView*>(up)) return v;
        }
        for (int32_t i = 0; i < at->children.count(); ++i)
            if (qor::CView* v = openerBelow(at->children[i], tag)) return v;
        return nullptr;
    }
    // A point of the window (window pixels) where a press reaches the view that drags the window: the
    // view under the pointer or its nearest parent that is not click-through. Scanned from the top left.
    static bool gripOf(qor::CWindowRenderer* r, int& gx, int& gy) {
        qor::CWindowSharedData* shared = r ? r->sharedData() : nullptr;
        auto* rootView = r ? dynamic_cast<qor::CView*>(r->parent) : nullptr;
        if (!shared || !rootView) return false;
        const qor::CRealRect box = rootView->viewTotalRect();
        for (int y = 1; y < int(box.height) - 1; y += 2)
            for (int x = 1; x < int(box.width) - 1; x += 2) {
                qor::CWindowView* t = shared->getViewAtPoint(r->actualX + x, r->actualY + y, false);
                while (t) {
                    auto* v = dynamic_cast<qor::CView*>(t->viewObject());
                    if (!v || !v->getAttrBool(S("is-click-through"))) break;
                    t = t->viewParentView();
                }
                auto* drag = t ? dynamic_cast<qor::CWinDrag*>(t->viewObject()) : nullptr;
                if (drag && drag->isDragEnabled) {
                    gx = x, gy = y;
                    return true;
                }
            }
        return false;
    }
    // The title of the window a click on the view opens; empty when none opened.
    std::string titleOpenedBy(const std::string& path) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        EXPECT_EQ(click(path), "") << path;
        for (qor::CWindowRenderer* r : renderers())
            if (std::find(before.begin(), before.end(), r) == before.end())
                return r->getAttrString(S("title")).toNarrow();
        return "";
    }
};

constexpr char kSettingsButton[] = "ui.main-window.header.open-settings";
constexpr char kManagerButton[] = "ui.main-window.header.open-preset-manager";
constexpr char kQuickListButton[] = "ui.main-window.header.quick-preset-list";

struct Point {
    int x = -1, y = -1;
};

class AssemblyWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        PrivateDesktop& desktop = PrivateDesktop::get();
        if (!desktop.ready()) GTEST_SKIP() << desktop.why;
        {
            LayoutProbe probe;
            probe.open();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(probe.centre(kSettingsButton, settingsButton.x, settingsButton.y));
            ASSERT_TRUE(probe.centre(kManagerButton, managerButton.x, managerButton.y));
            ASSERT_TRUE(probe.centre(kQuickListButton, quickListButton.x, quickListButton.y));
            settingsTitle = probe.titleOpenedBy(kSettingsButton);
            managerTitle = probe.titleOpenedBy(kManagerButton);
            probe.close();
        }
        ASSERT_FALSE(settingsTitle.empty()) << "the settings button opened no window";
        ASSERT_FALSE(managerTitle.empty()) << "the presets button opened no window";
        ASSERT_NE(settingsTitle, managerTitle);
        environment = std::make_unique<CaseEnvironment>(desktop.display);
        ASSERT_FALSE(environment->folder.empty());
        display = XOpenDisplay(desktop.display.c_str());
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        park();
        baseline = viewableTopLevels();
    }
    void TearDown() override {
        if (display) {
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        display = nullptr;
        environment.reset();
    }

    // The plug-in in this process, its editor open in a host window that the window manager frames.
    void openEditor() {
        std::string error;
        plugin = CPlugin::load(QOR_TESSARIN_GEQ, error);
        ASSERT_NE(plugin, nullptr) << error;
        plugin->setSampleRate(48000.0);
        plugin->setBlockSize(256);
        plugin->resume();
        host = CEditorHost::create(*plugin, error, kHostX, kHostY, true);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(framesUntil([&] { return viewable(host->window()); })) << "the window manager shows no host window";
        ASSERT_TRUE(host->openEditor());
        ASSERT_TRUE(framesUntil([&] { return hasWmState(host->topWindow()); }));
        frames(10);
    }

    // Host frames: an idle call to the editor, then a short wait.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            host->idle();
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool framesUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            frames(1);
        }
        return done();
    }

    // A window of the display by its name (a client window: the root's children are frames under a
    // window manager); 0 when there is none.
    Window named(const std::string& title) { return namedBelow(root, title, 0); }
    Window namedBelow(Window at, const std::string& title, int depth) {
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XQueryTree(display, at, &rootWindow, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(display, children[i], &name) && name) {
                    if (title == name) found = children[i];
                    XFree(name);
                }
                if (!found && depth < 3) found = namedBelow(children[i], title, depth + 1);
            }
            if (children) XFree(children);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
        return found;
    }
    bool viewable(Window w) {
        if (w == 0) return false;
        XWindowAttributes attributes{};
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Status ok = XGetWindowAttributes(display, w, &attributes);
        XSync(display, False);
        XSetErrorHandler(previous);
        return ok && attributes.map_state == IsViewable;
    }
    bool shown(const std::string& title) { return viewable(named(title)); }
    bool hasWmState(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, w, XInternAtom(display, "WM_STATE", False), 0, 2, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        if (data) XFree(data);
        return type != None;
    }
    Point origin(Window w) {
        Point p;
        Window child = 0;
        if (!XTranslateCoordinates(display, w, root, 0, 0, &p.x, &p.y, &child)) return {};
        return p;
    }
    // The root's child that holds the window (its frame under a window manager).
    Window topOf(Window w) {
        for (int depth = 0; w != 0 && depth < 64; ++depth) {
            Window rootWindow = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, w, &rootWindow, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == rootWindow) return w;
            w = parent;
        }
        return 0;
    }
    // The root's children, bottom first.
    std::vector<Window> stacking() {
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> order;
        if (XQueryTree(display, root, &rootWindow, &parent, &children, &count)) order.assign(children, children + count);
        if (children) XFree(children);
        return order;
    }
    // Whether window a's frame lies above window b's.
    bool above(Window a, Window b) {
        const std::vector<Window> order = stacking();
        const auto at = std::find(order.begin(), order.end(), topOf(a)), bt = std::find(order.begin(), order.end(), topOf(b));
        return at != order.end() && bt != order.end() && at > bt;
    }
    std::set<Window> viewableTopLevels() {
        std::set<Window> found;
        for (Window w : stacking())
            if (viewable(w)) found.insert(w);
        return found;
    }
    // The shown top-level windows that were not there before the case began.
    std::set<Window> newTopLevels() {
        std::set<Window> found;
        for (Window w : viewableTopLevels())
            if (!baseline.count(w)) found.insert(w);
        return found;
    }

    void park() {
        XTestFakeMotionEvent(display, -1, 1270, 1010, CurrentTime);
        XSync(display, False);
    }
    // A click on a point of the editor's main window, as a hand does it.
    void clickEditor(Point at) {
        const Point editor = origin(host->window());
        XTestFakeMotionEvent(display, -1, editor.x + at.x, editor.y + at.y, CurrentTime);
        XSync(display, False);
        frames(3);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        frames(2);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        frames(5);
    }
    // Opens settings and the preset manager from the main window; their client windows.
    void openSettingsAndManager(Window& settings, Window& manager) {
        clickEditor(settingsButton);
        ASSERT_TRUE(framesUntil([&] { return shown(settingsTitle); })) << "no window '" << settingsTitle << "'";
        clickEditor(managerButton);
        ASSERT_TRUE(framesUntil([&] { return shown(managerTitle); })) << "no window '" << managerTitle << "'";
        park();
        frames(5);
        settings = named(settingsTitle);
        manager = named(managerTitle);
    }
    void sendDeleteWindow(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &ev);
        XSync(display, False);
    }

    Point settingsButton, managerButton, quickListButton;
    std::string settingsTitle, managerTitle;
    std::unique_ptr<CaseEnvironment> environment;
    Display* display = nullptr;
    Window root = 0;
    std::set<Window> baseline; // the window manager's own shown windows
    std::unique_ptr<CPlugin> plugin;
    std::unique_ptr<CEditorHost> host;
};

// Settings and the preset manager are transient for the host's client window (the one the window manager
// manages: it carries WM_STATE), not for the window manager's frame around it nor the window the editor
// lives in.
TEST_F(AssemblyWindowManager, OurWindowsAreTransientForTheHostsClientWindow) {
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(topOf(host->topWindow()), host->topWindow()) << "the window manager frames the host's window";
    Window settings = 0, manager = 0;
    openSettingsAndManager(settings, manager);
    ASSERT_FALSE(HasFatalFailure());
    for (const Window w : {settings, manager}) {
        Window owner = 0;
        ASSERT_TRUE(XGetTransientForHint(display, w, &owner)) << w;
        EXPECT_EQ(owner, host->topWindow()) << "frame " << topOf(host->topWindow()) << ", editor's parent "
                                            << host->window();
    }
}

// The window manager's close request (WM_DELETE_WINDOW, as Alt+F4 sends it) closes settings and the preset
// manager as their own close buttons do; the editor stays.
TEST_F(AssemblyWindowManager, TheWindowManagersCloseRequestClosesSettingsAndThePresetManager) {
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    Window settings = 0, manager = 0;
    openSettingsAndManager(settings, manager);
    ASSERT_FALSE(HasFatalFailure());
    sendDeleteWindow(settings);
    EXPECT_TRUE(framesUntil([&] { return !shown(settingsTitle); })) << "settings stay open";
    EXPECT_TRUE(shown(managerTitle));
    sendDeleteWindow(manager);
    EXPECT_TRUE(framesUntil([&] { return !shown(managerTitle); })) << "the preset manager stays open";
    EXPECT_TRUE(viewable(host->window()));
    // The editor still answers: the manager opens again.
    clickEditor(managerButton);
    EXPECT_TRUE(framesUntil([&] { return shown(managerTitle); }));
}

// The host hides its window without closing the editor and calls it no more for two seconds: none of our
// windows stays on screen (the quick preset list neither). Shown again and idled, settings and the manager
// come back where they were, above the host's window, the list does not, and the first click on
// "Presets" closes the manager that shows.
TEST_F(AssemblyWindowManager, OurWindowsGoWithAHiddenHostWindowAndComeBackAboveIt) {
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    Window settings = 0, manager = 0;
    openSettingsAndManager(settings, manager);
    ASSERT_FALSE(HasFatalFailure());
    const Point settingsAt = origin(settings), managerAt = origin(manager);
    const std::set<Window> withoutList = newTopLevels();
    ASSERT_EQ(withoutList.size(), 3u) << "the host's, settings' and the manager's frames";
    // The quick preset list: a popup of its own above them.
    clickEditor(quickListButton);
    ASSERT_TRUE(framesUntil([&] { return newTopLevels().size() == 4; })) << "the quick preset list did not open";

    host->hideWindow();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // no idle call meanwhile
    EXPECT_EQ(newTopLevels(), std::set<Window>{}) << "windows of ours stay on screen without the host's";
    EXPECT_FALSE(viewable(settings));
    EXPECT_FALSE(viewable(manager));

    host->showWindow();
    ASSERT_TRUE(framesUntil([&] { return viewable(host->window()) && viewable(settings) && viewable(manager); }))
        << "settings and the manager did not come back";
    frames(10);
    const Point settingsNow = origin(settings), managerNow = origin(manager);
    EXPECT_EQ(settingsNow.x, settingsAt.x);
    EXPECT_EQ(settingsNow.y, settingsAt.y);
    EXPECT_EQ(managerNow.x, managerAt.x);
    EXPECT_EQ(managerNow.y, managerAt.y);
    EXPECT_TRUE(above(settings, host->topWindow())) << "settings lie below the host's window";
    EXPECT_TRUE(above(manager, host->topWindow())) << "the manager lies below the host's window";
    EXPECT_EQ(newTopLevels().size(), 3u) << "the quick preset list came back or another window is shown";

    clickEditor(managerButton);
    EXPECT_TRUE(framesUntil([&] { return !shown(managerTitle); })) << "the first click on \"Presets\" left the manager";
    EXPECT_TRUE(shown(settingsTitle));
}


// The window in a top-level window that a window manager may frame: the client (the window below that
// carries WM_STATE), or the window itself when nothing frames it.
Window clientWindowIn(Display* display, Window top, int depth = 0) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, top, XInternAtom(display, "WM_STATE", False), 0, 2, False, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    if (data) XFree(data);
    if (type != None) return top;
    Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (depth < 3 && XQueryTree(display, top, &rootWindow, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            const Window c = clientWindowIn(display, children[i], depth + 1);
            if (c != children[i]) found = c;
            else {
                Atom t2 = None;
                unsigned char* d2 = nullptr;
                XGetWindowProperty(display, c, XInternAtom(display, "WM_STATE", False), 0, 2, False, AnyPropertyType,
                                   &t2, &format, &count, &after, &d2);
                if (d2) XFree(d2);
                if (t2 != None) found = c;
            }
        }
    }
    if (children) XFree(children);
    return found ? found : top;
}

// Each frameless window, opened the way a user opens it, follows a drag of its background by the hand
// (XTest) under the window manager, and a window that keeps its place opens there again, at the same
// offset from its owner, after the editor was closed and opened. (The stored text itself is checked in
// this process by the assembly's window-drag case: here the library may keep the folders of an earlier
// case of the program.)
TEST_F(AssemblyWindowManager, EachFramelessWindowFollowsADragOfItsBackgroundAndStoresItsPlace) {
    const struct {
        const char* what;
        std::vector<std::string> steps;
    } ways[] = {
        {"settings", {"open:ui:win-settings"}},
        {"global settings", {"open:ui:win-settings", "open:ui:win-global-settings"}},
        {"change log", {"open:ui:win-settings", "open:ui:win-whatsnew"}},
        {"routing", {"open:ui:win-routing"}},
        {"group names", {"open:ui:win-routing", "open:ui:win-group-names"}},
        {"channel labels", {"open:ui:win-routing", "open:ui:win-channel-labels"}},
        {"routing presets", {"open:ui:win-routing", "open:ui:win-preset-manager-routing"}},
        {"preset manager", {"open:ui:win-preset-manager"}},
    };
    std::vector<LayoutProbe::WindowWay> plans;
    for (const auto& way : ways) {
        LayoutProbe probe;
        probe.open();
        ASSERT_FALSE(HasFatalFailure());
        LayoutProbe::WindowWay plan;
        std::string why;
        const bool found = probe.planWay(way.steps, plan, why);
        probe.close();
        ASSERT_TRUE(found) << way.what << ": " << why;
        plans.push_back(plan);
    }
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    // Clicks the way's clicks; the client windows they opened, in order.
    auto follow = [&](const LayoutProbe::WindowWay& plan, std::vector<Window>& opened) {
        for (const LayoutProbe::WayClick& c : plan.clicks) {
            const Window in = c.window < 0 ? Window(host->window()) : opened[size_t(c.window)];
            const std::set<Window> before = viewableTopLevels();
            const Point at = origin(in);
            XTestFakeMotionEvent(display, -1, at.x + c.x, at.y + c.y, CurrentTime);
            XSync(display, False);
            frames(3);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XSync(display, False);
            frames(2);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            frames(5);
            if (!c.opens) continue;
            Window top = 0;
            ASSERT_TRUE(framesUntil([&] {
                for (Window t : viewableTopLevels())
                    if (!before.count(t)) top = t;
                return top != 0;
            })) << "the click opened no window";
            opened.push_back(clientWindowIn(display, top));
        }
        park();
        frames(10);
    };
    auto reopenEditor = [&] {
        host->closeEditor();
        frames(5);
        ASSERT_TRUE(host->openEditor());
        frames(10);
    };
    constexpr int kRightward = 37, kDy = 23;
    for (size_t w = 0; w < plans.size(); ++w) {
        SCOPED_TRACE(ways[w].what);
        const LayoutProbe::WindowWay& plan = plans[w];
        std::vector<Window> opened;
        follow(plan, opened);
        ASSERT_FALSE(HasFatalFailure());
        const Window moving = opened.back();
        const Point start = origin(moving);
        // The hand presses the window's title row and drags it in steps; the window follows it. It drags
        // to the left when the window lies too near the screen's right edge (one opened beside another).
        XWindowAttributes movingAttributes{};
        XGetWindowAttributes(display, moving, &movingAttributes);
        const int dx = start.x + movingAttributes.width + kRightward <= DisplayWidth(display, DefaultScreen(display))
                            ? kRightward
                            : -kRightward;
        // And upwards when it lies too near the bottom (a place an earlier case of the run left stored).
        const int dy = start.y + movingAttributes.height + kDy <= DisplayHeight(display, DefaultScreen(display))
                            ? kDy
                            : -kDy;
        XTestFakeMotionEvent(display, -1, start.x + plan.gripX, start.y + plan.gripY, CurrentTime);
        XSync(display, False);
        frames(3);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        frames(3);
        for (int step = 1; step <= 5; ++step) {
            XTestFakeMotionEvent(display, -1, start.x + plan.gripX + dx * step / 5, start.y + plan.gripY + dy * step / 5,
                                 CurrentTime);
            XSync(display, False);
            frames(3);
        }
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        frames(5);
        Point end = origin(moving);
        EXPECT_TRUE(framesUntil([&] {
            end = origin(moving);
            return end.x - start.x == dx && end.y - start.y == dy;
        })) << "the window went from (" << start.x << ", " << start.y << ") to (" << end.x << ", " << end.y << ")";
        if (!plan.item.empty()) {
            // The place is stored on the window's store timer (three times a second); the window opens
            // there again.
            const Point owner = origin(plan.owner < 0 ? Window(host->window()) : opened[size_t(plan.owner)]);
            frames(60);
            reopenEditor();
            ASSERT_FALSE(HasFatalFailure());
            std::vector<Window> again;
            follow(plan, again);
            ASSERT_FALSE(HasFatalFailure());
            const Point ownerAgain = origin(plan.owner < 0 ? Window(host->window()) : again[size_t(plan.owner)]);
            Point back = origin(again.back());
            EXPECT_TRUE(framesUntil([&] {
                back = origin(again.back());
                return back.x - ownerAgain.x == end.x - owner.x && back.y - ownerAgain.y == end.y - owner.y;
            })) << plan.item << ": the window opened at (" << back.x - ownerAgain.x << ", " << back.y - ownerAgain.y
                << ") from its owner, it was left at (" << end.x - owner.x << ", " << end.y - owner.y << ")";
        }
        // The next way starts from an editor without windows of its own.
        reopenEditor();
        ASSERT_FALSE(HasFatalFailure());
    }
}

} // namespace

#endif // QOR_TESSARIN_GEQ
