// The debug log written from several threads at once: every line arrives whole, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Core/CError.h"

using namespace qor;

namespace {

// Counts lines; the debug log calls it under its own lock.
struct CountingHook : CDebugLogHook {
    // The counters are plain fields with no atomics because every call arrives under the debug
    // log's lock; count is checked against the number of lines written once all threads have
    // joined.
    void debugLine(const CString& line) override {
        ++count;
        total += line.length();
    }
    int count = 0;
    long total = 0;
};

} // namespace

TEST(ErrorThreadsTest, LinesFromSeveralThreadsNeverMix) {
    char pattern[] = "/tmp/qor-log-threads-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal; each run gets a fresh folder for its log file.
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/debug.log";

    CountingHook hook;
    setDebugLogHook(&hook);
    setDebugLogPath(path.c_str());

    constexpr int kThreads = 4;
    constexpr int kLines = 150;
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload] {
            const CString context(("thread" + std::to_string(t)).c_str());
            for (int i = 0; i < kLines; ++i) {
                // Odd lines go through debugPrintCtx with the context "thread<t>", even lines
                // spell out the same " // thread<t>" suffix by hand; the check below expects both
                // calls to produce identical text.
                if (i % 2)
                    debugPrintCtx(context, "T%d L%d %s", t, i, payload.c_str());
                else
                    debugPrint("T%d L%d %s // thread%d", t, i, payload.c_str(), t);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The log is given an empty path and hook is unregistered before the file is read back, since
    // hook is a local that the log was handed by pointer.
    setDebugLogPath("");
    setDebugLogHook(nullptr);

    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::set<std::string> seen;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_FALSE(line.empty());
        // Each line ends in a carriage return before the newline; getline strips only the '\n', so
        // the '\r' is checked here and then dropped.
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        int t = -1, i = -1;
        // t and i are parsed back out so the whole expected line can be rebuilt; a line spliced
        // with another thread's output fails the exact comparison that follows.
        ASSERT_EQ(std::sscanf(line.c_str(), "T%d L%d", &t, &i), 2) << line;
        EXPECT_EQ(line, "T" + std::to_string(t) + " L" + std::to_string(i) + " " + payload + " // thread" +
                            std::to_string(t));
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
    }
    // 4 threads times 150 lines gives 600 whole, distinct lines.
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_EQ(hook.count, kThreads * kLines);

    std::remove(path.c_str());
    rmdir(folder.c_str());
}
