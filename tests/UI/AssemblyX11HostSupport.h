// The pieces the X11 cases of the assembled editor share: the editor laid out in this process to read
// where its parts lie, the built plug-in loaded and started as a host starts it, the host's idle loop
// run frame by frame (the editor paints and answers the server at each), a hand's pointer moved and
// its button pressed through XTest, shown windows found by their titles, and environment variables
// set for a case's while (a home, XDG folders, PATH), the old values back at the end.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AssemblySupport.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

namespace asmx11 {

// The editor laid out in this process (the assembly fixture, opened and closed by hand), to read where
// the parts of its windows lie before the built plug-in's editor opens under the display.
class LayoutProbe : public asmtest::AssemblyTest {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    void close() { TearDown(); }

    // The title of the window a root view is drawn in; empty when there is none.
    static std::string titleOf(qor::CView* rootView) {
        qor::CWindowRenderer* r = rootView ? rendererOf(rootView) : nullptr;
        return r ? r->getAttrString(asmtest::S("title")).toNarrow() : std::string();
    }
    // Clicks a view; the root view of the window it opened, or null.
    qor::CView* openBy(qor::CView* opener) {
        const std::vector<qor::CWindowRenderer*> before = renderers();
        EXPECT_EQ(click(opener), "");
        return newWindowSince(before);
    }
};

#ifdef QOR_TESSARIN_GEQ
// The built plug-in, loaded and resumed at 48 kHz with blocks of 256 frames; null (and `error` says
// why) when it does not load.
inline std::unique_ptr<vsthost::CPlugin> loadPlugin(std::string& error) {
    std::unique_ptr<vsthost::CPlugin> plugin = vsthost::CPlugin::load(QOR_TESSARIN_GEQ, error);
    if (!plugin) return plugin;
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(256);
    plugin->resume();
    return plugin;
}
#endif

// `n` turns of the host's idle loop, each followed by a round trip to the server and 10 ms of rest.
inline void frames(vsthost::CEditorHost& host, Display* display, int n) {
    for (int i = 0; i < n; ++i) {
        host.idle();
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Turns of the idle loop until `done` holds, `most` of them at the most; whether it holds.
inline bool framesUntil(vsthost::CEditorHost& host, Display* display, const std::function<bool()>& done,
                        int most = 400) {
    for (int i = 0; i < most; ++i) {
        if (done()) return true;
        frames(host, display, 1);
    }
    return done();
}

// The hand's pointer to a point of the screen.
inline void moveHand(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

// The hand's first button down or up.
inline void pressHand(Display* display, bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
}

// A shown top-level window: its id, its place on the screen and its size.
struct ShownWindow {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The topmost shown (viewable) top-level window with this title; none while there is none.
inline std::optional<ShownWindow> shownNamed(Display* display, const std::string& title) {
    Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count))
        return std::nullopt;
    std::optional<ShownWindow> found;
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (unsigned i = count; i-- > 0 && !found;) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            Window child = 0;
            int x = 0, y = 0;
            if (title == name && XTranslateCoordinates(display, children[i], rootWindow, 0, 0, &x, &y, &child))
                found = ShownWindow{children[i], x, y, a.width, a.height};
            XFree(name);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return found;
}

// Environment variables set for as long as this lives; the old values (or their absence) come back at
// the end.
class Variables {
public:
    Variables() = default;
    ~Variables() { restore(); }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The old values back now (before the folders they named go, say).
    void restore() {
        for (const auto& [name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        saved.clear();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace asmx11
