// The shared window state: the window list and modal blocking, the view under a point across windows,
// close requests, the roles, hover tracking, the hint line and the key focus.
#include "WindowsFixture.h"
#include "ErrorLocationSupport.h"

using namespace qor;
using namespace wintest;

namespace {

// Each case starts from a 300 x 200 main window with an inner border of 3 and a 50 x 20 button at
// (10, 10); secondary windows are opened from that button unless a view is given, so the button's
// window is their opener.
class StateTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // The inner border of 3 matters to the point lookup: a ring of that border plus one pixel
        // finds no view, so x 3.5 misses the main window while x 4 hits it, and on the right 296.5
        // misses while 296 hits.
        main = mainWindow("main", "0 0 300 200", {{"inner-border", "3"}});
        button = addView(main, "button", {{"rect", "10 10 50 20"}, {"z", "1"}});
        // Making the main window and the button logs events of their own; clearing here lets each
        // case compare only the events its own steps cause.
        log().clear();
    }
    // A secondary window opened from the button.
    TestRootView* secondary(const char* name, Attributes root = {}, CObject* under = nullptr) {
        // The 300 x 200 rect goes first and the caller's attributes are appended after it.
        Attributes attributes{{"rect", "0 0 300 200"}};
        for (const auto& a : root)
            attributes.push_back(a);
        return window(under ? under : button, windowSpec(name, attributes));
    }
    // Reads the root view's own is-blocked value, which is 1 while another modal window blocks it
    // and 0 otherwise.
    static int blocked(TestRootView* w) { return w->getAttrInt(S("is-blocked")); }
    TestRootView* main = nullptr;
    TestView* button = nullptr;
};

// Builds a chain: w2 modal from the button, w3 modal from a view inside w2, and a plain popup from
// a view inside w3, so only w3 and what was opened from it should stay usable.
TEST_F(StateTest, TheLastModalWindowBlocksEveryWindowButItsOwn) {
    EXPECT_EQ(blocked(main), 0);
    TestRootView* w2 = secondary("w2", {{"is-modal-window", "true"}});
    TestView* inW2 = addView(w2, "inside", {{"rect", "0 0 10 10"}});
    // Opening w3 from a view inside w2 makes w2 its opener, not the main window.
    TestRootView* w3 = secondary("w3", {{"is-modal-window", "true"}}, inW2);
    TestView* inW3 = addView(w3, "inside", {{"rect", "0 0 10 10"}});
    TestRootView* popup = secondary("popup", {}, inW3);
    // The main window and the earlier modal w2 are both blocked, while w3 and its popup stay at 0.
    EXPECT_EQ(blocked(main), 1);
    EXPECT_EQ(blocked(w2), 1) << "an earlier modal window is blocked too";
    EXPECT_EQ(blocked(w3), 0);
    EXPECT_EQ(blocked(popup), 0) << "the windows of the modal window stay usable";
    // The window renderer follows its root view's value (through the description's live link there).
    EXPECT_EQ(shared->windows.count(), 4);
    // W3 (and its popup) go: W2 is the modal window now.
    CObject::destroyObject(w3);
    // The count falls from 4 to 2 in one step: the popup opened from w3 is removed together with
    // w3.
    EXPECT_EQ(shared->windows.count(), 2);
    EXPECT_EQ(blocked(main), 1);
    EXPECT_EQ(blocked(w2), 0);
    // With no modal window left, the main window is unblocked again.
    CObject::destroyObject(w2);
    EXPECT_EQ(blocked(main), 0);
}

TEST_F(StateTest, AModalWindowInTheListClearsHoverAndHintAndNoModalOneLeavesThem) {
    // Hovering the button puts two views in the hover chain, the button and the main window that
    // holds it.
    ASSERT_EQ(errorText(shared->setHoverView(button)), "");
    TestRootView* plain = secondary("plain");
    EXPECT_EQ(shared->hoverChain.count(), 2) << "no modal window: the hover stays";
    log().clear();
    // Opening a modal window empties the hover chain, and mouse-exit reaches the innermost view
    // first, then its window.
    TestRootView* modal = secondary("modal", {{"is-modal-window", "true"}});
    EXPECT_EQ(shared->hoverChain.count(), 0);
    EXPECT_EQ(logWith("mouse-exit"), (std::vector<std::string>{"button:mouse-exit", "main:mouse-exit"}));
    (void)plain;
    (void)modal;
}

TEST_F(StateTest, TheViewUnderAPointAcrossWindows) {
    TestRootView* w2 = secondary("w2");
    // Both windows are 300 x 200, so with w2 at (100, 50) they overlap over x 100 to 300 and y 50
    // to 200; (150, 100) lies in both.
    system.place(main->renderer()->windowHandle, 0, 0);
    system.place(w2->renderer()->windowHandle, 100, 50);
    // Only in the main window; the border ring (inner border 3 plus one pixel) gives nothing.
    EXPECT_EQ(shared->getViewAtPoint(20, 15, false), button);
    EXPECT_EQ(shared->getViewAtPoint(3.5, 100, false), nullptr);
    EXPECT_EQ(shared->getViewAtPoint(4, 100, false), main);
    EXPECT_EQ(shared->getViewAtPoint(296.5, 10, false), nullptr);
    EXPECT_EQ(shared->getViewAtPoint(296, 10, false), main);
    EXPECT_EQ(shared->getViewAtPoint(2000, 100, false), nullptr);
    // Where both overlap the one above wins.
    EXPECT_EQ(shared->getViewAtPoint(150, 100, false), w2);
    // Raising the main window's parent handle in the recorded stacking puts it above w2, so the
    // overlap now yields the main window.
    system.raise(main->renderer()->parentWindowHandle);
    EXPECT_EQ(shared->getViewAtPoint(150, 100, false), main);
    // Neither found below the other (unknown stacking): the later one in the list.
    system.stacking.clear();
    EXPECT_EQ(shared->getViewAtPoint(150, 100, false), w2);
    // A blocked window is skipped: the one beneath is found.
    ASSERT_EQ(errorText(w2->setAttrInt(S("is-blocked"), 1, true)), "");
    ASSERT_EQ(errorText(w2->renderer()->setAttrInt(S("is-blocked"), 1, true)), "");
    EXPECT_EQ(shared->getViewAtPoint(150, 100, false), main);
    // In hint mode the nearest view with a hint.
    ASSERT_EQ(errorText(main->setAttribute(S("hint"), S("the main window"), true)), "");
    main->hint = S("the main window");
    EXPECT_EQ(shared->getViewAtPoint(20, 15, true), main);
}

// Without a window closer nothing would ever close the window: the request fails, and the window stays.
TEST_F(StateTest, ACloseRequestWithoutACloserFailsAndTheWindowStays) {
    // The pump runs after the closer is destroyed so that anything its removal posted is handled
    // before the close request.
    qor::CObject::destroyObject(closer);
    closer = nullptr;
    sys::pumpMessages();
    // The error carries location lines after its message, so only its first line is compared.
    const std::string error = errorText(main->renderer()->runEvent(S("close-window")));
    EXPECT_EQ(error.substr(0, error.find('\n')),
              "No window closer: unable to close window '" + main->renderer()->fullName.toNarrow() + "'.");
    EXPECT_TRUE(main->renderer()->isWindowCreated);
    EXPECT_EQ(logWith("pre-close-window"), std::vector<std::string>{});
    EXPECT_EQ(shared->windows.count(), 1);
}

// Asks the main window to close with one modal and two plain secondary windows open; the expected
// order is the modal one, then other before plain (the later registered first), then the main
// window.
TEST_F(StateTest, ACloseRequestAsksModalWindowsFirstThenTheRestLastRegisteredFirst) {
    secondary("modal", {{"is-modal-window", "true"}});
    secondary("plain");
    secondary("other");
    log().clear();
    ASSERT_EQ(errorText(main->renderer()->runEvent(S("close-window"))), "");
    EXPECT_EQ(logWith("pre-close-window"),
              (std::vector<std::string>{"modal:pre-close-window", "other:pre-close-window", "plain:pre-close-window",
                                        "main:pre-close-window"}));
    // Every window confirmed: the main window performs the close; its tree goes when the pump runs.
    EXPECT_FALSE(main->renderer()->isWindowCreated);
    EXPECT_NE(tree->findObject(S("ui.main")), nullptr);
    EXPECT_EQ(callsWith("quit"), std::vector<std::string>{});
    sys::pumpMessages();
    EXPECT_EQ(tree->findObject(S("ui.main")), nullptr);
    EXPECT_EQ(shared->windows.count(), 0);
    EXPECT_EQ(callsWith("quit"), std::vector<std::string>{"quit 0"}) << "the standalone main window ends the loop";
}

// The standalone main window is removed and the recorded calls cleared so that any quit seen
// afterwards can only come from the hosted window.
TEST_F(StateTest, RemovingTheMainWindowOfAHostedEditorPostsNoQuit) {
    CObject::destroyObject(main);
    system.calls.clear();
    // A foreign native window with a 640 x 480 rect is registered, and the tree's ParentWindow
    // names its handle, so the next main window is made as a child of it.
    system.foreign[0x4000] = CIntRect{0, 0, 640, 480};
    ASSERT_EQ(errorText(tree->setAttrInt(S("ParentWindow"), 0x4000, true)), "");
    TestRootView* hosted = mainWindow("hosted");
    ASSERT_TRUE(hosted->renderer()->isChildWindow);
    EXPECT_EQ(shared->getMainWindow(), hosted->renderer());
    CObject::destroyObject(hosted);
    // Removing a hosted main window posts no quit, and the shared data no longer names a main
    // window.
    EXPECT_TRUE(callsWith("quit").empty());
    EXPECT_EQ(shared->getMainWindow(), nullptr);
    EXPECT_TRUE(shared->mainWindow.isEmpty());
}

// A window made by createWindow alone (the renderer does not yet count it as its created window) still
// names the renderer as its receiver: removing the renderer destroys it, so no late message (a paint, a
// focus change) reaches the freed renderer.
TEST_F(StateTest, AWindowMadeByCreateWindowAloneGoesWithItsRenderer) {
    // With a zero size the renderer has not yet counted a window as created, which the next
    // assertion checks.
    TestRootView* lone = mainWindow("lone", "0 0 0 0");
    ASSERT_NE(lone, nullptr);
    CWindowRenderer* renderer = lone->renderer();
    ASSERT_FALSE(renderer->isWindowCreated);
    // The native window count is taken first so that exactly one window made by createWindow can
    // be checked to appear and then to go.
    const size_t before = system.windows.size();
    ASSERT_EQ(errorText(renderer->createWindow(300, 200)), "");
    ASSERT_EQ(system.windows.size(), before + 1);
    const sys::WindowHandle handle = renderer->windowHandle;
    ASSERT_NE(handle, 0u);
    CObject::destroyObject(lone);
    EXPECT_EQ(system.find(handle), nullptr) << "the native window outlived its renderer";
    EXPECT_EQ(system.windows.size(), before);
}

TEST_F(StateTest, GettersOfNamesThatNoLongerResolveGiveNull) {
    TestRootView* w2 = secondary("w2");
    // The popup and the last pressed window are stored by name and resolved again by each getter.
    shared->setPopup(button, w2->renderer());
    shared->setLastPressWindow(w2->renderer());
    EXPECT_EQ(shared->getPopupWindow(), w2->renderer());
    EXPECT_EQ(shared->getPopupRootView(), w2);
    CObject::destroyObject(w2);
    // Once w2 is destroyed the stored names no longer resolve, so every getter gives null.
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_EQ(shared->getPopupRootView(), nullptr);
    EXPECT_EQ(shared->getLastPressWindow(), nullptr);
    // Clearing the popup with two nulls also empties the stored opener name.
    shared->setPopup(nullptr, nullptr);
    EXPECT_TRUE(shared->popupOpener.isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// Hover.

class HoverTest : public StateTest {
protected:
    // Adds p inside the main window, q inside p and a disabled view d, then hovers p, so every
    // case starts with the chain p, main and an empty log.
    void SetUp() override {
        StateTest::SetUp();
        p = addView(main, "p", {{"rect", "100 100 100 80"}});
        q = addView(p, "q", {{"rect", "110 110 20 20"}});
        d = addView(main, "d", {{"rect", "250 10 20 20"}, {"is-disabled", "true"}});
        ASSERT_EQ(errorText(shared->setHoverView(p)), "");
        log().clear();
    }
    TestView *p = nullptr, *q = nullptr, *d = nullptr;
};

TEST_F(HoverTest, IntoAChildAndBackOut) {
    // Entering q sends mouse-enter only to q; p and main, still in the chain, get mouse-top-exit,
    // and the chain grows to three.
    ASSERT_EQ(errorText(shared->setHoverView(q)), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"q:mouse-enter", "p:mouse-top-exit", "main:mouse-top-exit"}));
    EXPECT_EQ(shared->hoverChain.count(), 3);
    log().clear();
    ASSERT_EQ(errorText(shared->setHoverView(p)), "");
    // Back on p, q leaves with mouse-exit and main again gets mouse-top-exit; p itself gets no
    // event.
    EXPECT_EQ(log(), (std::vector<std::string>{"q:mouse-exit", "main:mouse-top-exit"}));
    // The same first view again: nothing.
    log().clear();
    ASSERT_EQ(errorText(shared->setHoverView(p)), "");
    EXPECT_TRUE(log().empty());
    // Off every view.
    ASSERT_EQ(errorText(shared->setHoverView(nullptr)), "");
    // Leaving every view sends mouse-exit to each view of the chain, innermost first; a second
    // null request finds an empty chain and sends nothing.
    EXPECT_EQ(log(), (std::vector<std::string>{"p:mouse-exit", "main:mouse-exit"}));
    log().clear();
    ASSERT_EQ(errorText(shared->setHoverView(nullptr)), "");
    EXPECT_TRUE(log().empty());
}

TEST_F(HoverTest, ADisabledViewEntersWithoutMouseEnterAndLeavesWithMouseExit) {
    ASSERT_EQ(errorText(shared->setHoverView(d)), "");
    // Hovering the disabled d sends it no mouse-enter: p, which does not hold d, gets mouse-exit
    // and main gets mouse-top-exit.
    EXPECT_EQ(log(), (std::vector<std::string>{"p:mouse-exit", "main:mouse-top-exit"}));
    log().clear();
    ASSERT_EQ(errorText(shared->setHoverView(main)), "");
    // Going back to main, only d gets mouse-exit.
    EXPECT_EQ(log(), (std::vector<std::string>{"d:mouse-exit"}));
}

// A handler of q's mouse-enter asks for d and then for main while the update is running; both
// wait, and only main, the last, is applied after the update ends.
TEST_F(HoverTest, RequestsMadeDuringAnUpdateRunAfterItTheLastOneOnly) {
    hooks()["ui.main.p.q:mouse-enter"] = [this](CObject*, CAttrMap*) {
        EXPECT_EQ(errorText(shared->setHoverView(d)), "");
        EXPECT_EQ(errorText(shared->setHoverView(main)), "");
        logLine(q, "asked");
        return nullptr;
    };
    ASSERT_EQ(errorText(shared->setHoverView(q)), "");
    // The first update finishes (the top exits of p and main) before the pending request to main
    // runs and makes q and p exit; d never appears because its request was replaced.
    EXPECT_EQ(log(), (std::vector<std::string>{"q:mouse-enter", "q:asked", "p:mouse-top-exit", "main:mouse-top-exit",
                                               "q:mouse-exit", "p:mouse-exit"}));
    ASSERT_EQ(shared->hoverChain.count(), 1);
    EXPECT_EQ(shared->hoverChain[0]->toUtf8(), "ui.main");
}

// The handler queues a request to main and then fails; the failure must end the update, clear the
// busy and pending flags and drop the queued view.
TEST_F(HoverTest, AFailingHandlerEndsTheUpdateClearsTheBusyFlagAndDropsThePendingRequest) {
    hooks()["ui.main.p.q:mouse-enter"] = [this](CObject* object, CAttrMap*) {
        EXPECT_EQ(errorText(shared->setHoverView(main)), ""); // becomes pending
        return addError(nullptr, S("Test/Hook"), 9, object->fullName, S("enter failed"));
    };
    const std::string text = errorText(shared->setHoverView(q));
    // The error names the hook, the event dispatch on q and the hover update in the shared data,
    // one location per level it passed through.
    EXPECT_TRUE(errorlocation::matches(
        text, "enter failed\nTest/Hook( 9 ) // ui.main.p.q\nSources/Core/CObjectEvents( # ) // ui.main.p.q\n"
              "Sources/UI/CWindowSharedDataHover( # ) // ui.window-shared-data"))
        << text;
    EXPECT_FALSE(shared->isHoverUpdating);
    EXPECT_FALSE(shared->isHoverPending);
    EXPECT_TRUE(shared->pendingHoverView.isEmpty());
    // The chain kept what it had reached; later requests work again.
    EXPECT_EQ(shared->hoverChain.count(), 3);
    hooks().clear();
    log().clear();
    ASSERT_EQ(errorText(shared->setHoverView(p)), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"q:mouse-exit", "main:mouse-top-exit"}));
}

// ---------------------------------------------------------------------------------------------------
// Hints.

class HintTest : public StateTest {
protected:
    // Points the main window's status path at a view named window-status along its bottom; p has a
    // hint and q, inside it, has none.
    void SetUp() override {
        StateTest::SetUp();
        ASSERT_EQ(errorText(main->setAttribute(S("window-status-path"), S("window-status"), true)), "");
        status = addView(main, "window-status", {{"rect", "0 180 300 20"}});
        p = addView(main, "p", {{"rect", "100 100 100 80"}, {"hint", "P's hint"}});
        q = addView(p, "q", {{"rect", "110 110 20 20"}});
    }
    // The hint line is read back from the status view's title attribute.
    std::string title() { return status->getAttrString(S("title")).toUtf8(); }
    TestView *status = nullptr, *p = nullptr, *q = nullptr;
};

TEST_F(HintTest, TheNearestHintOfTheViewGoesToItsWindowsStatusObject) {
    // q has no hint, so the nearest one up its parents, p's, is shown, and the hint window
    // recorded is the main window's renderer.
    ASSERT_EQ(errorText(shared->setHintView(q, nullptr)), "");
    EXPECT_EQ(title(), "P's hint");
    EXPECT_EQ(shared->hintWindow.toUtf8(), "ui.main.window-renderer");
    ASSERT_EQ(errorText(shared->setHintView(button, nullptr)), "");
    EXPECT_EQ(title(), "");
    // Hints off: nothing stored; on again, nothing changes until another view comes.
    ASSERT_EQ(errorText(shared->setAttribute(S("is-show-hints"), S("false"), true)), "");
    ASSERT_EQ(errorText(shared->setHintView(q, nullptr)), "");
    EXPECT_EQ(shared->hintView.toUtf8(), "ui.main.button");
    // Turning hints back on does not redraw the line; only the next different view changes it.
    ASSERT_EQ(errorText(shared->setAttribute(S("is-show-hints"), S("true"), true)), "");
    EXPECT_EQ(title(), "");
    ASSERT_EQ(errorText(shared->setHintView(button, nullptr)), "");
    EXPECT_EQ(title(), "");
    ASSERT_EQ(errorText(shared->setHintView(q, nullptr)), "");
    EXPECT_EQ(title(), "P's hint");
    // Without a view the last window keeps the line, emptied.
    ASSERT_EQ(errorText(shared->setHintView(nullptr, nullptr)), "");
    EXPECT_EQ(title(), "");
    // updateHintText picks up a changed hint.
    ASSERT_EQ(errorText(shared->setHintView(q, nullptr)), "");
    // Changing the member directly shows nothing until updateHintText rereads the stored view's
    // nearest hint.
    p->hint = S("changed");
    ASSERT_EQ(errorText(shared->updateHintText()), "");
    EXPECT_EQ(title(), "changed");
}

TEST_F(HintTest, AnEmptyStatusPathIsTheRootViewAndAMissingStatusObjectIsAnError) {
    // An empty status path makes the root view itself the status object, so the main window's
    // title gets the hint.
    ASSERT_EQ(errorText(main->setAttribute(S("window-status-path"), S(""), true)), "");
    ASSERT_EQ(errorText(shared->setHintView(q, nullptr)), "");
    EXPECT_EQ(main->getAttrString(S("title")).toUtf8(), "P's hint");
    // A path that names no object makes the next hint change fail with the status error reported
    // from two levels of the hover code.
    ASSERT_EQ(errorText(main->setAttribute(S("window-status-path"), S("no-such-object"), true)), "");
    const std::string hint = errorText(shared->setHintView(p, nullptr));
    EXPECT_TRUE(errorlocation::matches(
        hint, "Unable to find window status object.\nSources/UI/CWindowSharedDataHover( # ) // "
              "ui.window-shared-data\n"
              "Sources/UI/CWindowSharedDataHover( # ) // ui.window-shared-data"))
        << hint;
}

// ---------------------------------------------------------------------------------------------------
// Key focus.

class FocusTest : public StateTest {
protected:
    // SetUp gives f the focus as a tab move and leaves the log uncleared, so the first case can
    // check the f:focus is-tab=1 entry it made.
    void SetUp() override {
        StateTest::SetUp();
        f = addView(main, "f", {{"rect", "0 0 10 10"}, {"is-focusable", "true"}});
        g = addView(main, "g", {{"rect", "20 0 10 10"}, {"is-focusable", "true"}});
        ASSERT_EQ(errorText(shared->setKeyFocus(main->renderer(), f, true)), "");
    }
    TestView *f = nullptr, *g = nullptr;
};

TEST_F(FocusTest, FocusMovesWithBlurAndFocus) {
    EXPECT_EQ(log(), (std::vector<std::string>{"f:focus is-tab=1"}));
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.f");
    log().clear();
    // Moving the focus blurs the old view before focusing the new one, and the tab flag is passed
    // through as 0.
    ASSERT_EQ(errorText(shared->setKeyFocus(main->renderer(), g, false)), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"f:blur", "g:focus is-tab=0"}));
    // The same view: no event.
    log().clear();
    ASSERT_EQ(errorText(shared->setKeyFocus(main->renderer(), g, false)), "");
    EXPECT_TRUE(log().empty());
    // A view that cannot take the focus: blur only, nobody has it, the window is recorded.
    ASSERT_EQ(errorText(shared->setKeyFocus(main->renderer(), button, false)), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"g:blur"}));
    EXPECT_TRUE(shared->keyFocusView.isEmpty());
    EXPECT_EQ(shared->keyFocusWindow.toUtf8(), "ui.main.window-renderer");
}

TEST_F(FocusTest, AChangeAskedFromAFocusHandlerIsIgnored) {
    // A handler of g's focus asks for f; the request made while the focus is being updated is
    // ignored, so g keeps the focus.
    hooks()["ui.main.g:focus"] = [this](CObject*, CAttrMap*) {
        EXPECT_EQ(errorText(shared->setKeyFocus(main->renderer(), f, false)), "");
        return nullptr;
    };
    ASSERT_EQ(errorText(shared->setKeyFocus(main->renderer(), g, false)), "");
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.g");
    // The two focus entries are f's from SetUp and g's; f is not focused a second time.
    EXPECT_EQ(logWith(":focus").size(), 2u);
}

TEST_F(FocusTest, AFailingHandlerClearsTheBusyFlag) {
    // The fail-event attribute makes the test view fail on the named event, here g's focus, with
    // the text focus failed.
    ASSERT_EQ(errorText(g->setAttribute(S("fail-event"), S("focus"), true)), "");
    const std::string text = errorText(shared->setKeyFocus(main->renderer(), g, false));
    EXPECT_NE(text.find("focus failed"), std::string::npos);
    EXPECT_NE(errorlocation::find(
                  text, "focus failed\nTest/View( 1 ) // ui.main.g\nSources/Core/CObjectEvents( # ) // "
                        "ui.main.g\nSources/UI/CWindowSharedDataHover( # ) // ui.window-shared-data"),
              std::string::npos)
        << text;
    // After the failure the busy flag is cleared, so the next focus change is not ignored.
    EXPECT_FALSE(shared->isKeyFocusUpdating);
    // f will fail on blur, which does not stop it from taking the focus; the failure shows only
    // when the focus is taken away with a null view.
    ASSERT_EQ(errorText(f->setAttribute(S("fail-event"), S("blur"), true)), "");
    ASSERT_EQ(errorText(shared->setKeyFocus(main->renderer(), f, false)), "");
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.f");
    const std::string blur = errorText(shared->setKeyFocus(nullptr, nullptr, false));
    EXPECT_NE(errorlocation::find(
                  blur, "blur failed\nTest/View( 1 ) // ui.main.f\nSources/Core/CObjectEvents( # ) // "
                        "ui.main.f\nSources/UI/CWindowSharedDataHover( # ) // ui.window-shared-data"),
              std::string::npos)
        << blur;
    // The failing blur also leaves the busy flag cleared.
    EXPECT_FALSE(shared->isKeyFocusUpdating);
}

} // namespace
