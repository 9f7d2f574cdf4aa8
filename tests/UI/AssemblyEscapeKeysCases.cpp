// Escape and Enter pressed while one of our own windows has the X input focus: the built plug-in's
// editor in a host of this process, driven with XTest. The keys go to whichever window has the focus,
// given as a window manager gives it (XSetInputFocus on the window) or by a click in the window. Escape
// closes the quick preset list with its bank's presets, and the editor's file chooser, which ends as
// cancelled (nothing saved or loaded, the next dialog opens), and a label's copy-and-paste menu; Escape
// and Enter close the error window.
// The cases named X11 run without a window manager on the display in DISPLAY; the one named
// WindowManager runs under openbox on an X server of the program's own. Controls are found where the
// same description lays them out in this process (the assembly fixture).
#include "AssemblySupport.h"
#include "AssemblyWindowManagerSupport.h"
#include "AssemblyX11HostSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UI/CTextView.h"
#include "VstHostEditor.h"
#include "VstHostLib.h"

#ifdef QOR_TESSARIN_GEQ

namespace {

using asmtest::S;
using qortest::errorText;

// A point in a window's pixels.
struct EscSpot {
    int x = -1, y = -1;
    bool valid() const { return x >= 0 && y >= 0; }
};

// Where the controls of the cases lie, from the description laid out in this process.
struct EscLayout {
    EscSpot presetButton, bankRow; // "Preset" and the first bank's row in its list
    EscSpot instanceName;          // a label with a copy-and-paste menu on a right click
    EscSpot managerButton, sessionBank, loadButton, saveButton, chooserFolder;
    EscSpot firstPreset, setDefault, questionMessage; // the session bank's first preset, its question
    EscSpot settingsButton, vendorLink, errorMessage;
    std::string managerTitle, settingsTitle, errorTitle;
};

class EscLayoutProbe : public asmx11::LayoutProbe {
public:
    static EscSpot centre(qor::CView* v) {
        if (!v) return {};
        const qor::CRealRect box = v->viewTotalRect();
        if (box.width <= 0 || box.height <= 0) return {};
        return {int(box.x + box.width / 2), int(box.y + box.height / 2)};
    }

    bool locate(EscLayout& at, std::string& why) {
        qor::CView* preset = view("ui.main-window.header.quick-preset-list");
        at.presetButton = centre(preset);
        qor::CView* banks = openBy(preset);
        auto* list = dynamic_cast<qor::CTextView*>(in(banks, "list"));
        if (!list) return (why = "\"Preset\" opens no list"), false;
        const qor::CRealRect row = asmtest::listRowRect(list, 0);
        at.bankRow = {int(row.x + row.width / 2), int(row.y + row.height / 2)};
        EXPECT_EQ(errorText(rendererOf(banks)->runEvent(S("close-window"))), "");
        settle();

        at.instanceName = centre(namedView(find("ui.main-window"), "instance-name"));

        qor::CView* managerOpener = mainOpener("ui:win-preset-manager");
        at.managerButton = centre(managerOpener);
        qor::CView* manager = openBy(managerOpener);
        at.managerTitle = titleOf(manager);
        at.sessionBank = {};
        if (auto* bankList = dynamic_cast<qor::CTextView*>(in(manager, "c.banks.frame.list"))) {
            const qor::CRealRect r = asmtest::listRowRect(bankList, 0);
            at.sessionBank = {int(r.x + r.width / 2), int(r.y + r.height / 2)};
        }
        at.loadButton = centre(in(manager, "c.presets.buttons.load"));
        at.setDefault = centre(in(manager, "c.presets.buttons.set-default"));
        if (auto* bankList = dynamic_cast<qor::CTextView*>(in(manager, "c.banks.frame.list"))) {
            EXPECT_EQ(click(bankList), ""); // the session bank's presets are listed once it is chosen
            if (auto* presets = dynamic_cast<qor::CTextView*>(in(manager, "c.presets.frame.list"))) {
                const qor::CRealRect r = asmtest::listRowRect(presets, 0);
                at.firstPreset = {int(r.x + r.width / 2), int(r.y + r.height / 2)};
            }
        }
        if (qor::CView* question = openFromMain("ui:win-confirmation", {})) {
            at.questionMessage = centre(in(question, "message"));
            EXPECT_EQ(errorText(rendererOf(question)->runEvent(S("close-window"))), "");
            settle();
        }
        at.saveButton = centre(in(manager, "c.presets.buttons.save"));
        qor::CView* chooser = openFromMain("ui:win-file-chooser", {});
        at.chooserFolder = centre(in(chooser, "folder"));

        auto* settingsOpener = namedView(find("ui.main-window"), "open-settings");
        at.settingsButton = centre(settingsOpener);
        qor::CView* settings = openBy(settingsOpener);
        at.settingsTitle = titleOf(settings);
        at.vendorLink = centre(in(settings, "content.links.vendor-site"));
        qor::CView* error = openFromMain("ui:win-error-message", {{"title-message", "A message."}});
        at.errorTitle = titleOf(error);
        at.errorMessage = centre(in(error, "message"));

        const std::pair<const char*, const EscSpot*> spots[] = {
            {"Preset", &at.presetButton},
            {"a bank's row", &at.bankRow},
            {"the instance's name", &at.instanceName},
            {"the presets button", &at.managerButton},
            {"the manager's first bank", &at.sessionBank},
            {"Load", &at.loadButton},
            {"Save", &at.saveButton},
            {"the chooser's folder line", &at.chooserFolder},
            {"the session bank's first preset", &at.firstPreset},
            {"Set as Default", &at.setDefault},
            {"the question's message", &at.questionMessage},
            {"the settings button", &at.settingsButton},
            {"the vendor's link", &at.vendorLink},
            {"the error's message", &at.errorMessage},
        };
        for (const auto& [what, spot] : spots)
            if (!spot->valid()) return (why = std::string(what) + " is not laid out"), false;
        if (at.managerTitle.empty() || at.settingsTitle.empty() || at.errorTitle.empty())
            return (why = "a window has no title"), false;
        return true;
    }
};

class EscapeKeys : public ::testing::Test {
protected:
    void TearDown() override {
        if (display) asmx11::pressHand(display, false);
        host.reset();
        plugin.reset();
        if (display) XCloseDisplay(display);
        display = nullptr;
        environment.reset();
    }

    // The case's home and PATH (no desktop dialog helper, no web browser opener) on the display named,
    // the controls located, and the editor open in a host window of this process (framed by the window
    // manager when `managed`).
    void start(const std::string& displayName, bool managed) {
        environment = std::make_unique<asmwm::CaseEnvironment>(displayName);
        ASSERT_FALSE(environment->folder.empty());
        {
            EscLayoutProbe probe;
            probe.open();
            ASSERT_FALSE(HasFatalFailure());
            std::string why;
            const bool found = probe.locate(layout, why);
            probe.close();
            ASSERT_TRUE(found) << why;
        }
        display = XOpenDisplay(displayName.c_str());
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        park();
        std::string error;
        plugin = asmx11::loadPlugin(error);
        ASSERT_NE(plugin, nullptr) << error;
        host = vsthost::CEditorHost::create(*plugin, error, 60, 50, managed);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_TRUE(framesUntil([&] { return viewable(Window(host->window())); }));
        ASSERT_TRUE(host->openEditor());
        frames(10);
        baseline = shownTopLevels();
    }

    void frames(int n) { asmx11::frames(*host, display, n); }
    bool framesUntil(const std::function<bool()>& done) { return asmx11::framesUntil(*host, display, done, 300); }
    bool viewable(Window w) {
        if (w == 0) return false;
        XWindowAttributes attributes{};
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const Status ok = XGetWindowAttributes(display, w, &attributes);
        XSync(display, False);
        XSetErrorHandler(previous);
        return ok && attributes.map_state == IsViewable;
    }
    // The shown children of the root window (our override-redirect popups among them).
    std::set<Window> shownTopLevels() {
        std::set<Window> found;
        Window rootWindow = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &rootWindow, &parent, &children, &count))
            for (unsigned i = 0; i < count; ++i)
                if (viewable(children[i])) found.insert(children[i]);
        if (children) XFree(children);
        return found;
    }
    // The shown top-level windows that came since the editor opened.
    std::set<Window> opened() {
        std::set<Window> found;
        for (Window w : shownTopLevels())
            if (!baseline.count(w)) found.insert(w);
        return found;
    }
    // A shown window by its name (the client inside a window manager's frame too); 0 for none.
    Window named(const std::string& title, Window at = 0, int depth = 0) {
        if (at == 0) at = root;
        Window rootWindow = 0, parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (XQueryTree(display, at, &rootWindow, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(display, children[i], &name) && name) {
                    if (title == name && viewable(children[i])) found = children[i];
                    XFree(name);
                }
                if (!found && depth < 3) found = named(title, children[i], depth + 1);
            }
        }
        if (children) XFree(children);
        XSync(display, False);
        XSetErrorHandler(previous);
        return found;
    }
    EscSpot origin(Window w) {
        EscSpot p;
        Window child = 0;
        if (!XTranslateCoordinates(display, w, root, 0, 0, &p.x, &p.y, &child)) return {};
        return p;
    }

    void park() { asmx11::moveHand(display, 1270, 1010); }
    // The hand moves to a point of a window, presses and releases a button there (1 left, 3 right).
    void clickIn(Window w, EscSpot at, unsigned button = 1) {
        const EscSpot o = origin(w);
        asmx11::moveHand(display, o.x + at.x, o.y + at.y);
        frames(3);
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XSync(display, False);
        frames(2);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
        frames(5);
    }
    // The focus given as a window manager gives it.
    void focus(Window w) {
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        XSync(display, False);
        frames(3);
    }
    Window focused() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display, &w, &revert);
        return w;
    }
    // A key pressed and released; X gives it to the window with the focus.
    void key(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XSync(display, False);
        frames(2);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        frames(5);
    }

    // "Preset", then the first bank's row (the pointer resting on it, or a click on it): the list of
    // banks and the bank's presets; false when they did not both show.
    bool openQuickLists(Window& banks, Window& presets, bool byClick) {
        clickIn(Window(host->window()), layout.presetButton);
        std::set<Window> shown;
        if (!framesUntil([&] { return (shown = opened()).size() == 1; })) return false;
        banks = *shown.begin();
        if (byClick) {
            clickIn(banks, layout.bankRow);
        } else {
            const EscSpot o = origin(banks);
            asmx11::moveHand(display, o.x + layout.bankRow.x, o.y + layout.bankRow.y);
        }
        if (!framesUntil([&] { return (shown = opened()).size() == 2; })) return false;
        shown.erase(banks);
        presets = *shown.begin();
        return true;
    }

    // Escape with each list's window focused as a window manager focuses it, and after a click on the
    // bank's row opened its presets: both lists close each time.
    void escapeClosesTheQuickLists() {
        enum class Way { FocusBanks, FocusPresets, ClickBank };
        for (const Way way : {Way::FocusBanks, Way::FocusPresets, Way::ClickBank}) {
            SCOPED_TRACE(way == Way::FocusBanks     ? "the list of banks focused"
                         : way == Way::FocusPresets ? "the bank's presets focused"
                                                    : "a click on the bank's row");
            Window banks = 0, presets = 0;
            ASSERT_TRUE(openQuickLists(banks, presets, way == Way::ClickBank)) << opened().size() << " lists show";
            if (way != Way::ClickBank) focus(way == Way::FocusBanks ? banks : presets);
            ASSERT_EQ(opened().size(), 2u) << "the lists went before the key";
            const Window has = focused();
            if (way == Way::ClickBank) {
                ASSERT_TRUE(has == banks || has == presets) << "no list has the focus";
            } else {
                ASSERT_EQ(has, way == Way::FocusBanks ? banks : presets);
            }
            park();
            key(XK_Escape);
            EXPECT_TRUE(framesUntil([&] { return opened().empty(); })) << opened().size() << " lists stay open";
            frames(5);
        }
    }

    std::unique_ptr<asmwm::CaseEnvironment> environment;
    EscLayout layout;
    Display* display = nullptr;
    Window root = 0;
    std::set<Window> baseline;
    std::unique_ptr<vsthost::CPlugin> plugin;
    std::unique_ptr<vsthost::CEditorHost> host;
};

class EscapeKeysX11 : public EscapeKeys {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        start(name, false);
    }
};

class EscapeKeysWindowManager : public EscapeKeys {
protected:
    void SetUp() override {
        asmwm::PrivateDesktop& desktop = asmwm::PrivateDesktop::get();
        if (!desktop.ready()) GTEST_SKIP() << desktop.why;
        start(desktop.display, true);
    }
};

// The quick lists, and a label's copy-and-paste menu (a right click on the instance's name) focused as a
// window manager focuses it.
TEST_F(EscapeKeysX11, X11EscapeInAPopupsOwnFocusedWindowClosesTheQuickListsAndTheCopyMenu) {
    escapeClosesTheQuickLists();
    clickIn(Window(host->window()), layout.instanceName, 3);
    std::set<Window> shown;
    ASSERT_TRUE(framesUntil([&] { return (shown = opened()).size() == 1; })) << "no copy-and-paste menu";
    focus(*shown.begin());
    ASSERT_EQ(focused(), *shown.begin());
    park();
    key(XK_Escape);
    EXPECT_TRUE(framesUntil([&] { return opened().empty(); })) << "the copy-and-paste menu stays open";
}

// The chooser of "Load" focused as a window manager does, of "Save" after a click on its folder line:
// Escape closes it, nothing is saved, and "Load" opens the chooser again (the dialog ended).
TEST_F(EscapeKeysX11, X11EscapeInTheFileChoosersFocusedWindowEndsItCancelled) {
    clickIn(Window(host->window()), layout.managerButton);
    ASSERT_TRUE(framesUntil([&] { return named(layout.managerTitle) != 0; })) << "no preset manager";
    const Window manager = named(layout.managerTitle);
    clickIn(manager, layout.sessionBank);
    auto presetFiles = [&] {
        int n = 0;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(environment->folder, ignored))
            n += entry.path().extension() == ".cpf";
        return n;
    };
    struct Step {
        const char* what;
        EscSpot button;
        const char* title;
        bool byClick;
    };
    const Step steps[] = {{"Load, focused", layout.loadButton, "Open", false},
                          {"Save, clicked", layout.saveButton, "Save", true},
                          {"Load again, clicked", layout.loadButton, "Open", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        clickIn(manager, step.button);
        Window chooser = 0;
        ASSERT_TRUE(framesUntil([&] { return (chooser = named(step.title)) != 0; })) << "the chooser did not open";
        if (step.byClick) {
            clickIn(chooser, layout.chooserFolder);
        } else {
            focus(chooser);
        }
        ASSERT_EQ(focused(), chooser);
        park();
        key(XK_Escape);
        EXPECT_TRUE(framesUntil([&] { return named(step.title) == 0; })) << "the chooser stays open";
        frames(5);
        EXPECT_EQ(presetFiles(), 0) << "a preset was saved";
    }
}

// The error window (a web link of settings with no browser opener on PATH) takes the focus from a
// click on its message; Escape closes it, and so does Enter.
TEST_F(EscapeKeysX11, X11EscapeAndEnterCloseTheErrorWindowAClickFocused) {
    clickIn(Window(host->window()), layout.settingsButton);
    ASSERT_TRUE(framesUntil([&] { return named(layout.settingsTitle) != 0; })) << "no settings window";
    const Window settings = named(layout.settingsTitle);
    for (const KeySym symbol : {XK_Escape, XK_Return, XK_KP_Enter}) {
        SCOPED_TRACE(XKeysymToString(symbol));
        clickIn(settings, layout.vendorLink);
        Window error = 0;
        ASSERT_TRUE(framesUntil([&] { return (error = named(layout.errorTitle)) != 0; })) << "no error window";
        clickIn(error, layout.errorMessage);
        ASSERT_EQ(focused(), error);
        park();
        key(symbol);
        EXPECT_TRUE(framesUntil([&] { return named(layout.errorTitle) == 0; })) << "the error window stays";
        frames(5);
    }
    EXPECT_NE(named(layout.settingsTitle), Window(0)) << "settings went with it";
}

// The question of "Set as Default" closes on Escape as its "Cancel" does: pressed in the manager under
// it (where a window manager may leave the focus), and pressed in the question after a click focused it.
TEST_F(EscapeKeysX11, X11EscapeClosesTheQuestionFromItAndFromTheWindowUnderIt) {
    clickIn(Window(host->window()), layout.managerButton);
    ASSERT_TRUE(framesUntil([&] { return named(layout.managerTitle) != 0; })) << "no preset manager";
    const Window manager = named(layout.managerTitle);
    clickIn(manager, layout.sessionBank);
    const std::string questionTitle = "Set as Default?";
    for (const bool inQuestion : {false, true}) {
        SCOPED_TRACE(inQuestion ? "focused question" : "focused manager");
        clickIn(manager, layout.firstPreset);
        clickIn(manager, layout.setDefault);
        Window question = 0;
        ASSERT_TRUE(framesUntil([&] { return (question = named(questionTitle)) != 0; })) << "no question";
        if (inQuestion) {
            clickIn(question, layout.questionMessage);
        } else {
            focus(manager);
        }
        ASSERT_EQ(focused(), inQuestion ? question : manager);
        park();
        key(XK_Escape);
        EXPECT_TRUE(framesUntil([&] { return named(questionTitle) == 0; })) << "the question stays open";
        frames(5);
        EXPECT_NE(named(layout.managerTitle), Window(0)) << "the manager went with it";
    }
}

// Under a window manager: the quick lists as without one, and the error window after a click on it.
TEST_F(EscapeKeysWindowManager, EscapeInAFocusedListOrErrorWindowClosesItUnderAWindowManager) {
    escapeClosesTheQuickLists();
    clickIn(Window(host->window()), layout.settingsButton);
    Window settings = 0, error = 0;
    ASSERT_TRUE(framesUntil([&] { return (settings = named(layout.settingsTitle)) != 0; })) << "no settings window";
    clickIn(settings, layout.vendorLink);
    ASSERT_TRUE(framesUntil([&] { return (error = named(layout.errorTitle)) != 0; })) << "no error window";
    clickIn(error, layout.errorMessage);
    ASSERT_TRUE(framesUntil([&] { return focused() == error; })) << "the click did not focus the error window";
    park();
    key(XK_Escape);
    EXPECT_TRUE(framesUntil([&] { return named(layout.errorTitle) == 0; })) << "the error window stays";
}

} // namespace

#endif // QOR_TESSARIN_GEQ
