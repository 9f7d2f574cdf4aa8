// System services: folder paths, GUID text, posting to windows, the fatal-error notice, module path.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Core/CSystem.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"
#include "TestErrors.h"
#include "Core/StreamsTestSupport.h"

using namespace qor;
using qortest::DebugLineRecorder;

namespace {

// Tells a folder from a plain file or a missing path: stat must succeed and the mode must be a
// directory, so a failed stat counts as not a folder.
bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True for anything stat can reach, file or folder; the failing-component case uses it to prove
// nothing was created under the plain file.
bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Returns an empty string when getcwd fails. The tests compare it before and after each call to
// prove createDirectoryPath leaves the working folder where it was.
std::string currentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Installs itself as the process-wide error presenter for its lifetime and clears it again on
// destruction, so a later test sees no presenter. Each call bumps calls and overwrites the three
// texts with their UTF-8 form, so only the last call's text is kept.
struct RecordingPresenter : CErrorPresenter {
    RecordingPresenter() { CSystem::setErrorPresenter(this); }
    ~RecordingPresenter() override { CSystem::setErrorPresenter(nullptr); }
    void presentError(const CString& t, const CString& n, const CString& d) override {
        ++calls;
        title = t.toUtf8();
        notice = n.toUtf8();
        details = d.toUtf8();
    }
    int calls = 0;
    std::string title, notice, details;
};

} // namespace

TEST(SystemTest, CreateDirectoryPathMakesEveryFolderOfThePath) {
    streamstest::TempFolder root;
    const std::string r = root.path();
    // A plain file that the last case tries to use as a folder.
    std::ofstream(r + "/plain-file") << "x";
    const std::string before = currentFolder();

    struct Case {
        std::string path;
        bool result;
        std::vector<std::string> foldersAfter; // must be folders afterwards
        std::vector<std::string> absentAfter;  // must not exist afterwards
    };
    // Order matters: the third case asks again for the path the second one created, so it checks
    // that an existing full path still succeeds. Separators of either kind, doubled or trailing,
    // must give the same folders as single slashes.
    const std::vector<Case> cases = {
        {r, true, {r}, {}},                                          // exists already
        {r + "/a/b", true, {r + "/a", r + "/a/b"}, {}},              // two missing levels
        {r + "/a/b", true, {r + "/a/b"}, {}},                        // all exist now
        {r + "\\m1/m2\\m3", true, {r + "/m1/m2/m3"}, {}},            // mixed separators
        {r + "/t1/", true, {r + "/t1"}, {}},                         // trailing separator
        {r + "\\t2\\\\", true, {r + "/t2"}, {}},                     // trailing doubled separators
        {r + "//d1///d2", true, {r + "/d1/d2"}, {}},                 // doubled and tripled separators
        {"", false, {}, {}},                                         // empty path
        {r + "/plain-file/sub", false, {}, {r + "/plain-file/sub"}}, // a component is a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CSystem::createDirectoryPath(CString(c.path.c_str())), c.result);
        for (const std::string& folder : c.foldersAfter)
            EXPECT_TRUE(isFolder(folder)) << folder;
        for (const std::string& path : c.absentAfter)
            EXPECT_FALSE(exists(path)) << path;
        // Checked after every case, including the failing ones.
        EXPECT_EQ(currentFolder(), before);
    }
}

// The relative case runs with the temporary root as the working folder and must leave it there.
// The comparison uses the canonical root because getcwd reports the resolved form of the folder
// entered.
TEST(SystemTest, CreateDirectoryPathTakesRelativeAndSixteenBitPaths) {
    streamstest::TempFolder root;
    const std::string before = currentFolder();
    ASSERT_EQ(chdir(root.path().c_str()), 0);
    EXPECT_TRUE(CSystem::createDirectoryPath("rel\\inner"));
    EXPECT_EQ(currentFolder(), std::filesystem::canonical(root.path()).string());
    // The old working folder is restored before the isFolder check, so the check uses the absolute
    // path and later tests keep their working folder.
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_TRUE(isFolder(root.path() + "/rel/inner"));

    // 16-bit names reach the file system as UTF-8.
    CString wide = CString::fromUtf16(u"/\u0141\u00f3d\u017a/\u00e9t\u00e9");
    CString path(root.path().c_str());
    path.append(wide);
    EXPECT_TRUE(CSystem::createDirectoryPath(path));
    // The same name in its UTF-8 byte form, as the file system is expected to hold it.
    EXPECT_TRUE(isFolder(root.path() + "/\xC5\x81\xC3\xB3\x64\xC5\xBA/\xC3\xA9t\xC3\xA9"));
}

TEST(SystemTest, CreateDirectoryPathFailsWhereAFolderCannotBeMade) {
    // Skipped for the superuser, because permission bits do not stop it from writing into the
    // locked folder, so the expected failure would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "the superuser may write into read-only folders";
    streamstest::TempFolder root;
    const std::string locked = root.path() + "/locked";
    // Mode 0555 leaves the folder readable but not writable, so making "inner" inside it must fail
    // and the whole call must report false.
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    EXPECT_FALSE(CSystem::createDirectoryPath(CString((locked + "/inner/deeper").c_str())));
    EXPECT_FALSE(exists(locked + "/inner"));
    // Write permission is given back so the locked folder and what it holds can be removed
    // afterwards.
    chmod(locked.c_str(), 0755);
}

// The first group of eight digits is stored with its bytes reversed, the next two groups of four
// likewise, and the last eight bytes in text order. For example, "00112233" becomes 33 22 11 00
// and "4455" becomes 55 44.
TEST(SystemTest, ParseGuidReadsTheInMemoryLayout) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t bytes[16];
    };
    // In the third text the characters at positions 8, 13, 18 and 23 ('x', 'Z', '?', '_') stand
    // where the dashes go and are skipped. Everything after the 36th character ('}' and
    // "trailing") is ignored. A blank at position 7 is in a digit place and fails.
    const Case cases[] = {
        {"00112233-4455-6677-8899-AABBCCDDEEFF",
         true,
         {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"00112233-4455-6677-8899-aabbccddeeff",
         true,
         {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        // Whatever stands at the dash positions is skipped; characters after the 36th are ignored.
        {"DEADbeefx0102Z0304?a1B2_c3D4e5F6a7B8}trailing",
         true,
         {0xEF, 0xBE, 0xAD, 0xDE, 0x02, 0x01, 0x04, 0x03, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0xA7, 0xB8}},
        {"00112233-4455-6677-8899-AABBCCDDEEF", false, {}},  // 35 characters
        {"00112233-4455-6677-8899-AABBCCDDEEFG", false, {}}, // not a digit
        {"0011223 -4455-6677-8899-AABBCCDDEEFF", false, {}}, // blank in a digit place
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16];
        // None of the expected byte patterns contains 0x5A, so any byte the parser fails to write
        // shows up as a mismatch.
        std::fill(out, out + 16, 0x5A);
        EXPECT_EQ(CSystem::parseGuid(CString(c.text), out), c.ok);
        if (c.ok) {
            EXPECT_TRUE(std::equal(out, out + 16, c.bytes));
        }
    }
    // A 16-bit text reads the same.
    uint8_t out[16];
    // The 16-bit form of the first text, checked at its first and last byte.
    ASSERT_TRUE(CSystem::parseGuid(CString::fromUtf16(u"00112233-4455-6677-8899-AABBCCDDEEFF"), out));
    EXPECT_EQ(out[0], 0x33);
    EXPECT_EQ(out[15], 0xFF);
    // A character above 255 is not a digit.
    EXPECT_FALSE(CSystem::parseGuid(CString::fromUtf16(u"0011223\u0130-4455-6677-8899-AABBCCDDEEFF"), out));
}

namespace {
uint32_t receivedMsg = 0;
// Starts at 1, so reading 0 afterwards proves the posted wparam really arrived.
uint64_t receivedWparam = 1;
int64_t receivedLparam = 0;
// Runs on the test thread when pumpMessages dispatches. It copies the message so the test can
// check it after the pump returns.
intptr_t recordingProc(sys::WindowHandle, uint32_t msg, uint64_t wparam, int64_t lparam) {
    receivedMsg = msg;
    receivedWparam = wparam;
    receivedLparam = lparam;
    return 0;
}
} // namespace

TEST(SystemTest, SendEventPostsTheValueAndReportsAGoneWindow) {
    const sys::WindowHandle window = sys::createHiddenWindow(&recordingProc);
    ASSERT_NE(window, 0u);
    // The value goes out as the lparam with a zero wparam. A -5 must arrive as -5 in the 64-bit
    // lparam, not as a large unsigned number.
    EXPECT_EQ(CSystem::sendEvent(window, 0x1400, -5), nullptr);
    // A single post must give exactly one dispatched message; the globals are set only once the
    // pump has run recordingProc.
    EXPECT_EQ(sys::pumpMessages(), 1);
    EXPECT_EQ(receivedMsg, 0x1400u);
    EXPECT_EQ(receivedWparam, 0u);
    EXPECT_EQ(receivedLparam, -5); // sign-extended

    ASSERT_TRUE(sys::destroyWindow(window));
    // Posting to a destroyed window gives an error with two lines: the message, with the
    // platform's invalid-handle code, and a source location. The caller owns the error and deletes
    // it.
    CError* error = CSystem::sendEvent(window, 0x1400, 1);
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->lines.count(), 2);
    EXPECT_EQ(error->lines[0]->toUtf8(),
              "Post message error " + std::to_string(sys::kErrorInvalidHandle) + ".");
    const std::string location = error->lines[1]->toUtf8();
    // Only the prefix and the closing " )" are checked, so the source line number inside may
    // change.
    EXPECT_EQ(location.rfind("Sources/Core/CSystem( ", 0), 0u) << location;
    EXPECT_EQ(location.substr(location.size() - 2), " )") << location;
    delete error;
}

TEST(SystemTest, ShowErrorWindowLogsConsumesAndPresentsTheError) {
    DebugLineRecorder hook;
    RecordingPresenter presenter;

    // The format's %1 is replaced by "badly", giving the first line "Demo failed badly". The
    // second call adds an outer location whose line carries " // app.demo".
    CError* error = addError(nullptr, "Core/CDemo", 12, CString::empty(), "Demo failed %1", CString("badly"));
    error = addError(error, "Core/COuter", 34, "app.demo");
    // Each error line is also sent to the debug log, in order. The details join the lines with
    // "\r\n" after each one.
    CSystem::showErrorWindow(error); // consumes it (the address sanitizer sees a leak otherwise)
    EXPECT_EQ(presenter.calls, 1);
    EXPECT_EQ(presenter.title, "Brimsel Application Message");
    EXPECT_EQ(presenter.details,
              "Demo failed badly\r\nCore/CDemo( 12 )\r\nCore/COuter( 34 ) // app.demo\r\n");
    EXPECT_EQ(presenter.notice.rfind("An issue has happened when executing Brimsel application.\n\n", 0), 0u);
    EXPECT_NE(presenter.notice.find("send it via e-mail to support@brimsel.example. Use Shift+Insert"),
              std::string::npos);
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"Demo failed badly", "Core/CDemo( 12 )",
                                                    "Core/COuter( 34 ) // app.demo"}));

    // A null error still reaches the presenter, with "<no details>" as the details.
    CSystem::showErrorWindow(nullptr);
    EXPECT_EQ(presenter.calls, 2);
    EXPECT_EQ(presenter.details, "<no details>");
}

TEST(SystemTest, DefaultPresenterWritesNoticeAndDetailsToStderrAndTheDebugLog) {
    // Needs the earlier tests' presenters to have cleared themselves on destruction.
    ASSERT_EQ(CSystem::errorPresenter(), nullptr);
    DebugLineRecorder hook;
    testing::internal::CaptureStderr();
    CSystem::showErrorWindow(addError(nullptr, "Core/CDemo", 5, CString::empty(), "Broken"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Brimsel Application Message"), std::string::npos);
    EXPECT_NE(err.find("support@brimsel.example"), std::string::npos);
    EXPECT_NE(err.find("Broken\r\nCore/CDemo( 5 )\r\n"), std::string::npos);

    // The error's lines (logError), then the title, the notice's lines and the details' lines.
    ASSERT_GE(hook.lines.size(), 6u);
    EXPECT_EQ(hook.lines[0], "Broken");
    EXPECT_EQ(hook.lines[1], "Core/CDemo( 5 )");
    EXPECT_EQ(hook.lines[2], "Brimsel Application Message");
    EXPECT_EQ(hook.lines[3], "An issue has happened when executing Brimsel application.");
    EXPECT_EQ(hook.lines[hook.lines.size() - 2], "Broken");
    EXPECT_EQ(hook.lines.back(), "Core/CDemo( 5 )");

    testing::internal::CaptureStderr();
    CSystem::showErrorWindow(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("<no details>"), std::string::npos);
    EXPECT_EQ(hook.lines.back(), "<no details>");
}

// initModulePath stores a wide, absolute path that uses only forward slashes. The folder must be a
// prefix of the path that ends in '/', and the rest must hold no '/'; so for "/x/prog" the folder
// is "/x/".
TEST(SystemTest, InitModulePathRecordsTheModuleAndItsFolder) {
    CSystem::initModulePath();
    const CString& path = modulePath();
    const CString& folder = moduleFolder();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.isWide());
    const std::string p = path.toUtf8();
    const std::string f = folder.toUtf8();
    EXPECT_EQ(p[0], '/');
    EXPECT_EQ(p.find('\\'), std::string::npos);
    // The library is linked into this test program, so the module is the program itself.
    EXPECT_TRUE(std::filesystem::equivalent(p, "/proc/self/exe")) << p;
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), '/');
    EXPECT_EQ(p.rfind(f, 0), 0u);
    EXPECT_EQ(p.substr(f.size()).find('/'), std::string::npos);
}
