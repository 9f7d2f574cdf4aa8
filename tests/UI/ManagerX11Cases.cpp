// The preset manager under a display (cases named X11: label x11; they skip without a DISPLAY): a real
// main window holds the manager and the in-editor file chooser; the chooser's popup and the
// confirmation window of the editor's description open as real windows, driven with XTest. A bank is
// saved over an existing file after the confirmation and loaded again; a preset is renamed by typing.
#include "Platform/X11/X11Window.h"
#include "ManagerViewSupport.h"
#include "ViewsPictureSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <thread>

#include "UI/CFileChooserPopup.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"
#include "UI/CWindowViewServices.h"

using namespace mgrtest;
using qor::CTextView;
using qor::CView;

namespace {

class ManagerX11 : public ManagerViewTree {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        // The server may still be taking down the windows of the case before: a few tries.
        for (int i = 0; i < 20 && !display; ++i) {
            display = qor::sys::x11::openOwnDisplay();
            if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!display) GTEST_SKIP() << "no display connection to " << std::getenv("DISPLAY");
        ManagerViewTree::SetUp();
        qor::setWindowSystem(nullptr); // the platform's X11 service
        qor::setPointerService(nullptr);
        // No desktop helper: the in-editor chooser serves the dialogs.
        qor::CFileDialog::instance().setChooserForTesting(nullptr);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("PATH", (folder + "/none").c_str(), 1);
        ::setenv("HOME", files.substr(0, files.size() - 1).c_str(), 1);
        ASSERT_EQ(errorText(qor::CFileDialog::instance().init()), "");
        ASSERT_EQ(qor::CFileDialog::instance().helperChooser(), nullptr);

        // The window host's shared state, then the main window with the manager and the chooser.
        qor::CObject* shared = begin(ui, "ui:window-shared-data", "window-shared-data", {});
        begin(shared, "ui:window-closer", "window-closer", {}, true);
        begin(shared, "ui:window-opener", "window-opener",
              {{"timer-tag", "core:timer"}, {"update-fps", "15"}, {"wait-timeout", "5"}}, true);
        ASSERT_EQ(errorText(shared->initChilds()), "");
        windowShared = dynamic_cast<qor::CWindowSharedData*>(shared);
        main = dynamic_cast<CView*>(begin(ui, "ui:view", "main",
                                          {{"is-root-view", "true"}, {"width", "600"}, {"height", "400"},
                                           {"window-x", "0"}, {"window-y", "0"}, {"window-alignment", "center"},
                                           {"constrain-y", "-1"}, {"auto-click-timeout", "-1"}}));
        ASSERT_NE(main, nullptr);
        renderer = dynamic_cast<qor::CWindowRenderer*>(
            begin(main, "ui:window-renderer", "window-renderer", {{"is-main-window", "true"}, {"x", "40"}, {"y", "40"}}));
        begin(renderer, "core:timer", "render-timer", {{"fps", "30"}}, true);
        ASSERT_EQ(errorText(renderer->initChilds()), "");
        ASSERT_EQ(errorText(main->setAttribute(CString("window"), renderer->fullName, true)), "");
        chooser = dynamic_cast<qor::CFileChooserPopup*>(begin(main, "ui:file-chooser", "chooser", chooserAttrs, true));
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(qor::CFileDialog::instance().editorChooser(), chooser);
        qor::CAttrMap attrs;
        attrs.findOrInsertText("manager-full-name").setString(CString("ui.main.pm"));
        attrs.findOrInsertText("is-root-view").setString(CString("false"));
        attrs.findOrInsertText("placement").setString(CString("full"));
        qor::CObject* made = nullptr;
        ASSERT_EQ(errorText(main->createChild(made, CString("test-preset-manager"), CString("pm"), true, &attrs,
                                              nullptr)),
                  "");
        pm = dynamic_cast<qor::CPresetManager*>(made);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(errorText(main->initChilds()), "");
        if (!renderer->windowHandle) {
            ASSERT_EQ(errorText(renderer->createWindow(600, 400)), "");
        }
        settle();
    }
    void TearDown() override {
        if (!display) return;
        if (windowShared) (void)windowShared->setKeyFocus(nullptr, nullptr, false);
        if (renderer) renderer->destroyWindow(true);
        qor::CFileDialog::instance().setEditorChooser(nullptr);
        ::setenv("PATH", savedPath.c_str(), 1);
        ::setenv("HOME", savedHome.c_str(), 1);
        delete qor::CFileDialog::instance().init();
        ManagerViewTree::TearDown();
        XCloseDisplay(display);
    }

    // Made as the description loader makes it; the ready stage only with `finish`.
    qor::CObject* begin(qor::CObject* parent, const char* tag, const char* name, Attrs attrs, bool finish = false) {
        qor::CAttrMap map;
        for (const auto& [k, v] : attrs) map.findOrInsertText(k.c_str()).setString(CString(v.c_str()));
        qor::CObject* child = nullptr;
        qor::CError* error = parent->addChild(child, CString(tag), CString(name), true);
        if (!error && child) {
            child->pendingAttributes = &map;
            error = child->init();
            child->pendingAttributes = nullptr;
            if (!error) error = child->postInit();
            if (!error && finish) error = child->initChilds();
        }
        EXPECT_EQ(errorText(error), "") << tag << " " << name;
        return child;
    }
    // Pumps the display and the message loop until `done` or ten seconds.
    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            XSync(display, False);
            qor::sys::advanceManualClock(34);
            qor::sys::waitAndPump(10);
        }
        return done();
    }
    void settle() {
        for (int i = 0; i < 60; ++i) settle5();
    }
    void keys(std::initializer_list<KeySym> held, KeySym last) {
        for (KeySym k : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, last), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, last), False, CurrentTime);
        for (KeySym k : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), False, CurrentTime);
        XSync(display, False);
    }
    void type(const std::string& text) {
        for (char c : text) {
            if (c >= 'A' && c <= 'Z') keys({XK_Shift_L}, KeySym(c - 'A' + 'a'));
            else if (c == '_') keys({XK_Shift_L}, XK_minus);
            else if (c == '.') keys({}, XK_period);
            else keys({}, KeySym(c));
        }
    }
    // A click at the middle of a view, on the screen.
    bool click(CView* view) {
        qor::CObject* window = view->findWindowObject();
        if (!window || !view->area) return false;
        const qor::CRealRect r = view->area->totalRect;
        const int x = int(window->getAttrReal(CString("actual-x")) + r.x + r.width / 2);
        const int y = int(window->getAttrReal(CString("actual-y")) + r.y + r.height / 2);
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
        settle5();
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        return true;
    }
    void settle5() {
        for (int i = 0; i < 5; ++i) {
            XSync(display, False);
            qor::sys::advanceManualClock(34);
            qor::sys::waitAndPump(10);
        }
    }
    CView* popupView(const char* path) {
        qor::CView* root = chooser->popupRoot();
        if (!root) return nullptr;
        return dynamic_cast<CView*>(root->findObject(CString((root->fullName.toUtf8() + "." + path).c_str())));
    }
    // The confirmation window opened below the chooser's OK view.
    CView* confirmationView(const char* path) {
        CView* ok = popupView("buttons.ok");
        if (!ok || ok->popupWindowName.isEmpty()) return nullptr;
        for (qor::CObject* child : ok->children) {
            auto* root = dynamic_cast<CView*>(child);
            if (root && root->getAttrBool(CString("is-root-view")))
                return dynamic_cast<CView*>(root->findObject(CString((root->fullName.toUtf8() + "." + path).c_str())));
        }
        return nullptr;
    }
    // With QOR_MANAGER_SHOTS naming a folder: the screen as a PNG there, to look at.
    void shot(const char* name) {
        const char* folder = std::getenv("QOR_MANAGER_SHOTS");
        if (!folder) return;
        settle5();
        const int w = DisplayWidth(display, DefaultScreen(display)), h = DisplayHeight(display, DefaultScreen(display));
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, w, h, AllPlanes, ZPixmap);
        if (!image) return;
        qor::CLinearBitmap bitmap;
        bitmap.resize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                uint8_t* p = bitmap.pixelRow(y) + x * 4;
                p[0] = uint8_t(pixel), p[1] = uint8_t(pixel >> 8), p[2] = uint8_t(pixel >> 16);
            }
        XDestroyImage(image);
        EXPECT_TRUE(viewstest::savePng(std::string(folder) + "/" + name, bitmap));
    }
    void focus(CView* view) {
        qor::CWindowRenderer* window = dynamic_cast<qor::CWindowRenderer*>(view->findWindowObject());
        ASSERT_EQ(errorText(windowShared->setKeyFocus(window, qor::windowViewOf(view), false)), "");
    }

    Display* display = nullptr;
    Attrs chooserAttrs{{"placement", "top"}, {"width", "10"}, {"height", "10"}};
    std::string savedPath, savedHome;
    qor::CWindowSharedData* windowShared = nullptr;
    CView* main = nullptr;
    qor::CWindowRenderer* renderer = nullptr;
    qor::CFileChooserPopup* chooser = nullptr;
    qor::CPresetManager* pm = nullptr;
};

// The chooser as the editor's description places it: an empty view along the main window's bottom.
class ManagerX11ChooserBelow : public ManagerX11 {
protected:
    void SetUp() override {
        chooserAttrs = {{"placement", "bottom"}, {"width", "0"}, {"height", "0"}};
        ManagerX11::SetUp();
    }
    // A native window's rectangle on the screen.
    bool screenRect(Window window, int& x, int& y, unsigned& w, unsigned& h) {
        Window root = 0, child = 0;
        int rx = 0, ry = 0;
        unsigned border = 0, depth = 0;
        if (!XGetGeometry(display, window, &root, &rx, &ry, &w, &h, &border, &depth)) return false;
        return XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    }
};

} // namespace

// The in-editor chooser opens 40 pixels down and right of the window that asked (here the main window,
// which holds the manager), so that the asker's title row and left side stay in sight, wherever the
// chooser view itself sits in it and wherever the window is on the screen.
TEST_F(ManagerX11ChooserBelow, X11TheChooserOpensDownAndRightOfTheAskingWindow) {
    for (const int left : {40, 500}) {
        XMoveWindow(display, Window(renderer->parentWindowHandle), left, 300);
        XSync(display, False);
        ASSERT_TRUE(until([&] {
            return errorText(renderer->updateWindowOrigin()).empty() && renderer->actualX == left &&
                   renderer->actualY == 300;
        }));
        select(pm, 1, 0);
        ASSERT_EQ(errorText(pm->runEvent(CString("bank-load"))), "");
        ASSERT_TRUE(until([&] { return chooser->isOpen() && popupView("buttons.ok"); }));
        settle5();
        auto* popup = dynamic_cast<qor::CWindowRenderer*>(chooser->popupRoot()->findWindowObject());
        ASSERT_NE(popup, nullptr);
        int mx = 0, my = 0, px = 0, py = 0;
        unsigned mw = 0, mh = 0, pw = 0, ph = 0;
        ASSERT_TRUE(screenRect(Window(renderer->parentWindowHandle), mx, my, mw, mh));
        ASSERT_TRUE(screenRect(Window(popup->parentWindowHandle), px, py, pw, ph));
        EXPECT_EQ(mx, left);
        EXPECT_EQ(my, 300);
        EXPECT_GE(px, mx);
        EXPECT_GE(py, my);
        EXPECT_LE(px + int(pw), mx + int(mw));
        EXPECT_LE(py + int(ph), my + int(mh));
        EXPECT_EQ(px - mx, 40) << px << " in " << mx << "+" << mw;
        EXPECT_EQ(py - my, 40) << py << " in " << my << "+" << mh;
        ASSERT_EQ(errorText(chooser->popupRoot()->runEvent(CString("close-window"))), "");
        ASSERT_TRUE(until([&] { return qor::CFileDialog::instance().pendingCount() == 0 && !chooser->isOpen(); }));
    }
}

// Saving bank "Live" over an existing file: the chooser proposes X_Live in the home folder, asks before
// replacing the file, and the manager writes the bank; loading it again through the chooser inserts a
// copy below the selected bank.
TEST_F(ManagerX11, X11ChooserSavesWithOverwriteConfirmationAndLoads) {
    auto* live = new qor::CAudioPresetBank;
    fillBank(*live, "Live", {"A", "B"});
    pm->presetCore.sharedBanks.append(live);
    ASSERT_EQ(pm->presetCore.saveSharedBanks(), nullptr);
    settle5();
    const std::string target = files + "X_Live.cbf";
    writeBytes(target, {1, 2, 3});
    select(pm, 2, 0);

    ASSERT_EQ(errorText(pm->runEvent(CString("bank-save"))), "");
    ASSERT_TRUE(until([&] { return chooser->isOpen() && popupView("buttons.ok"); }));
    EXPECT_EQ(chooser->folder() + "/", files);
    CTextView* name = dynamic_cast<CTextView*>(popupView("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(rows(name).at(0), "X_Live");
    EXPECT_NE(std::find(chooser->entries().begin(), chooser->entries().end(), "X_Live.cbf"), chooser->entries().end());
    shot("manager-chooser.png");
    // OK: the file exists, so the confirmation window asks first; nothing is written yet.
    ASSERT_TRUE(until([&] { return popupView("buttons.ok")->area->totalRect.width > 0; }));
    ASSERT_TRUE(click(popupView("buttons.ok")));
    ASSERT_TRUE(until([&] { return confirmationView("buttons.confirm") != nullptr; }));
    EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(titleOf(confirmationView("buttons.confirm")->parent->parent, "message"),
              "A file of this name exists already. Do you want to replace it?");
    shot("manager-confirmation.png");
    CView* confirm = confirmationView("buttons.confirm");
    ASSERT_TRUE(until([&] { return confirm->area->totalRect.width > 0; }));
    ASSERT_TRUE(click(confirm));
    ASSERT_TRUE(until([&] { return !chooser->isOpen() && readBytes(target).size() > 3; }));
    qor::CAudioPresetBank saved;
    ASSERT_EQ(errorText(CPresetManagerCore::readBankFile(CString(target.c_str()), saved)), "");
    EXPECT_EQ(saved.name.toUtf8(), "Live");
    EXPECT_EQ(saved.count(), 2);

    // Loading: the folder is remembered; the typed name chooses the file.
    select(pm, 1, 0);
    ASSERT_EQ(errorText(pm->runEvent(CString("bank-load"))), "");
    ASSERT_TRUE(until([&] { return chooser->isOpen() && popupView("name"); }));
    EXPECT_EQ(chooser->folder() + "/", files);
    name = dynamic_cast<CTextView*>(popupView("name"));
    ASSERT_TRUE(until([&] { return name->area && name->area->totalRect.width > 0; }));
    focus(name);
    ASSERT_TRUE(until([&] { return name->hasFocus; }));
    // A typed name is one file name: a step up chooses nothing and the chooser stays where it is.
    for (const char* refused : {"..", "."}) {
        keys({XK_Control_L}, XK_a);
        type(refused);
        ASSERT_TRUE(until([&] { return !rows(name).empty() && rows(name)[0] == refused; }));
        ASSERT_TRUE(click(popupView("buttons.ok")));
        settle5();
        EXPECT_TRUE(chooser->isOpen());
        EXPECT_EQ(chooser->folder() + "/", files);
        focus(name);
        ASSERT_TRUE(until([&] { return name->hasFocus; }));
    }
    keys({XK_Control_L}, XK_a);
    type("X_Live.cbf");
    ASSERT_TRUE(until([&] { return !rows(name).empty() && rows(name)[0] == "X_Live.cbf"; })) << rows(name)[0];
    ASSERT_TRUE(click(popupView("buttons.ok")));
    ASSERT_TRUE(until([&] { return !chooser->isOpen() && pm->presetCore.sharedBanks.count() == 2; }));
    EXPECT_EQ(pm->presetCore.sharedBanks[0]->name.toUtf8(), "Live");
    EXPECT_EQ(pm->presetCore.sharedBanks[1]->count(), 2);
}

// A preset of a shared bank renamed by typing into the list's in-place editor.
// A window outside ours has the input focus (a host's): the chooser's popup takes it and its name field
// takes the keys; however the chooser ends, the focus goes back to that window.
TEST_F(ManagerX11, X11TheFocusGoesBackWhenTheChooserEnds) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window other =
        XCreateWindow(display, DefaultRootWindow(display), 700, 500, 200, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(display, other);
    XSync(display, False);
    auto focused = [&] {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display, &w, &revert);
        return w;
    };
    const struct {
        const char* how;
        const char* button; // clicked in the popup; null: the popup's window closed
    } endings[] = {{"Cancel", "buttons.cancel"}, {"the window closed", nullptr}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        XSetInputFocus(display, other, RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(until([&] { return focused() == other; }));
        select(pm, 1, 0);
        ASSERT_EQ(errorText(pm->runEvent(CString("bank-load"))), "");
        ASSERT_TRUE(until([&] { return chooser->isOpen() && popupView("name") && popupView("name")->area->totalRect.width > 0; }));
        auto* popup = dynamic_cast<qor::CWindowRenderer*>(chooser->popupRoot()->findWindowObject());
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(click(popupView("name")));
        ASSERT_TRUE(until([&] {
            return windowShared->keyFocusView == popupView("name")->fullName &&
                   focused() == Window(popup->parentWindowHandle);
        })) << windowShared->keyFocusView.toUtf8();
        type("x");
        if (ending.button) {
            ASSERT_TRUE(click(popupView(ending.button)));
        } else {
            ASSERT_EQ(errorText(chooser->popupRoot()->runEvent(CString("close-window"))), "");
        }
        ASSERT_TRUE(until([&] { return !chooser->isOpen() && qor::CFileDialog::instance().pendingCount() == 0; }));
        EXPECT_TRUE(until([&] { return focused() == other; })) << "focus " << focused() << ", other " << other;
    }
    XDestroyWindow(display, other);
    XSync(display, False);
}

TEST_F(ManagerX11, X11PresetRenamedByTyping) {
    auto* live = new qor::CAudioPresetBank;
    fillBank(*live, "Live", {"A", "B"});
    pm->presetCore.sharedBanks.append(live);
    ASSERT_EQ(pm->presetCore.saveSharedBanks(), nullptr);
    settle5();
    select(pm, 2, 1);
    ASSERT_EQ(errorText(pm->runEvent(CString("preset-can-rename"))), "");
    // The keys go to the window under the pointer: the main window.
    XTestFakeMotionEvent(display, -1, int(main->findWindowObject()->getAttrReal(CString("actual-x"))) + 100,
                         int(main->findWindowObject()->getAttrReal(CString("actual-y"))) + 100, CurrentTime);
    CTextView* inner = nullptr;
    ASSERT_TRUE(until([&] {
        if (pm->presetList->editBoxName.isEmpty()) return false;
        inner = dynamic_cast<CTextView*>(
            pm->presetList->findObject(CString((pm->presetList->editBoxName.toUtf8() + ".readout").c_str())));
        return inner && windowShared->keyFocusView == inner->fullName;
    }));
    settle5();
    keys({XK_Control_L}, XK_a);
    type("Verse");
    ASSERT_TRUE(until([&] { return !rows(inner).empty() && rows(inner)[0] == "Verse"; })) << rows(inner)[0];
    keys({}, XK_Return);
    ASSERT_TRUE(until([&] { return pm->presetCore.sharedBanks[0]->preset(1)->name.toUtf8() == "QRTG:Verse"; }));
    EXPECT_EQ(rows(pm->presetList), (std::vector<std::string>{"A", "Verse"}));
}

// The delete button's confirmation window of the editor's description: Cancel closes it and keeps the
// preset; the confirm button deletes it through the event bridge.
TEST_F(ManagerX11, X11DeleteAsksFirst) {
    auto* live = new qor::CAudioPresetBank;
    fillBank(*live, "Live", {"A", "B", "C"});
    pm->presetCore.sharedBanks.append(live);
    ASSERT_EQ(pm->presetCore.saveSharedBanks(), nullptr);
    settle5();
    select(pm, 2, 1);
    CView* button = pm->presetDeleteButton;
    ASSERT_NE(button, nullptr);
    auto ask = [&]() -> CView* {
        qor::CAttrMap params;
        const std::vector<std::pair<const char*, std::string>> values{
            {"popup-tag", "ui:win-confirmation"},
            {"is-popup-toggle-always-create", "1"},
            {"confirm-event", "preset-delete"},
            {"owner-window", pm->fullName.toUtf8()},
            {"title", "Delete preset?"},
            {"title-message", "Are you sure you want to delete selected preset?"},
            {"title-confirm", "[B]Delete[/B]"},
            {"title-close", "Cancel"}};
        for (const auto& [k, v] : values) params.findOrInsertText(k).setString(CString(v.c_str()));
        EXPECT_EQ(errorText(button->runEvent(CString("popup-toggle"), &params)), "");
        CView* window = nullptr;
        until([&] {
            // The popup's name is its renderer's; the window's root view is the renderer's parent.
            qor::CObject* renderer = button->popupWindowName.isEmpty() ? nullptr : button->findObject(button->popupWindowName);
            window = renderer ? dynamic_cast<CView*>(renderer->parent) : nullptr;
            return window != nullptr;
        });
        return window;
    };
    auto part = [](CView* window, const char* path) {
        return dynamic_cast<CView*>(window->findObject(CString((window->fullName.toUtf8() + "." + path).c_str())));
    };
    CView* window = ask();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(titleOf(window, "message"), "Are you sure you want to delete selected preset?");
    ASSERT_TRUE(until([&] { return part(window, "buttons.close")->area->totalRect.width > 0; }));
    ASSERT_TRUE(click(part(window, "buttons.close")));
    ASSERT_TRUE(until([&] { return button->findObject(button->popupWindowName) == nullptr; }));
    EXPECT_EQ(pm->presetCore.sharedBanks[0]->count(), 3);
    window = ask();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(until([&] { return part(window, "buttons.confirm")->area->totalRect.width > 0; }));
    ASSERT_TRUE(click(part(window, "buttons.confirm")));
    ASSERT_TRUE(until([&] { return rows(pm->presetList) == std::vector<std::string>{"A", "C"}; }))
        << rows(pm->presetList).size();
    EXPECT_EQ(pm->presetCore.sharedBanks[0]->count(), 2);
}

// The chooser's window closed without an answer: the dialog ends as cancelled, nothing is raised, and
// the next request runs.
TEST_F(ManagerX11, X11ChooserClosedByItsWindowCancels) {
    select(pm, 1, 0);
    ASSERT_EQ(errorText(pm->runEvent(CString("bank-load"))), "");
    ASSERT_EQ(errorText(pm->runEvent(CString("preset-load"))), "");
    ASSERT_TRUE(until([&] { return chooser->isOpen() && chooser->popupRoot(); }));
    EXPECT_EQ(qor::CFileDialog::instance().pendingCount(), 2);
    ASSERT_EQ(errorText(chooser->popupRoot()->runEvent(CString("close-window"))), "");
    // The second request's dialog follows.
    ASSERT_TRUE(until([&] { return qor::CFileDialog::instance().pendingCount() == 1 && chooser->isOpen(); }));
    ASSERT_TRUE(until([&] { return chooser->popupRoot() != nullptr; }));
    ASSERT_EQ(errorText(chooser->popupRoot()->runEvent(CString("close-window"))), "");
    ASSERT_TRUE(until([&] { return qor::CFileDialog::instance().pendingCount() == 0 && !chooser->isOpen(); }));
    EXPECT_EQ(pm->presetCore.sharedBanks.count(), 0);
}
