// The VST editor: its own operations on a tree of test windows (the size, open while open, idle while
// closed, the wheel's sign), and through the built plug-in library on a host's window: the vsthost
// command's pictures, two instances at once, close then open, the wheel query, a parent that is no
// window, and a life of many opens that leaves nothing behind (cases named X11 need a display).
#include "Platform/X11/X11Window.h"
#include "EditorSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Audio/VST/CAudioWrapperVSTEditor.h"
#include "VstHostEditor.h"

using namespace qor;
using namespace edtest;

namespace {

int countEntries(const char* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

constexpr int32_t fourCC(char a, char b, char c, char d) {
    return int32_t(uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d));
}

// ---------------------------------------------------------------------------------------------------
// The editor's operations on test windows: the tree the editor holds is the fixture's, with its main
// window at the editor's path.

class EditorUnit : public RoutingTest {
protected:
    void SetUp() override {
        RoutingTest::SetUp();
        WindowSpec spec;
        spec.name = "main-window";
        spec.root = {{"rect", "0 0 200 100"}};
        spec.renderer = {{"is-main-window", "true"}, {"is-plugin-vst", "true"}};
        spec.views = {{"pane", {{"rect", "0 0 200 100"}, {"z", "1"}}}};
        window(spec);
        paneWindow = dynamic_cast<CWindowRenderer*>(tree->findObject(S(CAudioWrapperVSTEditor::kRendererPath)));
        ASSERT_NE(paneWindow, nullptr);
        system.place(paneWindow->windowHandle, 700, 500);
        ASSERT_EQ(errorText(paneWindow->updateWindowOrigin()), "");
        log().clear();
    }
    CWindowRenderer* paneWindow = nullptr;
};

TEST_F(EditorUnit, TheSizeOpenWhileOpenIdleWhileClosedAndTheWheelsSign) {
    CAudioWrapperVSTEditor editor(nullptr, nullptr, 800, 480);
    vst::Rect* rect = nullptr;
    ASSERT_TRUE(editor.getRect(&rect));
    ASSERT_EQ(rect, &editor.rect);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 480);
    EXPECT_EQ(rect->right, 800);
    editor.setSize(640, 400);
    EXPECT_EQ(rect->bottom, 400);
    EXPECT_EQ(rect->right, 640);

    // Closed: idle does nothing, the wheel is not taken.
    editor.idle();
    EXPECT_FALSE(editor.onWheel(1.0f));
    EXPECT_EQ(editor.mainRenderer(), nullptr);

    // Open (on the fixture's tree): a second open changes nothing.
    editor.uiRoot = tree;
    EXPECT_FALSE(editor.open(reinterpret_cast<void*>(uintptr_t(0x1234))));
    EXPECT_EQ(editor.uiRoot, tree);
    EXPECT_EQ(editor.mainRenderer(), paneWindow);

    // The wheel: one step, by the sign of the distance only, at the last known pointer position.
    shared->hidInfo.x = 700 + 50;
    shared->hidInfo.y = 500 + 20;
    const std::pair<float, int> rows[] = {{-0.5f, -1}, {0.0f, 1}, {3.0f, 1}, {-120.0f, -1}};
    for (const auto& [distance, delta] : rows) {
        log().clear();
        EXPECT_TRUE(editor.onWheel(distance)) << distance;
        const Lines got = controls();
        ASSERT_EQ(got.size(), 1u) << distance;
        EXPECT_EQ(got[0].rfind("pane:mouse-wheel button=63 delta=" + std::to_string(delta) + " ", 0), 0u) << got[0];
        EXPECT_NE(got[0].find("x=50.0000 y=20.0000"), std::string::npos) << got[0];
    }
    // Idle while open pumps and renders (the window's frame count moves on when the host drives it).
    ASSERT_EQ(errorText(settings->setAttribute(S("builtin-refresh"), S("true"), true)), "");
    const uint32_t frames = paneWindow->frameCount;
    editor.idle();
    EXPECT_EQ(paneWindow->frameCount, frames + 1);
    editor.uiRoot = nullptr; // the tree stays the fixture's
}

// A thread's pump queue goes when the thread no longer uses it: its descriptor with it.
TEST(EditorPumpQueue, AnIdleThreadsQueueIsReleased) {
    std::thread([] {
        const int before = countEntries("/proc/self/fd");
        sys::postQuitMessage(3); // makes the queue; a posted quit keeps it
        EXPECT_EQ(countEntries("/proc/self/fd"), before + 1);
        EXPECT_FALSE(sys::releaseIdleThreadQueue());
        int code = 0;
        EXPECT_TRUE(sys::isQuitPosted(&code));
        EXPECT_EQ(sys::runMessageLoop(), 3);
        const sys::WindowHandle window =
            sys::createHiddenWindow([](sys::WindowHandle, uint32_t, uint64_t, int64_t) -> intptr_t { return 0; });
        ASSERT_NE(window, 0u);
        EXPECT_FALSE(sys::releaseIdleThreadQueue()) << "a window of the thread keeps it";
        sys::postMessage(window, 0x400, 0, 0);
        sys::destroyWindow(window);
        EXPECT_TRUE(sys::releaseIdleThreadQueue());
        EXPECT_EQ(countEntries("/proc/self/fd"), before);
        EXPECT_TRUE(sys::releaseIdleThreadQueue()) << "no queue: nothing to do";
        EXPECT_EQ(sys::pumpMessages(), 0); // a new queue on the next use
        EXPECT_TRUE(sys::releaseIdleThreadQueue());
    }).join();
}

// ---------------------------------------------------------------------------------------------------
// Through the built plug-in library.

#ifdef QOR_TESSARIN_GEQ

using vsthost::CEditorHost;
using vsthost::CPlugin;
using vsthost::Picture;

std::unique_ptr<CPlugin> loadPlugin() {
    std::string error;
    auto plugin = CPlugin::load(QOR_TESSARIN_GEQ, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

intptr_t wheelQuery(CPlugin& plugin, float distance) {
    return plugin.dispatch(vst::kEffVendorSpecific, fourCC('s', 't', 'C', 'A'), fourCC('W', 'h', 'e', 'e'), nullptr,
                           distance);
}

// The child windows of a window.
std::vector<Window> childrenOf(Display* d, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> found;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) found.assign(children, children + count);
    if (children) XFree(children);
    return found;
}

// What the descriptors of the process are ("fd -> target" each).
std::string descriptorList() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        text += entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path(), ignored).string() + "\n";
    }
    return text;
}

TEST(EditorPlugin, TheSizeBeforeOpenAndNoDisplay) {
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagHasEditor));
    vst::Rect* rect = nullptr;
    ASSERT_EQ(plugin->dispatch(vst::kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->right, 800); // the project's window size at the scale 1
    EXPECT_EQ(rect->bottom, 480);
    plugin->dispatch(vst::kEffEditIdle); // closed: nothing
    EXPECT_EQ(wheelQuery(*plugin, 1.0f), 0);
    // Without a display the editor does not open; its size still answers.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(plugin->dispatch(vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(0x200001))), 0);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    rect = nullptr;
    ASSERT_EQ(plugin->dispatch(vst::kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 800);
    EXPECT_EQ(wheelQuery(*plugin, 1.0f), 0);
}

// The test's own connection, tried a few times: a busy server can refuse a connection for a moment.
Display* openTestDisplay() {
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (Display* display = qor::sys::x11::openOwnDisplay()) return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    }
    return nullptr;
}

class EditorPluginX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    }
};

TEST_F(EditorPluginX11, X11OpenTwiceCloseThenOpenAndTheWheelQuery) {
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    std::string error;
    auto host = CEditorHost::create(*plugin, error, 40, 40);
    ASSERT_NE(host, nullptr) << error;
    EXPECT_EQ(host->width(), 800);
    EXPECT_EQ(host->height(), 480);
    // (The thread's message pump keeps a descriptor of its own from the first open on.) Each open editor
    // has the connection of its windows, the clipboard's (one for all editors), and the connection and
    // wake-up pipe of the watcher that follows the host's window.
    ASSERT_TRUE(host->openEditor());
    host->closeEditor();
    const int descriptors = countEntries("/proc/self/fd");
    ASSERT_TRUE(host->openEditor());
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors + 5)
        << "the editor's display connection, the clipboard's, the host watcher's connection and pipe";
    EXPECT_EQ(plugin->dispatch(vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(host->window()))), 0)
        << "a second open builds nothing";
    host->run(3, 10);
    const std::vector<Window> first = childrenOf(host->display(), Window(host->window()));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(wheelQuery(*plugin, -0.5f), 1);
    EXPECT_EQ(wheelQuery(*plugin, 3.0f), 1);
    host->closeEditor();
    EXPECT_TRUE(childrenOf(host->display(), Window(host->window())).empty());
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors) << "the connection closed with the last window";
    EXPECT_EQ(wheelQuery(*plugin, 1.0f), 0);
    // A new tree and a new main window (on a new connection, whose window ids may repeat the old ones).
    ASSERT_TRUE(host->openEditor());
    host->run(3, 10);
    EXPECT_EQ(childrenOf(host->display(), Window(host->window())).size(), 1u);
    EXPECT_EQ(wheelQuery(*plugin, 1.0f), 1);
    Picture picture;
    EXPECT_TRUE(host->settle(picture));
    EXPECT_FALSE(picture.isUniform());
    // The plug-in asks for another size: the host's window takes it, out-of-range sizes are refused.
    EXPECT_EQ(plugin->hostCall(vst::kHostSizeWindow, 640, 400, nullptr, 0.0f), 1);
    EXPECT_EQ(plugin->hostCall(vst::kHostSizeWindow, 0, 400, nullptr, 0.0f), 0);
    EXPECT_EQ(host->resizes(), 1);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(host->display(), Window(host->window()), &attributes));
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 400);
    ASSERT_TRUE(host->capture(picture));
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 400);
}

TEST_F(EditorPluginX11, X11TheCommandsPictureHasTheSizeIsNotUniformAndRepeatsAlsoForTwoInstances) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("editor-shots-" + std::to_string(getpid()));
    fs::create_directories(folder);
    Picture shots[2];
    for (int run = 0; run < 2; ++run) {
        const fs::path file = folder / ("shot" + std::to_string(run) + ".png");
        const std::string command = std::string("'") + QOR_VSTHOST + "' '" + QOR_TESSARIN_GEQ +
                                    "' --editor --frames 5 --screenshot '" + file.string() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string error;
        ASSERT_TRUE(vsthost::readPng(file.string(), shots[run], error)) << error;
    }
    fs::remove_all(folder);
    EXPECT_EQ(shots[0].width, 800);
    EXPECT_EQ(shots[0].height, 480);
    EXPECT_FALSE(shots[0].isUniform());
    EXPECT_TRUE(shots[0] == shots[1]) << "two runs give the same picture";

    // Two instances' editors open at once, side by side: each shows the same picture.
    auto a = loadPlugin(), b = loadPlugin();
    ASSERT_TRUE(a && b);
    std::string error;
    auto hostA = CEditorHost::create(*a, error, 0, 0);
    auto hostB = CEditorHost::create(*b, error, 0, 500);
    ASSERT_TRUE(hostA && hostB) << error;
    ASSERT_TRUE(hostA->openEditor());
    ASSERT_TRUE(hostB->openEditor());
    Picture pictureA, pictureB;
    for (int i = 0; i < 5; ++i) {
        hostA->idle();
        hostB->idle();
    }
    ASSERT_TRUE(hostA->settle(pictureA));
    ASSERT_TRUE(hostB->settle(pictureB));
    EXPECT_TRUE(pictureA == shots[0]);
    EXPECT_TRUE(pictureB == shots[0]);
}

// A parent that is no window: the error shows in the fatal-error window (closed here by the window
// manager's request, from a connection of our own) and the editor stays closed.
TEST_F(EditorPluginX11, X11AParentThatIsNoWindow) {
    auto plugin = loadPlugin();
    ASSERT_NE(plugin, nullptr);
    // The id of a window this connection made and destroyed: no other client can own it while the
    // connection stays open (a made-up id may fall into another client's range).
    Display* d = openTestDisplay();
    ASSERT_NE(d, nullptr);
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    std::atomic<bool> opened{true};
    std::atomic<bool> done{false};
    std::thread host([&] {
        opened = plugin->dispatch(vst::kEffEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t(gone))) != 0;
        done = true;
    });
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), remove = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // Windows of other clients come and go between the query and the name read: their errors on this
    // connection mean nothing here (Xlib's default handler would end the process).
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (int i = 0; i < 1000 && !done; ++i) {
        for (Window w : childrenOf(d, DefaultRootWindow(d))) {
            char* name = nullptr;
            if (XFetchName(d, w, &name) && name) {
                if (std::string(name).find("Application Message") != std::string::npos) {
                    XEvent ev{};
                    ev.xclient.type = ClientMessage;
                    ev.xclient.window = w;
                    ev.xclient.message_type = protocols;
                    ev.xclient.format = 32;
                    ev.xclient.data.l[0] = long(remove);
                    XSendEvent(d, w, False, NoEventMask, &ev);
                    XFlush(d);
                }
                XFree(name);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    host.join();
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    EXPECT_FALSE(opened);
    EXPECT_EQ(wheelQuery(*plugin, 1.0f), 0);
}

// Twenty opens, idles and closes, then the library unloaded: no window under the parent, no descriptor
// and no thread beyond those before.
TEST_F(EditorPluginX11, X11ALifeOfOpensLeavesNothing) {
    const int descriptors = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    {
        Display* d = openTestDisplay();
        ASSERT_NE(d, nullptr);
        auto plugin = loadPlugin();
        ASSERT_NE(plugin, nullptr);
        std::string error;
        auto host = CEditorHost::create(*plugin, error, 60, 60);
        ASSERT_NE(host, nullptr) << error;
        for (int cycle = 0; cycle < 20; ++cycle) {
            ASSERT_TRUE(host->openEditor()) << cycle;
            host->run(2, 5);
            host->closeEditor();
            EXPECT_TRUE(childrenOf(d, Window(host->window())).empty()) << cycle;
        }
        host.reset();
        plugin.reset();
        XCloseDisplay(d);
    }
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors) << descriptorList();
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
}

#endif // QOR_TESSARIN_GEQ

} // namespace
