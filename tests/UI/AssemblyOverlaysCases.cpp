// The editor's overlays and its error window, as the description places them: the panels' light and
// gradient that the "Spotlight" switch of the global settings drives, the cover of a window blocked by a
// modal window, the error window a window button shows when its window cannot open, and the popups'
// deactivate timer.
#include "AssemblySupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "Core/CSharedAttribute.h"
#include "Core/CTimer.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/Controls/CWinErrorMessage.h"

namespace asmtest {
namespace {

class AssemblyOverlays : public AssemblyTest {
protected:
    // Writes two pictures compared by a case: after a failure into the folder of actual pictures, and
    // always when QOR_ASSEMBLY_SHOTS names a folder (to look at).
    void savePair(const char* name, const qor::CLinearBitmap& a, const qor::CLinearBitmap& b) const {
        const std::string folder = pictureFolder(QOR_ASSEMBLY_ACTUAL_DIR);
        if (folder.empty()) return;
        viewstest::savePng(folder + "/" + name + "-a.png", a);
        viewstest::savePng(folder + "/" + name + "-b.png", b);
    }
};

// ---------------------------------------------------------------------------------------------------
// The error window

// Every button that opens a window: when the window cannot be made (here the window system refuses
// it), the button shows the error window with the error's first line, which closes with its button.
TEST_F(AssemblyOverlays, AWindowButtonShowsTheErrorWindowWhenItsWindowCannotOpen) {
    const struct {
        const char* window; // the button's window, opened first from the main window's button; or null
        const char* button; // the failing button (in the main window, or in `window`)
    } doors[] = {
        {nullptr, "ui.main-window.header.open-settings"},
        {nullptr, "ui.main-window.header.open-routing"},
        {nullptr, "ui.main-window.header.open-preset-manager"},
        {"ui.main-window.header.open-settings", "content.windows.global-settings"},
        {"ui.main-window.header.open-settings", "content.windows.whatsnew"},
        {"ui.main-window.header.open-routing", "footer.presets"},
        {"ui.main-window.header.open-routing", "footer.group-names"},
        {"ui.main-window.header.open-routing", "footer.channel-labels"},
    };
    for (const auto& d : doors) {
        SCOPED_TRACE(d.button);
        qor::CView* owner = nullptr;
        qor::CView* button = view(d.button);
        if (d.window) {
            ASSERT_EQ(click(d.window), "");
            owner = windowOf(view(d.window));
            ASSERT_NE(owner, nullptr);
            button = in(owner, d.button);
        }
        ASSERT_NE(button, nullptr);
        const size_t before = renderers().size();
        system.refuseCreation = 13;
        EXPECT_EQ(click(button), "");
        EXPECT_EQ(system.refuseCreation, 0) << "no window was asked for";
        auto* error = dynamic_cast<qor::CWinErrorMessage*>(windowOf(button));
        ASSERT_NE(error, nullptr) << "no error window";
        EXPECT_EQ(renderers().size(), before + 1) << "the error window alone opened";
        EXPECT_EQ(rendererOf(error)->getAttrString(S("title")).toNarrow(), "Error occured");
        EXPECT_EQ(error->getAttrString(S("title-message")).toNarrow(), "Unable to create window (error 13).");
        EXPECT_EQ(paragraphs(in(error, "message")), std::vector<std::string>{"Unable to create window (error 13)."});
        ASSERT_NE(pixels(rendererOf(error)), nullptr) << "the error window was not painted";
        const std::string name = error->fullName.toNarrow();
        ASSERT_EQ(click(in(error, "buttons.close")), "");
        EXPECT_EQ(find(name), nullptr);
        if (owner) {
            ASSERT_EQ(errorText(owner->runEvent(S("close-window"))), "");
        }
        settle();
        EXPECT_EQ(renderers().size(), 1u) << "the main window alone";
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------
// The blocker

// A modal window (here the error window) blocks the main window: the main window's cover is shown over
// all of it, and goes with the modal window, leaving the main window's pixels as they were.
TEST_F(AssemblyOverlays, ABlockedMainWindowShowsItsCoverUntilTheModalWindowCloses) {
    qor::CView* mainView = view("ui.main-window");
    ASSERT_NE(mainView, nullptr);
    qor::CLinearBitmap before;
    picture(main, before);
    ASSERT_GT(before.width, 0);
    EXPECT_EQ(mainView->getAttrInt(S("is-blocked")), 0);

    qor::CView* reporter = view("ui.main-window.header.open-settings");
    ASSERT_NE(reporter, nullptr);
    EXPECT_TRUE(reporter->showErrorMessage(
        qor::addError(nullptr, S("x"), 1, S(""), S("@qorstr_X_y_Z Something failed.")), S(""), true));
    settle();
    qor::CView* modal = windowOf(reporter);
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(mainView->getAttrInt(S("is-blocked")), 1);
    qor::CView* blocker = view("ui.main-window.window-blocker");
    ASSERT_NE(blocker, nullptr) << "the main window has no cover";
    EXPECT_FALSE(blocker->getAttrBool(S("is-hidden")));
    const qor::CRealRect box = mainView->viewTotalRect(), cover = blocker->viewTotalRect();
    EXPECT_EQ(cover.x, box.x);
    EXPECT_EQ(cover.y, box.y);
    EXPECT_EQ(cover.width, box.width);
    EXPECT_EQ(cover.height, box.height);
    // The cover lies over every part of the window: each of its quarters changes almost everywhere.
    qor::CLinearBitmap blocked;
    picture(main, blocked);
    ASSERT_EQ(blocked.width, before.width);
    ASSERT_EQ(blocked.height, before.height);
    for (int q = 0; q < 4; ++q) {
        const int32_t x0 = (q % 2) * before.width / 2, y0 = (q / 2) * before.height / 2;
        long changed = 0, all = 0;
        for (int32_t y = y0; y < y0 + before.height / 2; ++y)
            for (int32_t x = x0; x < x0 + before.width / 2; ++x, ++all)
                changed += std::memcmp(before.pixelRow(y) + size_t(x) * 4, blocked.pixelRow(y) + size_t(x) * 4, 3) != 0;
        EXPECT_GT(changed * 10, all * 9) << "quarter " << q << ": " << changed << " of " << all << " pixels changed";
    }
    savePair("blocker", before, blocked);

    ASSERT_EQ(click(in(modal, "buttons.close")), "");
    EXPECT_EQ(mainView->getAttrInt(S("is-blocked")), 0);
    EXPECT_TRUE(blocker->getAttrBool(S("is-hidden")));
    qor::CLinearBitmap after;
    picture(main, after);
    EXPECT_EQ(differing(before, after), 0) << "the main window's pixels after the modal window closed";
    savePair("unblocked", before, after);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// Every window of the description carries the cover, hidden while the window is not blocked.
TEST_F(AssemblyOverlays, EveryWindowCarriesItsCover) {
    for (const char* opener : {"ui.main-window.header.open-settings", "ui.main-window.header.open-routing",
                               "ui.main-window.header.open-preset-manager"}) {
        SCOPED_TRACE(opener);
        ASSERT_EQ(click(opener), "");
        qor::CView* window = windowOf(view(opener));
        ASSERT_NE(window, nullptr);
        qor::CView* blocker = in(window, "window-blocker");
        ASSERT_NE(blocker, nullptr);
        EXPECT_EQ(blocker->getAttrString(S("placement")).toNarrow(), "window-overlay");
        EXPECT_TRUE(blocker->getAttrBool(S("is-hidden")));
        ASSERT_EQ(errorText(window->runEvent(S("close-window"))), "");
        settle();
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------
// The panels' light

// The "Spotlight" switch of the global settings: off, the main window's panels lose the light spot and
// their gradient darkens; on again, the main window is drawn exactly as before.
TEST_F(AssemblyOverlays, TheSpotlightSwitchChangesTheMainWindowAndSwitchingBackRestoresIt) {
    ASSERT_EQ(click("ui.main-window.header.open-settings"), "");
    qor::CView* settings = windowOf(view("ui.main-window.header.open-settings"));
    ASSERT_NE(settings, nullptr);
    qor::CView* opener = in(settings, "content.windows.global-settings");
    ASSERT_EQ(click(opener), "");
    qor::CView* global = windowOf(opener);
    ASSERT_NE(global, nullptr);
    qor::CView* spotlight = nullptr;
    std::vector<qor::CObject*> stack{global};
    while (!stack.empty() && !spotlight) {
        qor::CObject* at = stack.back();
        stack.pop_back();
        if (at->getAttrString(S("name")).toNarrow() == "ui-spotlight") spotlight = dynamic_cast<qor::CView*>(at);
        for (qor::CObject* child : at->children)
            stack.push_back(child);
    }
    ASSERT_NE(spotlight, nullptr) << "no \"Spotlight\" switch";
    EXPECT_EQ(spotlight->getAttrString(S("title")).toNarrow(), "Spotlight");
    qor::CObject* stored = find("ui.global-data.ui-spotlight");
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->getAttrBool(S("ui-spotlight")));

    qor::CLinearBitmap on;
    picture(main, on);
    ASSERT_EQ(click(spotlight), "");
    EXPECT_FALSE(stored->getAttrBool(S("ui-spotlight")));
    qor::CLinearBitmap off;
    picture(main, off);
    for (const char* panel : {"header", "panels.eq-a", "panels.eq-b", "window-status"}) {
        SCOPED_TRACE(panel);
        qor::CView* light = view(std::string("ui.main-window.") + panel + ".overlay-global-light");
        qor::CView* gradient = view(std::string("ui.main-window.") + panel + ".overlay-gradient");
        ASSERT_NE(light, nullptr);
        ASSERT_NE(gradient, nullptr);
        EXPECT_TRUE(light->getAttrBool(S("is-hidden")));
        EXPECT_DOUBLE_EQ(gradient->getAttrReal(S("draw-opacity")), 1.0);
    }
    const long changed = differing(on, off);
    EXPECT_GT(changed, 1000) << "switching the spotlight off changed " << changed << " pixels";
    savePair("spotlight-off", on, off);

    ASSERT_EQ(click(spotlight), "");
    EXPECT_TRUE(stored->getAttrBool(S("ui-spotlight")));
    EXPECT_FALSE(view("ui.main-window.panels.eq-a.overlay-global-light")->getAttrBool(S("is-hidden")));
    qor::CLinearBitmap again;
    picture(main, again);
    EXPECT_EQ(differing(on, again), 0) << "on again";
    savePair("spotlight-on-again", on, again);
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------
// Popups

// Each popup window closes at the next tick of its deactivate timer after losing the activation: the
// timer runs 30 times a second in every popup the description makes.
TEST_F(AssemblyOverlays, EveryPopupsDeactivateTimerRunsThirtyTimesASecond) {
    qor::CView* mainView = view("ui.main-window");
    ASSERT_NE(mainView, nullptr);
    std::set<std::string> popups;
    for (auto& node : root->templates) {
        const std::string tag = node.key.toNarrow();
        // The windows' templates (not the rows and controls made inside windows).
        const bool isWindow = (tag.find("win") != std::string::npos || tag.find("popup") != std::string::npos ||
                               tag.find("keyboard") != std::string::npos || tag == "ui:label-copy-paste") &&
                              tag.find("-item") == std::string::npos;
        if (!isWindow) continue;
        qor::CAttrMap params;
        params.findOrInsertText("popup-tag").setString(S(tag));
        params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
        params.findOrInsertText("title").setString(S("Popup"));
        if (!errorText(mainView->runEvent(S("popup-toggle"), &params)).empty()) continue;
        settle();
        qor::CView* window = windowOf(mainView);
        qor::CWindowRenderer* r = window ? rendererOf(window) : nullptr;
        if (!r || r->parent != window) continue; // not a window
        if (r->isPopupWindow) {
            popups.insert(tag);
            auto* timer = dynamic_cast<qor::CTimer*>(r->findChild(S("deactivate-timer")));
            EXPECT_NE(timer, nullptr) << tag;
            if (timer) {
                EXPECT_DOUBLE_EQ(timer->getAttrReal(S("fps")), 30.0) << tag;
            }
        }
        (void)errorText(window->runEvent(S("close-window")));
        settle();
    }
    // The file chooser, the popup list and the copy-and-paste menu at least (the confirmation is a modal
    // window, no popup).
    for (const char* tag : {"ui:win-file-chooser", "ui:window-app-popup-list", "ui:label-copy-paste"})
        EXPECT_TRUE(popups.count(tag)) << tag << " did not open as a popup";
    clearErrorLines();
}

} // namespace
} // namespace asmtest
