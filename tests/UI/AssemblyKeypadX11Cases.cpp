// The on-screen keyboards under a display, as a user meets them in a host: the built plug-in's editor
// in the command-line host's window, its fields opened with XTest clicks (a double click on a band's
// gain and on a band's frequency, a click on the instance's name). Each field's keyboard opens as a
// window of its own below the field, or above it when the screen ends below; it never lies over the
// field that is being typed, stays inside the screen's work area, and carries a title that window lists
// show. At UI scale 1.0 and 1.25 (the scale is read once, when the library starts: each scale runs in
// a process of its own, this program run again with a home folder holding the "ui-scale"), with the
// editor at the screen's left edge, at the top of the screen and (at one scale each) at its bottom;
// on a plain X server (cases named X11) and under a window manager (openbox, on an X server of the
// case's own: cases named WindowManager).
#include "Platform/X11/X11Window.h"
#include "AssemblySupport.h"
#include "AssemblyWindowManagerSupport.h"
#include "AssemblyX11HostSupport.h"
#include "ChildHomeSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestHome.h"
#include "UI/Controls/CRuler.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace {

using asmtest::S;
using vsthost::CEditorHost;
using vsthost::CPlugin;

// The variables that make the placement case run (in the process the parent case starts) and ask for
// a host window that a window manager frames.
constexpr char kRunVariable[] = "QOR_KEYPAD_PLACEMENT_RUN";
constexpr char kManagedVariable[] = "QOR_KEYPAD_PLACEMENT_MANAGED";
// And with the editor at the bottom of the screen too (else only at the top).
constexpr char kBottomVariable[] = "QOR_KEYPAD_PLACEMENT_BOTTOM";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool intersects(const Rect& o) const { return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom(); }
    bool inside(const Rect& o) const { return x >= o.x && y >= o.y && right() <= o.right() && bottom() <= o.bottom(); }
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.x << ", " << r.y << " " << r.width << "x" << r.height << ")";
}

// A field of the main window whose keyboard the case opens: where it lies in the window's pixels, and
// how a user opens it.
struct Field {
    std::string what;
    Rect box;
    bool doubleClick = false;
};

// The editor's description laid out in this process on the recording window system at this process's
// scale: where the fields lie in the main window. The built library lays the same description out the
// same at the same scale.
class FieldProbe : public asmx11::LayoutProbe {
public:
    Rect boxOf(qor::CView* v) const {
        if (!v) return {};
        const qor::CRealRect b = v->viewTotalRect();
        return {int(std::lround(b.x)), int(std::lround(b.y)), int(std::lround(b.width)), int(std::lround(b.height))};
    }
    Rect window() { return boxOf(view("ui.main-window")); }
    qor::CView* label(const char* ruler, int32_t k) {
        auto* r = dynamic_cast<qor::CRuler*>(find(std::string("ui.main-window.panels.eq-a.curve.") + ruler));
        return r && k < r->labelViews.count() ? r->labelViews[k] : nullptr;
    }
    // The instance's name (a click), the first band's frequency and its gain (double clicks): the
    // letter keyboard, the frequency keypad and the number keypad. Top to bottom, so that a keyboard
    // opened below a field leaves the next field free.
    std::vector<Field> fields() {
        return {{"the instance's name", boxOf(view("ui.main-window.header.instance-name")), false},
                {"a band's frequency", boxOf(label("ruler-bands", 0)), true},
                {"a band's gain", boxOf(label("ruler-readouts", 0)), true}};
    }
};

// The X side: windows on the root, their places, names and the work area.
class Screen {
public:
    explicit Screen(Display* d) : display(d), root(DefaultRootWindow(d)) {}

    Rect size() const {
        const int s = DefaultScreen(display);
        return {0, 0, DisplayWidth(display, s), DisplayHeight(display, s)};
    }
    // The work area the window manager announces (_NET_WORKAREA, the first desktop's), else the screen.
    Rect workArea() const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Rect work = size();
        if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count >= 4) {
            const long* v = reinterpret_cast<const long*>(data);
            work = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
        }
        if (data) XFree(data);
        return work;
    }
    // The root's children that are shown (frames under a window manager), bottom first.
    std::vector<Window> shownTopLevels() const {
        std::vector<Window> found;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &r, &parent, &children, &count))
            for (unsigned i = 0; i < count; ++i)
                if (viewable(children[i])) found.push_back(children[i]);
        if (children) XFree(children);
        return found;
    }
    bool viewable(Window w) const {
        XWindowAttributes a{};
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Status ok = XGetWindowAttributes(display, w, &a);
        XSync(display, False);
        XSetErrorHandler(previous);
        return ok && a.map_state == IsViewable;
    }
    // The client window in a top-level window: the window itself without a window manager, else the
    // window below it that carries WM_STATE.
    Window clientOf(Window top) const {
        if (hasWmState(top)) return top;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, top, &r, &parent, &children, &count))
            for (unsigned i = 0; i < count && !found; ++i)
                if (hasWmState(children[i])) found = children[i];
        if (children) XFree(children);
        return found ? found : top;
    }
    bool hasWmState(Window w) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, w, XInternAtom(display, "WM_STATE", False), 0, 2, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        if (data) XFree(data);
        return type != None;
    }
    // The root's child that holds the window.
    Window topOf(Window w) const {
        for (int depth = 0; w != 0 && depth < 64; ++depth) {
            Window r = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, w, &r, &parent, &children, &count)) return 0;
            if (children) XFree(children);
            if (parent == r) return w;
            w = parent;
        }
        return 0;
    }
    // A window's rectangle on the screen.
    Rect rectOf(Window w) const {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, w, &a)) return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    // The shown top-level window that the screen shows at a point.
    Window topAt(int x, int y) const {
        int dx = 0, dy = 0;
        Window child = 0;
        XTranslateCoordinates(display, root, root, x, y, &dx, &dy, &child);
        return child;
    }
    // WM_NAME as the window lists read it (XFetchName), and _NET_WM_NAME.
    std::string wmName(Window w) const {
        char* name = nullptr;
        std::string text;
        if (XFetchName(display, w, &name) && name) text = name;
        if (name) XFree(name);
        return text;
    }
    std::string netWmName(Window w) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return text;
    }

    Display* display;
    Window root;
};

// Runs in the process the parent case starts: the editor at the screen's left edge, at the top of the
// screen and, when asked, at its bottom; each field opened by the hand, its keyboard checked.
TEST(AssemblyKeypadPlacement, RunForTheParentCase) {
    if (!std::getenv(kRunVariable)) GTEST_SKIP() << "run by the keyboard placement cases, in a process of their own";
    const char* managedText = std::getenv(kManagedVariable);
    const bool managed = managedText && std::string(managedText) == "1";
    const char* bottomText = std::getenv(kBottomVariable);
    const bool atBottomToo = bottomText && std::string(bottomText) == "1";
    // The library first: it reads the stored scale as it starts (the probe's end stores the settings'
    // defaults).
    std::string error;
    std::unique_ptr<CPlugin> plugin = CPlugin::load(QOR_TESSARIN_GEQ, error);
    ASSERT_NE(plugin, nullptr) << error;
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(256);
    plugin->resume();

    std::vector<Field> fields;
    Rect window;
    {
        FieldProbe probe;
        probe.open();
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        fields = probe.fields();
        window = probe.window();
        probe.close();
    }
    for (const Field& f : fields)
        ASSERT_GT(f.box.width, 0) << f.what << " is not laid out";
    Display* display = qor::sys::x11::openOwnDisplay();
    ASSERT_NE(display, nullptr);
    Screen screen(display);
    const Rect work = screen.workArea();
    auto park = [&] {
        asmx11::moveHand(display, screen.size().width - 2, screen.size().height - 2);
    };
    park();

    // The editor at the top (and at the bottom) of the screen, at its left edge.
    int opensAbove = 0; // keyboards that had to open above their field
    std::vector<int> places{0};
    if (atBottomToo) places.push_back(screen.size().height - window.height);
    for (const int hostY : places) {
        SCOPED_TRACE("the editor at y " + std::to_string(hostY));
        std::unique_ptr<CEditorHost> host = CEditorHost::create(*plugin, error, 0, hostY, managed);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(host->openEditor());
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                host->idle();
                XSync(display, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        frames(10);
        const Window hostTop = screen.topOf(host->topWindow());
        ASSERT_NE(hostTop, 0u);
        const Rect editor = screen.rectOf(host->window());
        ASSERT_EQ(editor.width, window.width) << "the editor's size follows the scale";
        for (const Field& f : fields) {
            SCOPED_TRACE(f.what);
            const Rect field{editor.x + f.box.x, editor.y + f.box.y, f.box.width, f.box.height};
            const std::vector<Window> before = screen.shownTopLevels();
            // The hand comes to the field's middle and clicks (twice for a double click).
            const int cx = field.x + field.width / 2, cy = field.y + field.height / 2;
            asmx11::moveHand(display, cx - 8, cy - 3);
            frames(3);
            asmx11::moveHand(display, cx, cy);
            frames(3);
            for (int press = 0; press < (f.doubleClick ? 2 : 1); ++press) {
                asmx11::pressHand(display, true);
                frames(1);
                asmx11::pressHand(display, false);
                frames(2);
            }
            park();
            // The keyboard: the window that the click brought; it has settled when it stays in its place.
            Window keyboard = 0;
            Rect placed, last;
            int still = 0;
            for (int i = 0; i < 300 && still < 4; ++i) {
                frames(1);
                Window found = 0;
                for (Window w : screen.shownTopLevels())
                    if (std::find(before.begin(), before.end(), w) == before.end() && w != hostTop) found = w;
                if (!found) continue;
                keyboard = screen.clientOf(found);
                placed = screen.rectOf(keyboard);
                still = placed.x == last.x && placed.y == last.y && placed.width == last.width ? still + 1 : 0;
                last = placed;
            }
            ASSERT_NE(keyboard, 0u) << "no keyboard opened";
            std::printf("[ keypad ] %s: field %d,%d %dx%d keyboard %d,%d %dx%d work %d,%d %dx%d\n", f.what.c_str(),
                        field.x, field.y, field.width, field.height, placed.x, placed.y, placed.width, placed.height,
                        work.x, work.y, work.width, work.height);
            // Beside the field, not over it: below, or above when the work area ends below.
            EXPECT_FALSE(placed.intersects(field)) << "the keyboard " << placed << " lies over the field " << field;
            if (field.bottom() + placed.height <= work.bottom()) {
                EXPECT_GE(placed.y, field.bottom()) << "below the field " << field << ": " << placed;
            } else {
                EXPECT_LE(placed.bottom(), field.y) << "above the field " << field << ": " << placed;
                ++opensAbove;
            }
            EXPECT_TRUE(placed.x < field.right() && field.x < placed.right())
                << "next to the field " << field << ": " << placed;
            EXPECT_TRUE(placed.inside(work)) << "the keyboard " << placed << " inside the work area " << work;
            // The field shows: at its corners and middle the screen shows the editor's window.
            for (const auto& [px, py] : std::vector<std::pair<int, int>>{
                     {field.x + 1, field.y + 1}, {field.right() - 2, field.y + 1}, {cx, cy},
                     {field.x + 1, field.bottom() - 2}, {field.right() - 2, field.bottom() - 2}})
                EXPECT_EQ(screen.topAt(px, py), hostTop) << "the field is hidden at " << px << ", " << py;
            // And its value is drawn there: the field's middle rows on the screen hold more than one colour.
            vsthost::Picture seen;
            ASSERT_TRUE(vsthost::captureWindow(display, screen.root, field.x + 2, field.y + field.height / 4,
                                               field.width - 4, field.height / 2, seen));
            EXPECT_FALSE(seen.isUniform()) << "nothing is drawn in the field " << field;
            // A title that window lists show.
            EXPECT_NE(screen.wmName(keyboard), "") << "WM_NAME";
            EXPECT_NE(screen.netWmName(keyboard), "") << "_NET_WM_NAME";
        }
        host.reset();
    }
    if (atBottomToo) {
        EXPECT_GT(opensAbove, 0) << "no field lay low enough on the screen for its keyboard to open above it";
    }
    plugin.reset();
    XCloseDisplay(display);
}

std::string thisProgram() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The placement run in a process of its own at a UI scale, on a display; "" when it passed, else its log.
std::string runPlacement(const std::string& scale, const std::string& display, bool managed, bool atBottomToo) {
    const std::string home = testhome::folder() + "/keypad-" + scale + (managed ? "-wm" : "");
    if (!childhome::makeHome(home)) return "no home folder " + home;
    childhome::storeLocalText(home, "ui-scale", scale);
    const std::string log = home + "/run.log";
    const int status = childhome::runProcess(
        {thisProgram(), "--gtest_filter=AssemblyKeypadPlacement.RunForTheParentCase"},
        childhome::homeEnvironment(home, {std::string(kRunVariable) + "=1",
                                          std::string(kManagedVariable) + "=" + (managed ? "1" : "0"),
                                          std::string(kBottomVariable) + "=" + (atBottomToo ? "1" : "0"),
                                          "DISPLAY=" + display}),
        log);
    return status == 0 ? std::string() : "exit status " + std::to_string(status) + ":\n" + childhome::readLog(log);
}

TEST(AssemblyKeypadX11, X11EachKeyboardOpensBesideItsFieldInsideTheScreenWithATitle) {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    // At the bottom of the screen at scale 1.0 (and at 1.25 in the window manager's case).
    EXPECT_EQ(runPlacement("1.0", display, false, true), "") << "UI scale 1.0";
    EXPECT_EQ(runPlacement("1.25", display, false, false), "") << "UI scale 1.25";
}

// The same under openbox, at UI scale 1.25, with the host's window framed by the window manager.
TEST(AssemblyKeypadWindowManager, WindowManagerEachKeyboardOpensBesideItsFieldInsideTheWorkArea) {
    asmwm::OwnDesktop desktop; // the case's own, stopped when it ends
    if (desktop.display.empty()) GTEST_SKIP() << desktop.why;
    EXPECT_EQ(runPlacement("1.25", desktop.display, true, true), "");
}

} // namespace

#endif
