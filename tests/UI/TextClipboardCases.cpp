// The system clipboard on X (cases named X11, under a display): copy and paste with another X client both
// ways, the targets answered and refused, the bounds of a paste (INCR, a silent owner, no owner) and of a
// copy (the server's request size), the users' count and what stays when the last one closes.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>

#include "Platform/Clipboard.h"
#include "Platform/MessagePump.h"
#include "Platform/X11/X11Clipboard.h"
#include "TextClipboardSupport.h"

using namespace qor;
using namespace cliptest;
namespace x11 = qor::sys::x11;

namespace {

// "Grüße € ✓ 😀" and its forms.
const std::u16string kText = u"Gr\u00fc\u00dfe \u20ac \u2713 \xd83d\xde00";
const std::string kUtf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xe2\x9c\x93 \xf0\x9f\x98\x80";
const std::string kLatin1 = "Gr\xfc\xdf" "e ? ? ?";

TEST(TextClipboard, WithoutADisplayTheInProcessStoreStays) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(x11::openClipboardUser());
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(x11::clipboardUserCount(), 0);
    EXPECT_EQ(x11::clipboardWindow(), 0u);
    EXPECT_EQ(sys::clipboardBackend(), &sys::processClipboard());
}

// The processor time the calling thread spends in a wait of the pump.
double threadCpuMsOfWait(int32_t ms) {
    auto cpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    const double start = cpuMs();
    sys::waitAndPump(ms);
    return cpuMs() - start;
}

class TextClipboardX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        ASSERT_TRUE(x11::openClipboardUser());
        ASSERT_NE(x11::clipboardWindow(), 0u);
        ASSERT_TRUE(reader.open());
    }
    void TearDown() override {
        while (x11::clipboardUserCount() > 0)
            x11::closeClipboardUser();
    }
    // Our paste, as a caller of the backend sees it.
    std::u16string paste(bool* ok = nullptr) {
        std::u16string out = u"stale";
        const bool got = sys::clipboardGetText(out);
        if (ok) *ok = got;
        return out;
    }
    ForeignReader reader;
};

TEST_F(TextClipboardX11, X11CopyTakesTheSelectionAndAnswersTargetsUtf8AndLatin1) {
    EXPECT_NE(sys::clipboardBackend(), &sys::processClipboard());
    ASSERT_TRUE(sys::clipboardSetText(kText));
    EXPECT_EQ(reader.owner(), x11::clipboardWindow());

    const Converted targets = reader.convert("TARGETS");
    ASSERT_FALSE(targets.refused);
    EXPECT_EQ(targets.type, XA_ATOM);
    EXPECT_EQ(targets.atoms, (std::vector<Atom>{atomOf(reader.display, "TARGETS"), atomOf(reader.display, "UTF8_STRING"),
                                                XA_STRING}));
    const Converted utf8 = reader.convert("UTF8_STRING");
    ASSERT_FALSE(utf8.refused);
    EXPECT_EQ(utf8.type, atomOf(reader.display, "UTF8_STRING"));
    EXPECT_EQ(utf8.format, 8);
    EXPECT_EQ(utf8.bytes, kUtf8);
    const Converted latin1 = reader.convert("STRING");
    ASSERT_FALSE(latin1.refused);
    EXPECT_EQ(latin1.type, XA_STRING);
    EXPECT_EQ(latin1.bytes, kLatin1) << "'?' for each character above U+00FF";
    for (const char* other : {"TEXT", "COMPOUND_TEXT", "MULTIPLE", "TIMESTAMP", "text/plain;charset=utf-8", "image/png"}) {
        const Converted refused = reader.convert(other);
        EXPECT_TRUE(refused.answered) << other;
        EXPECT_TRUE(refused.refused) << other;
    }
    // Our own paste reads our copy while we own the selection.
    bool ok = false;
    EXPECT_EQ(paste(&ok), kText);
    EXPECT_TRUE(ok);
}

TEST_F(TextClipboardX11, X11PasteConvertsAnotherClientsUtf8) {
    ASSERT_TRUE(sys::clipboardSetText(u"ours"));
    ForeignOwner owner(OwnerMode::both, kUtf8, kLatin1);
    ASSERT_TRUE(owner.start()); // takes the selection from us
    bool ok = false;
    // The string's UTF-8 rule keeps a character above U+FFFF as its low 16 bits.
    EXPECT_EQ(paste(&ok), u"Gr\u00fc\u00dfe \u20ac \u2713 \uf600");
    EXPECT_TRUE(ok);
    EXPECT_EQ(owner.utf8Requests, 1);
    EXPECT_EQ(owner.stringRequests, 0);
    // Copying again takes the selection back.
    ASSERT_TRUE(sys::clipboardSetText(u"ours again"));
    EXPECT_EQ(reader.owner(), x11::clipboardWindow());
    EXPECT_EQ(paste(), u"ours again");
    EXPECT_EQ(owner.utf8Requests, 1);
}

TEST_F(TextClipboardX11, X11PastedUtf8IsReadByTheStringsRules) {
    const struct {
        std::string utf8;
        std::u16string expected;
    } rows[] = {
        {"a\xff" "b\x80" "c", u"abc"},                        // bytes that start no sequence
        {std::string("ab\0cd", 5), u"ab"},                     // the first NUL ends the text
        {"x\xe2\x82", u"x"},                                  // a sequence cut short
        {"\xf0\x90\x80\x80z", u"z"},                          // U+10000: its low 16 bits are 0
        {"\xed\xa0\x80!", u"\ufffd!"},                        // an encoded surrogate
    };
    for (const auto& row : rows) {
        ForeignOwner owner(OwnerMode::both, row.utf8, "");
        ASSERT_TRUE(owner.start());
        EXPECT_EQ(paste(), row.expected) << row.utf8;
    }
}

TEST_F(TextClipboardX11, X11AStringOnlyOwnerIsReadAsLatin1) {
    ForeignOwner owner(OwnerMode::stringOnly, "", "caf\xe9 \xfc \xff");
    ASSERT_TRUE(owner.start());
    bool ok = false;
    EXPECT_EQ(paste(&ok), u"caf\u00e9 \u00fc \u00ff");
    EXPECT_TRUE(ok);
    EXPECT_EQ(owner.utf8Requests, 1) << "UTF8_STRING first";
    EXPECT_EQ(owner.stringRequests, 1);
}

TEST_F(TextClipboardX11, X11WithoutAnOwnerThePasteIsEmpty) {
    ASSERT_TRUE(sys::processClipboard().setText(u"only in the process"));
    reader.clearOwner();
    ASSERT_EQ(reader.owner(), static_cast<Window>(None));
    bool ok = true;
    EXPECT_EQ(paste(&ok), u"");
    EXPECT_FALSE(ok);
}

TEST_F(TextClipboardX11, X11AnIncrementalAnswerIsRefused) {
    ForeignOwner owner(OwnerMode::incr, kUtf8, kLatin1);
    ASSERT_TRUE(owner.start());
    bool ok = true;
    EXPECT_EQ(paste(&ok), u"");
    EXPECT_FALSE(ok);
    EXPECT_EQ(owner.utf8Requests, 1);
    EXPECT_EQ(owner.stringRequests, 0) << "a text too long for one answer is not asked for again";
}

TEST_F(TextClipboardX11, X11ASilentOwnerIsWaitedForOnce) {
    ForeignOwner owner(OwnerMode::silent, kUtf8, kLatin1);
    ASSERT_TRUE(owner.start());
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    EXPECT_EQ(paste(&ok), u"");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ok);
    EXPECT_EQ(owner.utf8Requests, 1);
    EXPECT_EQ(owner.stringRequests, 0) << "the wait is for the whole paste";
    EXPECT_GE(waited, std::chrono::milliseconds(x11::kClipboardWaitMs - 10));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // A second paste asks again (and no answer of the first can stand in for it).
    EXPECT_EQ(paste(), u"");
    EXPECT_EQ(owner.utf8Requests, 2);
}

TEST_F(TextClipboardX11, X11AnOversizedInputIsCut) {
    // An owner with more than the paste reads: the first kClipboardMaxInput bytes arrive.
    const std::string big(x11::kClipboardMaxInput + 4096, 'x');
    ForeignOwner owner(OwnerMode::both, big, big);
    ASSERT_TRUE(owner.start());
    const std::u16string got = paste();
    EXPECT_EQ(got.size(), x11::kClipboardMaxInput);
    EXPECT_EQ(got.find_first_not_of(u'x'), std::u16string::npos);
}

TEST_F(TextClipboardX11, X11ATextLongerThanOneRequestIsRefusedPerTarget) {
    const size_t limit = x11::clipboardAnswerLimit();
    ASSERT_GT(limit, 1000u);
    // Two UTF-8 bytes a character: the UTF-8 form is over the limit, the Latin-1 one within it.
    const std::u16string text(limit / 2 + 1, u'\u00e9');
    ASSERT_TRUE(sys::clipboardSetText(text));
    const Converted utf8 = reader.convert("UTF8_STRING");
    EXPECT_TRUE(utf8.answered);
    EXPECT_TRUE(utf8.refused);
    const Converted latin1 = reader.convert("STRING");
    ASSERT_TRUE(latin1.answered);
    ASSERT_FALSE(latin1.refused);
    EXPECT_EQ(latin1.bytes.size(), text.size());
    EXPECT_FALSE(reader.convert("TARGETS").refused);
}

TEST_F(TextClipboardX11, X11TheLastUserClosingEndsTheOwnershipAndTheTextStays) {
    const uint64_t window = x11::clipboardWindow();
    ASSERT_TRUE(x11::openClipboardUser()); // a second editor
    EXPECT_EQ(x11::clipboardUserCount(), 2);
    EXPECT_EQ(x11::clipboardWindow(), window) << "one connection and window for all";
    ASSERT_TRUE(sys::clipboardSetText(u"kept \u00fc"));
    EXPECT_EQ(reader.owner(), window);

    x11::closeClipboardUser();
    EXPECT_EQ(x11::clipboardUserCount(), 1);
    EXPECT_EQ(reader.owner(), window);
    EXPECT_NE(sys::clipboardBackend(), &sys::processClipboard());
    EXPECT_EQ(reader.convert("UTF8_STRING").bytes, "kept \xc3\xbc");

    x11::closeClipboardUser();
    EXPECT_EQ(x11::clipboardUserCount(), 0);
    EXPECT_EQ(x11::clipboardWindow(), 0u);
    EXPECT_EQ(reader.owner(), static_cast<Window>(None));
    EXPECT_EQ(sys::clipboardBackend(), &sys::processClipboard());
    EXPECT_EQ(paste(), u"kept \u00fc");
    // A close without a user changes nothing; a new user starts afresh.
    x11::closeClipboardUser();
    EXPECT_EQ(x11::clipboardUserCount(), 0);
    ASSERT_TRUE(x11::openClipboardUser());
    EXPECT_NE(sys::clipboardBackend(), &sys::processClipboard());
}

TEST_F(TextClipboardX11, X11ALostConnectionLeavesTheStoreAndThePumpQuiet) {
    ASSERT_TRUE(sys::clipboardSetText(u"before"));
    XKillClient(reader.display, x11::clipboardWindow()); // the server drops the clipboard's connection
    XSync(reader.display, False);
    for (int i = 0; i < 10; ++i)
        sys::waitAndPump(10);
    // A broken connection stays readable: were it still in the pump, the wait would spin.
    EXPECT_LT(threadCpuMsOfWait(200), 100.0);
    EXPECT_EQ(reader.owner(), static_cast<Window>(None));
    EXPECT_EQ(paste(), u"before") << "the in-process store";
    ASSERT_TRUE(sys::clipboardSetText(u"after"));
    EXPECT_EQ(paste(), u"after");
    // The last user closes what is left; the next one connects afresh.
    x11::closeClipboardUser();
    EXPECT_EQ(x11::clipboardUserCount(), 0);
    ASSERT_TRUE(x11::openClipboardUser());
    ASSERT_TRUE(sys::clipboardSetText(u"again"));
    EXPECT_EQ(reader.convert("UTF8_STRING").bytes, "again");
}

} // namespace
