// The lock-order checker: re-entry and equal ranks pass, a lower rank under a higher one is reported,
// leaving forgets the right entry; in debug builds ranked critical sections check themselves.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/CriticalSection.h"
#include "Platform/LockRank.h"

using namespace qor::sys;

namespace {

// The handler is a plain function pointer, so reported pairs of (wanted rank, held rank) collect
// in a global.
std::vector<std::pair<int, int>> g_violations;

void record(int wanted, int held) {
    g_violations.emplace_back(wanted, held);
}

class LockRanks : public ::testing::Test {
protected:
    void SetUp() override {
        g_violations.clear();
        // Installs the recording handler and keeps the previous one, which TearDown puts back.
        previous = setLockRankViolationHandler(&record);
    }
    void TearDown() override { setLockRankViolationHandler(previous); }
    LockRankViolationHandler previous = nullptr;
};

} // namespace

TEST_F(LockRanks, TheOrderIsCheckedPerThread) {
    int a = 0, b = 0, c = 0, d = 0; // d: a lock not held
    // The depth is taken first, so the end check only asks that this test left what it entered.
    const int depth = lockRankDepth();
    lockRankCheck(&a, kRankUndo);
    lockRankEntered(&a, kRankUndo);
    lockRankCheck(&b, kRankParam);
    lockRankEntered(&b, kRankParam);
    lockRankCheck(&c, kRankParam); // equal rank
    lockRankEntered(&c, kRankParam);
    lockRankCheck(&a, kRankUndo); // re-entry
    EXPECT_TRUE(g_violations.empty());
    // The lock d, ranked below the held kRankParam, is reported once as (kRankBaseConnector,
    // kRankParam).
    lockRankCheck(&d, kRankBaseConnector);
    ASSERT_EQ(g_violations.size(), 1u);
    EXPECT_EQ(g_violations[0], std::make_pair(int(kRankBaseConnector), int(kRankParam)));
    lockRankLeft(&b);
    lockRankLeft(&c);
    // With b and c left, only a at kRankUndo is held, so asking for kRankParam again passes.
    lockRankCheck(&b, kRankParam);
    EXPECT_EQ(g_violations.size(), 1u);
    lockRankLeft(&a);
    EXPECT_EQ(lockRankDepth(), depth);
    // Nothing from this test is held any more, and a kRankNone check reports nothing.
    lockRankCheck(&a, kRankNone);
    EXPECT_EQ(g_violations.size(), 1u);
}

TEST_F(LockRanks, RankedSectionsReportABrokenOrderInDebugBuilds) {
    CriticalSection outer, inner;
    outer.setRank(kRankClientMap);
    inner.setRank(kRankUndo);
    {
        ScopedLock a(inner);
        // Undo, then ClientMap, then re-entering Undo is an accepted order. The reversed order
        // below is not.
        ScopedLock b(outer);
        ScopedLock again(inner); // re-entry
    }
    EXPECT_TRUE(g_violations.empty());
    {
        ScopedLock a(outer);
        ScopedLock b(inner);
    }
    // Sections check themselves only when lockRankEnabled is true. Otherwise the reversed order
    // goes unreported.
    if (lockRankEnabled()) {
        ASSERT_EQ(g_violations.size(), 1u);
        EXPECT_EQ(g_violations[0], std::make_pair(int(kRankUndo), int(kRankClientMap)));
    } else {
        EXPECT_TRUE(g_violations.empty());
    }
    EXPECT_EQ(lockRankDepth(), 0);
}
