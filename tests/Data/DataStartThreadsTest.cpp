// The application start from several host threads at once: one start, the same outcome everywhere.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Core/CObject.h"
#include "Data/DataSupport.h"

using namespace qor;
using namespace datatest;

namespace {

// Starts the application from eight threads at once and checks that every caller gets an empty
// error text and the same non-null shared root. It also checks that "Initializing application..."
// is logged only once. The fixture shuts the application down in SetUp, so this start belongs to
// this test alone.
class DataStartThreads : public DataTest {};

TEST_F(DataStartThreads, ConcurrentCallersShareOneStart) {
    DebugLines log;
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::string> results(kThreads);
    std::vector<CObject*> roots(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread counts itself in and spins until all eight have arrived, so the calls to
            // ensureApplicationStarted overlap instead of running one after another.
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            results[t] = errorText(ensureApplicationStarted());
            roots[t] = CObject::sharedRoot();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], "") << t;
        EXPECT_EQ(roots[t], roots[0]) << t;
    }
    EXPECT_NE(roots[0], nullptr);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "Initializing application..."), 1);
}

} // namespace
