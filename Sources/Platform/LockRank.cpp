/*
 * Records, per thread, the ranked locks entered in a fixed array with a count that may run past
 * it; lockRankCheck compares against the highest recorded rank, and violations go to one handler
 * shared by all threads.
 */
#include "Platform/LockRank.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qor::sys {

namespace {

constexpr int kMaxHeld = 64;

struct Held {
    const void* lock;
    int rank;
};

// The ranked locks the thread holds, in the order entered. Deeper nesting than kMaxHeld is counted but
// no longer checked.
thread_local Held t_held[kMaxHeld];
thread_local int t_count = 0;

void defaultViolation(int wanted, int held) {
    std::fprintf(stderr, "qor: lock order broken: rank %d entered while rank %d is held\n", wanted, held);
    std::abort();
}

std::atomic<LockRankViolationHandler> g_handler{&defaultViolation};

} // namespace

LockRankViolationHandler setLockRankViolationHandler(LockRankViolationHandler handler) {
    // Null installs the default, so the stored handler is never null and is called without a
    // check.
    return g_handler.exchange(handler ? handler : &defaultViolation);
}

void lockRankCheck(const void* lock, int rank) {
    if (rank == kRankNone) return;
    const int n = t_count < kMaxHeld ? t_count : kMaxHeld;
    int highest = kRankNone;
    for (int i = 0; i < n; ++i) {
        if (t_held[i].lock == lock) return; // re-entry
        if (t_held[i].rank > highest) highest = t_held[i].rank;
    }
    // Equal ranks pass: holding 500 and wanting 400 calls the handler with (400, 500), while
    // wanting 500 does not.
    if (highest > rank) g_handler.load()(rank, highest);
}

void lockRankEntered(const void* lock, int rank) {
    if (rank == kRankNone) return;
    if (t_count < kMaxHeld) t_held[t_count] = {lock, rank};
    ++t_count;
}

void lockRankLeft(const void* lock) {
    if (t_count == 0) return;
    // Above kMaxHeld the newest entries were never stored, so leaving only lowers the count,
    // whichever lock it names.
    if (t_count > kMaxHeld) {
        --t_count;
        return;
    }
    // Searching from the newest entry forgets the latest entry of a re-entered lock; later entries
    // shift down to keep their order.
    for (int i = t_count - 1; i >= 0; --i) {
        if (t_held[i].lock != lock) continue;
        for (int j = i; j + 1 < t_count; ++j)
            t_held[j] = t_held[j + 1];
        --t_count;
        return;
    }
}

int lockRankDepth() {
    return t_count;
}

bool lockRankHolds(int rank) {
    const int n = t_count < kMaxHeld ? t_count : kMaxHeld;
    for (int i = 0; i < n; ++i) {
        if (t_held[i].rank == rank) return true;
    }
    return false;
}

void lockRankRefuseHeld(int forbidden, int acting) {
#ifndef NDEBUG
    if (lockRankHolds(forbidden)) g_handler.load()(acting, forbidden);
#else
    (void)forbidden;
    (void)acting;
#endif
}

bool lockRankEnabled() {
#ifndef NDEBUG
    return true;
#else
    return false;
#endif
}

} // namespace qor::sys
