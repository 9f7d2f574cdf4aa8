// The settings window's web links when the browser cannot be opened: with no "xdg-open" on PATH, the
// update check, the maker's site, the survey and the feature card each tell the user in the error window,
// and the update check records no date; with an opener that starts, no error window and the date.
#include "AssemblySupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "UI/Controls/CLastCheckDate.h"

namespace asmtest {
namespace {

qor::CString checkTime() {
    return S("Tue Mar  5 10:11:12 2013\n");
}

class AssemblyUrlFailure : public AssemblyTest {
protected:
    void SetUp() override {
        // PATH of the case's own: an empty folder, where a stand-in opener is put when a case wants one.
        ownPathFolder("qor-asm-nourl", false);
        if (HasFatalFailure()) return;
        qor::CLastCheckDate::setTimeTextSource(&checkTime);
        AssemblyTest::SetUp();
    }
    void TearDown() override {
        AssemblyTest::TearDown();
        qor::CLastCheckDate::setTimeTextSource(nullptr);
    }
    // A stand-in opener that starts, opens nothing and ends at once.
    void addOpener() { putOpener("exit 0\n"); }
    // The message of the error window open over the settings window ("" when none is open).
    std::string shownError(qor::CView* settings) {
        qor::CView* window = popupOf(in(settings, "content"));
        return window ? attr(window, "title-message") : std::string();
    }
};

// Without an opener each link says why nothing opened, and the update check records nothing; once an
// opener is there, the same check runs and is recorded.
TEST_F(AssemblyUrlFailure, EachLinkTellsTheUserWhenTheBrowserCannotBeOpened) {
    struct Case {
        const char* control;
        const char* url;
    };
    const Case cases[] = {
        {"content.update.check-update", "https://www.example.com/tessarin-geq/version-check"},
        {"content.links.vendor-site", "https://www.example.com/"},
        {"content.links.survey", "https://www.example.com/tessarin-geq/survey"},
        {"content.plugin-infolist.card", "https://www.example.com/tessarin-geq/features/curve-editor"},
    };
    qor::CView* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    const std::string initialDate = attr(in(settings, "content.last-check-date"), "title");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const std::string dateBefore = attr(in(settings, "content.last-check-date"), "title");
        ASSERT_EQ(click(in(settings, c.control)), "");
        EXPECT_EQ(shownError(settings), "The web browser could not be opened: the program xdg-open was not found.");
        // The log names the address.
        bool logged = false;
        for (const std::string& line : debugLines())
            logged = logged || line.find(std::string("xdg-open could not be started for \"") + c.url + "\"") != std::string::npos;
        EXPECT_TRUE(logged);
        // The check did not run: nothing is recorded.
        EXPECT_EQ(attr(in(settings, "content.last-check-date"), "title"), dateBefore);
        qor::CView* window = popupOf(in(settings, "content"));
        ASSERT_NE(window, nullptr);
        // With QOR_ASSEMBLY_SHOTS naming a folder, the error window's picture is written there.
        if (const char* shots = std::getenv("QOR_ASSEMBLY_SHOTS")) {
            EXPECT_TRUE(savePicture(rendererOf(window), std::string(shots) + "/url-failure-" + c.control + ".png"));
        }
        ASSERT_EQ(click(in(window, "buttons.close")), "");
        EXPECT_EQ(popupOf(in(settings, "content")), nullptr);
    }
    // A window opened later shows no date of the failed check either.
    ASSERT_EQ(click(in(settings, "content.buttons.close")), "");
    settings = openSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(attr(in(settings, "content.last-check-date"), "title"), initialDate);
    // With an opener that starts: no error window, and the check is recorded.
    addOpener();
    ASSERT_EQ(click(in(settings, "content.update.check-update")), "");
    EXPECT_EQ(shownError(settings), "");
    EXPECT_EQ(attr(in(settings, "content.last-check-date"), "title"), "(last checked on Mar 5, 2013)");
    ASSERT_EQ(click(in(settings, "content.links.survey")), "");
    EXPECT_EQ(shownError(settings), "");
}

} // namespace
} // namespace asmtest
