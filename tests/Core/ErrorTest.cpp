// Error chains: line layout, text extraction, logging; the debug log and its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/CError.h"
#include "TestErrors.h"
#include "TestStrings.h"
#include "Core/StreamsTestSupport.h"

using namespace qor;
using qortest::DebugLineRecorder;

namespace {

// Converts each stored line of the error to UTF-8, in order, so a whole chain can be compared with
// one expected vector.
std::vector<std::string> linesOf(const CError* error) {
    std::vector<std::string> out;
    for (const CString* line : error->lines)
        out.push_back(line->toUtf8());
    return out;
}

// Reads and writes in binary mode so the CRLF line ends of the debug log are compared byte for
// byte.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

} // namespace

// A message template, up to five arguments, a context (empty for none), and the lines the new
// error must contain.
struct AddErrorCase {
    const char* message;
    std::vector<const char*> args;
    const char* context;
    std::vector<std::string> expected;
};

TEST(ErrorTest, AddErrorBuildsMessageAndLocationLines) {
    // A message that starts with "@" and has a blank drops everything up to the first blank. A
    // non-empty context is added to the location line after " // ". An empty template produces no
    // message line.
    const std::vector<AddErrorCase> cases = {
        {"@qorstr_CSystem_sendEvent_PostMessage Post message error %1.",
         {"5"},
         "",
         {"Post message error 5.", "Core/CSystem( 1171 )"}},
        {"", {"5"}, "", {"Core/CSystem( 1171 )"}},
        {"", {}, "app.window", {"Core/CSystem( 1171 ) // app.window"}},
        // "@" without a blank: the whole message is the template, the "@" included.
        {"@qorstr_NoBlank_%1", {"x"}, "", {"@qorstr_NoBlank_x", "Core/CSystem( 1171 )"}},
        // Identifier and blank only: an empty message line.
        {"@qorstr_CFoo_bar_Empty ", {}, "", {"", "Core/CSystem( 1171 )"}},
        // Only the text after the first blank is the template.
        {"@qorstr_CFoo_bar_Two Two  blanks %2", {"a", "b"}, "", {"Two  blanks b", "Core/CSystem( 1171 )"}},
        // A plain message (no "@") is the template as a whole, blanks included.
        {"Plain text %1", {"here"}, "ctx", {"Plain text here", "Core/CSystem( 1171 ) // ctx"}},
        // Five arguments expand; %6 to %9 never have one.
        {"%1%2%3%4%5[%6%7%9]", {"1", "2", "3", "4", "5"}, "", {"12345[]", "Core/CSystem( 1171 )"}},
        {"missing [%3]", {"1"}, "", {"missing []", "Core/CSystem( 1171 )"}},
    };
    for (const AddErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        // All five arguments are always passed; the ones a case does not set stay default, and
        // their %n expands to nothing.
        CString args[5];
        for (size_t i = 0; i < c.args.size(); ++i)
            args[i] = CString(c.args[i]);
        // A null first argument makes addError create a new error. The caller owns the result and
        // deletes it.
        CError* error = addError(nullptr, "Core/CSystem", 1171, c.context, c.message, args[0], args[1],
                                 args[2], args[3], args[4]);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(linesOf(error), c.expected);
        delete error;
    }
}

TEST(ErrorTest, LayersAppendLocationLinesToTheSameError) {
    // The first call creates the chain; the next two pass it in and only add location lines.
    CError* error = addError(nullptr, "Core/CInner", 7, CString::empty(), "Inner failed (error %1).",
                             CString::fromInt(-3));
    CError* same = addError(error, "Core/CMiddle", 42, "app.middle");
    // Adding to an existing error returns the same object rather than a new one.
    EXPECT_EQ(same, error);
    error = addError(error, "UI/COuter", 1000, CString::empty());
    EXPECT_EQ(linesOf(error),
              (std::vector<std::string>{"Inner failed (error -3).", "Core/CInner( 7 )",
                                        "Core/CMiddle( 42 ) // app.middle", "UI/COuter( 1000 )"}));
    delete error;
}

TEST(ErrorTest, SixteenBitArgumentsAndContextKeepTheirCharacters) {
    const CString wideArg = CString::fromUtf16(u"\u0141\u00f3d\u017a");
    const CString wideContext = CString::fromUtf16(u"okno\u2013a");
    CError* error = addError(nullptr, "Core/CSystem", 3, wideContext, "Name '%1'", wideArg);
    ASSERT_EQ(error->lines.count(), 2);
    EXPECT_TRUE(error->lines[0]->isWide());
    EXPECT_EQ(error->lines[0]->toUtf16(), u"Name '\u0141\u00f3d\u017a'");
    EXPECT_EQ(error->lines[1]->toUtf16(), u"Core/CSystem( 3 ) // okno\u2013a");
    // An ASCII message with 8-bit arguments stays 8-bit.
    CError* narrow = addError(nullptr, "Core/CSystem", 3, CString::empty(), "Value %1", CString("x"));
    EXPECT_FALSE(narrow->lines[0]->isWide());
    delete error;
    delete narrow;
}

TEST(ErrorTest, TakeTextGivesFirstOrAllLinesAndConsumesTheError) {
    // Builds a new three-line error each time, because takeText consumes the error it is given.
    auto makeThreeLines = [] {
        CError* e = addError(nullptr, "Core/A", 1, CString::empty(), "Failure %1", CString("one"));
        return addError(e, "Core/B", 2, "obj");
    };
    CString out("stale text");
    // With false, only the first line is returned, ending in CRLF, and it replaces the earlier
    // content of out.
    EXPECT_TRUE(CError::takeText(makeThreeLines(), out, false));
    EXPECT_EQ(out.toUtf8(), "Failure one\r\n");

    // With true, every line is joined, each ending in CRLF.
    EXPECT_TRUE(CError::takeText(makeThreeLines(), out, true));
    EXPECT_EQ(out.toUtf8(), "Failure one\r\nCore/A( 1 )\r\nCore/B( 2 ) // obj\r\n");

    // A null error: false, and the text is emptied without changing its width.
    CString wide = CString::fromUtf16(u"wide \u0100");
    EXPECT_FALSE(CError::takeText(nullptr, wide, true));
    EXPECT_TRUE(wide.isEmpty());
    EXPECT_TRUE(wide.isWide());
}

TEST(ErrorTest, LogErrorWritesOneDebugLinePerErrorLineAndKeepsTheError) {
    // While the recorder exists, it collects each debug line as the hook receives it, without a
    // line end.
    DebugLineRecorder hook;
    CError* error =
        addError(nullptr, "Core/A", 1, CString::empty(), "Message %1", CString::fromUtf16(u"\u0141x"));
    error = addError(error, "Core/B", 22, "app.b");
    // logError writes one debug line per error line but does not take ownership; the test deletes
    // the error itself.
    logError(error);
    // 16-bit lines are narrowed to their low bytes (U+0141 -> 0x41 'A').
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"Message Ax", "Core/A( 1 )", "Core/B( 22 ) // app.b"}));
    ASSERT_EQ(error->lines.count(), 3); // still owned by the caller
    delete error;
}

TEST(ErrorTest, DebugLogIsOffByDefault) {
    // The test is skipped when the environment variable is set, since the log path may then not be
    // empty.
    if (std::getenv("QOR_DEBUG_LOG")) GTEST_SKIP() << "QOR_DEBUG_LOG is set in this environment";
    EXPECT_TRUE(debugLogPath().isEmpty());
    // No hook and no path: nothing to write to, nothing fails.
    debugLog("nowhere");
    debugPrint("nowhere %d", 1);
}

TEST(ErrorTest, FirstLineOfARunReplacesTheOldLogAndLaterLinesAppend) {
    streamstest::TempFolder folder;
    const std::string path = folder.path() + "/debug.log";
    // Leaves a line from an earlier run in the file, so the test can check that the first write of
    // this run discards it.
    writeFile(path, "line of an older run\r\n");

    DebugLineRecorder hook;
    // Setting the path does not write anything yet; the file is replaced only by the first line
    // logged after it.
    setDebugLogPath(path.c_str());
    EXPECT_EQ(debugLogPath().toUtf8(), path);
    debugLog("first");
    debugPrint("second %d %s", 2, "b");
    // A non-empty context is added after " // ". An empty context adds nothing, as the next line
    // shows.
    debugPrintCtx("app.window", "third %s", "c");
    debugPrintCtx(CString::empty(), "fourth");
    debugLog(CString::fromUtf16(u"wide \u0141")); // written as low bytes
    EXPECT_EQ(readFile(path), "first\r\nsecond 2 b\r\nthird c // app.window\r\nfourth\r\nwide A\r\n");
    // The hook gets the text as UTF-8 (C5 81 for U+0141), while the file gets the low byte, 'A'.
    EXPECT_EQ(hook.lines,
              (std::vector<std::string>{"first", "second 2 b", "third c // app.window", "fourth",
                                        "wide \xC5\x81"})); // the hook has the text itself

    // Switched off: the file stays as it is.
    setDebugLogPath("");
    debugLog("not written");
    EXPECT_EQ(readFile(path), "first\r\nsecond 2 b\r\nthird c // app.window\r\nfourth\r\nwide A\r\n");

    // A new log on the same path starts over.
    setDebugLogPath(path.c_str());
    debugLog("new run");
    // Setting the path again starts a new run, so the first line truncates the file again.
    EXPECT_EQ(readFile(path), "new run\r\n");

    // A path that cannot be opened loses the lines and nothing else happens; the hook still sees them.
    setDebugLogPath((folder.path() + "/missing/folder/debug.log").c_str());
    debugLog("lost");
    EXPECT_EQ(hook.lines.back(), "lost");
    setDebugLogPath("");
}

// The message alone is cut at 1023 characters. The message with its " // context" suffix is cut at
// 2047.
TEST(ErrorTest, LongDebugLinesAreCutAtTheBufferSizes) {
    DebugLineRecorder hook;
    const std::string longText(5000, 'a');
    const std::string longContext(3000, 'c');

    debugPrint("%s", longText.c_str());
    debugPrintCtx("ctx", "%s", longText.c_str());
    debugPrintCtx(CString(longContext.c_str()), "%s", "short");
    debugPrintCtx(CString(longContext.c_str()), "%s", longText.c_str());

    ASSERT_EQ(hook.lines.size(), 4u);
    EXPECT_EQ(hook.lines[0], std::string(1023, 'a'));
    EXPECT_EQ(hook.lines[1], std::string(1023, 'a') + " // ctx");
    // The short message is kept whole; the 3000-character context is cut so that the whole line is
    // 2047 characters.
    EXPECT_EQ(hook.lines[2], ("short // " + longContext).substr(0, 2047));
    EXPECT_EQ(hook.lines[3], (std::string(1023, 'a') + " // " + longContext).substr(0, 2047));
}

TEST(ErrorTest, SourcePathsStartAtTheProjectsRootWithoutExtension) {
    // The path starts at the first known root folder from the left ("Sources", "tests", "fft" in
    // these cases) and loses its extension. Without a root folder, only the extension is removed.
    // A dot in a folder name is not an extension.
    EXPECT_EQ(qortest::U(qor::errorSourcePath(__FILE__)), "tests/Core/ErrorTest");
    const struct {
        const char* file;
        const char* path;
    } cases[] = {
        {"Sources/UI/CSectorMap.cpp", "Sources/UI/CSectorMap"},
        {"../../Sources/UI/CSectorMap.cpp", "Sources/UI/CSectorMap"},
        {"./fft/PrimLevel.cpp", "fft/PrimLevel"},
        {"Sources/Core/CError.h", "Sources/Core/CError"},
        {"v1.2/plain", "v1.2/plain"},
        {"/other/checkout/tests/fft/FftTest.cpp", "tests/fft/FftTest"},
        {"/elsewhere/x.cpp", "/elsewhere/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qortest::U(qor::errorSourcePath(c.file)), c.path) << c.file;
}

TEST(ErrorTest, PassAndRaiseNameTheCallersFileAndLine) {
    // __LINE__ + 1 is the line of the raiseError call below, which the location line must name.
    const int raiseLine = __LINE__ + 1;
    CError* error = raiseError(CString("ctx"), "@qorstr_Test_raise_Ident Failed with %1.", CString("7"));
    const int passLine = __LINE__ + 1;
    // passError adds a location line for this file and line to the same error. takeText then
    // consumes the error, so it is not deleted here.
    error = passError(error, CString("outer"));
    CString text;
    ASSERT_TRUE(CError::takeText(error, text, true));
    EXPECT_EQ(qortest::U(text), "Failed with 7.\r\ntests/Core/ErrorTest( " + std::to_string(raiseLine) +
                                     " ) // ctx\r\ntests/Core/ErrorTest( " + std::to_string(passLine) +
                                     " ) // outer\r\n");
}
