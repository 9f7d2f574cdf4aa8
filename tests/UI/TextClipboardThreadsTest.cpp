// The X clipboard from several threads (under a display): workers copy, paste and add and remove users of
// their own while the editor's thread pumps and another X client keeps converting the selection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Clipboard.h"
#include "Platform/MessagePump.h"
#include "Platform/X11/X11Clipboard.h"
#include "TextClipboardSupport.h"

using namespace qor;
using namespace cliptest;
namespace x11 = qor::sys::x11;

namespace {

TEST(TextClipboardThreadsX11, CopiesAndPastesFromWorkersWhileThePumpAnswersAnotherClient) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
    ASSERT_TRUE(x11::openClipboardUser());
    ForeignReader reader;
    ASSERT_TRUE(reader.open());

    constexpr int kWorkers = 3, kRounds = 20;
    std::set<std::string> copied; // every text a worker copies, as UTF-8
    for (int w = 0; w < kWorkers; ++w)
        for (int r = 0; r < kRounds; ++r)
            copied.insert("w" + std::to_string(w) + " r" + std::to_string(r) + " \xc3\xa9");
    std::atomic<int> running{kWorkers};
    std::atomic<int> badPastes{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string ascii = "w" + std::to_string(w) + " r" + std::to_string(r) + " ";
                const std::u16string text = std::u16string(ascii.begin(), ascii.end()) + u"\u00e9";
                if (r % 5 == 0) {
                    // A user of this thread's own (not pumped here: the editor's pump serves the connection).
                    if (x11::openClipboardUser()) x11::closeClipboardUser();
                }
                sys::clipboardSetText(text);
                std::u16string out;
                sys::clipboardGetText(out);
                if (out.size() < 4 || out.back() != u'\u00e9') ++badPastes; // some worker's copy
            }
            --running;
        });
    }
    while (running > 0) {
        const Converted got = reader.convert("UTF8_STRING"); // pumps while it waits
        if (!got.refused) {
            EXPECT_EQ(copied.count(got.bytes), 1u) << got.bytes;
        }
    }
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(badPastes, 0);
    EXPECT_EQ(x11::clipboardUserCount(), 1);
    EXPECT_TRUE(copied.count(reader.convert("UTF8_STRING").bytes)) << "the last copy is answered";
    x11::closeClipboardUser();
    EXPECT_EQ(x11::clipboardUserCount(), 0);
}

} // namespace
