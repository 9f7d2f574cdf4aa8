// The window closer, the window opener, activation and popups, closing, and the style.
#include "WindowsFixture.h"

#include <cmath>

#include "Core/ObjectTestSupport.h"
#include "Platform/X11/X11Window.h"
#include "UI/CStyle.h"
#include "UI/CWindowClass.h"
#include "ErrorLocationSupport.h"

using namespace qor;
using namespace wintest;

namespace {

// ---------------------------------------------------------------------------------------------------
// The closer.

class CloserTest : public WindowsTest {
protected:
    // Builds a main window with three views a, b and c. The performer is the main window's
    // renderer name; a finished queue sends it perform-close-window, logged as
    // "main:perform-close-window". The log is cleared so each test sees only its own events.
    void SetUp() override {
        WindowsTest::SetUp();
        WindowSpec spec = windowSpec("main", {{"rect", "0 0 300 200"}}, {{"is-main-window", "true"}});
        spec.rendererTag = "test:window-renderer";
        spec.views = {{"a", {{"rect", "0 0 10 10"}}}, {"b", {{"rect", "0 0 10 10"}}}, {"c", {{"rect", "0 0 10 10"}}}};
        main = window(spec);
        performer = main->renderer()->fullName;
        log().clear();
    }
    // Sends a close answer to the closer as a window would. queue-id is fixed at 1, so this only
    // targets the first queue created in a fresh closer, as queueOfThree produces.
    void answer(const char* view, const char* name) {
        CAttrMap params;
        params.findOrInsertText("queue-id").setInt(1);
        params.findOrInsertText("window").setText((std::string("ui.main.") + view).c_str());
        ASSERT_EQ(errorText(closer->runEvent(S(name), &params)), "");
    }
    // Sets a view's close-answer attribute. The tests use it to make the view deny, fail or give
    // no answer ("none") when it receives pre-close-window; views left alone confirm.
    void setAnswer(const char* view, const char* value) {
        ASSERT_EQ(errorText(main->findChild(S(view))->setAttribute(S("close-answer"), S(value), true)), "");
    }
    // Counts how often the performer was told to close.
    int performed() const { return int(logWith("perform-close-window").size()); }
    // A queue of the three views (1 in a fresh closer).
    int32_t queueOfThree() {
        // Adds the three views in order a, b, c; the closer asks them in that order.
        const int32_t id = closer->createQueue(performer);
        for (const char* v : {"a", "b", "c"})
            closer->addQueueWindow(id, S((std::string("ui.main.") + v).c_str()));
        return id;
    }
    // Set in SetUp and owned by the tree.
    TestRootView* main = nullptr;
    CString performer;
};

// Ids start at 1 and keep counting even after a queue is removed, so id 3 follows the removed
// queue 2. A queue with no windows is performed and removed inside startQueue.
TEST_F(CloserTest, IdsCountUpAndAnEmptyQueueIsPerformedAtOnce) {
    EXPECT_EQ(closer->createQueue(performer), 1);
    EXPECT_EQ(closer->createQueue(performer), 2);
    ASSERT_EQ(errorText(closer->startQueue(2)), "");
    EXPECT_EQ(performed(), 1);
    EXPECT_EQ(closer->findQueue(2), nullptr);
    EXPECT_EQ(closer->createQueue(performer), 3) << "ids are never reused";
}

// Confirming views answer inside their pre-close-window, so the whole queue completes and is
// removed before startQueue returns.
TEST_F(CloserTest, ThreeConfirmationsPerformOnceInsideTheThirdRequest) {
    const int32_t id = queueOfThree();
    ASSERT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"a:pre-close-window", "b:pre-close-window", "c:pre-close-window",
                                               "main:perform-close-window"}));
    EXPECT_EQ(closer->findQueue(id), nullptr);
}

// b denies after a has confirmed, so the queue is cancelled at once. c is never asked and the
// performer gets nothing.
TEST_F(CloserTest, DenialOrders) {
    // A denial after every earlier window answered cancels: the performer hears nothing.
    setAnswer("b", "deny");
    int32_t id = queueOfThree();
    ASSERT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_EQ(closer->findQueue(id), nullptr);
    EXPECT_EQ(performed(), 0);
    EXPECT_EQ(logWith("c:pre-close-window").size(), 0u) << "nobody after the cancelling window is asked";
}

// a gives no answer, so b's denial cannot cancel yet. The queue waits for a.
TEST_F(CloserTest, ADenialBeforeAnEarlierAnswerWaitsForIt) {
    setAnswer("a", "none");
    setAnswer("b", "deny");
    const int32_t id = queueOfThree();
    ASSERT_EQ(errorText(closer->startQueue(id)), "");
    ASSERT_NE(closer->findQueue(id), nullptr) << "b's denial waits for a";
    // A later confirmation of a leaves it waiting without performing (b denied) ...
    answer("a", "confirm-close-window");
    ASSERT_NE(closer->findQueue(id), nullptr);
    EXPECT_EQ(performed(), 0);
    // ... a second answer of b overwrites its denial: now every window confirmed.
    answer("b", "confirm-close-window");
    EXPECT_EQ(performed(), 1);
    EXPECT_EQ(closer->findQueue(id), nullptr);
}

// b's stored denial stands, so the queue is cancelled as soon as a also denies.
TEST_F(CloserTest, ALaterDenialOfTheEarlierWindowCancels) {
    setAnswer("a", "none");
    setAnswer("b", "deny");
    const int32_t id = queueOfThree();
    ASSERT_EQ(errorText(closer->startQueue(id)), "");
    answer("a", "deny-close-window");
    EXPECT_EQ(closer->findQueue(id), nullptr);
    EXPECT_EQ(performed(), 0);
}

// The second add of the same name is ignored. Keeping both entries would leave one waiting for an
// answer that never comes.
TEST_F(CloserTest, ANameAddedTwiceIsKeptOnceSoTheCloseCompletes) {
    setAnswer("a", "none");
    const int32_t id = closer->createQueue(performer);
    closer->addQueueWindow(id, S("ui.main.a"));
    closer->addQueueWindow(id, S("ui.main.a"));
    ASSERT_EQ(closer->findQueue(id)->windows.count(), 1);
    ASSERT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_EQ(logWith("pre-close-window").size(), 1u);
    // An answer from a window that is not in the queue marks nothing.
    answer("c", "confirm-close-window");
    EXPECT_EQ(performed(), 0);
    answer("a", "confirm-close-window");
    EXPECT_EQ(performed(), 1);
}

// b failing its request drops the queue without returning an error, and c is never asked.
TEST_F(CloserTest, AFailingRequestDropsTheQueueAndAMissingWindowIsAnError) {
    setAnswer("b", "fail");
    int32_t id = queueOfThree();
    ASSERT_EQ(errorText(closer->startQueue(id)), "");
    EXPECT_EQ(closer->findQueue(id), nullptr);
    EXPECT_EQ(performed(), 0);
    EXPECT_EQ(logWith("c:pre-close-window").size(), 0u);
    // A window that does not resolve: the error, the queue stays.
    id = closer->createQueue(performer);
    closer->addQueueWindow(id, S("ui.main.gone"));
    const std::string text = errorText(closer->startQueue(id));
    EXPECT_NE(text.find("Unable to find object 'ui.main.gone'"), std::string::npos) << text;
    EXPECT_NE(
        errorlocation::find(text, "Sources/UI/CWindowCloser( # ) // ui.window-shared-data.window-closer"),
        std::string::npos);
    EXPECT_NE(closer->findQueue(id), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// The opener: windows made from templates of the shared root.

class OpenerTest : public WindowsTest {
protected:
    // Registers three window templates under the shared root. The popup has a render timer and a
    // deactivate timer; the dialog has only a render timer; the broken one has no render timer, so
    // creating it fails on the lookup ".render-timer". The views button (the usual opener) and
    // closing (the window waited for) are added to the main window.
    void SetUp() override {
        WindowsTest::SetUp();
        using objtest::Entry;
        auto windowTemplate = [](const char* name, Attributes root, bool popup, bool withRenderTimer) {
            Entry body;
            for (const auto& [k, v] : root)
                body.attr(k, v);
            Entry renderer("test:window-renderer", "window-renderer");
            if (withRenderTimer) renderer.child(Entry("core:timer", "render-timer").attr("fps", "30"));
            if (popup) renderer.child(Entry("core:timer", "deactivate-timer").attr("fps", "30"));
            body.child(renderer);
            return objtest::templateEntry(name, "test:root-view", body);
        };
        Entry root("", "");
        root.child(windowTemplate("test-popup",
                                  {{"rect", "0 0 80 60"}, {"is-popup-window", "true"}, {"window-alignment", "bottom"}},
                                  true, true))
            .child(windowTemplate("test-dialog", {{"rect", "0 0 80 60"}, {"window-alignment", "bottom"}}, false, true))
            .child(windowTemplate("test-broken", {{"rect", "0 0 80 60"}, {"window-alignment", "bottom"}}, false, false));
        // The counter gives each SetUp a description name that has not been registered before.
        static int counter = 0;
        const std::string name = "windows-templates-" + std::to_string(counter++);
        objtest::registerDescription(name, objtest::compile(root));
        ASSERT_EQ(errorText(tree->loadFromResource(S(name.c_str()), false)), "");
        main = mainWindow();
        button = addView(main, "button", {{"rect", "10 10 50 20"}});
        waited = addView(main, "closing", {{"rect", "0 0 1 1"}});
        log().clear();
    }
    // Asks the shared data to open the template from the button, or from the given view. An empty
    // waitFor opens at once. showError routes a creation failure to the opener instead of
    // returning it.
    CError* request(const char* tag, const char* name, const char* waitFor = "", bool showError = false,
                    TestView* from = nullptr) {
        CAttrMap attributes;
        attributes.findOrInsertText("opener").setText("ui.main.button");
        return shared->openPopup((from ? from : button)->fullName, S(tag), S(name), attributes, S(waitFor), showError);
    }
    // Windows that are opened become children of the opening view, so they are looked up under the
    // button.
    CObject* made(const char* name) { return button->findChild(S(name)); }
    TestRootView* main = nullptr;
    TestView* button = nullptr;
    TestView* waited = nullptr;
};

// With nothing to wait for, the window is created inside the request, so no queue entry or update
// timer is made.
TEST_F(OpenerTest, ARequestWithNothingToWaitForOpensAtOnceWithoutATimer) {
    ASSERT_EQ(errorText(request("test-popup", "list1")), "");
    CObject* list = made("list1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(opener->requests.count(), 0);
    EXPECT_EQ(opener->timer, nullptr);
    EXPECT_EQ(opener->findChild(S("update-timer")), nullptr);
    EXPECT_EQ(logWith("popup-created"),
              (std::vector<std::string>{"button:popup-created is-popup=1 window=ui.main.button.list1.window-renderer"}));
    // Opening a popup registers its renderer and opener with the shared data.
    EXPECT_EQ(shared->getPopupWindow(), dynamic_cast<TestRootView*>(list)->renderer()) << "popup-changed reached the window";
    EXPECT_EQ(shared->popupOpener.toUtf8(), "ui.main.button");
    // A window that is not a popup: no popup-changed, "is-popup" 0.
    log().clear();
    // A non-popup window logs is-popup=0 and leaves the earlier popup registration in place.
    ASSERT_EQ(errorText(request("test-dialog", "dialog")), "");
    EXPECT_EQ(logWith("popup-created"),
              (std::vector<std::string>{"button:popup-created is-popup=0 window=ui.main.button.dialog.window-renderer"}));
    EXPECT_EQ(shared->getPopupWindow(), dynamic_cast<TestRootView*>(list)->renderer());
}

// Three waiting requests give two entries: the button's second request replaces its first in
// place, behind the request made from waited.
TEST_F(OpenerTest, AWaitingRequestIsReplacedInPlaceAndTimesOutAfterMoreThanItsTimeOut) {
    CWindowRenderer* r = main->renderer();
    alignRenderTime(r);
    ASSERT_EQ(errorText(request("test-dialog", "other", "ui.main.closing", false, waited)), "");
    ASSERT_EQ(errorText(request("test-popup", "first", "ui.main.closing")), "");
    ASSERT_EQ(errorText(request("test-popup", "second", "ui.main.closing")), "");
    ASSERT_EQ(opener->requests.count(), 2);
    EXPECT_EQ(opener->requests[1]->name.toUtf8(), "second") << "replaced in place, behind the earlier request";
    ASSERT_NE(opener->timer, nullptr);
    EXPECT_EQ(opener->timer->fullName.toUtf8(), "ui.window-shared-data.window-opener.update-timer");
    // The poll timer is created with the first waiting request at 15 fps.
    EXPECT_EQ(opener->timer->getAttrInt(S("fps")), 15);
    // Exactly 5 seconds of render time: not yet.
    sys::advanceManualClock(5000);
    ASSERT_EQ(errorText(r->render()), "");
    ASSERT_EQ(errorText(opener->onUpdateTimer()), "");
    EXPECT_EQ(opener->requests.count(), 2);
    // Beyond: both dropped, nothing opened; the timer goes with the last request.
    sys::advanceManualClock(1);
    ASSERT_EQ(errorText(r->render()), "");
    ASSERT_EQ(errorText(opener->onUpdateTimer()), "");
    EXPECT_EQ(opener->requests.count(), 0);
    EXPECT_EQ(made("second"), nullptr);
    // The field is cleared at once, but the timer object only leaves the tree once posted messages
    // are handled.
    EXPECT_EQ(opener->timer, nullptr);
    sys::pumpMessages();
    EXPECT_EQ(opener->findChild(S("update-timer")), nullptr);
    // A later waiting request makes a fresh timer.
    ASSERT_EQ(errorText(request("test-popup", "third", "ui.main.closing")), "");
    ASSERT_NE(opener->timer, nullptr);
    EXPECT_EQ(opener->timer->getAttrInt(S("fps")), 15);
}

// Without render passes, 60 s of clock time expires nothing. Destroying the awaited window lets
// the next timer tick open the popup.
TEST_F(OpenerTest, WithoutRenderPassesTheTimeStandsStillAndTheTimerServesTheQueue) {
    ASSERT_EQ(errorText(request("test-popup", "list", "ui.main.closing")), "");
    sys::advanceManualClock(60000);
    ASSERT_EQ(errorText(opener->onUpdateTimer()), "");
    EXPECT_EQ(opener->requests.count(), 1);
    // The awaited window goes: the next tick of the poll timer opens the popup.
    CObject::destroyObject(waited);
    tick(70);
    EXPECT_NE(made("list"), nullptr);
    EXPECT_EQ(opener->requests.count(), 0);
}

// Once the requesting view is gone, its request is dropped when the timer runs, with no error and
// no events.
TEST_F(OpenerTest, ARequestWhoseOpenerWentIsDroppedSilently) {
    TestView* other = addView(main, "other", {{"rect", "0 0 5 5"}});
    ASSERT_EQ(errorText(request("test-dialog", "gone", "ui.main.closing", false, other)), "");
    CObject::destroyObject(other);
    CObject::destroyObject(waited);
    log().clear();
    ASSERT_EQ(errorText(opener->onUpdateTimer()), "");
    EXPECT_EQ(opener->requests.count(), 0);
    EXPECT_TRUE(log().empty());
}

// The failing creation is returned by this call, and the half-made window is removed. The call
// returns at the failure, so the request behind it stays for the next call, which drops it because
// its opener, waited, was destroyed.
TEST_F(OpenerTest, AFailedCreationIsReportedOnceAndHoldsNoRequestBack) {
    ASSERT_EQ(errorText(request("test-broken", "broken", "ui.main.closing")), "");
    ASSERT_EQ(errorText(request("test-dialog", "after", "ui.main.closing", false, waited)), "");
    CObject::destroyObject(waited);
    const std::string text = errorText(opener->onUpdateTimer());
    EXPECT_NE(text.find("Unable to find object '.render-timer'"), std::string::npos) << text;
    EXPECT_NE(errorlocation::find(text, "Sources/UI/CWindowOpener( # )"), std::string::npos) << text;
    EXPECT_NE(errorlocation::find(text, "Sources/UI/CWindowOpener( # )"), std::string::npos) << text;
    EXPECT_EQ(made("broken"), nullptr) << "a half-made window is taken out again";
    EXPECT_EQ(opener->requests.count(), 1) << "the failed request left the queue";
    ASSERT_EQ(errorText(opener->onUpdateTimer()), "");
    EXPECT_NE(waited, nullptr);
    EXPECT_EQ(opener->requests.count(), 0);
    // The error is shown through the opening view when asked to.
    log().clear();
    // With showError, the request succeeds and the error text reaches the button's shown errors
    // instead.
    ASSERT_EQ(errorText(request("test-broken", "shown", "", true)), "");
    EXPECT_EQ(log(), std::vector<std::string>{"button:error shown"});
    EXPECT_NE(button->shownErrors.at(0).find("Unable to find object '.render-timer'"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------
// Activation, popups and closing.

class PopupTest : public OpenerTest {
protected:
    // Each popup test starts with "list" open as the registered popup and the log cleared.
    void SetUp() override {
        OpenerTest::SetUp();
        ASSERT_EQ(errorText(request("test-popup", "list")), "");
        list = dynamic_cast<TestRootView*>(made("list"));
        ASSERT_NE(list, nullptr);
        popup = list->renderer();
        log().clear();
    }
    TestRootView* list = nullptr;
    CWindowRenderer* popup = nullptr;
};

TEST_F(PopupTest, ADeactivatedPopupClosesAtTheNextTickAndItsTreeGoesLater) {
    // The hook checks that the opener hears popup-closed while the popup's system window still
    // exists.
    hooks()["ui.main.button:popup-closed"] = [this](CObject*, CAttrMap*) {
        EXPECT_TRUE(popup->isWindowCreated) << "popup-closed comes before the window is destroyed";
        return nullptr;
    };
    // Deactivating a window that is not the popup changes nothing.
    ASSERT_EQ(errorText(main->renderer()->runEvent(S("deactivate-window"))), "");
    EXPECT_FALSE(popup->getAttrBool(S("popup-deactivated")));
    ASSERT_EQ(errorText(popup->runEvent(S("deactivate-window"))), "");
    EXPECT_TRUE(popup->getAttrBool(S("popup-deactivated")));
    // The deactivation is acted on at the next timer tick: the window is destroyed and
    // unregistered. The object tree stays until the posted release is handled.
    tick(34);
    EXPECT_EQ(logWith("popup-closed"), std::vector<std::string>{"button:popup-closed"});
    EXPECT_FALSE(popup->isWindowCreated);
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_NE(made("list"), nullptr) << "the tree lives until the posted release is handled";
    sys::pumpMessages();
    EXPECT_EQ(made("list"), nullptr);
}

TEST_F(PopupTest, ReactivationOfAWindowBelowThePopupCancelsTheDeactivation) {
    TestView* entry = addView(list, "entry", {{"rect", "0 0 10 10"}});
    // sub is opened from a view inside the popup, so it counts as a window below the popup.
    ASSERT_EQ(errorText(request("test-dialog", "sub", "", false, entry)), "");
    CWindowRenderer* sub = dynamic_cast<TestRootView*>(entry->findChild(S("sub")))->renderer();
    ASSERT_EQ(errorText(popup->runEvent(S("deactivate-window"))), "");
    ASSERT_EQ(errorText(sub->runEvent(S("activate-window"))), "");
    EXPECT_FALSE(popup->getAttrBool(S("popup-deactivated")));
    tick(34);
    EXPECT_TRUE(popup->isWindowCreated);
    // The main window's activation does not cancel it.
    ASSERT_EQ(errorText(popup->runEvent(S("deactivate-window"))), "");
    ASSERT_EQ(errorText(main->renderer()->runEvent(S("activate-window"))), "");
    EXPECT_TRUE(popup->getAttrBool(S("popup-deactivated")));
}

// When the opener's popup-closed fails, perform-close-window returns that error with each layer's
// location, and the popup stays created and registered.
TEST_F(PopupTest, AFailingPopupClosedKeepsThePopupOpen) {
    ASSERT_EQ(errorText(button->setAttribute(S("fail-event"), S("popup-closed"), true)), "");
    const std::string text = errorText(popup->runEvent(S("perform-close-window")));
    EXPECT_NE(errorlocation::find(
                  text, "popup-closed failed\nTest/View( 1 ) // ui.main.button\n"
                        "Sources/Core/CObjectEvents( # ) // ui.main.button\n"
                        "Sources/UI/CWindowRendererLife( # ) // ui.main.button.list.window-renderer\n" +
                            errorlocation::sourceLocation("Sources/UI/CWindowRenderer.cpp",
                                                          "::onPerformCloseWindow, __LINE__>") +
                            "\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(popup->isWindowCreated);
    EXPECT_EQ(shared->getPopupWindow(), popup);
}

TEST_F(PopupTest, PopupChangedWithNothingClearsTheRegistrationAndPopupCloseClosesThePopup) {
    // popup-close closes the window directly.
    ASSERT_EQ(errorText(popup->runEvent(S("popup-close"))), "");
    EXPECT_FALSE(popup->isWindowCreated);
    ASSERT_EQ(errorText(request("test-popup", "again")), "");
    ASSERT_NE(shared->getPopupWindow(), nullptr);
    CAttrMap empty;
    // popup-changed with an empty map clears both the registered window and the opener name.
    ASSERT_EQ(errorText(main->renderer()->runEvent(S("popup-changed"), &empty)), "");
    EXPECT_EQ(shared->getPopupWindow(), nullptr);
    EXPECT_TRUE(shared->popupOpener.isEmpty());
}

TEST_F(PopupTest, FocusLossKeepsTheKeyFocusDuringTheGraceTime) {
    TestView* edit = addView(main, "edit", {{"rect", "0 0 10 10"}, {"is-focusable", "true"}});
    CWindowRenderer* r = main->renderer();
    ASSERT_EQ(errorText(shared->setKeyFocus(r, edit, false)), "");
    tick(10);
    ASSERT_EQ(errorText(r->render()), "");
    // The grace period ends 0.2 s of render time after the current pass.
    r->focusLostGraceUntil = renderTime() + 0.2; // as a text view does when it takes the focus
    sys::advanceManualClock(150);
    ASSERT_EQ(errorText(r->render()), "");
    // At 150 ms the grace period is still running, so losing focus keeps the key focus. No
    // mouse-button-reset is sent while a popup is open.
    ASSERT_EQ(errorText(r->runEvent(S("focus-lost"))), "");
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.edit");
    EXPECT_TRUE(logWith("mouse-button-reset").empty()) << "a popup is open";
    sys::advanceManualClock(100);
    ASSERT_EQ(errorText(r->render()), "");
    // At 250 ms, past the 200 ms grace period, losing focus clears the key focus.
    ASSERT_EQ(errorText(r->runEvent(S("focus-lost"))), "");
    EXPECT_TRUE(shared->keyFocusView.isEmpty());
}

TEST_F(WindowsTest, CloseAppClosesAStandaloneMainWindowWithEveryWindowBelowIt) {
    TestRootView* main = mainWindow();
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    TestRootView* dialog = window(button, windowSpec("dialog", {{"rect", "0 0 30 30"}}));
    ASSERT_NE(dialog, nullptr);
    // close-app from the dialog asks the dialog first, then its main window, then closes the main
    // window. The tree is removed only after messages are pumped.
    ASSERT_EQ(errorText(dialog->renderer()->runEvent(S("close-app"))), "");
    EXPECT_EQ(logWith("pre-close-window"), (std::vector<std::string>{"dialog:pre-close-window", "main:pre-close-window"}));
    EXPECT_FALSE(main->renderer()->isWindowCreated);
    sys::pumpMessages();
    EXPECT_EQ(tree->findObject(S("ui.main")), nullptr);
    EXPECT_EQ(shared->windows.count(), 0);
    EXPECT_TRUE(system.windows.empty()) << "the dialog's window went with the tree";
}

// The window manager's close request (WM_DELETE_WINDOW) to a window other than the main window closes
// that window as its own close button does ("close-window"); the main window stays.
TEST_F(WindowsTest, ACloseRequestFromTheWindowSystemClosesADialogAlone) {
    TestRootView* main = mainWindow();
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    TestRootView* dialog = window(button, windowSpec("dialog", {{"rect", "0 0 30 30"}}));
    ASSERT_NE(dialog, nullptr);
    log().clear();
    // The close message to a non-main window is handled by returning 0 and closes only that
    // window, once messages are pumped.
    EXPECT_EQ(uiWindowProc(dialog->renderer()->windowHandle, sys::x11::kMsgClose, 0, 0), 0);
    sys::pumpMessages();
    EXPECT_EQ(logWith("pre-close-window"), (std::vector<std::string>{"dialog:pre-close-window"}));
    EXPECT_EQ(tree->findObject(S("ui.main.button.dialog")), nullptr) << "the dialog closed";
    EXPECT_TRUE(main->renderer()->isWindowCreated);
    EXPECT_EQ(shared->windows.count(), 1);
}

TEST_F(WindowsTest, DestroyingAWindowNeverCreatedChangesNothing) {
    // With no-content-ready, the system window is never created. destroyWindow then makes no
    // system calls and keeps the timers.
    TestRootView* main = mainWindow("main", "0 0 300 200", {{"no-content-ready", "true"}});
    CWindowRenderer* r = main->renderer();
    system.calls.clear();
    r->destroyWindow(true);
    EXPECT_NE(r->renderTimer, nullptr) << "the timers stay";
    EXPECT_TRUE(system.calls.empty());
}

// ---------------------------------------------------------------------------------------------------
// The style.

TEST_F(WindowsTest, TheStyleSwitchesSetEveryDerivedAttribute) {
    auto* style = dynamic_cast<CStyle*>(tree->findObject(S("ui.style")));
    ASSERT_NE(style, nullptr);
    struct Row {
        const char *flat, *shadows, *spotlight, *textures;
        const char* imageSet;
        int lightHidden, shadowHidden;
        const char* spread;
        double gradient, scrollerShadow, texture;
        const char *panel, *panelGradient;
    } rows[] = {
        {"false", "true", "true", "true", "shared::is.button", 0, 0, "0", 0.66, 0.33, 1.0, "Panel", "PanelGradient"},
        {"true", "true", "true", "true", "shared::is.buttonreal", 0, 0, "1", 0.0, 0.33, 0.5, "Panel", "PanelGradient"},
        {"true", "true", "true", "false", "shared::is.buttonreal", 0, 0, "1", 0.0, 0.33, 0.0, "Panel",
         "RealisticPanelGradient"},
        {"false", "true", "false", "true", "shared::is.button", 1, 0, "0", 1.0, 0.33, 1.0, "Panel", "PanelGradient"},
        {"false", "false", "true", "false", "shared::is.button", 0, 1, "0", 0.66, 0.0, 0.33, "RealisticPanel",
         "RealisticPanelGradient"},
    };
    for (const Row& row : rows) {
        for (const auto& [name, value] : {std::pair{"ui-flat-panels", row.flat}, std::pair{"ui-shadows", row.shadows},
                                          std::pair{"ui-spotlight", row.spotlight}, std::pair{"ui-textures", row.textures}})
            ASSERT_EQ(errorText(style->setAttribute(S(name), S(value), true)), "");
        // The four switch values joined together label each failing row.
        const std::string what = std::string(row.flat) + row.shadows + row.spotlight + row.textures;
        EXPECT_EQ(style->getAttrString(S("button-image-set")).toUtf8(), row.imageSet) << what;
        EXPECT_EQ(style->getAttrInt(S("is-global-light-hidden")), row.lightHidden) << what;
        EXPECT_EQ(style->getAttrInt(S("is-shadow-hidden")), row.shadowHidden) << what;
        EXPECT_EQ(style->getAttrString(S("title-frame-spread")).toUtf8(), row.spread) << what;
        EXPECT_DOUBLE_EQ(style->getAttrReal(S("overlay-gradient-opacity")), row.gradient) << what;
        EXPECT_DOUBLE_EQ(style->getAttrReal(S("scroller-shadow-opacity")), row.scrollerShadow) << what;
        EXPECT_DOUBLE_EQ(style->getAttrReal(S("overlay-texture-opacity")), row.texture) << what;
        EXPECT_EQ(style->getAttrString(S("panel-color")).toUtf8(), row.panel) << what;
        EXPECT_EQ(style->getAttrString(S("panel-gradient-color")).toUtf8(), row.panelGradient) << what;
    }
}

TEST_F(WindowsTest, ASwitchRedrawsEveryWindowAndSkipsNamesThatNoLongerResolve) {
    TestRootView* main = mainWindow();
    TestView* button = addView(main, "button", {{"rect", "10 10 50 20"}});
    TestRootView* dialog = window(button, windowSpec("dialog", {{"rect", "0 0 30 30"}}));
    ASSERT_NE(dialog, nullptr);
    // A name that no longer resolves is added to the window list; the redraw must skip it without
    // an error.
    shared->windows.append(S("ui.gone.window-renderer"));
    log().clear();
    CObject* style = tree->findObject(S("ui.style"));
    // The redraw happens even though the switch changes no derived value.
    ASSERT_EQ(errorText(style->setAttribute(S("ui-shadows"), S("true"), true)), "") << "no derived value changes";
    EXPECT_EQ(logWith("invalidate"), (std::vector<std::string>{"main:invalidate", "dialog:invalidate"}));
    // The list holds pointers that are deleted when removed, so the added entry is freed before it
    // is taken out.
    delete shared->windows[shared->windows.count() - 1];
    shared->windows.removeAt(shared->windows.count() - 1);
    // The next pass redraws them whole.
    log().clear();
    // The invalidation makes the next render pass draw the main window.
    ASSERT_EQ(errorText(main->renderer()->render()), "");
    EXPECT_FALSE(logWith("main:draw").empty());
}

} // namespace
